// "#include": where files are looked for, what goes wrong, and errors inside
// include files naming the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "compiler/context.h"
#include "tests/compiler/temp_folder.h"
#include "tests/compiler/tree_dump.h"

using namespace quorral;
using quorral::testing::TTempFolder;

namespace {

// Holds one parse outcome: on success Tree has the dump and Error stays empty, on a compile error
// only Error is set.
struct TResult {
  std::string Tree, Error;
};

// The optional path is given to Parse as the main source's own path, which lets a main source that
// includes itself be caught at once. With the default empty path the main source has no file of
// its own.
TResult ParseWith(TParseContext& ctx, const std::string& source, const std::string& path = "") {
  TResult r;
  try {
    // Only EActionCompileError is caught, so any other exception escapes and fails the test that
    // called this.
    auto& u = ctx.Parse(source, "", path);
    r.Tree = quorral::testing::DumpProgram(ctx.Strings, u.Root);
  } catch (const EActionCompileError& e) {
    r.Error = e.what();
  }
  return r;
}

TEST(Include, FoundThroughIncludePathsAndBesideTheIncluder) {
  TTempFolder t;
  t.Write("lib/a.as", "a = 1;\n#include \"sub/b.as\"\n");
  // b.as begins with a UTF-8 byte order mark and names c.as with a backslash and "..". It resolves
  // against b.as's own folder (lib/sub), which gives lib/c.as.
  t.Write("lib/sub/b.as", "\xEF\xBB\xBF" "b = 2;\n#include '..\\c.as'\n");
  t.Write("lib/c.as", "c = 3");
  TParseContext ctx;
  ctx.AddIncludePath(t / "lib");
  // The main source has no path, so a.as can only be found through the include path added above.
  TResult r = ParseWith(ctx, "#include \"a.as\"\nd = 4;");
  EXPECT_EQ(r.Error, "");
  // Included statements are spliced in where their #include stood, so the order is a, b, c and
  // then d.
  EXPECT_EQ(r.Tree, "(= a 1); (= b 2); (= c 3); (= d 4);");
  // absolute names are taken as they are
  TParseContext abs;
  // Here the context has no include path at all, so the absolute name alone must find the file.
  EXPECT_EQ(ParseWith(abs, "#include \"" + (t / "lib/c.as") + "\"").Tree, "(= c 3);");
}

TEST(Include, IncludePathsAreCheckedAndKeptOnce) {
  TTempFolder t;
  std::filesystem::create_directories(t / "Mixed/Case");
  TParseContext ctx;
  ctx.AddIncludePath(t / "Mixed/Case");
  // A "./" segment, a trailing slash and backslash separators all come down to the same folder, so
  // only the first spelling is stored.
  ctx.AddIncludePath(t / "Mixed/./Case/");
  ctx.AddIncludePath(t.Path + "\\Mixed\\Case");
  EXPECT_EQ(ctx.IncludePaths, (std::vector<std::string>{t / "Mixed/Case"}));
  try {
    // A folder that does not exist is rejected at once, when it is added.
    ctx.AddIncludePath(t / "missing");
    ADD_FAILURE();
  } catch (const EActionCompileError& e) {
    EXPECT_EQ(std::string(e.what()), "Include path \"" + (t / "missing") + "\" not found.");
  }
}

TEST(Include, Failures) {
  TTempFolder t;
  t.Write("self.as", "x = 1;\n#include \"self.as\"\n");
  t.Write("p.as", "#include \"q.as\"\n");
  t.Write("q.as", "#include \"p.as\"\n");
  t.Write("bad.as", "x = 1;\ny = (;\n");
  t.Write("binary.as", std::string("\x00\x01\xFF\xFEz", 5));
  std::filesystem::create_directories(t / "folder.as");
  struct TCase {
    std::string Source, Error;
  };
  const TCase cases[] = {
      {"#include \"none.as\"", "Include file \"none.as\" not found."},
      {"#include \"folder.as\"", "Include file \"folder.as\" not found."},
      {"#include \"self.as\"",
       "Include file \"self.as\" includes itself: \"" + (t / "self.as") + "\" -> \"" + (t / "self.as") + "\""},
      {"#include \"p.as\"", "Include file \"p.as\" includes itself: \"" + (t / "p.as") + "\" -> \"" + (t / "q.as") +
                                "\" -> \"" + (t / "p.as") + "\""},
      {"\n#include \"bad.as\"", "Parse Error in file: \"" + (t / "bad.as") + "\" line: 2 pos: 7"},
      {"#include \"binary.as\"", "Parse Error in file: \"" + (t / "binary.as") + "\" line: 1 pos: 2"},
      {"#include \"bad.as", "Parse Error in line: 1 pos: 2"},
  };
  // Each case gets a fresh context, so classes and strings from one include never reach the next
  // case.
  for (auto& c : cases) {
    TParseContext ctx;
    ctx.AddIncludePath(t.Path);
    EXPECT_EQ(ParseWith(ctx, c.Source).Error, c.Error) << c.Source;
  }
  // the main source including itself is caught at once when its path is known
  TParseContext ctx;
  ctx.AddIncludePath(t.Path);
  // With the main source's path given, its first include of self.as already closes the loop, and
  // the chain shows the file twice.
  EXPECT_EQ(ParseWith(ctx, "#include \"self.as\"", t / "self.as").Error,
            "Include file \"self.as\" includes itself: \"" + (t / "self.as") + "\" -> \"" + (t / "self.as") + "\"");
}

TEST(Include, AfterAnIncludeTheIncluderGoesOnWhereItWas) {
  TTempFolder t;
  t.Write("i.as", "a = 1;");
  TParseContext ctx;
  ctx.AddIncludePath(t.Path);
  EXPECT_EQ(ParseWith(ctx, "x = 1;\n#include \"i.as\"\ny = (;").Error, "Parse Error in line: 3 pos: 7");
}

}  // namespace
