/*
 * Creates, loads and writes the movie's media: sounds read through a wave reader, images kept as a
 * JPEG file or a decoded bitmap, and FLV video. The movie's factories build each object with its
 * file loaded in the constructor before handing it to AddIdentified, so a load that throws
 * registers nothing. Sounds write their whole data as DefineSound, or serve as the movie's stream:
 * SetupStreamHead resets the shared stream state, then WriteStreamBlock is called once per frame.
 * Images pick a JPEG or lossless tag when written, building the lossless data once and caching it
 * until an alpha setter or reload drops it. Video writes DefineVideoStream and then each frame's
 * body from the FLV data.
 */
#include "builder/media.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <istream>
#include <iterator>

#include "builder/display.h"
#include "builder/shapes.h"
#include "media/jpeg.h"
#include "swf/bitmaps.h"
#include "swf/video.h"

namespace quorral {

// ---------------------------------------------------------------- factories

TFlashImage* TFlashMovie::AddImage(const std::string& fileName) {
  // Unlike ImageForFile, no search is made for an image already loaded from the same file, so each
  // call yields a fresh object.
  return AddIdentified(std::make_unique<TFlashImage>(this, fileName), images_);
}

TFlashImage* TFlashMovie::ImageForFile(const std::string& fileName) {
  // Paths match only after lexical normalisation: "a/./b.png" and "a/b.png" are equal, but
  // symlinks are not followed and a relative and an absolute path to one file do not match.
  const std::string want = std::filesystem::path(fileName).lexically_normal().string();
  for (uint16_t i = 0; i < images_.Count(); ++i) {
    TFlashImage* image = images_.Items(i);
    // Images with an empty FileName, such as those filled from a bitmap handle after an unnamed
    // construction, are never matched.
    if (!image->FileName.empty() && std::filesystem::path(image->FileName).lexically_normal().string() == want)
      return image;
  }
  // loaded before it is added: a file that fails leaves no image behind
  auto image = std::make_unique<TFlashImage>(this, fileName);
  return AddIdentified(std::move(image), images_);
}

TFlashSound* TFlashMovie::AddSound(const std::string& fileName) {
  return AddIdentified(std::make_unique<TFlashSound>(this, fileName), sounds_);
}

TFlashVideo* TFlashMovie::AddVideo(const std::string& fileName) {
  return AddIdentified(std::make_unique<TFlashVideo>(this, fileName), videos_);
}

// ---------------------------------------------------------------- sound

TFlashSound::TFlashSound(TFlashMovie* movie, const std::string& fileName) : TFlashIDObject(movie) {
  // An empty name leaves the sound without a reader; Reader, WriteToStream and both stream calls
  // then throw through RequireLoaded.
  if (!fileName.empty()) LoadFromFile(fileName);
}

// reader_ is replaced only at the end, so a throw from the reader or from the checks below keeps
// the previous reader, though fields assigned before the throw keep their new values.
void TFlashSound::LoadFromFile(const std::string& name) {
  // a missing file is an error: an empty sound would pass for a built one
  auto reader = std::make_unique<TWaveReader>(name);
  TWaveReader& r = *reader;
  // Read before any field is assigned, so an unsupported rate leaves the object as it was.
  int rate = r.SoundRateCode();  // other rates are an error naming the file
  FileName = name;
  SoundFormat = uint8_t(r.SWFSoundFormat());
  SampleRate = uint16_t(r.SampleRate);
  SoundRate = uint8_t(rate);
  BitsPerSample = r.BitsPerSample;
  // Compressed sources are flagged 16-bit whatever sample size the reader reports.
  Is16Bit = SoundFormat != 0 || r.Is16Bit();
  IsStereo = r.IsStereo();
  DataOffset = r.DataOffset;
  DataSize = r.DataSize;
  // The sample count is 32 bits in the object and the tag, so larger counts are refused rather
  // than cut.
  if (r.SampleCount > 0xFFFFFFFFull) throw EMediaError(name + ": more samples than a sound can count");
  SampleCount = uint32_t(r.SampleCount);
  SamplesPerMP3Frame = r.SamplesPerMP3Frame;
  Duration = r.Duration;
  // An MP3 source with no frames is refused here instead of yielding an empty sound.
  if (SoundFormat == 2 && r.FrameCount == 0) throw EMediaError(name + ": no MPEG audio frame to play");
  reader_ = std::move(reader);
  // Without a movie the reader's warnings are dropped.
  if (movie_)
    for (auto& w : reader_->Warnings) movie_->Warn(name + ": " + w);
}

TWaveReader& TFlashSound::Reader() {
  RequireLoaded();
  return *reader_;
}

void TFlashSound::RequireLoaded() const {
  if (!reader_) throw EConvertError("the sound has no file loaded");
}

// Clamps to the codes the writers accept: 7 becomes 5, 1 and -3 become 0, 2 to 5 are kept.
void TFlashSound::SetWaveCompressBits(int bits) {
  if (bits > 5) bits = 5;
  if (bits == 1 || bits < 0) bits = 0;
  compressBits_ = bits;
}

// ADPCM sources are re-encoded: they cannot go out uncompressed, so "none"
// keeps the default code size there.
static int EffectiveBits(const TFlashSound& s) {
  int bits = s.WaveCompressBits();
  // An ADPCM source set to 0 is written with 4 bits; 3 stays 3.
  if (s.SoundFormat == 1 && bits < 2) return 4;
  return bits;
}

uint8_t TFlashSound::WrittenFormat() const {
  // Raw samples with a nonzero code size go out as format 1 (the default 4 gives this); every
  // other source keeps its format.
  if (SoundFormat == 0 && compressBits_ != 0) return 1;
  return SoundFormat;
}

// Based on the format written, not the source's: raw samples compressed to format 1 need version
// 1.
uint8_t TFlashSound::MinVersion() const {
  switch (WrittenFormat()) {
    case 2: case 3: return 4;
    case 5: return 8;
    case 6: return 6;
    default: return 1;
  }
}

// The copy reopens the source file by name instead of sharing the reader, so each object has its
// own read position; an unloaded source leaves this object's reader as it was.
void TFlashSound::Assign(const TBasedSWFObject& source) {
  TFlashIDObject::Assign(source);
  auto& s = AssignSource<TFlashSound>(source);
  compressBits_ = s.compressBits_;
  SeekSamples = s.SeekSamples;
  Loop = s.Loop;
  StartFrame = s.StartFrame;
  if (s.reader_) LoadFromFile(s.FileName);
}

// Rewinds first so the DefineSound data starts at the first sample even after stream blocks have
// read from the same reader.
void TFlashSound::WriteEventData(TBitsEngine& be) {
  TWaveReader& r = *reader_;
  r.Rewind();
  switch (SoundFormat) {
    case 1: r.WriteAllMSADPCM(be, EffectiveBits(*this)); break;
    case 2: r.WriteAllMP3(be); break;
    default: r.WriteSamples(be, DataSize, false, compressBits_); break;
  }
}

void TFlashSound::WriteToStream(TBitsEngine& be) {
  RequireLoaded();
  TSWFDefineSound tag;
  tag.ID = CharacterId;
  tag.SoundFormat = WrittenFormat();
  tag.SoundRate = SoundRate;
  // Compressed formats always set the size flag; raw samples use the source's own size.
  tag.SoundSize = tag.SoundFormat != 0 ? true : Is16Bit;
  tag.SoundType = IsStereo;
  tag.SampleCount = SampleCount;
  tag.SeekSamples = uint16_t(SeekSamples);
  // The sample data is produced by WriteEventData from the tag's data callback while
  // tag.WriteToStream runs.
  tag.OnDataWrite = [this](TSWFDataObject&, TBitsEngine& out) { WriteEventData(out); };
  tag.WriteToStream(be);
}

// Must run before the first WriteStreamBlock: it rewinds the reader and resets every stream field.
// The check also rejects NaN. Samples per frame are rounded: 44100 Hz at 12 fps gives 3675, 5512
// Hz at 24 fps gives 229.67, so 230.
void TFlashSound::SetupStreamHead(TSWFSoundStreamHead& head, double fps) {
  RequireLoaded();
  if (!(fps > 0)) throw EConvertError(FileName + ": a stream sound needs a frame rate above 0");
  double spf = std::round(double(SampleRate) / fps);
  if (spf > 0xFFFF)
    throw EConvertError(FileName + ": at " + std::to_string(fps) + " frames per second a frame holds more than 65535 samples");
  head.StreamSoundCompression = WrittenFormat();
  head.StreamSoundRate = SoundRate;
  head.StreamSoundSize = head.StreamSoundCompression != 0 ? true : Is16Bit;
  head.StreamSoundType = IsStereo;
  // A rate below half the frame rate rounds to 0 (10 Hz at 30 fps gives 0.33), kept at 1 so each
  // block asks for samples.
  samplesPerFrame_ = uint16_t(std::max(spf, 1.0));
  head.StreamSoundSampleCount = samplesPerFrame_;
  head.PlaybackSoundRate = head.StreamSoundRate;
  head.PlaybackSoundSize = head.StreamSoundSize;
  head.PlaybackSoundType = head.StreamSoundType;
  head.LatencySeek = 0;
  reader_->Rewind();
  blocks_ = 0;
  totalWritten_ = 0;
  seek_ = SeekSamples;
  mp3Index_ = 0;
  mp3Written_ = 0;
  finished_ = false;
  // Raw bytes per block; any depth other than 8 bits counts as 2 bytes. 3675 stereo 16-bit samples
  // give 3675 * 2 * 2 = 14700.
  bytesPerFrame_ = uint64_t(samplesPerFrame_) * (IsStereo ? 2 : 1) * (BitsPerSample == 8 ? 1 : 2);
}

void TFlashSound::WriteStreamBlock(TBitsEngine& be) {
  RequireLoaded();
  TWaveReader& r = *reader_;
  if (SoundFormat != 2) {
    // Without Loop, no block at all is written once the source is used up.
    if (r.AtEnd() && !Loop) return;
    TSWFSoundStreamBlock block;
    block.StreamSoundCompression = WrittenFormat();
    block.OnDataWrite = [this, &r](TSWFDataObject&, TBitsEngine& out) {
      // ADPCM encodes samplesPerFrame_ samples, raw data copies bytesPerFrame_ bytes; both wrap to
      // the start when Loop is set.
      if (SoundFormat == 1) r.WriteMSADPCMBlock(out, samplesPerFrame_, Loop, EffectiveBits(*this));
      else r.WriteSamples(out, bytesPerFrame_, Loop, compressBits_);
    };
    block.WriteToStream(be);
    return;
  }
  // MP3 blocks hold whole MP3 frames of S samples, so the samples written drift from the movie's
  // timeline; seek_ is that lag. S is at least 1 so the divisions below are defined.
  const int64_t S = std::max(SamplesPerMP3Frame, 1);
  int64_t frames = 0;
  if (!finished_) {
    // With 3675 samples per movie frame, S 1152 and seek_ 0, the block takes 3675 / 1152 = 3
    // frames (3456 samples); the next lag is 219, and (3675 + 219) / 1152 is again 3.
    frames = std::llabs(seek_) > S ? 0 : std::max<int64_t>(0, (int64_t(samplesPerFrame_) + seek_) / S);
    // The first block always carries at least one MP3 frame.
    if (blocks_ == 0) frames = std::max<int64_t>(frames, 1);
    if (!Loop) {
      // every audio frame once: the stream ends after the last
      int64_t left = int64_t(r.FrameCount) - int64_t(mp3Written_);
      // The block that finds nothing left is already written as an empty block, and so are all
      // later ones.
      if (left <= 0) finished_ = true;
      frames = std::min(frames, std::max<int64_t>(left, 0));
    }
  }
  // Empty blocks count too, so the timeline used for the seek keeps advancing.
  ++blocks_;
  if (finished_) {
    // an empty block: no samples, no seek
    static const uint8_t kEmpty[] = {0xFF, 0x04, 4, 0, 0, 0, 0, 0, 0, 0};
    // Written as raw bytes, not through TSWFSoundStreamBlock.
    be.WriteBytes(kEmpty, sizeof kEmpty);
    return;
  }
  // The first block takes SeekSamples; later ones the lag before this block, e.g. the second in
  // the example above gets 3675 - 3456 = 219.
  int64_t seek = blocks_ == 1 ? SeekSamples : int64_t(blocks_ - 1) * samplesPerFrame_ - int64_t(totalWritten_);
  TSWFSoundStreamBlock block;
  block.StreamSoundCompression = 2;
  // 3 frames of 1152 give 3456.
  block.SampleCount = uint16_t(frames * S);
  // The lag is clamped into the 16-bit field rather than wrapped.
  block.SeekSamples = int16_t(std::clamp<int64_t>(seek, INT16_MIN, INT16_MAX));
  block.OnDataWrite = [&](TSWFDataObject&, TBitsEngine& out) {
    // mp3Index_ takes the returned index so the next block goes on from the following frame, or
    // wraps with Loop.
    if (frames > 0) mp3Index_ = r.WriteMP3Frames(out, mp3Index_, Loop, size_t(frames));
  };
  block.WriteToStream(be);
  mp3Written_ += size_t(frames);
  totalWritten_ += uint64_t(frames * S);
  // blocks_ is already counted, so this is the lag after this block, used to size the next one.
  seek_ = int64_t(blocks_) * samplesPerFrame_ - int64_t(totalWritten_);
}

void TFlashSound::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  TFlashIDObject::ReadFromXML(node, settings);
  // The attribute accepts 0 to 255 and SetWaveCompressBits then clamps it to the codes in use.
  SetWaveCompressBits(int(GetAttrInt(node, "WaveCompressBit", 4, 0, 255)));
  // File is required; its path is resolved through the settings before loading.
  if (!HasAttr(node, "File")) ThrowAttrError(node, "File", "is missing");
  LoadFromFile(settings.GetFullFileName(GetAttrText(node, "File")));
  if (GetAttrBool(node, "Start", false) && movie_) {
    TSWFStartSound* tag = movie_->StartSound(GetCharacterId());
    // the sound-info attributes; the two sync flags may be left out here
    pugi::xml_document copy;
    XmlNode c = copy.append_copy(node);
    for (const char* flag : {"SyncStop", "SyncNoMultiple"})
      if (!HasAttr(c, flag)) c.append_attribute(flag).set_value("false");
    tag->ReadSoundInfoXML(c);
    // Set after the sound info is read, so the tag ends up naming this sound whatever the
    // attributes held.
    tag->ID = GetCharacterId();
  }
}

