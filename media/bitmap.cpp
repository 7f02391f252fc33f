/*
 * Decodes BMP (plain, RLE4, RLE8 or bit fields), PNG and GIF data into one in-memory
 * device-independent bitmap held by TBMPReader. It also reads and writes pixels and alpha, copies
 * rectangles, counts colours, saves a BMP, and deflates the image into lossless tag data through
 * MakeLossless. Each loader builds a TBitmapInfo and passes it to SetFromInfo, which normalises
 * the header, derives the colour channels, applies the palette alpha rule and allocates the rows.
 * The loader then fills rows_ and may overwrite the palette and transparency state afterwards.
 * Each load clears Warnings and collects the non-fatal problems it finds there.
 */
#include "media/bitmap.h"

#include <gif_lib.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <istream>
#include <iterator>
#include <ostream>

namespace quorral {

namespace {

// These are the BMP header compression codes: RLE8, RLE4, bit fields, and bit fields with alpha.
// After SetFromInfo only 0 and kBitFields remain.
constexpr uint32_t kRLE8 = 1, kRLE4 = 2, kBitFields = 3, kAlphaBitFields = 6;

// Callers turn a bit count of 0 into 32 before this check, so 0 counts as valid there.
bool ValidBitCount(int b) { return b == 1 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32; }

// a mask kept in a palette entry, in file byte order
uint32_t MaskAt(const TRGBQuad& q) {
  // The four palette bytes are the mask's file bytes in order, so Blue is the low byte. For
  // example, bytes 00 F8 00 00 give 0x0000F800.
  return uint32_t(q.Blue) | (uint32_t(q.Green) << 8) | (uint32_t(q.Red) << 16) | (uint32_t(q.Alpha) << 24);
}
// This is the inverse of MaskAt: the mask's low byte goes to Blue and its high byte to Alpha.
void PutMask(TRGBQuad& q, uint32_t m) { q = {uint8_t(m), uint8_t(m >> 8), uint8_t(m >> 16), uint8_t(m >> 24)}; }

// Only the lowest run of set bits becomes the channel, and the mask is rebuilt from that run. For
// example, 0x0F30 gives Shift 4 and Width 2 (0xF3 ends in two ones), so Mask becomes 0x30. A zero
// mask keeps Width at its default.
TChannel MakeChannel(uint32_t mask) {
  TChannel c;
  c.Mask = mask;
  if (!mask) return c;
  c.Shift = std::countr_zero(mask);
  c.Width = std::countr_one(mask >> c.Shift);  // the low contiguous run
  // The Width 32 case (mask 0xFFFFFFFF) is handled apart because 1u << 32 is undefined.
  c.Mask = (c.Width >= 32 ? 0xFFFFFFFFu : ((1u << c.Width) - 1)) << c.Shift;
  return c;
}

// A channel value widened (or cut) to 8 bits; narrow values repeat their top
// bits into the low bits, so full scale stays full scale.
inline uint8_t Widen(uint32_t pixel, const TChannel& c) {
  // Widths of 8 or more keep the top 8 bits. Narrower values are repeated until at least 8 bits
  // are filled. For a 5-bit 31, r becomes ten ones (1023) and 1023 >> 2 = 255. A 5-bit 16 gives
  // 528 >> 2 = 132.
  if (!c.Width) return 0;
  uint32_t v = (pixel & c.Mask) >> c.Shift;
  if (c.Width >= 8) return uint8_t(v >> (c.Width - 8));
  uint32_t r = 0;
  int filled = 0;
  while (filled < 8) {
    r = (r << c.Width) | v;
    filled += c.Width;
  }
  return uint8_t(r >> (filled - 8));
}

// This keeps the top Width bits of an 8-bit value, or shifts it up for a wider channel, and then
// moves the result into place. For example, 255 into a 5-bit channel at Shift 10 gives 31 << 10 =
// 0x7C00.
inline uint32_t Narrow(uint8_t v, const TChannel& c) {
  if (!c.Width) return 0;
  uint32_t x = c.Width >= 8 ? uint32_t(v) << (c.Width - 8) : uint32_t(v) >> (8 - c.Width);
  return (x << c.Shift) & c.Mask;
}

// Builds the "name: " prefix that every error and warning for a file starts with.
std::string Where(const std::string& name) { return name + ": "; }

}  // namespace

TBMPReader::~TBMPReader() = default;

// The pointers move along with own_'s buffer, so bits_ and every rows_ entry stay valid. Clear
// then leaves the source with no pixels, but it keeps its header.
TBMPReader& TBMPReader::operator=(TBMPReader&& o) noexcept {
  if (&o == this) return *this;
  info_ = o.info_;
  own_ = std::move(o.own_);
  bits_ = o.bits_;
  owned_ = o.owned_;
  rows_ = std::move(o.rows_);
  stride_ = o.stride_;
  padding_ = o.padding_;
  transparentIndex_ = o.transparentIndex_;
  paletteAlpha_ = o.paletteAlpha_;
  red_ = o.red_;
  green_ = o.green_;
  blue_ = o.blue_;
  alpha_ = o.alpha_;
  Warnings = std::move(o.Warnings);
  o.Clear();
  return *this;
}

// Drops the pixels and the row table but keeps info_ and the channels. An attached buffer is only
// let go here, not freed. owned_ returns to true.
void TBMPReader::Clear() {
  own_.clear();
  own_.shrink_to_fit();
  bits_ = nullptr;
  owned_ = true;
  rows_.clear();
  stride_ = padding_ = 0;
}

// The result is 0 above 8 bits. Otherwise it is 2^bits, cut down to ClrUsed when ClrUsed is
// nonzero and smaller. For example, 8 bits with ClrUsed 16 gives 16.
int TBMPReader::PaletteSize() const {
  int b = BitCount();
  if (b > 8) return 0;
  int n = 1 << b;
  if (info_.Header.ClrUsed && info_.Header.ClrUsed < uint32_t(n)) n = int(info_.Header.ClrUsed);
  return n;
}

// Only 16- and 32-bit images have channels. Bit fields take their masks from palette entries 0 to
// 2 and from AlphaMask. Otherwise the defaults are 5-5-5 for 16 bits and 8-8-8-8 for 32 bits.
void TBMPReader::SetChannels() {
  red_ = green_ = blue_ = alpha_ = TChannel{};
  int b = BitCount();
  if (b != 16 && b != 32) return;
  if (info_.Header.Compression == kBitFields) {
    red_ = MakeChannel(MaskAt(info_.Palette[0]));
    green_ = MakeChannel(MaskAt(info_.Palette[1]));
    blue_ = MakeChannel(MaskAt(info_.Palette[2]));
    alpha_ = MakeChannel(info_.AlphaMask);
  } else if (b == 16) {
    red_ = MakeChannel(0x7C00);
    green_ = MakeChannel(0x03E0);
    blue_ = MakeChannel(0x001F);
  } else {
    red_ = MakeChannel(0x00FF0000);
    green_ = MakeChannel(0x0000FF00);
    blue_ = MakeChannel(0x000000FF);
    alpha_ = MakeChannel(0xFF000000);  // the BMP's reserved byte
  }
}

// Below 8 bits every entry becomes opaque. At 8 bits, an entry alpha of 0 marks a transparent
// colour only when some other entry is 255, and the last such index wins. If zeros appear with no
// 255, all 256 entries are made opaque. If there is no zero, the alphas stay as they are.
void TBMPReader::ApplyPaletteAlphaRule() {
  transparentIndex_ = -1;
  paletteAlpha_ = false;
  int b = BitCount();
  if (b > 8) return;
  if (b < 8) {
    for (int i = 0; i < (1 << b); ++i) info_.Palette[i].Alpha = 255;
    return;
  }
  // only the entries in use count: past them lie fill bytes or pixel data
  int used = PaletteSize();
  bool zero = false, full = false;
  for (int i = 0; i < used; ++i) {
    zero |= info_.Palette[i].Alpha == 0;
    full |= info_.Palette[i].Alpha == 255;
  }
  if (zero && full) {
    for (int i = used - 1; i >= 0; --i)
      if (info_.Palette[i].Alpha == 0) {
        transparentIndex_ = i;
        break;
      }
  } else if (zero) {
    for (auto& q : info_.Palette) q.Alpha = 255;
  }
}

// Each row is padded to 4 bytes. For example, width 3 at 24 bits is 72 bits, which gives a stride
// of 12 and padding of 3. ImageSize is rewritten as stride times rows. An attached buffer must
// hold that many bytes and is not owned. An owned buffer starts zeroed. rows_[r] points at buffer
// row r, in storage order.
void TBMPReader::Allocate(uint8_t* attach) {
  Clear();
  auto& h = info_.Header;
  uint64_t w = uint64_t(h.Width), ah = uint64_t(AbsHeight());
  uint64_t stride = ((w * h.BitCount + 31) / 32) * 4;
  stride_ = size_t(stride);
  padding_ = size_t(stride - (w * h.BitCount + 7) / 8);
  uint64_t size = stride * ah;
  h.ImageSize = uint32_t(size);
  if (attach) {
    bits_ = attach;
    owned_ = false;
  } else {
    own_.assign(size_t(size), 0);
    bits_ = own_.data();
  }
  rows_.resize(size_t(ah));
  for (size_t r = 0; r < rows_.size(); ++r) rows_[r] = bits_ + r * stride_;
}

// Works on a copy so a throw leaves the current image untouched. INT32_MIN is rejected because
// negating it would overflow. Afterwards Compression is only 0 or kBitFields. Bit fields with
// three zero masks fall back to 0. The order of the final steps matters: info_ must be set before
// SetChannels and the alpha rule read it, and Allocate comes last because it writes ImageSize.
void TBMPReader::SetFromInfo(const TBitmapInfo& info, uint8_t* attach) {
  TBitmapInfo in = info;
  auto& h = in.Header;
  if (h.BitCount == 0) h.BitCount = 32;
  if (!ValidBitCount(h.BitCount)) throw EMediaError("bit count " + std::to_string(h.BitCount) + " not supported");
  if (h.Width <= 0 || h.Height == 0 || h.Height == INT32_MIN)
    throw EMediaError("bad image size " + std::to_string(h.Width) + "x" + std::to_string(h.Height));
  int64_t ah = h.Height < 0 ? -int64_t(h.Height) : h.Height;
  if (h.Width > kMaxSide || ah > kMaxSide || uint64_t(h.Width) * uint64_t(ah) > kMaxPixels)
    throw EMediaError("image too large (" + std::to_string(h.Width) + "x" + std::to_string(ah) + ")");
  // the buffer holds decoded pixels: RLE is gone, bit fields stay
  if (h.Compression == kAlphaBitFields) h.Compression = kBitFields;
  if (h.BitCount <= 8 || h.BitCount == 24) h.Compression = 0;
  else if (h.Compression != kBitFields) h.Compression = 0;
  if (h.Compression == kBitFields && !MaskAt(in.Palette[0]) && !MaskAt(in.Palette[1]) && !MaskAt(in.Palette[2]))
    h.Compression = 0;
  h.Planes = 1;
  if (h.BitCount > 8 && h.Compression == 0) in.AlphaMask = 0;
  // SaveToStream writes 4 * ClrUsed palette bytes, so ClrUsed is kept within the 256 entries that
  // are held.
  if (h.BitCount > 8 && h.ClrUsed > 256) h.ClrUsed = 0;
  if (h.BitCount <= 8 && h.ClrUsed > (1u << h.BitCount)) h.ClrUsed = 0;
  info_ = in;
  SetChannels();
  ApplyPaletteAlphaRule();
  Allocate(attach);
}

// When a buffer already has this exact uncompressed geometry, nothing changes and the pixels are
// kept. Any other size gives a new, zeroed image.
void TBMPReader::SetSize(int width, int height, int bitCount) {
  if (bitCount == 0) bitCount = 32;
  auto& h = info_.Header;
  if (bits_ && h.Width == width && h.Height == height && h.BitCount == bitCount && h.Compression == 0) return;
  TBitmapInfo in;
  in.Header.Width = width;
  in.Header.Height = height;
  in.Header.BitCount = uint16_t(bitCount);
  // a fresh palette: gray ramp for the palette depths, so drawing finds its colours
  if (bitCount <= 8) {
    int n = 1 << bitCount;
    for (int i = 0; i < n; ++i) {
      // For example, 1 bit gives 0 and 255, and 4 bits gives steps of 17.
      uint8_t v = uint8_t(i * 255 / (n - 1));
      in.Palette[i] = {v, v, v, 255};
    }
  }
  SetFromInfo(in);
}

void TBMPReader::LoadFromFile(const std::string& name) {
  TMediaFile f(name);
  LoadFromMemory(f.Data(), f.Size(), name);
}

// The whole stream is read into memory first, so the byte parser can check lengths against the
// real size.
void TBMPReader::LoadFromStream(std::istream& in, const std::string& name) {
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LoadFromMemory(data.data(), data.size(), name);
}

// The format is chosen by the upper-cased extension only. BMP and DIB go through the BMP parser,
// PNG and GIF through their decoders, and anything else throws.
void TBMPReader::LoadImageFile(const std::string& name) {
  std::string ext = UpperExtension(name);
  if (ext == "BMP" || ext == "DIB") return LoadFromFile(name);
  if (ext != "PNG" && ext != "GIF") throw EMediaError(Where(name) + "Image format \"" + ext + "\" not supported!");
  TMediaFile f(name);
  if (ext == "PNG") LoadPNG(f.Data(), f.Size(), name);
  else LoadGIF(f.Data(), f.Size(), name);
}

void TBMPReader::LoadFromMemory(const uint8_t* p, size_t n, const std::string& name) {
  Warnings.clear();
  const std::string at = Where(name);
  // 26 bytes is the 14-byte file header plus the smallest (12-byte core) info header.
  if (n < 26 || p[0] != 'B' || p[1] != 'M') throw EMediaError(at + "not a BMP file");
  uint32_t dataOffset = LE32(p + 10);
  uint32_t hsize = LE32(p + 14);
  TBitmapInfo in;
  auto& h = in.Header;
  size_t paletteAt, entry = 4, maskAt = 0;
  // The core header has 16-bit sizes and 3-byte palette entries, and no compression field.
  if (hsize == 12) {
    h.Width = LE16(p + 18);
    h.Height = LE16(p + 20);
    h.BitCount = LE16(p + 24);
    paletteAt = 26;
    entry = 3;
  } else if (hsize >= 40 && hsize <= n - 14) {
    h.Width = int32_t(LE32(p + 18));
    h.Height = int32_t(LE32(p + 22));
    h.BitCount = LE16(p + 28);
    h.Compression = LE32(p + 30);
    h.ImageSize = LE32(p + 34);
    h.XPelsPerMeter = int32_t(LE32(p + 38));
    h.YPelsPerMeter = int32_t(LE32(p + 42));
    h.ClrUsed = LE32(p + 46);
    h.ClrImportant = LE32(p + 50);
    paletteAt = 14 + size_t(hsize);
    if (h.Compression == kBitFields || h.Compression == kAlphaBitFields) {
      // Headers of 52 bytes or more hold the masks at offset 54. After a 40-byte header they come
      // next, and the palette moves down by 12 or 16 bytes.
      if (hsize >= 52) {
        maskAt = 54;
      } else {
        // the masks follow a short header
        maskAt = paletteAt;
        paletteAt += h.Compression == kAlphaBitFields ? 16 : 12;
      }
    }
  } else {
    throw EMediaError(at + "BMP header size " + std::to_string(hsize) + " not supported");
  }
  // Only codes 0 to 3 and 6 are accepted.
  if (h.Compression > 3 && h.Compression != kAlphaBitFields)
    throw EMediaError(at + "BMP compression " + std::to_string(h.Compression) + " not supported");
  if (!ValidBitCount(h.BitCount)) throw EMediaError(at + "bit count " + std::to_string(h.BitCount) + " not supported");
  if ((h.Compression == kRLE8 && h.BitCount != 8) || (h.Compression == kRLE4 && h.BitCount != 4) ||
      ((h.Compression == kBitFields || h.Compression == kAlphaBitFields) && h.BitCount != 16 && h.BitCount != 32))
    throw EMediaError(at + "compression " + std::to_string(h.Compression) + " does not go with " +
                      std::to_string(h.BitCount) + " bits");
  if (maskAt) {
    // An alpha mask is read for alpha bit fields, or when the header is long enough (56 bytes) to
    // hold one.
    int count = (h.Compression == kAlphaBitFields || hsize >= 56) ? 4 : 3;
    if (maskAt + 4 * size_t(count) > n) throw EMediaError(at + "bit-field masks past the end of the file");
    for (int i = 0; i < 3; ++i) PutMask(in.Palette[i], LE32(p + maskAt + 4 * i));
    if (count == 4) in.AlphaMask = LE32(p + maskAt + 12);
  }
  if (h.BitCount <= 8) {
    size_t want = size_t(1) << h.BitCount;
    if (h.ClrUsed && h.ClrUsed < want) want = h.ClrUsed;
    // the palette may be cut short by the pixel data or the file's end
    size_t end = (dataOffset > paletteAt && dataOffset <= n) ? dataOffset : n;
    size_t have = end > paletteAt ? (end - paletteAt) / entry : 0;
    if (have < want) {
      if (!have) throw EMediaError(at + "palette missing");
      Warnings.push_back(at + "palette holds " + std::to_string(have) + " of " + std::to_string(want) + " entries");
      want = have;
    }
    for (size_t i = 0; i < want; ++i) {
      const uint8_t* q = p + paletteAt + i * entry;
      // Core entries get alpha 0. ApplyPaletteAlphaRule then makes them opaque, since no entry is
      // 255.
      in.Palette[i] = {q[0], q[1], q[2], entry == 4 ? q[3] : uint8_t(0)};
    }
  }
  // The file name is added to the message.
  try {
    SetFromInfo(in);
  } catch (const EMediaError& e) {
    throw EMediaError(at + e.what());
  }
  // With no offset given, pixels are taken to follow the palette. PaletteSize already reflects the
  // clamped ClrUsed here.
  if (dataOffset == 0) {
    dataOffset = uint32_t(paletteAt + (h.BitCount <= 8 ? (size_t(PaletteSize()) * entry) : 0));
  }
  if (dataOffset >= n) throw EMediaError(at + "pixel data offset " + std::to_string(dataOffset) + " past the end of the file");
  const uint8_t* data = p + dataOffset;
  size_t avail = n - dataOffset;  // the real length, not the header's
  if (h.Compression == kRLE8 || h.Compression == kRLE4) {
    DecodeRLE(data, avail, h.Compression == kRLE4, name);
  } else {
    size_t need = info_.Header.ImageSize;
    // A short copy leaves the rest of the zero-filled owned buffer at zero.
    std::memcpy(bits_, data, std::min(need, avail));
    if (avail < need)
      Warnings.push_back(at + "pixel data ends early (" + std::to_string(avail) + " of " + std::to_string(need) +
                         " bytes); the rest is black");
  }
}

// Reads (count, value) byte pairs. y counts buffer rows from rows_[0] in file order. In 4-bit
// mode, put keeps the other nibble of a shared byte. Writes past the row end or the last row are
// dropped.
void TBMPReader::DecodeRLE(const uint8_t* p, size_t n, bool rle4, const std::string& name) {
  const int w = Width(), rowsN = AbsHeight();
  int x = 0, y = 0;
  size_t i = 0;
  auto put = [&](int v) {
    if (x < w && y < rowsN) {
      uint8_t* r = rows_[size_t(y)];
      if (rle4) {
        uint8_t& b = r[x >> 1];
        b = (x & 1) ? uint8_t((b & 0xF0) | (v & 15)) : uint8_t((b & 0x0F) | (v << 4));
      } else {
        r[x] = uint8_t(v);
      }
    }
    ++x;
  };
  bool ended = false;
  // The loop needs two bytes for each pair and stops once y passes the last row.
  while (i + 1 < n && y < rowsN) {
    uint8_t count = p[i], value = p[i + 1];
    i += 2;
    if (count) {
      // a run, clipped to the row
      int c = std::min<int>(count, std::max(0, w - x));
      if (rle4) {
        for (int k = 0; k < c; ++k) put((k & 1) ? (value & 15) : (value >> 4));
      } else if (c > 0) {
        std::memset(rows_[size_t(y)] + x, value, size_t(c));
      }
      x += rle4 ? count - c : count;
      continue;
    }
    // The escapes are 0 for end of line, 1 for end of bitmap, and 2 for a (dx, dy) delta. Any
    // other value is a literal run of that many pixels.
    if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      ended = true;
      break;
    } else if (value == 2) {
      // A delta cut short by the data's end stops decoding, and the warning below follows.
      if (i + 1 >= n) break;
      x += p[i];
      y += p[i + 1];
      i += 2;
    } else {
      // literal pixels, padded to a 16-bit boundary
      size_t bytes = rle4 ? (size_t(value) + 1) / 2 : value;
      size_t take = std::min(bytes, n - i);
      for (int k = 0; k < value; ++k) {
        size_t b = rle4 ? size_t(k >> 1) : size_t(k);
        if (b >= take) break;
        int v = rle4 ? ((k & 1) ? (p[i + b] & 15) : (p[i + b] >> 4)) : p[i + b];
        if (x >= w) {
          ++x;
          continue;
        }
        if (rle4) put(v);
        else rows_[size_t(y)][x++] = uint8_t(v);
      }
      i += bytes + (bytes & 1);
      // The padding byte may lie past the end, so i is pulled back to n.
      if (i > n) i = n;
    }
  }
  if (!ended && y < rowsN) Warnings.push_back(name + ": RLE data ends before its end mark; the rest is black");
}

