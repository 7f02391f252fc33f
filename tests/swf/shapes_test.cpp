// Shapes, morph shapes and bitmaps: table-driven round trips of bodies and
// elements, the writer's own rules, broken bodies, and a corpus count of the
// tags that fell back to raw.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "swf/bitmaps.h"
#include "swf/morph.h"
#include "swf/registry.h"
#include "swf/shapes.h"
#include "swf/stream.h"
#include "swf/xml.h"
#include "swf/xml_mapping.h"
#include "tests/swf/corpus_tags.h"
#include "tests/swf/tag_bytes.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::testing;

namespace {

std::unique_ptr<TSWFObject> ReadBody(int code, const Bytes& body) {
  auto obj = CreateTag(code);
  obj->BodySize = uint32_t(body.size());
  TBitsEngine be(body.data(), body.size());
  obj->ReadFromStream(be);
  // the body is gone once the caller's bytes are
  if (auto* d = dynamic_cast<TSWFDataObject*>(obj.get())) d->TakeOwnership();
  return obj;
}

Bytes WriteBody(TSWFObject& obj) {
  Bytes out;
  TBitsEngine be(out);
  obj.WriteTagBody(be);
  be.FlushBits(true);
  return out;
}

// The element of a tag as markup, and the object read back from it.
struct XmlForm {
  pugi::xml_document doc;
  XmlNode el;
  std::string text;
};
std::unique_ptr<XmlForm> ToXml(TSWFObject& obj, TXMLReadWriteSettings& settings) {
  auto f = std::make_unique<XmlForm>();
  f->el = f->doc.append_child(TagName(obj.TagID).c_str());
  obj.WriteToXML(f->el, settings);
  f->text = NodeXmlText(f->el);
  return f;
}
std::unique_ptr<TSWFObject> FromXml(int code, XmlNode el, TXMLReadWriteSettings& settings) {
  auto obj = CreateTag(code);
  obj->ReadFromXML(el, settings);
  return obj;
}
TXMLReadWriteSettings InlineSettings() {
  TXMLReadWriteSettings s;
  s.ExternalKinds = 0;
  return s;
}

// Coordinates in pixels for one test.
struct PixelUnits {
  PixelUnits() { Context().CoordUnit = 20; }
  ~PixelUnits() { Context().CoordUnit = 1; }
};

const std::vector<int> kFamilyCodes = {2, 22, 32, 83, 46, 84, 6, 8, 20, 21, 35, 36};


// Bodies cut from corpus movies, several written with other field widths than
// this writer picks: each must come back byte for byte, straight and through
// XML, and its element must show what was kept.
struct FixtureCase {
  const char* name;
  int code;
  const char* hex;
  std::vector<std::string> inXml;
};

const FixtureCase kFixtures[] = {
    {"DefineShape3 with 18-bit matrix fields for 13-bit values", 32,
     "030087ED4206C7ED4206C00110C80CCC03330E7D01F4000300FF0000FF8000A000C8FF0000FF28013C0080008080113C40F919072B20E49C"
     "1CB38000",
     {"ScaleBits=\"18\"", "<LinearGradient>", "<Gradient Ratio=\"0\" Color=\"#FFFF0000\""}},
    {"DefineShape with a 1-bit translation of zeros in a bitmap matrix", 2,
     "0800300A00A0014107000200001014CA29D0B346CD05345400", {"<Matrix TranslateBits=\"1\"/>", "<ClipBitmap ID=\"7\""}},
    {"DefineShape with 0 line bits for one line style that no record uses", 2,
     "03005418FA418FA00100000000010A0000000010154FA3E9E4831CB06391F472BE8000", {"LineBits=\"0\"", "<Style Width=\"10\""}},
    {"DefineShape with bytes after its end record", 2, "1600300A00A00100848484001014C029D1B3414D15342C00" "0000AB",
     {"Trailing=\"0000AB\""}},
    {"DefineShape with fill and line styles", 2, "1600300A00A00100848484001014C029D1B3414D15342C00",
     {"<Solid Color=\"#848484\"", "<MoveTo"}},
    {"DefineShape4 with a bitmap-filled LINESTYLE2", 83,
     "020077CE08987CE00C8068001F400000000001000120030800420100D94000050000096432000123D8FA0000",
     {"<Style2 Width=\"", "HasFillFlag=\"true\"", "UsesScalingStrokes=\"true\""}},
    {"DefineMorphShape", 46,
     "01005F24781650AA005F24781650AA00270000000100FF0000FF0000FFFF01000000000000000000000000112D7C92CA7D0939CAF03A2D"
     "9396200000057C92CA7424E72BC0E8B64E588000",
     {"<Solid StartColor=\"#FFFF0000\" EndColor=\"#FF0000FF\"", "<StartShape", "<EndShape"}},
    {"DefineMorphShape2 with spread and interpolation bits in its gradients", 84,
     "010068001F400007D00068001F400007D00068001F400007D00068001F400007D00001470000000112BD6172C2E31F41F400896E568AA5"
     "E63E83E8005200FF0000FF00FF0000FFFF000000FFFF000000FF010000000000000000000000000000112BEC7D076BE83B20C1DB060000"
     "00EC7D076BE83B20C1DB060000",
     {"SpreadMode=\"1\"", "InterpolationMode=\"1\"", "StartXMax=\"4000\"",
      "<EndShape XMax=\"4000\" YMax=\"4000\" EndXMax=\"4000\" EndYMax=\"4000\" FillBits=\"0\" LineBits=\"0\">"}},
    {"DefineMorphShape2 with empty edge lists", 84, "0200000000000004000000000000000000", {"<StartShape", "<EndShape"}},
    {"DefineBitsLossless", 20, "0100050800080078DAFBCFC0F0FFFF08C60004807F81",
     {"BitmapFormat=\"24bit\"", "<Data>78DAFBCFC0F0FFFF08C60004807F81</Data>"}},
    {"DefineBitsLossless2", 36, "0100050800080078DA6B6060A86B18C11800E3513F81", {"BitmapFormat=\"32bit\""}},
    {"DefineBits keeps a JPEG without its markers", 6,
     "0100FFD8FFE000104A46494600010100000100010000FFC00011080005000603012200021101031101FFDA000C03010002110311003F00FC"
     "D7A28A2BF81CFF00B403FFD9",
     {">FFE000104A46", "B403</DefineBits>"}},
    {"JPEGTables with an empty body", 8, "", {"<JPEGTables/>"}},
};

TEST(ShapesFixtures, BytesXmlBytes) {
  for (const auto& c : kFixtures) {
    SCOPED_TRACE(c.name);
    Bytes body = Hex(c.hex);
    auto obj = ReadBody(c.code, body);
    ASSERT_FALSE(obj->IsRaw());
    EXPECT_EQ(WriteBody(*obj), body) << "SWF -> SWF";
    EXPECT_EQ(WriteBody(*obj), body) << "written a second time";

    TXMLReadWriteSettings settings = InlineSettings();
    auto xml = ToXml(*obj, settings);
    for (auto& part : c.inXml) EXPECT_NE(xml->text.find(part), std::string::npos) << part << "\n" << xml->text;
    auto back = FromXml(c.code, xml->el, settings);
    EXPECT_EQ(WriteBody(*back), body) << "SWF -> XML -> SWF\n" << xml->text;
    EXPECT_EQ(ToXml(*back, settings)->text, xml->text) << "second XML";

    auto copy = CreateTag(c.code);
    copy->Assign(*obj);
    EXPECT_EQ(WriteBody(*copy), body) << "copy";
  }
}

// ---------------------------------------------------------------- the writer's own rules

TSWFStyleChangeRecord* AddMove(TShapeRecordList& list, int x, int y) {
  auto r = std::make_unique<TSWFStyleChangeRecord>();
  r->MoveX = x;
  r->MoveY = y;
  r->StateMoveTo = true;
  auto* p = r.get();
  list.push_back(std::move(r));
  return p;
}
TSWFStraightEdgeRecord* AddLine(TShapeRecordList& list, int dx, int dy) {
  auto r = std::make_unique<TSWFStraightEdgeRecord>();
  r->DeltaX = dx;
  r->DeltaY = dy;
  auto* p = r.get();
  list.push_back(std::move(r));
  return p;
}
void AddCurve(TShapeRecordList& list, int cx, int cy, int ax, int ay) {
  auto r = std::make_unique<TSWFCurvedEdgeRecord>();
  r->ControlDeltaX = cx;
  r->ControlDeltaY = cy;
  r->AnchorDeltaX = ax;
  r->AnchorDeltaY = ay;
  list.push_back(std::move(r));
}
Bytes Records(TShapeRecordList& list, int f = 0, int l = 0) {
  Bytes out;
  TBitsEngine be(out);
  WriteShapeRecords(be, list, f, l, true, false);
  return out;
}
size_t CountKind(const TShapeRecordList& list, int kind) {
  return size_t(std::count_if(list.begin(), list.end(), [&](auto& r) { return r->RecordKind == kind; }));
}

// Record lists as the writer must encode them, bit for bit.
TEST(ShapeRecords, WriterRules) {
  struct Case {
    const char* name;
    std::function<void(TShapeRecordList&)> build;
    int fillBits, lineBits;
    Bytes expect;
  };
  const Case cases[] = {
      {"no records: a lone end record", [](TShapeRecordList&) {}, 0, 0, {0x00}},
      // 11 0000 0 1 00, then the end record
      {"a zero-length line is a vertical line of 2-bit values", [](auto& l) { AddLine(l, 0, 0); }, 0, 0,
       {0xC1, 0x00}},
      {"a curve of zeros vanishes", [](auto& l) { AddCurve(l, 0, 0, 0, 0); }, 0, 0, {0x00}},
      // 0 10001 00000 (move of width 0), fill and line counts 0, bit counts 0, end
      {"new styles alone still move to (0,0)",
       [](auto& l) {
         auto r = std::make_unique<TSWFStyleChangeRecord>();
         r->StateNewStyles = true;
         l.push_back(std::move(r));
       },
       0, 0, {0x44, 0x00, 0x00, 0x00, 0x00, 0x00}},
      // 0 00011 (fill 0 and move), a 5-bit zero move width, fill 0 in one bit, end
      {"style indices take the bits in force",
       [](auto& l) { AddMove(l, 0, 0)->SetFillStyle0(1); }, 1, 0, {0x0C, 0x10, 0x00}},
      {"without fills the fill flags are cleared", [](auto& l) { AddMove(l, 0, 0)->SetFillStyle0(1); }, 0, 0,
       {0x04, 0x00, 0x00}},
      {"end records inside the list are skipped",
       [](auto& l) {
         AddLine(l, 0, 0);
         l.push_back(std::make_unique<TSWFEndShapeRecord>());
         AddLine(l, 0, 0);
       },
       0, 0, {0xC1, 0x30, 0x40, 0x00}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TShapeRecordList list;
    c.build(list);
    EXPECT_EQ(Records(list, c.fillBits, c.lineBits), c.expect);
  }
}

// An edge beyond the 17-bit field is split into edges that fit, and reads
// back as the same path; a curve that does not fit is an error.
TEST(ShapeRecords, LongEdgesSplitInsteadOfCorruptingTheStream) {
  for (int32_t d : {65536, -65537, 200000, -1000000}) {
    SCOPED_TRACE(d);
    TShapeRecordList list;
    AddLine(list, d, d / 3);
    Bytes out = Records(list);
    TShapeRecordList back;
    TBitsEngine be(out.data(), out.size());
    ReadShapeRecords(be, back, 0, 0, true, false);
    EXPECT_TRUE(be.AtEnd());
    int64_t x = 0, y = 0;
    for (auto& r : back)
      if (r->RecordKind == 2) {
        x += static_cast<TSWFStraightEdgeRecord&>(*r).DeltaX;
        y += static_cast<TSWFStraightEdgeRecord&>(*r).DeltaY;
      }
    EXPECT_EQ(x, d);
    EXPECT_EQ(y, d / 3);
    EXPECT_GT(CountKind(back, 2), 1u);
  }
  TShapeRecordList curve;
  AddCurve(curve, 70000, 0, 0, 0);
  EXPECT_THROW(Records(curve), EConvertError);
  // -65536 fits 17 bits exactly and stays one edge
  TShapeRecordList edge;
  AddLine(edge, -65536, 0);
  Bytes out = Records(edge);
  TShapeRecordList back;
  TBitsEngine be(out.data(), out.size());
  ReadShapeRecords(be, back, 0, 0, true, false);
  EXPECT_EQ(CountKind(back, 2), 1u);
}

// Edges packed into a run write the same bits as the records did, at any bit
// offset, and give back records that write them again; the run counts the
// edges written, not the records packed.
TEST(ShapeRecords, PackedEdgesWriteAsTheRecordsDid) {
  struct Case {
    const char* name;
    std::function<void(TShapeRecordList&)> edges;
    size_t written;
  };
  const std::vector<Case> cases = {
      {"lines of every form and curves",
       [](TShapeRecordList& l) {
         AddLine(l, 5, -7);
         AddLine(l, 0, 300);
         AddLine(l, -65536, 0);
         AddCurve(l, 1, 2, -3, 4);
         AddCurve(l, 40000, -9, 7, 65535);
       },
       5},
      {"a line too long for one edge", [](TShapeRecordList& l) { AddLine(l, 200000, 3); }, 4},
      {"a curve of zeros writes nothing", [](TShapeRecordList& l) {
         AddLine(l, 1, 1);
         AddCurve(l, 0, 0, 0, 0);
       }, 1},
      {"widths and forms a file gave", [](TShapeRecordList& l) {
         AddLine(l, 3, 0);
         static_cast<TSWFStraightEdgeRecord&>(*l.back()).Form = TSWFStraightEdgeRecord::kFormGeneral;
         static_cast<TSWFStraightEdgeRecord&>(*l.back()).NBits = 12;
         AddCurve(l, 1, 1, 1, 1);
         static_cast<TSWFCurvedEdgeRecord&>(*l.back()).NBits = 9;
       }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // a style change first puts the edges at an odd bit
    TShapeRecordList plain;
    auto move = std::make_unique<TSWFStyleChangeRecord>();
    move->StateMoveTo = true;
    move->MoveX = 3;
    plain.push_back(std::move(move));
    c.edges(plain);
    TShapeRecordList packed;
    packed.push_back(plain[0]->Clone());
    auto run = TSWFEdgeRunRecord::Pack(plain.data() + 1, plain.data() + plain.size());
    size_t held = 0;
    run->ForEachEdge([&](TSWFShapeRecord&) { ++held; });
    EXPECT_EQ(held, c.written);
    packed.push_back(std::move(run));
    Bytes want = Records(plain);
    EXPECT_EQ(Records(packed), want);
    TShapeRecordList copy;
    CopyShapeRecords(packed, copy);
    EXPECT_EQ(Records(copy), want);
    UnpackEdgeRuns(packed);
    EXPECT_EQ(CountKind(packed, 4), 0u);
    EXPECT_EQ(packed.size(), 1 + c.written);
    EXPECT_EQ(Records(packed), want);
  }
}

// Widths a file used are kept only while the values fit them.
// Edge records share slabs: records freed on another thread, or freed while
// others live on, must never hand out a slot still in use.
TEST(ShapeRecords, RecordsFreedAnywhereLeaveTheOthersWhole) {
  auto make = [](int base) {
    TShapeRecordList list;
    for (int i = 0; i < 20000; ++i) {
      if (i % 3) AddLine(list, base + i, -i);
      else AddCurve(list, base, i, -base, -i);
    }
    return list;
  };
  auto same = [](const TShapeRecordList& list, int base) {
    for (int i = 0; i < int(list.size()); ++i) {
      if (i % 3) {
        auto& l = static_cast<const TSWFStraightEdgeRecord&>(*list[size_t(i)]);
        if (l.DeltaX != base + i || l.DeltaY != -i) return false;
      } else {
        auto& c = static_cast<const TSWFCurvedEdgeRecord&>(*list[size_t(i)]);
        if (c.ControlDeltaX != base || c.ControlDeltaY != i || c.AnchorDeltaX != -base || c.AnchorDeltaY != -i)
          return false;
      }
    }
    return true;
  };
  for (int round = 0; round < 2; ++round) {  // the second round starts on slabs given back
    TShapeRecordList a = make(1), b;
    CopyShapeRecords(a, b);
    std::thread([&] { a.clear(); }).join();
    TShapeRecordList c = make(7);
    for (size_t i = 0; i < b.size(); i += 2) b[i].reset();
    TShapeRecordList d = make(9);
    EXPECT_TRUE(same(c, 7));
    EXPECT_TRUE(same(d, 9));
    for (size_t i = 1; i < b.size(); i += 2) {
      auto& r = *b[i];
      bool ok = i % 3 ? static_cast<TSWFStraightEdgeRecord&>(r).DeltaX == int(i) + 1
                      : static_cast<TSWFCurvedEdgeRecord&>(r).ControlDeltaY == int(i);
      ASSERT_TRUE(ok) << i;
    }
  }
}

TEST(ShapeRecords, KeptWidthsGiveWayToValuesThatOutgrowThem) {
  TShapeRecordList list;
  auto* line = AddLine(list, 3, 0);
  line->NBits = 10;
  Bytes wide = Records(list);
  line->DeltaX = 5000;  // needs 14 bits
  Bytes grown = Records(list);
  TShapeRecordList back;
  TBitsEngine be(grown.data(), grown.size());
  ReadShapeRecords(be, back, 0, 0, true, false);
  auto& r = static_cast<TSWFStraightEdgeRecord&>(*back[0]);
  EXPECT_EQ(r.DeltaX, 5000);
  EXPECT_EQ(r.NBits, 0) << "written at the writer's own width";
  EXPECT_NE(wide, grown);
}

TSWFDefineShape& AsShape(TSWFObject& o) { return dynamic_cast<TSWFDefineShape&>(o); }

TEST(ShapeStyles, CountsEscapeAt255ForEveryVersion) {
  for (int code : {2, 22, 32, 83}) {
    for (size_t n : {254u, 255u}) {
      SCOPED_TRACE(std::to_string(code) + " with " + std::to_string(n) + " fills");
      auto obj = CreateTag(code);
      for (size_t i = 0; i < n; ++i) AsShape(*obj).FillStyles.push_back(CreateFillStyle(0));
      Bytes body = WriteBody(*obj);
      size_t at = 2 + 1 + (code == 83 ? 2 : 0);  // id, empty rectangle(s), stroke byte
      if (n == 254) {
        EXPECT_EQ(body[at], 254);
      } else {
        EXPECT_EQ(body[at], 255);
        EXPECT_EQ(body[at + 1], 255);
        EXPECT_EQ(body[at + 2], 0);
      }
      auto back = ReadBody(code, body);
      EXPECT_EQ(AsShape(*back).FillStyles.size(), n);
      EXPECT_EQ(WriteBody(*back), body);
    }
  }
}

// The class of a line style follows the tag on writing, whatever the XML said.
TEST(ShapeStyles, LineStylesTakeTheClassOfTheirTag) {
  const char* xml =
      "<S ID='1' XMax='10' YMax='10' UsesNonScalingStrokes='false' UsesScalingStrokes='false'>"
      "<LineStyles><Style Width='20' Color='#102030'/>"
      "<Style2 Width='40' StartCapStyle='1' EndCapStyle='2' JoinStyle='2' MiterLimitFactor='2.5' NoClose='true'"
      " NoHScaleFlag='true' NoVScaleFlag='false' PixelHintingFlag='false' Color='#80405060'/></LineStyles></S>";
  for (int code : {2, 32, 83}) {
    SCOPED_TRACE(code);
    pugi::xml_document doc;
    LoadXmlString(doc, xml);
    TXMLReadWriteSettings settings = InlineSettings();
    auto obj = FromXml(code, doc.first_child(), settings);
    Bytes body = WriteBody(*obj);
    auto back = ReadBody(code, body);  // a body of the wrong classes would not read back whole
    EXPECT_EQ(WriteBody(*back), body);
    auto& lines = AsShape(*back).LineStyles;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]->Width, 20);
    EXPECT_EQ(lines[1]->Width, 40);
    auto* second = dynamic_cast<TSWFLineStyle2*>(lines[1].get());
    EXPECT_EQ(second != nullptr, code == 83);
    if (second) {
      EXPECT_EQ(second->MiterLimitFactor, 2.5f);
      EXPECT_TRUE(second->NoClose);
      EXPECT_EQ(second->EndCapStyle, 2);
      // the stroke flags come from the line styles, not from the document
      EXPECT_TRUE(dynamic_cast<TSWFDefineShape4&>(*back).UsesNonScalingStrokes);
      EXPECT_TRUE(dynamic_cast<TSWFDefineShape4&>(*back).UsesScalingStrokes);
    }
  }
}

TEST(ShapeStyles, FocalPointAndWidthsThroughXml) {
  struct Case {
    int16_t raw;
    const char* xmlValue;
    bool keptRaw;
  };
  // raw values the ratio x/255 cannot give back are kept beside it
  const Case cases[] = {{-255, "-1", false}, {256, "1", true}, {-300, "-1", true}, {255, "1", false}, {0, "0", false}};
  for (int16_t raw = -255; raw <= 255; ++raw) {  // the ratio gives every in-range value back
    TSWFFocalGradientFill f;
    f.FocalPointRaw = raw;
    ASSERT_EQ(FocalFloatToRaw(f.FocalPoint()), raw);
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.raw);
    TSWFDefineShape3 shape;
    auto f = std::make_unique<TSWFFocalGradientFill>();
    f->FocalPointRaw = c.raw;
    shape.FillStyles.push_back(std::move(f));
    TXMLReadWriteSettings settings = InlineSettings();
    auto xml = ToXml(shape, settings);
    EXPECT_NE(xml->text.find(std::string("FocalPoint=\"") + c.xmlValue + "\""), std::string::npos) << xml->text;
    EXPECT_EQ(xml->text.find("FocalPointRaw") != std::string::npos, c.keptRaw) << xml->text;
    auto back = FromXml(32, xml->el, settings);
    EXPECT_EQ(dynamic_cast<TSWFFocalGradientFill&>(*AsShape(*back).FillStyles[0]).FocalPointRaw, c.raw);
  }
  // a document value beyond the range is clamped
  pugi::xml_document doc;
  LoadXmlString(doc, "<S ID='1' XMax='0' YMax='0'><FillStyles><FocalGradient FocalPoint='1.5' SpreadMode='0' "
                     "InterpolationMode='0'/></FillStyles></S>");
  TXMLReadWriteSettings settings = InlineSettings();
  auto obj = FromXml(32, doc.first_child(), settings);
  EXPECT_EQ(dynamic_cast<TSWFFocalGradientFill&>(*AsShape(*obj).FillStyles[0]).FocalPointRaw, 255);

