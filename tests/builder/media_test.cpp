// Media in built movies: every corpus media file as an element, decoded back
// by our reader; event sounds, stream blocks per frame, video frame bodies,
// alpha, and the errors of files a movie cannot take.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "builder/convert.h"
#include "builder/media.h"
#include "builder/movie.h"
#include "media/jpeg.h"
#include "swf/bitmaps.h"
#include "swf/display.h"
#include "swf/morph.h"
#include "swf/shapes.h"
#include "swf/sounds.h"
#include "swf/video.h"
#include "tests/builder/built_movie.h"
#include "tests/swf/tag_bytes.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::testing;

namespace {

const fs::path kMedia = fs::path(QUORRAL_CORPUS) / "tools-made" / "media";

std::string M(const std::string& name) { return (kMedia / name).string(); }

std::vector<uint8_t> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Built {
  std::vector<uint8_t> file;
  std::vector<std::string> warnings;
  std::string error;
};

class Media : public FreshContextTest {
protected:
  TempDir dir_{"media"};

  Built Build(const std::string& body, int fps = 12) {
    Built b;
    fs::path xml = dir_.path / "doc.xml";
    fs::remove(dir_.path / "doc_new.swf");
    std::ofstream(xml, std::ios::binary)
        << "<?xml version=\"1.0\"?>\n<Flash XMax=\"70\" YMax=\"46\" FPS=\"" << fps << "\">\n"
        << body << "\n</Flash>\n";
    TConvertCallbacks cb;
    cb.Warning = [&](const std::string& m) { b.warnings.push_back(m); };
    try {
      TConvertResult r = MakeExtendedSWF(xml.string(), cb);
      b.file = ReadFile(r.OutputFile);
    } catch (const std::exception& e) {
      b.error = e.what();
    }
    return b;
  }
};


// Every corpus media file, as the element that takes it: the tag it gives
// and its format, or the error that names the file.
TEST_F(Media, CorpusFilesGiveTheirTagsOrErrors) {
  struct Case {
    const char* file;
    int tag;        // expected first definition's code, 0 for an error
    int format;     // bitmap format, sound format or video codec
    int64_t count;  // sound samples or video frames (-1: not checked)
    int rate;       // sound rate code
    const char* error = "";
  };
  const std::vector<Case> cases = {
      {"bmp-1bit.bmp", 20, 3, -1, 0},
      {"bmp-4bit.bmp", 20, 3, -1, 0},
      {"bmp-8bit.bmp", 20, 3, -1, 0},
      {"bmp-8bit-rle8.bmp", 20, 3, -1, 0},
      {"bmp-8bit-os2-coreheader.bmp", 20, 3, -1, 0},
      {"bmp-16bit-rgb565-v5.bmp", 20, 5, -1, 0},
      {"bmp-24bit.bmp", 20, 5, -1, 0},
      {"bmp-32bit-alpha-v5.bmp", 36, 5, -1, 0},
      {"png-gray8.png", 20, 3, -1, 0},
      {"png-palette8.png", 20, 3, -1, 0},
      {"png-rgb8.png", 20, 5, -1, 0},
      {"png-rgb8-interlaced.png", 20, 5, -1, 0},
      {"png-rgb16.png", 20, 5, -1, 0},
      {"png-rgba8.png", 36, 5, -1, 0},
      {"png-gray-alpha.png", 36, 5, -1, 0},
      {"gif-64colors.gif", 20, 3, -1, 0},
      {"jpeg-baseline-420.jpg", 21, 0, -1, 0},
      {"jpeg-baseline-444.jpg", 21, 0, -1, 0},
      {"jpeg-gray.jpg", 21, 0, -1, 0},
      {"jpeg-progressive.jpg", 21, 0, -1, 0},
      {"jpeg-cmyk-unsupported.jpg", 0, 0, -1, 0, "YCCK JPEG not supported"},
      // sounds: PCM goes out as 4-bit ADPCM by default
      {"wav-pcm-s16-mono-22050.wav", 14, 1, 22050, 2},
      {"wav-pcm-s16-mono-5512.wav", 14, 1, 5512, 0},
      {"wav-pcm-s16-stereo-44100-listinfo.wav", 14, 1, 44100, 3},
      {"wav-pcm-s24-mono-44100-extensible.wav", 14, 1, 44100, 3},
      {"wav-pcm-u8-mono-11025.wav", 14, 1, 11025, 1},
      {"wav-pcm-u8-stereo-22050.wav", 14, 1, 22050, 2},
      {"wav-adpcm-ms-mono-22050.wav", 14, 1, -1, 2},
      {"wav-adpcm-ima-mono-22050.wav", 14, 1, -1, 2},
      {"mp3-mono-22050-cbr32-id3v2-id3v1.mp3", 14, 2, 79 * 576, 2},
      {"mp3-mono-22050-id3v2-apic.mp3", 14, 2, -1, 2},
      {"mp3-mono-11025-mpeg25-cbr16.mp3", 14, 2, -1, 1},
      {"mp3-stereo-44100-cbr128-bare.mp3", 14, 2, -1, 3},
      {"mp3-stereo-44100-vbr-xing-id3v24.mp3", 14, 2, -1, 3},
      {"mp3-stereo-48000-cbr96-unsupported-rate.mp3", 0, 0, -1, 0, "48000"},
      // videos: codec and frames
      {"flv-flv1-videoonly.flv", 60, 2, 20, 0},
      {"flv-flv1-mp3-mono22k.flv", 60, 2, 24, 0},
      {"flv-flv1-adpcm-mono22k.flv", 60, 2, 24, 0},
      {"flv-flv1-nellymoser-mono22k.flv", 60, 2, 8, 0},
      {"flv-flashsv-videoonly.flv", 60, 3, 8, 0},
      {"flv-h264-aac-unsupported.flv", 0, 0, -1, 0, "H.264"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string ext = fs::path(c.file).extension().string();
    std::string element = ext == ".wav" || ext == ".mp3" ? "Sound" : ext == ".flv" ? "Video" : "Image";
    Built b = Build("<" + element + " File=\"" + M(c.file) + "\"/>");
    if (c.tag == 0) {
      EXPECT_TRUE(b.file.empty());
      EXPECT_NE(b.error.find(c.file), std::string::npos) << b.error;
      EXPECT_NE(b.error.find(c.error), std::string::npos) << b.error;
      EXPECT_NE(b.error.find("(line 3)"), std::string::npos) << b.error;
      EXPECT_FALSE(fs::exists(dir_.path / "doc_new.swf"));
      continue;
    }
    ASSERT_EQ(b.error, "");
    Tags t(b.file);
    ASSERT_FALSE(t.reader.Tags().empty());
    EXPECT_EQ(t.Codes()[0], c.tag);
    if (c.tag == 20 || c.tag == 36) {
      auto* l = t.All<TSWFDefineBitsLossless>()[0];
      EXPECT_EQ(l->BitmapFormat, c.format);
      EXPECT_EQ(l->BitmapWidth, 70);
      EXPECT_EQ(l->BitmapHeight, 46);
      // the rows inflate to exactly what the format holds
      std::vector<uint8_t> out(1 << 16);
      uLongf n = out.size();
      ASSERT_EQ(uncompress(out.data(), &n, l->DataPtr(), l->DataSize()), Z_OK);
      size_t table = c.format == 3 ? (l->BitmapColorTableSize + 1u) * (c.tag == 36 ? 4u : 3u) : 0;
      size_t rows = c.format == 3 ? 72u * 46u : 70u * 46u * 4u;
      EXPECT_EQ(n, table + rows);
    } else if (c.tag == 21) {
      auto* j = t.All<TSWFDefineBitsJPEG2>()[0];
      const uint8_t* d = j->DataPtr();
      ASSERT_GT(j->DataSize(), 4u);
      size_t skip = d[1] == 0xD9 ? 4 : 0;  // the reader may have taken the prefix off
      TJPEGInfo info = ReadJPEGInfo(d + skip, j->DataSize() - skip, c.file);
      EXPECT_TRUE(info.Baseline());
      EXPECT_EQ(info.Width, 70);
      EXPECT_EQ(info.Height, 46);
    } else if (c.tag == 14) {
      auto* s = t.All<TSWFDefineSound>()[0];
      EXPECT_EQ(s->SoundFormat, c.format);
      EXPECT_EQ(s->SoundRate, c.rate);
      EXPECT_TRUE(s->SoundSize);
      if (c.count >= 0) {
        EXPECT_EQ(s->SampleCount, uint32_t(c.count));
      }
    } else if (c.tag == 60) {
      auto* v = t.All<TSWFDefineVideoStream>()[0];
      EXPECT_EQ(v->Codec, c.format);
      EXPECT_EQ(v->NumFrames, c.count);
      EXPECT_GT(v->Width, 0);
    }
  }
}

// The progressive file goes out unchanged when asked, a baseline copy otherwise.
TEST_F(Media, ProgressiveJPEGIsMadeBaselineUnlessTurnedOff) {
  TFlashMovie movie(0, 0, 70, 46, 12);
  TFlashImage* img = movie.AddImage(M("jpeg-progressive.jpg"));
  EXPECT_TRUE(img->Progressive());
  EXPECT_EQ(img->Width, 70);
  EXPECT_TRUE(ReadJPEGInfo(img->JPEGData(), img->JPEGSize(), "x").Baseline());
  img->SetConvertProgressive(false);
  std::vector<uint8_t> file = ReadFile(M("jpeg-progressive.jpg"));
  ASSERT_EQ(img->JPEGSize(), file.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), img->JPEGData()));
  EXPECT_EQ(img->Width, 70);  // the size comes from the progressive frame too
}

