// Any bytes given to FreeType as a font: metrics, every glyph's outline (by
// character and by index) and its replay through the edge pen into records.
#include <cstdint>

#include "builder/fonts.h"
#include "media/font.h"

using namespace quorral;

namespace {

void Replay(const TGlyphOutline& g) {
  TShapeRecordList records;
  OutlineToRecords(g, records);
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
