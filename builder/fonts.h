// Fonts and texts of the builder: a font names an installed font (or takes a
// DefineFont2 from a movie or a document), collects the characters its texts
// use and writes one DefineFont2 with their outlines; a text is written as
// static text (DefineText/DefineText2) or as an edit field (DefineEditText).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "builder/movie.h"
#include "media/font.h"
#include "swf/fonts.h"
#include "swf/statictext.h"

namespace quorral {

class TFlashFont;

// Draws an outline of the font reader into shape records through the edge pen
// (cubics approximated by quadratic curves), ending them.
void OutlineToRecords(const TGlyphOutline& outline, TShapeRecordList& records);

// One character of a font.
class TFlashChar {
public:
  uint16_t Code = 0;      // as added (an 8-bit code, or UTF-16 in wide mode)
  uint16_t WideCode = 0;  // the UTF-16 code unit
  bool Used = true;
  bool Loaded = false;    // outline and advance present
  TShapeRecordList Outline;  // twips of the 1024 em, as in DefineFont2
  int32_t Advance = 0;       // 1024 em
  // Kerning pairs that start with this character.
  std::vector<TSWFKerningRecord> Kerning;
  int32_t Index = -1;  // place in the code table written; -1 when not written

  // What the character list is sorted by: the 8-bit code below 128, else the UTF-16 unit.
  uint16_t Key() const { return Code < 128 ? Code : WideCode; }
};

class TFlashFont : public TFlashIDObject {
public:
  enum : uint8_t { EncodingANSI = 0, EncodingShiftJIS = 1, EncodingUnicode = 2 };
  enum : uint8_t { UsedByStaticText = 1, UsedByEditText = 2 };

  explicit TFlashFont(TFlashMovie* movie);
  ~TFlashFont() override;

  std::string Name = "Arial";  // 8-bit (code page) name
  bool Bold = false, Italic = false;
  uint8_t LanguageCode = 1;
  uint8_t EncodingType = EncodingUnicode;
  bool SmallText = false;
  bool Device = true;  // no outlines embedded unless a static text needs them
  bool HasKerning = false;
  int32_t Ascent = 0, Descent = 0, Leading = 0;  // 1024 em
  bool WideChars = false;
  uint8_t Usage = 0;  // UsedBy... bits

  // Size in twips (the size given times the movie's unit).
  uint16_t Size() const { return size_; }
  void SetSize(int32_t size);  // in the movie's unit; EConvertError when it does not fit
  bool HasLayout() const { return hasLayout_; }
  void SetHasLayout(bool on);  // turning it on reads the metrics
  bool MetricsRead() const { return metricsRead_; }

  // The description given, or the one built from the fields.
  bool HasLogFont() const { return logFont_.has_value(); }
  TLogFont LogFont() const;
  void SetLogFont(const TLogFont& font);
  void SetCharset(uint8_t charSet);

  // --- characters, sorted by key
  size_t CharCount() const { return chars_.size(); }
  TFlashChar& Char(size_t i) { return *chars_[i]; }
  const TFlashChar& Char(size_t i) const { return *chars_[i]; }
  // True when new. A code of 256 or more turns wide mode on (and the movie to version 6).
  bool AddChar(uint32_t code);
  void AddChars(const std::string& text);         // 8-bit, in the code page
  void AddWideChars(const std::u16string& text);  // turns wide mode on
  // The character added as `code`; null when absent.
  TFlashChar* GetChar(uint32_t code);
  // Reads outline and advance of every used character not loaded yet.
  void LoadGlyphs();
  // Where a character goes in the written code table; -1 when it is not written.
  int GlyphIndex(uint32_t code);
  // Width (sum of advances, no kerning) and height (ascent + descent), scaled to Size.
  std::pair<int32_t, int32_t> TextExtent(const std::string& text);
  std::pair<int32_t, int32_t> WideTextExtent(const std::u16string& text);

  // Ascent, descent and leading of the installed font (a font from a movie keeps its own).
  void ReadMetrics();
  void LoadFromDefineFont2(const TSWFDefineFont2& tag);
  // An SWF (the first DefineFont2 with this name, bold and italic) or a bare DefineFont2 body.
  void LoadFromFile(const std::string& fileName);
  // The same from bytes in memory; `name` is for messages.
  void LoadFromMemory(const std::string& name, const uint8_t* data, size_t size);

  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return 1; }
  void WriteToStream(TBitsEngine& be) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void SetWriteVersion(int version) override;

  // The face glyphs are read from; throws when nothing matches.
  TFontFace& Face();

private:
  void LoadGlyph(TFlashChar& ch);
  uint16_t KeyOf(uint32_t code) const;
  // The characters written, in code-table order.
  const std::vector<TFlashChar*>& WrittenChars();

