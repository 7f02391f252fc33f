/*
 * Reads WAV and MP3 sound for an SWF stream and encodes 16-bit samples as SWF ADPCM. TMPEGaudio
 * walks MPEG audio frames, accepting each only when the next frame follows where its length says,
 * and records offsets, sizes and any encoder header frame. TWaveReader loads a WAV (PCM, float, MS
 * or IMA ADPCM, or MPEG inside) or a bare MP3, turns wide PCM into 16-bit samples, and checks
 * channels and rate. Its Write methods then feed a TBitsEngine with raw PCM bytes, with PCM or
 * decoded ADPCM re-encoded through TSWFADPCMEncoder, or with MP3 frames copied from the file. The
 * read position and ADPCM block state are shared by these methods and reset by Rewind, which Load
 * calls once.
 */
#include "media/sound.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorral {

namespace {

// Kilobits per second, indexed by [MPEG-1 or not][layer − 1][bit-rate index]; indexes 0 and 15 are
// refused by ParseMP3Header, so their zeros are never read.
const int16_t kBitRates[2][3][16] = {
    // MPEG-1: layers I, II, III
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    // MPEG-2 and 2.5
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
// Indexed by the header's version field, then the rate index; row 1 is the reserved version, which
// ParseMP3Header rejects before reading it.
const int kSampleRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

// Step sizes for step indexes 0 to 88, shared by the SWF encoder and the IMA decoder; each index
// is clamped to 88 before use.
const int16_t kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Step-index changes by the magnitude bits of a code (sign removed) for 2- to 5-bit codes: small
// magnitudes lower the index by one, large ones raise it.
const int8_t kIndex2[2] = {-1, 2};
const int8_t kIndex3[4] = {-1, -1, 2, 4};
const int8_t kIndex4[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
const int8_t kIndex5[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 4, 6, 8, 10, 13, 16};
// Indexed by code size in bits; entries 0 and 1 have no table, as the encoder's size is clamped to
// 2..5.
const int8_t* const kIndexTables[6] = {nullptr, nullptr, kIndex2, kIndex3, kIndex4, kIndex5};

// MS ADPCM delta adaptation, scaled by 256 and indexed by the raw 4-bit nibble.
const int kMSAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
// Default MS ADPCM predictor pairs, scaled by 256, used when the fmt chunk lists none.
const int16_t kMSCoef[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
const int8_t kIMAIndex[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

inline int Clamp16(int v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// Bit rate, padding and channel mode are not compared, so frames of a variable-bit-rate file still
// count as one stream.
bool SameStream(const TMP3Header& a, const TMP3Header& b) {
  return a.Version == b.Version && a.Layer == b.Layer && a.SampleRate == b.SampleRate;
}

// Names only for the error on an unsupported tag; empty for tags without one.
std::string FormatName(uint16_t tag) {
  switch (tag) {
    case 3: return "IEEE float";
    case 6: return "A-law";
    case 7: return "mu-law";
    case 0x31: return "GSM 6.10";
    case 0x02: return "MS ADPCM";
    case 0x11: return "IMA ADPCM";
    case 0x50: return "MPEG";
    case 0x55: return "MPEG layer III";
    case 0x161: return "WMA";
    default: return "";
  }
}

// For example 0x161 gives "0x0161".
std::string Hex4(uint16_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%04X", v);
  return b;
}

}  // namespace

// ---------------------------------------------------------------- MPEG audio

int TMP3Header::SideInfoEnd() const {
  // Version 3 is MPEG-1 and channel mode 3 is single channel: side information takes 17 or 32
  // bytes for MPEG-1, 9 or 17 for the others. Example: MPEG-1 stereo without CRC ends at 4 + 32 =
  // 36, where a Xing or Info tag begins.
  int side = Version == 3 ? (ChannelMode == 3 ? 17 : 32) : (ChannelMode == 3 ? 9 : 17);
  return 4 + (Protection ? 2 : 0) + side;
}

bool ParseMP3Header(const uint8_t* p, TMP3Header& h) {
  // Needs 4 readable bytes at p; the 11 sync bits must all be set.
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  h.Version = (p[1] >> 3) & 3;
  int layerBits = (p[1] >> 1) & 3;
  // Version 1 and layer bits 0 are reserved; layer bits 3, 2 and 1 become layers I, II and III.
  if (h.Version == 1 || layerBits == 0) return false;
  h.Layer = 4 - layerBits;
  // A clear protection bit means a 16-bit CRC follows the header.
  h.Protection = !(p[1] & 1);
  h.BitRateIndex = p[2] >> 4;
  h.SampleRateIndex = (p[2] >> 2) & 3;
  h.Padding = (p[2] >> 1) & 1;
  h.ChannelMode = p[3] >> 6;
  h.Emphasis = p[3] & 3;
  // Bit-rate index 0 is free format, which is not supported; index 15, rate index 3 and emphasis 2
  // are invalid.
  if (h.BitRateIndex == 0 || h.BitRateIndex == 15 || h.SampleRateIndex == 3 || h.Emphasis == 2) return false;
  h.BitRate = kBitRates[h.Version == 3 ? 0 : 1][h.Layer - 1][h.BitRateIndex];
  h.SampleRate = kSampleRates[h.Version][h.SampleRateIndex];
  if (h.Layer == 1) {
    h.SamplesPerFrame = 384;
    h.FrameSize = (12 * h.BitRate * 1000 / h.SampleRate + (h.Padding ? 1 : 0)) * 4;
  } else {
    // Layer III of MPEG-2 and 2.5 has 576-sample frames. Example: MPEG-1 layer III at 128 kbps and
    // 44100 Hz without padding gives 144 × 128000 / 44100 = 417 bytes.
    h.SamplesPerFrame = (h.Layer == 3 && h.Version != 3) ? 576 : 1152;
    // the standard truncates
    h.FrameSize = h.SamplesPerFrame / 8 * h.BitRate * 1000 / h.SampleRate + (h.Padding ? 1 : 0);
  }
  // A frame shorter than its header would stall the walk in ReadFromFile, which moves on by
  // FrameSize.
  return h.FrameSize >= 4;
}

double TMPEGaudio::Duration() const {
  // A rate of 0 means nothing was read. Only audio frames count, so an encoder header frame adds
  // no time: 1000 frames of 1152 samples at 44100 Hz last about 26.1 s.
  if (!First.SampleRate) return 0;
  return double(audioFrames_) * First.SamplesPerFrame / First.SampleRate;
}

// Every field is reset first, so a failed read leaves no frames of an earlier one. base is the
// file offset of p, used only in stored offsets and warnings.
bool TMPEGaudio::ReadFromFile(const uint8_t* p, size_t n, const std::string& name, uint64_t base) {
  *this = TMPEGaudio();
  FileSize = n;
  // An ID3v1 tag is 128 bytes at the end starting with TAG; it is kept out of the frame walk.
  if (n >= 128 && std::memcmp(p + n - 128, "TAG", 3) == 0) ID3v1Size = 128;
  if (n >= 10 && std::memcmp(p, "ID3", 3) == 0) {
    // The ID3v2 size is four 7-bit bytes: 00 00 02 01 gives 2 × 128 + 1 = 257, so the tag covers
    // 267 bytes, 10 more with the footer flag. A size past the file is ignored and the search
    // starts at 0.
    uint32_t s = (uint32_t(p[6] & 0x7F) << 21) | (uint32_t(p[7] & 0x7F) << 14) | (uint32_t(p[8] & 0x7F) << 7) |
                 (p[9] & 0x7F);
    uint64_t total = 10 + uint64_t(s) + ((p[5] & 0x10) ? 10 : 0);  // footer
    ID3v2Size = total <= n ? uint32_t(total) : 0;
  }
  // end leaves out the ID3v1 tag; every read below stays under it.
  const size_t end = n - ID3v1Size;
  // a frame is taken when the next one follows where its length says (or the data ends there)
  auto confirmed = [&](size_t i, const TMP3Header& h) {
    // A frame running past end is never confirmed here, so the first frame found is a whole one.
    size_t next = i + size_t(h.FrameSize);
    if (next == end) return true;
    TMP3Header h2;
    return next + 4 <= end && ParseMP3Header(p + next, h2) && SameStream(h, h2);
  };
  // The offset of the first confirmed frame at or after from, filling found; with like set, only
  // frames of that stream count. SIZE_MAX when none.
  auto search = [&](size_t from, const TMP3Header* like, TMP3Header& found) -> size_t {
    for (size_t i = from; i + 4 <= end;) {
      // Only positions with three bytes after the 0xFF are scanned, so the header read stays
      // inside end.
      const void* f = std::memchr(p + i, 0xFF, end - 3 - i);
      if (!f) break;
      i = size_t(static_cast<const uint8_t*>(f) - p);
      TMP3Header h;
      if (ParseMP3Header(p + i, h) && (!like || SameStream(*like, h)) && confirmed(i, h)) {
        found = h;
        return i;
      }
      // With no stream yet, a header valid except for bit-rate index 0 marks a free-format file;
      // the flag is cleared once a frame is found, so it only explains a failed search.
      if (!like && (p[i + 1] & 0xE0) == 0xE0 && ((p[i + 1] >> 3) & 3) != 1 && ((p[i + 1] >> 1) & 3) != 0 &&
          (p[i + 2] >> 4) == 0 && ((p[i + 2] >> 2) & 3) != 3)
        FreeFormat = true;
      ++i;
    }
    return SIZE_MAX;
  };
  // The first frame must be confirmed by the next, so stray 0xFF bytes in tags or leading junk are
  // not taken as the start.
  size_t first = ID3v2Size < end ? search(ID3v2Size, nullptr, First) : SIZE_MAX;
  if (first == SIZE_MAX) return false;
  FreeFormat = false;
  FirstFramePos = first;
  if (first > ID3v2Size)
    Warnings.push_back(name + ": " + std::to_string(first - ID3v2Size) + " bytes before the first frame skipped");
  size_t pos = first;
  // Anything not a header of the first frame's stream is junk, skipped to the next confirmed frame
  // of that stream with a warning naming its file offset.
  while (pos + 4 <= end) {
    TMP3Header h;
    if (!ParseMP3Header(p + pos, h) || !SameStream(First, h)) {
      TMP3Header next;
      size_t j = search(pos + 1, &First, next);
      if (j == SIZE_MAX) {
        Warnings.push_back(name + ": " + std::to_string(end - pos) + " bytes of junk at offset " +
                           std::to_string(base + pos) + " up to the end");
        break;
      }
      Warnings.push_back(name + ": " + std::to_string(j - pos) + " bytes of junk at offset " + std::to_string(base + pos));
      pos = j;
      continue;
    }
    TMP3FrameInfo fi;
    fi.Offset = base + pos;
    fi.Size = uint32_t(h.FrameSize);
    std::memcpy(fi.Header, p + pos, 4);
    if (Frames.empty()) {
      // only the first frame can carry an encoder header; audio data may
      // hold these letters anywhere (LAME pads with 0x55, "UUUU")
      auto at = [&](size_t off, const char* tag) {
        return off + 4 <= size_t(h.FrameSize) && pos + off + 4 <= end && std::memcmp(p + pos + off, tag, 4) == 0;
      };
      // Xing and Info tags sit right after the side information; flag bit 0 says a frame count
      // follows, bit 1 a byte count, both big-endian.
      size_t si = size_t(h.SideInfoEnd());
      if (at(si, "Xing") || at(si, "Info")) {
        // The header frame stays in Frames but is not audio, so Duration and WriteMP3Frames pass
        // over it.
        fi.IsAudio = false;
        VBRKind.assign(reinterpret_cast<const char*>(p + pos + si), 4);
        size_t q = pos + si + 4;
        if (q + 4 <= end) {
          uint32_t flags = BE32(p + q);
          q += 4;
          if ((flags & 1) && q + 4 <= end) {
            VBRFrames = BE32(p + q);
            q += 4;
          }
          if ((flags & 2) && q + 4 <= end) VBRBytes = BE32(p + q);
        }
      } else if (at(36, "VBRI")) {
        // A VBRI tag sits 36 bytes into the frame whatever the mode; its byte count is 10 and its
        // frame count 14 bytes past the tag.
        fi.IsAudio = false;
        VBRKind = "VBRI";
        if (pos + 36 + 18 <= end) {
          VBRBytes = BE32(p + pos + 36 + 10);
          VBRFrames = BE32(p + pos + 36 + 14);
        }
      }
    }
    // A cut frame is still listed at its full size; WriteMP3Frames pads the missing bytes with
    // zeros.
    if (pos + size_t(h.FrameSize) > end)
      Warnings.push_back(name + ": the last frame, at offset " + std::to_string(base + pos) + ", is cut short");
    if (fi.IsAudio) ++audioFrames_;
    Frames.push_back(fi);
    pos += size_t(h.FrameSize);
  }
  return true;
}

// ---------------------------------------------------------------- SWF ADPCM

void TSWFADPCMEncoder::Begin(TBitsEngine& be, int channels, int bits) {
  // Must come before Put and Finish; the engine is kept by pointer and must last until Finish
  // returns.
  be_ = &be;
  channels_ = channels < 1 ? 1 : (channels > 2 ? 2 : channels);
  bits_ = std::clamp(bits, 2, 5);
  pending_.clear();
  buf_.clear();
  acc_ = 0;
  nacc_ = 0;
  be.FlushBits(true);
  // The first field of the stream is the 2-bit code size, bits − 2: 4-bit codes write 2.
  Out(uint32_t(bits_ - 2), 2);
}

// Gathered bytes go to the engine in one write; Packet drains once 64 KiB pile up, Finish at the
// end.
void TSWFADPCMEncoder::Drain() {
  if (!buf_.empty()) be_->WriteBytes(buf_.data(), buf_.size());
  buf_.clear();
}

// Samples are interleaved frames of channels_ values. Packets hold 4096 frames; a remainder waits
// in pending_ for the next call, so only the packet written by Finish may be shorter. Example:
// 5000 frames give one packet and keep 904; 5000 more complete a packet with 3192 and keep 1808.
void TSWFADPCMEncoder::Put(const int16_t* s, size_t frames) {
  const size_t ch = size_t(channels_);
  if (!pending_.empty()) {
    // pending_ is topped up to 4096 frames first, returning while still short.
    size_t want = std::min(frames, 4096 - pending_.size() / ch);
    pending_.insert(pending_.end(), s, s + want * ch);
    s += want * ch;
    frames -= want;
    if (pending_.size() / ch < 4096) return;
    Packet(pending_.data(), 4096);
    pending_.clear();
  }
  while (frames >= 4096) {
    Packet(s, 4096);
    s += 4096 * ch;
    frames -= 4096;
  }
  pending_.assign(s, s + frames * ch);
}

// Without this call the pending frames, the last partial byte and the buffered bytes never reach
// the engine.
void TSWFADPCMEncoder::Finish() {
  if (!pending_.empty()) Packet(pending_.data(), pending_.size() / size_t(channels_));
  pending_.clear();
  if (nacc_) Out(0, 8 - nacc_);  // to a byte boundary
  Drain();
}

namespace {

// One packet for a code size known at compile time: the hot loop of every
// ADPCM path. Bits gather in a 64-bit accumulator and leave as whole bytes.
template <int Bits>
uint8_t* EncodePacket(const int16_t* s, size_t frames, int ch, uint64_t& acc, int& nacc, uint8_t* o) {
  // The top bit of a code is the sign, the rest a magnitude counted in steps.
  constexpr int sign = 1 << (Bits - 1);
  const int8_t* indexTable = kIndexTables[Bits];
  // Appends the low n bits and sends each full byte out, high bits first; leftover bits stay in
  // acc and nacc across packets, so packets follow one another without byte alignment.
  auto out = [&](uint32_t v, int n) {
    acc = (acc << n) | (v & ((1u << n) - 1));
    nacc += n;
    while (nacc >= 8) {
      nacc -= 8;
      *o++ = uint8_t(acc >> nacc);
    }
  };
  int pred[2] = {0, 0}, index[2] = {0, 0};
  // Per channel the packet opens with the first sample in 16 bits and a 6-bit step index: the
  // first whose step reaches the first difference, capped at 63. A jump of 100 starts at index 28
  // (step 107).
  for (int c = 0; c < ch; ++c) {
    int first = s[c];
    int d = frames > 1 ? std::abs(int(s[ch + c]) - first) : 0;
    int i = 0;
    while (i < 63 && kStepTable[i] < d) ++i;
    pred[c] = first;
    index[c] = i;
    out(uint32_t(uint16_t(first)), 16);
    out(uint32_t(i), 6);
  }
  // Later frames give one code per channel, channels interleaved.
  for (size_t k = 1; k < frames; ++k) {
    for (int c = 0; c < ch; ++c) {
      int diff = int(s[k * size_t(ch) + size_t(c)]) - pred[c];
      int code = 0;
      if (diff < 0) {
        code = sign;
        diff = -diff;
      }
      // Successive approximation. Example, 4 bits, step 16, difference 30: delta starts at 2; 30 ≥
      // 16 sets bit 4 (delta 18, 14 left), 14 ≥ 8 sets bit 2 (delta 26, 6 left), 6 ≥ 4 sets bit 1
      // (delta 30): code 7.
      int step = kStepTable[index[c]];
      int delta = step >> (Bits - 1);
#pragma GCC unroll 4
      for (int m = sign >> 1; m; m >>= 1) {
        if (diff >= step) {
          code |= m;
          delta += step;
          diff -= step;
        }
        step >>= 1;
      }
      // The prediction the decoder will rebuild is tracked, not the input, so encoder and decoder
      // stay in step.
      int p = (code & sign) ? pred[c] - delta : pred[c] + delta;
      pred[c] = p < -32768 ? -32768 : (p > 32767 ? 32767 : p);
      // The index moves by the table entry for the magnitude bits and is kept within 0..88.
      int ix = index[c] + indexTable[code & (sign - 1)];
      index[c] = ix < 0 ? 0 : (ix > 88 ? 88 : ix);
      out(uint32_t(code), Bits);
    }
  }
  return o;
}

}  // namespace

// Room is 22 bits per channel for the packet start, code bits for each later frame, the bits still
// held, plus a byte: a stereo 4-bit packet of 4096 frames needs 44 + 4095 × 8 bits plus up to 7
// held, 4101 or 4102 bytes.
void TSWFADPCMEncoder::Packet(const int16_t* s, size_t frames) {
  // room for the whole packet, written through a pointer
  size_t bits = size_t(22 * channels_) + (frames ? frames - 1 : 0) * size_t(channels_ * bits_) + size_t(nacc_);
  size_t at = buf_.size();
  buf_.resize(at + bits / 8 + 1);
  uint8_t* o = buf_.data() + at;
  switch (bits_) {
    case 2: o = EncodePacket<2>(s, frames, channels_, acc_, nacc_, o); break;
    case 3: o = EncodePacket<3>(s, frames, channels_, acc_, nacc_, o); break;
    case 4: o = EncodePacket<4>(s, frames, channels_, acc_, nacc_, o); break;
    default: o = EncodePacket<5>(s, frames, channels_, acc_, nacc_, o); break;
  }
  // Shrinks to the bytes actually emitted; bits short of a byte wait in acc_.
  buf_.resize(size_t(o - buf_.data()));
  if (buf_.size() >= 65536) Drain();
}

// ---------------------------------------------------------------- WAV / MP3

void TWaveReader::Fail(const std::string& what) const { throw EMediaError(file_.Name() + ": " + what); }

// The extension alone picks the parser; the bytes are not inspected to choose.
TWaveReader::TWaveReader(const std::string& fileName) {
  std::string ext = UpperExtension(fileName);
  if (ext != "WAV" && ext != "MP3")
    throw EMediaError(fileName + ": sound format \"" + ext + "\" not supported (only WAV and MP3)");
  file_.Open(fileName);
  Load(ext);
}

TWaveReader::TWaveReader(const std::string& name, const uint8_t* data, size_t size, const std::string& ext)
    : file_(name, data, size) {
  Load(ext);
}

void TWaveReader::Load(const std::string& ext) {
  if (ext == "MP3") {
    LoadMP3(file_.Data(), file_.Size(), 0, false);
  } else {
    LoadWAV();
  }
  // MP3 sources reach here without a channel check, so the limit is applied to both.
  if (Channels < 1 || Channels > 2) Fail(std::to_string(Channels) + " channels not supported (1 or 2)");
  // Called for its throw on a rate SWF cannot code; the code is discarded.
  SoundRateCode();  // an SWF cannot carry other rates
  Duration = SampleRate ? double(SampleCount) / SampleRate : 0;
  // Leaves the reader at the start for the Write methods.
  Rewind();
}

// The SWF sound-rate code 0 to 3; any other rate throws through Fail, which never returns.
int TWaveReader::SoundRateCode() const {
  if (IsMP3()) {
    // the player reads the rate from the frames; SWF has codes for these only
    if (SampleRate == 11025) return 1;
    if (SampleRate == 22050) return 2;
    if (SampleRate == 44100) return 3;
  } else {
    if (SampleRate == 5512 || SampleRate == 5513) return 0;  // 5512.5 Hz written either way
    if (SampleRate == 11025) return 1;
    if (SampleRate == 22050) return 2;
    if (SampleRate == 44100) return 3;
  }
  Fail("sample rate " + std::to_string(SampleRate) + " Hz not supported (" +
       (IsMP3() ? "11025, 22050 or 44100" : "5512, 11025, 22050 or 44100") + ")");
}

// inWav marks MPEG audio inside a WAV data chunk: base is then that chunk's file offset, and the
// WAV's own tags, offset and size stay.
void TWaveReader::LoadMP3(const uint8_t* p, size_t n, uint64_t base, bool inWav) {
  if (!MP3.ReadFromFile(p, n, file_.Name(), base)) {
    // FreeFormat only survives a failed search, so it tells why no frame was found.
    if (MP3.FreeFormat) Fail("free-format MP3 bit rate not supported");
    Fail("no MPEG audio frame found");
  }
  Warnings.insert(Warnings.end(), MP3.Warnings.begin(), MP3.Warnings.end());
  const TMP3Header& h = MP3.First;
  if (h.Layer != 3) Fail("MPEG layer " + std::to_string(h.Layer) + " not supported (only layer III)");
  if (!MP3.FrameCount()) Fail("no MPEG audio frame found (only a header frame)");
  if (!inWav) {
    FormatTag = SourceFormatTag = kMP3File;
    DataOffset = base + MP3.FirstFramePos;
    // For a bare MP3 the data run from the first frame up to the ID3v1 tag.
    DataSize = n - MP3.FirstFramePos - MP3.ID3v1Size;
  }
  Channels = uint16_t(h.Channels());
  SampleRate = uint32_t(h.SampleRate);
  BitsPerSample = 16;
  SamplesPerMP3Frame = h.SamplesPerFrame;
  FirstFrameSize = uint32_t(h.FrameSize);
  FrameCount = MP3.FrameCount();
  BitRate = h.BitRate;
  // Example: 1000 frames of 1152 samples give 1152000 samples per channel.
  SampleCount = uint64_t(FrameCount) * uint64_t(SamplesPerMP3Frame);
}

void TWaveReader::LoadWAV() {
  const uint8_t* p = file_.Data();
  const size_t n = file_.Size();
  if (n < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) Fail("not a RIFF WAVE file");
  // the chunks, each bounded by the file (the RIFF size is not trusted)
  const uint8_t* fmt = nullptr;
  size_t fmtSize = 0;
  bool haveData = false, haveFact = false;
  uint32_t fact = 0;
  // Chunks start at 12, after the RIFF header: a 4-byte id, a little-endian size, then data padded
  // to even length.
  size_t i = 12;
  while (i + 8 <= n) {
    uint32_t size = LE32(p + i + 4);
    size_t start = i + 8;
    size_t avail = n - start;
    size_t len = size <= avail ? size : avail;
    // Only the first fmt and data chunks are taken; a later fact overwrites an earlier one.
    if (!std::memcmp(p + i, "fmt ", 4) && !fmt) {
      fmt = p + start;
      fmtSize = len;
    } else if (!std::memcmp(p + i, "fact", 4) && len >= 4) {
      haveFact = true;
      fact = LE32(p + start);
    } else if (!std::memcmp(p + i, "data", 4) && !haveData) {
      haveData = true;
      DataOffset = start;
      DataSize = len;
      // Example: a data chunk claiming 1000000 bytes with 500000 left is cut to 500000 with a
      // warning, and the walk ends there since nothing can follow.
      if (size > avail && size != 0xFFFFFFFF)
        Warnings.push_back(file_.Name() + ": data chunk says " + std::to_string(size) + " bytes, the file holds " +
                           std::to_string(avail));
      // a streamed file's data chunk has size 0 or -1: it runs to the end
      if (size == 0 || size == 0xFFFFFFFF) DataSize = avail;
    }
    if (size > avail) break;
    // An odd size is followed by a pad byte: a 5-byte chunk at 12 puts the next at 12 + 8 + 5 + 1
    // = 26.
    i = start + size + (size & 1);
  }
  if (!fmt || fmtSize < 16) Fail("no fmt chunk");
  if (!haveData) Fail("no data chunk");
  // fmt holds tag, channels, rate, byte rate (skipped), block align and bits, then an optional
  // extension whose length cb is cut to what the chunk holds.
  SourceFormatTag = FormatTag = LE16(fmt);
  Channels = LE16(fmt + 2);
  SampleRate = LE32(fmt + 4);
  BlockAlign = LE16(fmt + 12);
  BitsPerSample = LE16(fmt + 14);
  size_t cb = fmtSize >= 18 ? std::min<size_t>(LE16(fmt + 16), fmtSize - 18) : 0;
  const uint8_t* ext = fmt + 18;
  if (FormatTag == 0xFFFE) {
    if (cb < 22) Fail("extensible fmt chunk too short");
    // The extension must reach the sub-format GUID at its byte 6; the GUID's first two bytes are
    // the real tag.
    SourceFormatTag = FormatTag = LE16(ext + 6);  // the sub-format GUID starts with the tag
  }
  if (Channels == 0) Fail("fmt chunk with 0 channels");
  if (Channels > 2) Fail(std::to_string(Channels) + " channels not supported (1 or 2)");
  if (SampleRate == 0) Fail("fmt chunk with sample rate 0");
  if (BlockAlign == 0) Fail("fmt chunk with block align 0");
  data_ = p + DataOffset;
  if (FormatTag == 1 || FormatTag == 3) {
    int bits = BitsPerSample;
    int bytes = (bits + 7) / 8;
    if (FormatTag == 1 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
      Fail(std::to_string(bits) + "-bit PCM not supported");
    if (FormatTag == 3 && bits != 32 && bits != 64) Fail(std::to_string(bits) + "-bit float samples not supported");
    // 8- and 16-bit PCM are used in place, trimmed to whole frames: 1003 bytes of 16-bit stereo
    // become 1000, or 250 samples.
    if (FormatTag == 1 && (bits == 8 || bits == 16)) {
      DataSize -= DataSize % (uint64_t(bytes) * Channels);
      SampleCount = DataSize / (uint64_t(bytes) * Channels);
      return;
    }
    // 24/32-bit and float samples become 16-bit ones
    size_t count = size_t(DataSize / uint64_t(bytes));
    // Only whole frames are converted.
    count -= count % Channels;
    converted_.resize(count * 2);
    int16_t* out = reinterpret_cast<int16_t*>(converted_.data());
    const uint8_t* s = data_;
    for (size_t k = 0; k < count; ++k, s += bytes) {
      int v;
      if (FormatTag == 3) {
        double x;
        if (bits == 32) {
          float f;
          std::memcpy(&f, s, 4);
          x = f;
        } else {
          std::memcpy(&x, s, 8);
        }
        // Floats scale by 32768 and saturate: 1.0 gives 32767, −1.0 gives −32768, NaN gives 0.
        x = std::isnan(x) ? 0 : std::round(x * 32768.0);
        v = x < -32768 ? -32768 : (x > 32767 ? 32767 : int(x));
      } else {
        // For 24-bit samples these are bytes 1 and 2 of each 3, little-endian.
        v = int16_t(LE16(s + bytes - 2));  // the top 16 bits
      }
      out[k] = int16_t(v);
    }
    // From here the converted buffer stands in for the file's data as 16-bit PCM; SourceFormatTag
    // keeps the file's tag.
    data_ = converted_.data();
    DataSize = converted_.size();
    FormatTag = 1;
    BitsPerSample = 16;
    SampleCount = count / Channels;
    return;
  }
  if (FormatTag == 2 || FormatTag == 0x11) {
    // Block headers per channel: 7 bytes for MS ADPCM (predictor, delta, two samples), 4 for IMA
    // (sample, index, a spare byte).
    size_t header = (FormatTag == 2 ? 7u : 4u) * Channels;
    if (BlockAlign <= header) Fail("ADPCM block of " + std::to_string(BlockAlign) + " bytes too small");
    if (FormatTag == 0x11 && (BlockAlign - header) % (4u * Channels)) Fail("IMA ADPCM block size " + std::to_string(BlockAlign) + " not a whole number of groups");
    // Two samples per data byte plus the header samples: MS mono blocks of 256 bytes hold 2 + 249
    // × 2 = 500; IMA stereo blocks of 1024 hold 1 + 1016 = 1017.
    size_t perBlock = FormatTag == 2 ? 2 + (BlockAlign - header) * 2 / Channels : 1 + (BlockAlign - header) * 2 / Channels;
    SamplesPerBlock = uint16_t(std::min<size_t>(perBlock, 65535));
    if (cb >= 2) {
      uint16_t spb = LE16(ext);
      // The extension's samples-per-block wins when nonzero and no more than a block holds.
      if (spb && spb <= perBlock) SamplesPerBlock = spb;
    }
    if (FormatTag == 2) {
      // the coefficient pairs, bounded by the chunk; the 7 standard ones otherwise
      size_t num = cb >= 4 ? LE16(ext + 2) : 0;
      // Example: cb 32 leaves room for at most (32 − 4) / 4 = 7 pairs.
      num = std::min(num, (cb - std::min<size_t>(cb, 4)) / 4);
      for (size_t k = 0; k < num; ++k) {
        Coefficients.push_back(int16_t(LE16(ext + 4 + 4 * k)));
        Coefficients.push_back(int16_t(LE16(ext + 6 + 4 * k)));
      }
      if (Coefficients.empty())
        for (auto& c : kMSCoef) Coefficients.insert(Coefficients.end(), {c[0], c[1]});
    }
    BitsPerSample = 16;
    // A partial last block counts when it holds more than its header; IMA data come in groups of 8
    // samples, so its count is rounded down to a multiple of 8.
    uint64_t blocks = DataSize / BlockAlign, rest = DataSize % BlockAlign;
    uint64_t capacity = blocks * SamplesPerBlock;
    if (rest > header) capacity += (FormatTag == 2 ? 2 : 1) + (rest - header) * 2 / Channels;
    if (FormatTag == 0x11 && rest > header) capacity -= ((rest - header) * 2 / Channels) % 8;
    SampleCount = haveFact && fact && fact <= capacity ? fact : capacity;  // some writers leave fact 0
    return;
  }
  if (FormatTag == 0x50 || FormatTag == 0x55) {
    // MPEG audio in a WAV is read from the data chunk at its file offset.
    LoadMP3(data_, size_t(DataSize), DataOffset, true);
    return;
  }
  std::string nm = FormatName(FormatTag);
  Fail("WAV format tag " + Hex4(FormatTag) + (nm.empty() ? "" : " (" + nm + ")") + " not supported");
}

// Resets both the PCM byte position and the ADPCM block state; the ADPCM writers also call it to
// start over.
void TWaveReader::Rewind() {
  pos_ = 0;
  nextBlock_ = 0;
  block_.clear();
  blockPos_ = 0;
  decoded_ = 0;
}

bool TWaveReader::AtEnd() const {
  if (IsADPCM()) return decoded_ >= SampleCount;
  return pos_ >= DataSize;
}

// Decodes block nextBlock_ into block_ as interleaved 16-bit frames and moves on; false past the
// data or for a block shorter than its header, which DecodeADPCM takes as the end.
bool TWaveReader::DecodeBlock() {
  const size_t ch = Channels;
  // The last block may be short; only its bytes are read.
  uint64_t start = uint64_t(nextBlock_) * BlockAlign;
  if (start >= DataSize) return false;
  size_t len = size_t(std::min<uint64_t>(BlockAlign, DataSize - start));
  const uint8_t* b = data_ + start;
  ++nextBlock_;
  block_.clear();
  blockPos_ = 0;
  if (FormatTag == 2) {
    if (len < 7 * ch) return false;
    size_t ncoef = Coefficients.size() / 2;
    int c1[2], c2[2], delta[2], s1[2], s2[2];
    for (size_t c = 0; c < ch; ++c) {
      size_t pi = std::min<size_t>(b[c], ncoef - 1);  // a bad predictor number must not read past the table
      c1[c] = Coefficients[2 * pi];
      c2[c] = Coefficients[2 * pi + 1];
      delta[c] = int16_t(LE16(b + ch + 2 * c));
      s1[c] = int16_t(LE16(b + 3 * ch + 2 * c));
      s2[c] = int16_t(LE16(b + 5 * ch + 2 * c));
    }
    // The header's second sample is the older one, so it is output first.
    for (size_t c = 0; c < ch; ++c) block_.push_back(int16_t(s2[c]));
    for (size_t c = 0; c < ch; ++c) block_.push_back(int16_t(s1[c]));
    size_t want = SamplesPerBlock > 2 ? SamplesPerBlock - 2 : 0;
    size_t have = (len - 7 * ch) * 2 / ch;
    size_t frames = std::min(want, have);
    const uint8_t* q = b + 7 * ch;
    for (size_t k = 0; k < frames * ch; ++k) {
      // High nibble first; in stereo, nibbles alternate between the channels.
      int nib = (k & 1) ? (q[k >> 1] & 15) : (q[k >> 1] >> 4);
      size_t c = ch == 2 ? (k & 1) : 0;
      // coefficients and deltas come from the file: wide arithmetic, and the
      // delta kept where the next step cannot overflow
      int64_t pred = (int64_t(s1[c]) * c1[c] + int64_t(s2[c]) * c2[c]) >> 8;
      // Example: delta 100 and nibble 0xC (−4) move the prediction by −400, and the next delta is
      // 307 × 100 / 256 = 119.
      int sn = nib >= 8 ? nib - 16 : nib;
      int v = int(std::clamp<int64_t>(pred + int64_t(sn) * delta[c], -32768, 32767));
      s2[c] = s1[c];
      s1[c] = v;
      delta[c] = (kMSAdapt[nib] * delta[c]) >> 8;
      // At least 16, so the step never fades to nothing.
      if (delta[c] < 16) delta[c] = 16;
      if (delta[c] > (1 << 20)) delta[c] = 1 << 20;
      block_.push_back(int16_t(v));
    }
  } else {
    if (len < 4 * ch) return false;
    int pred[2], index[2];
    for (size_t c = 0; c < ch; ++c) {
      // The header sample is the block's first output frame; its index is clamped to 88.
      pred[c] = int16_t(LE16(b + 4 * c));
      index[c] = std::min<int>(b[4 * c + 2], 88);
      block_.push_back(int16_t(pred[c]));
    }
    // Data come in groups of 4 bytes per channel, 8 samples each, the channels' groups taking
    // turns.
    size_t groups = (len - 4 * ch) / (4 * ch);
    size_t want = SamplesPerBlock > 1 ? SamplesPerBlock - 1 : 0;
    size_t frames = std::min(want, groups * 8);
    size_t base = block_.size();
    block_.resize(base + frames * ch);
    const uint8_t* q = b + 4 * ch;
    for (size_t g = 0; g < groups; ++g) {
      for (size_t c = 0; c < ch; ++c, q += 4) {
        for (size_t k = 0; k < 8; ++k) {
          size_t f = g * 8 + k;
          // Low nibble first. Example: step 16 and nibble 5 add 2 + 16 + 4 = 22; nibble 13
          // subtracts the same.
          int nib = (k & 1) ? (q[k >> 1] >> 4) : (q[k >> 1] & 15);
          int step = kStepTable[index[c]];
          int diff = step >> 3;
          if (nib & 4) diff += step;
          if (nib & 2) diff += step >> 1;
          if (nib & 1) diff += step >> 2;
          pred[c] = Clamp16((nib & 8) ? pred[c] - diff : pred[c] + diff);
          index[c] = std::clamp(index[c] + kIMAIndex[nib & 7], 0, 88);
          // Samples past SamplesPerBlock are decoded to keep the state but not stored.
          if (f < frames) block_[base + f * ch + c] = int16_t(pred[c]);
        }
      }
    }
  }
  return true;
}

// Copies up to frames frames into out, decoding blocks as needed but never past SampleCount, which
// drops samples beyond a fact count. Fewer come back at the end or at a block that cannot be
// decoded.
size_t TWaveReader::DecodeADPCM(int16_t* out, size_t frames) {
  const size_t ch = Channels;
  size_t done = 0;
  while (done < frames && decoded_ < SampleCount) {
    size_t inBlock = block_.size() / ch - blockPos_;
    if (!inBlock) {
      if (!DecodeBlock()) break;
      continue;
    }
    size_t take = size_t(std::min<uint64_t>({inBlock, frames - done, SampleCount - decoded_}));
    std::memcpy(out + done * ch, block_.data() + blockPos_ * ch, take * ch * 2);
    blockPos_ += take;
    done += take;
    decoded_ += take;
  }
  return done;
}

// 16-bit samples from the position on (PCM sources), looping or padding with silence.
void TWaveReader::ReadFrames16(int16_t* out, size_t frames, bool loop) {
  const size_t ch = Channels;
  // Only 8- and 16-bit data reach here; LoadWAV turned wider samples into 16-bit ones.
  const size_t bytes = BitsPerSample == 8 ? 1 : 2;
  const size_t frameBytes = bytes * ch;
  size_t done = 0;
  bool wrapped = false;
  while (done < frames) {
    size_t avail = size_t((DataSize - pos_) / frameBytes);
    if (!avail) {
      // a pass that found nothing must not loop for ever
      if (!loop || wrapped || DataSize < frameBytes) break;
      pos_ = 0;
      wrapped = true;
      continue;
    }
    wrapped = false;
    size_t take = std::min(avail, frames - done);
    const uint8_t* s = data_ + pos_;
    int16_t* d = out + done * ch;
    if (bytes == 1) {
      // Unsigned 8-bit samples centre on 128: 0 becomes −32768 and 255 becomes 32512.
      for (size_t k = 0; k < take * ch; ++k) d[k] = int16_t((int(s[k]) - 128) * 256);
    } else {
      std::memcpy(d, s, take * frameBytes);
    }
    pos_ += take * frameBytes;
    done += take;
  }
  // Frames left unfilled are silence.
  std::fill(out + done * ch, out + frames * ch, int16_t(0));
}

// count is in bytes of source data; ADPCM and MP3 sources write nothing here. With adpcmBits 0 the
// bytes go out as they are, wrapping once per empty pass when looping, then padded with silence;
// otherwise the PCM is re-encoded as SWF ADPCM.
void TWaveReader::WriteSamples(TBitsEngine& be, uint64_t count, bool loop, int adpcmBits) {
  if (IsADPCM() || IsMP3()) return;
  if (adpcmBits == 0) {
    uint64_t left = count;
    bool wrapped = false;
    while (left) {
      uint64_t avail = DataSize - pos_;
      if (!avail) {
        if (!loop || wrapped || !DataSize) break;
        pos_ = 0;
        wrapped = true;
        continue;
      }
      wrapped = false;
      size_t take = size_t(std::min(avail, left));
      be.WriteBytes(data_ + pos_, take);
      pos_ += take;
      left -= take;
    }
    // silence: 0 for 16-bit samples, 128 for unsigned 8-bit ones
    uint8_t silence[4096];
    std::memset(silence, BitsPerSample == 8 ? 128 : 0, sizeof silence);
    while (left) {
      size_t take = size_t(std::min<uint64_t>(left, sizeof silence));
      be.WriteBytes(silence, take);
      left -= take;
    }
    return;
  }
  const size_t ch = Channels;
  const size_t frameBytes = (BitsPerSample == 8 ? 1 : 2) * ch;
  // 8820 bytes of 16-bit mono make 4410 frames; a remainder short of a frame is dropped.
  size_t frames = size_t(count / frameBytes);
  TSWFADPCMEncoder enc;
  enc.Begin(be, int(ch), adpcmBits);
  std::vector<int16_t> buf;
  constexpr size_t kChunk = 4096 * 8;
  // Chunks of 32768 frames, eight packets, bound the buffer.
  buf.resize(std::min(frames, kChunk) * ch);
  while (frames) {
    size_t take = std::min(frames, kChunk);
    ReadFrames16(buf.data(), take, loop);
    enc.Put(buf.data(), take);
    frames -= take;
  }
  enc.Finish();
}

// samples counts frames. Runs for either ADPCM tag; adpcmBits below 2 means 4-bit output. Reading
// goes on from the current position, rewinds once per empty pass when looping, and fills the rest
// with silence.
void TWaveReader::WriteMSADPCMBlock(TBitsEngine& be, uint64_t samples, bool loop, int adpcmBits) {
  if (!IsADPCM()) return;
  const size_t ch = Channels;
  TSWFADPCMEncoder enc;
  enc.Begin(be, int(ch), adpcmBits < 2 ? 4 : adpcmBits);
  std::vector<int16_t> buf(size_t(std::min<uint64_t>(samples, 4096 * 8)) * ch);
  bool wrapped = false;
  while (samples) {
    size_t want = size_t(std::min<uint64_t>(samples, 4096 * 8));
    size_t got = DecodeADPCM(buf.data(), want);
    if (!got) {
      if (loop && !wrapped && SampleCount) {
        Rewind();
        wrapped = true;
        continue;
      }
      // silence for the rest
      std::fill(buf.begin(), buf.end(), int16_t(0));
      got = want;
    } else {
      wrapped = false;
    }
    enc.Put(buf.data(), got);
    samples -= got;
  }
  enc.Finish();
}

// The whole ADPCM stream from its start as one SWF ADPCM stream, with no looping or padding.
void TWaveReader::WriteAllMSADPCM(TBitsEngine& be, int adpcmBits) {
  if (!IsADPCM()) return;
  Rewind();
  const size_t ch = Channels;
  TSWFADPCMEncoder enc;
  enc.Begin(be, int(ch), adpcmBits < 2 ? 4 : adpcmBits);
  std::vector<int16_t> buf(4096 * 8 * ch);
  for (;;) {
    size_t got = DecodeADPCM(buf.data(), 4096 * 8);
    if (!got) break;
    enc.Put(buf.data(), got);
  }
  enc.Finish();
}

// Writes n audio frames from Frames[index] and returns the index for the next call, so calls
// continue one stream. Header frames are passed over uncounted. Offsets are file offsets, so file_
// is read directly, also for MPEG audio in a WAV.
size_t TWaveReader::WriteMP3Frames(TBitsEngine& be, size_t index, bool loop, size_t n) {
  const auto& frames = MP3.Frames;
  const uint8_t* base = file_.Data();
  const size_t size = file_.Size();
  size_t written = 0;
  bool wrapped = false;
  while (written < n) {
    if (index >= frames.size()) {
      // a whole pass without an audio frame would never end
      if (loop && !wrapped && FrameCount) {
        index = 0;
        wrapped = true;
        continue;
      }
      static const uint8_t zeros[4096] = {};
      // Past the end without a wrap, each missing frame becomes FirstFrameSize zero bytes: 3
      // missing 417-byte frames write 1251 zeros.
      uint64_t left = uint64_t(n - written) * FirstFrameSize;
      while (left) {
        size_t take = size_t(std::min<uint64_t>(left, sizeof zeros));
        be.WriteBytes(zeros, take);
        left -= take;
      }
      return index;
    }
    const TMP3FrameInfo& f = frames[index++];
    if (!f.IsAudio) continue;
    wrapped = false;
    // The bytes the file still holds, zero when the offset lies past it.
    size_t have = f.Offset < size ? size_t(std::min<uint64_t>(f.Size, size - f.Offset)) : 0;
    if (have) be.WriteBytes(base + f.Offset, have);
    for (size_t k = have; k < f.Size; ++k) be.WriteByte(0);  // a cut last frame
    ++written;
  }
  return index;
}

}  // namespace quorral
