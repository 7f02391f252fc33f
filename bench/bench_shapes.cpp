// quorral_bench_shapes: a movie of many shapes with many edges, SWF -> XML and
// XML -> SWF, throughput over the uncompressed body and peak memory of each
// phase. The same bodies under an unknown tag code give the raw-tag figures
// to compare with. Each phase runs in a fresh process so that its peak is its own
// (a forked child would also pay for the pages its parent left behind).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bench/phase_process.h"
#include "swf/shapes.h"
#include "swf/stream.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::bench;

namespace {

// A movie of `shapes` DefineShape3 tags with `edges` edges each (lines and
// curves), or the same bodies under an unknown code when `raw`.
std::vector<uint8_t> MakeMovie(int shapes, int edges, bool raw) {
  // Seed 7 gives the same deltas on every call, so the shape movie and the raw movie carry
  // identical bodies.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> d(-400, 400);
  std::vector<uint8_t> body;
  TBitsEngine be(body);
  std::vector<uint8_t> tagBody;
  for (int i = 0; i < shapes; ++i) {
    TSWFDefineShape3 s;
    // Ids cycle through 1 to 65000, so a movie with more than 65000 shapes reuses ids.
    s.ShapeId = uint16_t(1 + i % 65000);
    s.ShapeBounds.SetRect(-8000, -8000, 8000, 8000);
    auto fill = std::make_unique<TSWFColorFill>();
    // Each shape gets one fill and one line style; the move record below selects both by index 1.
    fill->Color.SetRGBA(0xFF336699u);
    s.FillStyles.push_back(std::move(fill));
    auto line = std::make_unique<TSWFLineStyle>();
    line->Width = 20;
    s.LineStyles.push_back(std::move(line));
    auto move = std::make_unique<TSWFStyleChangeRecord>();
    move->StateMoveTo = true;
    move->MoveX = d(rng);
    move->MoveY = d(rng);
    move->SetFillStyle0(1);
    move->SetLineStyle(1);
    s.ShapeRecords.push_back(std::move(move));
    for (int e = 0; e < edges; ++e) {
      // Every third edge (e = 2, 5, 8, ...) is a curve and the rest are straight.
      if (e % 3 == 2) {
        auto c = std::make_unique<TSWFCurvedEdgeRecord>();
        c->ControlDeltaX = d(rng);
        c->ControlDeltaY = d(rng);
        c->AnchorDeltaX = d(rng);
        c->AnchorDeltaY = d(rng);
        s.ShapeRecords.push_back(std::move(c));
      } else {
        auto l = std::make_unique<TSWFStraightEdgeRecord>();
        l->DeltaX = d(rng);
        // Straight edges whose index is a multiple of 5 (0, 10, 15, ...) get no vertical movement;
        // e = 5 is a curve, so it is not among them.
        l->DeltaY = e % 5 == 0 ? 0 : d(rng);
        s.ShapeRecords.push_back(std::move(l));
      }
    }
    // Each tag body is built in its own buffer first, because its header needs the body length.
    tagBody.clear();
    TBitsEngine tb(tagBody);
    s.WriteTagBody(tb);
    // Pads the last partial byte, so the body length is a whole number of bytes.
    tb.FlushBits(true);
    // Code 32 is DefineShape3 and 1000 an unknown code carrying the same bytes; bodies over 62
    // bytes take the long header, since the short form only holds lengths up to 62.
    WriteTagHeader(be, raw ? 1000 : 32, tagBody.size(), tagBody.size() > 62);
    be.WriteBytes(tagBody.data(), tagBody.size());
  }
  // A ShowFrame and then the End tag close the body.
  WriteTagHeader(be, 1, 0, false);
  WriteTagHeader(be, 0, 0, false);

  TSWFStreamReader r;
  r.SetVersion(8);
  r.SetMovieRect(0, 0, 11000, 8000);
  r.SetFrameRate(24);
  r.FrameCount = 1;
  // The built body becomes the reader's body, and SaveToStream wraps it in a file header made from
  // the settings above.
  r.BodyStream() = std::move(body);
  std::vector<uint8_t> file;
  r.SaveToStream(file);
  return file;
}

// CPU seconds of this process alone, user plus system; each phase subtracts a reading taken at its
// start.
double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// ---------------------------------------------------------------- phases (child side)

void EmitPhase(Clock::time_point t0, double c0) {
  double cpu = CpuSeconds() - c0;
  Emit({{"time", std::to_string(Seconds(t0, Clock::now()))}, {"cpu", std::to_string(cpu)},
        {"peak", std::to_string(PeakKiB())}});
}

int PhaseXml(const std::string& swf, const std::string& xml) {
  auto t0 = Clock::now();
  double c0 = CpuSeconds();
  TSWFStreamReader r;
  r.Settings().ExternalKinds = 0;
  r.LoadFromFile(swf);
  r.SaveToXML(xml);
  EmitPhase(t0, c0);
  return 0;
}

int PhaseSwf(const std::string& xml, const std::string& out) {
  auto t0 = Clock::now();
  double c0 = CpuSeconds();
  TSWFStreamReader r;
  r.Settings().ExternalKinds = 0;
  // A partial read throws, and the phase handler in main turns that into exit code 1.
  if (!r.LoadFromXML(xml, true)) throw std::runtime_error("document did not read back whole");
  r.BuildBody();
  r.SaveToFile(out);
  EmitPhase(t0, c0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string self = fs::canonical("/proc/self/exe").string();
  if (argc > 1 && std::string(argv[1]) == "phase") {
    try {
      std::string p = argc > 2 ? argv[2] : "";
      if (p == "xml" && argc == 5) return PhaseXml(argv[3], argv[4]);
      if (p == "swf" && argc == 5) return PhaseSwf(argv[3], argv[4]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quorral_bench_shapes: %s\n", e.what());
      return 1;
    }
    return 2;
  }
  int shapes = argc > 1 ? std::atoi(argv[1]) : 20000;
  int edges = argc > 2 ? std::atoi(argv[2]) : 100;
  // A third argument keeps the movies and documents in that folder (for profiling).
  bool keep = argc > 3;
  // With no third argument the folder belongs to this process, named by its id.
  fs::path dir = keep ? fs::path(argv[3]) : fs::temp_directory_path() / ("quorral-bench-shapes-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::printf("%d shapes x %d edges\n", shapes, edges);
  std::printf("%-8s %-10s %10s %10s %10s %10s %10s %12s\n", "tags", "phase", "body MB", "seconds", "MB/s",
              "CPU s", "CPU MB/s", "peak MiB");
  int failures = 0;
  for (bool raw : {false, true}) {
    std::vector<uint8_t> file = MakeMovie(shapes, edges, raw);
    std::string swf = (dir / (raw ? "raw.swf" : "shapes.swf")).string();
    std::string xml = (dir / (raw ? "raw.xml" : "shapes.xml")).string();
    std::string back = (dir / (raw ? "raw_new.swf" : "shapes_new.swf")).string();
    {
      FILE* f = std::fopen(swf.c_str(), "wb");
      // Any failure to open or write the file ends the run with 1 before any phase starts.
      if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size()) return 1;
      std::fclose(f);
    }
    size_t bodySize = 0;
    {
      // Loads the written file only to learn its body length; the reader is discarded at the end
      // of the block, before any child runs.
      TSWFStreamReader r;
      r.LoadFromFile(swf);
      bodySize = r.BodyStream().size();
    }
    // Drops the movie bytes before the phases start.
    file = {};
    Result toXml, toSwf;
    bool xmlOk = Spawn(self, {"xml", swf, xml}, toXml);
    // XML->SWF runs only on a document that SWF->XML produced; otherwise both rows print as
    // failed.
    bool swfOk = xmlOk && Spawn(self, {"swf", xml, back}, toSwf);
    double mb = double(bodySize) / 1e6;
    const char* kind = raw ? "raw" : "shapes";
    // Result& binds to toXml and toSwf themselves, so no map is copied for each row.
    for (auto& [name, ok, r] : {std::tuple<const char*, bool, Result&>{"SWF->XML", xmlOk, toXml},
                                {"XML->SWF", swfOk, toSwf}}) {
      if (!ok) {
        ++failures;
        std::printf("%-8s %-10s failed\n", kind, name);
        continue;
      }
      double secs = Get(r, "time"), cpu = Get(r, "cpu");
      // The same body size is divided by wall seconds and by CPU seconds; peak KiB divided by 1024
      // gives MiB.
      std::printf("%-8s %-10s %10.2f %10.3f %10.2f %10.3f %10.2f %12.1f\n", kind, name, mb, secs, mb / secs, cpu,
                  mb / cpu, Get(r, "peak") / 1024.0);
    }
    // Only the shape movie is checked: its rebuilt file must have the same byte count as the one
    // written, and the raw movie is not compared.
    if (!raw && swfOk) {
      std::error_code ec;
      if (fs::file_size(back, ec) != fs::file_size(swf, ec)) {
        std::printf("the movie did not come back the same size\n");
        ++failures;
      }
    }
  }
  // A folder given on the command line is left in place with all its files.
  if (!keep) fs::remove_all(dir);
  return failures ? 1 : 0;
}
