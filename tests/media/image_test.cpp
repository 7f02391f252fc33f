// PNG, GIF and JPEG files into the bitmap model, and the JPEG frame header
// and progressive-to-baseline transcoding, with their broken forms.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <functional>

#include "media/bitmap.h"
#include "media/jpeg.h"
#include "tests/media/media_helpers.h"

using namespace quorral;
using namespace quorral::testing;

namespace {

// A PNG written by libpng: `rows` hold packed samples as PNG stores them.
struct PngSpec {
  // colorType and depth go straight into png_set_IHDR; rows holds one packed byte row per image
  // row, top first.
  int w, h, colorType, depth;
  std::vector<Bytes> rows;
  std::vector<png_color> palette = {};
  Bytes trnsAlpha = {};           // palette alpha
  // -1 writes no gray tRNS chunk at all.
  int trnsGray = -1;              // gray key
  bool interlace = false;
};

// Encodes the spec with libpng into memory: the write callback finds the output vector again
// through the io pointer and appends each block libpng emits; no flush callback is given.
Bytes WritePNG(const PngSpec& s) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out, [](png_structp p, png_bytep d, png_size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), d, d + n);
      },
      nullptr);
  png_set_IHDR(png, info, png_uint_32(s.w), png_uint_32(s.h), s.depth, s.colorType,
               s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // PLTE, palette alpha and gray key are each written only when set, so one spec can describe any
  // colour type.
  if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), int(s.palette.size()));
  if (!s.trnsAlpha.empty()) png_set_tRNS(png, info, s.trnsAlpha.data(), int(s.trnsAlpha.size()), nullptr);
  if (s.trnsGray >= 0) {
    png_color_16 c{};
    c.gray = png_uint_16(s.trnsGray);
    png_set_tRNS(png, info, nullptr, 0, &c);
  }
  png_write_info(png, info);
  std::vector<png_bytep> rows;
  // libpng takes non-const row pointers, but png_write_image only reads the rows.
  for (auto& r : s.rows) rows.push_back(const_cast<png_bytep>(r.data()));
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The name "t.png" is what every error message must start with, as the broken-file cases check.
TBMPReader LoadPNG(const Bytes& b) {
  TBMPReader r;
  r.LoadPNG(b.data(), b.size(), "t.png");
  return r;
}

// Returns the message of an EMediaError thrown by f, and "no error" when nothing is thrown, so a
// missing throw fails the caller's prefix check; other exception types pass through.
std::string Error(const std::function<void()>& f) {
  try {
    f();
  } catch (const EMediaError& e) {
    return e.what();
  }
  return "no error";
}

