// quorral_bench_fonts: installed fonts into shape records, each phase in a
// process of its own: every glyph of DejaVu Sans from FreeType through the
// edge pen (glyphs/s), and a generated document of static texts in three
// fonts built and saved (texts/s, MB/s of SWF, fontconfig lookups).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/phase_process.h"
#include "builder/fonts.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::bench;

namespace {

double Cpu(const rusage& ru) {
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Passes every glyph index from 0 to GlyphCount() - 1 through OutlineToRecords `rounds` times,
// counting glyphs and the shape records they produce.
int PhaseGlyphs(int rounds) {
  TFontFace& face = TFontFace::Find(BuildLogFont("DejaVu Sans", false, false, 0, true));
  size_t glyphs = 0, records = 0;
  auto t0 = Clock::now();
  for (int r = 0; r < rounds; ++r)
    for (uint32_t i = 0; i < face.GlyphCount(); ++i) {
      // A fresh list for each glyph, so list.size() counts only that glyph's records.
      TShapeRecordList list;
      OutlineToRecords(face.GlyphAt(i), list);
      records += list.size();
      ++glyphs;
    }
  auto t1 = Clock::now();
  Emit({{"seconds", std::to_string(Seconds(t0, t1))},
        {"glyphs", std::to_string(glyphs)},
        {"records", std::to_string(records)},
        {"peak", std::to_string(PeakKiB())}});
  return 0;
}

// Deterministic document of `count` static texts with seed 5. Fonts cycle f0, f1, f2 by i % 3, and
// each text gets its own depth i + 1. None of the characters in `letters` needs XML escaping, so
// texts are inserted as they are.
std::string Texts(int count, int length) {
  std::mt19937 rng(5);
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:!?-";
  std::uniform_int_distribution<size_t> pick(0, letters.size() - 1);
  std::uniform_int_distribution<int> pos(0, 700);
  std::string s = "<?xml version=\"1.0\"?>\n<Flash XMax=\"800\" YMax=\"600\" FPS=\"24\" SystemCoord=\"Pix\">\n"
                  "<Font IDStr=\"f0\" Name=\"DejaVu Sans\" Size=\"12\" Device=\"false\"/>\n"
                  "<Font IDStr=\"f1\" Name=\"DejaVu Serif\" Size=\"14\" Device=\"false\"/>\n"
                  "<Font IDStr=\"f2\" Name=\"DejaVu Sans Mono\" Size=\"10\" Device=\"false\"/>\n";
  for (int i = 0; i < count; ++i) {
    std::string text;
    for (int k = 0; k < length; ++k) text += letters[pick(rng)];
    s += "<Text FontIDStr=\"f" + std::to_string(i % 3) + "\" Dynamic=\"false\" XMin=\"" + std::to_string(pos(rng)) +
         "\" YMin=\"" + std::to_string(pos(rng)) + "\" Depth=\"" + std::to_string(i + 1) + "\"><Value>" + text +
         "</Value></Text>\n";
  }
  // A single frame at the end, so all texts are in the one frame.
  return s + "<Frame/>\n</Flash>\n";
}

// Reading is timed apart from MakeData plus saving. Lookups is read after the save, so it covers
// the lookups of the whole build.
int PhaseTexts(const std::string& xml, const std::string& out) {
  auto t0 = Clock::now();
  TFlashMovie movie(0, 0, 1, 1, 1);
  movie.ReadFromFile(xml);
  auto t1 = Clock::now();
  movie.MakeData();
  movie.SaveToFile(out);
  auto t2 = Clock::now();
  Emit({{"read", std::to_string(Seconds(t0, t1))},
        {"write", std::to_string(Seconds(t1, t2))},
        {"texts", std::to_string(movie.TextList().Count())},
        {"lookups", std::to_string(TFontFace::Lookups())},
        {"peak", std::to_string(PeakKiB())}});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // the fonts the tests see, whatever else the machine has
  setenv("FONTCONFIG_FILE", QUORRAL_BENCH_FIXTURES "/fonts/fonts.conf", 0);
  std::string self = fs::canonical("/proc/self/exe").string();
  if (argc > 1 && std::string(argv[1]) == "phase") {
    try {
      std::string p = argc > 2 ? argv[2] : "";
      if (p == "glyphs" && argc == 4) return PhaseGlyphs(std::atoi(argv[3]));
      if (p == "texts" && argc == 5) return PhaseTexts(argv[3], argv[4]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quorral_bench_fonts: %s\n", e.what());
      return 1;
    }
    // 2 means an unknown phase or a wrong argument count.
    return 2;
  }
  // sizes can be given smaller for a quick look: ROUNDS TEXTS
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  int texts = argc > 2 ? std::atoi(argv[2]) : 10000;
  int failures = 0;
  Result g;
  rusage gu{};
  // A failed glyph phase is counted, but the text phase still runs.
  if (!Spawn(self, {"glyphs", std::to_string(rounds)}, g, &gu)) {
    std::fprintf(stderr, "glyphs failed\n");
    ++failures;
  } else {
    // processor time: the machine is shared
    double cpu = Cpu(gu);
    std::printf("glyphs: %.0f glyphs of DejaVu Sans (%d rounds), %.0f records, %.3f s (wall), CPU %.3f s: "
                "%.0f glyphs/s, peak %.1f MiB\n",
                Get(g, "glyphs"), rounds, Get(g, "records"), Get(g, "seconds"), cpu, Get(g, "glyphs") / cpu,
                Get(g, "peak") / 1024);
  }
  fs::path dir = fs::temp_directory_path() / ("quorral-bench-fonts-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string xml = (dir / "texts.xml").string(), out = (dir / "texts.swf").string();
  // 50 characters per text, matching the figure printed below.
  std::string doc = Texts(texts, 50);
  std::ofstream(xml, std::ios::binary) << doc;
  // Taken from the string length, which equals the bytes written to the file.
  double xmlMB = double(doc.size()) / 1e6;
  Result t;
  rusage tu{};
  if (!Spawn(self, {"texts", xml, out}, t, &tu)) {
    std::fprintf(stderr, "texts failed\n");
    ++failures;
  } else {
    double cpu = Cpu(tu);
    double swfMB = double(fs::file_size(out)) / 1e6;
    std::printf("texts: %.0f static texts of 50 characters in 3 fonts, %.1f MB of XML -> %.2f MB SWF; read %.3f s, "
                "written %.3f s (wall); CPU %.3f s: %.0f texts/s, %.1f MB/s of SWF; %g fontconfig lookups; "
                "peak %.1f MiB\n",
                Get(t, "texts"), xmlMB, swfMB, Get(t, "read"), Get(t, "write"), cpu, Get(t, "texts") / cpu,
                swfMB / cpu, Get(t, "lookups"), Get(t, "peak") / 1024);
  }
  // The folder is removed even after a failure; the exit code is 1 if either phase failed.
  fs::remove_all(dir);
  return failures ? 1 : 0;
}
