/*
 * Registers player cases for a later checker run. AddPlayerCase validates the name and checks,
 * creates the cases folder and writes NAME.swf through a temporary file and a rename. It then
 * appends one JSON line to manifest.jsonl giving the movie's size, CRC-32, probes, trace settings
 * and calling source location. The file overload reads the movie into memory and takes the same
 * path. The movie is always written before its manifest line, and any failure throws before that
 * line is appended.
 */
#include "tests/player/player_cases.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace quorral::testing {
namespace {

// The allowed characters exclude '/', so a name cannot leave the cases folder. It also cannot
// start with '.' or '-'.
bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > 120 || name[0] == '.' || name[0] == '-') return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.')) return false;
  return true;
}

// Requires a probe or a trace. traceFrames must be at least 1 even when no trace is set, because
// its default of 10 passes.
void CheckChecks(const std::string& name, const TPlayerChecks& checks) {
  auto bad = [&](const std::string& why) { throw std::invalid_argument("player case " + name + ": " + why); };
  if (checks.probes.empty() && !checks.trace) bad("no probe and no trace to check");
  for (const TPixelProbe& p : checks.probes) {
    if (p.frame < 1) bad("probe frame " + std::to_string(p.frame) + " (frames count from 1)");
    if (p.x < 0 || p.y < 0) bad("probe at " + std::to_string(p.x) + "," + std::to_string(p.y) + " is off the stage");
    if (p.rgb > 0xFFFFFF) bad("probe colour is more than 24 bits");
    if (p.tolerance < 0 || p.tolerance > 255) bad("probe tolerance " + std::to_string(p.tolerance));
  }
  if (checks.traceFrames < 1) bad("traceFrames must be at least 1");
}

// A JSON string; the text is taken as UTF-8 and passed through as it is.
void AppendJsonString(std::string& out, const std::string& s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  out += '"';
}

std::string CaseLine(const std::string& name, std::span<const uint8_t> swf, const TPlayerChecks& checks,
                     const std::source_location& where) {
  // The size and CRC tell the checker whether NAME.swf is still the movie
  // this line was written for (a second case of the same name overwrites it).
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib's crc32 takes a uInt length, so the data goes in chunks of at most 1 GiB, with the CRC
  // carried from chunk to chunk.
  for (size_t done = 0; done < swf.size();) {
    uInt n = uInt(std::min<size_t>(swf.size() - done, 1u << 30));
    crc = crc32(crc, swf.data() + done, n);
    done += n;
  }
  std::string line = "{\"name\":";
  AppendJsonString(line, name);
  line += ",\"swf\":";
  AppendJsonString(line, name + ".swf");
  line += ",\"size\":" + std::to_string(swf.size()) + ",\"crc32\":" + std::to_string(crc);
  line += ",\"probes\":[";
  for (size_t i = 0; i < checks.probes.size(); ++i) {
    const TPixelProbe& p = checks.probes[i];
    char rgb[8];
    // CheckChecks keeps rgb within 24 bits, so six upper-case hex digits fit the buffer; for
    // example, 0xFF0000 gives "#FF0000".
    std::snprintf(rgb, sizeof rgb, "%06X", unsigned(p.rgb));
    line += std::string(i ? "," : "") + "{\"frame\":" + std::to_string(p.frame) + ",\"x\":" + std::to_string(p.x) +
            ",\"y\":" + std::to_string(p.y) + ",\"rgb\":\"#" + rgb + "\",\"tolerance\":" +
            std::to_string(p.tolerance) + "}";
  }
  line += "]";
  // The trace and traceFrames keys appear only when a trace is expected.
  if (checks.trace) {
    line += ",\"trace\":";
    AppendJsonString(line, *checks.trace);
    line += ",\"traceFrames\":" + std::to_string(checks.traceFrames);
  }
  line += std::string(",\"allowPlayerErrors\":") + (checks.allowPlayerErrors ? "true" : "false");
  line += std::string(",\"expectFailure\":") + (checks.expectFailure ? "true" : "false");
  line += ",\"where\":";
  AppendJsonString(line, std::string(where.file_name()) + ":" + std::to_string(where.line()));
  line += "}";
  return line;
}

[[noreturn]] void WriteError(const fs::path& file, const std::string& what) {
  throw std::runtime_error("player case: cannot write " + file.string() + ": " + what);
}

// Written beside and renamed, so the checker never sees half a movie.
void WriteWhole(const fs::path& file, std::span<const uint8_t> data) {
  fs::path tmp = file;
  // The process id in the temporary name keeps side-by-side test processes from sharing one
  // temporary file.
  tmp += ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    // The stream closes at the end of this block, before the rename.
    if (!out.flush()) WriteError(tmp, std::strerror(errno));
  }
  std::error_code ec;
  // The rename replaces any earlier movie of the same name.
  fs::rename(tmp, file, ec);
  if (ec) WriteError(file, ec.message());
}

// Test processes run side by side: each line goes out in one write to a file
// opened for appending, so lines never mix.
void AppendLine(const fs::path& file, const std::string& line) {
  std::string text = line + "\n";
  // O_APPEND places each write at the file's current end, and the file is created as 0644 if
  // absent.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) WriteError(file, std::strerror(errno));
  ssize_t n = ::write(fd, text.data(), text.size());
  // errno is saved before close() can change it.
  int err = errno;
  ::close(fd);
  if (n != ssize_t(text.size())) WriteError(file, n < 0 ? std::strerror(err) : "short write");
}

}  // namespace

fs::path PlayerCasesDir() {
  // An empty variable counts as unset.
  if (const char* env = std::getenv("QUORRAL_PLAYER_CASES"); env && *env) return env;
  return QUORRAL_PLAYER_CASES;
}

void AddPlayerCase(const std::string& name, std::span<const uint8_t> swf, const TPlayerChecks& checks,
                   std::source_location where) {
  if (!ValidName(name))
    throw std::invalid_argument("player case name \"" + name + "\": use letters, digits, '_', '-' and '.'");
  CheckChecks(name, checks);
  fs::path dir = PlayerCasesDir();
  std::error_code ec;
  // An existing folder is not an error.
  fs::create_directories(dir, ec);
  if (ec) WriteError(dir, ec.message());
  WriteWhole(dir / (name + ".swf"), swf);
  AppendLine(dir / "manifest.jsonl", CaseLine(name, swf, checks, where));
}

void AddPlayerCase(const std::string& name, const fs::path& swfFile, const TPlayerChecks& checks,
                   std::source_location where) {
  std::ifstream in(swfFile, std::ios::binary);
  if (!in) throw std::runtime_error("player case " + name + ": cannot read " + swfFile.string());
  // Reads the whole file.
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Reaching the end sets only eof and fail, so only bad() signals a read error.
  if (in.bad()) throw std::runtime_error("player case " + name + ": cannot read " + swfFile.string());
  AddPlayerCase(name, bytes, checks, where);
}

}  // namespace quorral::testing
