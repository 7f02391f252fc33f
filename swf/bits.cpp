/*
 * Reading and writing of SWF data for TBitsEngine, plus the numeric helpers the tag code needs.
 * Writes append to the output vector, packing bit fields highest bit first in pbits_/pcount_ until
 * a byte fills; byte-aligned writers flush those pending bits first, padding with zeros. Reads
 * take bytes from a fixed range and throw EDecodeError through Overrun when it ends early. Record
 * readers (rect, matrix, colour transform) drop leftover bits at the end, so the next field starts
 * on a byte boundary. The helpers cover signed field widths, 16.16 and 8.8 fixed point, colour
 * packing, rectangle ordering and a huge-page hint for big buffers.
 */
#include "swf/bits.h"

#include <sys/mman.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "swf/text.h"

namespace quorral {

void TBitsEngine::Overrun(size_t n) const {
  // The message gives the bytes wanted, the read position and the range size, all counted from the
  // start of this reader's range.
  throw EDecodeError("unexpected end of data: " + std::to_string(n) + " byte(s) needed at byte " +
                     std::to_string(rpos_ - rbegin_) + " of " + std::to_string(rend_ - rbegin_));
}

// ---------------------------------------------------------------- writing

void TBitsEngine::FlushBits(bool write) {
  // Pending bits sit in the low pcount_ bits of pbits_, so shifting left by 8 - pcount_ moves them
  // to the top and pads with zeros: 3 pending bits 101 give 0xA0. With write false, as readers use
  // it, they are simply dropped; a read engine has no out_, so nothing is written.
  if (pcount_ && write && out_) out_->push_back(uint8_t(pbits_ << (8 - pcount_)));
  pbits_ = 0;
  pcount_ = 0;
}

void TBitsEngine::WriteWord(uint16_t w) {
  // Low byte first: 0x1234 is written as 34 12.
  FlushBits(true);
  out_->push_back(uint8_t(w));
  out_->push_back(uint8_t(w >> 8));
}

void TBitsEngine::WriteDWord(uint32_t d) {
  FlushBits(true);
  uint8_t b[4] = {uint8_t(d), uint8_t(d >> 8), uint8_t(d >> 16), uint8_t(d >> 24)};
  out_->insert(out_->end(), b, b + 4);
}

// Seven bits per byte, lowest group first, with the high bit set while more follow: 300 (0x12C)
// gives AC 02, and 0 still gives one byte, 00. At most five bytes come out.
void TBitsEngine::WriteEncodedU32(uint32_t v) {
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    WriteByte(b);
  } while (v);
}

void TBitsEngine::WriteEncodedString(const std::string& s) {
  if (s.size() > 0xFFFFFFFFu) throw EConvertError("string too long for its length field");
  WriteEncodedU32(uint32_t(s.size()));
  // The length prefix replaces a terminator, so none is written.
  WriteChars(reinterpret_cast<const uint8_t*>(s.data()), s.size(), false);
}

void TBitsEngine::WriteString(const std::string& s, bool nullTerminate, bool utf8) {
  const std::string& bytes = utf8 ? CodePageToUTF8(s) : s;
  WriteChars(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), nullTerminate);
}

void TBitsEngine::WriteChars(const uint8_t* buffer, size_t count, bool nullTerminate) {
  // When byte aligned the whole block is inserted at once; otherwise each byte goes through
  // WriteBits and follows the pending bits without a flush, unlike WriteBytes.
  if (pcount_ == 0) {
    out_->insert(out_->end(), buffer, buffer + count);
  } else {
    for (size_t i = 0; i < count; ++i) WriteBits(buffer[i], 8);
  }
  if (nullTerminate) WriteByte(0);
}

void TBitsEngine::WriteBytes(const uint8_t* buffer, size_t count) {
  FlushBits(true);
  if (!count) return;
  // a body built tag by tag grows in doublings that may use huge pages
  if (out_->size() + count > out_->capacity()) ReserveLarge(*out_, std::max(out_->capacity() * 2, out_->size() + count));
  out_->insert(out_->end(), buffer, buffer + count);
}