// MP3 data: every audio frame once, in order; the Info frame and the tags left out.
TEST_F(Media, MP3SoundHoldsEachAudioFrameOnce) {
  Built b = Build("<Sound File=\"" + M("mp3-mono-22050-cbr32-id3v2-id3v1.mp3") + "\"/>");
  ASSERT_EQ(b.error, "");
  Tags t(b.file);
  auto* s = t.All<TSWFDefineSound>()[0];
  EXPECT_EQ(s->SeekSamples, 0);
  std::vector<uint8_t> file = ReadFile(M("mp3-mono-22050-cbr32-id3v2-id3v1.mp3"));
  ASSERT_GT(file.size(), 300u);
  ASSERT_EQ(std::string(file.end() - 128, file.end() - 125), "TAG");
  ASSERT_EQ(std::string(file.begin() + 119 + 13, file.begin() + 119 + 17), "Info");
  size_t n = s->DataSize();
  size_t end = file.size() - 128;
  ASSERT_LT(n, end - 119);
  EXPECT_EQ(end - 119 - n, 182u);  // the Info frame, whose header says 56 kbit/s
  EXPECT_TRUE(std::equal(file.begin() + std::ptrdiff_t(end - n), file.begin() + std::ptrdiff_t(end), s->DataPtr()));
}

