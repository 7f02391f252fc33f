// Text tags: static text (runs of glyph indices and advances into fonts),
// the editable text field, and the anti-aliasing settings of a text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "swf/object.h"
#include "swf/records.h"
#include "swf/shapes.h"

namespace quorral {

struct TSWFGlyphEntry {
  uint16_t GlyphIndex = 0;
  int32_t GlyphAdvance = 0;
};

class TSWFTextRecord {
public:
  static constexpr size_t kMaxEntries = 255;  // the count is one byte

  bool HasFont = false, HasColor = false, HasXOffset = false, HasYOffset = false;
  bool HasAlpha = false;  // set from the tag before every read and write
  // Bits 7-4 of the record's first byte: 8 (the record type bit alone) in
  // every file seen so far.
  uint8_t TypeBits = 8;
  std::vector<TSWFGlyphEntry> GlyphEntries;

  uint16_t FontId() const { return fontId_; }
  uint16_t TextHeight() const { return textHeight_; }
  int32_t XOffset() const { return xOffset_; }
  int32_t YOffset() const { return yOffset_; }
  // Created on first access, which marks the colour as present.
  TSWFRGBA& TextColor() {
    HasColor = true;
    return color_;
  }
  const TSWFRGBA& Color() const { return color_; }
  void SetFontId(uint16_t v) { fontId_ = v; HasFont = true; }
  void SetTextHeight(uint16_t v) { textHeight_ = v; HasFont = true; }
  void SetXOffset(int32_t v) { xOffset_ = v; HasXOffset = true; }
  void SetYOffset(int32_t v) { yOffset_ = v; HasYOffset = true; }

  void Assign(const TSWFTextRecord& s);
  void ReadFromStream(TBitsEngine& be, int glyphBits, int advanceBits);
  void WriteToStream(TBitsEngine& be, int glyphBits, int advanceBits);
  void WriteToXML(XmlNode node) const;
  void ReadFromXML(XmlNode node);

private:
  uint16_t fontId_ = 0, textHeight_ = 0;
  int32_t xOffset_ = 0, yOffset_ = 0;
  TSWFRGBA color_;
};

class TSWFDefineText : public TSWFObject {
public:
  uint16_t CharacterId = 0;
  TSWFRect TextBounds;
  int8_t BoundsBits = -1;
  TSWFMatrix TextMatrix;
  TMatrixBits MatrixBits;
  uint8_t GlyphBits = 0, AdvanceBits = 0;
  bool HasAlpha = false;
  std::vector<TSWFTextRecord> TextRecords;
  std::vector<uint8_t> Trailing;  // bytes a file left after the end byte

  TSWFDefineText() { TagID = 11; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return 1; }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void VisitDefinedIds(const IdVisitor& fn) override { fn(CharacterId); }
  void VisitIdRefs(const IdVisitor& fn) override;
  // The widths the glyph entries need (at least 0).
  void NeededBits(int& glyphBits, int& advanceBits) const;
};

class TSWFDefineText2 : public TSWFDefineText {
public:
  TSWFDefineText2() {
    TagID = 33;
    HasAlpha = true;
  }
  uint8_t MinVersion() const override { return 3; }
};

class TSWFDefineEditText : public TSWFObject {
public:
  uint16_t CharacterId = 0;
  TSWFRect Bounds;
  int8_t BoundsBits = -1;
  bool HasText = false, WordWrap = false, Multiline = false, Password = false, ReadOnly = false;
  bool HasTextColor = false, HasMaxLength = false, HasFont = false, HasFontClass = false, AutoSize = false;
  bool HasLayout = false, NoSelect = false, Border = false, HTML = false, UseOutlines = false;
  uint16_t FontID = 0, FontHeight = 0;
  std::string FontClass;
  uint16_t MaxLength = 0;
  uint8_t Align = 0;  // 0 left, 1 right, 2 center, 3 justify
  uint16_t LeftMargin = 0, RightMargin = 0, Indent = 0, Leading = 0;
  std::string VariableName, InitialText;  // bytes as in the file
  std::string WideInitialText;            // UTF-8; when set, written instead of InitialText
  int SWFVersion = 0;
  bool WasStatic = false;  // the authoring tool made the field from static text
  // The font class bit of a movie before version 9, where it means nothing.
  uint8_t OtherFlags = 0;
  std::vector<uint8_t> Trailing;

  TSWFDefineEditText() { TagID = 37; }
  // Created on first access, which marks the colour as present.
  TSWFRGBA& TextColor() {
    HasTextColor = true;
    return color_;
  }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override;
  void SetContext(const TTagContext& ctx) override { SWFVersion = ctx.Version; }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void VisitDefinedIds(const IdVisitor& fn) override { fn(CharacterId); }
  void VisitIdRefs(const IdVisitor& fn) override {
    if (HasFont) fn(FontID);
  }

private:
  bool WritesFontClass() const { return SWFVersion > 8 && (HasFontClass || !FontClass.empty()); }
  bool Utf8() const { return SWFVersion > 5; }
  TSWFRGBA color_{true};
};

class TSWFCSMTextSettings : public TSWFObject {
public:
  uint16_t TextId = 0;
  uint8_t UseFlashType = 0;  // 2 bits
  uint8_t GridFit = 0;       // 3 bits
  uint8_t Reserved = 0;      // the low 3 bits of the same byte
  float Thickness = 0, Sharpness = 0;
  uint8_t ReservedByte = 0;  // the byte at the end

  TSWFCSMTextSettings() { TagID = 74; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return 8; }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void VisitIdRefs(const IdVisitor& fn) override { fn(TextId); }
};

}  // namespace quorral
