// Media blocks as standard files and back: image blocks with their odd
// markers, DefineBits images with the movie's JPEG tables, lossless bitmaps
// as PNG (refused where the PNG would lose bytes), an edited PNG of another
// size, WAVE samples, video frames as FLV; and the document round trip with
// the files replaced on disk.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "media/flv.h"
#include "swf/bitmaps.h"
#include "swf/converter.h"
#include "swf/native_media.h"
#include "swf/sounds.h"
#include "swf/stream.h"
#include "swf/video.h"
#include "tests/swf/tag_bytes.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::testing;

namespace {

Bytes Zip(const Bytes& raw, int level) {
  uLongf n = compressBound(uLong(raw.size()));
  Bytes z(n);
  EXPECT_EQ(compress2(z.data(), &n, raw.data(), uLong(raw.size()), level), Z_OK);
  z.resize(n);
  return z;
}

// A small JPEG as markers go (not decodable, but every marker well formed).
const Bytes kJpegHead = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 0x01, 0x02};
const Bytes kJpegFrame = {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x02, 0x00, 0x03, 0x01, 0x01, 0x11, 0x00};
const Bytes kJpegScan = {0xFF, 0xDA, 0x00, 0x03, 0x01, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xD9};

}  // namespace

TEST(NativeMedia, ImageBlocksBecomeFilesAndComeBack) {
  const Bytes tables = {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x03, 0x07, 0xFF, 0xD9};
  const Bytes jpeg = Concat({kJpegHead, kJpegFrame, kJpegScan});
  struct Case {
    const char* name;
    Bytes block;
    const char* ext;
    const char* joins;
  };
  const std::vector<Case> cases = {
      {"plain JPEG", jpeg, ".jpg", ""},
      {"erroneous header first", Concat({{0xFF, 0xD9, 0xFF, 0xD8}, jpeg}), ".jpg", "0"},
      {"tables, then the image", Concat({tables, jpeg}), ".jpg", "7"},
      {"both", Concat({{0xFF, 0xD9, 0xFF, 0xD8}, tables, jpeg}), ".jpg", "0 7"},
      {"bytes after the end stay", Concat({jpeg, {1, 2, 3}}), ".jpg", ""},
      {"PNG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0}, ".png", ""},
      {"GIF", {'G', 'I', 'F', '8', '9', 'a', 1}, ".gif", ""},
      {"no image", {0x12, 0x34}, "", ""},
      {"cut JPEG", Bytes(jpeg.begin(), jpeg.begin() + 20), "", ""},
      {"segment length past the end", {0xFF, 0xD8, 0xFF, 0xDB, 0x40, 0x00, 1}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file;
    std::string joins;
    EXPECT_EQ(ImageBlockToFile(c.block.data(), c.block.size(), file, joins), c.ext);
    if (!*c.ext) continue;
    EXPECT_EQ(joins, c.joins);
    if (std::string(c.ext) == ".jpg") {
      ASSERT_GE(file.size(), 2u);
      EXPECT_EQ(file[0], 0xFF);
      EXPECT_EQ(file[1], 0xD8) << "a file viewers open starts with its start marker";
    }
    Bytes back;
    ImageBlockFromFile(file, joins, back);
    EXPECT_EQ(back, c.block);
  }
  Bytes out;
  for (const char* bad : {"99", "5 2", "x"}) EXPECT_THROW(ImageBlockFromFile(jpeg, bad, out), EConvertError) << bad;
  int w = 0, h = 0;
  ASSERT_TRUE(JpegSize(jpeg.data(), jpeg.size(), w, h));
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
}

// A DefineBits image takes the tables in after its start marker and gives
// them back; tables that are no list of segments are refused, and a file
// that does not start with them (edited, with tables of its own) stays whole.
TEST(NativeMedia, JpegTablesGoIntoTheImageAndComeOut) {
  const Bytes segments = {0xFF, 0xDB, 0x00, 0x04, 0x01, 0x02, 0xFF, 0xC4, 0x00, 0x03, 0x07};
  const Bytes jpeg = Concat({kJpegHead, kJpegFrame, kJpegScan});
  const Bytes rest(jpeg.begin() + 2, jpeg.end());
  struct Case {
    const char* name;
    Bytes tables;
    bool merges;
    Bytes merged;
  };
  const std::vector<Case> cases = {
      {"tables", Concat({{0xFF, 0xD8}, segments, {0xFF, 0xD9}}), true, Concat({{0xFF, 0xD8}, segments, rest})},
      {"no tables", {}, true, jpeg},
      {"tables without segments", {0xFF, 0xD8, 0xFF, 0xD9}, true, jpeg},
      {"a scan among them", Concat({{0xFF, 0xD8}, segments, kJpegScan}), false, {}},
      {"no end marker", Concat({{0xFF, 0xD8}, segments}), false, {}},
      {"segment past the end", {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x09, 1, 0xFF, 0xD9}, false, {}},
      {"markers the other way round", Concat({{0xFF, 0xD9, 0xFF, 0xD8}, segments, {0xFF, 0xD9}}), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = jpeg;
    ASSERT_EQ(MergeJpegTables(c.tables.data(), c.tables.size(), file), c.merges);
    if (!c.merges) continue;
    EXPECT_EQ(file, c.merged);
    SplitJpegTables(c.tables.data(), c.tables.size(), file);
    EXPECT_EQ(file, jpeg);
  }
  const Bytes tables = cases[0].tables;
  Bytes edited = Concat({{0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 0x09, 0x09}, rest});
  Bytes same = edited;
  SplitJpegTables(tables.data(), tables.size(), same);
  EXPECT_EQ(same, edited) << "a file with tables of its own goes in whole";
  Bytes image = {0x12, 0x34};
  EXPECT_FALSE(MergeJpegTables(tables.data(), tables.size(), image)) << "no JPEG to merge with";
}

namespace {

// A VP6 key frame header: 4 x 7 macroblocks, shown as 4 x 7.
const Bytes kVp6Key = {0x00, 0x46, 0x04, 0x07, 0x04, 0x07, 0x11};

// A Sorenson H.263 picture header: size code 0 and 1 carry the size in 8 or 16 bits each.
Bytes H263(int sizeCode, int type, int width = 100, int height = 50) {
  Bytes out;
  TBitsEngine w(out);
  w.WriteBits(1, 17);
  w.WriteBits(0, 5);
  w.WriteBits(7, 8);
  w.WriteBits(uint32_t(sizeCode), 3);
  if (sizeCode <= 1) {
    int bits = sizeCode == 0 ? 8 : 16;
    w.WriteBits(uint32_t(width), bits);
    w.WriteBits(uint32_t(height), bits);
  }
  w.WriteBits(uint32_t(type), 2);
  w.WriteBits(0x2A5, 11);
  w.FlushBits(true);
  return out;
}

}  // namespace

// Each codec's frames go into FLV video tags that the FLV reader indexes
// with the frame type a player seeks by, and come back to the same bytes.
TEST(NativeMedia, VideoFramesThroughFlv) {
  struct Case {
    const char* name;
    int codec;
    Bytes frame;
    int frameType;  // 1 key, 2 inter, 3 disposable
  };
  const std::vector<Case> cases = {
      {"H.263 intra", 2, H263(2, 0), 1},
      {"H.263 inter", 2, H263(3, 1), 2},
      {"H.263 disposable", 2, H263(6, 2), 3},
      {"H.263 8-bit size", 2, H263(0, 0), 1},
      {"H.263 16-bit size", 2, H263(1, 1), 2},
      {"VP6 key", 4, kVp6Key, 1},
      {"VP6 inter", 4, {0x80, 0x12}, 2},
      {"VP6 alpha key", 5, Concat({{0x00, 0x00, 0x07}, kVp6Key}), 1},
      {"VP6 alpha inter", 5, {0x00, 0x00, 0x01, 0x80, 0x55}, 2},
      {"screen video key", 3, {0x13, 0x10, 0x64, 0x10, 0x32, 9}, 1},
      {"screen video 2 inter", 6, {0x26, 0x10, 0x64, 0x10, 0x32}, 2},
  };
  // the reader takes the picture size from a key frame first
  auto keyFrame = [&](int codec) {
    for (const auto& c : cases)
      if (c.codec == codec && c.frameType == 1) return c.frame;
    return Bytes{0x16, 0x10, 0x64, 0x10, 0x32};
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFlvWriter w(c.codec, 100, 50, 12);
    const Bytes key = keyFrame(c.codec);
    ASSERT_TRUE(w.Add(key.data(), key.size(), 0));
    ASSERT_TRUE(w.Add(c.frame.data(), c.frame.size(), 6));
    Bytes file = w.Finish();
    TFLVData flv("frames.flv", file.data(), file.size());
    ASSERT_EQ(flv.FrameCount(), 2u);
    EXPECT_EQ(flv.Codec, c.codec);
    EXPECT_TRUE(flv.Warnings.empty());
    const TVFrame& f = flv.GetFrame(1);
    EXPECT_EQ(f.FrameType(), c.frameType);
    EXPECT_EQ(f.Timestamp, 500u) << "frame 6 at 12 frames a second";
    if (c.codec == 4 || c.codec == 5) {
      EXPECT_EQ(file[f.Offset], 0xCE) << "the picture is 12 and 14 pixels short of whole macroblocks";
    }
    TFlvFrames back = FlvFrames(file.data(), file.size());
    EXPECT_EQ(back.Codec, c.codec);
    ASSERT_EQ(back.Frames.size(), 2u);
    auto frame = [&](size_t k) {
      auto [at, size] = back.Frames[k];
      return Bytes(file.begin() + long(at), file.begin() + long(at + size));
    };
    EXPECT_EQ(frame(0), key);
    EXPECT_EQ(frame(1), c.frame);
  }
  for (int codec : {0, 1, 7, 12}) EXPECT_FALSE(TFlvWriter::Holds(codec)) << codec;
  TFlvWriter screen(3, 8, 8, 12);
  const Bytes bare = {0x10, 0x08, 0x10, 0x08};  // no frame byte before the packet
  EXPECT_FALSE(screen.Add(bare.data(), bare.size(), 0));
  EXPECT_FALSE(screen.Add(nullptr, 0, 0));

  TFlvWriter h263(2, 100, 50, 12), vp6(4, 100, 50, 12);
  const Bytes picture = H263(2, 0), vp6Frame = kVp6Key;
  h263.Add(picture.data(), picture.size(), 0);
  vp6.Add(vp6Frame.data(), vp6Frame.size(), 0);
  Bytes one = h263.Finish(), other = vp6.Finish();
  const size_t firstTag = 13 + 11 + size_t(one[14]) * 65536 + one[15] * 256 + one[16] + 4;  // after the script tag
  Bytes mixed = Concat({one, Bytes(other.begin() + long(firstTag), other.end())});
  Bytes h264 = one;
  h264[firstTag + 11] = 0x17;
  struct Bad {
    const char* name;
    Bytes file;
  };
  for (const Bad& b : {Bad{"not an FLV", {'F', 'W', 'S', 1, 1, 0, 0, 0, 9}},
                       Bad{"header size past the end", {'F', 'L', 'V', 1, 1, 0, 0, 0, 99}},
                       Bad{"two codecs", mixed}, Bad{"H.264", h264},
                       Bad{"cut in a tag", Bytes(one.begin(), one.end() - 6)}}) {
    SCOPED_TRACE(b.name);
    EXPECT_THROW(FlvFrames(b.file.data(), b.file.size()), EDecodeError);
  }
}

// Each kind of lossless bitmap goes to a PNG and comes back to the same zlib
// data; what a PNG cannot give back exactly is refused.
TEST(NativeMedia, LosslessBitmapsThroughPng) {
  struct Case {
    const char* name;
    TLosslessBitmap image;
    Bytes raw;
    int level;
    bool converts;
  };
  // 3 x 2 pixels; rows of 8-bit and 15-bit pixels are padded to 4 bytes
  const Bytes palette3 = {10, 20, 30, 40, 50, 60};
  const Bytes palette4 = {10, 20, 30, 255, 64, 32, 16, 128};
  const Bytes indices = {0, 1, 0, 0, 1, 1, 0, 0};
  const Bytes pix15 = {0x7C, 0x00, 0x03, 0xE0, 0x00, 0x1F, 0, 0, 0x00, 0x00, 0x7F, 0xFF, 0x12, 0x34, 0, 0};
  const Bytes xrgb = {0, 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0, 13, 14, 15, 0, 255, 255, 255};
  const Bytes argb = {255, 1, 2, 3, 128, 64, 32, 0, 0, 0, 0, 0, 10, 5, 5, 10, 255, 255, 255, 255, 1, 1, 0, 1};
  Bytes xrgb255 = xrgb;
  for (size_t i = 0; i < xrgb255.size(); i += 4) xrgb255[i] = 255;
  const std::vector<Case> cases = {
      {"8-bit, RGB table", {3, 3, 2, 1, false}, Concat({palette3, indices}), 9, true},
      {"8-bit, RGBA table", {3, 3, 2, 1, true}, Concat({palette4, indices}), 6, true},
      {"15-bit", {4, 3, 2, 0, false}, pix15, 1, true},
      {"24-bit", {5, 3, 2, 0, false}, xrgb, 9, true},
      {"32-bit premultiplied", {5, 3, 2, 0, true}, argb, 6, true},
      {"no compression", {5, 3, 2, 0, false}, xrgb, 0, true},
      {"padding not zero", {3, 3, 2, 1, false}, Concat({palette3, {0, 1, 0, 9, 1, 1, 0, 0}}), 9, false},
      {"index past the table", {3, 3, 2, 1, false}, Concat({palette3, {0, 2, 0, 0, 1, 1, 0, 0}}), 9, false},
      {"colour above its alpha", {5, 3, 2, 0, true}, Concat({{10, 200, 0, 0}, Bytes(argb.begin() + 4, argb.end())}), 6, false},
      {"15-bit top bit set", {4, 3, 2, 0, false}, Concat({{0x80, 0}, Bytes(pix15.begin() + 2, pix15.end())}), 6, false},
      {"unused byte 255 in all", {5, 3, 2, 0, false}, xrgb255, 6, true},
      {"unused byte not the same in all", {5, 3, 2, 0, false}, Concat({{255}, Bytes(xrgb.begin() + 1, xrgb.end())}), 6, false},
      {"data shorter than the pixels", {5, 3, 2, 0, false}, Bytes(xrgb.begin(), xrgb.end() - 4), 6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes z = Zip(c.raw, c.level);
    Bytes png;
    int level = -1;
    TLosslessBitmap image = c.image;
    ASSERT_EQ(LosslessToPng(image, z.data(), z.size(), png, level), c.converts);
    if (!c.converts) continue;
    EXPECT_EQ(level, c.level);
    TLosslessBitmap back{c.image.Format, 1, 1, 0, c.image.Alpha, image.Unused};
    Bytes z2;
    LosslessFromPng(png, level, back, z2);
    EXPECT_EQ(z2, z);
    EXPECT_EQ(back.Format, c.image.Format);
    EXPECT_EQ(back.Width, 3);
    EXPECT_EQ(back.Height, 2);
    EXPECT_EQ(back.ColorTableSize, c.image.ColorTableSize);
  }
  // data whose zlib form spans many pieces, at levels tried after others of
  // their hint, and cut short at its end: found, or refused
  TLosslessBitmap large{5, 400, 300, 0, false};
  Bytes pixels;
  uint32_t seed = 1;
  for (int i = 0; i < 400 * 300; ++i) {
    seed = seed * 1103515245u + 12345u;
    pixels.insert(pixels.end(), {0, uint8_t(seed >> 28), uint8_t(i / 400), uint8_t(seed >> 29)});
  }
  for (int at : {8, 7, 4, 0}) {
    SCOPED_TRACE(at);
    const Bytes z = Zip(pixels, at);
    ASSERT_GT(z.size(), 40000u);
    Bytes png, z2;
    int level = -1;
    TLosslessBitmap image = large;
    ASSERT_TRUE(LosslessToPng(image, z.data(), z.size(), png, level));
    LosslessFromPng(png, level, image, z2);
    EXPECT_EQ(z2, z);
    Bytes changed = z;
    changed[changed.size() - 5] ^= 1;  // the checksum: inflating finds it, deflating does not make it
    EXPECT_FALSE(LosslessToPng(image, changed.data(), changed.size(), png, level));
  }
  // zlib data no level gives back: kept as it is
  z_stream s{};
  ASSERT_EQ(deflateInit2(&s, 9, Z_DEFLATED, 15, 9, Z_FILTERED), Z_OK);
  Bytes odd(256);
  s.next_in = const_cast<Bytef*>(xrgb.data());
  s.avail_in = uInt(xrgb.size());
  s.next_out = odd.data();
  s.avail_out = uInt(odd.size());
  ASSERT_EQ(deflate(&s, Z_FULL_FLUSH), Z_OK);
  ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  odd.resize(s.total_out);
  deflateEnd(&s);
  Bytes png;
  int level;
  TLosslessBitmap rgb{5, 3, 2, 0, false};
  EXPECT_FALSE(LosslessToPng(rgb, odd.data(), odd.size(), png, level));

  // not a PNG at all
  TLosslessBitmap im;
  Bytes z;
  EXPECT_THROW(LosslessFromPng(Bytes{'G', 'I', 'F', '8', '9', 'a'}, 6, im, z), EDecodeError);
  Bytes cut;
  const Bytes z6 = Zip(xrgb, 6);
  ASSERT_TRUE(LosslessToPng(rgb, z6.data(), z6.size(), cut, level));
  cut.resize(cut.size() / 2);
  EXPECT_THROW(LosslessFromPng(cut, 6, im, z), EDecodeError);
}

TEST(NativeMedia, AlphaPlaneThroughGreyPng) {
  const Bytes plane = {0, 64, 128, 255, 1, 2};
  const Bytes z = Zip(plane, 9);
  Bytes png, back;
  int level = -1;
  ASSERT_TRUE(AlphaToPng(z.data(), z.size(), 3, 2, png, level));
  AlphaFromPng(png, level, 3, 2, back);
  EXPECT_EQ(back, z);
  EXPECT_FALSE(AlphaToPng(z.data(), z.size(), 2, 2, png, level)) << "a plane of another size";
  EXPECT_THROW(AlphaFromPng(png, level, 4, 2, back), EDecodeError);
}

TEST(NativeMedia, SamplesThroughWave) {
  for (size_t n : {0u, 1u, 7u, 1000u}) {
    SCOPED_TRACE(n);
    Bytes samples(n);
    for (size_t i = 0; i < n; ++i) samples[i] = uint8_t(i * 37);
    Bytes wav, back;
    PcmToWav(samples.data(), samples.size(), 22050, 16, 2, wav);
    EXPECT_EQ(wav.size() % 2, 0u) << "chunks are padded to even sizes";
    int rate = 0, bits = 0, channels = 0;
    PcmFromWav(wav, back, rate, bits, channels);
    EXPECT_EQ(back, samples);
    EXPECT_EQ(rate, 22050);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(channels, 2);
  }
  Bytes wav, out;
  PcmToWav(nullptr, 0, 11025, 8, 1, wav);
  Bytes adpcm = wav;
  adpcm[20] = 2;  // MS ADPCM
  int r, b, c;
  for (const Bytes& bad : {Bytes{'R', 'I', 'F', 'F'}, adpcm, Bytes(wav.begin(), wav.begin() + 36)})
    EXPECT_THROW(PcmFromWav(bad, out, r, b, c), EDecodeError);
}

// The document with its files on disk: written, read back to the same tags,
// then with the files replaced by others.
class NativeDocument : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quorral-native-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A movie of a 3 x 2 32-bit bitmap, a PCM sound and binary data.
  Bytes Movie() {
    const Bytes argb = {255, 1, 2, 3, 128, 64, 32, 0, 0, 0, 0, 0, 10, 5, 5, 10, 255, 255, 255, 255, 1, 1, 0, 1};
    Bytes lossless = Concat({{1, 0, 5, 3, 0, 2, 0}, Zip(argb, 9)});
    Bytes sound = {2, 0, 0x3A, 4, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};  // 22 kHz 16-bit mono, 4 samples
    Bytes binary = {3, 0, 0, 0, 0, 0, 'd', 'a', 't', 'a'};
    Bytes body = Concat({Tag(36, lossless, true), Tag(14, sound), Tag(87, binary), kShowFrame, kEnd});
    return MovieOf(body, 10);
  }

  std::string ToDocument(const Bytes& movie) {
    TSWFStreamReader r;
    r.LoadFromStream(movie.data(), movie.size());
    auto& s = r.Settings();
    s.ExternalKinds = 78;
    s.NativeMedia = true;
    s.SetBaseFolder(dir_.string());
    s.FilePrefix = "movie_";
    std::string doc = (dir_ / "movie.xml").string();
    r.SaveToXML(doc);
    return doc;
  }

  Bytes Body(const std::string& doc) {
    TSWFStreamReader r;
    std::vector<std::string> warnings;
    r.OnWarning = [&](const std::string& w) { warnings.push_back(w); };
    EXPECT_TRUE(r.LoadFromXML(doc, true));
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    r.BuildBody();
    return r.BodyStream();
  }

  fs::path dir_;
};

TEST_F(NativeDocument, FilesComeBackToTheSameTagsAndEditsAreTaken) {
  const Bytes movie = Movie();
  std::string doc = ToDocument(movie);
  for (const char* f : {"movie_image0.png", "movie_sound1.wav", "movie_notident2.bin"})
    EXPECT_TRUE(fs::exists(dir_ / f)) << f;
  TSWFStreamReader original;
  original.LoadFromStream(movie.data(), movie.size());
  EXPECT_EQ(Body(doc), original.BodyStream());

  // a bigger image without alpha in place of the PNG: size and pixels follow the file
  TLosslessBitmap big{5, 40, 30, 0, false};
  Bytes pixels;
  for (int i = 0; i < 40 * 30; ++i) pixels.insert(pixels.end(), {0, uint8_t(i), 0x80, 0xFF});
  Bytes png;
  int level;
  Bytes z = Zip(pixels, 6);
  ASSERT_TRUE(LosslessToPng(big, z.data(), z.size(), png, level));
  std::ofstream(dir_ / "movie_image0.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  Bytes edited = Body(doc);
  TSWFStreamReader r;
  r.BodyStream() = edited;
  r.ParseTags(true, false);
  auto* bitmap = dynamic_cast<TSWFDefineBitsLossless*>(r.TagInfo(0).TagObject());
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->BitmapWidth, 40);
  EXPECT_EQ(bitmap->BitmapHeight, 30);
  EXPECT_EQ(bitmap->BitmapFormat, 5);
  // opaque pixels keep their colours; alpha 255 in the premultiplied form
  uLongf n = 40 * 30 * 4;
  Bytes raw(n);
  ASSERT_EQ(uncompress(raw.data(), &n, bitmap->DataPtr(), uLong(bitmap->DataSize())), Z_OK);
  EXPECT_EQ(Bytes(raw.begin() + 4, raw.begin() + 8), (Bytes{255, 1, 0x80, 0xFF}));

  // a sound file at another rate sets the fields
  Bytes wav;
  Bytes samples(100, 7);
  PcmToWav(samples.data(), samples.size(), 44100, 8, 2, wav);
  std::ofstream(dir_ / "movie_sound1.wav", std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()));
  r.BodyStream() = Body(doc);
  r.ParseTags(true, false);
  auto* sound = dynamic_cast<TSWFDefineSound*>(r.TagInfo(1).TagObject());
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(sound->SoundRate, 3);
  EXPECT_FALSE(sound->SoundSize);
  EXPECT_TRUE(sound->SoundType);
  EXPECT_EQ(sound->SampleCount, 50u);
  EXPECT_EQ(sound->DataSize(), 100u);
}

TEST_F(NativeDocument, AFileThatIsNotWhatItsNameSaysIsAnErrorNamingIt) {
  std::string doc = ToDocument(Movie());
  struct Case {
    const char* file;
    const char* content;
    const char* message;
  };
  for (const Case& c : {Case{"movie_image0.png", "GIF89a not a png", "movie_image0.png: not a PNG image"},
                        Case{"movie_sound1.wav", "RIFF", "movie_sound1.wav: not a WAVE file"}}) {
    SCOPED_TRACE(c.file);
    ToDocument(Movie());
    std::ofstream(dir_ / c.file) << c.content;
    TSWFStreamReader r;
    std::vector<std::string> warnings;
    r.OnWarning = [&](const std::string& w) { warnings.push_back(w); };
    r.LoadFromXML(doc, true);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(c.message), std::string::npos) << warnings[0];
  }
}

// Tags whose media one file holds for many: a DefineBits image with the
// movie's JPEG tables, a video stream's frames (one in a sprite), a PCM
// stream in the main timeline and another in a sprite.
class NativeStreams : public NativeDocument {
protected:
  Bytes StreamMovie() {
    const Bytes tables = {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x03, 0x07, 0xFF, 0xD9};
    const Bytes image = Concat({{1, 0}, kJpegHead, kJpegFrame, kJpegScan});
    auto frame = [](uint8_t stream, uint8_t n, const Bytes& data) { return Tag(61, Concat({{stream, 0, n, 0}, data})); };
    auto block = [](const Bytes& samples) { return Tag(19, samples, true); };
    // 11 kHz 16-bit mono (format 3); the sprite's 5.5 kHz 8-bit stereo (format 0)
    const Bytes head = {0x06, 0x36, 2, 0}, spriteHead = {0x00, 0x01, 2, 0};
    Bytes sprite = Concat({{4, 0, 1, 0}, Tag(45, spriteHead), block({9, 8, 7, 6}), frame(2, 2, H263(3, 1)), kShowFrame,
                           kEnd});
    Bytes body = Concat({Tag(8, tables), Tag(6, image), Tag(60, {2, 0, 3, 0, 100, 0, 50, 0, 0, 2}, true),
                         Tag(60, {3, 0, 1, 0, 16, 0, 16, 0, 0, 7}, true), Tag(18, head), frame(2, 0, H263(2, 0)),
                         block({1, 2, 3, 4}), kShowFrame, frame(2, 1, H263(3, 1)), frame(3, 0, {1, 2, 3}),
                         block({5, 6, 7}), block({8, 9, 10, 11, 12, 13}), Tag(39, sprite), kShowFrame, kEnd});
    return MovieOf(body, 8);
  }

  // The file an element of the document names.
  fs::path FileOf(const std::string& doc, const char* xpath) {
    pugi::xml_document d;
    EXPECT_TRUE(d.load_file(doc.c_str()));
    return dir_ / d.select_node(xpath).node().attribute("File").value();
  }

  static void Put(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
};

TEST_F(NativeStreams, OneFileForManyTagsComesBackToTheSameTags) {
  const Bytes movie = StreamMovie();
  std::string doc = ToDocument(movie);
  std::map<std::string, int> kinds;
  for (auto& e : fs::directory_iterator(dir_)) ++kinds[e.path().extension().string()];
  EXPECT_EQ(kinds[".jpg"], 1);
  EXPECT_EQ(kinds[".flv"], 1) << "the codec-7 stream has none";
  EXPECT_EQ(kinds[".wav"], 2);
  EXPECT_EQ(kinds[".dat"], 3) << "the tables, the odd block, the codec-7 frame";
  TSWFStreamReader original;
  original.LoadFromStream(movie.data(), movie.size());
  EXPECT_EQ(Body(doc), original.BodyStream());

  std::ifstream in(doc);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* note : {"<VideoFrame ID=\"2\" NumFrames=\"2\" FileFrame=\"2\"", "<SoundStreamBlock FileSamples=\"3\"",
                           "a block that is no whole number of samples", "its frames kept as they are"})
    EXPECT_NE(text.find(note), std::string::npos) << note;

  // the image opens alone: the tables sit after its start marker
  std::ifstream jpg(FileOf(doc, "//DefineBits"), std::ios::binary);
  Bytes jpeg((std::istreambuf_iterator<char>(jpg)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Bytes(jpeg.begin(), jpeg.begin() + 9), (Bytes{0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x03, 0x07, 0xFF, 0xDB}));
}

// Files replaced on disk: another sample format sets the stream head; files
// that hold fewer samples or frames than their tags take are errors naming
// them, more samples a warning; a JPEG with tables of its own goes in whole.
TEST_F(NativeStreams, EditedFilesAreTakenOrNamedInTheError) {
  struct Case {
    const char* name;
    const char* element;
    std::function<Bytes()> file;
    const char* message;  // "" for none
  };
  auto wav = [](size_t bytes, int rate, int bits, int channels) {
    Bytes samples(bytes, 0x40), out;
    PcmToWav(samples.data(), samples.size(), rate, bits, channels, out);
    return out;
  };
  auto flvOf = [](size_t frames) {
    TFlvWriter w(2, 100, 50, 12);
    const Bytes f = H263(2, 0);
    for (size_t i = 0; i < frames; ++i) w.Add(f.data(), f.size(), uint16_t(i));
    return w.Finish();
  };
  const std::vector<Case> cases = {
      {"other sample format", "/SWF/SoundStreamHead", [&] { return wav(10, 22050, 8, 2); }, ""},
      {"fewer samples", "/SWF/SoundStreamHead", [&] { return wav(8, 11025, 16, 1); }, "ends before the 3 samples"},
      {"more samples", "/SWF/SoundStreamHead", [&] { return wav(14, 11025, 16, 1); }, "2 sample(s) after the last block"},
      {"samples no movie plays", "//SoundStreamHead2", [&] { return wav(4, 48000, 8, 2); }, "a movie plays"},
      {"fewer frames", "//DefineVideoStream[@ID='2']", [&] { return flvOf(2); }, "holds 2 video frame(s), not 3"},
      {"no FLV", "//DefineVideoStream[@ID='2']", [] { return Str("FLV?", false); }, "not an FLV file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string doc = ToDocument(StreamMovie());
    fs::path file = FileOf(doc, c.element);
    Put(file, c.file());
    TSWFStreamReader r;
    std::vector<std::string> warnings;
    r.OnWarning = [&](const std::string& w) { warnings.push_back(w); };
    r.LoadFromXML(doc, true);
    if (!*c.message) {
      EXPECT_TRUE(warnings.empty()) << warnings.front();
      r.BuildBody();
      TSWFStreamReader back;
      back.BodyStream() = r.BodyStream();
      back.ParseTags(true, false);
      auto* head = dynamic_cast<TSWFSoundStreamHead*>(back.TagInfo(4).TagObject());
      ASSERT_NE(head, nullptr);
      EXPECT_EQ(head->StreamSoundRate, 2);
      EXPECT_FALSE(head->StreamSoundSize);
      EXPECT_TRUE(head->StreamSoundType);
      auto* first = dynamic_cast<TSWFSoundStreamBlock*>(back.TagInfo(6).TagObject());
      ASSERT_NE(first, nullptr);
      EXPECT_EQ(first->DataSize(), 4u) << "two samples of two bytes";
      continue;
    }
    bool named = false;
    for (auto& w : warnings) named |= w.find(file.filename().string()) != std::string::npos && w.find(c.message) != std::string::npos;
    EXPECT_TRUE(named) << (warnings.empty() ? "no warning" : warnings.front());
  }

  std::string doc = ToDocument(StreamMovie());
  const Bytes own = Concat({{0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 0x09, 0x09}, Bytes(kJpegFrame), kJpegScan});
  Put(FileOf(doc, "//DefineBits"), own);
  TSWFStreamReader back;
  back.BodyStream() = Body(doc);
  back.ParseTags(true, false);
  auto* bits = dynamic_cast<TSWFDefineBits*>(back.TagInfo(1).TagObject());
  ASSERT_NE(bits, nullptr);
  Bytes written;
  TBitsEngine w(written);
  bits->WriteTagBody(w);
  EXPECT_EQ(written, Concat({{1, 0}, own}));
}

// An FLV file put in place of the one written: the stream takes the file's
// codec, picture size (onMetaData's, else the first frame's header) and frame
// count, its frames take the file's; frames the file lacks are left out with
// an error naming it, frames past the last one the document names with a
// warning. The movie goes through the command line's conversion.
TEST_F(NativeStreams, AReplacedFlvGivesTheStreamItsSizeFramesAndCount) {
  auto frame = [](uint8_t n, const Bytes& data) { return Tag(61, Concat({{1, 0, n, 0}, data})); };
  // 3 frames of a stream that says it has 9
  const Bytes movie = MovieOf(Concat({Tag(60, {1, 0, 9, 0, 100, 0, 50, 0, 0, 2}, true), frame(0, H263(2, 0)), kShowFrame,
                                      frame(1, H263(2, 1)), kShowFrame, frame(2, H263(2, 1)), kShowFrame, kEnd}),
                              8);
  auto flv = [](int codec, int width, int height, const std::vector<Bytes>& frames, bool meta) {
    TFlvWriter w(codec, width, height, 12);
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(w.Add(frames[i].data(), frames[i].size(), uint16_t(i)));
    Bytes file = w.Finish();
    if (!meta) {
      size_t script = 11 + (size_t(file[14]) << 16 | size_t(file[15]) << 8 | file[16]) + 4;
      file.erase(file.begin() + 13, file.begin() + long(13 + script));
    }
    return file;
  };
  const Bytes vp6 = kVp6Key, screen = {0x13, 0x01, 0x40, 0x01, 0x20, 7};
  struct Case {
    const char* name;
    Bytes file;
    std::vector<Bytes> frames;  // what the movie's frames hold
    int codec, width, height, numFrames;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"more frames, size from onMetaData", {}, std::vector<Bytes>(5, H263(0, 0, 64, 48)), 2, 64, 48, 5,
       "2 video frame(s) after the last one a VideoFrame names are left out"},
      {"fewer frames, size from the picture header", {}, {H263(3, 0), H263(3, 1)}, 2, 176, 144, 2,
       "holds 2 video frame(s), not 3"},
      {"as many frames: the document's count stands; VP6 whole macroblocks less the adjustment", {},
       {vp6, vp6, vp6}, 4, 108, 52, 9, ""},
      {"screen video", {}, std::vector<Bytes>(4, screen), 3, 320, 288, 4, "1 video frame(s) after the last one"},
  };
  std::vector<Case> all = cases;
  all[0].file = flv(2, 64, 48, all[0].frames, true);
  all[1].file = flv(2, 100, 50, all[1].frames, false);
  all[2].file = flv(4, 108, 52, all[2].frames, false);
  all[3].file = flv(3, 1, 1, all[3].frames, false);

  // the file as written keeps the stream's own count, and its own size,
  // which the frames' headers (352 x 288) do not give
  TSWFStreamReader original;
  original.LoadFromStream(movie.data(), movie.size());
  std::string doc = ToDocument(movie);
  EXPECT_EQ(Body(doc), original.BodyStream());
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    doc = ToDocument(movie);
    fs::path file = FileOf(doc, "//DefineVideoStream");
    Put(file, c.file);
    std::vector<std::string> warnings;
    TConvertCallbacks cb;
    cb.Warning = [&](const std::string& w) { warnings.push_back(w); };
    std::string out = (dir_ / "out.swf").string();
    MakeSWF(doc, cb, out);
    if (*c.message) {
      bool named = false;
      for (auto& w : warnings) named |= w.find(file.filename().string()) != std::string::npos && w.find(c.message) != std::string::npos;
      EXPECT_TRUE(named) << (warnings.empty() ? "no warning" : warnings.front());
    } else {
      EXPECT_TRUE(warnings.empty()) << warnings.front();
    }

    TSWFStreamReader back;
    back.LoadFromFile(out);
    back.ParseTags(true, false);
    auto* stream = dynamic_cast<TSWFDefineVideoStream*>(back.TagInfo(0).TagObject());
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Codec, c.codec);
    EXPECT_EQ(stream->Width, c.width);
    EXPECT_EQ(stream->Height, c.height);
    EXPECT_EQ(stream->NumFrames, c.numFrames);
    size_t frames = 0;
    for (size_t i = 1; i < back.TagCount(); ++i) {
      auto* f = dynamic_cast<TSWFVideoFrame*>(back.TagInfo(i).TagObject());
      if (!f) continue;
      ASSERT_LT(frames, c.frames.size());
      EXPECT_EQ(f->FrameNum, frames);
      EXPECT_EQ(Bytes(f->DataPtr(), f->DataPtr() + f->DataSize()), c.frames[frames]);
      ++frames;
    }
    EXPECT_EQ(frames, std::min<size_t>(3, c.frames.size()));
  }
}
