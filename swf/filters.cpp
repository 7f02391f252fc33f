/*
 * Converts SWF filter records between the bit stream and XML, and builds colour-matrix filters
 * from brightness, contrast, hue and saturation. The filter classes share code in layers. The blur
 * layer handles blur sizes and passes. The shadow layer adds angle, distance, strength and three
 * flags and hands back the low bits of its flag byte. The bevel layer splits those bits into OnTop
 * and a 4-bit pass count for the bevel and gradient filters. TSWFFilterList creates each filter
 * from its id byte or element name through CreateFilter, then lets that filter read or write
 * itself.
 */
#include "swf/filters.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "swf/registry.h"

namespace quorral {

namespace {

constexpr double kRadToDeg = 57.295779513082320877;
constexpr double kDegToRad = 0.017453292519943295769;
constexpr uint32_t kQuietNaN = 0x7FC00000;

template <class T>
const T& FilterSource(const TSWFFilter& source) {
  // Assign copies only between filters of one class; any other source throws std::invalid_argument
  // before a field is touched.
  auto* p = dynamic_cast<const T*>(&source);
  if (!p) throw std::invalid_argument("Assign from a filter of another class");
  return *p;
}

// Single-precision values go to XML in their shortest exact form and are
// parsed back as floats, so every value returns bit for bit.
void SetFloatAttr(XmlNode node, const char* name, float v) {
  // A NaN with the kQuietNaN pattern is written as "NaN", any other NaN as "NaN:" plus its eight
  // hex digits, and infinities by name, so none of them depends on to_chars.
  if (std::isnan(v)) {
    // NaNs other than the usual one keep their bits
    uint32_t bits = std::bit_cast<uint32_t>(v);
    if (bits == kQuietNaN) return SetAttrRaw(node, name, "NaN");
    char hex[16];
    std::snprintf(hex, sizeof hex, "NaN:%08X", unsigned(bits));
    return SetAttrRaw(node, name, hex);
  }
  if (std::isinf(v)) return SetAttrRaw(node, name, v > 0 ? "Infinity" : "-Infinity");
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  SetAttrRaw(node, name, std::string_view(buf, size_t(r.ptr - buf)));
}

float GetFloatAttr(XmlNode node, const char* name) {
  auto a = node.attribute(name);
  if (!a) ThrowAttrError(node, name, "is missing");
  std::string_view s = a.value();
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (SameText(s, "NaN")) return std::bit_cast<float>(kQuietNaN);
  // Only "NaN:" followed by exactly eight hex digits (12 characters) takes this path, and the bits
  // must form a NaN; bits of a finite number throw.
  if (s.size() == 12 && SameText(s.substr(0, 4), "NaN:")) {
    uint32_t bits = 0;
    auto r = std::from_chars(s.data() + 4, s.data() + s.size(), bits, 16);
    float v = std::bit_cast<float>(bits);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isnan(v)) ThrowAttrError(node, name, "is not a NaN");
    return v;
  }
  if (SameText(s, "Infinity")) return std::numeric_limits<float>::infinity();
  if (SameText(s, "-Infinity")) return -std::numeric_limits<float>::infinity();
  // std::from_chars rejects a leading '+', so it is stripped first; an empty value or trailing
  // text such as "1.5x" throws.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  float v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) ThrowAttrError(node, name, "is not a number");
  return v;
}

// Numbers the XML shows scaled (degrees, percent): plain doubles.
void SetScaledAttr(XmlNode node, const char* name, double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  SetAttrRaw(node, name, std::string_view(buf, size_t(r.ptr - buf)));
}

float GetScaledAttr(XmlNode node, const char* name, double factor) {
  // The attribute is multiplied by factor as a double before narrowing to float: Strength 150 with
  // factor 0.01 gives 1.5f.
  return float(GetAttrFloat(node, name) * factor);
}

uint32_t GetColorAttr(XmlNode node, const char* name) {
  // A missing colour is reported here through ThrowAttrError instead of being left to GetRGBAAttr.
  if (!HasAttr(node, name)) ThrowAttrError(node, name, "is missing");
  return GetRGBAAttr(node, name);
}

void SetColor(XmlNode node, const char* name, uint32_t rgba) { SetRGBAAttr(node, rgba, 2, name); }

const char* const kPassNames[] = {"Low", "Medium", "High"};

}  // namespace