// The handle's header is used as given, but only with no compression or bit fields. For bit
// fields, its first three palette entries are read as masks in MaskAt's layout. Pixels are copied
// up to the smaller of BitsSize and the computed ImageSize.
void TBMPReader::LoadFromBitmapHandle(const TBitmapHandle& handle) {
  TBitmapInfo in;
  in.Header = handle.Header;
  if (in.Header.BitCount == 0) in.Header.BitCount = 32;
  if (in.Header.Compression != 0 && in.Header.Compression != kBitFields)
    throw EMediaError("bitmap compression " + std::to_string(in.Header.Compression) + " not supported");
  size_t np = std::min<size_t>(handle.PaletteCount, 256);
  if (handle.Palette)
    for (size_t i = 0; i < np; ++i) in.Palette[i] = handle.Palette[i];
  SetFromInfo(in);
  if (handle.Bits) std::memcpy(bits_, handle.Bits, std::min<size_t>(handle.BitsSize, info_.Header.ImageSize));
}

// When other has no pixels, only the header and the transparency state are taken. Otherwise a
// fresh owned buffer of the same geometry is made. The header is not re-normalised, the alpha rule
// is not re-applied, and without copyPixels the pixels stay zero.
void TBMPReader::Assign(const TBMPReader& other, bool copyPixels) {
  if (&other == this) return;
  if (!other.bits_) {
    Clear();
    info_ = other.info_;
    transparentIndex_ = other.transparentIndex_;
    paletteAlpha_ = other.paletteAlpha_;
    return;
  }
  info_ = other.info_;
  SetChannels();
  Allocate(nullptr);
  transparentIndex_ = other.transparentIndex_;
  paletteAlpha_ = other.paletteAlpha_;
  if (copyPixels) std::memcpy(bits_, other.bits_, info_.Header.ImageSize);
}

