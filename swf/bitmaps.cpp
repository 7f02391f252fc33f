#include "swf/bitmaps.h"

#include <cstring>

#include "swf/xml_mapping.h"

namespace quorral {

namespace {

constexpr uint8_t kSOI[2] = {0xFF, 0xD8};
constexpr uint8_t kEOI[2] = {0xFF, 0xD9};

bool StartsWith(const uint8_t* d, size_t n, std::initializer_list<uint8_t> p) {
  if (n < p.size()) return false;
  size_t i = 0;
  for (uint8_t b : p)
    if (d[i++] != b) return false;
  return true;
}

// How the writer wraps a block: 0 as it is, 1 with FF D9 FF D8 before it, 2 between FF D8 and FF D9.
int WrapForm(const uint8_t* d, size_t n) {
  if (n == 0) return 0;
  if (StartsWith(d, n, {0xFF, 0xD8})) return 1;
  // after the markers are taken off, JPEG data starts with the next marker;
  // anything else (PNG, GIF) goes out as it is
  if (d[0] == 0xFF) return 2;
  return 0;
}

uint16_t ReadId(XmlNode node) { return uint16_t(GetAttrInt(node, "ID", 0, 0xFFFF)); }

}  // namespace

void ReadJPEGBlock(TBitsEngine& be, size_t size, TSWFDataObject& obj, bool& verbatim) {
  const uint8_t* d = be.ReadBytes(size);
  const uint8_t* block = d;
  size_t n = size;
  if (StartsWith(d, size, {0xFF, 0xD9, 0xFF, 0xD8})) {
    block = d + 4;
    n = size - 4;
  } else if (StartsWith(d, size, {0xFF, 0xD8}) && size >= 4 && d[size - 2] == 0xFF && d[size - 1] == 0xD9) {
    block = d + 2;
    n = size - 4;
  }
  // kept whole when the writer would not give the same body back
  int form = WrapForm(block, n);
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
  Verbatim = AssignSource<TSWFJPEGTables>(source).Verbatim;
}
void TSWFJPEGTables::ReadFromStream(TBitsEngine& be) { ReadJPEGBlock(be, be.Remaining(), *this, Verbatim); }
void TSWFJPEGTables::WriteTagBody(TBitsEngine& be) {
  if (OnDataWrite) OnDataWrite(*this, be);
  else WriteJPEGBlock(be, DataPtr(), DataSize(), Verbatim);
}
void TSWFJPEGTables::WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) {
  if (Verbatim) SetAttrBool(node, "Verbatim", true);
  if (DataSize() > 0) WriteExternalData(node, settings, mkImage, DataPtr(), DataSize(), "", true);
}
void TSWFJPEGTables::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  Verbatim = GetAttrBool(node, "Verbatim", false);
  ReadDataXML(node, settings);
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
  if (Verbatim) SetAttrBool(node, "Verbatim", true);
  if (DataSize() > 0) WriteExternalData(node, settings, mkImage, DataPtr(), DataSize(), "", true);
}
void TSWFDefineBits::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  CharacterId = ReadId(node);
  Verbatim = GetAttrBool(node, "Verbatim", false);
  ReadDataXML(node, settings);
}

// ---------------------------------------------------------------- JPEG3

void TSWFDefineBitsJPEG3::Assign(const TBasedSWFObject& source) {
  TSWFDefineBits::Assign(source);
  auto& s = AssignSource<TSWFDefineBitsJPEG3>(source);
  OnAlphaDataWrite = s.OnAlphaDataWrite;
  if (OnAlphaDataWrite) AlphaData.clear();
  else AlphaData = s.AlphaData;
}
void TSWFDefineBitsJPEG3::ReadFromStream(TBitsEngine& be) {
  CharacterId = be.ReadWord();
  uint32_t len = be.ReadDWord();
  if (len > be.Remaining()) throw EDecodeError("the image length runs past the end of the tag");
  ReadJPEGBlock(be, len, *this, Verbatim);
  size_t n = be.Remaining();
  const uint8_t* a = be.ReadBytes(n);
  AlphaData.assign(a, a + n);
}
void TSWFDefineBitsJPEG3::WriteTagBody(TBitsEngine& be) {
  be.WriteWord(CharacterId);
  size_t p = be.Position();
  be.WriteDWord(0);
  if (OnDataWrite) OnDataWrite(*this, be);
  else WriteJPEGBlock(be, DataPtr(), DataSize(), Verbatim);
  be.FlushBits(true);
  std::vector<uint8_t>& out = *be.Output();
  uint32_t len = uint32_t(out.size() - p - 4);  // what was written, a callback's bytes included
  for (int i = 0; i < 4; ++i) out[p + i] = uint8_t(len >> (8 * i));
  if (OnAlphaDataWrite) OnAlphaDataWrite(*this, be);
  else if (!AlphaData.empty()) be.WriteBytes(AlphaData.data(), AlphaData.size());
}
void TSWFDefineBitsJPEG3::WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) {
  SetAttr(node, "ID", CharacterId);
  if (Verbatim) SetAttrBool(node, "Verbatim", true);
  if (DataSize() == 0 && AlphaData.empty()) return;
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
  SetData(nullptr, 0);
  OnDataWrite = nullptr;
  OnAlphaDataWrite = nullptr;
  AlphaData.clear();
  if (HasAttr(node, "File")) {
    size_t alpha = size_t(GetAttrInt(node, "Alpha", 0, UINT32_MAX));
    std::vector<uint8_t> both;
    ReadExternalData(node, settings, both);
    if (both.empty()) return;  // a missing file leaves both blocks empty, as for every media file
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
  if (HasAttr(node, "File")) ReadDataXML(node, settings);
  else if (XmlNode d = node.child("Data")) ReadDataXML(d, settings);
}

}  // namespace quorral
