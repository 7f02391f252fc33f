// Every movie of the shared corpus goes SWF -> XML -> SWF and must come back
// with the same header and the same tags; the round-tripped movie must give
// the same XML again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "swf/registry.h"
#include "swf/stream.h"

namespace fs = std::filesystem;
using namespace quorral;

namespace {

std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> files;
  fs::path root = QUORRAL_CORPUS;
  if (!fs::exists(root)) return files;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && e.path().extension() == ".swf") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Names the first tag where two bodies part.
std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  TSWFStreamReader ra, rb;
  ra.BodyStream() = a;
  rb.BodyStream() = b;
  ra.ParseTags(false, false);
  rb.ParseTags(false, false);
  size_t n = std::min(ra.TagCount(), rb.TagCount());
  for (size_t i = 0; i < n; ++i) {
    auto& x = ra.TagInfo(i);
    auto& y = rb.TagInfo(i);
    bool same = x.TagID == y.TagID && x.BodySize == y.BodySize && x.LongHeader == y.LongHeader &&
                std::equal(a.begin() + x.Offset, a.begin() + x.Offset + x.TotalSize(), b.begin() + y.Offset);
    if (!same)
      return "tag " + std::to_string(i) + " (" + TagName(x.TagID) + ", code " + std::to_string(x.TagID) + ") differs";
  }
  return "tag count " + std::to_string(ra.TagCount()) + " vs " + std::to_string(rb.TagCount());
}

std::string ToXml(TSWFStreamReader& r, TXMLReadWriteSettings settings) {
  r.Settings() = settings;
  auto doc = NewXmlDocument();
  r.SaveToXMLDocument(*doc);
  std::ostringstream os;
  doc->save(os, "  ", pugi::format_indent, pugi::encoding_utf8);
  return os.str();
}

// Through a file, as the command line goes: big parts are written while the
// document is saved and read from its text.
std::string ToXmlFile(TSWFStreamReader& r, TXMLReadWriteSettings settings, const fs::path& file) {
  r.Settings() = settings;
  r.SaveToXML(file.string());
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> FromXml(const std::string& xml, TXMLReadWriteSettings settings, TSWFStreamReader& r,
                             const fs::path& file = {}) {
  r.Settings() = settings;
  bool whole;
  if (file.empty()) {
    pugi::xml_document doc;
    LoadXmlString(doc, xml);
    whole = r.ReadXMLDocument(doc, true);
  } else {
    whole = r.LoadFromXML(file.string(), true);
  }
  if (!whole) throw std::runtime_error("the document did not read back whole");
  r.BuildBody();
  std::vector<uint8_t> out;
  r.SaveToStream(out);
  return out;
}

class CorpusRoundTrip : public ::testing::TestWithParam<int> {};

// Param 0: media inline, the document as a string; param 1: media, fonts and
// action blocks in external files beside a document file; both with actions
// decoded into elements and labels. Param 2: as 1, with actions and fonts kept
// as byte code (the command line's default for actions). Param 3: as 2, with
// media as standard files (.jpg, .png, .mp3 ...).
TEST_P(CorpusRoundTrip, EveryMovieComesBackWithTheSameTags) {
  auto files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus beside the checkout";
  fs::path dir = fs::temp_directory_path() / ("quorral-corpus-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(GetParam()));
  fs::create_directories(dir);
  TXMLReadWriteSettings settings;
  settings.ExternalKinds = GetParam() ? 126 : 0;
  settings.ActionsAsByteCode = GetParam() >= 2;
  settings.FontAsByteCode = GetParam() >= 2;
  settings.NativeMedia = GetParam() == 3;
  settings.SetBaseFolder(dir.string());

  std::vector<std::string> failures;
  std::vector<fs::path> written;
  int checked = 0;
  for (const fs::path& f : files) {
    std::string name = f.filename().string();
    try {
      auto original = ReadAll(f);
      TSWFStreamReader in;
      in.LoadFromStream(original.data(), original.size());
      if (!in.IsValid) {
        failures.push_back(name + ": not loaded");
        continue;
      }
      const bool viaFile = GetParam() != 0;
      const fs::path docFile = dir / "movie.xml";
      std::string xml = viaFile ? ToXmlFile(in, settings, docFile) : ToXml(in, settings);
      TSWFStreamReader back;
      auto rebuilt = FromXml(xml, settings, back, viaFile ? docFile : fs::path());

      TSWFStreamReader again;
      again.LoadFromStream(rebuilt.data(), rebuilt.size());
      if (!again.IsValid) {
        failures.push_back(name + ": written movie does not load");
        continue;
      }
      uint8_t expectVersion = (in.Compressed && in.Version < 6) ? 6 : in.Version;
      if (again.Version != expectVersion || again.Compressed != in.Compressed || !(again.FrameRect == in.FrameRect) ||
          again.FrameRateRaw != in.FrameRateRaw || again.FrameCount != in.FrameCount ||
          again.FrameRectBits != in.FrameRectBits)
        failures.push_back(name + ": header differs");
      if (again.BodyStream() != in.BodyStream()) {
        failures.push_back(name + ": " + FirstDifference(in.BodyStream(), again.BodyStream()));
        continue;
      }
      // the same movie again gives the same document
      std::string xml2 = viaFile ? ToXmlFile(again, settings, docFile) : ToXml(again, settings);
      if (xml2 != xml) failures.push_back(name + ": second XML differs from the first");
      if (GetParam() == 0 && written.size() < 500) {
        fs::path out = dir / (f.stem().string() + ".xml");
        std::ofstream(out) << xml;
        written.push_back(out);
      }
      ++checked;
    } catch (const std::exception& e) {
      failures.push_back(name + ": " + e.what());
    }
  }
  EXPECT_GT(checked, 400);
  std::string list;
  for (auto& s : failures) list += "  " + s + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " movie(s) did not come back:\n" << list;

  if (!written.empty() && std::system("command -v xmllint >/dev/null 2>&1") == 0) {
    std::string cmd = "xmllint --noout";
    for (auto& p : written) cmd += " '" + p.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "a written document is not well-formed XML";
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Media, CorpusRoundTrip, ::testing::Values(0, 1, 2, 3), [](const auto& info) {
  return std::string(info.param == 0   ? "Inline"
                     : info.param == 1 ? "External"
                     : info.param == 2 ? "ByteCodeActions"
                                       : "NativeMedia");
});

}  // namespace
