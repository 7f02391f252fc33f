// Texts as a player shows them: static text and an edit field with embedded
// outlines against FreeType's own rasterisation of the same string at the
// same place, and device-font fields that keep their ink inside their box.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builder/convert.h"
#include "media/font.h"
#include "tests/pinned_fonts.h"
#include "tests/player/player_cases.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::testing;

namespace {

constexpr int kW = 500, kH = 300;

// A pixel movie of 500 x 300 on white, built from the body.
std::vector<uint8_t> Movie(const std::string& name, const std::string& body) {
  fs::path dir = fs::temp_directory_path() / ("fonts_player_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path xml = dir / (name + ".xml");
  std::ofstream(xml, std::ios::binary) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Flash XMax=\"" << kW
                                       << "\" YMax=\"" << kH
                                       << "\" FPS=\"12\" SystemCoord=\"Pix\" BgColor=\"#FFFFFF\">\n"
                                       << body << "\n</Flash>\n";
  TConvertResult r = MakeExtendedSWF(xml.string());
  std::ifstream in(r.OutputFile, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Coverage (0-255) of a string FreeType draws unhinted at `px` pixels per em,
// the pen starting at (x, baseline) and moved by `advances` (pixels).
std::vector<uint8_t> Rasterise(const std::string& text, double px, double x, double baseline,
                               const std::vector<double>& advances) {
  std::vector<uint8_t> cov(kW * kH, 0);
  TFontFace& ours = TFontFace::Find(BuildLogFont("DejaVu Sans", false, false, 0, true));
  FT_Library lib;
  EXPECT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  EXPECT_EQ(FT_New_Face(lib, ours.FileName().c_str(), 0, &face), 0);
  FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(px * 64)), 72, 72);
  double pen = x;
  for (size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(FT_Load_Char(face, uint8_t(text[i]), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
    double ox = pen - std::floor(pen), oy = baseline - std::floor(baseline);
    FT_Outline_Translate(&face->glyph->outline, FT_Pos(std::lround(ox * 64)), FT_Pos(-std::lround(oy * 64)));
    EXPECT_EQ(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL), 0);
    const FT_Bitmap& bm = face->glyph->bitmap;
    int left = int(std::floor(pen)) + face->glyph->bitmap_left;
    int top = int(std::floor(baseline)) - face->glyph->bitmap_top;
    for (unsigned r = 0; r < bm.rows; ++r)
      for (unsigned c = 0; c < bm.width; ++c) {
        int X = left + int(c), Y = top + int(r);
        if (X < 0 || Y < 0 || X >= kW || Y >= kH) continue;
        uint8_t v = bm.buffer[r * bm.pitch + c];
        cov[Y * kW + X] = std::max(cov[Y * kW + X], v);
      }
    pen += advances[i];
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return cov;
}

// Probes where FreeType's picture is solid over a neighbourhood, so that a
// shift of a pixel or two still holds: ink within 1 pixel, paper within 3, in
// the rows of the text.
std::vector<TPixelProbe> Probes(const std::vector<uint8_t>& cov, int top, int bottom) {
  auto all = [&](int x, int y, int r, auto pred) {
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx) {
        int X = x + dx, Y = y + dy;
        if (X < 0 || Y < 0 || X >= kW || Y >= kH || !pred(cov[Y * kW + X])) return false;
      }
    return true;
  };
  std::vector<std::pair<int, int>> ink, paper;
  for (int y = top; y < bottom; ++y)
    for (int x = 3; x < kW - 3; ++x) {
      if (all(x, y, 1, [](uint8_t v) { return v >= 250; })) ink.push_back({x, y});
      else if (all(x, y, 3, [](uint8_t v) { return v == 0; })) paper.push_back({x, y});
    }
  std::vector<TPixelProbe> probes;
  auto pick = [&](const std::vector<std::pair<int, int>>& from, uint32_t rgb, size_t n) {
    for (size_t i = 0; i < n && !from.empty(); ++i) {
      auto p = from[(i * 2 + 1) * from.size() / (2 * n)];
      probes.push_back({.frame = 1, .x = p.first, .y = p.second, .rgb = rgb, .tolerance = 60});
    }
  };
  EXPECT_GT(ink.size(), 20u);
  pick(ink, 0x000000, 16);
  pick(paper, 0xFFFFFF, 16);
  return probes;
}

double Em(uint32_t code) {
  return TFontFace::Find(BuildLogFont("DejaVu Sans", false, false, 0, true)).Glyph(code).Advance;
}

}  // namespace

TEST(FontsPlayer, EmbeddedTextMatchesFreeType) {
  const std::string text = "Hamburg fox";
  // static text at (10, 20), 48 px: the baseline at the ascent, advances rounded to twips
  std::vector<double> staticAdv;
  for (char c : text) staticAdv.push_back(std::lround(Em(c) * 960 / 1024.0) / 20.0);
  double staticBase = 20 + std::lround(951 * 960 / 1024.0) / 20.0;
  auto cov = Rasterise(text, 48, 10, staticBase, staticAdv);
  AddPlayerCase("fonts_static_text",
                Movie("static", "<Font IDStr=\"f\" Name=\"DejaVu Sans\" Size=\"48\"/>"
                                "<Text FontIDStr=\"f\" Dynamic=\"false\" XMin=\"10\" YMin=\"20\" Color=\"#000000\" "
                                "Depth=\"1\"><Value>" + text + "</Value></Text><Frame/>"),
                {.probes = Probes(cov, 20, 80)});
  // an edit field with embedded outlines: the player's 2-pixel gutter before the text
  std::vector<double> editAdv;
  for (char c : text) editAdv.push_back(Em(c) * 48 / 1024.0);
  double editBase = 100 + 2 + 951 * 48 / 1024.0;
  auto covEdit = Rasterise(text, 48, 10 + 2, editBase, editAdv);
  AddPlayerCase("fonts_edit_text_outlines",
                Movie("edit", "<Font IDStr=\"f\" Name=\"DejaVu Sans\" Size=\"48\" Device=\"false\"/>"
                              "<Text FontIDStr=\"f\" XMin=\"10\" YMin=\"100\" XMax=\"490\" YMax=\"170\" "
                              "Color=\"#000000\" ReadOnly=\"true\" NoSelect=\"true\" Depth=\"1\"><Value>" + text +
                                  "</Value></Text><Frame/>"),
                {.probes = Probes(covEdit, 100, 170)});
}

TEST(FontsPlayer, DeviceTextStaysInItsBox) {
  // defaults: a device font and a field asking for outlines it does not embed;
  // the text shows (ink on the stem and the crossbar of the first "H", in the
  // player's device font) and what does not fit is cut at the box
  std::vector<TPixelProbe> probes = {{.frame = 1, .x = 19, .y = 38, .rgb = 0x000000, .tolerance = 80},
                                     {.frame = 1, .x = 30, .y = 45, .rgb = 0x000000, .tolerance = 80}};
  const int l = 10, t = 10, r = 390, b = 90;
  for (int x = l - 6; x <= r + 6; x += 19) {
    probes.push_back({.frame = 1, .x = x, .y = t - 4, .rgb = 0xFFFFFF, .tolerance = 8});
    probes.push_back({.frame = 1, .x = x, .y = b + 4, .rgb = 0xFFFFFF, .tolerance = 8});
  }
  for (int y = t; y <= b; y += 10) {
    probes.push_back({.frame = 1, .x = l - 4, .y = y, .rgb = 0xFFFFFF, .tolerance = 8});
    probes.push_back({.frame = 1, .x = r + 4, .y = y, .rgb = 0xFFFFFF, .tolerance = 8});
  }
  AddPlayerCase("fonts_device_text_box",
                Movie("device", "<Font Size=\"48\"/><Text XMin=\"10\" YMin=\"10\" XMax=\"390\" YMax=\"90\" "
                                "Depth=\"1\"><Value>HHHH HHHH HHHH HHHH</Value></Text><Frame/>"),
                {.probes = probes});
}