// ---------------------------------------------------------------- image

TFlashImage::TFlashImage(TFlashMovie* movie, const std::string& fileName) : TFlashIDObject(movie) {
  if (!fileName.empty()) LoadFromFile(fileName);
}

void TFlashImage::Warn(const std::string& text) {
  // Without a movie, warnings are dropped.
  if (movie_) movie_->Warn(text);
}

void TFlashImage::LoadFromFile(const std::string& name) {
  // FileName is set before the hook, so a hook that vetoes the load by clearing proceed leaves the
  // new name but all other data as before.
  FileName = name;
  if (movie_ && movie_->OnLoadImage) {
    bool proceed = true;
    movie_->OnLoadImage(*this, name, proceed);
    if (!proceed) return;
  }
  // The kind of image comes from the upper-cased extension only, not from the file's contents.
  std::string ext = UpperExtension(name);
  IsJPEG = false;
  HasAlpha = false;
  progressive_ = false;
  file_.reset();
  baseline_.clear();
  bitmap_.reset();
  lossless_.reset();
  alpha_.clear();
  if (ext == "JPG" || ext == "JPEG") {
    LoadJPEG(name);
  } else if (ext == "BMP" || ext == "DIB" || ext == "PNG" || ext == "GIF") {
    auto bmp = std::make_unique<TBMPReader>();
    bmp->LoadImageFile(name);
    bitmap_ = std::move(bmp);
    for (auto& w : bitmap_->Warnings) Warn(name + ": " + w);
    Analyse();
  } else if (movie_ && movie_->ImageLoader) {
    movie_->ImageLoader(*this, name);
  } else {
    // State has already been cleared, so after this throw the image holds no data.
    throw EMediaError(name + ": Image format \"" + ext + "\" not supported!");
  }
}