// Always writes a 14-byte file header and a 40-byte info header (54 bytes), then the palette, then
// the raw buffer. The palette length is ClrUsed entries, else 12 bytes for the bit-field masks
// held in Palette[0..2], else 2^bits entries. For example, 8 bits with ClrUsed 0 gives 1024 bytes
// and a pixel offset of 1078.
void TBMPReader::SaveToStream(std::vector<uint8_t>& out) const {
  const auto& h = info_.Header;
  uint32_t pal;
  if (h.ClrUsed) pal = 4 * h.ClrUsed;
  else if (h.Compression == kBitFields) pal = 12;
  else if (h.BitCount > 8) pal = 0;
  else pal = 4u << h.BitCount;
  std::vector<uint8_t> head;
  TBitsEngine be(head);
  be.WriteByte('B');
  be.WriteByte('M');
  be.WriteDWord(54 + pal + h.ImageSize);
  be.WriteDWord(0);
  be.WriteDWord(54 + pal);
  be.WriteDWord(40);
  be.WriteDWord(uint32_t(h.Width));
  // The height keeps its sign, so a top-down image is saved top-down.
  be.WriteDWord(uint32_t(h.Height));
  be.WriteWord(1);
  be.WriteWord(h.BitCount);
  be.WriteDWord(h.Compression);
  be.WriteDWord(h.ImageSize);
  be.WriteDWord(uint32_t(h.XPelsPerMeter));
  be.WriteDWord(uint32_t(h.YPelsPerMeter));
  be.WriteDWord(h.ClrUsed);
  be.WriteDWord(h.ClrImportant);
  for (uint32_t i = 0; i < pal / 4 && i < 256; ++i) {
    const TRGBQuad& q = info_.Palette[i];
    be.WriteByte(q.Blue);
    be.WriteByte(q.Green);
    be.WriteByte(q.Red);
    be.WriteByte(q.Alpha);
  }
  for (uint32_t i = 256; i < pal / 4; ++i) be.WriteDWord(0);
  out.insert(out.end(), head.begin(), head.end());
  if (bits_) out.insert(out.end(), bits_, bits_ + h.ImageSize);
}

