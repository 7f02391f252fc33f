// Any bytes as the "File" of a font: an SWF whose DefineFont2 is taken, or a
// bare DefineFont2 body; the font then serves a static text and an edit field.
#include <cstdint>
#include <string>

#include "builder/fonts.h"

using namespace quorral;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    TFlashMovie movie(0, 0, 8000, 8000, 12);
    movie.Version = 8;
    TFlashFont* font = movie.AddFont();
    font->Name.clear();  // the first font of a movie
    font->LoadFromMemory("fuzz", data, size);
    std::u16string text;
    for (size_t i = 0; i < font->CharCount() && i < 40; ++i) text += char16_t(font->Char(i).WideCode);
    text += u"?\u00e9";
    movie.AddText(text, font, 0xFF000000u, 0, 10, 10);
    movie.AddDynamicText("v", text, font, 0xFF000000u, TRectLTRB{0, 0, 100, 40})->HTML = true;
    movie.MakeData();
  } catch (const ESWFError&) {
  }
  return 0;
}
