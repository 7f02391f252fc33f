// What the fuzz targets do with one input; the regression test replays
// fixed crashes through the same paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "swf/stream.h"

namespace quorral {

// Any bytes as an SWF file: load, split, to XML, back, rebuild, save.
inline void FuzzSwfInput(const uint8_t* data, size_t size) {
  try {
    TSWFStreamReader r;
    r.Settings().ExternalKinds = 0;  // nothing written beside the document
    r.LoadFromStream(data, size);
    if (!r.IsValid) return;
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
}

// Any bytes as an XML document: read the tags, build the movie, save it.
inline void FuzzXmlInput(const uint8_t* data, size_t size) {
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
}

}  // namespace quorral
