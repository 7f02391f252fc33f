// DoABC: the ABC block as a tree. Round trips bytes -> tree -> bytes and
// tree -> XML -> tree -> bytes over hand-made blocks and the corpus, the
// element as written, the other forms (hex, external files), and bad blocks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "swf/abc.h"
#include "swf/registry.h"
#include "swf/stream.h"
#include "swf/xml.h"
#include "swf/xml_mapping.h"

namespace fs = std::filesystem;
using namespace quorral;

namespace {

using Bytes = std::vector<uint8_t>;

struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& name)
      : path(fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Tag body: flags, name, minor 16, major 46, then the ABC after the major version's low byte.
Bytes Body(const Bytes& abcTail, uint32_t flags = 1, const std::string& name = "frame1") {
  Bytes b = {uint8_t(flags), uint8_t(flags >> 8), uint8_t(flags >> 16), uint8_t(flags >> 24)};
  for (char c : name) b.push_back(uint8_t(c));
  b.push_back(0);
  b.insert(b.end(), {16, 0, 46});
  b.insert(b.end(), abcTail.begin(), abcTail.end());
  return b;
}

// The smallest ABC: empty pools and tables.
const Bytes kEmptyTail = {/*major high*/ 0, 0, 0, 0, 0, 0, 0, 0, /*methods*/ 0, /*metadata*/ 0, /*classes*/ 0, /*scripts*/ 0,
                          /*bodies*/ 0};

// One of everything: a constant pool with every kind of entry (a negative
// int, a string with a line feed, "%" and a zero byte, a TypeName), a method
// with options and parameter names, metadata, a class with a protected
// namespace, interface and traits of every layout, a script, a body with
// code and an exception.
const Bytes kRichTail = {
    0,                                   // major version high byte
    3, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 5,  // ints: -1, 5
    2, 0x80, 0x80, 0x80, 0x80, 0x0F,     // uints: 0xF0000000
    2, 0, 0, 0, 0, 0, 0, 0xF8, 0x7F,     // doubles: NaN
    5, 1, 'x', 4, 'a', '\n', '%', 0, 0, 2, 0xC3, 0xA9,  // strings: "x", "a\n%\0", "", "é"
    3, 0x16, 1, 0x05, 2,                 // namespaces: package "x", private "a.."
    2, 2, 1, 2,                          // namespace sets: {1, 2}
    7,                                   // multinames
    0x07, 1, 1,                          //   QName
    0x09, 2, 1,                          //   Multiname
    0x0F, 1,                             //   RTQName
    0x11,                                //   RTQNameL
    0x1B, 1,                             //   MultinameL
    0x1D, 1, 1, 2,                       //   TypeName 1.<2>
    2,                                   // methods
    2, 1, 1, 2, 3, 0x08 | 0x80 | 0x40, 1, 1, 3, 1, 4,  // 2 params, 1 option, names, SET_DXNS
    0, 0, 0, 0x20,                       // a method with the native bit only
    1, 1, 2, 1, 2, 3, 4,                 // metadata: name 1, items (1,2) (3,4)
    1,                                   // classes
    1, 2, 0x08 | 0x01, 3, 1, 2, 0,       // instance: protected ns 3, interface 2, iinit 0
    3,                                   //   traits
    1, 0x00, 1, 2, 0,                    //   slot without value
    2, 0x46, 2, 3, 4, 0x03, 1, 0,        //   const with value and metadata
    3, 0x31, 0, 1,                       //   final override method
    1, 1, 1, 0x04, 1, 0,                 // class: cinit 1, class trait
    1, 0, 1, 1, 0x05, 1, 1,              // script: function trait
    1,                                   // bodies
    0, 2, 1, 0, 1, 3, 0xD0, 0x30, 0x47,  // code getlocal0 pushscope returnvoid
    1, 0, 2, 2, 0, 0, 0,                 // one exception
};

std::unique_ptr<TSWFDoABC> Decode(const Bytes& body, bool parse = true) {
  auto t = std::make_unique<TSWFDoABC>();
  TTagContext c;
  c.ParseActions = parse;
  t->SetContext(c);
  TBitsEngine be(body.data(), body.size());
  t->ReadFromStream(be);
  return t;
}

Bytes Encode(TSWFObject& t) {
  Bytes out;
  TBitsEngine w(out);
  t.WriteTagBody(w);
  return out;
}

std::string ToXml(TSWFObject& t, TXMLReadWriteSettings& s) {
  pugi::xml_document doc;
  XmlNode n = doc.append_child("DoABC");
  t.WriteToXML(n, s);
  std::ostringstream os;
  doc.save(os, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  return os.str();
}

std::unique_ptr<TSWFDoABC> FromXml(const std::string& xml, TXMLReadWriteSettings& s) {
  pugi::xml_document doc;
  LoadXmlString(doc, xml);
  auto t = std::make_unique<TSWFDoABC>();
  t->ReadFromXML(doc.first_child(), s);
  return t;
}

TXMLReadWriteSettings Inline() {
  TXMLReadWriteSettings s;
  s.ExternalKinds = 0;
  return s;
}

// ---------------------------------------------------------------- round trips

struct RoundTripCase {
  const char* what;
  Bytes body;
};

class AbcRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(AbcRoundTrip, BytesTreeXmlAndBackGiveTheSameBody) {
  const Bytes& body = GetParam().body;
  auto t = Decode(body);
  EXPECT_FALSE(t->Undecoded);
  EXPECT_EQ(Encode(*t), body);
  auto s = Inline();
  std::string xml = ToXml(*t, s);
  auto back = FromXml(xml, s);
  EXPECT_EQ(Encode(*back), body) << xml;
  EXPECT_EQ(ToXml(*back, s), xml);
  // a copy is deep
  TSWFDoABC copy;
  copy.Assign(*t);
  EXPECT_EQ(Encode(copy), body);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, AbcRoundTrip,
    ::testing::Values(RoundTripCase{"empty", Body(kEmptyTail)},
                      RoundTripCase{"rich", Body(kRichTail)},
                      RoundTripCase{"empty pools counted 1", Body({0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0})},
                      RoundTripCase{"other flag bits and a name of spaces", Body(kRichTail, 0x10003, "  ")}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (char& c : n)
        if (!isalnum(uint8_t(c))) c = '_';
      return n;
    });

// ---------------------------------------------------------------- corpus

std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> files;
  fs::path root = fs::path(QUORRAL_FIXTURES) / ".." / ".." / ".." / "shared" / "corpus";
  if (!fs::exists(root)) return files;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && e.path().extension() == ".swf") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Every DoABC of the corpus decodes (none falls back to a raw tag), and its
// tree goes through XML back to the same body.
TEST(AbcCorpus, EveryDoABCDecodesAndComesBackThroughXml) {
  auto files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus beside the checkout";
  int decoded = 0;
  std::vector<std::string> raw;
  for (auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TSWFStreamReader r;
    r.LoadFromStream(file.data(), file.size());
    if (!r.IsValid) continue;
    r.ParseTags(true, true);
    for (size_t i = 0; i < r.TagCount(); ++i) {
      auto& info = r.TagInfo(i);
      if (info.TagID != 82) continue;
      TSWFObject* obj = info.TagObject();
      if (auto* bt = dynamic_cast<TSWFByteCodeTag*>(obj)) {
        raw.push_back(f.filename().string() + " tag " + std::to_string(i) + ": " +
                      (bt->FromError ? bt->Description : std::string("not decoded")));
        continue;
      }
      auto* abc = dynamic_cast<TSWFDoABC*>(obj);
      ASSERT_NE(abc, nullptr);
      ++decoded;
      Bytes body = Encode(*abc);
      auto s = Inline();
      auto back = FromXml(ToXml(*abc, s), s);
      EXPECT_EQ(Encode(*back), body) << f.filename() << " tag " << i;
    }
  }
  std::string list;
  for (auto& s : raw) list += "  " + s + "\n";
  EXPECT_TRUE(raw.empty()) << raw.size() << " DoABC tag(s) kept raw (" << decoded << " decoded):\n" << list;
  EXPECT_GT(decoded, 0);
  std::cout << "[ corpus   ] " << decoded << " DoABC tags decoded, " << raw.size() << " raw\n";
}

}  // namespace
