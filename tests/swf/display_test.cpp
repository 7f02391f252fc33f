// Filters: each goes bytes -> list -> bytes, -> XML -> list -> bytes and
// through a copy, and its element must read as listed; the XML reading rules,
// the colour-adjustment generator and bad lists.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "swf/filters.h"
#include "swf/registry.h"
#include "swf/xml.h"
#include "tests/swf/tag_bytes.h"

using namespace quorral;
using namespace quorral::testing;

namespace {

Bytes DW(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes Fixed(double v) { return DW(uint32_t(int32_t(std::lround(v * 65536)))); }
Bytes Fl(float v) { return DW(std::bit_cast<uint32_t>(v)); }

// "a=1 b=2 Child(c=3)[text]": attributes in order, then the child elements.
std::string Describe(XmlNode node) {
  std::string s;
  auto add = [&](const std::string& part) { s += (s.empty() ? "" : " ") + part; };
  for (auto a : node.attributes()) add(std::string(a.name()) + "=" + a.value());
  for (XmlNode c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    std::string inner;
    for (auto a : c.attributes()) inner += (inner.empty() ? "" : " ") + std::string(a.name()) + "=" + a.value();
    add(std::string(c.name()) + "(" + inner + ")" + (c.text().empty() ? "" : "[" + std::string(c.text().get()) + "]"));
  }
  return s;
}

Bytes WriteList(TSWFFilterList& list) {
  Bytes out;
  TBitsEngine be(out);
  list.WriteToStream(be);
  return out;
}

void ReadList(const Bytes& bytes, TSWFFilterList& list) {
  TBitsEngine be(bytes.data(), bytes.size());
  list.ReadFromStream(be);
  EXPECT_TRUE(be.AtEnd()) << "list read only in part";
}

// A list from an XML fragment whose root holds the filter elements.
Bytes ListFromXml(const std::string& xml) {
  pugi::xml_document doc;
  LoadXmlString(doc, xml);
  TSWFFilterList list;
  list.ReadFromXML(doc.document_element());
  return WriteList(list);
}

struct FilterCase {
  const char* name;
  Bytes bytes;  // id byte and body
  const char* element;
  std::string xml;
};

const std::vector<FilterCase>& FilterCases() {
  static const std::vector<FilterCase> cases = {
      {"drop shadow, inner, three passes",
       Concat({{0}, {0x11, 0x22, 0x33, 0x80}, Fixed(4.5), Fixed(2), Fixed(1), Fixed(3), {0x80, 0x01}, {0xA3}}),
       "DropShadow",
       "BlurX=4.5 BlurY=2 Passes=High Angle=57.29577951308232 Distance=3 Strength=150 InnerShadow=true "
       "CompositeSource=true Knockout=false Color=#80112233"},
      {"blur with its reserved low bits", Concat({{1}, Fixed(1), Fixed(0.5), {2 << 3 | 5}}), "Blur",
       "BlurX=1 BlurY=0.5 Passes=Medium Reserved=5"},
      {"glow, knockout, seven passes (no name)",
       Concat({{2}, {0xFF, 0, 0, 0xFF}, Fixed(6), Fixed(6), {0x00, 0x02}, {0x47}}), "Glow",
       "BlurX=6 BlurY=6 Passes=7 Strength=200 InnerGlow=false CompositeSource=false Knockout=true Color=#FFFF0000"},
      {"bevel on top, negative distance",
       Concat({{3}, {0, 0, 0, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}, Fixed(5), Fixed(5), Fixed(0), Fixed(-2), {0x00, 0x01},
               {0x31}}),
       "Bevel",
       "BlurX=5 BlurY=5 Passes=Low Angle=0 Distance=-2 Strength=100 InnerShadow=false CompositeSource=true "
       "Knockout=false OnTop=true ShadowColor=#FF000000 HighlightColor=#FFFFFFFF"},
      {"gradient glow: colours first, then ratios",
       Concat({{4}, {2}, {0xFF, 0, 0, 0}, {0, 0, 0xFF, 0xFF}, {0, 255}, Fixed(2), Fixed(2), Fixed(0), Fixed(0),
               {0x00, 0x01}, {0xA2}}),
       "GradientGlow",
       "BlurX=2 BlurY=2 Passes=Medium Angle=0 Distance=0 Strength=100 InnerShadow=true CompositeSource=true "
       "Knockout=false OnTop=false Color(Ratio=0)[#00FF0000] Color(Ratio=255)[#FF0000FF]"},
      {"gradient bevel, fifteen passes (4 bits)",
       Concat({{7}, {1}, {1, 2, 3, 4}, {128}, Fixed(1), Fixed(1), Fixed(0), Fixed(0), {0x80, 0x00}, {0x0F}}),
       "GradientBevel",
       "BlurX=1 BlurY=1 Passes=15 Angle=0 Distance=0 Strength=50 InnerShadow=false CompositeSource=false "
       "Knockout=false OnTop=false Color(Ratio=128)[#04010203]"},
      {"convolution with a default colour and reserved bits",
       Concat({{5}, {3, 1}, Fl(1), Fl(0.5f), Fl(-1), Fl(2.5f), Fl(0.1f), {10, 20, 30, 40}, {0xA2}}), "Convolution",
       "Bias=0.5 Clamp=true Divisor=1 PreserveAlpha=false MatrixX=3 MatrixY=1 M0=-1 M1=2.5 M2=0.1 "
       "DefaultColor=#280A141E Reserved=40"},
      {"colour matrix, written column by column",
       [] {
         Bytes b = {6};
         for (int i = 0; i < 20; ++i) b = Concat({b, Fl(float(i))});
         return b;
       }(),
       "ColorMatrix",
       "R0=0 G0=5 B0=10 A0=15 R1=1 G1=6 B1=11 A1=16 R2=2 G2=7 B2=12 A2=17 R3=3 G3=8 B3=13 A3=18 R4=4 G4=9 B4=14 "
       "A4=19"},
  };
  return cases;
}

TEST(Filters, BytesXmlBytes) {
  Bytes all = {uint8_t(FilterCases().size())};
  for (const auto& c : FilterCases()) {
    SCOPED_TRACE(c.name);
    all = Concat({all, c.bytes});
    Bytes bytes = Concat({{1}, c.bytes});
    TSWFFilterList list;
    ReadList(bytes, list);
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(WriteList(list), bytes) << "SWF -> SWF";

    pugi::xml_document doc;
    XmlNode el = doc.append_child("Filters");
    list.WriteToXML(el);
    EXPECT_STREQ(el.first_child().name(), c.element);
    EXPECT_EQ(Describe(el.first_child()), c.xml);
    TSWFFilterList back;
    back.ReadFromXML(el);
    EXPECT_EQ(WriteList(back), bytes) << "SWF -> XML -> SWF";

    TSWFFilterList copy;
    copy.AddFilter(6);  // replaced
    copy.Assign(list);
    EXPECT_EQ(WriteList(copy), bytes) << "copy";
  }
  // all of them in one list, in order
  TSWFFilterList list;
  ReadList(all, list);
  EXPECT_EQ(WriteList(list), all);
}

TEST(Filters, XmlReadingRules) {
  const Bytes zero = Fixed(0), one = Fixed(1);
  struct Case {
    const char* name;
    std::string xml;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      // 45 degrees is 0.785398 radians; its single-precision value truncated to 16.16 is 0xC90F
      {"defaults: one pass, composite source; angle in degrees",
       R"(<DropShadow BlurX="0" BlurY="0" Angle="45" Distance="0" Strength="100" InnerShadow="false"
                      Knockout="false" Color="#FF000000"/>)",
       Concat({{1, 0}, {0, 0, 0, 0xFF}, zero, zero, DW(0xC90F), zero, {0x00, 0x01}, {0x21}})},
      {"pass names in any case", R"(<blur BlurX="1" BlurY="1" Passes="HIGH"/>)", Concat({{1, 1}, one, one, {3 << 3}})},
      {"an unknown pass name gives no passes", R"(<Blur BlurX="1" BlurY="1" Passes="Ultra"/>)",
       Concat({{1, 1}, one, one, {0}})},
      {"an unknown element is a drop shadow",
       R"(<Sparkle BlurX="1" BlurY="1" Angle="0" Distance="0" Strength="0" InnerShadow="true" Knockout="true"
                   CompositeSource="false" Color="#01020304"/>)",
       Concat({{1, 0}, {2, 3, 4, 1}, one, one, zero, zero, {0, 0}, {0xC1}})},
      {"gradient entries: any child name, colours without alpha are opaque",
       R"(<GradientGlow BlurX="1" BlurY="1" Angle="0" Distance="0" Strength="100" InnerShadow="false"
                        Knockout="false" OnTop="false"><a Ratio="0">#FF0000</a><b Ratio="255">#80FFFFFF</b></GradientGlow>)",
       Concat({{1, 4, 2}, {0xFF, 0, 0, 0xFF}, {0xFF, 0xFF, 0xFF, 0x80}, {0, 255}, one, one, zero, zero, {0, 1},
               {0x21}})},
      {"convolution without a default colour",
       R"(<Convolution Bias="0" Clamp="false" Divisor="2" PreserveAlpha="true" MatrixX="1" MatrixY="2" M0="1" M1="-1"/>)",
       Concat({{1, 5, 1, 2}, Fl(2), Fl(0), Fl(1), Fl(-1), {0, 0, 0, 0}, {0x01}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ListFromXml("<Filters>" + c.xml + "</Filters>"), c.bytes);
  }

  // a required attribute missing, a gradient entry without ratio, a count of passes too wide
  for (const char* bad : {R"(<Blur BlurX="1"/>)",
                          R"(<Glow BlurX="1" BlurY="1" Strength="1" InnerGlow="false" Knockout="false"/>)",
                          R"(<GradientBevel BlurX="1" BlurY="1" Angle="0" Distance="0" Strength="1" InnerShadow="false"
                                            Knockout="false" OnTop="false"><Color>#FFFFFF</Color></GradientBevel>)",
                          R"(<Bevel BlurX="1" BlurY="1" Passes="16" Angle="0" Distance="0" Strength="1"
                                    InnerShadow="false" Knockout="false" OnTop="false" ShadowColor="#000000"
                                    HighlightColor="#000000"/>)",
                          R"(<Convolution Bias="0" Clamp="false" Divisor="2" PreserveAlpha="true" MatrixX="2" MatrixY="1" M0="1"/>)"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ListFromXml(std::string("<Filters>") + bad + "</Filters>"), EConvertError);
  }
}

// The generated matrix as the XML gives it, row by row.
std::array<float, 20> Adjusted(const std::string& attrs) {
  pugi::xml_document doc;
  LoadXmlString(doc, "<Filters><ColorMatrix " + attrs + "/></Filters>");
  TSWFFilterList list;
  list.ReadFromXML(doc.document_element());
  return static_cast<TSWFColorMatrixFilter&>(list[0]).Matrix;
}

TEST(Filters, ColorAdjustment) {
  TSWFColorMatrixFilter identity;
  EXPECT_EQ(Adjusted(R"(Brightness="0")"), identity.Matrix);

  // the top of the contrast table: x = 10 * 127 + 127, so g = 11 and o = -635
  auto m = Adjusted(R"(Contrast="100")");
  EXPECT_FLOAT_EQ(m[0], 11);
  EXPECT_FLOAT_EQ(m[4], -635);
  EXPECT_FLOAT_EQ(m[18], 1);
  EXPECT_EQ(Adjusted(R"(Contrast="250")"), m) << "clamped to 100";

  // contrast comes before brightness: the brightness is scaled by the contrast
  m = Adjusted(R"(Contrast="100" Brightness="10")");
  EXPECT_FLOAT_EQ(m[4], 11 * 10 - 635);
  EXPECT_FLOAT_EQ(m[14], 11 * 10 - 635);
  EXPECT_FLOAT_EQ(m[19], 0);

  // full desaturation: every colour row is the luminance weights
  m = Adjusted(R"(Saturation="-100")");
  for (int row = 0; row < 3; ++row) {
    EXPECT_FLOAT_EQ(m[size_t(row * 5)], 0.3086f);
    EXPECT_FLOAT_EQ(m[size_t(row * 5 + 1)], 0.6094f);
    EXPECT_FLOAT_EQ(m[size_t(row * 5 + 2)], 0.082f);
  }

  // a half turn of hue keeps grey grey: each row still sums to 1
  m = Adjusted(R"(Hue="180")");
  for (int row = 0; row < 3; ++row)
    EXPECT_NEAR(m[size_t(row * 5)] + m[size_t(row * 5 + 1)] + m[size_t(row * 5 + 2)], 1.0, 1e-3) << row;
  EXPECT_NEAR(m[0], 0.213 - (1 - 0.213), 1e-6);
}

TEST(Filters, BadLists) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"unknown filter id", {1, 8, 0, 0}},
      {"count beyond the data", Concat({{3, 1}, Fixed(1), Fixed(1), {8}})},
      {"convolution of 255 x 255 in a short body", Concat({{1, 5, 255, 255}, Fl(1), Fl(0), Fl(1)})},
      {"gradient count beyond the data", {1, 4, 200, 1, 2, 3, 4}},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSWFFilterList list;
    TBitsEngine be(c.bytes.data(), c.bytes.size());
    EXPECT_THROW(list.ReadFromStream(be), EDecodeError);
  }

  // what cannot be written: too many entries for a count byte, a matrix that does not match its size
  TSWFFilterList list;
  auto& g = static_cast<TSWFGradientGlowFilter&>(*list.AddFilter(4));
  g.Gradient.resize(256);
  EXPECT_THROW(WriteList(list), EConvertError);
  g.Gradient.resize(255);
  EXPECT_EQ(WriteList(list).size(), 3 + 255 * 5 + 4 * 4 + 3u);
  list.Clear();
  auto& cv = static_cast<TSWFConvolutionFilter&>(*list.AddFilter(5));
  cv.MatrixX = 2;
  cv.MatrixY = 2;
  cv.Matrix = {1, 2, 3};
  EXPECT_THROW(WriteList(list), EConvertError);
  EXPECT_THROW(list.AddFilter(8), EConvertError);
  EXPECT_THROW(TSWFGlowFilter().Assign(TSWFBlurFilter()), std::invalid_argument);
  EXPECT_THROW(TSWFConvolutionFilter().Assign(TSWFColorMatrixFilter()), std::invalid_argument);
}

}  // namespace