void TBMPReader::SaveToStream(std::ostream& out) const {
  std::vector<uint8_t> b;
  SaveToStream(b);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// ---------------------------------------------------------------- pixels

int TBMPReader::GetPixelIndex(int row, int col) const {
  const uint8_t* r = rows_[size_t(row)];
  switch (BitCount()) {
    case 1: return (r[col >> 3] >> (7 - (col & 7))) & 1;
    case 4: return (col & 1) ? (r[col >> 1] & 15) : (r[col >> 1] >> 4);
    case 8: return r[col];
    default: return 0;
  }
}

void TBMPReader::SetPixelIndex(int row, int col, int index) {
  uint8_t* r = rows_[size_t(row)];
  switch (BitCount()) {
    case 1: {
      uint8_t bit = uint8_t(0x80 >> (col & 7));
      r[col >> 3] = (index & 1) ? uint8_t(r[col >> 3] | bit) : uint8_t(r[col >> 3] & ~bit);
      break;
    }
    case 4: {
      uint8_t& b = r[col >> 1];
      b = (col & 1) ? uint8_t((b & 0xF0) | (index & 15)) : uint8_t((b & 0x0F) | ((index & 15) << 4));
      break;
    }
    case 8: r[col] = uint8_t(index); break;
    default: break;
  }
}

// Returns 0xRRGGBB with no alpha. Palette depths look up the entry, 24 bits and plain 32 bits read
// BGR bytes, and 16 bits or bit fields widen each channel to 8 bits.
uint32_t TBMPReader::GetPixel(int row, int col) const {
  const uint8_t* r = rows_[size_t(row)];
  switch (BitCount()) {
    case 1:
    case 4:
    case 8: {
      const TRGBQuad& q = info_.Palette[GetPixelIndex(row, col)];
      return (uint32_t(q.Red) << 16) | (uint32_t(q.Green) << 8) | q.Blue;
    }
    case 16: {
      uint32_t v = LE16(r + 2 * col);
      return (uint32_t(Widen(v, red_)) << 16) | (uint32_t(Widen(v, green_)) << 8) | Widen(v, blue_);
    }
    case 24: {
      const uint8_t* q = r + 3 * col;
      return (uint32_t(q[2]) << 16) | (uint32_t(q[1]) << 8) | q[0];
    }
    default: {
      const uint8_t* q = r + 4 * col;
      if (info_.Header.Compression == 0) return (uint32_t(q[2]) << 16) | (uint32_t(q[1]) << 8) | q[0];
      uint32_t v = LE32(q);
      return (uint32_t(Widen(v, red_)) << 16) | (uint32_t(Widen(v, green_)) << 8) | Widen(v, blue_);
    }
  }
}

// Depths other than palette and 32 bits, and bit fields without an alpha channel, read as opaque.
uint8_t TBMPReader::GetAlpha(int row, int col) const {
  switch (BitCount()) {
    case 1:
    case 4:
    case 8: return info_.Palette[GetPixelIndex(row, col)].Alpha;
    case 32: {
      const uint8_t* q = rows_[size_t(row)] + 4 * col;
      if (info_.Header.Compression == 0) return q[3];
      return alpha_.Width ? Widen(LE32(q), alpha_) : 255;
    }
    default: return 255;
  }
}

// Only the colour channels are packed, so the alpha bits come out as 0.
uint32_t TBMPReader::PackPixel(uint32_t color) const {
  return Narrow(uint8_t(color >> 16), red_) | Narrow(uint8_t(color >> 8), green_) | Narrow(uint8_t(color), blue_);
}

// The distance is the sum of the absolute RGB differences over the first 2^bits entries. A tie
// keeps the lower index. Because best starts at 765, the largest possible distance, index 0 is
// returned when no entry is closer than that. For example, white against {black, white} picks 1.
int TBMPReader::NearestIndex(uint32_t color) const {
  int r = (color >> 16) & 255, g = (color >> 8) & 255, b = color & 255;
  int best = 765, index = 0;
  int n = std::min(1 << std::min(BitCount(), 8), 256);
  for (int i = 0; i < n; ++i) {
    const TRGBQuad& q = info_.Palette[i];
    int d = std::abs(q.Red - r) + std::abs(q.Green - g) + std::abs(q.Blue - b);
    if (d < best) {
      best = d;
      index = i;
    }
  }
  return index;
}

// This uses the same buffer-row indexing as GetPixel. Bits outside the colour masks are kept: the
// spare top bit at 16 bits, byte 3 of plain 32-bit pixels, and the alpha bits of bit fields.
void TBMPReader::SetPixel(int row, int col, uint32_t color) {
  uint8_t* r = rows_[size_t(row)];
  switch (BitCount()) {
    case 1:
    case 4:
    case 8: SetPixelIndex(row, col, NearestIndex(color)); break;
    case 16: {
      uint32_t v = PackPixel(color) | (LE16(r + 2 * col) & ~(red_.Mask | green_.Mask | blue_.Mask) & 0xFFFF);
      r[2 * col] = uint8_t(v);
      r[2 * col + 1] = uint8_t(v >> 8);
      break;
    }
    case 24:
      r[3 * col] = uint8_t(color);
      r[3 * col + 1] = uint8_t(color >> 8);
      r[3 * col + 2] = uint8_t(color >> 16);
      break;
    default: {
      uint8_t* q = r + 4 * col;
      if (info_.Header.Compression == 0) {
        q[0] = uint8_t(color);
        q[1] = uint8_t(color >> 8);
        q[2] = uint8_t(color >> 16);
      } else {
        uint32_t v = PackPixel(color) | (LE32(q) & ~(red_.Mask | green_.Mask | blue_.Mask));
        std::memcpy(q, &v, 4);
      }
    }
  }
}

void TBMPReader::Fill(uint32_t color) {
  if (!bits_) return;
  const int w = Width(), h = AbsHeight();
  // one row is made pixel by pixel, the others copy it
  for (int c = 0; c < w; ++c) SetPixel(0, c, color);
  // Only the pixel bytes (stride minus padding) are copied, and the padding stays as it was.
  for (int r = 1; r < h; ++r) std::memcpy(rows_[size_t(r)], rows_[0], stride_ - padding_);
}

// Negative origins are clipped first, moving both corners together. For example, srcX = -3 with
// width 10 gives destX + 3, width 7 and srcX 0. The size is then cut to fit both images, and rows
// are looked up through StoredRow on each side.
void TBMPReader::CopyRect(const TBMPReader& src, int destX, int destY, int srcX, int srcY, int width, int height) {
  if (!bits_ || !src.bits_) return;
  // clip to both bitmaps
  if (srcX < 0) {
    destX -= srcX;
    width += srcX;
    srcX = 0;
  }
  if (srcY < 0) {
    destY -= srcY;
    height += srcY;
    srcY = 0;
  }
  if (destX < 0) {
    srcX -= destX;
    width += destX;
    destX = 0;
  }
  if (destY < 0) {
    srcY -= destY;
    height += destY;
    destY = 0;
  }
  width = std::min({width, src.Width() - srcX, Width() - destX});
  height = std::min({height, src.AbsHeight() - srcY, AbsHeight() - destY});
  if (width <= 0 || height <= 0) return;
  const int b = BitCount();
  if (b == src.BitCount()) {
    // Equal depths share indices, so the source palette replaces the whole destination palette.
    if (b <= 8) std::memcpy(info_.Palette, src.info_.Palette, sizeof info_.Palette);
    for (int y = 0; y < height; ++y) {
      int sr = src.StoredRow(srcY + y), dr = StoredRow(destY + y);
      if (b >= 8) {
        size_t bpp = size_t(b / 8);
        std::memcpy(rows_[size_t(dr)] + size_t(destX) * bpp, src.rows_[size_t(sr)] + size_t(srcX) * bpp,
                    size_t(width) * bpp);
      } else {
        for (int x = 0; x < width; ++x) SetPixelIndex(dr, destX + x, src.GetPixelIndex(sr, srcX + x));
      }
    }
    return;
  }
  // Mixed depths go through colours. Palette targets take the nearest entry, and alpha is not
  // carried.
  for (int y = 0; y < height; ++y) {
    int sr = src.StoredRow(srcY + y), dr = StoredRow(destY + y);
    for (int x = 0; x < width; ++x) SetPixel(dr, destX + x, src.GetPixel(sr, srcX + x));
  }
}

// Where a 32-bit pixel keeps its alpha: the reserved byte of plain pixels, or
// the alpha mask of bit fields. Bit fields without one get the top byte when
// the colours leave it free, since alpha is being given to them now.
bool TBMPReader::AlphaWritable() {
  if (BitCount() != 32) return false;
  if (info_.Header.Compression == 0 || alpha_.Width) return true;
  if ((red_.Mask | green_.Mask | blue_.Mask) & 0xFF000000u) return false;
  info_.AlphaMask = 0xFF000000u;
  alpha_ = MakeChannel(0xFF000000u);
  return true;
}

// Plain pixels keep alpha in byte 3. With bit fields only the alpha mask bits are replaced.
void TBMPReader::PutAlpha(uint8_t* q, uint8_t a) const {
  if (info_.Header.Compression == 0) {
    q[3] = a;
    return;
  }
  uint32_t v = (LE32(q) & ~alpha_.Mask) | Narrow(a, alpha_);
  std::memcpy(q, &v, 4);
}

// Needs an 8-bit source of the same size. Its index bytes, not its palette colours, become the
// alpha values. Rows are matched through StoredRow on both sides.
void TBMPReader::CopyAlpha(const TBMPReader& src) {
  if (src.BitCount() != 8 || src.Width() != Width() || src.AbsHeight() != AbsHeight() || !AlphaWritable()) return;
  for (int y = 0; y < AbsHeight(); ++y) {
    uint8_t* d = rows_[size_t(StoredRow(y))];
    const uint8_t* s = src.rows_[size_t(src.StoredRow(y))];
    for (int x = 0; x < Width(); ++x) PutAlpha(d + 4 * x, s[x]);
  }
}

void TBMPReader::SetAlpha(uint8_t value) {
  if (!AlphaWritable()) return;
  for (int y = 0; y < AbsHeight(); ++y) {
    uint8_t* d = rows_[size_t(y)];
    for (int x = 0; x < Width(); ++x) PutAlpha(d + 4 * x, value);
  }
}

// Pure black (0x000000) gets alpha 0, and every other colour gets value.
void TBMPReader::SetAlphaWhereNotBlack(uint8_t value) {
  if (!AlphaWritable()) return;
  for (int y = 0; y < AbsHeight(); ++y) {
    uint8_t* d = rows_[size_t(y)];
    for (int x = 0; x < Width(); ++x) PutAlpha(d + 4 * x, GetPixel(y, x) ? value : 0);
  }
}

// Returns true only if some pixel has a nonzero alpha. An image whose alpha bits are all zero,
// such as a BMP with an unused reserved byte, counts as having none.
bool TBMPReader::HasAlpha() const {
  if (BitCount() != 32 || (info_.Header.Compression != 0 && !alpha_.Width)) return false;
  for (int y = 0; y < AbsHeight(); ++y) {
    const uint8_t* d = rows_[size_t(y)];
    for (int x = 0; x < Width(); ++x) {
      uint32_t v = LE32(d + 4 * x);
      if (info_.Header.Compression == 0 ? (v >> 24) != 0 : (v & alpha_.Mask) != 0) return true;
    }
  }
  return false;
}

// Counts distinct stored values. For 4 and 8 bits this also compacts the palette and renumbers the
// pixels, so the image changes. At 1 bit the answer is 2 if any index 1 exists, else 1, whatever
// the palette colours.
int TBMPReader::ColorCount() {
  if (!bits_) return 0;
  const int w = Width(), h = AbsHeight(), b = BitCount();
  if (b == 1) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (GetPixelIndex(y, x)) return 2;
    return 1;
  }
  if (b == 4 || b == 8) {
    bool used[256] = {};
    int count = 0;
    // The inner break only leaves the row. The outer test ends the scan once all 256 indices are
    // seen.
    for (int y = 0; y < h && count < 256; ++y) {
      const uint8_t* r = rows_[size_t(y)];
      for (int x = 0; x < w; ++x) {
        int i = b == 8 ? r[x] : GetPixelIndex(y, x);
        if (!used[i]) {
          used[i] = true;
          if (++count == 256) break;
        }
      }
    }
    // The palette and pixels are left untouched, so a two-entry table still covers index 1.
    if (b == 8 && count == 1 && used[1]) return 2;  // kept as it is
    // move the used entries down, in index order, and renumber the pixels
    uint8_t map[256];
    int next = 0;
    bool same = true;
    // Since next <= i, moving entries down in index order never overwrites one not yet moved. For
    // example, used {0, 5, 9} maps 5 to 1 and 9 to 2.
    for (int i = 0; i < (1 << b); ++i)
      if (used[i]) {
        map[i] = uint8_t(next);
        same &= next == i;
        info_.Palette[next++] = info_.Palette[i];
      }
    // The transparent index follows its entry, or is dropped if no pixel uses it.
    if (transparentIndex_ >= 0) transparentIndex_ = used[transparentIndex_] ? map[transparentIndex_] : -1;
    if (!same) {
      for (int y = 0; y < h; ++y) {
        uint8_t* r = rows_[size_t(y)];
        if (b == 8) {
          for (int x = 0; x < w; ++x) r[x] = map[r[x]];
        } else {
          for (int x = 0; x < w; ++x) SetPixelIndex(y, x, map[GetPixelIndex(y, x)]);
        }
      }
    }
    info_.Header.ClrUsed = uint32_t(count);
    return count;
  }
  // At 16 bits the raw 16-bit values are counted, unused bits included, in a 65536-bit set.
  if (b == 16) {
    std::vector<uint64_t> seen(65536 / 64, 0);
    int count = 0;
    for (int y = 0; y < h; ++y) {
      const uint8_t* r = rows_[size_t(y)];
      for (int x = 0; x < w; ++x) {
        uint32_t v = LE16(r + 2 * x);
        uint64_t bit = uint64_t(1) << (v & 63);
        if (!(seen[v >> 6] & bit)) {
          seen[v >> 6] |= bit;
          ++count;
        }
      }
    }
    return count;
  }
  // At 24 and 32 bits only RGB counts, and alpha is ignored.
  std::vector<uint64_t> seen((1u << 24) / 64, 0);  // one bit per colour
  int count = 0;
  const bool plain = b == 24 || info_.Header.Compression == 0;
  const int step = b / 8;
  for (int y = 0; y < h; ++y) {
    const uint8_t* r = rows_[size_t(y)];
    for (int x = 0; x < w; ++x) {
      uint32_t v;
      if (plain) {
        const uint8_t* q = r + step * x;
        v = (uint32_t(q[2]) << 16) | (uint32_t(q[1]) << 8) | q[0];
      } else {
        v = GetPixel(y, x);
      }
      uint64_t bit = uint64_t(1) << (v & 63);
      if (!(seen[v >> 6] & bit)) {
        seen[v >> 6] |= bit;
        ++count;
      }
    }
  }
  return count;
}