// ---------------------------------------------------------------- blur

void TSWFBlurFilter::Assign(const TSWFFilter& source) {
  auto& s = FilterSource<TSWFBlurFilter>(source);
  BlurX = s.BlurX;
  BlurY = s.BlurY;
  Passes = s.Passes;
  Reserved = s.Reserved;
}

void TSWFBlurFilter::ReadFromStream(TBitsEngine& be) {
  BlurX = be.ReadFixed();
  BlurY = be.ReadFixed();
  uint8_t b = be.ReadByte();
  // The last byte holds the pass count in its top five bits and three reserved bits below: 0x0B
  // gives Passes 1 and Reserved 3.
  Passes = b >> 3;
  Reserved = b & 7;
}

void TSWFBlurFilter::WriteBody(TBitsEngine& be) {
  be.WriteFixed(BlurX);
  be.WriteFixed(BlurY);
  // Both parts are masked so an oversized value cannot spill into the other field.
  be.WriteByte(uint8_t((Passes & 31) << 3 | (Reserved & 7)));
}

void TSWFBlurFilter::WriteBlurXML(XmlNode node) const {
  SetFloatAttr(node, "BlurX", BlurX);
  SetFloatAttr(node, "BlurY", BlurY);
  // counts without a name are written as numbers
  if (Passes >= 1 && Passes <= 3) SetAttrRaw(node, "Passes", kPassNames[Passes - 1]);
  else SetAttr(node, "Passes", Passes);
}

void TSWFBlurFilter::ReadBlurXML(XmlNode node) {
  BlurX = GetFloatAttr(node, "BlurX");
  BlurY = GetFloatAttr(node, "BlurY");
  // A missing attribute means 1 pass.
  Passes = 1;
  if (HasAttr(node, "Passes")) {
    std::string_view s = node.attribute("Passes").value();
    int64_t n;
    Passes = 0;  // an unknown name
    for (int i = 0; i < 3; ++i)
      if (SameText(s, kPassNames[i])) Passes = uint8_t(i + 1);
    // A number overrides the name lookup and must fit in PassesBits() bits; with 5 bits that is 0
    // to 31, and 32 throws.
    if (ParseInt(s, n)) {
      if (n < 0 || n >= (1 << PassesBits())) ThrowAttrError(node, "Passes", "is out of range");
      Passes = uint8_t(n);
    }
  }
}

void TSWFBlurFilter::WriteToXML(XmlNode node) {
  WriteBlurXML(node);
  // Reserved appears only when non-zero; ReadFromXML takes 0 when it is absent.
  if (Reserved) SetAttr(node, "Reserved", Reserved);
}

void TSWFBlurFilter::ReadFromXML(XmlNode node) {
  ReadBlurXML(node);
  Reserved = uint8_t(GetAttrInt(node, "Reserved", 0, 0, 7));
}

// ---------------------------------------------------------------- glow

void TSWFGlowFilter::Assign(const TSWFFilter& source) {
  TSWFBlurFilter::Assign(source);
  auto& s = FilterSource<TSWFGlowFilter>(source);
  Color = s.Color;
  Strength = s.Strength;
  InnerGlow = s.InnerGlow;
  Knockout = s.Knockout;
  CompositeSource = s.CompositeSource;
}

void TSWFGlowFilter::ReadFromStream(TBitsEngine& be) {
  Color = be.ReadRGBA();
  BlurX = be.ReadFixed();
  BlurY = be.ReadFixed();
  Strength = Fixed8ToFloat(be.ReadWord());
  uint8_t b = be.ReadByte();
  // The glow's flag byte keeps InnerGlow, Knockout and CompositeSource in bits 7 to 5 and the pass
  // count in the low five bits; Reserved is not part of this record and keeps its value.
  InnerGlow = b & 0x80;
  Knockout = b & 0x40;
  CompositeSource = b & 0x20;
  Passes = b & 31;
}

