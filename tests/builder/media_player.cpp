// Images built into movies and played: each kind of source, shown 1:1 by a
// bitmap-filled rectangle, must show the source's pixels (alpha over white).
#include <gtest/gtest.h>
#include <zlib.h>

#include <zlib.h>

#include <array>
#include <filesystem>
#include <span>
#include <fstream>
#include <string>
#include <vector>

#include "builder/convert.h"
#include "media/bitmap.h"
#include "media/flv.h"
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

// What the player must show of `bmp` at the points: its colour over white.
std::vector<TPixelProbe> SourceProbes(const TBMPReader& bmp, int frame, std::span<const std::array<int, 2>> points,
                                      int tolerance, int dx = 0, int dy = 0) {
  std::vector<TPixelProbe> probes;
  for (auto& p : points) {
    int row = bmp.StoredRow(p[1]);
    uint32_t rgb = bmp.GetPixel(row, p[0]);
    unsigned a = bmp.GetAlpha(row, p[0]);
    if (bmp.BitCount() == 32 && !bmp.HasAlpha()) a = 255;
    auto over = [&](unsigned v) { return (v * a + 255 * (255 - a) + 127) / 255; };
    uint32_t shown = over((rgb >> 16) & 255) << 16 | over((rgb >> 8) & 255) << 8 | over(rgb & 255);
    probes.push_back({.frame = frame, .x = p[0] + dx, .y = p[1] + dy, .rgb = shown, .tolerance = tolerance});
  }
  return probes;
}

const std::array<int, 2> kPoints[] = {{5, 5}, {20, 12}, {35, 23}, {50, 30}, {64, 40}, {10, 38}, {60, 8}};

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
    TPlayerChecks checks{.probes = SourceProbes(bmp, 1, kPoints, c.tolerance)};
    AddPlayerCase("media_image_" + name, fs::path(r.OutputFile), checks);
  }
}

// The shape builder's bitmap fills show the image: a shape filled by
// "ImageFill" (clipped at scale 1, by file and by name), and an image shown at a
// depth by a rectangle of its size, moved by XMin, YMin.
TEST_F(MediaPlayer, BitmapFilledShapesShowTheImage) {
  for (const char* file : {"bmp-24bit.bmp", "png-rgba8.png", "jpeg-baseline-444.jpg"}) {
    SCOPED_TRACE(file);
    fs::path src = kMedia / file;
    TBMPReader bmp = Decode(src);
    const int tolerance = std::string(file).ends_with(".jpg") ? 24 : 8;
    std::string name = fs::path(file).stem().string();
    const std::string head = "<Flash XMax=\"100\" YMax=\"80\" FPS=\"12\" Version=\"8\" BgColor=\"#FFFFFF\">";
    const std::vector<std::pair<std::string, std::string>> docs = {
        {"fill", head + "<Shape Depth=\"1\"><Edges><Rectangle Width=\"70\" Height=\"46\"/></Edges><ImageFill File=\"" +
                     src.string() + "\" Type=\"Clip\"/></Shape><Frame/></Flash>"},
        {"named", head + "<Image IDStr=\"pic\" File=\"" + src.string() +
                      "\"/><Shape Depth=\"1\"><Edges><Rectangle Width=\"70\" Height=\"46\"/></Edges>"
                      "<ImageFill IDStr=\"pic\" Type=\"Fit\"/></Shape><Frame/></Flash>"},
        {"shown", head + "<Image File=\"" + src.string() + "\" Depth=\"1\" XMin=\"20\" YMin=\"30\"/><Frame/></Flash>"},
    };
    for (auto& [kind, doc] : docs) {
      fs::path xml = dir_.path / (name + "-" + kind + ".xml");
      std::ofstream(xml, std::ios::binary) << doc;
      TConvertResult r = MakeExtendedSWF(xml.string(), {});
      bool moved = kind == "shown";
      TPlayerChecks checks{.probes = SourceProbes(bmp, 1, kPoints, tolerance, moved ? 20 : 0, moved ? 30 : 0)};
      // beside the picture: the stage
      checks.probes.push_back({.frame = 1, .x = moved ? 10 : 85, .y = moved ? 10 : 60, .rgb = 0xFFFFFF});
      AddPlayerCase("media_" + kind + "_" + name, fs::path(r.OutputFile), checks);
    }
  }
}

