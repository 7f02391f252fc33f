// Buttons: each tag goes bytes -> object -> bytes, through XML and through a
// copy; tags from other projects' files come back whole. Then the writer's
// rules (offsets, forced colour transform, the old form's limits), the state
// and event names, actions kept as byte code, the action-reading hook,
// external action files, broken bodies, renumbering and the corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "swf/buttons.h"
#include "swf/filters.h"
#include "swf/registry.h"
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

// Up, character 2, depth 1, identity matrix; the second form adds an empty colour transform.
const Bytes kRecord1 = {0x01, 2, 0, 1, 0, 0x00};
// The trailing 0x00 is a colour transform with no terms and zero width. DefineButton2 records
// carry it, while old DefineButton records stop after the matrix.
const Bytes kRecord2 = {0x01, 2, 0, 1, 0, 0x00, 0x00};
// A DefineButton2 body up to its first condition block: id 3, ActionOffset 10.
Bytes Button2Head(uint8_t menu = 0) { return Concat({{3, 0, menu, 10, 0}, kRecord2, {0}}); }

// Reads the whole file as bytes; a path that cannot be opened gives an empty vector.
Bytes ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The root element's name picks the tag code. Errors from ReadFromXML reach the caller, which
// WriterRules relies on with EXPECT_THROW.
std::unique_ptr<TSWFObject> FromXml(const std::string& text, TXMLReadWriteSettings& settings) {
  pugi::xml_document doc;
  LoadXmlString(doc, text);
  auto obj = CreateTag(TagCodeByName(doc.first_child().name()));
  obj->ReadFromXML(doc.first_child(), settings);
  return obj;
}

class Buttons : public FreshContextTest {};

