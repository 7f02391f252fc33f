// Conversions running side by side on threads share nothing: two threads, one
// writing documents in pixels and one in twips, give what each gives alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "swf/stream.h"

namespace fs = std::filesystem;
using namespace quorral;

namespace {

std::string ToXml(const fs::path& file, bool pixels) {
  TSWFStreamReader r;
  r.Settings().ExternalKinds = 0;  // no files: the document is compared whole
  r.Settings().ActionsAsByteCode = false;
  r.LoadFromFile(file.string());
  r.SetSystemCoord(pixels);
  auto doc = NewXmlDocument();
  r.SaveToXMLDocument(*doc);
  std::ostringstream os;
  doc->save(os, "  ", pugi::format_indent, pugi::encoding_utf8);
  // and back: the movie the document gives
  pugi::xml_document back;
  LoadXmlString(back, os.str());
  TSWFStreamReader m;
  m.ReadXMLDocument(back, true);
  m.BuildBody();
  std::vector<uint8_t> bytes;
  m.SaveToStream(bytes);
  return os.str() + std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(Threads, TwoConversionsAtOnceGiveWhatEachGivesAlone) {
  fs::path root = QUORRAL_CORPUS;
  if (!fs::exists(root)) GTEST_SKIP() << "no corpus beside the checkout";
  // movies with shapes, fonts and texts: their coordinates and glyph counts
  std::vector<fs::path> files;
  for (auto& e : fs::directory_iterator(root / "ruffle")) {
    std::string n = e.path().filename().string();
    if (e.path().extension() == ".swf" && (n.find("font") != std::string::npos || n.find("shape") != std::string::npos ||
                                           n.find("text") != std::string::npos))
      files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  if (files.size() > 24) files.resize(24);
  ASSERT_GE(files.size(), 4u);
  std::vector<std::string> alone[2];
  for (int pixels = 0; pixels < 2; ++pixels)
    for (auto& f : files) alone[pixels].push_back(ToXml(f, pixels));
  std::vector<std::string> together[2];
  auto work = [&](int pixels) {
    // each thread starts from the other end, so that the same movie meets itself too
    for (size_t i = 0; i < files.size(); ++i) {
      size_t k = pixels ? files.size() - 1 - i : i;
      together[pixels].push_back(ToXml(files[k], pixels));
    }
    if (pixels) std::reverse(together[1].begin(), together[1].end());
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  for (int pixels = 0; pixels < 2; ++pixels)
    for (size_t i = 0; i < files.size(); ++i)
      EXPECT_TRUE(together[pixels][i] == alone[pixels][i]) << files[i] << (pixels ? " in pixels" : " in twips");
}
