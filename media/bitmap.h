// The in-memory device-independent bitmap: BMP files in and out, pixel
// access, colour counting and the alpha operations the image object and the
// canvas need. PNG and GIF files are decoded into the same model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "media/media_file.h"

namespace quorral {

// The BITMAPINFOHEADER fields (40 bytes when written).
struct TBitmapInfoHeader {
  uint32_t Size = 40;
  int32_t Width = 0;
  int32_t Height = 0;  // > 0 bottom-up, < 0 top-down
  uint16_t Planes = 1;
  uint16_t BitCount = 0;
  uint32_t Compression = 0;  // 0 plain, 3 bit fields (RLE is decoded on loading)
  uint32_t ImageSize = 0;
  int32_t XPelsPerMeter = 0, YPelsPerMeter = 0;
  uint32_t ClrUsed = 0, ClrImportant = 0;
};

// A palette entry; `Alpha` is the BMP's reserved byte.
struct TRGBQuad {
  uint8_t Blue = 0, Green = 0, Red = 0, Alpha = 0;
  bool operator==(const TRGBQuad&) const = default;
};

// A header with its palette. For bit-field images the first three entries
// hold the red, green and blue masks as in a BMP file; `AlphaMask` the fourth
// mask of V4/V5 headers.
struct TBitmapInfo {
  TBitmapInfoHeader Header;
  TRGBQuad Palette[256] = {};
  uint32_t AlphaMask = 0;
};

// A bitmap held by someone else (a drawing surface): header, palette and
// pixel rows in BMP layout. BitCount 0 means 32.
struct TBitmapHandle {
  TBitmapInfoHeader Header;
  const TRGBQuad* Palette = nullptr;
  size_t PaletteCount = 0;
  const uint8_t* Bits = nullptr;
  size_t BitsSize = 0;
};

// One channel of a 16- or 32-bit pixel: where it lies and how wide it is.
struct TChannel {
  uint32_t Mask = 0;
  int Shift = 0;
  int Width = 0;
};

class TBMPReader {
public:
  static constexpr int kMaxSide = 65535;
  static constexpr uint64_t kMaxPixels = uint64_t(1) << 25;  // 32M pixels: above what players show

  TBMPReader() = default;
  ~TBMPReader();
  TBMPReader(const TBMPReader&) = delete;
  TBMPReader& operator=(const TBMPReader&) = delete;
  TBMPReader(TBMPReader&& other) noexcept { *this = std::move(other); }
  TBMPReader& operator=(TBMPReader&& other) noexcept;

  // A fresh plain bitmap (negative height: top-down). BitCount 0 means 32.
  void SetSize(int width, int height, int bitCount);
  // Takes a header and palette; `attach` (when given) is used as the pixel
  // buffer instead of a new one and stays the caller's.
  void SetFromInfo(const TBitmapInfo& info, uint8_t* attach = nullptr);
  void LoadFromFile(const std::string& name);
  void LoadFromStream(std::istream& in, const std::string& name = "stream");
  void LoadFromMemory(const uint8_t* data, size_t size, const std::string& name);
  void LoadFromBitmapHandle(const TBitmapHandle& handle);
  // PNG and GIF (first frame) files, into the same model.
  void LoadPNG(const uint8_t* data, size_t size, const std::string& name);
  void LoadGIF(const uint8_t* data, size_t size, const std::string& name);
  // Loads by extension: BMP, PNG, GIF (error naming the file otherwise).
  void LoadImageFile(const std::string& name);
  void SaveToStream(std::vector<uint8_t>& out) const;
  void SaveToStream(std::ostream& out) const;
  void Assign(const TBMPReader& other, bool copyPixels);

