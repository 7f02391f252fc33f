// quorral_bench_actions: one long generated action block (by default 200,000
// actions with 50,000 branches going both ways) through SWF -> XML with the
// actions decoded and labels placed, and XML -> SWF with the labels resolved.
// Each phase runs in a child process of its own so that its peak memory is
// its own; smaller blocks show how the time grows with the length.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "swf/stream.h"
#include "swf/xml.h"

using namespace quorral;
using Clock = std::chrono::steady_clock;

namespace {

void Word(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void DWord(std::vector<uint8_t>& b, uint32_t v) {
  Word(b, v & 0xFFFF);
  Word(b, v >> 16);
}

// A movie with one DoAction of `count` actions, every fourth a Jump or If to
// an action up to 100 places before or after it.
std::vector<uint8_t> MakeMovie(size_t count) {
  std::mt19937 rng(12345);
  enum Kind { kPush, kGet, kAdd, kBranch };
  std::vector<Kind> kinds(count);
  std::vector<size_t> start(count + 1);
  size_t pos = 0;
  for (size_t i = 0; i < count; ++i) {
    kinds[i] = i % 4 == 3 ? kBranch : Kind(rng() % 3);
    start[i] = pos;
    pos += kinds[i] == kPush ? 3 + 1 + 8 : kinds[i] == kBranch ? 5 : 1;
  }
  start[count] = pos;
  std::vector<uint8_t> body;
  body.reserve(pos + 1);
  for (size_t i = 0; i < count; ++i) {
    switch (kinds[i]) {
      case kPush:
        body.insert(body.end(), {0x96, 9, 0, 0});
        for (char c : std::string("v") + std::to_string(i % 1000000)) body.push_back(uint8_t(c));
        while (body.size() < start[i] + 11) body.push_back('_');
        body.push_back(0);
        break;
      case kGet: body.push_back(0x1C); break;
      case kAdd: body.push_back(0x47); break;
      case kBranch: {
        int64_t d = int64_t(rng() % 200) - 100;
        if (d >= 0) ++d;
        int64_t j = std::clamp<int64_t>(int64_t(i) + d, 0, int64_t(count));
        int64_t off = int64_t(start[size_t(j)]) - int64_t(start[i] + 5);
        body.push_back(rng() % 2 ? 0x99 : 0x9D);
        Word(body, 2);
        Word(body, uint16_t(int16_t(off)));
        break;
      }
    }
  }
  body.push_back(0);

  std::vector<uint8_t> tags;
  Word(tags, 12 * 64 + 63);
  DWord(tags, uint32_t(body.size()));
  tags.insert(tags.end(), body.begin(), body.end());
  Word(tags, 1 * 64);  // ShowFrame
  Word(tags, 0);       // End
  std::vector<uint8_t> movie = {'F', 'W', 'S', 8};
  DWord(movie, 0);
  movie.push_back(0);  // empty frame rectangle
  Word(movie, 12 << 8);
  Word(movie, 1);
  movie.insert(movie.end(), tags.begin(), tags.end());
  uint32_t total = uint32_t(movie.size());
  for (int k = 0; k < 4; ++k) movie[4 + size_t(k)] = uint8_t(total >> (8 * k));
  return movie;
}

std::string ToXml(const std::vector<uint8_t>& movie) {
  TSWFStreamReader r;
  r.Settings().ActionsAsByteCode = false;
  r.LoadFromStream(movie.data(), movie.size());
  auto doc = NewXmlDocument();
  r.SaveToXMLDocument(*doc);
  std::ostringstream os;
  doc->save(os, "  ", pugi::format_indent, pugi::encoding_utf8);
  return os.str();
}

std::vector<uint8_t> ToSwf(const std::string& xml) {
  TSWFStreamReader r;
  r.Settings().ActionsAsByteCode = false;
  pugi::xml_document doc;
  LoadXmlString(doc, xml);
  if (!r.ReadXMLDocument(doc, true)) throw std::runtime_error("the document did not read back whole");
  r.BuildBody();
  std::vector<uint8_t> out;
  r.SaveToStream(out);
  return out;
}

// Runs one phase in a child; prints its time, throughput over the movie and peak memory.
void Phase(const char* name, size_t count, bool toSwf) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<uint8_t> movie = MakeMovie(count);
    std::string xml;
    if (toSwf) xml = ToXml(movie);
    auto t0 = Clock::now();
    bool same = true;
    size_t xmlSize = 0;
    if (toSwf) same = ToSwf(xml) == movie;
    else xmlSize = ToXml(movie).size();
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    double mb = double(movie.size()) / 1e6;
    std::printf("  %-10s %8zu actions  %8.3f s  %7.2f MB/s  peak %7.1f MB", name, count, s, mb / s,
                double(ru.ru_maxrss) / 1024.0);
    if (toSwf) std::printf("  %s\n", same ? "identical" : "DIFFERENT");
    else std::printf("  (XML %.1f MB)\n", double(xmlSize) / 1e6);
    std::fflush(stdout);
    _exit(same ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("  %s failed\n", name);
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200000;
  if (count < 8) count = 8;
  std::printf("action block of %zu actions, %zu branches (MB/s over the movie bytes)\n", count, count / 4);
  for (size_t n : {count / 4, count / 2, count}) {
    Phase("SWF->XML", n, false);
    Phase("XML->SWF", n, true);
  }
  return 0;
}
