// Fonts and texts of the builder.
#include "builder/fonts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "builder/shapes.h"
#include "media/media_file.h"
#include "swf/text.h"
#include "swf/xml.h"

namespace quorral {

namespace {

// The UTF-16 unit an 8-bit code stands for in the code page.
uint16_t CodePageUnit(uint8_t b) {
  // Codes below 0x80 are kept. Other codes go through the code page to UTF-8, and a 2- or 3-byte
  // result is decoded by hand: a byte that becomes C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. Any
  // other length falls back to the byte itself.
  if (b < 0x80) return b;
  std::string u = CodePageToUTF8(std::string_view(reinterpret_cast<const char*>(&b), 1));
  uint32_t c = 0;
  if (u.size() == 2) c = ((uint8_t(u[0]) & 0x1F) << 6) | (uint8_t(u[1]) & 0x3F);
  else if (u.size() == 3) c = ((uint8_t(u[0]) & 0x0F) << 12) | ((uint8_t(u[1]) & 0x3F) << 6) | (uint8_t(u[2]) & 0x3F);
  else c = b;
  return uint16_t(c);
}

std::string WideToUTF8(const std::u16string& s) {
  std::string out;
  // Each UTF-16 unit is converted on its own by PutUTF8; the reserve is only a first estimate of
  // the size.
  out.reserve(s.size());
  for (char16_t c : s) PutUTF8(out, c);
  return out;
}

// UTF-8 text as UTF-16 units; a character beyond them is an error (font codes are 16-bit).
std::u16string UTF8ToWide(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  // The lead byte gives the sequence length and its payload bits, and each following byte adds six
  // bits: E2 82 AC gives 0x20AC. A sequence cut off by the end of the text throws, and so does F0
  // 90 80 80, which gives 0x10000.
  for (size_t i = 0; i < s.size();) {
    uint8_t b = uint8_t(s[i]);
    uint32_t c;
    size_t n;
    if (b < 0x80) c = b, n = 1;
    else if ((b & 0xE0) == 0xC0) c = b & 0x1F, n = 2;
    else if ((b & 0xF0) == 0xE0) c = b & 0x0F, n = 3;
    else if ((b & 0xF8) == 0xF0) c = b & 0x07, n = 4;
    else throw EConvertError("the text is not valid UTF-8");
    if (i + n > s.size()) throw EConvertError("the text is not valid UTF-8");
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (uint8_t(s[i + k]) & 0x3F);
    if (c > 0xFFFF) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "U+%X", unsigned(c));
      throw EConvertError(std::string("the character ") + buf + " lies above U+FFFF, which font codes cannot hold");
    }
    out += char16_t(c);
    i += n;
  }
  return out;
}

// Rounds, then clamps to the int32 range before the cast, so the cast cannot overflow: 3e10 gives
// INT32_MAX.
int32_t RoundScaled(double v) {
  double r = std::round(v);
  return int32_t(std::clamp(r, double(INT32_MIN), double(INT32_MAX)));
}

// The value is checked after scaling: 12 at a unit of 20 gives 240 and passes, while 70000 or any
// negative value throws.
uint16_t Fit16(int64_t v, const char* what) {
  if (v < 0 || v > 0xFFFF) throw EConvertError(std::string("the ") + what + " " + std::to_string(v) +
                                               " (twips) does not fit its 16-bit field");
  return uint16_t(v);
}

// Lists at most 20 codes as U+XXXX. Codes from 0x20 up are also shown quoted, except the double
// quote itself, and a longer list ends in ", ...".
std::string CharList(const std::vector<uint16_t>& codes) {
  std::string s;
  for (size_t i = 0; i < codes.size() && i < 20; ++i) {
    if (i) s += ", ";
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", codes[i]);
    s += buf;
    if (codes[i] >= 0x20 && codes[i] != '"') s += " \"", PutUTF8(s, codes[i]), s += "\"";
  }
  if (codes.size() > 20) s += ", ...";
  return s;
}

}  // namespace

// ---------------------------------------------------------------- the font

void OutlineToRecords(const TGlyphOutline& g, TShapeRecordList& records) {
  // NoScale keeps the outline's coordinates as they are given.
  if (!g.Commands.empty()) {
    TFlashEdges pen(records, nullptr);
    pen.NoScale = true;
    for (auto& c : g.Commands) {
      switch (c.Kind) {
        case TOutlineCommand::Move: pen.MoveTo(c.X[0], c.Y[0]); break;
        case TOutlineCommand::Line: pen.LineTo(c.X[0], c.Y[0]); break;
        case TOutlineCommand::Quadratic: pen.CurveTo(c.X[0], c.Y[0], c.X[1], c.Y[1]); break;
        case TOutlineCommand::Cubic:
          pen.CubicBezierTo({c.X[0], c.Y[0]}, {c.X[1], c.Y[1]}, {c.X[2], c.Y[2]});
          break;
      }
    }
  }
  // The end record is appended in every case, so an empty outline becomes a lone end record.
  records.push_back(std::make_unique<TSWFEndShapeRecord>());
}

TFlashFont::TFlashFont(TFlashMovie* movie) : TFlashIDObject(movie) {
  // The default size is 12 document units, scaled by the movie's unit, or 12 without a movie.
  size_ = uint16_t(12 * (movie ? movie->CoordUnit() : 1));
}

TFlashFont::~TFlashFont() = default;

void TFlashFont::SetSize(int32_t size) {
  int64_t u = movie_ ? movie_->CoordUnit() : 1;
  // Example: size 12 with a CoordUnit of 20 stores 240. A product outside 0 to 65535 throws and
  // leaves size_ unchanged.
  size_ = Fit16(int64_t(size) * u, "font size");
}

void TFlashFont::SetHasLayout(bool on) {
  // Turning layout on fetches metrics from the face the first time, but never for a font that came
  // from a tag.
  hasLayout_ = on;
  if (on && !metricsRead_ && !fromTag_) ReadMetrics();
}

TLogFont TFlashFont::LogFont() const {
  // A font given by SetLogFont keeps that exact description. Otherwise one is built from the
  // fields, and ShiftJIS asks for the same character-set value that SetCharset maps back to
  // ShiftJIS.
  if (logFont_) return *logFont_;
  return BuildLogFont(CodePageToUTF8(Name), Bold, Italic, EncodingType == EncodingShiftJIS ? 128 : 0, !Device);
}

