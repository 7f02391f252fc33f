// Every media file of the shared corpus through its reader: what it is, its
// size or sample and frame counts, or the error it must give.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

#include "media/bitmap.h"
#include "media/flv.h"
#include "media/jpeg.h"
#include "media/sound.h"
#include "tests/media/media_helpers.h"

using namespace quorral;
using namespace quorral::testing;

namespace {

// Images: size, depth, the top-left colour and alpha, colours in use.
struct ImageCase {
  // Compared with BitCount, with GetPixel's colour and GetAlpha's 0–255 alpha at column 0 of the
  // top row, and with ColorCount.
  int width, height, bits;
  uint32_t topLeft;
  int topLeftAlpha;
  int colors;
};
// Sounds: format tag, channels, rate, bits, samples per channel, audio frames (MP3).
struct SoundCase {
  // MP3 rows carry format tag 336 and a nonzero frame count; WAV rows leave frames at 0.
  int formatTag, channels;
  uint32_t rate;
  int bits;
  // For MP3 this is frames times samples per frame: 41 × 576 = 23616 at 11025 Hz, 40 × 1152 =
  // 46080 at 44100 Hz.
  uint64_t samples;
  size_t frames;
};
// Video: codec, size, video frames, audio entries, sound header byte.
struct VideoCase {
  // A zero frames value marks the audio-only file, for which Check skips CheckVideo; soundHeader
  // is compared with SoundHeader.Byte and is 0 where there are no audio entries.
  int codec, width, height;
  size_t frames, audio;
  int soundHeader;
};
// JPEG: size, components, progressive.
struct JpegCase {
  int width, height, components;
  bool progressive;
};
struct ErrorCase {
  const char* text;  // part of the message (which also names the file)
};

// std::visit on expect picks the Check overload for whichever alternative the row holds.
struct Case {
  const char* file;
  std::variant<ImageCase, SoundCase, VideoCase, JpegCase, ErrorCase> expect;
};

// Exactly one row per regular file in the corpus media directory; the first test compares the
// counts, so a file added without a row fails it.
const Case kCases[] = {
    {"bmp-16bit-rgb565-v5.bmp", ImageCase{70, 46, 16, 0x292C29, 255, 1301}},
    {"bmp-1bit.bmp", ImageCase{70, 46, 1, 0x000000, 255, 2}},
    {"bmp-24bit.bmp", ImageCase{70, 46, 24, 0x302F2D, 255, 3019}},
    {"bmp-32bit-alpha-v5.bmp", ImageCase{70, 46, 32, 0x302F2D, 76, 3019}},
    {"bmp-4bit.bmp", ImageCase{70, 46, 4, 0x33332D, 255, 16}},
    {"bmp-8bit-os2-coreheader.bmp", ImageCase{70, 46, 8, 0x302F30, 255, 192}},
    {"bmp-8bit-rle8.bmp", ImageCase{70, 46, 8, 0x302F30, 255, 192}},
    {"bmp-8bit.bmp", ImageCase{70, 46, 8, 0x302F30, 255, 192}},
    {"gif-64colors.gif", ImageCase{70, 46, 8, 0x2E2F31, 255, 64}},
    {"png-gray-alpha.png", ImageCase{70, 46, 32, 0x2F2F2F, 0, 208}},
    {"png-gray8.png", ImageCase{70, 46, 8, 0x2F2F2F, 255, 208}},
    {"png-palette8.png", ImageCase{70, 46, 8, 0x2E2E30, 255, 64}},
    {"png-rgb16.png", ImageCase{70, 46, 24, 0x302F2D, 255, 3019}},
    {"png-rgb8-interlaced.png", ImageCase{70, 46, 24, 0x302F2D, 255, 3019}},
    {"png-rgb8.png", ImageCase{70, 46, 24, 0x302F2D, 255, 3019}},
    {"png-rgba8.png", ImageCase{70, 46, 32, 0x302F2D, 51, 3019}},
    {"jpeg-baseline-420.jpg", JpegCase{70, 46, 3, false}},
    {"jpeg-baseline-444.jpg", JpegCase{70, 46, 3, false}},
    {"jpeg-gray.jpg", JpegCase{70, 46, 1, false}},
    {"jpeg-progressive.jpg", JpegCase{70, 46, 3, true}},
    {"jpeg-cmyk-unsupported.jpg", ErrorCase{"YCCK JPEG not supported"}},
    {"wav-adpcm-ima-mono-22050.wav", SoundCase{0x11, 1, 22050, 16, 22451, 0}},
    {"wav-adpcm-ms-mono-22050.wav", SoundCase{2, 1, 22050, 16, 22396, 0}},
    {"wav-pcm-s16-mono-22050.wav", SoundCase{1, 1, 22050, 16, 22050, 0}},
    {"wav-pcm-s16-mono-5512.wav", SoundCase{1, 1, 5512, 16, 5512, 0}},
    {"wav-pcm-s16-stereo-44100-listinfo.wav", SoundCase{1, 2, 44100, 16, 44100, 0}},
    {"wav-pcm-s24-mono-44100-extensible.wav", SoundCase{1, 1, 44100, 16, 44100, 0}},
    {"wav-pcm-u8-mono-11025.wav", SoundCase{1, 1, 11025, 8, 11025, 0}},
    {"wav-pcm-u8-stereo-22050.wav", SoundCase{1, 2, 22050, 8, 22050, 0}},
    {"mp3-mono-11025-mpeg25-cbr16.mp3", SoundCase{336, 1, 11025, 16, 41 * 576, 41}},
    {"mp3-mono-22050-cbr32-id3v2-id3v1.mp3", SoundCase{336, 1, 22050, 16, 79 * 576, 79}},
    {"mp3-mono-22050-id3v2-apic.mp3", SoundCase{336, 1, 22050, 16, 41 * 576, 41}},
    {"mp3-stereo-44100-cbr128-bare.mp3", SoundCase{336, 2, 44100, 16, 40 * 1152, 40}},
    {"mp3-stereo-44100-vbr-xing-id3v24.mp3", SoundCase{336, 2, 44100, 16, 78 * 1152, 78}},
    {"mp3-stereo-48000-cbr96-unsupported-rate.mp3", ErrorCase{"sample rate 48000 Hz not supported"}},
    {"flv-flashsv-videoonly.flv", VideoCase{3, 128, 96, 8, 0, 0}},
    {"flv-flv1-adpcm-mono22k.flv", VideoCase{2, 160, 120, 24, 11, 0x1A}},
    {"flv-flv1-mp3-mono22k.flv", VideoCase{2, 160, 120, 24, 79, 0x2A}},
    {"flv-flv1-nellymoser-mono22k.flv", VideoCase{2, 128, 96, 8, 88, 0x6A}},
    {"flv-flv1-videoonly.flv", VideoCase{2, 128, 96, 20, 0, 0}},
    {"flv-h264-aac-unsupported.flv", ErrorCase{"video codec H.264 not supported"}},
    {"flv-mp3-audioonly.flv", VideoCase{0, 0, 0, 0, 78, 0x2F}},
};

void Check(const std::string& path, const ImageCase& c) {
  TBMPReader r;
  r.LoadImageFile(path);
  EXPECT_EQ(r.Width(), c.width);
  EXPECT_EQ(r.AbsHeight(), c.height);
  EXPECT_EQ(r.BitCount(), c.bits);
  // GetPixel and GetAlpha take the reader's stored row index, so the top row is translated through
  // StoredRow first.
  int row = r.StoredRow(0);
  EXPECT_EQ(r.GetPixel(row, 0), c.topLeft);
  EXPECT_EQ(r.GetAlpha(row, 0), c.topLeftAlpha);
  EXPECT_EQ(r.ColorCount(), c.colors);
  // The streamed front() is evaluated only when the expectation fails, that is only when Warnings
  // is non-empty.
  EXPECT_TRUE(r.Warnings.empty()) << r.Warnings.front();
}

void Check(const std::string& path, const SoundCase& c) {
  TWaveReader w(path);
  EXPECT_EQ(w.FormatTag, c.formatTag);
  EXPECT_EQ(w.Channels, c.channels);
  EXPECT_EQ(w.SampleRate, c.rate);
  EXPECT_EQ(w.BitsPerSample, c.bits);
  EXPECT_EQ(w.SampleCount, c.samples);
  EXPECT_EQ(w.FrameCount, c.frames);
  // Duration must equal samples over rate, e.g. 22451 IMA ADPCM samples at 22050 Hz give about
  // 1.0182 s.
  EXPECT_NEAR(w.Duration, double(c.samples) / c.rate, 1e-9);
  EXPECT_TRUE(w.Warnings.empty()) << w.Warnings.front();
}

void Check(const std::string& path, const VideoCase& c) {
  TFLVData v(path);
  // CheckVideo runs only for rows with video frames, since the audio-only FLV would fail it;
  // CheckAudio runs for every row, including those with no audio entries.
  if (c.frames) v.CheckVideo();
  v.CheckAudio();
  EXPECT_EQ(v.Codec, c.codec);
  EXPECT_EQ(v.Width, c.width);
  EXPECT_EQ(v.Height, c.height);
  EXPECT_EQ(v.FrameCount(), c.frames);
  EXPECT_EQ(v.AudioFrameCount(), c.audio);
  EXPECT_EQ(v.SoundHeader.Byte, c.soundHeader);
  EXPECT_TRUE(v.Warnings.empty()) << v.Warnings.front();
}

void Check(const std::string& path, const JpegCase& c) {
  Bytes b = ReadAll(path);
  TJPEGInfo i = ReadJPEGInfo(b.data(), b.size(), path);
  EXPECT_EQ(i.Width, c.width);
  EXPECT_EQ(i.Height, c.height);
  EXPECT_EQ(i.Components, c.components);
  EXPECT_EQ(i.Progressive, c.progressive);
  // Baseline() must be exactly the negation of Progressive for these files.
  EXPECT_EQ(i.Baseline(), !c.progressive);
}

void Check(const std::string& path, const ErrorCase& c) {
  // The extension picks the reader: JPG goes to ReadJPEGInfo, FLV to the constructor and both
  // checks, anything else (the MP3 row) to TWaveReader.
  std::string ext = UpperExtension(path);
  try {
    if (ext == "JPG") {
      Bytes b = ReadAll(path);
      ReadJPEGInfo(b.data(), b.size(), path);
    } else if (ext == "FLV") {
      TFLVData v(path);
      v.CheckVideo();
      v.CheckAudio();
    } else {
      TWaveReader w(path);
    }
    // Reached only when nothing threw.
    ADD_FAILURE() << "no error";
  } catch (const EMediaError& e) {
    std::string m = e.what();
    EXPECT_NE(m.find(c.text), std::string::npos) << m;
    // The message must also name the file by its base name, without the directory.
    EXPECT_NE(m.find(std::filesystem::path(path).filename().string()), std::string::npos) << m;
  }
}

TEST(CorpusMedia, EveryFileReadsAsExpected) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
  size_t files = 0;
  // is_regular_file adds 1 per file; directories are not counted.
  for (auto& e : std::filesystem::directory_iterator(MediaPath(""))) files += e.is_regular_file();
  EXPECT_EQ(files, std::size(kCases)) << "a corpus media file has no row";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    std::visit([&](const auto& x) { Check(MediaPath(c.file), x); }, c.expect);
  }
}