void TBitsEngine::WriteRGB(uint32_t color) {
  FlushBits(true);  // the colour must not land before pending bits
  // Low byte first, so a colour packed as 0x00BBGGRR is written R, G, B.
  out_->push_back(uint8_t(color));
  out_->push_back(uint8_t(color >> 8));
  out_->push_back(uint8_t(color >> 16));
}

void TBitsEngine::WriteRGBA(uint32_t color) {
  FlushBits(true);
  out_->push_back(uint8_t(color));
  out_->push_back(uint8_t(color >> 8));
  out_->push_back(uint8_t(color >> 16));
  out_->push_back(uint8_t(color >> 24));
}

void TBitsEngine::WriteRect(const TSWFOrderedRect& r) {
  // One width serves all four values and is stored in 5 bits, hence the limit of 31. For 0..2000
  // the width is 12 (11 bits plus a sign bit), so 5 + 4 × 12 = 53 bits are padded to 7 bytes.
  int nbits = SignedFieldBits({r.Xmin, r.Xmax, r.Ymin, r.Ymax}, 31);
  WriteBits(uint32_t(nbits), 5);
  WriteBits(uint32_t(r.Xmin), nbits);
  WriteBits(uint32_t(r.Xmax), nbits);
  WriteBits(uint32_t(r.Ymin), nbits);
  WriteBits(uint32_t(r.Ymax), nbits);
  FlushBits(true);
}

// With toTwips false, SWFRect only orders the corners and does not scale them.
void TBitsEngine::WriteTRect(const TRectLTRB& r) { WriteRect(SWFRect(r, false)); }

void TBitsEngine::WriteMatrix(const TMatrixRec& m) {
  WriteBit(m.HasScale);
  if (m.HasScale) {
    int n = SignedFieldBits({m.ScaleX, m.ScaleY}, 31);
    WriteBits(uint32_t(n), 5);
    WriteBits(uint32_t(m.ScaleX), n);
    WriteBits(uint32_t(m.ScaleY), n);
  }
  WriteBit(m.HasRotate);
  if (m.HasRotate) {
    int n = SignedFieldBits({m.SkewY, m.SkewX}, 31);
    WriteBits(uint32_t(n), 5);
    WriteBits(uint32_t(m.SkewY), n);  // RotateSkew0 first
    WriteBits(uint32_t(m.SkewX), n);
  }
  // The translate width field is always present; a width of 0 arises only when both values are
  // zero, and then no values follow.
  int n = SignedFieldBits({m.TranslateX, m.TranslateY}, 31);
  WriteBits(uint32_t(n), 5);
  if (n) {
    WriteBits(uint32_t(m.TranslateX), n);
    WriteBits(uint32_t(m.TranslateY), n);
  }
  FlushBits(true);
}

void TBitsEngine::WriteColorTransform(const TCXFormRec& cx) {
  WriteBit(cx.HasAdd);
  WriteBit(cx.HasMult);
  // A single 4-bit width is shared by the add and multiply groups, and alpha terms count only when
  // HasAlpha is set. The flags are written add then multiply, but the values are written multiply
  // first.
  if (cx.HasAdd || cx.HasMult) {
    int n = 0;
    if (cx.HasAdd)
      n = std::max(n, SignedFieldBits({cx.AddR, cx.AddG, cx.AddB, cx.HasAlpha ? cx.AddA : 0}, 15));
    if (cx.HasMult)
      n = std::max(n, SignedFieldBits({cx.MultR, cx.MultG, cx.MultB, cx.HasAlpha ? cx.MultA : 0}, 15));
    WriteBits(uint32_t(n), 4);
    if (cx.HasMult) {
      WriteBits(uint32_t(cx.MultR), n);
      WriteBits(uint32_t(cx.MultG), n);
      WriteBits(uint32_t(cx.MultB), n);
      if (cx.HasAlpha) WriteBits(uint32_t(cx.MultA), n);
    }
    if (cx.HasAdd) {
      WriteBits(uint32_t(cx.AddR), n);
      WriteBits(uint32_t(cx.AddG), n);
      WriteBits(uint32_t(cx.AddB), n);
      if (cx.HasAlpha) WriteBits(uint32_t(cx.AddA), n);
    }
  }
  FlushBits(true);
}

