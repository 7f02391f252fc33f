// The movie container: header forms, loading (plain, compressed, damaged),
// splitting into tags and building back, the XML driver, renumbering and
// moving resources. Movies are built here byte by byte, so each test shows
// exactly the bytes it is about.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "swf/control_tags.h"
#include "swf/registry.h"
#include "swf/stream.h"
#include "tests/swf/tag_bytes.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::testing;

namespace {

const Bytes kStage = {0x78, 0x00, 0x05, 0x5F, 0x00, 0x00, 0x0F, 0xA0, 0x00};  // 550 x 400 px

// An uncompressed movie: 550 x 400 px, 12 fps.
Bytes Movie(const Bytes& body, uint8_t version = 8, uint16_t frames = 1, const Bytes& stage = kStage) {
  uint32_t len = uint32_t(8 + stage.size() + 4 + body.size());
  Bytes out = {'F', 'W', 'S', version, uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16), uint8_t(len >> 24)};
  out.insert(out.end(), stage.begin(), stage.end());
  Bytes tail = {0x00, 0x0C, uint8_t(frames), uint8_t(frames >> 8)};
  out.insert(out.end(), tail.begin(), tail.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The same movie as "CWS": everything after the first 8 bytes deflated.
Bytes Compress(const Bytes& fws) {
  uLongf size = compressBound(uLong(fws.size() - 8));
  Bytes z(size);
  EXPECT_EQ(compress(z.data(), &size, fws.data() + 8, uLong(fws.size() - 8)), Z_OK);
  z.resize(size);
  z.insert(z.begin(), fws.begin(), fws.begin() + 8);  // the header, as it was but for the mark
  z[0] = 'C';
  return z;
}

Bytes Save(TSWFStreamReader& r) {
  Bytes out;
  r.SaveToStream(out);
  return out;
}

// SWF -> tags -> SWF.
Bytes ViaTags(const Bytes& file, bool objects = true) {
  TSWFStreamReader r;
  r.LoadFromStream(file.data(), file.size());
  r.ParseTags(objects, true);
  r.BuildBody();
  return Save(r);
}

std::string XmlOf(const Bytes& file) {
  TSWFStreamReader r;
  r.Settings().ExternalKinds = 0;  // media inline: no files in the working folder
  r.LoadFromStream(file.data(), file.size());
  auto doc = NewXmlDocument();
  r.SaveToXMLDocument(*doc);
  std::ostringstream os;
  doc->save(os, "  ", pugi::format_indent, pugi::encoding_utf8);
  return os.str();
}

// SWF -> XML text -> SWF.
Bytes ViaXml(const Bytes& file, std::string* xml = nullptr) {
  std::string text = XmlOf(file);
  if (xml) *xml = text;
  pugi::xml_document doc;
  LoadXmlString(doc, text);
  TSWFStreamReader back;
  EXPECT_TRUE(back.ReadXMLDocument(doc, true)) << text;
  back.BuildBody();
  return Save(back);
}

std::vector<int> Codes(TSWFStreamReader& r) {
  std::vector<int> codes;
  for (size_t i = 0; i < r.TagCount(); ++i) codes.push_back(r.TagInfo(i).TagID);
  return codes;
}

std::vector<int> CodesOfBody(const Bytes& body) {
  TSWFStreamReader r;
  r.BodyStream() = body;
  r.ParseTags(false, false);
  return Codes(r);
}

class Stream : public ::testing::Test {
protected:
  void SetUp() override { Context() = TConversionContext{}; }
  void TearDown() override { Context() = TConversionContext{}; }
};

TEST_F(Stream, HeaderFields) {
  const Bytes body = Concat({Tag(9, {0xFF, 0xFF, 0xFF}), kShowFrame, kEnd});
  const Bytes file = Movie(body);

  TSWFStreamReader r;
  r.LoadFromStream(file.data(), file.size());
  ASSERT_TRUE(r.IsValid);
  EXPECT_FALSE(r.Compressed);
  EXPECT_EQ(r.Version, 8);
  EXPECT_EQ(r.FrameRect, (TRectLTRB{0, 0, 11000, 8000}));
  EXPECT_EQ(r.FrameRate(), 12.0f);
  EXPECT_EQ(r.FrameCount, 1);
  EXPECT_EQ(r.HeaderSize(), 21u);  // 9 RECT bytes
  EXPECT_EQ(r.BodyStream(), body);

  Bytes saved = Save(r);
  EXPECT_EQ(saved, file);
  EXPECT_EQ(r.FileLength, body.size() + 21);

  // the compressed flag never lets the version drop below 6
  TSWFStreamReader v;
  v.SetVersion(4);
  v.SetCompressed(true);
  EXPECT_EQ(v.Version, 6);
  v.SetVersion(4);
  EXPECT_EQ(v.Version, 6);
  v.SetCompressed(false);
  v.SetVersion(4);
  EXPECT_EQ(v.Version, 4);
}

TEST_F(Stream, CompressedVersion5IsSavedAs6) {
  const Bytes body = Concat({kShowFrame, kEnd});
  const Bytes cws = Compress(Movie(body, 5));

  TSWFStreamReader r;
  r.LoadFromStream(cws.data(), cws.size());
  ASSERT_TRUE(r.IsValid);
  EXPECT_TRUE(r.Compressed);
  EXPECT_EQ(r.BodyStream(), body);

  Bytes saved = Save(r);
  EXPECT_EQ(std::string(saved.begin(), saved.begin() + 3), "CWS");
  EXPECT_EQ(saved[3], 6);

  TSWFStreamReader again;
  again.LoadFromStream(saved.data(), saved.size());
  EXPECT_EQ(again.Version, 6);
  EXPECT_EQ(again.BodyStream(), body);
  EXPECT_EQ(again.FileLength, body.size() + 21);

  // through XML: written as it was, read back as 6
  std::string xml = XmlOf(cws);
  EXPECT_NE(xml.find("Version=\"5\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("Compressed=\"true\""), std::string::npos) << xml;
  Bytes back = ViaXml(cws);
  EXPECT_EQ(back[0], 'C');
  EXPECT_EQ(back[3], 6);
}

// Files that are not movies load nothing and raise nothing; files that claim
// to be movies but are damaged raise a clear decode error.
TEST_F(Stream, ShortAndForeignFiles) {
  struct Case {
    const char* name;
    Bytes data;
  };
  const std::vector<Case> notMovies = {
      {"empty", {}},
      {"three bytes", {'F', 'W', 'S'}},
      {"bad signature", Concat({{'X', 'W', 'S', 8, 25, 0, 0, 0}, kStage, {0, 12, 1, 0}})},
      {"lower-case signature", Concat({{'f', 'w', 's', 8, 25, 0, 0, 0}, kStage, {0, 12, 1, 0}})},
  };
  for (const auto& c : notMovies) {
    SCOPED_TRACE(c.name);
    TSWFStreamReader r;
    EXPECT_NO_THROW(r.LoadFromStream(c.data.data(), c.data.size()));
    EXPECT_FALSE(r.IsValid);
    EXPECT_TRUE(r.BodyStream().empty());
    r.ParseTags(true, true);
    EXPECT_EQ(r.TagCount(), 0u);
  }

  const Bytes good = Movie(Concat({kShowFrame, kEnd}));
  const Bytes cws = Compress(good);
  Bytes corrupt = cws;
  for (size_t i = 10; i < corrupt.size(); ++i) corrupt[i] ^= 0x5A;
  struct Damaged {
    const char* name;
    Bytes data;
    const char* message;
  };
  const std::vector<Damaged> damaged = {
      {"header cut in the length", Bytes(good.begin(), good.begin() + 6), "truncated header"},
      {"header cut in the RECT", Bytes(good.begin(), good.begin() + 12), "truncated header"},
      {"compressed header only", Bytes(cws.begin(), cws.begin() + 8), "truncated"},
      {"compressed data cut", Bytes(cws.begin(), cws.begin() + ptrdiff_t(cws.size() / 2)), "truncated"},
      {"compressed data corrupt", corrupt, "corrupt"},
      {"compressed header too short", Compress(Bytes(good.begin(), good.begin() + 12)), "truncated header"},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.name);
    TSWFStreamReader r;
    try {
      r.LoadFromStream(c.data.data(), c.data.size());
      ADD_FAILURE() << "no error";
    } catch (const EDecodeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// The length in the header only hints at the size: the whole compressed
// stream is read, and a wrong length is reported, not obeyed.
TEST_F(Stream, CompressedLengthIsOnlyAHint) {
  const Bytes body = Concat({Tag(43, {'a', 0}), kShowFrame, kEnd});
  for (uint32_t declared : {0u, 10u, 25u, 100000u}) {
    SCOPED_TRACE(declared);
    Bytes cws = Compress(Movie(body));
    for (int i = 0; i < 4; ++i) cws[size_t(4 + i)] = uint8_t(declared >> (8 * i));
    TSWFStreamReader r;
    std::vector<std::string> warnings;
    r.OnWarning = [&](const std::string& w) { warnings.push_back(w); };
    r.LoadFromStream(cws.data(), cws.size());
    EXPECT_EQ(r.BodyStream(), body);
    EXPECT_EQ(warnings.size(), 1u);
  }
}

TEST_F(Stream, LoadingTwiceReplacesTheMovie) {
  const Bytes a = Movie(Concat({Tag(43, {'a', 0}), kShowFrame, kEnd}));
  const Bytes b = Movie(Concat({kShowFrame, kEnd}));
  TSWFStreamReader r;
  r.LoadFromStream(a.data(), a.size());
  r.ParseTags(true, true);
  r.LoadFromStream(b.data(), b.size());
  EXPECT_EQ(r.TagCount(), 0u);
  EXPECT_EQ(Save(r), b);
}

TEST_F(Stream, SplitsTagsAndCountsFrames) {
  const Bytes body = Concat({Tag(9, {1, 2, 3}), kShowFrame, Tag(43, {'x', 0}), kShowFrame, kEnd});
  TSWFStreamReader r;
  r.BodyStream() = body;
  r.ParseTags(true, true);
  ASSERT_EQ(r.TagCount(), 5u);
  EXPECT_EQ(Codes(r), (std::vector<int>{9, 1, 43, 1, 0}));
  std::vector<uint32_t> frames, offsets;
  for (size_t i = 0; i < r.TagCount(); ++i) {
    frames.push_back(r.TagInfo(i).FrameNumber);
    offsets.push_back(r.TagInfo(i).Offset);
  }
  EXPECT_EQ(frames, (std::vector<uint32_t>{1, 1, 2, 2, 3}));
  EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 5, 7, 11, 13}));
  EXPECT_EQ(static_cast<TSWFSetBackgroundColor*>(r.TagInfo(0).TagObject())->Color.RGB(), (TRGBRec{1, 2, 3}));

  EXPECT_EQ(r.FrameTagIndex(0), 0);
  EXPECT_EQ(r.FrameTagIndex(1), 1);
  EXPECT_EQ(r.FrameTagIndex(2), 3);
  EXPECT_EQ(r.FrameTagIndex(7), 4);  // fewer frames than asked: the last entry

  // the split can be asked for per tag
  TSWFStreamReader some;
  some.BodyStream() = body;
  some.OnParseTag = [](TSWFTagInfo& info, bool& create) { create = info.TagID == 43; };
  some.ParseTags(true, true);
  EXPECT_EQ(some.TagInfo(0).TagObject(), nullptr);
  ASSERT_NE(some.TagInfo(2).TagObject(), nullptr);
  EXPECT_EQ(some.TagInfo(2).TagObject()->TagID, 43);
  // entries without objects are left out of the document
  auto doc = NewXmlDocument();
  some.SaveToXMLDocument(*doc);
  std::vector<std::string> names;
  for (XmlNode c : doc->child("SWF").children()) names.push_back(c.name());
  EXPECT_EQ(names, std::vector<std::string>{"FrameLabel"});
}

// A tag's reader sees its own body only: whatever it consumes, the next tag
// starts where the header says.
TEST_F(Stream, PartlyConsumedBodyDoesNotShiftTheNextTag) {
  const Bytes label = Tag(43, {'a', 'b', 0, 7, 7});  // two bytes no label reader takes
  const Bytes file = Movie(Concat({label, Tag(9, {0x10, 0x20, 0x30}), kShowFrame, kEnd}));

  for (bool verify : {true, false}) {
    SCOPED_TRACE(verify ? "kept raw when it would not write back the same" : "decoded anyway");
    TSWFStreamReader r;
    r.VerifyDecodedTags = verify;
    r.LoadFromStream(file.data(), file.size());
    r.ParseTags(true, true);
    ASSERT_EQ(Codes(r), (std::vector<int>{43, 9, 1, 0}));
    TSWFObject* first = r.TagInfo(0).TagObject();
    EXPECT_EQ(first->IsRaw(), verify);
    if (!verify) {
      EXPECT_EQ(static_cast<TSWFFrameLabel*>(first)->Name, "ab");
    }
    auto* bg = dynamic_cast<TSWFSetBackgroundColor*>(r.TagInfo(1).TagObject());
    ASSERT_NE(bg, nullptr);
    EXPECT_EQ(bg->Color.RGB(), (TRGBRec{0x10, 0x20, 0x30}));
  }
  EXPECT_EQ(ViaTags(file), file);
  EXPECT_EQ(ViaXml(file), file);
}

// A tag whose body cannot be decoded stays as it was: under its own code,
// byte for byte, through SWF and through XML.
TEST_F(Stream, FailingTagsSurvive) {
  struct Case {
    const char* name;
    Bytes tag;
    const char* element;
  };
  const std::vector<Case> cases = {
      {"background colour one byte short", Tag(9, {0x01, 0x02}), "tag9"},
      {"empty background colour", Tag(9, {}), "tag9"},
      {"export count past the body", Tag(56, {5, 0, 1, 0, 'a', 0}), "tag56"},
      {"label without its terminator", Tag(43, {'a', 'b'}), "tag43"},
      {"Protect of one byte", Tag(24, {0x01}), "tag24"},
      {"ScriptLimits with a long header and a short body", Tag(65, {1, 0}, true), "tag65"},
      {"ShowFrame with a body", Tag(1, {0xAB}), "tag1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = Movie(Concat({c.tag, kShowFrame, kEnd}));

    TSWFStreamReader r;
    r.LoadFromStream(file.data(), file.size());
    r.ParseTags(true, true);
    ASSERT_EQ(r.TagCount(), 3u);
    EXPECT_EQ(r.TagInfo(0).TagID, (c.tag[0] | (c.tag[1] << 8)) >> 6);  // the code as read
    auto* raw = dynamic_cast<TSWFByteCodeTag*>(r.TagInfo(0).TagObject());
    ASSERT_NE(raw, nullptr);
    EXPECT_TRUE(raw->FromError);
    EXPECT_FALSE(raw->Description.empty());
    EXPECT_EQ(r.TagInfo(1).TagID, 1);  // the split goes on

    EXPECT_EQ(ViaTags(file), file) << "SWF -> SWF";
    std::string xml;
    EXPECT_EQ(ViaXml(file, &xml), file) << "SWF -> XML -> SWF";
    pugi::xml_document doc;
    LoadXmlString(doc, xml);
    XmlNode el = doc.child("SWF").first_child();
    EXPECT_STREQ(el.name(), c.element);
    EXPECT_TRUE(el.attribute("Error")) << xml;
  }
}

// A last tag whose header or body runs past the end of the movie is kept as
// the bytes that are there, and nothing reads past them.
TEST_F(Stream, TagRunningPastTheEndIsKeptVerbatim) {
  struct Case {
    const char* name;
    Bytes tail;
  };
  const std::vector<Case> cases = {
      {"body shorter than declared", {0x43, 0x02, 0xFF}},
      {"long header cut", {0x7F, 0x02, 0x10, 0x00}},
      {"one odd byte", {0x40}},
      {"long length past the end", {0xFF, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = Movie(Concat({kShowFrame, c.tail}));
    TSWFStreamReader r;
    std::vector<std::string> warnings;
    r.OnWarning = [&](const std::string& w) { warnings.push_back(w); };
    r.LoadFromStream(file.data(), file.size());
    r.ParseTags(true, true);
    ASSERT_EQ(r.TagCount(), 2u);
    auto* raw = dynamic_cast<TSWFByteCodeTag*>(r.TagInfo(1).TagObject());
    ASSERT_NE(raw, nullptr);
    EXPECT_TRUE(raw->Verbatim);
    EXPECT_EQ(Bytes(raw->DataPtr(), raw->DataPtr() + raw->DataSize()), c.tail);
    EXPECT_FALSE(warnings.empty());

    EXPECT_EQ(ViaTags(file), file);
    std::string xml;
    EXPECT_EQ(ViaXml(file, &xml), file);
    EXPECT_NE(xml.find("Verbatim=\"true\""), std::string::npos) << xml;
  }
}

// A raw copy keeps the header form of the file; a decoded tag whose file
// used the other form than the writer would choose keeps it through XML.
TEST_F(Stream, HeaderFormsAreKept) {
  const Bytes body = Concat({
      Tag(100, Bytes(62, 0xAA)),                   // short: 62 is the largest short length
      Tag(100, Bytes(63, 0xBB)),                   // long
      Tag(100, Bytes(10, 0xCC), true),             // long by choice on a short body
      Tag(43, {'=', '3', 'J', '=', '1', 0}, true),  // a decoded tag, long by choice
      Tag(20, Bytes(10, 0xDD), false),             // DefineBitsLossless written short
      Tag(43, {'s', 0}),
      Tag(1, {}, true),                            // even a ShowFrame can come long
      kEnd,
  });
  const Bytes file = Movie(body);

  TSWFStreamReader r;
  r.BodyStream() = body;
  r.ParseTags(true, true);
  std::vector<bool> longHeaders;
  for (size_t i = 0; i < r.TagCount(); ++i) longHeaders.push_back(r.TagInfo(i).LongHeader);
  EXPECT_EQ(longHeaders, (std::vector<bool>{false, true, true, true, false, false, true, false}));
  EXPECT_EQ(r.TagInfo(3).TagObject()->HeaderForm, 1);
  EXPECT_EQ(r.TagInfo(4).TagObject()->HeaderForm, 0);
  EXPECT_EQ(r.TagInfo(5).TagObject()->HeaderForm, -1);

  EXPECT_EQ(ViaTags(file, false), file) << "raw copies";
  EXPECT_EQ(ViaTags(file, true), file) << "decoded";
  std::string xml;
  EXPECT_EQ(ViaXml(file, &xml), file);
  pugi::xml_document doc;
  LoadXmlString(doc, xml);
  std::vector<std::string> forms;
  for (XmlNode c : doc.child("SWF").children()) forms.push_back(c.attribute("LongHeader").value());
  EXPECT_EQ(forms, (std::vector<std::string>{"", "", "true", "true", "false", "", "true", ""}));
}

// Header values the tags alone would not give back travel as attributes.
TEST_F(Stream, HeaderValuesThroughXml) {
  const Bytes body = Concat({kShowFrame, kShowFrame, kEnd});
  struct Case {
    const char* name;
    Bytes file;
    const char* present;
    const char* absent;
  };
  const Bytes wideStage = {0x80, 0x00, 0x01, 0x57, 0xC0, 0x00, 0x00, 0xFA, 0x00};  // 16-bit fields
  const std::vector<Case> cases = {
      {"frame count as the ShowFrames say", Movie(body, 8, 2), nullptr, "FrameCount="},
      {"frame count that differs", Movie(body, 8, 5), "FrameCount=\"5\"", nullptr},
      {"frame count 0", Movie(body, 8, 0), "FrameCount=\"0\"", nullptr},
      {"stage RECT wider than needed", Movie(body, 8, 2, wideStage), "RectBits=\"16\"", nullptr},
      {"stage RECT as tight as it gets", Movie(body, 8, 2), nullptr, "RectBits="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string xml;
    EXPECT_EQ(ViaXml(c.file, &xml), c.file);
    EXPECT_EQ(ViaTags(c.file), c.file);
    if (c.present) {
      EXPECT_NE(xml.find(c.present), std::string::npos) << xml;
    }
    if (c.absent) {
      EXPECT_EQ(xml.find(c.absent), std::string::npos) << xml;
    }
  }
}

TEST_F(Stream, PixelDocuments) {
  const Bytes file = Movie(Concat({Tag(78, {1, 0, 0x00}), kShowFrame, kEnd}));
  TSWFStreamReader r;
  r.LoadFromStream(file.data(), file.size());
  r.SetSystemCoord(true);
  auto doc = NewXmlDocument();
  r.SaveToXMLDocument(*doc);
  XmlNode root = doc->child("SWF");
  EXPECT_STREQ(root.attribute("XMax").value(), "550");
  EXPECT_STREQ(root.attribute("YMax").value(), "400");
  EXPECT_STREQ(root.attribute("SystemCoord").value(), "Pix");
  EXPECT_STREQ(root.attribute("FPS").value(), "12");

  // without "SystemCoord" the document is in pixels too
  root.remove_attribute("SystemCoord");
  TSWFStreamReader back;
  ASSERT_TRUE(back.ReadXMLDocument(*doc, true));
  EXPECT_EQ(back.SystemCoord, 1);
  EXPECT_EQ(back.FrameRect, (TRectLTRB{0, 0, 11000, 8000}));
  back.BuildBody();
  back.SetSystemCoord(false);
  EXPECT_EQ(Save(back), file);
}

TEST_F(Stream, DocumentElementsThatDoNotRead) {
  const char* xml = R"(<SWF XMax="100" YMax="100" FPS="24" Version="8" SystemCoord="Twips">
    <Foo/>
    <SetBackgroundColor Color="#102030"/>
    <tag240>0102</tag240>
    <ScriptLimits MaxRecursionDepth="5"/>
    <tag91>ABCD</tag91>
    <tag2000/>
    <ShowFrame/>
    <End/>
  </SWF>)";
  pugi::xml_document doc;
  LoadXmlString(doc, xml);
  TSWFStreamReader r;
  std::vector<std::string> warnings;
  r.OnWarning = [&](const std::string& w) { warnings.push_back(w); };
  EXPECT_FALSE(r.ReadXMLDocument(doc, true));
  EXPECT_EQ(r.DroppedElements(), 3);
  EXPECT_EQ(Codes(r), (std::vector<int>{9, 91, 1, 0}));
  EXPECT_EQ(r.FrameCount, 1);
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_NE(warnings[0].find("tag240"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("Error reading node: 3"), std::string::npos) << warnings[1];
  EXPECT_NE(warnings[1].find("MaxRecursionDepth"), std::string::npos) << warnings[1];
  EXPECT_NE(warnings[2].find("tag2000"), std::string::npos) << warnings[2];

  r.BuildBody();
  EXPECT_EQ(r.BodyStream(), Concat({Tag(9, {0x10, 0x20, 0x30}), Tag(91, {0xAB, 0xCD}), kShowFrame, kEnd}));

  pugi::xml_document other;
  LoadXmlString(other, "<Flash/>");
  TSWFStreamReader none;
  EXPECT_FALSE(none.ReadXMLDocument(other, true));
  EXPECT_EQ(none.DroppedElements(), 0);

  for (const char* missing : {"FPS", "Version", "XMax", "YMax"}) {
    SCOPED_TRACE(missing);
    pugi::xml_document d;
    LoadXmlString(d, R"(<SWF XMax="100" YMax="100" FPS="24" Version="8"/>)");
    d.child("SWF").remove_attribute(missing);
    TSWFStreamReader s;
    EXPECT_THROW(s.ReadXMLDocument(d, true), EConvertError);
  }
}

// Through files: raw data goes to files beside the document, named by kind,
// counter and code, and is found there again.
TEST_F(Stream, SaveAndLoadDocumentFiles) {
  TempDir tmp("quorral_stream");
  const fs::path& dir = tmp.path;
  const Bytes file = Movie(Concat({Tag(100, {1, 2, 3}), Tag(9, {4, 5, 6}), Tag(91, {7}), kShowFrame, kEnd}));

  TSWFStreamReader r;
  r.LoadFromStream(file.data(), file.size());
  r.Settings().ExternalKinds = 78;
  std::vector<std::pair<int, int>> progress;
  r.OnProgress = [&](TBasedSWFStream&, int percent, int kind) { progress.push_back({kind, percent}); };
  r.SaveToXML((dir / "movie.xml").string());
  EXPECT_TRUE(fs::exists(dir / "notident0_100.dat"));
  EXPECT_TRUE(fs::exists(dir / "notident1_91.dat"));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), (std::pair<int, int>{pkSavingXML, 100}));

  pugi::xml_document doc;
  LoadXmlDocument(doc, (dir / "movie.xml").string());
  EXPECT_STREQ(doc.child("SWF").child("tag100").attribute("File").value(), "notident0_100.dat");

  TSWFStreamReader back;
  ASSERT_TRUE(back.LoadFromXML((dir / "movie.xml").string(), true));
  back.BuildBody();
  EXPECT_EQ(Save(back), file);
}

// Big inline blocks become text only while the file is written; the file
// must hold exactly what the document would print, markers never. Read back
// from a big document, the blocks live in one shared buffer and must survive
// rebuilding the body twice.
TEST_F(Stream, InlineBlocksWrittenWhileSavingMatchTheDocument) {
  TempDir tmp("quorral_stream_hex");
  Bytes big(700000), mid(300);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
  for (size_t i = 0; i < mid.size(); ++i) mid[i] = uint8_t(0xEF - i);
  // labels with control characters put other 0xEF-led characters between the blocks
  const Bytes label = {'a', 0x01, 0xEF, 0x1F, 0};
  const Bytes file = Movie(Concat({Tag(100, big), Tag(43, label), Tag(91, mid), Tag(43, label), Tag(92, {1, 2}),
                                   kShowFrame, kEnd}));

  TSWFStreamReader r;
  r.LoadFromStream(file.data(), file.size());
  r.Settings().ExternalKinds = 0;
  fs::path xml = tmp.path / "movie.xml";
  r.SaveToXML(xml.string());
  std::string written = ReadFileText(xml);

  EXPECT_EQ(written, XmlOf(file));
  EXPECT_EQ(written.find("\xEF\xBF\xBE"), std::string::npos);
  TSWFStreamReader back;
  ASSERT_TRUE(back.LoadFromXML(xml.string(), true));
  auto* raw = dynamic_cast<TSWFByteCodeTag*>(back.TagInfo(0).TagObject());
  ASSERT_NE(raw, nullptr);
  EXPECT_FALSE(raw->OwnsData) << "decoded into the shared buffer";
  back.BuildBody();
  EXPECT_EQ(Save(back), file);
  back.BuildBody();
  EXPECT_EQ(Save(back), file);
  // a second document read replaces the buffer the first one's tags used
  ASSERT_TRUE(back.LoadFromXML(xml.string(), true));
  back.BuildBody();
  EXPECT_EQ(Save(back), file);
}

// A movie is written a tag at a time: the file must hold the bytes of the
// whole tree, with the header's values, warnings given once; a failed save
// leaves the old file as it was and no half-written one.
TEST_F(Stream, DocumentWrittenATagAtATimeMatchesTheWholeTree) {
  struct Case {
    const char* name;
    Bytes file;
    size_t warnings;
  };
  const Bytes sprite = Tag(39, Concat({{1, 0, 2, 0}, kShowFrame, Tag(12, {0x07, 0x00}), kShowFrame, kEnd}));
  const std::vector<Case> cases = {
      {"only the end tag", Movie(kEnd), 0},
      {"frames the tags do not give", Movie(Concat({kShowFrame, kShowFrame, kEnd}), 8, 5), 0},
      {"a tag past the end", Movie(Concat({kShowFrame, {0x43, 0x02, 0xFF}})), 1},
      {"a sprite with actions", Movie(Concat({sprite, Tag(12, {0x06, 0x00}), kShowFrame, kEnd})), 0},
      {"compressed", Compress(Movie(Concat({Tag(43, {'a', 0x01, 0}), kShowFrame, kEnd}))), 0},
  };
  TempDir tmp("quorral_stream_tags");
  fs::path xml = tmp.path / "movie.xml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSWFStreamReader r;
    r.Settings().ExternalKinds = 0;
    std::vector<std::string> warnings;
    r.OnWarning = [&](const std::string& w) { warnings.push_back(w); };
    r.LoadFromStream(c.file.data(), c.file.size());
    size_t loadWarnings = warnings.size();
    r.SaveToXML(xml.string());
    EXPECT_EQ(warnings.size() - loadWarnings, c.warnings);
    EXPECT_EQ(ReadFileText(xml), XmlOf(c.file));
  }

  // media files cannot be made where a plain file stands in for their folder
  const std::string before = ReadFileText(xml);
  std::ofstream(tmp.path / "blocked") << "x";
  const Bytes file = Movie(Concat({Tag(43, {'a', 0}), Tag(100, {1, 2, 3}), kShowFrame, kEnd}));
  TSWFStreamReader r;
  r.Settings().ExternalKinds = 78;
  r.Settings().SingleFolder = true;
  r.Settings().MediaFolder = (tmp.path / "blocked").string();
  r.LoadFromStream(file.data(), file.size());
  EXPECT_THROW(r.SaveToXML(xml.string()), EFileError);
  EXPECT_EQ(ReadFileText(xml), before);
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(tmp.path)) ++entries;
  EXPECT_EQ(entries, 2u) << "the document and the blocking file only";
}

// A big document is read a piece of about a megabyte at a time, cut where a
// child of the root seems to begin. Whatever stands at those places (hand
// edits, comments, other line ends, a declaration or document type that the
// pieces cannot be read by) the body must be the one the whole tree gives,
// and a broken document must fail with the whole parser's message.
TEST_F(Stream, BigDocumentsReadInPiecesGiveTheBodyOfTheWholeTree) {
  const std::string shape =
      "  <DefineShape ID=\"1\" XMax=\"4000\" YMax=\"4000\">\n    <FillStyles>\n      <Solid Color=\"#442082\" />\n"
      "    </FillStyles>\n    <LineStyles>\n      <Style Width=\"20\" Color=\"#000000\" />\n    </LineStyles>\n"
      "    <Edges>\n      <MoveTo Line=\"1\" Fill0=\"1\" X=\"2000\" Y=\"2000\" />\n      <Line X=\"-180\" Y=\"207\" />\n"
      "      <Curve ControlX=\"189\" ControlY=\"30\" AnchorX=\"41\" AnchorY=\"133\" />\n      <End />\n    </Edges>\n"
      "  </DefineShape>\n";
  const std::string actions =
      "  <DoAction>\n    <Push>\n      <Variable Type=\"str\">v0_0</Variable>\n    </Push>\n    <Push>\n"
      "      <Variable Type=\"int\">7</Variable>\n    </Push>\n    <SetVariable />\n  </DoAction>\n";
  // edited by hand: the actions indented as children of the root
  const std::string edited =
      "  <DoAction>\n  <Push>\n  <Variable Type=\"str\">edited</Variable>\n  </Push>\n  <Stop />\n"
      "  <!-- a note\n  <Play />\n  -->\n  <Play />\n  </DoAction>\n";
  auto Repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  auto document = [&](const std::string& prolog, const std::string& middle, const std::string& tail,
                      const std::string& lineEnd = "\n") {
    std::string body = Repeat(shape + actions, 1300);
    std::string text = prolog + "<SWF XMax=\"11000\" YMax=\"8000\" FPS=\"24\" Version=\"6\">\n";
    for (int i = 0; i < 5; ++i) text += body + middle;  // `middle` near where each piece ends
    text += "  <ShowFrame />\n  <End />\n</SWF>" + tail;
    std::string out;
    for (char ch : text) ch == '\n' ? out += lineEnd : out += ch;
    return out;
  };
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"as written", document(decl, "", "\n")},
      {"edited in action lists", document(decl, Repeat(edited, 6000), "\n")},
      {"comments, sections and text between the tags",
       document("\xEF\xBB\xBF" + decl + "<!-- first -->\n<?pi x?>\n",
                "  <!-- a comment\n  <DoAction>\n  -->\n<![CDATA[\n  <Stop/>]]> loose text\n\t<?pi\n  <x?>\n",
                "\n<!-- after the end </SWF> -->\n")},
      {"tabs and carriage returns", document(decl, "\t<ShowFrame/>\r\n", "\n", "\r\n")},
      {"a document type", document("<?xml version=\"1.0\"?>\n<!DOCTYPE SWF>\n", "", "\n")},
      {"another encoding", document("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n",
                                    "  <FrameLabel Name=\"caf\xE9\" />\n", "\n")},
  };
  TempDir tmp("quorral_stream_pieces");
  fs::path xml = tmp.path / "movie.xml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.text.size(), size_t(3) << 20);
    std::ofstream(xml, std::ios::binary) << c.text;
    TSWFStreamReader whole;
    ASSERT_TRUE(whole.LoadFromXML(xml.string(), true));
    whole.BuildBody();
    TSWFStreamReader pieces;
    ASSERT_TRUE(pieces.BuildFromXML(xml.string()));
    EXPECT_EQ(pieces.TagCount(), 0u);
    EXPECT_EQ(pieces.FrameCount, whole.FrameCount);
    EXPECT_TRUE(pieces.BodyStream() == whole.BodyStream());
    EXPECT_EQ(Save(pieces), Save(whole));
  }

  // broken past the first piece: no body, the message of the whole parser
  std::string broken = document(decl, "", "\n");
  broken.insert(broken.size() - 1500000, "  <DoAction>\n");
  std::ofstream(xml, std::ios::binary) << broken;
  std::string expected, got;
  try {
    TSWFStreamReader whole;
    whole.LoadFromXML(xml.string(), true);
  } catch (const std::exception& e) {
    expected = e.what();
  }
  try {
    TSWFStreamReader pieces;
    pieces.BuildFromXML(xml.string());
  } catch (const std::exception& e) {
    got = e.what();
  }
  EXPECT_NE(expected, "");
  EXPECT_EQ(got, expected);
}

