// quorral_bench_convert: a structure-heavy movie (many shapes of many edges
// and many action blocks, made by the shared tools' genswf.py) through the
// command line both ways, actions decoded: processor time and peak memory of
// each direction, the best of three runs, with the speed of the XML text
// written and read and the ratio to the usual open-source XML tool's figures
// on the same movie (about 13 s of processor time each way, 2 GB).
//   quorral_bench_convert [SHAPES [EDGES]]   (default 7000 200)
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/phase_process.h"

namespace fs = std::filesystem;
using namespace quorral::bench;

int main(int argc, char** argv) {
  std::string shapes = argc > 1 ? argv[1] : "7000", edges = argc > 2 ? argv[2] : "200";
  fs::path dir = fs::temp_directory_path() / ("quorral-bench-convert-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path swf = dir / "big.swf", xml = dir / "big.xml";
  std::string genswf = (fs::path(QUORRAL_BENCH_CORPUS).parent_path() / "tools" / "genswf.py").string();
  rusage ru{};
  bool ok = false;
  RunProgram({"python3", genswf, swf.string(), shapes, edges}, ru, &ok);
  if (!ok) {
    std::fprintf(stderr, "cannot make the movie with %s\n", genswf.c_str());
    return 1;
  }
  const double kOtherToolSeconds = 13.0;  // the usual XML tool, measured on the 7000 x 200 movie
  struct Direction {
    const char* name;
    std::vector<std::string> args;
  } directions[] = {
      {"SWF -> XML", {QUORRAL_BENCH_CLI, "xml", "-q", "-j", "1", "--decode-actions", swf.string()}},
      {"XML -> SWF", {QUORRAL_BENCH_CLI, "swf", "-q", "-j", "1", xml.string()}},
  };
  std::printf("movie: %s shapes of %s edges, %.1f MB\n", shapes.c_str(), edges.c_str(),
              double(fs::file_size(swf)) / 1e6);
  for (auto& d : directions) {
    double best = 1e9;
    long peak = 0;
    for (int run = 0; run < 3; ++run) {
      RunProgram(d.args, ru, &ok);
      if (!ok) {
        std::fprintf(stderr, "%s failed\n", d.name);
        return 1;
      }
      if (CpuSeconds(ru) < best) best = CpuSeconds(ru), peak = ru.ru_maxrss;
    }
    double text = double(fs::file_size(xml)) / 1e6;
    std::printf("%s: %.3f s processor, %.0f MB/s of XML text, peak %.1f MB; %.0f x the other tool's time\n", d.name,
                best, text / best, double(peak) / 1024, kOtherToolSeconds / best);
  }
  fs::remove_all(dir);
  return 0;
}
