// Sprites, placements with event handlers, and buttons of the movie builder:
// documents built and decoded again by our own reader, the builder's own
// operations, and the messages of broken documents.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "builder/actions.h"
#include "builder/convert.h"
#include "builder/display.h"
#include "builder/movie.h"
#include "swf/buttons.h"
#include "swf/display.h"
#include "swf/shapes.h"
#include "swf/sprites.h"
#include "tests/builder/built_movie.h"
#include "tests/swf/tag_bytes.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::testing;

namespace {

struct Built {
  std::vector<uint8_t> file;
  std::vector<std::string> warnings;
  std::string error;
};

Built Build(const fs::path& dir, const std::string& doc) {
  Built b;
  fs::path xml = dir / "doc.xml";
  std::ofstream(xml, std::ios::binary) << doc;
  fs::remove(dir / "doc_new.swf");
  TConvertCallbacks cb;
  cb.Warning = [&](const std::string& m) { b.warnings.push_back(m); };
  try {
    TConvertResult r = MakeExtendedSWF(xml.string(), cb);
    std::ifstream in(r.OutputFile, std::ios::binary);
    b.file.assign(std::istreambuf_iterator<char>(in), {});
  } catch (const std::exception& e) {
    b.error = e.what();
  }
  return b;
}

// A built movie decoded: its top-level tags, and the tags inside its sprites.
struct Movie : Tags {
  using Tags::Tags;
  TSWFDefineSprite* Sprite(uint16_t id) {
    for (auto* s : All<TSWFDefineSprite>())
      if (s->SpriteID == id) return s;
    return nullptr;
  }
};

std::vector<int> NestedCodes(const TSWFDefineSprite& s) {
  std::vector<int> c;
  for (auto& t : s.ControlTags) c.push_back(t->TagID);
  return c;
}

template <class T>
std::vector<T*> Nested(const TSWFDefineSprite& s) {
  std::vector<T*> v;
  for (auto& t : s.ControlTags)
    if (auto* p = dynamic_cast<T*>(t.get())) v.push_back(p);
  return v;
}

// Every id used (placed, started, recorded, given init actions) is defined
// earlier in the file, and defined once.
void ExpectIdsDefinedBeforeUse(TSWFStreamReader& r) {
  std::set<uint16_t> defined;
  for (auto& t : r.Tags()) {
    TSWFObject* obj = t->TagObject();
    if (!obj) continue;
    obj->VisitIdRefs([&](uint16_t& id) {
      if (id) {
        EXPECT_TRUE(defined.count(id)) << "id " << id << " used before it is defined (tag " << obj->TagID << ")";
      }
    });
    obj->VisitDefinedIds([&](uint16_t& id) { EXPECT_TRUE(defined.insert(id).second) << "id " << id << " twice"; });
  }
}

std::string Doc(const std::string& body, const std::string& attrs = "") {
  return "<?xml version=\"1.0\"?>\n<Flash XMax=\"100\" YMax=\"100\" FPS=\"12\" SystemCoord=\"Twips\"" + attrs +
         ">\n" + body + "\n</Flash>\n";
}

std::string ShapeXml(int id) {
  return "<DefineShape ID=\"" + std::to_string(id) +
         "\" XMax=\"200\" YMax=\"200\"><FillStyles><Solid Color=\"#00FF00\"/></FillStyles>"
         "<Edges><MoveTo Fill1=\"1\" X=\"0\" Y=\"0\"/><Line X=\"200\" Y=\"0\"/><Line X=\"0\" Y=\"200\"/>"
         "<Line X=\"-200\" Y=\"0\"/><Line X=\"0\" Y=\"-200\"/><End/></Edges></DefineShape>";
}

std::string SoundXml(int id) {
  return "<DefineSound ID=\"" + std::to_string(id) +
         "\" SoundFormat=\"3\" SoundRate=\"0\" SoundSize=\"true\" SoundType=\"false\" SampleCount=\"2\">00000000"
         "</DefineSound>";
}

const std::string kShape = ShapeXml(1);
const uint32_t kLoad = 1u << ceLoad, kEnterFrame = 1u << ceEnterFrame, kKeyPress = 1u << ceKeyPress;

class Sprites : public FreshContextTest {
protected:
  TempDir dir_{"sprites"};
};

// Each "Sprite" element becomes one DefineSprite with the tags and frames the
// document gives it; the tags of the movie around it are as listed.
TEST_F(Sprites, SpriteElementsGiveTheirTimelines) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<int> movie;   // top-level codes
    std::vector<int> sprite;  // codes inside the sprite with id 2
    int spriteFrames;
    int version;
  };
  const std::vector<Case> cases = {
      {"no frames give one", kShape + "<Sprite/>", {2, 39, 0}, {1, 0}, 1, 6},
      {"Depth places the sprite", kShape + "<Sprite Depth=\"3\"><Place ID=\"1\" Depth=\"1\"/></Sprite>",
       {2, 39, 26, 1, 0}, {26, 1, 0}, 1, 6},
      {"Repeat, Time at 12 fps, and Repeat 0",
       kShape + "<Sprite><Frame Repeat=\"2\"/><Frame Time=\"50\"/><Frame Repeat=\"0\"/></Sprite>", {2, 39, 0},
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, 9, 6},
      {"a label names one frame",
       kShape + "<Sprite><Frame Label=\"a\"/><Frame/><Frame Label=\"b\" Repeat=\"2\"/></Sprite>", {2, 39, 0},
       {43, 1, 1, 43, 1, 1, 0}, 4, 6},
      {"actions before the label; actions after the last frame close one more",
       kShape + "<Sprite><Actions><Stop/></Actions><Frame Label=\"x\"/><Actions><Play/></Actions></Sprite>",
       {2, 39, 0}, {12, 43, 1, 12, 1, 0}, 2, 6},
      {"init actions follow the sprite", kShape + "<Sprite><InitActions><Stop/></InitActions><Frame/></Sprite>",
       {2, 39, 59, 0}, {1, 0}, 1, 6},
      {"place, remove by depth and by name, start a sound",
       kShape + SoundXml(5) +
           "<Sprite><Place ID=\"1\" Depth=\"4\"/><Frame/><Remove Depth=\"4\"/><Remove Depth=\"0\"/>"
           "<StartSound ID=\"5\"/><Frame/></Sprite>",
       {2, 14, 39, 0}, {26, 1, 28, 15, 1, 0}, 2, 6},
      {"filters inside a sprite raise the movie to 8",
       kShape + "<Sprite><Place ID=\"1\" Depth=\"1\"><Filters><Blur BlurX=\"2\" BlurY=\"2\"/></Filters></Place>"
                "</Sprite>",
       {2, 39, 0}, {70, 1, 0}, 1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = c.body;
    // the sound, where there is one, is character 5: the sprite is 2
    Built b = Build(dir_.path, Doc(body));
    ASSERT_EQ(b.error, "");
    EXPECT_TRUE(b.warnings.empty()) << b.warnings[0];
    Movie m(b.file);
    EXPECT_EQ(m.Codes(), c.movie);
    EXPECT_EQ(m.reader.Version, c.version);
    TSWFDefineSprite* s = m.Sprite(2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(NestedCodes(*s), c.sprite);
    EXPECT_EQ(s->FrameCount, c.spriteFrames);
    ExpectIdsDefinedBeforeUse(m.reader);
    for (auto* init : m.All<TSWFDoInitAction>()) EXPECT_EQ(init->SpriteID, 2);
  }
}

// Event handlers on a placed sprite: the events decode as written, with the
// event sets of the version the movie ends up with.
TEST_F(Sprites, ClipEventsFollowTheMovieVersion) {
  struct Case {
    const char* name;
    std::string events;  // the "Actions" children of "EventActions"
    std::string extra;   // elements after the placement
    int version;
    std::vector<uint32_t> records;
  };
  const std::vector<Case> cases = {
      {"16-bit events at 5", "<Actions Event=\"load, EnterFrame\"><Stop/></Actions>", "", 5,
       {kLoad | kEnterFrame}},
      {"a key press needs 6", "<Actions Event=\"Load\"/><Actions KeyCode=\"13\"><Play/></Actions>", "", 6,
       {kLoad, kKeyPress}},
      {"written for the final version, raised by a later placement",
       "<Actions Event=\"EnterFrame\"><Stop/></Actions>",
       "<Place ID=\"1\" Depth=\"9\" BlendMode=\"3\"/>", 8, {kEnterFrame}},
  };
  // the handlers' placement at movie level, and inside a sprite (id 3)
  for (bool nested : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (nested ? ", in a sprite" : ""));
      std::string place = "<Place IDStr=\"clip\" Depth=\"2\" Name=\"c\"><EventActions>" + c.events +
                          "</EventActions></Place>";
      if (nested) place = "<Sprite>" + place + "</Sprite>";
      std::string doc = Doc(kShape + "<Sprite IDStr=\"clip\"><Place ID=\"1\" Depth=\"1\"/></Sprite>" + place +
                                c.extra + "<Frame/>",
                            " Version=\"5\" Compressed=\"false\"");
      Built b = Build(dir_.path, doc);
      ASSERT_EQ(b.error, "");
      Movie m(b.file);
      EXPECT_EQ(m.reader.Version, c.version);
      // no wrapper: the sprite takes the handlers itself
      EXPECT_EQ(m.All<TSWFDefineSprite>().size(), nested ? 2u : 1u);
      TSWFPlaceObject2* p = nullptr;
      for (auto* q : nested ? Nested<TSWFPlaceObject2>(*m.Sprite(3)) : m.All<TSWFPlaceObject2>())
        if (q->Depth == 2) p = q;
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->CharacterId, 2);
      EXPECT_EQ(p->Name(), "c");
      ASSERT_TRUE(p->HasClipActions);
      auto& recs = p->ClipActionsValue().Records;
      ASSERT_EQ(recs.size(), c.records.size());
      uint32_t all = 0;
      for (size_t i = 0; i < recs.size(); ++i) {
        EXPECT_EQ(recs[i]->EventFlags, c.records[i]) << i;
        all |= c.records[i];
      }
      EXPECT_EQ(p->ClipActionsValue().AllEventFlags, all);
      if (c.records.back() == kKeyPress) {
        EXPECT_EQ(recs.back()->KeyCode(), 13);
      }
      // the same document gives the same bytes
      EXPECT_EQ(Build(dir_.path, doc).file, b.file);
    }
}