void TFlashFont::SetLogFont(const TLogFont& font) {
  // The stored copy is normalised to the em height with no width or rotation, so glyphs are always
  // fetched at one size, and face_ is dropped so Face looks the font up again. The requested
  // height becomes size_, capped at 65535 and not scaled by CoordUnit. Bold means a weight of
  // exactly 700.
  TLogFont f = font;
  f.Height = -kFontEm;
  f.Width = f.Escapement = f.Orientation = 0;
  logFont_ = f;
  face_ = nullptr;
  Bold = f.Weight == 700;
  Name = UTF8ToCodePage(f.FaceName);
  Italic = f.Italic != 0;
  size_ = uint16_t(std::min<int64_t>(std::abs(int64_t(font.Height)), 0xFFFF));
  SetCharset(f.CharSet);
}

void TFlashFont::SetCharset(uint8_t charSet) {
  // Some values set only LanguageCode and leave EncodingType as it was. Any value not listed gives
  // language 64 and Unicode.
  switch (charSet) {
    case 0:
    case 2: LanguageCode = 0, EncodingType = EncodingANSI; break;
    case 1: LanguageCode = 0, EncodingType = EncodingUnicode; break;
    case 128: LanguageCode = 2, EncodingType = EncodingShiftJIS; break;
    case 129: LanguageCode = 3; break;
    case 134: LanguageCode = 4; break;
    case 136: LanguageCode = 5; break;
    default: LanguageCode = 64, EncodingType = EncodingUnicode; break;
  }
}

TFontFace& TFlashFont::Face() {
  // The face is looked up once and kept. When the face found has another family name than the one
  // asked for, a warning names both.
  if (face_) return *face_;
  TLogFont lf = LogFont();
  face_ = &TFontFace::Find(lf);
  const std::string& asked = lf.FaceName;
  if (!SameText(face_->Family(), asked) && movie_)
    movie_->Warn("font \"" + asked + "\" -> \"" + face_->Family() + "\" (the installed font used for it)");
  return *face_;
}

void TFlashFont::ReadMetrics() {
  if (fromTag_) return;  // a font from a movie has the metrics it came with
  // The face's ascent, descent and internal leading become the font's layout metrics.
  TFontMetrics m = Face().Metrics();
  Ascent = m.Ascent;
  Descent = m.Descent;
  Leading = m.InternalLeading;
  metricsRead_ = true;
}

uint16_t TFlashFont::KeyOf(uint32_t code) const {
  // Codes above 0xFF, and every code of a wide font, are their own key. An 8-bit code of a narrow
  // font is keyed by the UTF-16 unit the code page gives it.
  if (WideChars || code > 0xFF) return uint16_t(code);
  return CodePageUnit(uint8_t(code));
}

// chars_ stays sorted by key, so lookup is a binary search and insertion keeps the order. Returns
// true only for a new character.
bool TFlashFont::AddChar(uint32_t code) {
  if (code > 0xFFFF) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%X", unsigned(code));
    throw EConvertError(std::string("the character ") + buf + " lies above U+FFFF, which font codes cannot hold");
  }
  // The first code above 0xFF turns the whole font wide, which needs at least version 6.
  if (code > 0xFF && !WideChars) WideChars = true;
  if (WideChars && movie_ && movie_->Version < 6) movie_->SetVersion(6);
  uint16_t key = KeyOf(code);
  auto it = std::lower_bound(chars_.begin(), chars_.end(), key,
                             [](const std::unique_ptr<TFlashChar>& c, uint16_t k) { return c->Key() < k; });
  if (it != chars_.end() && (*it)->Key() == key) {
    // Marking an unused character as used changes the written set, so the cached list is
    // invalidated.
    if (!(*it)->Used) writtenValid_ = false;
    (*it)->Used = true;
    return false;
  }
  auto ch = std::make_unique<TFlashChar>();
  ch->Code = uint16_t(code);
  ch->WideCode = key;
  chars_.insert(it, std::move(ch));
  writtenValid_ = false;
  return true;
}

void TFlashFont::AddChars(const std::string& text) {
  // In a wide font each byte goes through the code page first, so it matches the key of the same
  // character added as wide text.
  for (char c : text) AddChar(WideChars ? CodePageUnit(uint8_t(c)) : uint8_t(c));
}

void TFlashFont::AddWideChars(const std::u16string& text) {
  WideChars = true;
  if (movie_ && movie_->Version < 6) movie_->SetVersion(6);
  for (char16_t c : text) {
    // Surrogate units are refused because they stand for characters above U+FFFF.
    if (c >= 0xD800 && c <= 0xDFFF)
      throw EConvertError("the text holds a character above U+FFFF, which font codes cannot hold");
    AddChar(c);
  }
}

// Uses the same key rule as AddChar. Codes above 0xFFFF and unknown characters give nullptr.
TFlashChar* TFlashFont::GetChar(uint32_t code) {
  if (code > 0xFFFF) return nullptr;
  uint16_t key = KeyOf(code);
  auto it = std::lower_bound(chars_.begin(), chars_.end(), key,
                             [](const std::unique_ptr<TFlashChar>& c, uint16_t k) { return c->Key() < k; });
  return it != chars_.end() && (*it)->Key() == key ? it->get() : nullptr;
}

void TFlashFont::LoadGlyph(TFlashChar& ch) {
  // Any earlier outline is cleared first. A font from a tag has no face to ask, so a character the
  // tag did not bring gets an empty outline and is reported as missing.
  ch.Outline.clear();
  TGlyphOutline g;
  if (fromTag_) g.Present = false;  // a font from a movie has what it has
  else g = Face().Glyph(ch.WideCode);
  ch.Advance = g.Advance;
  OutlineToRecords(g, ch.Outline);
  ch.Loaded = true;
  if (!g.Present) missing_.push_back(ch.WideCode);
}

