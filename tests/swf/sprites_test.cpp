// Sprites, scenes and binary data: each goes bytes -> object -> bytes,
// bytes -> object -> XML -> object -> bytes and object copy. Then what a
// sprite hands its nested tags, the End and frame-count rules, broken and
// absurdly nested sprites, id renumbering, external data files and the corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "swf/actions.h"
#include "swf/registry.h"
#include "swf/sounds.h"
#include "swf/sprites.h"
#include "swf/stream.h"
#include "swf/xml.h"
#include "swf/xml_mapping.h"
#include "tests/swf/corpus_tags.h"
#include "tests/swf/tag_bytes.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::testing;

namespace {

Bytes Sprite(uint16_t id, uint16_t frames, const Bytes& tags) {
  return Tag(39, Concat({{uint8_t(id), uint8_t(id >> 8), uint8_t(frames), uint8_t(frames >> 8)}, tags}));
}

// SWF -> XML -> SWF through a document kept in memory: the new body.
Bytes ThroughXml(TSWFStreamReader& r, std::vector<std::string>* warnings = nullptr) {
  r.Settings().ExternalKinds = 0;
  auto doc = NewXmlDocument();
  r.SaveToXMLDocument(*doc);
  TSWFStreamReader back;
  if (warnings) back.OnWarning = [&](const std::string& w) { warnings->push_back(w); };
  back.ReadXMLDocument(*doc, true);
  back.BuildBody();
  return back.BodyStream();
}

TSWFDefineSprite& SpriteAt(TSWFStreamReader& r, size_t i) {
  auto* s = dynamic_cast<TSWFDefineSprite*>(r.TagInfo(i).TagObject());
  if (!s) {
    auto* raw = dynamic_cast<TSWFByteCodeTag*>(r.TagInfo(i).TagObject());
    ADD_FAILURE() << "tag " << i << " is no sprite: " << (raw ? raw->Description : "");
    throw std::runtime_error("no sprite");
  }
  return *s;
}

// `levels` sprites, each the only tag inside the one around it.
Bytes NestedSprites(int levels) {
  Bytes inner = Sprite(1, 0, kEnd);
  for (int i = 1; i < levels; ++i) inner = Sprite(uint16_t(i + 1), 0, Concat({inner, kEnd}));
  return inner;
}

class Sprites : public FreshContextTest {};

TEST_F(Sprites, BytesXmlBytes) {
  CheckTagRoundTrips({
      {"one frame", Sprite(5, 1, Concat({kShowFrame, kEnd})), "ID=5 ShowFrame End", 3},
      {"frame count other than the frames", Sprite(5, 3, Concat({kShowFrame, kEnd})), "ID=5 FrameCount=3 ShowFrame End", 3},
      {"no End tag", Sprite(6, 1, kShowFrame), "ID=6 NoEnd=true ShowFrame", 3},
      {"nothing at all", Sprite(6, 0, {}), "ID=6 NoEnd=true", 3},
      {"tags after the End", Sprite(9, 0, Concat({kEnd, kEnd})), "ID=9 End End", 3},
      {"unknown tag kept raw", Sprite(7, 0, Concat({Tag(100, {1, 2}), kEnd})), "ID=7 tag100[0102] End", 3},
      {"long header of a short tag", Sprite(8, 1, Concat({Tag(1, {}, true), kEnd})),
       "ID=8 ShowFrame(LongHeader=true) End", 3},
      {"actions and a frame label", Sprite(10, 1, Concat({Tag(43, Str("go")), Tag(12, {0x07, 0x00}), kShowFrame, kEnd})),
       "ID=10 FrameLabel(Name=go isAnchor=false) DoAction ShowFrame End", 3},
      {"streamed MP3", Sprite(11, 1, Concat({Tag(45, {0x0A, 0x2A, 0x40, 0x02, 0, 0}),
                                            Tag(19, {0x40, 0x02, 0, 0, 0xFF, 0xFB}, true), kShowFrame, kEnd})),
       "ID=11 SoundStreamHead2 SoundStreamBlock(SampleCount=576 SeekSamples=0)[FFFB] ShowFrame End", 3},
      {"sprite in a sprite", Sprite(12, 1, Concat({Sprite(13, 1, Concat({kShowFrame, kEnd})), kShowFrame, kEnd})),
       "ID=12 DefineSprite(ID=13) ShowFrame End", 3},

      {"scenes and labels",
       Tag(86, Concat({{2}, {0}, Str("Intro"), {0x80, 0x01}, Str("Main"), {2}, {0}, Str("start"), {7}, Str("end")})),
       "Scene(Name=Intro) Scene(Name=Main Offset=128) Frame(FrameNum=0 Label=start) Frame(FrameNum=7 Label=end)", 9},
      {"UTF-8 names, and a byte that is no UTF-8", Tag(86, Concat({{1}, {0}, Str("\xE6\x97\xA5"), {1}, {3}, Str("a\xFF")})),
       "Scene(Name=\xE6\x97\xA5) Frame(FrameNum=3 Label=a\xEF\x9F\xBF)", 9},
      {"no scenes, no labels", Tag(86, {0, 0}), "", 9},

      {"binary data", Tag(87, {3, 0, 0, 0, 0, 0, 0xDE, 0xAD}), "ID=3 [DEAD]", 1},
      {"empty binary data with a reserved word", Tag(87, {3, 0, 1, 0, 0, 0x80}), "ID=3 Reserved=2147483649", 1},
  });
}

// Exactly one End after a sprite: the one read, or one added to a sprite
// built without it; "NoEnd" keeps a file's sprite without one.
TEST_F(Sprites, EndTag) {
  TSWFDefineSprite built;
  built.SpriteID = 2;
  built.ControlTags.push_back(CreateTag(1));
  EXPECT_EQ(WriteTag(built), Sprite(2, 0, Concat({kShowFrame, kEnd})));
  built.ControlTags.push_back(CreateTag(0));
  EXPECT_EQ(WriteTag(built), Sprite(2, 0, Concat({kShowFrame, kEnd})));

  TXMLReadWriteSettings settings;
  for (auto [text, expected] : {std::pair<const char*, Bytes>{"<DefineSprite ID='2'><ShowFrame/></DefineSprite>",
                                                              Sprite(2, 1, Concat({kShowFrame, kEnd}))},
                                {"<DefineSprite ID='2'><ShowFrame/><End/></DefineSprite>",
                                 Sprite(2, 1, Concat({kShowFrame, kEnd}))},
                                {"<DefineSprite ID='2' NoEnd='true'><ShowFrame/></DefineSprite>", Sprite(2, 1, kShowFrame)}}) {
    SCOPED_TRACE(text);
    pugi::xml_document doc;
    LoadXmlString(doc, text);
    TSWFDefineSprite s;
    s.ReadFromXML(doc.first_child(), settings);
    EXPECT_EQ(WriteTag(s), expected);
  }
}

// Reading an element: FrameCount counts the ShowFrame children unless the
// document says otherwise; names that name no tag are passed over; "ID" is required.
TEST_F(Sprites, ElementReading) {
  TXMLReadWriteSettings settings;
  std::vector<std::string> dropped;
  settings.OnDroppedElement = [&](const std::string& m) { dropped.push_back(m); };
  auto read = [&](const char* text) {
    pugi::xml_document doc;
    LoadXmlString(doc, text);
    auto s = std::make_unique<TSWFDefineSprite>();
    s->FrameCount = 77;
    s->ReadFromXML(doc.first_child(), settings);
    return s;
  };
  auto s = read("<DefineSprite ID='4'><showframe/><DoAction/><Bogus/><tag240/><tag1/><ShowFrame/></DefineSprite>");
  EXPECT_EQ(s->SpriteID, 4);
  EXPECT_EQ(s->FrameCount, 3);
  ASSERT_EQ(s->ControlTags.size(), 4u);
  EXPECT_TRUE(s->ControlTags[2]->IsRaw());
  // a "tag" element without a code is reported to the document's reader, not lost silently
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_NE(dropped[0].find("Element 3 <tag240> of sprite 4"), std::string::npos) << dropped[0];
  // and the movie's reader counts it with its own, so the document did not read whole
  TSWFStreamReader movie;
  std::vector<std::string> warnings;
  movie.OnWarning = [&](const std::string& m) { warnings.push_back(m); };
  pugi::xml_document doc;
  LoadXmlString(doc, "<SWF XMax='10' YMax='10' FPS='12' Version='6' SystemCoord='Twips'>"
                     "<DefineSprite ID='3'><tag240/><ShowFrame/></DefineSprite><ShowFrame/></SWF>");
  EXPECT_FALSE(movie.ReadXMLDocument(doc, true));
  EXPECT_EQ(movie.DroppedElements(), 1);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("<tag240> of sprite 3"), std::string::npos) << warnings[0];
  EXPECT_EQ(read("<DefineSprite ID='4' FrameCount='9'><ShowFrame/></DefineSprite>")->FrameCount, 9);
  EXPECT_THROW(read("<DefineSprite><ShowFrame/></DefineSprite>"), EConvertError);
  // a nested element that fails names itself
  try {
    read("<DefineSprite ID='4'><ShowFrame/><DefineBinaryData/></DefineSprite>");
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_NE(std::string(e.what()).find("nested element 1 <DefineBinaryData>"), std::string::npos) << e.what();
  }
}

