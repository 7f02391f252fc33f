// The FLV index: codecs and picture sizes, frame and audio entries, the
// bounded AMF0 metadata, and broken files.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "media/flv.h"
#include "tests/media/media_helpers.h"

using namespace quorral;
using namespace quorral::testing;

namespace {

// Reads an FLV held in memory under the name t.flv, which every error message begins with.
TFLVData Flv(const Bytes& b) { return TFLVData("t.flv", b.data(), b.size()); }

// Runs f and returns the EMediaError message, or the text no error if nothing threw; other
// exceptions pass through.
std::string FlvError(const std::function<void()>& f) {
  try {
    f();
  } catch (const EMediaError& e) {
    return e.what();
  }
  return "no error";
}

// The VideoFrame bodies (after stream id and frame number) of an uncompressed SWF.
std::vector<Bytes> VideoFrames(const Bytes& swf) {
  std::vector<Bytes> frames;
  // The SWF header is 8 bytes (signature, version, length); the frame RECT follows, its top 5 bits
  // giving the bit width of each of its four fields.
  size_t nbits = swf[8] >> 3;
  // Skips the RECT, rounded up to whole bytes, then the 4 bytes of frame rate and frame count.
  // Example: nbits 15 gives (5 + 60 + 7) / 8 = 9 bytes, so pos = 21.
  size_t pos = 8 + (5 + 4 * nbits + 7) / 8 + 4;
  while (pos + 2 <= swf.size()) {
    // Each tag header is a little-endian 16-bit word: tag code in the top 10 bits, length in the
    // low 6, where 63 means a 32-bit length follows.
    uint16_t h = uint16_t(swf[pos] | (swf[pos + 1] << 8));
    pos += 2;
    size_t len = h & 63;
    if (len == 63) {
      len = swf[pos] | (swf[pos + 1] << 8) | (size_t(swf[pos + 2]) << 16) | (size_t(swf[pos + 3]) << 24);
      pos += 4;
    }
    // Code 61 is VideoFrame; the body is copied from pos + 4 to the tag's end.
    if ((h >> 6) == 61) frames.emplace_back(swf.begin() + long(pos + 4), swf.begin() + long(pos + len));
    // Code 0 is the End tag.
    if ((h >> 6) == 0) break;
    pos += len;
  }
  return frames;
}

TEST(FLVReader, FramesMatchWhatFFmpegPutInItsSWF) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
  TFLVData v(MediaPath("flv-flv1-mp3-mono22k.flv"));
  Bytes swf = ReadAll(std::string(QUORRAL_CORPUS) + "/tools-made/ffmpeg-flv1-mp3-mono22k.swf");
  // FWS marks an uncompressed SWF, which VideoFrames needs to walk the tags directly.
  ASSERT_EQ(std::string(swf.begin(), swf.begin() + 3), "FWS");
  std::vector<Bytes> want = VideoFrames(swf);
  ASSERT_EQ(want.size(), 24u);
  ASSERT_EQ(v.FrameCount(), 24u);
  for (size_t i = 0; i < 24; ++i) {
    const TVFrame& f = v.GetFrame(i);
    // Offset and Size address each frame's body inside FileData, without the tag's one-byte video
    // header; these bytes must equal the SWF VideoFrame body.
    EXPECT_EQ(Bytes(v.FileData() + f.Offset, v.FileData() + f.Offset + f.Size), want[i]) << "frame " << i;
  }
}

TEST(FLVReader, EachFrameKeepsItsOwnFrameType) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
  TFLVData v(MediaPath("flv-flashsv-videoonly.flv"));
  // Only the first frame is a key frame (type 1); every later one is an inter frame (type 2).
  EXPECT_EQ(v.GetFrame(0).FrameType(), 1);
  for (size_t i = 1; i < v.FrameCount(); ++i) EXPECT_EQ(v.GetFrame(i).FrameType(), 2) << i;
  EXPECT_EQ(v.FrameRate, 0x0800);  // 8 fps
  // The file has 8 frames, so index 8 is out of range and throws.
  EXPECT_THROW(v.GetFrame(8), EMediaError);
}

