// Videos played on timelines: a VideoFrame and a placement each frame, from
// the frame the video is placed in, looping or not, in the movie and in
// sprites; the FLV's sound streamed with the pictures; stream sounds of
// sprites; decoded back by our own reader.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "builder/convert.h"
#include "builder/display.h"
#include "builder/media.h"
#include "media/flv.h"
#include "swf/display.h"
#include "swf/sounds.h"
#include "swf/sprites.h"
#include "swf/video.h"
#include "tests/builder/built_movie.h"
#include "tests/swf/tag_bytes.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::testing;

namespace {

const fs::path kMedia = fs::path(QUORRAL_CORPUS) / "tools-made" / "media";

std::string M(const std::string& name) { return (kMedia / name).string(); }

struct Built {
  std::vector<uint8_t> file;
  std::vector<std::string> warnings;
  std::string error;
};

class Video : public FreshContextTest {
protected:
  TempDir dir_{"video"};

  Built Build(const std::string& body, int fps = 12) {
    Built b;
    fs::path xml = dir_.path / "doc.xml";
    fs::remove(dir_.path / "doc_new.swf");
    std::ofstream(xml, std::ios::binary) << "<?xml version=\"1.0\"?>\n<Flash XMax=\"200\" YMax=\"150\" FPS=\"" << fps
                                         << "\">\n" << body << "\n</Flash>\n";
    TConvertCallbacks cb;
    cb.Warning = [&](const std::string& m) { b.warnings.push_back(m); };
    try {
      TConvertResult r = MakeExtendedSWF(xml.string(), cb);
      std::ifstream in(r.OutputFile, std::ios::binary);
      b.file.assign(std::istreambuf_iterator<char>(in), {});
    } catch (const std::exception& e) {
      b.error = e.what();
    }
    return b;
  }
};

// A timeline's tags, frame by frame: the video frame number shown in each
// frame (-1 none), the placements of the video, and the stream's tags.
struct Timeline {
  std::vector<int> videoFrames;
  std::vector<TSWFPlaceObject2*> places;
  std::vector<int> placeFrames;
  std::vector<TSWFSoundStreamBlock*> blocks;
  std::vector<int> blockFrames;
  std::vector<TSWFSoundStreamHead*> heads;
  int frames = 0;

