/*
 * A libFuzzer entry point that passes every input unchanged to FuzzXmlFileInput and returns 0.
 */
#include "fuzz/fuzz_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorral::FuzzXmlFileInput(data, size);
  return 0;
}
