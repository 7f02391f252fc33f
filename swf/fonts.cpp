/*
 * Converts the font tags between their binary tag bodies, read and written through TBitsEngine,
 * and XML nodes. Binary reading keeps "hints" wherever the file differs from what the writer would
 * produce: zero padding and offsets, flag bytes, non-minimal bound widths, and first glyph records
 * the writer would change. WriteTagBody lays the bytes out with these hints, and the XML methods
 * carry them as attributes, so both round trips can give back the same bytes. Each reader clears
 * the object's earlier state before it fills it. A DefineFont can also go to an external file,
 * either as its raw body or as an XML document.
 */
#include "swf/fonts.h"

#include <algorithm>

#include "swf/text.h"
#include "swf/xml_mapping.h"

namespace quorral {

// ---------------------------------------------------------------- helpers

void SetVersionTextAttr(XmlNode node, const char* name, const std::string& bytes, bool utf8) {
  // The flag picks the UTF-8 or the plain text form of the attribute; callers pass NameIsUTF8() or
  // SWFVersion > 5.
  if (utf8)
    SetAttrUTF8(node, name, bytes);
  else
    SetAttrText(node, name, bytes);
}

std::string GetVersionTextAttr(XmlNode node, const char* name, bool utf8) {
  // Unlike most attributes read here, a missing name has no default and raises an error.
  if (!HasAttr(node, name)) ThrowAttrError(node, name, "is missing");
  return utf8 ? GetAttrUTF8(node, name) : GetAttrText(node, name);
}

namespace {

// Every byte of a length-prefixed name, zeros included.
std::string ReadNameBytes(TBitsEngine& be) {
  // The length is one byte, so names hold at most 255 bytes; they are kept raw, embedded zeros
  // included, so they write back unchanged.
  uint8_t len = be.ReadByte();
  const uint8_t* p = be.ReadBytes(len);
  return std::string(reinterpret_cast<const char*>(p), len);
}

void WriteNameBytes(TBitsEngine& be, const std::string& name) {
  // Longer names raise an error instead of being cut, because the length prefix is a single byte.
  if (name.size() > 255)
    throw EConvertError("font name of " + std::to_string(name.size()) + " bytes is longer than 255");
  be.WriteByte(uint8_t(name.size()));
  be.WriteChars(reinterpret_cast<const uint8_t*>(name.data()), name.size());
}

// Decimal values separated by single spaces, e.g. {6, 40, 90} gives "6 40 90"; ReadOffsetsHintXML
// parses the same form.
std::string OffsetsToText(const std::vector<uint32_t>& v) {
  std::string s;
  for (uint32_t x : v) s += (s.empty() ? "" : " ") + std::to_string(x);
  return s;
}

// The first glyph record as the font writer would leave it: a style change
// that selects no fill, or fill 1 = 0, is made to select fill 1.
bool NeedsFillFix(const TShapeRecordList& records) {
  // Only a style change record in first place can qualify, so a glyph with no records never needs
  // the fix.
  if (records.empty() || records[0]->RecordKind != 1) return false;
  auto& s = static_cast<const TSWFStyleChangeRecord&>(*records[0]);
  // E.g. no fill 0 and no fill 1 set gives true; fill 1 set to 0 gives true; fill 1 set to 2 gives
  // false.
  return (!s.StateFillStyle0 && !s.StateFillStyle1) || (s.StateFillStyle1 && s.FillStyle1 == 0);
}

void ApplyFillFix(TShapeRecordList& records) {
  if (!NeedsFillFix(records)) return;
  // Clears fill 0, turns on the line-style flag and selects fill 1; after this, NeedsFillFix's
  // fill-1-is-0 case no longer holds.
  auto& s = static_cast<TSWFStyleChangeRecord&>(*records[0]);
  s.StateFillStyle0 = false;
  s.FillStyle0 = 0;
  s.StateLineStyle = true;
  s.SetFillStyle1(1);
}

// Records go through CopyShapeRecords so that the destination gets its own records, and the three
// hints come along with them.
void CopyGlyphs(const std::vector<TSWFGlyph>& source, std::vector<TSWFGlyph>& dest) {
  dest.clear();
  for (auto& g : source) {
    TSWFGlyph c;
    CopyShapeRecords(g.Records, c.Records);
    c.FillBitsHint = g.FillBitsHint;
    c.LineBitsHint = g.LineBitsHint;
    c.FirstAsIs = g.FirstAsIs;
    dest.push_back(std::move(c));
  }
}

// Reads `count` offset entries and checks that they lie in order inside the
// `avail` bytes after the table.
std::vector<uint32_t> ReadOffsets(TBitsEngine& be, size_t count, bool wide, size_t avail) {
  std::vector<uint32_t> offs;
  // Offsets count from the start of the table itself, so no glyph may start inside it. E.g. three
  // narrow entries make a 6-byte table: 6, 20, 20 pass (equal offsets are allowed), while 4 fails.
  size_t table = count * (wide ? 4 : 2);
  for (size_t i = 0; i < count; ++i) {
    uint32_t o = wide ? be.ReadDWord() : be.ReadWord();
    if (o > avail) throw EDecodeError("glyph offset " + std::to_string(o) + " lies past the body");
    if (o < table || (!offs.empty() && o < offs.back()))
      throw EDecodeError("glyph offsets disagree with the glyph count");
    offs.push_back(o);
  }
  return offs;
}

// Gaps between glyphs are accepted only when every byte in them is zero, so padding can be rebuilt
// from offsets alone.
bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

bool FitsBits(int64_t v, int n) {
  // The two's complement range of an n-bit field; e.g. n = 4 allows -8..7. Widths outside 1..32
  // never fit.
  return n > 0 && n < 33 && v >= -(int64_t(1) << (n - 1)) && v < (int64_t(1) << (n - 1));
}

// Glyph bounds as the file holds them: fonts mark glyphs without bounds with
// a minimum above the maximum, which an ordered rectangle would swap.
int8_t ReadGlyphBounds(TBitsEngine& be, TRectLTRB& r) {
  // A 5-bit width, then four signed fields read in the order Left, Right, Top, Bottom, then
  // alignment to the next byte.
  int n = int(be.ReadBits(5));
  r.Left = be.ReadSignedBits(n);
  r.Right = be.ReadSignedBits(n);
  r.Top = be.ReadSignedBits(n);
  r.Bottom = be.ReadSignedBits(n);
  be.FlushBits(false);
  // The width is kept as a hint only when it is not the minimal one; e.g. values -3..5 stored in 4
  // bits give -1, the same values stored in 6 bits give 6.
  return n != SignedFieldBits({r.Left, r.Right, r.Top, r.Bottom}, 31) ? int8_t(n) : int8_t(-1);
}

void WriteGlyphBounds(TBitsEngine& be, const TRectLTRB& r, int8_t hint) {
  int n = SignedFieldBits({r.Left, r.Right, r.Top, r.Bottom}, 31);
  // The hinted width is used only if every value fits in it, and a zero width only if all four
  // values are zero; otherwise the minimal width is written.
  if (hint >= 0 && hint <= 31 &&
      (hint == 0
           ? !r.Left && !r.Right && !r.Top && !r.Bottom
           : FitsBits(r.Left, hint) && FitsBits(r.Right, hint) && FitsBits(r.Top, hint) && FitsBits(r.Bottom, hint)))
    n = hint;
  be.WriteBits(uint32_t(n), 5);
  for (int32_t v : {r.Left, r.Right, r.Top, r.Bottom}) be.WriteBits(uint32_t(v), n);
  be.FlushBits(true);
}

}  // namespace

// ---------------------------------------------------------------- DefineFont

void TSWFDefineFont::Assign(const TBasedSWFObject& source) {
  // Glyphs are copied deeply, together with the offset hints and the trailing bytes, so the copy
  // writes the same body.
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFDefineFont>(source);
  FontId = s.FontId;
  CopyGlyphs(s.Glyphs, Glyphs);
  SWFVersion = s.SWFVersion;
  HasOffsetsHint = s.HasOffsetsHint;
  OffsetsHint = s.OffsetsHint;
  Trailing = s.Trailing;
}

void TSWFDefineFont::UpdateContext(TTagContext& ctx) const {
  // Only tag id 10 puts its glyph count into the shared tag context.
  if (TagID == 10) ctx.LastFontGlyphCount = int(Glyphs.size());
}

void TSWFDefineFont::ReadGlyph(TBitsEngine& be, TSWFGlyph& g) {
  // High nibble fill bits, low nibble line bits. The writer's defaults, 1 and 0, become -1 hints;
  // e.g. 0x10 gives -1 and -1, while 0x21 gives 2 and 1.
  uint8_t bits = be.ReadByte();
  int fb = bits >> 4, lb = bits & 15;
  g.FillBitsHint = fb != 1 ? int8_t(fb) : int8_t(-1);
  g.LineBitsHint = lb != 0 ? int8_t(lb) : int8_t(-1);
  ReadShapeRecords(be, g.Records, fb, lb, false, false);
}

void TSWFDefineFont::WriteGlyphs(std::vector<uint8_t>& out, std::vector<uint32_t>& offsets, size_t tableSize,
                                 bool fixFirst) {
  // Offsets are measured from the start of the offset table, so tableSize is added to each
  // position in the glyph buffer. With fixFirst, glyphs not marked FirstAsIs get ApplyFillFix on
  // their stored records, which changes Glyphs itself.
  out.clear();
  offsets.clear();
  TBitsEngine be(out);
  for (size_t i = 0; i < Glyphs.size(); ++i) {
    // zeros the file had before this glyph
    if (HasOffsetsHint && i < OffsetsHint.size())
      while (tableSize + out.size() < OffsetsHint[i]) out.push_back(0);
    // The position saturates at UINT32_MAX instead of wrapping; the callers compare the offsets
    // against their limits afterwards.
    offsets.push_back(uint32_t(std::min<size_t>(tableSize + out.size(), UINT32_MAX)));
    TSWFGlyph& g = Glyphs[i];
    int fb = g.FillBitsHint >= 0 ? g.FillBitsHint : 1;
    int lb = g.LineBitsHint >= 0 ? g.LineBitsHint : 0;
    be.WriteByte(uint8_t(fb << 4 | lb));
    if (fixFirst && !g.FirstAsIs) ApplyFillFix(g.Records);
    WriteShapeRecords(be, g.Records, fb, lb, false, false, true);
  }
}

void TSWFDefineFont::ReadFromStream(TBitsEngine& be) {
  Glyphs.clear();
  Trailing.clear();
  HasOffsetsHint = false;
  OffsetsHint.clear();
  FontId = be.ReadWord();
  // A body with only the id is marked by a hint with an empty list, which makes WriteTagBody leave
  // out the zero word.
  if (be.AtEnd()) {
    // the id alone: no offset table at all
    HasOffsetsHint = true;
    return;
  }
  // The table is examined in place; offsets are relative to this cursor and must stay within
  // avail.
  const uint8_t* table = be.Cursor();
  size_t avail = be.Remaining();
  // The first offset equals the table size, so half of it is the glyph count; e.g. a first word of
  // 8 means four glyphs. With only one byte left, the high byte counts as zero.
  uint16_t first = uint16_t(table[0] | (avail > 1 ? table[1] << 8 : 0));
  // an empty font is one zero word; the count never reaches past the body
  size_t n = std::min<size_t>(first / 2, avail / 2);
  if (n == 0) {
    // A count of zero is valid only as one zero word.
    if (be.ReadWord() != 0) throw EDecodeError("glyph offsets disagree with the glyph count");
    ReadTrailing(be, Trailing);
    return;
  }
  std::vector<uint32_t> offs = ReadOffsets(be, n, false, avail);
  size_t pos = 2 * n;
  std::vector<uint32_t> expected;
  for (size_t i = 0; i < n; ++i) {
    size_t start = offs[i];
    size_t end = i + 1 < n ? offs[i + 1] : avail;
    if (start > pos && !AllZero(table + pos, start - pos)) throw EDecodeError("bytes between glyphs");
    expected.push_back(uint32_t(pos));
    // Each glyph reads from its own engine bounded by the next offset (the body's end for the last
    // glyph), so a glyph cannot read into its neighbour.
    TBitsEngine g(table + start, end - start);
    TSWFGlyph glyph;
    ReadGlyph(g, glyph);
    Glyphs.push_back(std::move(glyph));
    // pos becomes the end of the bytes the glyph reader consumed, so slack after a glyph counts as
    // a gap before the next one.
    pos = start + g.Position();
  }
  // The outer engine stands just after the table; skipping to the end of the last glyph leaves any
  // later bytes to ReadTrailing.
  be.Skip(pos - 2 * n);
  ReadTrailing(be, Trailing);
  // E.g. offsets 4 and 30 with a first glyph of 24 bytes give expected 4 and 28; because they
  // differ, the file's offsets are kept as a hint.
  if (expected != offs) {
    HasOffsetsHint = true;
    OffsetsHint = offs;
  }
}

void TSWFDefineFont::WriteTagBody(TBitsEngine& be) {
  be.WriteWord(FontId);
  size_t n = Glyphs.size();
  if (n == 0) {
    // A zero count is written unless the body was read as the id alone.
    if (!(HasOffsetsHint && OffsetsHint.empty())) be.WriteWord(0);
  } else {
    std::vector<uint8_t> glyphs;
    std::vector<uint32_t> offs;
    WriteGlyphs(glyphs, offs, 2 * n, false);
    // Offsets are narrow words here, so the last glyph's start must fit in 16 bits.
    if (offs.back() > 0xFFFF)
      throw EConvertError("glyph outlines of font " + std::to_string(FontId) + " exceed 64 KiB");
    for (uint32_t o : offs) be.WriteWord(uint16_t(o));
    be.WriteBytes(glyphs.data(), glyphs.size());
  }
  if (!Trailing.empty()) be.WriteBytes(Trailing.data(), Trailing.size());
}

void TSWFDefineFont::WriteOffsetsHintXML(XmlNode node) const {
  // An empty hint list still writes an empty attribute; on reading, that marks a body without an
  // offset table.
  if (HasOffsetsHint) SetAttrRaw(node, "Offsets", OffsetsToText(OffsetsHint));
}

void TSWFDefineFont::ReadOffsetsHintXML(XmlNode node) {
  OffsetsHint.clear();
  // The attribute's presence alone sets the hint, so an empty value restores the no-table case.
  HasOffsetsHint = HasAttr(node, "Offsets");
  if (!HasOffsetsHint) return;
  std::string_view text = node.attribute("Offsets").value();
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find(' ', i);
    if (j == std::string_view::npos) j = text.size();
    // Repeated spaces give empty tokens, which are skipped; each value must lie in 0..UINT32_MAX.
    if (j > i) {
      int64_t v;
      if (!ParseInt(text.substr(i, j - i), v) || v < 0 || v > UINT32_MAX)
        ThrowAttrError(node, "Offsets", "is not a list of offsets");
      OffsetsHint.push_back(uint32_t(v));
    }
    i = j + 1;
  }
}

