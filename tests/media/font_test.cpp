// Installed fonts: the face fontconfig finds, metrics and advances from the
// font files themselves, outlines against FreeType's own decomposition, and
// the scaling into the 1024 em.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <string>
#include <vector>

#include "media/font.h"
#include "tests/pinned_fonts.h"

using namespace quorral;

namespace {

TFontFace& Face(const std::string& name, bool bold = false, bool italic = false, uint8_t charSet = 0) {
  return TFontFace::Find(BuildLogFont(name, bold, italic, charSet, true));
}

// The points FreeType's own decomposition gives, scaled to the 1024 em with
// y downwards: one entry per segment end and control.
struct TFreeTypePath {
  std::vector<std::pair<char, std::vector<std::pair<double, double>>>> Segments;
  double Scale = 1;
};

std::pair<double, double> P(const FT_Vector* v, double s) { return {v->x * s, -v->y * s}; }

TFreeTypePath Decompose(const std::string& file, uint32_t code) {
  FT_Library lib;
  EXPECT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  EXPECT_EQ(FT_New_Face(lib, file.c_str(), 0, &face), 0);
  TFreeTypePath path;
  path.Scale = 1024.0 / face->units_per_EM;
  EXPECT_EQ(FT_Load_Char(face, code, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
  FT_Outline_Funcs f{};
  f.move_to = [](const FT_Vector* to, void* u) {
    auto* p = static_cast<TFreeTypePath*>(u);
    p->Segments.push_back({'M', {P(to, p->Scale)}});
    return 0;
  };
  f.line_to = [](const FT_Vector* to, void* u) {
    auto* p = static_cast<TFreeTypePath*>(u);
    p->Segments.push_back({'L', {P(to, p->Scale)}});
    return 0;
  };
  f.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* u) {
    auto* p = static_cast<TFreeTypePath*>(u);
    p->Segments.push_back({'Q', {P(c, p->Scale), P(to, p->Scale)}});
    return 0;
  };
  f.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* u) {
    auto* p = static_cast<TFreeTypePath*>(u);
    p->Segments.push_back({'C', {P(c1, p->Scale), P(c2, p->Scale), P(to, p->Scale)}});
    return 0;
  };
  EXPECT_EQ(FT_Outline_Decompose(&face->glyph->outline, &f, &path), 0);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return path;
}

// FreeType's path without lines that go nowhere once rounded (FreeType always
// closes a contour with a line; ours does only where the pen is elsewhere).
TFreeTypePath WithoutEmptyLines(const TFreeTypePath& in) {
  TFreeTypePath out;
  std::pair<double, double> pen{};
  for (auto& s : in.Segments) {
    auto end = s.second.back();
    bool empty = s.first == 'L' && std::lround(end.first) == std::lround(pen.first) &&
                 std::lround(end.second) == std::lround(pen.second);
    if (!empty) out.Segments.push_back(s);
    pen = end;
  }
  return out;
}

}  // namespace

TEST(InstalledFonts, DejaVuMetricsAndAdvancesComeFromTheFontFile) {
  TFontFace& f = Face("DejaVu Sans");
  EXPECT_EQ(f.Family(), "DejaVu Sans");
  EXPECT_EQ(f.UnitsPerEm(), 2048);
  EXPECT_FALSE(f.CubicOutlines());
  // usWinAscent 1901 and usWinDescent 483 of 2048, halves rounded up
  EXPECT_EQ(f.Metrics().Ascent, 951);
  EXPECT_EQ(f.Metrics().Descent, 242);
  EXPECT_EQ(f.Metrics().InternalLeading, 169);
  // xAvgCharWidth 1038 of 2048: what a font width stretches against
  EXPECT_EQ(f.Metrics().AvgCharWidth, 519);
  // hmtx advances x 1024 / 2048: 'l' (569), 'o' (1253) and the space (651) end in a half
  struct Case {
    uint32_t code;
    int32_t advance;
  };
  for (Case c : std::vector<Case>{{'H', 770}, {'e', 630}, {'l', 285}, {'o', 627}, {' ', 326}})
    EXPECT_EQ(f.Glyph(c.code).Advance, c.advance) << char(c.code);
  EXPECT_EQ(ReadFontMetrics(BuildLogFont("DejaVu Sans", false, false, 0, true)).Ascent, 951);
}