// FloatToFixed truncates to 16.16 and throws when out of range: 1.5 becomes 0x00018000.
void TBitsEngine::WriteFixed(float x) { WriteDWord(uint32_t(FloatToFixed(x))); }

void TBitsEngine::WriteFloat(float x) { WriteDWord(std::bit_cast<uint32_t>(x)); }

void TBitsEngine::WriteDouble(double x) {
  FlushBits(true);
  uint64_t v = std::bit_cast<uint64_t>(x);
  for (int i = 0; i < 8; ++i) out_->push_back(uint8_t(v >> (8 * i)));
}

// ---------------------------------------------------------------- reading

uint8_t TBitsEngine::NextBitByte() { return ReadByte(); }

uint32_t TBitsEngine::ReadBitsSlow(int count) {
  if (count < 1) return 0;
  if (count > 32) count = 32;
  uint64_t result = 0;
  int n = count;
  int c = pcount_;
  uint64_t bits = pbits_;
  // Pending bits form the high part, and whole bytes come from NextBitByte, which throws at the
  // range end. With 3 pending bits 101, a read of 5 bits and a next byte of 0xC3, the result is
  // 10111, and 6 bits (000011) stay pending.
  while (n > c) {
    result |= bits << (n - c);
    n -= c;
    bits = NextBitByte();
    c = 8;
  }
  result |= bits >> (c - n);
  c -= n;
  pcount_ = uint8_t(c);
  // Only the unread low c bits of the last byte stay pending.
  pbits_ = uint8_t(bits & ((1u << c) - 1));
  return uint32_t(result);
}

uint16_t TBitsEngine::ReadBEWord() {
  Need(2);
  uint16_t v = uint16_t((rpos_[0] << 8) | rpos_[1]);
  rpos_ += 2;
  return v;
}

// Stops quietly at the range end, so missing high bytes are zero: a range holding only 34 12
// yields 0x1234 for a count of 4. Any pending bits are left untouched.
uint32_t TBitsEngine::ReadPartialDWord(int count) {
  uint32_t v = 0;
  int n = std::min(count, 4);
  for (int i = 0; i < n && rpos_ < rend_; ++i) v |= uint32_t(*rpos_++) << (8 * i);
  return v;
}

// Reads at most five bytes, and the cast drops anything above 32 bits: AC 02 gives 0x2C | (2 << 7)
// = 300.
uint32_t TBitsEngine::ReadEncodedU32() {
  uint64_t v = 0;
  for (int i = 0; i < 5; ++i) {
    uint8_t b = ReadByte();
    v |= uint64_t(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) break;
  }
  return uint32_t(v);
}

std::string TBitsEngine::ReadString() {
  // an empty range may have no data pointer at all, which memchr must not see
  const void* z = rpos_ == rend_ ? nullptr : std::memchr(rpos_, 0, size_t(rend_ - rpos_));
  if (!z) throw EDecodeError("string without terminating zero at byte " + std::to_string(rpos_ - rbegin_));
  const uint8_t* e = static_cast<const uint8_t*>(z);
  std::string s(reinterpret_cast<const char*>(rpos_), size_t(e - rpos_));
  // The terminator is consumed but is not part of the result.
  rpos_ = e + 1;
  return s;
}

