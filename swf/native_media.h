// Media blocks as files that viewers and players open (JPEG, PNG, GIF, MP3,
// WAV) and back. Each form comes back to the exact bytes of the tag; what a
// standard file cannot hold is returned as a short attribute value, and a
// block that cannot come back exactly is refused (the caller keeps it as it is).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorral {

// ".jpg", ".png" or ".gif" for an image block the tag holds (the bytes of its
// image field as in the file), with the file to write in `file` and in
// `joins` where the pairs of end and start markers inside it go back (empty
// when none); "" when the block is none of these.
std::string ImageBlockToFile(const uint8_t* block, size_t size, std::vector<uint8_t>& file, std::string& joins);
// The tag's image block again from the file and `joins`.
void ImageBlockFromFile(const std::vector<uint8_t>& file, const std::string& joins, std::vector<uint8_t>& block);

// A lossless bitmap's zlib data as a PNG. `level` is the zlib level that
// gives the data back exactly. False when no level does, or when the pixels
// hold what a PNG would lose (padding, premultiplied colours that do not come
// back, a 15-bit pixel's top bit).
struct TLosslessBitmap {
  uint8_t Format = 5;  // 3 colour-mapped, 4 15-bit, 5 32-bit
  uint16_t Width = 0, Height = 0;
  uint8_t ColorTableSize = 0;  // entries - 1, format 3
  bool Alpha = false;          // DefineBitsLossless2
  uint8_t Unused = 0;          // the unused first byte of 24-bit pixels (0 or 255 as tools write it)
};
// Sets `image.Unused` from the pixels (all the same, else false).
bool LosslessToPng(TLosslessBitmap& image, const uint8_t* zdata, size_t size, std::vector<uint8_t>& png, int& level);
// Any PNG to the zlib data of a lossless bitmap, compressed at `level`:
// format, size and colour table follow the file. Throws when it is no PNG.
void LosslessFromPng(const std::vector<uint8_t>& png, int level, TLosslessBitmap& image, std::vector<uint8_t>& zdata);

// An 8-bit plane (the zlib alpha data of a JPEG with alpha) as a grey PNG.
bool AlphaToPng(const uint8_t* zdata, size_t size, int width, int height, std::vector<uint8_t>& png, int& level);
void AlphaFromPng(const std::vector<uint8_t>& png, int level, int width, int height, std::vector<uint8_t>& zdata);
// Width and height from a JPEG's frame header; false when it has none.
bool JpegSize(const uint8_t* data, size_t size, int& width, int& height);

// Uncompressed samples in a RIFF WAVE file and back (the data chunk only).
void PcmToWav(const uint8_t* data, size_t size, int rate, int bits, int channels, std::vector<uint8_t>& wav);
// The samples of a WAVE file, with its rate, sample width and channels.
void PcmFromWav(const std::vector<uint8_t>& wav, std::vector<uint8_t>& data, int& rate, int& bits, int& channels);

}  // namespace quorral
