/*
 * Reads and writes the bodies of the JPEG tables, JPEG image and lossless bitmap tags, in binary
 * and as XML. ReadJPEGBlock strips the FF D8 / FF D9 markers that WriteJPEGBlock would add again,
 * and sets the verbatim flag when rewriting would not give the same bytes back. For XML with
 * native media, WriteNativeImage and ReadNativeImage turn a block into a standard image file and
 * back, and each tag falls back to raw data with a note when the round trip would not be exact.
 * JPEGTables stores its written body in the shared media streams, and a tag with id 6 reads its
 * tables from there, so the tables tag must be handled before the images that use it.
 */
#include "swf/bitmaps.h"

#include <cstring>

#include "swf/native_media.h"
#include "swf/xml_mapping.h"

namespace quorral {

namespace {

// The two-byte JPEG start-of-image and end-of-image markers, added around or before a block by
// WriteJPEGBlock.
constexpr uint8_t kSOI[2] = {0xFF, 0xD8};
constexpr uint8_t kEOI[2] = {0xFF, 0xD9};

// Returns false when fewer bytes than the pattern are available, so callers can pass short or
// empty blocks without reading past d + n.
bool StartsWith(const uint8_t* d, size_t n, std::initializer_list<uint8_t> p) {
  if (n < p.size()) return false;
  size_t i = 0;
  for (uint8_t b : p)
    if (d[i++] != b) return false;
  return true;
}

// How the writer wraps a block: 0 as it is, 1 with FF D9 FF D8 before it, 2 between FF D8 and FF D9.
int WrapForm(const uint8_t* d, size_t n) {
  // The empty check also keeps d[0] from being read on an empty block.
  if (n == 0) return 0;
  // Example: data FF D8 FF E0 … is written as FF D9 FF D8 FF D8 FF E0 …, and ReadJPEGBlock strips
  // the first four bytes again.
  if (StartsWith(d, n, {0xFF, 0xD8})) return 1;
  // after the markers are taken off, JPEG data starts with the next marker;
  // anything else (PNG, GIF) goes out as it is
  if (d[0] == 0xFF) return 2;
  return 0;
}

// The 0xFFFF bound handed to GetAttrInt matches the 16-bit field that the cast narrows to.
uint16_t ReadId(XmlNode node) { return uint16_t(GetAttrInt(node, "ID", 0, 0xFFFF)); }

// Used only to put the full file name in front of error messages.
std::string FilePath(XmlNode node, const TXMLReadWriteSettings& settings) {
  return settings.GetFullFileName(GetAttrText(node, "File"));
}

// The image block as a standard file (with "Joins" where it needs them,
// counted in the image without `tables`); false when it is none, and
// nothing was written. DefineBits passes the movie's JPEG tables, which the
// file then holds too.
bool WriteNativeImage(XmlNode node, TXMLReadWriteSettings& settings, const TSWFDataObject& obj, bool verbatim,
                      std::vector<uint8_t>* block = nullptr, const std::vector<uint8_t>* tables = nullptr) {
  // Used when the caller does not ask for the block; JPEG3 asks for it so it can measure the JPEG
  // for its alpha plane.
  std::vector<uint8_t> own;
  std::vector<uint8_t>& bytes = block ? *block : own;
  // The file is built from the exact bytes the tag body would hold, wrapping included, made by the
  // same WriteJPEGBlock; the flush makes every byte part of `bytes` before it is read.
  TBitsEngine w(bytes);
  WriteJPEGBlock(w, obj.DataPtr(), obj.DataSize(), verbatim);
  w.FlushBits(true);
  std::vector<uint8_t> file;
  std::string joins;
  // An empty extension means the block is no image file, and the function returns before any
  // attribute is set.
  std::string ext = ImageBlockToFile(bytes.data(), bytes.size(), file, joins);
  if (ext.empty()) return false;
  // Tables can only be merged into a JPEG; when the merge fails, nothing has been written yet, so
  // the caller can still fall back to raw data.
  if (tables && (ext != ".jpg" || !MergeJpegTables(tables->data(), tables->size(), file))) return false;
  if (!joins.empty()) SetAttrText(node, "Joins", joins);
  WriteExternalData(node, settings, mkImage, file.data(), file.size(), "", false, ext);
  return true;
}

// The extension of the File attribute picks the reader path: these four mean a standard image file
// written by WriteNativeImage.
bool IsNativeImage(XmlNode node) {
  return FileHasExtension(node, ".jpg") || FileHasExtension(node, ".jpeg") || FileHasExtension(node, ".png") ||
         FileHasExtension(node, ".gif");
}

// The image block back from its standard file, owned by the tag.
void ReadNativeImage(XmlNode node, TXMLReadWriteSettings& settings, TSWFDataObject& obj, bool& verbatim,
                     const std::vector<uint8_t>* tables = nullptr) {
  std::vector<uint8_t> file, block;
  ReadExternalData(node, settings, file, true);
  // Reverses the merge done when writing, so the block is rebuilt without the movie's tables.
  if (tables) SplitJpegTables(tables->data(), tables->size(), file);
  try {
    // A conversion failure is reported against the Joins attribute, since that attribute steers
    // the rebuild.
    ImageBlockFromFile(file, node.attribute("Joins").value(), block);
  } catch (const EConvertError& e) {
    ThrowAttrError(node, "Joins", e.what());
  }
  // The rebuilt block goes through the same ReadJPEGBlock as binary input, so Verbatim is derived
  // there and not read from an attribute.
  TBitsEngine be(block.data(), block.size());
  ReadJPEGBlock(be, block.size(), obj, verbatim);
  // The data view set above refers to the local `block`; TakeOwnership is called while `block` is
  // still alive.
  obj.TakeOwnership();
}

}  // namespace

void ReadJPEGBlock(TBitsEngine& be, size_t size, TSWFDataObject& obj, bool& verbatim) {
  // d points into the engine's bytes; the data is set below as a view on them.
  const uint8_t* d = be.ReadBytes(size);
  const uint8_t* block = d;
  size_t n = size;
  // Example: FF D9 FF D8 FF D8 … (form 1 as written) leaves the block starting at the second FF
  // D8.
  if (StartsWith(d, size, {0xFF, 0xD9, 0xFF, 0xD8})) {
    block = d + 4;
    n = size - 4;
  } else if (StartsWith(d, size, {0xFF, 0xD8}) && size >= 4 && d[size - 2] == 0xFF && d[size - 1] == 0xD9) {
    block = d + 2;
    n = size - 4;
  }
  // kept whole when the writer would not give the same body back
  int form = WrapForm(block, n);
  // The form of the stripped block must match the stripping just done. Example: FF D8 00 … FF D9
  // is stripped to 00 …, whose form is 0, so the whole body is kept verbatim; FF D8 … without a
  // trailing FF D9 is not stripped, and form 1 needs block == d + 4, so it is verbatim too.
  bool same = (form == 0 && block == d && n == size) || (form == 1 && block == d + 4) ||
              (form == 2 && block == d + 2 && n + 4 == size);
  verbatim = !same;
  if (verbatim) {
    block = d;
    n = size;
  }
  obj.SetDataView(block, n);
}

void WriteJPEGBlock(TBitsEngine& be, const uint8_t* data, size_t size, bool verbatim) {
  // A verbatim block goes out exactly as stored, with no markers added.
  int form = verbatim ? 0 : WrapForm(data, size);
  if (form == 1) {
    be.WriteBytes(kEOI, 2);
    be.WriteBytes(kSOI, 2);
  } else if (form == 2) {
    be.WriteBytes(kSOI, 2);
  }
  be.WriteBytes(data, size);
  if (form == 2) be.WriteBytes(kEOI, 2);
}

// ---------------------------------------------------------------- JPEGTables

void TSWFJPEGTables::Assign(const TBasedSWFObject& source) {
  TSWFDataObject::Assign(source);
  // Verbatim travels with the data so that a copy writes the same body.
  Verbatim = AssignSource<TSWFJPEGTables>(source).Verbatim;
}
void TSWFJPEGTables::ReadFromStream(TBitsEngine& be) { ReadJPEGBlock(be, be.Remaining(), *this, Verbatim); }
void TSWFJPEGTables::WriteTagBody(TBitsEngine& be) {
  // A set callback writes the body in place of the stored data.
  if (OnDataWrite) OnDataWrite(*this, be);
  else WriteJPEGBlock(be, DataPtr(), DataSize(), Verbatim);
}
void TSWFJPEGTables::WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) {
  if (Verbatim) SetAttrBool(node, "Verbatim", true);
  // The tables are recorded while the XML is written, so a later tag with id 6 in the same pass
  // can merge them into its JPEG file.
  if (settings.NativeMedia && settings.Streams) KeepTables(*settings.Streams);
  if (DataSize() > 0) WriteExternalData(node, settings, mkImage, DataPtr(), DataSize(), "", true);
}
void TSWFJPEGTables::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  Verbatim = GetAttrBool(node, "Verbatim", false);
  ReadDataXML(node, settings);
  // Always recorded on reading, so later images read from native files can split the tables out
  // again.
  KeepTables(settings.MediaStreams());
}
void TSWFJPEGTables::KeepTables(TMediaStreams& streams) {
  // the body as written: what a DefineBits image after it is decoded with
  streams.JpegTables.clear();
  TBitsEngine w(streams.JpegTables);
  // The stored bytes are the body as written, a callback's output and wrapping included, which is
  // what the images after it are decoded with.
  WriteTagBody(w);
  w.FlushBits(true);
  streams.HasJpegTables = true;
}

