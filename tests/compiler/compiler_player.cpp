// Compiled programs played: each oracle source traces what Flash Player
// traced for Flash's own build of it, and the mends and classes trace what
// they should.
#include <gtest/gtest.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "compiler/compile.h"
#include "tests/player/player_cases.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::testing;

namespace {

// The shipped classes of the source tree, not of an installed program.
const bool kClasses = setenv("QUORRAL_CLASSES", QUORRAL_CLASSES, 0) == 0;

// The player's log without its "Warning:" lines and the "-- " lines after them.
std::string ExpectedTrace(const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  std::string line, out;
  bool warning = false;
  while (std::getline(in, line)) {
    if (line.rfind("Warning:", 0) == 0) {
      warning = true;
      continue;
    }
    if (warning && line.rfind("-- ", 0) == 0) continue;
    warning = false;
    out += line + "\n";
  }
  while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
  return out;
}

// Ruffle runs a throw in a finally that a return started differently from
// Flash Player; these samples are compared with Flash's log elsewhere.
bool PlayerDiffers(const std::string& name) { return name.rfind("nested-try_try-nested-return", 0) == 0 &&
                                                     name != "nested-try_try-nested-return-direct-err" &&
                                                     name != "nested-try_try-nested-return-with-more-traces"; }

TEST(CompiledOracles, TraceAsFlashPlayer) {
  ASSERT_TRUE(kClasses);
  fs::path root = QUORRAL_ORACLES;
  if (!fs::exists(root)) GTEST_SKIP() << "no oracles at " << root;
  int cases = 0;
  for (auto& group : fs::directory_iterator(root)) {
    if (!group.is_directory()) continue;
    for (auto& sample : fs::directory_iterator(group.path())) {
      fs::path src = sample.path() / "src" / "main.as";
      if (!fs::exists(src)) continue;
      std::string name = group.path().filename().string() + "_" + sample.path().filename().string();
      if (PlayerDiffers(name)) continue;
      std::vector<uint8_t> movie = CompileMovie({src.string()}, {});
      AddPlayerCase("oracle_" + name, movie,
                    {.trace = ExpectedTrace(sample.path() / "main.log"), .traceFrames = 2});
      ++cases;
    }
  }
  EXPECT_EQ(cases, 90);
}

struct TProgram {
  const char* Name;
  const char* File;
  const char* Trace;
};

const TProgram kPrograms[] = {
    {"mends", "mends.as",
     "11,2,3 1\ncounted 2\n42\nclosure 2\nobject\nobject\nlocal\nend\n"},
    {"classes", "classes.as",
     "square 9\n[square]\nsq\n1\ntrue\ntrue\n11,2,3 1\na\n8\n4294967295\n9\ncircle\nshape 2\n"},
    {"catches", "catches.as",
     "init first\ninit second\nerror bad\narray 2\nother text\nfinally\ninner x\nfinally\nouter 7\ncaught top\n"
     "many 807\n"},
};

TEST(CompiledPrograms, Trace) {
  fs::path dir = fs::path(QUORRAL_FIXTURES) / "compiler" / "program";
  for (const TProgram& p : kPrograms) {
    std::vector<uint8_t> movie = CompileMovie({(dir / p.File).string()}, {});
    AddPlayerCase(std::string("compiled_") + p.Name, movie, {.trace = p.Trace, .traceFrames = 2});
  }
}

}  // namespace
