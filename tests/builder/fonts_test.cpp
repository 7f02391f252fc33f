// Fonts and texts in built movies, decoded by our own reader: the characters
// a font embeds, glyph indices and advances, bounds by alignment, edit text
// fields and their HTML, fonts taken from movies, and the errors of elements.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "builder/convert.h"
#include "builder/fonts.h"
#include "builder/movie.h"
#include "swf/fonts.h"
#include "swf/statictext.h"
#include "tests/builder/built_movie.h"
#include "tests/pinned_fonts.h"
#include "tests/swf/tag_bytes.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::testing;

namespace {

// Reads a whole file as bytes. If the file cannot be opened, the stream gives no characters and
// the result is an empty vector.
std::vector<uint8_t> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The outcome of one build: the movie's bytes, every warning the converter reported, and the text
// of the exception that stopped it. `file` stays empty whenever `error` is set.
struct Built {
  std::vector<uint8_t> file;
  std::vector<std::string> warnings;
  std::string error;
  // A substring match over all warnings, so tests can look for one code point or family name
  // without knowing the full message.
  bool Warned(const std::string& part) const {
    for (auto& w : warnings)
      if (w.find(part) != std::string::npos) return true;
    return false;
  }
};

// A glyph's advance as the font face reports it. The tests scale it as units of a 1024 em, so that
// at 20 px (400 twips) it becomes advance * 400 / 1024.
int32_t Advance(uint32_t code, const char* family = "DejaVu Sans") {
  return TFontFace::Find(BuildLogFont(family, false, false, 0, true)).Glyph(code).Advance;
}

// Each test gets a fresh context and its own temporary directory. Every `Build` writes its XML and
// its movie there, so tests cannot read each other's files.
class Fonts : public FreshContextTest {
protected:
  TempDir dir_{"fonts"};

  // A pixel movie (the unit is 20 twips) unless the root says otherwise.
  Built Build(const std::string& body, const std::string& root = "SystemCoord=\"Pix\" Version=\"5\" Compressed=\"false\"",
              const std::string& name = "doc") {
    Built b;
    // The output lands beside the XML as `<name>_new.swf`, which later tests read back as
    // "first_new.swf". Removing it first means a build that writes nothing cannot leave the
    // previous run's bytes to be read.
    fs::path xml = dir_.path / (name + ".xml");
    fs::remove(dir_.path / (name + "_new.swf"));
    std::ofstream(xml, std::ios::binary) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Flash XMax=\"400\" "
                                            "YMax=\"300\" "
                                         << root << ">\n"
                                         << body << "\n</Flash>\n";
    TConvertCallbacks cb;
    // The callback captures `b` by reference. It is only used during `MakeExtendedSWF` below,
    // while `b` is still alive.
    cb.Warning = [&](const std::string& m) { b.warnings.push_back(m); };
    // A conversion failure becomes `error` instead of a test crash, so callers can assert on its
    // message. When that happens, `file` is left empty.
    try {
      TConvertResult r = MakeExtendedSWF(xml.string(), cb);
      b.file = ReadFile(r.OutputFile);
    } catch (const std::exception& e) {
      b.error = e.what();
    }
    return b;
  }
};

}  // namespace

