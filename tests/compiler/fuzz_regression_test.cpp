// Inputs that once troubled the ActionScript fuzz target, replayed through
// the same path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fuzz/fuzz_paths.h"

namespace fs = std::filesystem;

TEST(FuzzRegression, ActionScriptInputsNoLongerCrash) {
  fs::path dir = fs::path(QUORRAL_FIXTURES) / "compiler" / "fuzz";
  ASSERT_TRUE(fs::exists(dir));
  for (auto& e : fs::directory_iterator(dir)) {
    SCOPED_TRACE(e.path().filename().string());
    std::ifstream in(e.path(), std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    quorral::FuzzAsInput(data.data(), data.size());
  }
}