// Each row gives a name, the tag bytes, the summary the decoded object must produce, and the
// version the case expects. The 0x47 action raises the old button's version to 5.
TEST_F(Buttons, BytesXmlBytes) {
  // Button2Head's ActionOffset of 10 is 2 for the offset field, 7 for kRecord2 and 1 for the end
  // byte. A block size counts its own two bytes, two condition bytes and the actions, so 6 holds
  // one action and its end. Size 0 marks the last block; a sized last block, ActionOffset 0,
  // Bits=15 and trailing bytes are all kept in the summary so they come back. Flags 0x3F give four
  // states plus ReservedFlags 48; 0x38 adds a filter list and a blend mode to HitTest.
  CheckTagRoundTrips({
      {"DefineButton with Play", Tag(7, Concat({{1, 0}, kRecord1, {0}, {0x06, 0x00}})),
       "ID=1 ButtonRecord(ID=2 Depth=1 State=Up) EventActions", 3},
      {"DefineButton with a version 5 action", Tag(7, Concat({{1, 0}, kRecord1, {0}, {0x47, 0x00}})),
       "ID=1 ButtonRecord(ID=2 Depth=1 State=Up) EventActions", 5},
      {"DefineButton ending after its records", Tag(7, Concat({{1, 0}, kRecord1, {0}})),
       "ID=1 NoEnd=true ButtonRecord(ID=2 Depth=1 State=Up)", 3},
      {"DefineButton record with every state and reserved bits", Tag(7, {1, 0, 0x3F, 2, 0, 1, 0, 0x00, 0, 0}),
       "ID=1 ButtonRecord(ID=2 Depth=1 State=Up, Down, Over, HitTest ReservedFlags=48)", 3},

      {"DefineButton2 without actions", Tag(34, Concat({{3, 0, 0, 0, 0}, kRecord2, {0}})),
       "ID=3 TrackAsMenu=false ButtonRecord(ID=2 Depth=1 State=Up)", 3},
      {"DefineButton2 with two blocks",
       Tag(34, Concat({Button2Head(1), {6, 0, 0x08, 0x1B, 0x07, 0x00}, {0, 0, 0x10, 0x00, 0x06, 0x00}})),
       "ID=3 TrackAsMenu=true ButtonRecord(ID=2 Depth=1 State=Up) EventActions", 3},
      {"DefineButton2 whose last block has its size", Tag(34, Concat({Button2Head(), {6, 0, 0x01, 0x00, 0x07, 0x00}})),
       "ID=3 TrackAsMenu=false LastBlockSized=true ButtonRecord(ID=2 Depth=1 State=Up) EventActions", 3},
      {"DefineButton2 block without actions or End", Tag(34, Concat({Button2Head(0x80), {0, 0, 0x01, 0x00}})),
       "ID=3 TrackAsMenu=false ReservedFlags=128 ButtonRecord(ID=2 Depth=1 State=Up) EventActions", 3},
      {"ActionOffset 0 over a block", Tag(34, Concat({{3, 0, 0, 0, 0}, kRecord2, {0}, {0, 0, 0x01, 0x00, 0x00}})),
       "ID=3 TrackAsMenu=false ActionOffset=0 ButtonRecord(ID=2 Depth=1 State=Up) EventActions", 3},
      {"ActionOffset without a block", Tag(34, Concat({Button2Head(), {}})),
       "ID=3 TrackAsMenu=false ActionOffset=10 ButtonRecord(ID=2 Depth=1 State=Up)", 3},
      {"record with a colour transform",
       Tag(34, Concat({{3, 0, 0, 0, 0},
                       {0x02, 2, 0, 1, 0, 0x00, 0xE9, 0x00, 0x20, 0x04, 0x03, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x00},
                       {0}})),
       "ID=3 TrackAsMenu=false ButtonRecord(ID=2 Depth=1 State=Down)", 3},
      {"identity colour transform with Flash's width field", Tag(34, {3, 0, 0, 0, 0, 0x04, 2, 0, 1, 0, 0x00, 0x04, 0}),
       "ID=3 TrackAsMenu=false ButtonRecord(ID=2 Depth=1 State=Over)", 3},
      {"record with a blur filter and a blend mode",
       Tag(34, Concat({{3, 0, 0, 0, 0}, {0x38, 2, 0, 1, 0, 0x00, 0x00}, {1, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0x08}, {3}, {0}})),
       "ID=3 TrackAsMenu=false ButtonRecord(ID=2 Depth=1 State=HitTest BlendMode=3)", 3},
      {"record with an empty filter list", Tag(34, Concat({{3, 0, 0, 0, 0}, {0x18, 2, 0, 1, 0, 0x00, 0x00, 0}, {0}})),
       "ID=3 TrackAsMenu=false ButtonRecord(ID=2 Depth=1 State=HitTest)", 3},

      {"colour transform", Tag(23, {1, 0, 0x69, 0x00, 0x40, 0x08, 0x00}),
       "ID=1 ColorTransform(Alpha=false MultR=256 MultG=256 MultB=128)", 2},
      {"colour transform wider than needed", Tag(23, {1, 0, 0xBC, 0x00, 0x08, 0x00, 0x0F, 0xFF, 0xE0}),
       "ID=1 ColorTransform(Alpha=false AddR=1 AddG=0 AddB=-1 Bits=15)", 2},
      {"bytes after the colour transform (Flash MX)", Tag(23, {1, 0, 0x00, 0xAB, 0xCD}),
       "ID=1 Trailing=ABCD ColorTransform(Alpha=false)", 2},

      {"two of four sounds", Tag(17, {1, 0, 5, 0, 0x00, 0, 0, 6, 0, 0x20, 0, 0}),
       "ID=1 OverUpToIdle(ID=5 SyncStop=false SyncNoMultiple=false) "
       "OverUpToOverDown(ID=6 SyncStop=true SyncNoMultiple=false)",
       2},
      {"no sound", Tag(17, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "ID=3", 2},
  });
}

// Buttons and sprites as other projects' readers found them in real movies:
// read, they hold the values those readers saw, and come back whole.
TEST_F(Buttons, TagsFromOtherProjects) {
  // The oracle folder sits outside the checkout; without it the test is skipped rather than
  // failed.
  fs::path root = fs::path(QUORRAL_FIXTURES) / ".." / ".." / ".." / "shared" / "oracles" / "tags";
  if (!fs::exists(root)) GTEST_SKIP() << "no oracles beside the checkout";
  for (const char* group : {"define-button", "define-button-sound", "define-sprite"}) {
    for (auto& sample : fs::directory_iterator(root / group)) {
      SCOPED_TRACE(sample.path().filename().string());
      Bytes input = ReadFile(sample.path() / "input.bytes");
      auto obj = ReadTag(input);
      // Every sample must decode to a real object, not a raw fallback.
      ASSERT_FALSE(obj->IsRaw());
      // the header form is the stream's to keep
      obj->HeaderForm = (input.size() > 1 && (input[0] & 0x3F) == 0x3F) ? 1 : 0;
      // The low six bits of the first header byte are the short length. 0x3F there means the long
      // form, so HeaderForm 1 makes the writer repeat it.
      EXPECT_EQ(WriteTag(*obj), input);
      pugi::xml_document doc;
      TXMLReadWriteSettings settings;
      // ExternalKinds 0 keeps everything inside the element, so the XML alone must rebuild the
      // tag.
      settings.ExternalKinds = 0;
      XmlNode el = doc.append_child(TagName(obj->TagID).c_str());
      obj->WriteToXML(el, settings);
      auto back = CreateTag(obj->TagID);
      back->ReadFromXML(el, settings);
      // HeaderForm is copied so that only the tag body decides the byte comparison.
      back->HeaderForm = obj->HeaderForm;
      EXPECT_EQ(WriteTag(*back), input);
    }
  }
  // One sample checked field by field: its second record combines three states in one flags byte,
  // and the button has no condition blocks.
  auto b2 = ReadTag(ReadFile(root / "define-button" / "button2-state-up-reduced-height" / "input.bytes"));
  auto& button = dynamic_cast<TSWFDefineButton2&>(*b2);
  EXPECT_EQ(button.ButtonId, 3756);
  ASSERT_EQ(button.Records.size(), 2u);
  EXPECT_EQ(button.Records[0].CharacterID, 3755);
  EXPECT_EQ(button.Records[0].ButtonState, TSWFButtonRecord::kUp);
  EXPECT_EQ(button.Records[0].Matrix.ScaleY, 23475);
  EXPECT_EQ(button.Records[1].ButtonState, TSWFButtonRecord::kOver | TSWFButtonRecord::kDown | TSWFButtonRecord::kHitTest);
  EXPECT_TRUE(button.CondActions.empty());
  auto b1 = ReadTag(ReadFile(root / "define-button" / "button1-state-up-reduced-height-action-play" / "input.bytes"));
  auto& old = dynamic_cast<TSWFDefineButton&>(*b1);
  EXPECT_EQ(old.ButtonId, 2356);
  ASSERT_EQ(old.Actions.Count(), 1u);
  EXPECT_EQ(old.Actions[0].ActionCode, 0x06);
  auto s = ReadTag(ReadFile(root / "define-sprite" / "small-sprite-with-avm1-stop" / "input.bytes"));
  auto& sprite = dynamic_cast<TSWFDefineSprite&>(*s);
  EXPECT_EQ(sprite.SpriteID, 12);
  EXPECT_EQ(sprite.FrameCount, 12);
  // ShowFrames agrees with the declared FrameCount of 12 for this sprite.
  EXPECT_EQ(sprite.ShowFrames(), 12);
}

// What the writer computes and what it refuses.
TEST_F(Buttons, WriterRules) {
  // DefineButton2 built without a colour transform gets an empty one; offsets count from their own field
  TSWFDefineButton2 b;
  // Records.emplace_back(2) gives character 2. With no blocks, ActionOffset is written as 0 and
  // the record still gets an empty colour transform, matching kRecord2.
  b.ButtonId = 3;
  b.Records.emplace_back(2);
  b.Records[0].PlaceDepth = 1;
  b.Records[0].ButtonState = TSWFButtonRecord::kUp;
  EXPECT_EQ(WriteTag(b), Tag(34, Concat({{3, 0, 0, 0, 0}, kRecord2, {0}})));
  // Condition bits 0x0001, 0x0010 and 0x0100 become bytes 01 00, 20 00 and 00 01: 0x0010 goes out
  // as 0x20 in the first byte, and 0x0100 lands in the low bit of the second. Each block holds
  // action 0x07 and an end byte, so the sizes are 6, 6 and 0 for the last.
  for (int i = 0; i < 3; ++i) {
    b.CondActions.emplace_back();
    b.CondActions.back().Conditions = uint16_t(1u << (i * 4));  // IdleToOverUp, OutDownToOverDown, OverDownToIdle
    b.CondActions.back().Add(CreateAction(0x07));
  }
  EXPECT_EQ(WriteTag(b), Tag(34, Concat({Button2Head(), {6, 0, 0x01, 0x00, 0x07, 0x00}, {6, 0, 0x20, 0x00, 0x07, 0x00},
                                         {0, 0, 0x00, 0x01, 0x07, 0x00}})));

  // the old form has no room for a colour transform, filters or a blend mode
  TXMLReadWriteSettings settings;
  // The blend mode, colour transform and filters in the XML are dropped on write. The record is
  // kRecord1, and the body ends with the records' and actions' end bytes.
  auto old = FromXml(
      "<DefineButton ID='1'><ButtonRecord ID='2' Depth='1' State='Up' BlendMode='3'>"
      "<ColorTransform AddR='10'/><Filters><Blur/></Filters></ButtonRecord></DefineButton>",
      settings);
  EXPECT_EQ(WriteTag(*old), Tag(7, Concat({{1, 0}, kRecord1, {0, 0}})));

  // a record without a state would end the list early
  EXPECT_THROW(FromXml("<DefineButton2 ID='1'><ButtonRecord ID='2' Depth='1' State=''/></DefineButton2>", settings),
               EConvertError);
  // A zero flags byte is the end-of-records marker, so a record without a state is refused both
  // from XML and on write.
  b.Records[0].ButtonState = 0;
  EXPECT_THROW(WriteTag(b), EConvertError);
}

// "State" and "Event" lists: blanks and letter case do not matter, unknown
// items are passed over, and the names come back in bit order.
TEST_F(Buttons, StateAndEventNames) {
  struct Case {
    std::string text;
    unsigned bits;
    std::string written;
  };
  // Items are trimmed and matched without regard to case. "Bogus" and the empty item add nothing,
  // and 0x6 comes back as "Down, Over" because Down is the lower bit here.
  for (auto& c : std::vector<Case>{{" up , hittest", 0x9, "Up, HitTest"},
                                   {"", 0, ""},
                                   {"Over,Bogus,,DOWN", 0x6, "Down, Over"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ButtonStateFromText(c.text), c.bits);
    EXPECT_EQ(ButtonStateText(uint8_t(c.bits)), c.written);
  }
  // IdleToOverUp is 0x1, OverDownToIdle 0x100, OutDownToOverDown 0x10 and OverDownToOutDown 0x20.
  // KeyPress is no event name here and gives 0.
  for (auto& c : std::vector<Case>{{"OverDownToIdle, IdleToOverUp", 0x101, "IdleToOverUp, OverDownToIdle"},
                                   {"outdowntooverdown,OVERDOWNTOOUTDOWN", 0x30, "OutDownToOverDown, OverDownToOutDown"},
                                   {"KeyPress", 0, ""}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ButtonEventsFromText(c.text), c.bits);
    EXPECT_EQ(ButtonEventText(uint16_t(c.bits)), c.written);
  }
  // the first condition byte swaps two of the names' bits
  const Bytes record = Tag(34, Concat({Button2Head(), {0, 0, 0x10, 0xFF, 0x00}}));
  auto obj = ReadTag(record);
  auto& block = dynamic_cast<TSWFDefineButton2&>(*obj).CondActions.at(0);
  EXPECT_EQ(ButtonEventText(block.Conditions), "OverDownToOutDown, OverDownToIdle");
  EXPECT_EQ(block.KeyCode, 127);
}

// With actions kept as byte code each block is one byte-code action, and
// the buttons come back byte for byte.
TEST_F(Buttons, ActionsAsByteCode) {
  TTagContext ctx;
  // With ParseActions false, each action list stays one opaque action with code 0xFE instead of
  // being decoded.
  ctx.ParseActions = false;
  // A jump (0x99, two-byte operand 1) over one byte, then 0x07, 0x06 and the end byte. That is 8
  // bytes, so the first DefineButton2 block has size 2 + 2 + 8 = 12.
  const Bytes jump = {0x99, 0x02, 0x00, 0x01, 0x00, 0x07, 0x06, 0x00};
  const Bytes v1 = Tag(7, Concat({{1, 0}, kRecord1, {0}, jump}));
  const Bytes v2 = Tag(34, Concat({Button2Head(), {12, 0, 0x01, 0x00}, jump, {0, 0, 0x02, 0x00}, jump}));
  // byte code counts as version 4
  CheckTagRoundTrips({{"DefineButton", v1, "ID=1 ButtonRecord(ID=2 Depth=1 State=Up) EventActions", 4},
                      {"DefineButton2", v2, "ID=3 TrackAsMenu=false ButtonRecord(ID=2 Depth=1 State=Up) EventActions", 3}},
                     ctx);
  auto a = ReadTag(v1, ctx);
  auto& actions = dynamic_cast<TSWFDefineButton&>(*a).Actions;
  ASSERT_EQ(actions.Count(), 1u);
  EXPECT_EQ(actions[0].ActionCode, 0xFE);
  auto b = ReadTag(v2, ctx);
  for (auto& block : dynamic_cast<TSWFDefineButton2&>(*b).CondActions) {
    ASSERT_EQ(block.Count(), 1u);
    EXPECT_EQ(block[0].ActionCode, 0xFE);
  }
}

// The builder's hook reads the action elements when it is set.
TEST_F(Buttons, ActionsHook) {
  TXMLReadWriteSettings settings;
  std::vector<std::string> seen;
  // Records each element given to the hook as name:Event; pugixml yields an empty string for a
  // missing attribute.
  auto hook = [&](TSWFBasedButton&, XmlNode node, TXMLReadWriteSettings&) {
    seen.push_back(std::string(node.name()) + ":" + node.attribute("Event").value());
  };
  // The old button passes its EventActions element, and DefineButton2 passes each Actions child
  // but not <Other/>. With a File attribute, the EventActions element itself is passed.
  for (const char* text :
       {"<DefineButton ID='1'><EventActions><Play/></EventActions></DefineButton>",
        "<DefineButton2 ID='1'><EventActions><Actions Event='IdleToOverUp'><Play/></Actions>"
        "<Actions Event='OverUpToIdle'/><Other/></EventActions></DefineButton2>",
        "<DefineButton2 ID='1'><EventActions File='a.as'><Actions Event='IdleToOverUp'/></EventActions></DefineButton2>"}) {
    pugi::xml_document doc;
    LoadXmlString(doc, text);
    auto obj = CreateTag(TagCodeByName(doc.first_child().name()));
    static_cast<TSWFBasedButton&>(*obj).OnReadActions = hook;
    obj->ReadFromXML(doc.first_child(), settings);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"EventActions:", "Actions:IdleToOverUp", "Actions:OverUpToIdle",
                                            "EventActions:"}));
}