void TFlashFont::LoadGlyphs() {
  // Only used characters whose glyphs are not loaded yet are loaded.
  bool loaded = false;
  for (auto& c : chars_)
    if (c->Used && !c->Loaded) {
      LoadGlyph(*c);
      loaded = true;
    }
  // Kerning is recomputed for every used pair when a glyph was just loaded or kerning was never
  // read. Each first character's list is rebuilt from scratch, and the values are clamped to the
  // int16 range.
  if (HasKerning && !fromTag_ && (loaded || !kerningRead_)) {
    kerningRead_ = true;
    TFontFace& face = Face();
    for (auto& a : chars_) {
      if (!a->Used) continue;
      a->Kerning.clear();
      for (auto& b : chars_) {
        if (!b->Used) continue;
        int32_t k = face.Kerning(a->WideCode, b->WideCode);
        if (k != 0) a->Kerning.push_back({a->Code, b->Code, int16_t(std::clamp(k, -32768, 32767))});
      }
    }
  }
  // Missing glyphs are reported together and the list is then emptied, so each one is reported
  // once.
  if (!missing_.empty() && movie_)
    movie_->Warn("font \"" + CodePageToUTF8(Name) + "\" has no glyph for " + CharList(missing_) +
                 ": they are left empty");
  missing_.clear();
}

const std::vector<TFlashChar*>& TFlashFont::WrittenChars() {
  // The list is rebuilt only after a change cleared writtenValid_.
  if (writtenValid_) return written_;
  written_.clear();
  for (auto& c : chars_)
    if (c->Used) written_.push_back(c.get());
  bool wide = EncodingType == EncodingUnicode || WideChars;
  // Narrow fonts are ordered by Code, stably, because chars_ is ordered by key, which the code
  // page can order differently. Wide fonts keep the key order.
  if (!wide)
    std::stable_sort(written_.begin(), written_.end(),
                     [](const TFlashChar* a, const TFlashChar* b) { return a->Code < b->Code; });
  for (auto& c : chars_) c->Index = -1;
  // A character's Index is its place in this list, which is the glyph index written to the tag;
  // unused characters keep -1.
  for (size_t i = 0; i < written_.size(); ++i) written_[i]->Index = int32_t(i);
  writtenValid_ = true;
  return written_;
}

int TFlashFont::GlyphIndex(uint32_t code) {
  TFlashChar* ch = GetChar(code);
  // An unknown or unused character has no glyph index.
  if (!ch || !ch->Used) return -1;
  WrittenChars();
  return ch->Index;
}

std::pair<int32_t, int32_t> TFlashFont::TextExtent(const std::string& text) {
  std::u16string wide;
  // Each byte goes through the same key mapping that AddChars uses and is then measured as wide
  // text.
  for (char c : text) wide += char16_t(WideChars ? CodePageUnit(uint8_t(c)) : uint8_t(c));
  return WideTextExtent(wide);
}

std::pair<int32_t, int32_t> TFlashFont::WideTextExtent(const std::u16string& text) {
  // Characters not yet known are added and their glyphs loaded on the spot. The width is the sum
  // of advances scaled from em units to the font size: advances totalling kFontEm at size 240 give
  // 240. The height is Ascent + Descent, scaled the same way.
  if (!metricsRead_ && !fromTag_) ReadMetrics();
  int64_t width = 0;
  for (char16_t c : text) {
    TFlashChar* ch = GetChar(c);
    if (!ch) {
      AddChar(c);
      ch = GetChar(c);
    }
    if (!ch->Loaded) LoadGlyph(*ch);
    width += ch->Advance;
  }
  return {RoundScaled(double(width) / kFontEm * size_), RoundScaled(double(Ascent + Descent) / kFontEm * size_)};
}

void TFlashFont::LoadFromDefineFont2(const TSWFDefineFont2& tag) {
  // From here on the font never asks a face for metrics or glyphs.
  fromTag_ = true;
  Device = false;
  hasLayout_ = tag.HasLayout;
  // ShiftJIS wins over ANSI and ANSI over Unicode. A tag with none of the three flags set counts
  // as ANSI.
  EncodingType = tag.ShiftJIS ? EncodingShiftJIS : tag.ANSI ? EncodingANSI : EncodingUnicode;
  if (!tag.ShiftJIS && !tag.ANSI && !tag.WideCodes) EncodingType = EncodingANSI;
  SmallText = tag.SmallText;
  Italic = tag.Italic;
  Bold = tag.Bold;
  LanguageCode = tag.LanguageCode;
  // From version 6 on, names are UTF-8 and are converted to the code page. Trailing NUL bytes are
  // dropped.
  Name = tag.SWFVersion > 5 ? UTF8ToCodePage(tag.FontName) : tag.FontName;
  while (!Name.empty() && Name.back() == '\0') Name.pop_back();
  if (tag.HasLayout) {
    Ascent = tag.Ascent;
    Descent = tag.Descent;
    Leading = tag.Leading;
    metricsRead_ = true;
  }
  if (tag.WideCodes) WideChars = true;
  HasKerning = HasKerning || !tag.KerningTable.empty();
  // Glyphs and codes are paired only as far as the shorter table reaches.
  for (size_t i = 0; i < tag.Glyphs.size() && i < tag.CodeTable.size(); ++i) {
    uint16_t code = tag.CodeTable[i];
    if (!AddChar(code)) continue;  // a code given twice keeps its first glyph
    TFlashChar* ch = GetChar(code);
    CopyShapeRecords(tag.Glyphs[i].Records, ch->Outline);
    // Loaded characters start unused, so only those that some text uses are written again.
    ch->Used = false;
    ch->Loaded = true;
    if (tag.HasLayout && i < tag.AdvanceTable.size()) ch->Advance = tag.AdvanceTable[i];
    // Each character keeps the kerning records whose first code is its own.
    for (auto& k : tag.KerningTable)
      if (k.KerningCode1 == code) ch->Kerning.push_back(k);
  }
  writtenValid_ = false;
}

void TFlashFont::LoadFromFile(const std::string& fileName) {
  TMediaFile file(fileName);
  LoadFromMemory(fileName, file.Data(), file.Size());
}

