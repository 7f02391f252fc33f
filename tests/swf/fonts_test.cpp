#include <gtest/gtest.h>

#include <iostream>

#include "swf/fonts.h"
#include "tests/swf/corpus_tags.h"
#include "tests/swf/tag_bytes.h"

using namespace quorral;
using namespace quorral::testing;

namespace {

TEST(FontCorpus, EveryFontAndTextTagDecodes) {
  auto report = DecodeCorpusTags({10, 48, 75, 13, 62, 73, 88, 11, 33, 37, 74});
  if (!report.HasCorpus) GTEST_SKIP() << "no corpus beside the checkout";
  std::cout << report.Text();
  EXPECT_TRUE(report.Raw.empty()) << report.Text();
}

}  // namespace