TEST_F(Fonts, StaticTextEmbedsExactlyItsCharactersSorted) {
  Built b = Build(
      "<Font IDStr=\"f\" Name=\"DejaVu Sans\" Device=\"false\" EncodingType=\"ANSI\" Size=\"20\"/>"
      "<Text FontIDStr=\"f\" Dynamic=\"false\" XMin=\"10\" YMin=\"20\" CharSpacing=\"1\" Depth=\"1\">"
      "<Value>cab ba</Value></Text><Frame/>");
  ASSERT_EQ(b.error, "");
  Tags t(b.file);
  auto fonts = t.All<TSWFDefineFont2>();
  ASSERT_EQ(fonts.size(), 1u);
  const TSWFDefineFont2& f = *fonts[0];
  // The code table holds each distinct character once, sorted by code: "cab ba" gives space, a, b,
  // c. The duplicates and the order of first use do not matter.
  EXPECT_EQ(f.CodeTable, (std::vector<uint16_t>{' ', 'a', 'b', 'c'}));
  EXPECT_EQ(f.Glyphs.size(), 4u);
  EXPECT_FALSE(f.WideCodes);
  EXPECT_EQ(f.FontName, "DejaVu Sans");
  EXPECT_EQ(t.reader.Version, 5);
  auto texts = t.All<TSWFDefineText>();
  ASSERT_EQ(texts.size(), 1u);
  ASSERT_EQ(texts[0]->TagID, 11);
  ASSERT_EQ(texts[0]->TextRecords.size(), 1u);
  const TSWFTextRecord& r = texts[0]->TextRecords[0];
  EXPECT_EQ(r.FontId(), f.FontId);
  // 20 pixels at 20 twips per pixel gives 400.
  EXPECT_EQ(r.TextHeight(), 400);
  // The left edge is XMin 10 px, which is 200 twips.
  EXPECT_EQ(r.XOffset(), 200);
  // the baseline: the ascent (951 of 1024) at the text's height below its top
  EXPECT_EQ(r.YOffset(), 400 + int32_t(std::lround(951.0 * 400 / 1024)));
  // Each glyph entry must point into the sorted code table and carry its own advance.
  const std::string text = "cab ba";
  ASSERT_EQ(r.GlyphEntries.size(), text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The expected index is the character's position in the sorted code table: 'c' is 3, 'a' is 1
    // and ' ' is 0.
    int index = int(std::find(f.CodeTable.begin(), f.CodeTable.end(), uint16_t(text[i])) - f.CodeTable.begin());
    EXPECT_EQ(r.GlyphEntries[i].GlyphIndex, index) << i;
    // The scaled advance plus CharSpacing of 1 px (20 twips). For example, a 1000-unit advance
    // becomes lround(390.625) + 20 = 411.
    EXPECT_EQ(r.GlyphEntries[i].GlyphAdvance, std::lround(Advance(text[i]) * 400.0 / 1024) + 20) << i;
  }
  // the glyphs carry their outlines: a space none, "a" two contours
  auto moves = [](const TSWFGlyph& g) {
    // Counts style-change records (kind 1) that move the pen. Each one starts a new contour.
    int n = 0;
    for (auto& rec : g.Records)
      if (rec->RecordKind == 1 && static_cast<TSWFStyleChangeRecord&>(*rec).StateMoveTo) ++n;
    return n;
  };
  // In the sorted table, glyph 0 is the space and glyph 1 is 'a'.
  EXPECT_EQ(moves(f.Glyphs[0]), 0);
  EXPECT_EQ(moves(f.Glyphs[1]), 2);
  // no layout unless a field or a layout attribute asks for it
  EXPECT_FALSE(f.HasLayout);
}

TEST_F(Fonts, WideCharactersSwitchCodesAndVersion) {
  Built b = Build(
      "<Font IDStr=\"f\" Name=\"DejaVu Sans\" Device=\"false\"/>"
      "<Text FontIDStr=\"f\" Dynamic=\"false\"><Value><![CDATA[Жé A]]></Value></Text>");
  ASSERT_EQ(b.error, "");
  Tags t(b.file);
  // A character outside 8 bits raises the movie from version 5 to version 6.
  EXPECT_EQ(t.reader.Version, 6);
  auto fonts = t.All<TSWFDefineFont2>();
  ASSERT_EQ(fonts.size(), 1u);
  EXPECT_TRUE(fonts[0]->WideCodes);
  // Sorted by UTF-16 unit: 0x20 (space), 0x41 ('A'), 0xE9 ('é'), 0x416 ('Ж').
  EXPECT_EQ(fonts[0]->CodeTable, (std::vector<uint16_t>{' ', 'A', 0xE9, 0x416}));
  auto texts = t.All<TSWFDefineText>();
  ASSERT_EQ(texts.size(), 1u);
  std::vector<int> indices;
  for (auto& e : texts[0]->TextRecords[0].GlyphEntries) indices.push_back(e.GlyphIndex);
  // "Жé A" maps to the sorted positions 3, 2, 0 and 1.
  EXPECT_EQ(indices, (std::vector<int>{3, 2, 0, 1}));
}