// Compression bits: 1 is none, above 5 is 5, PCM compressed is ADPCM with 16-bit samples.
TEST_F(Media, WaveCompressBitsChooseTheFormat) {
  struct Case {
    const char* file;
    int bits;
    int format;
    bool size;
    int codeBits;  // the ADPCM code size field + 2, or 0
  };
  const std::vector<Case> cases = {
      {"wav-pcm-u8-mono-11025.wav", 1, 0, false, 0},
      {"wav-pcm-u8-mono-11025.wav", 0, 0, false, 0},
      {"wav-pcm-s16-mono-22050.wav", 0, 0, true, 0},
      {"wav-pcm-u8-mono-11025.wav", 4, 1, true, 4},
      {"wav-pcm-s16-mono-22050.wav", 7, 1, true, 5},
      {"wav-pcm-s16-mono-22050.wav", 2, 1, true, 2},
      // an ADPCM source cannot go out uncompressed: the default code size
      {"wav-adpcm-ms-mono-22050.wav", 0, 1, true, 4},
      {"wav-adpcm-ima-mono-22050.wav", 3, 1, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " bits " + std::to_string(c.bits));
    Built b = Build("<Sound File=\"" + M(c.file) + "\" WaveCompressBit=\"" + std::to_string(c.bits) + "\"/>");
    ASSERT_EQ(b.error, "");
    Tags t(b.file);
    auto* s = t.All<TSWFDefineSound>()[0];
    EXPECT_EQ(s->SoundFormat, c.format);
    EXPECT_EQ(s->SoundSize, c.size);
    if (c.codeBits) {
      ASSERT_GT(s->DataSize(), 0u);
      EXPECT_EQ((s->DataPtr()[0] >> 6) + 2, c.codeBits);
    } else {
      EXPECT_EQ(s->DataSize(), s->SampleCount * (c.size ? 2u : 1u));
    }
  }
}