  PixelUnits pixels;
  TSWFDefineShape wide;
  wide.LineStyles.push_back(std::make_unique<TSWFLineStyle>());
  wide.LineStyles[0]->Width = 25;
  auto xml = ToXml(wide, settings);
  EXPECT_NE(xml->text.find("Width=\"1\""), std::string::npos);
  EXPECT_EQ(AsShape(*FromXml(2, xml->el, settings)).LineStyles[0]->Width, 20);
}

// Spread and interpolation modes of plain gradients survive XML; a gradient
// element with too many records is refused.
TEST(ShapeStyles, GradientsThroughXml) {
  TSWFDefineShape3 shape;
  auto g = std::make_unique<TSWFGradientFill>();
  g->FillStyleType = 0x12;
  g->SpreadMode = 2;
  g->InterpolationMode = 1;
  g->Records.resize(2);
  g->Records[1].Ratio = 255;
  shape.FillStyles.push_back(std::move(g));
  Bytes body = WriteBody(shape);
  TXMLReadWriteSettings settings = InlineSettings();
  auto xml = ToXml(shape, settings);
  EXPECT_EQ(WriteBody(*FromXml(32, xml->el, settings)), body) << xml->text;

  std::string many = "<S ID='1' XMax='0' YMax='0'><FillStyles><LinearGradient><Matrix/>";
  for (int i = 0; i < 16; ++i) many += "<Gradient Ratio='1' Color='#FF000000'/>";
  many += "</LinearGradient></FillStyles></S>";
  pugi::xml_document doc;
  LoadXmlString(doc, many);
  EXPECT_THROW(FromXml(32, doc.first_child(), settings), EConvertError);

  // a line style that says it has a fill must have one
  pugi::xml_document doc2;
  LoadXmlString(doc2, "<S ID='1' XMax='0' YMax='0' UsesNonScalingStrokes='false' UsesScalingStrokes='false'>"
                      "<LineStyles><Style2 Width='1' HasFillFlag='true' StartCapStyle='0' EndCapStyle='0' "
                      "JoinStyle='0' NoClose='false' NoHScaleFlag='false' NoVScaleFlag='false' "
                      "PixelHintingFlag='false'/></LineStyles></S>");
  EXPECT_THROW(FromXml(83, doc2.first_child(), settings), EConvertError);
}