// A stream block inside a sprite takes the format of the last head inside
// the same sprite, and a sprite's head does not reach the movie's blocks.
TEST_F(Sprites, StreamSoundFormatStaysInsideTheSprite) {
  const Bytes mp3Block = Tag(19, {0x80, 0x04, 0x00, 0x00, 0xFF, 0xFB}, true);
  const Bytes mp3Head = Tag(45, {0x0A, 0x2A, 0x80, 0x04, 0, 0});
  const Bytes adpcmHead = Tag(18, {0x00, 0x30, 0x80, 0x04});
  Bytes movie = MovieOf(Concat({mp3Head,
                                Sprite(1, 1, Concat({mp3Block, adpcmHead, mp3Block, kShowFrame, kEnd})),
                                Sprite(2, 1, Concat({mp3Head, mp3Block, kShowFrame, kEnd})),
                                mp3Block, kShowFrame, kEnd}));
  auto r = ParseMovie(movie);
  auto format = [](TSWFObject& t) {
    auto* b = dynamic_cast<TSWFSoundStreamBlock*>(&t);
    return b ? int(b->StreamSoundCompression) : -1;
  };
  auto& first = SpriteAt(*r, 1);
  EXPECT_EQ(format(*first.ControlTags[0]), 0) << "before the sprite's own head";
  EXPECT_EQ(format(*first.ControlTags[2]), 3);
  EXPECT_EQ(format(*SpriteAt(*r, 2).ControlTags[1]), 2);
  EXPECT_EQ(format(*r->TagInfo(3).TagObject()), 2) << "the movie's head still counts after the sprites";
  EXPECT_EQ(ThroughXml(*r), r->BodyStream());
}