void TSWFGlowFilter::WriteBody(TBitsEngine& be) {
  be.WriteRGBA(Color);
  be.WriteFixed(BlurX);
  be.WriteFixed(BlurY);
  be.WriteWord(FloatToFixed8(Strength));
  be.WriteByte(uint8_t(InnerGlow << 7 | Knockout << 6 | CompositeSource << 5 | (Passes & 31)));
}

void TSWFGlowFilter::WriteToXML(XmlNode node) {
  WriteBlurXML(node);
  // Strength is shown as a percentage, so 1.5 is written as 150 and ReadFromXML scales it back by
  // 0.01.
  SetScaledAttr(node, "Strength", double(Strength) * 100);
  SetAttrBool(node, "InnerGlow", InnerGlow);
  SetAttrBool(node, "CompositeSource", CompositeSource);
  SetAttrBool(node, "Knockout", Knockout);
  SetColor(node, "Color", Color);
}

void TSWFGlowFilter::ReadFromXML(XmlNode node) {
  ReadBlurXML(node);
  Strength = GetScaledAttr(node, "Strength", 0.01);
  InnerGlow = GetAttrBool(node, "InnerGlow");
  CompositeSource = GetAttrBool(node, "CompositeSource", true);
  Knockout = GetAttrBool(node, "Knockout");
  Color = GetColorAttr(node, "Color");
}

// ---------------------------------------------------------------- drop shadow, bevel and gradient filters

void TSWFShadowBase::AssignShadow(const TSWFShadowBase& s) {
  TSWFBlurFilter::Assign(s);
  Angle = s.Angle;
  Distance = s.Distance;
  Strength = s.Strength;
  InnerShadow = s.InnerShadow;
  Knockout = s.Knockout;
  CompositeSource = s.CompositeSource;
}

// Returns the low five bits of the flag byte so each subclass decides their meaning: drop shadow
// takes them as the pass count, bevel splits them further.
uint8_t TSWFShadowBase::ReadShadowBody(TBitsEngine& be) {
  BlurX = be.ReadFixed();
  BlurY = be.ReadFixed();
  Angle = be.ReadFixed();
  Distance = be.ReadFixed();
  Strength = Fixed8ToFloat(be.ReadWord());
  uint8_t b = be.ReadByte();
  InnerShadow = b & 0x80;
  Knockout = b & 0x40;
  CompositeSource = b & 0x20;
  return b & 31;
}

// lowBits is masked to five bits, the same field ReadShadowBody returns.
void TSWFShadowBase::WriteShadowBody(TBitsEngine& be, uint8_t lowBits) {
  be.WriteFixed(BlurX);
  be.WriteFixed(BlurY);
  be.WriteFixed(Angle);
  be.WriteFixed(Distance);
  be.WriteWord(FloatToFixed8(Strength));
  be.WriteByte(uint8_t(InnerShadow << 7 | Knockout << 6 | CompositeSource << 5 | (lowBits & 31)));
}

void TSWFShadowBase::WriteShadowXML(XmlNode node) const {
  WriteBlurXML(node);
  // Angle is held in radians and shown in degrees, so 0.5 rad appears as about 28.65;
  // ReadShadowXML converts back with kDegToRad.
  SetScaledAttr(node, "Angle", double(Angle) * kRadToDeg);
  SetFloatAttr(node, "Distance", Distance);
  SetScaledAttr(node, "Strength", double(Strength) * 100);
  SetAttrBool(node, "InnerShadow", InnerShadow);
  SetAttrBool(node, "CompositeSource", CompositeSource);
  SetAttrBool(node, "Knockout", Knockout);
}

void TSWFShadowBase::ReadShadowXML(XmlNode node) {
  ReadBlurXML(node);
  Angle = GetScaledAttr(node, "Angle", kDegToRad);
  Distance = GetFloatAttr(node, "Distance");
  Strength = GetScaledAttr(node, "Strength", 0.01);
  InnerShadow = GetAttrBool(node, "InnerShadow");
  CompositeSource = GetAttrBool(node, "CompositeSource", true);
  Knockout = GetAttrBool(node, "Knockout");
}