  explicit Timeline(const std::vector<TSWFObject*>& tags) {
    int shown = -1;
    for (TSWFObject* t : tags) {
      if (auto* vf = dynamic_cast<TSWFVideoFrame*>(t)) shown = vf->FrameNum;
      if (auto* p = dynamic_cast<TSWFPlaceObject2*>(t)) {
        places.push_back(p);
        placeFrames.push_back(frames);
      }
      if (auto* b = dynamic_cast<TSWFSoundStreamBlock*>(t)) {
        blocks.push_back(b);
        blockFrames.push_back(frames);
      }
      if (auto* h = dynamic_cast<TSWFSoundStreamHead*>(t)) heads.push_back(h);
      if (t->TagID == 1) {
        videoFrames.push_back(shown);
        shown = -1;
        ++frames;
      }
    }
  }
};

std::vector<TSWFObject*> TopTags(Tags& t) {
  std::vector<TSWFObject*> v;
  for (auto& e : t.reader.Tags()) v.push_back(e->TagObject());
  return v;
}

std::vector<TSWFObject*> SpriteTags(Tags& t) {
  std::vector<TSWFObject*> v;
  for (auto* s : t.All<TSWFDefineSprite>())
    for (auto& c : s->ControlTags) v.push_back(c.get());
  return v;
}

// The frame numbers shown: `start` frames without, then 0, 1, ... (modulo
// `count` when looping) until `frames`.
std::vector<int> Expected(int frames, int start, int count, bool loop) {
  std::vector<int> v(size_t(frames), -1);
  for (int f = start; f < frames; ++f)
    if (loop || f - start < count) v[size_t(f)] = (f - start) % count;
  return v;
}

// One VideoFrame a frame from the frame the video is placed in: placed with
// ratio 0 (and the element's position) first, then moved on by its ratio.
TEST_F(Video, OneVideoFrameAFrame) {
  const std::string flv = M("flv-flv1-videoonly.flv");  // 20 frames
  struct Case {
    const char* name;
    std::string body;
    bool sprite;
    int frames, start;
    bool loop;
  };
  const std::vector<Case> cases = {
      {"Video with a depth", "<Video File=\"" + flv + "\" Depth=\"2\" X=\"5\" Y=\"6\"/><Frame Repeat=\"25\"/>", false,
       25, 0, true},
      {"PlaceVideo at frame 2, not looping",
       "<Video IDStr=\"film\" File=\"" + flv + "\"/><Frame Repeat=\"2\"/>"
       "<PlaceVideo IDStr=\"film\" Depth=\"2\" X=\"5\" Y=\"6\" Loop=\"false\"/><Frame Repeat=\"25\"/>",
       false, 27, 2, false},
      {"in a sprite from its frame 3",
       "<Video IDStr=\"film\" File=\"" + flv + "\"/><Sprite ID=\"50\" Depth=\"1\"><Frame Repeat=\"3\"/>"
       "<PlaceVideo IDStr=\"film\" Depth=\"2\" X=\"5\" Y=\"6\" Loop=\"false\"/><Frame Repeat=\"30\"/></Sprite><Frame/>",
       true, 33, 3, false},
      {"looping in a sprite",
       "<Video ID=\"9\" File=\"" + flv + "\"/><Sprite Depth=\"1\">"
       "<PlaceVideo ID=\"9\" Depth=\"2\" X=\"5\" Y=\"6\"/><Frame Repeat=\"45\"/></Sprite><Frame/>",
       true, 45, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built b = Build(c.body, 10);
    ASSERT_EQ(b.error, "");
    EXPECT_TRUE(b.warnings.empty()) << b.warnings[0];
    Tags t(b.file);
    EXPECT_GE(t.reader.Version, 6);
    auto streams = t.All<TSWFDefineVideoStream>();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]->NumFrames, 20);
    Timeline tl(c.sprite ? SpriteTags(t) : TopTags(t));
    EXPECT_EQ(tl.frames, c.frames);
    EXPECT_EQ(tl.videoFrames, Expected(c.frames, c.start, 20, c.loop));
    // the video's own placements: the first places it, the others move it
    std::vector<TSWFPlaceObject2*> video;
    std::vector<int> at;
    for (size_t i = 0; i < tl.places.size(); ++i)
      if (tl.places[i]->Depth == 2) {
        video.push_back(tl.places[i]);
        at.push_back(tl.placeFrames[i]);
      }
    int shown = c.loop ? c.frames - c.start : 20;
    ASSERT_EQ(int(video.size()), shown);
    EXPECT_EQ(at[0], c.start);
    EXPECT_TRUE(video[0]->HasCharacter);
    EXPECT_FALSE(video[0]->Move);
    EXPECT_EQ(video[0]->CharacterId, streams[0]->ID);
    EXPECT_EQ(video[0]->Ratio(), 0);
    EXPECT_EQ(video[0]->Matrix().TranslateX, 100);
    EXPECT_EQ(video[0]->Matrix().TranslateY, 120);
    for (size_t i = 1; i < video.size(); ++i) {
      EXPECT_TRUE(video[i]->Move);
      EXPECT_FALSE(video[i]->HasCharacter);
      EXPECT_EQ(video[i]->Ratio(), int(i % 20));
    }
  }
}

struct SoundCase {
  const char* file;
  int fps;
  int headCode, format, rateCode;
  bool sprite;
};