void TSWFDefineFont::WriteFontAttrsXML(XmlNode node) {
  SetAttr(node, "ID", FontId);
  WriteOffsetsHintXML(node);
  WriteTrailingXML(node, Trailing);
}

void TSWFDefineFont::ReadFontAttrsXML(XmlNode node) {
  FontId = uint16_t(GetAttrInt(node, "ID", 0, 0xFFFF));
  ReadOffsetsHintXML(node);
  ReadTrailingXML(node, Trailing);
}

namespace {
void WriteGlyphHintsXML(XmlNode e, const TSWFGlyph& g) {
  WriteBitsHintXML(e, g.FillBitsHint, g.LineBitsHint);
  // FirstAsIs is written only when true, and it reads back as false when absent.
  if (g.FirstAsIs) SetAttrBool(e, "FirstAsIs", true);
}

void ReadGlyphXML(XmlNode e, TSWFGlyph& g) {
  ReadBitsHintXML(e, g.FillBitsHint, g.LineBitsHint);
  g.FirstAsIs = GetAttrBool(e, "FirstAsIs", false);
  ReadShapeRecordsXML(e, g.Records, false);
}
}  // namespace

void TSWFDefineFont::WriteGlyphsXML(XmlNode node) {
  for (size_t i = 0; i < Glyphs.size(); ++i) {
    XmlNode e = node.append_child("Glyph");
    // Num is only written; ReadGlyphsXML takes glyphs in element order.
    SetAttr(e, "Num", int64_t(i));
    WriteGlyphHintsXML(e, Glyphs[i]);
    WriteShapeRecordsXML(e, Glyphs[i].Records, false);
  }
}