  int Width() const { return info_.Header.Width; }
  int Height() const { return info_.Header.Height; }  // signed, as stored
  int AbsHeight() const { return info_.Header.Height < 0 ? -info_.Header.Height : info_.Header.Height; }
  bool TopDown() const { return info_.Header.Height < 0; }
  int BitCount() const { return info_.Header.BitCount; }
  uint32_t ImageSize() const { return info_.Header.ImageSize; }
  const TBitmapInfo& Info() const { return info_; }
  TRGBQuad* Palette() { return info_.Palette; }
  const TRGBQuad* Palette() const { return info_.Palette; }
  // Entries of the palette in use (2^BitCount, or fewer when the header says so).
  int PaletteSize() const;
  int TransparentIndex() const { return transparentIndex_; }
  // Palette alpha is real (PNG tRNS): entries keep their own alpha values.
  bool PaletteAlpha() const { return paletteAlpha_; }
  // Palette alpha set by the caller counts as real too.
  void SetPaletteAlpha(bool on) { paletteAlpha_ = on; }
  const TChannel& Red() const { return red_; }
  const TChannel& Green() const { return green_; }
  const TChannel& Blue() const { return blue_; }
  const TChannel& AlphaChannel() const { return alpha_; }
  size_t RowStride() const { return stride_; }
  size_t RowPadding() const { return padding_; }

  // Rows in stored order (row 0 is the bottom image row of a bottom-up bitmap).
  uint8_t* Row(int storedRow) { return rows_[size_t(storedRow)]; }
  const uint8_t* Row(int storedRow) const { return rows_[size_t(storedRow)]; }
  // The stored row that holds image row `y` (0 the top row).
  int StoredRow(int y) const { return TopDown() ? y : AbsHeight() - 1 - y; }
  uint8_t* Bits() { return bits_; }
  const uint8_t* Bits() const { return bits_; }

  // 0xRRGGBB of a pixel (stored row, column).
  uint32_t GetPixel(int row, int col) const;
  // The alpha of a pixel: 32-bit alpha byte (or channel), palette alpha, else 255.
  uint8_t GetAlpha(int row, int col) const;
  int GetPixelIndex(int row, int col) const;
  void SetPixel(int row, int col, uint32_t color);
  void SetPixelIndex(int row, int col, int index);
  void Fill(uint32_t color);
  // Image coordinates from the top, clipped to both bitmaps.
  void CopyRect(const TBMPReader& source, int destX, int destY, int srcX, int srcY, int width, int height);
  void CopyAlpha(const TBMPReader& source);
  void SetAlpha(uint8_t value);
  void SetAlphaWhereNotBlack(uint8_t value);
  bool HasAlpha() const;
  // Colours in use; 4- and 8-bit palettes are compacted on the way.
  int ColorCount();
  // The palette entry nearest to 0xRRGGBB.
  int NearestIndex(uint32_t color) const;

  // What loading noticed without failing (pixel data ending early...).
  std::vector<std::string> Warnings;

private:
  void Clear();
  void Allocate(uint8_t* attach);
  void ApplyPaletteAlphaRule();
  void SetChannels();
  void DecodeRLE(const uint8_t* p, size_t n, bool rle4, const std::string& name);
  uint32_t PackPixel(uint32_t color) const;
  bool AlphaWritable();
  void PutAlpha(uint8_t* pixel, uint8_t alpha) const;

  TBitmapInfo info_;
  std::vector<uint8_t> own_;
  uint8_t* bits_ = nullptr;
  bool owned_ = true;
  std::vector<uint8_t*> rows_;
  size_t stride_ = 0, padding_ = 0;
  int transparentIndex_ = -1;
  bool paletteAlpha_ = false;
  TChannel red_, green_, blue_, alpha_;
};

// The content of a lossless bitmap tag (DefineBitsLossless, or
// DefineBitsLossless2 when it has alpha), made from a bitmap.
struct TLosslessOptions {
  bool Premultiply = false;  // colours multiplied by alpha, for players that expect it
  bool Allow15Bit = false;   // 5-5-5 pixels as format 4 (few players show it); else format 5
};
struct TLosslessImage {
  int Format = 5;            // 3 colour-mapped, 4 15-bit, 5 32-bit
  bool HasAlpha = false;
  uint16_t Width = 0, Height = 0;
  int ColorTableSize = 0;    // format 3: entries in the table (the tag stores one less)
  std::vector<uint8_t> Data; // the zlib-compressed table and rows, top row first
};
// Palette images are compacted first (ColorCount). Palette alpha (a
// transparent index, PNG tRNS) and 32-bit alpha carry over; 32-bit images
// whose alpha is all zero are opaque.
TLosslessImage MakeLossless(TBMPReader& bitmap, const TLosslessOptions& options = {});

}  // namespace quorral
