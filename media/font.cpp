// Installed fonts through fontconfig (which face) and FreeType (what is in it).
#include "media/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_FONT_FORMATS_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

namespace quorral {

namespace {

// Guards FreeType, fontconfig, the lookup counter and Find's caches; it is a plain std::mutex, so
// code holding it must not call anything that takes it again, such as Open.
std::mutex& FontMutex() {
  static std::mutex m;
  return m;
}

// The one FreeType library of the process (under FontMutex).
FT_Library Library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) throw EMediaError("FreeType cannot be started");
    return l;
  }();
  return lib;
}

// Halves rounded up, whatever the sign.
int64_t FloorDiv(int64_t a, int64_t b) {
  // C++ division truncates towards zero, so a negative quotient with a remainder is one too high;
  // stepping down gives floor division, e.g. -3 / 2 gives -1, then -2.
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Floor of (a + b + 1) / 2, summed in 64 bits so it cannot overflow: 1 and 2 give 2, -1 and -2
// give -1, so an exact half goes towards positive.
int32_t Midpoint(int32_t a, int32_t b) { return int32_t(FloorDiv(int64_t(a) + b + 1, 2)); }

// The character set as a language fontconfig can prefer faces for.
const char* CharSetLanguage(uint8_t charSet) {
  // Only these ten sets add a language to the pattern; any other, ANSI and default included,
  // leaves the choice to name, weight and slant.
  switch (charSet) {
    case 128: return "ja";
    case 129: return "ko";
    case 134: return "zh-cn";
    case 136: return "zh-tw";
    case 161: return "el";
    case 162: return "tr";
    case 177: return "he";
    case 178: return "ar";
    case 204: return "ru";
    case 222: return "th";
    default: return nullptr;
  }
}

std::string Lower(std::string s) {
  for (auto& c : s) c = char(std::tolower(uint8_t(c)));
  return s;
}

}  // namespace

int32_t ScaleFontUnits(int64_t v, int unitsPerEm) {
  constexpr int64_t kLimit = int64_t(1) << 40;  // far beyond any real outline; keeps the product in range
  v = std::clamp(v, -kLimit, kLimit);
  int64_t em = std::max(unitsPerEm, 1);
  // Computes floor(v * 1024 / em + 1/2) exactly in integers: v = 1000 at em 2048 gives (2048000 +
  // 2048) / 4096 = 500, and v = -1 gives 0, since -0.5 rounds up.
  int64_t r = FloorDiv(2 * v * kFontEm + em, 2 * em);
  constexpr int64_t kMax = int64_t(1) << 30;
  return int32_t(std::clamp(r, -kMax, kMax));
}

TLogFont BuildLogFont(const std::string& name, bool bold, bool italic, uint8_t charSet, bool outlines) {
  TLogFont f;
  size_t n = 0, chars = 0;
  // Counts characters by their UTF-8 lead bytes (continuation bytes are 10xxxxxx) and stops on the
  // 32nd, so the cut keeps 31 whole characters and never splits a sequence; 40 ASCII letters leave
  // n = 31.
  for (; n < name.size(); ++n)
    if ((uint8_t(name[n]) & 0xC0) != 0x80 && ++chars > TLogFont::kMaxFaceName) break;
  f.FaceName = name.substr(0, n);
  f.Height = -kFontEm;
  f.Weight = bold ? 700 : 400;
  f.Italic = italic ? 1 : 0;
  f.CharSet = charSet;
  f.OutPrecision = outlines ? 4 : 3;
  return f;
}

// Keeps FreeType types out of the header; Data must outlive Face, since FreeType reads a memory
// face from the buffer it was given without copying it.
struct TFontFace::TImpl {
  FT_Face Face = nullptr;
  std::vector<uint8_t> Data;  // the bytes of a face made from memory
  // Releasing a face touches the shared library, so it is done under the mutex; a null Face, as
  // left by a failed open, is skipped.
  ~TImpl() {
    if (Face) {
      std::lock_guard<std::mutex> lock(FontMutex());
      FT_Done_Face(Face);
    }
  }
};

TFontFace::~TFontFace() = default;

int32_t TFontFace::Scale(int64_t v) const { return ScaleFontUnits(v, unitsPerEm_); }