void TSWFDefineFont::ReadGlyphsXML(XmlNode node) {
  // Every element child is a glyph; Glyphs is not cleared here, since ReadFromXML clears it first.
  for (XmlNode c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    TSWFGlyph g;
    ReadGlyphXML(c, g);
    Glyphs.push_back(std::move(g));
  }
}

void TSWFDefineFont::WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) {
  // An empty font is always written inline, even when fonts are set to go to external files.
  bool external = settings.IsExternal(mkFont) && !Glyphs.empty();
  if (external && settings.FontAsByteCode) {
    std::vector<uint8_t> body;
    TBitsEngine be(body);
    WriteTagBody(be);
    be.FlushBits(true);
    WriteExternalData(node, settings, mkFont, body.data(), body.size());
    // The external file holds the full binary body, which ReadFromXML parses again with
    // ReadFromStream.
    SetAttrRaw(node, "FileType", "bytecode");
    WriteFontAttrsXML(node);
    // the file holds the body as it is: what only keeps bytes would be noise here
    for (const char* hint : {"Offsets", "Flags", "WideCodes", "Trailing"}) node.remove_attribute(hint);
    return;
  }
  WriteFontAttrsXML(node);
  WriteGlyphsXML(node);
  if (!external) return;
  // The node, attributes and glyph children together, becomes a standalone document; its children
  // are then removed so that only the file reference stays in the movie's XML.
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + NodeXmlText(node);
  while (XmlNode c = node.first_child()) node.remove_child(c);
  WriteExternalData(node, settings, mkFont, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  // the file name goes before the font's own attributes
  pugi::xml_attribute file = node.attribute("File");
  // The File attribute now comes after the font's own attributes; its value is saved, and it is
  // moved to the front.
  std::string name = file.value();
  node.remove_attribute(file);
  node.prepend_attribute("File").set_value(name.c_str());
  SetAttrRaw(node, "FileType", "AC");
}

void TSWFDefineFont::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  // Attributes come first, and an external XML file supplies only the glyphs, read from its root
  // element.
  Glyphs.clear();
  ReadFontAttrsXML(node);
  if (!HasAttr(node, "File")) {
    ReadGlyphsXML(node);
    return;
  }
  std::vector<uint8_t> data;
  ReadExternalData(node, settings, data, true);
  if (SameText(node.attribute("FileType").value(), "bytecode")) {
    TBitsEngine be(data.data(), data.size());
    // BodySize takes the external data's length; ReadFromStream then overwrites the id and every
    // hint from the bytes.
    BodySize = uint32_t(data.size());
    ReadFromStream(be);
    return;
  }
  pugi::xml_document doc;
  LoadXmlString(doc, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  ReadGlyphsXML(doc.document_element());
}

// ---------------------------------------------------------------- DefineFont2 / DefineFont3

void TSWFDefineFont2::Assign(const TBasedSWFObject& source) {
  // The layout tables and metrics are copied only when the source has layout; otherwise they are
  // left empty and zero.
  TSWFDefineFont::Assign(source);
  auto& s = AssignSource<TSWFDefineFont2>(source);
  HasLayout = s.HasLayout;
  ShiftJIS = s.ShiftJIS;
  SmallText = s.SmallText;
  ANSI = s.ANSI;
  WideOffsets = s.WideOffsets;
  WideCodes = s.WideCodes;
  Italic = s.Italic;
  Bold = s.Bold;
  LanguageCode = s.LanguageCode;
  FontName = s.FontName;
  CodeTable = s.CodeTable;
  FlagsHint = s.FlagsHint;
  AdvanceTable.clear();
  BoundsTable.clear();
  BoundsBits.clear();
  KerningTable.clear();
  Ascent = Descent = 0;
  Leading = 0;
  if (s.HasLayout) {
    Ascent = s.Ascent;
    Descent = s.Descent;
    Leading = s.Leading;
    AdvanceTable = s.AdvanceTable;
    BoundsTable = s.BoundsTable;
    BoundsBits = s.BoundsBits;
    KerningTable = s.KerningTable;
  }
}

// Bits from high to low: layout (only when there are codes), ShiftJIS, SmallText, ANSI (forced on
// when there are no codes), wide offsets, wide codes, italic, bold. E.g. no codes and only Bold
// gives 0x11.
uint8_t TSWFDefineFont2::ComputeFlags(bool wideOffsets) const {
  bool any = !CodeTable.empty();
  return uint8_t((HasLayout && any) << 7 | ShiftJIS << 6 | SmallText << 5 | (ANSI || !any) << 4 | wideOffsets << 3 |
                 WideCodes << 2 | Italic << 1 | Bold);
}

void TSWFDefineFont2::ReadFromStream(TBitsEngine& be) {
  // Every table and hint is reset, since the reader below only appends.
  Glyphs.clear();
  CodeTable.clear();
  AdvanceTable.clear();
  BoundsTable.clear();
  BoundsBits.clear();
  KerningTable.clear();
  Trailing.clear();
  HasOffsetsHint = false;
  OffsetsHint.clear();
  FlagsHint = -1;
  Ascent = Descent = 0;
  Leading = 0;

  FontId = be.ReadWord();
  uint8_t flags = be.ReadByte();
  HasLayout = flags & 0x80;
  ShiftJIS = flags & 0x40;
  SmallText = flags & 0x20;
  ANSI = flags & 0x10;
  WideOffsets = flags & 0x08;
  WideCodes = flags & 0x04;
  Italic = flags & 0x02;
  Bold = flags & 0x01;
  LanguageCode = be.ReadByte();
  FontName = ReadNameBytes(be);
  // The glyph count; w is the width in bytes of one offset entry.
  size_t n = be.ReadWord();
  size_t w = WideOffsets ? 4 : 2;
  const uint8_t* table = be.Cursor();
  size_t avail = be.Remaining();

  // An empty font may or may not have the code table offset: it is there
  // unless the rest of the body is exactly the layout without it.
  bool hasTable = n > 0;
  if (n == 0 && avail > 0) {
    hasTable = true;
    // The layout without glyphs is ascent, descent and leading (6 bytes), a kerning count at bytes
    // 6..7, then the pairs. E.g. narrow codes, one pair and 12 bytes left: 8 + 4 = 12, so there is
    // no table.
    if (HasLayout && avail >= 8) {
      size_t kernSize = WideCodes ? 6 : 4;
      size_t k = size_t(table[6] | table[7] << 8);
      if (8 + k * kernSize == avail) hasTable = false;
    }
  }
  // n glyph offsets plus one more, the offset of the code table.
  std::vector<uint32_t> offs = ReadOffsets(be, hasTable ? n + 1 : 0, WideOffsets, avail);
  size_t tableSize = offs.size() * w;
  size_t pos = tableSize;
  std::vector<uint32_t> expected;
  for (size_t i = 0; i < n; ++i) {
    // The last glyph ends where the code table begins.
    size_t start = offs[i], end = offs[i + 1];
    if (start > pos && !AllZero(table + pos, start - pos)) throw EDecodeError("bytes between glyphs");
    expected.push_back(uint32_t(pos));
    TBitsEngine g(table + start, end - start);
    TSWFGlyph glyph;
    ReadGlyph(g, glyph);
    // A glyph that the file stores in the form ApplyFillFix would change is marked, so writing
    // leaves it as read.
    glyph.FirstAsIs = NeedsFillFix(glyph.Records);
    Glyphs.push_back(std::move(glyph));
    pos = start + g.Position();
  }
  if (hasTable) {
    // The code table offset is checked like a glyph start: any gap before it must be zeros, and
    // the writer's position goes into expected.
    size_t codeAt = offs[n];
    if (codeAt > pos && !AllZero(table + pos, codeAt - pos)) throw EDecodeError("bytes before the code table");
    expected.push_back(uint32_t(pos));
    pos = codeAt;
  }
  // Codes and layout follow in sequence from the code table onward.
  be.Skip(pos - tableSize);
  for (size_t i = 0; i < n; ++i) CodeTable.push_back(WideCodes ? be.ReadWord() : be.ReadByte());
  if (HasLayout) {
    Ascent = be.ReadWord();
    Descent = be.ReadWord();
    Leading = int16_t(be.ReadWord());
    for (size_t i = 0; i < n; ++i) AdvanceTable.push_back(int16_t(be.ReadWord()));
    for (size_t i = 0; i < n; ++i) {
      TRectLTRB r;
      // Each glyph's bound width is kept only when it is not the minimal one.
      BoundsBits.push_back(ReadGlyphBounds(be, r));
      BoundsTable.push_back(r);
    }
    size_t k = be.ReadWord();
    for (size_t i = 0; i < k; ++i) {
      TSWFKerningRecord r;
      r.KerningCode1 = WideCodes ? be.ReadWord() : be.ReadByte();
      r.KerningCode2 = WideCodes ? be.ReadWord() : be.ReadByte();
      r.KerningAdjustment = int16_t(be.ReadWord());
      KerningTable.push_back(r);
    }
  }
  ReadTrailing(be, Trailing);

  // A missing table is marked by a hint with an empty list.
  if (!hasTable) {
    HasOffsetsHint = true;
  } else if (expected != offs) {
    HasOffsetsHint = true;
    OffsetsHint = offs;
  }
  // the writer's width: wide for many glyphs, or offsets that narrow ones cannot hold
  size_t narrowEnd = WideOffsets && hasTable ? pos - (n + 1) * 2 : pos;
  bool writerWide = n > 128 || narrowEnd > 0xFFFF;
  // The flags byte is kept only when it differs from what the writer would compute.
  if (ComputeFlags(writerWide) != flags) FlagsHint = flags;
}

void TSWFDefineFont2::WriteTagBody(TBitsEngine& be) {
  size_t n = Glyphs.size();
  // One code per glyph is required, since the body stores both with the same count.
  if (CodeTable.size() != n)
    throw EConvertError("font " + std::to_string(FontId) + " has " + std::to_string(n) + " glyphs but " +
                        std::to_string(CodeTable.size()) + " codes");
  if (n > 0xFFFF) throw EConvertError("font " + std::to_string(FontId) + " has more than 65535 glyphs");
  uint8_t flags = ComputeFlags(false);
  // The hint restores only the layout, ANSI and wide-offset bits (0x98); the other bits come from
  // the fields.
  if (FlagsHint >= 0) flags = uint8_t((flags & ~0x98) | (FlagsHint & 0x98));
  bool wideCodes = WideCodes;
  // Codes above 255 force wide codes, whatever WideCodes or the hint says; kerning codes count
  // only when kerning is written.
  for (uint16_t c : CodeTable) wideCodes = wideCodes || c > 255;
  bool hasLayout = flags & 0x80;
  if (hasLayout)
    for (auto& k : KerningTable) wideCodes = wideCodes || k.KerningCode1 > 255 || k.KerningCode2 > 255;
  flags = uint8_t((flags & ~0x04) | (wideCodes << 2));

  // An empty font read without a table has no offset entries at all.
  bool noTable = n == 0 && HasOffsetsHint && OffsetsHint.empty();
  size_t entries = noTable ? 0 : n + 1;
  std::vector<uint8_t> glyphs;
  std::vector<uint32_t> offs;
  size_t codeAt = 0;
  // Lays the glyphs out for one table width, puts the hinted padding back before the code table,
  // and sets codeAt to the code table's offset.
  auto layOut = [&](bool wide) {
    size_t table = entries * (wide ? 4 : 2);
    WriteGlyphs(glyphs, offs, table, true);
    if (HasOffsetsHint && OffsetsHint.size() == n + 1)
      while (table + glyphs.size() < OffsetsHint[n]) glyphs.push_back(0);
    codeAt = table + glyphs.size();
  };
  // ComputeFlags(false) leaves bit 0x08 clear, so only a hint sets it here; otherwise offsets are
  // wide above 128 glyphs.
  bool wide = (flags & 0x08) || n > 128;
  layOut(wide);
  // E.g. 100 glyphs with a 202-byte narrow table and 70000 bytes of glyphs put the code table at
  // 70202, past 0xFFFF, so the glyphs are laid out again behind a 404-byte wide table.
  if (!wide && codeAt > 0xFFFF) {
    wide = true;
    layOut(true);
  }
  flags = uint8_t((flags & ~0x08) | (wide << 3));
  WideOffsets = wide;

  be.WriteWord(FontId);
  be.WriteByte(flags);
  be.WriteByte(LanguageCode);
  WriteNameBytes(be, FontName);
  be.WriteWord(uint16_t(n));
  if (entries) {
    // The code table offset is the last entry.
    offs.push_back(uint32_t(codeAt));
    for (uint32_t o : offs) wide ? be.WriteDWord(o) : be.WriteWord(uint16_t(o));
  }
  be.WriteBytes(glyphs.data(), glyphs.size());
  for (uint16_t c : CodeTable) wideCodes ? be.WriteWord(c) : be.WriteByte(uint8_t(c));
  if (hasLayout) {
    be.WriteWord(Ascent);
    be.WriteWord(Descent);
    be.WriteWord(uint16_t(Leading));
    // one advance and one rectangle per glyph, whatever the tables hold
    for (size_t i = 0; i < n; ++i) be.WriteWord(uint16_t(i < AdvanceTable.size() ? AdvanceTable[i] : 0));
    for (size_t i = 0; i < n; ++i) {
      if (i < BoundsTable.size())
        WriteGlyphBounds(be, BoundsTable[i], i < BoundsBits.size() ? BoundsBits[i] : -1);
      else
        WriteGlyphBounds(be, TRectLTRB(), -1);
    }
    // The kerning count is one word.
    if (KerningTable.size() > 0xFFFF) throw EConvertError("more than 65535 kerning pairs");
    be.WriteWord(uint16_t(KerningTable.size()));
    for (auto& k : KerningTable) {
      if (wideCodes) {
        be.WriteWord(k.KerningCode1);
        be.WriteWord(k.KerningCode2);
      } else {
        be.WriteByte(uint8_t(k.KerningCode1));
        be.WriteByte(uint8_t(k.KerningCode2));
      }
      be.WriteWord(uint16_t(k.KerningAdjustment));
    }
  }
  if (!Trailing.empty()) be.WriteBytes(Trailing.data(), Trailing.size());
}

namespace {
// Code width that reading an element gives by itself.
bool DerivedWideCodes(uint16_t tagId, const std::vector<uint16_t>& codes) {
  // Tag id 75 always has wide codes; other tags have them only when a code exceeds 255.
  if (tagId == 75) return true;
  return std::any_of(codes.begin(), codes.end(), [](uint16_t c) { return c > 255; });
}
}  // namespace

void TSWFDefineFont2::WriteFontAttrsXML(XmlNode node) {
  SetAttr(node, "ID", FontId);
  SetVersionTextAttr(node, "Name", FontName, NameIsUTF8());
  SetAttrBool(node, "SmallText", SmallText);
  SetAttrBool(node, "ShiftJIS", ShiftJIS);
  SetAttrBool(node, "ANSI", ANSI);
  SetAttrBool(node, "Italic", Italic);
  SetAttrBool(node, "Bold", Bold);
  SetAttr(node, "LanguageCode", LanguageCode);
  // Layout metrics are written only with layout, and the Ascent attribute's presence turns layout
  // on when read.
  if (HasLayout) {
    SetAttr(node, "Ascent", Ascent);
    SetAttr(node, "Descent", Descent);
    SetAttr(node, "Leading", Leading);
  }
  // WideCodes is written only when it differs from what reading the glyphs would derive.
  if (WideCodes != DerivedWideCodes(TagID, CodeTable)) SetAttrBool(node, "WideCodes", WideCodes);
  if (FlagsHint >= 0) SetAttr(node, "Flags", FlagsHint);
  WriteOffsetsHintXML(node);
  WriteTrailingXML(node, Trailing);
}

void TSWFDefineFont2::ReadFontAttrsXML(XmlNode node) {
  // Tables are cleared here because ReadGlyphsXML appends to them.
  CodeTable.clear();
  AdvanceTable.clear();
  BoundsTable.clear();
  BoundsBits.clear();
  KerningTable.clear();
  FontId = uint16_t(GetAttrInt(node, "ID", 0, 0, 0xFFFF));
  FontName = GetVersionTextAttr(node, "Name", NameIsUTF8());
  SmallText = GetAttrBool(node, "SmallText", false);
  ShiftJIS = GetAttrBool(node, "ShiftJIS", false);
  ANSI = GetAttrBool(node, "ANSI", true);
  Italic = GetAttrBool(node, "Italic", false);
  Bold = GetAttrBool(node, "Bold", false);
  LanguageCode = uint8_t(GetAttrInt(node, "LanguageCode", 0, 255));
  HasLayout = HasAttr(node, "Ascent");
  Ascent = Descent = 0;
  Leading = 0;
  if (HasLayout) {
    // Ascent and Descent accept -32768..65535, so a negative value wraps into the unsigned field.
    Ascent = uint16_t(GetAttrInt(node, "Ascent", -32768, 65535));
    Descent = uint16_t(GetAttrInt(node, "Descent", -32768, 65535));
    Leading = int16_t(GetAttrInt(node, "Leading", -32768, 65535));
  }
  // An absent Flags attribute gives -1, meaning there is no hint.
  FlagsHint = int16_t(GetAttrInt(node, "Flags", -1, 0, 255));
  ReadOffsetsHintXML(node);
  ReadTrailingXML(node, Trailing);
  // Only a first value: ReadGlyphsXML derives it again from the codes, and ReadFromXML may then
  // take the attribute.
  WideCodes = TagID == 75;
}

void TSWFDefineFont2::WriteGlyphsXML(XmlNode node) {
  for (size_t i = 0; i < Glyphs.size(); ++i) {
    XmlNode e = node.append_child("Glyph");
    SetAttr(e, "Num", int64_t(i));
    if (i < CodeTable.size()) SetAttr(e, "Code", CodeTable[i]);
    // Advance and bounds appear only with layout; BoundsBits appears only for a non-minimal width.
    if (HasLayout) {
      if (i < AdvanceTable.size()) SetAttr(e, "Advance", uint16_t(AdvanceTable[i]));
      if (i < BoundsTable.size()) {
        SetRectAttrs(e, BoundsTable[i]);
        if (i < BoundsBits.size() && BoundsBits[i] >= 0) SetAttr(e, "BoundsBits", BoundsBits[i]);
      }
    }
    WriteGlyphHintsXML(e, Glyphs[i]);
    WriteShapeRecordsXML(e, Glyphs[i].Records, false);
  }
  // Kerning elements follow all the glyphs and exist only with layout.
  if (!HasLayout) return;
  for (auto& k : KerningTable) {
    XmlNode e = node.append_child("Kerning");
    SetAttr(e, "KerningCode1", k.KerningCode1);
    SetAttr(e, "KerningCode2", k.KerningCode2);
    SetAttr(e, "KerningAdjustment", k.KerningAdjustment);
  }
}

void TSWFDefineFont2::ReadGlyphsXML(XmlNode node) {
  for (XmlNode c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    // Kerning elements are told apart by name; every other element child is a glyph.
    if (std::string_view(c.name()) == "Kerning") {
      TSWFKerningRecord k;
      k.KerningCode1 = uint16_t(GetAttrInt(c, "KerningCode1", 0, 0xFFFF));
      k.KerningCode2 = uint16_t(GetAttrInt(c, "KerningCode2", 0, 0xFFFF));
      k.KerningAdjustment = int16_t(GetAttrInt(c, "KerningAdjustment", -32768, 65535));
      KerningTable.push_back(k);
      continue;
    }
    size_t index = Glyphs.size();
    CodeTable.push_back(uint16_t(GetAttrInt(c, "Code", 0, 0xFFFF)));
    // The first glyph with an Advance turns layout on, even when the font element had no Ascent.
    if (HasLayout || HasAttr(c, "Advance")) {
      HasLayout = true;
      // glyphs before the first advance get zeros, so the tables stay in step
      AdvanceTable.resize(index, 0);
      BoundsTable.resize(index);
      BoundsBits.resize(index, -1);
      AdvanceTable.push_back(int16_t(GetAttrInt(c, "Advance", 0, -32768, 65535)));
      // Bounds are read only when XMax is present; otherwise the rectangle is empty, and an absent
      // BoundsBits gives -1.
      BoundsTable.push_back(HasAttr(c, "XMax") ? GetRectAttrs(c) : TRectLTRB());
      BoundsBits.push_back(int8_t(GetAttrInt(c, "BoundsBits", -1, 0, 31)));
    }
    TSWFGlyph g;
    ReadGlyphXML(c, g);
    Glyphs.push_back(std::move(g));
  }
  WideCodes = DerivedWideCodes(TagID, CodeTable);
}

void TSWFDefineFont2::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  TSWFDefineFont::ReadFromXML(node, settings);
  // a width the file chose where the codes alone would give the other one
  if (HasAttr(node, "WideCodes") && !SameText(node.attribute("FileType").value(), "bytecode"))
    WideCodes = GetAttrBool(node, "WideCodes");
}

