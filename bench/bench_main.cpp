// quorral_bench: times the conversion phases on whole movies and reports the
// throughput over the uncompressed body and the peak memory of each phase.
// Every phase runs in a fresh process (this program re-run with a hidden
// "phase" command) so that one phase's peak never hides in another's.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "swf/converter.h"
#include "swf/stream.h"
#include "bench/phase_process.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::bench;

namespace {

// Printed to stdout for -h or --help, and to stderr when the arguments are wrong, including a
// make-big call with fewer than two words after the program name.
const char kUsage[] =
    "usage: quorral_bench [--runs N] [--tmp DIR] [--keep] FILE.swf...\n"
    "         times, for each movie: load + tag split; SWF to XML with media in external files\n"
    "         (ExternalKinds 78) and inline as hex (0); XML to SWF from both documents.\n"
    "         --runs N   run each phase N times, keep the fastest (default 1)\n"
    "         --tmp DIR  where the documents and media files go (default: a new folder in $TMPDIR)\n"
    "         --keep     leave the documents there\n"
    "         --thp      let malloc ask for transparent huge pages in the phase processes\n"
    "                    (GLIBC_TUNABLES=glibc.malloc.hugetlb=1): shows the share of page faults\n"
    "       quorral_bench make-big OUT.swf [MB] [SOURCE...]\n"
    "         writes an uncompressed movie of more than MB (default 60) megabytes of body by\n"
    "         repeating the tags of the SOURCE movies or folders (default: the shared corpus)\n";



// Six decimals keep microseconds when a time travels as text from a phase process to the parent,
// which reads it back with Get.
std::string Num(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.6f", v);
  return b;
}

// ---------------------------------------------------------------- phases (child side)

void Quiet(TBasedSWFStream& s, long& warnings) {
  // Warnings are counted, not printed. The lambda holds the counter by reference, and every phase
  // declares the counter before its reader, so the counter outlives the reader and its callback.
  s.OnWarning = [&warnings](const std::string&) { ++warnings; };
}

// Times reading (with any inflating) and the tag split as two steps. It also counts the tags whose
// object reports IsRaw, which Bench prints as "kept raw".
int PhaseLoad(const std::string& swf) {
  long warnings = 0;
  TSWFStreamReader r;
  Quiet(r, warnings);
  auto t0 = Clock::now();
  r.LoadFromFile(swf);
  if (!r.IsValid) throw EDecodeError("not an SWF file");
  auto t1 = Clock::now();
  r.ParseTags(true, false);
  auto t2 = Clock::now();
  size_t raw = 0;
  for (size_t i = 0; i < r.TagCount(); ++i)
    if (auto* o = r.TagInfo(i).TagObject(); o && o->IsRaw()) ++raw;
  // The parent reads these keys back: body is in bytes, times are in seconds, and peak is in KiB
  // as PeakKiB gives it.
  Emit({{"body", std::to_string(r.BodyStream().size())},
        {"tags", std::to_string(r.TagCount())},
        {"raw", std::to_string(raw)},
        {"load", Num(Seconds(t0, t1))},
        {"parse", Num(Seconds(t1, t2))},
        {"total", Num(Seconds(t0, t2))},
        {"warnings", std::to_string(warnings)},
        {"peak", std::to_string(PeakKiB())}});
  return 0;
}

// SWF to XML the way the command line does it, the movie taken as if it lay in
// the output folder so that media files go there.
int PhaseXml(const std::string& swf, const std::string& xml, bool external) {
  // The counter is declared before the reader so that it outlives the reader's warning callback.
  long warnings = 0;
  TSWFStreamReader r;
  Quiet(r, warnings);
  TConvertOptions opt;
  opt.MediaExternal = external;
  // The reader is told the movie lies beside the document, so media files go to the document's
  // folder; for example, /tmp/q/m/external/m.xml gives /tmp/q/m/external/m.swf.
  fs::path as = fs::path(xml).replace_extension(".swf");
  // The clock starts before ApplyExportOptions, so setting up the options counts as part of load.
  auto t0 = Clock::now();
  ApplyExportOptions(r.Settings(), opt, as.string());
  r.LoadFromFile(swf);
  if (!r.IsValid) throw EDecodeError("not an SWF file");
  auto t1 = Clock::now();
  // The second argument depends on ActionsAsByteCode, which ApplyExportOptions has just set, so
  // these two calls must keep this order.
  r.ParseTags(true, !r.Settings().ActionsAsByteCode);
  auto t2 = Clock::now();
  // as SaveToXML does it, in two timed steps: big blocks become text while writing
  auto doc = NewXmlDocument();
  // The deferred blocks are held in a local, and SaveXmlDocument receives the same object before
  // this function returns.
  TDeferredText deferred;
  Context().Deferred = &deferred;
  r.SaveToXMLDocument(*doc);
  auto t3 = Clock::now();
  SaveXmlDocument(*doc, xml, &deferred);
  auto t4 = Clock::now();
  Emit({{"body", std::to_string(r.BodyStream().size())},
        {"load", Num(Seconds(t0, t1))},
        {"parse", Num(Seconds(t1, t2))},
        {"document", Num(Seconds(t2, t3))},
        {"write", Num(Seconds(t3, t4))},
        {"total", Num(Seconds(t0, t4))},
        {"warnings", std::to_string(warnings)},
        {"peak", std::to_string(PeakKiB())}});
  return 0;
}

int PhaseSwf(const std::string& xml, const std::string& out) {
  long warnings = 0;
  TSWFStreamReader r;
  Quiet(r, warnings);
  Clock::time_point parsed{};
  // Notes when the XML loading reports 100 percent. This splits LoadFromXML into XML parsing
  // (xmlparse) and reading tags (tags).
  r.OnProgress = [&parsed](TBasedSWFStream&, int percent, int kind) {
    if (kind == pkLoadingXML && percent == 100) parsed = Clock::now();
  };
  auto t0 = Clock::now();
  bool ok = r.LoadFromXML(xml, true);
  auto t1 = Clock::now();
  // The check comes after t1, so the clock has already stopped when a failed load throws. RunPhase
  // then turns the exception into exit code 1.
  if (!ok) throw ESWFError("the document did not read back whole");
  // The callback is removed before the later steps run, so only the loading reports are watched.
  r.OnProgress = nullptr;
  r.BuildBody();
  auto t2 = Clock::now();
  r.SaveToFile(out);
  auto t3 = Clock::now();
  // If no 100 percent report came, xmlparse becomes zero and all of LoadFromXML counts as reading
  // tags.
  if (parsed == Clock::time_point{}) parsed = t0;
  Emit({{"body", std::to_string(r.BodyStream().size())},
        {"xmlparse", Num(Seconds(t0, parsed))},
        {"tags", Num(Seconds(parsed, t1))},
        {"build", Num(Seconds(t1, t2))},
        {"write", Num(Seconds(t2, t3))},
        {"total", Num(Seconds(t0, t3))},
        {"warnings", std::to_string(warnings)},
        {"peak", std::to_string(PeakKiB())}});
  return 0;
}

// The bodies must be equal byte for byte, and so must the version, frame count and raw frame rate.
// If either file is invalid, the result is 0. Only "same" is emitted, so the parent's Spawn fills
// peak from the child's rusage.
int PhaseCheck(const std::string& a, const std::string& b) {
  TSWFStreamReader x, y;
  x.LoadFromFile(a);
  y.LoadFromFile(b);
  bool same = x.IsValid && y.IsValid && x.BodyStream() == y.BodyStream() && x.Version == y.Version &&
              x.FrameCount == y.FrameCount && x.FrameRateRaw == y.FrameRateRaw;
  Emit({{"same", same ? "1" : "0"}});
  return 0;
}

// argv[1] is "phase" and argv[2] names the phase. The argument count must match exactly; for
// example, "phase xml a.swf a.xml 1" gives argc 6. Only the exact string "1" selects external
// media. The exit code is 1 for a thrown exception and 2 for an unknown phase or a wrong count.
int RunPhase(int argc, char** argv) {
  std::string p = argc > 2 ? argv[2] : "";
  try {
    if (p == "load" && argc == 4) return PhaseLoad(argv[3]);
    if (p == "xml" && argc == 6) return PhaseXml(argv[3], argv[4], std::strcmp(argv[5], "1") == 0);
    if (p == "swf" && argc == 5) return PhaseSwf(argv[3], argv[4]);
    if (p == "check" && argc == 5) return PhaseCheck(argv[3], argv[4]);
    // A process that has only started up reports its peak. main uses this as the baseline that the
    // "net" column subtracts.
    if (p == "idle" && argc == 3) {
      Emit({{"peak", std::to_string(PeakKiB())}});
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorral_bench: phase %s: %s\n", p.c_str(), e.what());
    return 1;
  }
  std::fprintf(stderr, "quorral_bench: bad phase call\n");
  return 2;
}

// ---------------------------------------------------------------- driver (parent side)

std::string g_self;

// Runs this program with "phase ARGS", adding the child's processor time.
bool Spawn(const std::vector<std::string>& args, Result& out) {
  rusage ru{};
  if (!bench::Spawn(g_self, args, out, &ru)) return false;
  // ru_maxrss is in kilobytes on Linux, the same unit as PeakKiB, so a child that reported no peak
  // (check) still gets one.
  if (!out.count("peak")) out["peak"] = std::to_string(ru.ru_maxrss);
  // processor time tells the code's own cost when other work shares the machine
  out["user"] = Num(double(ru.ru_utime.tv_sec) + double(ru.ru_utime.tv_usec) * 1e-6);
  out["sys"] = Num(double(ru.ru_stime.tv_sec) + double(ru.ru_stime.tv_usec) * 1e-6);
  return true;
}

// Best of `runs`: the fastest run's times, the largest peak seen.
bool SpawnBest(const std::vector<std::string>& args, int runs, Result& best) {
  // The run with the lowest total gives its times, but the peak is the largest over all runs, so a
  // fast run cannot hide a larger footprint. The function returns false at the first failed run.
  best.clear();
  double peak = 0;
  for (int i = 0; i < runs; ++i) {
    Result r;
    if (!Spawn(args, r)) return false;
    peak = std::max(peak, Get(r, "peak"));
    if (best.empty() || Get(r, "total") < Get(best, "total")) best = r;
  }
  // Stored back as whole KiB, the unit Row expects.
  best["peak"] = std::to_string(long(peak));
  return true;
}

// Bytes of the XML document, plus the bytes and count of the .dat media files beside it.
struct FolderSize {
  uintmax_t xml = 0, media = 0;
  size_t files = 0;
};

// Only regular .dat files directly in the folder are counted, not files in subfolders. The
// document itself is excluded even if it has a .dat name.
FolderSize Measure(const fs::path& dir, const fs::path& xml) {
  FolderSize s;
  std::error_code ec;
  s.xml = fs::file_size(xml, ec);
  for (auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path() == xml || e.path().extension() != ".dat") continue;
    s.media += e.file_size();
    ++s.files;
  }
  return s;
}

// Decimal megabytes are used for every MB and MB/s figure that Bench prints.
constexpr double kMB = 1e6;

double g_baseline = 0;  // bytes a phase process holds before it does anything

// Example: body 60e6 bytes, total 2 s, giving 30 MB/s. A peak of 200000 KiB is 204.8e6 bytes; with
// a 120e6-byte document the ratio is 1.14. With a 4e6-byte baseline, net is 200.8 / 180 = 1.12.
void Row(const char* name, const Result& r, double body, double xml) {
  double t = Get(r, "total");
  double user = Get(r, "user"), sys = Get(r, "sys");
  double peak = Get(r, "peak") * 1024.0;
  // A zero time gives a rate of 0 instead of a division by zero.
  auto rate = [body](double s) { return s > 0 ? body / kMB / s : 0.0; };
  std::printf("  %-18s %7.3f %7.1f %7.3f %6.3f %7.1f %8.1f %6.2f %6.2f\n", name, t, rate(t), user, sys,
              rate(user + sys), peak / kMB, peak / (body + xml), (peak - g_baseline) / (body + xml));
}

// The seven phases run in order. The XML phases must come before the swf phases, which read the
// documents they wrote, and the check phases compare the original with each rebuilt movie. A
// failure anywhere stops this movie before any output.
int Bench(const std::string& swf, int runs, const fs::path& tmp) {
  fs::path dir = tmp / fs::path(swf).stem();
  fs::path ext = dir / "external", inl = dir / "inline";
  // Clearing the folder first keeps media files left from an earlier run out of Measure's counts.
  fs::remove_all(dir);
  fs::create_directories(ext);
  fs::create_directories(inl);
  std::string stem = fs::path(swf).stem().string();
  fs::path extXml = ext / (stem + ".xml"), inlXml = inl / (stem + ".xml");
  fs::path extSwf = ext / (stem + "_new.swf"), inlSwf = inl / (stem + "_new.swf");

  Result load, xe, xi, se, si, ce, ci;
  if (!SpawnBest({"load", swf}, runs, load) || !SpawnBest({"xml", swf, extXml, "1"}, runs, xe) ||
      !SpawnBest({"xml", swf, inlXml, "0"}, runs, xi) || !SpawnBest({"swf", extXml, extSwf}, runs, se) ||
      !SpawnBest({"swf", inlXml, inlSwf}, runs, si) || !Spawn({"check", swf, extSwf}, ce) ||
      !Spawn({"check", swf, inlSwf}, ci)) {
    std::fprintf(stderr, "quorral_bench: %s: a phase failed\n", swf.c_str());
    return 1;
  }
  // The body size comes from the load phase and is the base of every rate and ratio.
  double body = Get(load, "body");
  FolderSize fe = Measure(ext, extXml), fi = Measure(inl, inlXml);

  std::printf("%s\n", swf.c_str());
  std::printf("  body %.2f MB, %.0f tags (%.0f kept raw)%s\n", body / kMB, Get(load, "tags"), Get(load, "raw"),
              Get(load, "warnings") > 0 ? ", with warnings" : "");
  std::printf("  XML external: %.2f MB document + %zu media files, %.2f MB; inline: %.2f MB document\n",
              double(fe.xml) / kMB, fe.files, double(fe.media) / kMB, double(fi.xml) / kMB);
  std::printf("  %-18s %7s %7s %7s %6s %7s %8s %6s %6s\n", "phase", "wall s", "MB/s", "user s", "sys s", "cpu MB/s",
              "peak MB", "ratio", "net");
  Row("load + tags", load, body, 0);
  Row("swf->xml external", xe, body, double(fe.xml));
  Row("swf->xml inline", xi, body, double(fi.xml));
  Row("xml->swf external", se, body, double(fe.xml));
  Row("xml->swf inline", si, body, double(fi.xml));
  std::printf("  (MB/s: body megabytes per wall second and per processor second of the process; ratio: peak /\n"
              "  (body + XML document); net: the same less the %.1f MB an idle phase process holds;\n"
              "  below, wall seconds of each phase's steps)\n",
              g_baseline / kMB);

  std::printf("    load + tags:       read/inflate %.3f  tags %.3f\n", Get(load, "load"), Get(load, "parse"));
  for (auto* r : {&xe, &xi})
    std::printf("    swf->xml %-8s  read/inflate %.3f  tags %.3f  document %.3f  write %.3f\n",
                r == &xe ? "external" : "inline", Get(*r, "load"), Get(*r, "parse"), Get(*r, "document"),
                Get(*r, "write"));
  for (auto* r : {&se, &si})
    std::printf("    xml->swf %-8s  parse XML %.3f  read tags %.3f  build body %.3f  write %.3f\n",
                r == &se ? "external" : "inline", Get(*r, "xmlparse"), Get(*r, "tags"), Get(*r, "build"),
                Get(*r, "write"));
  bool same = Get(ce, "same") == 1 && Get(ci, "same") == 1;
  std::printf("  round trip: %s\n\n", same ? "both rebuilt movies have the original body"
                                           : "REBUILT BODY DIFFERS from the original");
  // main adds this value to its count of failed movies.
  return same ? 0 : 1;
}

// ---------------------------------------------------------------- make-big

// Tags a movie has once: later copies are left out.
bool OnceOnly(uint16_t code) {
  // MakeBig keeps a tag with one of these codes only the first time it sees that code, across all
  // sources, and leaves it out of the repeats.
  switch (code) {
    case 9: case 24: case 58: case 64: case 65: case 69: case 77: case 93:
      return true;
    default:
      return false;
  }
}

// A folder is searched recursively for files with the .swf extension. Any other path is taken as a
// movie whatever its name.
void CollectSources(const fs::path& p, std::vector<fs::path>& out) {
  if (fs::is_directory(p)) {
    for (auto& e : fs::recursive_directory_iterator(p))
      if (e.is_regular_file() && e.path().extension() == ".swf") out.push_back(e.path());
  } else {
    out.push_back(p);
  }
}

int MakeBig(int argc, char** argv) {
  if (argc < 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string outName = argv[2];
  // A size that atof cannot read gives 0, which the check below rejects.
  double mb = argc > 3 ? std::atof(argv[3]) : 60;
  if (mb <= 0) {
    std::fprintf(stderr, "quorral_bench: size must be a positive number of megabytes\n");
    return 2;
  }
  std::vector<fs::path> sources;
  for (int i = 4; i < argc; ++i) CollectSources(argv[i], sources);
  // The shared corpus is used only when no SOURCE was given.
  if (argc <= 4) CollectSources(QUORRAL_BENCH_CORPUS, sources);
  // Sorting fixes the order, so the same sources always build the same movie, whatever order the
  // directory iteration returns.
  std::sort(sources.begin(), sources.end());

  // one pass over the sources: every whole tag but End, once-only tags the first time
  std::vector<uint8_t> round;
  // The array is indexed by tag code. Codes of 1024 or more are skipped below, since the tag
  // header holds a code in 10 bits.
  bool seen[1024] = {};
  TSWFStreamReader head;
  bool haveHead = false;
  int version = 1, used = 0;
  for (auto& src : sources) {
    TSWFStreamReader r;
    r.OnWarning = [](const std::string&) {};
    // A source that fails to load or split is skipped, and it adds nothing to version, head or
    // used.
    try {
      r.LoadFromFile(src.string());
      if (!r.IsValid) continue;
      r.ParseTags(false, false);
    } catch (const std::exception&) {
      continue;  // damaged beyond the tag split
    }
    const auto& body = r.BodyStream();
    for (size_t i = 0; i < r.TagCount(); ++i) {
      auto& t = r.TagInfo(i);
      if (t.TagObject() || t.TagID == 0 || t.TagID >= 1024) continue;  // fragments and End
      if (OnceOnly(t.TagID) && seen[t.TagID]) continue;
      seen[t.TagID] = true;
      // Copies each whole tag, header included, from its offset in the body.
      round.insert(round.end(), body.begin() + t.Offset, body.begin() + t.Offset + t.TotalSize());
    }
    // The output gets the highest version among the movies used.
    version = std::max<int>(version, r.Version);
    // The stage size and frame rate come from the first movie that loaded.
    if (!haveHead) {
      head.FrameRect = r.FrameRect;
      head.FrameRateRaw = r.FrameRateRaw;
      haveHead = true;
    }
    ++used;
  }
  if (round.empty()) {
    std::fprintf(stderr, "quorral_bench: no tags found in the sources\n");
    return 1;
  }
  // The target is in decimal megabytes; for example, 60 gives 60,000,000 bytes of body.
  size_t target = size_t(mb * kMB);
  auto& body = head.BodyStream();
  // The loop below stops once it passes the target, and it overshoots by at most one tag, which is
  // no longer than a round. This reservation covers that, plus the End tag.
  body.reserve(target + round.size() + 2);
  // after the first round the once-only tags are dropped
  std::vector<std::pair<size_t, size_t>> again;  // offset and length in `round`
  for (size_t pos = 0; pos < round.size();) {
    // The 16-bit header word holds the code in its upper 10 bits and the length in its low 6 bits.
    // A length of 63 means a 32-bit little-endian length follows. For example, 0x0040 is code 1,
    // length 0, with a 2-byte header.
    uint16_t word = uint16_t(round[pos] | (round[pos + 1] << 8));
    size_t len = word & 0x3F, hdr = 2;
    if (len == 63) {
      len = size_t(round[pos + 2]) | (size_t(round[pos + 3]) << 8) | (size_t(round[pos + 4]) << 16) |
            (size_t(round[pos + 5]) << 24);
      hdr = 6;
    }
    if (!OnceOnly(word >> 6)) again.emplace_back(pos, hdr + len);
    pos += hdr + len;
  }
  // The first round goes in whole, once-only tags included.
  body.insert(body.end(), round.begin(), round.end());
  // Cycles through the repeatable tags until the body passes the target. If every tag is
  // once-only, `again` is empty and the body stays at one round.
  for (size_t i = 0; body.size() <= target && !again.empty(); i = (i + 1) % again.size()) {
    auto [at, len] = again[i];
    body.insert(body.end(), round.begin() + ptrdiff_t(at), round.begin() + ptrdiff_t(at + len));
  }
  body.push_back(0);  // End
  body.push_back(0);
  // The new body is split again so that its tags of code 1 can be counted as frames.
  head.ParseTags(false, false);
  uint32_t frames = 0;
  for (size_t i = 0; i < head.TagCount(); ++i)
    if (head.TagInfo(i).TagID == 1) ++frames;
  // The header field holds 16 bits, so larger counts are clamped to 65535, while the printed count
  // stays exact.
  head.FrameCount = uint16_t(std::min<uint32_t>(frames, 0xFFFF));
  head.Version = uint8_t(version);
  head.SaveToFile(outName);
  std::printf("%s: body %.2f MB, %zu tags, %u frames, from %d movies\n", outName.c_str(),
              double(body.size()) / kMB, head.TagCount(), frames, used);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code ec;
  // Phase processes start the executable itself, whatever form argv[0] took; argv[0] is used only
  // if the link cannot be read.
  g_self = fs::read_symlink("/proc/self/exe", ec).string();
  if (ec) g_self = argv[0];
  // Phase and make-big calls are dispatched before options are parsed, so their arguments never
  // pass through the option loop.
  if (argc > 1 && std::strcmp(argv[1], "phase") == 0) return RunPhase(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "make-big") == 0) {
    try {
      return MakeBig(argc, argv);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quorral_bench: %s\n", e.what());
      return 1;
    }
  }

  int runs = 1;
  bool keep = false;
  fs::path tmp;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A value atoi cannot read gives 0, which is raised to 1.
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--tmp" && i + 1 < argc) tmp = argv[++i];
    else if (a == "--keep") keep = true;
    else if (a == "--thp") setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1", 1);  // read at the children's start
    else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "quorral_bench: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The program removes only a folder it made itself; with --tmp it removes just the per-movie
  // folders.
  bool ownTmp = tmp.empty();
  if (ownTmp) {
    std::string pattern = (fs::temp_directory_path() / "quorral_bench.XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so afterward the pattern string is the new folder's
    // name.
    if (!mkdtemp(pattern.data())) {
      std::fprintf(stderr, "quorral_bench: cannot make a temporary folder\n");
      return 1;
    }
    tmp = pattern;
  }
  Result idle;
  // If the idle phase fails, the baseline stays 0 and "net" equals "ratio".
  if (Spawn({"idle"}, idle)) g_baseline = Get(idle, "peak") * 1024.0;
  int failed = 0;
  for (auto& f : files) failed += Bench(fs::absolute(f).string(), runs, tmp);
  if (!keep) {
    for (auto& f : files) fs::remove_all(tmp / fs::path(f).stem(), ec);
    if (ownTmp) fs::remove(tmp, ec);
  } else {
    std::printf("documents kept in %s\n", tmp.c_str());
  }
  return failed ? 1 : 0;
}