void TFlashFont::LoadFromMemory(const std::string& fileName, const uint8_t* d, size_t n) {
  // The three-byte signatures decide the path. Anything else is read as a bare DefineFont2 body,
  // and bytes left over after it are refused.
  bool swf = n >= 3 && (std::memcmp(d, "FWS", 3) == 0 || std::memcmp(d, "CWS", 3) == 0);
  if (!swf) {
    TSWFDefineFont2 tag;
    tag.SWFVersion = movie_ ? movie_->Version : 6;
    try {
      TBitsEngine be(d, n);
      tag.ReadFromStream(be);
    } catch (const ESWFError& e) {
      throw EConvertError("the font file " + fileName + " is neither an SWF movie nor a DefineFont2 body: " +
                          e.what());
    }
    if (!tag.Trailing.empty())
      throw EConvertError("the font file " + fileName + " is neither an SWF movie nor a DefineFont2 body (" +
                          std::to_string(tag.Trailing.size()) + " bytes after the font)");
    LoadFromDefineFont2(tag);
    return;
  }
  TSWFStreamReader reader;
  try {
    reader.LoadFromStream(d, n);
    reader.ParseTags(true, false);
  } catch (const ESWFError& e) {
    throw EConvertError("the font file " + fileName + " cannot be read: " + e.what());
  }
  // The first DefineFont2 matching Name, Bold and Italic is taken; with no Name set, the movie's
  // first DefineFont2 is taken.
  for (size_t i = 0; i < reader.TagCount(); ++i) {
    auto* tag = dynamic_cast<TSWFDefineFont2*>(reader.TagInfo(i).TagObject());
    if (!tag || tag->TagID != 48) continue;
    std::string name = tag->SWFVersion > 5 ? UTF8ToCodePage(tag->FontName) : tag->FontName;
    while (!name.empty() && name.back() == '\0') name.pop_back();
    if (Name.empty() || (name == Name && tag->Bold == Bold && tag->Italic == Italic)) {
      LoadFromDefineFont2(*tag);
      return;
    }
  }
  throw EConvertError("the movie " + fileName + " has no DefineFont2 named \"" + CodePageToUTF8(Name) + "\"" +
                      (Bold ? " bold" : "") + (Italic ? " italic" : ""));
}

void TFlashFont::Assign(const TBasedSWFObject& source) {
  // Characters are copied deeply, outlines included, while face_ is shared as a pointer and the
  // written list is rebuilt on demand.
  TFlashIDObject::Assign(source);
  auto& s = AssignSource<TFlashFont>(source);
  Name = s.Name;
  Bold = s.Bold;
  Italic = s.Italic;
  LanguageCode = s.LanguageCode;
  EncodingType = s.EncodingType;
  SmallText = s.SmallText;
  Device = s.Device;
  HasKerning = s.HasKerning;
  Ascent = s.Ascent;
  Descent = s.Descent;
  Leading = s.Leading;
  WideChars = s.WideChars;
  Usage = s.Usage;
  size_ = s.size_;
  hasLayout_ = s.hasLayout_;
  metricsRead_ = s.metricsRead_;
  fromTag_ = s.fromTag_;
  logFont_ = s.logFont_;
  face_ = s.face_;
  chars_.clear();
  for (auto& c : s.chars_) {
    auto n = std::make_unique<TFlashChar>();
    n->Code = c->Code;
    n->WideCode = c->WideCode;
    n->Used = c->Used;
    n->Loaded = c->Loaded;
    CopyShapeRecords(c->Outline, n->Outline);
    n->Advance = c->Advance;
    n->Kerning = c->Kerning;
    chars_.push_back(std::move(n));
  }
  writtenValid_ = false;
}

void TFlashFont::SetWriteVersion(int version) { writeVersion_ = version; }

void TFlashFont::WriteToStream(TBitsEngine& be) {
  TSWFDefineFont2 tag;
  // The write version comes from SetWriteVersion when one was set, then from the movie, and 6
  // otherwise.
  tag.SWFVersion = writeVersion_ ? writeVersion_ : movie_ ? movie_->Version : 6;
  tag.FontId = CharacterId;
  // Layout is written when it was asked for or when an edit text uses the font.
  tag.HasLayout = hasLayout_ || (Usage & UsedByEditText);
  tag.ShiftJIS = EncodingType == EncodingShiftJIS;
  tag.ANSI = EncodingType == EncodingANSI;
  tag.WideCodes = EncodingType == EncodingUnicode || WideChars;
  tag.SmallText = SmallText;
  tag.Italic = Italic;
  tag.Bold = Bold;
  tag.LanguageCode = LanguageCode;
  tag.FontName = tag.SWFVersion > 5 ? CodePageToUTF8(Name) : Name;
  // Metrics are fetched only for fonts not read from a tag, and only when layout or characters
  // need them.
  if ((tag.HasLayout || !chars_.empty()) && !metricsRead_ && !fromTag_) ReadMetrics();
  if (tag.HasLayout) {
    tag.Ascent = uint16_t(std::clamp(Ascent, 0, 0xFFFF));
    tag.Descent = uint16_t(std::clamp(Descent, 0, 0xFFFF));
    tag.Leading = int16_t(std::clamp(Leading, -32768, 32767));
  }
  // A device font used only by edit texts is written without glyphs; use by a static text always
  // brings the outlines in.
  if (!Device || (Usage & UsedByStaticText)) {
    LoadGlyphs();
    for (TFlashChar* c : WrittenChars()) {
      TSWFGlyph g;
      CopyShapeRecords(c->Outline, g.Records);
      tag.Glyphs.push_back(std::move(g));
      // Wide tags store the key, and narrow tags the 8-bit code.
      tag.CodeTable.push_back(tag.WideCodes ? c->WideCode : c->Code);
      if (tag.HasLayout) {
        // Each glyph gets an empty bounds rectangle.
        tag.BoundsTable.push_back(TRectLTRB{});
        tag.AdvanceTable.push_back(int16_t(std::clamp(c->Advance, -32768, 32767)));
        if (HasKerning)
          for (auto& k : c->Kerning) {
            TSWFKerningRecord r = k;
            // In a wide tag the kerning codes are mapped to keys, and a pair whose second
            // character is unknown or unused is dropped.
            if (tag.WideCodes) {
              TFlashChar* a = GetChar(k.KerningCode1);
              TFlashChar* b = GetChar(k.KerningCode2);
              if (!a || !b || !b->Used) continue;
              r.KerningCode1 = a->WideCode;
              r.KerningCode2 = b->WideCode;
            }
            tag.KerningTable.push_back(r);
          }
      }
    }
  }
  tag.WriteToStream(be);
}

