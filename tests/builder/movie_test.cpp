// The movie builder: extended documents built and read back by our own reader,
// the frame, id and import rules, and the messages of broken documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "builder/actions.h"
#include "builder/convert.h"
#include "builder/display.h"
#include "builder/movie.h"
#include "swf/actions.h"
#include "swf/fonts.h"
#include "swf/sprites.h"
#include "swf/statictext.h"
#include "tests/builder/built_movie.h"
#include "tests/swf/tag_bytes.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::testing;

namespace {

// The directory named by QUORRAL_FIXTURES; sample.swf is copied from it into a test's temporary
// directory, beside the document that imports it by a bare file name.
const fs::path kFixtures = QUORRAL_FIXTURES;
// Root of the corpus movies named by QUORRAL_CORPUS; the tests that read it skip themselves when
// it or their movie is absent.
const fs::path kCorpus = QUORRAL_CORPUS;

// Outcome of one build. When MakeExtendedSWF throws, error holds the message and file, version,
// frames and compressed keep their empty or zero defaults.
struct Built {
  std::vector<uint8_t> file;
  std::vector<std::string> warnings;
  std::string error;  // a failure that ended the build
  int version = 0;
  int frames = 0;
  bool compressed = false;
};

// Writes the document into `dir` and builds it as the command line does.
Built Build(const fs::path& dir, const std::string& doc, const std::string& name = "doc.xml") {
  Built b;
  fs::path xml = dir / name;
  std::ofstream(xml, std::ios::binary) << doc;
  TConvertCallbacks cb;
  // Warnings are collected rather than failing here, so each test decides whether a warning is
  // expected: BrokenDocuments wants one, most tests want none.
  cb.Warning = [&](const std::string& m) { b.warnings.push_back(m); };
  // Any std::exception is turned into b.error instead of escaping, which lets fatal cases be
  // checked by message.
  try {
    TConvertResult r = MakeExtendedSWF(xml.string(), cb);
    std::ifstream in(r.OutputFile, std::ios::binary);
    // The whole output file is read so byte-for-byte comparisons and Tags parsing work on exactly
    // what was written.
    b.file.assign(std::istreambuf_iterator<char>(in), {});
    TSWFStreamReader reader;
    // A copy is handed to the reader so b.file stays intact for the caller.
    reader.LoadFromBuffer(std::vector<uint8_t>(b.file));
    b.version = reader.Version;
    b.frames = reader.FrameCount;
    b.compressed = reader.Compressed;
  } catch (const std::exception& e) {
    b.error = e.what();
  }
  return b;
}


std::string Doc(const std::string& body, const std::string& root = "Flash", const std::string& attrs = "") {
  return "<?xml version=\"1.0\"?>\n<" + root + " XMax=\"100\" YMax=\"100\" FPS=\"24\" SystemCoord=\"Twips\"" + attrs +
         ">\n" + body + "\n</" + root + ">\n";
}

// A filled green 200 by 200 square with the given id, in the twips that Doc sets; repeating an id
// provokes the duplicate-id warning, and a distant id such as 500 checks that imported ids do not
// collide.
std::string ShapeXml(int id) {
  return "<DefineShape ID=\"" + std::to_string(id) +
         "\" XMax=\"200\" YMax=\"200\"><FillStyles><Solid Color=\"#00FF00\"/></FillStyles>"
         "<Edges><MoveTo Fill1=\"1\" X=\"0\" Y=\"0\"/><Line X=\"200\" Y=\"0\"/><Line X=\"0\" Y=\"200\"/>"
         "<Line X=\"-200\" Y=\"0\"/><Line X=\"0\" Y=\"-200\"/><End/></Edges></DefineShape>";
}

const std::string kShape = ShapeXml(1);

// Each test gets its own temporary directory, so documents, imports and outputs of different tests
// never meet.
class Builder : public FreshContextTest {
protected:
  TempDir dir_{"builder"};
};

// Each document is built and read back; the tag codes, the frame count and
// the version must be as listed.
TEST_F(Builder, DocumentsGiveTheTagsAndFramesTheySay) {
  // codes lists every tag code of the built file in order, ending with the End tag 0; frames,
  // version and compressed are read back from the header.
  struct Case {
    const char* name;
    std::string doc;
    std::vector<int> codes;
    int frames;
    int version;
    bool compressed;
  };
  // Worked cases: a movie with no attributes is version 6 and compressed while an SWF root is not;
  // Time 50 at 24 fps gives twelve ShowFrame tags; pending actions or a lone placement get a
  // closing frame, bare definitions get none; BlendMode turns PlaceObject2 (26) into PlaceObject3
  // (70) and raises the version to 8.
  const std::vector<Case> cases = {
      {"empty movie", Doc(""), {0}, 0, 6, true},
      {"SWF root is not compressed", Doc("", "SWF", " Version=\"5\""), {0}, 0, 5, false},
      {"Compressed given", Doc("", "Flash", " Compressed=\"false\" Version=\"4\""), {0}, 0, 4, false},
      {"background colour", Doc("", "Flash", " BgColor=\"#102030\""), {9, 0}, 0, 6, true},
      {"placement without a frame gets one", Doc(kShape + "<Place ID=\"1\" Depth=\"1\"/>"), {2, 26, 1, 0}, 1, 6, true},
      {"definitions alone get no frame", Doc(kShape), {2, 0}, 0, 6, true},
      {"Repeat 0 is one frame", Doc("<Frame Repeat=\"0\"/>"), {1, 0}, 1, 6, true},
      {"Repeat 3", Doc("<Frame Repeat=\"3\"/>"), {1, 1, 1, 0}, 3, 6, true},
      {"Time 50 at 24 fps is 12 frames", Doc("<Frame Time=\"50\"/>"), [] {
         // Twelve ShowFrame codes followed by the End tag.
         std::vector<int> v(12, 1);
         v.push_back(0);
         return v;
       }(), 12, 6, true},
      {"label then actions before the frame",
       Doc("<Actions><Stop/></Actions><Frame Label=\"a\"/>"), {43, 12, 1, 0}, 1, 6, true},
      {"pending actions close a last frame", Doc("<Frame/><Actions><Play/></Actions>"), {1, 12, 1, 0}, 2, 6, true},
      {"and go before a trailing End", Doc("<Frame Label=\"x\"/><Frame Label=\"y\"/><End/>"), {43, 1, 43, 1, 0}, 2, 6,
       true},
      {"a placement and a plain End", Doc(kShape + "<Place ID=\"1\" Depth=\"1\"/><End/>"), {2, 26, 1, 0}, 1, 6, true},
      {"names in any case", Doc("<FRAME/><frame Label=\"l\"/><fRaMe Label=\"m\"/>"), {1, 43, 1, 43, 1, 0}, 3, 6, true},
      {"InitActions at movie level give nothing", Doc("<InitActions><Stop/></InitActions>"), {0}, 0, 6, true},
      {"remove by depth", Doc(kShape + "<Place ID=\"1\" Depth=\"5\"/><Frame/><Remove Depth=\"5\"/><Frame/>"),
       {2, 26, 1, 28, 1, 0}, 2, 6, true},
      {"blend mode raises the version", Doc(kShape + "<Place ID=\"1\" Depth=\"1\" BlendMode=\"3\"/><Frame/>"),
       {2, 70, 1, 0}, 1, 8, true},
      {"StartSound by id (plain element name too)", Doc("<StartSound ID=\"7\"/><Frame/>"), {15, 1, 0}, 1, 6, true},
      {"a class used gets a sprite with init actions ahead of the frame code",
       Doc("<Actions CodeType=\"AS\">class K { function f() { return 1; } }\nvar k = new K();</Actions><Frame/>"),
       {39, 59, 12, 1, 0}, 1, 6, true},
      {"#initclip code too", Doc("<Actions CodeType=\"AS\">#initclip\nx = 1;\n#endinitclip</Actions><Frame/>"),
       {39, 59, 12, 1, 0}, 1, 6, true},
  };
  // SCOPED_TRACE names the case in any failure; note that ASSERT_EQ on the error returns from the
  // whole test, so later cases are not run after a failed build.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built b = Build(dir_.path, c.doc);
    ASSERT_EQ(b.error, "");
    // The streamed warnings[0] is only evaluated when the expectation fails, that is when the
    // vector is not empty.
    EXPECT_TRUE(b.warnings.empty()) << b.warnings[0];
    Tags t(b.file);
    EXPECT_EQ(t.Codes(), c.codes);
    EXPECT_EQ(b.frames, c.frames);
    EXPECT_EQ(b.version, c.version);
    EXPECT_EQ(b.compressed, c.compressed);
  }
}

