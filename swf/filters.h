// The bitmap filters of placements and button records (drop shadow, blur,
// glow, bevel, gradient glow and bevel, convolution, colour matrix), their
// list, and the colour-adjustment generator for colour matrices.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "swf/bits.h"
#include "swf/xml.h"

namespace quorral {

class TSWFFilter {
public:
  uint8_t FilterID = 0;

  explicit TSWFFilter(uint8_t id) : FilterID(id) {}
  virtual ~TSWFFilter() = default;
  // Copies every field; the source must be a filter of the same class.
  virtual void Assign(const TSWFFilter& source) = 0;
  // The body after the id byte.
  virtual void ReadFromStream(TBitsEngine& be) = 0;
  // The id byte, then the body.
  void WriteToStream(TBitsEngine& be) {
    be.WriteByte(FilterID);
    WriteBody(be);
  }
  virtual void ReadFromXML(XmlNode node) = 0;
  virtual void WriteToXML(XmlNode node) = 0;

protected:
  virtual void WriteBody(TBitsEngine& be) = 0;
};

using TSWFFilterPtr = std::unique_ptr<TSWFFilter>;

class TSWFBlurFilter : public TSWFFilter {
public:
  float BlurX = 0, BlurY = 0;
  uint8_t Passes = 1;
  // The low three bits of the blur's passes byte; no player uses them.
  uint8_t Reserved = 0;

  TSWFBlurFilter() : TSWFFilter(1) {}
  void Assign(const TSWFFilter& source) override;
  void ReadFromStream(TBitsEngine& be) override;
  void ReadFromXML(XmlNode node) override;
  void WriteToXML(XmlNode node) override;

protected:
  explicit TSWFBlurFilter(uint8_t id) : TSWFFilter(id) {}
  void WriteBody(TBitsEngine& be) override;
  // Width of the passes field in the flag byte.
  virtual int PassesBits() const { return 5; }
  void WriteBlurXML(XmlNode node) const;
  void ReadBlurXML(XmlNode node);
};

class TSWFGlowFilter : public TSWFBlurFilter {
public:
  uint32_t Color = 0;  // 0xAABBGGRR
  float Strength = 0;
  bool InnerGlow = false, Knockout = false, CompositeSource = true;

  TSWFGlowFilter() : TSWFBlurFilter(2) {}
  void Assign(const TSWFFilter& source) override;
  void ReadFromStream(TBitsEngine& be) override;
  void ReadFromXML(XmlNode node) override;
  void WriteToXML(XmlNode node) override;

protected:
  void WriteBody(TBitsEngine& be) override;
};

// The fields that drop shadows, bevels and gradient filters share after their
// colours, up to the flag byte.
class TSWFShadowBase : public TSWFBlurFilter {
public:
  float Angle = 0;  // radians
  float Distance = 0, Strength = 0;
  bool InnerShadow = false, Knockout = false, CompositeSource = true;

protected:
  using TSWFBlurFilter::TSWFBlurFilter;
  void AssignShadow(const TSWFShadowBase& s);
  // The body after the colours; the flag byte's low five bits are returned and given.
  uint8_t ReadShadowBody(TBitsEngine& be);
  void WriteShadowBody(TBitsEngine& be, uint8_t lowBits);
  void WriteShadowXML(XmlNode node) const;
  void ReadShadowXML(XmlNode node);
};

class TSWFDropShadowFilter : public TSWFShadowBase {
public:
  uint32_t Color = 0xFF000000;  // 0xAABBGGRR

  TSWFDropShadowFilter() : TSWFShadowBase(0) {}
  void Assign(const TSWFFilter& source) override;
  void ReadFromStream(TBitsEngine& be) override;
  void ReadFromXML(XmlNode node) override;
  void WriteToXML(XmlNode node) override;

protected:
  void WriteBody(TBitsEngine& be) override;
};

// The fields that bevels and gradient filters share after their colours.
class TSWFBevelBase : public TSWFShadowBase {
public:
  bool OnTop = false;

protected:
  using TSWFShadowBase::TSWFShadowBase;
  int PassesBits() const override { return 4; }
  void AssignBevel(const TSWFBevelBase& s);
  void ReadBevelBody(TBitsEngine& be);
  void WriteBevelBody(TBitsEngine& be);
  void WriteBevelXML(XmlNode node) const;
  void ReadBevelXML(XmlNode node);
};

class TSWFBevelFilter : public TSWFBevelBase {
public:
  uint32_t ShadowColor = 0, HighlightColor = 0;  // 0xAABBGGRR

