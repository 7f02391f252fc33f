/*
 * Reads the picture size from a video tag's frame header, and reads and writes the two video tags
 * in binary and XML form. The stream definition and its frames share `settings.Streams` (writing)
 * or `settings.MediaStreams()` (reading). When writing XML with native media, the definition
 * starts a stream and each frame offers its bytes to it, falling back to inline data when refused.
 * When reading, a definition naming an ".flv" file reads that file, and frames marked "FileFrame"
 * take their bytes from it.
 */
#include "swf/video.h"

#include <algorithm>

#include "swf/native_media.h"
#include "swf/sounds.h"
#include "swf/xml_mapping.h"

namespace quorral {

// Any read past the end throws EDecodeError, reported as a short tag. Codecs other than 2 through
// 6 return "" and leave width and height as they were.
std::string FlvPictureSize(int codec, const uint8_t* p, size_t n, uint16_t& width, uint16_t& height) {
  try {
    TBitsEngine be(p, n);
    if (codec == 2) {
      be.ReadBits(17);  // picture start code
      be.ReadBits(5);   // version
      be.ReadBits(8);   // temporal reference
      // Rows 0 and 1 are never read: those codes carry explicit sizes. Example: code 3 gives 176 x
      // 144.
      static const uint16_t fixed[7][2] = {{0, 0}, {0, 0}, {352, 288}, {176, 144}, {128, 96}, {320, 240}, {160, 120}};
      int code = int(be.ReadBits(3));
      if (code == 7) return "H.263 picture size code 7 is reserved";
      if (code == 0 || code == 1) {
        // Code 0 gives 8-bit fields, so at most 255 x 255; code 1 gives 16-bit fields.
        int bits = code == 0 ? 8 : 16;
        width = uint16_t(be.ReadBits(bits));
        height = uint16_t(be.ReadBits(bits));
      } else {
        width = fixed[code][0];
        height = fixed[code][1];
      }
    } else if (codec == 3 || codec == 6) {
      // A 4-bit field precedes each 12-bit dimension, so each is at most 4095.
      be.ReadBits(4);
      width = uint16_t(be.ReadBits(12));
      be.ReadBits(4);
      height = uint16_t(be.ReadBits(12));
    } else if (codec == 4 || codec == 5) {
      // after the adjustment byte (and the alpha offset of VP6A): the key
      // frame header, whose macroblock counts follow an optional 2-byte
      // coefficient offset
      size_t at = codec == 4 ? 1 : 4;
      // Ensures v[0]..v[5] exist, which covers v[o + 1] for both offsets.
      if (n < at + 6) return "VP6 video tag too short for its header";
      const uint8_t* v = p + at;
      if (v[0] & 0x80) return "the first VP6 frame is not a key frame";
      bool separated = v[0] & 1, filter = v[1] & 6;
      // The counts sit at 4 when the coefficient offset is present (separated, or no filter bits),
      // else at 2.
      size_t o = (separated || !filter) ? 4 : 2;
      // Example: 18 macroblock rows and an adjustment byte of 0x48 give 18 * 16 - 8 = 280; the
      // high nibble trims the width the same way. std::max keeps a small count from going
      // negative.
      height = uint16_t(std::max(0, v[o] * 16 - (p[0] & 15)));
      width = uint16_t(std::max(0, v[o + 1] * 16 - (p[0] >> 4)));
    }
  } catch (const EDecodeError&) {
    return "the first video tag is too short for its picture header";
  }
  // "" means the size was found.
  return "";
}

// ---------------------------------------------------------------- DefineVideoStream

void TSWFDefineVideoStream::Assign(const TBasedSWFObject& source) {
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFDefineVideoStream>(source);
  ID = s.ID;
  NumFrames = s.NumFrames;
  Width = s.Width;
  Height = s.Height;
  VideoFlagsDeblocking = s.VideoFlagsDeblocking;
  VideoFlagsSmoothing = s.VideoFlagsSmoothing;
  Codec = s.Codec;
}

void TSWFDefineVideoStream::ReadFromStream(TBitsEngine& be) {
  ID = be.ReadWord();
  NumFrames = be.ReadWord();
  Width = be.ReadWord();
  Height = be.ReadWord();
  // Bit 0 is smoothing and bits 1..3 are deblocking; bits 4..7 are dropped and written back as
  // zero.
  uint8_t f = be.ReadByte();
  VideoFlagsDeblocking = (f >> 1) & 7;
  VideoFlagsSmoothing = f & 1;
  Codec = be.ReadByte();
}

void TSWFDefineVideoStream::WriteTagBody(TBitsEngine& be) {
  be.WriteWord(ID);
  be.WriteWord(NumFrames);
  be.WriteWord(Width);
  be.WriteWord(Height);
  // three bits, as read: deblocking values 4 and 5 must survive
  be.WriteByte(uint8_t((VideoFlagsDeblocking & 7) << 1 | VideoFlagsSmoothing));
  be.WriteByte(Codec);
}

void TSWFDefineVideoStream::WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) {
  SetAttr(node, "ID", ID);
  SetAttr(node, "Width", Width);
  SetAttr(node, "Height", Height);
  SetAttr(node, "NumFrames", NumFrames);
  SetAttr(node, "Codec", Codec);
  SetAttr(node, "VideoFlagsDeblocking", VideoFlagsDeblocking);
  SetAttrBool(node, "VideoFlagsSmoothing", VideoFlagsSmoothing);
  // the frames that follow go into one FLV file, named here once they are all written
  if (settings.NativeMedia && settings.Streams && settings.IsExternal(mkVideo))
    settings.Streams->StartVideo(node, ID, Codec, Width, Height, NumFrames);
}

