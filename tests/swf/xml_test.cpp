// The XML value helpers: one textual form per value, coordinates in the
// document's unit, and text that survives a saved document byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "swf/text.h"
#include "swf/xml.h"
#include "swf/xml_mapping.h"
#include "tests/swf/tag_bytes.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::testing;

namespace {

// Each test starts from a default conversion context and an empty element "E" in a document of its
// own. The context also holds the coordinate unit, and the plain TEST cases below do not reset it,
// so TearDown restores it too: a pixel unit left by CoordinatesInPixels must not carry into them.
class XmlValues : public ::testing::Test {
protected:
  void SetUp() override {
    Context() = TConversionContext{};
    el_ = doc_.append_child("E");
  }
  void TearDown() override { Context() = TConversionContext{}; }
  // Appends to el_, so several children can share one parent; ReadMatrixNode(el_, name) and
  // ReadColorTransformNode(el_) then pick theirs out by name.
  XmlNode Child(const char* name, std::initializer_list<std::pair<const char*, const char*>> attrs) {
    XmlNode c = el_.append_child(name);
    for (auto& [k, v] : attrs) c.append_attribute(k) = v;
    return c;
  }
  // Prints attributes in document order, so each expectation also checks the order and that
  // omitted attributes were really left out.
  std::string Attrs(XmlNode n) {
    std::string s;
    for (auto a : n.attributes()) s += (s.empty() ? "" : " ") + std::string(a.name()) + "=" + a.value();
    return s;
  }
  pugi::xml_document doc_;
  XmlNode el_;
};

// The form argument picks the text: 2 gives "#RRGGBB", 1 "$" plus the packed hex, 0 the packed
// value in decimal, and an unknown form such as 7 gives "". The value is packed 0x00BBGGRR, so
// 0x00336699 has R=0x99, G=0x66, B=0x33 and prints as "#996633". RGBAToStr takes the value first
// and the form second.
TEST_F(XmlValues, Colors) {
  EXPECT_EQ(RGBToStr(2, 0x00336699), "#996633");
  EXPECT_EQ(RGBToStr(1, 0x00336699), "$336699");
  EXPECT_EQ(RGBToStr(0, 0x00336699), "3368601");
  EXPECT_EQ(RGBToStr(7, 0x00336699), "");
  EXPECT_EQ(RGBAToStr(0x80336699, 2), "#80996633");
  EXPECT_EQ(RGBAToStr(0x80336699, 1), "$80336699");
  // Decimal reads the packed value as signed 32-bit: 0x80336699 is 2150852249, and minus 2^32 that
  // gives -2144115047.
  EXPECT_EQ(RGBAToStr(0x80336699, 0), "-2144115047");

  struct Parse {
    const char* text;
    uint32_t rgba;
  };
  // Six digits after '#' mean opaque, so alpha becomes 0xFF; eight take alpha from the first pair.
  // A trailing space is accepted, "" gives 0, and "255" is a packed value, i.e. red 0xFF with
  // alpha 0.
  for (auto [text, rgba] : std::vector<Parse>{{"#996633", 0xFF336699},
                                              {"#80996633", 0x80336699},
                                              {"#80996633 ", 0x80336699},
                                              {"", 0},
                                              {"$80336699", 0x80336699},
                                              {"-2144115047", 0x80336699},
                                              {"255", 0x000000FF}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(StrToRGBA(text), rgba);
  }
  // Rejected: '#' followed by a digit count other than 6 or 8, non-hex digits, a colour name, and
  // 4294967296, which is 2^32 and one past the 32-bit range.
  for (const char* bad : {"#FFF", "#1234567", "#123456789", "#GG0000", "#", "red", "4294967296"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(StrToRGBA(bad), EConvertError);
  }

  // missing: RGB is black, RGBA transparent black
  EXPECT_EQ(GetRGBAttr(el_, "C"), (TRGBRec{0, 0, 0}));
  // A missing attribute gives 0 here, transparent black, and no error.
  EXPECT_EQ(GetRGBAAttr(el_, "C"), 0u);

  // Form 2 drops the alpha byte on writing, yet GetRGBAAttr gets 0xFF336699 back, because six
  // digits are read as opaque.
  SetColorAttr(el_, 2, "C", 0xFF336699);  // the alpha byte is not part of RGB
  EXPECT_STREQ(el_.attribute("C").value(), "#996633");
  EXPECT_EQ(GetRGBAttr(el_, "C"), (TRGBRec{0x99, 0x66, 0x33}));
  EXPECT_EQ(GetRGBAAttr(el_, "C"), 0xFF336699u);
  // 3368601 is 0x336699, which unpacks as R=0x99, G=0x66, B=0x33.
  el_.attribute("C").set_value("3368601");  // packed 0x00BBGGRR
  EXPECT_EQ(GetRGBAttr(el_, "C"), (TRGBRec{0x99, 0x66, 0x33}));
  SetRGBAAttr(el_, 0x80336699, 2, "A");
  EXPECT_EQ(GetRGBAAttr(el_, "A"), 0x80336699u);

  // An RGB attribute refuses the eight-digit form as well as short or bad hex. Its error quotes
  // the attribute name, so the faulty value can be found in the document.
  for (const char* bad : {"#FFF", "#80996633", "#99663G", "blue"}) {
    SCOPED_TRACE(bad);
    el_.attribute("C").set_value(bad);
    try {
      GetRGBAttr(el_, "C");
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_NE(std::string(e.what()).find("\"C\""), std::string::npos) << e.what();  // names the attribute
    }
  }
}

TEST_F(XmlValues, Rectangles) {
  // Zero XMin and YMin are not written; only XMax and YMax appear.
  SetRectAttrs(el_, {0, 0, 11000, 8000});
  EXPECT_EQ(Attrs(el_), "XMax=11000 YMax=8000");
  XmlNode m = Child("M", {});
  // The prefix goes in front of each of the four names.
  SetRectAttrs(m, {-20, 40, 60, 80}, "Start");
  EXPECT_EQ(Attrs(m), "StartXMin=-20 StartYMin=40 StartXMax=60 StartYMax=80");
  EXPECT_EQ(GetRectAttrs(m, "Start"), (TRectLTRB{-20, 40, 60, 80}));
  // Reading back works without XMin/YMin, so missing minimums count as 0.
  EXPECT_EQ(GetRectAttrs(el_), (TRectLTRB{0, 0, 11000, 8000}));

  // The maximums are required: XMax alone, YMax alone or a non-number YMax all throw.
  EXPECT_THROW(GetRectAttrs(Child("R", {{"XMax", "5"}})), EConvertError);
  EXPECT_THROW(GetRectAttrs(Child("R", {{"YMax", "5"}})), EConvertError);
  EXPECT_THROW(GetRectAttrs(Child("R", {{"XMax", "5"}, {"YMax", "five"}})), EConvertError);

  int32_t x = 0, y = 0;
  // The suffix is appended to both names, so "1" reads X1 and Y1; with "" a missing Y throws.
  GetPointAttrs(Child("P", {{"X1", "3"}, {"Y1", "-4"}}), "1", x, y);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, -4);
  EXPECT_THROW(GetPointAttrs(Child("P", {{"X", "3"}}), "", x, y), EConvertError);
}

// Pixel documents divide by 20 truncating toward zero; reading multiplies and
// rounds to nearest, ties to even.
TEST_F(XmlValues, CoordinatesInPixels) {
  // CoordUnit 20 writes pixels: 11000 twips become 550 and 8000 become 400, and reading multiplies
  // back.
  Context().CoordUnit = 20;
  SetRectAttrs(el_, {0, 0, 11000, 8000});
  EXPECT_EQ(Attrs(el_), "XMax=550 YMax=400");
  EXPECT_EQ(GetRectAttrs(el_), (TRectLTRB{0, 0, 11000, 8000}));

  TMatrixRec m;
  m.TranslateX = 15;
  m.TranslateY = -25;
  // 15/20=0.75 truncates to 0 and -25/20=-1.25 to -1, so the translation reads back as 0 and -20
  // and the sub-pixel part is lost. X=0 is still printed for a nonzero twip value, while Matrices
  // shows a zero TranslateY left out.
  AddMatrixNode(el_, m, "Matrix");
  EXPECT_EQ(Attrs(el_.child("Matrix")), "X=0 Y=-1");
  TMatrixRec back = ReadMatrixNode(el_, "Matrix");
  EXPECT_EQ(back.TranslateX, 0);
  EXPECT_EQ(back.TranslateY, -20);

  struct Round {
    const char* text;
    int32_t twips;
  };
  // Each text is multiplied by 20 and then rounded: 10.5 gives 210; 0.025 gives 0.5, rounded to 0;
  // 0.075 gives 1.5, rounded to 2; 0.125 gives 2.5, rounded to 2; negatives mirror these. Exponent
  // notation is accepted: 1e2 gives 2000.
  for (auto [text, twips] : std::vector<Round>{{"10.5", 210},
                                               {"0.025", 0},  // 0.5 twips: to even
                                               {"0.075", 2},  // 1.5 twips: to even
                                               {"0.125", 2},  // 2.5 twips: to even
                                               {"-0.025", 0},
                                               {"-0.075", -2},
                                               {"1e2", 2000}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(GetCoordAttr(Child("C", {{"X", text}}), "X"), twips);
  }
  // 200000000×20 = 4e9, which is more than 2147483647, so it throws rather than wrapping; "nan"
  // throws as well.
  EXPECT_THROW(GetCoordAttr(Child("C", {{"X", "200000000"}}), "X"), EConvertError);  // past int32 in twips
  EXPECT_THROW(GetCoordAttr(Child("C", {{"X", "nan"}}), "X"), EConvertError);

  // At unit 1 the same ties-to-even rule applies: 10.5 gives 10 and 11.5 gives 12.
  Context().CoordUnit = 1;
  EXPECT_EQ(GetCoordAttr(Child("C", {{"X", "10.5"}}), "X"), 10);
  EXPECT_EQ(GetCoordAttr(Child("C", {{"X", "11.5"}}), "X"), 12);
}

// A matrix with only a translation writes just the nonzero X.
TEST_F(XmlValues, Matrices) {
  TMatrixRec t;
  t.TranslateX = 100;
  AddMatrixNode(el_, t, "Translate");
  EXPECT_EQ(Attrs(el_.child("Translate")), "X=100");

  TMatrixRec s;
  s.HasScale = true;
  // Scale and skew are 16.16 fixed point: 98304/65536 = 1.5 and 72090/65536 = 1.100006103515625.
  s.ScaleX = 98304;   // 1.5
  s.ScaleY = 72090;   // 1.100006103515625
  s.HasRotate = true;
  s.SkewX = -32768;
  s.SkewY = 0x7FFFFFFF;  // needs more than single precision
  AddMatrixNode(el_, s, "Matrix");
  // -32768/65536 = -0.5, and 0x7FFFFFFF/65536 prints as 32767.99998474121. Reading this back must
  // rebuild the exact record, which a float with fewer digits could not do.
  EXPECT_EQ(Attrs(el_.child("Matrix")), "ScaleX=1.5 ScaleY=1.100006103515625 SkewX=-0.5 SkewY=32767.99998474121");
  EXPECT_EQ(ReadMatrixNode(el_, "Matrix"), s);

  // reading truncates toward zero
  Child("Hand", {{"ScaleX", "1.1"}, {"ScaleY", "-1.1"}, {"Y", "7"}});
  // 1.1×65536 = 72089.6 truncates to 72089, and -72089.6 to -72089. Only scale terms are present,
  // so HasRotate stays false; a missing X reads as 0.
  TMatrixRec r = ReadMatrixNode(el_, "Hand");
  EXPECT_TRUE(r.HasScale);
  EXPECT_FALSE(r.HasRotate);
  EXPECT_EQ(r.ScaleX, 72089);
  EXPECT_EQ(r.ScaleY, -72089);
  EXPECT_EQ(r.TranslateX, 0);
  EXPECT_EQ(r.TranslateY, 7);

  // A missing node gives the default matrix. Scale and skew terms come in pairs, so one term
  // without its partner throws.
  EXPECT_EQ(ReadMatrixNode(el_, "Absent"), TMatrixRec{});
  Child("NoScaleY", {{"ScaleX", "1"}});
  EXPECT_THROW(ReadMatrixNode(el_, "NoScaleY"), EConvertError);
  Child("NoSkewY", {{"SkewX", "1"}});
  EXPECT_THROW(ReadMatrixNode(el_, "NoSkewY"), EConvertError);
  // 40000×65536 = 2621440000 is beyond int32, so it throws.
  Child("Huge", {{"ScaleX", "40000"}, {"ScaleY", "1"}});
  EXPECT_THROW(ReadMatrixNode(el_, "Huge"), EConvertError);
}

TEST_F(XmlValues, ColorTransforms) {
  // absent terms: multiply 256, add 0; alpha unless said otherwise
  Child("ColorTransform", {{"MultR", "128"}});
  // A single multiply term sets HasMult; the others default to 256 and HasAlpha defaults to true.
  TCXFormRec cx = ReadColorTransformNode(el_);
  EXPECT_TRUE(cx.HasMult);
  EXPECT_FALSE(cx.HasAdd);
  EXPECT_TRUE(cx.HasAlpha);
  EXPECT_EQ(cx.MultR, 128);
  EXPECT_EQ(cx.MultG, 256);
  EXPECT_EQ(cx.MultB, 256);
  EXPECT_EQ(cx.MultA, 256);

  // This needs a separate parent because el_ already holds a ColorTransform, and the reader would
  // find that one first.
  pugi::xml_document d2;
  XmlNode p2 = d2.append_child("P");
  XmlNode c2 = p2.append_child("ColorTransform");
  c2.append_attribute("Alpha") = "false";
  // With Alpha=false, AddA alone yields the empty record and HasAdd stays false.
  c2.append_attribute("AddA") = "10";  // an alpha term does not count without alpha
  EXPECT_EQ(ReadColorTransformNode(p2), TCXFormRec{});
  // -300 is kept as read, while AddA stays 0 because alpha is off.
  c2.append_attribute("AddB") = "-300";  // file values beyond the setter range stay
  TCXFormRec add = ReadColorTransformNode(p2);
  EXPECT_TRUE(add.HasAdd);
  EXPECT_EQ(add.AddB, -300);
  EXPECT_EQ(add.AddA, 0);
  // 16384 is rejected although -300 passes, so the reader checks each term against the binary
  // field's range.
  c2.attribute("AddB").set_value("16384");  // does not fit the binary record
  EXPECT_THROW(ReadColorTransformNode(p2), EConvertError);

  // A parent without a ColorTransform child gives the empty record.
  EXPECT_EQ(ReadColorTransformNode(Child("Empty", {})), TCXFormRec{});

  pugi::xml_document d3;
  XmlNode p3 = d3.append_child("P");
  TCXFormRec w;
  w.HasAdd = true;
  w.AddR = 1;
  w.AddG = -2;
  w.AddB = 3;
  w.AddA = 99;  // not written without alpha
  AddColorTransformNode(p3, w);
  // Alpha=false is written first; AddA=99 and the multiply terms, with HasMult unset, are left
  // out. Reading back therefore gives AddA 0.
  EXPECT_EQ(Attrs(p3.child("ColorTransform")), "Alpha=false AddR=1 AddG=-2 AddB=3");
  EXPECT_EQ(ReadColorTransformNode(p3), (TCXFormRec{1, -2, 3, 0, 0, 0, 0, 0, true, false, false}));
}

TEST_F(XmlValues, NumbersAndBooleans) {
  struct Int {
    const char* text;
    bool ok;
    int64_t value;
  };
  // ParseInt accepts surrounding spaces, "$" hex with the sign before the "$", and "0x" hex. It
  // rejects trailing characters, "", a bare "$", decimals, and 20 nines, which exceed int64.
  for (auto [text, ok, value] : std::vector<Int>{{"12", true, 12},
                                                 {"-12", true, -12},
                                                 {" 7 ", true, 7},
                                                 {"$1F", true, 31},
                                                 {"-$10", true, -16},
                                                 {"0x1f", true, 31},
                                                 {"12x", false, 0},
                                                 {"", false, 0},
                                                 {"$", false, 0},
                                                 {"1.5", false, 0},
                                                 {"99999999999999999999", false, 0}}) {
    SCOPED_TRACE(text);
    int64_t v = 0;
    EXPECT_EQ(ParseInt(text, v), ok);
    if (ok) {
      EXPECT_EQ(v, value);
    }
  }
  struct Bool {
    const char* text;
    bool ok;
    bool value;
  };
  // Case does not matter, and any integer counts, nonzero as true; "yes" and "" fail.
  for (auto [text, ok, value] : std::vector<Bool>{{"true", true, true},
                                                  {"TRUE", true, true},
                                                  {"False", true, false},
                                                  {"5", true, true},
                                                  {"0", true, false},
                                                  {"yes", false, false},
                                                  {"", false, false}}) {
    SCOPED_TRACE(text);
    // v starts opposite to the expected value, so a success that left v untouched fails the check.
    bool v = !value;
    EXPECT_EQ(ParseBool(text, v), ok);
    if (ok) {
      EXPECT_EQ(v, value);
    }
  }
  el_.append_attribute("N") = "70000";
  // With the range 0..0xFFFF, 70000 throws.
  EXPECT_THROW(GetAttrInt(el_, "N", 0, 0xFFFF), EConvertError);
  // A missing attribute takes the default when one is given and throws when none is.
  EXPECT_EQ(GetAttrInt(el_, "Missing", 3, 0, 10), 3);
  EXPECT_THROW(GetAttrInt(el_, "Missing"), EConvertError);
  EXPECT_EQ(GetAttrDefault(el_, "Missing", "d"), "d");
  // FloatToStr writes no trailing ".0" or zeros.
  EXPECT_EQ(FloatToStr(12), "12");
  EXPECT_EQ(FloatToStr(29.96875), "29.96875");
  EXPECT_EQ(FloatToStr(-0.5), "-0.5");
}

TEST_F(XmlValues, HexAndEscapes) {
  const std::vector<uint8_t> bytes = {0x00, 0xAB};
  // Output is uppercase; no bytes gives "".
  EXPECT_EQ(BinToHex(bytes.data(), bytes.size()), "00AB");
  EXPECT_EQ(BinToHex(nullptr, 0), "");
  std::vector<uint8_t> out;
  // HexToBin appends to out: the empty call leaves the two bytes there.
  HexToBin("00ab", out);
  EXPECT_EQ(out, bytes);
  HexToBin("", out);
  EXPECT_EQ(out, bytes);  // appends nothing
  out.clear();
  // Whitespace and line breaks between digits are skipped.
  HexToBin(" 00\nA B\r\n", out);  // hand-wrapped text
  EXPECT_EQ(out, bytes);
  // "00 A" leaves three digits once spaces go, an odd count. Every failure must leave the vector
  // at {7}.
  for (const char* bad : {"ABC", "0", "0G", "00 A", "zz"}) {
    SCOPED_TRACE(bad);
    std::vector<uint8_t> b = {7};
    EXPECT_THROW(HexToBin(bad, b), EConvertError);
    EXPECT_EQ(b, std::vector<uint8_t>{7});  // nothing half-appended
  }

  // '%' and bytes below 0x20 become %XX in uppercase; the space 0x20 stays as it is.
  EXPECT_EQ(EscapeString(std::string("a%b\x01\x1F\x20", 6)), "a%25b%01%1F ");
  // Unescaping accepts lowercase hex, and a cut-off or non-hex escape throws.
  EXPECT_EQ(UnescapeString("a%25b%01%1f"), std::string("a%b\x01\x1F", 5));
  for (const char* bad : {"%", "x%4", "%G1", "%4G"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(UnescapeString(bad), EConvertError);
  }
}

// Every byte of an 8-bit string, control characters included, goes through a
// document written to disk and comes back; the file stays well-formed XML 1.0.
TEST_F(XmlValues, TextSurvivesASavedDocument) {
  // All 256 byte values, including NUL and the control bytes XML 1.0 cannot hold literally.
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  // invalid UTF-8, and a character from the range that stands for raw bytes
  const std::string utf8 = "caf\xC3\xA9 \x01\x7F \xFF\xC3 \xEF\x9C\x81";
  // CR LF, a lone CR and LF would all be turned into LF by an XML parser, so the text encoder must
  // keep them apart.
  const std::string lines = "one\r\ntwo\rthree\n";

  // Four paths are checked: 8-bit text and UTF-8 text in attributes, and 8-bit and UTF-8 text as
  // element text and as CDATA.
  auto doc = NewXmlDocument();
  XmlNode root = doc->append_child("SWF");
  SetAttrText(root, "All", all);
  SetAttrUTF8(root, "Utf8", utf8);
  XmlNode text = root.append_child("Text");
  text.append_child(pugi::node_pcdata).set_value(BytesToXmlText(lines + all).c_str());
  XmlNode cdata = root.append_child("Data");
  cdata.append_child(pugi::node_cdata).set_value(UTF8BytesToXmlText(utf8).c_str());

  TempDir tmp("quorral_text");
  fs::path file = tmp.path / "text.xml";
  SaveXmlDocument(*doc, file.string());

  // A missing xmllint is reported as a failure, not a skip, so the well-formedness check cannot
  // pass unseen.
  if (std::system("command -v xmllint >/dev/null 2>&1") == 0) {
    std::string cmd = "xmllint --noout '" + file.string() + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "xmllint rejects the document";
  } else {
    ADD_FAILURE() << "xmllint is not installed";
  }

  pugi::xml_document back;
  // Each counterpart reader must return the exact bytes written.
  LoadXmlDocument(back, file.string());
  XmlNode r = back.child("SWF");
  EXPECT_EQ(GetAttrText(r, "All"), all);
  EXPECT_EQ(GetAttrUTF8(r, "Utf8"), utf8);
  EXPECT_EQ(XmlTextToBytes(NodeText(r.child("Text"))), lines + all);
  EXPECT_EQ(XmlTextToUTF8Bytes(NodeText(r.child("Data"))), utf8);
}

// Where external files go and what "File" holds, from the settings.
// Document trees share large chunks of memory: trees freed on another thread,
// or freed while others live on, must leave the others whole.
TEST(XmlDocuments, TreesFreedAnywhereLeaveTheOthersWhole) {
  // Each tree holds 60000 Line elements with X = base+i, so a node overwritten by another tree's
  // data shows up in same().
  auto make = [](int base) {
    auto doc = std::make_unique<pugi::xml_document>();
    XmlNode root = doc->append_child("SWF");
    for (int i = 0; i < 60000; ++i) SetAttr(root.append_child("Line"), "X", base + i);
    return doc;
  };
  // Checks every value in order as well as the count.
  auto same = [](const pugi::xml_document& doc, int base) {
    int i = 0;
    for (XmlNode c : doc.child("SWF").children())
      if (c.attribute("X").as_int() != base + i++) return false;
    return i == 60000;
  };
  // Three rounds are run, and only the third holds a TTreeReuse for its whole body.
  for (int round = 0; round < 3; ++round) {  // the second round starts on chunks given back
    // the third keeps the memory of dropped trees for the next ones
    std::optional<TTreeReuse> reuse;
    if (round == 2) reuse.emplace();
    // b is freed on another thread, d is built, a is freed, and e is built, all while c is still
    // alive.
    auto a = make(1), b = make(2), c = make(3);
    std::thread([&] { b.reset(); }).join();
    auto d = make(4);
    a.reset();
    auto e = make(5);
    EXPECT_TRUE(same(*c, 3));
    EXPECT_TRUE(same(*d, 4));
    EXPECT_TRUE(same(*e, 5));
  }
}

// Elements printed as deferred text are exactly what the document writer
// prints for the same nodes: indentation at any depth, empty elements, text,
// and the escapes of text and values.
struct TElementSpec {
  const char* name;
  std::vector<std::pair<const char*, std::string>> attrs;
  // An empty optional means no text node at all, which is not the same as an empty text node
  // ("empty text").
  std::optional<std::string> text;
  std::vector<TElementSpec> children;
};

// Builds the spec as pugixml nodes for the reference printer.
void BuildNode(XmlNode parent, const TElementSpec& e) {
  XmlNode n = parent.append_child(e.name);
  for (auto& [k, v] : e.attrs) n.append_attribute(k).set_value(v.c_str());
  if (e.text) n.append_child(pugi::node_pcdata).set_value(e.text->c_str());
  for (auto& c : e.children) BuildNode(n, c);
}

// Prints the same spec through TElementText, calling Open, the attributes, the text, the children
// and Close in that order.
void PrintSpec(TElementText& x, const TElementSpec& e) {
  x.Open(e.name);
  for (auto& [k, v] : e.attrs) x.Attr(k, v);
  if (e.text) x.Text(*e.text);
  for (auto& c : e.children) PrintSpec(x, c);
  x.Close();
}

TEST(XmlDocuments, ElementTextPrintsAsTheDocumentWriter) {
  std::string ascii;
  for (int b = 1; b < 128; ++b) ascii += char(b);
  std::vector<std::pair<const char*, std::vector<TElementSpec>>> cases = {
      {"one empty element", {{"A", {}, {}, {}}}},
      {"every ASCII character in a value", {{"A", {{"V", ascii}, {"W", "plain"}}, {}, {}}}},
      {"every ASCII character in text", {{"A", {}, ascii, {}}}},
      {"empty text", {{"A", {{"V", ""}}, std::string(), {}}}},
      {"text beside values, UTF-8", {{"A", {{"V", "caf\xC3\xA9"}}, "\xEF\x9C\x81 x ", {}}}},
      {"nested lists",
       {{"A", {}, {}, {{"B", {{"K", "1"}}, {}, {{"C", {}, "5", {}}, {"C", {}, {}, {}}}}, {"B", {}, {}, {}}}},
        {"D", {}, "x&y", {}}}},
  };
  // The same elements are checked at depths 0 and 3, against pugi's print of the holder at that
  // depth with a two-space indent.
  for (int depth : {0, 3}) {
    for (auto& [what, elements] : cases) {
      SCOPED_TRACE(std::string(what) + " at depth " + std::to_string(depth));
      pugi::xml_document doc;
      XmlNode holder = doc.append_child("H");
      for (auto& e : elements) BuildNode(holder, e);
      std::ostringstream expected;
      holder.print(expected, "  ", pugi::format_indent, pugi::encoding_utf8, unsigned(depth));

      struct Keep : pugi::xml_writer {
        std::string s;
        void write(const void* data, size_t size) override { s.append(static_cast<const char*>(data), size); }
      } keep;
      {
        // The scope ends x and out before keep.s is compared.
        TTextOut out(keep);
        TElementText x(out, depth);
        for (auto& e : elements) PrintSpec(x, e);
        x.Finish();
      }
      // TElementText starts with the newline after the holder's open tag and ends with the indent
      // before its close tag; at depth 3 that indent is 6 spaces.
      std::string indent(size_t(depth) * 2, ' ');
      EXPECT_EQ(indent + "<H>" + keep.s + "</H>\n", expected.str());
    }
  }
}

// By default images and video are external, and the unidentified kind and mkNone are not.
TEST(XmlSettings, FileNamesAndFolders) {
  TXMLReadWriteSettings s;
  EXPECT_TRUE(s.IsExternal(mkImage));
  EXPECT_TRUE(s.IsExternal(mkVideo));
  EXPECT_FALSE(s.IsExternal(mkNotIdent));
  EXPECT_FALSE(s.IsExternal(mkNone));
  // ExternalKinds is a bit mask with one bit per kind, as 1 << kind.
  s.ExternalKinds = 78;
  EXPECT_TRUE(s.IsExternal(mkNotIdent));
  EXPECT_FALSE(s.IsExternal(mkFont));

  // one counter for every kind
  EXPECT_EQ(s.GenerateFileName(mkImage), "image0.dat");
  // One counter is shared by all kinds: image0, image1, sound2, then actions3 with the prefix and
  // extension.
  EXPECT_EQ(s.GenerateFileName(mkImage), "image1.dat");
  EXPECT_EQ(s.GenerateFileName(mkSound), "sound2.dat");
  s.FilePrefix = "movie_";
  s.FileExt = ".bin";
  EXPECT_EQ(s.GenerateFileName(mkActions), "movie_actions3.bin");
  // ResetSave sets the counter back to 0; a count past 16 bits is printed in full.
  s.ResetSave();
  EXPECT_EQ(s.FileCounter, 0u);
  s.FileCounter = 70000;  // more than 16 bits of files in one save
  EXPECT_EQ(s.GenerateFileName(mkVideo), "movie_video70000.bin");

  // An empty base folder stays empty. Backslashes become slashes and a trailing slash is added.
  s.SetBaseFolder("");
  EXPECT_EQ(s.BaseFolder, "");
  s.SetBaseFolder("C:\\work\\out");  // a document written on Windows
  EXPECT_EQ(s.BaseFolder, "C:/work/out/");
  s.SetBaseFolder("/work/out");
  EXPECT_EQ(s.BaseFolder, "/work/out/");

  // one folder, inside the document's folder: relative names in "File"
  EXPECT_EQ(s.GetFolder(mkImage), "");  // stands for the base folder
  // With no media folder both give "", which stands for the base folder.
  EXPECT_EQ(s.GetRelativeFolder(mkImage), "");
  // A media folder under the base is given relative in "File"; a trailing backslash is normalised.
  s.MediaFolder = "/work/out/movie.files";
  EXPECT_EQ(s.GetFolder(mkSound), "/work/out/movie.files/");
  EXPECT_EQ(s.GetRelativeFolder(mkSound), "movie.files/");
  s.MediaFolder = "/work/out/media\\";
  EXPECT_EQ(s.GetRelativeFolder(mkSound), "media/");
  // A relative media folder is resolved against the base folder.
  s.MediaFolder = "rel";  // taken from the base folder, but only a media folder under it is made relative
  EXPECT_EQ(s.GetFolder(mkSound), "/work/out/rel/");
  // A folder outside the base stays absolute.
  s.MediaFolder = "/elsewhere";
  EXPECT_EQ(s.GetRelativeFolder(mkSound), "/elsewhere/");

  // a folder per kind: absolute names in "File"
  s.SingleFolder = false;
  // A relative per-kind folder is resolved against the base, and "File" gets it absolute too.
  s.ImageFolder = "img";
  s.SoundFolder = "/snd";
  EXPECT_EQ(s.GetFolder(mkImage), "/work/out/img/");
  EXPECT_EQ(s.GetRelativeFolder(mkImage), "/work/out/img/");
  EXPECT_EQ(s.GetFolder(mkSound), "/snd/");
  // A kind without a folder of its own gives "".
  EXPECT_EQ(s.GetFolder(mkNotIdent), "");

  // Relative names are joined to the base folder with slashes; absolute POSIX paths and drive
  // paths are kept.
  EXPECT_EQ(s.GetFullFileName("image0.dat"), "/work/out/image0.dat");
  EXPECT_EQ(s.GetFullFileName("movie.files\\image0.dat"), "/work/out/movie.files/image0.dat");
  EXPECT_EQ(s.GetFullFileName("/abs/image0.dat"), "/abs/image0.dat");
  EXPECT_EQ(s.GetFullFileName("D:\\media\\image0.dat"), "D:/media/image0.dat");
}

TEST_F(XmlValues, DocumentsAndErrors) {
  auto doc = NewXmlDocument();
  XmlNode root = doc->append_child("SWF");
  root.append_child("A").append_child("B");
  TempDir tmp("quorral_doc");
  fs::path file = tmp.path / "doc.xml";
  SaveXmlDocument(*doc, file.string());
  std::ifstream in(file);
  std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The saved document has the UTF-8 declaration, a two-space indent and "<B />" for empty
  // elements.
  EXPECT_EQ(saved, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SWF>\n  <A>\n    <B />\n  </A>\n</SWF>\n");

  pugi::xml_document bad;
  try {
    LoadXmlString(bad, "<SWF>\n  <A>\n</SWF>");
    ADD_FAILURE() << "no error";
  } catch (const ESWFError& e) {
    EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos) << e.what();
  }
  EXPECT_THROW(LoadXmlDocument(bad, (tmp.path / "missing.xml").string()), EFileError);

  // a file that cannot be mapped (a pipe) is read whole, its runs found all the same
  fs::path pipe = tmp.path / "pipe.xml";
  // Opening a FIFO for reading blocks until a writer opens it, so the writer runs on its own
  // thread and is joined after the load.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::string text = "<SWF>\n  <Edges>\n    <Line X=\"1\" Y=\"2\" />\n    <Line X=\"3\" Y=\"4\" />\n  </Edges>\n</SWF>\n";
  std::thread writer([&] { std::ofstream(pipe, std::ios::binary) << text; });
  pugi::xml_document piped;
  // The loader keeps the text of Edges elements as runs. Find gives the run of that node, and Next
  // steps through its elements one at a time.
  TTextRuns runs({"Edges"});
  LoadXmlDocument(piped, pipe.string(), {}, &runs);
  writer.join();
  std::string_view run = runs.Find(piped.child("SWF").child("Edges"));
  TTextElement e;
  std::vector<std::string> got;
  while (TTextRuns::Next(run, e)) got.push_back(std::string(e.Name) + std::string(e.Find("Y")));
  EXPECT_EQ(got, (std::vector<std::string>{"Line2", "Line4"}));

  pugi::xml_document mixed;
  // NodeText joins the text and CDATA parts and skips the comment, but such mixed content is not a
  // text element.
  LoadXmlString(mixed, "<V><!-- note -->ab<![CDATA[c]]>d</V>");
  EXPECT_EQ(NodeText(mixed.child("V")), "abcd");
  EXPECT_FALSE(IsTextElement(mixed.child("V")));
  LoadXmlString(mixed, "<V>ab</V>");
  EXPECT_TRUE(IsTextElement(mixed.child("V")));
  // Names compare without regard to case.
  EXPECT_TRUE(NameIs(mixed.child("V"), "v"));
}

}  // namespace
