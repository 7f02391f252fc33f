// Installed fonts: a logical font description, the face fontconfig finds for
// it, and what FreeType reads from that face at an em of 1024 units: vertical
// metrics, glyph outlines (y growing downwards) and advances, kerning.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/media_file.h"

namespace quorral {

// The em square every outline, advance and metric is given in.
constexpr int32_t kFontEm = 1024;

// A logical font description, with the fields of the platform record that
// both the font object and drawing (metafile fonts) fill in.
struct TLogFont {
  int32_t Height = 0;  // negative: character height; positive: cell height
  int32_t Width = 0;
  int32_t Escapement = 0;   // tenths of a degree
  int32_t Orientation = 0;  // tenths of a degree
  int32_t Weight = 0;       // 400 normal, 700 bold; 0 default
  uint8_t Italic = 0;
  uint8_t Underline = 0;
  uint8_t StrikeOut = 0;
  uint8_t CharSet = 0;  // 0 ANSI, 1 default, 128 ShiftJIS, 129 Hangul, 134 GB2312, 136 Big5...
  uint8_t OutPrecision = 0;
  uint8_t ClipPrecision = 0;
  uint8_t Quality = 0;
  uint8_t PitchAndFamily = 0;
  std::string FaceName;  // UTF-8, at most kMaxFaceName characters

  static constexpr size_t kMaxFaceName = 31;
  bool Bold() const { return Weight >= 600; }
  bool operator==(const TLogFont&) const = default;
};

// The description of an installed font for a font object: the requested face
// name (cut to the record's length), height -1024, weight 700 or 400, italic,
// output precision 4 when outlines are wanted, else 3.
TLogFont BuildLogFont(const std::string& name, bool bold, bool italic, uint8_t charSet, bool outlines);

// Vertical metrics in 1024-unit em space.
struct TFontMetrics {
  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t InternalLeading = 0;  // Ascent + Descent - 1024
  int32_t AvgCharWidth = 0;     // xAvgCharWidth of the OS/2 table; 0 without one
};

// One outline command; points are in 1024-unit em space with y downwards.
struct TOutlineCommand {
  enum EKind : uint8_t { Move, Line, Quadratic, Cubic } Kind = Move;
  // Move/Line: P[0]; Quadratic: control P[0], anchor P[1]; Cubic: P[0], P[1], anchor P[2].
  int32_t X[3] = {}, Y[3] = {};
};

struct TGlyphOutline {
  std::vector<TOutlineCommand> Commands;  // contours closed; empty for a blank
  int32_t Advance = 0;                    // horizontal advance, 1024-unit em
  bool Present = true;                    // false: the face lacks the character (.notdef advance, no outline)
};

// An open face. Faces found by description live as long as the process.
class TFontFace {
public:
  ~TFontFace();
  TFontFace(const TFontFace&) = delete;
  TFontFace& operator=(const TFontFace&) = delete;

  // The installed face fontconfig picks for the description's face name,
  // weight and slant (the character set as a language hint). Lookups are
  // cached per (name, bold, italic, character set). EMediaError when no font
  // at all matches.
  static TFontFace& Find(const TLogFont& font);
  // How often fontconfig was asked (lookups the cache did not answer).
  static size_t Lookups();
  // A face from a font file or from bytes (the first face, or `index`).
  static std::unique_ptr<TFontFace> FromFile(const std::string& fileName, long index = 0);
  static std::unique_ptr<TFontFace> FromMemory(const std::string& name, const uint8_t* data, size_t size,
                                               long index = 0);

  // The family the face has: another than asked for when fontconfig substituted.
  const std::string& Family() const { return family_; }
  const std::string& FileName() const { return fileName_; }
  int UnitsPerEm() const { return unitsPerEm_; }
  // True for cubic (CFF) outlines.
  bool CubicOutlines() const { return cubic_; }

  // usWinAscent/usWinDescent of the OS/2 table (hhea without one), scaled.
  TFontMetrics Metrics() const { return metrics_; }
  bool HasChar(uint32_t code) const;
  // Outline and advance of a character: unhinted font units, one rounding
  // per point into the 1024 em, quadratic runs split at rounded midpoints.
  TGlyphOutline Glyph(uint32_t code) const;
  // Glyphs by their index in the face (0 is .notdef), as the face has them.
  size_t GlyphCount() const;
  TGlyphOutline GlyphAt(uint32_t index) const;
  // The kerning of a pair (FreeType's kerning table), scaled; 0 without one.
  int32_t Kerning(uint32_t left, uint32_t right) const;

private:
  TFontFace() = default;
  void Open(const std::string& fileName, const uint8_t* data, size_t size, long index);
  int32_t Scale(int64_t v) const;
  TGlyphOutline Outline(uint32_t index, bool present, uint32_t code) const;

  struct TImpl;
  std::unique_ptr<TImpl> impl_;
  std::string family_, fileName_;
  int unitsPerEm_ = 2048;
  bool cubic_ = false;
  TFontMetrics metrics_;
};

// The names of the font routines, over the face found for a description.
TFontMetrics ReadFontMetrics(const TLogFont& font);
TGlyphOutline ReadGlyphOutline(const TLogFont& font, uint32_t code);

// Font units to the 1024 em, halves rounded up, clamped to 32 bits.
int32_t ScaleFontUnits(int64_t v, int unitsPerEm);

}  // namespace quorral