// Screen video frames decoded here (blocks of zlib-compressed BGR rows,
// bottom up), each frame over the last.
struct TScreen {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;  // top row first
  void Apply(const uint8_t* p, size_t n) {
    ASSERT_GE(n, 4u);
    int bw = ((p[0] >> 4) + 1) * 16, w = ((p[0] & 15) << 8) | p[1];
    int bh = ((p[2] >> 4) + 1) * 16, h = ((p[2] & 15) << 8) | p[3];
    if (rgb.empty()) {
      width = w;
      height = h;
      rgb.assign(size_t(w) * size_t(h), 0);
    }
    size_t at = 4;
    for (int by = 0; by < (h + bh - 1) / bh; ++by)
      for (int bx = 0; bx < (w + bw - 1) / bw; ++bx) {
        ASSERT_LE(at + 2, n);
        size_t size = size_t(p[at]) << 8 | p[at + 1];
        at += 2;
        if (!size) continue;
        int cw = std::min(bw, w - bx * bw), ch = std::min(bh, h - by * bh);
        std::vector<uint8_t> pixels(size_t(cw) * size_t(ch) * 3);
        uLongf out = uLongf(pixels.size());
        ASSERT_EQ(uncompress(pixels.data(), &out, p + at, uLong(size)), Z_OK);
        at += size;
        for (int y = 0; y < ch; ++y)
          for (int x = 0; x < cw; ++x) {
            const uint8_t* q = &pixels[(size_t(y) * size_t(cw) + size_t(x)) * 3];
            int row = h - 1 - (by * bh + y);  // blocks and their rows go bottom up
            rgb[size_t(row) * size_t(w) + size_t(bx * bw + x)] = uint32_t(q[2]) << 16 | uint32_t(q[1]) << 8 | q[0];
          }
      }
  }
};

// A video placed at a depth shows the FLV's pictures frame by frame, in the
// movie and in a sprite from the sprite's third frame on.
TEST_F(MediaPlayer, VideoFramesShowTheFLVsPictures) {
  const fs::path file = kMedia / "flv-flashsv-videoonly.flv";  // 8 frames of 128 x 96 at 8 fps
  TFLVData flv(file.string());
  std::vector<TScreen> shown;
  TScreen screen;
  for (size_t f = 0; f < flv.FrameCount(); ++f) {
    const TVFrame& v = flv.GetFrame(f);
    screen.Apply(flv.FileData() + v.Offset, v.Size);
    shown.push_back(screen);
  }
  ASSERT_EQ(shown.size(), 8u);
  const int points[][2] = {{5, 5}, {40, 20}, {70, 50}, {100, 70}, {120, 90}, {64, 10}, {20, 80}};
  auto probes = [&](int movieFrame, int videoFrame, int dx, int dy, std::vector<TPixelProbe>& out) {
    for (auto& p : points) {
      uint32_t want = shown[size_t(videoFrame)].rgb[size_t(p[1]) * 128 + size_t(p[0])];
      out.push_back({.frame = movieFrame, .x = p[0] + dx, .y = p[1] + dy, .rgb = want});
    }
  };
  const std::string head = "<Flash XMax=\"160\" YMax=\"120\" FPS=\"8\" Version=\"8\" BgColor=\"#FFFFFF\">";
  {
    fs::path xml = dir_.path / "video.xml";
    std::ofstream(xml, std::ios::binary) << head << "<Video File=\"" << file.string()
                                         << "\" Depth=\"1\" X=\"10\" Y=\"20\"/><Frame Repeat=\"8\"/></Flash>";
    TConvertResult r = MakeExtendedSWF(xml.string(), {});
    TPlayerChecks checks;
    for (int f : {1, 4, 8}) probes(f, f - 1, 10, 20, checks.probes);
    checks.probes.push_back({.frame = 1, .x = 5, .y = 5, .rgb = 0xFFFFFF});
    AddPlayerCase("media_video_movie", fs::path(r.OutputFile), checks);
  }
  {
    fs::path xml = dir_.path / "video-sprite.xml";
    std::ofstream(xml, std::ios::binary)
        << head << "<Video IDStr=\"film\" File=\"" << file.string() << "\"/><Sprite Depth=\"1\"><Frame Repeat=\"2\"/>"
        << "<PlaceVideo IDStr=\"film\" Depth=\"1\" Loop=\"false\"/><Frame Repeat=\"10\"/></Sprite>"
        << "<Frame Repeat=\"12\"/></Flash>";
    TConvertResult r = MakeExtendedSWF(xml.string(), {});
    TPlayerChecks checks;
    checks.probes.push_back({.frame = 2, .x = 40, .y = 20, .rgb = 0xFFFFFF});
    probes(3, 0, 0, 0, checks.probes);
    probes(7, 4, 0, 0, checks.probes);
    AddPlayerCase("media_video_sprite", fs::path(r.OutputFile), checks);
  }
}