TEST(ShapeTags, AssignReplacesAndKeepsEverything) {
  Bytes body = Hex("020077CE08987CE00C8068001F400000000001000120030800420100D94000050000096432000123D8FA0000");
  auto src = ReadBody(83, body);
  auto dst = ReadBody(83, body);
  dst->Assign(*src);
  EXPECT_EQ(WriteBody(*dst), body) << "assigning into a full shape replaces its lists";
}

// Shapes keep their records encoded until the list is asked for: the list
// must then be what the list reader gives, edits through it must reach the
// writer, and copies must not share them.
TEST(ShapeTags, KeptRecordsGiveWayToTheList) {
  TXMLReadWriteSettings settings = InlineSettings();
  Bytes body = Hex("1600300A00A00100848484001014C029D1B3414D15342C00");
  auto fromFile = ReadBody(2, body);
  auto xml = ToXml(*fromFile, settings);
  auto fromDoc = FromXml(2, xml->el, settings);
  for (TSWFObject* obj : {fromFile.get(), fromDoc.get()}) {
    auto& shape = static_cast<TSWFDefineShape&>(*obj);
    auto copy = CreateTag(2);
    copy->Assign(shape);

    // the records follow the id, bounds, one solid fill, no line styles and the bit counts
    TBitsEngine be(body.data() + 13, body.size() - 13);
    TShapeRecordList expected;
    ReadShapeRecords(be, expected, 1, 0, false, false);
    ASSERT_EQ(shape.ShapeRecords.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      Bytes a, b;
      TBitsEngine wa(a), wb(b);
      shape.ShapeRecords[i]->WriteToStream(wa);
      expected[i]->WriteToStream(wb);
      wa.FlushBits(true);
      wb.FlushBits(true);
      EXPECT_EQ(a, b) << "record " << i;
    }

    auto& line = static_cast<TSWFStraightEdgeRecord&>(*shape.ShapeRecords[1]);
    line.DeltaX += 1000;
    EXPECT_NE(WriteBody(shape), body) << "an edit of the list is written";
    EXPECT_EQ(WriteBody(*copy), body) << "the copy keeps its own records";
  }
}

