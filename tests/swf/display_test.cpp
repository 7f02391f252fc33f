// Filters and display-list tags: each goes bytes -> object -> bytes, -> XML ->
// object -> bytes and through a copy, and its element must read as listed.
// Then the reading and writing rules (versions, events, read modes), external
// action files, bad bodies and the corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <iostream>
#include <limits>
#include <bit>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "swf/display.h"
#include "swf/filters.h"
#include "swf/registry.h"
#include "swf/xml.h"
#include "swf/xml_mapping.h"
#include "tests/swf/corpus_tags.h"
#include "tests/swf/tag_bytes.h"

using namespace quorral;
using namespace quorral::testing;

namespace {

// Packs v as four little-endian bytes, low byte first: DW(0x12345678) gives 78 56 34 12.
Bytes DW(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// Encodes v as signed 16.16 fixed point rounded to the nearest step. Fixed(4.5) is 294912, which
// is 0x00048000 and the bytes 00 80 04 00. Fixed(-2) goes through int32_t, so it wraps to
// 0xFFFE0000.
Bytes Fixed(double v) { return DW(uint32_t(int32_t(std::lround(v * 65536)))); }
// Writes the IEEE single-precision bit pattern of v little-endian, so Fl(1) gives 00 00 80 3F, and
// NaN payloads and -0 pass through unchanged.
Bytes Fl(float v) { return DW(std::bit_cast<uint32_t>(v)); }

// Serialises the whole list, count byte first, into a fresh buffer that the engine writes into. An
// EConvertError from the list passes through to the caller, which BadLists relies on.
Bytes WriteList(TSWFFilterList& list) {
  Bytes out;
  TBitsEngine be(out);
  list.WriteToStream(be);
  return out;
}

// Reads a list, count byte included, then fails the check without stopping the test if bytes are
// left over. A decoder that stops short of a body's end is caught even when the values it did read
// look right.
void ReadList(const Bytes& bytes, TSWFFilterList& list) {
  TBitsEngine be(bytes.data(), bytes.size());
  list.ReadFromStream(be);
  EXPECT_TRUE(be.AtEnd()) << "list read only in part";
}

// A list from an XML fragment whose root holds the filter elements.
Bytes ListFromXml(const std::string& xml) {
  // The fragment's root is handed to ReadFromXML, which finds the filter elements among its
  // children. Read errors such as EConvertError escape to the caller, and success shows in the
  // written bytes, count byte included.
  pugi::xml_document doc;
  LoadXmlString(doc, xml);
  TSWFFilterList list;
  list.ReadFromXML(doc.document_element());
  return WriteList(list);
}

// One filter in three forms: the id byte plus body as stored in a list, the element name it must
// get, and DescribeTree's flat rendering of that element.
struct FilterCase {
  const char* name;
  Bytes bytes;  // id byte and body
  const char* element;
  std::string xml;
};

// Built once on first call and kept, so the count and the loop in BytesXmlBytes see the same
// vector. Colours are stored R, G, B, A and shown #AARRGGBB, so 11 22 33 80 is #80112233. Strength
// is 8.8 fixed shown as a percentage, so 0x0180 is 150. Angle Fixed(1) is one radian, shown as
// 57.2957 degrees. A shadow's last byte holds inner 0x80, knockout 0x40, composite 0x20 and the
// pass count, so 0xA3 is inner, composite, three passes.
const std::vector<FilterCase>& FilterCases() {
  // Blur packs passes above three reserved bits, so 2 << 3 | 5 is Medium with Reserved=5. Bevel's
  // 0x31 adds OnTop as 0x10. Convolution's last byte keeps Clamp 0x02, PreserveAlpha 0x01 and the
  // rest as Reserved, so 0xA2 gives Reserved=40. A zero default colour is left out of the XML. NaN
  // 0x7FC00000 prints as NaN, while other NaN bits print with their payload.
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
      {"convolution values that have no plain number",
       Concat({{5}, {2, 1}, Fl(std::numeric_limits<float>::infinity()), DW(0x7FC00000), DW(0xFFC00001),
               DW(0x80000000), {0, 0, 0, 0}, {0x01}}),
       "Convolution",
       "Bias=NaN Clamp=false Divisor=Infinity PreserveAlpha=true MatrixX=2 MatrixY=1 M0=NaN:FFC00001 M1=-0"},
      {"colour matrix, written column by column",
       [] {
         // Values 0 to 19 in stream order show which position each attribute names: R0..R4 are
         // positions 0..4, G0..G4 positions 5..9, and so on.
         Bytes b = {6};
         // Each step rebuilds b through Concat. After the loop it holds the id byte and 80 bytes
         // of floats.
         for (int i = 0; i < 20; ++i) b = Concat({b, Fl(float(i))});
         return b;
       }(),
       "ColorMatrix",
       "R0=0 G0=5 B0=10 A0=15 R1=1 G1=6 B1=11 A1=16 R2=2 G2=7 B2=12 A2=17 R3=3 G3=8 B3=13 A3=18 R4=4 G4=9 B4=14 "
       "A4=19"},
  };
  return cases;
}

// Each case runs as a one-entry list through three paths that must all give back the same bytes: a
// straight write, XML and back, and a copy by Assign. The last block joins every case into one
// list.
TEST(Filters, BytesXmlBytes) {
  // The count byte is the number of cases, nine, well under the one-byte limit. Each body is
  // appended in table order inside the loop.
  Bytes all = {uint8_t(FilterCases().size())};
  for (const auto& c : FilterCases()) {
    SCOPED_TRACE(c.name);
    all = Concat({all, c.bytes});
    // A count of 1 ahead of the id byte makes the case a one-entry list, the form WriteList gives
    // back.
    Bytes bytes = Concat({{1}, c.bytes});
    TSWFFilterList list;
    ReadList(bytes, list);
    // Stops this case here, because the XML checks below read the first child and would fail with
    // misleading messages on a list of another size.
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(WriteList(list), bytes) << "SWF -> SWF";

    pugi::xml_document doc;
    XmlNode el = doc.append_child("Filters");
    // WriteToXML appends one child per filter under the Filters element, so first_child is the
    // element of this case.
    list.WriteToXML(el);
    EXPECT_STREQ(el.first_child().name(), c.element);
    EXPECT_EQ(DescribeTree(el.first_child()), c.xml);
    TSWFFilterList back;
    back.ReadFromXML(el);
    EXPECT_EQ(WriteList(back), bytes) << "SWF -> XML -> SWF";

    TSWFFilterList copy;
    // The copy already holds a colour matrix. Assign must drop it, since an appended entry would
    // make the written count 2 and the bytes would differ.
    copy.AddFilter(6);  // replaced
    copy.Assign(list);
    EXPECT_EQ(WriteList(copy), bytes) << "copy";
  }
  // all of them in one list, in order
  TSWFFilterList list;
  // The mixed list must read every body to the end and keep the entries in their order.
  ReadList(all, list);
  EXPECT_EQ(WriteList(list), all);
}

// Covers XML that the writer never produces but the reader accepts: omitted optional attributes,
// other spellings and unknown names, each checked by the bytes it writes. Then it covers XML that
// must be refused.
TEST(Filters, XmlReadingRules) {
  // 16.16 zero and one, the blur and distance values most cases use.
  const Bytes zero = Fixed(0), one = Fixed(1);
  struct Case {
    const char* name;
    std::string xml;
    Bytes bytes;
  };
  // In the expected bytes, flag byte 0x21 is composite source plus one pass, the defaults when
  // Passes and CompositeSource are left out. HIGH gives 3 << 3 in the Blur byte. Sparkle's 0xC1 is
  // inner 0x80, knockout 0x40 and one pass. A colour of six digits gets alpha FF.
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
  // Every fragment is wrapped in a Filters root so ListFromXml sees one filter, and its count byte
  // 1 leads the expected bytes.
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
    // In order: Blur without BlurY, Glow without Color, a gradient entry without Ratio, Passes=16
    // where bevel passes have four bits (at most 15), and a 2 x 1 convolution given only M0. Each
    // must raise EConvertError.
    SCOPED_TRACE(bad);
    EXPECT_THROW(ListFromXml(std::string("<Filters>") + bad + "</Filters>"), EConvertError);
  }
}