void TFlashFont::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  TFlashIDObject::ReadFromXML(node, settings);
  // With SWFFormat the element is a DefineFont2 in XML form, and none of the builder attributes
  // below are read.
  if (GetAttrBool(node, "SWFFormat", false)) {
    TSWFDefineFont2 tag;
    tag.SWFVersion = movie_ ? movie_->Version : 6;
    tag.ReadFromXML(node, settings);
    LoadFromDefineFont2(tag);
    return;
  }
  Device = GetAttrBool(node, "Device", true);
  // Defaults are Arial, size 12 in document units, language 1 and Unicode encoding.
  Name = HasAttr(node, "Name") ? GetAttrText(node, "Name") : std::string("Arial");
  if (HasAttr(node, "Size")) {
    int64_t size = GetAttrInt(node, "Size", 0, 0xFFFF);
    SetSize(int32_t(size));
  } else {
    SetSize(12);
  }
  Bold = GetAttrBool(node, "Bold", false);
  Italic = GetAttrBool(node, "Italic", false);
  LanguageCode = uint8_t(GetAttrInt(node, "LanguageCode", 1, 0, 255));
  if (HasAttr(node, "EncodingType")) {
    std::string e = GetAttrText(node, "EncodingType");
    if (SameText(e, "ANSI")) EncodingType = EncodingANSI;
    else if (SameText(e, "ShiftJIS")) EncodingType = EncodingShiftJIS;
    else if (SameText(e, "Unicode")) EncodingType = EncodingUnicode;
    else ThrowAttrError(node, "EncodingType", "is none of ANSI, ShiftJIS and Unicode");
  } else {
    EncodingType = EncodingUnicode;
  }
  // The file is loaded last, so its DefineFont2 settles the font. For an SWF file, the Name, Bold
  // and Italic just read choose which DefineFont2 is used.
  if (HasAttr(node, "File")) LoadFromFile(settings.GetFullFileName(GetAttrText(node, "File")));
}

// ---------------------------------------------------------------- the font list and the movie's factories

TFlashFont* TFlashFontList::FindFont(const TLogFont& font) const {
  // Returns the first font whose name, bold and italic all match; names are compared with
  // SameText.
  for (size_t i = 0; i < Count(); ++i) {
    TFlashFont* f = Items(i);
    if (SameText(CodePageToUTF8(f->Name), font.FaceName) && f->Bold == font.Bold() && f->Italic == (font.Italic != 0)) return f;
  }
  return nullptr;
}

TFlashFont* TFlashMovie::AddFont() {
  TFlashFont* f = AddIdentified(std::make_unique<TFlashFont>(this), fonts_);
  // The default size is given in document units, so it is scaled by the movie's unit.
  f->SetSize(12);
  return f;
}

TFlashFont* TFlashMovie::AddFont(const TLogFont& font, bool device) {
  // The size comes from the description's own height, not from CoordUnit.
  TFlashFont* f = AddIdentified(std::make_unique<TFlashFont>(this), fonts_);
  f->SetLogFont(font);
  f->Device = device;
  return f;
}

TFlashText* TFlashMovie::AddText(const std::string& text) {
  return AddIdentified(std::make_unique<TFlashText>(this, text), texts_);
}

TFlashText* TFlashMovie::AddText(const std::u16string& text, TFlashFont* font, uint32_t rgba, uint8_t align,
                                 int32_t x, int32_t y) {
  return AddIdentified(std::make_unique<TFlashText>(this, align, x, y, font, rgba, text), texts_);
}

TFlashText* TFlashMovie::AddText(const std::u16string& text, TFlashFont* font, uint32_t rgba,
                                 const TRectLTRB& bounds) {
  return AddIdentified(std::make_unique<TFlashText>(this, bounds, font, rgba, text), texts_);
}

TFlashText* TFlashMovie::AddDynamicText(const std::string& variable, const std::u16string& text, TFlashFont* font,
                                        uint32_t rgba, const TRectLTRB& bounds) {
  // Always built as a dynamic text bound to the given variable.
  TFlashText* t = AddIdentified(std::make_unique<TFlashText>(this, bounds, font, rgba, text, true), texts_);
  t->Variable = variable;
  return t;
}

// ---------------------------------------------------------------- the text

TFlashText::TFlashText(TFlashMovie* movie, const std::string& text) : TFlashVisualObject(movie) {
  // The default height is 12 document units at the movie's unit.
  height_ = uint16_t(12 * UnitFactor());
  SetText(text);
}

TFlashText::TFlashText(TFlashMovie* movie, uint8_t align, int32_t x, int32_t y, TFlashFont* font, uint32_t rgba,
                       const std::u16string& text)
    : TFlashVisualObject(movie) {
  // With AutoBounds, the bounds are measured from the text at its position.
  AutoBounds = true;
  AutoSize = true;
  font_ = font;
  height_ = font ? font->Size() : uint16_t(12 * UnitFactor());
  SetPosition(x, y);
  SetColor(rgba);
  // Left alignment is the default, and SetAlign would also switch layout on, so it is called only
  // for other alignments.
  if (align != AlignLeft) SetAlign(align);
  SetWideText(text);
}

TFlashText::TFlashText(TFlashMovie* movie, const TRectLTRB& bounds, TFlashFont* font, uint32_t rgba,
                       const std::u16string& text, bool dynamic)
    : TFlashVisualObject(movie) {
  Dynamic = dynamic;
  font_ = font;
  height_ = font ? font->Size() : uint16_t(12 * UnitFactor());
  SetBounds(bounds);
  SetColor(rgba);
  SetWideText(text);
}

void TFlashText::RegisterChars() {
  // Without a font nothing is recorded. Otherwise the font learns whether an edit text or a static
  // text uses it, and it receives the characters.
  if (!font_) return;
  font_->Usage |= Dynamic ? TFlashFont::UsedByEditText : TFlashFont::UsedByStaticText;
  if (isWide_) font_->AddWideChars(wideText_);
  else font_->AddChars(text_);
}

void TFlashText::SetText(const std::string& text) {
  // Setting one form clears the other, so only one of the 8-bit and wide texts is ever written.
  text_ = text;
  wideText_.clear();
  isWide_ = false;
  RegisterChars();
}

void TFlashText::SetWideText(const std::u16string& text) {
  wideText_ = text;
  text_.clear();
  isWide_ = true;
  RegisterChars();
}

void TFlashText::SetFont(TFlashFont* font) {
  // The new font receives the current text's characters; the old font keeps those it had.
  font_ = font;
  RegisterChars();
}

