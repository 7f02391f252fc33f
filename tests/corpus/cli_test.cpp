// The quorral command line, run as a user runs it: files written for each
// option combination, exit codes, and messages for broken input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = QUORRAL_CORPUS;
// A small movie with a bitmap, sounds and raw tags.
const char* kMovie = "tools-made/freehep-tags-v5-fws.swf";

struct Outcome {
  int code;
  std::string err;
};

class Cli : public ::testing::Test {
protected:
  void SetUp() override {
    if (!fs::exists(kCorpus / kMovie)) GTEST_SKIP() << "no corpus beside the checkout";
    dir_ = fs::temp_directory_path() /
           ("quorral-cli-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::copy_file(kCorpus / kMovie, dir_ / "movie.swf");
  }
  void TearDown() override { fs::remove_all(dir_); }

  Outcome Quorral(const std::string& args) {
    // no display: without arguments the command line would start the window
    std::string cmd = "cd '" + dir_.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY '" + QUORRAL_CLI + "' " + args +
                      " 2>stderr.txt";
    int rc = std::system(cmd.c_str());
    std::ifstream in(dir_ / "stderr.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    return {WEXITSTATUS(rc), ss.str()};
  }
  std::string Read(const fs::path& p) {
    std::ifstream in(dir_ / p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> FileAttrs(const std::string& xml) {
    std::vector<std::string> v;
    const std::string key = "File=\"";
    for (size_t at = xml.find(key); at != std::string::npos; at = xml.find(key, at)) {
      at += key.size();
      size_t end = xml.find('"', at);
      v.push_back(xml.substr(at, end - at));
    }
    return v;
  }
  fs::path dir_;
};

TEST_F(Cli, DefaultOptionsWriteMediaBesideTheDocumentAndComeBack) {
  ASSERT_EQ(Quorral("xml movie.swf").code, 0);
  std::string xml = Read("movie.xml");
  auto files = FileAttrs(xml);
  ASSERT_FALSE(files.empty());
  for (auto& f : files) {
    EXPECT_EQ(f.rfind("movie_", 0), 0u) << f;
    EXPECT_TRUE(fs::exists(dir_ / f)) << f;
  }
  ASSERT_EQ(Quorral("swf movie.xml").code, 0);
  ASSERT_TRUE(fs::exists(dir_ / "movie_new.swf"));
  std::string cmp = "python3 '" + (kCorpus.parent_path() / "tools/swfcmp.py").string() + "' cmp '" +
                    (dir_ / "movie.swf").string() + "' '" + (dir_ / "movie_new.swf").string() + "' >/dev/null";
  if (std::system("command -v python3 >/dev/null") == 0) {
    EXPECT_EQ(std::system(cmp.c_str()), 0);
  }
}

TEST_F(Cli, FolderOptionsPlaceFilesAsTheWindowDoes) {
  struct Case {
    const char* args;
    std::function<void(const std::vector<std::string>&)> check;
  };
  const Case cases[] = {
      {"--subfolder",
       [&](const std::vector<std::string>& files) {
         for (auto& f : files) EXPECT_EQ(f.rfind("movie.files/", 0), 0u) << f;
       }},
      {"--subfolder --per-kind-folders",
       [&](const std::vector<std::string>& files) {
         for (const char* k : {"_I", "_S", "_V", "_F", "_A"})
           EXPECT_TRUE(fs::is_directory(dir_ / (std::string("movie.files") + k))) << k;
         // media kinds have absolute folders; raw tag data has no kind folder and stays beside the document
         for (auto& f : files)
           EXPECT_TRUE(f[0] == '/' || f.rfind("notident", 0) == 0) << f;
       }},
      {"--inline-media", [&](const std::vector<std::string>& files) { EXPECT_TRUE(files.empty()); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args);
    ASSERT_EQ(Quorral(std::string("xml ") + c.args + " movie.swf").code, 0);
    auto files = FileAttrs(Read("movie.xml"));
    c.check(files);
    for (auto& f : files) EXPECT_TRUE(fs::exists(f[0] == '/' ? fs::path(f) : dir_ / f)) << f;
    ASSERT_EQ(Quorral("swf movie.xml").code, 0);
    EXPECT_EQ(Read("movie_new.swf").size() > 0, true);
  }
}

TEST_F(Cli, BrokenFilesFailAloneWithTheirNameAndExitOne) {
  std::ofstream(dir_ / "text.swf") << "this is not a movie";
  std::string whole = Read("movie.swf");
  // a compressed movie cut in the middle of its zlib stream
  fs::copy_file(kCorpus / "ruffle/swf__tests__swfs__zlib.swf", dir_ / "cut.swf");
  fs::resize_file(dir_ / "cut.swf", 200);
  std::ofstream(dir_ / "bad.xml") << "<SWF XMax='10' YMax='10' FPS='12' Version='6'><End></SWF>";
  // ("Flash" is the root of an extended document, which may be empty)
  std::ofstream(dir_ / "movie2.xml") << "<Movie/>";

  Outcome r = Quorral("xml text.swf movie.swf cut.swf");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("quorral: text.swf: not an SWF file"), std::string::npos) << r.err;
  // a cut compressed movie converts as far as it inflates, with a warning naming the place
  EXPECT_NE(r.err.find("quorral: cut.swf: warning: compressed data is truncated at byte 200 of the file"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "cut.xml"));
  EXPECT_TRUE(fs::exists(dir_ / "movie.xml")) << "the good file in the middle still converts";
  EXPECT_FALSE(fs::exists(dir_ / "text.xml"));

  r = Quorral("swf bad.xml movie2.xml");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("quorral: bad.xml: line 1"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("quorral: movie2.xml: no SWF root element"), std::string::npos) << r.err;
}

TEST_F(Cli, BadElementsAreReportedAndLeftOut) {
  std::ofstream(dir_ / "m.xml") << "<SWF XMax='10' YMax='10' FPS='12' Version='6' SystemCoord='Twips'>"
                                   "<ScriptLimits MaxRecursionDepth='x'/><tag91>00AB</tag91><ShowFrame/><End/></SWF>";
  Outcome r = Quorral("swf m.xml");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.err.find("Error reading node: 0"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 element(s) left out"), std::string::npos) << r.err;
  std::string swf = Read("m_new.swf");
  // header (8 + 4-byte RECT + 4), then tag91 with a short header and 2 bytes, ShowFrame, End
  ASSERT_EQ(swf.size(), 8u + 4 + 4 + 4 + 2 + 2);
  EXPECT_EQ(uint8_t(swf[16]), uint8_t((91 * 64 + 2) & 0xFF));
  EXPECT_EQ(uint8_t(swf[17]), uint8_t((91 * 64 + 2) >> 8));
  EXPECT_EQ(uint8_t(swf[19]), 0xAB);
}

TEST_F(Cli, UsageErrorsExitTwo) {
  for (const char* args : {"", "frobnicate movie.swf", "xml", "xml --bogus movie.swf", "xml --per-kind-folders movie.swf"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Quorral(args).code, 2);
  }
}

TEST_F(Cli, InfoListsTheTags) {
  std::string cmd = "cd '" + dir_.string() + "' && '" + QUORRAL_CLI + "' info movie.swf > info.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string out = Read("info.txt");
  EXPECT_NE(out.find("FWS version 5"), std::string::npos) << out;
  EXPECT_NE(out.find("SetBackgroundColor"), std::string::npos);
  EXPECT_NE(out.find("DefineSprite"), std::string::npos);
}

// compile --syntax-only: every source and class file checked, each error
// after "quorral: FILE: ", nothing written, exit 1 when any failed.
TEST_F(Cli, CompileSyntaxOnlyChecksSourcesAndClassPaths) {
  auto write = [&](const std::string& rel, const std::string& text) {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel) << text;
  };
  write("good.as", "trace('a')\non (release) { play(); }\n");
  write("bad.as", "x = 1;\ny = (2 +;\n");
  write("inc.as", "#include \"sub/part.as\"\n");
  write("sub/part.as", "z = ;\n");
  write("cp/a/B.as", "class a.B extends MovieClip {\n  function f() { return 1 }\n}\n");
  write("broken/C.as", "class C {\n  var x\n  y = 2;\n}\n");
  EXPECT_EQ(Quorral("compile --syntax-only good.as --classpath cp --version 7").code, 0);
  Outcome o = Quorral("compile --syntax-only good.as bad.as inc.as --classpath cp --classpath broken");
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err,
            "quorral: bad.as: Parse Error in line: 2 pos: 10\n"
            "quorral: inc.as: Parse Error in file: \"sub/part.as\" line: 1 pos: 6\n"
            "quorral: broken/C.as: Parse Error in line: 3 pos: 4\n");
  size_t files = 0;
  for (auto& e : fs::recursive_directory_iterator(dir_)) files += e.is_regular_file();
  EXPECT_EQ(files, 8u);  // the sources, movie.swf and stderr.txt: nothing written
  EXPECT_EQ(Quorral("compile good.as").code, 2);
  EXPECT_EQ(Quorral("compile --syntax-only --version 0 good.as").code, 2);
}

// compile: the movie takes --version unless its code needs a later one (said
// on stderr); FileAttributes from version 8; an error writes no movie; the
// same sources give the same bytes.
TEST_F(Cli, CompileVersions) {
  std::ofstream(dir_ / "a.as") << "function f() { try { return 1; } finally { } }\ntrace(f());\n";
  std::ofstream(dir_ / "K.as") << "class K { function K() { } }\n";
  std::ofstream(dir_ / "k.as") << "var k = new K();\n";
  std::ofstream(dir_ / "bad.as") << "x = (;\n";
  struct TCase {
    std::string Args;
    int Version;
    bool FileAttributes;
    std::string Err;
  };
  const TCase cases[] = {
      {"a.as -o out.swf", 8, true, ""},
      {"a.as -o out.swf --version 9", 9, true, ""},
      {"a.as -o out.swf --version 7", 7, false, ""},
      {"a.as -o out.swf --version 6", 7, false,
       "quorral: the code needs version 7: the movie's version is raised from 6\n"},
      {"k.as -o out.swf --version 5", 6, false,
       "quorral: the code needs version 6: the movie's version is raised from 5\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args);
    fs::remove(dir_ / "out.swf");
    Outcome o = Quorral("compile " + c.Args);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.err, c.Err);
    std::string movie = Read("out.swf");
    ASSERT_GT(movie.size(), 8u);
    EXPECT_EQ(int(uint8_t(movie[3])), c.Version);
    ASSERT_EQ(Quorral("info out.swf >info.txt").code, 0);
    EXPECT_EQ(Read("info.txt").find("FileAttributes") != std::string::npos, c.FileAttributes);
  }
  ASSERT_EQ(Quorral("compile a.as k.as -o one.swf").code, 0);
  ASSERT_EQ(Quorral("compile a.as k.as -o two.swf").code, 0);
  EXPECT_EQ(Read("one.swf"), Read("two.swf"));
  Outcome bad = Quorral("compile a.as bad.as -o bad.swf");
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, "quorral: bad.as: Parse Error in line: 1 pos: 7\n");
  EXPECT_FALSE(fs::exists(dir_ / "bad.swf"));
}

std::string Shell(const std::string& dir, const std::string& shell) {
  std::string cmd = "cd '" + dir + "' && " + shell;
  return std::to_string(WEXITSTATUS(std::system(cmd.c_str())));
}

// The habits of a command-line tool: a version, help per command, pipes, and
// a table for programs.
TEST_F(Cli, VersionHelpPipesAndJson) {
  const std::string q = std::string("'") + QUORRAL_CLI + "'";
  const std::string d = dir_.string();
  EXPECT_EQ(Shell(d, q + " --version > v.txt"), "0");
  EXPECT_EQ(Read("v.txt").rfind("quorral ", 0), 0u) << Read("v.txt");
  EXPECT_EQ(Shell(d, q + " help xml > h.txt"), "0");
  EXPECT_NE(Read("h.txt").find("-j N"), std::string::npos) << Read("h.txt");
  EXPECT_EQ(Shell(d, q + " help frobnicate 2>/dev/null"), "2");

  // SWF on standard input, the document on standard output: no file beside anything
  EXPECT_EQ(Shell(d, "cat movie.swf | " + q + " xml - > piped.xml"), "0");
  std::string xml = Read("piped.xml");
  EXPECT_EQ(xml.rfind("<?xml", 0), 0u);
  EXPECT_TRUE(FileAttrs(xml).empty()) << "media inline on standard output";
  EXPECT_EQ(Shell(d, q + " xml -o - movie.swf > named.xml"), "0");
  EXPECT_EQ(Read("named.xml"), xml);
  // and back through a pipe: the same movie as from the file
  EXPECT_EQ(Shell(d, q + " swf - < piped.xml > piped.swf"), "0");
  ASSERT_EQ(Quorral("swf piped.xml").code, 0);
  EXPECT_EQ(Read("piped.swf"), Read("piped_new.swf"));
  EXPECT_EQ(Shell(d, q + " info - < movie.swf > info.txt"), "0");
  EXPECT_NE(Read("info.txt").find("SetBackgroundColor"), std::string::npos);
  EXPECT_EQ(Quorral("xml - movie.swf").code, 2) << "standard input is for one file only";

  EXPECT_EQ(Shell(d, q + " info --json movie.swf > info.json"), "0");
  std::string json = Read("info.json");
  EXPECT_EQ(json.front(), '{');
  EXPECT_NE(json.find("\"signature\": \"FWS\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"name\": \"SetBackgroundColor\""), std::string::npos);
  EXPECT_EQ(Shell(d, q + " info --json movie.swf movie.swf > two.json"), "0");
  EXPECT_EQ(Read("two.json").front(), '[');
  if (std::system("command -v python3 >/dev/null") == 0) {
    EXPECT_EQ(Shell(d, "python3 -m json.tool info.json >/dev/null && python3 -m json.tool two.json >/dev/null"), "0");
  }
}

// A folder with good, broken, unreadable and looping entries: each problem is
// reported on its own, the rest converts, and nothing half-written stays.
TEST_F(Cli, BatchOverAFolderReportsEachFailureAndConvertsTheRest) {
  fs::create_directories(dir_ / "in/sub/deeper");
  fs::copy_file(dir_ / "movie.swf", dir_ / "in/one.swf");
  fs::copy_file(dir_ / "movie.swf", dir_ / "in/sub/two.SWF");
  fs::copy_file(kCorpus / "ruffle/swf__tests__swfs__zlib.swf", dir_ / "in/sub/deeper/three.swf");
  std::ofstream(dir_ / "in/sub/text.swf") << "not a movie";
  std::ofstream(dir_ / "in/notes.txt") << "not taken";
  fs::create_directory_symlink("..", dir_ / "in/sub/up");   // a loop through a folder link
  fs::create_symlink("self.swf", dir_ / "in/self.swf");     // a link to itself
  fs::create_symlink("absent.swf", dir_ / "in/dangling.swf");
  bool root = ::geteuid() == 0;
  if (!root) {
    fs::create_directory(dir_ / "in/locked");
    fs::permissions(dir_ / "in/locked", fs::perms::none);
  }
  Outcome r = Quorral("xml -j 2 -o out in gone.swf");
  if (!root) fs::permissions(dir_ / "in/locked", fs::perms::owner_all);
  EXPECT_EQ(r.code, 1);
  for (const char* f : {"out/one.xml", "out/sub/two.xml", "out/sub/deeper/three.xml"})
    EXPECT_TRUE(fs::exists(dir_ / f)) << f << "\n" << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "in/one.xml")) << "outputs go under -o only";
  EXPECT_FALSE(fs::exists(dir_ / "out/sub/up"));
  for (const char* m : {"in/sub/text.swf: not an SWF file", "in/sub/up: symbolic link loop", "in/self.swf: cannot read",
                        "gone.swf: cannot open", "converted, "})
    EXPECT_NE(r.err.find(m), std::string::npos) << m << "\n" << r.err;
  EXPECT_EQ(r.err.find("dangling"), std::string::npos) << r.err;
  if (!root) {
    EXPECT_NE(r.err.find("in/locked: cannot read the folder"), std::string::npos) << r.err;
  }
  EXPECT_NE(r.err.find("3 converted, "), std::string::npos) << r.err;
  for (auto& e : fs::recursive_directory_iterator(dir_ / "out")) {
    std::string name = e.path().filename().string();
    EXPECT_EQ(name.find('~'), std::string::npos) << "left behind: " << e.path();
    EXPECT_NE(name, "text.xml");
  }
  // an output folder that cannot be made fails every file alone
  std::ofstream(dir_ / "blocker") << "a file where a folder should be";
  r = Quorral("xml -j 2 -o blocker/x in/one.swf in/sub/two.SWF");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("0 converted, 2 failed"), std::string::npos) << r.err;
  // workers take the biggest file first; the summary still names failures in the order given
  std::string first = "in/one.swf", second = "in/sub/deeper/three.swf";
  if (fs::file_size(dir_ / first) > fs::file_size(dir_ / second)) std::swap(first, second);
  r = Quorral("xml -j 2 -o blocker/x " + first + " " + second);
  size_t summary = r.err.find("0 converted, 2 failed");
  ASSERT_NE(summary, std::string::npos) << r.err;
  EXPECT_LT(r.err.find("  " + first + ": ", summary), r.err.find("  " + second + ": ", summary)) << r.err;

  // two inputs of one name into one output folder: the second is refused, not mixed with the first
  fs::copy_file(dir_ / "movie.swf", dir_ / "in/sub/one.swf");
  r = Quorral("xml -j 2 -o same in/one.swf in/sub/one.swf");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("in/sub/one.swf: its output same/one.xml is also another file's"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "same/one.xml"));
  fs::remove(dir_ / "in/sub/one.swf");

  // the same back to movies, over the folder of documents
  r = Quorral("swf -j 2 -q out");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "out/sub/deeper/three_new.swf"));
}

