// quorral_bench_shapebuilder: the shape builder on generated extended
// documents, each built and saved in a process of its own: one shape of
// 1,000,000 edge commands (lines, curves, cubics), and small shapes
// (65,000: the ids of one movie; circles, rectangles, stars, filled and
// outlined); then 1,000,000 cubics
// through the pen alone (cubics/s, pieces per cubic).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/phase_process.h"
#include "builder/shapes.h"
#include "swf/stream.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::bench;

namespace {

std::string N(int v) { return std::to_string(v); }

// One shape of `edges` commands: six of ten lines, three curves, one cubic.
std::string BigShape(int edges) {
  // Seed 7 makes every run write the same document, so builds from different runs compare like for
  // like.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> d(-400, 400);
  std::string s = "<?xml version=\"1.0\"?>\n<Flash XMax=\"800\" YMax=\"600\" FPS=\"24\" SystemCoord=\"Twips\">\n"
                  "<Shape Depth=\"1\" Color=\"#3366CC\">\n<Edges>\n<MoveTo Fill1=\"1\" X=\"0\" Y=\"0\"/>\n";
  // Reserves 48 bytes per command up front so the string rarely regrows while a million commands
  // are appended; longer commands may still make it grow.
  s.reserve(size_t(edges) * 48);
  for (int i = 0; i < edges; ++i) {
    // For example i = 17 gives k = 7, which is a curve, and i = 19 gives k = 9, a cubic.
    int k = i % 10;
    if (k < 6) s += "<LineDelta X=\"" + N(d(rng)) + "\" Y=\"" + N(d(rng)) + "\"/>\n";
    else if (k < 9)
      s += "<Curve ControlX=\"" + N(d(rng)) + "\" ControlY=\"" + N(d(rng)) + "\" AnchorX=\"" + N(d(rng)) +
           "\" AnchorY=\"" + N(d(rng)) + "\"/>\n";
    else
      s += "<CubicBezier X1=\"" + N(d(rng)) + "\" Y1=\"" + N(d(rng)) + "\" X2=\"" + N(d(rng)) + "\" Y2=\"" +
           N(d(rng)) + "\" X3=\"" + N(d(rng)) + "\" Y3=\"" + N(d(rng)) + "\"/>\n";
  }
  // The close, a line style and a single frame end the document, so it holds exactly one shape.
  return s + "<CloseShape/>\n</Edges>\n<LineStyle Width=\"1\" Color=\"#000000\"/>\n</Shape>\n<Frame/>\n</Flash>\n";
}

// Builds `count` standalone shapes in pixel coordinates; seed 9 keeps the set the same from run to
// run.
std::string SmallShapes(int count) {
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> p(0, 780), r(3, 20);
  std::string s = "<?xml version=\"1.0\"?>\n<Flash XMax=\"800\" YMax=\"600\" FPS=\"24\" SystemCoord=\"Pix\">\n";
  for (int i = 0; i < count; ++i) {
    // x and y range from 0 to 780 and the size a from 3 to 20, so every shape lies on or near the
    // 800 by 600 stage.
    int x = p(rng), y = p(rng), a = r(rng);
    std::string fill = i % 2 ? "<SolidColor Color=\"#FF8800\"/>" : "";
    // Outlines go to indices not divisible by 3, so circles (i % 3 == 0) never get one, and i = 0
    // has neither a fill nor a line.
    std::string line = i % 3 ? "<LineStyle Width=\"1\" Color=\"#000000\"/>" : "";
    std::string edges;
    switch (i % 3) {
      case 0: edges = "<Circle XCenter=\"" + N(x) + "\" YCenter=\"" + N(y) + "\" Radius=\"" + N(a) + "\"/>"; break;
      // The rectangle is a wide and 2a tall from its corner: x = 100, y = 50, a = 10 gives
      // 100..110 by 50..70.
      case 1: edges = "<Rectangle XMin=\"" + N(x) + "\" YMin=\"" + N(y) + "\" XMax=\"" + N(x + a) + "\" YMax=\"" + N(y + 2 * a) + "\"/>"; break;
      // The inner radius is half the outer, rounded down by integer division: a = 7 gives R2 = 3.
      default: edges = "<Star XCenter=\"" + N(x) + "\" YCenter=\"" + N(y) + "\" R1=\"" + N(a) + "\" R2=\"" + N(a / 2) + "\" Points=\"5\"/>"; break;
    }
    s += "<Shape><Edges><MoveTo Fill1=\"1\" Line=\"1\"/>" + edges + "</Edges>" + fill + line + "</Shape>\n";
  }
  return s + "</Flash>\n";
}

// Adds the user and system time of a finished child; the microsecond parts are summed before
// dividing, so 1 s 600000 µs plus 0 s 700000 µs gives 2.3 s.
double Cpu(const rusage& ru) {
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Runs in the child: reads and draws the document, then encodes and saves it, timing the two
// halves separately by wall clock.
int PhaseBuild(const std::string& xml, const std::string& out) {
  auto t0 = Clock::now();
  TFlashMovie movie(0, 0, 1, 1, 1);
  movie.ReadFromFile(xml);
  auto t1 = Clock::now();
  movie.MakeData();
  movie.SaveToFile(out);
  auto t2 = Clock::now();
  // Read after saving, so the peak covers reading, building and writing together.
  long peak = PeakKiB();
  Emit({{"read", std::to_string(Seconds(t0, t1))},
        {"write", std::to_string(Seconds(t1, t2))},
        {"shapes", std::to_string(movie.ShapeList().Count())},
        {"skipped", std::to_string(movie.SkippedElements())},
        {"peak", std::to_string(peak)}});
  return 0;
}

// The shape records of a movie (the builder keeps finished shapes encoded:
// they are counted from what it wrote, outside the timed process).
size_t CountRecords(const std::string& swf) {
  size_t records = 0;
  TSWFStreamReader reader;
  reader.LoadFromFile(swf);
  reader.ParseTags(true, false);
  for (auto& t : reader.Tags())
    if (auto* s = dynamic_cast<TSWFDefineShape*>(t->TagObject())) records += s->ShapeRecords.size();
  return records;
}

// Runs in the child and drives the edge pen directly with random cubics, timing only the loop.
int PhaseCubics(int count) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> d(-20000, 20000);  // 1000-pixel cubics
  TShapeRecordList list;
  TFlashEdges e(list, nullptr);
  size_t pieces = 0;
  auto t0 = Clock::now();
  for (int i = 0; i < count; ++i) {
    // Once the list passes 100000 records it is cut back to its first one, keeping memory flat
    // over a million cubics; pieces are tallied per call, so the cut loses nothing from the count.
    if (list.size() > 100000) list.resize(1);
    // Both control points lie within 20000 of the current pen position on each axis, while the end
    // point c is drawn without the pen offset.
    TPoint32 a{e.Pen.X + d(rng), e.Pen.Y + d(rng)}, b{e.Pen.X + d(rng), e.Pen.Y + d(rng)}, c{d(rng), d(rng)};
    e.CubicBezierTo(a, b, c, 4);
    pieces += e.LastCubicPieces();
  }
  auto t1 = Clock::now();
  Emit({{"seconds", std::to_string(Seconds(t0, t1))},
        {"pieces", std::to_string(pieces)},
        {"peak", std::to_string(PeakKiB())}});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Absolute path of the running program, used to start the same program again for each phase.
  std::string self = fs::canonical("/proc/self/exe").string();
  if (argc > 1 && std::string(argv[1]) == "phase") {
    try {
      std::string p = argc > 2 ? argv[2] : "";
      // A build phase needs exactly `phase build XML SWF`; any other form falls through to exit
      // code 2, which Spawn treats as a failure.
      if (p == "build" && argc == 5) return PhaseBuild(argv[3], argv[4]);
      if (p == "cubics" && argc == 4) return PhaseCubics(std::atoi(argv[3]));
    } catch (const std::exception& e) {
      // An exception ends the child with code 1, so the parent counts a failed build instead of
      // reading partial figures.
      std::fprintf(stderr, "quorral_bench_shapebuilder: %s\n", e.what());
      return 1;
    }
    return 2;
  }
  // sizes can be given smaller for a quick look: EDGES SHAPES CUBICS [KEEP]; with KEEP,
  // a folder, each document and the movie built from it stay there (to compare builds)
  int edges = argc > 1 ? std::atoi(argv[1]) : 1000000;
  // a movie holds at most 65535 characters
  int shapes = argc > 2 ? std::atoi(argv[2]) : 65000;
  int cubics = argc > 3 ? std::atoi(argv[3]) : 1000000;
  std::string keep = argc > 4 ? argv[4] : "";
  // The process id keeps concurrent runs from sharing a work folder.
  fs::path dir = fs::temp_directory_path() / ("quorral-bench-shapebuilder-" + std::to_string(getpid()));
  fs::create_directories(dir);
  int failures = 0;
  struct Doc {
    const char* name;
    std::string text;
    int units;
    const char* unit;
  };
  // Each entry carries its unit count and unit name, so the rates printed below are per edge or
  // per shape.
  for (Doc d : {Doc{"one shape", BigShape(edges), edges, "edges"}, Doc{"small shapes", SmallShapes(shapes), shapes, "shapes"}}) {
    std::string xml = (dir / "doc.xml").string(), out = (dir / "doc.swf").string();
    std::ofstream(xml, std::ios::binary) << d.text;
    double xmlMB = double(d.text.size()) / 1e6;
    // The text is already on disk, so it is dropped before the child starts.
    d.text.clear();
    Result r;
    rusage ru{};
    // The child's resource use fills ru; false means the child did not start, exited with an
    // error, or printed no result line.
    if (!Spawn(self, {"build", xml, out}, r, &ru)) {
      std::fprintf(stderr, "%s: the build failed\n", d.name);
      ++failures;
      continue;
    }
    // processor time: the machine is shared
    double total = Cpu(ru);
    double swfMB = double(fs::file_size(out)) / 1e6;
    // Counted in this process after the child has exited, so decoding the SWF adds nothing to the
    // measured CPU.
    double records = double(CountRecords(out));
    if (!keep.empty()) {
      fs::create_directories(keep);
      // The document name picks the file stem; both files are overwritten on every run.
      std::string stem = (fs::path(keep) / (d.name == std::string("one shape") ? "one-shape" : "small-shapes")).string();
      fs::copy_file(xml, stem + ".xml", fs::copy_options::overwrite_existing);
      fs::copy_file(out, stem + ".swf", fs::copy_options::overwrite_existing);
    }
    std::printf("%s: %d %s, %.1f MB of XML -> %.1f MB SWF, %.0f records, %g skipped\n", d.name, d.units, d.unit, xmlMB,
                swfMB, records, Get(r, "skipped"));
    // Peak arrives in KiB: dividing by 1024 gives MiB, and multiplying by 1024 then dividing by
    // 1e6 gives MB to set against the XML. For example 204800 KiB is 200 MiB or 209.7 MB, which
    // for 50 MB of XML is 4.19 x.
    std::printf("  read and drawn %.3f s, written %.3f s (wall); CPU %.3f s: %.0f %s/s, %.0f records/s, %.1f MB/s of SWF; "
                "peak %.1f MiB (%.2f x document)\n",
                Get(r, "read"), Get(r, "write"), total, d.units / total, d.unit, records / total, swfMB / total,
                Get(r, "peak") / 1024,
                Get(r, "peak") * 1024 / 1e6 / xmlMB);
  }
  Result c;
  rusage cu{};
  if (!Spawn(self, {"cubics", std::to_string(cubics)}, c, &cu)) {
    std::fprintf(stderr, "cubics failed\n");
    ++failures;
  } else {
    // Pieces per cubic is the child's total divided by the number of cubics asked for.
    std::printf("cubics: %d of 1000 pixels, %.3f s (wall), CPU %.3f s: %.0f cubics/s, %.2f pieces a cubic, peak %.1f MiB\n",
                cubics, Get(c, "seconds"), Cpu(cu), cubics / Cpu(cu), Get(c, "pieces") / cubics, Get(c, "peak") / 1024);
  }
  // Kept copies live in the KEEP folder, so removing the work folder leaves them in place.
  fs::remove_all(dir);
  return failures ? 1 : 0;
}