std::string TBitsEngine::ReadFixedString(size_t len) {
  const uint8_t* p = ReadBytes(len);
  // All len bytes are consumed, but the text stops at the first zero: "ab\0c" with len 4 yields
  // "ab".
  const void* z = len ? std::memchr(p, 0, len) : nullptr;
  size_t n = z ? size_t(static_cast<const uint8_t*>(z) - p) : len;
  return std::string(reinterpret_cast<const char*>(p), n);
}

std::string TBitsEngine::ReadLengthPrefixedString(bool encodedLength) {
  // The length is either an encoded U32 or a big-endian 16-bit word.
  uint32_t len = encodedLength ? ReadEncodedU32() : ReadBEWord();
  const uint8_t* p = ReadBytes(len);  // every byte kept, embedded zeros too
  return std::string(reinterpret_cast<const char*>(p), len);
}

TRGBRec TBitsEngine::ReadRGB() {
  const uint8_t* p = ReadBytes(3);
  return TRGBRec{p[0], p[1], p[2]};
}

uint32_t TBitsEngine::ReadRGBA() {
  const uint8_t* p = ReadBytes(4);
  // Packed as 0xAABBGGRR, the layout that WriteRGBA writes back out.
  return PackRGBA(p[0], p[1], p[2], p[3]);
}

void TBitsEngine::ReadRect(TRectLTRB& r) {
  // A width of 0 leaves all four sides zero, because ReadSignedBits reads nothing for counts below
  // 1.
  int n = int(ReadBits(5));
  r.Left = ReadSignedBits(n);
  r.Right = ReadSignedBits(n);
  r.Top = ReadSignedBits(n);
  r.Bottom = ReadSignedBits(n);
  FlushBits(false);
}

void TBitsEngine::ReadMatrix(TMatrixRec& m) {
  // The record is reset first, so any part whose flag is clear reads back as zero.
  m = TMatrixRec{};
  m.HasScale = ReadBits(1) == 1;
  if (m.HasScale) {
    int n = int(ReadBits(5));
    m.ScaleX = ReadSignedBits(n);
    m.ScaleY = ReadSignedBits(n);
  }
  m.HasRotate = ReadBits(1) == 1;
  if (m.HasRotate) {
    int n = int(ReadBits(5));
    m.SkewY = ReadSignedBits(n);
    m.SkewX = ReadSignedBits(n);
  }
  int n = int(ReadBits(5));
  m.TranslateX = ReadSignedBits(n);
  m.TranslateY = ReadSignedBits(n);
  FlushBits(false);
}

void TBitsEngine::ReadColorTransform(bool withAlpha, TCXFormRec& cx) {
  cx = TCXFormRec{};
  // Whether alpha terms exist is decided by the caller, not by the data.
  cx.HasAlpha = withAlpha;
  cx.HasAdd = ReadBits(1) == 1;
  cx.HasMult = ReadBits(1) == 1;
  if (cx.HasAdd || cx.HasMult) {
    int n = int(ReadBits(4));
    if (cx.HasMult) {
      cx.MultR = ReadSignedBits(n);
      cx.MultG = ReadSignedBits(n);
      cx.MultB = ReadSignedBits(n);
      if (withAlpha) cx.MultA = ReadSignedBits(n);
    }
    if (cx.HasAdd) {
      cx.AddR = ReadSignedBits(n);
      cx.AddG = ReadSignedBits(n);
      cx.AddB = ReadSignedBits(n);
      if (withAlpha) cx.AddA = ReadSignedBits(n);
    }
  }
  FlushBits(false);
}

float TBitsEngine::ReadFixed() { return FixedToFloat(int32_t(ReadDWord())); }

float TBitsEngine::ReadFloat() { return std::bit_cast<float>(ReadDWord()); }

double TBitsEngine::ReadDouble() {
  const uint8_t* p = ReadBytes(8);
  uint64_t v = 0;
  // Little-endian: the loop starts from the last byte so that it ends up highest. ReadBEDouble
  // below takes big-endian order.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return std::bit_cast<double>(v);
}