// The generated matrix as the XML gives it, row by row.
std::array<float, 20> Adjusted(const std::string& attrs) {
  // Reads a single ColorMatrix element whose attributes are adjustments rather than the twenty
  // matrix values. It returns the matrix produced, in rows of five with each row's offset at its
  // fifth entry.
  pugi::xml_document doc;
  LoadXmlString(doc, "<Filters><ColorMatrix " + attrs + "/></Filters>");
  TSWFFilterList list;
  list.ReadFromXML(doc.document_element());
  // The cast holds because the fragment has only a ColorMatrix element. The array is returned by
  // value, so it outlives the list.
  return static_cast<TSWFColorMatrixFilter&>(list[0]).Matrix;
}

TEST(Filters, ColorAdjustment) {
  TSWFColorMatrixFilter identity;
  // Brightness 0 must leave the default-constructed matrix untouched, entry for entry.
  EXPECT_EQ(Adjusted(R"(Brightness="0")"), identity.Matrix);

  // the top of the contrast table: x = 10 * 127 + 127, so g = 11 and o = -635
  auto m = Adjusted(R"(Contrast="100")");
  // Red gain is 11, and its offset -635 equals (127 - 1397) / 2, with 1397 the x of the existing
  // note.
  EXPECT_FLOAT_EQ(m[0], 11);
  EXPECT_FLOAT_EQ(m[4], -635);
  // Alpha passes through with gain 1; contrast touches only the colour rows.
  EXPECT_FLOAT_EQ(m[18], 1);
  // Any contrast above 100 reads as 100, so 250 gives the same matrix.
  EXPECT_EQ(Adjusted(R"(Contrast="250")"), m) << "clamped to 100";

  // contrast comes before brightness: the brightness is scaled by the contrast
  m = Adjusted(R"(Contrast="100" Brightness="10")");
  // Brightness 10 ends up multiplied by the gain 11 and added to the contrast offset: 110 - 635 =
  // -525, for red and for blue alike.
  EXPECT_FLOAT_EQ(m[4], 11 * 10 - 635);
  EXPECT_FLOAT_EQ(m[14], 11 * 10 - 635);
  // Alpha's offset stays 0 whatever brightness is set.
  EXPECT_FLOAT_EQ(m[19], 0);

  // full desaturation: every colour row is the luminance weights
  m = Adjusted(R"(Saturation="-100")");
  for (int row = 0; row < 3; ++row) {
    // Row r starts at index r * 5. At saturation -100 each of red, green and blue takes 0.3086,
    // 0.6094 and 0.082, which sum to 1, so every output channel is the same grey.
    EXPECT_FLOAT_EQ(m[size_t(row * 5)], 0.3086f);
    EXPECT_FLOAT_EQ(m[size_t(row * 5 + 1)], 0.6094f);
    EXPECT_FLOAT_EQ(m[size_t(row * 5 + 2)], 0.082f);
  }

  // a half turn of hue keeps grey grey: each row still sums to 1
  m = Adjusted(R"(Hue="180")");
  // Summing the three gains of each colour row shows that grey inputs stay grey. The tolerance
  // allows for rounding in the rotation.
  for (int row = 0; row < 3; ++row)
    EXPECT_NEAR(m[size_t(row * 5)] + m[size_t(row * 5 + 1)] + m[size_t(row * 5 + 2)], 1.0, 1e-3) << row;
  // Red-to-red at 180 degrees is expected to be the red weight 0.213 minus its complement, about
  // -0.574.
  EXPECT_NEAR(m[0], 0.213 - (1 - 0.213), 1e-6);
}

