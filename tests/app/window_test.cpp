// The converter window driven as a user drives it: boxes and buttons clicked,
// the chosen file injected, and the files on disk checked afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "app/dlg_name.h"

namespace fs = std::filesystem;
using quorral::TConvertOptions;

namespace {

// Folder given by the QUORRAL_FIXTURES macro; window.swf is only ever copied out of it (see
// Movie), so no conversion writes beside the fixture.
const fs::path kFixtures = QUORRAL_FIXTURES;

// window.swf holds a bitmap (kind "image") and a tag of a code no SWF defines
// (kept raw, kind "notident"), so that both kinds of media file show.
const char* kRawTag = "tag1000";
// The text the raw tag's element holds when its data is inline, and the hexadecimal form of its
// media file's bytes when it is external: six digits, so three bytes either way.
const char* kRawBody = "ABCDEF";

// The form in which paths reach ChooseFile and in which the opened paths are compared.
QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Binary mode keeps the bytes unchanged; a file that cannot be opened gives an empty string, so a
// comparison with "keep" fails instead of throwing.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream truncates any existing file, so each call leaves exactly `text` on disk.
void WriteFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Upper-case digits so that the result compares directly with kRawBody and the element texts the
// window writes.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string h;
  // Each byte becomes two digits, high nibble first: 0x3C gives digits[3] and digits[12], "3C";
  // unsigned char keeps bytes above 0x7F from shifting in sign bits.
  for (unsigned char c : bytes) h += {digits[c >> 4], digits[c & 15]};
  return h;
}

// One window with recorders in place of the desktop's dialogs.
struct Harness {
  // Created first, because the constructor's lambdas reach the window through it; the window goes
  // away with the harness.
  std::unique_ptr<TdlgName> w = std::make_unique<TdlgName>();
  QString chosen;
  // Everything the window handed to its dialogs, in order, so that tests can check both what was
  // shown and how many times.
  QStringList filters, errors, warnings, opened;
  // What OpenFile answers; false makes the window behave as on a desktop with no program for the
  // written file.
  bool openWorks = true;
  // One entry per ShowWarning call: whether an override cursor was set while that box was up.
  std::vector<bool> cursorDuringWarning;

  // The window's dialog hooks are replaced before it is shown, so no real dialog can open during a
  // test.
  Harness() {
    // An empty `chosen` is what a cancelled dialog returns; the filter is recorded either way.
    w->ChooseFile = [this](const QString& filter) {
      filters << filter;
      return chosen;
    };
    w->ShowError = [this](const QString& t) { errors << t; };
    w->ShowWarning = [this](const QString& t) {
      warnings << t;
      cursorDuringWarning.push_back(QGuiApplication::overrideCursor() != nullptr);
    };
    w->OpenFile = [this](const QString& f) {
      opened << f;
      return openWorks;
    };
    // Shown so that layouts give the widgets their real sizes and mouse clicks reach them; the
    // geometry checks depend on it.
    w->show();
  }

  // A missing name fails the current test but still returns nullptr, so the loop over many
  // controls reports every missing one.
  template <class T>
  T* Child(const char* name) const {
    T* c = w->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  // On the caption, not the middle of a box that its layout made wider.
  void Click(const char* name) {
    // For a box laid out 200 wide whose hint is 120 wide, the click lands at x = 60, on the
    // caption, and at half the height.
    auto* b = Child<QAbstractButton>(name);
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(std::min(b->width(), b->sizeHint().width()) / 2, b->height() / 2));
  }
  void MakeXML(const fs::path& file) {
    // Set before the click, because the window asks ChooseFile for the file only after the button
    // is pressed.
    chosen = Q(file);
    Click("bMakeXML");
  }
  void MakeSWF(const fs::path& file) {
    chosen = Q(file);
    Click("bMakeSWF");
  }
  // What every conversion leaves behind, whatever its outcome.
  void ExpectIdle() const {
    // The wait cursor is popped, both buttons are enabled again, the bar is back at 0 and the
    // window no longer reports Busy.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(Child<QPushButton>("bMakeXML")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>("bMakeSWF")->isEnabled());
    EXPECT_EQ(Child<QProgressBar>("ProgressBar")->value(), 0);
    EXPECT_FALSE(w->Busy());
  }
  // The label where progress texts and the result messages of a conversion appear.
  QString Status() const { return Child<QLabel>("Label1")->text(); }
};

