// Sound tags: each goes bytes -> object -> bytes, bytes -> object -> XML ->
// object -> bytes and object copy, and its element must read as listed. Then
// the stream-sound format handed from head to blocks, the XML reading rules,
// external files, bad bodies, and the corpus movies that carry sound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "swf/registry.h"
#include "swf/sounds.h"
#include "swf/stream.h"
#include "swf/video.h"
#include "swf/xml.h"
#include "swf/xml_mapping.h"
#include "tests/swf/corpus_tags.h"
#include "tests/swf/tag_bytes.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::testing;

namespace {

// A movie whose stream-sound format so far is `format`.
TTagContext StreamFormat(int format) {
  TTagContext ctx;
  ctx.StreamSoundFormat = format;
  return ctx;
}

class Sounds : public FreshContextTest {};

TEST_F(Sounds, BytesXmlBytes) {
  const Bytes pcm = {0x01, 0x02, 0xFE, 0xFF};
  const Bytes mp3 = {0xFF, 0xFB, 0x90, 0x64, 0x00};
  CheckTagRoundTrips({
      {"uncompressed 44 kHz 16-bit stereo", Tag(14, Concat({{1, 0, 0x3F}, {2, 0, 0, 0}, pcm})),
       "ID=1 SoundFormat=3 SoundRate=3 SoundSize=true SoundType=true SampleCount=2 [0102FEFF]", 4},
      {"MP3 keeps its seek word out of the data", Tag(14, Concat({{2, 0, 0x2A}, {0x80, 0x04, 0, 0}, {0x40, 0x02}, mp3})),
       "ID=2 SoundFormat=2 SoundRate=2 SoundSize=true SoundType=false SampleCount=1152 SeekSamples=576 [FFFB906400]", 4},
      {"ADPCM", Tag(14, Concat({{3, 0, 0x14}, {0xFF, 0xFF, 0xFF, 0xFF}, {9}})),
       "ID=3 SoundFormat=1 SoundRate=1 SoundSize=false SoundType=false SampleCount=4294967295 [09]", 1},
      {"Nellymoser without data", Tag(14, {4, 0, 0x60, 0, 0, 0, 0}),
       "ID=4 SoundFormat=6 SoundRate=0 SoundSize=false SoundType=false SampleCount=0", 6},

      {"plain start", Tag(15, {7, 0, 0x00}), "ID=7 SyncStop=false SyncNoMultiple=false", 1},
      {"every field and two envelope points",
       Tag(15, Concat({{8, 0, 0x3F}, {0x10, 0, 0, 0}, {0x20, 0, 0, 0}, {3, 0}, {2},
                       {0, 0, 0, 0}, {0, 0x80, 0xFF, 0x7F},
                       {0x44, 0xAC, 0, 0}, {0xFF, 0xFF, 0, 0}})),
       "ID=8 SyncStop=true SyncNoMultiple=true LoopCount=3 InPoint=16 OutPoint=32 "
       "Envelope(Pos44=0 LeftLevel=32768 RightLevel=32767) Envelope(Pos44=44100 LeftLevel=65535 RightLevel=0)",
       1},
      // freehep writes zero in- and out-points under set flags: the flags read
      // false, yet the tag must come back as it was
      {"zero points under set flags (freehep)", Tag(15, {0x0D, 0x00, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00}),
       "ID=13 SyncStop=false SyncNoMultiple=false LoopCount=1 ExtraFlags=3", 1},
      {"envelope flag over no points", Tag(15, {5, 0, 0x08, 0}),
       "ID=5 SyncStop=false SyncNoMultiple=false ExtraFlags=8", 1},
      {"reserved bits", Tag(15, {5, 0, 0xE0}), "ID=5 SyncStop=true SyncNoMultiple=false ExtraFlags=192", 1},
      {"StartSound2 by class", Tag(89, Concat({Str("snd.Boom"), {0x10}})),
       "ClassName=snd.Boom SyncStop=false SyncNoMultiple=true", 9},

      {"ADPCM head (freehep)", Tag(18, {0x00, 0x30, 0xCC, 0x01}),
       "Playback(SoundRate=0 SoundSize=false SoundType=false) "
       "Stream(SoundCompression=3 SoundRate=0 SoundSize=false SoundType=false SampleCount=460)",
       1},
      {"MP3 head (ffmpeg)", Tag(45, {0x0A, 0x2A, 0x2D, 0x07, 0x00, 0x00}),
       "Playback(SoundRate=2 SoundSize=true SoundType=false) "
       "Stream(SoundCompression=2 SoundRate=2 SoundSize=true SoundType=false SampleCount=1837 LatencySeek=0)",
       4},
      {"MP3 head with a latency", Tag(18, {0x0F, 0x2F, 0x80, 0x04, 0xFF, 0xFF}),
       "Playback(SoundRate=3 SoundSize=true SoundType=true) "
       "Stream(SoundCompression=2 SoundRate=3 SoundSize=true SoundType=true SampleCount=1152 LatencySeek=65535)",
       4},
      {"MP3 head of four bytes", Tag(18, {0x0A, 0x2A, 0x40, 0x02}),
       "Playback(SoundRate=2 SoundSize=true SoundType=false) "
       "Stream(SoundCompression=2 SoundRate=2 SoundSize=true SoundType=false SampleCount=576 NoLatencySeek=true)",
       4},
      {"reserved nibble set by Flash", Tag(45, {0x26, 0x00, 0x00, 0x00}),
       "Playback(SoundRate=1 SoundSize=true SoundType=false Reserved=2) "
       "Stream(SoundCompression=0 SoundRate=0 SoundSize=false SoundType=false SampleCount=0)",
       3},
      {"Nellymoser head 2", Tag(45, {0x02, 0x62, 0x00, 0x01}),
       "Playback(SoundRate=0 SoundSize=true SoundType=false) "
       "Stream(SoundCompression=6 SoundRate=0 SoundSize=true SoundType=false SampleCount=256)",
       6},

      {"block of an ADPCM stream", Tag(19, {0x11, 0x22, 0x33}, true), "[112233]", 1, StreamFormat(1)},
      {"block of an MP3 stream", Tag(19, Concat({{0x80, 0x04, 0xFB, 0xFF}, mp3}), true),
       "SampleCount=1152 SeekSamples=-5 [FFFB906400]", 1, StreamFormat(2)},
      {"empty MP3 block", Tag(19, {0, 0, 0, 0}, true), "SampleCount=0 SeekSamples=0", 1, StreamFormat(2)},
  });
}

// Blocks take the format of the last head before them; a block before any
// head is plain data. Built as a movie, so the stream does the handing on.
TEST_F(Sounds, StreamFormatIsHandedToTheBlocks) {
  const Bytes mp3Block = Tag(19, {0x80, 0x04, 0x00, 0x00, 0xFF, 0xFB}, true);
  const Bytes body = Concat({mp3Block,                                   // before any head
                             Tag(45, {0x0A, 0x2A, 0x80, 0x04, 0, 0}), mp3Block,  // MP3 head
                             Tag(18, {0x00, 0x30, 0x80, 0x04}), mp3Block,        // ADPCM head
                             {0x00, 0x00}});
  Bytes movie = MovieOf(body);

  TSWFStreamReader r;
  r.LoadFromStream(movie.data(), movie.size());
  ASSERT_TRUE(r.IsValid);
  r.ParseTags(true, true);
  ASSERT_EQ(r.TagCount(), 6u);
  std::vector<int> formats;
  for (size_t i : {0, 2, 4}) {
    auto* b = dynamic_cast<TSWFSoundStreamBlock*>(r.TagInfo(i).TagObject());
    ASSERT_NE(b, nullptr) << "tag " << i << " stayed raw";
    formats.push_back(b->StreamSoundCompression);
  }
  EXPECT_EQ(formats, (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(static_cast<TSWFSoundStreamBlock*>(r.TagInfo(2).TagObject())->SampleCount, 1152);

  // through XML and back: every block decides by its own attributes
  r.Settings().ExternalKinds = 0;
  auto doc = NewXmlDocument();
  r.SaveToXMLDocument(*doc);
  TSWFStreamReader back;
  ASSERT_TRUE(back.ReadXMLDocument(*doc, true));
  back.BuildBody();
  EXPECT_EQ(back.BodyStream(), r.BodyStream());

  // a block without "SampleCount" after an MP3 head is written without the MP3 words
  XmlNode first = doc->child("SWF").find_child([](XmlNode n) { return NameIs(n, "SoundStreamBlock"); });
  XmlNode mp3 = first.next_sibling().next_sibling();
  ASSERT_TRUE(NameIs(mp3, "SoundStreamBlock"));
  mp3.remove_attribute("SampleCount");
  mp3.remove_attribute("SeekSamples");
  TSWFStreamReader edited;
  ASSERT_TRUE(edited.ReadXMLDocument(*doc, true));
  edited.BuildBody();
  auto* b = dynamic_cast<TSWFSoundStreamBlock*>(edited.TagInfo(2).TagObject());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->StreamSoundCompression, 0);
  Bytes expected = Concat({mp3Block, Tag(45, {0x0A, 0x2A, 0x80, 0x04, 0, 0}), Tag(19, {0xFF, 0xFB}, true),
                           Tag(18, {0x00, 0x30, 0x80, 0x04}), mp3Block, {0x00, 0x00}});
  EXPECT_EQ(edited.BodyStream(), expected);
}

// Presence flags follow the values, on every path; HasEnvelope needs a point.
TEST_F(Sounds, PresenceFlagsFollowTheValues) {
  TSWFStartSound s;
  s.ID = 1;
  s.SetInPoint(100);
  s.SetLoopCount(2);
  EXPECT_TRUE(s.HasInPoint);
  EXPECT_TRUE(s.HasLoops);
  s.SetInPoint(0);
  EXPECT_FALSE(s.HasInPoint);
  s.HasEnvelope = true;  // and no points
  EXPECT_EQ(WriteTag(s), Tag(15, {1, 0, 0x04, 2, 0}));
  EXPECT_FALSE(s.HasEnvelope) << "stored back cleared";

  // a zero attribute clears its flag too
  pugi::xml_document doc;
  LoadXmlString(doc, "<StartSound ID='1' SyncStop='false' SyncNoMultiple='false' InPoint='0' LoopCount='0' "
                     "OutPoint='9'/>");
  TSWFStartSound x;
  TXMLReadWriteSettings settings;
  x.ReadFromXML(doc.child("StartSound"), settings);
  EXPECT_FALSE(x.HasInPoint);
  EXPECT_FALSE(x.HasLoops);
  EXPECT_TRUE(x.HasOutPoint);
  EXPECT_EQ(WriteTag(x), Tag(15, {1, 0, 0x02, 9, 0, 0, 0}));
}

// Envelope points are the element children, whatever their names; text and
// comments are not points; 256 points cannot be written.
TEST_F(Sounds, EnvelopeFromXml) {
  TXMLReadWriteSettings settings;
  pugi::xml_document doc;
  LoadXmlString(doc,
                "<StartSound ID='2' SyncStop='0' SyncNoMultiple='1'>\n"
                "  <Envelope Pos44='10' LeftLevel='1' RightLevel='2'/>\n"
                "  <!-- a hand-written note -->\n"
                "  <Point Pos44='$20' LeftLevel='3' RightLevel='4'/>\n"
                "</StartSound>");
  TSWFStartSound s;
  s.ReadFromXML(doc.child("StartSound"), settings);
  EXPECT_TRUE(s.HasEnvelope);
  EXPECT_EQ(s.Envelope, (std::vector<TSWFSoundEnvelope>{{10, 1, 2}, {32, 3, 4}}));
  EXPECT_EQ(WriteTag(s), Tag(15, {2, 0, 0x18, 2, 10, 0, 0, 0, 1, 0, 2, 0, 32, 0, 0, 0, 3, 0, 4, 0}));

  TSWFStartSound copy;
  copy.Assign(s);
  s.Envelope.clear();
  EXPECT_EQ(copy.Envelope.size(), 2u) << "the copy has its own points";

  for (size_t n : {size_t(255), size_t(256)}) {
    SCOPED_TRACE(n);
    std::string xml = "<StartSound SyncStop='0' SyncNoMultiple='0'>";
    for (size_t i = 0; i < n; ++i) xml += "<Envelope Pos44='1' LeftLevel='1' RightLevel='1'/>";
    xml += "</StartSound>";
    pugi::xml_document big;
    LoadXmlString(big, xml);
    TSWFStartSound t;
    if (n == 255) {
      t.ReadFromXML(big.child("StartSound"), settings);
      EXPECT_EQ(WriteTag(t).size(), 6 + 2 + 1 + 1 + 255 * 8u);
    } else {
      EXPECT_THROW(t.ReadFromXML(big.child("StartSound"), settings), EConvertError);
    }
  }
  TSWFStartSound tooMany;
  tooMany.Envelope.resize(256);
  tooMany.HasEnvelope = true;
  EXPECT_THROW(WriteTag(tooMany), EConvertError);
}

// Elements that must not load, each with the reason in the message.
TEST_F(Sounds, BadElements) {
  struct Bad {
    const char* xml;
    const char* mentions;
  };
  const std::vector<Bad> cases = {
      {"<DefineSound ID='1' SoundFormat='3' SoundRate='0' SoundSize='1' SoundType='0'/>", "SampleCount"},
      {"<DefineSound ID='1' SoundFormat='2' SoundRate='0' SoundSize='1' SoundType='0' SampleCount='1'/>",
       "SeekSamples"},
      {"<DefineSound ID='1' SoundFormat='16' SoundRate='0' SoundSize='1' SoundType='0' SampleCount='1'/>",
       "SoundFormat"},
      {"<DefineSound ID='1' SoundFormat='1' SoundRate='0' SoundSize='1' SoundType='0' SampleCount='1'>ABC</DefineSound>",
       "odd"},
      {"<DefineSound ID='1' SoundFormat='1' SoundRate='0' SoundSize='1' SoundType='0' SampleCount='1'>ZZ</DefineSound>",
       "non-hex"},
      {"<StartSound2 SyncStop='0' SyncNoMultiple='0'/>", "ClassName"},
      {"<StartSound ID='1' SyncNoMultiple='0'/>", "SyncStop"},
      {"<StartSound ID='1' SyncStop='0' SyncNoMultiple='0' ExtraFlags='16'/>", "ExtraFlags"},
      {"<StartSound ID='1' SyncStop='0' SyncNoMultiple='0'><Envelope Pos44='1' LeftLevel='1'/></StartSound>",
       "RightLevel"},
      {"<SoundStreamHead><Stream SoundCompression='0' SoundRate='0' SoundSize='0' SoundType='0' "
       "SampleCount='0'/></SoundStreamHead>",
       "Playback"},
      {"<SoundStreamHead><Playback SoundRate='0' SoundSize='0' SoundType='0'/></SoundStreamHead>", "Stream"},
      {"<SoundStreamHead2><Playback SoundRate='0' SoundSize='0' SoundType='0'/><Stream SoundCompression='2' "
       "SoundRate='0' SoundSize='0' SoundType='0' SampleCount='0'/></SoundStreamHead2>",
       "LatencySeek"},
      {"<SoundStreamBlock SampleCount='1'/>", "SeekSamples"},
      {"<SoundStreamBlock SampleCount='1' SeekSamples='40000'/>", "SeekSamples"},
  };
  TXMLReadWriteSettings settings;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    pugi::xml_document doc;
    LoadXmlString(doc, c.xml);
    XmlNode el = doc.first_child();
    auto obj = CreateTag(TagCodeByName(el.name()));
    try {
      obj->ReadFromXML(el, settings);
      ADD_FAILURE() << "read without error";
    } catch (const EConvertError& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
    }
  }
}

// Bodies that lie: each fails inside its own tag, and in a movie that tag
// stays raw with its bytes while the tags around it decode.
TEST_F(Sounds, BadBodiesStayRaw) {
  struct Bad {
    const char* name;
    Bytes record;
    int streamFormat;
  };
  const std::vector<Bad> cases = {
      {"envelope count beyond the body", Tag(15, {1, 0, 0x08, 200, 1, 0, 0, 0, 1, 0, 1, 0}), 0},
      {"in-point cut short", Tag(15, {1, 0, 0x01, 1, 0}), 0},
      {"class name without its zero", Tag(89, {'a', 'b'}), 0},
      {"DefineSound of five bytes", Tag(14, {1, 0, 0x3F, 0, 0}), 0},
      {"MP3 DefineSound without its seek word", Tag(14, {1, 0, 0x2F, 0, 0, 0, 0}), 0},
      {"MP3 block under four bytes", Tag(19, {1, 2, 3}, true), 2},
      {"stream head of three bytes", Tag(18, {0, 0x30, 1}), 0},
      {"MP3 head with half a latency word", Tag(18, {0, 0x20, 1, 0, 5}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TBitsEngine hdr(c.record.data(), c.record.size());
    uint16_t word = hdr.ReadWord();
    size_t len = word & 0x3F;
    if (len == 63) len = hdr.ReadDWord();
    auto obj = CreateTag(word >> 6);
    TTagContext ctx;
    ctx.StreamSoundFormat = c.streamFormat;
    obj->SetContext(ctx);
    TBitsEngine body = hdr.SubReader(len);
    EXPECT_THROW(obj->ReadFromStream(body), EDecodeError);

    // in a movie: a head first when the block needs one
    Bytes tags = c.streamFormat == 2 ? Tag(18, {0, 0x20, 0, 0, 0, 0}) : Bytes{};
    tags = Concat({tags, c.record, Tag(15, {9, 0, 0}), {0, 0}});
    Bytes movie = MovieOf(tags);
    TSWFStreamReader r;
    r.LoadFromStream(movie.data(), movie.size());
    r.ParseTags(true, true);
    size_t at = c.streamFormat == 2 ? 1 : 0;
    ASSERT_EQ(r.TagCount(), at + 3);
    auto* raw = dynamic_cast<TSWFByteCodeTag*>(r.TagInfo(at).TagObject());
    ASSERT_NE(raw, nullptr);
    EXPECT_TRUE(raw->FromError);
    EXPECT_FALSE(r.TagInfo(at + 1).TagObject()->IsRaw());
    r.BuildBody();
    EXPECT_EQ(r.BodyStream(), tags);
  }
}

// Every prefix of good bodies, and copies with bytes changed, either decode
// and write back or fail with a decode error; nothing reads past the body.
TEST_F(Sounds, CutAndChangedBodiesFailCleanly) {
  const std::vector<std::pair<int, Bytes>> bodies = {
      {14, {2, 0, 0x2A, 0x80, 0x04, 0, 0, 0x40, 0x02, 0xFF, 0xFB}},
      {15, {8, 0, 0x3F, 0x10, 0, 0, 0, 0x20, 0, 0, 0, 3, 0, 2, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F, 1, 2, 3, 4, 5, 6, 7, 8}},
      {89, {'a', 0, 0x08, 1, 1, 2, 3, 4, 5, 6, 7, 8}},
      {45, {0x0A, 0x2A, 0x2D, 0x07, 0x00, 0x00}},
      {19, {0x80, 0x04, 0xFB, 0xFF, 1, 2}},
      {60, {1, 0, 0x2C, 1, 0x40, 1, 0xF0, 0, 0x01, 2}},
      {61, {1, 0, 0x2B, 1, 0x00, 0x84}},
  };
  uint32_t seed = 7;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (const auto& [code, good] : bodies) {
    SCOPED_TRACE(code);
    std::vector<Bytes> variants;
    for (size_t n = 0; n <= good.size(); ++n) variants.emplace_back(good.begin(), good.begin() + ptrdiff_t(n));
    for (int i = 0; i < 200; ++i) {
      Bytes b = good;
      b[next() % b.size()] = uint8_t(next());
      if (next() % 2) b.resize(next() % (b.size() + 1));
      variants.push_back(b);
    }
    for (const Bytes& v : variants) {
      // a buffer of exactly the body's size, so that the sanitizer sees any overrun
      auto heap = std::make_unique<uint8_t[]>(v.size());
      std::copy(v.begin(), v.end(), heap.get());
      auto obj = CreateTag(code);
      TTagContext ctx;
      ctx.StreamSoundFormat = 2;
      obj->SetContext(ctx);
      obj->BodySize = uint32_t(v.size());
      TBitsEngine be(heap.get(), v.size());
      try {
        obj->ReadFromStream(be);
      } catch (const EDecodeError&) {
        continue;
      }
      Bytes out;
      TBitsEngine w(out);
      obj->WriteTagBody(w);
      w.FlushBits(true);
      EXPECT_LE(out.size(), v.size() + 2) << "a decoded body grows by the MP3 latency word at most";
    }
  }
}

// External sound files hold exactly the sound bytes, one file per tag; a
// missing file leaves the tag without sound.
TEST_F(Sounds, ExternalFiles) {
  TempDir dir("quorral_sounds");
  TXMLReadWriteSettings settings;
  settings.ExternalKinds = 1 << mkSound;
  settings.SetBaseFolder(dir.path.string());
  settings.MediaFolder = settings.BaseFolder;

  const Bytes mp3 = {0xFF, 0xFB, 0x90, 0x64, 0x00, 0x11};
  Bytes define = Tag(14, Concat({{2, 0, 0x2A}, {0x80, 0x04, 0, 0}, {0x40, 0x02}, mp3}));
  Bytes block = Tag(19, Concat({{0x80, 0x04, 0, 0}, {0xAA, 0xBB}}), true);
  pugi::xml_document doc;
  std::vector<XmlNode> els;
  for (auto [record, format] : {std::pair{define, 0}, std::pair{block, 2}}) {
    auto obj = ReadTag(record, StreamFormat(format));
    XmlNode el = doc.append_child(TagName(obj->TagID).c_str());
    obj->WriteToXML(el, settings);
    els.push_back(el);
  }
  std::map<std::string, Bytes> files;
  for (auto& e : fs::directory_iterator(dir.path)) {
    std::ifstream in(e.path(), std::ios::binary);
    files[e.path().filename().string()] = Bytes(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(files, (std::map<std::string, Bytes>{{"sound0.dat", mp3}, {"sound1.dat", {0xAA, 0xBB}}}));
  EXPECT_STREQ(els[0].attribute("File").value(), "sound0.dat");
  EXPECT_EQ(els[0].first_child(), XmlNode()) << "no hex text beside the file";

  TSWFDefineSound back;
  back.ReadFromXML(els[0], settings);
  EXPECT_EQ(WriteTag(back), define);

  fs::remove(dir.path / "sound1.dat");
  TSWFSoundStreamBlock empty;
  empty.ReadFromXML(els[1], settings);
  EXPECT_EQ(empty.DataSize(), 0u);
  EXPECT_EQ(WriteTag(empty), Tag(19, {0x80, 0x04, 0, 0}, true));
}

// Data made by a callback while writing: the body, the header size and the
// XML all carry what the callback writes.
TEST_F(Sounds, DataWrittenByACallback) {
  TSWFDefineSound s;
  s.ID = 3;
  s.SoundFormat = 3;
  s.SampleCount = 40;
  s.OnDataWrite = [](TSWFDataObject&, TBitsEngine& be) {
    for (int i = 0; i < 80; ++i) be.WriteByte(uint8_t(i));
  };
  Bytes data;
  for (int i = 0; i < 80; ++i) data.push_back(uint8_t(i));
  Bytes expected = Tag(14, Concat({{3, 0, 0x30, 40, 0, 0, 0}, data}));
  EXPECT_EQ(WriteTag(s), expected);
  EXPECT_EQ(s.BodySize, 87u);

  pugi::xml_document doc;
  TXMLReadWriteSettings settings;
  settings.ExternalKinds = 0;
  XmlNode el = doc.append_child("DefineSound");
  s.WriteToXML(el, settings);
  TSWFDefineSound back;
  back.ReadFromXML(el, settings);
  EXPECT_EQ(WriteTag(back), expected);
}

// Every movie of the shared corpus: the sound and video tags must decode, not
// fall back to raw. Lists the fallbacks with their messages.
TEST_F(Sounds, CorpusTagsDecode) {
  auto report = DecodeCorpusTags({14, 15, 89, 18, 45, 19, 60, 61});
  if (!report.HasCorpus) GTEST_SKIP() << "no corpus beside the checkout";
  EXPECT_TRUE(report.Raw.empty()) << report.Text();
  // the corpus has streamed MP3, event sounds and video
  EXPECT_GT(report.Decoded[19], 0);
  EXPECT_GT(report.Decoded[14], 0);
  EXPECT_GT(report.Decoded[61], 0);
  std::cout << report.Text();
}

}  // namespace
