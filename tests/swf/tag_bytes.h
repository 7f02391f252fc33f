// Small builders shared by the unit tests: tag records as bytes, reading and
// writing one tag the way the stream does, the round-trip checker with its
// element describers, and a scratch folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "swf/bits.h"
#include "swf/object.h"
#include "swf/registry.h"
#include "swf/stream.h"
#include "swf/xml.h"
#include "swf/xml_mapping.h"

namespace quorral::testing {

using Bytes = std::vector<uint8_t>;

// Each test starts from a fresh conversion context: the coordinate unit is
// kept per thread, and a test that reads a document in pixels must not change
// the next one.
class FreshContextTest : public ::testing::Test {
protected:
  void SetUp() override { Context() = TConversionContext{}; }
};

// A folder of its own for one test, removed afterwards.
struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const std::string& name)
      : path(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

inline std::string ReadFileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a reader made of a document: the body it built, the elements it left
// out and the reasons of its warnings.
struct TDocumentRead {
  Bytes body;
  int dropped = 0;
  std::vector<std::string> warnings;
};

// Reads a document as a tree loaded from the text, or (with `file`) from the
// text written to that file, where the loader may keep runs out of the tree.
inline TDocumentRead ReadDocument(const std::string& text, const std::filesystem::path* file = nullptr) {
  TDocumentRead got;
  TSWFStreamReader r;
  r.OnWarning = [&](const std::string& w) { got.warnings.push_back(w.substr(w.rfind('\r') + 1)); };
  bool ok;
  if (file) {
    std::ofstream(*file, std::ios::binary) << text;
    ok = r.LoadFromXML(file->string(), true);
  } else {
    pugi::xml_document doc;
    LoadXmlString(doc, text);
    ok = r.ReadXMLDocument(doc, true);
  }
  got.dropped = r.DroppedElements();
  if (ok) {
    r.BuildBody();
    got.body = r.BodyStream();
  }
  return got;
}

// A document read from its file, where the loader may keep runs out of the
// tree, must give all that it gives read as a tree.
inline void ExpectSameRead(const TDocumentRead& fromText, const TDocumentRead& tree) {
  EXPECT_EQ(fromText.body, tree.body);
  EXPECT_EQ(fromText.dropped, tree.dropped);
  EXPECT_EQ(fromText.warnings, tree.warnings);
}

// The error loading a document file gives, "no error" when none; with `runs`
// the loader may keep runs out of the tree.
inline std::string LoadError(const std::filesystem::path& file, TTextRuns* runs) {
  pugi::xml_document doc;
  try {
    LoadXmlDocument(doc, file.string(), {}, runs);
  } catch (const ESWFError& e) {
    return e.what();
  }
  return "no error";
}

// Bytes written as hexadecimal digits, spaces allowed between them, and back.
inline Bytes Hex(const std::string& text) {
  Bytes out;
  std::string digits;
  for (char c : text)
    if (c != ' ') digits += c;
  HexToBin(digits, out);
  return out;
}
inline std::string ToHex(const Bytes& b) { return BinToHex(b.data(), b.size()); }

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The 2-byte header, or the 6-byte one when asked or when the body needs it.
inline Bytes Header(int code, size_t len, bool longForm = false) {
  if (!longForm && len < 63) return {uint8_t(code * 64 + len), uint8_t((code * 64 + len) >> 8)};
  uint16_t w = uint16_t(code * 64 + 63);
  return {uint8_t(w), uint8_t(w >> 8), uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16), uint8_t(len >> 24)};
}

inline Bytes Tag(int code, const Bytes& body, bool longForm = false) {
  return Concat({Header(code, body.size(), longForm), body});
}

inline Bytes Str(const std::string& s, bool zero = true) {
  Bytes b(s.begin(), s.end());
  if (zero) b.push_back(0);
  return b;
}

// Reads one tag record the way the stream does: the body alone, and all of it.
inline std::unique_ptr<TSWFObject> ReadTag(const Bytes& record, const TTagContext& ctx = TTagContext{}) {
  TBitsEngine hdr(record.data(), record.size());
  uint16_t word = hdr.ReadWord();
  size_t len = word & 0x3F;
  if (len == 63) len = hdr.ReadDWord();
  auto obj = CreateTag(word >> 6);
  obj->SetContext(ctx);
  obj->BodySize = uint32_t(len);
  TBitsEngine body = hdr.SubReader(len);
  obj->ReadFromStream(body);
  EXPECT_TRUE(body.AtEnd()) << "body read only in part";
  return obj;
}

