// Compressed containers beyond zlib and damaged ones: "ZWS" movies written and
// read (ours and the form other LZMA writers give, with an end marker), LZMA
// headers that lie, and zlib or LZMA streams cut or spoiled part-way, whose
// readable part converts.
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "swf/registry.h"
#include "swf/stream.h"
#include "tests/swf/tag_bytes.h"

using namespace quorral;
using namespace quorral::testing;

namespace {

const Bytes kStage = {0x78, 0x00, 0x05, 0x5F, 0x00, 0x00, 0x0F, 0xA0, 0x00};  // 550 x 400 px

Bytes Movie(const Bytes& body, uint8_t version = 13) {
  uint32_t len = uint32_t(8 + kStage.size() + 4 + body.size());
  Bytes out = {'F', 'W', 'S', version, uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16), uint8_t(len >> 24)};
  out.insert(out.end(), kStage.begin(), kStage.end());
  Bytes tail = {0x00, 0x0C, 1, 0};
  out.insert(out.end(), tail.begin(), tail.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Frame labels of varied text: a body that does not compress to nothing.
Bytes Labels(int count) {
  Bytes body;
  for (int i = 0; i < count; ++i) {
    std::string s = "label " + std::to_string(i * 7919 % 100003) + std::string(size_t(i % 13), 'a' + char(i % 26));
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    body = Concat({body, Tag(43, b), kShowFrame});
  }
  return Concat({body, kEnd});
}

Bytes BodyOf(const Bytes& fws) { return Bytes(fws.begin() + 8 + ptrdiff_t(kStage.size()) + 4, fws.end()); }

struct Loaded {
  Bytes body;
  std::vector<std::string> warnings;
  bool lzma = false, compressed = false;
};

Loaded Load(const Bytes& file) {
  TSWFStreamReader r;
  Loaded l;
  r.OnWarning = [&](const std::string& w) { l.warnings.push_back(w); };
  r.LoadFromStream(file.data(), file.size());
  EXPECT_TRUE(r.IsValid);
  l.body = r.BodyStream();
  l.lzma = r.Lzma;
  l.compressed = r.Compressed;
  return l;
}

Bytes SaveAs(const Bytes& fws, bool compressed, bool lzma) {
  TSWFStreamReader r;
  r.LoadFromStream(fws.data(), fws.size());
  r.SetCompressed(compressed);
  r.Lzma = lzma;
  Bytes out;
  r.SaveToStream(out);
  return out;
}

uint32_t DWordAt(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// What LZMA writers of the .lzma ("alone") kind give: the 13-byte header loses
// its 8 size bytes, and the data ends with an end marker.
Bytes ZwsWithEndMarker(const Bytes& fws) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 1);
  lzma_stream z = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_alone_encoder(&z, &opt), LZMA_OK);
  Bytes packed(fws.size() * 2 + 1024);
  z.next_in = fws.data() + 8;
  z.avail_in = fws.size() - 8;
  z.next_out = packed.data();
  z.avail_out = packed.size();
  EXPECT_EQ(lzma_code(&z, LZMA_FINISH), LZMA_STREAM_END);
  packed.resize(z.total_out);
  lzma_end(&z);
  Bytes props(packed.begin(), packed.begin() + 5), data(packed.begin() + 13, packed.end());
  uint32_t n = uint32_t(data.size());
  Bytes out = {'Z', 'W', 'S', fws[3], fws[4], fws[5], fws[6], fws[7]};
  return Concat({out, {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)}, props, data});
}

std::string Joined(const std::vector<std::string>& w) {
  std::string s;
  for (auto& x : w) s += x + "\n";
  return s;
}

}  // namespace