TEST_F(Fonts, CharacterKeysMixCodesAndCodePageUnits) {
  TFlashMovie movie(0, 0, 8000, 6000, 12);
  movie.Version = 5;
  TFlashFont* font = movie.AddFont();
  font->EncodingType = TFlashFont::EncodingANSI;
  // The 8-bit code 0xE9 maps to the same UTF-16 unit, so its wide code is unchanged.
  EXPECT_TRUE(font->AddChar(0xE9));  // "é" in the code page
  // The 8-bit code 0x80 is stored under the wide code U+20AC, so keys and codes differ for it.
  EXPECT_TRUE(font->AddChar(0x80));  // the euro sign
  EXPECT_TRUE(font->AddChar('z'));
  // A repeated code returns false and adds nothing.
  EXPECT_FALSE(font->AddChar('z'));
  EXPECT_EQ(font->GetChar(0xE9)->WideCode, 0xE9);
  EXPECT_EQ(font->GetChar(0x80)->WideCode, 0x20AC);
  EXPECT_FALSE(font->WideChars);
  EXPECT_EQ(movie.Version, 5);
  // sorted by key: 'z', then U+00E9, then U+20AC
  ASSERT_EQ(font->CharCount(), 3u);
  // Ordering follows the wide key (0x7A < 0xE9 < 0x20AC), while `Code` keeps the 8-bit code. That
  // is why the last entry's code is 0x80.
  EXPECT_EQ(font->Char(0).Code, 'z');
  EXPECT_EQ(font->Char(1).Code, 0xE9);
  EXPECT_EQ(font->Char(2).Code, 0x80);
  // a code above 255 turns wide mode on and the movie to version 6; the euro
  // added again by its UTF-16 unit is the same character
  EXPECT_TRUE(font->AddChar(0x416));
  EXPECT_TRUE(font->WideChars);
  EXPECT_EQ(movie.Version, 6);
  // U+20AC is the key the 0x80 entry already holds, so it counts as a duplicate.
  EXPECT_FALSE(font->AddChar(0x20AC));
  EXPECT_EQ(font->CharCount(), 4u);
  // Codes above U+FFFF do not fit one UTF-16 unit and are rejected with an exception.
  EXPECT_THROW(font->AddChar(0x1F600), EConvertError);
}

TEST_F(Fonts, PlainTextGoesThroughTheCodePage) {
  // "é" in plain text is the 8-bit code 0xE9, whose UTF-16 unit is U+00E9
  Built b = Build(
      "<Font IDStr=\"f\" Name=\"DejaVu Sans\" Device=\"false\" EncodingType=\"ANSI\"/>"
      "<Text FontIDStr=\"f\" Dynamic=\"false\"><Value>é€</Value></Text>");
  ASSERT_EQ(b.error, "");
  Tags t(b.file);
  auto fonts = t.All<TSWFDefineFont2>();
  ASSERT_EQ(fonts.size(), 1u);
  // In the ANSI table the euro is written as its 8-bit code 0x80 and 'é' as 0xE9. The font stays
  // narrow and the movie stays at version 5.
  EXPECT_EQ(fonts[0]->CodeTable, (std::vector<uint16_t>{0x80, 0xE9}));
  EXPECT_FALSE(fonts[0]->WideCodes);
  EXPECT_EQ(t.reader.Version, 5);
  // what the code page cannot hold is kept as Unicode, not turned into "?"
  Built cyr = Build(
      "<Font IDStr=\"f\" Name=\"DejaVu Sans\" Device=\"false\" EncodingType=\"ANSI\"/>"
      "<Text FontIDStr=\"f\" Dynamic=\"false\"><Value>Жé</Value></Text>");
  ASSERT_EQ(cyr.error, "");
  Tags tc(cyr.file);
  // 'Ж' forces wide codes, so 'é' appears as U+00E9 beside U+0416 and the version rises to 6.
  EXPECT_EQ(tc.All<TSWFDefineFont2>().at(0)->CodeTable, (std::vector<uint16_t>{0xE9, 0x416}));
  EXPECT_EQ(tc.reader.Version, 6);
}

