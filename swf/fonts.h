// Font tags: glyph outlines (shape records without styles), the code tables
// and names that go with them, layout and kerning, alignment zones and
// display names. A font's glyphs may go to an external file, as XML or as the
// tag body.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "swf/object.h"
#include "swf/records.h"
#include "swf/shapes.h"

namespace quorral {

// One glyph outline and what the file had that the writer would not give by itself.
struct TSWFGlyph {
  TShapeRecordList Records;
  // Style index widths of the file where they are not one fill bit and no line bits.
  int8_t FillBitsHint = -1, LineBitsHint = -1;
  // The first record stays as it is (no fill 1 is forced on it).
  bool FirstAsIs = false;
};

class TSWFDefineFont : public TSWFObject {
public:
  uint16_t FontId = 0;
  std::vector<TSWFGlyph> Glyphs;
  int SWFVersion = 0;
  // The offset table of the file, where it is not the one the writer makes
  // (padding between glyphs, or no table at all for an empty font).
  bool HasOffsetsHint = false;
  std::vector<uint32_t> OffsetsHint;
  std::vector<uint8_t> Trailing;  // bytes a file left after the font

  TSWFDefineFont() { TagID = 10; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return 1; }
  void SetContext(const TTagContext& ctx) override { SWFVersion = ctx.Version; }
  void UpdateContext(TTagContext& ctx) const override;
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void VisitDefinedIds(const IdVisitor& fn) override { fn(FontId); }

protected:
  // Font attributes before the glyphs, and the glyph and kerning children.
  virtual void WriteFontAttrsXML(XmlNode node);
  virtual void ReadFontAttrsXML(XmlNode node);
  virtual void WriteGlyphsXML(XmlNode node);
  virtual void ReadGlyphsXML(XmlNode node);
  // Glyphs (and the offsets before them) written into `out`; `offsets` gets
  // one entry per glyph relative to the table start, given the table's size.
  void WriteGlyphs(std::vector<uint8_t>& out, std::vector<uint32_t>& offsets, size_t tableSize, bool fixFirst);
  void ReadGlyph(TBitsEngine& be, TSWFGlyph& g);
  void WriteOffsetsHintXML(XmlNode node) const;
  void ReadOffsetsHintXML(XmlNode node);
};

struct TSWFKerningRecord {
  uint16_t KerningCode1 = 0, KerningCode2 = 0;
  int16_t KerningAdjustment = 0;
};

class TSWFDefineFont2 : public TSWFDefineFont {
public:
  bool HasLayout = false, ShiftJIS = false, SmallText = false, ANSI = false;
  bool WideOffsets = false, WideCodes = false, Italic = false, Bold = false;
  uint8_t LanguageCode = 0;
  std::string FontName;  // bytes as in the file
  std::vector<uint16_t> CodeTable;
  uint16_t Ascent = 0, Descent = 0;
  int16_t Leading = 0;
  std::vector<int16_t> AdvanceTable;
  // As the file holds them, unordered: a minimum above the maximum marks a glyph without bounds.
  std::vector<TRectLTRB> BoundsTable;
  std::vector<int8_t> BoundsBits;  // per rectangle: the file's width where it is not the writer's
  std::vector<TSWFKerningRecord> KerningTable;
  // The flag byte of the file where the writer would compute another one.
  int16_t FlagsHint = -1;

  TSWFDefineFont2() { TagID = 48; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return 3; }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;

protected:
  void WriteFontAttrsXML(XmlNode node) override;
  void ReadFontAttrsXML(XmlNode node) override;
  void WriteGlyphsXML(XmlNode node) override;
  void ReadGlyphsXML(XmlNode node) override;
  uint8_t ComputeFlags(bool wideOffsets) const;
  bool NameIsUTF8() const { return SWFVersion > 5; }
};

class TSWFDefineFont3 : public TSWFDefineFont2 {
public:
  TSWFDefineFont3() {
    TagID = 75;
    WideCodes = true;
  }
  uint8_t MinVersion() const override { return 8; }
};

class TSWFDefineFontInfo : public TSWFObject {
public:
  uint16_t FontId = 0;
  std::string FontName;  // bytes as in the file
  bool SmallText = false, ShiftJIS = false, ANSI = false, Italic = false, Bold = false, WideCodes = false;
  std::vector<uint16_t> CodeTable;
  int SWFVersion = 0;
  // Glyph count of the last DefineFont of the movie (a check only: the codes
  // fill the rest of the body).
  int ContextGlyphCount = 0;
  int16_t FlagsHint = -1;  // the file's flag byte where the writer would compute another one

  TSWFDefineFontInfo() { TagID = 13; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return 1; }
  void SetContext(const TTagContext& ctx) override {
    SWFVersion = ctx.Version;
    ContextGlyphCount = ctx.LastFontGlyphCount;
  }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void VisitIdRefs(const IdVisitor& fn) override { fn(FontId); }

protected:
  virtual bool IsInfo2() const { return false; }
  bool NameIsUTF8() const { return IsInfo2() || SWFVersion > 5; }
  uint8_t ComputeFlags() const;
};

class TSWFDefineFontInfo2 : public TSWFDefineFontInfo {
public:
  uint8_t LanguageCode = 0;

  TSWFDefineFontInfo2() {
    TagID = 62;
    WideCodes = true;
  }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return 6; }

protected:
  bool IsInfo2() const override { return true; }
};

struct TSWFZoneData {
  uint16_t AlignmentCoordinate = 0;  // half-precision floats, kept as their bits
  uint16_t Range = 0;
};

struct TSWFZoneRecord {
  std::vector<TSWFZoneData> ZoneData;
  bool ZoneMaskX = false, ZoneMaskY = false;
  uint8_t ReservedMask = 0;  // bits 7-2 of the mask byte
  size_t NumZoneData() const { return ZoneData.size(); }
};

class TSWFDefineFontAlignZones : public TSWFObject {
public:
  uint16_t FontId = 0;
  uint8_t CSMTableHint = 0;
  uint8_t Reserved = 0;  // bits 5-0 after the hint
  std::vector<TSWFZoneRecord> ZoneTable;

  TSWFDefineFontAlignZones() { TagID = 73; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return 8; }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void VisitIdRefs(const IdVisitor& fn) override { fn(FontId); }
};

class TSWFDefineFontName : public TSWFObject {
public:
  uint16_t FontId = 0;
  std::string FontName, FontCopyright;  // bytes as in the file
  int SWFVersion = 0;

  TSWFDefineFontName() { TagID = 88; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return 9; }
  void SetContext(const TTagContext& ctx) override { SWFVersion = ctx.Version; }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void VisitIdRefs(const IdVisitor& fn) override { fn(FontId); }
};

// A string attribute in the form its movie keeps it: UTF-8 from version 6 on,
// else 8-bit text through the code page. Byte for byte either way.
void SetVersionTextAttr(XmlNode node, const char* name, const std::string& bytes, bool utf8);
std::string GetVersionTextAttr(XmlNode node, const char* name, bool utf8);

}  // namespace quorral