// Handlers on a shape: the shape goes into a sprite of its own (matrix and
// all), and the placement of that sprite has the name and the handlers; at
// movie level and inside a sprite.
TEST_F(Sprites, HandlersOnAShapeWrapIt) {
  const std::string place =
      "<Place ID=\"1\" Depth=\"3\" Name=\"hero\"><Matrix X=\"40\" Y=\"60\"/>"
      "<EventActions><Actions Event=\"Load\"><Stop/></Actions></EventActions></Place>";
  struct Case {
    const char* name;
    std::string body;
    uint16_t wrapper;  // id of the wrapping sprite
    uint16_t outer;    // the sprite holding the outer placement, 0 the movie
  };
  const Case cases[] = {
      {"at movie level", kShape + place, 2, 0},
      {"inside a sprite", kShape + "<Sprite>" + place + "</Sprite>", 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built b = Build(dir_.path, Doc(c.body + "<Frame/>"));
    ASSERT_EQ(b.error, "");
    Movie m(b.file);
    ExpectIdsDefinedBeforeUse(m.reader);
    TSWFDefineSprite* w = m.Sprite(c.wrapper);
    ASSERT_NE(w, nullptr);
    auto inner = Nested<TSWFPlaceObject2>(*w);
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(inner[0]->CharacterId, 1);
    EXPECT_EQ(inner[0]->MatrixValue().TranslateX, 40);
    EXPECT_EQ(inner[0]->MatrixValue().TranslateY, 60);
    EXPECT_FALSE(inner[0]->HasName);
    EXPECT_FALSE(inner[0]->HasClipActions);
    std::vector<TSWFPlaceObject2*> outers =
        c.outer ? Nested<TSWFPlaceObject2>(*m.Sprite(c.outer)) : m.All<TSWFPlaceObject2>();
    ASSERT_EQ(outers.size(), 1u);
    TSWFPlaceObject2* o = outers[0];
    EXPECT_EQ(o->CharacterId, c.wrapper);
    EXPECT_EQ(o->Depth, 3);
    EXPECT_EQ(o->Name(), "hero");
    EXPECT_FALSE(o->HasMatrix);
    ASSERT_TRUE(o->HasClipActions);
    ASSERT_EQ(o->ClipActionsValue().Records.size(), 1u);
    EXPECT_EQ(o->ClipActionsValue().Records[0]->EventFlags, kLoad);
  }
}

// Buttons: records (by id and by name), conditions, and the sounds of the slots.
TEST_F(Sprites, ButtonsWithRecordsConditionsAndSounds) {
  // no builder sound exists yet to carry a name: a named sprite stands in for one
  std::string doc = Doc(kShape + SoundXml(2) + "<Sprite IDStr=\"snd\"/>" +
                        "<Sprite IDStr=\"face\"><Place ID=\"1\" Depth=\"1\"/></Sprite>"
                        "<Button IDStr=\"b\" SndPress=\"2\" SndRollOverStr=\"snd\" Depth=\"7\" TrackAsMenu=\"true\">"
                        "<ButtonRecord ID=\"1\" Depth=\"1\" State=\"Up, Over\"/>"
                        "<ButtonRecord IDStr=\"face\" Depth=\"2\" State=\"HitTest\"/>"
                        "<EventActions><Actions Event=\"OverDownToOverUp\"><Stop/></Actions></EventActions>"
                        "<Actions Event=\"IdleToOverUp\" KeyCode=\"9\"><Play/></Actions>"
                        "<Actions><Stop/></Actions>"
                        "</Button><Frame/>");
  Built b = Build(dir_.path, doc);
  ASSERT_EQ(b.error, "");
  Movie m(b.file);
  ExpectIdsDefinedBeforeUse(m.reader);
  auto buttons = m.All<TSWFDefineButton2>();
  ASSERT_EQ(buttons.size(), 1u);
  TSWFDefineButton2& bt = *buttons[0];
  EXPECT_TRUE(bt.TrackAsMenu);
  ASSERT_EQ(bt.Records.size(), 2u);
  EXPECT_EQ(bt.Records[0].CharacterID, 1);
  EXPECT_EQ(bt.Records[0].ButtonState, TSWFButtonRecord::kUp | TSWFButtonRecord::kOver);
  EXPECT_EQ(bt.Records[1].CharacterID, 4);  // the sprite "face"
  ASSERT_EQ(bt.CondActions.size(), 2u);
  EXPECT_EQ(bt.CondActions[0].Conditions, beOverDownToOverUp);
  EXPECT_EQ(bt.CondActions[1].Conditions, beIdleToOverUp);
  EXPECT_EQ(bt.CondActions[1].KeyCode, 9);
  EXPECT_EQ(bt.CondActions[1].Count(), 2u);  // Play, then the Stop of the plain "Actions"
  auto sounds = m.All<TSWFDefineButtonSound>();
  ASSERT_EQ(sounds.size(), 1u);
  EXPECT_EQ(sounds[0]->ButtonId, bt.ButtonId);
  EXPECT_TRUE(sounds[0]->SlotUsed(2));  // press: OverUpToOverDown
  EXPECT_EQ(sounds[0]->Slot(2).ID, 2);
  EXPECT_EQ(sounds[0]->Slot(1).ID, 3);  // roll over: IdleToOverUp, by name
  EXPECT_FALSE(sounds[0]->SlotUsed(0));
  EXPECT_FALSE(sounds[0]->SlotUsed(3));
  auto places = m.All<TSWFPlaceObject2>();
  ASSERT_EQ(places.size(), 1u);
  EXPECT_EQ(places[0]->CharacterId, bt.ButtonId);
  EXPECT_EQ(places[0]->Depth, 7);

  // "Advance" false: a DefineButton with plain actions, and version 1 rules
  Built old = Build(dir_.path, Doc(kShape + "<Button Advance=\"false\"><ButtonRecord ID=\"1\" Depth=\"1\" "
                                            "State=\"Up\"/><Actions><Stop/></Actions></Button>",
                                   " Version=\"3\" Compressed=\"false\""));
  ASSERT_EQ(old.error, "");
  Movie mo(old.file);
  EXPECT_EQ(mo.Codes(), (std::vector<int>{2, 7, 0}));
  EXPECT_EQ(mo.reader.Version, 3);
  ASSERT_EQ(mo.All<TSWFDefineButton>().size(), 1u);
  EXPECT_EQ(mo.All<TSWFDefineButton>()[0]->Actions.Count(), 1u);
}

// The builder's own operations: masks, moving definitions before the sprite
// that places them (with what they use), and the version a sprite needs.
TEST_F(Sprites, BuilderOperations) {
  TFlashMovie m(0, 0, 100, 100, 12);
  auto shapeTag = [&](uint16_t id) {
    auto t = std::make_unique<TSWFDefineShape>();
    t->ShapeId = id;
    m.ReserveCharacterId(id, "a test");
    return m.Add(std::move(t));
  };
  // a sprite placing another made after it: the other moves before it, and
  // the shape the other places along with it
  TFlashSprite* outer = m.AddSprite();  // 1
  shapeTag(2);
  TFlashSprite* inner = m.AddSprite();  // 3
  inner->PlaceEmpty(1)->SetCharacterId(2);
  outer->Place(inner, 1);
  // a mask: a new sprite with the mask at depth 1 clipping depth 2
  TFlashSprite* masked = m.AddSprite();  // 4
  TFlashSprite* mask = m.AddSprite();    // 5
  mask->ShowFrame();
  masked->PlaceMasked(inner, mask, 3);  // the new sprite is 6
  m.PlaceObject(outer, 1);
  m.PlaceObject(masked, 2);
  m.ShowFrame();
  EXPECT_EQ(outer->MinVersion(), 3);
  outer->InitActions().Stop();
  EXPECT_EQ(outer->MinVersion(), 6);

  TFlashPlaceObject* p = inner->PlaceEmpty(2);
  p->ClipActionScript(ceEnterFrame).Stop();
  EXPECT_EQ(p->MinVersion(), 5);
  p->ClipAction(ceDragOut);
  EXPECT_EQ(p->MinVersion(), 6);
  p->ClipActionScript(ceLoad).PushInt(1);
  p->ClipActionScript(ceLoad).PushString("x");
  p->ClipActionScript(ceLoad).DefineFunction2("f", std::vector<std::string>{}, 0);
  EXPECT_EQ(p->MinVersion(), 7);  // the handlers' own actions count
  p->Filters().AddFilter(1);
  EXPECT_EQ(p->MinVersion(), 8);
  EXPECT_FALSE(p->CompileActions("onClipEvent(nowhere){}"));
  EXPECT_FALSE(m.CompileMessages().empty());

  m.MakeData();
  std::vector<uint8_t> file;
  m.SaveToStream(file);
  Movie d(file);
  EXPECT_EQ(d.reader.Version, 8);
  ExpectIdsDefinedBeforeUse(d.reader);
  TSWFDefineSprite* wrap = d.Sprite(6);
  ASSERT_NE(wrap, nullptr);
  auto places = Nested<TSWFPlaceObject2>(*wrap);
  ASSERT_EQ(places.size(), 2u);
  EXPECT_EQ(places[0]->Depth, 1);
  EXPECT_EQ(places[0]->CharacterId, 5);
  EXPECT_TRUE(places[0]->HasClipDepth);
  EXPECT_EQ(places[0]->ClipDepth(), 2);
  EXPECT_EQ(places[1]->Depth, 2);
  EXPECT_EQ(places[1]->CharacterId, 3);
  auto in3 = Nested<TSWFPlaceObject3>(*d.Sprite(3));
  ASSERT_EQ(in3.size(), 1u);
  EXPECT_EQ(in3[0]->ClipActionsValue().Records.size(), 3u);
  ASSERT_EQ(d.All<TSWFDoInitAction>().size(), 1u);
  EXPECT_EQ(d.All<TSWFDoInitAction>()[0]->SpriteID, 1);

  // only timeline tags go into a sprite
  EXPECT_THROW(outer->Add(std::make_unique<TSWFDefineShape>()), EConvertError);
  EXPECT_THROW(outer->Add(std::make_unique<TFlashSprite>(&m)), EConvertError);
  // a sprite in itself, directly or through another
  EXPECT_THROW(outer->Place(outer, 5), EConvertError);
  EXPECT_THROW(inner->Place(outer, 5), EConvertError);
}

// A long chain of sprites, each placing the one before: built, every id
// defined before use; closing the chain into a ring is an error.
TEST_F(Sprites, LongChainsOfSprites) {
  const int n = 1000;
  std::string body = kShape + "<Sprite ID=\"2\"><Place ID=\"1\" Depth=\"1\"/></Sprite>";
  for (int i = 3; i <= n; ++i)
    body += "<Sprite ID=\"" + std::to_string(i) + "\"><Place ID=\"" + std::to_string(i - 1) + "\" Depth=\"1\"/></Sprite>";
  Built b = Build(dir_.path, Doc(body + "<Place ID=\"" + std::to_string(n) + "\" Depth=\"1\"/>"));
  ASSERT_EQ(b.error, "");
  Movie m(b.file);
  EXPECT_EQ(m.All<TSWFDefineSprite>().size(), size_t(n - 1));
  ExpectIdsDefinedBeforeUse(m.reader);

  std::string ring = body;
  ring.replace(ring.find("<Place ID=\"1\""), 13, "<Place ID=\"" + std::to_string(n) + "\"");
  Built r = Build(dir_.path, Doc(ring + "<Sprite ID=\"" + std::to_string(n + 1) + "\"/>"));
  EXPECT_NE(r.error.find("sprite " + std::to_string(n) + " would hold itself"), std::string::npos)
      << r.error.substr(0, 300);
}

// Broken documents: the message names the element, and the child inside a sprite.
TEST_F(Sprites, BrokenDocuments) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> message;  // all in the error
  };
  const std::vector<Case> cases = {
      {"unknown IDStr in a sprite's Place", "<Sprite>\n<Frame/><Place IDStr=\"nobody\" Depth=\"1\"/></Sprite>",
       {"element 1 <Sprite> (line 3)", "child 2 <Place> (line 4)", "IDStr \"nobody\""}},
      {"unknown IDStr in a sprite's Remove", "<Sprite><Remove IDStr=\"nobody\"/></Sprite>", {"IDStr \"nobody\""}},
      {"unknown IDStr in a sprite's StartSound", "<Sprite><StartSound IDStr=\"nobody\"/></Sprite>",
       {"<StartSound>", "IDStr \"nobody\""}},
      {"unknown sound name of a button", "<Button SndReleaseStr=\"nobody\"/>", {"<Button>", "IDStr \"nobody\""}},
      {"unknown record name of a button",
       kShape + "<Button><ButtonRecord IDStr=\"nobody\" Depth=\"1\" State=\"Up\"/></Button>", {"IDStr \"nobody\""}},
      {"a sprite placing itself", "<Sprite IDStr=\"s\"><Place IDStr=\"s\" Depth=\"1\"/></Sprite>",
       {"child 1 <Place>", "itself", "1 -> 1"}},
      {"sprites placing each other", "<Sprite ID=\"10\"><Place ID=\"11\" Depth=\"1\"/></Sprite>"
                                     "<Sprite ID=\"11\"><Place ID=\"10\" Depth=\"1\"/></Sprite>",
       {"element 2 <Sprite>", "11 -> 10 -> 11"}},
      {"a bad Frame in a sprite", "<Sprite><Frame Repeat=\"-2\"/></Sprite>", {"<Frame>", "Repeat"}},
      {"too many frames in a sprite", "<Sprite><Frame Repeat=\"65535\"/><Frame/></Sprite>", {"65535"}},
      {"byte code as event actions",
       "<Sprite IDStr=\"s\"/><Place IDStr=\"s\" Depth=\"1\"><EventActions FileType=\"bytecode\">07</EventActions>"
       "</Place>",
       {"<Place>", "FileType"}},
      {"a handler for no event",
       "<Sprite IDStr=\"s\"/><Place IDStr=\"s\" Depth=\"1\"><EventActions><Actions><Stop/></Actions></EventActions>"
       "</Place>",
       {"<Place>", "names no event"}},
      {"video in a sprite naming nothing", "<Sprite><PlaceVideo IDStr=\"v\" Depth=\"1\"/></Sprite>", {"<PlaceVideo>", "\"v\""}},
      {"stream sound in a sprite", "<Sprite><BackgroundSound File=\"a.mp3\"/></Sprite>", {"<BackgroundSound>"}},
      {"plain actions of a button with no block",
       "<Button><Actions><Stop/></Actions></Button>", {"<Button>", "\"Event\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built b = Build(dir_.path, Doc(c.body));
    EXPECT_FALSE(fs::exists(dir_.path / "doc_new.swf"));
    for (auto& part : c.message) EXPECT_NE(b.error.find(part), std::string::npos) << b.error;
  }

  // an element with no meaning in a sprite is reported by name and left out
  Built w = Build(dir_.path, Doc(kShape + "<Sprite><Shape/><Frame/></Sprite>"));
  ASSERT_EQ(w.error, "");
  ASSERT_EQ(w.warnings.size(), 1u);
  EXPECT_NE(w.warnings[0].find("<Shape>"), std::string::npos) << w.warnings[0];
  Movie m(w.file);
  EXPECT_EQ(NestedCodes(*m.Sprite(2)), (std::vector<int>{1, 0}));
}

}  // namespace