TEST_F(Fonts, AutoBoundsFollowTheAlignment) {
  struct Case {
    const char* align;
    double shift;  // of the width, to the left of the position
  };
  const std::vector<Case> cases = {{"Left", 0}, {"Right", 1}, {"Center", 0.5}, {"Justify", 0.5}};
  // width of "Hello" at 30 px: the advances at the 1024 em, scaled
  int64_t sum = 0;
  for (char c : std::string("Hello")) sum += Advance(c);
  // At 30 px the height is 600 twips. The summed 1024-unit advances scale by 600/1024 and are
  // rounded once, not per glyph.
  int32_t width = int32_t(std::lround(sum / 1024.0 * 600));
  // Ascent 951 plus descent 242, scaled to 600 twips: lround(1193 * 600 / 1024) = 699.
  int32_t height = int32_t(std::lround((951 + 242) / 1024.0 * 600));
  for (const Case& c : cases) {
    Built b = Build(std::string("<Font IDStr=\"f\" Name=\"DejaVu Sans\" Size=\"30\"/>"
                                "<Text FontIDStr=\"f\" Dynamic=\"false\" XMin=\"100\" YMin=\"50\" Align=\"") +
                    c.align + "\"><Value>Hello</Value></Text>");
    ASSERT_EQ(b.error, "") << c.align;
    Tags t(b.file);
    auto texts = t.All<TSWFDefineText>();
    ASSERT_EQ(texts.size(), 1u);
    const TSWFRect& r = texts[0]->TextBounds;
    // The position 100 px is 2000 twips. The bounds move left by the share of the width given for
    // the alignment, so Right gives 2000 - width.
    int32_t left = 2000 - int32_t(width * c.shift);
    if (c.shift == 0.5) left = 2000 - width / 2;
    EXPECT_EQ(r.Xmin(), left) << c.align;
    EXPECT_EQ(r.Xmax(), left + width) << c.align;
    // YMin 50 px is 1000 twips. The top of the bounds does not depend on the alignment.
    EXPECT_EQ(r.Ymin(), 1000) << c.align;
    EXPECT_EQ(r.Ymax(), 1000 + height) << c.align;
    // The record's x offset equals the shifted left edge, so the glyphs move together with the
    // bounds.
    EXPECT_EQ(texts[0]->TextRecords[0].XOffset(), left) << c.align;
  }
}

TEST_F(Fonts, ColourAlphaPicksTheTextTag) {
  struct Case {
    const char* color;
    int tag;
  };
  // An 8-digit colour with alpha 0x80 needs DefineText2 (tag 33). A 6-digit colour, or an opaque
  // alpha of FF, keeps DefineText (tag 11).
  for (Case c : std::vector<Case>{{"#80FF0000", 33}, {"#FF0000", 11}, {"#FFFF0000", 11}}) {
    Built b = Build(std::string("<Font IDStr=\"f\" Name=\"DejaVu Sans\"/><Text FontIDStr=\"f\" Dynamic=\"false\" "
                                "Color=\"") +
                    c.color + "\"><Value>x</Value></Text>");
    ASSERT_EQ(b.error, "") << c.color;
    Tags t(b.file);
    auto texts = t.All<TSWFDefineText>();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0]->TagID, c.tag) << c.color;
    // The red channel reads 255 in every case, so the leading byte of the 8-digit form is taken as
    // alpha, not red.
    EXPECT_EQ(texts[0]->TextRecords[0].Color().R, 255) << c.color;
  }
}

