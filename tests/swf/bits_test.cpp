// The bit engine: bit order, alignment rules, the variable-length integer,
// strings, fixed point, the packed records, and reading that never passes
// the end of its range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "swf/bits.h"

using namespace quorral;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds upper-case hex pairs separated by single spaces, so a failed byte comparison prints
// readable bytes: {0xB0, 0x0E} becomes "B0 0E".
std::string Hex(const Bytes& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (uint8_t x : b) {
    if (!s.empty()) s += ' ';
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

// Runs one write against an engine that appends to a fresh vector. FlushBits(true) then pads a
// trailing partial byte into the output, such as the four bits of the "3+1" row.
Bytes Written(const std::function<void(TBitsEngine&)>& write) {
  Bytes out;
  TBitsEngine be(out);
  write(be);
  be.FlushBits(true);
  return out;
}

// One row is either a write (no input: the bytes produced must equal `bytes`)
// or a read (`bytes` is the input; `run` checks the values, and the reader
// must have consumed `consumed` bytes).
struct EngineCase {
  const char* name;
  bool read;
  Bytes bytes;
  std::function<void(TBitsEngine&)> run;
  // A read row checks consumed against Position() after its checks; write rows leave it 0 and
  // never look at it.
  size_t consumed = 0;
};

TEST(BitsEngine, EdgeCases) {
  const std::vector<EngineCase> cases = {
      {"3+1 bits padded", false, {0xB0}, [](TBitsEngine& be) {
         // Bits go most significant first: 101 then 1 gives 1011, which is padded with zeros to
         // 0xB0.
         be.WriteBits(5, 3);
         be.WriteBits(1, 1);
       }},
      {"WriteByte continues the bit stream", false, {0xBF, 0xE0}, [](TBitsEngine& be) {
         // WriteByte does not align: 101 followed by 11111111 is 10111111 111, so 0xBF and then
         // 0xE0 after padding.
         be.WriteBits(5, 3);
         be.WriteByte(0xFF);
       }},
      {"WriteWord pads first", false, {0xA0, 0x34, 0x12}, [](TBitsEngine& be) {
         // WriteWord aligns first: 101 is padded to 0xA0, then 0x1234 follows low byte first.
         be.WriteBits(5, 3);
         be.WriteWord(0x1234);
       }},
      {"WriteRGB never lands before pending bits", false, {0x80, 0x01, 0x02, 0x03}, [](TBitsEngine& be) {
         // The pending bit is flushed as 0x80 before the three colour bytes. These come out red
         // first, from the low byte of 0x030201.
         be.WriteBit(true);
         be.WriteRGB(0x030201);
       }},
      {"32-bit field, aligned", false, {0xDE, 0xAD, 0xBE, 0xEF}, [](TBitsEngine& be) { be.WriteBits(0xDEADBEEF, 32); }},
      {"32-bit field after 3 bits", false, {0xFB, 0xD5, 0xB7, 0xDD, 0xE0}, [](TBitsEngine& be) {
         // 111 followed by 0xDEADBEEF spans five bytes: 11111011 11010101 10110111 11011101 and
         // 111 padded, i.e. FB D5 B7 DD E0.
         be.WriteBits(7, 3);
         be.WriteBits(0xDEADBEEF, 32);
       }},
      {"count 0 writes nothing", false, {}, [](TBitsEngine& be) { be.WriteBits(0xFFFF, 0); }},
      {"stage RECT 550x400 px", false, {0x78, 0x00, 0x05, 0x5F, 0x00, 0x00, 0x0F, 0xA0, 0x00},
       [](TBitsEngine& be) { be.WriteRect({0, 11000, 0, 8000}); }},
      {"empty RECT", false, {0x00}, [](TBitsEngine& be) { be.WriteRect({}); }},
      {"WriteTRect orders the corners", false, {0x78, 0x00, 0x05, 0x5F, 0x00, 0x00, 0x0F, 0xA0, 0x00},
       [](TBitsEngine& be) { be.WriteTRect({11000, 8000, 0, 0}); }},
      {"identity MATRIX", false, {0x00}, [](TBitsEngine& be) { be.WriteMatrix({}); }},
      {"MATRIX rotate terms: RotateSkew0 (SkewY) first", false, {0x44, 0xE0}, [](TBitsEngine& be) {
         // No scale flag, then the rotate flag, then width 00010, since 1 and -1 each need 2
         // signed bits. SkewY follows as 01, SkewX as 11, and a zero translate width: 0 1 00010 01
         // 11 00000 gives 0x44 0xE0.
         TMatrixRec m;
         m.HasRotate = true;
         m.SkewY = 1;
         m.SkewX = -1;
         be.WriteMatrix(m);
       }},
      {"CXFORM without terms", false, {0x00}, [](TBitsEngine& be) { be.WriteColorTransform({}); }},
      {"CXFORM alpha term ignored without HasAlpha", false, {0x89, 0xC0}, [](TBitsEngine& be) {
         // The width comes from AddR=1 and AddG=-1 only, so it is 2 bits. AddA=255 would need 9
         // and is neither written nor counted: 1 0 0010 01 11 00 gives 0x89 0xC0.
         TCXFormRec cx;
         cx.HasAdd = true;
         cx.AddR = 1;
         cx.AddG = -1;
         cx.AddA = 255;
         be.WriteColorTransform(cx);
       }},
      {"CXFORM with alpha: multiply terms before add terms", false, {0xC9, 0x54, 0x0C}, [](TBitsEngine& be) {
         // Both flags are set and the width is 2. The four multiply terms 01 01 01 01 come before
         // the add terms 00 00 00 11, giving 110010 01010101 00000011, i.e. C9 54 0C.
         TCXFormRec cx;
         cx.HasAlpha = cx.HasAdd = cx.HasMult = true;
         cx.MultR = cx.MultG = cx.MultB = cx.MultA = 1;
         cx.AddA = -1;
         be.WriteColorTransform(cx);
       }},
      {"EncodedU32 0", false, {0x00}, [](TBitsEngine& be) { be.WriteEncodedU32(0); }},
      {"EncodedU32 127", false, {0x7F}, [](TBitsEngine& be) { be.WriteEncodedU32(127); }},
      {"EncodedU32 128", false, {0x80, 0x01}, [](TBitsEngine& be) { be.WriteEncodedU32(128); }},
      {"EncodedU32 16383", false, {0xFF, 0x7F}, [](TBitsEngine& be) { be.WriteEncodedU32(16383); }},
      {"EncodedU32 16384", false, {0x80, 0x80, 0x01}, [](TBitsEngine& be) { be.WriteEncodedU32(16384); }},
      {"EncodedU32 max", false, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, [](TBitsEngine& be) { be.WriteEncodedU32(0xFFFFFFFF); }},
      {"EncodedString keeps a length past 64 KiB", false, {0xF0, 0xA2, 0x04}, [](TBitsEngine& be) {
         // 70000 as an EncodedU32, seven bits per byte with the low group first, is 0x70|0x80,
         // then 34|0x80, then 4: F0 A2 04.
         be.WriteEncodedString(std::string(70000, 'x'));
         be.Output()->resize(3);  // the length prefix is what matters
       }},
      {"WriteFixed truncates", false, {0xFF, 0xFF, 0x00, 0x00}, [](TBitsEngine& be) { be.WriteFixed(0.99999f); }},
      {"WriteDouble little-endian", false, {0, 0, 0, 0, 0, 0, 0x74, 0x40}, [](TBitsEngine& be) { be.WriteDouble(320.0); }},

      {"EncodedU32 reads back 0", true, {0x00}, [](TBitsEngine& be) { EXPECT_EQ(be.ReadEncodedU32(), 0u); }, 1},
      {"EncodedU32 reads back 127", true, {0x7F}, [](TBitsEngine& be) { EXPECT_EQ(be.ReadEncodedU32(), 127u); }, 1},
      {"EncodedU32 reads back 128", true, {0x80, 0x01}, [](TBitsEngine& be) { EXPECT_EQ(be.ReadEncodedU32(), 128u); }, 2},
      {"EncodedU32 reads back 16383", true, {0xFF, 0x7F}, [](TBitsEngine& be) { EXPECT_EQ(be.ReadEncodedU32(), 16383u); }, 2},
      {"EncodedU32 reads back 16384", true, {0x80, 0x80, 0x01},
       [](TBitsEngine& be) { EXPECT_EQ(be.ReadEncodedU32(), 16384u); }, 3},
      {"EncodedU32 reads back max", true, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F},
       [](TBitsEngine& be) { EXPECT_EQ(be.ReadEncodedU32(), 0xFFFFFFFFu); }, 5},
      {"EncodedU32 stops after five bytes whatever bit 7 says", true, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x55},
       [](TBitsEngine& be) { EXPECT_EQ(be.ReadEncodedU32(), 0xFFFFFFFFu); }, 5},
      {"signed bits 1000 is -8", true, {0x80}, [](TBitsEngine& be) { EXPECT_EQ(be.ReadSignedBits(4), -8); }, 1},
      {"signed bits of width 0", true, {0xFF}, [](TBitsEngine& be) {
         // Width 0 reads nothing and returns 0, so the position stays at 0.
         EXPECT_EQ(be.ReadSignedBits(0), 0);
         EXPECT_EQ(be.ReadBits(0), 0u);
       }, 0},
      {"32-bit field across a byte boundary", true, {0xA1, 0x23, 0x45, 0x67, 0x89}, [](TBitsEngine& be) {
         // After the 4-bit read, the 32-bit read takes the low nibble of 0xA1 and seven more
         // nibbles. That leaves 9 for the last read and all five bytes consumed.
         EXPECT_EQ(be.ReadBits(4), 0xAu);
         EXPECT_EQ(be.ReadBits(32), 0x12345678u);
         EXPECT_EQ(be.ReadBits(4), 0x9u);
       }, 5},
      {"signed 32-bit field", true, {0x80, 0, 0, 0}, [](TBitsEngine& be) {
         // Sign extension at full width: bit 31 set gives INT32_MIN, not a large positive value.
         EXPECT_EQ(be.ReadSignedBits(32), std::numeric_limits<int32_t>::min());
       }, 4},
      {"ReadByte skips nothing and keeps the pending bits", true, {0xF5, 0xAB}, [](TBitsEngine& be) {
         // ReadByte takes the next whole byte, 0xAB, while the low nibble 5 of 0xF5 stays pending
         // for the following bit read. Both bytes count as consumed.
         EXPECT_EQ(be.ReadBits(4), 0xFu);
         EXPECT_EQ(be.ReadByte(), 0xAB);
         EXPECT_EQ(be.ReadBits(4), 0x5u);
       }, 2},
      {"the same with room for wide reads", true, {0xF5, 0xAB, 0x80, 0, 0, 0, 0, 0, 0, 0}, [](TBitsEngine& be) {
         // The same sequence with more bytes after it. The 5-bit read takes the pending 0101 and
         // then the top bit of 0x80, giving 01011 = 0xB, and the position moves to 3.
         EXPECT_EQ(be.ReadBits(4), 0xFu);
         EXPECT_EQ(be.ReadByte(), 0xAB);
         EXPECT_EQ(be.ReadBits(5), 0xBu);  // the 4 pending bits, then the first of the next byte
       }, 3},
      {"RECT discards the rest of its last byte", true, {0x78, 0x00, 0x05, 0x5F, 0x00, 0x00, 0x0F, 0xA0, 0x00, 0x42},
       [](TBitsEngine& be) {
         // The RECT uses 65 bits. The other 7 bits of its ninth byte are dropped, so the next
         // ReadByte gets 0x42 and the position ends at 10.
         TRectLTRB r;
         be.ReadRect(r);
         EXPECT_EQ(r, (TRectLTRB{0, 0, 11000, 8000}));
         EXPECT_EQ(be.ReadByte(), 0x42);
       }, 10},
      {"MATRIX rotate terms read back in place", true, {0x44, 0xE0}, [](TBitsEngine& be) {
         // Reading the bytes of the write row restores SkewY from the first rotate term and SkewX
         // from the second.
         TMatrixRec m;
         be.ReadMatrix(m);
         EXPECT_TRUE(m.HasRotate);
         EXPECT_FALSE(m.HasScale);
         EXPECT_EQ(m.SkewY, 1);
         EXPECT_EQ(m.SkewX, -1);
       }, 2},
      {"CXFORM with alpha reads back", true, {0xC9, 0x54, 0x0C}, [](TBitsEngine& be) {
         // The true argument tells the reader that alpha terms are present, matching the bytes of
         // the write row with HasAlpha.
         TCXFormRec cx;
         be.ReadColorTransform(true, cx);
         EXPECT_TRUE(cx.HasAdd && cx.HasMult && cx.HasAlpha);
         EXPECT_EQ(cx.MultA, 1);
         EXPECT_EQ(cx.AddR, 0);
         EXPECT_EQ(cx.AddA, -1);
       }, 3},
      {"fixed string stops at zero but consumes all", true, {'a', 'b', 0, 'c', 'd', 'e'}, [](TBitsEngine& be) {
         // All five bytes are consumed even though the text stops at the zero after "ab"; the
         // sixth byte is left unread.
         EXPECT_EQ(be.ReadFixedString(5), "ab");
       }, 5},
      {"length-prefixed string keeps zero bytes", true, {0x03, 'a', 0, 'b'}, [](TBitsEngine& be) {
         // true selects the EncodedU32 prefix that WriteEncodedString produces, here 3. The zero
         // byte inside stays part of the string.
         EXPECT_EQ(be.ReadLengthPrefixedString(true), std::string("a\0b", 3));
       }, 4},
      {"big-endian length prefix", true, {0x00, 0x02, 'h', 'i'}, [](TBitsEngine& be) {
         // false reads a two-byte big-endian length, 0x0002.
         EXPECT_EQ(be.ReadLengthPrefixedString(false), "hi");
       }, 4},
      {"zero-terminated string", true, {'h', 'i', 0, 'x'}, [](TBitsEngine& be) { EXPECT_EQ(be.ReadString(), "hi"); }, 3},
      {"big-endian double 320", true, {0x40, 0x74, 0, 0, 0, 0, 0, 0},
       [](TBitsEngine& be) { EXPECT_EQ(be.ReadBEDouble(), 320.0); }, 8},
      {"big-endian double 29.97", true, {0x40, 0x3D, 0xF8, 0x51, 0xEB, 0x85, 0x1E, 0xB8},
       [](TBitsEngine& be) { EXPECT_EQ(be.ReadBEDouble(), 29.97); }, 8},
      {"little-endian double 320", true, {0, 0, 0, 0, 0, 0, 0x74, 0x40},
       [](TBitsEngine& be) { EXPECT_EQ(be.ReadDouble(), 320.0); }, 8},
      {"16.16 fixed", true, {0x00, 0x80, 0xFE, 0xFF}, [](TBitsEngine& be) { EXPECT_EQ(be.ReadFixed(), -1.5f); }, 4},
      {"integers little-endian, one big-endian word", true, {0x34, 0x12, 0x12, 0x34, 0x78, 0x56, 0x34, 0x12},
       [](TBitsEngine& be) {
         // 0x34 0x12 read little-endian and 0x12 0x34 read big-endian both give 0x1234. The dword
         // 78 56 34 12 gives 0x12345678.
         EXPECT_EQ(be.ReadWord(), 0x1234);
         EXPECT_EQ(be.ReadBEWord(), 0x1234);
         EXPECT_EQ(be.ReadDWord(), 0x12345678u);
       }, 8},
      {"partial dword: missing bytes read as 0", true, {0x01, 0x02}, [](TBitsEngine& be) {
         // Asking for 3 bytes when 2 remain returns what is there, low byte first, without
         // throwing. The position ends at 2.
         EXPECT_EQ(be.ReadPartialDWord(3), 0x0201u);
       }, 2},
      {"RGBA packs red low", true, {0x11, 0x22, 0x33, 0x44}, [](TBitsEngine& be) {
         // The bytes 11 22 33 44 pack with red in the low byte, the same layout as PackRGBA.
         EXPECT_EQ(be.ReadRGBA(), 0x44332211u);
       }, 4},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.read) {
      // Comparing hex strings rather than vectors makes a mismatch print both byte lists.
      EXPECT_EQ(Hex(Written(c.run)), Hex(c.bytes));
    } else {
      // The engine reads the row's own bytes; after the row's checks, the position must equal
      // consumed.
      TBitsEngine be(c.bytes.data(), c.bytes.size());
      c.run(be);
      EXPECT_EQ(be.Position(), c.consumed);
    }
  }
}

