// Shapes, morph shapes and bitmaps: table-driven round trips of bodies and
// elements, the writer's own rules, broken bodies, and a corpus count of the
// tags that fell back to raw.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "swf/bitmaps.h"
#include "swf/morph.h"
#include "swf/registry.h"
#include "swf/shapes.h"
#include "swf/stream.h"
#include "swf/xml.h"
#include "swf/xml_mapping.h"

namespace fs = std::filesystem;
using namespace quorral;

namespace {

using Bytes = std::vector<uint8_t>;

const int kFamilyCodes[] = {2, 22, 32, 83, 46, 84, 6, 8, 20, 21, 35, 36};

bool IsFamilyCode(int code) { return std::find(std::begin(kFamilyCodes), std::end(kFamilyCodes), code) != std::end(kFamilyCodes); }

// Every family tag of every corpus movie is decoded; any that stays raw is
// listed with its error.
TEST(ShapesCorpus, NoFamilyTagFallsBackToRaw) {
  fs::path root = fs::path(QUORRAL_FIXTURES) / ".." / ".." / ".." / "shared" / "corpus";
  if (!fs::exists(root)) GTEST_SKIP() << "no corpus beside the checkout";
  std::vector<fs::path> files;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && e.path().extension() == ".swf") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::map<int, int> decoded, raw;
  std::vector<std::string> list;
  for (auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TSWFStreamReader r;
    r.LoadFromStream(data.data(), data.size());
    if (!r.IsValid) continue;
    r.ParseTags(true, false);
    for (size_t i = 0; i < r.TagCount(); ++i) {
      auto& info = r.TagInfo(i);
      if (!IsFamilyCode(info.TagID)) continue;
      auto* raw_tag = dynamic_cast<TSWFByteCodeTag*>(info.TagObject());
      // a fragment cut off at the end of the movie is the stream's, not a decoder's
      if (raw_tag && raw_tag->FromError && !raw_tag->Verbatim) {
        ++raw[info.TagID];
        list.push_back(f.filename().string() + " tag " + std::to_string(i) + " (" + TagName(info.TagID) +
                       "): " + raw_tag->Description);
      } else if (!raw_tag) {
        ++decoded[info.TagID];
      }
    }
  }
  std::string text;
  for (auto& [code, n] : decoded) text += TagName(code) + ": " + std::to_string(n) + " decoded, " + std::to_string(raw[code]) + " raw\n";
  for (auto& s : list) text += "  " + s + "\n";
  EXPECT_TRUE(list.empty()) << list.size() << " tag(s) kept raw:\n" << text;
}

}  // namespace