// An uncompressed movie around the tag records: empty stage, 12 fps, one frame.
inline Bytes MovieOf(const Bytes& tags, uint8_t version = 8) {
  Bytes out = Concat({{'F', 'W', 'S', version}, {0, 0, 0, 0}, {0x00}, {0x00, 0x0C, 1, 0}, tags});
  for (int i = 0; i < 4; ++i) out[4 + size_t(i)] = uint8_t(out.size() >> (8 * i));
  return out;
}

const Bytes kShowFrame = {0x40, 0x00};
const Bytes kEnd = {0x00, 0x00};

// A movie read and its tags parsed, actions too unless told otherwise.
inline std::unique_ptr<TSWFStreamReader> ParseMovie(const Bytes& movie, bool parseActions = true) {
  auto r = std::make_unique<TSWFStreamReader>();
  r->LoadFromStream(movie.data(), movie.size());
  EXPECT_TRUE(r->IsValid);
  r->ParseTags(true, parseActions);
  return r;
}

// "a=1 b=2 Child(c=3) Other[text]": attributes in order, then the children.
inline std::string DescribeElement(XmlNode node) {
  std::string s;
  auto add = [&](const std::string& part) {
    if (!s.empty()) s += ' ';
    s += part;
  };
  for (auto a : node.attributes()) add(std::string(a.name()) + "=" + a.value());
  for (XmlNode c : node.children()) {
    if (c.type() == pugi::node_element) {
      std::string inner;
      for (auto a : c.attributes()) inner += (inner.empty() ? "" : " ") + std::string(a.name()) + "=" + a.value();
      std::string text = NodeText(c);
      add(std::string(c.name()) + (inner.empty() ? "" : "(" + inner + ")") + (text.empty() ? "" : "[" + text + "]"));
    } else {
      add("[" + NodeText(node) + "]");
      break;
    }
  }
  return s;
}

// "a=1 b=2 Child(c=3)[text]{grandchildren}": attributes in order, then every
// child element with its own children, to any depth.
inline std::string DescribeTreeNode(XmlNode node);

inline std::string DescribeTree(XmlNode node) {
  std::string s;
  for (auto a : node.attributes()) s += (s.empty() ? "" : " ") + std::string(a.name()) + "=" + a.value();
  for (XmlNode c : node.children())
    if (c.type() == pugi::node_element) s += (s.empty() ? "" : " ") + DescribeTreeNode(c);
  return s;
}

// "Name(a=1 b=2)[text]{children}"
inline std::string DescribeTreeNode(XmlNode node) {
  std::string kids;
  for (XmlNode c : node.children())
    if (c.type() == pugi::node_element) kids += (kids.empty() ? "" : " ") + DescribeTreeNode(c);
  std::string attributes;
  for (auto a : node.attributes())
    attributes += (attributes.empty() ? "" : " ") + std::string(a.name()) + "=" + a.value();
  std::string text = node.text().empty() ? "" : "[" + std::string(node.text().get()) + "]";
  return std::string(node.name()) + "(" + attributes + ")" + text + (kids.empty() ? "" : "{" + kids + "}");
}

inline Bytes WriteTag(TSWFObject& obj) {
  Bytes out;
  TBitsEngine be(out);
  obj.WriteToStream(be);
  return out;
}

inline TTagContext VersionContext(int version, bool parseActions = true) {
  TTagContext ctx;
  ctx.Version = version;
  ctx.ParseActions = parseActions;
  return ctx;
}

// The element a tag writes, saved as document text and loaded again, so that
// what is checked is what a file would hold.
inline pugi::xml_document& TagDocument(pugi::xml_document& doc, TSWFObject& obj, TXMLReadWriteSettings& settings) {
  pugi::xml_document first;
  XmlNode el = first.append_child(TagName(obj.TagID).c_str());
  obj.WriteToXML(el, settings);
  LoadXmlString(doc, NodeXmlText(el));
  return doc;
}

