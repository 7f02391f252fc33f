// Images built into movies and played: each kind of source, shown 1:1 by a
// bitmap-filled rectangle, must show the source's pixels (alpha over white).
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "builder/convert.h"
#include "media/bitmap.h"
#include "media/jpeg.h"
#include "swf/native_media.h"
#include "swf/stream.h"
#include "tests/player/player_cases.h"
#include "tests/swf/tag_bytes.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::testing;

namespace {

const fs::path kMedia = fs::path(QUORRAL_CORPUS) / "tools-made" / "media";

class MediaPlayer : public FreshContextTest {
protected:
  TempDir dir_{"media-player"};
};

// The source decoded on its own: libpng and libjpeg, or the BMP reader.
TBMPReader Decode(const fs::path& file) {
  TBMPReader bmp;
  std::string ext = file.extension().string();
  if (ext == ".jpg") {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    DecodeJPEG(bytes.data(), bytes.size(), file.string(), bmp);
  } else {
    bmp.LoadImageFile(file.string());
  }
  return bmp;
}

TEST_F(MediaPlayer, ImagesShowTheirSourcePixels) {
  struct Case {
    const char* file;
    int tolerance;
  };
  const std::vector<Case> cases = {
      {"bmp-8bit.bmp", 6},        {"bmp-4bit.bmp", 6},   {"bmp-24bit.bmp", 6},
      {"bmp-32bit-alpha-v5.bmp", 8}, {"bmp-16bit-rgb565-v5.bmp", 8}, {"png-rgba8.png", 8},
      {"png-palette8.png", 6},    {"png-gray-alpha.png", 8}, {"png-rgb16.png", 6},
      {"bmp-1bit.bmp", 6},        {"gif-64colors.gif", 6},   {"jpeg-gray.jpg", 24},
      {"jpeg-baseline-420.jpg", 24}, {"jpeg-progressive.jpg", 24},
  };
  const int points[][2] = {{5, 5}, {20, 12}, {35, 23}, {50, 30}, {64, 40}, {10, 38}, {60, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fs::path src = kMedia / c.file;
    // the image (id 1) fills a 70 x 46 rectangle one bitmap pixel per stage pixel
    std::string doc =
        "<Flash XMax=\"70\" YMax=\"46\" FPS=\"12\" Version=\"8\" BgColor=\"#FFFFFF\">"
        "<Image File=\"" + src.string() + "\"/>"
        "<DefineShape3 ID=\"2\" XMax=\"70\" YMax=\"46\"><FillStyles><NonSmoothClipBitmap ID=\"1\">"
        "<Matrix ScaleX=\"20\" ScaleY=\"20\"/></NonSmoothClipBitmap></FillStyles>"
        "<Edges><MoveTo Fill1=\"1\" X=\"0\" Y=\"0\"/><Line X=\"70\" Y=\"0\"/><Line X=\"0\" Y=\"46\"/>"
        "<Line X=\"-70\" Y=\"0\"/><Line X=\"0\" Y=\"-46\"/><End/></Edges></DefineShape3>"
        "<Place ID=\"2\" Depth=\"1\"/><Frame/></Flash>";
    std::string name = fs::path(c.file).stem().string();
    fs::path xml = dir_.path / (name + ".xml");
    std::ofstream(xml, std::ios::binary) << doc;
    TConvertResult r = MakeExtendedSWF(xml.string(), {});
    TBMPReader bmp = Decode(src);
    TPlayerChecks checks;
    for (auto& p : points) {
      int row = bmp.StoredRow(p[1]);
      uint32_t rgb = bmp.GetPixel(row, p[0]);
      unsigned a = bmp.GetAlpha(row, p[0]);
      if (bmp.BitCount() == 32 && !bmp.HasAlpha()) a = 255;
      auto over = [&](unsigned v) { return (v * a + 255 * (255 - a) + 127) / 255; };
      uint32_t shown = over((rgb >> 16) & 255) << 16 | over((rgb >> 8) & 255) << 8 | over(rgb & 255);
      checks.probes.push_back({.frame = 1, .x = p[0], .y = p[1], .rgb = shown, .tolerance = c.tolerance});
    }
    AddPlayerCase("media_image_" + name, fs::path(r.OutputFile), checks);
  }
}

// A bitmap written as a PNG and replaced by a user with a bigger one: the
// movie takes the size and pixels of the file, not the stale values beside it.
TEST_F(MediaPlayer, AReplacedPngShowsWithItsOwnSize) {
  // 8 x 6: the left half green, the right half blue
  std::vector<uint8_t> pixels;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) pixels.insert(pixels.end(), {0, 0, uint8_t(x < 4 ? 0xC0 : 0), uint8_t(x < 4 ? 0 : 0xC0)});
  uLongf n = compressBound(uLong(pixels.size()));
  std::vector<uint8_t> z(n), png;
  ASSERT_EQ(compress2(z.data(), &n, pixels.data(), uLong(pixels.size()), 6), Z_OK);
  z.resize(n);
  TLosslessBitmap image{5, 8, 6, 0, false};
  int level = -1;
  ASSERT_TRUE(LosslessToPng(image, z.data(), z.size(), png, level));
  std::ofstream(dir_.path / "edited.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  // the element still says 4 x 4, as it did before the file was replaced
  std::string doc =
      "<Flash XMax=\"80\" YMax=\"60\" FPS=\"12\" Version=\"8\" BgColor=\"#FFFFFF\">"
      "<DefineBitsLossless ID=\"1\" Width=\"4\" Height=\"4\" BitmapFormat=\"24bit\" ZlibLevel=\"6\" "
      "File=\"edited.png\"/>"
      "<DefineShape3 ID=\"2\" XMax=\"80\" YMax=\"60\"><FillStyles><NonSmoothClipBitmap ID=\"1\">"
      "<Matrix ScaleX=\"200\" ScaleY=\"200\"/></NonSmoothClipBitmap></FillStyles>"
      "<Edges><MoveTo Fill1=\"1\" X=\"0\" Y=\"0\"/><Line X=\"80\" Y=\"0\"/><Line X=\"0\" Y=\"60\"/>"
      "<Line X=\"-80\" Y=\"0\"/><Line X=\"0\" Y=\"-60\"/><End/></Edges></DefineShape3>"
      "<Place ID=\"2\" Depth=\"1\"/><Frame/></Flash>";
  fs::path xml = dir_.path / "edited.xml";
  std::ofstream(xml, std::ios::binary) << doc;
  TConvertResult r = MakeExtendedSWF(xml.string(), {});
  // each bitmap pixel is 10 x 10 stage pixels
  const TPlayerChecks checks{.probes = {{.frame = 1, .x = 15, .y = 15, .rgb = 0x00C000},
                                        {.frame = 1, .x = 65, .y = 15, .rgb = 0x0000C0},
                                        {.frame = 1, .x = 75, .y = 55, .rgb = 0x0000C0},
                                        {.frame = 1, .x = 35, .y = 55, .rgb = 0x00C000}}};
  AddPlayerCase("media_replaced_png", fs::path(r.OutputFile), checks);
  // the same movie as LZMA ("ZWS"), as the player reads it
  TSWFStreamReader movie;
  movie.LoadFromFile(r.OutputFile);
  movie.SetCompressed(true);
  movie.Lzma = true;
  std::vector<uint8_t> zws;
  movie.SaveToStream(zws);
  ASSERT_EQ(zws[0], 'Z');
  AddPlayerCase("media_replaced_png_lzma", zws, checks);
}

}  // namespace
