#include <gtest/gtest.h>

#include "compiler/context.h"
#include "tests/compiler/tree_dump.h"

using namespace quorral;

TEST(Smoke, Parses) {
  TParseContext ctx;
  auto& u = ctx.Parse("x = 1 + 2 * 3; trace('a')\nif (a > b) f(); else g();");
  EXPECT_EQ(quorral::testing::DumpProgram(ctx.Strings, u.Root), "");
}
