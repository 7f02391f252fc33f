// The bitmap model: loading BMP headers of every kind, RLE, the palette
// alpha rule, colour counting, pixel access and the copy and alpha operations.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <span>

#include "media/bitmap.h"
#include "tests/media/media_helpers.h"

using namespace quorral;
using namespace quorral::testing;

namespace {

// Builds `n` four-byte palette entries whose three colour bytes all equal the entry's number, so a
// pixel's colour shows which entry it came from; the fourth byte is `alpha`.
Bytes Gray(int n, uint8_t alpha = 0) {
  Bytes p;
  for (int i = 0; i < n; ++i) PutBytes(p, {uint8_t(i), uint8_t(i), uint8_t(i), alpha});
  return p;
}

// Every load is named "t.bmp", which BadHeadersGiveClearErrors expects at the start of each error
// message.
TBMPReader Load(const Bytes& b) {
  TBMPReader r;
  r.LoadFromMemory(b.data(), b.size(), "t.bmp");
  return r;
}

// Only EMediaError is caught; any other exception leaves the test and fails it.
std::string LoadError(const Bytes& b) {
  try {
    Load(b);
  } catch (const EMediaError& e) {
    return e.what();
  }
  return "no error";
}

// Each case builds a 1x1 image over a gray palette whose fourth bytes the lambda sets. It checks
// the transparent index and whether every kept entry ends opaque: all zeros count as no alpha, one
// 0 among 255s marks that entry, only used entries count, and 4-bit images stay opaque.
TEST(BMPReader, PaletteAlphaRule) {
  struct Case {
    const char* name;
    int bits;
    uint32_t used;  // palette entries written (and ClrUsed)
    std::function<void(Bytes&)> alpha;
    // -1 is expected when no entry is transparent.
    int transparent;
    bool allOpaque;
  };
  const Case cases[] = {
      {"all alpha 0: opaque", 8, 256, [](Bytes&) {}, -1, true},
      {"255 but entry 7", 8, 256,
       [](Bytes& p) {
         // The fourth byte of every entry, starting at offset 3 and stepping by 4.
         for (size_t i = 3; i < p.size(); i += 4) p[i] = 255;
         // Entry 7's fourth byte is at 7*4+3 = 31.
         p[7 * 4 + 3] = 0;
       },
       7, false},
      // only the entries in use count, not the zero fill behind them
      {"16 used, entry 3 clear", 8, 16,
       [](Bytes& p) {
         for (size_t i = 3; i < p.size(); i += 4) p[i] = 255;
         p[3 * 4 + 3] = 0;
       },
       3, false},
      {"all 255 kept", 8, 256, [](Bytes& p) { for (size_t i = 3; i < p.size(); i += 4) p[i] = 255; }, -1, true},
      {"4 bits always opaque", 4, 16, [](Bytes& p) { p[3] = 255; }, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes pal = Gray(int(c.used));
    c.alpha(pal);
    // One row padded to four bytes, so the single pixel uses index 0.
    Bytes px(4, 0);
    TBMPReader r = Load(MakeBMP(1, 1, uint16_t(c.bits), 0, pal, px));
    EXPECT_EQ(r.TransparentIndex(), c.transparent);
    bool opaque = true;
    for (int i = 0; i < r.PaletteSize(); ++i) opaque &= r.Palette()[i].Alpha == 255;
    EXPECT_EQ(opaque, c.allOpaque);
  }
}

TEST(BMPReader, ColorCountCompactsPalettes) {
  // 4 bits, indices 3 and 9 only: the palette moves down, the pixels follow
  Bytes pal = Gray(16);
  // Two 4-bit indices per byte, high nibble first: the first stored row reads 3 9 9 3 and the
  // second 9 9 3 3, each padded with two zero bytes to four.
  Bytes px = {0x39, 0x93, 0, 0, 0x99, 0x33, 0, 0};  // 4x2
  TBMPReader r = Load(MakeBMP(4, 2, 4, 0, pal, px));
  // Only 3 and 9 appear, so the palette shrinks to two entries in ascending order: 3 becomes 0 and
  // 9 becomes 1, as the gray Red values confirm.
  EXPECT_EQ(r.ColorCount(), 2);
  EXPECT_EQ(r.Palette()[0].Red, 3);
  EXPECT_EQ(r.Palette()[1].Red, 9);
  // GetPixelIndex takes the stored row first, then the column.
  EXPECT_EQ(r.GetPixelIndex(0, 0), 0);
  EXPECT_EQ(r.GetPixelIndex(0, 1), 1);
  EXPECT_EQ(r.GetPixelIndex(1, 0), 1);
  EXPECT_EQ(r.GetPixelIndex(1, 3), 0);

  // 8 bits using only index 1: counts 2, nothing moves
  TBMPReader one = Load(MakeBMP(3, 1, 8, 0, Gray(256), {1, 1, 1, 0}));
  // Only index 1 is used, yet the expected count is 2, and index 1 keeps its place and colour.
  EXPECT_EQ(one.ColorCount(), 2);
  EXPECT_EQ(one.GetPixelIndex(0, 0), 1);
  EXPECT_EQ(one.Palette()[1].Red, 1);

  // 8 bits: the transparent entry keeps pointing at its colour
  Bytes p8 = Gray(256, 255);
  // Entry 200 is clear while all other entries are 255, which makes it the transparent entry.
  p8[200 * 4 + 3] = 0;
  TBMPReader t = Load(MakeBMP(2, 1, 8, 0, p8, {5, 200, 0, 0}));
  // Before ColorCount the transparent index is 200. After ColorCount maps 5 to 0 and 200 to 1, the
  // same call returns 1, so the result depends on call order.
  EXPECT_EQ(t.TransparentIndex(), 200);
  EXPECT_EQ(t.ColorCount(), 2);
  EXPECT_EQ(t.TransparentIndex(), 1);
  EXPECT_EQ(t.Palette()[1].Red, 200);
  EXPECT_EQ(t.Palette()[1].Alpha, 0);

  // 1 bit: 1 or 2, padding bits do not count
  EXPECT_EQ(Load(MakeBMP(3, 1, 1, 0, Gray(2), {0x1F, 0, 0, 0})).ColorCount(), 1);
  EXPECT_EQ(Load(MakeBMP(3, 1, 1, 0, Gray(2), {0xE0, 0, 0, 0})).ColorCount(), 2);

  // 24 bits: colours, padding ignored
  TBMPReader c24 = Load(MakeBMP(2, 2, 24, 0, {}, {1, 2, 3, 1, 2, 3, 9, 9, 4, 5, 6, 1, 2, 3, 7, 7}));
  EXPECT_EQ(c24.ColorCount(), 2);
}

TEST(BMPReader, TopDownAndBottomUpGiveTheSameImage) {
  // image rows (top first): red, green
  Bytes bottomUp = {0, 255, 0, 0, 0, 0, 255, 0};  // green row stored first
  Bytes topDown = {0, 0, 255, 0, 0, 255, 0, 0};
  TBMPReader a = Load(MakeBMP(1, 2, 24, 0, {}, bottomUp));
  // A negative height marks top-down storage.
  TBMPReader b = Load(MakeBMP(1, -2, 24, 0, {}, topDown));
  // StoredRow maps an image row to its stored row, so both files are compared image row by image
  // row.
  for (int y = 0; y < 2; ++y) EXPECT_EQ(a.GetPixel(a.StoredRow(y), 0), b.GetPixel(b.StoredRow(y), 0));
  EXPECT_EQ(a.GetPixel(a.StoredRow(0), 0), 0xFF0000u);
  EXPECT_TRUE(b.TopDown());
}

TEST(BMPReader, RLEDecoding) {
  // RLE8 4x3: run, literal, delta, end of line and end of bitmap
  Bytes rle = {3, 7,  0, 0,              // row 0: 7 7 7 .
               0, 3, 1, 2, 3, 0, 0, 0,   // row 1: literal 1 2 3 (padded)
               0, 2, 2, 0,               // delta: 2 right, stay on row 2
               2, 9, 0, 1};              // 9 9, end of bitmap
  TBMPReader r = Load(MakeBMP(4, 3, 8, 1, Gray(256), rle));
  // The decoded image is held uncompressed, so the header reports compression 0.
  EXPECT_EQ(r.Info().Header.Compression, 0u);
  EXPECT_TRUE(r.Warnings.empty());
  // Row 2 skips two pixels by the delta before 9 9, so x 0 and 1 stay 0.
  const int want[3][4] = {{7, 7, 7, 0}, {1, 2, 3, 0}, {0, 0, 9, 9}};
  for (int row = 0; row < 3; ++row)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(r.GetPixelIndex(row, x), want[row][x]) << row << "," << x;

  // RLE4: a run alternates the two nibbles, literals pad to 16 bits
  Bytes rle4 = {5, 0x12, 0, 0, 0, 3, 0x45, 0x60, 0, 1};
  TBMPReader f = Load(MakeBMP(5, 2, 4, 2, Gray(16), rle4));
  const int want4[2][5] = {{1, 2, 1, 2, 1}, {4, 5, 6, 0, 0}};
  for (int row = 0; row < 2; ++row)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(f.GetPixelIndex(row, x), want4[row][x]) << row << "," << x;
}

// Runs, literals and deltas that point outside the bitmap are cut, never written.
TEST(BMPReader, RLEPastTheBufferIsCut) {
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"run longer than the row", {255, 1, 255, 1, 0, 1}},
      {"literal longer than the row", {0, 200, 1, 2, 3}},
      {"delta past the last row", {0, 2, 255, 255, 5, 1, 0, 1}},
      {"end of line past the last row", {0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 0, 1}},
      {"data stops after an escape", {0}},
      {"literal count past the data", {0, 250, 1}},
  };
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    // Each case runs under RLE8 (compression 1, 256 entries) and RLE4 (compression 2, 16 entries);
    // the check is only that loading finishes with width 3.
    for (int bits : {4, 8}) {
      TBMPReader r = Load(MakeBMP(3, 2, uint16_t(bits), bits == 8 ? 1 : 2, Gray(bits == 8 ? 256 : 16), data));
      EXPECT_EQ(r.Width(), 3);
    }
  }
  // A run of three and then no end marker: exactly one warning, containing "RLE data ends".
  TBMPReader cut = Load(MakeBMP(3, 2, 8, 1, Gray(256), {3, 1}));
  ASSERT_EQ(cut.Warnings.size(), 1u);
  EXPECT_NE(cut.Warnings[0].find("RLE data ends"), std::string::npos);
}