// Nested tags get the movie's version and action switch, also in sprites inside sprites.
TEST_F(Sprites, ContextReachesNestedTags) {
  Bytes doAction = Tag(12, {0x07, 0x00});
  Bytes movie = MovieOf(Concat({Sprite(1, 1, Concat({doAction, Sprite(2, 0, Concat({doAction, kEnd})), kEnd})), kEnd}), 7);
  for (bool parse : {true, false}) {
    SCOPED_TRACE(parse ? "actions decoded" : "byte code");
    auto r = ParseMovie(movie, parse);
    auto& outer = SpriteAt(*r, 0);
    auto* inner = dynamic_cast<TSWFDefineSprite*>(outer.ControlTags[1].get());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->SWFVersion, 7);
    for (TSWFObject* t : {outer.ControlTags[0].get(), inner->ControlTags[0].get()}) {
      auto* a = dynamic_cast<TSWFDoAction*>(t);
      ASSERT_NE(a, nullptr);
      ASSERT_EQ(a->Actions.Count(), 1u);
      EXPECT_EQ(a->Actions[0].ActionCode, parse ? 0x07 : 0xFE);
    }
    EXPECT_EQ(ThroughXml(*r), r->BodyStream());
  }
}

// A sprite that cannot be read stays raw as a whole, with the reason, and the
// movie around it still converts, through XML too.
TEST_F(Sprites, BrokenSpritesStayRaw) {
  struct Case {
    const char* name;
    Bytes sprite;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"nested tag runs past the sprite", Sprite(1, 1, Concat({kShowFrame, Header(1, 5)})),
       "nested tag 1 (ShowFrame): runs past the end of the sprite"},
      {"nested tag that cannot be read", Sprite(1, 1, Concat({kShowFrame, Tag(9, {1, 2}), kEnd})),
       "nested tag 1 (SetBackgroundColor): "},
      {"half a tag header", Sprite(1, 1, Concat({kShowFrame, {0x40}})), ""},
      {"no frame count", Tag(39, {1, 0, 1}), ""},
      {"sprites too deep", NestedSprites(TSWFDefineSprite::kMaxDepth + 1), "sprites nested deeper than 32 levels"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes movie = MovieOf(Concat({kShowFrame, c.sprite, Tag(9, {1, 2, 3}), kEnd}));
    auto r = ParseMovie(movie);
    ASSERT_EQ(r->TagCount(), 4u);
    auto* raw = dynamic_cast<TSWFByteCodeTag*>(r->TagInfo(1).TagObject());
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->KeptTagID, 39);
    EXPECT_TRUE(raw->FromError);
    EXPECT_NE(raw->Description.find(c.message), std::string::npos) << raw->Description;
    EXPECT_FALSE(r->TagInfo(2).TagObject()->IsRaw());
    EXPECT_EQ(ThroughXml(*r), r->BodyStream());
  }
}