void TFlashImage::LoadJPEG(const std::string& name) {
  auto file = std::make_unique<TMediaFile>(name);
  TJPEGInfo info = ReadJPEGInfo(file->Data(), file->Size(), name);
  IsJPEG = true;
  Width = uint16_t(info.Width);
  Height = uint16_t(info.Height);
  progressive_ = info.Progressive;
  if (progressive_ && convertProgressive_) baseline_ = JPEGToBaseline(file->Data(), file->Size(), name);
  // file_ is assigned last: if reading the header or converting throws, file_ stays empty and
  // JPEGData returns null.
  file_ = std::move(file);
}

// Turning conversion on after a progressive file is loaded converts it now; turning it off drops
// the baseline copy so the file's own bytes are written.
void TFlashImage::SetConvertProgressive(bool on) {
  convertProgressive_ = on;
  if (!IsJPEG || !file_) return;
  if (on && progressive_ && baseline_.empty()) baseline_ = JPEGToBaseline(file_->Data(), file_->Size(), FileName);
  if (!on) baseline_.clear();
}

const uint8_t* TFlashImage::JPEGData() const {
  // The baseline copy, when present, wins over the file's bytes; JPEGSize follows the same choice
  // so the two always describe one buffer.
  if (!baseline_.empty()) return baseline_.data();
  return file_ ? file_->Data() : nullptr;
}