  TSWFBevelFilter() : TSWFBevelBase(3) {}
  void Assign(const TSWFFilter& source) override;
  void ReadFromStream(TBitsEngine& be) override;
  void ReadFromXML(XmlNode node) override;
  void WriteToXML(XmlNode node) override;

protected:
  void WriteBody(TBitsEngine& be) override;
};

struct TSWFGradientFilterEntry {
  uint32_t Color = 0;  // 0xAABBGGRR
  uint8_t Ratio = 0;
  bool operator==(const TSWFGradientFilterEntry&) const = default;
};

class TSWFGradientGlowFilter : public TSWFBevelBase {
public:
  static constexpr size_t kMaxColors = 255;  // the count is one byte
  std::vector<TSWFGradientFilterEntry> Gradient = {{0, 0}, {0, 255}};

  TSWFGradientGlowFilter() : TSWFBevelBase(4) {}
  size_t NumColors() const { return Gradient.size(); }
  void Assign(const TSWFFilter& source) override;
  void ReadFromStream(TBitsEngine& be) override;
  void ReadFromXML(XmlNode node) override;
  void WriteToXML(XmlNode node) override;

protected:
  explicit TSWFGradientGlowFilter(uint8_t id) : TSWFBevelBase(id) {}
  void WriteBody(TBitsEngine& be) override;
};

class TSWFGradientBevelFilter : public TSWFGradientGlowFilter {
public:
  TSWFGradientBevelFilter() : TSWFGradientGlowFilter(7) {}
};

class TSWFConvolutionFilter : public TSWFFilter {
public:
  uint8_t MatrixX = 0, MatrixY = 0;
  float Divisor = 0, Bias = 0;
  std::vector<float> Matrix;  // MatrixX * MatrixY values, row by row
  uint32_t DefaultColor = 0;  // 0xAABBGGRR
  bool Clamp = false, PreserveAlpha = false;
  // The six high bits of the flag byte; no player uses them.
  uint8_t Reserved = 0;

  TSWFConvolutionFilter() : TSWFFilter(5) {}
  void Assign(const TSWFFilter& source) override;
  void ReadFromStream(TBitsEngine& be) override;
  void ReadFromXML(XmlNode node) override;
  void WriteToXML(XmlNode node) override;

protected:
  void WriteBody(TBitsEngine& be) override;
};

class TSWFColorMatrixFilter : public TSWFFilter {
public:
  // Rows R, G, B, A; columns R, G, B, A, offset.
  std::array<float, 20> Matrix{};

  TSWFColorMatrixFilter() : TSWFFilter(6) { ResetMatrix(); }
  void ResetMatrix();
  // The identity changed by hue (-180..180 degrees), then contrast, brightness
  // and saturation (-100..100 each); values out of range are clamped.
  void AdjustColor(int brightness, int contrast, int hue, int saturation);
  void Assign(const TSWFFilter& source) override;
  void ReadFromStream(TBitsEngine& be) override;
  void ReadFromXML(XmlNode node) override;
  void WriteToXML(XmlNode node) override;

protected:
  void WriteBody(TBitsEngine& be) override;
};

// A new filter of the id (0..7); null for other ids.
TSWFFilterPtr CreateFilter(int id);

class TSWFFilterList {
public:
  static constexpr size_t kMaxFilters = 255;  // the count is one byte
  std::vector<TSWFFilterPtr> Items;

  size_t Count() const { return Items.size(); }
  bool Empty() const { return Items.empty(); }
  TSWFFilter& operator[](size_t i) const { return *Items[i]; }
  void Clear() { Items.clear(); }
  // Appends a new filter of the id; an id outside 0..7 raises EConvertError.
  TSWFFilter* AddFilter(int id);
  // Replaces the list by copies of the source's filters.
  void Assign(const TSWFFilterList& source);
  // The count byte, then each filter's id and body.
  void ReadFromStream(TBitsEngine& be);
  void WriteToStream(TBitsEngine& be);
  // Each element child of `node` is one filter, named as in the filter table
  // (an unknown name reads as a drop shadow).
  void ReadFromXML(XmlNode node);
  // Appends one child element per filter to `node`.
  void WriteToXML(XmlNode node);
};

}  // namespace quorral