// These bodies must be refused with EDecodeError: an id outside 0..7, a count of three entries
// with one body, a 255 x 255 convolution needing 65025 floats with three present, a gradient of
// 200 entries with one colour, and no count byte at all.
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
  // Filter id 4 is the gradient glow, so the cast matches what AddFilter built.
  auto& g = static_cast<TSWFGradientGlowFilter&>(*list.AddFilter(4));
  // 256 entries cannot be stored in the one-byte gradient count, so writing must throw.
  g.Gradient.resize(256);
  EXPECT_THROW(WriteList(list), EConvertError);
  g.Gradient.resize(255);
  // 255 entries fit in 1297 bytes. That is 3 for the list count, id and gradient count, 5 per
  // entry (four colour bytes and a ratio), 16 for four 16.16 values, 2 for strength and 1 for the
  // flag byte.
  EXPECT_EQ(WriteList(list).size(), 3 + 255 * 5 + 4 * 4 + 3u);
  list.Clear();
  auto& cv = static_cast<TSWFConvolutionFilter&>(*list.AddFilter(5));
  cv.MatrixX = 2;
  cv.MatrixY = 2;
  // A 2 x 2 matrix needs four values; three make the write throw.
  cv.Matrix = {1, 2, 3};
  EXPECT_THROW(WriteList(list), EConvertError);
  // Id 8 has no filter kind, so AddFilter throws.
  EXPECT_THROW(list.AddFilter(8), EConvertError);
  // Assign takes only a filter of its own kind; across kinds it throws.
  EXPECT_THROW(TSWFGlowFilter().Assign(TSWFBlurFilter()), std::invalid_argument);
  EXPECT_THROW(TSWFConvolutionFilter().Assign(TSWFColorMatrixFilter()), std::invalid_argument);
}