void TFlashText::SetHeight(int32_t height) {
  // Scaled by the unit and checked to fit 16 bits; heightSet_ records that a height was given.
  height_ = Fit16(int64_t(height) * UnitFactor(), "text height");
  heightSet_ = true;
}

void TFlashText::SetPosition(int32_t x, int32_t y) {
  // Scaled in 64 bits so the product cannot overflow before the range check. AutoBounds is
  // switched on so the bounds come from the measured text.
  int64_t u = UnitFactor();
  auto t = [&](int64_t v) {
    v *= u;
    if (v < INT32_MIN || v > INT32_MAX) throw EConvertError("the text's position lies outside 32-bit twips");
    return int32_t(v);
  };
  x_ = t(x);
  y_ = t(y);
  AutoBounds = true;
}

void TFlashText::SetBounds(const TRectLTRB& r) {
  int64_t u = UnitFactor();
  auto t = [&](int64_t v) {
    v *= u;
    if (v < INT32_MIN || v > INT32_MAX) throw EConvertError("the text's bounds lie outside 32-bit twips");
    return int32_t(v);
  };
  bounds_ = {t(r.Left), t(r.Top), t(r.Right), t(r.Bottom)};
  // The bounds are fixed from now on, and their top-left corner becomes the position.
  x_ = bounds_.Left;
  y_ = bounds_.Top;
  AutoBounds = false;
}

// Scaled and clamped to the int32 range rather than refused.
void TFlashText::SetCharSpacing(int32_t v) { CharSpacing = int32_t(std::clamp<int64_t>(int64_t(v) * UnitFactor(), INT32_MIN, INT32_MAX)); }

void TFlashText::SetColor(uint32_t rgba) {
  color_.SetRGBA(rgba);
  hasColor_ = true;
}

void TFlashText::SetMaxLength(uint16_t n) {
  maxLength_ = n;
  hasMaxLength_ = true;
}

void TFlashText::SetMatrix(const TSWFMatrix& m) {
  matrix_.Assign(m);
  hasMatrix_ = true;
}

void TFlashText::TouchLayout() {
  // Any layout value also marks the font as needing layout metrics.
  hasLayout_ = true;
  if (font_) font_->SetHasLayout(true);
}

uint16_t TFlashText::LayoutValue(int32_t v, const char* what) const {
  return Fit16(int64_t(v) * UnitFactor(), what);
}

void TFlashText::SetAlign(uint8_t align) {
  // Only the low two bits are kept.
  align_ = align & 3;
  TouchLayout();
}
void TFlashText::SetIndent(int32_t v) {
  indent_ = LayoutValue(v, "indent");
  TouchLayout();
}
void TFlashText::SetLeading(int32_t v) {
  leading_ = LayoutValue(v, "leading");
  TouchLayout();
}
void TFlashText::SetLeftMargin(int32_t v) {
  leftMargin_ = LayoutValue(v, "left margin");
  TouchLayout();
}
void TFlashText::SetRightMargin(int32_t v) {
  rightMargin_ = LayoutValue(v, "right margin");
  TouchLayout();
}

TRectLTRB TFlashText::StaticBounds() {
  // Fixed bounds are returned as set, and without a font the box is empty at the position.
  if (!AutoBounds) return bounds_;
  if (!font_) return {x_, y_, x_, y_};
  auto ext = isWide_ ? font_->WideTextExtent(wideText_) : font_->TextExtent(text_);
  // The extent, measured at the font's size, is scaled to the text height; a font size of 0 gives
  // an empty box.
  double f = font_->Size() ? double(height_) / font_->Size() : 0;
  int32_t w = RoundScaled(ext.first * f), h = RoundScaled(ext.second * f);
  int64_t left = x_;
  // Alignment moves the left edge. With width 400 at x 1000 the box runs 1000 to 1400 for left,
  // 600 to 1000 for right, and 800 to 1200 for center or justify.
  if (align_ == AlignRight) left -= w;
  else if (align_ == AlignCenter || align_ == AlignJustify) left -= w / 2;
  auto c = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  return {c(left), y_, c(left + w), c(int64_t(y_) + h)};
}

void TFlashText::Assign(const TBasedSWFObject& source) {
  TFlashVisualObject::Assign(source);
  auto& s = AssignSource<TFlashText>(source);
  Dynamic = s.Dynamic;
  Multiline = s.Multiline, NoSelect = s.NoSelect, Password = s.Password, ReadOnly = s.ReadOnly;
  WordWrap = s.WordWrap, Border = s.Border, HTML = s.HTML, UseOutlines = s.UseOutlines, AutoSize = s.AutoSize;
  AutoBounds = s.AutoBounds;
  CharSpacing = s.CharSpacing;
  Variable = s.Variable;
  text_ = s.text_;
  wideText_ = s.wideText_;
  isWide_ = s.isWide_;
  // The font is shared, not copied.
  font_ = s.font_;
  height_ = s.height_;
  heightSet_ = s.heightSet_;
  x_ = s.x_, y_ = s.y_;
  bounds_ = s.bounds_;
  color_.SetRGBA(s.color_.RGBA());
  hasColor_ = s.hasColor_;
  maxLength_ = s.maxLength_;
  hasMaxLength_ = s.hasMaxLength_;
  matrix_.Assign(s.matrix_);
  hasMatrix_ = s.hasMatrix_;
  align_ = s.align_;
  indent_ = s.indent_, leading_ = s.leading_, leftMargin_ = s.leftMargin_, rightMargin_ = s.rightMargin_;
  hasLayout_ = s.hasLayout_;
}

void TFlashText::VisitIdRefs(const IdVisitor& fn) {
  // Reports the font's id only when the text has a font.
  if (!font_) return;
  uint16_t id = font_->GetCharacterId();
  fn(id);
}

void TFlashText::SetWriteVersion(int version) { writeVersion_ = version; }

void TFlashText::WriteToStream(TBitsEngine& be) {
  // Dynamic texts become edit texts and the others static texts.
  if (Dynamic) WriteEdit(be);
  else WriteStatic(be);
}