// Sprites nested as deep as allowed decode; thousands of levels give an
// error, in a file and in a document, without running out of stack.
TEST_F(Sprites, NestingDepth) {
  auto r = ParseMovie(MovieOf(Concat({NestedSprites(TSWFDefineSprite::kMaxDepth), kEnd})));
  TSWFObject* t = r->TagInfo(0).TagObject();
  int depth = 0;
  while (auto* s = dynamic_cast<TSWFDefineSprite*>(t)) {
    ++depth;
    t = s->ControlTags.front().get();
  }
  EXPECT_EQ(depth, TSWFDefineSprite::kMaxDepth);
  EXPECT_EQ(ThroughXml(*r), r->BodyStream());

  r = ParseMovie(MovieOf(Concat({NestedSprites(3000), kEnd})));
  EXPECT_TRUE(r->TagInfo(0).TagObject()->IsRaw());

  std::string text = "<SWF XMax='0' YMax='0' FPS='12' Version='8'>";
  for (int i = 0; i < 3000; ++i) text += "<DefineSprite ID='1'>";
  for (int i = 0; i < 3000; ++i) text += "</DefineSprite>";
  text += "<ShowFrame/></SWF>";
  pugi::xml_document doc;
  LoadXmlString(doc, text);
  TSWFStreamReader back;
  std::vector<std::string> warnings;
  back.OnWarning = [&](const std::string& w) { warnings.push_back(w); };
  EXPECT_FALSE(back.ReadXMLDocument(doc, true));
  EXPECT_EQ(back.TagCount(), 1u);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("sprites nested deeper than 32 levels"), std::string::npos);
}

// A nested tag that reads but would not come back the same stays raw with the
// reason; the tags beside it stay decoded and the sprite comes back whole.
TEST_F(Sprites, NestedTagThatWouldChangeStaysRaw) {
  Bytes movie = MovieOf(Concat({Sprite(1, 1, Concat({Tag(9, {1, 2, 3, 4}), Tag(12, {0x07, 0x00}), kShowFrame, kEnd})), kEnd}));
  auto r = ParseMovie(movie);
  auto& s = SpriteAt(*r, 0);
  auto* raw = dynamic_cast<TSWFByteCodeTag*>(s.ControlTags[0].get());
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->KeptTagID, 9);
  EXPECT_TRUE(raw->FromError);
  EXPECT_NE(dynamic_cast<TSWFDoAction*>(s.ControlTags[1].get()), nullptr);
  EXPECT_EQ(ThroughXml(*r), r->BodyStream());
}

// The movie's entry of a sprite lists the nested tags without owning them,
// and the nested data outlives a rebuilt body.
TEST_F(Sprites, SubTagsAndRebuiltBodies) {
  Bytes movie = MovieOf(Concat(
      {Sprite(1, 1, Concat({Tag(45, {0x02, 0x02, 0x01, 0x00}), Tag(19, {0xAA, 0xBB}, true),
                           Sprite(2, 0, Concat({Tag(100, {9}), kEnd})), kShowFrame, kEnd})),
       kEnd}));
  auto r = ParseMovie(movie);
  auto& info = r->TagInfo(0);
  auto& s = SpriteAt(*r, 0);
  ASSERT_EQ(info.SubTags.size(), 5u);
  std::vector<int> codes;
  for (size_t i = 0; i < info.SubTags.size(); ++i) {
    codes.push_back(info.SubTags[i]->TagID);
    EXPECT_EQ(info.SubTags[i]->TagObject(), s.ControlTags[i].get());
    EXPECT_FALSE(info.SubTags[i]->OwnsObject);
  }
  EXPECT_EQ(codes, (std::vector<int>{45, 19, 39, 1, 0}));
  ASSERT_EQ(info.SubTags[2]->SubTags.size(), 2u);
  EXPECT_EQ(info.SubTags[2]->SubTags[0]->TagID, 100);

  Bytes before = r->BodyStream();
  r->BuildBody();
  r->BuildBody();  // the first rebuilt body is gone now
  EXPECT_EQ(r->BodyStream(), before);
}

