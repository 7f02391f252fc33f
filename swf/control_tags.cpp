/*
 * Implements the binary and XML forms of the control tags declared in the header, plus the MD5 and
 * MD5-crypt helpers the protection tags use. Each tag class follows one pattern: Assign copies the
 * base fields and then its own from an object of the same class, ReadFromStream and WriteTagBody
 * turn the tag body into fields and back through TBitsEngine, and WriteToXML and ReadFromXML map
 * the same fields to attributes or child nodes. The asset tags share protected list helpers that
 * subclasses call after writing their own leading fields. Protection tags hash a Password when
 * written, drawing salts from a process-wide random source that can be replaced.
 */
#include "swf/control_tags.h"

#include <array>
#include <chrono>
#include <cstring>
#include <random>

#include "swf/text.h"
#include "swf/xml_mapping.h"

namespace quorral {

// ---------------------------------------------------------------- SetBackgroundColor

void TSWFSetBackgroundColor::Assign(const TBasedSWFObject& source) {
  // The base copy runs before the tag's own fields, the order every Assign in this file follows.
  TSWFObject::Assign(source);
  Color.Assign(AssignSource<TSWFSetBackgroundColor>(source).Color);
}
// The body is exactly one RGB value; no alpha is read or written.
void TSWFSetBackgroundColor::ReadFromStream(TBitsEngine& be) { Color.SetRGB(be.ReadRGB()); }
void TSWFSetBackgroundColor::WriteTagBody(TBitsEngine& be) { be.WriteRGB(Color.Packed()); }
void TSWFSetBackgroundColor::WriteToXML(XmlNode node, TXMLReadWriteSettings&) {
  SetColorAttr(node, 2, "Color", Color.Packed());
}
void TSWFSetBackgroundColor::ReadFromXML(XmlNode node, TXMLReadWriteSettings&) {
  Color.SetRGB(GetRGBAttr(node, "Color"));
}

// ---------------------------------------------------------------- FrameLabel

void TSWFFrameLabel::Assign(const TBasedSWFObject& source) {
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFFrameLabel>(source);
  Name = s.Name;
  IsAnchor = s.IsAnchor;
}
// The anchor flag is read only when exactly one byte follows the name; any other remainder leaves
// IsAnchor false.
void TSWFFrameLabel::ReadFromStream(TBitsEngine& be) {
  Name = be.ReadString();
  IsAnchor = false;
  if (be.Remaining() == 1) IsAnchor = be.ReadByte() != 0;
}
void TSWFFrameLabel::WriteTagBody(TBitsEngine& be) {
  be.WriteString(Name);
  // The flag byte is written only for anchors, so a plain label's body is just the name, which is
  // why MinVersion can drop to 3 for it.
  if (IsAnchor) be.WriteByte(1);
}
void TSWFFrameLabel::WriteToXML(XmlNode node, TXMLReadWriteSettings&) {
  SetAttrText(node, "Name", Name);
  SetAttrBool(node, "isAnchor", IsAnchor);
}
void TSWFFrameLabel::ReadFromXML(XmlNode node, TXMLReadWriteSettings&) {
  Name = GetAttrText(node, "Name");
  IsAnchor = GetAttrBool(node, "isAnchor", false);
}

// ---------------------------------------------------------------- Protect family

void TSWFProtect::Assign(const TBasedSWFObject& source) {
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFProtect>(source);
  Hash = s.Hash;
  // Password is copied as well, so the copy hashes it again at its own writes.
  Password = s.Password;
  Reserved = s.Reserved;
}
// Only a non-empty Password replaces Hash; MD5Crypt is called without a salt, so each call draws a
// fresh random salt and two writes of the same Password give different hashes.
void TSWFProtect::HashPassword() {
  if (!Password.empty()) Hash = MD5Crypt(Password);
}
void TSWFProtect::ReadFromStream(TBitsEngine& be) {
  // An empty body yields an empty Hash and returns before Reserved is read, so Reserved keeps the
  // value it had.
  Hash.clear();
  if (be.Remaining() == 0) return;
  Reserved = be.ReadWord();
  // Everything after the reserved word is taken as the hash, whatever its length.
  Hash = be.ReadFixedString(be.Remaining());
}
void TSWFProtect::WriteTagBody(TBitsEngine& be) {
  // Hashing runs before the emptiness test so a tag read from XML with only a Password still gets
  // a body; with neither, the body stays empty.
  HashPassword();
  if (Hash.empty()) return;
  be.WriteWord(Reserved);
  be.WriteString(Hash);
}
void TSWFProtect::WriteToXML(XmlNode node, TXMLReadWriteSettings&) {
  HashPassword();
  // The hash is escaped because it may hold bytes an XML attribute cannot carry; Reserved is left
  // out when 0, which ReadFromXML's default restores.
  if (!Hash.empty()) SetAttrText(node, "Hash", EscapeString(Hash));
  if (Reserved) SetAttr(node, "Reserved", Reserved);
}
void TSWFProtect::ReadFromXML(XmlNode node, TXMLReadWriteSettings&) {
  // Hash takes priority: Password is read only when no Hash attribute exists, and it becomes the
  // hash at the next write.
  if (HasAttr(node, "Hash")) {
    try {
      Hash = UnescapeString(GetAttrText(node, "Hash"));
    } catch (const EConvertError& e) {
      // A bad escape is reported against the Hash attribute of this node rather than as a bare
      // conversion error.
      ThrowAttrError(node, "Hash", e.what());
    }
  } else if (HasAttr(node, "Password")) {
    Password = GetAttrText(node, "Password");
  }
  Reserved = uint16_t(GetAttrInt(node, "Reserved", 0, 0, 0xFFFF));
}

// ---------------------------------------------------------------- ExportAssets family

void TSWFExportAssets::Assign(const TBasedSWFObject& source) {
  TSWFObject::Assign(source);
  Assets = AssignSource<TSWFExportAssets>(source).Assets;
}
void TSWFExportAssets::ReadList(TBitsEngine& be) {
  // The list is a 16-bit count followed by that many pairs of a word ID and a string.
  Assets.clear();
  uint16_t count = be.ReadWord();
  for (uint16_t i = 0; i < count; ++i) {  // appended as read: a bogus count fails at the end of the body
    TAssetEntry e;
    e.ID = be.ReadWord();
    e.Name = be.ReadString();
    Assets.push_back(std::move(e));
  }
}
void TSWFExportAssets::WriteList(TBitsEngine& be) {
  // The count is a single word, so a longer list would wrap; refusing it keeps the written count
  // equal to the entries that follow.
  if (Assets.size() > 0xFFFF) throw EConvertError("more than 65535 asset entries");
  be.WriteWord(uint16_t(Assets.size()));
  for (auto& e : Assets) {
    be.WriteWord(e.ID);
    be.WriteString(e.Name);
  }
}
// One Object child per entry, in list order, which is the order ReadListXML restores.
void TSWFExportAssets::WriteListXML(XmlNode node) {
  for (auto& e : Assets) {
    XmlNode o = node.append_child("Object");
    SetAttr(o, "ID", e.ID);
    SetAttrText(o, "Name", e.Name);
  }
}
void TSWFExportAssets::ReadListXML(XmlNode node) {
  // One entry per child, duplicates kept: linkage names are case-sensitive.
  Assets.clear();
  for (XmlNode c : node.children()) {
    // Text, comments and other non-element children are skipped; element names are not checked, so
    // any element counts as an entry.
    if (c.type() != pugi::node_element) continue;
    TAssetEntry e;
    e.ID = uint16_t(GetAttrInt(c, "ID", 0, 0xFFFF));
    e.Name = GetAttrText(c, "Name");
    Assets.push_back(std::move(e));
  }
}
void TSWFExportAssets::ReadFromStream(TBitsEngine& be) { ReadList(be); }
void TSWFExportAssets::WriteTagBody(TBitsEngine& be) { WriteList(be); }
void TSWFExportAssets::WriteToXML(XmlNode node, TXMLReadWriteSettings&) { WriteListXML(node); }
void TSWFExportAssets::ReadFromXML(XmlNode node, TXMLReadWriteSettings&) { ReadListXML(node); }
// Every entry's ID is reported, once per entry, duplicates included.
void TSWFExportAssets::VisitIdRefs(const IdVisitor& fn) {
  for (auto& e : Assets) fn(e.ID);
}

void TSWFSymbolClass::VisitIdRefs(const IdVisitor& fn) {
  for (auto& e : Assets)
    if (e.ID != 0) fn(e.ID);
}

void TSWFImportAssets::Assign(const TBasedSWFObject& source) {
  // Goes through the export tag's Assign so Assets is copied, then adds URL.
  TSWFExportAssets::Assign(source);
  URL = AssignSource<TSWFImportAssets>(source).URL;
}
void TSWFImportAssets::ReadFromStream(TBitsEngine& be) {
  // URL comes first; the rest of the body has the export tag's layout.
  URL = be.ReadString();
  ReadList(be);
}
void TSWFImportAssets::WriteTagBody(TBitsEngine& be) {
  be.WriteString(URL);
  WriteList(be);
}
void TSWFImportAssets::WriteToXML(XmlNode node, TXMLReadWriteSettings&) {
  SetAttrText(node, "URL", URL);
  WriteListXML(node);
}
void TSWFImportAssets::ReadFromXML(XmlNode node, TXMLReadWriteSettings&) {
  URL = GetAttrText(node, "URL");
  ReadListXML(node);
}
// Imported IDs are reported as definitions; VisitIdRefs reports nothing for this class, so they
// are not counted as references too.
void TSWFImportAssets::VisitDefinedIds(const IdVisitor& fn) {
  for (auto& e : Assets) fn(e.ID);
}

void TSWFImportAssets2::ReadFromStream(TBitsEngine& be) {
  URL = be.ReadString();
  // The word between URL and list is read and discarded.
  be.ReadWord();  // reserved
  ReadList(be);
}
void TSWFImportAssets2::WriteTagBody(TBitsEngine& be) {
  be.WriteString(URL);
  // Two bytes, 1 then 0, are written where that word sits; the read side does not check them.
  be.WriteByte(1);
  be.WriteByte(0);
  WriteList(be);
}

// ---------------------------------------------------------------- ScriptLimits, SetTabIndex

void TSWFScriptLimits::Assign(const TBasedSWFObject& source) {
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFScriptLimits>(source);
  MaxRecursionDepth = s.MaxRecursionDepth;
  ScriptTimeoutSeconds = s.ScriptTimeoutSeconds;
}
void TSWFScriptLimits::ReadFromStream(TBitsEngine& be) {
  // The body is two words, recursion depth first, with nothing else read.
  MaxRecursionDepth = be.ReadWord();
  ScriptTimeoutSeconds = be.ReadWord();
}
void TSWFScriptLimits::WriteTagBody(TBitsEngine& be) {
  be.WriteWord(MaxRecursionDepth);
  be.WriteWord(ScriptTimeoutSeconds);
}
void TSWFScriptLimits::WriteToXML(XmlNode node, TXMLReadWriteSettings&) {
  SetAttr(node, "MaxRecursionDepth", MaxRecursionDepth);
  SetAttr(node, "ScriptTimeoutSeconds", ScriptTimeoutSeconds);
}
void TSWFScriptLimits::ReadFromXML(XmlNode node, TXMLReadWriteSettings&) {
  MaxRecursionDepth = uint16_t(GetAttrInt(node, "MaxRecursionDepth", 0, 0xFFFF));
  ScriptTimeoutSeconds = uint16_t(GetAttrInt(node, "ScriptTimeoutSeconds", 0, 0xFFFF));
}

void TSWFSetTabIndex::Assign(const TBasedSWFObject& source) {
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFSetTabIndex>(source);
  Depth = s.Depth;
  TabIndex = s.TabIndex;
}
void TSWFSetTabIndex::ReadFromStream(TBitsEngine& be) {
  // Two words, depth before tab index.
  Depth = be.ReadWord();
  TabIndex = be.ReadWord();
}
void TSWFSetTabIndex::WriteTagBody(TBitsEngine& be) {
  be.WriteWord(Depth);
  be.WriteWord(TabIndex);
}
void TSWFSetTabIndex::WriteToXML(XmlNode node, TXMLReadWriteSettings&) {
  SetAttr(node, "Depth", Depth);
  SetAttr(node, "TabIndex", TabIndex);
}
void TSWFSetTabIndex::ReadFromXML(XmlNode node, TXMLReadWriteSettings&) {
  Depth = uint16_t(GetAttrInt(node, "Depth", 0, 0xFFFF));
  TabIndex = uint16_t(GetAttrInt(node, "TabIndex", 0, 0xFFFF));
}

// ---------------------------------------------------------------- FileAttributes

void TSWFFileAttributes::Assign(const TBasedSWFObject& source) {
  TSWFObject::Assign(source);
  Flags = AssignSource<TSWFFileAttributes>(source).Flags;
}
void TSWFFileAttributes::ReadFromStream(TBitsEngine& be) {
  // Only the first byte holds flags; the three bytes after it are read and discarded, and
  // WriteTagBody writes them as zeros.
  Flags = be.ReadByte();
  be.ReadWord();
  be.ReadByte();
}
void TSWFFileAttributes::WriteTagBody(TBitsEngine& be) {
  be.WriteByte(Flags);
  be.WriteWord(0);
  be.WriteByte(0);
}
void TSWFFileAttributes::WriteToXML(XmlNode node, TXMLReadWriteSettings&) {
  SetAttrBool(node, "HasMetadata", HasMetadata());
  SetAttrBool(node, "UseNetwork", UseNetwork());
  // Bits other than the two named ones go to OtherFlags, and only when some are set: Flags 0x19
  // gives HasMetadata and UseNetwork true and OtherFlags 16.
  uint8_t other = Flags & uint8_t(~(kHasMetadata | kUseNetwork));
  if (other) SetAttr(node, "OtherFlags", other);
}
void TSWFFileAttributes::ReadFromXML(XmlNode node, TXMLReadWriteSettings&) {
  // OtherFlags is masked so the two named bits come only from their boolean attributes; it must be
  // assigned before the SetFlag calls or it would overwrite them.
  Flags = uint8_t(GetAttrInt(node, "OtherFlags", 0, 0, 0xFF) & ~(kHasMetadata | kUseNetwork));
  SetFlag(kHasMetadata, GetAttrBool(node, "HasMetadata"));
  SetFlag(kUseNetwork, GetAttrBool(node, "UseNetwork"));
}

// ---------------------------------------------------------------- Metadata

void TSWFMetadata::Assign(const TBasedSWFObject& source) {
  TSWFObject::Assign(source);
  Text = AssignSource<TSWFMetadata>(source).Text;
}
void TSWFMetadata::ReadFromStream(TBitsEngine& be) { Text = be.ReadString(); }
void TSWFMetadata::WriteTagBody(TBitsEngine& be) { be.WriteString(Text); }
void TSWFMetadata::WriteToXML(XmlNode node, TXMLReadWriteSettings&) {
  // The text goes into a CDATA section of a Value child after UTF8BytesToXmlText.
  XmlNode v = node.append_child("Value");
  v.append_child(pugi::node_cdata).set_value(UTF8BytesToXmlText(Text).c_str());
}
void TSWFMetadata::ReadFromXML(XmlNode node, TXMLReadWriteSettings&) {
  Text.clear();
  // Only the first element child is used, its text taken through NodeText; later elements are
  // ignored, and no element child leaves Text empty.
  for (XmlNode c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    // the writer splits a text holding "]]>" into several sections
    Text = XmlTextToUTF8Bytes(NodeText(c));
    break;
  }
}

// ---------------------------------------------------------------- ProductInfo

void TSWFProductInfo::Assign(const TBasedSWFObject& source) {
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFProductInfo>(source);
  ProductId = s.ProductId;
  Edition = s.Edition;
  MajorVersion = s.MajorVersion;
  MinorVersion = s.MinorVersion;
  BuildLow = s.BuildLow;
  BuildHigh = s.BuildHigh;
  CompilationDate = s.CompilationDate;
}
void TSWFProductInfo::ReadFromStream(TBitsEngine& be) {
  ProductId = be.ReadDWord();
  Edition = be.ReadDWord();
  MajorVersion = be.ReadByte();
  MinorVersion = be.ReadByte();
  BuildLow = be.ReadDWord();
  BuildHigh = be.ReadDWord();
  // The date is two dwords, low first, joined into one 64-bit value: lo 0x2B3C4D5E and hi 0x11A
  // give 0x0000011A2B3C4D5E.
  uint64_t lo = be.ReadDWord();
  uint64_t hi = be.ReadDWord();
  CompilationDate = lo | (hi << 32);
}
void TSWFProductInfo::WriteTagBody(TBitsEngine& be) {
  be.WriteDWord(ProductId);
  be.WriteDWord(Edition);
  be.WriteByte(MajorVersion);
  be.WriteByte(MinorVersion);
  be.WriteDWord(BuildLow);
  be.WriteDWord(BuildHigh);
  // Split back in the same low-then-high order.
  be.WriteDWord(uint32_t(CompilationDate));
  be.WriteDWord(uint32_t(CompilationDate >> 32));
}

static std::string Hex8(uint32_t v) {
  // Eight digits plus the terminator; %08X pads with zeros and uses upper-case letters.
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

void TSWFProductInfo::WriteToXML(XmlNode node, TXMLReadWriteSettings&) {
  SetAttr(node, "ProductId", ProductId);
  SetAttr(node, "Edition", Edition);
  SetAttrRaw(node, "Version", IntToStr(MajorVersion) + "." + IntToStr(MinorVersion));
  SetAttrRaw(node, "BuildNumber", IntToStr(BuildLow >> 16) + "." + IntToStr(BuildLow & 0xFFFF) + "." +
                                      IntToStr(BuildHigh >> 16) + "." + IntToStr(BuildHigh & 0xFFFF));
  // High dword first, then a colon: the date above becomes "0000011A:2B3C4D5E", which ReadFromXML
  // parses back.
  SetAttrRaw(node, "Date", Hex8(uint32_t(CompilationDate >> 32)) + ":" + Hex8(uint32_t(CompilationDate)));
}

void TSWFProductInfo::ReadFromXML(XmlNode node, TXMLReadWriteSettings&) {
  ProductId = uint32_t(GetAttrInt(node, "ProductId", 0, UINT32_MAX));
  Edition = uint32_t(GetAttrInt(node, "Edition", 0, UINT32_MAX));

  // "Version": major before the first ".", minor the next (up to 3) characters
  std::string ver = GetAttrText(node, "Version");
  // These defaults stand whenever parsing fails or a part falls outside 0..255: "10.5" gives 10
  // and 5, while "3" with no dot gives 1.0.
  MajorVersion = 1;
  MinorVersion = 0;
  size_t dot = ver.find('.');
  int64_t maj, min;
  if (dot != std::string::npos && ParseInt(ver.substr(0, dot), maj) && ParseInt(ver.substr(dot + 1, 3), min) &&
      maj >= 0 && maj <= 255 && min >= 0 && min <= 255) {
    MajorVersion = uint8_t(maj);
    MinorVersion = uint8_t(min);
  }

  // "BuildNumber": four 16-bit parts; on an error the parts read so far are
  // kept and the rest (BuildHigh at least) becomes 0
  std::string bn = GetAttrText(node, "BuildNumber");
  uint32_t parts[4] = {0, 0, 0, 0};
  size_t pos = 0;
  bool bad = false;
  for (int i = 0; i < 4; ++i) {
    size_t end = i < 3 ? bn.find('.', pos) : bn.size();
    int64_t v;
    // A missing dot, a non-number or a value above 0xFFFF stops the loop: "1.2.x.4" keeps parts 1
    // and 2, giving BuildLow 0x00010002 and BuildHigh 0.
    if (end == std::string::npos || !ParseInt(bn.substr(pos, end - pos), v) || v < 0 || v > 0xFFFF) {
      bad = true;
      break;
    }
    parts[i] = uint32_t(v);
    // pos skips the dot; for the fourth part end is the string size, so the rest of the text must
    // parse as one number.
    pos = end + 1;
  }
  BuildLow = (parts[0] << 16) | parts[1];
  BuildHigh = bad ? 0 : ((parts[2] << 16) | parts[3]);

  // "Date": two 8-digit hex numbers, high part first; otherwise now
  std::string d = GetAttrText(node, "Date");
  int64_t hi, lo;
  // The text must be exactly 17 characters with the colon at index 8; each 8-character half is
  // parsed with "$" prepended, and any mismatch falls through to the current time.
  if (d.size() == 17 && d[8] == ':' && ParseInt("$" + d.substr(0, 8), hi) && ParseInt("$" + d.substr(9, 8), lo)) {
    CompilationDate = (uint64_t(hi) << 32) | uint64_t(lo);
  } else {
    // The fallback is milliseconds since the system clock's epoch, so a missing or malformed Date
    // gives a value that differs on every conversion.
    auto now = std::chrono::system_clock::now().time_since_epoch();
    CompilationDate = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  }
}

// ---------------------------------------------------------------- DefineScalingGrid

void TSWFDefineScalingGrid::Assign(const TBasedSWFObject& source) {
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFDefineScalingGrid>(source);
  CharacterId = s.CharacterId;
  Splitter.Assign(s.Splitter);
}
void TSWFDefineScalingGrid::ReadFromStream(TBitsEngine& be) {
  CharacterId = be.ReadWord();
  TRectLTRB r;
  // The rectangle is read into a TRectLTRB and then handed to Splitter.
  be.ReadRect(r);
  Splitter.SetRect(r);
}
void TSWFDefineScalingGrid::WriteTagBody(TBitsEngine& be) {
  be.WriteWord(CharacterId);
  be.WriteTRect(Splitter.Rect());
}
void TSWFDefineScalingGrid::WriteToXML(XmlNode node, TXMLReadWriteSettings&) {
  SetAttr(node, "ID", CharacterId);
  SetRectAttrs(node, Splitter.Rect());
}
void TSWFDefineScalingGrid::ReadFromXML(XmlNode node, TXMLReadWriteSettings&) {
  CharacterId = uint16_t(GetAttrInt(node, "ID", 0, 0xFFFF));
  Splitter.SetRect(GetRectAttrs(node));
}

// ---------------------------------------------------------------- MD5 and MD5-crypt

namespace {

// Incremental MD5: h holds the running state, buf gathers an unfinished 64-byte block, and len
// counts every byte given, which both places the next byte in buf and sets the length written by
// Final.
struct Md5 {
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  uint8_t buf[64];
  uint64_t len = 0;

  // Every call passes c from R, in 4..23, so neither shift count reaches 32.
  static uint32_t Rol(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

  void Block(const uint8_t* p) {
    static const uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int R[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                              14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t w[16];
    // Message words are loaded little-endian, byte 0 lowest.
    for (int i = 0; i < 16; ++i)
      w[i] = uint32_t(p[4 * i]) | (uint32_t(p[4 * i + 1]) << 8) | (uint32_t(p[4 * i + 2]) << 16) |
             (uint32_t(p[4 * i + 3]) << 24);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      // Four rounds of 16 steps; each round picks its mixing function and the order g in which
      // message words are used.
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      // The four registers rotate each step, only b taking the new mixed value.
      uint32_t t = d;
      d = c;
      c = b;
      b = b + Rol(a + f + K[i] + w[g], R[i]);
      a = t;
    }
    // The block's result is added to the state rather than replacing it.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }

  void Update(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // used must be taken from len before len grows; it is the fill level of buf left by earlier
    // calls.
    size_t used = len % 64;
    len += n;
    while (n) {
      size_t k = std::min(n, 64 - used);
      std::memcpy(buf + used, p, k);
      used += k;
      p += k;
      n -= k;
      // A full buffer is compressed at once, so buf never holds 64 bytes between calls.
      if (used == 64) {
        Block(buf);
        used = 0;
      }
    }
  }
  void Update(const std::string& s) { Update(s.data(), s.size()); }

  std::array<uint8_t, 16> Final() {
    // The bit length is taken before padding, because the padding bytes go through Update and
    // raise len.
    uint64_t bits = len * 8;
    uint8_t pad = 0x80;
    Update(&pad, 1);
    uint8_t zero = 0;
    while (len % 64 != 56) Update(&zero, 1);
    uint8_t l[8];
    for (int i = 0; i < 8; ++i) l[i] = uint8_t(bits >> (8 * i));
    Update(l, 8);
    std::array<uint8_t, 16> out;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) out[size_t(4 * i + j)] = uint8_t(h[i] >> (8 * j));
    return out;
  }
};

const char kCryptAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

std::function<uint32_t()>& RandomSource() {
  // One shared callable; the default keeps a generator per thread, seeded once per thread from
  // random_device, so threads never share generator state.
  static std::function<uint32_t()> src = [] {
    thread_local std::mt19937 gen{std::random_device{}()};  // batches convert on several threads
    return uint32_t(gen());
  };
  return src;
}

}  // namespace

// Replaces the callable used for every later salt drawn by MD5Crypt in the process.
void SetRandomSource(std::function<uint32_t()> source) { RandomSource() = std::move(source); }

std::string MD5Hex(const std::string& data) {
  Md5 m;
  m.Update(data);
  auto d = m.Final();
  static const char hx[] = "0123456789abcdef";
  std::string s;
  // Each byte becomes two lowercase hex digits, high nibble first, 32 characters in all.
  for (uint8_t b : d) {
    s += hx[b >> 4];
    s += hx[b & 15];
  }
  return s;
}

std::string MD5Crypt(const std::string& password, const std::string& saltIn) {
  std::string salt = saltIn;
  // A "$1$" prefix is dropped and only two characters kept: "$1$abXYZ" gives "ab", while "$1$a" or
  // "" leaves fewer than two and draws random ones.
  if (salt.rfind("$1$", 0) == 0) salt = salt.substr(3);
  if (salt.size() >= 2) {
    salt = salt.substr(0, 2);
  } else {
    salt.clear();
    // The modulus indexes the 64-character alphabet.
    for (int i = 0; i < 2; ++i) salt += kCryptAlphabet[RandomSource()() % 64];
  }
  const std::string magic = "$1$";

  // The alternate digest of password, salt, password feeds the main digest below.
  Md5 alt;
  alt.Update(password);
  alt.Update(salt);
  alt.Update(password);
  auto fin = alt.Final();

  Md5 ctx;
  ctx.Update(password);
  ctx.Update(magic);
  ctx.Update(salt);
  // The alternate digest is added in 16-byte slices until the password length is covered: a
  // 20-character password adds 16 bytes, then 4.
  for (size_t pl = password.size(); pl > 0; pl -= std::min<size_t>(pl, 16)) ctx.Update(fin.data(), std::min<size_t>(pl, 16));
  // One byte per bit of the password length, lowest first, a zero byte for a 1 bit and the first
  // password character for a 0 bit: length 5 (binary 101) adds zero, password[0], zero.
  for (size_t i = password.size(); i; i >>= 1) {
    if (i & 1) ctx.Update("\0", 1);
    else ctx.Update(password.data(), 1);
  }
  fin = ctx.Final();

  // 1000 further digests, each mixing the previous result with password and salt in an order set
  // by i modulo 2, 3 and 7.
  for (int i = 0; i < 1000; ++i) {
    Md5 c;
    if (i & 1) c.Update(password);
    else c.Update(fin.data(), 16);
    if (i % 3) c.Update(salt);
    if (i % 7) c.Update(password);
    if (i & 1) c.Update(fin.data(), 16);
    else c.Update(password);
    fin = c.Final();
  }

  // The result is "$1$", the two-character salt, "$" and 22 characters, 28 in all.
  std::string out = magic + salt + "$";
  // Emits n characters from v, low 6 bits first.
  auto to64 = [&](uint32_t v, int n) {
    while (n-- > 0) {
      out += kCryptAlphabet[v & 0x3f];
      v >>= 6;
    }
  };
  // Five groups of three digest bytes give four characters each and the last byte two, 5 × 4 + 2 =
  // 22.
  to64((uint32_t(fin[0]) << 16) | (uint32_t(fin[6]) << 8) | fin[12], 4);
  to64((uint32_t(fin[1]) << 16) | (uint32_t(fin[7]) << 8) | fin[13], 4);
  to64((uint32_t(fin[2]) << 16) | (uint32_t(fin[8]) << 8) | fin[14], 4);
  to64((uint32_t(fin[3]) << 16) | (uint32_t(fin[9]) << 8) | fin[15], 4);
  to64((uint32_t(fin[4]) << 16) | (uint32_t(fin[10]) << 8) | fin[5], 4);
  to64(fin[11], 2);
  return out;
}

}  // namespace quorral