void TSWFDefineVideoStream::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  ID = uint16_t(GetAttrInt(node, "ID", 0, 0xFFFF));
  Width = uint16_t(GetAttrInt(node, "Width", 0, 0xFFFF));
  Height = uint16_t(GetAttrInt(node, "Height", 0, 0xFFFF));
  NumFrames = uint16_t(GetAttrInt(node, "NumFrames", 0, 0xFFFF));
  Codec = uint8_t(GetAttrInt(node, "Codec", 0, 0xFF));
  // The range 0..7 matches the three bits the binary form keeps.
  VideoFlagsDeblocking = uint8_t(GetAttrInt(node, "VideoFlagsDeblocking", 0, 7));
  VideoFlagsSmoothing = GetAttrBool(node, "VideoFlagsSmoothing");
  // Without an ".flv" file, only the attributes are read here.
  if (FileHasExtension(node, ".flv")) settings.MediaStreams().ReadVideo(node, ID, settings, Codec, Width, Height, NumFrames);
}

// ---------------------------------------------------------------- VideoFrame

void TSWFVideoFrame::Assign(const TBasedSWFObject& source) {
  TSWFDataObject::Assign(source);
  auto& s = AssignSource<TSWFVideoFrame>(source);
  StreamID = s.StreamID;
  FrameNum = s.FrameNum;
}

void TSWFVideoFrame::ReadFromStream(TBitsEngine& be) {
  StreamID = be.ReadWord();
  FrameNum = be.ReadWord();
  // The data is whatever follows the two words up to the end of the tag.
  ReadDataRest(be);
}

void TSWFVideoFrame::WriteTagBody(TBitsEngine& be) {
  WriteFields(be);
  WriteData(be);
}

void TSWFVideoFrame::WriteToStream(TBitsEngine& be) {
  // The header words go through WriteFields; the size of the data decides the long or short tag
  // header.
  WriteDataTag(*this, be, [this](TBitsEngine& h) { WriteFields(h); },
               [this](size_t n) { return UseLongHeader(TagID, n); });
}

void TSWFVideoFrame::WriteFields(TBitsEngine& be) {
  be.WriteWord(StreamID);
  be.WriteWord(FrameNum);
}

void TSWFVideoFrame::WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) {
  SetAttr(node, "ID", StreamID);
  SetAttr(node, "NumFrames", FrameNum);
  // Frames with a write callback or no data, or ones the stream refuses, stay inline in the XML.
  if (settings.NativeMedia && settings.Streams && !OnDataWrite && DataSize() > 0 &&
      settings.Streams->AddVideoFrame(node, StreamID, FrameNum, DataPtr(), DataSize()))
    return;
  WriteDataXML(node, settings, mkVideo);
}

void TSWFVideoFrame::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  StreamID = uint16_t(GetAttrInt(node, "ID", 0, 0xFFFF));
  FrameNum = uint16_t(GetAttrInt(node, "NumFrames", 0, 0xFFFF));
  // "FileFrame" marks a frame whose bytes come from the stream's file, not from the element.
  if (HasAttr(node, "FileFrame")) {
    size_t size = 0;
    bool stable = false;
    const uint8_t* p = settings.MediaStreams().VideoFrame(node, StreamID, size, stable);
    // Cleared so that writing uses the bytes set here.
    OnDataWrite = nullptr;
    // Stable bytes are kept as a view; others are copied.
    if (stable) SetDataView(p, size);
    else SetData(p, size);
    return;
  }
  ReadDataXML(node, settings);
}

}  // namespace quorral