// ---------------------------------------------------------------- PNG

namespace {

// One PngSource is shared by the read, error and warning callbacks. error carries libpng's message
// out across the longjmp.
struct PngSource {
  const uint8_t* data;
  size_t size;
  size_t pos;
  std::vector<std::string>* warnings;
  std::string name;
  char error[200];
};

// A read past the end goes to png_error, which ends in PngError.
void PngRead(png_structp png, png_bytep out, png_size_t n) {
  auto* s = static_cast<PngSource*>(png_get_io_ptr(png));
  if (n > s->size - s->pos) png_error(png, "file ends early");
  std::memcpy(out, s->data + s->pos, n);
  s->pos += n;
}

// Copies the message (cut to fit error) and jumps back to the setjmp in LoadPNG. It must not
// return to libpng.
void PngError(png_structp png, png_const_charp msg) {
  auto* s = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(s->error, sizeof s->error, "%s", msg);
  png_longjmp(png, 1);
}

void PngWarning(png_structp png, png_const_charp msg) {
  auto* s = static_cast<PngSource*>(png_get_error_ptr(png));
  s->warnings->push_back(s->name + ": " + msg);
}

// Destroys both structures however LoadPNG leaves, including the throw made after the longjmp.
struct PngGuard {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngGuard() { png_destroy_read_struct(&png, &info, nullptr); }
};

}  // namespace