TEST(PNGReader, ColourTypesAndTransparency) {
  // palette with tRNS: 8-bit, the file's alpha per entry
  PngSpec pal{3, 1, PNG_COLOR_TYPE_PALETTE, 4, {{0x01, 0x20}}, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {255, 0, 128}};
  // The row byte 0x01 packs 4-bit indices 0 and 1, 0x20 packs index 2 and a pad nibble; tRNS gives
  // entries 0, 1 and 2 the alphas 255, 0 and 128.
  TBMPReader a = LoadPNG(WritePNG(pal));
  EXPECT_EQ(a.BitCount(), 8);
  EXPECT_EQ(a.PaletteSize(), 3);
  EXPECT_TRUE(a.PaletteAlpha());
  // The first argument is a stored row; with a height of 1 it is row 0 in either storage order.
  EXPECT_EQ(a.GetPixel(0, 0), 0xFF0000u);
  EXPECT_EQ(a.GetAlpha(0, 1), 0);
  EXPECT_EQ(a.GetAlpha(0, 2), 128);
  EXPECT_EQ(a.GetPixel(0, 2), 0x0000FFu);

  // 2-bit gray with a gray key: levels widened to 8 bits, the key transparent
  PngSpec g2{4, 1, PNG_COLOR_TYPE_GRAY, 2, {{0x1B}}, {}, {}, 2};
  // 0x1B is 00 01 10 11, the 2-bit levels 0 to 3; widening multiplies by 85, so 1 gives 0x55 and 3
  // gives 0xFF, and level 2 is the key.
  TBMPReader b = LoadPNG(WritePNG(g2));
  EXPECT_EQ(b.BitCount(), 8);
  EXPECT_EQ(b.GetPixel(0, 0), 0x000000u);
  EXPECT_EQ(b.GetPixel(0, 1), 0x555555u);
  EXPECT_EQ(b.GetPixel(0, 3), 0xFFFFFFu);
  EXPECT_EQ(b.GetAlpha(0, 2), 0);
  EXPECT_EQ(b.GetAlpha(0, 1), 255);

  // RGB with a colour key becomes 32 bits with alpha
  PngSpec key{2, 1, PNG_COLOR_TYPE_RGB, 8, {{1, 2, 3, 4, 5, 6}}};
  // WritePNG cannot write an RGB key, so this first file is replaced by the one built in the block
  // below.
  Bytes kb = WritePNG(key);
  {
    png_color_16 c{};
    // The key 4, 5, 6 equals the second pixel, so x = 1 gets alpha 0 and x = 0 stays opaque.
    c.red = 4;
    c.green = 5;
    c.blue = 6;
    PngSpec s = key;
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out, [](png_structp p, png_bytep d, png_size_t n) {
          auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
          o->insert(o->end(), d, d + n);
        },
        nullptr);
    // The literal zeros select no interlace and the default compression and filter types.
    png_set_IHDR(png, info, 2, 1, 8, PNG_COLOR_TYPE_RGB, 0, 0, 0);
    png_set_tRNS(png, info, nullptr, 0, &c);
    png_write_info(png, info);
    // A single png_write_rows call covers the image, whose height is 1.
    png_bytep row = s.rows[0].data();
    png_write_rows(png, &row, 1);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    kb = out;
  }
  TBMPReader c = LoadPNG(kb);
  EXPECT_EQ(c.BitCount(), 32);
  EXPECT_EQ(c.GetPixel(0, 0), 0x010203u);
  EXPECT_EQ(c.GetAlpha(0, 0), 255);
  EXPECT_EQ(c.GetAlpha(0, 1), 0);

  // 16-bit gray with alpha: 32 bits, high bytes kept
  PngSpec ga16{1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, {{0x80, 0x01, 0x40, 0x02}}};
  // The samples are gray 0x8001 and alpha 0x4002; only their high bytes 0x80 and 0x40 remain.
  TBMPReader d = LoadPNG(WritePNG(ga16));
  EXPECT_EQ(d.GetPixel(0, 0), 0x808080u);
  EXPECT_EQ(d.GetAlpha(0, 0), 0x40);

  // interlaced 1-bit gray, an odd size
  PngSpec il{5, 3, PNG_COLOR_TYPE_GRAY, 1, {{0xA8}, {0x50}, {0xF8}}, {}, {}, -1, true};
  // Rows are packed high bit first: 0xA8 is 10101000, cut to 10101 at width 5. At 5 x 3, Adam7
  // pass 3 starts at row 4 and is empty, which the decoder must tolerate.
  TBMPReader e = LoadPNG(WritePNG(il));
  const char* want[3] = {"10101", "01010", "11111"};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(e.GetPixel(e.StoredRow(y), x), want[y][x] == '1' ? 0xFFFFFFu : 0u) << x << "," << y;
}