TEST(BMPReader, BadHeadersGiveClearErrors) {
  auto with = [](std::function<void(Bytes&)> f) {
    // 2x2 at 24 bits: rows of 6 bytes padded to 8, 16 bytes in all.
    Bytes b = MakeBMP(2, 2, 24, 0, {}, Bytes(16, 0));
    f(b);
    return b;
  };
  // Writes `v` little-endian at byte offset `at`.
  auto set32 = [](Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  struct Case {
    const char* name;
    Bytes file;
    const char* error;
  };
  // In the BMP layout, offsets 18 and 22 hold width and height; 10 holds the data offset, 14 the
  // header size, 28 the bit count and 30 the compression.
  Bytes huge = with([&](Bytes& b) {
    set32(b, 18, 100000);
    set32(b, 22, 100000);
  });
  // Cut to 100 bytes, so the claimed size is far beyond the data.
  huge.resize(100);
  // 65536 wide and 65535x65535 are both too large; zero, negative and INT_MIN sizes are bad sizes,
  // and INT_MIN's negation does not fit in an int.
  const Case cases[] = {
      {"100000 x 100000 in 100 bytes", huge, "image too large"},
      {"65536 wide", with([&](Bytes& b) { set32(b, 18, 65536); }), "image too large"},
      {"too many pixels", with([&](Bytes& b) { set32(b, 18, 65535); set32(b, 22, 65535); }), "image too large"},
      {"zero width", with([&](Bytes& b) { set32(b, 18, 0); }), "bad image size"},
      {"negative width", with([&](Bytes& b) { set32(b, 18, uint32_t(-4)); }), "bad image size"},
      {"zero height", with([&](Bytes& b) { set32(b, 22, 0); }), "bad image size"},
      {"INT_MIN height", with([&](Bytes& b) { set32(b, 22, 0x80000000u); }), "bad image size"},
      {"bit count 7", with([&](Bytes& b) { b[28] = 7; }), "bit count 7 not supported"},
      {"compression 5", with([&](Bytes& b) { b[30] = 5; }), "compression 5 not supported"},
      {"RLE8 on 24 bits", with([&](Bytes& b) { b[30] = 1; }), "does not go with"},
      {"data offset past the file", with([&](Bytes& b) { set32(b, 10, 5000); }), "past the end of the file"},
      {"header size 20", with([&](Bytes& b) { set32(b, 14, 20); }), "header size 20 not supported"},
      {"header size past the file", with([&](Bytes& b) { set32(b, 14, 4000); }), "header size 4000"},
      {"not BM", with([&](Bytes& b) { b[0] = 'X'; }), "not a BMP file"},
      {"cut in the header", Bytes{'B', 'M', 0, 0}, "not a BMP file"},
      {"bit fields past the file", Bytes(MakeBMP(1, 1, 16, 3, {}, {})), "masks past the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string m = LoadError(c.file);
    EXPECT_NE(m.find(c.error), std::string::npos) << m;
    // Every message must begin with the name given at load.
    EXPECT_EQ(m.rfind("t.bmp: ", 0), 0u) << m;
  }
}

TEST(BMPReader, PixelDataEndingEarlyIsBlackWithAWarning) {
  // 16 bytes needed, 9 given: stored row 0 gets bytes 1..6 plus two pad zeros, row 1 only the byte
  // 9.
  Bytes b = MakeBMP(2, 2, 24, 0, {}, {1, 2, 3, 4, 5, 6, 0, 0, 9});
  TBMPReader r = Load(b);
  ASSERT_EQ(r.Warnings.size(), 1u);
  EXPECT_NE(r.Warnings[0].find("ends early (9 of 16 bytes)"), std::string::npos) << r.Warnings[0];
  // Bytes 1,2,3 read as blue, green, red give 0x030201.
  EXPECT_EQ(r.GetPixel(0, 0), 0x030201u);
  // Stored row 1 starts at the ninth byte: blue 9, with the missing green and red taken as 0.
  EXPECT_EQ(r.GetPixel(1, 0), 0x000009u);
  EXPECT_EQ(r.GetPixel(1, 1), 0u);
}

TEST(BMPReader, PaletteFollowsLongHeaders) {
  // a 108-byte (V4) header: the palette starts right after it
  Bytes pal = {10, 20, 30, 0, 40, 50, 60, 0};
  TBMPReader r = Load(MakeBMP(2, 1, 8, 0, pal, {1, 0, 0, 0}, 108));
  // Pixel 0 uses entry 1, {40,50,60} in blue, green, red order, giving 0x3C3228; pixel 1 uses
  // entry 0, giving 0x1E140A.
  EXPECT_EQ(r.GetPixel(0, 0), 0x3C3228u);
  EXPECT_EQ(r.GetPixel(0, 1), 0x1E140Au);
}

TEST(BMPReader, BitFieldMasks) {
  // 565 masks after a 40-byte header; 0xFFFF is white, bit replication fills the low bits
  Bytes m565;
  Put32(m565, 0xF800);
  Put32(m565, 0x07E0);
  Put32(m565, 0x001F);
  // Little-endian 16-bit pixels 0xFFFF and 0x8410.
  TBMPReader a = Load(MakeBMP(2, 1, 16, 3, {}, {0xFF, 0xFF, 0x10, 0x84}, 40, m565));
  EXPECT_EQ(a.GetPixel(0, 0), 0xFFFFFFu);
  // 0x8410: red 10000 -> 0x84, green 100000 -> 0x82, blue 10000 -> 0x84
  EXPECT_EQ(a.GetPixel(0, 1), 0x848284u);

  // RGBA byte order with an alpha mask in a V5 header
  Bytes b = MakeBMP(1, 1, 32, 3, {}, {0x11, 0x22, 0x33, 0x44}, 124);
  auto set32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  set32(54, 0x000000FF);  // red in the first byte
  set32(58, 0x0000FF00);
  set32(62, 0x00FF0000);
  set32(66, 0xFF000000);
  TBMPReader r = Load(b);
  EXPECT_EQ(r.GetPixel(0, 0), 0x112233u);
  EXPECT_EQ(r.GetAlpha(0, 0), 0x44);
  // Setting the colour leaves the alpha byte 0x44 in place.
  r.SetPixel(0, 0, 0xA0B0C0);
  EXPECT_EQ(r.GetPixel(0, 0), 0xA0B0C0u);
  EXPECT_EQ(r.GetAlpha(0, 0), 0x44);
}

TEST(BMPReader, SaveAndLoadAgain) {
  Bytes m565;
  Put32(m565, 0xF800);
  Put32(m565, 0x07E0);
  Put32(m565, 0x001F);
  const std::vector<Bytes> files = {
      MakeBMP(3, 2, 8, 0, Gray(256, 255), {1, 2, 3, 0, 4, 5, 6, 0}),
      MakeBMP(3, -2, 4, 0, Gray(16), {0x12, 0x30, 0, 0, 0x45, 0x60, 0, 0}),
      MakeBMP(2, 1, 16, 3, {}, {0x34, 0x12, 0x78, 0x56}, 40, m565),
      MakeBMP(1, 2, 32, 0, {}, {1, 2, 3, 4, 5, 6, 7, 8}),
  };
  for (const Bytes& f : files) {
    TBMPReader a = Load(f);
    Bytes saved;
    a.SaveToStream(saved);
    TBMPReader b = Load(saved);
    // Height is compared with its sign, so a saved copy must keep top-down or bottom-up storage.
    ASSERT_EQ(b.Width(), a.Width());
    ASSERT_EQ(b.Height(), a.Height());
    ASSERT_EQ(b.BitCount(), a.BitCount());
    for (int y = 0; y < a.AbsHeight(); ++y)
      for (int x = 0; x < a.Width(); ++x) {
        EXPECT_EQ(b.GetPixel(y, x), a.GetPixel(y, x));
        EXPECT_EQ(b.GetAlpha(y, x), a.GetAlpha(y, x));
      }
  }
}

TEST(BMPReader, CopyRectClipsAndFlips) {
  TBMPReader src, dst;
  src.SetSize(3, 3, 24);  // bottom-up
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) src.SetPixel(src.StoredRow(y), x, uint32_t(0x10 * (y + 1) + x) * 0x010101u);
  dst.SetSize(4, -4, 24);  // top-down
  dst.Fill(0xFFFFFF);
  // the 2x2 bottom-right corner of src to (3,3): only one pixel fits
  dst.CopyRect(src, 3, 3, 1, 1, 2, 2);
  EXPECT_EQ(dst.GetPixel(dst.StoredRow(3), 3), 0x212121u);
  EXPECT_EQ(dst.GetPixel(dst.StoredRow(2), 3), 0xFFFFFFu);
  // negative destination: the source is cut instead
  dst.CopyRect(src, -1, -1, 0, 0, 3, 3);
  EXPECT_EQ(dst.GetPixel(dst.StoredRow(0), 0), 0x212121u);
  EXPECT_EQ(dst.GetPixel(dst.StoredRow(1), 1), 0x323232u);
  // another depth goes pixel by pixel through the palette
  TBMPReader pal;
  pal.SetSize(4, 4, 8);
  pal.CopyRect(dst, 0, 0, 0, 0, 4, 4);
  EXPECT_EQ(pal.GetPixel(pal.StoredRow(0), 3), 0xFFFFFFu);
  // White at column 3 stays white, and 0x212121 at column 0 maps to entry 0x21.
  EXPECT_EQ(pal.GetPixelIndex(pal.StoredRow(0), 0), 0x21);  // the gray ramp of a fresh palette
}

TEST(BMPReader, AlphaOperations) {
  TBMPReader img, mask;
  img.SetSize(2, 2, 32);
  EXPECT_FALSE(img.HasAlpha());
  img.SetPixel(0, 1, 0x123456);
  // Only the pixel at (0,1) is not black, so only it gets 200; the others get 0.
  img.SetAlphaWhereNotBlack(200);
  EXPECT_TRUE(img.HasAlpha());
  EXPECT_EQ(img.GetAlpha(0, 0), 0);
  EXPECT_EQ(img.GetAlpha(0, 1), 200);
  // Sets the alpha of every pixel at once.
  img.SetAlpha(7);
  EXPECT_EQ(img.GetAlpha(1, 1), 7);
  mask.SetSize(2, -2, 8);
  mask.SetPixelIndex(0, 0, 99);  // image row 0 of the mask
  // The mask is top-down and the image bottom-up; the alpha follows image rows, not stored rows.
  img.CopyAlpha(mask);
  EXPECT_EQ(img.GetAlpha(img.StoredRow(0), 0), 99);
  EXPECT_EQ(img.GetAlpha(img.StoredRow(1), 0), 0);
  TBMPReader small;
  small.SetSize(1, 1, 8);
  img.CopyAlpha(small);  // another size: ignored
  EXPECT_EQ(img.GetAlpha(img.StoredRow(0), 0), 99);

  // bit fields without an alpha mask: opaque until alpha is given, then in the free top byte
  Bytes masks;
  Put32(masks, 0xFF0000);
  Put32(masks, 0x00FF00);
  Put32(masks, 0x0000FF);
  TBMPReader bf = Load(MakeBMP(1, 1, 32, 3, {}, {1, 2, 3, 77}, 40, masks));
  // The top byte is 77, but with no alpha mask it reads as 255 until alpha is set.
  EXPECT_EQ(bf.GetAlpha(0, 0), 255);
  EXPECT_FALSE(bf.HasAlpha());
  // Alpha 9 goes into the free top byte; the colour bytes 1,2,3 stay 0x030201.
  bf.SetAlpha(9);
  EXPECT_EQ(bf.GetAlpha(0, 0), 9);
  EXPECT_EQ(bf.GetPixel(0, 0), 0x030201u);
  EXPECT_TRUE(bf.HasAlpha());
}

TEST(BMPReader, NearestPaletteEntry) {
  TBMPReader r;
  r.SetSize(1, 1, 8);
  // Entries are written blue, green, red, alpha, so {0,0,255,255} is pure red.
  for (auto& q : std::span(r.Palette(), 256)) q = {0, 0, 0, 255};
  r.Palette()[5] = {0, 0, 255, 255};  // red
  r.Palette()[6] = {0, 0, 250, 255};
  // 0xFC0000 is 2 from entry 6 (red 250) and 3 from entry 5 (red 255), so entry 6 wins.
  r.SetPixel(0, 0, 0xFC0000);
  EXPECT_EQ(r.GetPixelIndex(0, 0), 6);
  r.SetPixel(0, 0, 0xFF0000);
  EXPECT_EQ(r.GetPixelIndex(0, 0), 5);
  // exactly 765 away from everything: index 0
  for (auto& q : std::span(r.Palette(), 256)) q = {255, 255, 255, 255};
  // Black is 3*255 = 765 from every white entry; the tie goes to the lowest index.
  r.SetPixel(0, 0, 0x000000);
  EXPECT_EQ(r.GetPixelIndex(0, 0), 0);
}

TEST(BMPReader, SetSizeAndHandles) {
  TBMPReader r;
  r.SetSize(5, 4, 0);
  EXPECT_EQ(r.BitCount(), 32);
  // Setting the same size and depth again keeps the same pixel buffer.
  const uint8_t* before = r.Bits();
  r.SetSize(5, 4, 32);
  EXPECT_EQ(r.Bits(), before);
  // Five 4-byte pixels take 20 bytes, which is already aligned.
  EXPECT_EQ(r.RowStride(), 20u);
  r.SetSize(5, 4, 4);
  // Five 4-bit pixels take 2.5 bytes, rounded to 3 and padded to 4, with 1 byte of padding.
  EXPECT_EQ(r.RowStride(), 4u);
  EXPECT_EQ(r.RowPadding(), 1u);

  // a drawing surface's bitmap: BitCount 0 means 32, missing bytes are zero
  uint8_t bits[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  TBitmapHandle h;
  h.Header.Width = 2;
  h.Header.Height = 2;
  h.Bits = bits;
  // 12 bytes where a 2x2 image at 32 bits needs 16.
  h.BitsSize = sizeof bits;
  TBMPReader fromHandle;
  fromHandle.LoadFromBitmapHandle(h);
  EXPECT_EQ(fromHandle.BitCount(), 32);
  // Stored row 1 starts at byte 8, and 9,10,11 read as blue, green, red give 0x0B0A09; pixel (1,1)
  // would need bytes 12..15, which are missing.
  EXPECT_EQ(fromHandle.GetPixel(1, 0), 0x0B0A09u);
  EXPECT_EQ(fromHandle.GetPixel(1, 1), 0u);

  TBMPReader copy;
  // With true the pixels are copied into a buffer of its own; with false only the size is taken
  // and the pixels are zero.
  copy.Assign(fromHandle, true);
  // Pixel (0,1) is bytes 4..6, giving 0x070605.
  EXPECT_EQ(copy.GetPixel(0, 1), 0x070605u);
  EXPECT_NE(copy.Bits(), fromHandle.Bits());
  TBMPReader shape;
  shape.Assign(fromHandle, false);
  EXPECT_EQ(shape.GetPixel(0, 1), 0u);
}

TEST(BMPReader, AttachedBufferStaysTheCallers) {
  std::vector<uint8_t> mine(8, 0);
  TBitmapInfo info;
  info.Header.Width = 2;
  info.Header.Height = 1;
  info.Header.BitCount = 32;
  {
    TBMPReader r;
    // The reader writes into `mine`, and after the reader is destroyed the buffer is still the
    // caller's and keeps the writes.
    r.SetFromInfo(info, mine.data());
    r.SetPixel(0, 1, 0xABCDEF);
  }
  // Pixel (0,1) occupies bytes 4..7, with blue 0xEF at byte 4 and red 0xAB at byte 6.
  EXPECT_EQ(mine[4], 0xEF);
  EXPECT_EQ(mine[6], 0xAB);
}

}  // namespace