void TFlashText::WriteStatic(TBitsEngine& be) {
  if (!font_) throw EConvertError("text needs a font");
  // A static text needs metrics and loaded glyphs before its bounds and advances can be measured.
  if (!font_->MetricsRead()) font_->ReadMetrics();
  font_->LoadGlyphs();
  TRectLTRB b = StaticBounds();
  // A colour whose alpha is not 255 needs the DefineText2 form.
  bool alpha = hasColor_ && color_.A() != 255;
  std::unique_ptr<TSWFDefineText> tag = alpha ? std::make_unique<TSWFDefineText2>() : std::make_unique<TSWFDefineText>();
  tag->CharacterId = CharacterId;
  tag->TextBounds.SetRect(b.Left, b.Top, b.Right, b.Bottom);
  if (hasMatrix_) tag->TextMatrix.Assign(matrix_);
  std::u16string codes;
  if (isWide_) codes = wideText_;
  else
    for (char c : text_) codes += char16_t(uint8_t(c));
  // Advances and the ascent are in em units and are scaled by height / kFontEm.
  double scale = double(height_) / kFontEm;
  size_t pos = 0;
  // A do-while loop, so even an empty text writes one record; each record holds at most
  // kMaxEntries glyphs.
  do {
    TSWFTextRecord rec;
    rec.HasAlpha = alpha;
    // Only the first record carries font, height, colour and offsets; later records continue in
    // the same style.
    if (pos == 0) {
      rec.SetFontId(font_->GetCharacterId());
      rec.SetTextHeight(height_);
      auto& col = rec.TextColor();
      col.SetHasAlpha(alpha);
      // A fixed default colour is used when none was set.
      col.SetRGBA(hasColor_ ? color_.RGBA() : 0xFF000000u);
      // The baseline lies the scaled ascent below the top of the bounds.
      rec.SetYOffset(int32_t(std::clamp<int64_t>(int64_t(RoundScaled(font_->Ascent * scale)) + b.Top, INT32_MIN, INT32_MAX)));
      // An x offset is written only when it is not 0.
      if (b.Left != 0) rec.SetXOffset(b.Left);
    }
    size_t end = std::min(codes.size(), pos + TSWFTextRecord::kMaxEntries);
    for (; pos < end; ++pos) {
      // 8-bit text in a wide font is keyed by what the code page makes of it
      uint32_t code = !isWide_ && font_->WideChars ? CodePageUnit(uint8_t(codes[pos])) : codes[pos];
      TFlashChar* ch = font_->GetChar(code);
      int idx = ch ? font_->GlyphIndex(code) : -1;
      // A character of the text that the font no longer holds, or that is unused, stops the write.
      if (idx < 0) throw EConvertError("the font lost a character of the text");
      TSWFGlyphEntry e;
      e.GlyphIndex = uint16_t(idx);
      // Each advance is the glyph's scaled advance plus CharSpacing.
      e.GlyphAdvance = int32_t(std::clamp<int64_t>(int64_t(RoundScaled(ch->Advance * scale)) + CharSpacing, INT32_MIN, INT32_MAX));
      rec.GlyphEntries.push_back(e);
    }
    tag->TextRecords.push_back(std::move(rec));
  } while (pos < codes.size());
  // The bit widths are computed once all records are known.
  int gb = 0, ab = 0;
  tag->NeededBits(gb, ab);
  tag->GlyphBits = uint8_t(gb);
  tag->AdvanceBits = uint8_t(ab);
  tag->WriteToStream(be);
}

void TFlashText::WriteEdit(TBitsEngine& be) {
  TSWFDefineEditText tag;
  int version = writeVersion_ ? writeVersion_ : movie_ ? movie_->Version : 6;
  tag.SWFVersion = version;
  tag.CharacterId = CharacterId;
  // With AutoBounds the field is a zero-size box at the position.
  if (AutoBounds) tag.Bounds.SetRect(x_, y_, x_, y_);
  else tag.Bounds.SetRect(bounds_.Left, bounds_.Top, bounds_.Right, bounds_.Bottom);
  tag.AutoSize = AutoSize;
  tag.Border = Border;
  tag.HTML = HTML;
  tag.Multiline = Multiline;
  tag.NoSelect = NoSelect;
  tag.Password = Password;
  tag.ReadOnly = ReadOnly;
  tag.WordWrap = WordWrap;
  // A font that is not a device font always makes the field use outlines, and outlines need loaded
  // glyphs.
  tag.UseOutlines = UseOutlines || (font_ && !font_->Device);
  if (font_) {
    tag.HasFont = true;
    tag.FontID = font_->GetCharacterId();
    tag.FontHeight = height_;
    if (tag.UseOutlines) font_->LoadGlyphs();
  }
  if (hasColor_) tag.TextColor().SetRGBA(color_.RGBA());
  if (hasMaxLength_) {
    tag.HasMaxLength = true;
    tag.MaxLength = maxLength_;
  }
  if (hasLayout_) {
    tag.HasLayout = true;
    tag.Align = align_;
    tag.LeftMargin = leftMargin_;
    tag.RightMargin = rightMargin_;
    tag.Indent = indent_;
    tag.Leading = leading_;
  }
  tag.VariableName = version > 5 ? CodePageToUTF8(Variable) : Variable;
  std::string open, close;
  // HTML text is wrapped in the font's face, bold and italic tags, closed in reverse order: <font
  // face="..."><b><i>text</i></b></font>.
  if (HTML && font_) {
    open = "<font face=\"" + CodePageToUTF8(font_->Name) + "\">";
    if (font_->Bold) open += "<b>";
    if (font_->Italic) open += "<i>";
    if (font_->Italic) close += "</i>";
    if (font_->Bold) close += "</b>";
    close += "</font>";
  }
  // The text is carried as UTF-8 here and converted back to the code page only for versions up to
  // 5.
  std::string text = isWide_ ? WideToUTF8(wideText_) : CodePageToUTF8(text_);
  // An HTML field gets text even when it is empty, so that its wrapper is written.
  if (!text.empty() || HTML) {
    tag.HasText = true;
    if (version > 5) tag.WideInitialText = open + text + close;
    else tag.InitialText = UTF8ToCodePage(open + text + close);
  }
  tag.WriteToStream(be);
}