void TBMPReader::LoadPNG(const uint8_t* data, size_t size, const std::string& name) {
  Warnings.clear();
  const std::string at = Where(name);
  if (size < 8 || png_sig_cmp(data, 0, 8)) throw EMediaError(at + "not a PNG file");
  PngSource src{data, size, 0, &Warnings, name, {}};
  PngGuard g;
  g.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, PngError, PngWarning);
  if (!g.png) throw EMediaError(at + "out of memory");
  g.info = png_create_info_struct(g.png);
  if (!g.info) throw EMediaError(at + "out of memory");
  // everything below that libpng can fail in comes back here; only plain
  // values live in this frame across the jump
  if (setjmp(png_jmpbuf(g.png))) throw EMediaError(at + "PNG: " + src.error);
  png_set_read_fn(g.png, &src, PngRead);
  // These limits stop oversized images and chunks inside libpng, before any buffer is made.
  png_set_user_limits(g.png, kMaxSide, kMaxSide);
  png_set_chunk_malloc_max(g.png, 16u << 20);  // text and profile bombs
  png_read_info(g.png, g.info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, ctype = 0, interlace = 0;
  png_get_IHDR(g.png, g.info, &w, &h, &depth, &ctype, &interlace, nullptr, nullptr);
  // The product is taken in 64 bits so it cannot wrap.
  if (uint64_t(w) * h > kMaxPixels) throw EMediaError(at + "image too large (" + std::to_string(w) + "x" + std::to_string(h) + ")");
  const bool trns = png_get_valid(g.png, g.info, PNG_INFO_tRNS);
  TBitmapInfo in;
  in.Header.Width = int32_t(w);
  in.Header.Height = -int32_t(h);  // rows from the top, as PNG stores them
  int paletteCount = 0;
  bool gray8 = false;
  // 16-bit samples are cut to 8 bits, which every branch below assumes.
  if (depth == 16) png_set_strip_16(g.png);
  // Palette images become 8-bit indices, with 1-, 2- and 4-bit indices unpacked to one byte each.
  // A missing or empty PLTE still gives ClrUsed 1, and tRNS sets per-entry alpha.
  if (ctype == PNG_COLOR_TYPE_PALETTE) {
    png_set_packing(g.png);
    in.Header.BitCount = 8;
    png_colorp pal = nullptr;
    int n = 0;
    png_get_PLTE(g.png, g.info, &pal, &n);
    paletteCount = std::clamp(n, 1, 256);
    for (int i = 0; i < n && i < 256; ++i) in.Palette[i] = {pal[i].blue, pal[i].green, pal[i].red, 255};
    if (trns) {
      png_bytep a = nullptr;
      int na = 0;
      png_get_tRNS(g.png, g.info, &a, &na, nullptr);
      for (int i = 0; i < na && i < 256; ++i) in.Palette[i].Alpha = a[i];
    }
  } else if (ctype == PNG_COLOR_TYPE_GRAY && !(trns && depth == 16)) {
    if (depth < 8) png_set_expand_gray_1_2_4_to_8(g.png);
    in.Header.BitCount = 8;
    gray8 = true;
    paletteCount = 256;
    for (int i = 0; i < 256; ++i) in.Palette[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 255};
    if (trns) {
      png_color_16p c = nullptr;
      png_get_tRNS(g.png, g.info, nullptr, nullptr, &c);
      int v = c ? c->gray : -1;
      if (v >= 0 && depth < 8) v = v * 255 / ((1 << depth) - 1);
      if (v >= 0 && v < 256) in.Palette[v].Alpha = 0;
    }
  } else if (ctype == PNG_COLOR_TYPE_RGB && !trns) {
    png_set_bgr(g.png);
    in.Header.BitCount = 24;
  } else {
    // RGBA, gray with alpha, and colours with a transparent key: 32 bits
    if (trns) png_set_tRNS_to_alpha(g.png);
    if (ctype == PNG_COLOR_TYPE_GRAY || ctype == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(g.png);
    png_set_bgr(g.png);
    in.Header.BitCount = 32;
  }
  // Makes png_read_image return whole deinterlaced rows.
  if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(g.png);
  png_read_update_info(g.png, g.info);
  in.Header.ClrUsed = uint32_t(paletteCount);
  SetFromInfo(in);
  // SetFromInfo's alpha rule may have changed the entries, so the file's values are put back.
  // paletteAlpha_ records that they came from tRNS.
  if (in.Header.BitCount == 8) {
    // the palette's alpha is the file's, not the BMP rule's
    std::memcpy(info_.Palette, in.Palette, sizeof info_.Palette);
    transparentIndex_ = -1;
    paletteAlpha_ = trns;
  }
  (void)gray8;
  // The rows are read straight into the buffer. rows_[0] is the top row, since the height is
  // negative.
  png_read_image(g.png, rows_.data());
  png_read_end(g.png, nullptr);
}

// ---------------------------------------------------------------- GIF

namespace {

struct GifSource {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

// Short reads at the end return fewer bytes rather than failing, and giflib reports the shortfall.
int GifRead(GifFileType* gif, GifByteType* out, int n) {
  auto* s = static_cast<GifSource*>(gif->UserData);
  size_t take = std::min(size_t(n < 0 ? 0 : n), s->size - s->pos);
  std::memcpy(out, s->data + s->pos, take);
  s->pos += take;
  return int(take);
}

struct GifGuard {
  GifFileType* gif = nullptr;
  ~GifGuard() {
    int err;
    if (gif) DGifCloseFile(gif, &err);
  }
};

}  // namespace

// Only the first image is decoded, placed on a canvas the size of the logical screen. Extensions
// before it are read only for a graphics-control transparent index, and a later one replaces an
// earlier one.
void TBMPReader::LoadGIF(const uint8_t* data, size_t size, const std::string& name) {
  Warnings.clear();
  const std::string at = Where(name);
  if (size < 6 || std::memcmp(data, "GIF", 3) != 0) throw EMediaError(at + "not a GIF file");
  GifSource src{data, size, 0};
  int err = 0;
  GifGuard g;
  g.gif = DGifOpen(&src, GifRead, &err);
  if (!g.gif) throw EMediaError(at + "GIF: " + GifErrorString(err));
  GifFileType* gif = g.gif;
  auto fail = [&](const char* what) {
    const char* m = GifErrorString(gif->Error);
    throw EMediaError(at + "GIF: " + what + (m ? std::string(": ") + m : std::string()));
  };
  int transparent = -1;
  for (;;) {
    GifRecordType rec;
    if (DGifGetRecordType(gif, &rec) == GIF_ERROR) fail("bad record");
    if (rec == TERMINATE_RECORD_TYPE) throw EMediaError(at + "GIF holds no image");
    if (rec == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) fail("bad extension");
      // In the graphics control block, ext[0] is the length, bit 0 of ext[1] is the transparency
      // flag, and ext[4] is the index.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) fail("bad extension");
      }
      continue;
    }
    if (rec != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) fail("bad image descriptor");
    break;
  }
  const GifImageDesc& d = gif->Image;
  // A screen size of 0 falls back to the frame's own size. Both sizes are limited below.
  int sw = gif->SWidth > 0 ? gif->SWidth : d.Width, sh = gif->SHeight > 0 ? gif->SHeight : d.Height;
  if (sw <= 0 || sh <= 0) throw EMediaError(at + "bad GIF size");
  if (uint64_t(sw) * uint64_t(sh) > kMaxPixels || uint64_t(d.Width) * uint64_t(d.Height) > kMaxPixels)
    throw EMediaError(at + "image too large (" + std::to_string(sw) + "x" + std::to_string(sh) + ")");
  // A local colour table takes precedence over the global one.
  const ColorMapObject* cm = d.ColorMap ? d.ColorMap : gif->SColorMap;
  if (!cm) throw EMediaError(at + "GIF without colour table");
  TBitmapInfo in;
  in.Header.Width = sw;
  in.Header.Height = -sh;
  in.Header.BitCount = 8;
  int nc = std::clamp(cm->ColorCount, 1, 256);
  in.Header.ClrUsed = uint32_t(nc);
  for (int i = 0; i < nc; ++i) in.Palette[i] = {cm->Colors[i].Blue, cm->Colors[i].Green, cm->Colors[i].Red, 255};
  SetFromInfo(in);
  // The palette is put back as read, undoing the alpha rule in SetFromInfo.
  std::memcpy(info_.Palette, in.Palette, sizeof info_.Palette);
  transparentIndex_ = -1;
  paletteAlpha_ = false;
  // A transparent index beyond the table is ignored.
  if (transparent >= 0 && transparent < nc) {
    info_.Palette[transparent].Alpha = 0;
    transparentIndex_ = transparent;
  }
  // outside the first frame: transparent when the frame says so, else the background
  int fillIndex = transparent >= 0 && transparent < nc ? transparent : (gif->SBackGroundColor < nc ? gif->SBackGroundColor : 0);
  // At 8 bits, a row's pixel bytes equal sw.
  for (auto* r : rows_) std::memset(r, fillIndex, size_t(sw));
  std::vector<GifPixelType> line(size_t(std::max(d.Width, 1)));
  auto readRow = [&](int y) {
    // Each frame line is placed at the frame's Left and Top and clipped to the canvas. Indices
    // beyond the table become 0.
    if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) fail("image data");
    int yy = d.Top + y;
    if (yy < 0 || yy >= sh) return;
    uint8_t* r = rows_[size_t(yy)];
    for (int x = 0; x < d.Width; ++x) {
      int xx = d.Left + x;
      if (xx >= 0 && xx < sw) r[xx] = line[size_t(x)] < nc ? line[size_t(x)] : 0;
    }
  };
  if (d.Width > 0 && d.Height > 0) {
    if (d.Interlace) {
      // The GIF interlace passes are rows 0, 8, ...; then 4, 12, ...; then 2, 6, ...; then 1, 3,
      // ... . giflib returns lines in that file order.
      static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < d.Height; y += step[pass]) readRow(y);
    } else {
      for (int y = 0; y < d.Height; ++y) readRow(y);
    }
  }
}