TEST(FLVReader, AudioEntries) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
  TFLVData v(MediaPath("flv-flv1-mp3-mono22k.flv"));
  // Header byte 0x2A splits as format 2 in the top four bits, rate 2 in the next two, then size 1
  // and type 0 in the last two bits.
  EXPECT_EQ(v.SoundHeader.SoundFormat(), 2);
  EXPECT_EQ(v.SoundHeader.SoundRate(), 2);
  EXPECT_EQ(v.SoundHeader.SoundSize(), 1);
  EXPECT_EQ(v.SoundHeader.SoundType(), 0);
  // The top 11 bits of the stored MPEG header are the all-ones frame sync.
  EXPECT_EQ(v.SoundHeader.MPEGHeader >> 21, 0x7FFu);
  const TVFrame& a = v.GetAudioFrame(0);
  // An entry's Offset points past the one-byte audio header at the MPEG frame itself, so 12 bytes
  // back is the tag header's type byte and 11 back its 24-bit DataSize.
  EXPECT_EQ(BE32(v.FileData() + a.Offset), v.SoundHeader.MPEGHeader);
  EXPECT_EQ(v.FileData()[a.Offset - 12] & 0x1F, 8);               // the tag's type
  EXPECT_EQ(BE24(v.FileData() + a.Offset - 11), a.Size + 1);      // DataSize - 1
  // Indexes past the end wrap: count + 1 returns the very entry at 1.
  EXPECT_EQ(&v.GetAudioFrame(v.AudioFrameCount() + 1), &v.GetAudioFrame(1));
  uint32_t seen = 0;
  // VideoFramesSeen never decreases across the entries and ends at the file's 24 frames.
  for (size_t i = 0; i < v.AudioFrameCount(); ++i) {
    EXPECT_GE(v.GetAudioFrame(i).VideoFramesSeen, seen);
    seen = v.GetAudioFrame(i).VideoFramesSeen;
  }
  EXPECT_EQ(seen, 24u);
  TFLVData none(MediaPath("flv-flv1-videoonly.flv"));
  EXPECT_NE(FlvError([&] { none.GetAudioFrame(0); }).find("has no audio"), std::string::npos);
}

// A Sorenson H.263 key frame's first bytes: frame type 1, codec 2, then the
// picture header up to the size fields.
Bytes H263(uint8_t sizeCode, int w = 0, int h = 0) {
  // Layout: tag byte 0x12 (frame type 1, codec 2), 17-bit start code, 5-bit version, 8-bit
  // temporal reference, 3-bit size code.
  Bytes d;
  TBitsEngine be(d);
  be.WriteByte(0x12);
  be.WriteBits(1, 17);  // picture start code
  be.WriteBits(0, 5);
  be.WriteBits(0, 8);
  be.WriteBits(sizeCode, 3);
  // Only size codes 0 and 1 carry explicit width and height, in 8 or 16 bits; other codes take
  // their size from the code, as the cases below show (2 gives 352 × 288).
  int bits = sizeCode == 0 ? 8 : sizeCode == 1 ? 16 : 0;
  be.WriteBits(uint32_t(w), bits);
  be.WriteBits(uint32_t(h), bits);
  be.WriteBits(0, 16);  // the rest of the picture
  be.FlushBits(true);
  return d;
}

TEST(FLVReader, PictureSizes) {
  struct Case {
    const char* name;
    Bytes data;
    int w, h;
  };
  // Screen video: 0x30 0x80 as a 16-bit word 0x3080 keeps the low 12 bits, 0x080 = 128 wide;
  // 0x3060 gives 96 high. VP6: 9 and 12 macroblocks of 16 pixels give 144 high, 192 wide.
  const Case cases[] = {
      {"H.263 code 2", H263(2), 352, 288},
      {"H.263 code 3", H263(3), 176, 144},
      {"H.263 code 6", H263(6), 160, 120},
      {"H.263 code 0", H263(0, 200, 150), 200, 150},
      {"H.263 code 1", H263(1, 640, 480), 640, 480},
      {"screen video", {0x13, 0x30, 0x80, 0x30, 0x60}, 128, 96},
      {"screen video 2", {0x16, 0x30, 0x80, 0x30, 0x60}, 128, 96},
      {"VP6 from macroblocks", {0x14, 0x00, 0x00, 0x06, 9, 12, 9, 12}, 192, 144},
      {"VP6 with coefficient offset", {0x14, 0x00, 0x01, 0x06, 0, 0, 9, 12, 9, 12}, 192, 144},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes f = FLVHeader(1);
    FLVTag(f, 9, 0, c.data);
    TFLVData v = Flv(f);
    EXPECT_EQ(v.Width, c.w);
    EXPECT_EQ(v.Height, c.h);
    EXPECT_EQ(v.FrameCount(), 1u);
    // Frame Size leaves out the one-byte video tag header.
    EXPECT_EQ(v.GetFrame(0).Size, c.data.size() - 1);
  }
}

