// quorral_bench_batch: the shared corpus converted as a batch by the command
// line (`quorral xml -q -j N -o DIR corpus`) with 1 and 2 workers, and the
// media of the ffmpeg movies written as standard files against .dat files.
// Batches are timed by the wall clock (the point is the speed-up), media by
// processor time.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/phase_process.h"
#include "swf/converter.h"
#include "swf/stream.h"

namespace fs = std::filesystem;
using namespace quorral;

namespace {

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return bench::CpuSeconds(ru);
}

// Wall seconds of one run of the command line; its processor time in `cpu`.
double RunCli(const std::vector<std::string>& args, double& cpu) {
  rusage ru{};
  double wall = bench::RunProgram(args, ru);
  cpu = bench::CpuSeconds(ru);
  return wall;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path corpus = QUORRAL_BENCH_CORPUS;
  std::string cli = argc > 1 ? argv[1] : QUORRAL_BENCH_CLI;
  fs::path tmp = fs::temp_directory_path() / ("quorral-bench-batch-" + std::to_string(::getpid()));
  size_t files = 0;
  uintmax_t bytes = 0;
  for (auto& e : fs::recursive_directory_iterator(corpus))
    if (e.path().extension() == ".swf") ++files, bytes += e.file_size();
  std::printf("corpus: %zu movies, %.1f MB of files\n", files, double(bytes) / 1e6);
  double wall1 = 0;
  for (int jobs : {1, 2}) {
    for (const char* media : {"dat", "native"}) {
      fs::remove_all(tmp);
      double cpu = 0;
      double wall = RunCli({cli, "xml", "-q", "-j", std::to_string(jobs), "--media", media, "-o", tmp.string(),
                            corpus.string()},
                           cpu);
      if (jobs == 1 && std::string(media) == "dat") wall1 = wall;
      std::printf("batch -j %d --media %-6s: %6.2f s wall, %6.2f s processor, %6.1f files/s, %6.1f MB/s%s\n", jobs,
                  media, wall, cpu, double(files) / wall, double(bytes) / 1e6 / wall,
                  jobs == 2 && std::string(media) == "dat"
                      ? (" (speed-up " + std::to_string(wall1 / wall).substr(0, 4) + " x)").c_str()
                      : "");
    }
  }
  // native media against .dat on the ffmpeg movies, in this process
  std::vector<fs::path> movies;
  for (auto& e : fs::directory_iterator(corpus / "tools-made"))
    if (e.path().filename().string().rfind("ffmpeg", 0) == 0 && e.path().extension() == ".swf")
      movies.push_back(e.path());
  double perRound = 0;
  for (auto& m : movies) {
    TSWFStreamReader r;
    r.LoadFromFile(m.string());
    perRound += double(r.BodyStream().size());
  }
  double datSpeed = 0;
  for (bool native : {false, true}) {
    double body = 0, t0 = CpuSeconds();
    for (int round = 0; round < 20; ++round) {
      for (auto& m : movies) {
        fs::remove_all(tmp);
        fs::create_directories(tmp);
        TConvertOptions o;
        o.MediaNative = native;
        MakeXML(m.string(), o, {}, (tmp / "movie.xml").string());
      }
      body += perRound;
    }
    double t = CpuSeconds() - t0;
    double speed = body / 1e6 / (t > 0 ? t : 1);
    if (!native) datSpeed = speed;
    // the aim: native files at no less than half the speed of .dat files
    std::printf("ffmpeg movies (%zu) to XML, media %-6s: %6.1f MB/s of body (processor time)%s\n", movies.size(),
                native ? "native" : "dat", speed,
                native ? (", " + std::to_string(speed / datSpeed).substr(0, 4) + " x the .dat speed").c_str() : "");
  }
  fs::remove_all(tmp);
  return 0;
}
