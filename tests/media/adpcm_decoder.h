// An SWF ADPCM decoder for the tests, to hear back what the readers write.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quorral::testing {

// Decodes one ADPCMSOUNDDATA into interleaved samples; `maxFrames` cuts the
// padding bits of the last byte, which could pass for codes.
inline std::vector<int16_t> DecodeSWFADPCM(const uint8_t* p, size_t n, int channels, size_t maxFrames = SIZE_MAX) {
  static const int steps[89] = {
      7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
      31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
      130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
      544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
      2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
      9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
  // Index changes for each code width, looked up by the code without its sign bit: a 2-bit code
  // has one magnitude bit and two entries, a 5-bit code has four magnitude bits and sixteen
  // entries.
  static const int idx2[] = {-1, 2}, idx3[] = {-1, -1, 2, 4}, idx4[] = {-1, -1, -1, -1, 2, 4, 6, 8},
                   idx5[] = {-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 4, 6, 8, 10, 13, 16};
  // Indexed by the code width, which is always 2..5, so the two null slots are never read.
  const int* tables[6] = {nullptr, nullptr, idx2, idx3, idx4, idx5};
  size_t bitPos = 0, total = n * 8;
  // Reads `count` bits most significant first, across byte boundaries; every caller checks the
  // bits left first, so `p` is never read past `n` bytes.
  auto read = [&](int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i, ++bitPos) v = (v << 1) | ((p[bitPos >> 3] >> (7 - (bitPos & 7))) & 1);
    return v;
  };
  std::vector<int16_t> out;
  // Input too short for the width field gives no samples.
  if (total < 2) return out;
  // The 2-bit field gives widths 2..5; for example, field 2 gives 4-bit codes and a sign bit of 8.
  const int bits = int(read(2)) + 2;
  const int sign = 1 << (bits - 1);
  size_t frames = 0;
  // A block header takes 22 bits per channel (16-bit sample, 6-bit index), so a stereo block needs
  // 44 bits left.
  while (frames < maxFrames && total - bitPos >= size_t(22 * channels)) {
    int pred[2], index[2];
    for (int c = 0; c < channels; ++c) {
      // The cast sign-extends the raw 16 bits, so 0xFFFF becomes -1; the header sample is itself
      // the block's first frame.
      pred[c] = int16_t(read(16));
      index[c] = int(read(6));
      out.push_back(int16_t(pred[c]));
    }
    ++frames;
    // A block holds at most 4096 frames, counting the header sample; a tail shorter than one code
    // per channel is padding and ends the loop.
    for (int k = 1; k < 4096 && frames < maxFrames && total - bitPos >= size_t(bits * channels); ++k, ++frames) {
      for (int c = 0; c < channels; ++c) {
        int code = int(read(bits));
        int step = steps[index[c]];
        // With 4-bit codes, step 16 and code 0b0101: delta starts at 2, bit 4 adds 16, bit 2 is
        // clear, bit 1 adds 4, giving 22; the sign bit is clear, so 22 is added and the index
        // rises by 4.
        int delta = step >> (bits - 1);
        for (int m = sign >> 1; m; m >>= 1, step >>= 1)
          if (code & m) delta += step;
        pred[c] = std::clamp((code & sign) ? pred[c] - delta : pred[c] + delta, -32768, 32767);
        index[c] = std::clamp(index[c] + tables[bits][code & (sign - 1)], 0, 88);
        out.push_back(int16_t(pred[c]));
      }
    }
  }
  return out;
}

// Signal to noise ratio of `got` against `want`, in dB, over their common length.
inline double SNR(const std::vector<int16_t>& want, const std::vector<int16_t>& got) {
  // Sums the energy of `want` and of the difference, over the shorter length only.
  double s = 0, e = 0;
  size_t n = std::min(want.size(), got.size());
  for (size_t i = 0; i < n; ++i) {
    s += double(want[i]) * want[i];
    double d = double(want[i]) - got[i];
    e += d * d;
  }
  // An exact match returns 200 dB instead of dividing by zero; otherwise, for example, s/e = 100
  // gives 20 dB.
  if (e == 0) return 200;
  return 10 * std::log10(s / e);
}

}  // namespace quorral::testing