// The same document always gives the same bytes.
TEST_F(Builder, SameDocumentSameBytes) {
  // The import is included so the byte comparison also covers the renumbering of imported ids.
  fs::copy_file(kFixtures / "sample.swf", dir_.path / "a.swf");
  std::string doc = Doc(kShape + "<ExternalSWF File=\"a.swf\" Type=\"SPRITE\" IDStr=\"clip\"/>"
                                 "<Place IDStr=\"clip\" Depth=\"2\"/><Frame Label=\"f\"/>");
  Built a = Build(dir_.path, doc), b = Build(dir_.path, doc);
  ASSERT_EQ(a.error, "");
  // Guards against two empty files comparing equal.
  EXPECT_FALSE(a.file.empty());
  EXPECT_EQ(a.file, b.file);
}

// Placements in a pixel document: plain tags and "Place" read in pixels.
TEST_F(Builder, PixelDocumentsScalePlainTagsAndPlacements) {
  // Every length in this document is in pixels; with 20 twips per pixel, XMax 100 becomes 2000,
  // the shape's XMax 10 becomes 200 and the matrix offset (7, 3) becomes (140, 60), as checked
  // below.
  std::string doc =
      "<Flash XMax=\"100\" YMax=\"50\" FPS=\"12\" SystemCoord=\"Pix\">" +
      std::string("<DefineShape ID=\"1\" XMax=\"10\" YMax=\"10\"><Edges><MoveTo X=\"0\" Y=\"0\"/>"
                  "<Line X=\"10\" Y=\"0\"/><End/></Edges></DefineShape>"
                  "<Place ID=\"1\" Depth=\"1\"><Matrix X=\"7\" Y=\"3\"/></Place></Flash>");
  Built b = Build(dir_.path, doc);
  ASSERT_EQ(b.error, "");
  Tags t(b.file);
  EXPECT_EQ(t.reader.FrameRect.Right, 2000);
  EXPECT_EQ(t.reader.FrameRect.Bottom, 1000);
  auto shapes = t.All<TSWFDefineShape>();
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes[0]->ShapeBounds.Rect().Right, 200);
  auto places = t.All<TSWFPlaceObject2>();
  ASSERT_EQ(places.size(), 1u);
  EXPECT_EQ(places[0]->MatrixValue().TranslateX, 140);
  EXPECT_EQ(places[0]->MatrixValue().TranslateY, 60);
}