// Every reader stops at the end of its range with a decode error; byte reads
// that fail leave the position where it was.
TEST(BitsEngine, OverrunPerReadWidth) {
  struct Overrun {
    const char* name;
    Bytes bytes;
    std::function<void(TBitsEngine&)> read;
    // Set for reads that must leave Position() at 0 after failing; rows with false check only the
    // throw.
    bool positionKept;
  };
  // Each input is shorter than its read needs: a dword gets 3 bytes and a double 7. In the false
  // rows, bit or prefixed reads take input before they run out. 0xF8 declares a 31-bit RECT
  // needing 129 bits, 0xFC a matrix with a 31-bit scale width, and 0xFF a CXFORM of width 15.
  const std::vector<Overrun> cases = {
      {"byte", {}, [](TBitsEngine& be) { be.ReadByte(); }, true},
      {"word", {1}, [](TBitsEngine& be) { be.ReadWord(); }, true},
      {"big-endian word", {1}, [](TBitsEngine& be) { be.ReadBEWord(); }, true},
      {"dword", {1, 2, 3}, [](TBitsEngine& be) { be.ReadDWord(); }, true},
      {"fixed", {1, 2, 3}, [](TBitsEngine& be) { be.ReadFixed(); }, true},
      {"float", {1, 2, 3}, [](TBitsEngine& be) { be.ReadFloat(); }, true},
      {"double", {1, 2, 3, 4, 5, 6, 7}, [](TBitsEngine& be) { be.ReadDouble(); }, true},
      {"big-endian double", {1, 2, 3, 4, 5, 6, 7}, [](TBitsEngine& be) { be.ReadBEDouble(); }, true},
      {"RGB", {1, 2}, [](TBitsEngine& be) { be.ReadRGB(); }, true},
      {"RGBA", {1, 2, 3}, [](TBitsEngine& be) { be.ReadRGBA(); }, true},
      {"block", {1, 2, 3}, [](TBitsEngine& be) { be.ReadBytes(4); }, true},
      {"skip", {1, 2, 3}, [](TBitsEngine& be) { be.Skip(4); }, true},
      {"sub-reader", {1, 2, 3}, [](TBitsEngine& be) { be.SubReader(4); }, true},
      {"fixed string", {'a', 'b', 'c', 'd'}, [](TBitsEngine& be) { be.ReadFixedString(5); }, true},
      {"string without zero", {'a', 'b'}, [](TBitsEngine& be) { be.ReadString(); }, true},
      {"string in an empty range", {}, [](TBitsEngine& be) { be.ReadString(); }, true},
      {"length-prefixed string", {0x0A, 'a', 'b', 'c'}, [](TBitsEngine& be) { be.ReadLengthPrefixedString(true); }, false},
      {"EncodedU32 without its last byte", {0x80, 0x80}, [](TBitsEngine& be) { be.ReadEncodedU32(); }, false},
      {"bits", {0xFF}, [](TBitsEngine& be) { be.ReadBits(9); }, false},
      {"signed bits", {0xFF, 0xFF}, [](TBitsEngine& be) { be.ReadSignedBits(17); }, false},
      {"RECT wider than the data", {0xF8, 0, 0}, [](TBitsEngine& be) {
         TRectLTRB r;
         be.ReadRect(r);
       }, false},
      {"MATRIX", {0xFC}, [](TBitsEngine& be) {
         TMatrixRec m;
         be.ReadMatrix(m);
       }, false},
      {"CXFORM", {0xFF}, [](TBitsEngine& be) {
         TCXFormRec cx;
         be.ReadColorTransform(true, cx);
       }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // a copy on the heap, so that a read past the range shows under the sanitizers
    auto data = std::make_unique<uint8_t[]>(c.bytes.size() + 1);
    // The extra allocated byte keeps the buffer non-empty for the empty rows. The range given to
    // the engine is still c.bytes.size().
    std::copy(c.bytes.begin(), c.bytes.end(), data.get());
    // An empty row passes nullptr, so the engine has no buffer at all.
    TBitsEngine be(c.bytes.empty() ? nullptr : data.get(), c.bytes.size());
    EXPECT_THROW(c.read(be), EDecodeError);
    if (c.positionKept) {
      EXPECT_EQ(be.Position(), 0u);
    }
  }
}

// Zero-length reads on a null range return empty values instead of throwing. ReadPartialDWord
// returns 0 when no bytes remain.
TEST(BitsEngine, EmptyReadsOnAnEmptyRange) {
  TBitsEngine be(nullptr, 0);
  EXPECT_EQ(be.ReadFixedString(0), "");
  EXPECT_EQ(be.ReadPartialDWord(4), 0u);
  EXPECT_TRUE(be.AtEnd());
}

TEST(BitsEngine, EncodedStringLongerThan64KiBReadsBack) {
  std::string s(70000, 'q');
  // A zero at index 1000 would cut a zero-terminated string short, so the length prefix must carry
  // all 70000 bytes.
  s[1000] = '\0';
  Bytes out;
  TBitsEngine w(out);
  w.WriteEncodedString(s);
  // The reader wraps out directly after the write, with no FlushBits call in between.
  TBitsEngine r(out.data(), out.size());
  EXPECT_EQ(r.ReadLengthPrefixedString(true), s);
  // AtEnd after the string shows that the prefix length matched the bytes written exactly.
  EXPECT_TRUE(r.AtEnd());
}

// Signed fields use one bit more than needed for exact negative powers of two;
// only where that rule no longer fits the width field is the tight width used.
TEST(BitsEngine, FieldWidthAtTwoToThe30) {
  // -2^30 would get 32 bits by SignedBitsNeeded's rule but needs only 31 tightly; 2^30 needs 32
  // either way.
  const int32_t lo = -(1 << 30);
  const int32_t hi = 1 << 30;

  // RECT: -2^30 fits a 31-bit field and reads back
  Bytes rect = Written([&](TBitsEngine& be) { be.WriteRect({lo, 5, lo, 0}); });
  // The first five bits hold the width: 31, the most a 5-bit field holds.
  EXPECT_EQ(rect[0] >> 3, 31);
  TBitsEngine rr(rect.data(), rect.size());
  TRectLTRB r;
  rr.ReadRect(r);
  // The corners come back as left, top, right, bottom, while {lo, 5, lo, 0} were written as xmin,
  // xmax, ymin, ymax.
  EXPECT_EQ(r, (TRectLTRB{lo, lo, 5, 0}));
  EXPECT_TRUE(rr.AtEnd());
  // 2^30 and INT32_MIN need 32 bits even tightly, beyond the 5-bit width, so the write fails with
  // EConvertError.
  EXPECT_THROW(Written([&](TBitsEngine& be) { be.WriteRect({0, hi, 0, 0}); }), EConvertError);
  EXPECT_THROW(Written([&](TBitsEngine& be) { be.WriteRect({INT32_MIN, 0, 0, 0}); }), EConvertError);

  // MATRIX translation and scale
  TMatrixRec m;
  m.HasScale = true;
  m.ScaleX = lo;
  // hi - 1 = 2^30 - 1 needs 31 bits, the same width -2^30 gets, so both scale terms share a 31-bit
  // field.
  m.ScaleY = hi - 1;
  m.TranslateX = lo;
  Bytes mat = Written([&](TBitsEngine& be) { be.WriteMatrix(m); });
  TBitsEngine mr(mat.data(), mat.size());
  TMatrixRec back;
  mr.ReadMatrix(back);
  // The whole record, flags included, reads back equal.
  EXPECT_EQ(back, m);
  m.TranslateY = hi;
  // TranslateY of 2^30 needs 32 bits, which the translate width field cannot hold.
  EXPECT_THROW(Written([&](TBitsEngine& be) { be.WriteMatrix(m); }), EConvertError);
  m.TranslateY = 0;
  m.ScaleX = hi;
  EXPECT_THROW(Written([&](TBitsEngine& be) { be.WriteMatrix(m); }), EConvertError);

  // CXFORM: the same at 2^14 for its 4-bit width field
  TCXFormRec cx;
  cx.HasMult = true;
  // -16384 = -2^14 would take 16 bits by the loose rule. The 4-bit width field stops at 15, so the
  // tight width is used.
  cx.MultR = -16384;
  cx.MultG = 16383;
  Bytes cxb = Written([&](TBitsEngine& be) { be.WriteColorTransform(cx); });
  TBitsEngine cr(cxb.data(), cxb.size());
  TCXFormRec cxBack;
  // Read without alpha terms, since HasAlpha was left unset when writing.
  cr.ReadColorTransform(false, cxBack);
  EXPECT_EQ(cxBack, cx);
  cx.MultB = 16384;
  // 16384 needs 16 bits even tightly, so the write fails.
  EXPECT_THROW(Written([&](TBitsEngine& be) { be.WriteColorTransform(cx); }), EConvertError);
}

TEST(BitsHelpers, WidthsAndFixedPoint) {
  struct Width {
    int64_t v;
    int bits;
  };
  // Positive values need their magnitude bits plus a sign bit (255 -> 9, 3 -> 3). Negative exact
  // powers of two get one bit more than tight (-4 -> 4, -256 -> 10, -1 -> 2, INT32_MIN -> 33), and
  // zero needs 0.
  for (auto [v, bits] : std::vector<Width>{{0, 0}, {1, 2}, {-1, 2}, {255, 9}, {-256, 10}, {-4, 4}, {3, 3},
                                           {INT32_MAX, 32}, {INT32_MIN, 33}}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(SignedBitsNeeded(v), bits);
  }
  EXPECT_EQ(UnsignedBitsNeeded(0), 0);
  EXPECT_EQ(UnsignedBitsNeeded(1), 1);
  // 0x80000000 needs all 32 unsigned bits.
  EXPECT_EQ(UnsignedBitsNeeded(0x80000000u), 32);
  // The result 2^31 lies beyond int32_t, so it is compared as int64_t.
  EXPECT_EQ(MaxAbs(INT32_MIN, 3), int64_t(1) << 31);
  EXPECT_EQ(MaxAbs(1, -7, 3, 6), 7);

  // 16.16 conversion multiplies by 65536 and truncates toward zero: -1.5 -> -98304, 1.1 -> 72089.6
  // -> 72089, -0.99999 -> -65535.
  EXPECT_EQ(FloatToFixed(-1.5), -98304);
  EXPECT_EQ(FloatToFixed(0.00001), 0);
  EXPECT_EQ(FloatToFixed(0.99999), 65535);
  EXPECT_EQ(FloatToFixed(1.1), 72089);  // truncated, not rounded
  EXPECT_EQ(FloatToFixed(-0.99999), -65535);
  // 40000 * 65536 exceeds int32_t, and NaN has no fixed value, so both throw.
  EXPECT_THROW(FloatToFixed(40000.0), EConvertError);
  EXPECT_THROW(FloatToFixed(std::nan("")), EConvertError);
  EXPECT_EQ(FixedToFloat(-98304), -1.5f);

  // 8.8 conversion rounds instead: 29.97 * 256 = 7672.32 -> 0x1DF8, and 1.999 * 256 = 511.744 ->
  // 512 = 0x0200. Halves go to even: 256.5 -> 256 and 257.5 -> 258.
  EXPECT_EQ(FloatToFixed8(29.97), 0x1DF8);
  EXPECT_EQ(FloatToFixed8(1.999), 0x0200);                // the fraction carries
  EXPECT_EQ(FloatToFixed8(1.0 + 0.5 / 256), 0x0100);      // ties go to even
  EXPECT_EQ(FloatToFixed8(1.0 + 1.5 / 256), 0x0102);
  EXPECT_EQ(FloatToFixed8(12.0), 0x0C00);
  EXPECT_THROW(FloatToFixed8(1e10), EConvertError);
  EXPECT_THROW(FloatToFixed8(std::nan("")), EConvertError);
  EXPECT_EQ(Fixed8ToFloat(0xFF00), 255.0f);  // frame rate is unsigned
  // 29.97 does not round-trip: 0x1DF8 is 7672 / 256 = 29.96875.
  EXPECT_EQ(Fixed8ToFloat(0x1DF8), 29.96875f);

  // Bit indices start at 1: bit 1 is 0x0001 and bit 16 is 0x8000. 0x10000 at bit 17 reports false.
  EXPECT_TRUE(IsBitSet(0x0001, 1));
  EXPECT_TRUE(IsBitSet(0x8000, 16));
  EXPECT_FALSE(IsBitSet(0x10000, 17));
  EXPECT_FALSE(IsBitSet(0x0002, 1));

  EXPECT_EQ(PackRGBA(0x11, 0x22, 0x33, 0x44), 0x44332211u);
  // SWFRect orders the corners and, with true, scales by 20. Left 10 and right 1 give xmin 20 and
  // xmax 200; top 20 and bottom 2 give ymin 40 and ymax 400.
  EXPECT_EQ(SWFRect({10, 20, 1, 2}, true), (TSWFOrderedRect{20, 200, 40, 400}));
  // INT32_MAX scaled by 20 overflows int32_t, so it throws.
  EXPECT_THROW(SWFRect({0, 0, INT32_MAX, 0}, true), EConvertError);
  // A cubic Bezier at t = 0.5 weights the points 1/8, 3/8, 3/8, 1/8: (0 + 30 + 60 + 30) / 8 = 15.
  // At t = 1 the last point, 7, comes out.
  EXPECT_DOUBLE_EQ(BezierPoint(0, 10, 20, 30, 0.5), 15.0);
  EXPECT_DOUBLE_EQ(BezierPoint(1, 5, -3, 7, 1.0), 7.0);
}

}  // namespace
