// Every oracle source (written for Flash's own compiler) parses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "compiler/context.h"

namespace fs = std::filesystem;
using namespace quorral;

TEST(OracleSources, AllParse) {
  // QUORRAL_ORACLES is a path macro; without that folder the test is skipped rather than failed.
  fs::path root = QUORRAL_ORACLES;
  if (!fs::exists(root)) GTEST_SKIP() << "no oracles beside the checkout";
  int count = 0;
  for (auto& group : fs::directory_iterator(root)) {
    if (!group.is_directory()) continue;
    for (auto& sample : fs::directory_iterator(group.path())) {
      // Only samples laid out as group/sample/src/main.as are parsed and counted.
      fs::path src = sample.path() / "src" / "main.as";
      if (!fs::exists(src)) continue;
      ++count;
      // A new context for each sample keeps one sample's classes from meeting another's.
      TParseContext ctx;
      std::string text = ReadSourceFile(src.string());
      try {
        ctx.Parse(text);
      } catch (const EActionCompileError& e) {
        ADD_FAILURE() << src << ": " << e.what();
      }
    }
  }
  // Pinning the count makes a sample that has vanished or moved fail the test, not just go
  // unparsed.
  EXPECT_EQ(count, 93);
}