// Event actions go to external files like any action block, as XML or as
// byte code, and are read back from them.
TEST_F(Buttons, ExternalActionFiles) {
  // All four combinations write into the same temporary folder, and each must come back byte for
  // byte.
  TempDir dir("quorral_button_actions");
  const Bytes v1 = Tag(7, Concat({{1, 0}, kRecord1, {0}, {0x06, 0x00}}));
  const Bytes v2 = Tag(34, Concat({Button2Head(), {6, 0, 0x01, 0x00, 0x07, 0x00}, {0, 0, 0x02, 0x00, 0x06, 0x00}}));
  for (bool byteCode : {false, true}) {
    for (const Bytes& bytes : {v1, v2}) {
      SCOPED_TRACE(std::string(byteCode ? "byte code " : "XML ") + (bytes == v1 ? "DefineButton" : "DefineButton2"));
      TXMLReadWriteSettings settings;
      settings.SetBaseFolder(dir.path.string());
      // ExternalKinds is a bit set; only the actions bit is set, so event actions go to files
      // named through a File attribute.
      settings.ExternalKinds = 1 << mkActions;
      settings.ActionsAsByteCode = byteCode;
      auto obj = ReadTag(bytes);
      pugi::xml_document doc;
      XmlNode el = doc.append_child(TagName(obj->TagID).c_str());
      obj->WriteToXML(el, settings);
      std::string xml = NodeXmlText(el);
      EXPECT_NE(xml.find("File="), std::string::npos) << xml;
      auto back = CreateTag(obj->TagID);
      back->ReadFromXML(el, settings);
      EXPECT_EQ(WriteTag(*back), bytes);
    }
  }
}