class Window : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and the test name give each test its own folder, so parallel runs and
    // successive tests do not see each other's files.
    dir_ = fs::temp_directory_path() / ("quorral-app-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a crashed earlier run may have left.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // `sub` gives each case of a loop its own folder, so one case's output never appears in
  // another's listing.
  fs::path Movie(const std::string& sub = "") {
    fs::path d = dir_ / sub;
    fs::create_directories(d);
    // overwrite_existing lets a test call Movie twice for the same folder.
    fs::copy_file(kFixtures / "window.swf", d / "movie.swf", fs::copy_options::overwrite_existing);
    return d / "movie.swf";
  }

  fs::path dir_;
};

// Everything under `d` except the input, folders with a trailing "/".
std::set<std::string> Listing(const fs::path& d) {
  std::set<std::string> out;
  // Relative paths in generic form use "/" on every platform, as the expected sets do.
  for (auto& e : fs::recursive_directory_iterator(d)) {
    std::string rel = fs::relative(e.path(), d).generic_string();
    // The input was copied in by the test, not written by the conversion.
    if (rel == "movie.swf") continue;
    out.insert(e.is_directory() ? rel + "/" : rel);
  }
  return out;
}

TEST_F(Window, StartsWithTheDocumentedControls) {
  Harness h;
  EXPECT_EQ(h.w->windowTitle(), "Quorral");
  // Equal minimum and maximum sizes are how a fixed-size window shows.
  EXPECT_EQ(h.w->minimumSize(), h.w->maximumSize()) << "fixed size";
  EXPECT_GE(h.w->width(), 289);
  EXPECT_GE(h.w->height(), 269);

  struct Box {
    const char* name;
    const char* caption;
    bool checked, enabled;
  };
  const Box boxes[] = {
      {"CBExt", "Media resource as external", true, true},
      {"CBNative", "Media as standard files", false, true},
      {"CBFontExt", "Font as external", false, true},
      {"CBFBytecode", "Font as bytecode", false, false},
      {"CBActionExt", "Actions as external", false, true},
      {"CBABytecode", "Actions as bytecode", true, true},
      {"CBSubFolder", "Store in subfolder", false, true},
      {"CBSomeFolder", "Some folder", true, false},
      {"RB1", "Only SWF tags", true, true},
      {"RB2", "Extended (flash) ", false, true},
      {"bMakeXML", "Make XML", false, true},
      {"bMakeSWF", "Make SWF", false, true},
  };
  for (const Box& b : boxes) {
    SCOPED_TRACE(b.name);
    auto* c = h.Child<QAbstractButton>(b.name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->text(), QString::fromLatin1(b.caption));
    EXPECT_EQ(c->isChecked(), b.checked);
    EXPECT_EQ(c->isEnabled(), b.enabled);
    // the caption is not cut: the control got its full width, inside the window
    EXPECT_GE(c->width(), c->sizeHint().width());
    // Maps the control's top-left into window coordinates; the rectangle lying inside the window
    // means no edge is clipped.
    EXPECT_TRUE(h.w->rect().contains(QRect(c->mapTo(h.w.get(), QPoint(0, 0)), c->size())));
  }
  for (auto [name, caption] : {std::pair{"GroupBox1", "Export options"}, std::pair{"GroupBox2", "Processor type"}}) {
    SCOPED_TRACE(name);
    auto* g = h.Child<QGroupBox>(name);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->title(), caption);
    EXPECT_GE(g->width(), g->minimumSizeHint().width());
  }
  // the Make buttons sit to the right of the options they act on
  EXPECT_GT(h.Child<QWidget>("bMakeXML")->x(), h.Child<QWidget>("CBExt")->x());
  EXPECT_GT(h.Child<QWidget>("bMakeSWF")->x(), h.Child<QWidget>("RB2")->x());
  EXPECT_TRUE(h.Status().isEmpty());
  auto* bar = h.Child<QProgressBar>("ProgressBar");
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 100);
  EXPECT_EQ(bar->value(), 0);
}