// Actions in each form: elements, an external XML file, byte code as text and as a file.
TEST_F(Builder, ActionsInEveryForm) {
  std::ofstream(dir_.path / "acts.xml") << "<Actions><Push><Variable Type=\"str\">from file</Variable></Push><Trace/></Actions>";
  // A single byte 0x07, the Stop action, written raw as a byte-code file.
  std::ofstream(dir_.path / "code.bin", std::ios::binary) << std::string("\x07", 1);  // Stop
  // Five action sources: four Actions elements that collect into the frame's block, and one
  // DoAction plain tag that becomes its own tag reading the same acts.xml.
  std::string doc = Doc(
      "<Actions><Play/></Actions>"
      "<Actions FileType=\"XML\" File=\"acts.xml\"/>"
      "<Actions FileType=\"bytecode\">06</Actions>"
      "<Actions FileType=\"bytecode\" File=\"code.bin\"/>"
      "<DoAction FileType=\"AC\" File=\"acts.xml\"/>"
      "<Frame/>");
  Built b = Build(dir_.path, doc);
  ASSERT_EQ(b.error, "");
  Tags t(b.file);
  // Exactly two DoAction tags: the plain one, and the frame block that merges all four Actions
  // elements.
  auto blocks = t.All<TSWFDoAction>();
  ASSERT_EQ(blocks.size(), 2u);
  // the plain DoAction comes first; the frame's actions go just before its ShowFrame
  EXPECT_EQ(blocks[0]->Actions.Count(), 2u);
  // Play, the file's Push and Trace, then the two byte-code blocks, in document order
  std::vector<uint8_t> body;
  // The merged block is serialised to check its bytes in document order: Play first, the file's
  // Push next, and at the end the text byte code, the file's byte and the end-of-actions 0.
  TBitsEngine be(body);
  blocks[1]->WriteTagBody(be);
  EXPECT_EQ(body.front(), 0x06);
  EXPECT_EQ(body[1], 0x96);
  EXPECT_EQ(body[body.size() - 3], 0x06);
  EXPECT_EQ(body[body.size() - 2], 0x07);
  EXPECT_EQ(body.back(), 0x00);
}