TEST(Compression, LzmaMoviesRoundTrip) {
  struct Case {
    const char* name;
    Bytes body;
  };
  const std::vector<Case> cases = {
      {"empty body", {}},
      {"one frame", Concat({kShowFrame, kEnd})},
      {"many labels", Labels(3000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes fws = Movie(c.body);
    const Bytes zws = SaveAs(fws, true, true);
    ASSERT_GE(zws.size(), 17u);
    EXPECT_EQ(std::string(zws.begin(), zws.begin() + 3), "ZWS");
    EXPECT_EQ(DWordAt(zws, 4), fws.size()) << "the length counts the movie uncompressed";
    EXPECT_EQ(DWordAt(zws, 8), zws.size() - 17) << "the packed length counts the data after the properties";
    Loaded l = Load(zws);
    EXPECT_TRUE(l.compressed && l.lzma);
    EXPECT_EQ(l.body, c.body);
    EXPECT_TRUE(l.warnings.empty()) << Joined(l.warnings);
    // as other tools write it, with an end marker
    Loaded other = Load(ZwsWithEndMarker(fws));
    EXPECT_EQ(other.body, c.body);
    EXPECT_TRUE(other.warnings.empty()) << Joined(other.warnings);
    // and back to zlib and plain
    EXPECT_EQ(Load(SaveAs(zws, true, false)).body, c.body);
    EXPECT_EQ(SaveAs(zws, false, false), fws);
  }
}

TEST(Compression, LzmaMarkInTheDocument) {
  const Bytes zws = SaveAs(Movie(Concat({kShowFrame, kEnd})), true, true);
  TSWFStreamReader r;
  r.LoadFromStream(zws.data(), zws.size());
  auto doc = NewXmlDocument();
  r.SaveToXMLDocument(*doc);
  EXPECT_STREQ(doc->child("SWF").attribute("Compressed").value(), "lzma");

  struct Case {
    const char* value;
    bool compressed, lzma;
  };
  for (const Case& c : {Case{"lzma", true, true}, Case{"LZMA", true, true}, Case{"true", true, false},
                        Case{"false", false, false}}) {
    SCOPED_TRACE(c.value);
    doc->child("SWF").attribute("Compressed").set_value(c.value);
    TSWFStreamReader back;
    ASSERT_TRUE(back.ReadXMLDocument(*doc, true));
    back.BuildBody();
    Bytes out;
    back.SaveToStream(out);
    EXPECT_EQ(out[0], c.lzma ? 'Z' : c.compressed ? 'C' : 'F');
    EXPECT_EQ(Load(out).body, Concat({kShowFrame, kEnd}));
  }
}

// A cut or spoiled stream converts as far as it reads: the warning names the
// byte of the file, the body is what came out, and its last tag, cut, is kept
// as a damaged tail that writes back as it is.
TEST(Compression, DamagedStreamsGiveTheirReadablePart) {
  const Bytes body = Labels(3000);
  const Bytes fws = Movie(body);
  const Bytes cws = SaveAs(fws, true, false), zws = SaveAs(fws, true, true);
  Bytes spoiled = cws;
  for (size_t i = spoiled.size() / 2; i < spoiled.size() / 2 + 40; ++i) spoiled[i] ^= 0xA5;
  struct Case {
    const char* name;
    Bytes file;
    const char* warning;
  };
  const std::vector<Case> cases = {
      {"zlib cut", Bytes(cws.begin(), cws.begin() + ptrdiff_t(cws.size() * 6 / 10)), "compressed data is truncated at byte"},
      {"zlib spoiled", spoiled, "corrupt compressed data"},
      {"lzma cut", Bytes(zws.begin(), zws.begin() + ptrdiff_t(zws.size() * 6 / 10)), "compressed data is truncated at byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSWFStreamReader r;
    std::vector<std::string> warnings;
    r.OnWarning = [&](const std::string& w) { warnings.push_back(w); };
    ASSERT_NO_THROW(r.LoadFromStream(c.file.data(), c.file.size()));
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
    const Bytes got = r.BodyStream();
    ASSERT_GT(got.size(), body.size() / 4);
    ASSERT_LT(got.size(), body.size());
    // the part before the damage is the movie's
    size_t same = 0;
    while (same < got.size() && got[same] == body[same]) ++same;
    EXPECT_GT(same, body.size() / 4);
    r.ParseTags(true, false);
    auto* tail = dynamic_cast<TSWFByteCodeTag*>(r.TagInfo(r.TagCount() - 1).TagObject());
    ASSERT_NE(tail, nullptr);
    EXPECT_TRUE(tail->Verbatim);
    // written back: the readable part, whole
    r.BuildBody();
    r.SetCompressed(false);
    Bytes out;
    r.SaveToStream(out);
    EXPECT_EQ(BodyOf(out), got);
  }
}

TEST(Compression, LzmaHeadersThatLie) {
  const Bytes fws = Movie(Labels(50));
  const Bytes zws = SaveAs(fws, true, true);
  auto with = [&](size_t at, uint32_t v) {
    Bytes b = zws;
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    return b;
  };
  // a movie claiming gigabytes, with a window to match, loads what it has
  Bytes huge = with(4, 0xFFFFFFF0u);
  for (int i = 0; i < 4; ++i) huge[13 + size_t(i)] = 0xFF;
  Loaded l = Load(huge);
  EXPECT_EQ(l.body, BodyOf(fws));
  EXPECT_FALSE(l.warnings.empty());
  // a packed length beyond the file: the data there is read, the cut reported
  EXPECT_EQ(Load(with(8, 0x7FFFFFFFu)).body, BodyOf(fws));
  // a packed length short of the data stops the data there
  Loaded shortened = Load(with(8, uint32_t(zws.size() - 17 - 20)));
  EXPECT_FALSE(shortened.warnings.empty());

  struct Bad {
    const char* name;
    Bytes file;
    const char* message;
  };
  Bytes badProps = zws;
  badProps[12] = 250;  // lc/lp/pb beyond their ranges
  const std::vector<Bad> bad = {
      {"no packed length", Bytes(zws.begin(), zws.begin() + 10), "truncated header"},
      {"no properties", Bytes(zws.begin(), zws.begin() + 14), "truncated"},
      {"properties only", Bytes(zws.begin(), zws.begin() + 17), "truncated"},
      {"bad properties", badProps, "corrupt compressed data"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    TSWFStreamReader r;
    try {
      r.LoadFromStream(c.file.data(), c.file.size());
      ADD_FAILURE() << "no error";
    } catch (const EDecodeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(Compression, NewerTagCodesHaveTheirNames) {
  struct Case {
    int code;
    const char* name;
  };
  for (const Case& c : {Case{87, "DefineBinaryData"}, Case{90, "DefineBitsJPEG4"}, Case{91, "DefineFont4"},
                        Case{93, "EnableTelemetry"}, Case{94, "PlaceObject4"}, Case{63, "DebugID"},
                        Case{26, "PlaceObject2"}, Case{600, "Unknown 600"}})
    EXPECT_EQ(FormatTagName(c.code), c.name);
}
