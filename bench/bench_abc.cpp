// quorral_bench_abc: one movie holding a single DoABC of several megabytes,
// SWF -> XML and XML -> SWF, once as the full tree and once as the raw block
// (hex text) for comparison. Prints MB/s over the tag body and the peak
// memory of each phase; every phase runs in a child process of its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "swf/abc.h"
#include "swf/stream.h"

namespace fs = std::filesystem;
using namespace quorral;
using Clock = std::chrono::steady_clock;

namespace {

using Bytes = std::vector<uint8_t>;

// Printed to stderr, with exit code 2, for an unknown option, a bare "-", an empty argument or a
// --mb/--tmp with no value after it.
const char kUsage[] =
    "usage: quorral_bench_abc [--mb N] [--tmp DIR] [--keep] [SOURCE.swf]\n"
    "         builds a movie with one DoABC of at least N megabytes (default 6) by repeating the\n"
    "         tables of the biggest DoABC of SOURCE (default: a movie of the shared corpus;\n"
    "         made-up tables when there is none), then times SWF -> XML and XML -> SWF;\n"
    "         --keep leaves the movie and the documents in DIR\n";

// A tree with made-up tables, for machines without the corpus.
void MadeUp(TSWFDoABC& t) {
  // Builds 200 strings, 50 namespaces and 200 multinames; multiname i refers to namespace i % 50 +
  // 1 and string i + 1. It adds 100 methods, each with a body that points back to it and holds 120
  // code bytes and one trait, then one instance, one class and one script.
  for (int i = 0; i < 200; ++i) t.ConstantPool.Strings.push_back("name" + std::to_string(i));
  for (int i = 0; i < 50; ++i) t.ConstantPool.NameSpaces.push_back({0x16, uint32_t(i + 1)});
  for (int i = 0; i < 200; ++i) t.ConstantPool.Multinames.push_back({0x07, uint32_t(i % 50 + 1), 0, uint32_t(i + 1), {}});
  for (int i = 0; i < 100; ++i) {
    TSWFAS3Method m;
    m.ParamTypes = {1, 2};
    m.ReturnType = 3;
    t.Methods.push_back(m);
    TSWFAS3MethodBodyInfo b;
    b.Method = uint32_t(i);
    b.MaxStack = 3;
    b.LocalCount = 3;
    b.MaxScopeDepth = 1;
    for (int k = 0; k < 120; ++k) b.Code.push_back(uint8_t(0xD0 + k % 4));
    b.Traits.push_back(TSWFAS3Trait{uint32_t(i + 1), 0, false, false, false, 1, 2, 0, 0, {}});
    t.MethodBodies.push_back(b);
  }
  TSWFAS3InstanceItem it;
  it.Name = 1;
  it.Traits.push_back(TSWFAS3Trait{2, 1, false, false, false, 1, 3, 0, 0, {}});
  t.Instances.push_back(it);
  t.Classes.push_back(TSWFAS3ClassInfo{});
  t.Scripts.push_back(TSWFAS3ClassInfo{});
}

// Appends copies of the first n elements times − 1 times, so the vector ends with times·n
// elements. For example, {a, b} with times 3 becomes {a, b, a, b, a, b}. A times of 0 or 1 leaves
// it unchanged.
template <class V>
void Repeat(V& v, size_t times) {
  size_t n = v.size();
  for (size_t k = 1; k < times; ++k)
    for (size_t i = 0; i < n; ++i) v.push_back(v[i]);
}

// Serializes the tree's tag body into a fresh byte vector through the bit writer.
Bytes TagBody(TSWFDoABC& t) {
  Bytes body;
  TBitsEngine w(body);
  t.WriteTagBody(w);
  return body;
}

// Writes the generated movie; returns the size of the DoABC body.
size_t MakeMovie(const std::string& source, size_t minBytes, const std::string& out) {
  // The source is fully parsed, and the DoABC with the largest body is copied into `best`.
  TSWFDoABC best;
  size_t bestSize = 0;
  if (!source.empty() && fs::exists(source)) {
    TSWFStreamReader r;
    r.LoadFromFile(source);
    r.ParseTags(true, true);
    for (size_t i = 0; i < r.TagCount(); ++i)
      if (auto* t = dynamic_cast<TSWFDoABC*>(r.TagInfo(i).TagObject()); t && r.TagInfo(i).BodySize > bestSize) {
        bestSize = r.TagInfo(i).BodySize;
        best.Assign(*t);
      }
  }
  // bestSize stays 0 when no source was given, the file is missing or it has no DoABC; the made-up
  // tables are used then.
  if (!bestSize) MadeUp(best);
  size_t one = TagBody(best).size();
  // Ceiling division. For example, minBytes 6,291,456 and a 100,000-byte body give times = 63.
  // With --mb 0 times is 0, and the tables are not grown.
  size_t times = (minBytes + one - 1) / one;
  auto& p = best.ConstantPool;
  Repeat(p.Integers, times);
  Repeat(p.UIntegers, times);
  Repeat(p.Doubles, times);
  Repeat(p.Strings, times);
  Repeat(p.NameSpaces, times);
  Repeat(p.NameSpaceSets, times);
  Repeat(p.Multinames, times);
  Repeat(best.Methods, times);
  Repeat(best.Metadata, times);
  Repeat(best.Instances, times);
  Repeat(best.Classes, times);
  Repeat(best.Scripts, times);
  Repeat(best.MethodBodies, times);
  // The final body is serialized again, and its measured size is what gets returned and written
  // into the tag header.
  Bytes body = TagBody(best);

  // FWS v10, 1x1 frame, one frame: the DoABC, a ShowFrame, End
  Bytes movie = {'F', 'W', 'S', 10, 0, 0, 0, 0, 0x08, 0, 0, 0x18, 1, 0};
  // Tag code shifted left six bits, with 63 in the length field, marks a long tag header. The
  // four-byte little-endian body length inserted next follows it.
  uint16_t w = uint16_t(82 * 64 + 63);
  movie.insert(movie.end(), {uint8_t(w), uint8_t(w >> 8), uint8_t(body.size()), uint8_t(body.size() >> 8),
                             uint8_t(body.size() >> 16), uint8_t(body.size() >> 24)});
  movie.insert(movie.end(), body.begin(), body.end());
  // 0x40 0x00 is tag code 1 with length 0 (ShowFrame); 0x00 0x00 is the End tag.
  movie.insert(movie.end(), {0x40, 0, 0, 0});
  uint32_t len = uint32_t(movie.size());
  // The file length is known only now, and it is patched little-endian into bytes 4–7 of the
  // header.
  for (int i = 0; i < 4; ++i) movie[4 + i] = uint8_t(len >> (8 * i));
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
  return body.size();
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Runs `fn` in a child; returns its seconds (written through a pipe), the
// child's CPU seconds (user + system: the machine may be shared) and its peak in KiB.
template <class F>
bool InChild(F&& fn, double& seconds, double& cpu, long& peakKiB) {
  // The pipe carries one double from the child; the parent measures the child's resources through
  // wait4.
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_t pid = fork();
  // In the child, s stays −1 when fn throws, and the parent treats that as a failure. _exit ends
  // the child without running destructors or atexit handlers.
  if (pid == 0) {
    close(fds[0]);
    double s = -1;
    try {
      s = fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "phase failed: %s\n", e.what());
    }
    // A short write ends the child with status 2.
    if (write(fds[1], &s, sizeof s) != sizeof s) _exit(2);
    _exit(s < 0 ? 1 : 0);
  }
  close(fds[1]);
  seconds = -1;
  // A child that dies before writing gives a short read, and seconds stays −1.
  if (read(fds[0], &seconds, sizeof seconds) != sizeof seconds) seconds = -1;
  close(fds[0]);
  int status = 0;
  rusage ru{};
  // wait4 reports the resource use of this child alone; on Linux ru_maxrss is in KiB.
  wait4(pid, &status, 0, &ru);
  peakKiB = ru.ru_maxrss;
  cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  // Success needs a non-negative time and a clean exit 0. The generating phase returns 0.0, which
  // counts as success.
  return seconds >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  size_t mb = 6;
  bool keep = false;
  fs::path tmp;
  // If this file is missing, MakeMovie falls back to the made-up tables, and the header line says
  // so.
  std::string source = std::string(QUORRAL_BENCH_CORPUS) + "/tools-made/npm-socket.io-client-0.9.16-WebSocketMain.swf";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // atol of text that is not a number gives 0, which leads to times = 0 and a movie of the
    // unrepeated tables.
    if (a == "--mb" && i + 1 < argc) mb = size_t(std::atol(argv[++i]));
    else if (a == "--tmp" && i + 1 < argc) tmp = argv[++i];
    else if (a == "--keep") keep = true;
    else if (!a.empty() && a[0] != '-') source = a;
    else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // The process id in the folder name keeps runs started at the same time apart.
  if (tmp.empty()) tmp = fs::temp_directory_path() / ("quorral-bench-abc-" + std::to_string(getpid()));
  fs::create_directories(tmp);
  std::string swf = (tmp / "abc.swf").string();

  double secs, cpu;
  long peak;
  size_t abcBytes = 0;
  {
    // the size goes through a file so that the parent never holds the movie
    std::string sizeFile = (tmp / "size").string();
    if (!InChild(
            [&] {
              // mb << 20 turns megabytes into bytes; the default 6 gives 6,291,456.
              std::ofstream(sizeFile) << MakeMovie(source, mb << 20, swf);
              return 0.0;
            },
            secs, cpu, peak))
      return 1;
    std::ifstream(sizeFile) >> abcBytes;
  }
  std::printf("DoABC body: %.2f MB (%s)\n", double(abcBytes) / 1e6,
              fs::exists(source) ? fs::path(source).filename().c_str() : "made-up tables");
  std::printf("%-28s %9s %9s %9s %9s %9s\n", "phase", "seconds", "MB/s", "CPU s", "MB/CPU s", "peak MiB");

  bool ok = true;
  // The tree pass decodes the DoABC into elements. The raw pass (ActionsAsByteCode) keeps it as
  // one hex block, so both run over the same movie.
  for (bool asTree : {true, false}) {
    std::string xml = (tmp / (asTree ? "tree.xml" : "raw.xml")).string();
    std::string back = (tmp / (asTree ? "tree_new.swf" : "raw_new.swf")).string();
    // Both phases of a pass apply the same settings, so the XML written by one can be read back by
    // the other; the base folder is the run's temporary folder.
    auto settings = [&](TXMLReadWriteSettings& s) {
      s.ExternalKinds = 0;
      s.ActionsAsByteCode = !asTree;
      s.SetBaseFolder(tmp.string());
    };
    auto report = [&](const char* phase) {
      double mb = double(abcBytes) / 1e6;
      std::printf("%-28s %9.3f %9.1f %9.3f %9.1f %9.1f\n", phase, secs, mb / secs, cpu, mb / cpu, double(peak) / 1024);
    };
    // The call comes before `&& ok`, so every phase still runs after an earlier failure.
    ok = InChild(
             [&] {
               auto t0 = Clock::now();
               TSWFStreamReader r;
               settings(r.Settings());
               r.LoadFromFile(swf);
               r.SaveToXML(xml);
               return Seconds(t0, Clock::now());
             },
             secs, cpu, peak) && ok;
    // This prints even for a failed phase, which then shows −1 seconds.
    report(asTree ? "SWF->XML tree" : "SWF->XML raw block (hex)");
    ok = InChild(
             [&] {
               auto t0 = Clock::now();
               TSWFStreamReader r;
               settings(r.Settings());
               // A document that does not read back whole returns −1.0 and so fails the phase.
               if (!r.LoadFromXML(xml, true)) return -1.0;
               r.BuildBody();
               r.SaveToFile(back);
               return Seconds(t0, Clock::now());
             },
             secs, cpu, peak) && ok;
    report(asTree ? "XML->SWF tree" : "XML->SWF raw block (hex)");
    // The round trip must be byte-identical to the generated movie. A missing rebuilt file reads
    // as empty and counts as different.
    std::ifstream a(swf, std::ios::binary), b(back, std::ios::binary);
    std::string x((std::istreambuf_iterator<char>(a)), {}), y((std::istreambuf_iterator<char>(b)), {});
    if (x != y) {
      std::printf("  the movie did not come back the same\n");
      ok = false;
    }
  }
  // --keep leaves the movie and both XML documents in the folder.
  if (!keep) fs::remove_all(tmp);
  return ok ? 0 : 1;
}