// ---------------------------------------------------------------- DefineFontInfo / DefineFontInfo2

void TSWFDefineFontInfo::Assign(const TBasedSWFObject& source) {
  // Every field and the flags hint are copied, so the copy writes the same body.
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFDefineFontInfo>(source);
  FontId = s.FontId;
  FontName = s.FontName;
  SmallText = s.SmallText;
  ShiftJIS = s.ShiftJIS;
  ANSI = s.ANSI;
  Italic = s.Italic;
  Bold = s.Bold;
  WideCodes = s.WideCodes;
  CodeTable = s.CodeTable;
  SWFVersion = s.SWFVersion;
  FlagsHint = s.FlagsHint;
}

void TSWFDefineFontInfo2::Assign(const TBasedSWFObject& source) {
  TSWFDefineFontInfo::Assign(source);
  LanguageCode = AssignSource<TSWFDefineFontInfo2>(source).LanguageCode;
}

// Bits 0x20 SmallText, 0x10 ShiftJIS, 0x08 ANSI, 0x04 Italic, 0x02 Bold, 0x01 wide codes, which is
// always set for Info2. E.g. Info2 with ANSI and Bold gives 0x0B. The top two bits are never set
// here.
uint8_t TSWFDefineFontInfo::ComputeFlags() const {
  bool wide = IsInfo2() || WideCodes;
  return uint8_t(SmallText << 5 | ShiftJIS << 4 | ANSI << 3 | Italic << 2 | Bold << 1 | wide);
}