size_t TFlashImage::JPEGSize() const {
  if (!baseline_.empty()) return baseline_.size();
  return file_ ? file_->Size() : 0;
}

void TFlashImage::LoadFromStream(std::istream& in, const std::string& name) {
  // Reads the whole stream into memory. PNG is recognised by the start of its signature, and only
  // with at least 8 bytes; anything else goes to LoadFromMemory. The OnLoadImage hook is not
  // consulted here.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  FileName = name;
  IsJPEG = false;
  file_.reset();
  baseline_.clear();
  alpha_.clear();
  auto bmp = std::make_unique<TBMPReader>();
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG", 4) == 0) bmp->LoadPNG(bytes.data(), bytes.size(), name);
  else bmp->LoadFromMemory(bytes.data(), bytes.size(), name);
  bitmap_ = std::move(bmp);
  Analyse();
}

void TFlashImage::LoadFromBitmapHandle(const TBitmapHandle& handle) {
  // FileName is left as it was.
  IsJPEG = false;
  file_.reset();
  baseline_.clear();
  alpha_.clear();
  auto bmp = std::make_unique<TBMPReader>();
  bmp->LoadFromBitmapHandle(handle);
  bitmap_ = std::move(bmp);
  Analyse();
}

// Palette images (8 bits or less) become format 3 with one table entry per palette colour, and
// have alpha only when a transparent index or palette alpha exists and some entry is below 255.
// Deeper images become format 5. Lossless may later adjust these fields.
void TFlashImage::Analyse() {
  TBMPReader& b = *bitmap_;
  lossless_.reset();
  Width = uint16_t(b.Width());
  Height = uint16_t(b.AbsHeight());
  int bits = b.BitCount();
  HasAlpha = false;
  if (bits <= 8) {
    BitmapFormat = 3;
    ColorTableSize = b.ColorCount();
    if (b.TransparentIndex() >= 0 || b.PaletteAlpha())
      for (int i = 0; i < ColorTableSize; ++i) HasAlpha |= b.Palette()[i].Alpha != 255;
  } else {
    // 16-bit pixels go out as 32-bit ones: few players show 15-bit bitmaps
    BitmapFormat = 5;
    ColorTableSize = 0;
    HasAlpha = bits == 32 && b.HasAlpha();
  }
}