  uint16_t size_ = 240;
  bool hasLayout_ = false;
  bool metricsRead_ = false;
  bool fromTag_ = false;  // glyphs came from a DefineFont2
  std::optional<TLogFont> logFont_;
  TFontFace* face_ = nullptr;
  std::vector<std::unique_ptr<TFlashChar>> chars_;
  std::vector<TFlashChar*> written_;
  bool writtenValid_ = false;
  std::vector<uint16_t> missing_;
  bool kerningRead_ = false;
  int writeVersion_ = 0;
};

class TFlashText : public TFlashVisualObject {
public:
  enum : uint8_t { AlignLeft = 0, AlignRight = 1, AlignCenter = 2, AlignJustify = 3 };

  explicit TFlashText(TFlashMovie* movie, const std::string& text = "");
  // Auto bounds: the text's extent placed at (x, y) by the alignment.
  TFlashText(TFlashMovie* movie, uint8_t align, int32_t x, int32_t y, TFlashFont* font, uint32_t rgba,
             const std::u16string& text);
  // `dynamic`: an edit field from the start, so that its font counts it as one.
  TFlashText(TFlashMovie* movie, const TRectLTRB& bounds, TFlashFont* font, uint32_t rgba,
             const std::u16string& text, bool dynamic = false);

  bool Dynamic = false;
  bool Multiline = false, NoSelect = false, Password = false, ReadOnly = false, WordWrap = false;
  bool Border = false, HTML = false, UseOutlines = true, AutoSize = false;
  bool AutoBounds = false;
  int32_t CharSpacing = 0;  // twips
  std::string Variable;

  // Texts register their characters with the font when set.
  const std::string& Text() const { return text_; }
  const std::u16string& WideText() const { return wideText_; }
  bool IsWide() const { return isWide_; }
  void SetText(const std::string& text);
  void SetWideText(const std::u16string& text);
  TFlashFont* Font() const { return font_; }
  void SetFont(TFlashFont* font);

  // Lengths in the movie's unit on the way in, twips inside.
  uint16_t Height() const { return height_; }
  void SetHeight(int32_t height);
  void SetPosition(int32_t x, int32_t y);
  void SetBounds(const TRectLTRB& bounds);
  const TRectLTRB& Bounds() const { return bounds_; }
  int32_t X() const { return x_; }
  int32_t Y() const { return y_; }
  void SetCharSpacing(int32_t v);
  void SetColor(uint32_t rgba);  // 0xAABBGGRR
  bool HasColor() const { return hasColor_; }
  const TSWFRGBA& Color() const { return color_; }
  void SetMaxLength(uint16_t n);
  bool HasMaxLength() const { return hasMaxLength_; }
  uint16_t MaxLength() const { return maxLength_; }
  void SetMatrix(const TSWFMatrix& m);
  bool HasMatrix() const { return hasMatrix_; }
  TSWFMatrix& Matrix() { return matrix_; }

  // Layout: setting any field turns it on, and the font's layout with it.
  uint8_t Align() const { return align_; }
  void SetAlign(uint8_t align);
  void SetIndent(int32_t v);
  void SetLeading(int32_t v);
  void SetLeftMargin(int32_t v);
  void SetRightMargin(int32_t v);
  bool HasLayout() const { return hasLayout_; }
  uint16_t Indent() const { return indent_; }
  uint16_t Leading() const { return leading_; }
  uint16_t LeftMargin() const { return leftMargin_; }
  uint16_t RightMargin() const { return rightMargin_; }

  // The bounds written for a static text: auto bounds moved by the alignment.
  TRectLTRB StaticBounds();

  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return Dynamic ? 4 : 3; }
  void WriteToStream(TBitsEngine& be) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void VisitIdRefs(const IdVisitor& fn) override;
  void SetWriteVersion(int version) override;

private:
  void RegisterChars();
  void WriteStatic(TBitsEngine& be);
  void WriteEdit(TBitsEngine& be);
  void TouchLayout();
  uint16_t LayoutValue(int32_t v, const char* what) const;

  std::string text_;
  std::u16string wideText_;
  bool isWide_ = false;
  TFlashFont* font_ = nullptr;
  uint16_t height_ = 240;
  bool heightSet_ = false;
  int32_t x_ = 0, y_ = 0;
  TRectLTRB bounds_;
  TSWFRGBA color_{true};
  bool hasColor_ = false;
  uint16_t maxLength_ = 0;
  bool hasMaxLength_ = false;
  TSWFMatrix matrix_;
  bool hasMatrix_ = false;
  uint8_t align_ = AlignLeft;
  uint16_t indent_ = 0, leading_ = 0, leftMargin_ = 0, rightMargin_ = 0;
  bool hasLayout_ = false;
  int writeVersion_ = 0;
};

}  // namespace quorral
