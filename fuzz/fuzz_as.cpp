// Any bytes as ActionScript source: scanned and parsed, with includes read
// only from a scratch folder that holds a few include files and the input.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "compiler/context.h"
#include "fuzz/fuzz_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorral::FuzzAsInput(data, size);
  return 0;
}