TEST(InstalledFonts, ContoursAreClosedMirroredAndBlankGlyphsEmpty) {
  TFontFace& f = Face("DejaVu Sans");
  struct Case {
    uint32_t code;
    int contours;
  };
  for (Case c : std::vector<Case>{{'O', 2}, {'H', 1}, {'B', 3}, {' ', 0}, {0x3000, 0}}) {
    TGlyphOutline g = f.Glyph(c.code);
    int moves = 0;
    for (auto& cmd : g.Commands) moves += cmd.Kind == TOutlineCommand::Move;
    EXPECT_EQ(moves, c.contours) << c.code;
  }
  // every contour ends where it started
  TGlyphOutline o = f.Glyph('O');
  int32_t sx = 0, sy = 0, px = 0, py = 0;
  int32_t minY = 0;
  for (size_t i = 0; i <= o.Commands.size(); ++i) {
    if (i == o.Commands.size() || o.Commands[i].Kind == TOutlineCommand::Move) {
      if (i > 0) {
        EXPECT_TRUE(px == sx && py == sy) << "contour before command " << i;
      }
      if (i == o.Commands.size()) break;
      sx = px = o.Commands[i].X[0];
      sy = py = o.Commands[i].Y[0];
      continue;
    }
    auto& c = o.Commands[i];
    int last = c.Kind == TOutlineCommand::Line ? 0 : c.Kind == TOutlineCommand::Quadratic ? 1 : 2;
    px = c.X[last];
    py = c.Y[last];
    minY = std::min(minY, py);
  }
  // the letter stands above the baseline: y grows downwards
  EXPECT_LT(minY, -700);
  TGlyphOutline h = f.Glyph('H');
  for (auto& c : h.Commands) EXPECT_LE(c.Y[0], 0);
}

TEST(InstalledFonts, OutlinesFollowFreeTypesDecomposition) {
  // TrueType quadratics split at rounded midpoints, CFF cubics passed on:
  // every point within one unit of FreeType's own (unrounded) path
  struct Case {
    const char* family;
    uint32_t code;
    char curve;
  };
  for (Case c : std::vector<Case>{{"DejaVu Sans", 'O', 'Q'},
                                  {"DejaVu Sans", 'g', 'Q'},
                                  {"DejaVu Sans", 0x3C9, 'Q'},
                                  {"FreeSans", 'O', 'C'},
                                  {"FreeSans", 'S', 'C'}}) {
    TFontFace& f = Face(c.family);
    EXPECT_EQ(f.CubicOutlines(), c.curve == 'C') << c.family;
    TFreeTypePath ft = WithoutEmptyLines(Decompose(f.FileName(), c.code));
    std::vector<TOutlineCommand> ours = f.Glyph(c.code).Commands;
    ASSERT_EQ(ours.size(), ft.Segments.size()) << c.family << " " << c.code;
    bool curves = false;
    for (size_t i = 0; i < ours.size(); ++i) {
      const char kinds[] = {'M', 'L', 'Q', 'C'};
      ASSERT_EQ(kinds[ours[i].Kind], ft.Segments[i].first) << c.family << " " << c.code << " segment " << i;
      curves = curves || kinds[ours[i].Kind] == c.curve;
      for (size_t k = 0; k < ft.Segments[i].second.size(); ++k) {
        EXPECT_NEAR(ours[i].X[k], ft.Segments[i].second[k].first, 1.0) << c.family << " " << c.code << " " << i;
        EXPECT_NEAR(ours[i].Y[k], ft.Segments[i].second[k].second, 1.0) << c.family << " " << c.code << " " << i;
      }
    }
    EXPECT_TRUE(curves) << c.family;
  }
}

