// Bit-level reading and writing of SWF data, and the small numeric helpers
// that go with it (field widths, fixed point, packed colours).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorral {

// One base for everything that goes wrong while decoding or converting data:
// the stream turns these into raw tags, the XML reader into warnings.
class ESWFError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
// Binary data that ends early or holds impossible values.
class EDecodeError : public ESWFError {
public:
  using ESWFError::ESWFError;
};
// A value that cannot be converted (XML attribute, out-of-range number).
class EConvertError : public ESWFError {
public:
  using ESWFError::ESWFError;
};
// File system and I/O failures.
class EFileError : public ESWFError {
public:
  using ESWFError::ESWFError;
};

// Plain records exchanged with the record objects and the XML helpers.
struct TRectLTRB {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool operator==(const TRectLTRB&) const = default;
};
struct TSWFOrderedRect {
  int32_t Xmin = 0, Xmax = 0, Ymin = 0, Ymax = 0;
  bool operator==(const TSWFOrderedRect&) const = default;
};
struct TRGBRec {
  uint8_t R = 0, G = 0, B = 0;
  bool operator==(const TRGBRec&) const = default;
};
struct TMatrixRec {
  bool HasScale = false, HasRotate = false;
  int32_t ScaleX = 0, ScaleY = 0;
  int32_t SkewX = 0;  // RotateSkew1
  int32_t SkewY = 0;  // RotateSkew0
  int32_t TranslateX = 0, TranslateY = 0;
  bool operator==(const TMatrixRec&) const = default;
};
struct TCXFormRec {
  int32_t AddR = 0, AddG = 0, AddB = 0, AddA = 0;
  int32_t MultR = 0, MultG = 0, MultB = 0, MultA = 0;
  bool HasAdd = false, HasMult = false, HasAlpha = false;
  bool operator==(const TCXFormRec&) const = default;
};

// Reads from a fixed byte range, or appends to a byte vector. Reading never
// goes past the range: an overrun throws EDecodeError, so a tag reader that
// trusts a bad count fails inside its own tag.
class TBitsEngine {
public:
  TBitsEngine(const uint8_t* data, size_t size) : rbegin_(data), rpos_(data), rend_(data + size) {}
  explicit TBitsEngine(std::vector<uint8_t>& out) : out_(&out) {}

  // --- writing ---
  void FlushBits(bool write);
  void WriteBits(uint32_t value, int count) { WriteBits64(value, count > 32 ? 32 : count); }
  // Up to 56 bits at once: several fields put together.
  [[gnu::always_inline]] void WriteBits64(uint64_t value, int count) {
    if (count <= 0) return;
    if (count > 56) count = 56;
    uint64_t acc = (uint64_t(pbits_) << count) | (value & ((uint64_t(1) << count) - 1));
    int total = pcount_ + count;
    while (total >= 8) {
      total -= 8;
      out_->push_back(uint8_t(acc >> total));
    }
    pbits_ = uint8_t(acc & ((1u << total) - 1));
    pcount_ = uint8_t(total);
  }
  void WriteBit(bool flag) { WriteBits(flag ? 1u : 0u, 1); }
  void WriteByte(uint8_t b) {
    if (pcount_) WriteBits(b, 8);
    else out_->push_back(b);
  }
  void WriteWord(uint16_t w);
  void WriteDWord(uint32_t d);
  void WriteEncodedU32(uint32_t v);
  void WriteEncodedString(const std::string& s);
  void WriteString(const std::string& s, bool nullTerminate = true, bool utf8 = false);
  void WriteChars(const uint8_t* buffer, size_t count, bool nullTerminate = false);
  void WriteBytes(const uint8_t* buffer, size_t count);  // aligned block copy
  void WriteRGB(uint32_t color);
  void WriteRGBA(uint32_t color);
  void WriteRect(const TSWFOrderedRect& r);
  void WriteTRect(const TRectLTRB& r);
  void WriteMatrix(const TMatrixRec& m);
  void WriteColorTransform(const TCXFormRec& cx);
  void WriteFixed(float x);
  void WriteFloat(float x);
  void WriteDouble(double x);

