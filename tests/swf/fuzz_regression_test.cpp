// Inputs that once crashed or hung a fuzz target, replayed through the same paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fuzz/fuzz_paths.h"

namespace fs = std::filesystem;

namespace {

// Runs every file in the named fuzz fixtures folder through the given entry point, whole and as
// raw bytes; the test passes when each call returns.
void Replay(const char* sub, void (*run)(const uint8_t*, size_t)) {
  fs::path dir = fs::path(QUORRAL_FIXTURES) / "fuzz" / sub;
  // A missing folder replays nothing, so the test passes with no inputs.
  if (!fs::exists(dir)) return;
  for (auto& e : fs::directory_iterator(dir)) {
    // Names the input file in any failure reported while it runs.
    SCOPED_TRACE(e.path().filename().string());
    std::ifstream in(e.path(), std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    run(data.data(), data.size());
  }
}

TEST(FuzzRegression, SwfInputsNoLongerCrash) { Replay("swf", quorral::FuzzSwfInput); }
TEST(FuzzRegression, XmlInputsNoLongerCrash) {
  Replay("xml", quorral::FuzzXmlInput);
  // The same XML inputs also go through a second entry point.
  Replay("xml", quorral::FuzzXmlFileInput);
}

}  // namespace