const TLosslessImage& TFlashImage::Lossless() {
  // Built once and cached; SetAlphaColor, SetAlphaIndex, MakeBitmap32, Analyse and Assign drop it
  // so the next write rebuilds it.
  if (!lossless_) {
    // players take the colours of alpha bitmaps as multiplied by alpha
    TLosslessOptions options;
    options.Premultiply = true;
    lossless_ = std::make_unique<TLosslessImage>(MakeLossless(*bitmap_, options));
    // The stored fields are overwritten with what the lossless data really holds, so the tag and
    // these fields agree.
    HasAlpha = lossless_->HasAlpha;
    BitmapFormat = lossless_->Format;
    ColorTableSize = lossless_->ColorTableSize;
  }
  return *lossless_;
}

// Produces a new bitmap of the same size at 32 bits; StoredRow maps each top-down row y to the
// source's stored row. Source alpha survives only for 32-bit images that have alpha; all other
// pixels become opaque (255).
void TFlashImage::MakeBitmap32() {
  TBMPReader& b = *bitmap_;
  bool keepAlpha = b.BitCount() == 32 && b.HasAlpha();
  auto out = std::make_unique<TBMPReader>();
  int w = b.Width(), h = b.AbsHeight();
  out->SetSize(w, -h, 32);
  for (int y = 0; y < h; ++y) {
    int r = b.StoredRow(y);
    uint8_t* d = out->Row(out->StoredRow(y));
    for (int x = 0; x < w; ++x, d += 4) {
      uint32_t c = b.GetPixel(r, x);
      d[0] = uint8_t(c);
      d[1] = uint8_t(c >> 8);
      d[2] = uint8_t(c >> 16);
      d[3] = keepAlpha ? b.GetAlpha(r, x) : 255;
    }
  }
  bitmap_ = std::move(out);
  lossless_.reset();
  BitmapFormat = 5;
  ColorTableSize = 0;
}

