// Any bytes as the content of a "Shape" or "MorphShape" element (the first
// byte picks which, and pixels or twips), built into a movie in memory.
#include <cstdint>
#include <string>

#include "builder/movie.h"

using namespace quorral;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool morph = data[0] & 1, pixels = data[0] & 2;
  std::string doc = std::string("<Flash XMax=\"400\" YMax=\"400\" SystemCoord=\"") + (pixels ? "Pix" : "Twips") +
                    "\"><" + (morph ? "MorphShape" : "Shape") + " Depth=\"1\">" +
                    std::string(reinterpret_cast<const char*>(data + 1), size - 1) + "</" +
                    (morph ? "MorphShape" : "Shape") + "><Frame/></Flash>";
  pugi::xml_document xml;
  try {
    LoadXmlString(xml, doc);
  } catch (const ESWFError&) {
    return 0;
  }
  try {
    TFlashMovie movie(0, 0, 1, 1, 1);
    movie.ReadXMLDocument(xml, true);
    movie.MakeData();
    std::vector<uint8_t> out;
    movie.SaveToStream(out);
  } catch (const ESWFError&) {
  }
  return 0;
}