// Tag code 4 places and 5 removes by id and depth, 28 removes by depth only, and 26 and 70 are the
// flag-driven placements. In the first row the matrix bytes 0C A5 80 hold no scale and no
// rotation. Translation uses 6 bits, so X is 010100 (20) and Y is 101100 (-20).
TEST(Display, BytesXmlBytes) {
  const Bytes one = Fixed(1);
  // A PlaceObject2 body starts with its flag byte: 0x80 clip actions, 0x40 clip depth, 0x20 name,
  // 0x10 ratio, 0x08 colour transform, 0x04 matrix, 0x02 character id, 0x01 move. So 0x7E sets
  // every plain field, and 0x82 is clip actions plus id.
  CheckTagRoundTrips({
      {"place with a matrix", 1, Tag(4, {1, 0, 2, 0, 0x0C, 0xA5, 0x80}), "ID=1 Depth=2 Matrix(X=20 Y=-20)", 1},
      {"place: bytes after the matrix are a colour transform, bytes after that are kept", 1,
       Tag(4, {1, 0, 2, 0, 0x00, 0x89, 0xC0, 0xDE, 0xAD}),
       "ID=1 Depth=2 Trailing=DEAD Matrix() ColorTransform(Alpha=false AddR=1 AddG=-1 AddB=0)", 1},
      {"place: a colour transform wider than needed", 1, Tag(4, {1, 0, 2, 0, 0x00, 0x90, 0x7C, 0x00}),
       "ID=1 Depth=2 Matrix() ColorTransform(Alpha=false AddR=1 AddG=-1 AddB=0 Bits=4)", 1},
      {"remove", 1, Tag(5, {3, 0, 4, 0}), "ID=3 Depth=4", 1},
      {"remove by depth, with a stray byte", 3, Tag(28, {4, 0, 7}), "Depth=4 Trailing=07", 3},

      {"move", 8, Tag(26, {0x01, 5, 0}), "Depth=5 RemoveDepth=true", 3},
      {"every plain field", 8, Tag(26, {0x7E, 1, 0, 9, 0, 0x00, 0x00, 3, 0, 'a', 'b', 0, 8, 0}),
       "ID=9 Name=ab Depth=1 Ratio=3 ClipDepth=8 Matrix() ColorTransform(Alpha=true)", 3},
      {"an empty name under its flag", 8, Tag(26, {0x20, 1, 0, 0}), "Name= Depth=1", 3},

      {"clip actions, 16-bit events before version 6", 5,
       Tag(26, {0x82, 1, 0, 2, 0, 0, 0, 0x03, 0x00,  // Load and EnterFrame
                0x01, 0x00, 2, 0, 0, 0, 0x07, 0x00,   // Load: Stop, End
                0x02, 0x00, 1, 0, 0, 0, 0x00,         // EnterFrame: nothing but End
                0, 0}),
       "ID=2 Depth=1 EventActions(){Actions(Event=Load){Stop()} Actions(Event=EnterFrame)}", 5},
      {"clip actions kept as byte code", 5,
       Tag(26, {0x82, 1, 0, 2, 0, 0, 0, 0x01, 0x00, 0x01, 0x00, 2, 0, 0, 0, 0x07, 0x00, 0, 0}),
       "ID=2 Depth=1 EventActions(){Actions(Event=Load){ByteCode()[07]}}", 5, false},
      {"32-bit events: a key code counted in the size, reserved bits", 8,
       Tag(26, {0x82, 1, 0, 2, 0, 0, 0, 0, 0, 0x06, 0x80,    // KeyPress, Construct, a reserved bit
                0, 0, 0x02, 0, 3, 0, 0, 0, 0x41, 0x06, 0x00,  // KeyPress 'A': Play
                0, 0, 0x04, 0x80, 1, 0, 0, 0, 0x00,           // Construct and the reserved bit
                0, 0, 0, 0}),
       "ID=2 Depth=1 EventActions(){Actions(Event=KeyPress KeyCode=65){Play()} "
       "Actions(Event=Construct OtherEvents=2147483648)}",
       8},
      {"reserved word, a declared set of its own, no End byte, a short end marker", 8,
       Tag(26, {0x80, 1, 0, 0x34, 0x12, 0x05, 0, 0, 0, 0x01, 0, 0, 0, 1, 0, 0, 0, 0x07, 0, 0}),
       "Depth=1 EventActions(Reserved=4660 EndSize=2 AllEvents=160){Actions(Event=Load NoEnd=true){Stop()}}", 8},
      {"clip actions without records", 6, Tag(26, {0x80, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       "Depth=1 EventActions(AllEvents=0)", 6},
      {"a key-press record of no bytes, not even its key code", 8,
       Tag(26, {0x80, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       "Depth=1 EventActions(){Actions(Event=KeyPress NoEnd=true)}", 8},

      {"version 8 ignores the image and class-name bits", 8,
       Tag(70, Concat({{0x02, 0x1F, 1, 0, 3, 0}, {1, 1}, one, one, {0x08}, {0x05, 0x01}})),
       "ID=3 Depth=1 BlendMode=5 CacheAsBitmap=true OtherFlags=24 Filters(){Blur(BlurX=1 BlurY=1 Passes=Low)}", 8},
      {"class name after the depth", 9, Tag(70, {0x02, 0x18, 1, 0, 'C', 0, 3, 0}),
       "ID=3 Depth=1 HasImage=true HasClassName=true ClassName=C", 9},
      {"an image placed by id has no class name", 9, Tag(70, {0x02, 0x10, 1, 0, 3, 0}),
       "ID=3 Depth=1 HasImage=true", 9},
      {"cache byte, visibility, background colour, an empty filter list", 10,
       Tag(70, {0x02, 0x65, 1, 0, 3, 0, 0, 0x00, 0x01, 0x10, 0x20, 0x30, 0x40}),
       "ID=3 Depth=1 CacheAsBitmap=true BitmapCache=0 Visible=1 BackgroundColor=#40102030 Filters()", 8},
      {"cached, with a body that ends before the cache byte", 9, Tag(70, {0x02, 0x04, 1, 0, 3, 0}),
       "ID=3 Depth=1 CacheAsBitmap=true BitmapCache=-1", 8},
  }, DescribeTree);
}

// A placement with one Load record: Stop.
std::unique_ptr<TSWFPlaceObject2> LoadStop(int version) {
  // Depth 1 and no id, so the written flag byte is 0x80 alone. AllEventFlags is set to the one
  // record's flags because the list header carries the union of its records' events.
  auto p = std::make_unique<TSWFPlaceObject2>();
  p->SetContext(VersionContext(version));
  p->Depth = 1;
  auto* rec = p->ClipActions().AddRecord();
  // Load is bit ceLoad of the event set; in 16-bit form it is written 01 00.
  rec->EventFlags = 1u << ceLoad;
  rec->Add(std::make_unique<TSWFActionStop>());
  p->ClipActions().AllEventFlags = rec->EventFlags;
  return p;
}

// Each case starts from LoadStop, applies a change, then checks the body and the SWFVersion the
// tag holds after writing. A body is 80, depth 01 00, reserved 00 00 and the union of events. Then
// each record gives its events, a 32-bit size and its code, and a zero end marker as wide as an
// event set closes the list.
TEST(Display, ClipActionVersions) {
  struct Case {
    const char* name;
    int version;
    std::function<void(TSWFPlaceObject2&)> change;
    Bytes body;
    int versionAfter;
  };
  const std::vector<Case> cases = {
      {"version 3 is written by the rules of 5", 3, nullptr,
       {0x80, 1, 0, 0, 0, 0x01, 0, 0x01, 0, 2, 0, 0, 0, 0x07, 0x00, 0, 0}, 5},
      {"32-bit events and end marker from 6", 8, nullptr,
       {0x80, 1, 0, 0, 0, 0x01, 0, 0, 0, 0x01, 0, 0, 0, 2, 0, 0, 0, 0x07, 0x00, 0, 0, 0, 0}, 8},
      {"a key code follows the size and counts in it", 8,
       [](TSWFPlaceObject2& p) {
         // Code 13 goes after the size and before the actions, and the size grows from 2 to 3 to
         // count it.
         p.ClipActions().Records[0]->SetKeyCode(13);
         // KeyPress must also be in the union; in 32-bit order it is 02 in the second byte.
         p.ClipActions().AllEventFlags |= 1u << ceKeyPress;
       },
       {0x80, 1, 0, 0, 0, 0x01, 0, 0x02, 0, 0x01, 0, 0x02, 0, 3, 0, 0, 0, 13, 0x07, 0x00, 0, 0, 0, 0}, 8},
      {"a key code has no place in 16-bit events", 5,
       [](TSWFPlaceObject2& p) { p.ClipActions().Records[0]->SetKeyCode(13); },
       {0x80, 1, 0, 0, 0, 0x01, 0, 0x01, 0, 2, 0, 0, 0, 0x07, 0x00, 0, 0}, 5},
      {"a record without actions is one End byte", 6, [](TSWFPlaceObject2& p) { p.ClipActions().Records[0]->Clear(); },
       {0x80, 1, 0, 0, 0, 0x01, 0, 0, 0, 0x01, 0, 0, 0, 1, 0, 0, 0, 0x00, 0, 0, 0, 0}, 6},
      {"code that ends at a branch target still gets its End byte", 6,
       [](TSWFPlaceObject2& p) { p.ClipActions().Records[0]->Add(std::make_unique<TSWFOffsetMarker>()); },
       {0x80, 1, 0, 0, 0, 0x01, 0, 0, 0, 0x01, 0, 0, 0, 2, 0, 0, 0, 0x07, 0x00, 0, 0, 0, 0}, 6},
      {"no records, nothing to write", 6, [](TSWFPlaceObject2& p) { p.ClipActions().Records.clear(); }, {0x00, 1, 0},
       6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = LoadStop(c.version);
    if (c.change) c.change(*p);
    Bytes body;
    TBitsEngine be(body);
    p->WriteTagBody(be);
    EXPECT_EQ(body, c.body);
    // Writing raised version 3 to 5; versions 5 to 8 stay as they were set.
    EXPECT_EQ(int(p->SWFVersion), c.versionAfter);
  }

  // an event set that the version cannot hold would end the list early
  auto p = LoadStop(5);
  // Construct sits in the third byte of a 32-bit event set (04 there in the earlier 32-bit case),
  // beyond what version 5 writes.
  p->ClipActions().Records[0]->EventFlags = 1u << ceConstruct;
  EXPECT_THROW(WriteTag(*p), EConvertError);
  // MinVersion reports at least 5 for a placement with clip actions; a version above that comes
  // back as set.
  EXPECT_EQ(LoadStop(3)->MinVersion(), 5);
  EXPECT_EQ(LoadStop(7)->MinVersion(), 7);
}

// The body a placement element gives in a movie of `version`.
Bytes FromXml(const std::string& xml, int version, int mode = 0, const char* element = "PlaceObject2") {
  // Creates the tag by the element's name and sets its version before reading, then writes only
  // the body, without the record header. A thrown read error passes to the caller, and
  // PlaceReadMode picks how much of the element is read.
  pugi::xml_document doc;
  LoadXmlString(doc, xml);
  TXMLReadWriteSettings settings;
  settings.PlaceReadMode = mode;
  auto tag = CreateTag(TagCodeByName(element));
  tag->SetContext(VersionContext(version));
  tag->ReadFromXML(doc.document_element(), settings);
  Bytes body;
  TBitsEngine be(body);
  tag->WriteTagBody(be);
  return body;
}

TEST(Display, XmlReadingRules) {
  // Event names are a comma list, trimmed and case-blind, with Bogus dropped. The second child has
  // no Event, only a KeyCode.
  const std::string events = R"(<PlaceObject2 Depth="1" ID="7"><EventActions>
      <Handler Event=" load ,ENTERFRAME , Bogus"><Stop/></Handler><Actions KeyCode="13"/></EventActions></PlaceObject2>)";
  struct Case {
    const char* name;
    std::string xml;
    int mode;
    Bytes body;
  };
  const std::vector<Case> cases = {
      // any child is a record; names in any case, blanks anywhere, unknown names ignored
      {"events", events, 0,
       {0x82, 1, 0, 7, 0, 0, 0, 0x03, 0, 0x02, 0,  // all: Load, EnterFrame, KeyPress
        0x03, 0, 0, 0, 2, 0, 0, 0, 0x07, 0x00,      // Load and EnterFrame: Stop
        0, 0, 0x02, 0, 2, 0, 0, 0, 13, 0x00,        // a key code sets KeyPress
        0, 0, 0, 0}},
      {"mode 1 leaves the clip actions out", events, 1, {0x02, 1, 0, 7, 0}},
      {"an element without records has no clip actions", R"(<PlaceObject2 Depth="1"><EventActions/></PlaceObject2>)", 0,
       {0x00, 1, 0}},
      {"a matrix and a colour transform by their children, alpha kept when the element says none",
       R"(<PlaceObject2 Depth="2"><Matrix X="1"/><ColorTransform Alpha="false" MultR="128"/></PlaceObject2>)", 0,
       // X = 1 in 2 bits; multipliers 128, 256, 256 and 256 for alpha, in 10 bits
       {0x0C, 2, 0, 0x04, 0x80, 0x68, 0x80, 0x40, 0x10, 0x04, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // At version 8, so event sets are 32 bits and the end marker four bytes.
    EXPECT_EQ(FromXml(c.xml, 8, c.mode), c.body);
  }

  // mode 2 reads only the clip actions: no depth needed, the rest left alone
  TXMLReadWriteSettings settings;
  settings.PlaceReadMode = 2;
  pugi::xml_document doc;
  LoadXmlString(doc, R"(<PlaceObject2 Name="gone"><EventActions CodeType="AS"><Actions Event="Load"/></EventActions></PlaceObject2>)");
  TSWFPlaceObject2 p;
  p.SetContext(VersionContext(8));
  p.Depth = 4;
  int calls = 0;
  // The hook is called once, with the EventActions element and no record. Afterwards
  // HasClipActions is set, while the Name attribute is ignored and the depth 4 set before is kept.
  p.OnReadClipActionsXML = [&](TSWFPlaceObject2&, XmlNode node, TSWFClipActionRecord* rec) {
    ++calls;
    EXPECT_STREQ(node.name(), "EventActions");
    EXPECT_EQ(rec, nullptr);
  };
  p.ReadFromXML(doc.document_element(), settings);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(p.HasClipActions);
  EXPECT_FALSE(p.HasName);
  EXPECT_EQ(p.Depth, 4);

  // a placement of the newer kind written as the older one drops what the older one lacks
  TSWFPlaceObject3 p3;
  p3.SetContext(VersionContext(9));
  p3.Depth = 1;
  p3.SetCharacterId(5);
  p3.Filters().AddFilter(1);
  p3.HasBlendMode = true;
  p3.BlendMode = 3;
  p3.SetClassName("C");
  p3.TagID = 26;
  // TagID 26 with AsPlaceObject2 makes the tag write a PlaceObject2 record. Only the id fits
  // there, so filter, blend mode and class name are dropped and the flag byte is 0x02.
  p3.AsPlaceObject2 = true;
  Bytes record = WriteTag(p3);
  EXPECT_EQ(record, Tag(26, {0x02, 1, 0, 5, 0}));
  // The reduced record is itself a stable PlaceObject2: read and written again, it gives the same
  // bytes.
  EXPECT_EQ(WriteTag(*ReadTag(record, VersionContext(9))), record);
}

// Each record is cut short or sized beyond its body. The cases cover a name without its
// terminator, a cut clip-action header, record sizes of 255 or 0xFFFFFFFF against a few bytes, an
// event set with two of its four bytes, and filter lists as in BadLists. ReadTag must raise
// EDecodeError for each.
TEST(Display, BadBodies) {
  struct Case {
    const char* name;
    int version;
    Bytes record;
  };
  const std::vector<Case> cases = {
      {"place without a matrix", 1, Tag(4, {1, 0, 2, 0})},
      {"a name without its end", 8, Tag(26, {0x20, 1, 0, 'a'})},
      {"clip actions cut in their header", 8, Tag(26, {0x80, 1, 0, 0, 0, 1, 0})},
      {"a record larger than the body", 8, Tag(26, {0x80, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0, 0, 0, 0})},
      {"a record size of 4 GiB", 8, Tag(26, {0x80, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"an event set cut short", 8, Tag(26, {0x80, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0})},
      {"a filter count beyond the body", 8, Tag(70, Concat({{0x00, 0x01, 1, 0, 2, 1}, Fixed(1), Fixed(1), {8}}))},
      {"an unknown filter", 8, Tag(70, {0x00, 0x01, 1, 0, 1, 9, 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(ReadTag(c.record, VersionContext(c.version)), EDecodeError);
  }
}

// Clip-action code in external files, one per record, in the actions' own
// folder, which appears only once a file is written.
TEST(Display, ExternalActionFiles) {
  namespace fs = std::filesystem;
  // Two records: Load running Stop (07) and EnterFrame running Play (06), each with a size of 2
  // and its End byte.
  const Bytes record = Tag(26, {0x82, 1, 0, 2, 0, 0, 0, 0x03, 0, 0, 0,  //
                                0x01, 0, 0, 0, 2, 0, 0, 0, 0x07, 0x00,   //
                                0x02, 0, 0, 0, 2, 0, 0, 0, 0x06, 0x00,   //
                                0, 0, 0, 0});
  // Clip-action code goes out both as XML and as raw byte code, and each form must load back to
  // the same record.
  for (bool bytecode : {false, true}) {
    SCOPED_TRACE(bytecode ? "byte code" : "XML");
    // A fresh folder per pass, so the first pass cannot spoil the check that movie_A is absent.
    TempDir tmp("quorral_display_ext");
    TXMLReadWriteSettings s;
    s.SetBaseFolder(tmp.path.string());
    s.SingleFolder = false;
    s.ActionsFolder = "movie_A";
    // Only actions go to external files. With SingleFolder off they land in ActionsFolder under
    // the base folder, as the checks below expect.
    s.ExternalKinds = 1 << mkActions;
    s.ActionsAsByteCode = bytecode;
    // a placement without clip actions writes no file and makes no folder
    pugi::xml_document doc;
    // Flag byte 0x01 is a move with no clip actions.
    ReadTag(Tag(26, {0x01, 5, 0}), VersionContext(8))->WriteToXML(doc.append_child("PlaceObject2"), s);
    EXPECT_FALSE(fs::exists(tmp.path / "movie_A"));

    auto obj = ReadTag(record, VersionContext(8, !bytecode));
    XmlNode el = doc.append_child("PlaceObject2");
    obj->WriteToXML(el, s);
    std::vector<std::string> files;
    // Each record element stays empty and carries a File path relative to the base folder, and
    // that file must now exist.
    for (XmlNode a : el.child("EventActions").children()) {
      EXPECT_FALSE(a.first_child()) << "the code went to a file";
      files.push_back(a.attribute("File").value());
      EXPECT_TRUE(fs::is_regular_file(tmp.path / files.back())) << files.back();
    }
    ASSERT_EQ(files.size(), 2u);
    // Two records give two distinct files.
    EXPECT_NE(files[0], files[1]);
    // The file lies in movie_A under the base folder.
    EXPECT_TRUE(fs::equivalent(fs::path(files[0]).parent_path(), tmp.path / "movie_A")) << files[0];

    auto back = CreateTag(26);
    back->SetContext(VersionContext(8));
    // Read back with the same settings, the element takes its code from the files, and the record
    // must match the original byte for byte.
    back->ReadFromXML(el, s);
    EXPECT_EQ(WriteTag(*back), record);
  }
}

// The character a placement or removal refers to, for merging movies.
TEST(Display, IdRefs) {
  // Each record's referenced id is collected and replaced by 300; none of these tags defines an
  // id.
  struct Case {
    const char* name;
    Bytes record;
    std::vector<int> ids;
  };
  const std::vector<Case> cases = {
      {"place", Tag(4, {7, 0, 1, 0, 0x00}), {7}},
      {"remove", Tag(5, {7, 0, 1, 0}), {7}},
      {"remove by depth", Tag(28, {1, 0}), {}},
      {"place by id", Tag(26, {0x02, 1, 0, 7, 0}), {7}},
      {"a move refers to nothing", Tag(26, {0x01, 1, 0}), {}},
      {"place by class name", Tag(70, {0x02, 0x08, 1, 0, 'C', 0, 7, 0}), {7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto obj = ReadTag(c.record, VersionContext(9));
    std::vector<int> ids;
    // The visitor gets the id by reference, so writing 300 changes the tag itself.
    obj->VisitIdRefs([&](uint16_t& id) {
      ids.push_back(id);
      id = 300;
    });
    EXPECT_EQ(ids, c.ids);
    int defined = 0;
    obj->VisitDefinedIds([&](uint16_t&) { ++defined; });
    EXPECT_EQ(defined, 0);
    // the new id is what the tag writes
    const Bytes out = WriteTag(*obj), newId = {44, 1};
    EXPECT_EQ(std::search(out.begin(), out.end(), newId.begin(), newId.end()) != out.end(), !ids.empty());
  }
}

// Every placement and removal of the shared corpus decodes, with its clip
// actions decoded and kept as byte code; the decoder's own write-back check
// in the stream makes each of them also come back byte for byte.
TEST(Display, CorpusTagsDecode) {
  // Both modes of clip-action decoding must leave no placement or removal raw.
  for (bool parse : {true, false}) {
    SCOPED_TRACE(parse ? "actions decoded" : "actions as byte code");
    auto report = DecodeCorpusTags({4, 5, 26, 28, 70}, parse);
    // GTEST_SKIP returns from the test, so with no corpus the first pass ends it.
    if (!report.HasCorpus) GTEST_SKIP() << "no corpus beside the checkout";
    EXPECT_TRUE(report.Raw.empty()) << report.Text();
    // Decoded is a map, so operator[] yields 0 for a code never seen and the check fails.
    EXPECT_GT(report.Decoded[26], 0);
    EXPECT_GT(report.Decoded[70], 0);
    // The counts are printed even when every check passes.
    std::cout << report.Text();
  }
}

}  // namespace
