// quorral_bench_canvas: an EMF of 200,000 drawing records (polygons,
// polylines, ellipses, rectangles, texts, small blits) made by our writer and
// turned into a movie in a process of its own: records/s, MB/s of EMF, and
// peak memory against EMF + SWF.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/phase_process.h"
#include "builder/canvas.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::bench;

namespace {

// Builds the metafile in memory with a fixed seed, so every run gives the same bytes for the same
// arguments. Within each block of 40 records, index 0 is a text, index 20 is a blit, and the other
// 38 are shapes. A `without` of "texts" or "blits" drops that record rather than replacing it, so
// fewer than `records` drawing records are written.
std::vector<uint8_t> MakeEmf(int records, const std::string& without) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> p(0, 790), d(-30, 30);
  TEmfWriter w({0, 0, 21166, 15875});  // 800 x 600 pixels
  // Pens take handles 1 to 8, brushes 9 to 16 and the font 17, so the selections in the loop below
  // never collide.
  for (uint32_t i = 0; i < 8; ++i) {
    w.CreatePen(1 + i, i == 5 ? 2 : 0, int32_t(i % 4), 0x102030u * (i + 1));  // one dotted pen in eight
    w.CreateBrushIndirect(9 + i, i == 7 ? 1 : 0, 0x302010u * (i + 1), 0);
  }
  w.ExtCreateFontIndirectW(17, -14, 0, 0, 0, 400, false, false, false, u"DejaVu Sans");
  w.SelectObject(17);
  w.SetBkMode(1);
  std::vector<uint8_t> dib = MakePackedDIB24(4, 4, std::vector<uint32_t>(16, 0x336699));
  for (int i = 0; i < records; ++i) {
    // The pen changes every 16 records and the brush every 48. For example, at i = 48 the pen is 1
    // + 3 % 8 = 4 and the brush is 9 + 1 % 8 = 10.
    if (i % 16 == 0) {
      w.SelectObject(1 + uint32_t(i / 16) % 8);
      w.SelectObject(9 + uint32_t(i / 48) % 8);
    }
    // x lies in 0..790, and y is folded into 0..599 by the modulo.
    int x = p(rng), y = p(rng) % 600;
    switch (i % 40) {
      case 0:
        if (without == "texts") break;
        // A break here writes nothing for this index. The letter cycles with i % 26, so successive
        // texts differ.
        w.ExtTextOutW(x, y, 0, {}, u"Label " + std::u16string(1, char16_t(u'A' + i % 26))); break;
      case 20:
        if (without != "blits") w.BitBlt({x, y, x + 4, y + 4}, 0x00CC0020, dib);
        break;
      // Indices 0 and 20 both have i % 4 == 0, so polygons take only the remaining multiples of 4;
      // for example, i = 1 is a polyline and i = 2 an ellipse.
      default:
        switch (i % 4) {
          case 0: w.Polygon({{x, y}, {x + d(rng), y + d(rng)}, {x + d(rng), y + d(rng)}, {x + d(rng), y}}); break;
          case 1: w.Polyline({{x, y}, {x + d(rng), y + d(rng)}, {x + d(rng), y + d(rng)}}); break;
          // std::abs keeps the extents positive, at least 5 units for ellipses and 3 for
          // rectangles.
          case 2: w.Ellipse(x, y, x + 5 + std::abs(d(rng)), y + 5 + std::abs(d(rng))); break;
          default: w.Rectangle(x, y, x + 3 + std::abs(d(rng)), y + 3 + std::abs(d(rng))); break;
        }
    }
  }
  return w.Finish();
}

