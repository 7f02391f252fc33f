// JPEG files as the image object takes them: the frame header read by
// walking the markers, and progressive files turned into baseline ones by
// moving their coefficients (no second lossy pass).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "media/bitmap.h"
#include "media/media_file.h"

namespace quorral {

struct TJPEGInfo {
  int Width = 0, Height = 0;
  int Components = 0;
  int Precision = 0;
  int FrameMarker = 0;  // 0xC0..0xCF
  bool Progressive = false;
  bool Arithmetic = false;
  bool Baseline() const { return FrameMarker == 0xC0 || FrameMarker == 0xC1; }
};

// Walks the markers up to the first scan. Errors (naming `name`) for what a
// player cannot show: no FF D8, bad segment lengths, no frame header,
// 12-bit, arithmetic, lossless or hierarchical coding, CMYK/YCCK.
TJPEGInfo ReadJPEGInfo(const uint8_t* data, size_t size, const std::string& name);

// The same image as a baseline (sequential Huffman) JPEG, made from the
// file's own DCT coefficients, so nothing is lost.
std::vector<uint8_t> JPEGToBaseline(const uint8_t* data, size_t size, const std::string& name);

// Decodes a JPEG into a 24-bit top-down bitmap (gray files too).
void DecodeJPEG(const uint8_t* data, size_t size, const std::string& name, TBMPReader& out);

}  // namespace quorral