TEST_F(Stream, ProgressOfATinyCompressedMovie) {
  const Bytes cws = Compress(Movie(Concat({kShowFrame, kEnd})));
  TSWFStreamReader r;
  r.LoadFromStream(cws.data(), cws.size());
  std::vector<std::pair<int, int>> reports;
  r.OnProgress = [&](TBasedSWFStream&, int percent, int kind) { reports.push_back({kind, percent}); };
  r.ParseTags(true, true);
  r.BuildBody();
  Bytes saved = Save(r);
  bool compressing = false;
  for (auto [kind, percent] : reports) {
    EXPECT_GE(percent, 0);
    EXPECT_LE(percent, 100);
    compressing |= kind == pkCompressing;
  }
  EXPECT_TRUE(compressing);
  EXPECT_EQ(saved, Save(r));
}

// Entries copied raw point into the body they came from; a second build must
// copy from the first build's body.
TEST_F(Stream, BuildingTwice) {
  const Bytes body = Concat({Tag(100, {1}), Tag(101, Bytes(70, 2)), kShowFrame, kEnd});
  TSWFStreamReader r;
  r.BodyStream() = body;
  r.ParseTags(false, false);
  std::swap(r.Tags()[0], r.Tags()[1]);
  r.BuildBody();
  const Bytes swapped = Concat({Tag(101, Bytes(70, 2)), Tag(100, {1}), kShowFrame, kEnd});
  EXPECT_EQ(r.BodyStream(), swapped);
  r.BuildBody();
  EXPECT_EQ(r.BodyStream(), swapped);
}

