/*
 * Feeds any bytes to the metafile path, with a fixed EMF header.
 */
#include "fuzz/fuzz_metafile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> header = quorral::FuzzEmfHeader();
  quorral::FuzzMetafileInput(data, size, header);
  return 0;
}
