// Shapes and morph shapes as a player shows them: built movies with pixel
// probes away from edges.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builder/convert.h"
#include "tests/player/player_cases.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::testing;

namespace {

// A pixel movie of 200 x 200 on white, built from the body.
std::vector<uint8_t> Movie(const std::string& name, const std::string& body) {
  // Each process writes under a directory named by its own process id, so test processes running
  // side by side do not overwrite each other's documents. Within one process, a second movie with
  // the same name overwrites the first.
  fs::path dir = fs::temp_directory_path() / ("shapes_player_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path xml = dir / (name + ".xml");
  // The body sits inside a 200 x 200 pixel root on white, so every probe can give its position in
  // pixels and treat 0xFFFFFF as the background.
  std::ofstream(xml, std::ios::binary) << "<?xml version=\"1.0\"?>\n<Flash XMax=\"200\" YMax=\"200\" FPS=\"12\" "
                                          "SystemCoord=\"Pix\" BgColor=\"#FFFFFF\">\n" << body << "\n</Flash>\n";
  // The conversion writes the movie to a file named in its result, and that file is read back
  // whole. Exceptions are not caught here, so a document that fails to build fails the whole test.
  TConvertResult r = MakeExtendedSWF(xml.string());
  std::ifstream in(r.OutputFile, std::ios::binary);
  // Reads to the end of the stream; an output file that cannot be opened gives an empty vector.
  return {std::istreambuf_iterator<char>(in), {}};
}

// Each probe sits away from shape edges and names a frame counted from 1, a pixel, a colour and a
// tolerance. The circle of radius 50 holds (100,60), 40 from its centre, but not (140,140), about
// 57 away. Blue at alpha 0x80 over white keeps 255 x 127/255 = 0x7F in red and green. Dashes of 10
// on and 10 off put x = 5 and 45 on a dash and x = 15 and 55 in a gap. At ratio 32768 the morph is
// halfway: its square is centred on x = 100 and coloured near 0x800080.
TEST(ShapesPlayer, FillsOutlinesAndMorphs) {
  // inside and outside a circle
  AddPlayerCase("shapes_circle", Movie("circle", "<Shape Depth=\"1\"><Edges><MoveTo Fill1=\"1\"/><Circle XCenter=\"100\" "
                                                "YCenter=\"100\" Radius=\"50\"/></Edges><SolidColor Color=\"#FF0000\"/>"
                                                "</Shape><Frame/>"),
                {.probes = {{.frame = 1, .x = 100, .y = 100, .rgb = 0xFF0000, .tolerance = 8},
                            {.frame = 1, .x = 100, .y = 60, .rgb = 0xFF0000, .tolerance = 8},
                            {.frame = 1, .x = 20, .y = 20, .rgb = 0xFFFFFF, .tolerance = 8},
                            {.frame = 1, .x = 140, .y = 140, .rgb = 0xFFFFFF, .tolerance = 8}}});
  // both ends and the middle of a linear gradient, black to white from left to right
  AddPlayerCase("shapes_linear_gradient",
                Movie("linear", "<Shape Depth=\"1\"><Edges><MoveTo Fill1=\"1\"/><Rectangle XMin=\"0\" YMin=\"0\" "
                                "XMax=\"200\" YMax=\"100\"/></Edges><LinearGradient><C Color=\"#000000\"/>"
                                "<C Color=\"#FFFFFF\"/></LinearGradient></Shape><Frame/>"),
                {.probes = {{.frame = 1, .x = 3, .y = 50, .rgb = 0x040404, .tolerance = 12},
                            {.frame = 1, .x = 100, .y = 50, .rgb = 0x808080, .tolerance = 12},
                            {.frame = 1, .x = 196, .y = 50, .rgb = 0xFBFBFB, .tolerance = 12}}});
  // a radial centre moved to a quarter of the box
  AddPlayerCase("shapes_radial_centre",
                Movie("radial", "<Shape Depth=\"1\"><Edges><MoveTo Fill1=\"1\"/><Rectangle XMin=\"0\" YMin=\"0\" "
                                "XMax=\"200\" YMax=\"200\"/></Edges><RadialGradient XCenter=\"25\" YCenter=\"25\">"
                                "<C Color=\"#FF0000\"/><C Color=\"#0000FF\"/></RadialGradient></Shape><Frame/>"),
                {.probes = {{.frame = 1, .x = 50, .y = 50, .rgb = 0xFF0000, .tolerance = 16},
                            {.frame = 1, .x = 195, .y = 195, .rgb = 0x0000FF, .tolerance = 16}}});
  // a translucent fill over white
  AddPlayerCase("shapes_translucent_fill",
                Movie("alpha", "<Shape Depth=\"1\"><Edges><MoveTo Fill1=\"1\"/><Rectangle XMin=\"20\" YMin=\"20\" "
                               "XMax=\"180\" YMax=\"180\"/></Edges><SolidColor Color=\"#800000FF\"/></Shape><Frame/>"),
                {.probes = {{.frame = 1, .x = 100, .y = 100, .rgb = 0x7F7FFF, .tolerance = 8},
                            {.frame = 1, .x = 5, .y = 5, .rgb = 0xFFFFFF, .tolerance = 8}}});
  // dashes against gaps: 10 pixels on, 10 off; gaps drawn in red below
  AddPlayerCase("shapes_dashes",
                Movie("dashes", "<Shape Depth=\"1\"><Edges><Line X1=\"0\" Y1=\"50\" X2=\"200\" Y2=\"50\"/>"
                                "</Edges><LineStyle Width=\"8\" Color=\"#000000\" Ext=\"10,10\"/></Shape>"
                                "<Shape Depth=\"2\"><Edges><Line X1=\"0\" Y1=\"150\" X2=\"200\" Y2=\"150\"/>"
                                "</Edges><LineStyle Width=\"8\" Color=\"#000000\" BgColor=\"#FF0000\" Ext=\"10,10\"/>"
                                "</Shape><Frame/>"),
                {.probes = {{.frame = 1, .x = 5, .y = 50, .rgb = 0x000000, .tolerance = 16},
                            {.frame = 1, .x = 15, .y = 50, .rgb = 0xFFFFFF, .tolerance = 16},
                            {.frame = 1, .x = 45, .y = 50, .rgb = 0x000000, .tolerance = 16},
                            {.frame = 1, .x = 55, .y = 50, .rgb = 0xFFFFFF, .tolerance = 16},
                            {.frame = 1, .x = 5, .y = 150, .rgb = 0x000000, .tolerance = 16},
                            {.frame = 1, .x = 15, .y = 150, .rgb = 0xFF0000, .tolerance = 16}}});
  // a morph at ratio 0, 32768 and 65535: a red square on the left becomes a
  // blue one on the right
  AddPlayerCase("shapes_morph_ratios",
                Movie("morph", "<MorphShape IDStr=\"m\"><StartShape><MoveTo Fill0=\"1\"/>"
                               "<Rectangle XMin=\"0\" YMin=\"75\" XMax=\"50\" YMax=\"125\"/></StartShape><EndShape>"
                               "<Rectangle XMin=\"150\" YMin=\"75\" XMax=\"200\" YMax=\"125\"/></EndShape>"
                               "<SolidColor StartColor=\"#FF0000\" EndColor=\"#0000FF\"/></MorphShape>"
                               "<Place IDStr=\"m\" Depth=\"1\" Ratio=\"0\"/><Frame/>"
                               "<Place Depth=\"1\" RemoveDepth=\"true\" Ratio=\"32768\"/><Frame/>"
                               "<Place Depth=\"1\" RemoveDepth=\"true\" Ratio=\"65535\"/><Frame/>"),
                {.probes = {{.frame = 1, .x = 25, .y = 100, .rgb = 0xFF0000, .tolerance = 8},
                            {.frame = 1, .x = 175, .y = 100, .rgb = 0xFFFFFF, .tolerance = 8},
                            {.frame = 2, .x = 100, .y = 100, .rgb = 0x800080, .tolerance = 12},
                            {.frame = 2, .x = 25, .y = 100, .rgb = 0xFFFFFF, .tolerance = 8},
                            {.frame = 3, .x = 175, .y = 100, .rgb = 0x0000FF, .tolerance = 8},
                            {.frame = 3, .x = 25, .y = 100, .rgb = 0xFFFFFF, .tolerance = 8}}});
}

}  // namespace