// Sounds as the player takes them: an event sound attached by its linkage
// name reports the duration of the source; videos with each kind of FLV
// sound and a sprite's stream sound play without a player error.
TEST_F(MediaPlayer, SoundsPlay) {
  struct Case {
    const char* file;
    const char* bits;
    int ms;
  };
  const std::vector<Case> sounds = {
      {"wav-pcm-s16-mono-22050.wav", "0", 1000},  // 22050 samples
      {"wav-pcm-s16-mono-22050.wav", "4", 1000},
      {"wav-pcm-s16-mono-22050.wav", "2", 1000},
      {"mp3-mono-22050-cbr32-id3v2-id3v1.mp3", "4", 2064},  // 79 frames of 576 samples
      {"wav-adpcm-ms-mono-22050.wav", "4", 1016},           // 22396 samples by its fact chunk
  };
  std::string doc = "<Flash XMax=\"100\" YMax=\"100\" FPS=\"12\" Version=\"8\">", script, expected;
  std::string exports = "<ExportAssets>";
  for (size_t i = 0; i < sounds.size(); ++i) {
    std::string n = "s" + std::to_string(i);
    doc += "<Sound ID=\"" + std::to_string(i + 1) + "\" File=\"" + (kMedia / sounds[i].file).string() +
           "\" WaveCompressBit=\"" + sounds[i].bits + "\"/>";
    exports += "<Asset ID=\"" + std::to_string(i + 1) + "\" Name=\"" + n + "\"/>";
    script += "s = new Sound(); s.attachSound(\"" + n + "\"); trace(\"" + n + " \" + s.duration);\n";
    expected += n + " " + std::to_string(sounds[i].ms) + "\n";
  }
  doc += exports + "</ExportAssets><Actions CodeType=\"AS\">" + script + "fscommand(\"quit\", \"\");</Actions><Frame/></Flash>";
  fs::path xml = dir_.path / "sounds.xml";
  std::ofstream(xml, std::ios::binary) << doc;
  TConvertResult r = MakeExtendedSWF(xml.string(), {});
  AddPlayerCase("media_sound_durations", fs::path(r.OutputFile), {.trace = expected, .traceFrames = 2});

  // streams: the player reads every head and block (errors fail the case) and shows the picture
  const std::vector<std::pair<std::string, std::string>> streams = {
      {"mp3", "<Video File=\"" + (kMedia / "flv-flv1-mp3-mono22k.flv").string() +
                  "\" Depth=\"1\" WithSound=\"true\"/><Frame Repeat=\"24\"/>"},
      {"nellymoser", "<Video File=\"" + (kMedia / "flv-flv1-nellymoser-mono22k.flv").string() +
                         "\" Depth=\"1\" WithSound=\"true\"/><Frame Repeat=\"24\"/>"},
      {"adpcm", "<Video File=\"" + (kMedia / "flv-flv1-adpcm-mono22k.flv").string() +
                    "\" Depth=\"1\" WithSound=\"true\"/><Frame Repeat=\"24\"/>"},
      {"sprite", "<Sprite Depth=\"1\"><BackgroundSound File=\"" + (kMedia / "mp3-mono-22050-cbr32-id3v2-id3v1.mp3").string() +
                     "\"/><Place ID=\"1\" Depth=\"1\"/><Frame Repeat=\"24\"/></Sprite><Frame Repeat=\"24\"/>"},
  };
  for (auto& [name, body] : streams) {
    fs::path sx = dir_.path / ("stream-" + name + ".xml");
    std::string shape = name == "sprite" ? "<Shape ID=\"1\" Color=\"#FF0000\"><Edges><Rectangle Width=\"40\" "
                                           "Height=\"40\"/></Edges></Shape>" : "";
    std::ofstream(sx, std::ios::binary) << "<Flash XMax=\"160\" YMax=\"120\" FPS=\"12\" Version=\"8\" "
                                           "BgColor=\"#FFFFFF\">" << shape << body << "</Flash>";
    TConvertResult rs = MakeExtendedSWF(sx.string(), {});
    // the pictures are Sorenson H.263 (not decoded here): anything but the stage
    TPlayerChecks checks;
    if (name == "sprite") checks.probes.push_back({.frame = 6, .x = 20, .y = 20, .rgb = 0xFF0000});
    else checks.probes.push_back({.frame = 6, .x = 150, .y = 110, .rgb = 0xFFFFFF});
    AddPlayerCase("media_stream_" + name, fs::path(rs.OutputFile), checks);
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