void TFlashImage::SetAlphaColor(uint32_t rgba) {
  // Unpacked low byte first, per the 0xAABBGGRR layout: 0x00FFFFFF makes white pixels fully
  // transparent.
  const uint8_t red = uint8_t(rgba), green = uint8_t(rgba >> 8), blue = uint8_t(rgba >> 16), a = uint8_t(rgba >> 24);
  if (!bitmap_) {
    Warn(FileName + ": AlphaColor needs a BMP, PNG or GIF image; a JPEG's colours are not exact. It was ignored");
    return;
  }
  TBMPReader& b = *bitmap_;
  lossless_.reset();
  if (b.BitCount() <= 8) {
    TRGBQuad* pal = b.Palette();
    for (int i = 0; i < ColorTableSize; ++i) {
      if (pal[i].Red != red || pal[i].Green != green || pal[i].Blue != blue) continue;
      pal[i].Alpha = a;
      // A fully transparent entry is also turned black, matching the multiplied-by-alpha colours
      // players expect.
      if (a == 0) pal[i] = {0, 0, 0, 0};
    }
    b.SetPaletteAlpha(true);
    // Set for any palette image, even when no entry matched the colour.
    HasAlpha = true;
    return;
  }
  // other depths: those pixels get the alpha in a 32-bit copy
  MakeBitmap32();
  TBMPReader& o = *bitmap_;
  for (int y = 0; y < o.AbsHeight(); ++y) {
    uint8_t* d = o.Row(y);
    for (int x = 0; x < o.Width(); ++x, d += 4)
      if (d[2] == red && d[1] == green && d[0] == blue) {
        d[3] = a;
        if (a == 0) d[0] = d[1] = d[2] = 0;
      }
  }
  HasAlpha = true;
}

void TFlashImage::SetAlphaIndex(int index, uint8_t alpha) {
  if (!bitmap_ || bitmap_->BitCount() > 8) {
    Warn(FileName + ": AlphaIndex needs an image with a palette; it was ignored");
    return;
  }
  // An image of 16 colours takes 0 to 15; 16 is rejected with a warning.
  if (index < 0 || index >= ColorTableSize) {
    Warn(FileName + ": AlphaIndex " + std::to_string(index) + " is past the " + std::to_string(ColorTableSize) +
         " colours of the image; it was ignored");
    return;
  }
  lossless_.reset();
  TRGBQuad& q = bitmap_->Palette()[index];
  q.Alpha = alpha;
  if (alpha == 0) q = {0, 0, 0, 0};
  bitmap_->SetPaletteAlpha(true);
  HasAlpha = true;
}

void TFlashImage::LoadAlphaFromFile(const std::string& name) {
  std::string ext = UpperExtension(name);
  if (ext != "BMP" && ext != "DIB" && ext != "PNG")
    throw EMediaError(name + ": Image format \"" + ext + "\" for alpha not supported!");
  TBMPReader mask;
  mask.LoadImageFile(name);
  const int w = mask.Width(), h = mask.AbsHeight(), bits = mask.BitCount();
  // A 24-bit or 16-bit mask, or one of another size, is ignored with a warning rather than an
  // error.
  if (w != Width || h != Height || (bits > 8 && bits != 32)) {
    Warn(name + ": the alpha mask is " + std::to_string(w) + "x" + std::to_string(h) + " at " + std::to_string(bits) +
         " bits, the image " + std::to_string(Width) + "x" + std::to_string(Height) +
         "; masks need the image's size and 8 bits or less, or 32; it was ignored");
    return;
  }
  // one value per pixel, top row first: the alpha of 32-bit masks, else the palette index
  // (1-bit masks: 0 or 255, so that they hide or show)
  std::vector<uint8_t> values(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y) {
    int r = mask.StoredRow(y);
    for (int x = 0; x < w; ++x) {
      uint8_t v;
      if (bits == 32) v = mask.GetAlpha(r, x);
      else if (bits == 1) v = mask.GetPixelIndex(r, x) ? 255 : 0;
      else v = uint8_t(mask.GetPixelIndex(r, x));
      values[size_t(y) * size_t(w) + size_t(x)] = v;
    }
  }
  if (IsJPEG) {
    // JPEG images keep the mask aside; WriteToStream then writes DefineBitsJPEG3 with it
    // compressed.
    alpha_ = std::move(values);
    HasAlpha = true;
    return;
  }
  // Images loaded by ImageLoader without a bitmap take no mask, silently.
  if (!bitmap_) return;
  MakeBitmap32();
  TBMPReader& o = *bitmap_;
  for (int y = 0; y < h; ++y) {
    uint8_t* d = o.Row(y);
    // Replaces the alpha MakeBitmap32 carried over from the source.
    for (int x = 0; x < w; ++x, d += 4) d[3] = values[size_t(y) * size_t(w) + size_t(x)];
  }
  HasAlpha = true;
}