// A script tag with onMetaData holding `entries` (name, marker, value bytes) and a count field.
Bytes MetaTag(uint32_t count, const Bytes& entries, bool endMark = true) {
  // AMF0: string marker 2 with 16-bit length and onMetaData, ECMA array marker 8 with its 32-bit
  // count, the entries, and unless endMark is false an empty name plus object end marker 9.
  Bytes d = {2};
  PutBE16(d, 10);
  PutStr(d, "onMetaData");
  d.push_back(8);
  PutBE32(d, count);
  d.insert(d.end(), entries.begin(), entries.end());
  if (endMark) PutBytes(d, {0, 0, 9});
  return d;
}
// Appends a named AMF0 number: 16-bit name length, name, marker 0, then the IEEE double big-endian
// as two 32-bit halves.
void Number(Bytes& b, const char* name, double v) {
  PutBE16(b, uint32_t(std::strlen(name)));
  PutStr(b, name);
  b.push_back(0);
  uint64_t u;
  std::memcpy(&u, &v, 8);
  PutBE32(b, uint32_t(u >> 32));
  PutBE32(b, uint32_t(u));
}

TEST(FLVReader, MetadataSizesVP6AndKeyframes) {
  Bytes e;
  // keyframes with 300 entries each: the full count is read, what follows stays aligned
  PutBE16(e, 9);
  PutStr(e, "keyframes");
  // Marker 3 opens an object holding two strict arrays (marker 10) of 300 numbers each.
  e.push_back(3);
  for (const char* arr : {"filepositions", "times"}) {
    PutBE16(e, uint32_t(std::strlen(arr)));
    PutStr(e, arr);
    e.push_back(10);
    PutBE32(e, 300);
    for (int i = 0; i < 300; ++i) {
      Bytes n;
      Number(n, "", i * 10.0);
      // Drops the empty name's two length bytes, leaving marker and double as a strict array
      // element is written.
      e.insert(e.end(), n.begin() + 2, n.end());
    }
  }
  // Ends the keyframes object; width and height after it are found only if the arrays were
  // consumed exactly.
  PutBytes(e, {0, 0, 9});
  Number(e, "width", 320);
  Number(e, "height", 240);
  Bytes f = FLVHeader(1);
  FLVTag(f, 18, 0, MetaTag(0, e));
  FLVTag(f, 9, 0, {0x14, 0x00, 0x00, 0x06, 9, 12, 9, 12});
  TFLVData v = Flv(f);
  ASSERT_TRUE(v.MetaData);
  // The metadata's 320 × 240 is kept over the 192 × 144 the VP6 frame would give.
  EXPECT_EQ(v.Width, 320);
  EXPECT_EQ(v.Height, 240);
  auto* kf = dynamic_cast<const TFLVKeyFramesObjectData*>(v.MetaData->Get(mkKeyFrames));
  ASSERT_TRUE(kf);
  EXPECT_EQ(kf->FilePositions.size(), 300u);
  // Element 299 was written as 299 × 10.
  EXPECT_EQ(kf->FilePositions[299], 2990u);
  EXPECT_EQ(kf->Times.size(), 300u);
  EXPECT_TRUE(v.Warnings.empty());
}

TEST(FLVReader, AMF0LengthsPastTheTagStopThere) {
  // Each entry claims more than the tag holds: name length 0xFFF0, a string of 0xFFFF bytes, a
  // strict array of 0x7FFFFFFF elements, 3000 nested object markers; none has an end mark.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"name longer than the tag", {0xFF, 0xF0, 'a'}},
      {"string longer than the tag", {0, 1, 'a', 2, 0xFF, 0xFF, 'x'}},
      {"strict array count past the tag", {0, 1, 'a', 10, 0x7F, 0xFF, 0xFF, 0xFF, 0}},
      {"deep nesting", Bytes(3000, 3)},
  };
  for (const auto& [name, entries] : cases) {
    SCOPED_TRACE(name);
    Bytes f = FLVHeader(1);
    Bytes meta = MetaTag(1, entries, false);
    FLVTag(f, 18, 0, meta);
    Bytes after;
    Number(after, "width", 5);
    FLVTag(f, 9, 0, {0x13, 0x30, 0x80, 0x30, 0x60});
    TFLVData v = Flv(f);
    EXPECT_EQ(v.FrameCount(), 1u) << "the tag after the script is still read";
    // 128 comes from the screen-video frame, so no width was taken from the broken metadata.
    EXPECT_EQ(v.Width, 128);
  }
  // count 0: read up to the end mark
  Bytes e;
  Number(e, "duration", 2.5);
  Number(e, "framerate", 12);
  Bytes f = FLVHeader(1);
  FLVTag(f, 18, 0, MetaTag(0, e));
  TFLVData v = Flv(f);
  ASSERT_TRUE(v.MetaData);
  // Only the two numbers become items; the absent width gives nullptr.
  EXPECT_EQ(v.MetaData->Items.size(), 2u);
  EXPECT_EQ(v.MetaData->Get(mkFrameRate)->AsInteger(), 12);
  EXPECT_EQ(v.MetaData->Get(mkWidth), nullptr);
}