void TSWFDefineFontInfo::ReadFromStream(TBitsEngine& be) {
  CodeTable.clear();
  FlagsHint = -1;
  FontId = be.ReadWord();
  FontName = ReadNameBytes(be);
  uint8_t flags = be.ReadByte();
  SmallText = flags & 0x20;
  ShiftJIS = flags & 0x10;
  ANSI = flags & 0x08;
  Italic = flags & 0x04;
  Bold = flags & 0x02;
  // Info2 reads its codes as wide even when the byte's low bit is clear; the byte is then kept as
  // a hint.
  WideCodes = IsInfo2() || (flags & 0x01);
  // LanguageCode comes only in Info2, right after the flags.
  if (IsInfo2()) static_cast<TSWFDefineFontInfo2*>(this)->LanguageCode = be.ReadByte();
  if (ComputeFlags() != flags) FlagsHint = flags;
  // The codes fill the rest of the body: the last DefineFont of the movie
  // need not be this font's.
  size_t width = WideCodes ? 2 : 1;
  // E.g. wide codes with 7 bytes left raise an error; an even count is read as codes until the
  // end.
  if (be.Remaining() % width)
    throw EDecodeError("code table of font " + std::to_string(FontId) +
                       " ends in half a code (the last DefineFont has " + std::to_string(ContextGlyphCount) +
                       " glyphs)");
  while (!be.AtEnd()) CodeTable.push_back(WideCodes ? be.ReadWord() : be.ReadByte());
}