// The FLV's sound streams with its pictures: one head when the video is
// placed, blocks before the frames' ShowFrames, every audio byte once. MP3
// blocks hold whole frames and never run more than one MP3 frame ahead of
// the pictures, also when a frame is shorter than an MP3 frame.
TEST_F(Video, SoundStreamsWithThePictures) {
  const std::vector<SoundCase> cases = {
      {"flv-flv1-mp3-mono22k.flv", 12, 18, 2, 2, false},
      {"flv-flv1-mp3-mono22k.flv", 60, 18, 2, 2, false},  // 368 samples a frame, 576 an MP3 frame
      {"flv-flv1-mp3-mono22k.flv", 12, 18, 2, 2, true},
      {"flv-flv1-nellymoser-mono22k.flv", 8, 45, 6, 2, false},
      {"flv-flv1-adpcm-mono22k.flv", 12, 18, 1, 2, false},
  };
  for (const SoundCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.fps) + (c.sprite ? " in a sprite" : ""));
    TFLVData flv(M(c.file));
    const int frames = int(flv.FrameCount()) * (c.fps / 8 + 2);
    std::string place = "<PlaceVideo IDStr=\"film\" Depth=\"1\" WithSound=\"true\" Loop=\"false\"/>";
    std::string timeline = "<Frame/>" + place + "<Frame Repeat=\"" + std::to_string(frames - 1) + "\"/>";
    std::string body = "<Video IDStr=\"film\" File=\"" + M(c.file) + "\"/>" +
                       (c.sprite ? "<Sprite Depth=\"3\">" + timeline + "</Sprite><Frame/>" : timeline);
    Built b = Build(body, c.fps);
    ASSERT_EQ(b.error, "");
    Tags t(b.file);
    Timeline tl(c.sprite ? SpriteTags(t) : TopTags(t));
    ASSERT_EQ(tl.heads.size(), 1u);
    TSWFSoundStreamHead* head = tl.heads[0];
    EXPECT_EQ(head->TagID, c.headCode);
    EXPECT_EQ(head->StreamSoundCompression, c.format);
    EXPECT_EQ(head->StreamSoundRate, c.rateCode);
    const int spf = int(std::lround(22050.0 / c.fps));
    EXPECT_EQ(head->StreamSoundSampleCount, spf);
    ASSERT_FALSE(tl.blocks.empty());
    EXPECT_EQ(tl.blockFrames[0], 1);
    // the sound ends with the pictures
    uint64_t audio = 0;
    const uint32_t end = c.format == 2 ? uint32_t(flv.FrameCount() * 1000 / c.fps) : UINT32_MAX;
    for (size_t i = 0; i < flv.AudioFrameCount(); ++i)
      if (flv.GetAudioFrame(i).Timestamp < end) audio += flv.GetAudioFrame(i).Size;
    uint64_t bytes = 0;
    for (auto* blk : tl.blocks) bytes += blk->DataSize();
    if (c.format == 2) {
      // blocks carry their sample count and seek before the frames
      int64_t total = 0;
      for (size_t k = 0; k < tl.blocks.size(); ++k) {
        EXPECT_EQ(tl.blockFrames[k], int(k) + 1);
        EXPECT_EQ(tl.blocks[k]->SampleCount % 576, 0);
        EXPECT_EQ(tl.blocks[k]->SeekSamples, int64_t(k) * spf - total) << k;
        EXPECT_LE(total, int64_t(k) * spf + 576) << k;
        total += tl.blocks[k]->SampleCount;
        bytes -= 4;
      }
      EXPECT_GT(tl.blocks[0]->SampleCount, 0);
      if (spf < 576) {
        EXPECT_EQ(tl.blocks[1]->SampleCount, 0);  // the stream waits for the pictures
      }
      // the stream runs as long as its frames last
      EXPECT_NEAR(double(total), double(tl.blocks.size()) * spf, 576 + spf);
    } else if (c.format == 1) {
      // ADPCM packets each start their own code size: one a block
      EXPECT_EQ(tl.blocks.size(), flv.AudioFrameCount());
    }
    if (c.format == 2) {
      // whole MP3 frames, as far as the pictures go
      EXPECT_NEAR(double(bytes), double(audio), 2 * 110);
    } else {
      EXPECT_EQ(bytes, audio);
    }
  }
}

