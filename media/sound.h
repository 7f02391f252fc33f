// Sound sources for SWF sound bodies: WAV files (PCM, converted PCM, MS and
// IMA ADPCM, MP3 inside) and MP3 files, and the SWF ADPCM encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/media_file.h"
#include "swf/bits.h"

namespace quorral {

// ---------------------------------------------------------------- MPEG audio

// One decoded MPEG audio frame header.
struct TMP3Header {
  int Version = 0;  // the header's 2-bit id: 3 MPEG-1, 2 MPEG-2, 0 MPEG 2.5
  int Layer = 0;    // 1, 2 or 3
  bool Protection = false;  // a CRC follows the header
  int BitRateIndex = 0, SampleRateIndex = 0;
  bool Padding = false;
  int ChannelMode = 0;  // 3 mono
  int Emphasis = 0;
  int BitRate = 0;      // kbit/s
  int SampleRate = 0;   // Hz
  int SamplesPerFrame = 0;
  int FrameSize = 0;    // bytes, header included
  int Channels() const { return ChannelMode == 3 ? 1 : 2; }
  // Where a Xing/Info header would start: just after the side information.
  int SideInfoEnd() const;
};

// Decodes the 4 bytes at p; false for anything that is not a usable header
// (reserved version, layer, rates or emphasis; free-format bit rate).
bool ParseMP3Header(const uint8_t* p, TMP3Header& h);

struct TMP3FrameInfo {
  uint64_t Offset = 0;  // file position of the frame header
  uint32_t Size = 0;
  uint8_t Header[4] = {};
  bool IsAudio = true;  // false for the encoder/VBR header frame
};

class TMPEGaudio {
public:
  // Scans the bytes [data, data + size) of file `name`; positions are
  // reported relative to `data` plus `base`. False when no frame is found.
  bool ReadFromFile(const uint8_t* data, size_t size, const std::string& name, uint64_t base = 0);

  size_t FileSize = 0;
  uint32_t ID3v1Size = 0, ID3v2Size = 0;
  TMP3Header First;              // the first frame's header
  uint64_t FirstFramePos = 0;    // relative to the scanned range
  std::string VBRKind;           // "Xing", "Info", "VBRI" or ""
  uint32_t VBRFrames = 0, VBRBytes = 0;
  bool FreeFormat = false;       // a free-format header was met where no frame was found
  std::vector<TMP3FrameInfo> Frames;
  std::vector<std::string> Warnings;

  const TMP3FrameInfo& Frame(size_t i) const { return Frames[i]; }
  size_t FrameListCount() const { return Frames.size(); }
  size_t FrameCount() const { return audioFrames_; }  // audio frames
  int BitRate() const { return First.BitRate; }
  double Duration() const;

private:
  size_t audioFrames_ = 0;
};

// ---------------------------------------------------------------- SWF ADPCM

// Writes ADPCMSOUNDDATA: the code size, then packets of 4096 samples per
// channel. One Begin..Finish is one complete body ending on a byte boundary.
class TSWFADPCMEncoder {
public:
  void Begin(TBitsEngine& be, int channels, int bits);
  // Interleaved 16-bit samples; `frames` samples per channel.
  void Put(const int16_t* samples, size_t frames);
  void Finish();

private:
  void Packet(const int16_t* s, size_t frames);
  void Out(uint32_t v, int n) {
    acc_ = (acc_ << n) | (v & ((1u << n) - 1));
    nacc_ += n;
    while (nacc_ >= 8) {
      nacc_ -= 8;
      buf_.push_back(uint8_t(acc_ >> nacc_));
    }
  }
  void Drain();

  TBitsEngine* be_ = nullptr;
  int channels_ = 1, bits_ = 4;
  std::vector<int16_t> pending_;  // less than a packet, waiting for more
  std::vector<uint8_t> buf_;
  uint64_t acc_ = 0;
  int nacc_ = 0;
};

// ---------------------------------------------------------------- WAV / MP3

class TWaveReader {
public:
  static constexpr uint16_t kMP3File = 336;

  TWaveReader() = default;  // an empty reader
  // Opens a ".wav" or ".mp3" file (any case); anything else, a missing
  // file, or content that cannot go into an SWF, raises an error naming it.
  explicit TWaveReader(const std::string& fileName);
  // The same from bytes in memory; `ext` is "WAV" or "MP3".
  TWaveReader(const std::string& name, const uint8_t* data, size_t size, const std::string& ext);

