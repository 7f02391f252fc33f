// Movies built from extended documents, proven by playing them: placements
// moved and removed over frames, actions in each form, imported movies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "builder/convert.h"
#include "tests/player/player_cases.h"
#include "tests/swf/tag_bytes.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::testing;

namespace {

const fs::path kFixtures = QUORRAL_FIXTURES;

class BuilderPlayer : public FreshContextTest {
protected:
  TempDir dir_{"builder-player"};

  // Builds the document and hands the movie to the player checks.
  void Case(const std::string& name, const std::string& doc, const TPlayerChecks& checks) {
    fs::path xml = dir_.path / (name + ".xml");
    std::ofstream(xml, std::ios::binary) << doc;
    std::vector<std::string> warnings;
    TConvertCallbacks cb;
    cb.Warning = [&](const std::string& m) { warnings.push_back(m); };
    TConvertResult r = MakeExtendedSWF(xml.string(), cb);
    EXPECT_TRUE(warnings.empty()) << warnings[0];
    AddPlayerCase("builder_" + name, fs::path(r.OutputFile), checks);
  }
};

// A 20 px red square in pixels: the plain shape is read in the document's unit.
const std::string kSquare =
    "<DefineShape ID=\"1\" XMax=\"20\" YMax=\"20\"><FillStyles><Solid Color=\"#FF0000\"/></FillStyles>"
    "<Edges><MoveTo Fill1=\"1\" X=\"0\" Y=\"0\"/><Line X=\"20\" Y=\"0\"/><Line X=\"0\" Y=\"20\"/>"
    "<Line X=\"-20\" Y=\"0\"/><Line X=\"0\" Y=\"-20\"/><End/></Edges></DefineShape>";

TEST_F(BuilderPlayer, PlacementsMoveAndGoOverFrames) {
  Case("place_move_remove",
       "<Flash XMax=\"100\" YMax=\"100\" FPS=\"12\" SystemCoord=\"Pix\" BgColor=\"#FFFFFF\">" + kSquare +
           "<Place ID=\"1\" Depth=\"1\"><Matrix X=\"10\" Y=\"10\"/></Place>"
           "<Frame/>"
           "<Place Depth=\"1\" RemoveDepth=\"true\"><Matrix X=\"60\" Y=\"10\"/></Place>"
           "<Frame/>"
           "<Remove Depth=\"1\"/>"
           "<Actions><Stop/></Actions>"
           "<Frame/></Flash>",
       {.probes = {{.frame = 1, .x = 20, .y = 20, .rgb = 0xFF0000},
                   {.frame = 1, .x = 70, .y = 20, .rgb = 0xFFFFFF},
                   {.frame = 2, .x = 20, .y = 20, .rgb = 0xFFFFFF},
                   {.frame = 2, .x = 70, .y = 20, .rgb = 0xFF0000},
                   {.frame = 3, .x = 70, .y = 20, .rgb = 0xFFFFFF},
                   {.frame = 3, .x = 50, .y = 80, .rgb = 0xFFFFFF}}});
}

TEST_F(BuilderPlayer, ActionsInEachFormTrace) {
  std::ofstream(dir_.path / "two.xml") << "<Actions><Push><Variable Type=\"str\">two</Variable></Push><Trace/></Actions>";
  Case("actions_forms",
       "<Flash XMax=\"100\" YMax=\"100\" FPS=\"12\" Version=\"6\">"
       "<Actions><Push><Variable Type=\"str\">one</Variable></Push><Trace/></Actions><Frame/>"
       "<Actions FileType=\"XML\" File=\"two.xml\"/><Frame/>"
       // Push "three", Trace, then fscommand("quit")
       "<Actions FileType=\"bytecode\">9607000074687265650026</Actions>"
       "<Actions><GetUrl URL=\"FSCommand:quit\" Target=\"\"/></Actions><Frame/></Flash>",
       {.trace = "one\ntwo\nthree\n"});
}

// ActionScript in the document and in a file beside it, compiled into the frames' actions.
TEST_F(BuilderPlayer, ActionScriptFramesTrace) {
  std::ofstream(dir_.path / "script.as") << "trace(\"from \" + \"file\");\nstop();\n";
  Case("actions_script",
       "<Flash XMax=\"100\" YMax=\"100\" FPS=\"12\" Version=\"8\">"
       "<Actions CodeType=\"AS\">var a = 6;\nfunction twice(x) { return x * 2; }\ntrace(\"as \" + twice(a * 3.5));</Actions>"
       "<Frame/><Actions FileType=\"AS\" File=\"script.as\"/><Frame/></Flash>",
       {.trace = "as 42\nfrom file\n"});
}

// ActionScript 2 classes in a document: one declared in a frame script, one in
// a class file beside the document; their code runs from init actions before
// the frames and the clip handler that use them, as "#initclip" code does.
TEST_F(BuilderPlayer, ActionScriptClassesTrace) {
  std::ofstream(dir_.path / "Counter.as") << "class Counter {\n  var total:Number = 0;\n"
                                             "  function add(n:Number):Void { total += n; }\n}\n";
  Case("actions_classes",
       "<Flash XMax=\"100\" YMax=\"100\" FPS=\"12\" Version=\"8\">"
       "<Actions CodeType=\"AS\">#initclip\ntrace(\"init\");\n#endinitclip\n</Actions>"
       "<Actions CodeType=\"AS\">class Greeter {\n  var name:String;\n"
       "  function Greeter(n:String) { name = n; }\n  function hi():String { return \"hi \" + name; }\n}\n"
       "var c:Counter = new Counter();\nc.add(2);\nc.add(3);\n"
       "trace(new Greeter(\"frame\").hi() + \" \" + c.total);</Actions>"
       "<Frame/>"
       "<Sprite IDStr=\"clip\"/>"
       "<Place IDStr=\"clip\" Depth=\"1\"><EventActions CodeType=\"AS\">"
       "onClipEvent (load) { trace(new Greeter(\"clip\").hi() + \" \" + (new Counter() instanceof Counter)); }"
       "</EventActions></Place>"
       "<Frame/><Actions CodeType=\"AS\">stop();</Actions><Frame/></Flash>",
       {.trace = "init\nhi frame 5\nhi clip true\n"});
}

// An imported movie: its frame in ROOT mode, and as a sprite placed by name.
TEST_F(BuilderPlayer, ImportedMoviesShow) {
  fs::copy_file(kFixtures / "sample.swf", dir_.path / "sample.swf");
  // the sample: a 100 px red square at (200, 150) on a 550 x 400 stage
  Case("import_root",
       "<Flash XMax=\"550\" YMax=\"400\" FPS=\"24\" SystemCoord=\"Pix\" BgColor=\"#FFFFFF\">"
       "<ExternalSWF File=\"sample.swf\" Type=\"ROOT\"/></Flash>",
       {.probes = {{.frame = 1, .x = 250, .y = 200, .rgb = 0xFF0000}, {.frame = 1, .x = 50, .y = 50, .rgb = 0xFFFFFF}}});
  Case("import_sprite",
       "<Flash XMax=\"550\" YMax=\"400\" FPS=\"24\" SystemCoord=\"Pix\" BgColor=\"#FFFFFF\">"
       "<ExternalSWF File=\"sample.swf\" Type=\"SPRITE\" IDStr=\"clip\"/>"
       "<Place IDStr=\"clip\" Depth=\"3\"><Matrix X=\"100\" Y=\"0\"/></Place><Frame/></Flash>",
       {.probes = {{.frame = 1, .x = 350, .y = 200, .rgb = 0xFF0000}, {.frame = 1, .x = 250, .y = 170, .rgb = 0xFFFFFF}}});
}

}  // namespace