void TSWFDropShadowFilter::Assign(const TSWFFilter& source) {
  auto& s = FilterSource<TSWFDropShadowFilter>(source);
  AssignShadow(s);
  Color = s.Color;
}

void TSWFDropShadowFilter::ReadFromStream(TBitsEngine& be) {
  Color = be.ReadRGBA();
  Passes = ReadShadowBody(be);
}

void TSWFDropShadowFilter::WriteBody(TBitsEngine& be) {
  be.WriteRGBA(Color);
  WriteShadowBody(be, Passes);
}

void TSWFDropShadowFilter::WriteToXML(XmlNode node) {
  WriteShadowXML(node);
  SetColor(node, "Color", Color);
}

void TSWFDropShadowFilter::ReadFromXML(XmlNode node) {
  ReadShadowXML(node);
  Color = GetColorAttr(node, "Color");
}

void TSWFBevelBase::AssignBevel(const TSWFBevelBase& s) {
  AssignShadow(s);
  OnTop = s.OnTop;
}

void TSWFBevelBase::ReadBevelBody(TBitsEngine& be) {
  uint8_t low = ReadShadowBody(be);
  // Bit 4 of the five is OnTop and bits 0 to 3 are the pass count: 0x13 gives OnTop true and
  // Passes 3.
  OnTop = low & 0x10;
  Passes = low & 15;
}

// The inverse of ReadBevelBody: OnTop goes to bit 4 and only four bits of Passes are kept.
void TSWFBevelBase::WriteBevelBody(TBitsEngine& be) { WriteShadowBody(be, uint8_t(OnTop << 4 | (Passes & 15))); }

void TSWFBevelBase::WriteBevelXML(XmlNode node) const {
  WriteShadowXML(node);
  SetAttrBool(node, "OnTop", OnTop);
}

void TSWFBevelBase::ReadBevelXML(XmlNode node) {
  ReadShadowXML(node);
  OnTop = GetAttrBool(node, "OnTop");
}

void TSWFBevelFilter::Assign(const TSWFFilter& source) {
  auto& s = FilterSource<TSWFBevelFilter>(source);
  AssignBevel(s);
  ShadowColor = s.ShadowColor;
  HighlightColor = s.HighlightColor;
}

void TSWFBevelFilter::ReadFromStream(TBitsEngine& be) {
  ShadowColor = be.ReadRGBA();
  HighlightColor = be.ReadRGBA();
  ReadBevelBody(be);
}

void TSWFBevelFilter::WriteBody(TBitsEngine& be) {
  be.WriteRGBA(ShadowColor);
  be.WriteRGBA(HighlightColor);
  WriteBevelBody(be);
}

void TSWFBevelFilter::WriteToXML(XmlNode node) {
  WriteBevelXML(node);
  SetColor(node, "ShadowColor", ShadowColor);
  SetColor(node, "HighlightColor", HighlightColor);
}

void TSWFBevelFilter::ReadFromXML(XmlNode node) {
  ReadBevelXML(node);
  ShadowColor = GetColorAttr(node, "ShadowColor");
  HighlightColor = GetColorAttr(node, "HighlightColor");
}

void TSWFGradientGlowFilter::Assign(const TSWFFilter& source) {
  auto& s = FilterSource<TSWFGradientGlowFilter>(source);
  AssignBevel(s);
  Gradient = s.Gradient;
}

void TSWFGradientGlowFilter::ReadFromStream(TBitsEngine& be) {
  // A count of 0 gives an empty gradient and skips both loops.
  uint8_t n = be.ReadByte();
  Gradient.clear();
  // all colours first, then all ratios
  for (int i = 0; i < n; ++i) Gradient.push_back({be.ReadRGBA(), 0});
  // Each entry was created with ratio 0; this pass fills the ratios in the order the colours were
  // read.
  for (auto& e : Gradient) e.Ratio = be.ReadByte();
  ReadBevelBody(be);
}