// The stream: a head, then one block per frame from the sound's frame on,
// until the samples are out.
TEST_F(Media, StreamBlocksFollowTheFrames) {
  struct Case {
    const char* file;
    int fps;
    int before;  // frames before the element
    int frames;  // frames in all
    int blocks;  // blocks expected (MP3: blocks holding frames)
  };
  const std::vector<Case> cases = {
      {"wav-pcm-s16-mono-22050.wav", 12, 0, 20, 12},   // 1 s: 1837.5 -> 1838 samples a frame
      {"wav-pcm-s16-mono-22050.wav", 12, 3, 20, 12},
      {"wav-pcm-u8-stereo-22050.wav", 25, 0, 30, 25},
      {"wav-adpcm-ms-mono-22050.wav", 10, 0, 15, 11},  // 22396 samples by its fact chunk
      {"wav-pcm-s16-mono-22050.wav", 12, 0, 5, 5},      // the movie ends first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.fps));
    std::string body;
    if (c.before) body += "<Frame Repeat=\"" + std::to_string(c.before) + "\"/>";
    body += "<BackgroundSound File=\"" + M(c.file) + "\"/>";
    body += "<Frame Repeat=\"" + std::to_string(c.frames - c.before) + "\"/>";
    Built b = Build(body, c.fps);
    ASSERT_EQ(b.error, "");
    Tags t(b.file);
    std::vector<int> codes = t.Codes();
    ASSERT_EQ(codes[0], 45);
    auto* head = t.All<TSWFSoundStreamHead>()[0];
    EXPECT_EQ(head->StreamSoundSampleCount, int(std::lround(22050.0 / c.fps)));
    // blocks stand before the ShowFrame of their frame
    int frame = 0, blocks = 0;
    for (size_t i = 1; i < codes.size(); ++i) {
      if (codes[i] == 19) {
        EXPECT_GE(frame, c.before);
        ASSERT_LT(i + 1, codes.size());
        EXPECT_EQ(codes[i + 1], 1);
        ++blocks;
      }
      if (codes[i] == 1) ++frame;
    }
    EXPECT_EQ(blocks, c.blocks);
    EXPECT_EQ(frame, c.frames);
  }
}