TEST(PNGReader, BrokenFilesGiveErrors) {
  // 8 x 8 RGB at 8 bits: 24 bytes per row.
  PngSpec s{8, 8, PNG_COLOR_TYPE_RGB, 8, std::vector<Bytes>(8, Bytes(24, 0x55))};
  const Bytes good = WritePNG(s);
  // Width and height are big-endian at offsets 16 and 20, after the 8-byte signature, the length
  // and "IHDR" at 12; the CRC at 29 covers the 17 bytes of type and data from offset 12.
  auto ihdrSize = [&](uint32_t w, uint32_t h) {
    Bytes b = good;
    for (int i = 0; i < 4; ++i) {
      b[16 + i] = uint8_t(w >> (24 - 8 * i));
      b[20 + i] = uint8_t(h >> (24 - 8 * i));
    }
    // keep the CRC right so the size itself is judged
    uint32_t crc = uint32_t(crc32(0, b.data() + 12, 17));
    for (int i = 0; i < 4; ++i) b[29 + i] = uint8_t(crc >> (24 - 8 * i));
    return b;
  };
  struct Case {
    const char* name;
    Bytes file;
    const char* error;
  };
  Bytes badCrc = good;
  // Byte 17 lies in the width field and the CRC is left stale, so the CRC check is what must fail.
  badCrc[17] ^= 1;
  // Dropping 20 bytes removes the 12-byte IEND and the last 8 bytes of the chunk before it.
  Bytes cut(good.begin(), good.end() - 20);
  const Case cases[] = {
      {"bad IHDR CRC", badCrc, "PNG: "},
      {"IDAT cut", cut, "PNG: "},
      {"not a PNG", Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}, "not a PNG file"},
      {"60000 x 60000 bomb", ihdrSize(60000, 60000), "image too large"},
      {"70000 wide", ihdrSize(70000, 1), "PNG: "},
      {"zero height", ihdrSize(8, 0), "PNG: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string m = Error([&] { LoadPNG(c.file); });
    // rfind with position 0 is a starts-with test: the message must begin with the file name.
    EXPECT_EQ(m.rfind("t.png: ", 0), 0u) << m;
    EXPECT_NE(m.find(c.error), std::string::npos) << m;
  }
}

TEST(GIFReader, FirstFrameAndTransparentIndex) {
  // 2x1, two colours, index 1 transparent; pixels 0, 1
  Bytes gif;
  // Logical screen 2 x 1, little-endian; flags 0x80 declare a global table of two entries.
  PutStr(gif, "GIF89a");
  PutBytes(gif, {2, 0, 1, 0, 0x80, 0, 0});
  // Global table, RGB: entry 0 red, entry 1 blue.
  PutBytes(gif, {255, 0, 0, 0, 0, 255});
  // Graphic control extension: block size 4, flags 1 turn transparency on, delay 0, transparent
  // index 1, terminator.
  PutBytes(gif, {0x21, 0xF9, 4, 1, 0, 0, 1, 0});
  // Image descriptor at 0, 0 with size 2 x 1 and no local table.
  PutBytes(gif, {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0});
  // LZW minimum code size 2, one 2-byte sub-block holding the code stream, the 0 terminator, then
  // the 0x3B trailer.
  PutBytes(gif, {2, 2, 0x44, 0x0A, 0, 0x3B});
  TBMPReader r;
  r.LoadGIF(gif.data(), gif.size(), "t.gif");
  EXPECT_EQ(r.Width(), 2);
  EXPECT_EQ(r.GetPixel(r.StoredRow(0), 0), 0xFF0000u);
  EXPECT_EQ(r.TransparentIndex(), 1);
  EXPECT_EQ(r.GetAlpha(r.StoredRow(0), 1), 0);

  // The lengths end inside the screen descriptor, the graphic control extension, the image
  // descriptor and the image data; the reader that loaded the whole file must fail on each.
  for (size_t cut : {size_t(8), size_t(20), size_t(28), gif.size() - 3}) {
    SCOPED_TRACE(cut);
    Bytes c(gif.begin(), gif.begin() + long(cut));
    std::string m = Error([&] { r.LoadGIF(c.data(), c.size(), "t.gif"); });
    EXPECT_EQ(m.rfind("t.gif: ", 0), 0u) << m;
  }
}

TEST(ImageFiles, UnknownExtensionIsNotSupported) {
  TBMPReader r;
  // The message is about the format, not the missing file, so the extension is judged, and
  // upper-cased in the message, before the path is opened.
  std::string m = Error([&] { r.LoadImageFile("/nowhere/picture.tga"); });
  EXPECT_EQ(m, "/nowhere/picture.tga: Image format \"TGA\" not supported!");
}

// ---------------------------------------------------------------- JPEG