// A broken builder element ends the build with a message naming it; a broken
// plain tag, shape or metafile is reported and left out.
TEST_F(Builder, BrokenDocuments) {
  // fatal cases must leave no output file and carry message in the error; the others must build
  // and carry message in their first warning.
  struct Case {
    const char* name;
    std::string body;
    const char* message;  // in the error, or in the first warning
    bool fatal;
  };
  const std::vector<Case> cases = {
      {"negative Repeat", "<Frame Repeat=\"-1\"/>", "element 1 <Frame> (line 3): attribute \"Repeat\"", true},
      {"Repeat not a number", "<Frame/>\n<Frame Repeat=\"two\"/>", "element 2 <Frame> (line 4)", true},
      {"negative Time", "<Frame Time=\"-5\"/>", "Time", true},
      {"too many frames", "<Frame Repeat=\"65535\"/><Frame/>", "65535", true},
      {"depth past 65535", "<Place ID=\"0\" Depth=\"70000\"/>", "Depth", true},
      {"unknown IDStr in Place", "<Place IDStr=\"nobody\" Depth=\"1\"/>", "IDStr \"nobody\"", true},
      {"unknown IDStr in Remove", "<Remove IDStr=\"nobody\"/>", "IDStr \"nobody\"", true},
      {"unknown IDStr in StartSound", "<StartSound IDStr=\"nobody\"/>", "IDStr \"nobody\"", true},
      {"unknown import type", "<ExternalSWF File=\"x.swf\" Type=\"MOVIE\"/>", "Type", true},
      {"missing import", "<ExternalSWF File=\"absent.swf\"/>", "cannot open the imported movie", true},
      {"import that is not a movie", "<ExternalSWF File=\"doc.xml\"/>", "not an SWF", true},
      {"missing action file", "<Actions File=\"absent.xml\"/>", "absent.xml", true},
      {"action file that is not XML", "<Actions File=\"doc.swf.txt\"/>", "doc.swf.txt", true},
      {"ActionScript that does not compile", "<Actions CodeType=\"AS\">trace(;</Actions>", "Parse Error", false},
      {"a class with a missing base", "<Actions CodeType=\"AS\">class K extends Nowhere { }\n</Actions>",
       "Superclass Nowhere not found.", false},
      {"unknown FileType", "<Actions FileType=\"java\"/>", "FileType", true},
      {"id given twice", kShape + kShape, "character id 1", false},
      {"broken plain tag", "<ScriptLimits/>", "Error reading node: 1", false},
      {"metafile without a file", "<Metafile/>", "attribute \"File\" of <Metafile> is missing", false},
      {"unknown name", "<Movie/>", "no element or tag has this name", false},
      {"video placement of no video", "<PlaceVideo Depth=\"1\"/>", "character 0 is no video", true},
  };
  std::ofstream(dir_.path / "doc.swf.txt") << "not xml <";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fatal case must leave no doc_new.swf, so an output left by the previous case is removed
    // first.
    fs::remove(dir_.path / "doc_new.swf");
    Built b = Build(dir_.path, Doc(c.body));
    if (c.fatal) {
      EXPECT_NE(b.error.find(c.message), std::string::npos) << b.error;
      EXPECT_FALSE(fs::exists(dir_.path / "doc_new.swf"));
    } else {
      EXPECT_EQ(b.error, "");
      ASSERT_FALSE(b.warnings.empty());
      EXPECT_NE(b.warnings[0].find(c.message), std::string::npos) << b.warnings[0];
    }
  }
}

