// Video tags: each goes bytes -> object -> bytes, bytes -> object -> XML ->
// object -> bytes and object copy, and its element must read as listed; then
// bad bodies and external frame files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "swf/registry.h"
#include "swf/stream.h"
#include "swf/video.h"
#include "swf/xml.h"
#include "swf/xml_mapping.h"
#include "tests/swf/tag_bytes.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::testing;

namespace {

class Video : public FreshContextTest {};

TEST_F(Video, BytesXmlBytes) {
  CheckTagRoundTrips({
      {"H.263 stream, always the long header", Tag(60, {1, 0, 0x2C, 1, 0x40, 1, 0xF0, 0, 0x01, 2}, true),
       "ID=1 Width=320 Height=240 NumFrames=300 Codec=2 VideoFlagsDeblocking=0 VideoFlagsSmoothing=true", 6},
      {"screen video", Tag(60, {2, 0, 1, 0, 16, 0, 16, 0, 0x00, 3}, true),
       "ID=2 Width=16 Height=16 NumFrames=1 Codec=3 VideoFlagsDeblocking=0 VideoFlagsSmoothing=false", 7},
      {"VP6 with alpha, deblocking 3", Tag(60, {3, 0, 1, 0, 16, 0, 16, 0, 0x06, 5}, true),
       "ID=3 Width=16 Height=16 NumFrames=1 Codec=5 VideoFlagsDeblocking=3 VideoFlagsSmoothing=false", 6},
      // three bits as read: 5 must not come back as 1
      {"VP6 deblocking 5", Tag(60, {4, 0, 1, 0, 16, 0, 16, 0, 0x0B, 4}, true),
       "ID=4 Width=16 Height=16 NumFrames=1 Codec=4 VideoFlagsDeblocking=5 VideoFlagsSmoothing=true", 6},
      // the stream keeps a header form the writer would not choose
      {"short header kept from the file (ffmpeg)", Tag(60, {1, 0, 0x2C, 1, 0x40, 1, 0xF0, 0, 0x00, 2}),
       "ID=1 Width=320 Height=240 NumFrames=300 Codec=2 VideoFlagsDeblocking=0 VideoFlagsSmoothing=false", 6, {}, 0},
      {"frame", Tag(61, {1, 0, 0x2B, 1, 0x00, 0x00, 0x84, 0x00}), "ID=1 NumFrames=299 [00008400]", 6},
      {"empty frame", Tag(61, {7, 0, 0, 0}), "ID=7 NumFrames=0", 6},
  });
}

TEST_F(Video, BadInput) {
  // bodies: a frame without its two words, a stream definition cut short
  for (const Bytes& record : {Tag(61, {1, 0, 2}), Tag(60, {1, 0, 1, 0, 16, 0, 16, 0, 0}, true)}) {
    auto obj = CreateTag(record[0] >> 6 | record[1] << 2);
    TBitsEngine be(record.data() + 2, record.size() - 2);
    if ((record[0] & 0x3F) == 63) be = TBitsEngine(record.data() + 6, record.size() - 6);
    EXPECT_THROW(obj->ReadFromStream(be), EDecodeError);
  }
  // elements
  const std::vector<std::pair<const char*, const char*>> elements = {
      {"<DefineVideoStream ID='1' Width='1' Height='1' NumFrames='1' Codec='2' VideoFlagsSmoothing='0'/>",
       "VideoFlagsDeblocking"},
      {"<DefineVideoStream ID='1' Width='1' Height='1' NumFrames='1' Codec='2' VideoFlagsDeblocking='8' "
       "VideoFlagsSmoothing='0'/>",
       "VideoFlagsDeblocking"},
      {"<DefineVideoStream ID='1' Width='70000' Height='1' NumFrames='1' Codec='2' VideoFlagsDeblocking='0' "
       "VideoFlagsSmoothing='0'/>",
       "Width"},
      {"<VideoFrame ID='1'/>", "NumFrames"},
      {"<VideoFrame ID='1' NumFrames='0'>0G</VideoFrame>", "non-hex"},
  };
  TXMLReadWriteSettings settings;
  for (auto [xml, mentions] : elements) {
    SCOPED_TRACE(xml);
    pugi::xml_document doc;
    LoadXmlString(doc, xml);
    auto obj = CreateTag(TagCodeByName(doc.first_child().name()));
    try {
      obj->ReadFromXML(doc.first_child(), settings);
      ADD_FAILURE() << "read without error";
    } catch (const EConvertError& e) {
      EXPECT_NE(std::string(e.what()).find(mentions), std::string::npos) << e.what();
    }
  }
}

// One file per frame in the video folder, each holding exactly the frame's
// bytes; the words before them stay in the element.
TEST_F(Video, ExternalFramesPerKindFolder) {
  TempDir dir("quorral_video");
  TXMLReadWriteSettings settings;
  settings.ExternalKinds = 1 << mkVideo;
  settings.SingleFolder = false;
  settings.SetBaseFolder(dir.path.string());
  settings.MediaFolder = settings.BaseFolder;
  settings.VideoFolder = "frames";

  const std::vector<Bytes> frames = {{0x00, 0x00, 0x84}, {0x01}, {}};
  pugi::xml_document doc;
  std::vector<XmlNode> els;
  std::vector<Bytes> records;  // the frames view these bytes
  for (size_t i = 0; i < frames.size(); ++i) records.push_back(Tag(61, Concat({{9, 0, uint8_t(i), 0}, frames[i]})));
  for (size_t i = 0; i < frames.size(); ++i) {
    auto obj = ReadTag(records[i]);
    els.push_back(doc.append_child("VideoFrame"));
    obj->WriteToXML(els.back(), settings);
  }
  std::map<std::string, Bytes> files;
  for (auto& e : fs::directory_iterator(dir.path / "frames")) {
    std::ifstream in(e.path(), std::ios::binary);
    files[e.path().filename().string()] = Bytes(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(files, (std::map<std::string, Bytes>{{"video0.dat", frames[0]}, {"video1.dat", frames[1]}}));
  EXPECT_STREQ(els[1].attribute("File").value(), "frames/video1.dat");
  EXPECT_FALSE(els[2].attribute("File")) << "an empty frame writes no file";

  for (size_t i = 0; i < frames.size(); ++i) {
    TSWFVideoFrame back;
    back.ReadFromXML(els[i], settings);
    EXPECT_EQ(WriteTag(back), records[i]);
  }
}

// A movie of frames read from a document big enough that its data goes into
// one shared buffer: the frames view it, and after a build they view the new
// body; building twice gives the same movie.
TEST_F(Video, FramesSurviveRebuilds) {
  TempDir dir("quorral_video_doc");
  Bytes frame(300000);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 7);
  Bytes tags = Concat({Tag(60, {1, 0, 2, 0, 16, 0, 16, 0, 0, 2}, true), Tag(61, Concat({{1, 0, 0, 0}, frame})),
                       Tag(61, Concat({{1, 0, 1, 0}, frame})), {0x40, 0x00}, {0x00, 0x00}});
  Bytes movie = Concat({{'F', 'W', 'S', 8}, {0, 0, 0, 0}, {0x00}, {0x00, 0x0C, 1, 0}, tags});
  for (int i = 0; i < 4; ++i) movie[4 + size_t(i)] = uint8_t(movie.size() >> (8 * i));

  TSWFStreamReader in;
  in.LoadFromStream(movie.data(), movie.size());
  ASSERT_TRUE(in.IsValid);
  std::string xml = (dir.path / "movie.xml").string();
  in.Settings().ExternalKinds = 0;
  in.SaveToXML(xml);

  TSWFStreamReader back;
  back.Settings().ExternalKinds = 0;
  ASSERT_TRUE(back.LoadFromXML(xml, true));
  back.BuildBody();
  EXPECT_EQ(back.BodyStream(), tags);
  back.BuildBody();
  EXPECT_EQ(back.BodyStream(), tags) << "built a second time";
}

}  // namespace
