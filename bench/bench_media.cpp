// quorral_bench_media: SWF -> XML -> SWF on movies made of sound blocks and video
// frames, media in external files (as blocks and as standard files) and inline
// as hex. Prints MB/s over the uncompressed body and the peak memory of each
// phase, which runs in a fresh process of its own so that one phase's peak
// never hides in another's.
//
// Two movies are made in a temporary folder: the stream tags of the corpus
// movie ffmpeg-flv1-mp3-mono22k.swf repeated (small frames, about one file
// per 400 bytes when external), and a movie of larger frames as a high
// resolution stream has them.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
using Bytes = std::vector<uint8_t>;

namespace {


// Processor time of this process (user + system): on a shared machine it tells
// the code's own cost, which the wall clock does not.
double CpuSeconds() {
  // Seconds and microseconds are summed separately. The microsecond sum may exceed a million,
  // which the scaling still counts correctly.
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}


// ---------------------------------------------------------------- movies

void PutTag(Bytes& out, uint16_t code, const uint8_t* body, size_t n, bool longForm) {
  // The 6-bit length field uses 63 to mark a long header, so lengths of 63 or more need the long
  // form. For example, code 19 with 10 bytes gives the word 19 × 64 + 10 = 1226, written as 0xCA
  // 0x04.
  if (longForm || n >= 63) {
    uint16_t w = uint16_t(code * 64 + 63);
    uint8_t h[6] = {uint8_t(w), uint8_t(w >> 8), uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    out.insert(out.end(), h, h + 6);
  } else {
    uint16_t w = uint16_t(code * 64 + n);
    out.push_back(uint8_t(w));
    out.push_back(uint8_t(w >> 8));
  }
  out.insert(out.end(), body, body + n);
}

// The four bytes after the signature and version receive the whole file length, header included,
// after the body is appended. The last two header bytes hold the frame count, low byte first.
void SaveMovie(const std::string& path, const Bytes& body, uint16_t frames) {
  // 550 x 400 px stage, 25 fps
  Bytes out = {'F', 'W', 'S', 8, 0, 0, 0, 0, 0x78, 0x00, 0x05, 0x5F, 0x00, 0x00, 0x0F, 0xA0, 0x00, 0x00, 0x19,
               uint8_t(frames), uint8_t(frames >> 8)};
  out.insert(out.end(), body.begin(), body.end());
  uint32_t len = uint32_t(out.size());
  for (int i = 0; i < 4; ++i) out[4 + size_t(i)] = uint8_t(len >> (8 * i));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
}

// The corpus movie's definitions once, then its frames (video, sound, ShowFrame) over and over.
bool MakeFromCorpus(const std::string& path, size_t minBody) {
  // Returns false when the corpus movie is missing or invalid, or has no tags to repeat. main then
  // skips the small movie.
  fs::path src = fs::path(QUORRAL_BENCH_CORPUS) / "tools-made" / "ffmpeg-flv1-mp3-mono22k.swf";
  if (!fs::exists(src)) return false;
  TSWFStreamReader r;
  r.LoadFromFile(src.string());
  if (!r.IsValid) return false;
  r.ParseTags(false, false);
  const Bytes& b = r.BodyStream();
  Bytes head, loop;
  for (size_t i = 0; i < r.TagCount(); ++i) {
    TSWFTagInfo& t = r.TagInfo(i);
    // Skips the tag's 6- or 2-byte header; PutTag writes the header again in the same form.
    const uint8_t* body = b.data() + t.Offset + (t.LongHeader ? 6 : 2);
    if (t.TagID == 61 || t.TagID == 19 || t.TagID == 1) PutTag(loop, t.TagID, body, t.BodySize, t.LongHeader);
    else if (t.TagID != 0) PutTag(head, t.TagID, body, t.BodySize, t.LongHeader);
  }
  if (loop.empty()) return false;
  Bytes out = head;
  while (out.size() < minBody) out.insert(out.end(), loop.begin(), loop.end());
  out.push_back(0);
  out.push_back(0);
  // The frame count is set to 65535 whatever the number of frames written.
  SaveMovie(path, out, 0xFFFF);
  return true;
}

// A stream of larger frames: 48 KB video frames and 3 KB MP3 blocks.
void MakeLargeFrames(const std::string& path, size_t minBody) {
  // Each frame is a video tag (a 4-byte prefix and 48 KiB), a sound tag (3 KiB) and the bytes 0x40
  // 0x00, code 1 with length 0. That is 52,246 bytes, so 60 MB (62,914,560 bytes) takes about 1205
  // frames.
  Bytes out;
  const uint8_t define[] = {1, 0, 0xFF, 0xFF, 0x00, 0x05, 0xD0, 0x02, 0x00, 2};  // 1280 x 720, H.263
  PutTag(out, 60, define, sizeof define, true);
  const uint8_t head[] = {0x0F, 0x2F, 0x80, 0x04, 0x00, 0x00};
  PutTag(out, 45, head, sizeof head, false);
  uint32_t seed = 12345;
  // The high byte of a fixed-seed linear congruential generator, so every run builds the same
  // bytes.
  auto next = [&seed] { return uint8_t((seed = seed * 1103515245u + 12345u) >> 24); };
  Bytes frame(4 + 48 * 1024), block(4 + 3 * 1024);
  for (uint16_t n = 0; out.size() < minBody; ++n) {
    frame[0] = 1;
    frame[1] = 0;
    // The frame number, low byte first.
    frame[2] = uint8_t(n);
    frame[3] = uint8_t(n >> 8);
    for (size_t i = 4; i < frame.size(); ++i) frame[i] = next();
    PutTag(out, 61, frame.data(), frame.size(), true);
    block[0] = 0x80;
    block[1] = 0x04;
    for (size_t i = 4; i < block.size(); ++i) block[i] = next();
    PutTag(out, 19, block.data(), block.size(), true);
    out.push_back(0x40);
    out.push_back(0x00);
  }
  out.push_back(0);
  out.push_back(0);
  SaveMovie(path, out, 0xFFFF);
}

// ---------------------------------------------------------------- phases (child side)

int PhaseXml(const std::string& swf, const std::string& xml, bool external, bool native) {
  // Loading, the tag split and SaveToXML are timed as one step. SubFolder puts the media in a
  // folder of their own, which Run measures as movie.files.
  TSWFStreamReader r;
  r.OnWarning = [](const std::string&) {};
  TConvertOptions opt;
  opt.MediaExternal = external;
  opt.MediaNative = native;
  opt.SubFolder = true;
  ApplyExportOptions(r.Settings(), opt, fs::path(xml).replace_extension(".swf").string());
  auto t0 = Clock::now();
  double c0 = CpuSeconds();
  r.LoadFromFile(swf);
  if (!r.IsValid) throw EDecodeError("not an SWF file");
  r.ParseTags(true, !r.Settings().ActionsAsByteCode);
  size_t raw = 0;
  for (size_t i = 0; i < r.TagCount(); ++i)
    if (auto* o = r.TagInfo(i).TagObject(); o && o->IsRaw()) ++raw;
  r.SaveToXML(xml);
  auto t1 = Clock::now();
  double c1 = CpuSeconds();
  Emit({{"cpu", std::to_string(c1 - c0)},{"body", std::to_string(r.BodyStream().size())},
        {"tags", std::to_string(r.TagCount())},
        {"raw", std::to_string(raw)},
        {"time", std::to_string(Seconds(t0, t1))},
        {"peak", std::to_string(PeakKiB())}});
  return 0;
}

int PhaseSwf(const std::string& xml, const std::string& out, const std::string& original) {
  TSWFStreamReader r;
  r.OnWarning = [](const std::string&) {};
  auto t0 = Clock::now();
  double c0 = CpuSeconds();
  if (!r.LoadFromXML(xml, true)) throw ESWFError("the document did not read back whole");
  r.BuildBody();
  r.SaveToFile(out);
  auto t1 = Clock::now();
  double c1 = CpuSeconds();
  // The peak is read before the original is loaded, so the comparison's memory does not count.
  long peak = PeakKiB();
  TSWFStreamReader o;
  o.LoadFromFile(original);
  // Only the bodies are compared, not the header fields.
  bool same = o.BodyStream() == r.BodyStream();
  Emit({{"cpu", std::to_string(c1 - c0)},
        {"body", std::to_string(r.BodyStream().size())},
        {"time", std::to_string(Seconds(t0, t1))},
        {"same", same ? "1" : "0"},
        {"peak", std::to_string(peak)}});
  return 0;
}

// ---------------------------------------------------------------- driver

std::string g_self;

bool Spawn(const std::vector<std::string>& args, Result& out) { return bench::Spawn(g_self, args, out); }

// A file gives its own size, a folder gives the sum of its regular files at any depth, and
// anything else gives 0. Filesystem errors are not reported.
uint64_t TreeSize(const fs::path& p) {
  uint64_t n = 0;
  std::error_code ec;
  if (fs::is_regular_file(p, ec)) return fs::file_size(p, ec);
  if (!fs::is_directory(p, ec)) return 0;
  for (auto& e : fs::recursive_directory_iterator(p, ec))
    if (e.is_regular_file(ec)) n += e.file_size(ec);
  return n;
}

// In each run, the swf phase reads back the document the xml phase just wrote. The fastest of each
// step is kept separately, so the two rows can come from different runs. Mode "native" passes 2
// and is external as well.
int Run(const fs::path& dir, const std::string& label, const std::string& swf, int runs) {
  bool ok = true;
  // media kept as blocks in files, as standard files (.flv, .mp3), inline
  for (const std::string mode : {"external", "native", "inline"}) {
    bool external = mode != "inline";
    fs::path sub = dir / (label + "-" + mode);
    fs::create_directories(sub);
    std::string xml = (sub / "movie.xml").string();
    std::string back = (sub / "movie_new.swf").string();
    Result bx, bs, r;
    for (int i = 0; i < runs; ++i) {
      if (!Spawn({"xml", swf, xml, mode == "native" ? "2" : external ? "1" : "0"}, r)) return 1;
      if (bx.empty() || Get(r, "time") < Get(bx, "time")) bx = r;
      if (!Spawn({"swf", xml, back, swf}, r)) return 1;
      if (bs.empty() || Get(r, "time") < Get(bs, "time")) bs = r;
    }
    double body = Get(bx, "body") / 1e6;
    double xmlMB = double(TreeSize(xml)) / 1e6;
    double mediaMB = double(TreeSize(sub / "movie.files")) / 1e6;
    // Printed beside the XML to SWF peak for comparison; for example, a 62.9 MB body and a 130 MB
    // document give 578.7.
    double limit = 3 * (body + xmlMB);
    // Peaks are turned from KiB to binary megabytes, while body sizes use decimal megabytes.
    double px = Get(bx, "peak") / 1024, ps = Get(bs, "peak") / 1024;
    std::printf("%-6s %-8s body %7.1f MB  xml %7.1f MB  files %7.1f MB  tags %7.0f  raw %.0f\n", label.c_str(),
                mode.c_str(), body, xmlMB, mediaMB, Get(bx, "tags"), Get(bx, "raw"));
    std::printf("       SWF->XML %8.1f MB/s (%6.1f MB/s of processor time)  peak %7.1f MB\n",
                body / Get(bx, "time"), body / Get(bx, "cpu"), px);
    std::printf("       XML->SWF %8.1f MB/s (%6.1f MB/s of processor time)  peak %7.1f MB  (3 x (body + XML) = %.1f MB)  %s\n",
                body / Get(bs, "time"), body / Get(bs, "cpu"), ps, limit, Get(bs, "same") == 1 ? "same body" : "BODY DIFFERS");
    ok = ok && Get(bs, "same") == 1;
    // Each mode's files are removed before the next mode runs.
    fs::remove_all(sub);
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  g_self = fs::canonical("/proc/self/exe").string();
  if (argc > 1 && std::strcmp(argv[1], "phase") == 0) {
    try {
      std::string p = argc > 2 ? argv[2] : "";
      if (p == "xml" && argc == 6)
        return PhaseXml(argv[3], argv[4], std::strcmp(argv[5], "0") != 0, std::strcmp(argv[5], "2") == 0);
      if (p == "swf" && argc == 6) return PhaseSwf(argv[3], argv[4], argv[5]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quorral_bench_media: %s\n", e.what());
      return 1;
    }
    return 2;
  }
  int runs = 1;
  size_t mb = 60;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--mb") == 0 && i + 1 < argc) mb = size_t(std::max(1, std::atoi(argv[++i])));
    else {
      std::fprintf(stderr, "usage: quorral_bench_media [--runs N] [--mb MB]   (default: 1 run, 60 MB of body)\n");
      return 2;
    }
  }
  // The process id in the name keeps runs that happen at the same time out of each other's
  // folders.
  fs::path dir = fs::temp_directory_path() / ("quorral-bench-media-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int rc = 0;
  std::string small = (dir / "small.swf").string(), large = (dir / "large.swf").string();
  // Sizes here are binary megabytes: 60 gives 62,914,560 bytes. rc combines the results, so either
  // movie's failure makes it nonzero.
  if (MakeFromCorpus(small, mb << 20)) rc |= Run(dir, "small", small, runs);
  else std::printf("small: corpus movie not found, skipped\n");
  MakeLargeFrames(large, mb << 20);
  rc |= Run(dir, "large", large, runs);
  fs::remove_all(dir);
  return rc;
}