// A name is defined once; a placement by name records its depth for "Remove".
TEST_F(Builder, NamesPlaceAndRemove) {
  // The sample is imported as a sprite named "clip" in all three builds below.
  fs::copy_file(kFixtures / "sample.swf", dir_.path / "a.swf");
  std::string imp = "<ExternalSWF File=\"a.swf\" Type=\"SPRITE\" IDStr=\"clip\"/>";
  // The same IDStr defined by two imports is fatal.
  Built twice = Build(dir_.path, Doc(imp + imp));
  EXPECT_NE(twice.error.find("\"clip\" is defined twice"), std::string::npos) << twice.error;
  // Removing by a name that was never placed is fatal, since no depth was recorded for it.
  Built never = Build(dir_.path, Doc(imp + "<Remove IDStr=\"clip\"/>"));
  EXPECT_NE(never.error.find("never placed"), std::string::npos) << never.error;

  // The Remove names no depth; the RemoveObject2 must still get depth 9, taken from the earlier
  // placement of the same name.
  Built b = Build(dir_.path, Doc(imp + "<Place IDStr=\"clip\" Depth=\"9\"/><Frame/><Remove IDStr=\"clip\"/><Frame/>"));
  ASSERT_EQ(b.error, "");
  Tags t(b.file);
  auto sprites = t.All<TSWFDefineSprite>();
  ASSERT_EQ(sprites.size(), 1u);
  auto places = t.All<TSWFPlaceObject2>();
  ASSERT_EQ(places.size(), 1u);
  EXPECT_EQ(places[0]->CharacterId, sprites[0]->SpriteID);
  EXPECT_EQ(places[0]->Depth, 9);
  auto removes = t.All<TSWFRemoveObject2>();
  ASSERT_EQ(removes.size(), 1u);
  EXPECT_EQ(removes[0]->Depth, 9);
}

// Every character is defined once, before anything refers to it.
void ExpectIdsDefinedOnceBeforeUse(TSWFStreamReader& r) {
  // Walks the tags in file order. Each tag's references are checked before its own definitions are
  // added, so a reference must point to an earlier tag; id 0 is skipped as no reference, and a
  // failed set insert reports a duplicate definition.
  std::set<uint16_t> defined;
  std::function<void(TSWFObject&)> visit = [&](TSWFObject& obj) {
    obj.VisitIdRefs([&](uint16_t& id) {
      if (id) {
        EXPECT_TRUE(defined.count(id)) << "id " << id << " used before it is defined (tag " << obj.TagID << ")";
      }
    });
    obj.VisitDefinedIds([&](uint16_t& id) { EXPECT_TRUE(defined.insert(id).second) << "id " << id << " twice"; });
  };
  for (auto& t : r.Tags())
    if (t->TagObject()) visit(*t->TagObject());
}

// Imports in each mode keep ids unique and defined before use; the host's
// next ids lie beyond the imported ones.
TEST_F(Builder, ImportsInEveryMode) {
  // Copied as a.swf so the document can import it by that name.
  fs::copy_file(kFixtures / "sample.swf", dir_.path / "a.swf");
  struct Case {
    const char* type;
    const char* extra;
    int frames;
  };
  // Each import mode, plus a ROOT import without renumbering and one starting at id 300.
  const Case cases[] = {{"ROOT", "", 1}, {"RESOURCE", "", 1}, {"NOFRAMEROOT", "", 1},
                        {"SPRITE", " IDStr=\"s\"", 1}, {"ROOT", " Renum=\"false\"", 1}, {"ROOT", " Start=\"300\"", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + c.extra);
    // Host shape 1 comes before the import and host shape 500 after it, so an imported id that
    // collides with either breaks the check below.
    std::string body = kShape + "<ExternalSWF File=\"a.swf\" Type=\"" + c.type + "\"" + c.extra + "/>" +
                       ShapeXml(500) + "<Frame/>";
    Built b = Build(dir_.path, Doc(body));
    // Without renumbering the case passes if either an error or a warning appears; which one is
    // not fixed here.
    if (std::string(c.extra) == " Renum=\"false\"") {
      // the imported shape keeps id 1, which the host defines first
      EXPECT_NE(b.error + (b.warnings.empty() ? "" : b.warnings[0]), "");
      continue;
    }
    ASSERT_EQ(b.error, "");
    EXPECT_TRUE(b.warnings.empty()) << b.warnings[0];
    Tags t(b.file);
    ExpectIdsDefinedOnceBeforeUse(t.reader);
  }
}

