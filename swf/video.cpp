#include "swf/video.h"

#include "swf/native_media.h"
#include "swf/sounds.h"
#include "swf/xml_mapping.h"

namespace quorral {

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
    settings.Streams->StartVideo(node, ID, Codec, Width, Height);
}

void TSWFDefineVideoStream::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  ID = uint16_t(GetAttrInt(node, "ID", 0, 0xFFFF));
  Width = uint16_t(GetAttrInt(node, "Width", 0, 0xFFFF));
  Height = uint16_t(GetAttrInt(node, "Height", 0, 0xFFFF));
  NumFrames = uint16_t(GetAttrInt(node, "NumFrames", 0, 0xFFFF));
  Codec = uint8_t(GetAttrInt(node, "Codec", 0, 0xFF));
  VideoFlagsDeblocking = uint8_t(GetAttrInt(node, "VideoFlagsDeblocking", 0, 7));
  VideoFlagsSmoothing = GetAttrBool(node, "VideoFlagsSmoothing");
  if (FileHasExtension(node, ".flv")) settings.MediaStreams().ReadVideo(node, ID, settings, Codec);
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
  ReadDataRest(be);
}

void TSWFVideoFrame::WriteTagBody(TBitsEngine& be) {
  WriteFields(be);
  WriteData(be);
}

void TSWFVideoFrame::WriteToStream(TBitsEngine& be) {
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
  if (settings.NativeMedia && settings.Streams && !OnDataWrite && DataSize() > 0 &&
      settings.Streams->AddVideoFrame(node, StreamID, FrameNum, DataPtr(), DataSize()))
    return;
  WriteDataXML(node, settings, mkVideo);
}

void TSWFVideoFrame::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  StreamID = uint16_t(GetAttrInt(node, "ID", 0, 0xFFFF));
  FrameNum = uint16_t(GetAttrInt(node, "NumFrames", 0, 0xFFFF));
  if (HasAttr(node, "FileFrame")) {
    size_t size = 0;
    bool stable = false;
    const uint8_t* p = settings.MediaStreams().VideoFrame(node, StreamID, size, stable);
    OnDataWrite = nullptr;
    if (stable) SetDataView(p, size);
    else SetData(p, size);
    return;
  }
  ReadDataXML(node, settings);
}

}  // namespace quorral