// A sprite's stream sound: its head first in the sprite, then a block before
// each ShowFrame from the frame the element stands in until the samples are out.
TEST_F(Video, SpritesStreamSounds) {
  Built b = Build("<Sprite ID=\"5\" Depth=\"1\"><Frame/><BackgroundSound File=\"" + M("wav-pcm-s16-mono-22050.wav") +
                  "\" WaveCompressBit=\"0\"/><Frame Repeat=\"20\"/></Sprite><Frame/>");
  ASSERT_EQ(b.error, "");
  Tags t(b.file);
  Timeline tl(SpriteTags(t));
  ASSERT_EQ(tl.heads.size(), 1u);
  EXPECT_EQ(tl.heads[0]->TagID, 45);
  EXPECT_EQ(tl.heads[0]->StreamSoundCompression, 0);
  EXPECT_EQ(tl.heads[0]->StreamSoundSampleCount, 1838);
  auto* sprite = t.All<TSWFDefineSprite>().at(0);
  EXPECT_EQ(sprite->ControlTags.at(0)->TagID, 45);
  ASSERT_EQ(tl.blocks.size(), 12u);  // 1 s at 12 frames a second
  for (size_t k = 0; k < tl.blocks.size(); ++k) EXPECT_EQ(tl.blockFrames[k], int(k) + 1);
  EXPECT_EQ(tl.blocks[0]->DataSize(), 1838u * 2);
}

// A copied sprite plays the same videos and stream sound.
TEST_F(Video, CopiedSpritesKeepTheirVideos) {
  TFlashMovie movie(0, 0, 200, 150, 12);
  TFlashVideo* video = movie.AddVideo(M("flv-flv1-mp3-mono22k.flv"));
  TFlashSprite* a = movie.AddSprite();
  a->ShowFrame(2);
  TFlashPlaceVideo* p = a->PlaceVideo(video, 1);
  p->WithSound = true;
  p->Loop = false;
  a->ShowFrame(30);
  TFlashSprite* b = movie.AddSprite();
  b->Assign(*a);
  b->SetCharacterId(a->GetCharacterId());
  std::vector<uint8_t> one, two;
  TBitsEngine e1(one), e2(two);
  a->WriteToStream(e1);
  b->WriteToStream(e2);
  ASSERT_EQ(b->PlaceVideoList().size(), 1u);
  EXPECT_EQ(b->PlaceVideoList()[0]->StartFrame, 2u);
  EXPECT_GT(one.size(), 30000u);
  EXPECT_EQ(one, two);
}

// What a timeline cannot stream, or a video it cannot find, is an error of
// the element or of the build; the same document gives the same bytes.
TEST_F(Video, BadPlacementsAndSameBytes) {
  const std::string mp3 = M("flv-flv1-mp3-mono22k.flv"), wav = M("wav-pcm-s16-mono-22050.wav");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<BackgroundSound File=\"" + wav + "\"/><Video File=\"" + mp3 + "\" Depth=\"1\" WithSound=\"true\"/><Frame/>",
       "streams one"},
      {"<Video File=\"" + mp3 + "\" Depth=\"1\" WithSound=\"true\"/><Video File=\"" + mp3 +
       "\" Depth=\"2\" WithSound=\"true\"/><Frame/>", "streams one"},
      {"<Sprite><BackgroundSound File=\"" + wav + "\"/><PlaceVideo ID=\"1\" Depth=\"1\"/></Sprite>", "character 1 is no video"},
      {"<Sprite><PlaceVideo IDStr=\"nothing\" Depth=\"1\"/></Sprite>", "\"nothing\""},
      {"<Video File=\"" + M("flv-h264-aac-unsupported.flv") + "\" Depth=\"1\"/>", "H.264"},
  };
  for (auto& [body, what] : cases) {
    SCOPED_TRACE(body);
    Built b = Build(body);
    EXPECT_TRUE(b.file.empty());
    EXPECT_NE(b.error.find(what), std::string::npos) << b.error;
  }
  std::string doc = "<Video IDStr=\"v\" File=\"" + mp3 + "\"/><Sprite Depth=\"1\"><PlaceVideo IDStr=\"v\" Depth=\"1\" "
                    "WithSound=\"true\"/><Frame Repeat=\"30\"/></Sprite><Frame/>";
  Built one = Build(doc), two = Build(doc);
  ASSERT_EQ(one.error, "");
  EXPECT_EQ(one.file, two.file);
  // the movie's frame rate is not the video's: said, and played a picture a frame
  Built slow = Build("<Video File=\"" + mp3 + "\" Depth=\"1\"/><Frame/>", 30);
  ASSERT_EQ(slow.warnings.size(), 1u);
  EXPECT_NE(slow.warnings[0].find("frames per second"), std::string::npos) << slow.warnings[0];
}

}  // namespace