TEST_F(Fonts, EditTextFieldsAndHtml) {
  struct Case {
    const char* font;
    const char* text;
    const char* value;
    const char* initial;
  };
  const std::vector<Case> cases = {
      {"Bold=\"true\"", "HTML=\"true\"", "Hi", "<font face=\"DejaVu Sans\"><b>Hi</b></font>"},
      {"Italic=\"true\"", "HTML=\"true\"", "Hi", "<font face=\"DejaVu Sans\"><i>Hi</i></font>"},
      {"Bold=\"true\" Italic=\"true\"", "HTML=\"true\"", "<![CDATA[Ωx]]>",
       "<font face=\"DejaVu Sans\"><b><i>Ωx</i></b></font>"},
      {"", "", "plain", "plain"},
  };
  for (const Case& c : cases) {
    Built b = Build(std::string("<Font IDStr=\"f\" Name=\"DejaVu Sans\" ") + c.font +
                        "/><Text FontIDStr=\"f\" XMin=\"0\" YMin=\"0\" XMax=\"200\" YMax=\"50\" " + c.text +
                        " MaxLength=\"12\" Variable=\"v\" Password=\"true\" Align=\"Right\" LeftMargin=\"3\">"
                        "<Value>" + c.value + "</Value></Text>",
                    "SystemCoord=\"Pix\" Version=\"6\"");
    ASSERT_EQ(b.error, "") << c.initial;
    Tags t(b.file);
    auto edits = t.All<TSWFDefineEditText>();
    ASSERT_EQ(edits.size(), 1u);
    const TSWFDefineEditText& e = *edits[0];
    // With HTML on, the initial text is wrapped in a font tag naming the family, with bold and
    // italic tags from the font. Without HTML it is the plain value.
    EXPECT_EQ(e.InitialText, c.initial);
    EXPECT_TRUE(e.HasMaxLength);
    EXPECT_EQ(e.MaxLength, 12);
    EXPECT_EQ(e.VariableName, "v");
    EXPECT_TRUE(e.Password);
    EXPECT_TRUE(e.HasLayout);
    // Align "Right" is stored as 1.
    EXPECT_EQ(e.Align, 1);
    // LeftMargin 3 px is 60 twips.
    EXPECT_EQ(e.LeftMargin, 60);
    // The font gives no Size, and the field height comes out as 240 twips (12 px).
    EXPECT_EQ(e.FontHeight, 240);
    // XMax 200 px is 4000 twips.
    EXPECT_EQ(e.Bounds.Xmax(), 4000);
    // the default asks for outlines
    EXPECT_TRUE(e.UseOutlines);
    // a device font used only by an edit field embeds no outlines
    auto fonts = t.All<TSWFDefineFont2>();
    ASSERT_EQ(fonts.size(), 1u);
    // The field's characters create no outlines, even with outlines requested.
    EXPECT_TRUE(fonts[0]->Glyphs.empty());
  }
}

TEST_F(Fonts, DeviceFontsEmbedGlyphsOnlyForStaticText) {
  Built b = Build(
      "<Font IDStr=\"f\" Name=\"DejaVu Sans\"/>"
      "<Text FontIDStr=\"f\" XMin=\"0\" YMin=\"0\" XMax=\"100\" YMax=\"40\"><Value>edit</Value></Text>"
      "<Text FontIDStr=\"f\" Dynamic=\"false\"><Value>st</Value></Text>");
  ASSERT_EQ(b.error, "");
  Tags t(b.file);
  auto fonts = t.All<TSWFDefineFont2>();
  ASSERT_EQ(fonts.size(), 1u);
  // The code table is the union of the characters of both texts, "edit" and "st": d, e, i, s, t.
  EXPECT_EQ(fonts[0]->CodeTable, (std::vector<uint16_t>{'d', 'e', 'i', 's', 't'}));
  // used by an edit field: layout with the metrics
  EXPECT_TRUE(fonts[0]->HasLayout);
  // The layout metrics are in the same 1024-unit em as the advances.
  EXPECT_EQ(fonts[0]->Ascent, 951);
  EXPECT_EQ(fonts[0]->Descent, 242);
  EXPECT_EQ(fonts[0]->Leading, 169);
  ASSERT_EQ(fonts[0]->AdvanceTable.size(), 5u);
  // The advance table follows the code table, so entry 0 belongs to 'd'.
  EXPECT_EQ(fonts[0]->AdvanceTable[0], Advance('d'));
}

TEST_F(Fonts, CubicOutlinesBecomeQuadraticCurves) {
  Built b = Build(
      "<Font IDStr=\"f\" Name=\"FreeSans\" Device=\"false\"/>"
      "<Text FontIDStr=\"f\" Dynamic=\"false\"><Value>O</Value></Text>");
  ASSERT_EQ(b.error, "");
  Tags t(b.file);
  auto fonts = t.All<TSWFDefineFont2>();
  ASSERT_EQ(fonts.size(), 1u);
  ASSERT_EQ(fonts[0]->Glyphs.size(), 1u);
  int curves = 0, moves = 0;
  for (auto& rec : fonts[0]->Glyphs[0].Records) {
    curves += rec->RecordKind == 3;
    moves += rec->RecordKind == 1 && static_cast<TSWFStyleChangeRecord&>(*rec).StateMoveTo;
  }
  // 'O' has an outer and an inner contour.
  EXPECT_EQ(moves, 2);
  // eight cubics, each in several pieces
  EXPECT_GT(curves, 8);
}