TEST(CorpusMedia, AudioOfTheH264FileIsRefusedByName) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
  // The constructor accepts this file and only records AAC's sound format number 10; the refusal
  // comes later, from CheckAudio.
  TFLVData v(MediaPath("flv-h264-aac-unsupported.flv"));
  EXPECT_EQ(v.UnsupportedAudioFormat, 10);
  try {
    v.CheckAudio();
    // Reached only if CheckAudio did not throw.
    FAIL();
  } catch (const EMediaError& e) {
    EXPECT_NE(std::string(e.what()).find("audio codec AAC not supported"), std::string::npos) << e.what();
  }
}

// The same picture in every format decodes to the same pixels.
TEST(CorpusMedia, LosslessFormatsAgreePixelForPixel) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
  // The first file of each group is the reference; the others must match its size and every pixel
  // colour. Alpha is not compared, so files with alpha join opaque groups.
  const std::vector<std::vector<const char*>> groups = {
      {"bmp-24bit.bmp", "bmp-32bit-alpha-v5.bmp", "png-rgb8.png", "png-rgb8-interlaced.png", "png-rgb16.png",
       "png-rgba8.png"},
      {"bmp-8bit.bmp", "bmp-8bit-rle8.bmp", "bmp-8bit-os2-coreheader.bmp"},
      {"png-gray8.png", "png-gray-alpha.png"},
  };
  for (const auto& g : groups) {
    TBMPReader ref;
    ref.LoadImageFile(MediaPath(g[0]));
    for (size_t k = 1; k < g.size(); ++k) {
      SCOPED_TRACE(g[k]);
      TBMPReader r;
      r.LoadImageFile(MediaPath(g[k]));
      // ASSERT stops the test on a size mismatch before the loops could index past the smaller
      // image.
      ASSERT_EQ(r.Width(), ref.Width());
      ASSERT_EQ(r.AbsHeight(), ref.AbsHeight());
      int bad = 0;
      for (int y = 0; y < r.AbsHeight(); ++y)
        for (int x = 0; x < r.Width(); ++x)
          bad += r.GetPixel(r.StoredRow(y), x) != ref.GetPixel(ref.StoredRow(y), x);
      EXPECT_EQ(bad, 0);
    }
  }
}

// 565 keeps each channel within its quantisation step of the 24-bit picture.
TEST(CorpusMedia, Rgb565FollowsThe24BitPicture) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
  TBMPReader ref, r;
  ref.LoadImageFile(MediaPath("bmp-24bit.bmp"));
  r.LoadImageFile(MediaPath("bmp-16bit-rgb565-v5.bmp"));
  // The reader's channel masks must be 5, 6 and 5 bits wide.
  EXPECT_EQ(r.Red().Width, 5);
  EXPECT_EQ(r.Green().Width, 6);
  EXPECT_EQ(r.Blue().Width, 5);
  for (int y = 0; y < 46; ++y)
    for (int x = 0; x < 70; ++x) {
      uint32_t a = ref.GetPixel(ref.StoredRow(y), x), b = r.GetPixel(r.StoredRow(y), x);
      // Shifts 0, 8 and 16 take each 8-bit channel of the packed colour. At the top-left, 0x302F2D
      // against 0x292C29 differs by 7, 3 and 4, within the limit of 12.
      for (int s : {0, 8, 16}) ASSERT_LE(std::abs(int((a >> s) & 255) - int((b >> s) & 255)), 12) << x << "," << y;
    }
}

}  // namespace