// Imported fonts get one numeric prefix per import, the same on every run,
// and HTML texts name the renamed faces only inside <font> tags.
TEST_F(Builder, ImportedFontsAreRenamedAlike) {
  // Corpus movies that carry fonts; the first that exists is used, and the test is skipped if none
  // does.
  const std::vector<std::string> fontMovies = {"ruffle/swf__tests__swfs__DefineFont2-CS6.swf"};
  fs::path movie;
  for (auto& m : fontMovies)
    if (fs::exists(kCorpus / m)) movie = kCorpus / m;
  if (movie.empty()) GTEST_SKIP() << "no corpus movie with fonts";
  fs::copy_file(movie, dir_.path / "fonts.swf");
  std::string doc = Doc("<ExternalSWF File=\"fonts.swf\"/>");
  // Built twice so the renamed font names must also be the same on each run.
  Built a = Build(dir_.path, doc), b = Build(dir_.path, doc);
  ASSERT_EQ(a.error, "");
  EXPECT_EQ(a.file, b.file);
  Tags t(a.file);
  std::set<std::string> prefixes;
  // Fonts without glyphs are skipped; each other font name must start with at least one digit, and
  // all of them share one prefix, so the set holds at most one entry.
  for (auto* f : t.All<TSWFDefineFont2>()) {
    if (f->Glyphs.empty()) continue;
    size_t digits = 0;
    while (digits < f->FontName.size() && isdigit(uint8_t(f->FontName[digits]))) ++digits;
    EXPECT_GT(digits, 0u) << f->FontName;
    prefixes.insert(f->FontName.substr(0, digits));
  }
  EXPECT_LE(prefixes.size(), 1u);
}

// PrefixHtmlFontFaces with prefix "12" and the face list {"Arial"}: only a face attribute of a
// font tag is changed, in any letter case, with either quote and spaces around '='; faces not in
// the list, other tags, other attributes, text such as "Surface", and an unterminated value are
// left unchanged.
TEST(HtmlFontFaces, OnlyFaceAttributesOfRenamedFonts) {
  struct Case {
    const char* html;
    const char* want;
  };
  const Case cases[] = {
      {"<font face=\"Arial\">Surface 'x'</font>", "<font face=\"12Arial\">Surface 'x'</font>"},
      {"<FONT FACE='Arial' size=\"3\">a</FONT>", "<FONT FACE='12Arial' size=\"3\">a</FONT>"},
      {"<font face=\"_sans\">device</font>", "<font face=\"_sans\">device</font>"},
      {"<p face=\"Arial\">not a font tag</p>", "<p face=\"Arial\">not a font tag</p>"},
      {"<font color=\"#FF0000\" face = \"Arial\">x", "<font color=\"#FF0000\" face = \"12Arial\">x"},
      {"<font typeface=\"Arial\">x</font>", "<font typeface=\"Arial\">x</font>"},
      {"<font face=\"Arial", "<font face=\"Arial"},
  };
  for (const Case& c : cases) EXPECT_EQ(PrefixHtmlFontFaces(c.html, "12", {"Arial"}), c.want) << c.html;
}