// ---------------------------------------------------------------- lossless tags

namespace {

// zlib at its default level, fed row by row, so the rows are never held whole.
class TDeflater {
public:
  explicit TDeflater(std::vector<uint8_t>& out) : out_(out) {
    if (deflateInit(&z_, Z_DEFAULT_COMPRESSION) != Z_OK) throw EMediaError("zlib cannot start");
  }
  ~TDeflater() { deflateEnd(&z_); }
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;
  void Put(const uint8_t* p, size_t n) { Run(p, n, Z_NO_FLUSH); }
  void Finish() { Run(nullptr, 0, Z_FINISH); }

private:
  // Loops until all input is taken (Z_NO_FLUSH) or the stream ends (Z_FINISH). It keeps at least
  // 64 KB free before each deflate call. Z_BUF_ERROR only means no progress could be made, so the
  // loop grows the buffer and tries again.
  void Run(const uint8_t* p, size_t n, int flush) {
    z_.next_in = const_cast<Bytef*>(p);
    z_.avail_in = uInt(n);
    for (;;) {
      if (out_.size() - used_ < 65536) out_.resize(std::max<size_t>(out_.size() * 2, used_ + 65536));
      z_.next_out = out_.data() + used_;
      z_.avail_out = uInt(out_.size() - used_);
      int rc = deflate(&z_, flush);
      // used_ counts the bytes written so far, which are all output before next_out.
      used_ = out_.size() - z_.avail_out;
      if (rc == Z_STREAM_END) {
        // images are kept until the movie is written: no 64 KB of room each
        out_.resize(used_);
        out_.shrink_to_fit();
        return;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) throw EMediaError("zlib failed");
      if (flush == Z_NO_FLUSH && z_.avail_in == 0) return;
    }
  }
  z_stream z_{};
  std::vector<uint8_t>& out_;
  size_t used_ = 0;
};

// Rounded c * a / 255. For example, 200 at alpha 128 gives (25600 + 127) / 255 = 100.
inline uint8_t Premul(uint8_t c, uint8_t a) { return uint8_t((c * a + 127) / 255); }

}  // namespace