void TSWFDefineFontInfo::WriteTagBody(TBitsEngine& be) {
  bool wide = IsInfo2() || WideCodes;
  // Codes above 255 force wide codes.
  for (uint16_t c : CodeTable) wide = wide || c > 255;
  be.WriteWord(FontId);
  WriteNameBytes(be, FontName);
  uint8_t flags = uint8_t((ComputeFlags() & ~1) | wide);
  // With a hint, bits 0x3E come from the fields and the top two bits from the hint; the low bit
  // comes from the hint for Info2, otherwise from the computed width. Codes are still written wide
  // whenever wide is set.
  if (FlagsHint >= 0) flags = uint8_t((flags & 0x3E) | (FlagsHint & 0xC0) | (IsInfo2() ? FlagsHint & 1 : wide));
  be.WriteByte(flags);
  if (IsInfo2()) be.WriteByte(static_cast<const TSWFDefineFontInfo2*>(this)->LanguageCode);
  for (uint16_t c : CodeTable) wide ? be.WriteWord(c) : be.WriteByte(uint8_t(c));
}

void TSWFDefineFontInfo::WriteToXML(XmlNode node, TXMLReadWriteSettings&) {
  SetAttr(node, "ID", FontId);
  SetVersionTextAttr(node, "Name", FontName, NameIsUTF8());
  SetAttrBool(node, "SmallText", SmallText);
  SetAttrBool(node, "ShiftJIS", ShiftJIS);
  SetAttrBool(node, "ANSI", ANSI);
  // Italic and Bold are left out when false for the first tag version but always written for
  // Info2.
  if (Italic || IsInfo2()) SetAttrBool(node, "Italic", Italic);
  if (Bold || IsInfo2()) SetAttrBool(node, "Bold", Bold);
  SetAttrBool(node, "WideCodes", IsInfo2() || WideCodes);
  if (IsInfo2()) SetAttr(node, "LanguageCode", static_cast<const TSWFDefineFontInfo2*>(this)->LanguageCode);
  if (FlagsHint >= 0) SetAttr(node, "Flags", FlagsHint);
  for (size_t i = 0; i < CodeTable.size(); ++i) {
    XmlNode e = node.append_child("Glyph");
    SetAttr(e, "Num", int64_t(i));
    SetAttr(e, "Code", CodeTable[i]);
  }
}

