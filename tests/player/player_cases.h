// Player cases: a test hands over a movie it built and what the player must
// show or trace; the movie and one manifest line go into the cases folder, and
// the `player_check` test later plays every case in one browser run
// (tests/player/check.mjs) and reports each check that does not hold.
//
//   AddPlayerCase("shapes_red_square", movie,
//                 {.probes = {{.frame = 1, .x = 15, .y = 15, .rgb = 0xFF0000}}});
//   AddPlayerCase("actions_hello", movie, {.trace = "hello\n"});
//
// Register cases from a test executable set up with
// quorral_player_case_tests() in CMake, so the check runs after it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <vector>

namespace quorral::testing {

// The colour at one stage pixel of one frame.
struct TPixelProbe {
  int frame = 1;       // frame of the main timeline, 1 = the first
  int x = 0, y = 0;    // stage pixels from the top left corner
  uint32_t rgb = 0;    // 0xRRGGBB
  int tolerance = 8;   // largest difference allowed in each channel (0-255)
};

// The "= {}" and "= std::nullopt" keep GCC's -Wextra quiet about members a
// designated initializer leaves out.
struct TPlayerChecks {
  std::vector<TPixelProbe> probes = {};
  // The text of every trace() the movie ran, each followed by "\n"; the
  // movie plays `traceFrames` frames or until it sends fscommand "quit".
  std::optional<std::string> trace = std::nullopt;
  int traceFrames = 10;
  // Errors the player logged while playing (a tag or an action it could not
  // read), and header faults it let pass, fail the case unless allowed.
  bool allowPlayerErrors = false;
  // The case must fail: a check of the checker itself.
  bool expectFailure = false;
};

// The folder cases go to: $QUORRAL_PLAYER_CASES if set, else the build's.
std::filesystem::path PlayerCasesDir();

// Writes NAME.swf and the case's manifest line. NAME is made of letters,
// digits, '_', '-' and '.', and must be unique across all tests. Throws
// std::invalid_argument for a bad name or checks, std::runtime_error when the
// files cannot be written.
void AddPlayerCase(const std::string& name, std::span<const uint8_t> swf, const TPlayerChecks& checks,
                   std::source_location where = std::source_location::current());
// The same with the movie in a file, which is copied (files it loads are not).
void AddPlayerCase(const std::string& name, const std::filesystem::path& swfFile, const TPlayerChecks& checks,
                   std::source_location where = std::source_location::current());

}  // namespace quorral::testing