// The builder's operations without a document: ids, insert modes, frame
// indexes and moving resources.
TEST_F(Builder, InsertModesFrameIndexAndMoveResource) {
  // Character ids start at 1; reserving 2 makes the next free id 3, and reserving 3 once it is
  // taken throws EConvertError.
  TFlashMovie m(0, 0, 100, 100, 12);
  EXPECT_EQ(m.TakeCharacterId(), 1);
  m.ReserveCharacterId(2, "a test");
  EXPECT_EQ(m.TakeCharacterId(), 3);
  EXPECT_THROW(m.ReserveCharacterId(3, "a test"), EConvertError);

  // The object list holds tags in file order; the cast reads each tag's code.
  auto tagAt = [&](size_t i) { return static_cast<TSWFObject&>(*m.ObjectList()[i]).TagID; };
  m.ShowFrame();      // 0
  m.ShowFrame();      // 1
  m.StartSound(1);    // 2
  m.ShowFrame();      // 3
  // The list is now ShowFrame, ShowFrame, StartSound, ShowFrame; frame 0 maps to index 0, frame 2
  // to index 1 and frame 3 to index 3, and an index past the end gives the last object.
  EXPECT_EQ(m.FrameIndex(0), 0);
  EXPECT_EQ(m.FrameIndex(2), 1);
  EXPECT_EQ(m.FrameIndex(3), 3);
  EXPECT_EQ(m.FrameIndex(99), 3);  // past the last frame: the last object

  // mode 2 goes back to the ShowFrame before the insert position
  m.InsertMode = 2;
  m.InsertPosition = 2;
  m.RemoveObject(4);
  EXPECT_EQ(tagAt(1), 28);
  EXPECT_EQ(tagAt(2), 1);
  EXPECT_EQ(m.FrameIndex(2), 2);  // the index follows the insert

  // a resource defined in frame 3 moves to the start of frame 1
  m.InsertMode = 0;
  // Mode 0 appends again: the list gains ShowFrame, DefineSound, StartSound and ShowFrame at
  // indexes 5 to 8.
  m.ShowFrame();
  m.AddFlashObject(std::make_unique<TSWFDefineSound>());
  m.StartSound(1);
  m.ShowFrame();
  size_t before = m.ObjectList().size();
  // The list size is unchanged, so the DefineSound (14) is moved, not copied, to index 1 just
  // after the ShowFrame at index 0.
  m.MoveResource(0, 4, 4);
  EXPECT_EQ(m.ObjectList().size(), before);
  EXPECT_EQ(tagAt(1), 14);  // after the ShowFrame that index 0 holds
  m.MoveResource(0, 99, -1);  // far past the end: nothing moves, nothing breaks
  EXPECT_EQ(m.ObjectList().size(), before);
}

// The frame's action block appends through the emitter, borrows a list when
// given one, and a compilation never throws.
TEST_F(Builder, ActionBlocks) {
  // The block's minimum version starts at 1 and rises to 4 once the goto action is added.
  TFlashMovie m(0, 0, 100, 100, 12);
  TFlashActionScript& fa = m.FrameActions();
  EXPECT_EQ(fa.MinVersion(), 1);
  fa.PushString("hi");
  fa.Trace();
  fa.GotoFrame2(true, 0);
  EXPECT_EQ(fa.MinVersion(), 4);
  {
    // a compilation failure leaves its message and throws nothing
    TFlashMovie other(0, 0, 100, 100, 12);
    // A failed compile returns false and leaves its text in the movie's CompileMessages; a later
    // good compile of the same block still succeeds.
    EXPECT_FALSE(other.FrameActions().Compile("trace(;"));
    EXPECT_NE(other.CompileMessages().find("Parse Error"), std::string::npos);
    EXPECT_TRUE(other.FrameActions().Compile("trace(1);"));
  }

  TSWFActionList borrowed;
  {
    // Given a list, the block writes into it and does not own it.
    TFlashActionScript as(&m, &borrowed);
    EXPECT_FALSE(as.OwnsActions());
    as.Stop();
  }
  // Leaving the scope destroys the block but not the borrowed list, so its one action remains.
  EXPECT_EQ(borrowed.Count(), 1u);  // still there when the block is gone

  // The frame's actions are written before its ShowFrame, giving DoAction, ShowFrame, End.
  m.ShowFrame();
  m.MakeData();
  std::vector<uint8_t> file;
  m.SaveToStream(file);
  Tags t(file);
  EXPECT_EQ(t.Codes(), (std::vector<int>{12, 1, 0}));
  std::vector<uint8_t> body;
  TBitsEngine be(body);
  t.All<TSWFDoAction>()[0]->WriteTagBody(be);
  // The expected body comes only from the three calls on fa; the borrowed list's action is not
  // part of the frame's block.
  const std::vector<uint8_t> want = {0x96, 0x04, 0x00, 0x00, 'h', 'i', 0x00, 0x26, 0x9F, 0x01, 0x00, 0x01, 0x00};
  EXPECT_EQ(body, want);
}

