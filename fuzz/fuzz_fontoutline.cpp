// Any bytes given to FreeType as a font: metrics, every glyph's outline (by
// character and by index) and its replay through the edge pen into records.
#include <cstdint>

#include "builder/shapes.h"
#include "media/font.h"

using namespace quorral;

namespace {

void Replay(const TGlyphOutline& g) {
  TShapeRecordList records;
  TFlashEdges pen(records, nullptr);
  pen.NoScale = true;
  for (auto& c : g.Commands) {
    switch (c.Kind) {
      case TOutlineCommand::Move: pen.MoveTo(c.X[0], c.Y[0]); break;
      case TOutlineCommand::Line: pen.LineTo(c.X[0], c.Y[0]); break;
      case TOutlineCommand::Quadratic: pen.CurveTo(c.X[0], c.Y[0], c.X[1], c.Y[1]); break;
      case TOutlineCommand::Cubic: pen.CubicBezierTo({c.X[0], c.Y[0]}, {c.X[1], c.Y[1]}, {c.X[2], c.Y[2]}); break;
    }
  }
  pen.EndEdges();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    auto face = TFontFace::FromMemory("fuzz", data, size);
    (void)face->Metrics();
    size_t n = face->GlyphCount();
    for (uint32_t i = 0; i < n && i < 64; ++i) {
      try {
        Replay(face->GlyphAt(i));
      } catch (const ESWFError&) {
      }
    }
    for (uint32_t c : {0x20u, 0x41u, 0x4Fu, 0x67u, 0xE9u, 0x416u, 0x4E2Du}) {
      try {
        Replay(face->Glyph(c));
        (void)face->Kerning(c, 0x41);
      } catch (const ESWFError&) {
      }
    }
  } catch (const ESWFError&) {
  }
  return 0;
}