// ---------------------------------------------------------------- morph shapes

TEST(MorphShapes, WriterRules) {
  // DefineMorphShape with no edges: the end edges get a zero bit-count byte,
  // and the offset counts the style bytes plus 2
  TSWFDefineMorphShape m;
  m.ShapeId = 1;
  m.FillStyles.push_back(CreateMorphFillStyle(0));
  m.StartShape.push_back(std::make_unique<TSWFEndShapeRecord>());
  Bytes body = WriteBody(m);
  // id, two empty rects, offset, fill count 1 + solid (9 bytes), line count 0, bits 0x10, end, bits 0, end
  EXPECT_EQ(body, Hex("0100" "00" "00" "0D000000" "01" "00" "0000000000000000" "00" "10" "00" "00" "00"));
  // DefineMorphShape2 repeats the start bit counts and sets the scaling-stroke bit for plain lines
  TSWFDefineMorphShape2 m2;
  m2.Assign(m);
  m2.LineStyles.push_back(std::make_unique<TSWFMorphLineStyle>());
  Bytes body2 = WriteBody(m2);
  auto back = ReadBody(84, body2);
  auto& b2 = dynamic_cast<TSWFDefineMorphShape2&>(*back);
  EXPECT_TRUE(b2.UsesScalingStrokes);
  EXPECT_FALSE(b2.UsesNonScalingStrokes);
  EXPECT_NE(dynamic_cast<TSWFMorphLineStyle2*>(b2.LineStyles[0].get()), nullptr);
  EXPECT_EQ(WriteBody(*back), body2);
}

