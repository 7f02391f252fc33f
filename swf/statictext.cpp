/*
 * Converts text tags between binary bodies and XML: static text, whose records carry optional
 * font, colour and offsets plus a bit-packed run of glyph indices and advances, the editable text
 * field, and the anti-aliasing settings. A DefineText reads records until a zero byte and hands
 * each one its HasAlpha and its glyph and advance widths before every read and write. Writing, and
 * reading XML, widen those widths to what the entries need, never below the stored ones. The edit
 * field's SWFVersion, set through SetContext, decides whether the font class bit counts and
 * whether strings are UTF-8.
 */
#include "swf/statictext.h"

#include <algorithm>

#include "swf/fonts.h"
#include "swf/text.h"
#include "swf/xml_mapping.h"

namespace quorral {

namespace {

// With alpha the attribute holds four components through SetRGBAAttr; without it the packed
// three-component value goes through SetColorAttr.
void ColorToXML(XmlNode node, const char* name, const TSWFRGBA& c, bool alpha) {
  if (alpha)
    SetRGBAAttr(node, c.RGBA(), 2, name);
  else
    SetColorAttr(node, 2, name, c.Packed());
}

// Reads the form ColorToXML writes for the same alpha choice, then sets the colour's own alpha
// flag to match, so an earlier alpha flag does not linger.
void ColorFromXML(XmlNode node, const char* name, TSWFRGBA& c, bool alpha) {
  if (alpha)
    c.SetRGBA(GetRGBAAttr(node, name));
  else
    c.SetRGB(GetRGBAttr(node, name));
  c.SetHasAlpha(alpha);
}

// Offsets and heights: 16 bits in the file, shown as the file holds them (unsigned).
int32_t GetWordAttr(XmlNode node, const char* name) { return int32_t(GetAttrInt(node, name, -32768, 65535)); }

}  // namespace

// ---------------------------------------------------------------- text records

void TSWFTextRecord::Assign(const TSWFTextRecord& s) {
  *this = TSWFTextRecord();
  // Font id and height go through setters that set HasFont. Both are copied under the one flag
  // because the record stores the height only when it has a font.
  if (s.HasFont) {
    SetFontId(s.FontId());
    SetTextHeight(s.TextHeight());
  }
  // TextColor() marks the colour present, so after the reset above each optional field is flagged
  // just as in the source.
  if (s.HasColor) TextColor() = s.Color();
  if (s.HasXOffset) SetXOffset(s.XOffset());
  if (s.HasYOffset) SetYOffset(s.YOffset());
  HasAlpha = s.HasAlpha;
  TypeBits = s.TypeBits;
  GlyphEntries = s.GlyphEntries;
}

// The first byte holds TypeBits in its high nibble and the presence flags below it: 8 font, 4
// colour, 2 Y offset, 1 X offset. For example, 0x8D gives TypeBits 8 with font, colour and X
// offset but no Y offset. The fields follow as font id, colour, X, Y, height, so the height comes
// after the offsets even though the font bit flags it.
void TSWFTextRecord::ReadFromStream(TBitsEngine& be, int glyphBits, int advanceBits) {
  uint8_t first = be.ReadByte();
  TypeBits = first >> 4;
  HasFont = first & 8;
  HasColor = first & 4;
  HasYOffset = first & 2;
  HasXOffset = first & 1;
  // a font the movie does not define is kept: players draw nothing for it
  if (HasFont) fontId_ = be.ReadWord();
  if (HasColor) {
    // The owning tag sets HasAlpha before the call: the colour is four bytes when it is set and
    // three when it is not.
    if (HasAlpha) {
      color_.SetHasAlpha(true);
      color_.SetRGBA(be.ReadRGBA());
    } else {
      color_.SetHasAlpha(false);
      color_.SetRGB(be.ReadRGB());
    }
  }
  if (HasXOffset) xOffset_ = be.ReadWord();
  if (HasYOffset) yOffset_ = be.ReadWord();
  if (HasFont) textHeight_ = be.ReadWord();
  // One count byte, then that many entries of glyphBits index followed by advanceBits signed
  // advance, with no byte alignment between entries.
  size_t count = be.ReadByte();
  GlyphEntries.clear();
  for (size_t i = 0; i < count; ++i) {
    TSWFGlyphEntry e;
    e.GlyphIndex = uint16_t(be.ReadBits(glyphBits));
    e.GlyphAdvance = be.ReadSignedBits(advanceBits);
    GlyphEntries.push_back(e);
  }
  // Drops the unused bits of the last partial byte, so the next record's first byte starts on a
  // byte boundary.
  be.FlushBits(false);
}

void TSWFTextRecord::WriteToStream(TBitsEngine& be, int glyphBits, int advanceBits) {
  // TypeBits is cut to four bits so that it cannot spill into the flag bits.
  uint8_t first = uint8_t((TypeBits & 15) << 4 | HasFont << 3 | HasColor << 2 | HasYOffset << 1 | HasXOffset);
  if (first == 0) first = 0x80;  // a zero byte would end the records
  be.WriteByte(first);
  if (HasFont) be.WriteWord(fontId_);
  if (HasColor) {
    if (HasAlpha)
      be.WriteRGBA(color_.RGBA());
    else
      be.WriteRGB(color_.Packed());
  }
  if (HasXOffset) be.WriteWord(uint16_t(xOffset_));
  if (HasYOffset) be.WriteWord(uint16_t(yOffset_));
  if (HasFont) be.WriteWord(textHeight_);
  // more entries than the count byte holds go on in records of their own,
  // which change nothing else, so the pen carries on where it was
  size_t n = GlyphEntries.size();
  size_t done = 0;
  // The loop runs at least once, so a record with no entries still writes a count of 0. For 600
  // entries it writes runs of 255, 255 and 90, and each run after the first is opened by 0x80, a
  // record whose flags are all clear.
  do {
    if (done > 0) be.WriteByte(0x80);
    size_t k = std::min(n - done, kMaxEntries);
    be.WriteByte(uint8_t(k));
    for (size_t i = done; i < done + k; ++i) {
      be.WriteBits(GlyphEntries[i].GlyphIndex, glyphBits);
      be.WriteBits(uint32_t(GlyphEntries[i].GlyphAdvance), advanceBits);
    }
    // Pads each run to a whole byte, which the reader's flush expects before the next record.
    be.FlushBits(true);
    done += k;
  } while (done < n);
}

// Only flagged fields become attributes, so presence survives the XML round trip. TypeBits is left
// out at 8, the default that ReadFromXML assumes.
void TSWFTextRecord::WriteToXML(XmlNode node) const {
  if (HasFont) SetAttr(node, "FontID", fontId_);
  if (HasColor) ColorToXML(node, "Color", color_, HasAlpha);
  if (HasXOffset) SetAttr(node, "X", xOffset_);
  if (HasYOffset) SetAttr(node, "Y", yOffset_);
  if (HasFont) SetAttr(node, "Height", textHeight_);
  if (TypeBits != 8) SetAttr(node, "TypeBits", TypeBits);
  for (auto& e : GlyphEntries) {
    XmlNode g = node.append_child("Glyph");
    SetAttr(g, "Index", e.GlyphIndex);
    SetAttr(g, "Advance", e.GlyphAdvance);
  }
}

// Each attribute that is present sets its flag through a setter, and callers pass a fresh record,
// so an absent attribute leaves its field unflagged. A Height without a FontID still sets HasFont,
// with font id 0.
void TSWFTextRecord::ReadFromXML(XmlNode node) {
  if (HasAttr(node, "FontID")) SetFontId(uint16_t(GetAttrInt(node, "FontID", 0, 0xFFFF)));
  // The tag must already have set HasAlpha, which decides whether an RGBA or an RGB colour is
  // read.
  if (HasAttr(node, "Color")) ColorFromXML(node, "Color", TextColor(), HasAlpha);
  if (HasAttr(node, "X")) SetXOffset(GetWordAttr(node, "X"));
  if (HasAttr(node, "Y")) SetYOffset(GetWordAttr(node, "Y"));
  if (HasAttr(node, "Height")) SetTextHeight(uint16_t(GetAttrInt(node, "Height", 0, 0xFFFF)));
  TypeBits = uint8_t(GetAttrInt(node, "TypeBits", 8, 0, 15));
  GlyphEntries.clear();
  for (XmlNode c : node.children()) {
    // Text and comment nodes are skipped. Every element child, whatever its name, becomes one
    // glyph entry.
    if (c.type() != pugi::node_element) continue;
    TSWFGlyphEntry e;
    e.GlyphIndex = uint16_t(GetAttrInt(c, "Index", 0, 0xFFFF));
    e.GlyphAdvance = int32_t(GetAttrInt(c, "Advance", INT32_MIN, INT32_MAX));
    GlyphEntries.push_back(e);
  }
}

// ---------------------------------------------------------------- DefineText / DefineText2

void TSWFDefineText::Assign(const TBasedSWFObject& source) {
  // Text records are deep-copied through TSWFTextRecord::Assign, which rebuilds their flags from
  // the source's flags.
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFDefineText>(source);
  CharacterId = s.CharacterId;
  TextBounds = s.TextBounds;
  BoundsBits = s.BoundsBits;
  TextMatrix = s.TextMatrix;
  MatrixBits = s.MatrixBits;
  GlyphBits = s.GlyphBits;
  AdvanceBits = s.AdvanceBits;
  HasAlpha = s.HasAlpha;
  TextRecords.clear();
  for (auto& r : s.TextRecords) {
    TSWFTextRecord c;
    c.Assign(r);
    TextRecords.push_back(std::move(c));
  }
  Trailing = s.Trailing;
}

// Keeps the widest need over every entry of every record. With no entries both widths stay 0, and
// the writers then fall back to the stored widths.
void TSWFDefineText::NeededBits(int& glyphBits, int& advanceBits) const {
  glyphBits = advanceBits = 0;
  for (auto& r : TextRecords)
    for (auto& e : r.GlyphEntries) {
      glyphBits = std::max(glyphBits, UnsignedBitsNeeded(e.GlyphIndex));
      advanceBits = std::max(advanceBits, SignedBitsNeeded(e.GlyphAdvance));
    }
}

void TSWFDefineText::ReadFromStream(TBitsEngine& be) {
  TextRecords.clear();
  Trailing.clear();
  CharacterId = be.ReadWord();
  BoundsBits = ReadRectBits(be, TextBounds);
  ReadMatrixBits(be, TextMatrix, MatrixBits);
  GlyphBits = be.ReadByte();
  AdvanceBits = be.ReadByte();
  // The entries hold 32-bit values, so wider fields are refused here instead of being decoded.
  if (GlyphBits > 32 || AdvanceBits > 32) throw EDecodeError("glyph or advance field wider than 32 bits");
  // Peeks at the byte under the cursor: a zero ends the list and is consumed, and anything else
  // starts a record. Reaching the end of the body first is an error, because the end byte is
  // required.
  while (true) {
    const uint8_t* at = be.Cursor();
    if (be.AtEnd()) throw EDecodeError("text records without their end byte");
    if (*at == 0) {
      be.ReadByte();
      break;
    }
    TSWFTextRecord r;
    // Records learn RGB or RGBA colours from the tag; DefineText2 sets HasAlpha true in its
    // constructor.
    r.HasAlpha = HasAlpha;
    r.ReadFromStream(be, GlyphBits, AdvanceBits);
    TextRecords.push_back(std::move(r));
  }
  // Whatever follows the end byte is kept in Trailing and written back after it.
  ReadTrailing(be, Trailing);
}

void TSWFDefineText::WriteTagBody(TBitsEngine& be) {
  // the stored widths, or wider where values grew past them
  int g, a;
  NeededBits(g, a);
  g = std::max<int>(g, GlyphBits);
  a = std::max<int>(a, AdvanceBits);
  be.WriteWord(CharacterId);
  WriteRectBits(be, TextBounds, BoundsBits);
  WriteMatrixBits(be, TextMatrix, MatrixBits);
  be.WriteByte(uint8_t(g));
  be.WriteByte(uint8_t(a));
  for (auto& r : TextRecords) {
    // Set on every write, so each record writes its colour in this tag's form wherever the record
    // came from.
    r.HasAlpha = HasAlpha;
    r.WriteToStream(be, g, a);
  }
  // The zero byte that ReadFromStream looks for to end the records.
  be.WriteByte(0);
  if (!Trailing.empty()) be.WriteBytes(Trailing.data(), Trailing.size());
}

void TSWFDefineText::WriteToXML(XmlNode node, TXMLReadWriteSettings&) {
  SetAttr(node, "ID", CharacterId);
  SetRectAttrs(node, TextBounds.Rect());
  if (BoundsBits >= 0) SetAttr(node, "BoundsBits", BoundsBits);
  int g, a;
  NeededBits(g, a);
  // A width is written only when it is wider than the entries need. ReadFromXML takes the larger
  // of the attribute and the need, so GlyphBits 10 over entries needing 7 writes GlyphBits=10,
  // while GlyphBits 7 writes nothing and is recomputed as 7.
  if (GlyphBits > g) SetAttr(node, "GlyphBits", GlyphBits);
  if (AdvanceBits > a) SetAttr(node, "AdvanceBits", AdvanceBits);
  WriteTrailingXML(node, Trailing);
  AddMatrixNodeBits(node, TextMatrix, MatrixBits, "Matrix");
  for (auto& r : TextRecords) {
    r.HasAlpha = HasAlpha;
    r.WriteToXML(node.append_child("TextRecord"));
  }
}

void TSWFDefineText::ReadFromXML(XmlNode node, TXMLReadWriteSettings&) {
  TextRecords.clear();
  CharacterId = uint16_t(GetAttrInt(node, "ID", 0, 0xFFFF));
  TextBounds.SetRect(GetRectAttrs(node));
  // Range 0 to 31, with -1 when the attribute is absent; WriteToXML leaves out that same value.
  BoundsBits = int8_t(GetAttrInt(node, "BoundsBits", -1, 0, 31));
  ReadMatrixNodeBits(node, "Matrix", TextMatrix, MatrixBits);
  ReadTrailingXML(node, Trailing);
  for (XmlNode c : node.children("TextRecord")) {
    TSWFTextRecord r;
    // HasAlpha is set before ReadFromXML, which reads the colour with or without alpha according
    // to it.
    r.HasAlpha = HasAlpha;
    r.ReadFromXML(c);
    TextRecords.push_back(std::move(r));
  }
  int g, a;
  NeededBits(g, a);
  // The larger of the computed need and the attribute (0 when absent), so the width is at least
  // what the entries need.
  GlyphBits = uint8_t(std::max<int64_t>(g, GetAttrInt(node, "GlyphBits", 0, 0, 32)));
  AdvanceBits = uint8_t(std::max<int64_t>(a, GetAttrInt(node, "AdvanceBits", 0, 0, 32)));
}

// FontId() returns a copy, so the id passes through a local the visitor may change and is stored
// back with SetFontId. Records without a font are skipped.
void TSWFDefineText::VisitIdRefs(const IdVisitor& fn) {
  for (auto& r : TextRecords)
    if (r.HasFont) {
      uint16_t id = r.FontId();
      fn(id);
      r.SetFontId(id);
    }
}

// ---------------------------------------------------------------- DefineEditText

void TSWFDefineEditText::Assign(const TBasedSWFObject& source) {
  // Fields behind a presence flag are cleared first and copied only when the source's flag is set,
  // so a value that its flag hides is not carried over.
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFDefineEditText>(source);
  CharacterId = s.CharacterId;
  Bounds = s.Bounds;
  BoundsBits = s.BoundsBits;
  HasText = s.HasText;
  WordWrap = s.WordWrap;
  Multiline = s.Multiline;
  Password = s.Password;
  ReadOnly = s.ReadOnly;
  HasTextColor = s.HasTextColor;
  HasMaxLength = s.HasMaxLength;
  HasFont = s.HasFont;
  HasFontClass = s.HasFontClass;
  AutoSize = s.AutoSize;
  HasLayout = s.HasLayout;
  NoSelect = s.NoSelect;
  Border = s.Border;
  HTML = s.HTML;
  UseOutlines = s.UseOutlines;
  SWFVersion = s.SWFVersion;
  WasStatic = s.WasStatic;
  OtherFlags = s.OtherFlags;
  Trailing = s.Trailing;
  FontID = FontHeight = MaxLength = 0;
  FontClass.clear();
  InitialText.clear();
  WideInitialText.clear();
  Align = 0;
  LeftMargin = RightMargin = Indent = Leading = 0;
  if (s.HasFont) FontID = s.FontID;
  // The height belongs to either form of font, by id or by class name.
  if (s.HasFont || s.HasFontClass) FontHeight = s.FontHeight;
  if (s.HasFontClass) FontClass = s.FontClass;
  if (s.HasTextColor) color_ = s.color_;
  if (s.HasMaxLength) MaxLength = s.MaxLength;
  if (s.HasLayout) {
    Align = s.Align;
    LeftMargin = s.LeftMargin;
    RightMargin = s.RightMargin;
    Indent = s.Indent;
    Leading = s.Leading;
  }
  if (s.HasText) {
    InitialText = s.InitialText;
    WideInitialText = s.WideInitialText;
  }
  VariableName = s.VariableName;
}

// Returns 9 when a font class name will be written, otherwise 6 with AutoSize, otherwise 4.
uint8_t TSWFDefineEditText::MinVersion() const {
  if (WritesFontClass()) return 9;
  return AutoSize ? 6 : 4;
}

// After the two flag bytes the fields follow as font id, font class, height, colour, max length,
// layout, variable name and initial text, each optional one only when its flag is set. SWFVersion
// must be set through SetContext first.
void TSWFDefineEditText::ReadFromStream(TBitsEngine& be) {
  FontClass.clear();
  InitialText.clear();
  WideInitialText.clear();
  Trailing.clear();
  CharacterId = be.ReadWord();
  BoundsBits = ReadRectBits(be, Bounds);
  uint8_t f1 = be.ReadByte(), f2 = be.ReadByte();
  HasText = f1 & 0x80;
  WordWrap = f1 & 0x40;
  Multiline = f1 & 0x20;
  Password = f1 & 0x10;
  ReadOnly = f1 & 0x08;
  HasTextColor = f1 & 0x04;
  HasMaxLength = f1 & 0x02;
  HasFont = f1 & 0x01;
  // The font class bit counts only from version 9 on. Before that, OtherFlags keeps the bit so
  // that WriteTagBody can put it back.
  HasFontClass = (f2 & 0x80) && SWFVersion >= 9;
  AutoSize = f2 & 0x40;
  HasLayout = f2 & 0x20;
  NoSelect = f2 & 0x10;
  Border = f2 & 0x08;
  HTML = f2 & 0x02;
  UseOutlines = f2 & 0x01;
  WasStatic = f2 & 0x04;
  OtherFlags = uint8_t(HasFontClass ? 0 : f2 & 0x80);
  if (HasFont) FontID = be.ReadWord();
  if (HasFontClass) FontClass = be.ReadString();
  // a font given by class name has its height too
  if (HasFont || HasFontClass) FontHeight = be.ReadWord();
  // This colour is always four bytes, whatever the tag version.
  if (HasTextColor) color_.SetRGBA(be.ReadRGBA());
  if (HasMaxLength) MaxLength = be.ReadWord();
  if (HasLayout) {
    Align = be.ReadByte();
    LeftMargin = be.ReadWord();
    RightMargin = be.ReadWord();
    Indent = be.ReadWord();
    Leading = be.ReadWord();
  }
  VariableName = be.ReadString();
  if (HasText) InitialText = be.ReadString();
  ReadTrailing(be, Trailing);
}

void TSWFDefineEditText::WriteTagBody(TBitsEngine& be) {
  // From version 9 on, a non-empty FontClass is written even when HasFontClass is false.
  bool fontClass = WritesFontClass();
  be.WriteWord(CharacterId);
  WriteRectBits(be, Bounds, BoundsBits);
  be.WriteByte(uint8_t(HasText << 7 | WordWrap << 6 | Multiline << 5 | Password << 4 | ReadOnly << 3 |
                       HasTextColor << 2 | HasMaxLength << 1 | HasFont));
  be.WriteByte(uint8_t(fontClass << 7 | AutoSize << 6 | HasLayout << 5 | NoSelect << 4 | Border << 3 | WasStatic << 2 |
                       HTML << 1 | UseOutlines | OtherFlags));
  if (HasFont) be.WriteWord(FontID);
  if (fontClass) be.WriteString(FontClass);
  if (HasFont || fontClass) be.WriteWord(FontHeight);
  if (HasTextColor) be.WriteRGBA(color_.RGBA());
  if (HasMaxLength) be.WriteWord(MaxLength);
  if (HasLayout) {
    be.WriteByte(Align);
    be.WriteWord(LeftMargin);
    be.WriteWord(RightMargin);
    be.WriteWord(Indent);
    be.WriteWord(Leading);
  }
  be.WriteString(VariableName);
  // WideInitialText, when not empty, takes the place of InitialText.
  if (HasText) be.WriteString(WideInitialText.empty() ? InitialText : WideInitialText);
  if (!Trailing.empty()) be.WriteBytes(Trailing.data(), Trailing.size());
}

namespace {
const char* const kAlignNames[] = {"Left", "Right", "Center", "Justify"};
}

void TSWFDefineEditText::WriteToXML(XmlNode node, TXMLReadWriteSettings&) {
  SetAttr(node, "ID", CharacterId);
  SetRectAttrs(node, Bounds.Rect());
  if (BoundsBits >= 0) SetAttr(node, "BoundsBits", BoundsBits);
  // AutoSize and UseOutlines are always written; the flags in the list below are written only when
  // true, since ReadFromXML defaults those to false.
  SetAttrBool(node, "AutoSize", AutoSize);
  // an empty class name the file marked as present is written too
  if (HasFontClass) SetVersionTextAttr(node, "ClassName", FontClass, Utf8());
  for (auto [flag, name] : {std::pair{WordWrap, "WordWrap"},
                            {Multiline, "Multiline"},
                            {Password, "Password"},
                            {ReadOnly, "ReadOnly"},
                            {NoSelect, "NoSelect"},
                            {Border, "Border"},
                            {HTML, "HTML"},
                            {WasStatic, "WasStatic"}})
    if (flag) SetAttrBool(node, name, true);
  SetAttrBool(node, "UseOutlines", UseOutlines);
  if (HasFont) SetAttr(node, "FontID", FontID);
  if (HasFont || HasFontClass) SetAttr(node, "Height", FontHeight);
  if (HasTextColor) SetRGBAAttr(node, color_.RGBA(), 2, "Color");
  if (HasMaxLength) SetAttr(node, "MaxLength", MaxLength);
  if (!VariableName.empty()) SetVersionTextAttr(node, "Variable", VariableName, Utf8());
  if (OtherFlags) SetAttr(node, "OtherFlags", OtherFlags);
  WriteTrailingXML(node, Trailing);
  if (HasLayout) {
    XmlNode l = node.append_child("Layout");
    // Values 0 to 3 become names. Any other byte is written as its number, which ReadFromXML also
    // accepts.
    if (Align < 4)
      SetAttrRaw(l, "Align", kAlignNames[Align]);
    else
      SetAttr(l, "Align", Align);
    SetAttr(l, "LeftMargin", LeftMargin);
    SetAttr(l, "RightMargin", RightMargin);
    SetAttr(l, "Indent", Indent);
    SetAttr(l, "Leading", Leading);
  }
  if (HasText || !WideInitialText.empty() || !InitialText.empty()) {
    XmlNode v = node.append_child("Value");
    if (HasText) {
      std::string text;
      // WideInitialText comes first. Otherwise the stored bytes are decoded as UTF-8 from version
      // 6 on and as single bytes before. An empty text leaves an empty Value element, which
      // ReadFromXML still reads as text being present.
      if (!WideInitialText.empty())
        text = UTF8BytesToXmlText(WideInitialText);
      else
        text = Utf8() ? UTF8BytesToXmlText(InitialText) : BytesToXmlText(InitialText);
      if (!text.empty()) v.append_child(pugi::node_cdata).set_value(text.c_str());
    }
  }
}

// Each flag comes from its attribute and each optional field from the presence of its attribute.
// SWFVersion must be set beforehand, because it picks how strings are decoded.
void TSWFDefineEditText::ReadFromXML(XmlNode node, TXMLReadWriteSettings&) {
  WideInitialText.clear();
  CharacterId = uint16_t(GetAttrInt(node, "ID", 0, 0xFFFF));
  Bounds.SetRect(GetRectAttrs(node));
  BoundsBits = int8_t(GetAttrInt(node, "BoundsBits", -1, 0, 31));
  HasFontClass = HasAttr(node, "ClassName");
  FontClass = HasFontClass ? GetVersionTextAttr(node, "ClassName", Utf8()) : std::string();
  AutoSize = GetAttrBool(node, "AutoSize");
  WordWrap = GetAttrBool(node, "WordWrap", false);
  Multiline = GetAttrBool(node, "Multiline", false);
  Password = GetAttrBool(node, "Password", false);
  ReadOnly = GetAttrBool(node, "ReadOnly", false);
  NoSelect = GetAttrBool(node, "NoSelect", false);
  Border = GetAttrBool(node, "Border", false);
  HTML = GetAttrBool(node, "HTML", false);
  UseOutlines = GetAttrBool(node, "UseOutlines");
  HasFont = HasAttr(node, "FontID");
  FontID = HasFont ? uint16_t(GetAttrInt(node, "FontID", 0, 0xFFFF)) : 0;
  FontHeight = 0;
  // When only a class name is given, a missing Height defaults to 0.
  if (HasFont)
    FontHeight = uint16_t(GetAttrInt(node, "Height", 0, 0xFFFF));
  else if (HasFontClass)
    FontHeight = uint16_t(GetAttrInt(node, "Height", 0, 0, 0xFFFF));
  HasTextColor = HasAttr(node, "Color");
  if (HasTextColor) color_.SetRGBA(GetRGBAAttr(node, "Color"));
  HasMaxLength = HasAttr(node, "MaxLength");
  MaxLength = HasMaxLength ? uint16_t(GetAttrInt(node, "MaxLength", 0, 0xFFFF)) : 0;
  VariableName = HasAttr(node, "Variable") ? GetVersionTextAttr(node, "Variable", Utf8()) : std::string();
  WasStatic = GetAttrBool(node, "WasStatic", false);
  // Only bit 7 can be set, the one bit that OtherFlags holds.
  OtherFlags = uint8_t(GetAttrInt(node, "OtherFlags", 0, 0, 0x80)) & 0x80;
  ReadTrailingXML(node, Trailing);
  HasLayout = false;
  Align = 0;
  LeftMargin = RightMargin = Indent = Leading = 0;
  if (XmlNode l = node.child("Layout")) {
    HasLayout = true;
    std::string_view a = l.attribute("Align").value();
    // 255 marks an unmatched name. A number from 0 to 255 is tried next, and an Align that is
    // neither a name nor a number stays 255.
    Align = 255;
    for (uint8_t i = 0; i < 4; ++i)
      if (SameText(a, kAlignNames[i])) Align = i;
    int64_t n;
    if (Align == 255 && ParseInt(a, n) && n >= 0 && n <= 255) Align = uint8_t(n);
    // Accepts both the signed and the unsigned reading of 16 bits; -1 is stored as 65535.
    LeftMargin = uint16_t(GetAttrInt(l, "LeftMargin", -32768, 65535));
    RightMargin = uint16_t(GetAttrInt(l, "RightMargin", -32768, 65535));
    Indent = uint16_t(GetAttrInt(l, "Indent", -32768, 65535));
    Leading = uint16_t(GetAttrInt(l, "Leading", -32768, 65535));
  }
  InitialText.clear();
  XmlNode v = node.child("Value");
  // a text with "]]>" comes as more than one CDATA section: all of them count
  if (v) InitialText = Utf8() ? XmlTextToUTF8Bytes(NodeText(v)) : XmlTextToBytes(NodeText(v));
  // HasText follows the presence of a Value element, even an empty one.
  HasText = bool(v);
}

// ---------------------------------------------------------------- CSMTextSettings

void TSWFCSMTextSettings::Assign(const TBasedSWFObject& source) {
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFCSMTextSettings>(source);
  TextId = s.TextId;
  UseFlashType = s.UseFlashType;
  GridFit = s.GridFit;
  Reserved = s.Reserved;
  Thickness = s.Thickness;
  Sharpness = s.Sharpness;
  ReservedByte = s.ReservedByte;
}

// The flag byte packs UseFlashType in bits 7-6, GridFit in bits 5-3 and Reserved in bits 2-0. For
// example, 0x48 gives UseFlashType 1, GridFit 1 and Reserved 0.
void TSWFCSMTextSettings::ReadFromStream(TBitsEngine& be) {
  TextId = be.ReadWord();
  uint8_t b = be.ReadByte();
  UseFlashType = b >> 6;
  GridFit = (b >> 3) & 7;
  Reserved = b & 7;
  Thickness = be.ReadFloat();
  Sharpness = be.ReadFloat();
  ReservedByte = be.ReadByte();
}

void TSWFCSMTextSettings::WriteTagBody(TBitsEngine& be) {
  be.WriteWord(TextId);
  // The masks keep each field in its own width so that a large value cannot spill into its
  // neighbour.
  be.WriteByte(uint8_t((UseFlashType & 3) << 6 | (GridFit & 7) << 3 | (Reserved & 7)));
  be.WriteFloat(Thickness);
  be.WriteFloat(Sharpness);
  be.WriteByte(ReservedByte);
}

void TSWFCSMTextSettings::WriteToXML(XmlNode node, TXMLReadWriteSettings&) {
  SetAttr(node, "ID", TextId);
  SetAttr(node, "UseFlashType", UseFlashType);
  SetAttr(node, "GridFit", GridFit);
  SetAttrFloat(node, "Thickness", Thickness);
  SetAttrFloat(node, "Sharpness", Sharpness);
  // Reserved values appear only when non-zero, and ReadFromXML defaults them to 0.
  if (Reserved) SetAttr(node, "Reserved", Reserved);
  if (ReservedByte) SetAttr(node, "ReservedByte", ReservedByte);
}

void TSWFCSMTextSettings::ReadFromXML(XmlNode node, TXMLReadWriteSettings&) {
  TextId = uint16_t(GetAttrInt(node, "ID", 0, 0xFFFF));
  UseFlashType = uint8_t(GetAttrInt(node, "UseFlashType", 0, 3));
  GridFit = uint8_t(GetAttrInt(node, "GridFit", 0, 7));
  Thickness = float(GetAttrFloat(node, "Thickness"));
  Sharpness = float(GetAttrFloat(node, "Sharpness"));
  Reserved = uint8_t(GetAttrInt(node, "Reserved", 0, 0, 7));
  ReservedByte = uint8_t(GetAttrInt(node, "ReservedByte", 0, 0, 255));
}

}  // namespace quorral