Bytes Segment(uint8_t marker, const Bytes& body) {
  // The big-endian length counts its own two bytes but not the FF marker pair.
  Bytes b = {0xFF, marker};
  PutBE16(b, uint32_t(body.size() + 2));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// Frame body: precision, height, width, component count, then per component an id from 1, sampling
// 0x11 (1 x 1) and quantisation table 0.
Bytes Frame(uint8_t marker, uint8_t precision, uint16_t h, uint16_t w, uint8_t comps) {
  Bytes body = {precision};
  PutBE16(body, h);
  PutBE16(body, w);
  body.push_back(comps);
  for (uint8_t c = 0; c < comps; ++c) PutBytes(body, {uint8_t(c + 1), 0x11, 0});
  return Segment(marker, body);
}

// Wraps the parts between the FF D8 start and FF D9 end markers.
Bytes Jpeg(std::initializer_list<Bytes> parts) {
  Bytes b = {0xFF, 0xD8};
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  PutBytes(b, {0xFF, 0xD9});
  return b;
}

TEST(JPEGInfo, SizeFromAnyFrameHeader) {
  struct Case {
    uint8_t marker;
    bool progressive;
  };
  // C0 is baseline, C1 extended sequential and C2 progressive; the size must come from each.
  for (Case c : {Case{0xC0, false}, Case{0xC1, false}, Case{0xC2, true}}) {
    // The frame stores height before width, so 300, 500 reads as Width 500, Height 300.
    Bytes j = Jpeg({Segment(0xE0, {'J', 'F', 'I', 'F', 0}), Frame(c.marker, 8, 300, 500, 3)});
    TJPEGInfo i = ReadJPEGInfo(j.data(), j.size(), "t.jpg");
    EXPECT_EQ(i.Width, 500);
    EXPECT_EQ(i.Height, 300);
    EXPECT_EQ(i.Progressive, c.progressive);
  }
  // fill bytes before a marker
  Bytes fill = Jpeg({Bytes{0xFF, 0xFF}, Frame(0xC0, 8, 2, 3, 1)});
  // The FF FF before the frame's FF C0 are fill bytes, which the parser must skip.
  EXPECT_EQ(ReadJPEGInfo(fill.data(), fill.size(), "t.jpg").Width, 3);
}

TEST(JPEGInfo, BadFilesGiveErrors) {
  struct Case {
    const char* name;
    Bytes file;
    const char* error;
  };
  // Segment lengths include themselves, so 0 and 1 are impossible and 0x4000 reads as 16384, far
  // past these few bytes. The CMYK and YCCK cases differ only in the Adobe APP14 segment, whose
  // last byte is the transform.
  const Case cases[] = {
      {"no FF D8", Bytes{0xFF, 0xD9, 0xFF, 0xC0}, "no FF D8"},
      {"segment length 0", Jpeg({Bytes{0xFF, 0xE0, 0, 0}}), "bad length 0"},
      {"segment length 1", Jpeg({Bytes{0xFF, 0xE0, 0, 1}}), "bad length 1"},
      {"segment past the end", Jpeg({Bytes{0xFF, 0xE0, 0x40, 0}}), "bad length 16384"},
      {"no frame header", Jpeg({Segment(0xE0, {1, 2})}), "no frame header"},
      {"scan before frame", Jpeg({Segment(0xDA, {1, 2})}), "no frame header"},
      {"12-bit", Jpeg({Frame(0xC1, 12, 8, 8, 3)}), "12-bit JPEG not supported"},
      {"arithmetic", Jpeg({Frame(0xC9, 8, 8, 8, 3)}), "arithmetic-coded JPEG not supported"},
      {"lossless", Jpeg({Frame(0xC3, 8, 8, 8, 3)}), "lossless JPEG not supported"},
      {"hierarchical", Jpeg({Frame(0xC5, 8, 8, 8, 3)}), "hierarchical JPEG not supported"},
      {"CMYK", Jpeg({Frame(0xC0, 8, 8, 8, 4)}), "CMYK JPEG not supported"},
      {"YCCK", Jpeg({Segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 2}), Frame(0xC0, 8, 8, 8, 4)}),
       "YCCK JPEG not supported"},
      {"height 0", Jpeg({Frame(0xC0, 8, 0, 8, 3)}), "without a size"},
      {"garbage between segments", Bytes{0xFF, 0xD8, 0x00, 0x11}, "marker expected at byte 2"},
      {"ends after FF", Bytes{0xFF, 0xD8, 0xFF, 0xFF}, "ends before its frame header"},
      {"frame header cut", Jpeg({Segment(0xC0, {8, 0})}), "frame header too short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string m = Error([&] { ReadJPEGInfo(c.file.data(), c.file.size(), "t.jpg"); });
    EXPECT_EQ(m.rfind("t.jpg: ", 0), 0u) << m;
    EXPECT_NE(m.find(c.error), std::string::npos) << m;
  }
}