// Picks format 3 (colour table) for palette images, format 4 for 15-bit 5-5-5 when allowed, and
// format 5 (one alpha and three colour bytes per pixel) otherwise. The output is deflated row by
// row in picture order through StoredRow. For palette images, ColorCount compacts bmp first, so
// the table holds only used entries.
TLosslessImage MakeLossless(TBMPReader& bmp, const TLosslessOptions& opt) {
  TLosslessImage img;
  const int w = bmp.Width(), h = bmp.AbsHeight(), bits = bmp.BitCount();
  if (!bmp.Bits() || w > TBMPReader::kMaxSide || h > TBMPReader::kMaxSide) throw EMediaError("no bitmap to write");
  img.Width = uint16_t(w);
  img.Height = uint16_t(h);
  TDeflater z(img.Data);
  std::vector<uint8_t> row;
  if (bits <= 8) {
    img.Format = 3;
    img.ColorTableSize = bmp.ColorCount();
    const TRGBQuad* pal = bmp.Palette();
    for (int i = 0; i < img.ColorTableSize; ++i) img.HasAlpha |= pal[i].Alpha != 255;
    // Entry alphas count only when transparency was recorded: a transparent index or alpha taken
    // from a PNG palette.
    img.HasAlpha &= bmp.TransparentIndex() >= 0 || bmp.PaletteAlpha();
    for (int i = 0; i < img.ColorTableSize; ++i) {
      TRGBQuad q = pal[i];
      // Fully transparent entries are zeroed, and entries are 4 bytes with alpha or 3 without.
      if (img.HasAlpha && q.Alpha == 0) q = {0, 0, 0, 0};
      if (img.HasAlpha && opt.Premultiply) q = {Premul(q.Blue, q.Alpha), Premul(q.Green, q.Alpha), Premul(q.Red, q.Alpha), q.Alpha};
      uint8_t e[4] = {q.Red, q.Green, q.Blue, q.Alpha};
      z.Put(e, img.HasAlpha ? 4 : 3);
    }
    // Rows are padded to 4 bytes, for example width 5 writes 8.
    row.assign((size_t(w) + 3) & ~size_t(3), 0);
    for (int y = 0; y < h; ++y) {
      int r = bmp.StoredRow(y);
      if (bits == 8) std::memcpy(row.data(), bmp.Row(r), size_t(w));
      else
        for (int x = 0; x < w; ++x) row[size_t(x)] = uint8_t(bmp.GetPixelIndex(r, x));
      z.Put(row.data(), row.size());
    }
    z.Finish();
    return img;
  }
  if (bits == 16 && opt.Allow15Bit && bmp.Red().Mask == 0x7C00 && bmp.Green().Mask == 0x03E0 && bmp.Blue().Mask == 0x1F) {
    img.Format = 4;
    // Rows are padded to an even pixel count, for example width 3 writes 8 bytes. Each pixel is
    // swapped to big-endian with the top bit cleared, so stored bytes 00 7C become 7C 00.
    row.assign(((size_t(w) + 1) & ~size_t(1)) * 2, 0);
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = bmp.Row(bmp.StoredRow(y));
      for (int x = 0; x < w; ++x) {
        row[2 * size_t(x)] = s[2 * x + 1] & 0x7F;
        row[2 * size_t(x) + 1] = s[2 * x];
      }
      z.Put(row.data(), row.size());
    }
    z.Finish();
    return img;
  }
  img.Format = 5;
  // A 32-bit image whose alpha is all zero is written as opaque, not invisible.
  img.HasAlpha = bits == 32 && bmp.HasAlpha();
  const bool plain32 = bits == 32 && bmp.Info().Header.Compression == 0;
  row.resize(size_t(w) * 4);
  for (int y = 0; y < h; ++y) {
    const int r = bmp.StoredRow(y);
    const uint8_t* s = bmp.Row(r);
    uint8_t* o = row.data();
    if (bits == 24) {
      for (int x = 0; x < w; ++x, s += 3, o += 4) {
        o[0] = 255;
        o[1] = s[2];
        o[2] = s[1];
        o[3] = s[0];
      }
    } else if (plain32) {
      for (int x = 0; x < w; ++x, s += 4, o += 4) {
        uint8_t a = img.HasAlpha ? s[3] : 255;
        if (a == 0) {
          std::memset(o, 0, 4);
        } else if (a != 255 && opt.Premultiply) {
          o[0] = a;
          o[1] = Premul(s[2], a);
          o[2] = Premul(s[1], a);
          o[3] = Premul(s[0], a);
        } else {
          o[0] = a;
          o[1] = s[2];
          o[2] = s[1];
          o[3] = s[0];
        }
      }
    } else {
      // Other layouts, such as 16-bit non-5-5-5 or bit fields, go through GetPixel and GetAlpha.
      // Transparent pixels are zeroed after any premultiply.
      for (int x = 0; x < w; ++x, o += 4) {
        uint32_t c = bmp.GetPixel(r, x);
        uint8_t a = img.HasAlpha ? bmp.GetAlpha(r, x) : 255;
        uint8_t rgb[3] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
        if (a != 255 && opt.Premultiply)
          for (auto& v : rgb) v = Premul(v, a);
        if (a == 0) rgb[0] = rgb[1] = rgb[2] = 0;
        o[0] = a;
        o[1] = rgb[0];
        o[2] = rgb[1];
        o[3] = rgb[2];
      }
    }
    z.Put(row.data(), row.size());
  }
  z.Finish();
  return img;
}

}  // namespace quorral