TEST_F(Fonts, MissingAndSubstitutedFontsAreReported) {
  Built b = Build(
      "<Font IDStr=\"f\" Name=\"DejaVu Sans\" Device=\"false\"/>"
      "<Text FontIDStr=\"f\" Dynamic=\"false\"><Value><![CDATA[a中]]></Value></Text>"
      "<Font IDStr=\"g\" Name=\"No Such Family\" Device=\"false\"/>"
      "<Text FontIDStr=\"g\" Dynamic=\"false\"><Value>b</Value></Text>");
  ASSERT_EQ(b.error, "");
  // A character the font lacks is reported by its code point.
  EXPECT_TRUE(b.Warned("U+4E2D")) << ::testing::PrintToString(b.warnings);
  // A family that is not installed is reported as the requested name followed by an arrow to its
  // substitute.
  EXPECT_TRUE(b.Warned("\"No Such Family\" ->")) << ::testing::PrintToString(b.warnings);
  // An installed family gives no substitution warning.
  EXPECT_FALSE(b.Warned("\"DejaVu Sans\" ->"));
  Tags t(b.file);
  auto fonts = t.All<TSWFDefineFont2>();
  ASSERT_EQ(fonts.size(), 2u);
  // the missing character: an empty glyph with the .notdef advance
  ASSERT_EQ(fonts[0]->CodeTable, (std::vector<uint16_t>{'a', 0x4E2D}));
  // The glyph for U+4E2D holds a single record and no outline.
  EXPECT_EQ(fonts[0]->Glyphs[1].Records.size(), 1u);
  // the requested name is kept
  EXPECT_EQ(fonts[1]->FontName, "No Such Family");
}

TEST_F(Fonts, FontsFromMoviesBodiesAndElements) {
  Built first = Build(
      "<Font IDStr=\"f\" Name=\"DejaVu Sans\" Device=\"false\" Bold=\"true\"/>"
      "<Text FontIDStr=\"f\" Dynamic=\"false\"><Value>ab</Value></Text>",
      "SystemCoord=\"Pix\" Version=\"5\" Compressed=\"false\"", "first");
  ASSERT_EQ(first.error, "");
  // `source` points into `firstTags`, so that object must stay alive until the loop below finishes
  // comparing records.
  Tags firstTags(first.file);  // the source glyphs live as long as it
  const TSWFDefineFont2& source = *firstTags.All<TSWFDefineFont2>().at(0);
  std::vector<uint8_t> body;
  {
    Tags t(first.file);
    TBitsEngine be(body);
    // Writes only the tag body, without its header, to font.dat. This is the raw DefineFont2 form
    // that the third case loads.
    t.All<TSWFDefineFont2>().at(0)->WriteTagBody(be);
    be.FlushBits(true);
  }
  std::ofstream(dir_.path / "font.dat", std::ios::binary).write(reinterpret_cast<const char*>(body.data()), body.size());
  struct Case {
    const char* font;
  };
  // The same font taken three ways: by name and style from the first movie, with Name="" from that
  // movie, and from the raw body file.
  for (Case c : std::vector<Case>{{"Name=\"DejaVu Sans\" Bold=\"true\" File=\"first_new.swf\""},
                                  {"Name=\"\" File=\"first_new.swf\""},
                                  {"File=\"font.dat\""}}) {
    Built b = Build(std::string("<Font IDStr=\"f\" ") + c.font +
                    "/><Text FontIDStr=\"f\" Dynamic=\"false\"><Value>ba</Value></Text>");
    ASSERT_EQ(b.error, "") << c.font;
    Tags t(b.file);
    auto fonts = t.All<TSWFDefineFont2>();
    ASSERT_EQ(fonts.size(), 1u);
    EXPECT_EQ(fonts[0]->CodeTable, (std::vector<uint16_t>{'a', 'b'})) << c.font;
    EXPECT_TRUE(fonts[0]->Bold) << c.font;
    ASSERT_EQ(fonts[0]->Glyphs.size(), 2u);
    // The same record count as the source glyph shows that 'b' is copied from the movie rather
    // than drawn again from the installed font.
    EXPECT_EQ(fonts[0]->Glyphs[1].Records.size(), source.Glyphs[1].Records.size()) << c.font;
  }
  // only the characters used are written; others the movie did not have are empty
  Built sub = Build("<Font IDStr=\"f\" File=\"font.dat\"/><Text FontIDStr=\"f\" Dynamic=\"false\"><Value>bz</Value></Text>");
  ASSERT_EQ(sub.error, "");
  // 'z' is missing from the stored font: a warning names U+007A, yet the character still appears
  // in the code table.
  EXPECT_TRUE(sub.Warned("U+007A")) << ::testing::PrintToString(sub.warnings);
  Tags ts(sub.file);
  EXPECT_EQ(ts.All<TSWFDefineFont2>().at(0)->CodeTable, (std::vector<uint16_t>{'b', 'z'}));

  // a DefineFont2 element as a font
  Built el = Build(
      "<Font IDStr=\"f\" SWFFormat=\"true\" Name=\"Mine\" LanguageCode=\"0\" Ascent=\"800\" Descent=\"200\" Leading=\"0\">"
      "<Glyph Code=\"65\" Advance=\"500\"><MoveTo Fill1=\"1\" X=\"0\" Y=\"0\"/><Line X=\"400\" Y=\"0\"/>"
      "<Line X=\"0\" Y=\"-700\"/><Line X=\"-400\" Y=\"700\"/><End/></Glyph></Font>"
      "<Text FontIDStr=\"f\" Dynamic=\"false\" XMin=\"0\" YMin=\"0\"><Value>AA</Value></Text>");
  ASSERT_EQ(el.error, "");
  Tags te(el.file);
  auto f2 = te.All<TSWFDefineFont2>();
  ASSERT_EQ(f2.size(), 1u);
  EXPECT_EQ(f2[0]->FontName, "Mine");
  EXPECT_EQ(f2[0]->CodeTable, (std::vector<uint16_t>{'A'}));
  auto texts = te.All<TSWFDefineText>();
  ASSERT_EQ(texts.size(), 1u);
  ASSERT_EQ(texts[0]->TextRecords[0].GlyphEntries.size(), 2u);
  // The glyph's Advance 500 is scaled to the default 240-twip height: lround(500 * 240 / 1024) =
  // lround(117.1875) = 117.
  EXPECT_EQ(texts[0]->TextRecords[0].GlyphEntries[0].GlyphAdvance, std::lround(500 * 240 / 1024.0));
}

