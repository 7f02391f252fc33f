// FLV files indexed once: the video codec and picture size, where every
// video and audio tag's data lies, the sound header and "onMetaData".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/media_file.h"
#include "swf/bits.h"

namespace quorral {

// One video or audio tag's data in the file, after its first byte.
struct TVFrame {
  uint64_t Offset = 0;
  uint32_t Size = 0;            // DataSize - 1
  uint32_t Timestamp = 0;       // ms
  uint8_t FirstByte = 0;        // video: frame type << 4 | codec; audio: the sound header
  uint32_t VideoFramesSeen = 0; // audio: video tags before this one
  int FrameType() const { return FirstByte >> 4; }
};

// The first audio tag's sound header.
struct TSHeader {
  uint8_t Byte = 0;
  uint32_t MPEGHeader = 0;  // MP3: the first frame's header, big-endian
  int SoundFormat() const { return Byte >> 4; }
  int SoundRate() const { return (Byte >> 2) & 3; }
  int SoundSize() const { return (Byte >> 1) & 1; }
  int SoundType() const { return Byte & 1; }
};

// AMF0 values of the script data.
class TFLVCustomData {
public:
  std::string Name;
  uint8_t Type = 0;  // the AMF0 marker
  virtual ~TFLVCustomData() = default;
  virtual int64_t AsInteger() const { return 0; }
  // Reads the value after its marker; the engine is bounded by the tag.
  virtual void Read(TBitsEngine& be, int depth) = 0;
};

class TFLVDataNumber : public TFLVCustomData {
public:
  double Value = 0;
  int64_t AsInteger() const override;
  void Read(TBitsEngine& be, int depth) override;
};
class TFLVDataBoolean : public TFLVCustomData {
public:
  uint8_t Value = 0;
  int64_t AsInteger() const override { return Value; }
  void Read(TBitsEngine& be, int depth) override;
};
class TFLVDataString : public TFLVCustomData {
public:
  std::string Value;
  int64_t AsInteger() const override;
  void Read(TBitsEngine& be, int depth) override;
};
class TFLVDataWord : public TFLVCustomData {
public:
  uint16_t Value = 0;
  int64_t AsInteger() const override { return Value; }
  void Read(TBitsEngine& be, int depth) override;
};
class TFLVDataDate : public TFLVCustomData {
public:
  double Value = 0;
  int16_t TimeZone = 0;
  void Read(TBitsEngine& be, int depth) override;
};
// null and undefined
class TFLVDataNull : public TFLVCustomData {
public:
  void Read(TBitsEngine&, int) override {}
};
class TFLVKeyFramesObjectData : public TFLVCustomData {
public:
  std::vector<uint32_t> FilePositions;
  std::vector<double> Times;
  void Read(TBitsEngine& be, int depth) override;
};
// ECMA arrays, and also plain objects and strict arrays, read as entries.
class TFLVDataECMAArray : public TFLVCustomData {
public:
  std::vector<std::unique_ptr<TFLVCustomData>> Items;
  void Read(TBitsEngine& be, int depth) override;
  const TFLVCustomData* Find(const std::string& lowerName) const;
};

enum TFLVMetaKey {
  mkDuration, mkLastTimeStamp, mkLastKeyFrameTimeStamp, mkWidth, mkHeight, mkVideoDataRate, mkAudioDataRate,
  mkFrameRate, mkCreationDate, mkFileSize, mkVideoSize, mkAudioSize, mkDataSize, mkMetaDataCreator,
  mkMetaDataDate, mkVideoCodecId, mkAudioCodecId, mkAudioDelay, mkCanSeekToEnd, mkKeyFrames, mkCount
};

class TFLVonMetaData : public TFLVDataECMAArray {
public:
  static const char* const kKeys[mkCount];
  const TFLVCustomData* Get(TFLVMetaKey key) const { return Find(kKeys[key]); }
};

class TFLVData {
public:
  TFLVData() = default;  // an empty reader
  explicit TFLVData(const std::string& fileName);
  TFLVData(const std::string& name, const uint8_t* data, size_t size);

  const std::string& FileName() const { return file_.Name(); }
  const uint8_t* FileData() const { return file_.Data(); }
  size_t FileSize() const { return file_.Size(); }

  bool HasVideo = false, HasAudio = false;  // the header's flags
  int Codec = 0, FirstFrameType = 0;
  uint16_t Width = 0, Height = 0;
  uint16_t FrameRate = 0;  // 8.8
  TSHeader SoundHeader;
  int UnsupportedAudioFormat = -1;  // a format met that SWF cannot stream
  std::unique_ptr<TFLVonMetaData> MetaData;
  std::vector<std::string> Warnings;

  size_t FrameCount() const { return frames_.size(); }
  const TVFrame& GetFrame(size_t n) const;
  size_t AudioFrameCount() const { return audio_.size(); }
  const TVFrame& GetAudioFrame(size_t n) const;  // n modulo the count
  bool HasAudioList() const { return !audio_.empty(); }

  static std::string VideoCodecName(int codec);
  static std::string AudioFormatName(int format);
  // Errors naming the file and the codec, for what a movie cannot use.
  void CheckVideo() const;
  void CheckAudio() const;

private:
  void Index();
  void ReadScript(const uint8_t* p, size_t n);
  void ReadPictureSize(const uint8_t* p, size_t n);
  [[noreturn]] void Fail(const std::string& what) const;

  TMediaFile file_;
  std::vector<TVFrame> frames_, audio_;
};

}  // namespace quorral