TEST(MorphShapes, CopyingIntoTheSecondKind) {
  auto src = ReadBody(46, Hex("01005F24781650AA005F24781650AA00270000000100FF0000FF0000FFFF0100000000000000000000000011"
                              "2D7C92CA7D0939CAF03A2D9396200000057C92CA7424E72BC0E8B64E588000"));
  auto& s = dynamic_cast<TSWFDefineMorphShape&>(*src);
  s.FillStyles.push_back(CreateMorphFillStyle(0x12));
  s.FillStyles.push_back(CreateMorphFillStyle(0x42));
  dynamic_cast<TSWFMorphImageFill&>(*s.FillStyles.back()).BitmapId = 9;
  TSWFDefineMorphShape2 d;
  d.Assign(s);
  EXPECT_EQ(d.StartEdgeBounds.Rect(), s.StartBounds.Rect());
  EXPECT_EQ(d.EndEdgeBounds.Rect(), s.EndBounds.Rect());
  for (auto& l : d.LineStyles) {
    auto* l2 = dynamic_cast<TSWFMorphLineStyle2*>(l.get());
    ASSERT_NE(l2, nullptr);
    EXPECT_EQ(l2->JoinStyle, 0);
  }
  EXPECT_EQ(d.FillStyles[1]->FillStyleType, 0x12);
  EXPECT_EQ(d.FillStyles[2]->FillStyleType, 0x42);
  EXPECT_EQ(dynamic_cast<TSWFMorphImageFill&>(*d.FillStyles[2]).BitmapId, 9);
  // and the copy reads back as what it wrote
  Bytes body = WriteBody(d);
  EXPECT_EQ(WriteBody(*ReadBody(84, body)), body);
}

// An end record in the middle of the start edges must not end them early:
// the end edges would be read from the wrong place.
TEST(MorphShapes, InnerEndRecordsAreSkipped) {
  TSWFDefineMorphShape m;
  AddLine(m.StartShape, 10, 0);
  m.StartShape.push_back(std::make_unique<TSWFEndShapeRecord>());
  AddLine(m.StartShape, 0, 10);
  AddLine(m.EndShape, 20, 0);
  AddLine(m.EndShape, 0, 20);
  auto back = ReadBody(46, WriteBody(m));
  auto& b = dynamic_cast<TSWFDefineMorphShape&>(*back);
  EXPECT_EQ(CountKind(b.StartShape, 2), 2u);
  EXPECT_EQ(CountKind(b.EndShape, 2), 2u);
}

// ---------------------------------------------------------------- bitmaps

TEST(Bitmaps, JPEGBodiesComeBackAsTheyWere) {
  const std::pair<const char*, const char*> cases[] = {
      {"markers around the data", "0100FFD8FFDB0001FFD9"},
      {"an end marker before the start marker", "0100FFD9FFD8FFD8FFDB0001FFD9"},
      {"PNG data", "010089504E470D0A1A0A0000"},
      {"GIF data", "0100474946383961"},
      {"a JPEG cut before its end marker", "0100FFD8FFDB0001"},
      {"no data", "0100"},
  };
  for (auto& [name, hex] : cases) {
    SCOPED_TRACE(name);
    Bytes body = Hex(hex);
    for (int code : {6, 21}) {
      auto obj = ReadBody(code, body);
      EXPECT_EQ(WriteBody(*obj), body);
      TXMLReadWriteSettings settings = InlineSettings();
      auto xml = ToXml(*obj, settings);
      EXPECT_EQ(WriteBody(*FromXml(code, xml->el, settings)), body) << xml->text;
    }
  }
  // the document holds the block without its markers
  auto obj = ReadBody(21, Hex("0100FFD8FFDB0001FFD9"));
  TXMLReadWriteSettings settings = InlineSettings();
  EXPECT_EQ(ToXml(*obj, settings)->text.find("<DefineBitsJPEG2 ID=\"1\">FFDB0001</DefineBitsJPEG2>"), 0u);
}

TEST(Bitmaps, JPEG3ImageAndAlpha) {
  TempDir dir("quorral_jpeg3");
  Bytes withAlpha = Hex("0200" "08000000" "FFD8FFDB0001FFD9" "78DA0102");
  Bytes noAlpha = Hex("0200" "08000000" "FFD8FFDB0001FFD9");
  for (const Bytes* body : {&withAlpha, &noAlpha}) {
    auto obj = ReadBody(35, *body);
    EXPECT_EQ(WriteBody(*obj), *body);
    for (bool external : {false, true}) {
      SCOPED_TRACE(external ? "external" : "inline");
      TXMLReadWriteSettings settings;
      settings.ExternalKinds = external ? 2 : 0;
      settings.SetBaseFolder(dir.path.string());
      auto xml = ToXml(*obj, settings);
      // the image is kept even without an alpha block
      EXPECT_NE(xml->text.find(external ? "File=" : "<Data>FFDB0001</Data>"), std::string::npos) << xml->text;
      EXPECT_EQ(WriteBody(*FromXml(35, xml->el, settings)), *body) << xml->text;
      if (external) {
        // the one file holds the image block then the alpha block; "Alpha" splits it
        fs::path file = dir.path / xml->el.attribute("File").value();
        EXPECT_EQ(fs::file_size(file), body->size() - 6 - 4);
        xml->el.attribute("Alpha").set_value("100");
        EXPECT_THROW(FromXml(35, xml->el, settings), EConvertError);
      }
    }
  }
  // the length word counts what a callback wrote
  TSWFDefineBitsJPEG3 cb;
  cb.OnDataWrite = [](TSWFDataObject&, TBitsEngine& be) {
    const uint8_t b[] = {1, 2, 3};
    be.WriteBytes(b, 3);
  };
  cb.AlphaData = {9};
  EXPECT_EQ(WriteBody(cb), Hex("0000" "03000000" "010203" "09"));
}

TEST(Bitmaps, LosslessFormatNames) {
  struct Case {
    int code;
    uint8_t format;
    const char* name;
  };
  const Case cases[] = {{20, 3, "8bit"}, {20, 4, "15bit"}, {20, 5, "24bit"}, {36, 3, "8bit"},
                        {36, 4, "4"},    {36, 5, "32bit"}, {20, 7, "7"}};
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.name);
    auto obj = CreateTag(c.code);
    auto& l = dynamic_cast<TSWFDefineBitsLossless&>(*obj);
    l.BitmapFormat = c.format;
    l.BitmapColorTableSize = c.format == 3 ? 15 : 0;
    l.SetData(Hex("78DA00").data(), 3);
    Bytes body = WriteBody(*obj);
    EXPECT_EQ(body.size(), 7u + (c.format == 3) + 3);
    TXMLReadWriteSettings settings = InlineSettings();
    auto xml = ToXml(*obj, settings);
    EXPECT_EQ(std::string(xml->el.attribute("BitmapFormat").value()), c.name);
    EXPECT_EQ(WriteBody(*FromXml(c.code, xml->el, settings)), body);
  }
  // through the stream the tag keeps the long header it always takes
  Bytes movie = {'F', 'W', 'S', 8, 0, 0, 0, 0, 0x00, 0, 12, 1, 0};
  Bytes tag = {0x3F, 0x05, 8, 0, 0, 0, 1, 0, 5, 1, 0, 1, 0, 0};
  movie.insert(movie.end(), tag.begin(), tag.end());
  movie.insert(movie.end(), {0, 0});
  movie[4] = uint8_t(movie.size());
  TSWFStreamReader r;
  r.LoadFromStream(movie.data(), movie.size());
  ASSERT_TRUE(r.IsValid);
  r.ParseTags(true, false);
  ASSERT_FALSE(r.TagInfo(0).TagObject()->IsRaw());
  r.BuildBody();
  Bytes out;
  r.SaveToStream(out);
  EXPECT_EQ(out, movie);
}