TEST(FLVReader, BrokenFiles) {
  struct Case {
    const char* name;
    Bytes file;
    const char* error;
  };
  auto withVideo = [](const Bytes& data) {
    Bytes f = FLVHeader(1);
    FLVTag(f, 9, 0, data);
    return f;
  };
  // Size code 1 needs 8 + 17 + 5 + 8 + 3 + 32 = 73 bits; 6 bytes end inside the 16-bit width.
  Bytes cutCustom = H263(1, 640, 480);
  cutCustom.resize(6);
  Bytes badHeader = FLVHeader(1);
  // Byte 8 is the low byte of the header's 32-bit data offset, here 200, past the end of the file.
  badHeader[8] = 200;
  const Case cases[] = {
      {"not FLV", Bytes(20, 'x'), "not an FLV file"},
      {"version 2", FLVHeader(1, 2), "FLV version 2 not supported"},
      {"header size past the file", badHeader, "header size 200"},
      {"H.263 header cut", withVideo({0x12, 0, 0}), "too short for its picture header"},
      {"H.263 custom size cut", withVideo(cutCustom), "too short for its picture header"},
      {"H.263 size code 7", withVideo(H263(7)), "size code 7"},
      {"screen video header cut", withVideo({0x13, 0x30}), "too short for its picture header"},
      {"VP6 header cut", withVideo({0x14, 0, 0}), "VP6 video tag too short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string m = FlvError([&] { Flv(c.file); });
    // rfind at position 0 checks that the message starts with the file name.
    EXPECT_EQ(m.rfind("t.flv: ", 0), 0u) << m;
    EXPECT_NE(m.find(c.error), std::string::npos) << m;
  }
  // a tag whose DataSize runs past the end is left out with a warning
  Bytes f = FLVHeader(5);
  FLVTag(f, 9, 0, {0x13, 0x30, 0x80, 0x30, 0x60});
  // This tag's DataSize says 5000 while only 4 body bytes follow; it is dropped and the first
  // frame kept.
  FLVTag(f, 9, 40, {0x23, 1, 2, 3}, 5000);
  TFLVData v = Flv(f);
  EXPECT_EQ(v.FrameCount(), 1u);
  ASSERT_EQ(v.Warnings.size(), 1u);
  EXPECT_NE(v.Warnings[0].find("says 5000 bytes"), std::string::npos) << v.Warnings[0];
  // empty video tags are no frames; empty audio tags no entries
  Bytes g = FLVHeader(5);
  FLVTag(g, 9, 0, {});
  FLVTag(g, 8, 0, {});
  TFLVData w = Flv(g);
  EXPECT_EQ(w.FrameCount(), 0u);
  EXPECT_EQ(w.AudioFrameCount(), 0u);
  EXPECT_NE(FlvError([&] { w.CheckVideo(); }).find("has no video"), std::string::npos);
  // an unknown video codec is refused by name when used
  TFLVData h = Flv(withVideo({0x17, 0, 0, 0, 0}));
  EXPECT_EQ(FlvError([&] { h.CheckVideo(); }), "t.flv: video codec H.264 not supported in SWF");
}

TEST(FLVReader, AudioFormats) {
  struct Case {
    uint8_t header;
    size_t entries;
    int unsupported;
  };
  // A header byte's top four bits are the sound format: 1, 6 and 0 give one entry per tag; 10 and
  // 11 give none and are recorded in UnsupportedAudioFormat, which is -1 otherwise.
  for (Case c : {Case{0x1A, 2, -1}, Case{0x6A, 2, -1}, Case{0x0E, 2, -1}, Case{0xAF, 0, 10}, Case{0xB2, 0, 11}}) {
    SCOPED_TRACE(int(c.header));
    Bytes f = FLVHeader(4);
    FLVTag(f, 8, 0, {c.header, 1, 2, 3});
    FLVTag(f, 8, 20, {c.header, 4, 5});
    TFLVData v = Flv(f);
    EXPECT_EQ(v.AudioFrameCount(), c.entries);
    EXPECT_EQ(v.UnsupportedAudioFormat, c.unsupported);
    if (c.entries) {
      // The second tag's 3-byte body minus its header byte.
      EXPECT_EQ(v.GetAudioFrame(1).Size, 2u);
    }
  }
}

}  // namespace