void TSWFGradientGlowFilter::WriteBody(TBitsEngine& be) {
  // Checked before any byte is written, since the count is a single byte.
  if (Gradient.size() > kMaxColors)
    throw EConvertError("a gradient filter holds at most 255 colours, not " + std::to_string(Gradient.size()));
  be.WriteByte(uint8_t(Gradient.size()));
  for (auto& e : Gradient) be.WriteRGBA(e.Color);
  for (auto& e : Gradient) be.WriteByte(e.Ratio);
  WriteBevelBody(be);
}

void TSWFGradientGlowFilter::WriteToXML(XmlNode node) {
  WriteBevelXML(node);
  // Each entry becomes a Color child after the shared bevel attributes, with its ratio as an
  // attribute and the colour as text.
  for (auto& e : Gradient) {
    XmlNode c = node.append_child("Color");
    SetAttr(c, "Ratio", e.Ratio);
    c.append_child(pugi::node_pcdata).set_value(RGBAToStr(e.Color, 2).c_str());
  }
}

void TSWFGradientGlowFilter::ReadFromXML(XmlNode node) {
  ReadBevelXML(node);
  Gradient.clear();
  // Every element child counts as an entry whatever its name; other node types are skipped, and an
  // entry beyond kMaxColors throws.
  for (XmlNode c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    if (Gradient.size() == kMaxColors) throw EConvertError("a gradient filter holds at most 255 colours");
    TSWFGradientFilterEntry e;
    e.Ratio = uint8_t(GetAttrInt(c, "Ratio", 0, 255));
    e.Color = StrToRGBA(NodeText(c));
    Gradient.push_back(e);
  }
}

// ---------------------------------------------------------------- convolution

void TSWFConvolutionFilter::Assign(const TSWFFilter& source) {
  auto& s = FilterSource<TSWFConvolutionFilter>(source);
  MatrixX = s.MatrixX;
  MatrixY = s.MatrixY;
  Divisor = s.Divisor;
  Bias = s.Bias;
  Matrix = s.Matrix;
  DefaultColor = s.DefaultColor;
  Clamp = s.Clamp;
  PreserveAlpha = s.PreserveAlpha;
  Reserved = s.Reserved;
}

void TSWFConvolutionFilter::ReadFromStream(TBitsEngine& be) {
  MatrixX = be.ReadByte();
  MatrixY = be.ReadByte();
  Divisor = be.ReadFloat();
  Bias = be.ReadFloat();
  Matrix.clear();
  // appended as read: a bogus size fails at the end of the body
  for (int i = 0, n = MatrixX * MatrixY; i < n; ++i) Matrix.push_back(be.ReadFloat());
  DefaultColor = be.ReadRGBA();
  uint8_t b = be.ReadByte();
  // The flag byte has six reserved bits above Clamp (bit 1) and PreserveAlpha (bit 0).
  Reserved = b >> 2;
  Clamp = b & 2;
  PreserveAlpha = b & 1;
}

void TSWFConvolutionFilter::WriteBody(TBitsEngine& be) {
  // The body needs exactly MatrixX × MatrixY values, 9 for a 3 × 3 matrix; otherwise nothing is
  // written and EConvertError is thrown.
  if (Matrix.size() != size_t(MatrixX) * MatrixY)
    throw EConvertError("a convolution filter of " + std::to_string(MatrixX) + " x " + std::to_string(MatrixY) +
                        " needs as many values, not " + std::to_string(Matrix.size()));
  be.WriteByte(MatrixX);
  be.WriteByte(MatrixY);
  be.WriteFloat(Divisor);
  be.WriteFloat(Bias);
  for (float v : Matrix) be.WriteFloat(v);
  be.WriteRGBA(DefaultColor);
  be.WriteByte(uint8_t((Reserved & 63) << 2 | Clamp << 1 | PreserveAlpha));
}