void TFlashText::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  TFlashIDObject::ReadFromXML(node, settings);
  // Texts are dynamic unless the Dynamic attribute says otherwise; HTML forces dynamic further
  // down.
  Dynamic = GetAttrBool(node, "Dynamic", true);
  if (HasAttr(node, "Align")) {
    std::string a = GetAttrText(node, "Align");
    if (SameText(a, "Left")) SetAlign(AlignLeft);
    else if (SameText(a, "Right")) SetAlign(AlignRight);
    else if (SameText(a, "Center")) SetAlign(AlignCenter);
    else if (SameText(a, "Justify")) SetAlign(AlignJustify);
    else ThrowAttrError(node, "Align", "is none of Left, Right, Center and Justify");
  }
  auto coord = [&](const char* name) { return HasAttr(node, name) ? GetCoordAttr(node, name) : 0; };
  // XMax chooses between fixed bounds, with AutoSize off by default, and a position, with AutoSize
  // on by default.
  if (HasAttr(node, "XMax")) {
    TRectLTRB r{coord("XMin"), coord("YMin"), coord("XMax"), coord("YMax")};
    SetBounds(r);
    AutoSize = GetAttrBool(node, "AutoSize", false);
  } else {
    SetPosition(coord("XMin"), coord("YMin"));
    AutoSize = GetAttrBool(node, "AutoSize", true);
  }
  Border = GetAttrBool(node, "Border", false);
  if (HasAttr(node, "Color")) SetColor(GetRGBAAttr(node, "Color"));
  // CharSpacing is 0 when the attribute is absent.
  SetCharSpacing(coord("CharSpacing"));
  if (HasAttr(node, "Indent")) SetIndent(coord("Indent"));
  if (HasAttr(node, "Leading")) SetLeading(coord("Leading"));
  if (HasAttr(node, "LeftMargin")) SetLeftMargin(coord("LeftMargin"));
  if (HasAttr(node, "RightMargin")) SetRightMargin(coord("RightMargin"));
  HTML = GetAttrBool(node, "HTML", false);
  if (HTML) Dynamic = true;
  if (HasAttr(node, "MaxLength")) SetMaxLength(uint16_t(GetAttrInt(node, "MaxLength", 0, 0xFFFF)));
  Multiline = GetAttrBool(node, "Multiline", false);
  NoSelect = GetAttrBool(node, "NoSelect", false);
  Password = GetAttrBool(node, "Password", false);
  ReadOnly = GetAttrBool(node, "ReadOnly", false);
  if (HasAttr(node, "Variable")) Variable = GetAttrText(node, "Variable");
  UseOutlines = GetAttrBool(node, "UseOutlines", true);
  WordWrap = GetAttrBool(node, "WordWrap", false);
  XmlNode matrix;
  XmlNode value;
  XmlNode fontChild;
  for (XmlNode c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (SameText(c.name(), "Matrix")) matrix = c;
    else if (SameText(c.name(), "Value")) value = c;
    else if (SameText(c.name(), "Font")) fontChild = c;
  }
  if (matrix) {
    TSWFMatrix m;
    m.SetRecord(ReadMatrixNode(node, matrix.name()));
    SetMatrix(m);
  }
  // the font: by name or id, else a child read by a new font, else the movie's last
  TFlashFont* font = nullptr;
  if (HasAttr(node, "FontIDStr") || HasAttr(node, "FontID")) {
    uint16_t id;
    const char* attr = HasAttr(node, "FontIDStr") ? "FontIDStr" : "FontID";
    // A FontIDStr must name a font defined earlier. Its id comes through IDByName, which keeps
    // only the low 16 bits.
    if (HasAttr(node, "FontIDStr")) {
      int v = movie_ ? movie_->IDByName(GetAttrText(node, "FontIDStr")) : -1;
      if (v < 0) ThrowAttrError(node, attr, "names no font defined before the text");
      id = uint16_t(v);
    } else {
      id = uint16_t(GetAttrInt(node, "FontID", 0, 0xFFFF));
    }
    // The id must belong to a font that is already in the movie.
    font = movie_ ? movie_->FontList().GetByID(id) : nullptr;
    if (!font) ThrowAttrError(node, attr, "names no font defined before the text");
  } else if (movie_) {
    if (fontChild) {
      // defined where the text stands, before it
      TFlashFont* child = movie_->AddFont();
      child->ReadFromXML(fontChild, settings);
      // The child font is moved before the text, so it is defined first in the movie.
      movie_->MoveBefore(child, this);
    }
    // Takes the movie's last font, which is the child just read when there is one.
    font = movie_->FontList().Last();
  }
  // Only a dynamic text may lack a font.
  if (!font && !Dynamic) throw EConvertError("text needs a font");
  font_ = font;
  if (HasAttr(node, "Height")) SetHeight(int32_t(GetAttrInt(node, "Height", 0, INT32_MIN, INT32_MAX)));
  else height_ = font ? font->Size() : Fit16(int64_t(12) * UnitFactor(), "text height");
  // Layout values read earlier had no font yet, so the flag is passed on to the font now.
  if (hasLayout_ && font_) font_->SetHasLayout(true);
  // the text: character data is wide text, plain text the 8-bit form
  if (value) {
    XmlNode only = value.first_child();
    // A single CDATA child means wide text.
    if (only && only.type() == pugi::node_cdata && !only.next_sibling())
      SetWideText(UTF8ToWide(only.value()));
    else {
      // plain text is 8-bit, unless the code page cannot hold it: then it is
      // taken as it is rather than with question marks
      std::string text = NodeText(value);
      std::string bytes = XmlTextToBytes(text);
      // The text stays 8-bit only when its bytes turn back into the same text; otherwise it is
      // taken as wide text.
      if (BytesToXmlText(bytes) == text) SetText(bytes);
      else SetWideText(UTF8ToWide(text));
    }
  } else {
    // With no Value the text keeps its current content, and the font still learns how it is used.
    RegisterChars();
  }
  if (HasAttr(node, "Depth") && movie_) {
    uint16_t depth = uint16_t(GetAttrInt(node, "Depth", 1, 0xFFFF));
    // With a Depth the text is placed at once, and its IDStr maps to depth << 16 | id, overwriting
    // any earlier entry; IDByName still yields the id.
    movie_->PlaceObject(this, depth);
    if (auto* names = movie_->NameTable(); names && HasAttr(node, "IDStr"))
      (*names)[GetAttrText(node, "IDStr")] = (uint32_t(depth) << 16) | GetCharacterId();
  }
}

}  // namespace quorral