// Each box sets its own option and no other; the dependent boxes can only be
// changed while their parent is checked, and keep their state when it is not.
TEST_F(Window, BoxesSetTheirOptionsAndDependentBoxesFollowTheirParent) {
  struct Case {
    const char* box;
    const char* parent;  // to check first, or nullptr
    // Pointers to members let one loop check every option field through the same code.
    bool TConvertOptions::*field;
    bool TConvertOptions::*parentField;
  };
  const Case cases[] = {
      {"CBExt", nullptr, &TConvertOptions::MediaExternal, nullptr},
      {"CBNative", nullptr, &TConvertOptions::MediaNative, nullptr},  // its parent starts checked
      {"CBFontExt", nullptr, &TConvertOptions::FontExternal, nullptr},
      {"CBFBytecode", "CBFontExt", &TConvertOptions::FontByteCode, &TConvertOptions::FontExternal},
      {"CBActionExt", nullptr, &TConvertOptions::ActionsExternal, nullptr},
      {"CBABytecode", nullptr, &TConvertOptions::ActionsByteCode, nullptr},
      {"CBSubFolder", nullptr, &TConvertOptions::SubFolder, nullptr},
      {"CBSomeFolder", "CBSubFolder", &TConvertOptions::SomeFolder, &TConvertOptions::SubFolder},
  };
  // Compares each field that the boxes drive, and Pixels, which no box here changes, so a click
  // that touches any other option is caught.
  auto same = [](const TConvertOptions& a, const TConvertOptions& b) {
    return a.MediaExternal == b.MediaExternal && a.MediaNative == b.MediaNative && a.FontExternal == b.FontExternal &&
           a.FontByteCode == b.FontByteCode && a.ActionsExternal == b.ActionsExternal &&
           a.ActionsByteCode == b.ActionsByteCode && a.SubFolder == b.SubFolder && a.SomeFolder == b.SomeFolder &&
           a.Pixels == b.Pixels;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    Harness h;
    auto* box = h.Child<QCheckBox>(c.box);
    // Starts from the defaults; only the fields this case toggles are changed afterwards.
    TConvertOptions want;  // the defaults are the boxes' initial states
    if (c.parent) {
      // The dependent box starts disabled, so this click must change no option at all.
      h.Click(c.box);  // disabled: nothing changes
      EXPECT_TRUE(same(h.w->Options(), want));
      h.Click(c.parent);
      // Checking the parent sets its own option too, so the expectation follows.
      want.*c.parentField = true;
      EXPECT_TRUE(box->isEnabled());
    }
    h.Click(c.box);
    // One click toggles the box, whichever state it starts in.
    want.*c.field = !(want.*c.field);
    EXPECT_TRUE(same(h.w->Options(), want));
    if (c.parent) {
      h.Click(c.parent);
      EXPECT_FALSE(box->isEnabled());
      EXPECT_EQ(box->isChecked(), want.*c.field) << "keeps its state while disabled";
      // Unchecking the parent clears its option, while the child's option keeps the state it had.
      want.*c.parentField = false;
      EXPECT_TRUE(same(h.w->Options(), want)) << "and still gives its option";
      // Checked again, so the next case's fresh harness and this one agree on nothing left over.
      h.Click(c.parent);
      EXPECT_TRUE(box->isEnabled());
    }
  }
}

