// Bitmaps into the content of lossless bitmap tags: formats, colour tables,
// row padding, alpha, and the top row first whatever the storage order.
#include <gtest/gtest.h>
#include <zlib.h>

#include "media/bitmap.h"
#include "tests/media/media_helpers.h"

using namespace quorral;
using namespace quorral::testing;

namespace {

Bytes Inflate(const Bytes& z, size_t expect) {
  // 16 spare bytes let output longer than expect show up as a size mismatch, up to that margin;
  // anything longer makes uncompress fail the Z_OK check.
  Bytes out(expect + 16);
  uLongf n = uLongf(out.size());
  EXPECT_EQ(uncompress(out.data(), &n, z.data(), uLong(z.size())), Z_OK);
  out.resize(n);
  return out;
}

TBMPReader Load(const Bytes& b) {
  TBMPReader r;
  r.LoadFromMemory(b.data(), b.size(), "t.bmp");
  return r;
}

TEST(Lossless, FourColourEightBitImage) {
  // 5x2, four colours out of a 256-entry palette; rows padded to 8 bytes
  Bytes pal(256 * 4, 0);
  for (int i : {10, 20, 30, 40}) {
    pal[size_t(i) * 4] = uint8_t(i);      // blue
    pal[size_t(i) * 4 + 2] = uint8_t(i + 1);  // red
  }
  // A positive height means bottom-up storage; 5 pixels are padded to 8 bytes.
  Bytes px = {10, 20, 30, 40, 10, 0, 0, 0,   // bottom row
              40, 40, 30, 20, 10, 0, 0, 0};  // top row
  TBMPReader r = Load(MakeBMP(5, 2, 8, 0, pal, px));
  // Used entries are renumbered 0 to 3 in palette order (10, 20, 30, 40), so the top row 40, 40,
  // 30, 20, 10 becomes 3, 3, 2, 1, 0 and entry 10 goes out as R, G, B = 11, 0, 10.
  TLosslessImage img = MakeLossless(r);
  EXPECT_EQ(img.Format, 3);
  EXPECT_FALSE(img.HasAlpha);
  EXPECT_EQ(img.ColorTableSize, 4);
  EXPECT_EQ(img.Width, 5);
  // Four 3-byte table entries, then two rows padded to 8 bytes.
  Bytes d = Inflate(img.Data, 4 * 3 + 2 * 8);
  EXPECT_EQ(d, (Bytes{11, 0, 10, 21, 0, 20, 31, 0, 30, 41, 0, 40,  //
                      3, 3, 2, 1, 0, 0, 0, 0,                      // top row first
                      0, 1, 2, 3, 0, 0, 0, 0}));
}

TEST(Lossless, TransparentPaletteEntry) {
  // Entry 1 has alpha 0, which makes it the transparent index.
  Bytes pal = {1, 2, 3, 255, 4, 5, 6, 0, 7, 8, 9, 255};
  TBMPReader r = Load(MakeBMP(3, 1, 8, 0, pal, {0, 1, 2, 0}));
  EXPECT_EQ(r.TransparentIndex(), 1);
  TLosslessImage img = MakeLossless(r);
  EXPECT_TRUE(img.HasAlpha);
  Bytes d = Inflate(img.Data, 12 + 4);
  // With alpha, each table entry takes 4 bytes R, G, B, A and the transparent entry is all zeros;
  // the 3-pixel row is padded to 4.
  EXPECT_EQ(d, (Bytes{3, 2, 1, 255, 0, 0, 0, 0, 9, 8, 7, 255, 0, 1, 2, 0}));
}

TEST(Lossless, ThirtyTwoBitAlpha) {
  // all alpha zero: an opaque picture
  TBMPReader opaque = Load(MakeBMP(1, 1, 32, 0, {}, {1, 2, 3, 0}));
  TLosslessImage a = MakeLossless(opaque);
  EXPECT_EQ(a.Format, 5);
  EXPECT_FALSE(a.HasAlpha);
  EXPECT_EQ(Inflate(a.Data, 4), (Bytes{255, 3, 2, 1}));
  // real alpha: kept, zero alpha pixels all zero, premultiplied on request
  TBMPReader alpha = Load(MakeBMP(3, -1, 32, 0, {}, {10, 20, 200, 128, 1, 2, 3, 0, 4, 5, 6, 255}));
  TLosslessImage b = MakeLossless(alpha);
  EXPECT_TRUE(b.HasAlpha);
  EXPECT_EQ(Inflate(b.Data, 12), (Bytes{128, 200, 20, 10, 0, 0, 0, 0, 255, 6, 5, 4}));
  TLosslessOptions pm;
  pm.Premultiply = true;
  TLosslessImage c = MakeLossless(alpha, pm);
  // Premultiplying by 128/255: 200 becomes 100, 20 becomes 10 and 10 becomes 5, rounded down.
  EXPECT_EQ(Inflate(c.Data, 12), (Bytes{128, 100, 10, 5, 0, 0, 0, 0, 255, 6, 5, 4}));
}

TEST(Lossless, SixteenBitPixels) {
  Bytes m565;
  Put32(m565, 0xF800);
  Put32(m565, 0x07E0);
  Put32(m565, 0x001F);
  // Compression 3 takes the three 5-6-5 masks after the header; 0xFFFF is white.
  TBMPReader r = Load(MakeBMP(1, 1, 16, 3, {}, {0xFF, 0xFF, 0, 0}, 40, m565));
  TLosslessOptions allow;
  allow.Allow15Bit = true;
  TLosslessImage a = MakeLossless(r, allow);
  EXPECT_EQ(a.Format, 5) << "565 never goes out as 5-5-5";
  EXPECT_EQ(Inflate(a.Data, 4), (Bytes{255, 255, 255, 255}));
  // 5-5-5 as format 4 when allowed: high byte first, padded to an even width
  TBMPReader p = Load(MakeBMP(1, 1, 16, 0, {}, {0x34, 0x12, 0, 0}));
  TLosslessImage b = MakeLossless(p, allow);
  EXPECT_EQ(b.Format, 4);
  EXPECT_EQ(Inflate(b.Data, 4), (Bytes{0x12, 0x34, 0, 0}));
  EXPECT_EQ(MakeLossless(p).Format, 5);
}

TEST(Lossless, CorpusPicturesKeepTheirPixels) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
  for (const char* f : {"bmp-24bit.bmp", "png-rgb8-interlaced.png", "bmp-16bit-rgb565-v5.bmp", "png-rgba8.png"}) {
    SCOPED_TRACE(f);
    TBMPReader r;
    r.LoadImageFile(MediaPath(f));
    TLosslessImage img = MakeLossless(r);
    // Format 5 gives 4 bytes per pixel, A, R, G, B, with no padding at width 70.
    Bytes d = Inflate(img.Data, 70 * 46 * 4);
    ASSERT_EQ(d.size(), 70u * 46 * 4);
    for (int y : {0, 20, 45})
      for (int x : {0, 33, 69}) {
        // The output is top row first, so y indexes it directly while the reader needs StoredRow.
        const uint8_t* q = &d[(size_t(y) * 70 + size_t(x)) * 4];
        uint32_t c = r.GetPixel(r.StoredRow(y), x);
        EXPECT_EQ(q[0], r.GetAlpha(r.StoredRow(y), x));
        EXPECT_EQ((uint32_t(q[1]) << 16) | (uint32_t(q[2]) << 8) | q[3], c);
      }
  }
}

}  // namespace