void TSWFDefineFontInfo::ReadFromXML(XmlNode node, TXMLReadWriteSettings&) {
  CodeTable.clear();
  FontId = uint16_t(GetAttrInt(node, "ID", 0, 0xFFFF));
  FontName = GetVersionTextAttr(node, "Name", NameIsUTF8());
  WideCodes = IsInfo2() || GetAttrBool(node, "WideCodes");
  SmallText = GetAttrBool(node, "SmallText", false);
  ShiftJIS = GetAttrBool(node, "ShiftJIS", false);
  ANSI = GetAttrBool(node, "ANSI", true);
  Italic = GetAttrBool(node, "Italic", false);
  Bold = GetAttrBool(node, "Bold", false);
  if (IsInfo2())
    static_cast<TSWFDefineFontInfo2*>(this)->LanguageCode = uint8_t(GetAttrInt(node, "LanguageCode", 0, 255));
  FlagsHint = int16_t(GetAttrInt(node, "Flags", -1, 0, 255));
  for (XmlNode c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    // For Info2 every element child yields a code; for the other version, children without a Code
    // attribute are skipped.
    if (IsInfo2() || HasAttr(c, "Code")) CodeTable.push_back(uint16_t(GetAttrInt(c, "Code", 0, 0xFFFF)));
  }
}