void TSWFConvolutionFilter::WriteToXML(XmlNode node) {
  SetFloatAttr(node, "Bias", Bias);
  SetAttrBool(node, "Clamp", Clamp);
  SetFloatAttr(node, "Divisor", Divisor);
  SetAttrBool(node, "PreserveAlpha", PreserveAlpha);
  SetAttr(node, "MatrixX", MatrixX);
  SetAttr(node, "MatrixY", MatrixY);
  // The values go to attributes M0, M1 and on in stored order; a 3 × 3 matrix gives M0 to M8.
  for (size_t i = 0; i < Matrix.size(); ++i) SetFloatAttr(node, ("M" + std::to_string(i)).c_str(), Matrix[i]);
  // A DefaultColor of 0 is left out, and ReadFromXML takes 0 when it is missing.
  if (DefaultColor) SetColor(node, "DefaultColor", DefaultColor);
  if (Reserved) SetAttr(node, "Reserved", Reserved);
}

void TSWFConvolutionFilter::ReadFromXML(XmlNode node) {
  Bias = GetFloatAttr(node, "Bias");
  Clamp = GetAttrBool(node, "Clamp");
  Divisor = GetFloatAttr(node, "Divisor");
  PreserveAlpha = GetAttrBool(node, "PreserveAlpha");
  MatrixX = uint8_t(GetAttrInt(node, "MatrixX", 0, 255));
  MatrixY = uint8_t(GetAttrInt(node, "MatrixY", 0, 255));
  Matrix.clear();
  // MatrixX and MatrixY set how many M attributes are read, each of which must be present; any
  // beyond that count are ignored.
  for (int i = 0, n = MatrixX * MatrixY; i < n; ++i) Matrix.push_back(GetFloatAttr(node, ("M" + std::to_string(i)).c_str()));
  DefaultColor = HasAttr(node, "DefaultColor") ? GetRGBAAttr(node, "DefaultColor") : 0;
  Reserved = uint8_t(GetAttrInt(node, "Reserved", 0, 0, 63));
}

// ---------------------------------------------------------------- colour matrix

namespace {

using Matrix5 = std::array<std::array<double, 5>, 5>;

// Multiplies c by m on the right, through a temporary so that no entry of c is read after being
// overwritten.
void Multiply(Matrix5& c, const Matrix5& m) {
  Matrix5 r{};
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
      for (int k = 0; k < 5; ++k) r[i][j] += c[i][k] * m[k][j];
  c = r;
}

constexpr float kContrast[101] = {
    0,    0.01f, 0.02f, 0.04f, 0.05f, 0.06f, 0.07f, 0.08f, 0.1f,  0.11f, 0.12f, 0.14f, 0.15f, 0.16f, 0.17f,
    0.18f, 0.2f, 0.21f, 0.22f, 0.24f, 0.25f, 0.27f, 0.28f, 0.3f,  0.32f, 0.34f, 0.36f, 0.38f, 0.4f,  0.42f,
    0.44f, 0.46f, 0.48f, 0.5f, 0.53f, 0.56f, 0.59f, 0.62f, 0.65f, 0.68f, 0.71f, 0.74f, 0.77f, 0.8f,  0.83f,
    0.86f, 0.89f, 0.92f, 0.95f, 0.98f, 1,    1.06f, 1.12f, 1.18f, 1.24f, 1.3f,  1.36f, 1.42f, 1.48f, 1.54f,
    1.6f,  1.66f, 1.72f, 1.78f, 1.84f, 1.9f, 1.96f, 2,     2.12f, 2.25f, 2.37f, 2.5f,  2.62f, 2.75f, 2.87f,
    3,     3.2f,  3.4f,  3.6f,  3.8f,  4,    4.3f,  4.7f,  4.9f,  5,     5.5f,  6,     6.5f,  6.8f,  7,
    7.3f,  7.5f,  7.8f,  8,     8.4f,  8.7f, 9,     9.4f,  9.6f,  9.8f,  10};

}  // namespace

void TSWFColorMatrixFilter::ResetMatrix() {
  Matrix.fill(0);
  // Sets the row-major 4 × 5 matrix to identity: entries 0, 6, 12 and 18 are the diagonal, and the
  // fifth column, the offsets, stays 0.
  Matrix[0] = Matrix[6] = Matrix[12] = Matrix[18] = 1;
}