TEST_F(Window, MakeXMLWritesTheFilesOfEachOptionCombination) {
  struct Case {
    const char* name;
    std::vector<const char*> clicks;
    std::set<std::string> listing;
    std::map<std::string, std::string> fileAttrs;  // element -> "File"
  };
  // "File" values; an empty value: the data is inline. "/" first: under the movie's folder, absolute.
  const Case cases[] = {
      {"default options",
       {},
       {"movie.xml", "movie_image0.dat", "movie_notident1_1000.dat"},
       {{"DefineBitsLossless", "movie_image0.dat"}, {kRawTag, "movie_notident1_1000.dat"}}},
      {"subfolder, some folder",
       {"CBSubFolder"},
       {"movie.xml", "movie.files/", "movie.files/image0.dat", "movie.files/notident1_1000.dat"},
       {{"DefineBitsLossless", "movie.files/image0.dat"}, {kRawTag, "movie.files/notident1_1000.dat"}}},
      // raw tags have no folder of their own and stay beside the document
      {"subfolder per kind",
       {"CBSubFolder", "CBSomeFolder"},
       {"movie.xml", "movie.files_I/", "movie.files_I/image0.dat", "movie.files_S/", "movie.files_V/",
        "movie.files_F/", "movie.files_A/", "notident1_1000.dat"},
       {{"DefineBitsLossless", "/movie.files_I/image0.dat"}, {kRawTag, "notident1_1000.dat"}}},
      {"media as standard files",
       {"CBNative"},
       {"movie.xml", "movie_image0.png", "movie_notident1_1000.dat"},
       {{"DefineBitsLossless", "movie_image0.png"}, {kRawTag, "movie_notident1_1000.dat"}}},
      {"media inline", {"CBExt"}, {"movie.xml"}, {{"DefineBitsLossless", ""}, {kRawTag, ""}}},
      // fonts and action blocks are their own kinds: media stays inline
      {"media inline, font and actions external",
       {"CBExt", "CBFontExt", "CBActionExt"},
       {"movie.xml"},
       {{"DefineBitsLossless", ""}, {kRawTag, ""}}},
  };
  // Counts cases so that each one writes into its own folder, case0, case1 and so on.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path movie = Movie("case" + std::to_string(n++));
    Harness h;
    // Boxes are clicked in table order before the conversion; the options are read when Make XML
    // is pressed.
    for (const char* box : c.clicks) h.Click(box);
    h.MakeXML(movie);
    // Exactly one filter: one file dialog per press, offering SWF files.
    EXPECT_EQ(h.filters, QStringList{"SWF (*.swf)"});
    EXPECT_TRUE(h.errors.isEmpty()) << h.errors.join("\n").toStdString();
    EXPECT_TRUE(h.warnings.isEmpty());
    EXPECT_TRUE(h.opened.isEmpty());
    EXPECT_TRUE(h.Status().isEmpty());
    h.ExpectIdle();
    // The whole tree is compared, so extra files and the empty folders of each kind count as much
    // as missing ones.
    EXPECT_EQ(Listing(movie.parent_path()), c.listing);

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file((movie.parent_path() / "movie.xml").c_str()));
    for (auto& [tag, file] : c.fileAttrs) {
      SCOPED_TRACE(tag);
      pugi::xml_node el = doc.child("SWF").child(tag.c_str());
      ASSERT_TRUE(el);
      if (file.empty()) {
        EXPECT_FALSE(el.attribute("File"));
        if (tag == kRawTag) {
          EXPECT_EQ(std::string(el.text().get()), kRawBody);
        }
        continue;
      }
      // A leading "/" in the table stands for the movie's folder: "/movie.files_I/image0.dat"
      // becomes that folder joined with "movie.files_I/image0.dat"; any other value must appear
      // exactly as written.
      fs::path want = file[0] == '/' ? movie.parent_path() / file.substr(1) : fs::path(file);
      EXPECT_EQ(std::string(el.attribute("File").value()), want.string());
      // A relative "File" is resolved against the folder of the document, where the movie also
      // lies.
      fs::path onDisk = want.is_absolute() ? want : movie.parent_path() / want;
      EXPECT_TRUE(fs::exists(onDisk)) << onDisk;
      if (tag == kRawTag) {
        // The external file holds the raw tag's bytes themselves, so their hex must be the inline
        // text.
        EXPECT_EQ(Hex(ReadFile(onDisk)), kRawBody);
      }
    }
  }
}

TEST_F(Window, MakeSWFWritesTheMovieOpensItAndSaysWhenItCannot) {
  fs::path movie = Movie();
  Harness h;
  // An empty choice ends the press: nothing opened, no error, and only the XML filter recorded.
  h.MakeSWF("");  // cancelled
  EXPECT_EQ(h.filters, QStringList{"XML (*.xml)"});
  EXPECT_TRUE(h.opened.isEmpty() && h.errors.isEmpty());

  h.MakeXML(movie);
  fs::path xml = dir_ / "movie.xml", out = dir_ / "movie_new.swf";
  // A file already at the output path must be replaced, which the body comparison below proves.
  WriteFile(out, "an older movie");  // replaced
  h.MakeSWF(xml);
  EXPECT_TRUE(h.errors.isEmpty()) << h.errors.join("\n").toStdString();
  // The written movie is opened once, by its absolute path.
  EXPECT_EQ(h.opened, QStringList{Q(fs::absolute(out))});
  EXPECT_TRUE(h.Status().isEmpty());
  h.ExpectIdle();
  // the same tags as the movie the document came from
  quorral::TSWFStreamReader original, rebuilt;
  original.LoadFromFile(movie.string());
  rebuilt.LoadFromFile(out.string());
  ASSERT_TRUE(rebuilt.IsValid);
  // The rebuilt movie must carry the same body and version as the movie the document came from.
  EXPECT_EQ(rebuilt.BodyStream(), original.BodyStream());
  EXPECT_EQ(rebuilt.Version, original.Version);

  // The movie is still written; only the status line says that nothing could open it.
  h.openWorks = false;  // no program for SWF files on this desktop
  fs::remove(out);
  h.MakeSWF(xml);
  EXPECT_TRUE(fs::exists(out));
  EXPECT_TRUE(h.errors.isEmpty());
  EXPECT_EQ(h.Status(), "movie_new.swf written; no program to open it");
  h.ExpectIdle();

  // "Extended (flash) " builds the same document through the movie builder
  h.openWorks = true;
  h.opened.clear();
  fs::remove(out);
  // Switches to the other processor; the same document must give the same body.
  h.Click("RB2");
  h.MakeSWF(xml);
  EXPECT_TRUE(h.errors.isEmpty()) << h.errors.join("\n").toStdString();
  EXPECT_EQ(h.opened, QStringList{Q(fs::absolute(out))});
  quorral::TSWFStreamReader built;
  built.LoadFromFile(out.string());
  ASSERT_TRUE(built.IsValid);
  EXPECT_EQ(built.BodyStream(), original.BodyStream());
  h.ExpectIdle();
}

