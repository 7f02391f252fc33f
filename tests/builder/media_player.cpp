// Images built into movies and played: each kind of source, shown 1:1 by a
// bitmap-filled rectangle, must show the source's pixels (alpha over white).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "builder/convert.h"
#include "media/bitmap.h"
#include "media/jpeg.h"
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

}  // namespace
