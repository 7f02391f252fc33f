// What the metafile fuzz targets do with one input: read it as a metafile
// (the EMF and WMF targets put a fixed header before inputs that have none,
// so that mutations reach the records), then convert it into a movie and
// write the movie. Only the readers' and the builder's own errors are
// expected: anything else escapes and is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "builder/canvas.h"
#include "media/media_file.h"
#include "media/metafile.h"

namespace quorral {

inline std::vector<uint8_t> FuzzEmfHeader() {
  TEmfWriter w({0, 0, 5000, 5000});
  std::vector<uint8_t> f = w.Finish();
  f.resize(f.size() - 20);  // without its EOF
  return f;
}

inline std::vector<uint8_t> FuzzWmfHeader() {
  // placeable, 0..1000 at 1000 units per inch, 16 objects
  const uint8_t h[] = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 0xE8, 0x03, 0xE8, 0x03, 0xE8, 0x03, 0, 0, 0, 0, 0, 0,
                       1,    0,    9,    0,    0, 3, 0, 0, 0, 0, 16,   0,    0,    0,    0,    0,    0, 0};
  return {h, h + sizeof h};
}

inline void FuzzMetafileInput(const uint8_t* data, size_t size, const std::vector<uint8_t>& header) {
  std::vector<uint8_t> bytes;
  if (!header.empty() && !LooksLikeMetafile(data, size)) bytes = header;
  bytes.insert(bytes.end(), data, data + size);
  try {
    TMetafile mf;
    mf.Load(std::move(bytes), "fuzz.emf");
    TFlashMovie movie(0, 0, 200, 200, 12, 1);
    if (size % 3 == 0) movie.Canvas().Options |= coEmfPlusMasks;
    if (size % 5 == 0) movie.Version = 8;  // line ends and joins
    movie.Canvas().DrawMetafile(0, 0, 200, 200, mf, size % 2 == 0);
    movie.Canvas().PlaceResult(1);
    movie.ShowFrame();
    std::vector<uint8_t> out;
    movie.SaveToStream(out);
  } catch (const ESWFError&) {
  }
}

}  // namespace quorral