// ---------------------------------------------------------------- broken bodies

// Each broken body fails inside its own tag with a decode error; through the
// stream it stays raw with the message.
TEST(ShapesBroken, BadBodiesFailCleanly) {
  struct Case {
    const char* name;
    int code;
    const char* hex;
  };
  const Case cases[] = {
      {"a fill type outside the table", 2, "010000" "01" "20"},
      {"a line style fill type outside the table", 83, "0100000000" "00" "01" "0100" "0800" "77"},
      {"a fill index beyond the fill styles", 2, "010000" "01" "00FFFFFF" "00" "10" "0680"},
      {"a line index beyond the line styles", 2, "010000" "00" "01" "0100FFFFFF" "01" "1240"},
      {"a bit field past the end of the body", 2, "010000" "00" "00" "00" "FF"},
      {"records without an end record", 2, "010000" "00" "00" "00" "C1"},
      {"a style count far beyond the body", 2, "010000" "FFFFFF" "00"},
      {"a gradient with more records than the body", 32, "010000" "01" "10" "00" "0F" "00"},
      {"a rectangle past the end", 2, "0100F8"},
      {"a JPEG3 length beyond the body", 35, "0100" "FF000000" "FFD8"},
      {"a morph offset that misses the end edges", 46, "0100000000000500000000000000"},
      {"a lossless header cut short", 20, "01000308"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(ReadBody(c.code, Hex(c.hex)), EDecodeError);
  }
  // the stream keeps such a tag raw and says why
  Bytes body = Hex("010000" "01" "20");
  Bytes movie = {'F', 'W', 'S', 8, 0, 0, 0, 0, 0x00, 0, 12, 1, 0, uint8_t(0x80 | body.size()), 0x00};
  movie.insert(movie.end(), body.begin(), body.end());
  movie.insert(movie.end(), {0, 0});
  movie[4] = uint8_t(movie.size());
  TSWFStreamReader r;
  r.LoadFromStream(movie.data(), movie.size());
  r.ParseTags(true, false);
  auto* raw = dynamic_cast<TSWFByteCodeTag*>(r.TagInfo(0).TagObject());
  ASSERT_NE(raw, nullptr);
  EXPECT_TRUE(raw->FromError);
  EXPECT_NE(raw->Description.find("fill type 32"), std::string::npos) << raw->Description;
}

// Damaged copies of the fixtures: every one either decodes and writes, or
// fails with an error of its own tag; none reads past its body (the sanitizer
// build watches that) or asks for memory by a count from the file.
TEST(ShapesBroken, DamagedFixturesNeverCrash) {
  std::mt19937 rng(5);
  int decoded = 0, refused = 0;
  for (const auto& c : kFixtures) {
    Bytes good = Hex(c.hex);
    for (int round = 0; round < 300; ++round) {
      Bytes body = good;
      if (body.empty()) break;
      int flips = 1 + int(rng() % 4);
      for (int i = 0; i < flips; ++i) body[rng() % body.size()] ^= uint8_t(1u << (rng() % 8));
      if (round % 5 == 0) body.resize(rng() % body.size());
      try {
        auto obj = ReadBody(c.code, body);
        ++decoded;
        try {
          WriteBody(*obj);
          TXMLReadWriteSettings settings = InlineSettings();
          auto xml = ToXml(*obj, settings);
          WriteBody(*FromXml(c.code, xml->el, settings));
        } catch (const EConvertError&) {
          // a decoded value the writer cannot write again (a curve too long for its field)
        }
      } catch (const EDecodeError&) {
        ++refused;
      }
    }
  }
  EXPECT_GT(decoded, 0);
  EXPECT_GT(refused, 0);
}

// ---------------------------------------------------------------- big documents

// Edges are written as text while a document is saved and read from the text
// of the loaded document without a node each; both must give exactly what the
// tree gives.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Doc(const std::string& coord, const std::string& tags) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SWF XMax=\"11000\" YMax=\"8000\" FPS=\"24\" Version=\"8\" "
         "SystemCoord=\"" + coord + "\">\n" + tags + "</SWF>\n";
}

// A DefineShape3 whose edge list is `edges` (each record on its own indented line).
std::string Shape(int id, const std::string& edges) {
  return "  <DefineShape3 ID=\"" + std::to_string(id) +
         "\" XMax=\"400\" YMax=\"400\">\n    <FillStyles>\n      <Solid Color=\"#FF336699\" />\n    </FillStyles>\n"
         "    <LineStyles>\n      <Style Width=\"20\" Color=\"#FF000000\" />\n    </LineStyles>\n" + edges +
         "  </DefineShape3>\n";
}

std::string Edges(const std::vector<std::string>& records) {
  std::string s = "    <Edges>\n";
  for (auto& r : records) s += "      " + r + "\n";
  return s + "    </Edges>\n";
}

const std::vector<std::string> kAllRecords = {
    "<MoveTo Line=\"1\" Fill0=\"1\" Fill1=\"0\" X=\"-33\" Y=\"7\" Bits=\"20\" />",
    "<Line X=\"-41\" Y=\"0\" />",
    "<Line X=\"5\" Y=\"0\" Bits=\"9\" Form=\"General\" />",
    "<Line X=\"0\" Y=\"-3\" Form=\"Vertical\" />",
    "<Curve ControlX=\"7\" ControlY=\"-9\" AnchorX=\"-11\" AnchorY=\"13\" />",
    "<Curve ControlX=\"0\" ControlY=\"0\" AnchorX=\"0\" AnchorY=\"0\" Bits=\"2\" />",
    "<MoveTo NewStyles=\"true\" NoMove=\"true\" FillBits=\"3\" LineBits=\"2\" />",
    "<MoveTo Fill0=\"0\" />",
    "<End />",
    "<Line X=\"3\" Y=\"3\" />",
};

// Numbers of every length, from the shortest to the widest an edge or a move
// takes, and written in ways the writer does not write them.
const std::vector<std::string> kNumberRecords = {
    "<MoveTo X=\"1073741823\" Y=\"-1073741824\" />",
    "<Curve ControlX=\"9\" ControlY=\"-10\" AnchorX=\"99\" AnchorY=\"-100\" />",
    "<Line X=\"999\" Y=\"-1000\" />",
    "<Line X=\"9999\" Y=\"-10000\" />",
    "<Line X=\"65535\" Y=\"-65536\" />",
    "<Line X=\"-0\" Y=\"007\" />",
    "<Line X=\"12345678\" Y=\"-123456789\" />",
    "<Line X=\"1\" Y=\"2\"/>",
    "<Line  X=\"3\" Y=\"4\" />",
    "<Curve ControlX=\"1\" ControlY=\"2\" AnchorX=\"3\" AnchorY=\"4\" Bits=\"9\" />",
};

// Documents in pixels change the units of the thread.
struct ResetContext {
  ~ResetContext() {
    Context().CoordUnit = 1;
    Context().Deferred = nullptr;
  }
};