TEST(JPEGTranscode, ProgressiveBecomesBaselineWithTheSamePixels) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
  Bytes prog = ReadAll(MediaPath("jpeg-progressive.jpg"));
  // The corpus picture is 70 x 46; the result must carry a baseline C0 frame.
  Bytes base = JPEGToBaseline(prog.data(), prog.size(), "p.jpg");
  TJPEGInfo i = ReadJPEGInfo(base.data(), base.size(), "p.jpg");
  EXPECT_EQ(i.FrameMarker, 0xC0);
  EXPECT_EQ(i.Width, 70);
  EXPECT_EQ(i.Height, 46);
  TBMPReader a, b;
  DecodeJPEG(prog.data(), prog.size(), "p.jpg", a);
  DecodeJPEG(base.data(), base.size(), "b.jpg", b);
  ASSERT_EQ(a.ImageSize(), b.ImageSize());
  // Both decodes must match byte for byte, so the transcode kept every coefficient.
  EXPECT_EQ(0, std::memcmp(a.Bits(), b.Bits(), a.ImageSize()));
}

TEST(JPEGTranscode, DecodedPictureFollowsTheSource) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
  TBMPReader ref;
  // The reference BMP is the same 70 x 46 picture the JPEG files were made from.
  ref.LoadFromFile(MediaPath("bmp-24bit.bmp"));
  for (const char* f : {"jpeg-baseline-444.jpg", "jpeg-baseline-420.jpg", "jpeg-progressive.jpg"}) {
    SCOPED_TRACE(f);
    Bytes j = ReadAll(MediaPath(f));
    TBMPReader d;
    DecodeJPEG(j.data(), j.size(), f, d);
    double sum = 0;
    for (int y = 0; y < 46; ++y)
      for (int x = 0; x < 70; ++x) {
        uint32_t p = d.GetPixel(d.StoredRow(y), x), q = ref.GetPixel(ref.StoredRow(y), x);
        // Adds the absolute difference of the blue, green and red bytes of each 0xRRGGBB pixel.
        for (int s : {0, 8, 16}) sum += std::abs(int((p >> s) & 255) - int((q >> s) & 255));
      }
    EXPECT_LT(sum / (70 * 46 * 3), 8.0);  // 4:2:0 chroma costs about 6; swapped channels cost far more
  }
}

TEST(JPEGTranscode, BrokenDataFailsCleanly) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
  Bytes prog = ReadAll(MediaPath("jpeg-progressive.jpg"));
  // cut short: libjpeg completes it with a warning
  Bytes half(prog.begin(), prog.begin() + long(prog.size() / 2));
  EXPECT_NO_THROW(JPEGToBaseline(half.data(), half.size(), "p.jpg"));
  // cut inside the tables: an error naming the file
  Bytes head(prog.begin(), prog.begin() + 200);
  std::string m = Error([&] { JPEGToBaseline(head.data(), head.size(), "p.jpg"); });
  EXPECT_EQ(m.rfind("p.jpg: ", 0), 0u) << m;
  // a frame header with no tables at all
  Bytes bare = Jpeg({Frame(0xC2, 8, 8, 8, 3), Segment(0xDA, {1, 1, 0, 0, 63, 0})});
  m = Error([&] { JPEGToBaseline(bare.data(), bare.size(), "b.jpg"); });
  EXPECT_EQ(m.rfind("b.jpg: JPEG: ", 0), 0u) << m;
}

}  // namespace
