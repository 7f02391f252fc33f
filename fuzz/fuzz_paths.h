// What the fuzz targets do with one input; the regression test replays
// fixed crashes through the same paths.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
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

// Any bytes as a document file: loaded as the command line loads one, where
// shape edges and ABC trees are read from the text rather than the tree.
inline void FuzzXmlFileInput(const uint8_t* data, size_t size) {
  // a folder of its own: files the document names are looked for beside it
  static const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quorral-fuzz-" + std::to_string(::getpid()));
  static const std::string file = (dir / "movie.xml").string();
  std::filesystem::create_directories(dir);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  try {
    TSWFStreamReader r;
    r.LoadFromXML(file, true);
    r.BuildBody();
    std::vector<uint8_t> out;
    r.SaveToStream(out);
  } catch (const ESWFError&) {
  }
  std::filesystem::remove_all(dir);
}

}  // namespace quorral