TEST(ShapesBigDocuments, EdgesReadFromTheTextAsFromTheTree) {
  struct Case {
    const char* name;
    std::string doc;
    bool cut;  // read from the text
  };
  std::string newStyles = "    <Edges>\n      <MoveTo X=\"1\" Y=\"1\">\n        <NewLineStyles>\n"
                          "          <Style Width=\"40\" Color=\"#FF00FF00\" />\n        </NewLineStyles>\n"
                          "      </MoveTo>\n      <Line X=\"1\" Y=\"2\" />\n    </Edges>\n";
  std::vector<Case> cases = {
      {"every record form", Doc("Twips", Shape(1, Edges(kAllRecords))), true},
      {"pixels, with fractions", Doc("Pix", Shape(1, Edges({"<MoveTo X=\"1.5\" Y=\"-2.45\" />",
                                                           "<Line X=\"-7\" Y=\"0.05\" />"}))), true},
      {"names in other case, elements of no record", Doc("Twips", Shape(1, Edges({"<line X=\"1\" Y=\"2\" />",
                                                                                 "<Foo Bar=\"1\" />", "<END />"}))),
       true},
      {"no end record", Doc("Twips", Shape(1, Edges({"<Line X=\"1\" Y=\"2\" />", "<Line X=\"3\" Y=\"4\" />"}))), true},
      {"numbers of every length", Doc("Twips", Shape(1, Edges(kNumberRecords))), true},
      {"runs before and after megabytes of other text",
       Doc("Twips", Shape(1, Edges(kAllRecords)) + "  <DefineBinaryData ID=\"7\">" + std::string(3 << 20, 'A') +
                        "</DefineBinaryData>\n" + Shape(2, Edges(kAllRecords))),
       true},
      {"values with spaces and signs", Doc("Twips", Shape(1, Edges({"<Line X=\" +1\" Y=\"2 \" Bits=\"0x0F\" />"}))),
       true},
      {"new styles inside the list", Doc("Twips", Shape(1, newStyles)), false},
      {"edges in a comment first",
       Doc("Twips", "  <!-- <Edges>\n      <Line X=\"9\" Y=\"9\" />\n    </Edges> -->\n" +
                        Shape(1, Edges({"<Line X=\"1\" Y=\"2\" />", "<Line X=\"3\" Y=\"4\" />"}))),
       true},
      {"white space that changes from edge to edge",  // longer and shorter than the last, over a word and under
       Doc("Twips", Shape(1, "<Edges>\n          <Line X=\"1\" Y=\"2\" />\n          <Line X=\"3\" Y=\"4\" />"
                             "\n       <Line X=\"5\" Y=\"6\" />\n <Line X=\"7\" Y=\"8\" />\r\n\t\t<Curve ControlX=\"1\" "
                             "ControlY=\"2\" AnchorX=\"3\" AnchorY=\"4\" />\n                     <Line X=\"9\" Y=\"1\" />"
                             "\n                     <Line X=\"2\" Y=\"3\" /><Line X=\"4\" Y=\"5\" />\n   \n  "
                             "<Line X=\"6\" Y=\"7\" />\n  <End />\n</Edges>\n")),
       true},
      {"written without white space",
       Doc("Twips", Shape(1, "<Edges><Line X=\"1\" Y=\"2\" /><Line X=\"3\" Y=\"4\" /><End /></Edges>\n")), true},
      {"a reference in a value", Doc("Twips", Shape(1, Edges({"<Line X=\"&#49;\" Y=\"2\" />"}))), false},
      {"single quotes", Doc("Twips", Shape(1, Edges({"<Line X='1' Y=\"2\" />"}))), false},
      {"a missing value", Doc("Twips", Shape(1, Edges({"<Line X=\"1\" />"})) + Shape(2, Edges(kAllRecords))), true},
      {"bad values", Doc("Twips", Shape(1, Edges({"<Line X=\"1\" Y=\"2\" Form=\"Vertical\" />"})) +
                                      Shape(2, Edges({"<Curve ControlX=\"1\" ControlY=\"x\" AnchorX=\"1\" "
                                                      "AnchorY=\"1\" />"})) +
                                      Shape(3, Edges({"<Line X=\"1\" Y=\"2\" Bits=\"40\" />"})) +
                                      Shape(4, Edges({"<Line X=\"99999999999\" Y=\"2\" />"})) +
                                      Shape(5, Edges({"<MoveTo Line=\"70000\" />"}))),
       true},
  };
  TempDir dir("quorral_big_edges");
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetContext reset;
    TDocumentRead a = ReadDocument(c.doc);
    fs::path file = dir.path / "movie.xml";
    TDocumentRead b = ReadDocument(c.doc, &file);

    ExpectSameRead(b, a);
    bool bad = std::string(c.name).find("bad") != std::string::npos;
    if (bad) {
      EXPECT_EQ(a.dropped, 5);
    }

    // whether the loader took the run out of the tree
    pugi::xml_document loaded;
    TTextRuns runs({"Edges"});
    LoadXmlDocument(loaded, file.string(), {}, &runs);
    XmlNode edges = loaded.child("SWF").last_child().child("Edges");  // the last run moved furthest
    EXPECT_EQ(runs.Find(edges).data() != nullptr, c.cut);
    EXPECT_EQ(edges.first_child().empty(), c.cut);
  }
}

// Every edit of one character of an edge in the writer's form reads the same
// from the text as from the tree: what the loader cuts out and the edge
// readers take at a glance, they take as the parser would (or the document
// fails both ways), and anything else they leave to the general reader.
TEST(ShapesBigDocuments, DamagedEdgesReadFromTheTextAsFromTheTree) {
  const std::vector<std::string> written = {"<Line X=\"-12\" Y=\"345\" />",
                                            "<Curve ControlX=\"6\" ControlY=\"-78\" AnchorX=\"90\" AnchorY=\"1\" />"};
  TempDir dir("quorral_damaged_edges");
  fs::path file = dir.path / "movie.xml";
  auto read = [&](const std::string& doc, const fs::path* f) {
    try {
      return ReadDocument(doc, f);
    } catch (const ESWFError&) {
      TDocumentRead failed;  // no document: both ways must say so
      failed.dropped = -1;
      return failed;
    }
  };
  int documents = 0;
  for (const std::string& edge : written) {
    for (size_t at = 0; at <= edge.size(); ++at) {
      for (const char* edit : {"", "\"", "<", ">", " ", "-", "7", "x", "&", "/", ":", "."}) {
        for (bool insert : {false, true}) {
          if (!insert && at == edge.size()) continue;
          std::string damaged = edge;
          if (insert) damaged.insert(at, edit);
          else damaged.replace(at, 1, edit);
          SCOPED_TRACE(damaged);
          ResetContext reset;
          std::string doc = Doc("Twips", Shape(1, Edges({"<Line X=\"1\" Y=\"2\" />", damaged, edge})));
          TDocumentRead tree = read(doc, nullptr), text = read(doc, &file);
          ExpectSameRead(text, tree);
          documents += tree.dropped == 0;
        }
      }
    }
  }
  EXPECT_GT(documents, 0);
}