// ---------------------------------------------------------------- DefineBits, JPEG2

void TSWFImageTag::Assign(const TBasedSWFObject& source) {
  TSWFDataObject::Assign(source);
  CharacterId = AssignSource<TSWFImageTag>(source).CharacterId;
}

void TSWFDefineBits::Assign(const TBasedSWFObject& source) {
  TSWFImageTag::Assign(source);
  Verbatim = AssignSource<TSWFDefineBits>(source).Verbatim;
}
void TSWFDefineBits::ReadFromStream(TBitsEngine& be) {
  // The character id comes first; the rest of the tag is the JPEG block.
  CharacterId = be.ReadWord();
  ReadJPEGBlock(be, be.Remaining(), *this, Verbatim);
}
void TSWFDefineBits::WriteTagBody(TBitsEngine& be) {
  be.WriteWord(CharacterId);
  if (OnDataWrite) OnDataWrite(*this, be);
  else WriteJPEGBlock(be, DataPtr(), DataSize(), Verbatim);
}
void TSWFDefineBits::WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) {
  SetAttr(node, "ID", CharacterId);
  if (settings.NativeMedia && settings.IsExternal(mkImage) && !OnDataWrite && DataSize() > 0) {
    // Other tag ids carry a whole image; id 6 needs the movie's tables merged into it before it
    // forms a file a viewer would open.
    if (TagID != 6) {
      // On success the native file stands for the whole block, and Verbatim is not written because
      // ReadNativeImage derives it again.
      if (WriteNativeImage(node, settings, *this, Verbatim)) return;
      NoteKeptAsIs(node, "no JPEG, PNG or GIF a viewer would open: kept as it is");
    } else if (!settings.Streams || !settings.Streams->HasJpegTables) {
      NoteKeptAsIs(node, "an image of DefineBits without JPEGTables before it: kept as it is");
    } else {
      if (WriteNativeImage(node, settings, *this, Verbatim, nullptr, &settings.Streams->JpegTables)) return;
      NoteKeptAsIs(node, "an image and JPEGTables that one JPEG file would not give back exactly: kept as it is");
    }
  }
  if (Verbatim) SetAttrBool(node, "Verbatim", true);
  if (DataSize() > 0) WriteExternalData(node, settings, mkImage, DataPtr(), DataSize(), "", true);
}
void TSWFDefineBits::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  CharacterId = ReadId(node);
  if (IsNativeImage(node)) {
    // Cleared so that the data loaded from the file is written, not a callback's output.
    OnDataWrite = nullptr;
    const TMediaStreams& streams = settings.MediaStreams();
    return ReadNativeImage(node, settings, *this, Verbatim,
                           TagID == 6 && streams.HasJpegTables ? &streams.JpegTables : nullptr);
  }
  Verbatim = GetAttrBool(node, "Verbatim", false);
  ReadDataXML(node, settings);
}

