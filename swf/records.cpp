/*
 * Keeps the rules of the value records: a rectangle swaps its bounds so that min never exceeds
 * max, an RGBA colour tracks whether alpha is in use, a colour transform's setters clamp their
 * terms and raise their flags while SetRecord and Record copy file values and flags unchanged, and
 * a matrix stores its terms in fixed point and composes a rotation with the scale and skew it
 * already has.
 */
#include "swf/records.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorral {

// Setting one bound past the other swaps them: SetXmin(50) with xmax 10 leaves xmin 10 and xmax
// 50.
void TSWFRect::OrderX() {
  if (xmax_ < xmin_) std::swap(xmin_, xmax_);
}
void TSWFRect::OrderY() {
  if (ymax_ < ymin_) std::swap(ymin_, ymax_);
}
// Top maps to ymin and bottom to ymax.
void TSWFRect::SetRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  xmin_ = left;
  xmax_ = right;
  ymin_ = top;
  ymax_ = bottom;
  OrderX();
  OrderY();
}
void TSWFRect::SetSWFOrderedRect(int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax) {
  SetRect(xmin, ymin, xmax, ymax);
}

void TSWFRGB::SetRGB(const TRGBRec& rec) {
  R = rec.R;
  G = rec.G;
  B = rec.B;
}
void TSWFRGB::Assign(const TSWFRGB& source) { SetRGB(source.RGB()); }

void TSWFRGBA::SetRGB(const TRGBRec& rec) {
  // Alpha goes back to 255; since SetA(255) never clears it, the alpha flag stays as it was.
  TSWFRGB::SetRGB(rec);
  SetA(255);
}
// Only an RGBA source passes on its alpha; a plain RGB source gives opaque 255.
void TSWFRGBA::Assign(const TSWFRGB& source) {
  if (auto* s = dynamic_cast<const TSWFRGBA*>(&source)) SetRGBA(s->RGBA());
  else SetRGB(source.RGB());
}
void TSWFRGBA::SetRGBA(uint32_t packed) {
  // R sits in the lowest byte and alpha in the highest.
  R = uint8_t(packed);
  G = uint8_t(packed >> 8);
  B = uint8_t(packed >> 16);
  SetA(uint8_t(packed >> 24));
}
void TSWFRGBA::SetA(uint8_t v) {
  a_ = v;
  // Any alpha below 255 turns the flag on, and 255 never turns it off.
  if (v != 255) hasAlpha_ = true;
}
void TSWFRGBA::SetHasAlpha(bool v) {
  hasAlpha_ = v;
  // Turning the flag off forces alpha to 255, so no transparency stays behind it.
  if (!v) a_ = 255;
}

// Offsets are kept in -255..255 and multipliers in 0..256: SetAddR(300) stores 255, SetMultG(-4)
// stores 0.
static int32_t ClampAdd(int32_t v) { return std::clamp(v, -255, 255); }
static int32_t ClampMult(int32_t v) { return std::clamp(v, 0, 256); }

void TSWFColorTransform::SetAddR(int32_t v) { HasAdd = true; AddR = ClampAdd(v); }
void TSWFColorTransform::SetAddG(int32_t v) { HasAdd = true; AddG = ClampAdd(v); }
void TSWFColorTransform::SetAddB(int32_t v) { HasAdd = true; AddB = ClampAdd(v); }
// The alpha setters also raise HasAlpha.
void TSWFColorTransform::SetAddA(int32_t v) { HasAdd = true; HasAlpha = true; AddA = ClampAdd(v); }
void TSWFColorTransform::SetMultR(int32_t v) { HasMult = true; MultR = ClampMult(v); }
void TSWFColorTransform::SetMultG(int32_t v) { HasMult = true; MultG = ClampMult(v); }
void TSWFColorTransform::SetMultB(int32_t v) { HasMult = true; MultB = ClampMult(v); }
void TSWFColorTransform::SetMultA(int32_t v) { HasMult = true; HasAlpha = true; MultA = ClampMult(v); }

void TSWFColorTransform::SetRecord(const TCXFormRec& rec) {
  // Terms are stored as given: negative multipliers and large offsets are
  // valid in files and change the rendering.
  HasAlpha = rec.HasAlpha;
  // Terms whose flag is off keep whatever values they held before; Record copies only flagged
  // terms the same way.
  HasAdd = rec.HasAdd;
  if (rec.HasAdd) {
    AddR = rec.AddR;
    AddG = rec.AddG;
    AddB = rec.AddB;
    if (rec.HasAlpha) AddA = rec.AddA;
  }
  HasMult = rec.HasMult;
  if (rec.HasMult) {
    MultR = rec.MultR;
    MultG = rec.MultG;
    MultB = rec.MultB;
    if (rec.HasAlpha) MultA = rec.MultA;
  }
}

TCXFormRec TSWFColorTransform::Record() const {
  TCXFormRec r;
  r.HasAlpha = HasAlpha;
  r.HasAdd = HasAdd;
  if (HasAdd) {
    r.AddR = AddR;
    r.AddG = AddG;
    r.AddB = AddB;
    if (HasAlpha) r.AddA = AddA;
  }
  r.HasMult = HasMult;
  if (HasMult) {
    r.MultR = MultR;
    r.MultG = MultG;
    r.MultB = MultB;
    if (HasAlpha) r.MultA = MultA;
  }
  return r;
}

TMatrixRec TSWFMatrix::Record() const {
  return {HasScale, HasRotate, ScaleX, ScaleY, SkewX, SkewY, TranslateX, TranslateY};
}
void TSWFMatrix::SetRecord(const TMatrixRec& r) {
  HasScale = r.HasScale;
  HasRotate = r.HasRotate;
  ScaleX = r.ScaleX;
  ScaleY = r.ScaleY;
  SkewX = r.SkewX;
  SkewY = r.SkewY;
  TranslateX = r.TranslateX;
  TranslateY = r.TranslateY;
}
void TSWFMatrix::SetScaleX(float x) { ScaleX = FloatToFixed(x); HasScale = true; }
void TSWFMatrix::SetScaleY(float y) { ScaleY = FloatToFixed(y); HasScale = true; }
void TSWFMatrix::SetSkewX(float x) { SkewX = FloatToFixed(x); HasRotate = true; }
void TSWFMatrix::SetSkewY(float y) { SkewY = FloatToFixed(y); HasRotate = true; }

void TSWFMatrix::SetRotate(double angle) {
  // The angle is in degrees; the current matrix is multiplied by the rotation, with scale taken as
  // 1 and skew as 0 when their flags are off, and the setters raise both flags. With no scale or
  // skew, 90 degrees gives c=0, s=1: ScaleX 0, ScaleY 0, SkewX 1, SkewY -1. Each result passes
  // through float before FloatToFixed.
  long double theta = (long double)angle * 3.14159265358979323846264338327950288L / 180.0L;
  long double c = std::cos(theta), s = std::sin(theta);
  long double sx = HasScale ? ScaleXf() : 1.0L;
  long double sy = HasScale ? ScaleYf() : 1.0L;
  long double k1 = HasRotate ? SkewXf() : 0.0L;
  long double k0 = HasRotate ? SkewYf() : 0.0L;
  SetScaleX(float(c * sx + s * k0));
  SetScaleY(float(c * sy - s * k1));
  SetSkewX(float(s * sy + c * k1));
  SetSkewY(float(-s * sx + c * k0));
}

}  // namespace quorral
