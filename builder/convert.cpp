/*
 * Decides whether an XML document goes to the movie builder, and runs that build.
 * IsExtendedDocument looks only at the first 8192 bytes for a root named "Flash" past the prolog.
 * MakeExtendedSWF reads the document into a TFlashMovie, makes its data, passes compile messages
 * on as a warning and saves; MakeAnySWF picks it or MakeSWF.
 */
#include "builder/convert.h"

#include <cstdio>
#include <cstring>

#include "builder/movie.h"

namespace quorral {

bool IsExtendedDocument(const std::string& xmlFile) {
  FILE* f = std::fopen(xmlFile.c_str(), "rb");
  if (!f) return false;
  char buf[8192];
  size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  std::string_view t(buf, n);
  size_t i = 0;
  // A UTF-8 byte order mark is skipped.
  if (t.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  // past the declaration, comments, processing instructions and a doctype
  while (i < t.size()) {
    while (i < t.size() && IsXmlSpace(t[i])) ++i;
    if (t.substr(i, 4) == "<!--") {
      size_t e = t.find("-->", i + 4);
      // An unclosed comment within the bytes read gives false, as does a root past the 8192 bytes.
      if (e == std::string_view::npos) return false;
      i = e + 3;
    } else if (t.substr(i, 2) == "<?" || t.substr(i, 2) == "<!") {
      size_t e = t.find('>', i + 2);
      if (e == std::string_view::npos) return false;
      i = e + 1;
    } else {
      break;
    }
  }
  if (t.substr(i, 6) != "<Flash") return false;
  // A character must follow "<Flash" within the bytes read, so "<FlashX" or a buffer ending there
  // gives false.
  return i + 6 < t.size() && (IsXmlSpace(t[i + 6]) || t[i + 6] == '>' || t[i + 6] == '/');
}

TConvertResult MakeExtendedSWF(const std::string& xmlFile, const TConvertCallbacks& cb, const std::string& outputFile) {
  TFlashMovie movie(0, 0, 1, 1, 1.0, 0);
  movie.OnProgress = cb.Progress;
  movie.OnWarning = cb.Warning;
  TConvertResult r;
  r.OutputFile = outputFile.empty() ? SwfNameFor(xmlFile) : outputFile;
  movie.OutputFileName = r.OutputFile;
  bool ok = movie.ReadFromFile(xmlFile, true);
  // A failed read still builds when elements were skipped.
  if (!ok && movie.SkippedElements() == 0) throw ESWFError("no Flash or SWF root element");
  movie.MakeData();
  if (!movie.CompileMessages().empty() && cb.Warning) cb.Warning("ActionScript: " + movie.CompileMessages());
  r.DroppedElements = movie.SkippedElements();
  movie.SaveToFile(r.OutputFile);
  return r;
}

TConvertResult MakeAnySWF(const std::string& xmlFile, bool extended, const TConvertCallbacks& cb,
                          const std::string& outputFile) {
  if (extended || IsExtendedDocument(xmlFile)) return MakeExtendedSWF(xmlFile, cb, outputFile);
  return MakeSWF(xmlFile, cb, outputFile);
}

}  // namespace quorral