// ---------------------------------------------------------------- DefineFontAlignZones

void TSWFDefineFontAlignZones::Assign(const TBasedSWFObject& source) {
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFDefineFontAlignZones>(source);
  FontId = s.FontId;
  CSMTableHint = s.CSMTableHint;
  Reserved = s.Reserved;
  ZoneTable = s.ZoneTable;
}

void TSWFDefineFontAlignZones::ReadFromStream(TBitsEngine& be) {
  ZoneTable.clear();
  FontId = be.ReadWord();
  // The top two bits are CSMTableHint; the low six are kept as Reserved.
  uint8_t b = be.ReadByte();
  CSMTableHint = b >> 6;
  Reserved = b & 0x3F;
  // Zone records fill the rest of the body: a count byte, that many word pairs, then a mask byte.
  while (!be.AtEnd()) {
    TSWFZoneRecord r;
    size_t n = be.ReadByte();
    for (size_t i = 0; i < n; ++i) {
      TSWFZoneData d;
      d.AlignmentCoordinate = be.ReadWord();
      d.Range = be.ReadWord();
      r.ZoneData.push_back(d);
    }
    uint8_t mask = be.ReadByte();
    // Bit 1 is the Y mask, bit 0 the X mask; the higher bits are kept as ReservedMask.
    r.ZoneMaskY = mask & 2;
    r.ZoneMaskX = mask & 1;
    r.ReservedMask = mask >> 2;
    ZoneTable.push_back(std::move(r));
  }
}

void TSWFDefineFontAlignZones::WriteTagBody(TBitsEngine& be) {
  be.WriteWord(FontId);
  be.WriteByte(uint8_t((CSMTableHint & 3) << 6 | (Reserved & 0x3F)));
  for (auto& r : ZoneTable) {
    // The zone count is one byte.
    if (r.ZoneData.size() > 255) throw EConvertError("zone record with more than 255 zones");
    be.WriteByte(uint8_t(r.ZoneData.size()));
    for (auto& d : r.ZoneData) {
      be.WriteWord(d.AlignmentCoordinate);
      be.WriteWord(d.Range);
    }
    be.WriteByte(uint8_t(r.ReservedMask << 2 | r.ZoneMaskY << 1 | r.ZoneMaskX));
  }
}

void TSWFDefineFontAlignZones::WriteToXML(XmlNode node, TXMLReadWriteSettings&) {
  SetAttr(node, "ID", FontId);
  SetAttr(node, "CSMTableHint", CSMTableHint);
  if (Reserved) SetAttr(node, "Reserved", Reserved);
  for (auto& r : ZoneTable) {
    XmlNode e = node.append_child("ZoneRecord");
    SetAttrBool(e, "MaskX", r.ZoneMaskX);
    SetAttrBool(e, "MaskY", r.ZoneMaskY);
    if (r.ReservedMask) SetAttr(e, "Reserved", r.ReservedMask);
    // Zones become numbered attribute pairs, Align1/Range1, Align2/Range2 and so on.
    for (size_t i = 0; i < r.ZoneData.size(); ++i) {
      std::string n = std::to_string(i + 1);
      SetAttr(e, ("Align" + n).c_str(), r.ZoneData[i].AlignmentCoordinate);
      SetAttr(e, ("Range" + n).c_str(), r.ZoneData[i].Range);
    }
  }
}

void TSWFDefineFontAlignZones::ReadFromXML(XmlNode node, TXMLReadWriteSettings&) {
  ZoneTable.clear();
  FontId = uint16_t(GetAttrInt(node, "ID", 0, 0xFFFF));
  CSMTableHint = uint8_t(GetAttrInt(node, "CSMTableHint", 0, 3));
  Reserved = uint8_t(GetAttrInt(node, "Reserved", 0, 0, 63));
  for (XmlNode c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    TSWFZoneRecord r;
    r.ZoneMaskX = GetAttrBool(c, "MaskX");
    r.ZoneMaskY = GetAttrBool(c, "MaskY");
    r.ReservedMask = uint8_t(GetAttrInt(c, "Reserved", 0, 0, 63));
    // Reading stops at the first missing AlignN, and at most 255 zones are read.
    for (size_t i = 1; i <= 255; ++i) {
      std::string n = std::to_string(i);
      if (!HasAttr(c, ("Align" + n).c_str())) break;
      TSWFZoneData d;
      d.AlignmentCoordinate = uint16_t(GetAttrInt(c, ("Align" + n).c_str(), 0, 0xFFFF));
      d.Range = uint16_t(GetAttrInt(c, ("Range" + n).c_str(), 0, 0xFFFF));
      r.ZoneData.push_back(d);
    }
    ZoneTable.push_back(std::move(r));
  }
}

// ---------------------------------------------------------------- DefineFontName

void TSWFDefineFontName::Assign(const TBasedSWFObject& source) {
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFDefineFontName>(source);
  FontId = s.FontId;
  FontName = s.FontName;
  FontCopyright = s.FontCopyright;
  SWFVersion = s.SWFVersion;
}

void TSWFDefineFontName::ReadFromStream(TBitsEngine& be) {
  FontId = be.ReadWord();
  // Both strings are read by ReadString and written back by WriteString.
  FontName = be.ReadString();
  FontCopyright = be.ReadString();
}

void TSWFDefineFontName::WriteTagBody(TBitsEngine& be) {
  be.WriteWord(FontId);
  be.WriteString(FontName);
  be.WriteString(FontCopyright);
}

void TSWFDefineFontName::WriteToXML(XmlNode node, TXMLReadWriteSettings&) {
  SetAttr(node, "FontID", FontId);
  // Text is written as UTF-8 for SWF versions above 5, and the same test is used when reading.
  SetVersionTextAttr(node, "Font", FontName, SWFVersion > 5);
  SetVersionTextAttr(node, "Copyright", FontCopyright, SWFVersion > 5);
}

void TSWFDefineFontName::ReadFromXML(XmlNode node, TXMLReadWriteSettings&) {
  FontId = uint16_t(GetAttrInt(node, "FontID", 0, 0xFFFF));
  FontName = GetVersionTextAttr(node, "Font", SWFVersion > 5);
  FontCopyright = GetVersionTextAttr(node, "Copyright", SWFVersion > 5);
}

}  // namespace quorral