// Every corpus movie exported goes through the builder with the same tags as
// through the plain reader, where the builder does not raise its version.
TEST(BuilderCorpus, ExportedMoviesBuildTheSameTags) {
  // With no corpus the test is skipped instead of failing.
  if (!fs::exists(kCorpus)) GTEST_SKIP();
  std::vector<fs::path> files;
  for (auto& e : fs::recursive_directory_iterator(kCorpus))
    if (e.path().extension() == ".swf") files.push_back(e.path());
  // Sorted so failures are reported in the same order on every run.
  std::sort(files.begin(), files.end());
  int compared = 0, skipped = 0;
  std::vector<std::string> failures;
  // Each movie is exported twice, once in twips and once in pixels, so both coordinate readings of
  // the builder are compared.
  for (bool pixels : {false, true}) {
    for (auto& f : files) {
      TSWFStreamReader src;
      try {
        // Movies that cannot be read or are not valid are left out; they count neither as compared
        // nor as skipped.
        src.LoadFromFile(f.string());
      } catch (...) {
        continue;
      }
      if (!src.IsValid) continue;
      src.Settings().ExternalKinds = 0;
      src.SetSystemCoord(pixels);
      auto doc = NewXmlDocument();
      src.SaveToXMLDocument(*doc);
      std::vector<std::string> warnings;
      // The same exported document is rebuilt by the plain reader and by the builder, each
      // collecting warnings instead of stopping.
      TSWFStreamReader plain;
      plain.OnWarning = [&](const std::string& m) { warnings.push_back(m); };
      plain.ReadXMLDocument(*doc, true);
      plain.BuildBody();
      TFlashMovie movie(0, 0, 1, 1, 1);
      movie.OnWarning = [&](const std::string& m) { warnings.push_back(m); };
      // A builder that throws records the file and message as a failure and moves on to the next
      // movie.
      try {
        movie.ReadXMLDocument(*doc, true);
        movie.MakeData();
      } catch (const std::exception& e) {
        failures.push_back(f.string() + ": " + e.what());
        continue;
      }
      // Only movies whose version the builder left alone and from which it dropped nothing are
      // compared byte for byte.
      if (movie.Version != plain.Version || movie.SkippedElements()) {
        ++skipped;
        continue;
      }
      ++compared;
      std::vector<uint8_t> a, b;
      plain.SaveToStream(a);
      movie.SaveToStream(b);
      TSWFStreamReader ra, rb;
      ra.LoadFromBuffer(std::move(a));
      rb.LoadFromBuffer(std::move(b));
      ra.ParseTags(false, false);
      rb.ParseTags(false, false);
      // the builder closes a movie that lacks its End tag
      size_t n = ra.TagCount();
      // The builder appends an End tag when the source lacks one: then it has exactly one tag
      // more, that tag at index n is End, and the plain movie's last tag (if any) is not End.
      bool endAdded = rb.TagCount() == n + 1 && rb.TagInfo(n).TagID == 0 && (n == 0 || ra.TagInfo(n - 1).TagID != 0);
      // its frame count is the frames it has, where a document may carry another
      int shown = 0;
      // The builder's header frame count must equal the number of ShowFrame tags it wrote.
      for (size_t i = 0; i < rb.TagCount(); ++i) shown += rb.TagInfo(i).TagID == 1;
      EXPECT_EQ(rb.FrameCount, shown) << f;
      // When the counts differ without an added End, same is false and the loop does not run, so
      // it never reads past the shorter list.
      bool same = ra.TagCount() == rb.TagCount() || endAdded;
      for (size_t i = 0; same && i < n; ++i) {
        auto &x = ra.TagInfo(i), &y = rb.TagInfo(i);
        // Tags must match in code, body size and every byte of header and body; the first
        // differing tag is reported and stops the comparison.
        same = x.TagID == y.TagID && x.BodySize == y.BodySize &&
               std::equal(ra.BodyStream().begin() + x.Offset, ra.BodyStream().begin() + x.Offset + x.TotalSize(),
                          rb.BodyStream().begin() + y.Offset);
        if (!same) failures.push_back(f.string() + (pixels ? " (pixels)" : "") + ": tag " + std::to_string(i));
      }
      if (same) continue;
      // A count mismatch is reported even when no single tag differed.
      if (ra.TagCount() != rb.TagCount()) failures.push_back(f.string() + ": tag count differs");
    }
  }
  // More than 300 comparisons are required so the test cannot pass by skipping nearly everything.
  EXPECT_GT(compared, 300);
  // Failures are reported only after all movies are run, so one run lists every broken file.
  for (auto& s : failures) ADD_FAILURE() << s;
  std::cout << compared << " movies compared, " << skipped << " with a raised version or left-out elements\n";
}

}  // namespace