// MP3 streams: each block holds whole frames, their samples keep up with the
// frames of the movie, and every audio frame goes out once.
TEST_F(Media, MP3StreamBlocksAddUp) {
  const std::string file = "mp3-mono-22050-cbr32-id3v2-id3v1.mp3";  // 79 frames of 576 samples
  for (int fps : {6, 12, 24, 50}) {
    SCOPED_TRACE(fps);
    int frames = int(79 * 576 / (22050.0 / fps)) + 10;
    Built b = Build("<BackgroundSound File=\"" + M(file) + "\"/><Frame Repeat=\"" + std::to_string(frames) + "\"/>",
                    fps);
    ASSERT_EQ(b.error, "");
    Tags t(b.file);
    auto blocks = t.All<TSWFSoundStreamBlock>();
    ASSERT_EQ(int(blocks.size()), frames);
    int spf = int(std::lround(22050.0 / fps));
    int64_t total = 0, bytes = 0;
    bool ended = false;
    for (size_t k = 0; k < blocks.size(); ++k) {
      auto* blk = blocks[k];
      EXPECT_EQ(blk->SampleCount % 576, 0);
      if (k == 0) {
        EXPECT_GT(blk->SampleCount, 0);
      }
      if (blk->SampleCount == 0 && blk->DataSize() == 0 && total == 79 * 576) {
        ended = true;
      } else {
        EXPECT_FALSE(ended) << "a block after the end, " << k;
      }
      if (!ended) {
        // the samples written never run ahead of the frames by a frame's worth
        EXPECT_LE(total, int64_t(k) * spf + 576) << k;
        if (total + blk->SampleCount < 79 * 576) {  // the last frames may not fill a block
          EXPECT_GE(total + blk->SampleCount, int64_t(k + 1) * spf - 576) << k;
        }
      }
      total += blk->SampleCount;
      bytes += int64_t(blk->DataSize());
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(total, 79 * 576);
    EXPECT_EQ(bytes, int64_t(ReadFile(M(file)).size()) - 119 - 128 - 182);
  }
}

// VideoFrame bodies equal those ffmpeg wrote into a movie from the same source.
TEST_F(Media, H263FramesMatchFFmpegsMovie) {
  TFlashMovie movie(0, 0, 160, 120, 12);
  TFlashVideo* video = movie.AddVideo(M("flv-flv1-mp3-mono22k.flv"));
  TSWFStreamReader ref;
  ref.LoadFromBuffer(ReadFile(fs::path(QUORRAL_CORPUS) / "tools-made" / "ffmpeg-flv1-mp3-mono22k.swf"));
  ref.ParseTags(true, true);
  size_t n = 0;
  for (auto& t : ref.Tags()) {
    auto* vf = dynamic_cast<TSWFVideoFrame*>(t->TagObject());
    if (!vf) continue;
    std::vector<uint8_t> ours;
    TBitsEngine be(ours);
    video->WriteFrameData(vf->FrameNum, be);
    be.FlushBits(true);
    ASSERT_EQ(ours.size(), vf->DataSize()) << "frame " << vf->FrameNum;
    EXPECT_TRUE(std::equal(ours.begin(), ours.end(), vf->DataPtr())) << "frame " << vf->FrameNum;
    ++n;
  }
  EXPECT_EQ(n, 24u);
}

// Screen video: each frame starts with its own frame type and the codec.
TEST_F(Media, ScreenVideoFramesKeepTheirOwnType) {
  TFlashMovie movie(0, 0, 128, 96, 8);
  TFlashVideo* video = movie.AddVideo(M("flv-flashsv-videoonly.flv"));
  EXPECT_EQ(video->MinVersion(), 7);
  ASSERT_EQ(video->FLV().FrameCount(), 8u);
  for (size_t f = 0; f < 8; ++f) {
    std::vector<uint8_t> out;
    TBitsEngine be(out);
    video->WriteFrameData(f, be);
    be.FlushBits(true);
    ASSERT_EQ(out.size(), video->FLV().GetFrame(f).Size + 1);
    EXPECT_EQ(out[0], f == 0 ? 0x13 : 0x23) << f;
  }
}

// Alpha from a mask, a colour or an index.
TEST_F(Media, AlphaSourcesGiveAlpha) {
  // an 8-bit mask of the image's size, and one of another size
  TBMPReader mask;
  mask.SetSize(70, 46, 8);
  mask.Fill(0);
  for (int y = 0; y < 46; ++y)
    for (int x = 0; x < 70; ++x) mask.SetPixelIndex(mask.StoredRow(y), x, x < 35 ? 0 : 255);
  std::vector<uint8_t> bytes;
  mask.SaveToStream(bytes);
  std::ofstream(dir_.path / "mask.bmp", std::ios::binary).write(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  TBMPReader small;
  small.SetSize(10, 10, 8);
  bytes.clear();
  small.SaveToStream(bytes);
  std::ofstream(dir_.path / "small.bmp", std::ios::binary).write(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));

  {
    Built b = Build("<Image File=\"" + M("jpeg-baseline-444.jpg") + "\" AlphaFile=\"mask.bmp\"/>");
    ASSERT_EQ(b.error, "");
    Tags t(b.file);
    auto j3 = t.All<TSWFDefineBitsJPEG3>();
    ASSERT_EQ(j3.size(), 1u);
    std::vector<uint8_t> a(70 * 46);
    uLongf n = a.size();
    ASSERT_EQ(uncompress(a.data(), &n, j3[0]->AlphaData.data(), j3[0]->AlphaData.size()), Z_OK);
    ASSERT_EQ(n, 70u * 46u);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[69], 255);
    EXPECT_EQ(a[45 * 70 + 10], 0);
  }
  {
    // the wrong size: no alpha, and a warning
    Built b = Build("<Image File=\"" + M("jpeg-baseline-444.jpg") + "\" AlphaFile=\"small.bmp\"/>");
    ASSERT_EQ(b.error, "");
    EXPECT_EQ(Tags(b.file).Codes()[0], 21);
    ASSERT_EQ(b.warnings.size(), 1u);
    EXPECT_NE(b.warnings[0].find("small.bmp"), std::string::npos);
  }
  {
    Built b = Build("<Image File=\"" + M("bmp-24bit.bmp") + "\" AlphaFile=\"mask.bmp\"/>");
    ASSERT_EQ(b.error, "");
    Tags t(b.file);
    auto* l = t.All<TSWFDefineBitsLossless>()[0];
    EXPECT_EQ(l->TagID, 36);
    std::vector<uint8_t> px(70 * 46 * 4);
    uLongf n = px.size();
    ASSERT_EQ(uncompress(px.data(), &n, l->DataPtr(), l->DataSize()), Z_OK);
    EXPECT_EQ(px[0], 0);          // left half hidden, colour black
    EXPECT_EQ(px[1], 0);
    EXPECT_EQ(px[69 * 4], 255);   // right half shown
  }
  {
    // a colour on a palette image and on a 24-bit one: those pixels vanish
    TFlashMovie movie(0, 0, 70, 46, 12);
    TFlashImage* pal = movie.AddImage(M("bmp-8bit.bmp"));
    uint32_t c = pal->Bitmap()->GetPixel(pal->Bitmap()->StoredRow(0), 0);
    uint32_t rgba = ((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16);  // alpha 0
    pal->SetAlphaColor(rgba);
    TFlashImage* rgb = movie.AddImage(M("bmp-24bit.bmp"));
    uint32_t c24 = rgb->Bitmap()->GetPixel(rgb->Bitmap()->StoredRow(0), 0);
    rgb->SetAlphaColor(((c24 >> 16) & 0xFF) | (c24 & 0xFF00) | ((c24 & 0xFF) << 16));
    movie.MakeData();
    for (TFlashImage* img : {pal, rgb}) {
      EXPECT_TRUE(img->HasAlpha);
      EXPECT_EQ(img->MinVersion(), 3);
      EXPECT_EQ(img->Bitmap()->GetAlpha(img->Bitmap()->StoredRow(0), 0), 0);
    }
  }
}

// Image fills find their image by file (one image a file, made on first use),
// by name or by id, a bitmap tag of the document too; every bitmap is
// defined before the shape that fills with it.
TEST_F(Media, ImageFillsFindTheirImages) {
  const std::string rect = "<Rectangle Width=\"35\" Height=\"23\"/>", edges = "<Edges>" + rect + "</Edges>";
  std::string body =
      "<Image IDStr=\"pic\" File=\"" + M("bmp-24bit.bmp") + "\"/>"
      "<Shape ID=\"10\">" + edges + "<ImageFill IDStr=\"pic\" Type=\"Clip\"/></Shape>"
      "<Shape ID=\"11\">" + edges + "<ImageFill File=\"" + M("bmp-24bit.bmp") + "\" Type=\"Tile\" ScaleX=\"2\" ScaleY=\"3\"/></Shape>"
      "<Shape ID=\"12\">" + edges + "<ImageFill File=\"" + M("png-rgb8.png") + "\"/></Shape>"
      "<DefineBitsLossless ID=\"20\" Width=\"4\" Height=\"2\" BitmapFormat=\"24bit\"/>"
      "<Shape ID=\"13\">" + edges + "<ImageFill ID=\"20\"/></Shape>"
      "<MorphShape ID=\"14\"><StartShape>" + rect + "</StartShape><EndShape>" + rect + "</EndShape><ImageFill IDStr=\"pic\" Type=\"Fit\"/></MorphShape><Frame/>";
  Built b = Build(body);
  ASSERT_EQ(b.error, "");
  ASSERT_TRUE(b.warnings.empty()) << b.warnings[0];
  Tags t(b.file);
  auto shapes = t.All<TSWFDefineShape>();
  ASSERT_EQ(shapes.size(), 4u);
  auto fill = [&](size_t i) { return dynamic_cast<TSWFImageFill*>(shapes[i]->FillStyles.at(0).get()); };
  struct Want {
    int bitmap, type;
    int32_t scaleX, scaleY;
  };
  const int32_t k = 240;  // 15/4096 in 16.16: a movie before version 8
  const Want want[] = {{1, 0x41, 20 << 16, 20 << 16},
                       {1, 0x40, 40 << 16, 60 << 16},
                       {5, 0x41, (20 << 16) * 35 / 70 + k, (20 << 16) * 23 / 46 + k},
                       {20, 0x41, (20 << 16) * 35 / 4 + k, (20 << 16) * 23 / 2 + k}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(fill(i), nullptr);
    EXPECT_EQ(fill(i)->BitmapId, want[i].bitmap);
    EXPECT_EQ(fill(i)->FillStyleType, want[i].type);
    EXPECT_NEAR(fill(i)->Matrix.ScaleX, want[i].scaleX, 1);
    EXPECT_NEAR(fill(i)->Matrix.ScaleY, want[i].scaleY, 1);
  }
  auto morph = t.All<TSWFDefineMorphShape>();
  ASSERT_EQ(morph.size(), 1u);
  // bitmaps first: 1 and 5 are the two image files (the shapes took 2 to 4 before
  // their ids were given), 20 the plain tag
  std::vector<int> order;
  for (auto& tag : t.reader.Tags()) {
    TSWFObject* o = tag->TagObject();
    if (auto* l = dynamic_cast<TSWFDefineBitsLossless*>(o)) order.push_back(l->CharacterId);
    if (auto* sh = dynamic_cast<TSWFDefineShape*>(o)) order.push_back(sh->ShapeId);
  }
  EXPECT_EQ(order, (std::vector<int>{1, 10, 11, 5, 12, 20, 13}));
}

// "Depth" shows an image by a rectangle of its own size filled with it, at
// XMin, YMin, in twip documents as in pixel ones.
TEST_F(Media, ImagesShownAtADepth) {
  for (bool twips : {false, true}) {
    SCOPED_TRACE(twips ? "twips" : "pixels");
    std::string unit = twips ? " SystemCoord=\"Twips\"" : "";
    fs::path xml = dir_.path / "shown.xml";
    std::ofstream(xml, std::ios::binary)
        << "<Flash XMax=\"2000\" YMax=\"2000\"" << unit << "><Image File=\"" << M("png-rgba8.png")
        << "\" Depth=\"3\" XMin=\"10\" YMin=\"7\"/><Frame/></Flash>";
    TConvertResult r = MakeExtendedSWF(xml.string(), {});
    Tags t(ReadFile(r.OutputFile));
    EXPECT_EQ(t.Codes(), (std::vector<int>{36, 22, 26, 1, 0}));
    auto* shape = t.All<TSWFDefineShape>().at(0);
    EXPECT_EQ(shape->ShapeBounds.Rect(), (TRectLTRB{0, 0, 70 * 20, 46 * 20}));
    auto* place = t.All<TSWFPlaceObject2>().at(0);
    EXPECT_EQ(place->Depth, 3);
    EXPECT_EQ(place->CharacterId, shape->ShapeId);
    const int u = twips ? 1 : 20;
    EXPECT_EQ(place->Matrix().TranslateX, 10 * u);
    EXPECT_EQ(place->Matrix().TranslateY, 7 * u);
  }
}

// Errors name the file and the element's line; nothing is written.
TEST_F(Media, BadMediaStopTheBuild) {
  std::ofstream(dir_.path / "not.tif") << "II*";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<Sound File=\"missing.wav\"/>", "missing.wav"},
      {"<Sound File=\"" + M("gif-64colors.gif") + "\"/>", "gif-64colors.gif"},
      {"<Image File=\"not.tif\"/>", "Image format \"TIF\" not supported!"},
      {"<Image File=\"" + M("bmp-24bit.bmp") + "\" AlphaFile=\"" + M("jpeg-gray.jpg") + "\"/>",
       "Image format \"JPG\" for alpha not supported!"},
      {"<Video File=\"" + M("flv-flv1-videoonly.flv") + "\" Depth=\"1\" WithSound=\"true\"/>", "no sound"},
      {"<Video File=\"" + M("flv-mp3-audioonly.flv") + "\" Depth=\"1\"/>", "flv-mp3-audioonly.flv"},
      {"<PlaceVideo IDStr=\"film\" Depth=\"1\"/>", "\"film\""},
      {"<Image/>", "File"},
      {"<BackgroundSound File=\"" + M("mp3-stereo-48000-cbr96-unsupported-rate.mp3") + "\"/>", "48000"},
  };
  for (auto& [body, what] : cases) {
    SCOPED_TRACE(body);
    Built b = Build(body);
    EXPECT_TRUE(b.file.empty());
    EXPECT_NE(b.error.find(what), std::string::npos) << b.error;
    EXPECT_NE(b.error.find("(line 3)"), std::string::npos) << b.error;
    EXPECT_FALSE(fs::exists(dir_.path / "doc_new.swf"));
  }
}

// Names, starts and the same bytes twice.
TEST_F(Media, SoundsAreStartedByName) {
  std::string body = "<Sound IDStr=\"beep\" File=\"" + M("wav-pcm-u8-mono-11025.wav") +
                     "\" Start=\"true\" LoopCount=\"3\"/><Frame/><StartSound IDStr=\"beep\" SyncStop=\"true\"/><Frame/>";
  Built b = Build(body);
  ASSERT_EQ(b.error, "");
  Tags t(b.file);
  EXPECT_EQ(t.Codes(), (std::vector<int>{14, 15, 1, 15, 1, 0}));
  auto starts = t.All<TSWFStartSound>();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0]->ID, 1);
  EXPECT_EQ(starts[0]->LoopCount(), 3);
  EXPECT_EQ(starts[1]->ID, 1);
  EXPECT_TRUE(starts[1]->SyncStop);
  EXPECT_EQ(Build(body).file, b.file);
}

}  // namespace