// impl_ is set before opening, so any throw below leaves the face owned by impl_ and released when
// the half-built TFontFace is destroyed.
void TFontFace::Open(const std::string& fileName, const uint8_t* data, size_t size, long index) {
  fileName_ = fileName;
  impl_ = std::make_unique<TImpl>();
  FT_Error err;
  {
    std::lock_guard<std::mutex> lock(FontMutex());
    // A non-null data pointer selects the memory path; the bytes are copied first, so the caller
    // may free its buffer afterwards.
    if (data) {
      impl_->Data.assign(data, data + size);
      err = FT_New_Memory_Face(Library(), impl_->Data.data(), FT_Long(impl_->Data.size()), index, &impl_->Face);
    } else {
      err = FT_New_Face(Library(), fileName.c_str(), index, &impl_->Face);
    }
  }
  if (err != 0 || !impl_->Face) {
    impl_->Face = nullptr;
    throw EMediaError("cannot read the font file " + fileName + " (FreeType error " + std::to_string(err) + ")");
  }
  FT_Face face = impl_->Face;
  if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0)
    throw EMediaError("the font file " + fileName + " has no outlines");
  unitsPerEm_ = face->units_per_EM;
  family_ = face->family_name ? face->family_name : "";
  const char* format = FT_Get_Font_Format(face);
  cubic_ = format && (std::string(format) == "CFF" || std::string(format) == "Type 1" ||
                      std::string(format) == "CID Type 1");
  // Windows' ascent and descent come from the OS/2 "win" values; hhea (or
  // what FreeType has) when there is none.
  int64_t asc = face->ascender, desc = -int64_t(face->descender);
  // A table with version 0xFFFF counts as absent; the win values replace the defaults only when at
  // least one of them is nonzero.
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
      os2 && os2->version != 0xFFFF && (os2->usWinAscent | os2->usWinDescent) != 0) {
    asc = os2->usWinAscent;
    desc = os2->usWinDescent;
  }
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF)
    metrics_.AvgCharWidth = std::max<int32_t>(0, Scale(os2->xAvgCharWidth));
  // E.g. usWinAscent 1854 and usWinDescent 434 at em 2048 scale to 927 and 217, giving an internal
  // leading of 927 + 217 - 1024 = 120.
  metrics_.Ascent = Scale(asc);
  metrics_.Descent = Scale(desc);
  metrics_.InternalLeading = metrics_.Ascent + metrics_.Descent - kFontEm;
}

std::unique_ptr<TFontFace> TFontFace::FromFile(const std::string& fileName, long index) {
  std::unique_ptr<TFontFace> f(new TFontFace());
  f->Open(fileName, nullptr, 0, index);
  return f;
}

std::unique_ptr<TFontFace> TFontFace::FromMemory(const std::string& name, const uint8_t* data, size_t size,
                                                 long index) {
  std::unique_ptr<TFontFace> f(new TFontFace());
  // A null pointer becomes a pointer to one static byte with size 0, so Open still takes the
  // memory path and hands FreeType an empty buffer, instead of opening a file called `name`.
  static const uint8_t kEmpty = 0;
  f->Open(name, data ? data : &kEmpty, data ? size : 0, index);
  return f;
}

namespace {
size_t lookups = 0;
}

size_t TFontFace::Lookups() {
  std::lock_guard<std::mutex> lock(FontMutex());
  return lookups;
}

