// Round trips in a movie of a given version, and the helpers the font and
// text tests share.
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

// A round-trip case read in a movie of the given version.
struct VersionedRoundTrip {
  const char* name;
  int version;
  Bytes bytes;
  std::string xml;  // as DescribeElement shows it; empty: not checked
  int minVersion;
};

inline void CheckTagRoundTrips(const std::vector<VersionedRoundTrip>& cases) {
  for (const auto& c : cases) CheckTagRoundTrips({{c.name, c.bytes, c.xml, c.minVersion}}, VersionContext(c.version));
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