TEST_F(Stream, RenumberIds) {
  const Bytes body = Concat({
      Tag(2, {1, 0, 0xAA}),                          // DefineShape, id 1 (kept raw)
      Tag(6, {5, 0, 0xBB}),                          // DefineBits, id 5
      Tag(26, {0x02, 1, 0, 1, 0}),                   // PlaceObject2 of 1 at depth 1
      Tag(26, {0x06, 2, 0, 5, 0, 0x00}),             // PlaceObject2 of 5 with a matrix
      Tag(26, {0x01, 5, 0}),                         // a move at depth 5: no id in it
      Tag(70, {0x02, 0x08, 3, 0, 'B', 0, 5, 0}),     // PlaceObject3 of 5 with a class name
      Tag(70, {0x02, 0x10, 4, 0, 5, 0}),             // PlaceObject3 of 5 as an image: no class name
      Tag(5, {5, 0, 2, 0}),                          // RemoveObject of 5
      Tag(56, {1, 0, 5, 0, 's', 0}),                 // ExportAssets of 5
      Tag(76, {2, 0, 0, 0, 'M', 0, 1, 0, 'S', 0}),   // SymbolClass: 0 is the main timeline
      Tag(78, {5, 0, 0x00}),                         // DefineScalingGrid of 5
      kShowFrame,
      kEnd,
  });
  TSWFStreamReader r;
  r.SetVersion(9);  // PlaceObject3 has class names from version 9 on
  r.BodyStream() = body;
  r.ParseTags(true, true);
  EXPECT_EQ(r.RenumberIds(100), 102);
  r.BuildBody();
  const Bytes expected = Concat({
      Tag(2, {100, 0, 0xAA}),
      Tag(6, {101, 0, 0xBB}),
      Tag(26, {0x02, 1, 0, 100, 0}),
      Tag(26, {0x06, 2, 0, 101, 0, 0x00}),
      Tag(26, {0x01, 5, 0}),
      Tag(70, {0x02, 0x08, 3, 0, 'B', 0, 101, 0}),
      Tag(70, {0x02, 0x10, 4, 0, 101, 0}),
      Tag(5, {101, 0, 2, 0}),
      Tag(56, {1, 0, 101, 0, 's', 0}),
      Tag(76, {2, 0, 0, 0, 'M', 0, 100, 0, 'S', 0}),
      Tag(78, {101, 0, 0x00}),
      kShowFrame,
      kEnd,
  });
  EXPECT_EQ(r.BodyStream(), expected);

  TSWFStreamReader empty;
  EXPECT_EQ(empty.RenumberIds(100), 100);

  // 16-bit ids do not wrap around, and a merge that cannot fit changes nothing
  TSWFStreamReader full;
  full.BodyStream() = body;
  full.ParseTags(true, true);
  EXPECT_THROW(full.RenumberIds(65534), EConvertError);
  full.BuildBody();
  EXPECT_EQ(full.BodyStream(), body);
  EXPECT_EQ(full.RenumberIds(65533), 65535);

  // tags can be left out of the merge
  TSWFStreamReader some;
  some.BodyStream() = body;
  some.ParseTags(true, true);
  some.OnRenumberTag = [](TSWFTagInfo& info) { return info.TagID != 6; };
  EXPECT_EQ(some.RenumberIds(10), 11);
  some.BuildBody();
  EXPECT_EQ(CodesOfBody(some.BodyStream()), CodesOfBody(body));
  const Bytes& b = some.BodyStream();
  EXPECT_EQ(b[2], 10);       // DefineShape
  EXPECT_EQ(b[5 + 2], 5);    // DefineBits keeps its id
  EXPECT_EQ(b[10 + 5], 10);  // placement of the shape
}

