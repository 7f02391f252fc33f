// Sprites, event handlers, masks and buttons as a player shows them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builder/movie.h"
#include "tests/player/player_cases.h"
#include "tests/swf/tag_bytes.h"

using namespace quorral;
using namespace quorral::testing;

namespace {

std::vector<uint8_t> BuildDoc(const std::string& body) {
  std::string text = "<Flash XMax=\"100\" YMax=\"100\" FPS=\"12\" SystemCoord=\"Pix\" BgColor=\"#FFFFFF\">" + body +
                     "</Flash>";
  pugi::xml_document doc;
  LoadXmlString(doc, text);
  TFlashMovie movie(0, 0, 1, 1, 1);
  movie.FontPrefixSeed = 1;
  if (!movie.ReadXMLDocument(doc, true)) throw std::runtime_error("document not read");
  movie.MakeData();
  std::vector<uint8_t> out;
  movie.SaveToStream(out);
  return out;
}

// A square of `size` pixels in a colour, at 0,0.
std::string Square(int id, const char* colour, int size) {
  std::string s = std::to_string(size);
  return "<DefineShape ID=\"" + std::to_string(id) + "\" XMax=\"" + s + "\" YMax=\"" + s +
         "\"><FillStyles><Solid Color=\"" + colour + "\"/></FillStyles><Edges><MoveTo Fill1=\"1\" X=\"0\" Y=\"0\"/>"
         "<Line X=\"" + s + "\" Y=\"0\"/><Line X=\"0\" Y=\"" + s + "\"/><Line X=\"-" + s + "\" Y=\"0\"/>"
         "<Line X=\"0\" Y=\"-" + s + "\"/><End/></Edges></DefineShape>";
}

std::string Trace(const std::string& text) {
  return "<Push><Variable Type=\"str\">" + text + "</Variable></Push><Trace/>";
}

TEST(SpritesInPlayer, Cases) {
  // a sprite's own timeline: the square moves right in its second frame while
  // the movie's timeline has one frame only
  AddPlayerCase("sprites_own_timeline",
                BuildDoc(Square(1, "#FF0000", 20) +
                         "<Sprite Depth=\"1\"><Place ID=\"1\" Depth=\"1\"/><Frame/>"
                         "<Place Depth=\"1\" RemoveDepth=\"true\"><Matrix X=\"50\" Y=\"0\"/></Place><Frame/></Sprite>"
                         "<Frame/>"),
                {.probes = {{.frame = 1, .x = 10, .y = 10, .rgb = 0xFF0000},
                            {.frame = 1, .x = 60, .y = 10, .rgb = 0xFFFFFF}}});
  // nested sprites: a sprite inside a sprite, moved by both placements
  AddPlayerCase("sprites_nested",
                BuildDoc(Square(1, "#0000FF", 20) + "<Sprite IDStr=\"in\"><Place ID=\"1\" Depth=\"1\"/></Sprite>"
                         "<Sprite IDStr=\"out\"><Place IDStr=\"in\" Depth=\"1\"><Matrix X=\"30\" Y=\"0\"/></Place>"
                         "</Sprite><Place IDStr=\"out\" Depth=\"1\"><Matrix X=\"0\" Y=\"40\"/></Place><Frame/>"),
                {.probes = {{.frame = 1, .x = 40, .y = 50, .rgb = 0x0000FF},
                            {.frame = 1, .x = 10, .y = 10, .rgb = 0xFFFFFF}}});
  // event handlers: Load once, then EnterFrame on each frame after the one it was placed in
  AddPlayerCase("sprites_clip_events",
                BuildDoc(Square(1, "#00FF00", 10) + "<Sprite IDStr=\"s\"><Place ID=\"1\" Depth=\"1\"/></Sprite>"
                         "<Place IDStr=\"s\" Depth=\"1\"><EventActions><Actions Event=\"Load\">" + Trace("load") +
                         "</Actions><Actions Event=\"EnterFrame\">" + Trace("enter") +
                         "</Actions></EventActions></Place><Frame/>"),
                {.trace = "load\nenter\nenter\n", .traceFrames = 3});
  // the same handlers from ActionScript source, on a named sprite and on a shape
  AddPlayerCase("sprites_as_clip_events",
                BuildDoc(Square(1, "#00FF00", 10) + "<Sprite IDStr=\"s\"><Place ID=\"1\" Depth=\"1\"/></Sprite>"
                         "<Place IDStr=\"s\" Depth=\"1\" Name=\"clip\"><EventActions CodeType=\"AS\">"
                         "onClipEvent(load) { n = 0; trace(\"load \" + this._name); }\n"
                         "onClipEvent(enterFrame) { n++; trace(\"enter \" + n); }</EventActions></Place><Frame/>"),
                {.trace = "load clip\nenter 1\nenter 2\n", .traceFrames = 3});
  AddPlayerCase("sprites_as_wrapped_shape_events",
                BuildDoc(Square(1, "#00FF00", 10) + "<Place ID=\"1\" Depth=\"1\" Name=\"sq\"><EventActions "
                         "CodeType=\"AS\">onClipEvent(load) { trace(\"shape \" + this._name + \" \" + "
                         "typeof(this)); }</EventActions></Place><Frame/>"),
                {.trace = "shape sq movieclip\n", .traceFrames = 2});
  // handlers on a shape run through the wrapper sprite
  AddPlayerCase("sprites_wrapped_shape_events",
                BuildDoc(Square(1, "#00FF00", 10) + "<Place ID=\"1\" Depth=\"1\"><EventActions><Actions "
                         "Event=\"Load\">" + Trace("wrapped") + "</Actions></EventActions></Place><Frame/>"),
                {.trace = "wrapped\n", .traceFrames = 2});
  // a mask inside a sprite: the blue square shows only where the small red
  // mask square is (the mask itself is not drawn)
  AddPlayerCase("sprites_mask",
                BuildDoc(Square(1, "#0000FF", 60) + Square(2, "#FF0000", 20) +
                         "<Sprite Depth=\"1\"><Place ID=\"2\" Depth=\"1\" ClipDepth=\"2\"/>"
                         "<Place ID=\"1\" Depth=\"2\"/></Sprite><Frame/>"),
                {.probes = {{.frame = 1, .x = 10, .y = 10, .rgb = 0x0000FF},
                            {.frame = 1, .x = 40, .y = 40, .rgb = 0xFFFFFF}}});
  // a button shows its up state without a mouse
  AddPlayerCase("sprites_button_up",
                BuildDoc(Square(1, "#FF0000", 20) + Square(2, "#00FF00", 20) +
                         "<Button Depth=\"1\"><ButtonRecord ID=\"1\" Depth=\"1\" State=\"Up\"/>"
                         "<ButtonRecord ID=\"2\" Depth=\"2\" State=\"Over, Down, HitTest\"/></Button><Frame/>"),
                {.probes = {{.frame = 1, .x = 10, .y = 10, .rgb = 0xFF0000}}});
  // init actions run before the sprite's first frame actions
  AddPlayerCase("sprites_init_before_frame",
                BuildDoc("<Sprite Depth=\"1\"><InitActions>" + Trace("init") + "</InitActions><Actions>" +
                         Trace("frame") + "<Stop/></Actions><Frame/></Sprite><Frame/>"),
                {.trace = "init\nframe\n", .traceFrames = 2});
}

}  // namespace
