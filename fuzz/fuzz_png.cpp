/*
 * A libFuzzer entry point that passes every input to FuzzPNGInput and returns 0.
 */
#include "fuzz/fuzz_media.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorral::FuzzPNGInput(data, size);
  return 0;
}