// ---------------------------------------------------------------- JPEG3

void TSWFDefineBitsJPEG3::Assign(const TBasedSWFObject& source) {
  TSWFDefineBits::Assign(source);
  auto& s = AssignSource<TSWFDefineBitsJPEG3>(source);
  OnAlphaDataWrite = s.OnAlphaDataWrite;
  // With an alpha callback set, the stored alpha bytes are dropped, since the callback writes that
  // part of the body.
  if (OnAlphaDataWrite) AlphaData.clear();
  else AlphaData = s.AlphaData;
}
void TSWFDefineBitsJPEG3::ReadFromStream(TBitsEngine& be) {
  CharacterId = be.ReadWord();
  uint32_t len = be.ReadDWord();
  // The 32-bit length is checked so that ReadJPEGBlock never reads past the tag.
  if (len > be.Remaining()) throw EDecodeError("the image length runs past the end of the tag");
  ReadJPEGBlock(be, len, *this, Verbatim);
  // Every byte after the image block is the alpha data, copied into the tag.
  size_t n = be.Remaining();
  const uint8_t* a = be.ReadBytes(n);
  AlphaData.assign(a, a + n);
}
void TSWFDefineBitsJPEG3::WriteTagBody(TBitsEngine& be) {
  be.WriteWord(CharacterId);
  // A zero length is written as a placeholder and patched afterwards, since a callback may write
  // any number of bytes.
  size_t p = be.Position();
  be.WriteDWord(0);
  if (OnDataWrite) OnDataWrite(*this, be);
  else WriteJPEGBlock(be, DataPtr(), DataSize(), Verbatim);
  // Flushed before measuring, so that out.size() counts every written byte.
  be.FlushBits(true);
  std::vector<uint8_t>& out = *be.Output();
  uint32_t len = uint32_t(out.size() - p - 4);  // what was written, a callback's bytes included
  // Little-endian patch. Example: a 1000-byte block gives E8 03 00 00.
  for (int i = 0; i < 4; ++i) out[p + i] = uint8_t(len >> (8 * i));
  if (OnAlphaDataWrite) OnAlphaDataWrite(*this, be);
  else if (!AlphaData.empty()) be.WriteBytes(AlphaData.data(), AlphaData.size());
}
void TSWFDefineBitsJPEG3::WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) {
  SetAttr(node, "ID", CharacterId);
  std::vector<uint8_t> block;
  // The native form needs the stored bytes, so it is skipped when either callback is set.
  if (settings.NativeMedia && settings.IsExternal(mkImage) && !OnDataWrite && !OnAlphaDataWrite && DataSize() > 0 &&
      WriteNativeImage(node, settings, *this, Verbatim, &block)) {
    if (AlphaData.empty()) return;
    // the alpha plane as a grey image beside it, where its zlib data comes back
    XmlNode a = node.append_child("AlphaData");
    int width = 0, height = 0, level = -1;
    std::vector<uint8_t> png;
    // The JPEG's width and height are needed to turn the alpha bytes into a grey image; the zlib
    // level is kept so that reading can rebuild the same compressed bytes.
    if (JpegSize(block.data(), block.size(), width, height) &&
        AlphaToPng(AlphaData.data(), AlphaData.size(), width, height, png, level)) {
      SetAttr(a, "ZlibLevel", level);
      WriteExternalData(a, settings, mkImage, png.data(), png.size(), "", false, ".png");
    } else {
      NoteKeptAsIs(a, "alpha data that no image file gives back exactly: kept as it is");
      WriteExternalData(a, settings, mkImage, AlphaData.data(), AlphaData.size());
    }
    return;
  }
  if (Verbatim) SetAttrBool(node, "Verbatim", true);
  if (DataSize() == 0 && AlphaData.empty()) return;
  // Example: a 500-byte image and 200 alpha bytes give one 700-byte file with Alpha="200", and the
  // reader takes the last 200 bytes as alpha.
  if (settings.IsExternal(mkImage)) {
    // one file: the image block, then the alpha block
    std::vector<uint8_t> both(DataPtr(), DataPtr() + DataSize());
    both.insert(both.end(), AlphaData.begin(), AlphaData.end());
    WriteExternalData(node, settings, mkImage, both.data(), both.size());
    SetAttr(node, "Alpha", int64_t(AlphaData.size()));
    return;
  }
  if (DataSize() > 0) WriteExternalData(node.append_child("Data"), settings, mkImage, DataPtr(), DataSize(), "", true);
  if (!AlphaData.empty())
    WriteExternalData(node.append_child("AlphaData"), settings, mkImage, AlphaData.data(), AlphaData.size(), "", true);
}
void TSWFDefineBitsJPEG3::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  CharacterId = ReadId(node);
  Verbatim = GetAttrBool(node, "Verbatim", false);
  // Every part is reset first, so that no data or callback from earlier content survives a partial
  // XML element.
  SetData(nullptr, 0);
  OnDataWrite = nullptr;
  OnAlphaDataWrite = nullptr;
  AlphaData.clear();
  if (IsNativeImage(node)) {
    ReadNativeImage(node, settings, *this, Verbatim);
    XmlNode a = node.child("AlphaData");
    if (!a) return;
    if (FileHasExtension(a, ".png")) {
      std::vector<uint8_t> png;
      ReadExternalData(a, settings, png, true);
      int width = 0, height = 0;
      // The alpha image is decoded against the size of the JPEG just read, so the JPEG must be
      // read first.
      if (!JpegSize(DataPtr(), DataSize(), width, height))
        throw EConvertError(FilePath(node, settings) + ": no JPEG size for the alpha image");
      try {
        AlphaFromPng(png, int(GetAttrInt(a, "ZlibLevel", -1, -1, 9)), width, height, AlphaData);
      } catch (const EDecodeError& e) {
        throw EConvertError(FilePath(a, settings) + ": " + e.what());
      }
    } else {
      ReadExternalData(a, settings, AlphaData, true);
    }
    return;
  }
  if (HasAttr(node, "File")) {
    size_t alpha = size_t(GetAttrInt(node, "Alpha", 0, UINT32_MAX));
    std::vector<uint8_t> both;
    ReadExternalData(node, settings, both);
    if (both.empty()) return;  // a missing file leaves both blocks empty, as for every media file
    // Checked before the split, so that `both.end() - alpha` stays inside the vector.
    if (alpha > both.size()) ThrowAttrError(node, "Alpha", "is larger than the file");
    AlphaData.assign(both.end() - std::ptrdiff_t(alpha), both.end());
    both.resize(both.size() - alpha);
    Data = std::move(both);
    return;
  }
  if (XmlNode d = node.child("Data")) ReadDataXML(d, settings);
  if (XmlNode a = node.child("AlphaData")) ReadHexText(a, AlphaData);
}

