// Metafiles drawn into movies, played: the pixels where GDI would put them.
// Files come from our writer and from other writers (libEMF, libUEMF).
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "builder/convert.h"
#include "media/metafile.h"
#include "tests/pinned_fonts.h"
#include "tests/player/player_cases.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::testing;

namespace {

constexpr uint32_t kStock = 0x80000000u;

fs::path Dir() {
  fs::path dir = fs::temp_directory_path() / ("canvas_player_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

std::string Emf(const std::string& name, const std::function<void(TEmfWriter&)>& draw, TEmfWriter w = TEmfWriter()) {
  draw(w);
  std::vector<uint8_t> bytes = w.Finish();
  std::ofstream(Dir() / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      std::streamsize(bytes.size()));
  return name;
}

std::string Fixture(const std::string& name) {
  fs::copy_file(fs::path(QUORRAL_FIXTURES) / "metafiles" / name, Dir() / name, fs::copy_options::overwrite_existing);
  return name;
}

// A pixel movie of 200 x 200 on white with the elements given.
std::vector<uint8_t> Movie(const std::string& name, const std::string& body, int version = 5) {
  fs::path xml = Dir() / (name + ".xml");
  std::ofstream(xml, std::ios::binary) << "<?xml version=\"1.0\"?>\n<Flash Version=\"" << version
                                       << "\" XMax=\"200\" YMax=\"200\" FPS=\"12\" "
                                          "SystemCoord=\"Pix\" BgColor=\"#FFFFFF\">\n"
                                       << body << "\n<Frame/>\n</Flash>\n";
  TConvertResult r = MakeExtendedSWF(xml.string());
  std::ifstream in(r.OutputFile, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string At(const std::string& file, const std::string& extra = "") {
  return "<Metafile File=\"" + file + "\" XMin=\"0\" YMin=\"0\" Depth=\"1\"" + extra + "/>";
}

TEST(CanvasPlayer, MetafilesInPlace) {
  // a polygon: inside the brush, on the outline the pen, outside the background
  AddPlayerCase("canvas_polygon",
                Movie("polygon", At(Emf("polygon.emf", [](TEmfWriter& w) {
                        w.CreatePen(1, 0, 6, 0x000000);
                        w.CreateBrushIndirect(2, 0, 0x0000FF, 0);
                        w.SelectObject(1);
                        w.SelectObject(2);
                        w.Polygon({{20, 20}, {180, 20}, {180, 180}, {20, 180}});
                      }))),
                {.probes = {{.x = 100, .y = 100, .rgb = 0xFF0000},
                            {.x = 20, .y = 100, .rgb = 0x000000, .tolerance = 24},
                            {.x = 8, .y = 100, .rgb = 0xFFFFFF}}});
  // 0.01 mm units under MM_ANISOTROPIC: the middle inch of two
  AddPlayerCase("canvas_anisotropic",
                Movie("aniso", At(Emf("aniso.emf",
                                      [](TEmfWriter& w) {
                                        w.SetMapMode(8);
                                        w.SetWindowExtEx(5080, 5080);
                                        w.SetViewportExtEx(192, 192);
                                        w.SelectObject(kStock | 8);
                                        w.SelectObject(kStock | 4);
                                        w.Rectangle(1270, 1270, 3810, 3810);
                                      },
                                      TEmfWriter({0, 0, 5080, 5080})))),
                {.probes = {{.x = 96, .y = 96, .rgb = 0x000000},
                            {.x = 52, .y = 52, .rgb = 0x000000},
                            {.x = 44, .y = 96, .rgb = 0xFFFFFF},
                            {.x = 148, .y = 96, .rgb = 0xFFFFFF}}});
  // recorded at 300 dpi: 150 device pixels are half an inch, 48 pixels
  AddPlayerCase("canvas_300dpi",
                Movie("dpi300", "<Metafile File=\"" +
                                    Emf("dpi300.emf",
                                        [](TEmfWriter& w) {
                                          w.SelectObject(kStock | 8);
                                          w.SelectObject(kStock | 4);
                                          w.Rectangle(0, 0, 150, 150);
                                        },
                                        TEmfWriter({0, 0, 2540, 2540}, 3000, 3000, 254, 254)) +
                                    "\" XMin=\"50\" YMin=\"50\" Depth=\"1\"/>"),
                {.probes = {{.x = 74, .y = 74, .rgb = 0x000000},
                            {.x = 95, .y = 95, .rgb = 0x000000},
                            {.x = 102, .y = 74, .rgb = 0xFFFFFF},
                            {.x = 45, .y = 74, .rgb = 0xFFFFFF}}});
  // a square turned by 45 degrees: its centre and tips filled, the corners of its box not
  AddPlayerCase("canvas_rotated", Movie("rotated", At(Emf("rotated.emf", [](TEmfWriter& w) {
                                          float m[6] = {0.70710678f, 0.70710678f, -0.70710678f, 0.70710678f, 100, 100};
                                          w.SetWorldTransform(m);
                                          w.SelectObject(kStock | 8);
                                          w.SelectObject(kStock | 4);
                                          w.Rectangle(-50, -50, 50, 50);
                                        }))),
                {.probes = {{.x = 100, .y = 100, .rgb = 0x000000},
                            {.x = 100, .y = 35, .rgb = 0x000000},
                            {.x = 35, .y = 100, .rgb = 0x000000},
                            {.x = 40, .y = 40, .rgb = 0xFFFFFF},
                            {.x = 160, .y = 160, .rgb = 0xFFFFFF}}});
  // an ellipse cut by a clip rectangle
  AddPlayerCase("canvas_clipped_ellipse", Movie("clip", At(Emf("clip.emf", [](TEmfWriter& w) {
                                                  w.SelectObject(kStock | 8);
                                                  w.CreateBrushIndirect(1, 0, 0xFF0000, 0);
                                                  w.SelectObject(1);
                                                  w.IntersectClipRect(0, 0, 100, 200);
                                                  w.Ellipse(20, 20, 180, 180);
                                                }))),
                {.probes = {{.x = 60, .y = 100, .rgb = 0x0000FF},
                            {.x = 140, .y = 100, .rgb = 0xFFFFFF},
                            {.x = 25, .y = 25, .rgb = 0xFFFFFF}}});
  // a horizontal hatch: its line rows in the brush colour, the rows between
  // them in the background colour (opaque background)
  AddPlayerCase("canvas_hatch", Movie("hatch", At(Emf("hatch.emf", [](TEmfWriter& w) {
                                        w.SetBkColor(0x00FFFF);
                                        w.SelectObject(kStock | 8);
                                        w.CreateBrushIndirect(1, 2, 0x0000FF, 0);
                                        w.SelectObject(1);
                                        w.Rectangle(0, 0, 200, 200);
                                      }))),
                {.probes = {{.x = 101, .y = 99, .rgb = 0xFF0000, .tolerance = 40},
                            {.x = 101, .y = 101, .rgb = 0xFFFF00, .tolerance = 40},
                            {.x = 101, .y = 107, .rgb = 0xFF0000, .tolerance = 40}}});
  // a 2 x 2 DIB stretched over 160 x 160 pixels: each quarter its pixel
  AddPlayerCase("canvas_blit", Movie("blit", At(Emf("blit.emf", [](TEmfWriter& w) {
                                       w.StretchDIBits({20, 20, 180, 180}, {0, 0, 2, 2},
                                                       MakePackedDIB24(2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0x000000}),
                                                       0x00CC0020);
                                     }))),
                {.probes = {{.x = 60, .y = 60, .rgb = 0xFF0000, .tolerance = 16},
                            {.x = 140, .y = 60, .rgb = 0x00FF00, .tolerance = 16},
                            {.x = 60, .y = 140, .rgb = 0x0000FF, .tolerance = 16},
                            {.x = 140, .y = 140, .rgb = 0x000000, .tolerance = 16},
                            {.x = 10, .y = 10, .rgb = 0xFFFFFF}}});
  // a black square character, 80 pixels to the em, its top at (40, 40)
  AddPlayerCase("canvas_text", Movie("text", At(Emf("text.emf", [](TEmfWriter& w) {
                                       w.ExtCreateFontIndirectW(1, -80, 0, 0, 0, 400, false, false, false,
                                                                u"DejaVu Sans");
                                       w.SelectObject(1);
                                       w.SetBkMode(1);
                                       w.SetTextColor(0x800000);
                                       w.ExtTextOutW(40, 40, 0, {}, u"\u25A0");
                                     }))),
                {.probes = {{.x = 70, .y = 90, .rgb = 0x000080, .tolerance = 24},
                            {.x = 160, .y = 90, .rgb = 0xFFFFFF},
                            {.x = 70, .y = 20, .rgb = 0xFFFFFF}}});
}

// A full block (U+2588) at an 80-pixel em: DejaVu Sans draws it 62 pixels wide
// from its origin, from 75 pixels above the baseline (74 below the top) to 20 below.
TEST(CanvasPlayer, TextWidthsAndTurnedCharacters) {
  auto block = [](int32_t width, int32_t orientation) {
    return [=](TEmfWriter& w) {
      w.ExtCreateFontIndirectW(1, -80, width, 0, orientation, 400, false, false, false, u"DejaVu Sans");
      w.SelectObject(1);
      w.SetBkMode(1);
    };
  };
  // a font width of half the face's average width (40.5 pixels): half as wide
  AddPlayerCase("canvas_text_font_width", Movie("textwidth", At(Emf("textwidth.emf", [&](TEmfWriter& w) {
                                                  block(20, 0)(w);
                                                  w.ExtTextOutW(40, 40, 0, {}, u"\u2588");
                                                }))),
                {.probes = {{.x = 45, .y = 90, .rgb = 0x000000, .tolerance = 24},
                            {.x = 66, .y = 90, .rgb = 0x000000, .tolerance = 24},
                            {.x = 78, .y = 90, .rgb = 0xFFFFFF},
                            {.x = 95, .y = 90, .rgb = 0xFFFFFF}}});
  // logical x twice as wide as y in the advanced mode: the glyph twice as wide,
  // its height as it was
  AddPlayerCase("canvas_text_anisotropic", Movie("textaniso", At(Emf("textaniso.emf", [&](TEmfWriter& w) {
                                                   w.SetGraphicsMode(2);
                                                   w.SetMapMode(8);
                                                   w.SetWindowExtEx(100, 100);
                                                   w.SetViewportExtEx(200, 100);
                                                   block(0, 0)(w);
                                                   w.ExtTextOutW(20, 40, 0, {}, u"\u2588");
                                                 }))),
                {.probes = {{.x = 60, .y = 90, .rgb = 0x000000, .tolerance = 24},
                            {.x = 150, .y = 90, .rgb = 0x000000, .tolerance = 24},
                            {.x = 175, .y = 90, .rgb = 0xFFFFFF},
                            {.x = 30, .y = 90, .rgb = 0xFFFFFF},
                            {.x = 100, .y = 150, .rgb = 0xFFFFFF}}});
  // orientation 90 degrees in the advanced mode: the block turned about its
  // baseline origin (100, 114), lying left of it over x 25..120, y 52..115
  AddPlayerCase("canvas_text_orientation", Movie("textturn", At(Emf("textturn.emf", [&](TEmfWriter& w) {
                                                   w.SetGraphicsMode(2);
                                                   block(0, 900)(w);
                                                   w.ExtTextOutW(100, 40, 0, {}, u"\u2588");
                                                 }))),
                {.probes = {{.x = 40, .y = 80, .rgb = 0x000000, .tolerance = 24},
                            {.x = 110, .y = 100, .rgb = 0x000000, .tolerance = 24},
                            {.x = 140, .y = 125, .rgb = 0xFFFFFF},
                            {.x = 110, .y = 45, .rgb = 0xFFFFFF}}});
}

// A one-pixel checkerboard brush, the drawing fitted at twice its size: the
// cells still alternate from one stage pixel to the next.
TEST(CanvasPlayer, PatternCellsAreStagePixels) {
  std::vector<uint32_t> checker(64);
  for (int i = 0; i < 64; ++i) checker[size_t(i)] = (i / 8 + i % 8) % 2 ? 0x0000FF : 0xFF0000;
  std::string file = Emf("checker.emf", [&](TEmfWriter& w) {
    w.CreateDIBPatternBrushPt(1, MakePackedDIB24(8, 8, checker));
    w.SelectObject(1);
    w.SelectObject(kStock | 8);
    w.Rectangle(0, 0, 96, 96);
  }, TEmfWriter({0, 0, 2540, 2540}));
  AddPlayerCase("canvas_pattern_fitted",
                Movie("checker", "<Metafile File=\"" + file + "\" XMin=\"0\" YMin=\"0\" XMax=\"192\" YMax=\"192\" Depth=\"1\"/>"),
                {.probes = {{.x = 100, .y = 100, .rgb = 0xFF0000, .tolerance = 40},
                            {.x = 101, .y = 100, .rgb = 0x0000FF, .tolerance = 40},
                            {.x = 102, .y = 100, .rgb = 0xFF0000, .tolerance = 40},
                            {.x = 102, .y = 101, .rgb = 0x0000FF, .tolerance = 40},
                            {.x = 170, .y = 171, .rgb = 0x0000FF, .tolerance = 40},
                            {.x = 196, .y = 100, .rgb = 0xFFFFFF}}});
}

TEST(CanvasPlayer, OtherWritersFiles) {
  // libUEMF's placeable WMF, 2 x 1 inches: a red square, a blue ellipse, a stretched DIB
  AddPlayerCase("canvas_wmf_libuemf", Movie("wmf", At(Fixture("libuemf_drawing.wmf"))),
                {.probes = {{.x = 48, .y = 48, .rgb = 0xFF0000},
                            {.x = 144, .y = 48, .rgb = 0x0000FF},
                            {.x = 90, .y = 36, .rgb = 0xFF0000, .tolerance = 16},
                            {.x = 90, .y = 60, .rgb = 0x0000FF, .tolerance = 16},
                            {.x = 102, .y = 60, .rgb = 0x00FF00, .tolerance = 16},
                            {.x = 10, .y = 10, .rgb = 0xFFFFFF}}});
  // libEMF's shapes on its 81.28 dpi device: a red rectangle, a blue ellipse
  AddPlayerCase("canvas_emf_libemf", Movie("libemf", At(Fixture("libemf_shapes.emf"))),
                {.probes = {{.x = 59, .y = 35, .rgb = 0xFF0000},
                            {.x = 177, .y = 35, .rgb = 0x0000FF},
                            {.x = 150, .y = 100, .rgb = 0xFFFFFF}}});
  // the same fitted into 100 x 50 pixels at (100, 150)
  AddPlayerCase("canvas_emf_fitted",
                Movie("fitted", "<Metafile File=\"" + Fixture("libemf_shapes.emf") +
                                    "\" XMin=\"100\" YMin=\"150\" XMax=\"200\" YMax=\"200\" Depth=\"1\"/>"),
                {.probes = {{.x = 125, .y = 165, .rgb = 0xFF0000},
                            {.x = 175, .y = 165, .rgb = 0x0000FF},
                            {.x = 59, .y = 35, .rgb = 0xFFFFFF}}});
  // LibreOffice's idioms, fitted into 200 x 100: a gradient clipped to an
  // ellipse by XOR passes (yellow at the top, blue at the bottom, white
  // outside), and an image with alpha drawn through a mask (the green band
  // shows through its clear corner, the red dot is opaque)
  for (const char* file : {"office_idioms.emf", "office_idioms.wmf"}) {
    std::string name = std::string("canvas_office_") + (std::string(file).ends_with("emf") ? "emf" : "wmf");
    AddPlayerCase(name, Movie(name, "<Metafile File=\"" + Fixture(file) +
                                        "\" XMin=\"0\" YMin=\"0\" XMax=\"200\" YMax=\"100\" Depth=\"1\"/>"),
                  {.probes = {{.x = 50, .y = 15, .rgb = 0xFFFF00, .tolerance = 60},
                              {.x = 50, .y = 85, .rgb = 0x0000FF, .tolerance = 60},
                              {.x = 14, .y = 14, .rgb = 0xFFFFFF, .tolerance = 16},
                              {.x = 86, .y = 86, .rgb = 0xFFFFFF, .tolerance = 16},
                              {.x = 113, .y = 50, .rgb = 0x00A000, .tolerance = 24},
                              {.x = 150, .y = 50, .rgb = 0xC81E1E, .tolerance = 24}}});
  }
}

// Pens of drawing programs: flat ends stop where the line does, a mitred corner
// is square, and user dashes leave their gaps.
TEST(CanvasPlayer, GeometricPens) {
  AddPlayerCase("canvas_pen_ends",
                Movie("penends", At(Emf("penends.emf", [](TEmfWriter& w) {
                        w.ExtCreatePen(1, 0x10000 | 0x2200, 20, 0x000000);
                        w.SelectObject(1);
                        w.MoveToEx(40, 40);
                        w.LineTo(160, 40);
                        w.LineTo(160, 160);
                        w.ExtCreatePen(2, 0x10000 | 7, 10, 0xFF0000, {20, 20});
                        w.SelectObject(2);
                        w.MoveToEx(20, 190);
                        w.LineTo(180, 190);
                      })), 8),
                {.probes = {{.x = 100, .y = 40, .rgb = 0x000000},
                            {.x = 33, .y = 40, .rgb = 0xFFFFFF},    // past the flat start
                            {.x = 168, .y = 33, .rgb = 0x000000},   // the mitred corner's tip
                            {.x = 30, .y = 190, .rgb = 0x0000FF},   // a dash
                            {.x = 50, .y = 190, .rgb = 0xFFFFFF}}});  // a gap
}

// A fill clipped the office-suite way (XOR, black mask, XOR): the fill inside
// the ellipse, the background outside it.
TEST(CanvasPlayer, XorClipping) {
  auto stripes = [](TEmfWriter& w) {
    w.SetROP2(7);
    w.CreateBrushIndirect(3, 0, 0x0000FF, 0);
    w.SelectObject(3);
    w.Rectangle(20, 20, 100, 180);
    w.CreateBrushIndirect(4, 0, 0xFF0000, 0);
    w.SelectObject(4);
    w.Rectangle(100, 20, 180, 180);
    w.SelectObject(kStock | 0);
    w.DeleteObject(3);
    w.DeleteObject(4);
  };
  AddPlayerCase("canvas_xor_clip", Movie("xorclip", At(Emf("xorclip.emf", [&](TEmfWriter& w) {
                                             w.SelectObject(kStock | 8);
                                             stripes(w);
                                             w.SetROP2(13);
                                             w.SelectObject(kStock | 4);
                                             w.Ellipse(20, 20, 180, 180);
                                             stripes(w);
                                           }))),
                {.probes = {{.x = 60, .y = 100, .rgb = 0xFF0000},
                            {.x = 140, .y = 100, .rgb = 0x0000FF},
                            {.x = 28, .y = 28, .rgb = 0xFFFFFF},
                            {.x = 172, .y = 172, .rgb = 0xFFFFFF}}});
}

// An image drawn through a mask the office-suite way (OR the mask, AND the
// image): the image where the mask is white, the blue below elsewhere.
TEST(CanvasPlayer, MaskedBlitPair) {
  constexpr uint32_t W = 0xFFFFFF, R = 0xFF0000;
  AddPlayerCase("canvas_masked_blit", Movie("maskblit", At(Emf("maskblit.emf", [&](TEmfWriter& w) {
                                              w.SelectObject(kStock | 8);
                                              w.CreateBrushIndirect(1, 0, 0xFF0000, 0);
                                              w.SelectObject(1);
                                              w.Rectangle(0, 0, 200, 200);
                                              w.StretchDIBits({20, 20, 180, 180}, {0, 0, 2, 2},
                                                              MakePackedDIB24(2, 2, {W, 0, 0, W}), 0x00EE0086);
                                              w.StretchDIBits({20, 20, 180, 180}, {0, 0, 2, 2},
                                                              MakePackedDIB24(2, 2, {R, W, W, R}), 0x008800C6);
                                            }))),
                {.probes = {{.x = 60, .y = 60, .rgb = 0xFF0000},
                            {.x = 140, .y = 140, .rgb = 0xFF0000},
                            {.x = 140, .y = 60, .rgb = 0x0000FF},
                            {.x = 60, .y = 140, .rgb = 0x0000FF}}});
}

}  // namespace
