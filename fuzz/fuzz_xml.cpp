// Any bytes as an XML document: read the tags, build the movie, save it.
#include <cstdint>
#include <cstddef>
#include <string_view>

#include "swf/stream.h"

using namespace quorral;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    TSWFStreamReader r;
    r.Settings().SetBaseFolder("/nonexistent-quorral-fuzz");
    pugi::xml_document doc;
    LoadXmlString(doc, std::string_view(reinterpret_cast<const char*>(data), size));
    r.ReadXMLDocument(doc, true);
    r.BuildBody();
    std::vector<uint8_t> out;
    r.SaveToStream(out);
  } catch (const ESWFError&) {
  }
  return 0;
}