// Runs in the child process. The convert time covers loading, drawing, placing and the frame; the
// write time covers MakeData and saving. The peak is read once before MakeData and once at the
// end, so the two figures separate the memory of the conversion from that of the writing.
int PhaseConvert(const std::string& emf, const std::string& out) {
  auto t0 = Clock::now();
  TFlashMovie movie(0, 0, 800, 600, 24, 1);
  TMetafile mf;
  mf.LoadFromFile(emf);
  movie.Canvas().DrawMetafile(0, 0, 0, 0, mf, false);
  // Read right after DrawMetafile, before placing the result and showing the frame.
  size_t converted = movie.Canvas().ConvertedRecords();
  movie.Canvas().PlaceResult(1);
  movie.ShowFrame();
  auto t1 = Clock::now();
  long peakConverted = PeakKiB();
  movie.MakeData();
  movie.SaveToFile(out);
  auto t2 = Clock::now();
  // These key/value pairs are what the parent reads back with Get.
  Emit({{"convert", std::to_string(Seconds(t0, t1))},
        {"write", std::to_string(Seconds(t1, t2))},
        {"records", std::to_string(mf.Records().size())},
        {"converted", std::to_string(converted)},
        {"shapes", std::to_string(movie.ShapeList().Count())},
        {"texts", std::to_string(movie.TextList().Count())},
        {"images", std::to_string(movie.ImageList().Count())},
        {"peak", std::to_string(PeakKiB())},
        {"peakconverted", std::to_string(peakConverted)}});
  return 0;
}

// User plus system time of the child, taken from the rusage that Spawn fills.
double Cpu(const rusage& ru) {
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  std::string self = fs::canonical("/proc/self/exe").string();
  // The child branch returns 2 when the phase or the argument count does not match, and 1 when the
  // conversion throws.
  if (argc > 1 && std::string(argv[1]) == "phase") {
    try {
      if (argc == 5 && std::string(argv[2]) == "convert") return PhaseConvert(argv[3], argv[4]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quorral_bench_canvas: %s\n", e.what());
      return 1;
    }
    return 2;
  }
  // a smaller count can be given for a quick look, "texts" or "blits" to leave out ("-" for
  // none), and a folder where the metafile and the movie stay (to profile or compare builds)
  int records = argc > 1 ? std::atoi(argv[1]) : 200000;
  // "-" leaves nothing out, so a keep folder can still be given as the third argument.
  std::string without = argc > 2 && std::string(argv[2]) != "-" ? argv[2] : "";
  std::string keep = argc > 3 ? argv[3] : "";
  fs::path dir = fs::temp_directory_path() / ("quorral-bench-canvas-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string emf = (dir / "drawing.emf").string(), out = (dir / "drawing.swf").string();
  {
    std::vector<uint8_t> bytes = MakeEmf(records, without);
    std::ofstream(emf, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  Result r;
  rusage ru{};
  int rc = 0;
  if (!Spawn(self, {"convert", emf, out}, r, &ru)) {
    std::fprintf(stderr, "the conversion failed\n");
    rc = 1;
  } else {
    // Rates are based on processor time, not wall time, and use the child's count of every record
    // in the metafile, not only the drawing records.
    double emfMB = double(fs::file_size(emf)) / 1e6, swfMB = double(fs::file_size(out)) / 1e6, cpu = Cpu(ru);
    std::printf("EMF of %d drawing records (%.0f records in all), %.1f MB -> SWF %.1f MB: %.0f shapes, %.0f texts, "
                "%.0f images\n",
                records, Get(r, "records"), emfMB, swfMB, Get(r, "shapes"), Get(r, "texts"), Get(r, "images"));
    std::printf("  peak after the conversion, before the movie is written: %.1f MiB\n", Get(r, "peakconverted") / 1024);
    std::printf("  converted %.3f s, written %.3f s (wall); CPU %.3f s: %.0f records/s, %.1f MB/s of EMF; peak %.1f MiB "
                "(%.2f x (EMF + SWF))\n",
                Get(r, "convert"), Get(r, "write"), cpu, Get(r, "records") / cpu, emfMB / cpu, Get(r, "peak") / 1024,
                Get(r, "peak") * 1024 / 1e6 / (emfMB + swfMB));
  }
  // Copies are made only after a successful conversion; the temporary folder is removed either
  // way.
  if (!keep.empty() && rc == 0) {
    fs::create_directories(keep);
    fs::copy_file(emf, fs::path(keep) / "drawing.emf", fs::copy_options::overwrite_existing);
    fs::copy_file(out, fs::path(keep) / "drawing.swf", fs::copy_options::overwrite_existing);
  }
  fs::remove_all(dir);
  return rc;
}
