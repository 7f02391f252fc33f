// Any bytes as an extended document, built into a movie in memory. Files the
// document names are confined to a scratch folder holding a movie and an
// action file: absolute names and names that climb out are dropped first.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "builder/movie.h"

namespace fs = std::filesystem;
using namespace quorral;

namespace {

const fs::path& Scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("quorral-fuzz-extended-" + std::to_string(getpid()));
    fs::create_directories(d);
    fs::copy_file(fs::path(QUORRAL_FIXTURES) / "sample.swf", d / "a.swf", fs::copy_options::overwrite_existing);
    std::ofstream(d / "acts.xml") << "<Actions><Play/><Stop/></Actions>";
    std::ofstream(d / "code.bin", std::ios::binary) << std::string("\x06\x07", 2);
    // small media for images, sounds and videos, when the corpus is there
    const fs::path media = fs::path(QUORRAL_CORPUS) / "tools-made" / "media";
    const char* const files[][2] = {{"flv-flv1-mp3-mono22k.flv", "v.flv"}, {"flv-flashsv-videoonly.flv", "s.flv"},
                                    {"flv-flv1-nellymoser-mono22k.flv", "n.flv"}, {"bmp-8bit.bmp", "i.bmp"},
                                    {"png-rgba8.png", "i.png"}, {"wav-pcm-u8-mono-11025.wav", "w.wav"}};
    std::error_code ec;
    for (auto& f : files) fs::copy_file(media / f[0], d / f[1], fs::copy_options::overwrite_existing, ec);
    return d;
  }();
  return dir;
}

void Confine(XmlNode node) {
  for (XmlNode c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (auto a = c.attribute("File")) {
      std::string f = NormalizePath(a.value());
      if (IsAbsolutePath(f) || f.find("..") != std::string::npos) c.remove_attribute(a);
    }
    Confine(c);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pugi::xml_document doc;
  try {
    LoadXmlString(doc, std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const ESWFError&) {
    return 0;
  }
  Confine(doc);
  try {
    TFlashMovie movie(0, 0, 1, 1, 1);
    movie.Settings().SetBaseFolder(Scratch().string());
    movie.FontPrefixSeed = 1;
    movie.ReadXMLDocument(doc, true);
    movie.MakeData();
    std::vector<uint8_t> out;
    movie.SaveToStream(out);
  } catch (const ESWFError&) {
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