double TBitsEngine::ReadBEDouble() {
  const uint8_t* p = ReadBytes(8);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return std::bit_cast<double>(v);
}

// ---------------------------------------------------------------- big buffers

void AdviseHugePages(void* p, size_t n) {
#ifdef MADV_HUGEPAGE
  // Huge pages here are 2 MiB, and buffers under 8 MiB are skipped. Only whole pages inside the
  // buffer are advised: p = 1 MiB with n = 9 MiB advises 2 MiB to 10 MiB.
  const size_t kHuge = size_t(2) << 20;
  if (n < 4 * kHuge) return;
  uintptr_t b = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  uintptr_t e = (reinterpret_cast<uintptr_t>(p) + n) & ~(kHuge - 1);
  if (e > b) madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

void ReserveLarge(std::vector<uint8_t>& v, size_t n) {
  if (n <= v.capacity()) return;
  // The advice must follow reserve, because reserve may move the data.
  v.reserve(n);
  AdviseHugePages(v.data(), n);
}

// ---------------------------------------------------------------- helpers

int UnsignedBitsNeeded(uint32_t v) {
  if (v == 0) return 0;
  if (int32_t(v) < 0) return 32;
  return std::bit_width(v);
}

int SignedBitsNeeded(int64_t v) {
  if (v == 0) return 0;
  // The magnitude of a negative value is taken as -(v + 1) + 1 to avoid overflow at INT64_MIN. A
  // sign bit is added on top, so -5 needs 4 bits, and -4 also gets 4.
  uint64_t a = v < 0 ? uint64_t(-(v + 1)) + 1 : uint64_t(v);
  if (a >= (uint64_t(1) << 31)) return 33;  // beyond any 32-bit field
  return UnsignedBitsNeeded(uint32_t(a)) + 1;
}

static int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

int64_t MaxAbs(int64_t a, int64_t b) { return std::max(Abs64(a), Abs64(b)); }

int64_t MaxAbs(int64_t a, int64_t b, int64_t c, int64_t d) { return std::max(MaxAbs(a, b), MaxAbs(c, d)); }

static int TightBits(int64_t v) {
  if (v == 0) return 0;
  // Using ~v for negatives gives the exact two's complement width: -4 gives ~(-4) = 3, bit width
  // 2, so 3 bits.
  uint64_t m = v < 0 ? uint64_t(~v) : uint64_t(v);
  return int(std::bit_width(m)) + 1;
}

int SignedFieldBitsSlow(std::initializer_list<int64_t> values, int limit) {
  int64_t m = 0;
  for (int64_t v : values) m = std::max(m, Abs64(v));
  // With a limit of 31, -2^30 gets 32 bits from this rule, but TightBits gives 31, which fits.
  int n = SignedBitsNeeded(m);
  if (n <= limit) return n;
  // only -2^30 (or -2^14) reach here with a value that still fits
  int tight = 0;
  for (int64_t v : values) tight = std::max(tight, TightBits(v));
  if (tight <= limit) return tight;
  throw EConvertError("value " + std::to_string(m) + " does not fit a " + std::to_string(limit) + "-bit field");
}

bool IsBitSet(uint32_t value, int bitNumber) {
  // Bit numbers start at 1 for the lowest bit and cover only the low 16 bits: 0x0004 has bit 3
  // set.
  if (bitNumber < 1 || bitNumber > 16) return false;
  return (value & 0xFFFF) & (1u << (bitNumber - 1));
}

// 0x00018000 gives 1.5, and -32768 gives -0.5.
float FixedToFloat(int32_t i) { return float(i / 65536.0); }

double FixedToDouble(int32_t i) { return i / 65536.0; }

int32_t FloatToFixed(double x) {
  double v = std::trunc(x * 65536.0);
  // The negated test also rejects NaN.
  if (!(v >= -2147483648.0 && v <= 2147483647.0))
    throw EConvertError("number out of range for a 16.16 fixed value");
  return int32_t(v);
}

// The high byte is the whole part and the low byte counts 256ths: 0x0180 gives 1.5.
float Fixed8ToFloat(uint16_t w) { return float((w >> 8) + (w & 0xFF) / 256.0); }

uint16_t FloatToFixed8(double x) {
  if (!(x > -32768.0 && x < 65536.0)) throw EConvertError("number out of range for an 8.8 fixed value");
  double ip = std::trunc(x);
  double frac = x - ip;
  // The fraction is rounded to the nearest 256th, and rounding can carry into the whole part:
  // 0.999 gives 256, that is 0x0100. The value 1.5 gives 0x0180.
  int64_t v = int64_t(ip) * 256 + int64_t(std::nearbyint(frac * 256.0));
  return uint16_t(uint64_t(v) & 0xFFFF);
}

TRGBRec MakeRGB(uint8_t r, uint8_t g, uint8_t b) { return TRGBRec{r, g, b}; }

uint32_t PackRGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16) | (uint32_t(a) << 24);
}