// A shape whose style widths follow from its style counts is encoded as its
// edges are read; the same shape with those widths given goes through the list
// of records, and both must give the same bytes.
TEST(ShapesBigDocuments, EdgesEncodedAsReadAsThroughTheList) {
  struct Case {
    const char* name;
    std::string styles;
    std::string widths;  // the widths the counts give
    std::vector<std::string> edges;
  };
  std::string oneEach = "<FillStyles><Solid Color=\"#FF336699\" /></FillStyles>"
                        "<LineStyles><Style Width=\"20\" Color=\"#FF000000\" /></LineStyles>";
  std::vector<std::string> noNewStyles;
  for (auto& r : kAllRecords)
    if (r.find("NewStyles") == std::string::npos) noNewStyles.push_back(r);
  std::vector<Case> cases = {
      {"every record form but new styles", oneEach, "1", noNewStyles},
      {"numbers of every length", oneEach, "1", kNumberRecords},
      {"selections of styles the shape has none of", "", "0",
       {"<MoveTo Line=\"1\" Fill0=\"1\" Fill1=\"0\" X=\"5\" Y=\"5\" />", "<Line X=\"10\" Y=\"0\" />",
        "<MoveTo Fill1=\"1\" />", "<Line X=\"0\" Y=\"10\" />"}},
      {"end records inside, none at the end", oneEach, "1",
       {"<End />", "<Line X=\"1\" Y=\"1\" />", "<End />",
        "<Curve ControlX=\"0\" ControlY=\"0\" AnchorX=\"0\" AnchorY=\"0\" />", "<Line X=\"100000\" Y=\"3\" />"}},
      {"no edges", oneEach, "1", {}},
  };
  TempDir dir("quorral_edges_encoded");
  fs::path file = dir.path / "movie.xml";
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetContext reset;
    auto doc = [&](const std::string& widths) {
      return Doc("Twips", "  <DefineShape3 ID=\"1\" XMax=\"400\" YMax=\"400\"" + widths + ">" + c.styles +
                              Edges(c.edges) + "  </DefineShape3>\n");
    };
    TDocumentRead listed = ReadDocument(doc(" FillBits=\"" + c.widths + "\" LineBits=\"" + c.widths + "\""));
    TDocumentRead tree = ReadDocument(doc(""));
    TDocumentRead text = ReadDocument(doc(""), &file);
    ASSERT_EQ(listed.dropped, 0);
    ASSERT_FALSE(listed.body.empty());
    EXPECT_EQ(tree.body, listed.body);
    EXPECT_EQ(text.body, listed.body);
  }
}

// A broken document reports its error at the same place whether runs were taken out or not.
TEST(ShapesBigDocuments, ErrorsAreToldFromTheWholeText) {
  TempDir dir("quorral_big_edges_bad");
  fs::path file = dir.path / "movie.xml";
  std::string doc = Doc("Twips", Shape(1, Edges(kAllRecords)));
  doc.insert(doc.rfind("</DefineShape3>"), "<Broken X=\"1\">\n");
  std::ofstream(file, std::ios::binary) << doc;
  TTextRuns runs({"Edges"});
  std::string expected = LoadError(file, nullptr);
  EXPECT_NE(expected.find("line 23, column 3"), std::string::npos) << expected;
  EXPECT_EQ(LoadError(file, &runs), expected);
}

// Saved, the edges written as text give the same document as the tree gives,
// whether their list outlives the document or not.
TEST(ShapesBigDocuments, EdgesWrittenAsTextAsByTheTree) {
  std::string newStyles = "    <Edges>\n      <MoveTo X=\"1\" Y=\"1\">\n        <NewLineStyles>\n"
                          "          <Style Width=\"40\" Color=\"#FF00FF00\" />\n        </NewLineStyles>\n"
                          "      </MoveTo>\n      <Line X=\"1\" Y=\"2\" />\n    </Edges>\n";
  std::string morph =
      "  <DefineMorphShape ID=\"9\">\n    <StartShape XMax=\"20\" YMax=\"20\">\n      <MoveTo X=\"20\" Y=\"0\" />\n"
      "      <Line X=\"-20\" Y=\"20\" />\n    </StartShape>\n    <EndShape XMax=\"20\" YMax=\"20\">\n"
      "      <MoveTo X=\"20\" Y=\"0\" />\n      <Line X=\"-20\" Y=\"20\" />\n    </EndShape>\n"
      "  </DefineMorphShape>\n";
  std::string tags = Shape(1, Edges(kAllRecords)) + Shape(2, newStyles) + morph;
  TempDir dir("quorral_big_edges_out");
  for (const char* coord : {"Twips", "Pix"}) {
    SCOPED_TRACE(coord);
    ResetContext reset;
    TSWFStreamReader r;
    pugi::xml_document in;
    std::string last = Shape(3, Edges({"<Line X=\"-7\" Y=\"13\" />", "<Line X=\"19\" Y=\"-21\" />"}));
    // the widest numbers are too wide for pixels
    std::string numbers = std::string(coord) == "Twips" ? Shape(4, Edges(kNumberRecords)) : "";
    LoadXmlString(in, Doc(coord, tags + numbers + last));
    ASSERT_TRUE(r.ReadXMLDocument(in, true));
    r.BuildBody();
    ASSERT_EQ(r.DroppedElements(), 0);

    // the tree alone
    auto doc = NewXmlDocument();
    r.SaveToXMLDocument(*doc);
    fs::path byTree = dir.path / "tree.xml";
    SaveXmlDocument(*doc, byTree.string());
    std::string expected = ReadFile(byTree);
    ASSERT_NE(expected.find("<Line X=\"-7\" Y=\"13\" />"), std::string::npos) << expected;

    fs::path asText = dir.path / "text.xml";
    r.SaveToXML(asText.string());
    EXPECT_EQ(ReadFile(asText), expected);

    // a list that may be gone before the save becomes text at once; edges
    // nested ever deeper, for indentations of every length
    auto nested = [](XmlNode root, size_t i) {
      for (size_t level = 0; level < 5 * i; ++level) root = root.append_child("Group");
      return root.append_child("Edges");
    };
    TDeferredText deferred;
    Context().Deferred = &deferred;
    auto doc2 = NewXmlDocument();
    XmlNode root = doc2->append_child("SWF");
    Context().CoordUnit = r.CoordUnit();
    for (size_t i = 0; i < r.TagCount(); ++i) {
      auto* shape = dynamic_cast<TSWFDefineShape*>(r.TagInfo(i).TagObject());
      if (!shape) continue;
      TShapeRecordList copy;
      CopyShapeRecords(shape->ShapeRecords, copy);
      WriteShapeRecordsXML(nested(root, i), copy, true);
    }
    Context().Deferred = nullptr;
    fs::path early = dir.path / "early.xml";
    SaveXmlDocument(*doc2, early.string(), &deferred);

    Context().CoordUnit = r.CoordUnit();
    auto doc3 = NewXmlDocument();
    XmlNode root3 = doc3->append_child("SWF");
    for (size_t i = 0; i < r.TagCount(); ++i)
      if (auto* shape = dynamic_cast<TSWFDefineShape*>(r.TagInfo(i).TagObject()))
        WriteShapeRecordsXML(nested(root3, i), shape->ShapeRecords, true);
    fs::path early3 = dir.path / "early_tree.xml";
    SaveXmlDocument(*doc3, early3.string());
    EXPECT_EQ(ReadFile(early), ReadFile(early3));
  }
}

// Every family tag of every corpus movie is decoded; any that stays raw is
// listed with its error.
TEST(ShapesCorpus, NoFamilyTagFallsBackToRaw) {
  auto report = DecodeCorpusTags(kFamilyCodes, false);
  if (!report.HasCorpus) GTEST_SKIP() << "no corpus beside the checkout";
  EXPECT_TRUE(report.Raw.empty()) << report.Text();
}

}  // namespace
