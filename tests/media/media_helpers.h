// Small builders for hand-made media files, and the corpus media folder.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace quorral::testing {

using Bytes = std::vector<uint8_t>;

inline std::string MediaPath(const std::string& name) {
  return std::string(QUORRAL_CORPUS) + "/tools-made/media/" + name;
}
// The corpus counts as present when this one file exists.
inline bool HaveCorpus() { return std::filesystem::exists(MediaPath("bmp-24bit.bmp")); }

inline Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Put16 and Put32 write little-endian; the PutBE helpers write big-endian.
inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline void PutBE16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
// FLV sizes and timestamps are 24-bit big-endian fields.
inline void PutBE24(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 16));
  PutBE16(b, v & 0xFFFF);
}
inline void PutBE32(Bytes& b, uint32_t v) {
  PutBE16(b, v >> 16);
  PutBE16(b, v & 0xFFFF);
}
inline void PutStr(Bytes& b, const char* s) {
  for (; *s; ++s) b.push_back(uint8_t(*s));
}
inline void PutBytes(Bytes& b, std::initializer_list<uint8_t> v) { b.insert(b.end(), v); }

// A BMP with a 40-byte (or longer) header; `palette` as B,G,R,A quads.
inline Bytes MakeBMP(int32_t w, int32_t h, uint16_t bits, uint32_t compression, const Bytes& palette,
                     const Bytes& pixels, uint32_t headerSize = 40, const Bytes& masks = {}) {
  Bytes b;
  // Pixel offset: 14-byte file header, info header, masks, then palette.
  uint32_t off = 14 + headerSize + uint32_t(masks.size()) + uint32_t(palette.size());
  PutStr(b, "BM");
  Put32(b, off + uint32_t(pixels.size()));
  Put32(b, 0);
  Put32(b, off);
  Put32(b, headerSize);
  Put32(b, uint32_t(w));
  Put32(b, uint32_t(h));
  Put16(b, 1);
  Put16(b, bits);
  Put32(b, compression);
  Put32(b, uint32_t(pixels.size()));
  // Horizontal and vertical resolution, 2835 pixels per metre.
  Put32(b, 2835);
  Put32(b, 2835);
  // Colours used: one per 4-byte palette quad.
  Put32(b, uint32_t(palette.size() / 4));
  Put32(b, 0);
  // Zero-fills a header longer than the 40 bytes written, such as a 124-byte one.
  b.resize(14 + headerSize, 0);
  b.insert(b.end(), masks.begin(), masks.end());
  b.insert(b.end(), palette.begin(), palette.end());
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

// A RIFF WAVE file of the given fmt chunk body and data.
inline Bytes MakeWAV(const Bytes& fmt, const Bytes& data, uint32_t dataSizeField = 0xFFFFFFFE,
                     const Bytes& extraChunks = {}) {
  Bytes b;
  PutStr(b, "RIFF");
  // The RIFF size is patched in once the whole file is built.
  Put32(b, 0);
  PutStr(b, "WAVE");
  // An empty fmt omits the chunk entirely, for files without one.
  if (!fmt.empty()) {
    PutStr(b, "fmt ");
    Put32(b, uint32_t(fmt.size()));
    b.insert(b.end(), fmt.begin(), fmt.end());
  }
  b.insert(b.end(), extraChunks.begin(), extraChunks.end());
  PutStr(b, "data");
  // 0xFFFFFFFE means the real data size; any other value is written as given, so a file can claim
  // a wrong size.
  Put32(b, dataSizeField == 0xFFFFFFFE ? uint32_t(data.size()) : dataSizeField);
  b.insert(b.end(), data.begin(), data.end());
  uint32_t riff = uint32_t(b.size() - 8);
  std::memcpy(b.data() + 4, &riff, 4);
  return b;
}

inline Bytes PCMFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  Bytes f;
  Put16(f, tag);
  Put16(f, channels);
  Put32(f, rate);
  // Bits round up to whole bytes: 24-bit stereo at 44100 gives a block align of 6 and a byte rate
  // of 264600.
  Put32(f, rate * channels * ((bits + 7) / 8));
  Put16(f, uint16_t(channels * ((bits + 7) / 8)));
  Put16(f, bits);
  return f;
}

// An FLV header (version 1 unless given) and its first PreviousTagSize.
inline Bytes FLVHeader(uint8_t flags, uint8_t version = 1) {
  Bytes b;
  PutStr(b, "FLV");
  b.push_back(version);
  b.push_back(flags);
  // The data offset 9 is the header's own length, then the first PreviousTagSize, 0.
  PutBE32(b, 9);
  PutBE32(b, 0);
  return b;
}
// Writes the 11-byte tag header: type, 24-bit size, low 24 timestamp bits, extended high byte,
// stream id 0; the trailing PreviousTagSize uses the real data size even when sizeField overrides
// the header.
inline void FLVTag(Bytes& b, uint8_t type, uint32_t ts, const Bytes& data, uint32_t sizeField = 0xFFFFFFFF) {
  b.push_back(type);
  PutBE24(b, sizeField == 0xFFFFFFFF ? uint32_t(data.size()) : sizeField);
  PutBE24(b, ts & 0xFFFFFF);
  b.push_back(uint8_t(ts >> 24));
  PutBE24(b, 0);
  b.insert(b.end(), data.begin(), data.end());
  PutBE32(b, uint32_t(11 + data.size()));
}

}  // namespace quorral::testing