uint32_t ColorToRGBA(uint32_t color, uint8_t alpha) {
  if (color & 0x80000000u) {
    // No system palette here: a fixed light desktop scheme, indexed as the
    // desktop numbers its system colours (window, text, button face, ...).
    static const uint32_t kSystem[] = {
        0xC8D0D4, 0xA56E3A, 0x6A240A, 0x808080, 0xC8D0D4, 0xFFFFFF, 0x000000, 0x000000, 0x000000, 0xFFFFFF,
        0xC8D0D4, 0xC8D0D4, 0x808080, 0x6A240A, 0xFFFFFF, 0xC8D0D4, 0x808080, 0x808080, 0x000000, 0xC8D0D4,
        0xFFFFFF, 0x404040, 0xC8D0D4, 0x000000, 0xE1FFFF, 0xB5B5B5, 0x800000, 0xF0CAA6, 0xC0C0C0, 0xFF9933,
        0xF0F0F0};
    // The index is the low byte; an index past the end of the table gives black.
    uint32_t idx = color & 0xFF;
    color = idx < sizeof kSystem / sizeof kSystem[0] ? kSystem[idx] : 0;
  }
  // The top byte of the input is replaced by alpha: 0x00336699 with alpha 0x80 gives 0x80336699.
  return (color & 0xFFFFFF) | (uint32_t(alpha) << 24);
}

TSWFOrderedRect SWFRect(const TRectLTRB& r, bool toTwips) {
  // The work is done in 64 bits so the ×20 product is range-checked before narrowing. Left 10 and
  // Right 5 with toTwips give Xmin 100 and Xmax 200.
  int64_t k = toTwips ? 20 : 1;
  auto clamp = [](int64_t v) {
    if (v < INT32_MIN || v > INT32_MAX) throw EConvertError("rectangle value out of range");
    return int32_t(v);
  };
  TSWFOrderedRect o;
  o.Xmin = clamp(std::min<int64_t>(r.Left, r.Right) * k);
  o.Xmax = clamp(std::max<int64_t>(r.Left, r.Right) * k);
  o.Ymin = clamp(std::min<int64_t>(r.Top, r.Bottom) * k);
  o.Ymax = clamp(std::max<int64_t>(r.Top, r.Bottom) * k);
  return o;
}

double BezierPoint(double p0, double p1, double p2, double p3, double t) {
  // This is the cubic in power form, p0 + f·t + g·t² + c·t³, which gives p0 at t = 0 and p3 at t =
  // 1. For 0, 0, 1, 1 at t = 0.5: f = 0, g = 3, c = -2, giving 0.75 - 0.25 = 0.5.
  double f = 3 * (p1 - p0);
  double g = 3 * (p2 - p1) - f;
  return p0 + f * t + g * t * t + (p3 - p0 - f - g) * t * t * t;
}

}  // namespace quorral