TEST_F(Fonts, BadElementsAreErrorsNamingThem) {
  std::ofstream(dir_.path / "junk.dat") << "this is no font at all, nor a movie";
  // Eight bytes only, so the file cannot hold a complete movie.
  std::ofstream(dir_.path / "short.swf", std::ios::binary) << std::string("FWS\x06\x40\x00\x00\x00", 8);
  struct Case {
    std::string body;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"<Text Dynamic=\"false\" XMin=\"0\" YMin=\"0\"><Value>a</Value></Text>", "text needs a font"},
      {"<Font IDStr=\"f\"/><Text FontIDStr=\"g\"><Value>a</Value></Text>", "FontIDStr"},
      {"<Font/><Text FontID=\"99\"><Value>a</Value></Text>", "FontID"},
      {"<Font/><Text><Value><![CDATA[a\xF0\x9F\x98\x80]]></Value></Text>", "above U+FFFF"},
      {"<Font/><Text><Value>a\xF0\x9F\x98\x80</Value></Text>", "above U+FFFF"},
      {"<Font Size=\"4000\"/>", "font size"},
      {"<Font/><Text Height=\"4000\"><Value>a</Value></Text>", "text height"},
      {"<Font/><Text Height=\"-1\"><Value>a</Value></Text>", "text height"},
      {"<Font EncodingType=\"EBCDIC\"/>", "EncodingType"},
      {"<Font File=\"missing.swf\"/>", "missing.swf"},
      {"<Font File=\"junk.dat\"/>", "neither an SWF movie nor a DefineFont2 body"},
      {"<Font File=\"short.swf\"/>", "short.swf"},
      {"<Font Name=\"Nothing\" File=\"" + std::string(QUORRAL_FIXTURES) + "/sample.swf\"/>", "no DefineFont2 named"},
  };
  for (const Case& c : cases) {
    Built b = Build("\n" + c.body);
    EXPECT_NE(b.error.find(c.message), std::string::npos) << c.body << "\n" << b.error;
    // the element and its line
    EXPECT_NE(b.error.find("line 4"), std::string::npos) << c.body << "\n" << b.error;
  }
  // an edit field may go without a font
  Built ok = Build("<Text XMin=\"0\" YMin=\"0\" XMax=\"10\" YMax=\"10\"><Value>a</Value></Text>");
  // A field with no font and no font reference builds without error.
  EXPECT_EQ(ok.error, "");
}