TFontFace& TFontFace::Find(const TLogFont& font) {
  // Faces stay open for the process: lookups by description, faces by file.
  static std::map<std::string, TFontFace*> byRequest;
  static std::map<std::string, std::unique_ptr<TFontFace>> byFile;
  // The name is lowercased, so "Arial" and "arial" share an entry; weights 600 and 700 share one
  // too, as Bold() is a weight of 600 or more.
  std::string key = Lower(font.FaceName) + '\n' + char('0' + font.Bold()) + char('0' + (font.Italic != 0)) + '\n' +
                    std::to_string(font.CharSet);
  std::string file, label;
  int index = 0;
  {
    std::lock_guard<std::mutex> lock(FontMutex());
    if (auto it = byRequest.find(key); it != byRequest.end()) return *it->second;
    ++lookups;
    static bool started = FcInit() == FcTrue;
    if (!started) throw EMediaError("fontconfig cannot be started");
    FcPattern* pat = FcPatternCreate();
    if (!font.FaceName.empty())
      FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(font.FaceName.c_str()));
    FcPatternAddInteger(pat, FC_WEIGHT, font.Bold() ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat, FC_SLANT, font.Italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
    if (const char* lang = CharSetLanguage(font.CharSet))
      FcPatternAddString(pat, FC_LANG, reinterpret_cast<const FcChar8*>(lang));
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pat, &result);
    FcPatternDestroy(pat);
    FcChar8* path = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path) {
      file = reinterpret_cast<const char*>(path);
      if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    }
    if (match) FcPatternDestroy(match);
    if (file.empty()) throw EMediaError("no installed font matches \"" + font.FaceName + "\"");
    // Faces are shared by file and face index, so different requests that fontconfig resolves to
    // the same face open it only once.
    label = file + '#' + std::to_string(index);
    if (auto it = byFile.find(label); it != byFile.end()) {
      byRequest[key] = it->second.get();
      return *it->second;
    }
  }
  // The lock is dropped first because Open takes FontMutex itself and std::mutex is not recursive.
  auto face = FromFile(file, index);
  std::lock_guard<std::mutex> lock(FontMutex());
  TFontFace* p = face.get();
  byFile.emplace(label, std::move(face));
  byRequest[key] = p;
  return *p;
}

bool TFontFace::HasChar(uint32_t code) const { return FT_Get_Char_Index(impl_->Face, code) != 0; }

size_t TFontFace::GlyphCount() const { return size_t(std::max<FT_Long>(impl_->Face->num_glyphs, 0)); }

TGlyphOutline TFontFace::GlyphAt(uint32_t index) const {
  if (index >= GlyphCount()) throw EMediaError(fileName_ + " has no glyph " + std::to_string(index));
  return Outline(index, true, index);
}

TGlyphOutline TFontFace::Glyph(uint32_t code) const {
  FT_UInt index = FT_Get_Char_Index(impl_->Face, code);
  // An unmapped code loads glyph 0 (.notdef) for its advance, with Present false so no outline is
  // emitted.
  return Outline(index, index != 0, code);
}