// Reads the element back into a new tag of the movie version and writes it.
inline Bytes TagFromElement(XmlNode el, int version, TXMLReadWriteSettings& settings) {
  auto back = CreateTag(uint16_t(TagCodeByName(el.name())));
  back->SetContext(VersionContext(version));
  back->ReadFromXML(el, settings);
  return WriteTag(*back);
}

// One tag record, the element it must give, and its minimum version.
struct TagRoundTrip {
  const char* name;
  Bytes bytes;
  std::string xml;  // as the checker's describer shows it, media inline; empty: not checked
  int minVersion;
  std::optional<TTagContext> context = {};  // the movie it is read in, when not the checker's
  int headerForm = -1;  // 0 short, 1 long: a header form the stream keeps though the writer would not choose it
};

using Describer = std::string (*)(XmlNode);

// For each case: bytes -> object -> bytes, object -> XML document text (as
// listed) -> object -> bytes, and a copy -> bytes, all read with the case's
// context or else `ctx`. The element is saved as text and loaded again, so
// what is checked is what a file would hold; it is read back without the
// stream-sound format an earlier head hands on, as a document has none.
inline void CheckTagRoundTrips(const std::vector<TagRoundTrip>& cases, const TTagContext& ctx = TTagContext{},
                               Describer describe = DescribeElement) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TTagContext& movie = c.context ? *c.context : ctx;
    auto obj = ReadTag(c.bytes, movie);
    ASSERT_FALSE(obj->IsRaw());
    if (c.headerForm >= 0) obj->HeaderForm = int8_t(c.headerForm);
    EXPECT_EQ(WriteTag(*obj), c.bytes) << "SWF -> SWF";
    EXPECT_EQ(int(obj->MinVersion()), c.minVersion);

    TXMLReadWriteSettings settings;
    settings.ExternalKinds = 0;
    pugi::xml_document doc;
    XmlNode el = TagDocument(doc, *obj, settings).document_element();
    if (!c.xml.empty()) {
      EXPECT_EQ(describe(el), c.xml);
    }

    auto back = CreateTag(TagCodeByName(el.name()));
    TTagContext document = movie;
    document.StreamSoundFormat = 0;
    back->SetContext(document);
    back->ReadFromXML(el, settings);
    if (c.headerForm >= 0) back->HeaderForm = obj->HeaderForm;
    EXPECT_EQ(WriteTag(*back), c.bytes) << "SWF -> XML -> SWF";

    auto copy = CreateTag(obj->TagID);
    copy->Assign(*obj);
    EXPECT_EQ(WriteTag(*copy), c.bytes) << "copy";
  }
}

// A round-trip case read in a movie of the given version.
struct VersionedRoundTrip {
  const char* name;
  int version;
  Bytes bytes;
  std::string xml;  // as the checker's describer shows it; empty: not checked
  int minVersion;
  bool parseActions = true;
};

inline void CheckTagRoundTrips(const std::vector<VersionedRoundTrip>& cases, Describer describe = DescribeElement) {
  std::vector<TagRoundTrip> all;
  for (const auto& c : cases) {
    all.push_back({c.name, c.bytes, c.xml, c.minVersion, VersionContext(c.version, c.parseActions)});
  }
  CheckTagRoundTrips(all, TTagContext{}, describe);
}

// The body of a tag record, whichever header form it has.
inline Bytes RecordBody(const Bytes& record) {
  size_t header = record.size() >= 2 && (record[0] & 0x3F) == 0x3F ? 6 : 2;
  return record.size() < header ? Bytes() : Bytes(record.begin() + ptrdiff_t(header), record.end());
}

inline Bytes WrittenBody(TSWFObject& obj) {
  Bytes out;
  TBitsEngine be(out);
  obj.WriteTagBody(be);
  be.FlushBits(true);
  return out;
}

// A single tag record of the third-party tag samples beside the checkout
// (empty when they are not there).
inline Bytes SampleTagRecord(const std::string& group, const std::string& sample) {
  auto path = std::filesystem::path(QUORRAL_FIXTURES) / ".." / ".." / ".." / "shared" / "oracles" / "tags" / group /
              sample / "input.bytes";
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace quorral::testing
