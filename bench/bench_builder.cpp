// quorral_bench_builder: the movie builder on a generated extended document
// (by default 100,000 elements: frames, placements half of them by name,
// removals, action blocks and plain shape definitions), read, built and saved
// in a process of its own; then imports of a large movie in ROOT and SPRITE
// mode against loading and writing that movie alone.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/phase_process.h"
#include "builder/movie.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::bench;

namespace {

// A shape of a few edges, as the plain element.
std::string Shape(int id, std::mt19937& rng) {
  std::string s = "  <DefineShape ID=\"" + std::to_string(id) +
                  "\" XMax=\"400\" YMax=\"400\">\n    <FillStyles><Solid Color=\"#3366CC\"/></FillStyles>\n"
                  "    <Edges><MoveTo Fill1=\"1\" X=\"0\" Y=\"0\"/>";
  for (int e = 0; e < 4; ++e)
    s += "<Line X=\"" + std::to_string(int(rng() % 200) - 100) + "\" Y=\"" + std::to_string(int(rng() % 200) - 100) +
         "\"/>";
  return s + "<End/></Edges>\n  </DefineShape>\n";
}

// About `elements` elements; `names` sprites imported by name for the placements by name.
std::string MakeDocument(int elements, const std::string& movie, int names) {
  std::mt19937 rng(7);
  std::string d = "<?xml version=\"1.0\"?>\n<Flash XMax=\"800\" YMax=\"600\" FPS=\"24\" SystemCoord=\"Pix\">\n";
  for (int i = 0; i < names; ++i)
    d += "  <ExternalSWF File=\"" + movie + "\" Type=\"SPRITE\" IDStr=\"clip" + std::to_string(i) + "\"/>\n";
  int shapes = 0, n = names;
  int depth = 1;
  while (n < elements) {
    // one frame: a definition, two placements (one by name), actions, a removal, the frame
    ++shapes;
    d += Shape(1000 + shapes, rng);
    d += "  <Place ID=\"" + std::to_string(1000 + shapes) + "\" Depth=\"" + std::to_string(depth) +
         "\"><Matrix X=\"" + std::to_string(rng() % 800) + "\" Y=\"" + std::to_string(rng() % 600) + "\"/></Place>\n";
    d += "  <Place IDStr=\"clip" + std::to_string(rng() % names) + "\" Depth=\"" + std::to_string(depth + 1) +
         "\"/>\n";
    d += "  <Actions><Push><Variable Type=\"str\">frame</Variable></Push><Trace/></Actions>\n";
    if (shapes > 1) d += "  <Remove Depth=\"" + std::to_string(depth - 2) + "\"/>\n";
    d += "  <Frame/>\n";
    n += 6;
    depth = depth % 60000 + 2 + 1;
  }
  return d + "</Flash>\n";
}

int PhaseBuild(const std::string& xml, const std::string& out) {
  auto t0 = Clock::now();
  TFlashMovie movie(0, 0, 1, 1, 1);
  movie.OutputFileName = out;
  movie.ReadFromFile(xml);
  auto t1 = Clock::now();
  movie.MakeData();
  auto t2 = Clock::now();
  movie.SaveToFile(out);
  auto t3 = Clock::now();
  Emit({{"read", std::to_string(Seconds(t0, t1))},
        {"make", std::to_string(Seconds(t1, t2))},
        {"save", std::to_string(Seconds(t2, t3))},
        {"peak", std::to_string(PeakKiB())},
        {"skipped", std::to_string(movie.SkippedElements())}});
  return 0;
}

int PhaseImport(const std::string& swf, const std::string& mode, const std::string& out) {
  auto t0 = Clock::now();
  if (mode == "plain") {
    TSWFStreamReader r;
    r.LoadFromFile(swf);
    r.ParseTags(true, true);
    r.BuildBody();
    r.SaveToFile(out);
  } else {
    TFlashMovie movie(0, 0, 800, 600, 24);
    movie.FontPrefixSeed = 1;
    // compressed as the movie imported is, so that both sides deflate alike
    char sig = 0;
    std::ifstream(swf, std::ios::binary).read(&sig, 1);
    movie.SetCompressed(sig == 'C');
    movie.AddExternalMovie(swf, mode == "sprite" ? TFlashExternalMovie::SPRITE : TFlashExternalMovie::ROOT, true);
    movie.MakeData();
    movie.SaveToFile(out);
  }
  auto t1 = Clock::now();
  Emit({{"seconds", std::to_string(Seconds(t0, t1))}, {"peak", std::to_string(PeakKiB())}});
  return 0;
}

double Cpu(const rusage& ru) {
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  std::string self = fs::canonical("/proc/self/exe").string();
  if (argc > 1 && std::string(argv[1]) == "phase") {
    try {
      std::string p = argc > 2 ? argv[2] : "";
      if (p == "build" && argc == 5) return PhaseBuild(argv[3], argv[4]);
      if (p == "import" && argc == 6) return PhaseImport(argv[3], argv[4], argv[5]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quorral_bench_builder: %s\n", e.what());
      return 1;
    }
    return 2;
  }
  int elements = argc > 1 ? std::atoi(argv[1]) : 100000;
  // a third argument keeps the document and the movies in that folder (for profiling)
  bool keep = argc > 3;
  fs::path dir = keep ? fs::path(argv[3]) : fs::temp_directory_path() / ("quorral-bench-builder-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::remove(dir / "clip.swf");
  fs::copy_file(fs::path(QUORRAL_BENCH_FIXTURES) / "sample.swf", dir / "clip.swf");
  std::string xml = (dir / "doc.xml").string();
  {
    std::ofstream(xml, std::ios::binary) << MakeDocument(elements, "clip.swf", 100);
  }
  double xmlMB = double(fs::file_size(xml)) / 1e6;
  Result r;
  rusage ru{};
  int failures = 0;
  std::string out = (dir / "doc_new.swf").string();
  if (!Spawn(self, {"build", xml, out}, r, &ru)) {
    std::fprintf(stderr, "the build failed\n");
    ++failures;
  } else {
    double total = Get(r, "read") + Get(r, "make") + Get(r, "save");
    double swfMB = double(fs::file_size(out)) / 1e6;
    std::printf("document: %d elements, %.1f MB of XML -> %.1f MB SWF (%g skipped)\n", elements, xmlMB, swfMB,
                Get(r, "skipped"));
    std::printf("read %.3f s, MakeData %.3f s, save %.3f s; total %.3f s (CPU %.3f s)\n", Get(r, "read"),
                Get(r, "make"), Get(r, "save"), total, Cpu(ru));
    std::printf("%.0f elements/s, %.1f MB/s of XML, peak %.1f MiB (%.1f x document + SWF)\n", elements / total,
                xmlMB / total, Get(r, "peak") / 1024, Get(r, "peak") / 1024 * 1.048576 / (xmlMB + swfMB));
  }
  // imports of a large movie against loading and writing it alone
  const char* big = argc > 2 && *argv[2] ? argv[2] : nullptr;
  fs::path movie = big ? fs::path(big) : fs::path();
  if (movie.empty()) {
    // the largest corpus movie
    uintmax_t best = 0;
    for (auto& e : fs::recursive_directory_iterator(QUORRAL_BENCH_CORPUS))
      if (e.path().extension() == ".swf" && e.file_size() > best) best = e.file_size(), movie = e.path();
  }
  if (!movie.empty()) {
    std::printf("import of %s (%.1f MB)\n", movie.filename().c_str(), double(fs::file_size(movie)) / 1e6);
    double plain = 0;
    for (const char* mode : {"plain", "root", "sprite"}) {
      Result ir;
      if (!Spawn(self, {"import", movie.string(), mode, (dir / (std::string(mode) + ".swf")).string()}, ir)) {
        std::fprintf(stderr, "import %s failed\n", mode);
        ++failures;
        continue;
      }
      double s = Get(ir, "seconds");
      if (std::string(mode) == "plain") plain = s;
      std::printf("  %-7s %.3f s, peak %.1f MiB%s\n", mode, s, Get(ir, "peak") / 1024,
                  plain > 0 && std::string(mode) != "plain"
                      ? (" (" + std::to_string(int(100 * plain / s)) + "% of the plain speed)").c_str()
                      : "");
    }
  }
  if (!keep) fs::remove_all(dir);
  return failures ? 1 : 0;
}