void TSWFColorMatrixFilter::AdjustColor(int brightness, int contrast, int hue, int saturation) {
  // Starts from the 5 × 5 identity and multiplies each non-zero adjustment on the right in the
  // order hue, contrast, brightness, saturation. The product is H·C·B·S, so on a colour column
  // saturation acts first and hue last; a zero argument skips its step.
  Matrix5 c{};
  for (int i = 0; i < 5; ++i) c[i][i] = 1;
  if (hue != 0) {
    // The hue is clamped to ±180 degrees and converted to radians.
    double a = std::clamp(hue, -180, 180) / 180.0 * std::numbers::pi;
    double co = std::cos(a), s = std::sin(a);
    const double lr = 0.213, lg = 0.715, lb = 0.072;
    Multiply(c, {{{lr + co * (1 - lr) - s * lr, lg - co * lg - s * lg, lb - co * lb + s * (1 - lb), 0, 0},
                  {lr - co * lr + 0.143 * s, lg + co * (1 - lg) + 0.14 * s, lb - co * lb - 0.283 * s, 0, 0},
                  {lr - co * lr - s * (1 - lr), lg - co * lg + s * lg, lb + co * (1 - lb) + s * lb, 0, 0},
                  {0, 0, 0, 1, 0},
                  {0, 0, 0, 0, 1}}});
  }
  if (contrast != 0) {
    int k = std::clamp(contrast, -100, 100);
    // Negative contrast scales linearly, while positive contrast takes its factor from
    // kContrast[k]. The gain is x/127 and each colour channel gets an offset of half of 127 − x:
    // contrast −50 gives x 63.5, gain 0.5 and offset 31.75.
    double x = k < 0 ? k / 100.0 * 127 + 127 : double(kContrast[k]) * 127 + 127;
    double g = x / 127, o = (127 - x) * 0.5;
    Multiply(c, {{{g, 0, 0, 0, o}, {0, g, 0, 0, o}, {0, 0, g, 0, o}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}});
  }
  if (brightness != 0) {
    double b = std::clamp(brightness, -100, 100);
    // Brightness, clamped to ±100, is added to the R, G and B offsets, so 20 adds 20 to each.
    Multiply(c, {{{1, 0, 0, 0, b}, {0, 1, 0, 0, b}, {0, 0, 1, 0, b}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}});
  }
  if (saturation != 0) {
    int t = std::clamp(saturation, -100, 100);
    // Positive saturation counts three times, so 50 gives x 2.5 and u −1.5. A value of −100 gives
    // x 0, which makes all three colour rows the same luminance weights and the result grey.
    if (t > 0) t *= 3;
    double x = 1 + t / 100.0, u = 1 - x;
    const double lr = 0.3086, lg = 0.6094, lb = 0.082;
    Multiply(c, {{{lr * u + x, lg * u, lb * u, 0, 0},
                  {lr * u, lg * u + x, lb * u, 0, 0},
                  {lr * u, lg * u, lb * u + x, 0, 0},
                  {0, 0, 0, 1, 0},
                  {0, 0, 0, 0, 1}}});
  }
  // Only the R, G, B and A rows go to the stored values; the fifth row of the product is not kept.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 5; ++j) Matrix[size_t(i * 5 + j)] = float(c[i][j]);
}

void TSWFColorMatrixFilter::Assign(const TSWFFilter& source) { Matrix = FilterSource<TSWFColorMatrixFilter>(source).Matrix; }

void TSWFColorMatrixFilter::ReadFromStream(TBitsEngine& be) {
  // No count comes before the values: the stream holds exactly as many floats as Matrix has
  // entries.
  for (float& v : Matrix) v = be.ReadFloat();
}

void TSWFColorMatrixFilter::WriteBody(TBitsEngine& be) {
  for (float v : Matrix) be.WriteFloat(v);
}

namespace {
// "R0" holds value 0, "G0" value 5, "B0" value 10, "A0" value 15.
std::string MatrixAttr(int index) { return std::string(1, "RGBA"[index / 5]) + std::to_string(index % 5); }
}  // namespace

