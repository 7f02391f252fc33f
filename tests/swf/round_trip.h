// One tag through every path a movie takes: bytes -> object -> bytes, bytes ->
// object -> XML document text -> object -> bytes, and a copy; with the movie
// version the tag needs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "swf/registry.h"
#include "swf/xml.h"
#include "swf/xml_mapping.h"
#include "tests/swf/tag_bytes.h"

namespace quorral::testing {

// "a=1 b=2 Child(c=3) [text]": attributes in order, then the children one level deep.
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
      add(std::string(c.name()) + "(" + inner + ")");
    } else {
      add("[" + std::string(c.value()) + "]");
    }
  }
  return s;
}

inline TTagContext VersionContext(int version) {
  TTagContext ctx;
  ctx.Version = version;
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

struct TagRoundTrip {
  const char* name;
  int version;
  Bytes bytes;
  std::string xml;  // the element as DescribeElement gives it; empty: not checked
  int minVersion;
};

inline void CheckTagRoundTrips(const std::vector<TagRoundTrip>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto obj = ReadTag(c.bytes, VersionContext(c.version));
    ASSERT_FALSE(obj->IsRaw());
    EXPECT_EQ(WriteTag(*obj), c.bytes) << "SWF -> SWF";
    EXPECT_EQ(int(obj->MinVersion()), c.minVersion);

    TXMLReadWriteSettings settings;
    settings.ExternalKinds = 0;
    pugi::xml_document doc;
    XmlNode el = TagDocument(doc, *obj, settings).document_element();
    if (!c.xml.empty()) {
      EXPECT_EQ(DescribeElement(el), c.xml);
    }
    EXPECT_EQ(TagFromElement(el, c.version, settings), c.bytes) << "SWF -> XML -> SWF";

    auto copy = CreateTag(obj->TagID);
    copy->Assign(*obj);
    EXPECT_EQ(WriteTag(*copy), c.bytes) << "copy";
  }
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
