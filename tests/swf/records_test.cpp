// The record objects add their own rules on top of the binary records:
// ordered rectangles, the alpha flag of colours, clamping setters of colour
// transforms (but not for file values), and the flags matrix setters raise.
#include <gtest/gtest.h>

#include <vector>

#include "swf/records.h"

using namespace quorral;

namespace {

TEST(Rect, KeepsEachAxisOrdered) {
  TSWFRect r;
  r.SetXmax(100);
  r.SetXmin(500);
  EXPECT_EQ(r.Xmin(), 100);
  EXPECT_EQ(r.Xmax(), 500);
  EXPECT_EQ(r.Width(), 400);
  EXPECT_EQ(r.Ymin(), 0);  // the other axis is untouched
  EXPECT_EQ(r.Ymax(), 0);

  // each setter orders at once: on a fresh rectangle Xmin 500 swaps with the 0
  TSWFRect fresh;
  fresh.SetXmin(500);
  EXPECT_EQ(fresh.Xmin(), 0);
  EXPECT_EQ(fresh.Xmax(), 500);
  fresh.SetYmax(-5);
  EXPECT_EQ(fresh.Ymin(), -5);
  EXPECT_EQ(fresh.Ymax(), 0);

  r.SetRect(30, 90, 10, 20);  // left, top, right, bottom, both inverted
  EXPECT_EQ(r.Rect(), (TRectLTRB{10, 20, 30, 90}));
  EXPECT_EQ(r.SWFOrderedRect(), (TSWFOrderedRect{10, 30, 20, 90}));

  r.SetSWFOrderedRect(7, -7, 3, 1);
  EXPECT_EQ(r.SWFOrderedRect(), (TSWFOrderedRect{-7, 7, 1, 3}));

  r.SetRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
  EXPECT_EQ(r.Width(), int64_t(UINT32_MAX));  // no overflow for extreme bounds
  EXPECT_EQ(r.Height(), int64_t(UINT32_MAX));
}

TEST(Colors, AlphaFlagFollowsTheAlphaValue) {
  TSWFRGBA c(true);
  EXPECT_TRUE(c.HasAlpha());
  EXPECT_EQ(c.A(), 0);  // a new colour with alpha is transparent

  TSWFRGBA opaque(false);
  EXPECT_FALSE(opaque.HasAlpha());
  EXPECT_EQ(opaque.A(), 255);

  opaque.SetA(255);
  EXPECT_FALSE(opaque.HasAlpha());
  opaque.SetA(254);
  EXPECT_TRUE(opaque.HasAlpha());
  opaque.SetA(255);
  EXPECT_TRUE(opaque.HasAlpha());  // never cleared by the value

  opaque.SetRGB({1, 2, 3});
  EXPECT_EQ(opaque.A(), 255);
  EXPECT_TRUE(opaque.HasAlpha());  // SetRGB leaves the flag alone

  c.SetA(10);
  c.SetHasAlpha(false);
  EXPECT_EQ(c.A(), 255);

  TSWFRGBA packed;
  packed.SetRGBA(0x80336699);
  EXPECT_EQ(packed.R, 0x99);
  EXPECT_EQ(packed.G, 0x66);
  EXPECT_EQ(packed.B, 0x33);
  EXPECT_EQ(packed.A(), 0x80);
  EXPECT_TRUE(packed.HasAlpha());
  EXPECT_EQ(packed.RGBA(), 0x80336699u);
}

TEST(Colors, AssignAcrossTheTwoClasses) {
  TSWFRGB plain;
  plain.SetRGB({10, 20, 30});
  TSWFRGBA target(true);
  TSWFRGB& asBase = target;
  asBase.Assign(plain);  // through the base: still the RGBA rule
  EXPECT_EQ(target.RGB(), (TRGBRec{10, 20, 30}));
  EXPECT_EQ(target.A(), 255);

  TSWFRGBA source;
  source.SetRGBA(0x40010203);
  TSWFRGBA copy;
  copy.Assign(source);
  EXPECT_EQ(copy.RGBA(), 0x40010203u);
  EXPECT_TRUE(copy.HasAlpha());

  TSWFRGB down;
  down.Assign(source);
  EXPECT_EQ(down.RGB(), (TRGBRec{3, 2, 1}));
}

TEST(ColorTransform, SettersClampAndRaiseFlags) {
  TSWFColorTransform cx;
  cx.SetMultR(300);
  cx.SetMultG(-5);
  cx.SetAddG(-300);
  cx.SetAddB(300);
  EXPECT_EQ(cx.MultR, 256);
  EXPECT_EQ(cx.MultG, 0);
  EXPECT_EQ(cx.AddG, -255);
  EXPECT_EQ(cx.AddB, 255);
  EXPECT_TRUE(cx.HasMult);
  EXPECT_TRUE(cx.HasAdd);
  EXPECT_FALSE(cx.HasAlpha);
  cx.SetAddA(-1);
  EXPECT_TRUE(cx.HasAlpha);

  TSWFColorTransform m;
  m.SetMultA(512);
  EXPECT_TRUE(m.HasAlpha);
  EXPECT_TRUE(m.HasMult);
  EXPECT_FALSE(m.HasAdd);
  EXPECT_EQ(m.MultA, 256);
}

// Values from files are valid beyond the setter ranges: an inverted colour
// multiplies by a negative term and must come back as it was.
TEST(ColorTransform, FileValuesAreKeptThroughBinary) {
  TCXFormRec rec;
  rec.HasAlpha = rec.HasMult = rec.HasAdd = true;
  rec.MultR = rec.MultG = rec.MultB = -256;
  rec.MultA = 300;
  rec.AddR = rec.AddG = rec.AddB = 1000;
  rec.AddA = -4000;

  std::vector<uint8_t> out;
  TBitsEngine w(out);
  w.WriteColorTransform(rec);
  TBitsEngine r(out.data(), out.size());
  TCXFormRec read;
  r.ReadColorTransform(true, read);

  TSWFColorTransform cx;
  cx.SetRecord(read);
  EXPECT_EQ(cx.MultR, -256);
  EXPECT_EQ(cx.AddA, -4000);
  EXPECT_EQ(cx.Record(), rec);

  TSWFColorTransform copy;
  copy.Assign(cx);
  EXPECT_EQ(copy.Record(), rec);
}

TEST(ColorTransform, RecordFlagsAndTermsAreSeparate) {
  TSWFColorTransform cx;
  cx.SetAddR(5);
  cx.SetAddG(6);
  TCXFormRec rec;
  rec.HasMult = true;
  rec.MultR = rec.MultG = rec.MultB = 128;
  cx.SetRecord(rec);
  EXPECT_FALSE(cx.HasAdd);
  EXPECT_EQ(cx.AddR, 5);  // the old terms stay, only the flag is cleared
  EXPECT_EQ(cx.AddG, 6);
  TCXFormRec back = cx.Record();
  EXPECT_FALSE(back.HasAdd);
  EXPECT_EQ(back.AddR, 0);
  EXPECT_TRUE(back.HasMult);
  EXPECT_EQ(back.MultR, 128);

  // without alpha the alpha terms are neither taken nor given
  TCXFormRec withA;
  withA.HasMult = true;
  withA.MultR = withA.MultG = withA.MultB = 1;
  withA.MultA = 77;
  TSWFColorTransform noAlpha;
  noAlpha.SetRecord(withA);
  EXPECT_EQ(noAlpha.MultA, 0);
  EXPECT_EQ(noAlpha.Record().MultA, 0);
}

TEST(Matrix, SettersRaiseTheirFlagsOnly) {
  TSWFMatrix m;
  m.SetTranslate(100, -20);
  EXPECT_FALSE(m.HasScale);
  EXPECT_FALSE(m.HasRotate);

  m.SetScale(1.5f, -2.0f);
  EXPECT_EQ(m.ScaleX, 98304);
  EXPECT_EQ(m.ScaleY, -131072);
  EXPECT_TRUE(m.HasScale);
  EXPECT_FALSE(m.HasRotate);

  m.SetSkew(0.5f, -0.25f);
  EXPECT_EQ(m.SkewX, 32768);
  EXPECT_EQ(m.SkewY, -16384);
  EXPECT_TRUE(m.HasRotate);
  EXPECT_EQ(m.ScaleXf(), 1.5f);

  TSWFMatrix copy;
  copy.SetRecord(m.Record());
  EXPECT_EQ(copy.Record(), m.Record());

  std::vector<uint8_t> out;
  TBitsEngine be(out);
  be.WriteMatrix(TSWFMatrix().Record());
  EXPECT_EQ(out, std::vector<uint8_t>{0x00});
}

TEST(Matrix, RotateCombinesWithTheCurrentMatrix) {
  struct Case {
    const char* name;
    float sx, sy;  // 0: no scale set
    double angle;
    int32_t scaleX, scaleY, skewX, skewY;
  };
  const std::vector<Case> cases = {
      // cos 90 leaves a tiny residue that must truncate to 0, not -1
      {"identity by 90", 0, 0, 90, 0, 0, 65536, -65536},
      {"scaled by 90", 2, 1, 90, 0, 0, 65536, -131072},
      {"identity by 45", 0, 0, 45, 46340, 46340, 46340, -46340},
      {"identity by -90", 0, 0, -90, 0, 0, -65536, 65536},
      {"identity by 180", 0, 0, 180, -65536, -65536, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSWFMatrix m;
    if (c.sx != 0) m.SetScale(c.sx, c.sy);
    m.SetRotate(c.angle);
    EXPECT_TRUE(m.HasScale);
    EXPECT_TRUE(m.HasRotate);
    EXPECT_EQ(m.ScaleX, c.scaleX);
    EXPECT_EQ(m.ScaleY, c.scaleY);
    EXPECT_EQ(m.SkewX, c.skewX);
    EXPECT_EQ(m.SkewY, c.skewY);
  }
}

}  // namespace