void TSWFColorMatrixFilter::WriteToXML(XmlNode node) {
  // Attributes are written column by column, R0 G0 B0 A0 then R1, each holding Matrix[row * 5 +
  // col]; MatrixAttr(7) is "G2".
  for (int col = 0; col < 5; ++col)
    for (int row = 0; row < 4; ++row) SetFloatAttr(node, MatrixAttr(row * 5 + col).c_str(), Matrix[size_t(row * 5 + col)]);
}

void TSWFColorMatrixFilter::ReadFromXML(XmlNode node) {
  // Any one of the four adjustment attributes means the matrix is built by AdjustColor, and the R0
  // to A4 attributes are then not read.
  if (HasAttr(node, "Brightness") || HasAttr(node, "Contrast") || HasAttr(node, "Saturation") || HasAttr(node, "Hue")) {
    auto get = [&](const char* name) { return int(GetAttrInt(node, name, 0, INT32_MIN, INT32_MAX)); };
    AdjustColor(get("Brightness"), get("Contrast"), get("Hue"), get("Saturation"));
    return;
  }
  // Otherwise all 20 matrix attributes must be present.
  for (int i = 0; i < 20; ++i) Matrix[size_t(i)] = GetFloatAttr(node, MatrixAttr(i).c_str());
}

// ---------------------------------------------------------------- list

TSWFFilterPtr CreateFilter(int id) {
  // Ids 0 to 7 select the eight filter classes; any other id returns null, which AddFilter turns
  // into EConvertError.
  switch (id) {
    case 0: return std::make_unique<TSWFDropShadowFilter>();
    case 1: return std::make_unique<TSWFBlurFilter>();
    case 2: return std::make_unique<TSWFGlowFilter>();
    case 3: return std::make_unique<TSWFBevelFilter>();
    case 4: return std::make_unique<TSWFGradientGlowFilter>();
    case 5: return std::make_unique<TSWFConvolutionFilter>();
    case 6: return std::make_unique<TSWFColorMatrixFilter>();
    case 7: return std::make_unique<TSWFGradientBevelFilter>();
    default: return nullptr;
  }
}

TSWFFilter* TSWFFilterList::AddFilter(int id) {
  TSWFFilterPtr f = CreateFilter(id);
  if (!f) throw EConvertError("no filter has the id " + std::to_string(id));
  Items.push_back(std::move(f));
  return Items.back().get();
}

void TSWFFilterList::Assign(const TSWFFilterList& source) {
  // Without this check, clearing Items would destroy the filters about to be copied.
  if (&source == this) return;
  Items.clear();
  // Each copy is a new filter created from the source's id and filled by that class's Assign.
  for (auto& f : source.Items) AddFilter(f->FilterID)->Assign(*f);
}

void TSWFFilterList::ReadFromStream(TBitsEngine& be) {
  Items.clear();
  uint8_t n = be.ReadByte();
  for (int i = 0; i < n; ++i) {
    uint8_t id = be.ReadByte();
    // An unknown id stops the read with EDecodeError, since the stream gives no size by which to
    // skip that filter's body.
    if (id > 7) throw EDecodeError("unknown filter id " + std::to_string(id));
    AddFilter(id)->ReadFromStream(be);
  }
}

void TSWFFilterList::WriteToStream(TBitsEngine& be) {
  // The count is one byte, so more than kMaxFilters filters throws before anything is written.
  if (Items.size() > kMaxFilters)
    throw EConvertError("a filter list holds at most 255 filters, not " + std::to_string(Items.size()));
  be.WriteByte(uint8_t(Items.size()));
  for (auto& f : Items) f->WriteToStream(be);
}

void TSWFFilterList::ReadFromXML(XmlNode node) {
  Items.clear();
  for (XmlNode c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    if (Items.size() == kMaxFilters) throw EConvertError("a filter list holds at most 255 filters");
    // The element name selects the filter class; non-element children are skipped.
    AddFilter(FilterIdByName(c.name()))->ReadFromXML(c);
  }
}

void TSWFFilterList::WriteToXML(XmlNode node) {
  // Each filter writes into a child named from its id, which ReadFromXML maps back through
  // FilterIdByName.
  for (auto& f : Items) f->WriteToXML(node.append_child(FilterName(f->FilterID).c_str()));
}

}  // namespace quorral