TEST_F(Fonts, SameDocumentSameBytes) {
  const std::string doc =
      "<Font IDStr=\"f\" Name=\"DejaVu Sans\" Device=\"false\"/><Font IDStr=\"g\" Name=\"FreeSans\" Italic=\"true\"/>"
      "<Text FontIDStr=\"f\" Dynamic=\"false\" Depth=\"1\"><Value><![CDATA[Quorral ωЖ]]></Value></Text>"
      "<Text FontIDStr=\"g\" HTML=\"true\" XMin=\"0\" YMin=\"0\" XMax=\"100\" YMax=\"30\" Depth=\"2\"><Value>x</Value></Text>"
      "<Frame/>";
  // Two builds of the same document must give identical bytes. Any order that depends on run-time
  // state would break this comparison.
  Built a = Build(doc), b = Build(doc);
  ASSERT_EQ(a.error, "");
  EXPECT_EQ(a.file, b.file);
}

TEST_F(Fonts, FontChildIsDefinedBeforeItsText) {
  Built b = Build(
      "<Text Dynamic=\"false\" XMin=\"0\" YMin=\"0\" Depth=\"1\"><Font Name=\"DejaVu Sans\" Size=\"20\"/>"
      "<Value>ok</Value></Text><Frame/>");
  ASSERT_EQ(b.error, "");
  Tags t(b.file);
  std::vector<int> codes = t.Codes();
  // Tag 48 is DefineFont2 and tag 11 is DefineText. The nested font must be written before the
  // text that refers to it.
  auto font = std::find(codes.begin(), codes.end(), 48), text = std::find(codes.begin(), codes.end(), 11);
  ASSERT_TRUE(font != codes.end() && text != codes.end());
  EXPECT_LT(font - codes.begin(), text - codes.begin());
  // The child Font's Size of 20 px becomes a 400-twip height.
  EXPECT_EQ(t.All<TSWFDefineText>().at(0)->TextRecords[0].TextHeight(), 400);
}

// In a process of its own, so that fontconfig starts with a machine that has no fonts.
TEST(FontsDeath, NoInstalledFontIsAnErrorNamingTheFamily) {
  // Under the "threadsafe" style the death-test child re-runs the test binary. The environment
  // change below therefore stays inside the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with code 3 after printing the lookup error to stderr, which the matcher
  // searches for the family name. It exits with 0 if no error is thrown.
  EXPECT_EXIT(
      {
        setenv("FONTCONFIG_FILE", QUORRAL_FIXTURES "/fonts/empty.conf", 1);
        try {
          TFontFace::Find(BuildLogFont("Arial", false, false, 0, true));
        } catch (const EMediaError& e) {
          std::fprintf(stderr, "%s\n", e.what());
          std::exit(3);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "no installed font matches \"Arial\"");
}

TEST_F(Fonts, KerningPairsOfTheUsedCharacters) {
  TFlashMovie movie(0, 0, 8000, 6000, 12);
  movie.Version = 8;
  TLogFont lf = BuildLogFont("DejaVu Sans", false, false, 0, true);
  TFlashFont* font = movie.AddFont(lf, false);
  font->HasKerning = true;
  font->SetHasLayout(true);
  // "AVATAR" uses the characters A, V, T and R.
  movie.AddText(u"AVATAR", font, 0xFF000000u, 0, 0, 0);
  movie.MakeData();
  std::vector<uint8_t> file;
  movie.SaveToStream(file);
  Tags t(file);
  auto fonts = t.All<TSWFDefineFont2>();
  ASSERT_EQ(fonts.size(), 1u);
  TFontFace& face = TFontFace::Find(lf);
  size_t expected = 0;
  // Counts the ordered pairs, including repeated letters, of the used characters that the face
  // kerns by a non-zero amount. The table must hold exactly these pairs.
  for (char16_t a : std::u16string(u"ARTV"))
    for (char16_t b : std::u16string(u"ARTV")) expected += face.Kerning(a, b) != 0;
  EXPECT_GT(expected, 0u);
  EXPECT_EQ(fonts[0]->KerningTable.size(), expected);
  for (auto& k : fonts[0]->KerningTable)
    EXPECT_EQ(k.KerningAdjustment, face.Kerning(k.KerningCode1, k.KerningCode2)) << k.KerningCode1 << k.KerningCode2;
}
