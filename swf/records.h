// The basic value records that recur in tags: rectangle, colours, colour
// transform and matrix, with their own rules (ordering, alpha flag, clamping).
#pragma once

#include <cstdint>

#include "swf/bits.h"

namespace quorral {

// Every setter reorders afterwards, so Xmin <= Xmax and Ymin <= Ymax always hold; Width and Height
// are 64-bit so that xmax 2147483647 minus xmin -2147483648 does not overflow.
class TSWFRect {
public:
  int32_t Xmin() const { return xmin_; }
  int32_t Xmax() const { return xmax_; }
  int32_t Ymin() const { return ymin_; }
  int32_t Ymax() const { return ymax_; }
  void SetXmin(int32_t v) { xmin_ = v; OrderX(); }
  void SetXmax(int32_t v) { xmax_ = v; OrderX(); }
  void SetYmin(int32_t v) { ymin_ = v; OrderY(); }
  void SetYmax(int32_t v) { ymax_ = v; OrderY(); }
  void Assign(const TSWFRect& s) { *this = s; }
  void SetRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void SetRect(const TRectLTRB& r) { SetRect(r.Left, r.Top, r.Right, r.Bottom); }
  void SetSWFOrderedRect(int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax);
  // Rect gives top as ymin and bottom as ymax; SWFOrderedRect lists xmin, xmax, ymin, ymax.
  TRectLTRB Rect() const { return {xmin_, ymin_, xmax_, ymax_}; }
  TSWFOrderedRect SWFOrderedRect() const { return {xmin_, xmax_, ymin_, ymax_}; }
  int64_t Width() const { return int64_t(xmax_) - xmin_; }
  int64_t Height() const { return int64_t(ymax_) - ymin_; }

private:
  void OrderX();
  void OrderY();
  int32_t xmin_ = 0, xmax_ = 0, ymin_ = 0, ymax_ = 0;
};

class TSWFRGB {
public:
  virtual ~TSWFRGB() = default;
  uint8_t R = 0, G = 0, B = 0;
  virtual void SetRGB(const TRGBRec& rec);
  virtual void Assign(const TSWFRGB& source);
  TRGBRec RGB() const { return {R, G, B}; }
  // Packed passes 0 as the alpha byte.
  uint32_t Packed() const { return PackRGBA(R, G, B, 0); }
};

class TSWFRGBA : public TSWFRGB {
public:
  // By default alpha starts at 255 with the flag off; with hasAlpha true the flag is on and alpha
  // keeps its initial 0.
  explicit TSWFRGBA(bool hasAlpha = false) { SetHasAlpha(hasAlpha); }
  void SetRGB(const TRGBRec& rec) override;
  void Assign(const TSWFRGB& source) override;
  void SetRGBA(uint32_t packed);
  uint32_t RGBA() const { return PackRGBA(R, G, B, a_); }
  uint8_t A() const { return a_; }
  void SetA(uint8_t v);
  bool HasAlpha() const { return hasAlpha_; }
  void SetHasAlpha(bool v);

private:
  uint8_t a_ = 0;
  bool hasAlpha_ = false;
};

class TSWFColorTransform {
public:
  int32_t AddA = 0, AddB = 0, AddG = 0, AddR = 0;
  bool HasAdd = false, HasAlpha = false, HasMult = false;
  int32_t MultA = 0, MultB = 0, MultG = 0, MultR = 0;

  // The setters clamp (builders rely on it); SetRecord keeps file values as they are.
  void SetAddR(int32_t v);
  void SetAddG(int32_t v);
  void SetAddB(int32_t v);
  void SetAddA(int32_t v);
  void SetMultR(int32_t v);
  void SetMultG(int32_t v);
  void SetMultB(int32_t v);
  void SetMultA(int32_t v);
  void SetRecord(const TCXFormRec& rec);
  TCXFormRec Record() const;
  // Copying goes through Record and SetRecord, so terms whose flags are off in the source are not
  // copied and keep this object's values.
  void Assign(const TSWFColorTransform& s) { SetRecord(s.Record()); }
};

class TSWFMatrix {
public:
  bool HasScale = false, HasRotate = false;
  // Scale and skew are fixed-point values written by FloatToFixed; the float getters convert back
  // with FixedToFloat, and each setter raises HasScale or HasRotate.
  int32_t ScaleX = 0, ScaleY = 0, SkewX = 0, SkewY = 0;
  int32_t TranslateX = 0, TranslateY = 0;

  // Assign copies every field, flags included, unlike the colour transform's flag-dependent copy.
  void Assign(const TSWFMatrix& s) { *this = s; }
  TMatrixRec Record() const;
  void SetRecord(const TMatrixRec& rec);
  float ScaleXf() const { return FixedToFloat(ScaleX); }
  float ScaleYf() const { return FixedToFloat(ScaleY); }
  float SkewXf() const { return FixedToFloat(SkewX); }
  float SkewYf() const { return FixedToFloat(SkewY); }
  void SetScaleX(float x);
  void SetScaleY(float y);
  void SetScale(float sx, float sy) { SetScaleX(sx); SetScaleY(sy); }
  void SetSkewX(float x);
  void SetSkewY(float y);
  void SetSkew(float kx, float ky) { SetSkewX(kx); SetSkewY(ky); }
  void SetTranslate(int32_t x, int32_t y) { TranslateX = x; TranslateY = y; }
  void SetRotate(double angle);
};

}  // namespace quorral