  const std::string& FileName() const { return file_.Name(); }
  uint16_t FormatTag = 0;        // 1 PCM (also converted PCM), 2 MS-ADPCM, 0x11 IMA ADPCM, 80/85 MPEG, 336 MP3 file
  uint16_t SourceFormatTag = 0;  // as the file says (EXTENSIBLE resolved)
  uint16_t Channels = 0, BitsPerSample = 0;
  uint32_t SampleRate = 0;
  uint64_t SampleCount = 0;      // per channel
  double Duration = 0;
  uint64_t DataOffset = 0, DataSize = 0;  // the sample data in the file
  // ADPCM sources
  uint16_t BlockAlign = 0, SamplesPerBlock = 0;
  std::vector<int16_t> Coefficients;  // MS-ADPCM pairs, flattened
  // MP3 sources
  int SamplesPerMP3Frame = 0;
  uint32_t FirstFrameSize = 0;
  size_t FrameCount = 0;  // audio frames
  int BitRate = 0;
  TMPEGaudio MP3;
  std::vector<std::string> Warnings;

  bool IsADPCM() const { return FormatTag == 2 || FormatTag == 0x11; }
  bool IsMP3() const { return FormatTag == 80 || FormatTag == 85 || FormatTag == kMP3File; }
  // The SWF rate code (0 5.5 kHz .. 3 44 kHz); other rates raise an error naming the file.
  int SoundRateCode() const;
  // The SWF sound format of the data as it is: 0 samples, 1 ADPCM (to be
  // re-encoded), 2 MP3.
  int SWFSoundFormat() const { return IsMP3() ? 2 : (IsADPCM() ? 1 : 0); }
  bool Is16Bit() const { return BitsPerSample != 8; }
  bool IsStereo() const { return Channels == 2; }

  // The read position, in bytes from the start of the (PCM) data.
  void Rewind();
  uint64_t Position() const { return pos_; }
  void SetPosition(uint64_t pos) { pos_ = pos < DataSize ? pos : DataSize; }
  bool AtEnd() const;

  // `count` bytes of source samples from the position: raw (bits 0) or as
  // one ADPCMSOUNDDATA (bits 2..5). Past the end: from the start with
  // `loop`, else silence.
  void WriteSamples(TBitsEngine& be, uint64_t count, bool loop, int adpcmBits);
  // ADPCM sources: `samples` decoded samples per channel re-encoded as one
  // ADPCMSOUNDDATA (what is left of a block waits for the next call).
  void WriteMSADPCMBlock(TBitsEngine& be, uint64_t samples, bool loop, int adpcmBits);
  // ADPCM sources: all the data as one ADPCMSOUNDDATA.
  void WriteAllMSADPCM(TBitsEngine& be, int adpcmBits);
  void WriteIMAADPCMBlock(TBitsEngine& be, uint64_t samples, bool loop, int adpcmBits) {
    WriteMSADPCMBlock(be, samples, loop, adpcmBits);
  }
  void WriteAllIMAADPCM(TBitsEngine& be, int adpcmBits) { WriteAllMSADPCM(be, adpcmBits); }
  // `n` audio frames from list index `index`; returns the index after the last.
  size_t WriteMP3Frames(TBitsEngine& be, size_t index, bool loop, size_t n);
  // All the audio frames, once, in order.
  void WriteAllMP3(TBitsEngine& be) { WriteMP3Frames(be, 0, false, FrameCount); }

  // Decoded 16-bit samples of an ADPCM source, from its position (for tests
  // and for writing ADPCM as plain samples); returns the frames given.
  size_t DecodeADPCM(int16_t* out, size_t frames);

private:
  void Load(const std::string& ext);
  void LoadWAV();
  void LoadMP3(const uint8_t* p, size_t n, uint64_t base, bool inWav);
  void ReadFrames16(int16_t* out, size_t frames, bool loop);
  bool DecodeBlock();
  [[noreturn]] void Fail(const std::string& what) const;

  TMediaFile file_;
  const uint8_t* data_ = nullptr;  // DataSize bytes of sample data (file or converted)
  std::vector<uint8_t> converted_;
  uint64_t pos_ = 0;
  // ADPCM decoding state
  size_t nextBlock_ = 0;
  std::vector<int16_t> block_;  // decoded samples of the current block
  size_t blockPos_ = 0;          // frames of block_ already taken
  uint64_t decoded_ = 0;         // frames handed out since the start
};

}  // namespace quorral
