// Any bytes as an SWF file: load, split, to XML, back, rebuild, save.
#include <cstdint>
#include <cstddef>

#include "swf/stream.h"

using namespace quorral;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    TSWFStreamReader r;
    r.Settings().ExternalKinds = 0;  // nothing written beside the document
    r.LoadFromStream(data, size);
    if (!r.IsValid) return 0;
    r.ParseTags(true, true);
    auto doc = NewXmlDocument();
    r.SaveToXMLDocument(*doc);
    std::string text = NodeXmlText(*doc);
    TSWFStreamReader back;
    back.Settings().ExternalKinds = 0;
    pugi::xml_document doc2;
    LoadXmlString(doc2, text);
    back.ReadXMLDocument(doc2, true);
    back.BuildBody();
    std::vector<uint8_t> out;
    back.SaveToStream(out);
  } catch (const ESWFError&) {
  }
  return 0;
}