TGlyphOutline TFontFace::Outline(uint32_t index, bool present, uint32_t code) const {
  TGlyphOutline out;
  FT_Face face = impl_->Face;
  out.Present = present;
  // Glyphs load in font units with no hinting, bitmap or face transform; Scale rounds each
  // coordinate once into the 1024 em.
  constexpr FT_Int32 kFlags = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM;
  if (FT_Load_Glyph(face, index, kFlags) != 0) {
    if (index == 0) return out;  // no .notdef either: no advance
    throw EMediaError("cannot read the glyph of character " + std::to_string(code) + " from " + fileName_);
  }
  FT_GlyphSlot slot = face->glyph;
  out.Advance = Scale(slot->metrics.horiAdvance);
  if (!out.Present || slot->format != FT_GLYPH_FORMAT_OUTLINE) return out;

  const FT_Outline& ol = slot->outline;
  auto emit = [&](TOutlineCommand::EKind kind, std::initializer_list<std::pair<int32_t, int32_t>> pts) {
    TOutlineCommand c;
    c.Kind = kind;
    int i = 0;
    for (auto& p : pts) {
      c.X[i] = p.first;
      c.Y[i] = -p.second;  // SWF y grows downwards
      ++i;
    }
    out.Commands.push_back(c);
  };
  int first = 0;
  for (int ci = 0; ci < ol.n_contours; ++ci) {
    // contours holds each contour's last point index, so a contour spans first..last and the next
    // one begins after it.
    int last = ol.contours[ci];
    if (last < first || last >= ol.n_points) break;  // a damaged contour table
    int n = last - first + 1;
    auto pt = [&](int k) {
      const FT_Vector& v = ol.points[first + k];
      return std::pair<int32_t, int32_t>(Scale(v.x), Scale(v.y));
    };
    auto tag = [&](int k) { return FT_CURVE_TAG(ol.tags[first + k]); };
    if (n < 2) {
      first = last + 1;
      continue;  // a lone point draws nothing
    }
    // The start: the first point on the curve, or the midpoint of two conic ends.
    std::pair<int32_t, int32_t> start;
    int from = 0, to = n;  // the points walked after the start
    // If point 0 is on the curve it starts and the walk begins at 1; else an on-curve last point
    // starts and is left out of the walk; else both ends are conic controls and their rounded
    // midpoint is the implied start.
    if (tag(0) == FT_CURVE_TAG_ON) {
      start = pt(0);
      from = 1;
    } else if (tag(n - 1) == FT_CURVE_TAG_ON) {
      start = pt(n - 1);
      to = n - 1;
    } else {
      auto a = pt(0), b = pt(n - 1);
      start = {Midpoint(a.first, b.first), Midpoint(a.second, b.second)};
    }
    emit(TOutlineCommand::Move, {start});
    auto pen = start;
    std::vector<std::pair<int32_t, int32_t>> conics, cubics;
    // Consecutive conic controls imply an on-curve point at each rounded midpoint: controls (0,0),
    // (10,0) then anchor (20,10) emit Quadratic((0,0),(5,0)) and Quadratic((10,0),(20,10)), before
    // y is negated.
    auto flushConics = [&](std::pair<int32_t, int32_t> anchor) {
      for (size_t i = 0; i < conics.size(); ++i) {
        auto a = i + 1 < conics.size()
                     ? std::pair<int32_t, int32_t>(Midpoint(conics[i].first, conics[i + 1].first),
                                                   Midpoint(conics[i].second, conics[i + 1].second))
                     : anchor;
        emit(TOutlineCommand::Quadratic, {conics[i], a});
      }
      conics.clear();
      pen = anchor;
    };
    // An on-curve point ends whatever run is pending: a quadratic run through flushConics, a cubic
    // run with its one or two controls (one control used twice), otherwise a line, skipped when
    // the point equals the pen.
    auto onPoint = [&](std::pair<int32_t, int32_t> p) {
      if (!conics.empty()) {
        flushConics(p);
      } else if (!cubics.empty()) {
        auto c1 = cubics[0], c2 = cubics.size() > 1 ? cubics[1] : cubics[0];
        emit(TOutlineCommand::Cubic, {c1, c2, p});
        cubics.clear();
        pen = p;
      } else if (p != pen) {
        emit(TOutlineCommand::Line, {p});
        pen = p;
      }
    };
    for (int k = from; k < to; ++k) {
      auto p = pt(k);
      switch (tag(k)) {
        case FT_CURVE_TAG_ON: onPoint(p); break;
        case FT_CURVE_TAG_CONIC:
          if (!cubics.empty()) onPoint(cubics.back());  // a damaged run: end it where it is
          conics.push_back(p);
          break;
        default:  // cubic control
          if (!conics.empty()) flushConics(conics.back());
          cubics.push_back(p);
          if (cubics.size() > 2) {  // more than two controls: not a valid run
            auto keep = cubics.back();
            cubics.pop_back();
            onPoint(keep);
          }
          break;
      }
    }
    // Returning to the start draws the closing segment and ends any pending run there; nothing is
    // drawn when the pen already stands on it.
    onPoint(start);  // closes the contour
    first = last + 1;
  }
  return out;
}

int32_t TFontFace::Kerning(uint32_t left, uint32_t right) const {
  FT_Face face = impl_->Face;
  if (!FT_HAS_KERNING(face)) return 0;
  FT_UInt l = FT_Get_Char_Index(face, left), r = FT_Get_Char_Index(face, right);
  if (l == 0 || r == 0) return 0;
  FT_Vector v{};
  // Kerning is read in font units and scaled like every other value; an unmapped character, a face
  // without kerning or a FreeType error all give 0.
  if (FT_Get_Kerning(face, l, r, FT_KERNING_UNSCALED, &v) != 0) return 0;
  return Scale(v.x);
}

// Both go through Find, so they share its cache and throw when no installed font matches.
TFontMetrics ReadFontMetrics(const TLogFont& font) { return TFontFace::Find(font).Metrics(); }

TGlyphOutline ReadGlyphOutline(const TLogFont& font, uint32_t code) { return TFontFace::Find(font).Glyph(code); }

}  // namespace quorral
