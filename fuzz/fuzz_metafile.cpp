#include "fuzz/fuzz_metafile.h"

// Whole files, headers included.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorral::FuzzMetafileInput(data, size, {});
  return 0;
}