// A failure ends in one error box naming the file, leaves the output that was
// there alone, and leaves the window ready for the next press.
TEST_F(Window, FailuresShowTheErrorBoxAndWriteNothing) {
  struct Case {
    const char* input;
    // With nullptr the input is never written, so the conversion meets a missing file.
    const char* content;  // nullptr: the file does not exist
    bool makeSWF, extended;
    const char* output;
    const char* message;
  };
  const Case cases[] = {
      {"renamed.swf", "hello, world", false, false, "renamed.xml", "not an SWF file"},
      // LZMA movies are read; this one ends inside its header
      {"lzma.swf", "ZWS\x0a\x10\x00\x00\x00", false, false, "lzma.xml", "truncated header"},
      {"absent.swf", nullptr, false, false, "absent.xml", ""},
      {"movie.xml", "<Movie><ShowFrame/></Movie>", true, false, "movie_new.swf", "no SWF root element"},
      {"cut.xml", "<SWF Version=\"8\"><ShowFrame/>", true, false, "cut_new.swf", ""},
      {"import.xml", "<Flash><ExternalSWF File=\"absent.swf\"/></Flash>", true, false, "import_new.swf",
       "cannot open the imported movie"},
      {"frames.xml", "<SWF Version=\"8\"><Frame Repeat=\"-1\"/></SWF>", true, true, "frames_new.swf", "Repeat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    fs::path in = dir_ / c.input, out = dir_ / c.output;
    if (c.content) WriteFile(in, c.content);
    // Planted at the output path; after every failure it must still read "keep".
    WriteFile(out, "keep");
    Harness h;
    if (c.extended) h.Click("RB2");
    if (c.makeSWF) h.MakeSWF(in);
    else h.MakeXML(in);
    // Exactly one error box; an empty message is contained in any text, so for those cases only
    // the file name is checked.
    ASSERT_EQ(h.errors.size(), 1);
    EXPECT_TRUE(h.errors[0].contains(QString::fromLatin1(c.input))) << h.errors[0].toStdString();
    EXPECT_TRUE(h.errors[0].contains(QString::fromLatin1(c.message))) << h.errors[0].toStdString();
    EXPECT_EQ(ReadFile(out), "keep");
    EXPECT_TRUE(h.opened.isEmpty());
    EXPECT_TRUE(h.Status().isEmpty());
    h.ExpectIdle();
  }
}

TEST_F(Window, WarningBoxesStopAfterAHandfulAndTheRestIsCounted) {
  std::string xml = "<SWF XMax=\"100\" YMax=\"100\" FPS=\"12\" Version=\"8\" SystemCoord=\"Twips\" Compressed=\"false\">";
  // Fifty elements that each give one warning and are left out.
  for (int i = 0; i < 50; ++i) xml += "<ScriptLimits/>";  // required attributes missing
  xml += "<ShowFrame/><End/></SWF>";
  WriteFile(dir_ / "broken.xml", xml);
  Harness h;
  h.MakeSWF(dir_ / "broken.xml");
  // One box per warning up to kMaxWarningBoxes, then one more box with the count of the rest.
  ASSERT_EQ(h.warnings.size(), TdlgName::kMaxWarningBoxes + 1);
  for (int i = 0; i < TdlgName::kMaxWarningBoxes; ++i) {
    SCOPED_TRACE(i);
    const QString& t = h.warnings[i];
    // Each box begins with its number, counted from 0, and a newline.
    EXPECT_TRUE(t.startsWith(QStringLiteral("Error reading node: %1\n").arg(i))) << t.toStdString();
    EXPECT_TRUE(t.contains("ScriptLimits"));
    EXPECT_FALSE(t.contains('\r'));
    EXPECT_FALSE(h.cursorDuringWarning[i]) << "a normal pointer over the box";
  }
  // 50 warnings less those shown in their own boxes leaves 45 counted here.
  EXPECT_EQ(h.warnings.back(), "45 more warnings were not shown.");
  // what could be read is still written, and opened
  EXPECT_TRUE(h.errors.isEmpty());
  EXPECT_TRUE(fs::exists(dir_ / "broken_new.swf"));
  EXPECT_EQ(h.opened.size(), 1);
  // The status tells the written file and how many elements were left out.
  EXPECT_EQ(h.Status(), "broken_new.swf written; 50 elements were left out");
  h.ExpectIdle();

  // the count starts again with the next conversion
  h.warnings.clear();
  h.MakeSWF(dir_ / "broken.xml");
  EXPECT_EQ(h.warnings.size(), TdlgName::kMaxWarningBoxes + 1);
}

TEST_F(Window, ProgressTextsAndBar) {
  Harness h;
  struct Case {
    int kind, percent;
    const char* text;
    int bar;
  };
  // A percent above 100 is shown as 100 and a negative one as 0; kinds without a text leave the
  // label empty but still move the bar.
  const Case cases[] = {
      {0, 10, "Loading file", 10},     {1, 20, "Making SWF stream", 20}, {2, 150, "Compressing stream", 100},
      {3, -5, "Loading XML", 0},       {4, 40, "Parsing XML", 40},       {5, 100, "Saving XML", 100},
      {6, 50, "", 50},                 {-1, 60, "", 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Called directly, so the texts and clamping are checked without running a conversion.
    h.w->ShowProgress(c.percent, c.kind);
    EXPECT_EQ(h.Status(), QString::fromLatin1(c.text));
    EXPECT_EQ(h.Child<QProgressBar>("ProgressBar")->value(), c.bar);
  }
}

// The conversion runs on the window's thread and lets events through from its
// progress reports: a timer fires inside it, and the window it finds is busy.
TEST_F(Window, WhileItWorksTheWindowPaintsButTakesNoSecondConversion) {
  fs::path movie = Movie();
  Harness h;
  h.chosen = Q(movie);
  struct Seen {
    bool fired = false, xmlEnabled = true, swfEnabled = true, waitCursor = false, stillShown = false;
    QString status;
  } seen;
  // With no event loop running, a zero-delay timer can only fire while the conversion lets events
  // through, so `fired` proves that it does.
  QTimer::singleShot(0, [&] {
    seen.fired = true;
    seen.xmlEnabled = h.Child<QPushButton>("bMakeXML")->isEnabled();
    seen.swfEnabled = h.Child<QPushButton>("bMakeSWF")->isEnabled();
    const QCursor* c = QGuiApplication::overrideCursor();
    seen.waitCursor = c && c->shape() == Qt::WaitCursor;
    seen.status = h.Status();
    // Both presses while busy must start nothing: the filter count stays at one.
    h.Click("bMakeXML");
    h.Click("bMakeSWF");
    // Closing is refused while the conversion runs, so the window is still visible right after.
    h.w->close();
    seen.stillShown = h.w->isVisible();
  });
  // click() runs the whole conversion before it returns, so everything the timer saw is already
  // recorded below.
  h.Child<QPushButton>("bMakeXML")->click();
  ASSERT_TRUE(seen.fired);
  EXPECT_FALSE(seen.xmlEnabled);
  EXPECT_FALSE(seen.swfEnabled);
  EXPECT_TRUE(seen.waitCursor);
  EXPECT_FALSE(seen.status.isEmpty());
  EXPECT_TRUE(seen.stillShown);
  EXPECT_EQ(h.filters.size(), 1) << "no second file dialog while busy";
  EXPECT_TRUE(fs::exists(dir_ / "movie.xml"));
  h.ExpectIdle();
}

}  // namespace