  // --- reading ---
  [[gnu::always_inline]] uint32_t ReadBits(int count) {
    // the common case at once: a field of up to 32 bits, the pending bits
    // followed by 56 bits of one 8-byte load
    if (count < 1 || count > 32 || rend_ - rpos_ < 8) return ReadBitsSlow(count);
    uint64_t w;
    std::memcpy(&w, rpos_, 8);
    uint64_t acc = (uint64_t(pbits_) << 56) | (__builtin_bswap64(w) >> 8);
    int avail = pcount_ + 56;
    uint32_t result = uint32_t((acc >> (avail - count)) & ((uint64_t(1) << count) - 1));
    int bytes = count > pcount_ ? (count - pcount_ + 7) >> 3 : 0;
    int left = pcount_ + 8 * bytes - count;
    pbits_ = uint8_t((acc >> (56 - 8 * bytes)) & ((1u << left) - 1));
    pcount_ = uint8_t(left);
    rpos_ += bytes;
    return result;
  }
  int32_t ReadSignedBits(int count) {
    if (count < 1) return 0;
    if (count > 32) count = 32;
    uint32_t v = ReadBits(count);
    return int32_t(v << (32 - count)) >> (32 - count);
  }
  uint8_t ReadByte() {
    if (rpos_ == rend_) Overrun(1);
    return *rpos_++;
  }
  uint16_t ReadWord() {
    Need(2);
    uint16_t v = uint16_t(rpos_[0] | (rpos_[1] << 8));
    rpos_ += 2;
    return v;
  }
  uint16_t ReadBEWord();
  uint32_t ReadDWord() {
    Need(4);
    uint32_t v = uint32_t(rpos_[0]) | (uint32_t(rpos_[1]) << 8) | (uint32_t(rpos_[2]) << 16) |
                 (uint32_t(rpos_[3]) << 24);
    rpos_ += 4;
    return v;
  }
  // Missing bytes read as 0 here, on purpose.
  uint32_t ReadPartialDWord(int count);
  uint32_t ReadEncodedU32();
  std::string ReadString();
  std::string ReadFixedString(size_t len);
  std::string ReadLengthPrefixedString(bool encodedLength);
  TRGBRec ReadRGB();
  uint32_t ReadRGBA();
  void ReadRect(TRectLTRB& r);
  void ReadMatrix(TMatrixRec& m);
  void ReadColorTransform(bool withAlpha, TCXFormRec& cx);
  float ReadFixed();
  int32_t ReadFixedRaw() { return int32_t(ReadDWord()); }
  float ReadFloat();
  double ReadDouble();
  double ReadBEDouble();
  // The next n bytes as a view into the data (aligned read).
  const uint8_t* ReadBytes(size_t n) {
    Need(n);
    const uint8_t* p = rpos_;
    rpos_ += n;
    return p;
  }
  // A reader over the next n bytes; this reader steps past them.
  TBitsEngine SubReader(size_t n) {
    const uint8_t* p = ReadBytes(n);
    return TBitsEngine(p, n);
  }
  void Skip(size_t n) { ReadBytes(n); }
  // Goes on from bit `bit` (0 the highest) of the byte at `p`, a place in the range.
  void Seek(const uint8_t* p, int bit) {
    rpos_ = p;
    pcount_ = pbits_ = 0;
    if (bit) {
      pcount_ = uint8_t(8 - bit);
      pbits_ = uint8_t(*rpos_++ & ((1u << pcount_) - 1));
    }
  }

  size_t Position() const { return out_ ? out_->size() : size_t(rpos_ - rbegin_); }
  size_t Size() const { return out_ ? out_->size() : size_t(rend_ - rbegin_); }
  size_t Remaining() const { return size_t(rend_ - rpos_); }
  bool AtEnd() const { return rpos_ == rend_; }
  const uint8_t* Cursor() const { return rpos_; }
  int PendingCount() const { return pcount_; }
  std::vector<uint8_t>* Output() const { return out_; }

private:
  void Need(size_t n) {
    if (size_t(rend_ - rpos_) < n) Overrun(n);
  }
  [[noreturn]] void Overrun(size_t n) const;
  uint8_t NextBitByte();
  uint32_t ReadBitsSlow(int count);

  const uint8_t* rbegin_ = nullptr;
  const uint8_t* rpos_ = nullptr;
  const uint8_t* rend_ = nullptr;
  std::vector<uint8_t>* out_ = nullptr;
  uint8_t pbits_ = 0;
  uint8_t pcount_ = 0;
};

// --- big buffers ---
// On some machines the first touch of each small page costs more than the
// work done on it, so big buffers ask for huge pages before first use.
void AdviseHugePages(void* p, size_t n);
// Reserves room for n bytes, with huge pages when the buffer is big.
void ReserveLarge(std::vector<uint8_t>& v, size_t n);

// --- free helpers ---
int UnsignedBitsNeeded(uint32_t v);
int SignedBitsNeeded(int64_t v);
int64_t MaxAbs(int64_t a, int64_t b);
int64_t MaxAbs(int64_t a, int64_t b, int64_t c, int64_t d);
// Width for a group of signed fields whose width field holds at most `limit`:
// the usual rule, or the tight width where the rule does not fit, or an error.
int SignedFieldBitsSlow(std::initializer_list<int64_t> values, int limit);
[[gnu::always_inline]] inline int SignedFieldBits(std::initializer_list<int64_t> values, int limit) {
  // the widest magnitude has the highest bit of all of them together
  uint64_t m = 0;
  for (int64_t v : values) m |= uint64_t(v < 0 ? -v : v);
  if (m < (uint64_t(1) << 31)) {
    int n = m ? int(std::bit_width(m)) + 1 : 0;
    if (n <= limit) return n;
  }
  return SignedFieldBitsSlow(values, limit);
}
bool IsBitSet(uint32_t value, int bitNumber);
float FixedToFloat(int32_t i);
double FixedToDouble(int32_t i);
int32_t FloatToFixed(double x);  // truncates toward zero; range-checked
float Fixed8ToFloat(uint16_t w);
uint16_t FloatToFixed8(double x);  // range-checked
TRGBRec MakeRGB(uint8_t r, uint8_t g, uint8_t b);
uint32_t PackRGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
// A desktop colour (0x00BBGGRR, or a system colour: 0x80000000 + index) with alpha.
uint32_t ColorToRGBA(uint32_t color, uint8_t alpha);
TSWFOrderedRect SWFRect(const TRectLTRB& r, bool toTwips);
double BezierPoint(double p0, double p1, double p2, double p3, double t);

}  // namespace quorral
