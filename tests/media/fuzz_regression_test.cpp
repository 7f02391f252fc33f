// Media inputs that once crashed or hung a fuzz target, replayed through the same paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fuzz/fuzz_media.h"

namespace fs = std::filesystem;

namespace {

// Reads each file in the fixture folder's fuzz/<sub> whole as raw bytes, hands it to run and
// counts it; a missing folder returns 0 instead of failing, and the test ignores the count, so
// absent fixtures pass.
size_t Replay(const char* sub, void (*run)(const uint8_t*, size_t)) {
  fs::path dir = fs::path(QUORRAL_FIXTURES) / "fuzz" / sub;
  if (!fs::exists(dir)) return 0;
  size_t n = 0;
  for (auto& e : fs::directory_iterator(dir)) {
    // Names the input in any failure raised while this file is replayed.
    SCOPED_TRACE(e.path().filename().string());
    std::ifstream in(e.path(), std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    run(data.data(), data.size());
    ++n;
  }
  return n;
}

TEST(MediaFuzzRegression, InputsNoLongerCrash) {
  Replay("bmp", quorral::FuzzBMPInput);
  Replay("png", quorral::FuzzPNGInput);
  Replay("jpeg", quorral::FuzzJPEGInput);
  Replay("wav", quorral::FuzzWAVInput);
  Replay("mp3", quorral::FuzzMP3Input);
  Replay("flv", quorral::FuzzFLVInput);
}

}  // namespace