void TFlashImage::Assign(const TBasedSWFObject& source) {
  TFlashIDObject::Assign(source);
  auto& s = AssignSource<TFlashImage>(source);
  FileName = s.FileName;
  IsJPEG = s.IsJPEG;
  HasAlpha = s.HasAlpha;
  Width = s.Width;
  Height = s.Height;
  BitmapFormat = s.BitmapFormat;
  ColorTableSize = s.ColorTableSize;
  convertProgressive_ = s.convertProgressive_;
  progressive_ = s.progressive_;
  baseline_ = s.baseline_;
  alpha_ = s.alpha_;
  lossless_.reset();
  file_.reset();
  // The JPEG file is reopened by its name instead of sharing the source's mapping; the lossless
  // cache is rebuilt on the next write.
  if (s.file_) file_ = std::make_unique<TMediaFile>(s.file_->Name());
  bitmap_.reset();
  if (s.bitmap_) {
    bitmap_ = std::make_unique<TBMPReader>();
    bitmap_->Assign(*s.bitmap_, true);
  }
}

static void WriteDeflated(TBitsEngine& be, const uint8_t* data, size_t size) {
  // compress2 writes a zlib stream into a buffer sized by compressBound; n is updated to the real
  // length, so only the compressed bytes are written.
  uLongf n = compressBound(uLong(size));
  std::vector<uint8_t> out(n);
  if (compress2(out.data(), &n, data, uLong(size), Z_DEFAULT_COMPRESSION) != Z_OK)
    throw EMediaError("the alpha mask could not be compressed");
  be.WriteBytes(out.data(), n);
}

void TFlashImage::WriteToStream(TBitsEngine& be) {
  // Both JPEG tags write these bytes before the JPEG data, as the header describes.
  static const uint8_t kPrefix[] = {0xFF, 0xD9, 0xFF, 0xD8};
  auto writeJPEG = [this](TSWFDataObject&, TBitsEngine& out) {
    out.WriteBytes(kPrefix, sizeof kPrefix);
    out.WriteBytes(JPEGData(), JPEGSize());
  };
  if (IsJPEG) {
    if (!JPEGData()) throw EConvertError("the image " + FileName + " has no data");
    // A mask set by LoadAlphaFromFile selects DefineBitsJPEG3; otherwise DefineBitsJPEG2 is
    // written.
    if (!alpha_.empty()) {
      TSWFDefineBitsJPEG3 tag;
      tag.CharacterId = CharacterId;
      tag.OnDataWrite = writeJPEG;
      tag.OnAlphaDataWrite = [this](TSWFDataObject&, TBitsEngine& out) { WriteDeflated(out, alpha_.data(), alpha_.size()); };
      tag.WriteToStream(be);
    } else {
      TSWFDefineBitsJPEG2 tag;
      tag.CharacterId = CharacterId;
      tag.OnDataWrite = writeJPEG;
      tag.WriteToStream(be);
    }
    return;
  }
  if (!bitmap_) throw EConvertError("the image " + (FileName.empty() ? std::string("without a file") : FileName) + " has no data");
  // The tag kind follows the lossless data's own alpha flag, not the image's HasAlpha field as it
  // was before building.
  const TLosslessImage& img = Lossless();
  std::unique_ptr<TSWFDefineBitsLossless> tag =
      img.HasAlpha ? std::make_unique<TSWFDefineBitsLossless2>() : std::make_unique<TSWFDefineBitsLossless>();
  tag->CharacterId = CharacterId;
  tag->BitmapFormat = uint8_t(img.Format);
  tag->BitmapWidth = img.Width;
  tag->BitmapHeight = img.Height;
  // The table size is stored less one: 256 colours are written as 255.
  if (img.Format == 3) tag->BitmapColorTableSize = uint8_t(img.ColorTableSize - 1);
  // img refers into lossless_, which stays alive while the tag writes.
  tag->OnDataWrite = [&img](TSWFDataObject&, TBitsEngine& out) { out.WriteBytes(img.Data.data(), img.Data.size()); };
  tag->WriteToStream(be);
}