// ---------------------------------------------------------------- lossless

namespace {

std::string FormatName(uint8_t format, bool lossless2) {
  switch (format) {
    // Names follow the format byte, and some depend on the tag: format 4 has a name only when the
    // tag id is not 36, and format 5 reads "32bit" for id 36; other bytes are written as decimal
    // numbers.
    case 3: return "8bit";
    case 4: return lossless2 ? std::to_string(format) : "15bit";
    case 5: return lossless2 ? "32bit" : "24bit";
    default: return std::to_string(format);
  }
}

uint8_t FormatByName(XmlNode node) {
  std::string_view s = node.attribute("BitmapFormat").value();
  if (!node.attribute("BitmapFormat")) ThrowAttrError(node, "BitmapFormat", "is missing");
  if (SameText(s, "32bit") || SameText(s, "24bit")) return 5;
  if (SameText(s, "8bit")) return 3;
  if (SameText(s, "15bit")) return 4;
  int64_t v;
  // A decimal value from 0 to 255 is taken as the format byte itself; any other text gives format
  // 2.
  if (ParseInt(s, v) && v >= 0 && v <= 255) return uint8_t(v);
  return 2;
}

}  // namespace

void TSWFDefineBitsLossless::Assign(const TBasedSWFObject& source) {
  TSWFImageTag::Assign(source);
  auto& s = AssignSource<TSWFDefineBitsLossless>(source);
  BitmapColorTableSize = s.BitmapColorTableSize;
  BitmapFormat = s.BitmapFormat;
  BitmapHeight = s.BitmapHeight;
  BitmapWidth = s.BitmapWidth;
}
void TSWFDefineBitsLossless::ReadFromStream(TBitsEngine& be) {
  CharacterId = be.ReadWord();
  BitmapFormat = be.ReadByte();
  BitmapWidth = be.ReadWord();
  BitmapHeight = be.ReadWord();
  // The colour table size byte is present only for format 3; it is 0 for every other format so
  // that writing and XML stay consistent.
  BitmapColorTableSize = BitmapFormat == 3 ? be.ReadByte() : 0;
  ReadDataRest(be);
}
void TSWFDefineBitsLossless::WriteTagBody(TBitsEngine& be) {
  be.WriteWord(CharacterId);
  be.WriteByte(BitmapFormat);
  be.WriteWord(BitmapWidth);
  be.WriteWord(BitmapHeight);
  if (BitmapFormat == 3) be.WriteByte(BitmapColorTableSize);
  WriteData(be);
}
void TSWFDefineBitsLossless::WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) {
  SetAttr(node, "ID", CharacterId);
  SetAttr(node, "Width", BitmapWidth);
  SetAttr(node, "Height", BitmapHeight);
  SetAttrRaw(node, "BitmapFormat", FormatName(BitmapFormat, TagID == 36));
  if (BitmapFormat == 3) SetAttr(node, "BitmapColorTableSize", BitmapColorTableSize);
  if (DataSize() == 0) return;
  if (settings.NativeMedia && settings.IsExternal(mkImage) && !OnDataWrite) {
    TLosslessBitmap im{BitmapFormat, BitmapWidth, BitmapHeight, BitmapColorTableSize, TagID == 36};
    std::vector<uint8_t> png;
    int level = -1;
    // On success the zlib level and any unused value are kept as attributes, so that reading can
    // rebuild the same compressed data.
    if (LosslessToPng(im, DataPtr(), DataSize(), png, level)) {
      SetAttr(node, "ZlibLevel", level);
      if (im.Unused) SetAttr(node, "Unused", im.Unused);
      WriteExternalData(node, settings, mkImage, png.data(), png.size(), "", false, ".png");
      return;
    }
    NoteKeptAsIs(node, "pixels or zlib data that a PNG would not give back exactly: kept as they are");
  }
  if (settings.IsExternal(mkImage)) WriteExternalData(node, settings, mkImage, DataPtr(), DataSize(), "", true);
  else WriteExternalData(node.append_child("Data"), settings, mkImage, DataPtr(), DataSize(), "", true);
}
void TSWFDefineBitsLossless::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  CharacterId = ReadId(node);
  BitmapWidth = uint16_t(GetAttrInt(node, "Width", 0, 0xFFFF));
  BitmapHeight = uint16_t(GetAttrInt(node, "Height", 0, 0xFFFF));
  BitmapFormat = FormatByName(node);
  BitmapColorTableSize = BitmapFormat == 3 ? uint8_t(GetAttrInt(node, "BitmapColorTableSize", 0, 0, 255)) : 0;
  SetData(nullptr, 0);
  OnDataWrite = nullptr;
  // Size and format are taken from the PNG and not from the attributes, because an edited image
  // may differ; the attributes only seed the bitmap description.
  if (FileHasExtension(node, ".png")) {
    // the file decides size and format: an edited image may be another
    std::vector<uint8_t> png;
    ReadExternalData(node, settings, png, true);
    TLosslessBitmap im{BitmapFormat, BitmapWidth, BitmapHeight, BitmapColorTableSize, TagID == 36};
    im.Unused = uint8_t(GetAttrInt(node, "Unused", 0, 0, 255));
    try {
      LosslessFromPng(png, int(GetAttrInt(node, "ZlibLevel", -1, -1, 9)), im, Data);
    } catch (const EDecodeError& e) {
      throw EConvertError(FilePath(node, settings) + ": " + e.what());
    }
    BitmapFormat = im.Format;
    BitmapWidth = im.Width;
    BitmapHeight = im.Height;
    // The colour table size is kept only when the decoded format is 3, as the binary writer
    // expects.
    BitmapColorTableSize = im.Format == 3 ? im.ColorTableSize : 0;
    return;
  }
  // Without a native image, data comes from a File attribute or from an inline Data child,
  // matching the two forms that WriteToXML writes.
  if (HasAttr(node, "File")) ReadDataXML(node, settings);
  else if (XmlNode d = node.child("Data")) ReadDataXML(d, settings);
}

}  // namespace quorral