// Renumbering reaches the sprite's id, the ids of its nested tags and binary data.
TEST_F(Sprites, RenumberIds) {
  Bytes movie = MovieOf(Concat({Tag(87, {3, 0, 0, 0, 0, 0, 0x55}),
                                Sprite(4, 1, Concat({Tag(15, {3, 0, 0}), Sprite(5, 0, kEnd), kShowFrame, kEnd})),
                                Tag(59, {4, 0, 0}), kEnd}));
  auto r = ParseMovie(movie);
  EXPECT_EQ(r->RenumberIds(100), 103);
  EXPECT_EQ(static_cast<TSWFDefineBinaryData*>(r->TagInfo(0).TagObject())->Tag, 100);
  auto& s = SpriteAt(*r, 1);
  EXPECT_EQ(s.SpriteID, 101);
  EXPECT_EQ(static_cast<TSWFStartSound&>(*s.ControlTags[0]).ID, 100);
  EXPECT_EQ(static_cast<TSWFDefineSprite&>(*s.ControlTags[1]).SpriteID, 102);
  EXPECT_EQ(static_cast<TSWFDoInitAction*>(r->TagInfo(2).TagObject())->SpriteID, 101);
}

// Binary data goes to a "notident" file when that kind is external; a missing
// file reads as no data.
TEST_F(Sprites, BinaryDataFiles) {
  TempDir dir("quorral_binary");
  TXMLReadWriteSettings settings;
  settings.SetBaseFolder(dir.path.string());
  settings.ExternalKinds = 1 << mkNotIdent;
  const Bytes record = Tag(87, {9, 0, 0, 0, 0, 0, 'a', 'b', 'c'});
  auto obj = ReadTag(record);  // the data is a view of `record`
  pugi::xml_document doc;
  XmlNode el = doc.append_child("DefineBinaryData");
  obj->WriteToXML(el, settings);
  std::string file = el.attribute("File").value();
  EXPECT_NE(file.find("notident"), std::string::npos) << file;
  std::ifstream in(settings.GetFullFileName(file), std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "abc");

  TSWFDefineBinaryData back;
  back.ReadFromXML(el, settings);
  EXPECT_EQ(WriteTag(back), record);
  fs::remove(settings.GetFullFileName(file));
  back.ReadFromXML(el, settings);
  EXPECT_EQ(WriteTag(back), Tag(87, {9, 0, 0, 0, 0, 0}));
}

// Counts of four billion over a few bytes, and data too short for its fields,
// fail inside the tag instead of asking for memory.
TEST_F(Sprites, BadScenesAndDataFail) {
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"scene count", Tag(86, Concat({{0xF0, 0xFF, 0xFF, 0xFF, 0x0F}, {1}, Str("one")}))},
      {"label count", Tag(86, Concat({{0}, {0xF0, 0xFF, 0xFF, 0xFF, 0x0F}, {1}, Str("one")}))},
      {"name without its zero", Tag(86, Concat({{1}, {0}, Str("one", false)}))},
      {"binary data without its reserved word", Tag(87, {1, 0, 0, 0})},
  };
  for (auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(ReadTag(bytes), EDecodeError);
  }
}

// Scene elements are "Scene"; every other child is a label with its own values.
TEST_F(Sprites, SceneElementReading) {
  pugi::xml_document doc;
  LoadXmlString(doc,
                "<DefineSceneAndFrameLabelData><Frame FrameNum='3' Label='a'/><Scene Name='S'/>"
                "<Label FrameNum='5' Label='b'/></DefineSceneAndFrameLabelData>");
  TXMLReadWriteSettings settings;
  TSWFDefineSceneAndFrameLabelData t;
  t.ReadFromXML(doc.first_child(), settings);
  EXPECT_EQ(t.Scenes, (std::vector<TSWFScene>{{0, "S"}}));
  EXPECT_EQ(t.FrameLabels, (std::vector<TSWFFrameLabelEntry>{{3, "a"}, {5, "b"}}));
  doc.first_child().first_child().remove_attribute("FrameNum");
  EXPECT_THROW(t.ReadFromXML(doc.first_child(), settings), EConvertError);
}

// Every movie of the shared corpus: sprites, scenes and binary data decode,
// with actions decoded and as byte code. Two movies are made to carry scene
// and label counts of four billion over a few bytes: those must stay raw.
TEST_F(Sprites, CorpusTagsDecode) {
  for (bool parse : {true, false}) {
    auto report = DecodeCorpusTags({39, 86, 87}, parse);
    if (!report.HasCorpus) GTEST_SKIP() << "no corpus beside the checkout";
    for (auto& raw : report.Raw) EXPECT_NE(raw.find("_count_oom__test.swf"), std::string::npos) << raw;
    EXPECT_LE(report.Raw.size(), 2u) << report.Text();
    EXPECT_GT(report.Decoded[39], 0);
    EXPECT_GT(report.Decoded[86], 0);
    EXPECT_GT(report.Decoded[87], 0);
    std::cout << report.Text();
  }
}

}  // namespace