// A button that cannot be read stays raw with the reason; the movie goes on.
TEST_F(Buttons, BrokenBodiesStayRaw) {
  struct Case {
    const char* name;
    Bytes tag;
    std::string message;
  };
  // ActionOffset 9 instead of 10 misses the byte after the records. A size of 2 cannot hold its
  // own size and condition fields, and 0x69 needs 36 bits but gets 16.
  const std::vector<Case> cases = {
      {"records without their end", Tag(7, {1, 0, 0x01, 2, 0, 1, 0, 0x00}), ""},
      {"block shorter than its fields", Tag(34, Concat({Button2Head(), {2, 0, 0x01, 0x00, 0x07, 0x00}})),
       "CondActionSize 2 is shorter than its own fields"},
      {"block running past the button", Tag(34, Concat({Button2Head(), {40, 0, 0x01, 0x00, 0x07, 0x00}})), ""},
      {"ActionOffset off the records", Tag(34, Concat({{3, 0, 0, 9, 0}, kRecord2, {0}, {0, 0, 0x01, 0x00, 0x00}})),
       "ActionOffset does not point right after the records"},
      {"sound slot cut short", Tag(17, {1, 0, 5, 0, 0x00}), ""},
      {"colour transform cut short", Tag(23, {1, 0, 0x69, 0x00}), ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The broken tag is followed by tag 9 with three bytes, a ShowFrame header (0x40 0x00) and
    // End. Four tags must therefore be read even when the first fails.
    Bytes movie = MovieOf(Concat({c.tag, Tag(9, {1, 2, 3}), {0x40, 0, 0, 0}}));
    TSWFStreamReader r;
    r.LoadFromStream(movie.data(), movie.size());
    r.ParseTags(true, true);
    ASSERT_EQ(r.TagCount(), 4u);
    auto* raw = dynamic_cast<TSWFByteCodeTag*>(r.TagInfo(0).TagObject());
    ASSERT_NE(raw, nullptr);
    EXPECT_TRUE(raw->FromError);
    // An empty message matches any description, so those rows only check that the tag stayed raw.
    EXPECT_NE(raw->Description.find(c.message), std::string::npos) << raw->Description;
    EXPECT_FALSE(r.TagInfo(1).TagObject()->IsRaw());
  }
}

// Renumbering reaches the button's id, its records' characters, and the
// colour transform and sounds that name the button.
TEST_F(Buttons, RenumberIds) {
  // The first two tags define ids 11 and 12, the button is 10, and the old button is 13 and names
  // 10 in its record. The cxform and sound tags refer to button 10, and the sound's second slot to
  // 12.
  Bytes movie = MovieOf(Concat({Tag(87, {11, 0, 0, 0, 0, 0}), Tag(14, {12, 0, 0x00, 0, 0, 0, 0}),
                                Tag(34, Concat({{10, 0, 0, 0, 0}, {0x01, 11, 0, 1, 0, 0x00, 0x00}, {0}})),
                                Tag(23, {10, 0, 0x00}), Tag(17, {10, 0, 0, 0, 12, 0, 0x00, 0, 0, 0, 0}),
                                Tag(7, Concat({{13, 0}, {0x01, 10, 0, 1, 0, 0x00}, {0, 0}})), {0, 0}}));
  TSWFStreamReader r;
  r.LoadFromStream(movie.data(), movie.size());
  r.ParseTags(true, true);
  // New ids follow the order of definition: 11 -> 200, 12 -> 201, 10 -> 202, 13 -> 203. 204 is
  // returned after these four.
  EXPECT_EQ(r.RenumberIds(200), 204);
  auto& b2 = dynamic_cast<TSWFDefineButton2&>(*r.TagInfo(2).TagObject());
  EXPECT_EQ(b2.ButtonId, 202);
  EXPECT_EQ(b2.Records[0].CharacterID, 200);
  EXPECT_EQ(dynamic_cast<TSWFDefineButtonCxform&>(*r.TagInfo(3).TagObject()).ButtonId, 202);
  auto& sound = dynamic_cast<TSWFDefineButtonSound&>(*r.TagInfo(4).TagObject());
  EXPECT_EQ(sound.ButtonId, 202);
  // Slot(1) is the second slot, which held sound 12.
  EXPECT_EQ(sound.Slot(1).ID, 201);
  auto& b1 = dynamic_cast<TSWFDefineButton&>(*r.TagInfo(5).TagObject());
  EXPECT_EQ(b1.ButtonId, 203);
  EXPECT_EQ(b1.Records[0].CharacterID, 202);
}

// Every button of the shared corpus decodes, with actions decoded and as byte code.
TEST_F(Buttons, CorpusTagsDecode) {
  // Runs once with actions decoded and once as byte code. The corpus must yield no raw tags and at
  // least one decoded tag for each of the four codes.
  for (bool parse : {true, false}) {
    auto report = DecodeCorpusTags({7, 34, 23, 17}, parse);
    if (!report.HasCorpus) GTEST_SKIP() << "no corpus beside the checkout";
    EXPECT_TRUE(report.Raw.empty()) << report.Text();
    for (int code : {7, 34, 23, 17}) EXPECT_GT(report.Decoded[code], 0) << TagName(code);
    std::cout << report.Text();
  }
}

}  // namespace
