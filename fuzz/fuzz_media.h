// What the media fuzz targets do with one input; the regression test replays
// fixed crashes through the same paths. Only the readers' own errors are
// expected: anything else escapes and is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/bitmap.h"
#include "media/flv.h"
#include "media/jpeg.h"
#include "media/sound.h"

namespace quorral {

inline void FuzzBitmapUse(TBMPReader& r) {
  const int w = r.Width(), h = r.AbsHeight();
  uint64_t sum = 0;
  // Sampling steps by 1 + size / 64 so at most about 64 points per axis are read: a width of 200
  // steps by 4, reading x = 0, 4, …, 196, fifty samples.
  for (int y = 0; y < h; y += 1 + h / 64)
    for (int x = 0; x < w; x += 1 + w / 64) sum += r.GetPixel(r.StoredRow(y), x) + r.GetAlpha(r.StoredRow(y), x);
  (void)sum;
  // The product is taken in 64 bits so large sizes cannot wrap; only images up to 1 << 20 pixels
  // (1024 by 1024 passes, 1025 by 1024 does not) get the costlier save, reload and copy.
  if (uint64_t(w) * uint64_t(h) <= (1u << 20)) {
    r.ColorCount();
    std::vector<uint8_t> saved;
    r.SaveToStream(saved);
    TBMPReader again;
    again.LoadFromMemory(saved.data(), saved.size(), "saved.bmp");
    TBMPReader small;
    small.SetSize(17, -9, 24);
    small.CopyRect(r, -3, 2, 1, 1, 40, 40);
  }
}

inline void FuzzBMPInput(const uint8_t* data, size_t size) {
  try {
    TBMPReader r;
    r.LoadFromMemory(data, size, "fuzz.bmp");
    FuzzBitmapUse(r);
  } catch (const ESWFError&) {
  }
}

inline void FuzzPNGInput(const uint8_t* data, size_t size) {
  try {
    TBMPReader r;
    // The size test keeps the three-byte peek in bounds; input starting with "GIF" goes to the GIF
    // reader, anything else to the PNG reader.
    if (size >= 3 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F') r.LoadGIF(data, size, "fuzz.gif");
    else r.LoadPNG(data, size, "fuzz.png");
    FuzzBitmapUse(r);
  } catch (const ESWFError&) {
  }
}

inline void FuzzJPEGInput(const uint8_t* data, size_t size) {
  try {
    TJPEGInfo info = ReadJPEGInfo(data, size, "fuzz.jpg");
    // Images above 1 << 22 pixels are dropped before decoding, so 2048 by 2048 still decodes.
    if (uint64_t(info.Width) * uint64_t(info.Height) > (1u << 22)) return;
    if (info.Progressive) {
      // Progressive input is also converted to baseline, and the result must read back as a JPEG
      // header.
      std::vector<uint8_t> base = JPEGToBaseline(data, size, "fuzz.jpg");
      ReadJPEGInfo(base.data(), base.size(), "base.jpg");
    }
    TBMPReader r;
    DecodeJPEG(data, size, "fuzz.jpg", r);
  } catch (const ESWFError&) {
  }
}

inline void FuzzSoundUse(TWaveReader& w) {
  std::vector<uint8_t> out;
  TBitsEngine be(out);
  if (w.IsMP3()) {
    // The returned index lets the second call continue where the first stopped; the third starts
    // at Frames.size(), past the last frame.
    size_t i = w.WriteMP3Frames(be, 0, true, 5);
    w.WriteMP3Frames(be, i, false, 3);
    w.WriteMP3Frames(be, w.MP3.Frames.size(), true, 2);
    return;
  }
  if (w.IsADPCM()) {
    // both decoders, as one body and as looping stream blocks
    w.WriteAllMSADPCM(be, 3);
    w.Rewind();
    for (int k = 0; k < 4; ++k) w.WriteMSADPCMBlock(be, 700, true, 4);
    return;
  }
  // The samples are written twice from the start, with a Rewind in between, then once more
  // continuing from there.
  w.WriteSamples(be, 5000, true, 0);
  w.Rewind();
  w.WriteSamples(be, 5000, true, 5);
  w.WriteSamples(be, 300, false, 2);
}

inline void FuzzWAVInput(const uint8_t* data, size_t size) {
  try {
    TWaveReader w("fuzz.wav", data, size, "WAV");
    FuzzSoundUse(w);
  } catch (const ESWFError&) {
  }
}

inline void FuzzMP3Input(const uint8_t* data, size_t size) {
  try {
    TWaveReader w("fuzz.mp3", data, size, "MP3");
    FuzzSoundUse(w);
  } catch (const ESWFError&) {
  }
}

inline void FuzzFLVInput(const uint8_t* data, size_t size) {
  try {
    TFLVData v("fuzz.flv", data, size);
    uint64_t sum = 0;
    for (size_t i = 0; i < v.FrameCount(); ++i) {
      const TVFrame& f = v.GetFrame(i);
      // Reading the first and last byte of every nonempty frame turns an Offset or Size reaching
      // past the file data into a read out of bounds.
      if (f.Size) sum += v.FileData()[f.Offset] + v.FileData()[f.Offset + f.Size - 1];
    }
    // The loop asks for two indices past the last audio frame, and runs only when there is at
    // least one: three frames give i = 0 to 4.
    for (size_t i = 0; i < v.AudioFrameCount() + 2 && v.AudioFrameCount(); ++i) {
      const TVFrame& f = v.GetAudioFrame(i);
      if (f.Size) sum += v.FileData()[f.Offset + f.Size - 1];
    }
    if (v.MetaData)
      for (int k = 0; k < mkCount; ++k)
        if (auto* m = v.MetaData->Get(TFLVMetaKey(k))) sum += uint64_t(m->AsInteger());
    (void)sum;
    v.CheckVideo();
    v.CheckAudio();
  } catch (const ESWFError&) {
  }
}

}  // namespace quorral
