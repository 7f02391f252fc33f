// Cases that prove the player check itself: movies made from XML documents
// by the swf layer, whose pixels and traces the player must show, and cases
// the checker must find wrong.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "swf/stream.h"
#include "swf/xml.h"
#include "tests/player/player_cases.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::testing;

namespace {

using Bytes = std::vector<uint8_t>;

// A 200 x 100 px movie from the tags of a document.
Bytes MovieFromXml(const std::string& tags, int version = 8, int fps = 12) {
  std::string text = "<SWF XMax=\"4000\" YMax=\"2000\" FPS=\"" + std::to_string(fps) + "\" Version=\"" +
                     std::to_string(version) +
                     "\" SystemCoord=\"Twips\">" + tags + "</SWF>";
  pugi::xml_document doc;
  LoadXmlString(doc, text);
  TSWFStreamReader movie;
  EXPECT_TRUE(movie.ReadXMLDocument(doc, true)) << text;
  EXPECT_EQ(movie.DroppedElements(), 0) << text;
  movie.BuildBody();
  Bytes out;
  movie.SaveToStream(out);
  return out;
}

// A 20 x 20 px square of one colour with its top left corner at the origin.
std::string Square(int id, const char* color) {
  return "<DefineShape ID=\"" + std::to_string(id) +
         "\" XMax=\"400\" YMax=\"400\"><FillStyles><Solid Color=\"" + color +
         "\" /></FillStyles><Edges><MoveTo Fill1=\"1\" X=\"0\" Y=\"0\" /><Line X=\"400\" Y=\"0\" />"
         "<Line X=\"0\" Y=\"400\" /><Line X=\"-400\" Y=\"0\" /><Line X=\"0\" Y=\"-400\" /><End /></Edges>"
         "</DefineShape>";
}

std::string Place(int id, int depth, int xPx, int yPx) {
  return "<PlaceObject2 ID=\"" + std::to_string(id) + "\" Depth=\"" + std::to_string(depth) + "\"><Matrix X=\"" +
         std::to_string(xPx * 20) + "\" Y=\"" + std::to_string(yPx * 20) + "\" /></PlaceObject2>";
}

// Blue stage; a red square at (50,30) from frame 1, a green one at (120,30)
// from frame 2: frame 1 must not show the green one yet.
Bytes TwoFrameShapes() {
  return MovieFromXml("<SetBackgroundColor Color=\"#3366CC\" />" + Square(1, "#FF0000") + Place(1, 1, 50, 30) +
                      "<ShowFrame />" + Square(2, "#00FF00") + Place(2, 2, 120, 30) + "<ShowFrame />");
}

const std::vector<TPixelProbe> kShapeProbes = {
    {.frame = 1, .x = 5, .y = 5, .rgb = 0x3366CC},     // background
    {.frame = 1, .x = 60, .y = 40, .rgb = 0xFF0000},   // inside the red square
    {.frame = 1, .x = 130, .y = 40, .rgb = 0x3366CC},  // the green one is not there yet
    {.frame = 1, .x = 75, .y = 40, .rgb = 0x3366CC},   // just right of the red one
    {.frame = 2, .x = 130, .y = 40, .rgb = 0x00FF00},
    {.frame = 2, .x = 51, .y = 31, .rgb = 0xFF0000},   // the red one's first pixel stays
    {.frame = 2, .x = 199, .y = 99, .rgb = 0x3366CC},  // the stage's last pixel
};

// At 30 fps, one full-stage square a frame, each of its own colour: every
// frame shown is the one asked for, whichever frame was shown before it.
const uint32_t kFrameColors[] = {0xE02020, 0x20A020, 0x2040E0, 0xE0C020, 0xA020C0};

Bytes ColourPerFrame() {
  std::string tags = "<SetBackgroundColor Color=\"#000000\" />";
  int id = 1;
  for (uint32_t rgb : kFrameColors) {
    char color[8];
    std::snprintf(color, sizeof color, "#%06X", unsigned(rgb));
    tags += "<DefineShape ID=\"" + std::to_string(id) + "\" XMax=\"4000\" YMax=\"2000\"><FillStyles><Solid Color=\"" +
            color + "\" /></FillStyles><Edges><MoveTo Fill1=\"1\" X=\"0\" Y=\"0\" /><Line X=\"4000\" Y=\"0\" />"
            "<Line X=\"0\" Y=\"2000\" /><Line X=\"-4000\" Y=\"0\" /><Line X=\"0\" Y=\"-2000\" /><End /></Edges>"
            "</DefineShape>" + Place(id, id, 0, 0) + "<ShowFrame />";
    ++id;
  }
  return MovieFromXml(tags, 8, 30);
}

// Traces a plain string and one with quotes, a backslash and a non-ASCII
// letter, then quits; frame 2 traces once more, which must not be heard.
// Version 5: its strings are in the code page the document's text goes
// through (from version 6 on the player reads action strings as UTF-8).
Bytes TraceThenQuit() {
  return MovieFromXml(
      "<SetBackgroundColor Color=\"#FFFFFF\" />"
      "<DoAction><Push><Variable Type=\"str\">hello</Variable></Push><Trace />"
      "<Push><Variable Type=\"str\">say \"hi\" \\ &#xE9;t&#xE9;</Variable></Push><Trace />"
      "<GetURL URL=\"FSCommand:quit\" Target=\"\" /></DoAction><ShowFrame />"
      "<DoAction><Push><Variable Type=\"str\">too late</Variable></Push><Trace /></DoAction><ShowFrame />",
      5);
}

TEST(PlayerSelf, ShapesOnTheirFrames) {
  AddPlayerCase("selftest_shapes", TwoFrameShapes(), {.probes = kShapeProbes});
}

TEST(PlayerSelf, EachFrameItsOwn) {
  TPlayerChecks checks;
  for (int k = 1; k <= 5; ++k) checks.probes.push_back({.frame = k, .x = 100, .y = 50, .rgb = kFrameColors[k - 1]});
  AddPlayerCase("selftest_frames", ColourPerFrame(), checks);
}

TEST(PlayerSelf, TraceUntilQuit) {
  const std::string expected = "hello\nsay \"hi\" \\ \xC3\xA9t\xC3\xA9\n";
  Bytes movie = TraceThenQuit();
  AddPlayerCase("selftest_trace", movie, {.trace = expected});
  // The same movie from a file.
  fs::path file = fs::temp_directory_path() / ("quorral_player_selftest_" + std::to_string(::getpid()) + ".swf");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
  AddPlayerCase("selftest_trace_from_file", file, {.trace = expected});
  fs::remove(file);
}

// Checks that do not hold must be reported: a wrong colour, a colour just
// past the tolerance, a probe off the stage, a movie longer than its header
// says, a trace that lacks a line, and frames played past the quit.
TEST(PlayerSelf, WrongChecksFail) {
  Bytes shapes = TwoFrameShapes();
  AddPlayerCase("selftest_wrong_colour", shapes,
                {.probes = {{.frame = 1, .x = 60, .y = 40, .rgb = 0x0000FF}}, .expectFailure = true});
  AddPlayerCase("selftest_past_tolerance", shapes,
                {.probes = {{.frame = 1, .x = 5, .y = 5, .rgb = 0x3366D6, .tolerance = 9}}, .expectFailure = true});
  AddPlayerCase("selftest_green_too_early", shapes,
                {.probes = {{.frame = 1, .x = 130, .y = 40, .rgb = 0x00FF00}}, .expectFailure = true});
  AddPlayerCase("selftest_off_stage", shapes,
                {.probes = {{.frame = 1, .x = 200, .y = 10, .rgb = 0x3366CC}}, .expectFailure = true});
  // A header fault the player lets pass fails the case unless allowed.
  Bytes longer = shapes;
  longer.push_back(0);
  AddPlayerCase("selftest_header_length", longer,
                {.probes = {{.frame = 1, .x = 60, .y = 40, .rgb = 0xFF0000}}, .expectFailure = true});
  AddPlayerCase("selftest_header_length_allowed", longer,
                {.probes = {{.frame = 1, .x = 60, .y = 40, .rgb = 0xFF0000}}, .allowPlayerErrors = true});
  Bytes trace = TraceThenQuit();
  AddPlayerCase("selftest_missing_line", trace, {.trace = "hello\n", .expectFailure = true});
  AddPlayerCase("selftest_after_quit", trace,
                {.trace = "hello\nsay \"hi\" \\ \xC3\xA9t\xC3\xA9\ntoo late\n", .expectFailure = true});
}

// What a case may not be is refused before anything is written.
TEST(PlayerSelf, BadCasesRefused) {
  const Bytes movie = {'F', 'W', 'S', 8};
  const TPlayerChecks probe = {.probes = {{}}};
  struct Bad {
    const char* what;
    std::string name;
    TPlayerChecks checks;
  };
  const Bad cases[] = {
      {"empty name", "", probe},
      {"name with a slash", "a/b", probe},
      {"name with a space", "a b", probe},
      {"name starting with a dot", "..", probe},
      {"nothing to check", "nothing", {}},
      {"frame 0", "frame0", {.probes = {{.frame = 0}}}},
      {"negative x", "left", {.probes = {{.x = -1}}}},
      {"colour over 24 bits", "wide", {.probes = {{.rgb = 0x1000000}}}},
      {"tolerance over 255", "tolerance", {.probes = {{.tolerance = 256}}}},
      {"no frame to trace", "trace0", {.trace = "", .traceFrames = 0}},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(AddPlayerCase(c.name, movie, c.checks), std::invalid_argument);
  }
  EXPECT_THROW(AddPlayerCase("missing", fs::path("/nonexistent/movie.swf"), probe), std::runtime_error);
}

}  // namespace