void TFlashImage::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  TFlashIDObject::ReadFromXML(node, settings);
  if (!HasAttr(node, "File")) ThrowAttrError(node, "File", "is missing");
  LoadFromFile(settings.GetFullFileName(GetAttrText(node, "File")));
  // Only the first alpha attribute present applies, in the order AlphaColor, AlphaFile,
  // AlphaIndex; AlphaIndex makes that palette entry fully transparent.
  if (HasAttr(node, "AlphaColor")) SetAlphaColor(GetRGBAAttr(node, "AlphaColor"));
  else if (HasAttr(node, "AlphaFile")) LoadAlphaFromFile(settings.GetFullFileName(GetAttrText(node, "AlphaFile")));
  else if (HasAttr(node, "AlphaIndex")) SetAlphaIndex(int(GetAttrInt(node, "AlphaIndex", 0, 255)), 0);
  if (HasAttr(node, "Depth") && movie_) {
    // shown by a rectangle of its size filled with it, moved to XMin, YMin
    auto depth = uint16_t(GetAttrInt(node, "Depth", 0, 0xFFFF));
    // XMin and YMin are bounded to a twentieth of the int32 range; one left out is taken as 0.
    TFlashPlaceObject* p = movie_->PlaceObject(movie_->AddShapeImage(this), depth);
    if (HasAttr(node, "XMin") || HasAttr(node, "YMin"))
      p->SetPosition(int32_t(GetAttrInt(node, "XMin", 0, INT32_MIN / 20, INT32_MAX / 20)),
                     int32_t(GetAttrInt(node, "YMin", 0, INT32_MIN / 20, INT32_MAX / 20)));
  }
}

// ---------------------------------------------------------------- video

TFlashVideo::TFlashVideo(TFlashMovie* movie, const std::string& fileName)
    : TFlashVisualObject(movie), FileName(fileName), flv_(std::make_unique<TFLVData>(fileName)) {
  // Without a movie the FLV warnings are dropped.
  flv_->CheckVideo();
  if (movie_)
    for (auto& w : flv_->Warnings) movie_->Warn(fileName + ": " + w);
}

uint8_t TFlashVideo::MinVersion() const {
  switch (flv_->Codec) {
    case 2: return 6;
    case 3: return 7;
    case 4: case 5: case 6: return 8;
    // Codecs not listed here need version 9.
    default: return 9;
  }
}

void TFlashVideo::Assign(const TBasedSWFObject& source) {
  TFlashVisualObject::Assign(source);
  auto& s = AssignSource<TFlashVideo>(source);
  FileName = s.FileName;
  // The FLV data is reopened from the file name, not shared with the source.
  flv_ = std::make_unique<TFLVData>(s.FileName);
}

void TFlashVideo::WriteToStream(TBitsEngine& be) {
  TSWFDefineVideoStream tag;
  tag.ID = CharacterId;
  tag.Codec = uint8_t(flv_->Codec);
  // A file of 70000 frames declares 65535.
  tag.NumFrames = uint16_t(std::min<size_t>(flv_->FrameCount(), 0xFFFF));
  tag.Width = flv_->Width;
  tag.Height = flv_->Height;
  tag.WriteToStream(be);
}

void TFlashVideo::WriteFrameData(size_t frame, TBitsEngine& be) {
  // A frame number past the file's frames writes nothing.
  if (frame >= flv_->FrameCount()) return;
  const TVFrame& f = flv_->GetFrame(frame);
  uint64_t offset = f.Offset, size = f.Size;
  const int codec = flv_->Codec;
  if (codec == 3 || codec == 6) {
    // each frame its own type: players check it against the blocks it updates
    be.WriteByte(f.FirstByte);
  } else if (codec == 4 || codec == 5) {
    // VP6 in FLV has one byte more (the picture adjustment)
    if (size == 0) return;
    ++offset;
    --size;
  }
  // A frame record reaching past the end of the file is cut at the end: with a 1000-byte file,
  // offset 990 and size 50 write 10 bytes; an offset at or past the end writes nothing.
  if (offset >= flv_->FileSize()) return;
  size = std::min<uint64_t>(size, flv_->FileSize() - offset);
  be.WriteBytes(flv_->FileData() + offset, size_t(size));
}

void TFlashVideo::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  TFlashIDObject::ReadFromXML(node, settings);
  if (HasAttr(node, "Depth") && movie_) {
    // played from this frame on, at X, Y
    movie_->PlaceVideo(this, uint16_t(GetAttrInt(node, "Depth", 0, 0xFFFF)))->ReadPlayAttributes(node);
  }
}

}  // namespace quorral