TEST(InstalledFonts, MissingCharactersAndOtherFaces) {
  TFontFace& dejavu = Face("DejaVu Sans");
  // a character the face lacks: no outline, the .notdef advance (1229 of 2048)
  TGlyphOutline missing = dejavu.Glyph(0x4E2D);
  EXPECT_FALSE(missing.Present);
  EXPECT_TRUE(missing.Commands.empty());
  EXPECT_EQ(missing.Advance, 615);
  EXPECT_FALSE(dejavu.HasChar(0x4E2D));
  EXPECT_TRUE(dejavu.Glyph(' ').Present);
  // the CJK face has it
  TFontFace& cjk = Face("Droid Sans Fallback", false, false, 134);
  EXPECT_TRUE(cjk.HasChar(0x4E2D));
  EXPECT_FALSE(cjk.Glyph(0x4E2D).Commands.empty());
  // bold and italic find their own files; lookups come back from the cache
  EXPECT_NE(Face("DejaVu Sans", true).FileName(), dejavu.FileName());
  EXPECT_NE(Face("DejaVu Sans", false, true).FileName(), dejavu.FileName());
  EXPECT_EQ(&Face("dejavu sans"), &dejavu);
  // a family not installed: fontconfig substitutes, and says which
  EXPECT_NE(Face("No Such Family Here").Family(), "No Such Family Here");
}

TEST(InstalledFonts, ScalingIntoTheEm) {
  struct Case {
    int64_t units;
    int unitsPerEm;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {1901, 2048, 951},  {483, 2048, 242},   {-1, 2048, 0},     {-3, 2048, -1},
      {-1901, 2048, -950}, {1, 16, 64},        {8, 16384, 1},     {7, 16384, 0},
      {1000, 1000, 1024}, {int64_t(1) << 50, 16, 1 << 30},       {-(int64_t(1) << 50), 16, -(1 << 30)},
      {5, 0, 5120},
  };
  for (const Case& c : cases) EXPECT_EQ(ScaleFontUnits(c.units, c.unitsPerEm), c.expected) << c.units << "/" << c.unitsPerEm;
}

TEST(InstalledFonts, DescriptionOverrides) {
  TLogFont f = BuildLogFont(std::string(40, 'x'), true, true, 204, true);
  EXPECT_EQ(f.FaceName.size(), TLogFont::kMaxFaceName);
  // characters, not bytes: 40 Cyrillic letters keep 31
  std::string cyr;
  for (int i = 0; i < 40; ++i) cyr += "\xD0\x96";
  EXPECT_EQ(BuildLogFont(cyr, false, false, 204, true).FaceName, cyr.substr(0, 62));
  EXPECT_EQ(f.Height, -1024);
  EXPECT_EQ(f.Weight, 700);
  EXPECT_EQ(f.Italic, 1);
  EXPECT_EQ(f.OutPrecision, 4);
  EXPECT_EQ(f.CharSet, 204);
  TLogFont d = BuildLogFont("Arial", false, false, 0, false);
  EXPECT_EQ(d.Weight, 400);
  EXPECT_EQ(d.OutPrecision, 3);
  EXPECT_FALSE(d.Bold());
}

TEST(InstalledFonts, BrokenFontBytesAreErrors) {
  const std::vector<std::vector<uint8_t>> inputs = {
      {},
      {0x00, 0x01, 0x00, 0x00},
      {'O', 'T', 'T', 'O', 0, 0, 0, 0, 0, 0, 0, 0},
      std::vector<uint8_t>(300, 0xFF),
  };
  for (auto& bytes : inputs)
    EXPECT_THROW(TFontFace::FromMemory("bytes", bytes.data(), bytes.size()), EMediaError) << bytes.size();
  EXPECT_THROW(TFontFace::FromFile("/nonexistent/font.ttf"), EMediaError);
}