TEST_F(Stream, MoveResourcesToFrame) {
  // frame 0: background; frame 1: bitmap; frame 2: sound and JPEG tables
  const Bytes body = Concat({
      Tag(9, {1, 2, 3}), kShowFrame,
      Tag(6, {1, 0, 0xB1}), kShowFrame,
      Tag(14, {2, 0, 0x50}), Tag(8, {0xFF, 0xD8}), kShowFrame,
      kEnd,
  });
  struct Case {
    const char* name;
    int target, first, last;
    std::vector<int> codes;
  };
  const std::vector<Case> cases = {
      {"frame 2 into frame 1", 1, 2, -1, {9, 1, 14, 8, 6, 1, 1, 0}},
      {"more frames than there are", 1, 2, 10, {9, 1, 14, 8, 6, 1, 1, 0}},
      {"only frame 1: nothing to move forward", 1, 1, 1, {9, 1, 6, 1, 14, 8, 1, 0}},
      {"target after first is first", 2, 1, 1, {9, 1, 6, 1, 14, 8, 1, 0}},
      {"everything to the start", 0, 0, -1, {6, 14, 8, 9, 1, 1, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSWFStreamReader r;
    r.FrameCount = 3;
    r.BodyStream() = body;
    r.ParseTags(true, true);
    r.MoveResourcesToFrame(c.target, c.first, c.last);
    EXPECT_EQ(Codes(r), c.codes);
    r.BuildBody();
    EXPECT_EQ(CodesOfBody(r.BodyStream()), c.codes);
    EXPECT_EQ(r.BodyStream().size(), body.size());
  }
}

}  // namespace

// A document cut short while it is read (it is mapped, and pages past a new
// end would stop the process) gives an error, whichever way it is read.
TEST_F(Stream, DocumentCutWhileReadIsAnError) {
  fs::path file = fs::temp_directory_path() / ("quorral-cut-" + std::to_string(::getpid()) + ".xml");
  std::string big(300000, 'A');
  for (bool withRuns : {false, true}) {
    SCOPED_TRACE(withRuns);
    {
      std::ofstream out(file);
      out << "<?xml version=\"1.0\"?>\n<SWF XMax=\"100\" YMax=\"100\" FPS=\"12\" Version=\"8\">\n";
      if (withRuns) {
        out << "<DefineShape ID=\"1\" XMin=\"0\" YMin=\"0\" XMax=\"10\" YMax=\"10\"><FillStyles/><LineStyles/><Edges>";
        for (int i = 0; i < 40000; ++i) out << "<Line X=\"" << (i % 2 ? 1 : -1) << "\" Y=\"2\" />\n";
        out << "<End/></Edges></DefineShape>\n";
      }
      out << "<tag200>" << big << "</tag200>\n<ShowFrame/>\n</SWF>\n";
    }
    TSWFStreamReader r;
    bool cut = false;
    r.OnProgress = [&](TBasedSWFStream&, int percent, int kind) {
      if (kind == pkLoadingXML && percent == 50 && !cut) {
        fs::resize_file(file, 100);
        cut = true;
      }
    };
    try {
      r.LoadFromXML(file.string(), true);
      ADD_FAILURE() << "no error";
    } catch (const EFileError& e) {
      EXPECT_NE(std::string(e.what()).find("cut short while it was read"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(cut);
  }
  fs::remove(file);
}