// Two workers give the same documents as one.
TEST_F(Cli, TwoThreadsWriteWhatOneWrites) {
  fs::create_directories(dir_ / "in");
  int n = 0;
  for (auto& e : fs::directory_iterator(kCorpus / "tools-made")) {
    if (e.path().extension() != ".swf" || fs::file_size(e.path()) > (2u << 20)) continue;
    fs::copy_file(e.path(), dir_ / "in" / e.path().filename());
    if (++n == 16) break;
  }
  for (const char* options : {"", "--pixels --decode-actions"}) {
    SCOPED_TRACE(options);
    fs::remove_all(dir_ / "one");
    fs::remove_all(dir_ / "two");
    Outcome a = Quorral(std::string("xml -q -j 1 ") + options + " -o one in");
    Outcome b = Quorral(std::string("xml -q -j 2 ") + options + " -o two in");
    EXPECT_EQ(a.code, b.code);
    size_t compared = 0;
    for (auto& e : fs::recursive_directory_iterator(dir_ / "one")) {
      if (!e.is_regular_file()) continue;
      fs::path rel = fs::relative(e.path(), dir_ / "one");
      EXPECT_EQ(Read("one" / rel), Read("two" / rel)) << rel;
      ++compared;
    }
    EXPECT_GT(compared, 16u);
  }
}

}  // namespace
