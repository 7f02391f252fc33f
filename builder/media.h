// The builder's media: sounds (event sounds and the movie's stream), images
// (JPEG, BMP, PNG, GIF, with alpha) and FLV video. Each keeps its source open
// and writes the bulk data straight from it when the movie is written.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "builder/movie.h"
#include "media/bitmap.h"
#include "media/flv.h"
#include "media/sound.h"
#include "swf/sounds.h"

namespace quorral {

class TFlashSound : public TFlashIDObject {
public:
  // A name given is loaded at once: a missing or unusable file is an error.
  explicit TFlashSound(TFlashMovie* movie, const std::string& fileName = "");

  std::string FileName;
  double Duration = 0;
  uint8_t SoundFormat = 0;  // 0 samples, 1 ADPCM, 2 MP3
  uint16_t SampleRate = 0;
  uint8_t SoundRate = 0;    // the SWF rate code
  int BitsPerSample = 0;
  bool Is16Bit = false, IsStereo = false;
  uint64_t DataOffset = 0, DataSize = 0;
  uint32_t SampleCount = 0;
  int SamplesPerMP3Frame = 0;
  int16_t SeekSamples = 0;  // MP3: the seek of DefineSound and of the first stream block
  bool Loop = false;
  // As the movie's stream: the frame (from 0) whose ShowFrame gets the first block.
  uint32_t StartFrame = 0;

  void LoadFromFile(const std::string& name);
  bool Loaded() const { return reader_ != nullptr; }
  TWaveReader& Reader();

  int WaveCompressBits() const { return compressBits_; }
  // 1 is 0 (uncompressed), above 5 is 5; ADPCM sources keep 2 to 5.
  void SetWaveCompressBits(int bits);
  // The SWF format written: 1 when samples are ADPCM-compressed.
  uint8_t WrittenFormat() const;

  void SetupStreamHead(TSWFSoundStreamHead& head, double fps);
  // One frame's block; nothing once the samples are out (without Loop).
  void WriteStreamBlock(TBitsEngine& be);
  uint16_t SamplesPerFrame() const { return samplesPerFrame_; }

  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override;
  void WriteToStream(TBitsEngine& be) override;  // DefineSound
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;

private:
  void WriteEventData(TBitsEngine& be);
  void RequireLoaded() const;

  std::unique_ptr<TWaveReader> reader_;
  int compressBits_ = 4;
  // stream state
  uint16_t samplesPerFrame_ = 0;
  uint64_t bytesPerFrame_ = 0;
  uint32_t blocks_ = 0;
  uint64_t totalWritten_ = 0;
  int64_t seek_ = 0;
  size_t mp3Index_ = 0;
  size_t mp3Written_ = 0;
  bool finished_ = false;
};

class TFlashImage : public TFlashIDObject {
public:
  // A name given is loaded at once.
  explicit TFlashImage(TFlashMovie* movie, const std::string& fileName = "");

  std::string FileName;
  bool IsJPEG = false;
  bool HasAlpha = false;
  uint16_t Width = 0, Height = 0;
  int BitmapFormat = 0;  // 3, 4, 5; 5 with HasAlpha for 32-bit images
  int ColorTableSize = 0;

  void LoadFromFile(const std::string& name);
  // A BMP (or PNG) in memory.
  void LoadFromStream(std::istream& in, const std::string& name = "stream");
  void LoadFromBitmapHandle(const TBitmapHandle& handle);
  // A BMP or PNG mask of the image's size: its alpha (32-bit) or its
  // palette index (8 bits or less) per pixel.
  void LoadAlphaFromFile(const std::string& name);
  // 0xAABBGGRR: pixels of that colour get its alpha (black where 0).
  void SetAlphaColor(uint32_t rgba);
  void SetAlphaIndex(int index, uint8_t alpha);
  bool ConvertProgressive() const { return convertProgressive_; }
  void SetConvertProgressive(bool on);
  // The JPEG data as written after the FF D9 FF D8 prefix (JPEG images).
  const uint8_t* JPEGData() const;
  size_t JPEGSize() const;
  bool Progressive() const { return progressive_; }
  TBMPReader* Bitmap() { return bitmap_.get(); }
  const std::vector<uint8_t>& AlphaMask() const { return alpha_; }

  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return HasAlpha ? 3 : 2; }
  void WriteToStream(TBitsEngine& be) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;

private:
  void LoadJPEG(const std::string& name);
  void Analyse();
  const TLosslessImage& Lossless();
  // The bitmap as 32 bits per pixel, for alpha it cannot hold otherwise.
  void MakeBitmap32();
  void Warn(const std::string& text);

  bool convertProgressive_ = true;
  bool progressive_ = false;
  std::unique_ptr<TMediaFile> file_;      // the JPEG file, mapped
  std::vector<uint8_t> baseline_;          // a progressive JPEG made baseline
  std::unique_ptr<TBMPReader> bitmap_;
  std::unique_ptr<TLosslessImage> lossless_;  // built on the first write
  std::vector<uint8_t> alpha_;             // JPEG: one byte per pixel, top row first
};

class TFlashVideo : public TFlashVisualObject {
public:
  TFlashVideo(TFlashMovie* movie, const std::string& fileName);

  std::string FileName;
  TFLVData& FLV() { return *flv_; }

  // The body of VideoFrame `frame` (from 0) after its stream id and number.
  void WriteFrameData(size_t frame, TBitsEngine& be);

  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override;
  void WriteToStream(TBitsEngine& be) override;  // DefineVideoStream
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;

private:
  std::unique_ptr<TFLVData> flv_;
};

}  // namespace quorral
