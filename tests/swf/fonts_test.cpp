// Font tags: each goes bytes -> object -> bytes, through its XML element and
// as a copy; then the writer's own choices (offset and code widths, the first
// glyph record, layout), the glyph count a font info takes within one movie,
// damaged bodies, external font files, id renumbering and the corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "swf/fonts.h"
#include "swf/registry.h"
#include "swf/statictext.h"
#include "swf/stream.h"
#include "swf/xml.h"
#include "swf/xml_mapping.h"
#include "tests/swf/corpus_tags.h"
#include "tests/swf/tag_bytes.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::testing;

namespace {

// Two glyph outlines as a Flash authoring tool wrote them: one fill bit, no
// line bits, a first record that moves and selects fill 1 (and the line flag).
const Bytes kGlyphA = {0x10, 0x35, 0x4C, 0x2D, 0xD1, 0xE0, 0xB2, 0x36, 0x69, 0x78, 0x13, 0x8D, 0x95, 0xB0, 0x00};
const Bytes kGlyphB = {0x10, 0x35, 0x6A, 0x34, 0x4B, 0x79, 0x2B, 0x8E, 0xAC, 0x4E, 0x45, 0x1F, 0xAA, 0xF0, 0x00};

// Builds a length-prefixed name: the count byte is s.size() in bytes, not characters, so
// "Caf\xC3\xA9" gets 5. A string longer than 255 bytes would wrap in the uint8_t cast.
Bytes Name(const std::string& s) { return Concat({{uint8_t(s.size())}, Str(s, false)}); }

// DefineFont2 of two glyphs with layout and one kerning pair; the name is UTF-8 (version 6).
Bytes LaidOutFont() {
  // The offset table has three entries: two glyph offsets and a code table offset. The table is 6
  // bytes, so glyph A starts at 6, glyph B at 6+15=21, and the codes at 21+15=36. The layout block
  // follows: ascent 1024, descent 256, leading 0, advances 512 and 65535, two zero bounds bytes,
  // then one kerning pair A,B of -2.
  return Tag(48, Concat({{1, 0, 0x81, 1},
                         Name("Caf\xC3\xA9"),
                         {2, 0},
                         {6, 0, 21, 0, 36, 0},
                         kGlyphA,
                         kGlyphB,
                         {'A', 'B'},
                         {0x00, 0x04, 0x00, 0x01, 0x00, 0x00},
                         {0x00, 0x02, 0xFF, 0xFF},
                         {0x00, 0x00},
                         {1, 0, 'A', 'B', 0xFE, 0xFF}}));
}

// Each case gives a name, the movie version it is read and written at, the tag record, the
// expected element text and one more number.
TEST(Fonts, BytesXmlBytes) {
  // Offsets appear in the expected text only where packing the glyphs back to back would not give
  // the bytes. A zero byte before kGlyphB moves it from 19 to 20, and a body with no offset word
  // at all has no packed form to fall back to.
  CheckTagRoundTrips({
      {"DefineFont of two glyphs", 5, Tag(10, Concat({{1, 0, 4, 0, 19, 0}, kGlyphA, kGlyphB})),
       "ID=1 Glyph(Num=0) Glyph(Num=1)", 1},
      {"empty DefineFont: one zero word", 5, Tag(10, {1, 0, 0, 0}), "ID=1", 1},
      {"empty DefineFont without even the word", 5, Tag(10, {1, 0}), "ID=1 Offsets=", 1},
      {"DefineFont with a zero byte between glyphs", 5, Tag(10, Concat({{1, 0, 4, 0, 20, 0}, kGlyphA, {0}, kGlyphB})),
       "ID=1 Offsets=4 20 Glyph(Num=0) Glyph(Num=1)", 1},
      {"DefineFont2 with layout, kerning and a UTF-8 name", 6, LaidOutFont(),
       "ID=1 Name=Café SmallText=false ShiftJIS=false ANSI=false Italic=false Bold=true LanguageCode=1 Ascent=1024 "
       "Descent=256 Leading=0 Glyph(Num=0 Code=65 Advance=512 XMax=0 YMax=0) "
       "Glyph(Num=1 Code=66 Advance=65535 XMax=0 YMax=0) Kerning(KerningCode1=65 KerningCode2=66 KerningAdjustment=-2)",
       3},
      {"DefineFont2 of version 5 with an 8-bit name", 5,
       Tag(48, Concat({{2, 0, 0x00, 0}, Name("Caf\xE9"), {1, 0}, {4, 0, 19, 0}, kGlyphA, {'A'}})),
       "ID=2 Name=Café SmallText=false ShiftJIS=false ANSI=false Italic=false Bold=false LanguageCode=0 "
       "Glyph(Num=0 Code=65)",
       3},
      {"DefineFont2 with 16-bit codes of 8-bit values", 6,
       Tag(48, Concat({{2, 0, 0x04, 0}, Name("A"), {1, 0}, {4, 0, 19, 0}, kGlyphA, {'A', 0}})),
       "ID=2 Name=A SmallText=false ShiftJIS=false ANSI=false Italic=false Bold=false LanguageCode=0 WideCodes=true "
       "Glyph(Num=0 Code=65)",
       3},
      {"DefineFont2 with 32-bit offsets for one glyph", 6,
       Tag(48, Concat({{2, 0, 0x08, 0}, Name("A"), {1, 0}, {8, 0, 0, 0, 23, 0, 0, 0}, kGlyphA, {'A'}})),
       "ID=2 Name=A SmallText=false ShiftJIS=false ANSI=false Italic=false Bold=false LanguageCode=0 Flags=8 "
       "Glyph(Num=0 Code=65)",
       3},
      {"DefineFont2 glyph that starts with a bare move", 6,
       Tag(48, Concat({{2, 0, 0x00, 0}, Name("A"), {1, 0}, {4, 0, 8, 0}, {0x10, 0x04, 0x00, 0x00}, {'A'}})),
       "ID=2 Name=A SmallText=false ShiftJIS=false ANSI=false Italic=false Bold=false LanguageCode=0 "
       "Glyph(Num=0 Code=65 FirstAsIs=true)",
       3},
      {"DefineFont2 glyph bounds with the minimum above the maximum", 6,
       Tag(48, Concat({{2, 0, 0x80, 0},
                       Name("A"),
                       {1, 0},
                       {4, 0, 19, 0},
                       kGlyphA,
                       {'A'},
                       {0, 0, 0, 0, 0, 0, 0, 0},
                       {0xFB, 0xFF, 0xFF, 0xFF, 0xF0, 0x00, 0x00, 0x00, 0x0F, 0xFF, 0xFF, 0xFF, 0xC0, 0x00, 0x00, 0x00,
                        0x00},
                       {0, 0}})),
       "", 3},
      {"device DefineFont3 without glyphs or code table offset", 8,
       Tag(75, Concat({{1, 0, 0x04, 1}, Name("_sans"), {0, 0}})),
       "ID=1 Name=_sans SmallText=false ShiftJIS=false ANSI=false Italic=false Bold=false LanguageCode=1 Flags=4 "
       "Offsets=",
       8},
      {"DefineFontInfo of version 5: 8-bit name and codes", 5,
       Tag(13, Concat({{1, 0}, Name("Caf\xE9"), {0x0A, 'A', 'B'}})),
       "ID=1 Name=Café SmallText=false ShiftJIS=false ANSI=true Bold=true WideCodes=false Glyph(Num=0 Code=65) "
       "Glyph(Num=1 Code=66)",
       1},
      {"DefineFontInfo keeps reserved flag bits", 6, Tag(13, Concat({{1, 0}, Name("A"), {0xC1, 0xAC, 0x20}})),
       "ID=1 Name=A SmallText=false ShiftJIS=false ANSI=false WideCodes=true Flags=193 Glyph(Num=0 Code=8364)", 1},
      {"DefineFontInfo2", 6, Tag(62, Concat({{1, 0}, Name("Caf\xC3\xA9"), {0x05, 1, 'A', 0}})),
       "ID=1 Name=Café SmallText=false ShiftJIS=false ANSI=false Italic=true Bold=false WideCodes=true LanguageCode=1 "
       "Glyph(Num=0 Code=65)",
       6},
      {"DefineFontAlignZones", 8, Tag(73, {1, 0, 0x40, 2, 0x00, 0x3C, 0x00, 0x3C, 1, 0, 2, 0, 0x03}),
       "ID=1 CSMTableHint=1 ZoneRecord(MaskX=true MaskY=true Align1=15360 Range1=15360 Align2=1 Range2=2)", 8},
      {"DefineFontName", 9, Tag(88, Concat({{1, 0}, Str("Caf\xC3\xA9"), Str("(c) 2009")})),
       "FontID=1 Font=Café Copyright=(c) 2009", 9},
  });
}

// Names come back byte for byte: bytes XML cannot hold are escaped, invalid
// UTF-8 of a version 6 movie too.
TEST(Fonts, NamesKeepEveryByte) {
  // The escapes follow one pattern: byte b becomes U+F700+b, so the kept 0x00 gives U+F700 and the
  // invalid 0xFF gives U+F7FF.
  CheckTagRoundTrips({
      {"terminating zero inside the name", 5, Tag(13, Concat({{1, 0}, Name(std::string("Arial\0", 6)), {0x00}})),
       "ID=1 Name=Arial\xEF\x9C\x80 SmallText=false ShiftJIS=false ANSI=false WideCodes=false", 1},
      {"invalid UTF-8 in a version 6 name", 6, Tag(13, Concat({{1, 0}, Name("A\xFF"), {0x00}})),
       "ID=1 Name=A\xEF\x9F\xBF SmallText=false ShiftJIS=false ANSI=false WideCodes=false", 1},
      {"cut UTF-8 sequence in a font name", 9, Tag(88, Concat({{1, 0}, Str("\xC3"), Str("")})), "", 9},
      {"control byte in a version 5 font", 5,
       Tag(48, Concat({{2, 0, 0x00, 0}, Name("\x01x"), {1, 0}, {4, 0, 19, 0}, kGlyphA, {'A'}})), "", 3},
  });
}

// A DefineFont2 element read at version 8 and written; the result read back.
struct FontFromXml {
  // The tag record that writing the XML element produced.
  Bytes record;
  // The tag decoded again from record, so each check sees what a reader of the written bytes would
  // see.
  std::unique_ptr<TSWFObject> font;
  // Writing and reading both run at version 8. A writer exception leaves the constructor, so the
  // test that built this object fails.
  explicit FontFromXml(const std::string& xml) {
    pugi::xml_document doc;
    LoadXmlString(doc, xml);
    TXMLReadWriteSettings settings;
    record = TagFromElement(doc.document_element(), 8, settings);
    font = ReadTag(record, VersionContext(8));
  }
  // The reference cast throws std::bad_cast when the decoded tag is not a TSWFDefineFont2, which
  // fails the calling test instead of reading a wrong type.
  TSWFDefineFont2& Font() { return dynamic_cast<TSWFDefineFont2&>(*font); }
};

// Glyph codes run from 0 to count-1, each wrapping the same inner markup. For example, count 2
// gives Code="0" and Code="1".
std::string GlyphElements(int count, const std::string& inner = "") {
  std::string s;
  for (int i = 0; i < count; ++i) s += "<Glyph Code=\"" + std::to_string(i) + "\">" + inner + "</Glyph>";
  return s;
}

TEST(Fonts, WriterPicksOffsetAndCodeWidths) {
  struct Case {
    const char* name;
    std::string xml;
    bool wideOffsets, wideCodes;
  };
  std::string lines;
  // Fifty thousand Line elements per glyph, used by the last case, where only two glyphs carry
  // enough outline data to need large offsets.
  for (int i = 0; i < 50000; ++i) lines += "<Line X=\"1\" Y=\"1\"/>";
  // The first two cases use empty glyphs, so the switch from 128 to 129 glyphs comes from the
  // count alone, not from data size. Codes 0..128 all fit in a byte, so WideCodes stays false.
  const Case cases[] = {
      {"128 codes: 16-bit offsets",
       "<DefineFont2 Name=\"F\" LanguageCode=\"0\">" + GlyphElements(128) + "</DefineFont2>", false, false},
      {"129 codes: 32-bit offsets",
       "<DefineFont2 Name=\"F\" LanguageCode=\"0\">" + GlyphElements(129) + "</DefineFont2>", true, false},
      {"a code above 255", "<DefineFont2 Name=\"F\" LanguageCode=\"0\"><Glyph Code=\"300\"/></DefineFont2>", false,
       true},
      {"DefineFont3 always", "<DefineFont3 Name=\"F\" LanguageCode=\"0\"><Glyph Code=\"3\"/></DefineFont3>", false,
       true},
      {"glyph data past 64 KiB in two glyphs",
       "<DefineFont2 Name=\"F\" LanguageCode=\"0\">" + GlyphElements(2, lines) + "</DefineFont2>", true, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FontFromXml f(c.xml);
    EXPECT_EQ(f.Font().WideOffsets, c.wideOffsets);
    EXPECT_EQ(f.Font().WideCodes, c.wideCodes);
    // In every case the writer emits exactly one code per glyph.
    EXPECT_EQ(f.Font().CodeTable.size(), f.Font().Glyphs.size());
  }
}

TEST(Fonts, WriterRulesForLayoutAndGlyphs) {
  // no codes: no layout, and the font is marked ANSI
  FontFromXml empty(
      "<DefineFont2 Name=\"F\" LanguageCode=\"0\" ANSI=\"false\" Ascent=\"5\" Descent=\"1\" Leading=\"0\"/>");
  // Index 4 is the flags byte, after the two-byte tag header and the two-byte id. The whole byte
  // is 0x10, so ANSI is set although the element says ANSI="false", and the given Ascent and
  // Descent do not turn layout on.
  EXPECT_EQ(empty.record[4], 0x10);
  EXPECT_FALSE(empty.Font().HasLayout);

  // a first record that selects no fill is made to select fill 1
  FontFromXml fill(
      "<DefineFont2 Name=\"F\" LanguageCode=\"0\"><Glyph Code=\"65\"><MoveTo X=\"0\" Y=\"0\"/>"
      "<Line X=\"20\" Y=\"0\"/></Glyph></DefineFont2>");
  // at(0) throws if the glyph has no records, and the cast throws if the first record is not a
  // style change. Either way the test fails rather than reading a missing record.
  auto& first = dynamic_cast<TSWFStyleChangeRecord&>(*fill.Font().Glyphs.at(0).Records.at(0));
  EXPECT_TRUE(first.StateFillStyle1);
  EXPECT_EQ(first.FillStyle1, 1);
  EXPECT_FALSE(first.StateFillStyle0);

  // an advance on a later glyph only: the tables still have one entry per glyph
  FontFromXml partial(
      "<DefineFont2 Name=\"F\" LanguageCode=\"0\"><Glyph Code=\"65\"/>"
      "<Glyph Code=\"66\" Advance=\"7\" XMax=\"3\" YMax=\"4\"/></DefineFont2>");
  EXPECT_TRUE(partial.Font().HasLayout);
  // Glyph 65 gave no advance, so its slot is filled with 0 and the tables stay aligned with the
  // glyph list.
  EXPECT_EQ(partial.Font().AdvanceTable, (std::vector<int16_t>{0, 7}));
  ASSERT_EQ(partial.Font().BoundsTable.size(), 2u);
  EXPECT_EQ(partial.Font().BoundsTable[1], (TRectLTRB{0, 0, 3, 4}));

  // codes and glyphs must agree
  auto font = ReadTag(LaidOutFont(), VersionContext(6));
  // Removing the last code leaves two glyphs with one code. The writer refuses this with
  // EConvertError instead of emitting a body whose tables disagree.
  dynamic_cast<TSWFDefineFont2&>(*font).CodeTable.pop_back();
  EXPECT_THROW(WriteTag(*font), EConvertError);
}

// The code count of a font info comes from its own movie: converting one
// movie after another gives what converting it alone gives.
TEST(Fonts, FontInfoCodeCountBelongsToItsMovie) {
  Bytes tenGlyphs = {3, 0};
  // Ten 16-bit offsets take 20 bytes, so the offsets are 20, 22 ... 38. Each glyph below is the
  // 2-byte body {0x10, 0x00}.
  for (int i = 0; i < 10; ++i) tenGlyphs.insert(tenGlyphs.end(), {uint8_t(20 + 2 * i), 0});
  for (int i = 0; i < 10; ++i) tenGlyphs.insert(tenGlyphs.end(), {0x10, 0x00});
  Bytes codes;
  // Codes 'a' to 'j', one byte each, one per glyph of font 3.
  for (int i = 0; i < 10; ++i) codes.push_back(uint8_t('a' + i));
  // In this movie the info for font 3 follows its ten-glyph DefineFont, so it takes ten codes.
  const Bytes first =
      MovieOf(Concat({Tag(10, tenGlyphs), Tag(13, Concat({{3, 0}, Name("F"), {0}, codes})), Tag(0, {})}), 5);
  // an info before its font, whose codes are three
  const Bytes second = MovieOf(Concat({Tag(13, Concat({{4, 0}, Name("G"), {0}, {'x', 'y', 'z'}})), Tag(0, {})}), 5);

  // A tag that did not decode as a DefineFontInfo yields an empty list. A failure then shows up as
  // a size mismatch instead of a null dereference.
  auto codesOf = [](TSWFStreamReader& r, size_t index) {
    auto* info = dynamic_cast<TSWFDefineFontInfo*>(r.TagInfo(index).TagObject());
    return info ? info->CodeTable : std::vector<uint16_t>{};
  };
  // alone is parsed before any other movie. b is parsed right after a, so any count left over from
  // a would make b differ from alone.
  auto alone = ParseMovie(second);
  auto a = ParseMovie(first);
  auto b = ParseMovie(second);
  EXPECT_EQ(codesOf(*a, 1).size(), 10u);
  // With no font before it, all three code bytes of the info are kept.
  EXPECT_EQ(codesOf(*b, 0), (std::vector<uint16_t>{'x', 'y', 'z'}));
  EXPECT_EQ(codesOf(*b, 0), codesOf(*alone, 0));

  pugi::xml_document da, db;
  alone->SaveToXMLDocument(da);
  b->SaveToXMLDocument(db);
  // The XML of the two parses must match as well, not only the decoded code tables.
  EXPECT_EQ(NodeXmlText(db.document_element()), NodeXmlText(da.document_element()));
}

// Damaged bodies: the tag stays raw with the reason, the rest of the movie decodes.
TEST(Fonts, DamagedBodiesStayRaw) {
  struct Case {
    const char* name;
    Bytes tag;
  };
  const Case cases[] = {
      {"DefineFont offsets that disagree with the count", Tag(10, Concat({{1, 0, 4, 0, 2, 0}, kGlyphA}))},
      {"DefineFont offset past the body", Tag(10, Concat({{1, 0, 4, 0, 90, 0}, kGlyphA}))},
      {"DefineFont2 with fewer codes than glyphs",
       Tag(48, Concat({{2, 0, 0x04, 0}, Name("A"), {2, 0}, {6, 0, 21, 0, 36, 0}, kGlyphA, kGlyphB, {'A', 0}}))},
      {"DefineFont2 glyph offset past the body",
       Tag(48, Concat({{2, 0, 0x00, 0}, Name("A"), {1, 0}, {4, 0, 200, 0}, kGlyphA, {'A'}}))},
      {"DefineFont2 glyph count beyond the offsets",
       Tag(48, Concat({{2, 0, 0x00, 0}, Name("A"), {0xFF, 0xFF}, {4, 0}}))},
      {"DefineFont2 layout cut short",
       Tag(48, Concat({{2, 0, 0x80, 0}, Name("A"), {1, 0}, {4, 0, 19, 0}, kGlyphA, {'A'}, {0, 4, 0}}))},
      {"DefineFont2 name longer than the body", Tag(48, Concat({{2, 0, 0x00, 0}, {200}, Str("A", false)}))},
      {"DefineFontInfo2 ending in half a code", Tag(62, Concat({{1, 0}, Name("A"), {0x01, 0, 'A', 0, 'B'}}))},
      {"DefineFontAlignZones record cut short", Tag(73, {1, 0, 0x40, 2, 0, 0})},
      {"DefineFontName without its terminating zero", Tag(88, {1, 0, 'A', 0, 'B'})},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Read alone, the tag throws EDecodeError. Inside a movie, the same failure is caught and the
    // tag is kept.
    EXPECT_THROW(ReadTag(c.tag, VersionContext(8)), EDecodeError);
    // A tag 1 and an end tag follow the damaged tag, so three tags must still be counted.
    auto r = ParseMovie(MovieOf(Concat({c.tag, Tag(1, {}), Tag(0, {})}), 8));
    ASSERT_EQ(r->TagCount(), 3u);
    auto* raw = dynamic_cast<TSWFByteCodeTag*>(r->TagInfo(0).TagObject());
    ASSERT_NE(raw, nullptr);
    EXPECT_TRUE(raw->FromError);
    EXPECT_FALSE(raw->Description.empty());
    // The tag after the damaged one still decodes normally, so the error did not derail the stream
    // position.
    EXPECT_FALSE(r->TagInfo(1).TagObject()->IsRaw());
  }
}

// External font files: the tag body ("bytecode") or the glyphs as an XML
// fragment ("AC"), both read back to the same tag.
TEST(Fonts, ExternalFontFiles) {
  TempDir dir("quorral_fonts_external");
  for (bool byteCode : {true, false}) {
    SCOPED_TRACE(byteCode ? "bytecode" : "AC");
    TXMLReadWriteSettings settings;
    // ExternalKinds is a bit mask; only the font bit is set, so only font tags move to files.
    settings.ExternalKinds = 1 << mkFont;
    settings.FontAsByteCode = byteCode;
    settings.SetBaseFolder(dir.path.string());
    // The media folder is the base folder, which is why the file is opened under dir.path below.
    settings.MediaFolder = settings.BaseFolder;
    auto font = ReadTag(LaidOutFont(), VersionContext(6));
    pugi::xml_document doc;
    XmlNode el = TagDocument(doc, *font, settings).document_element();

    // File must be the first attribute of the element, ahead of the name and other fields.
    EXPECT_STREQ(el.first_attribute().name(), "File");
    EXPECT_STREQ(el.attribute("FileType").value(), byteCode ? "bytecode" : "AC");
    EXPECT_STREQ(el.attribute("Name").value(), "Café");
    EXPECT_FALSE(el.first_child()) << "glyphs stay out of the document";
    std::ifstream in(dir.path / el.attribute("File").value(), std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Bytes record = LaidOutFont();
    if (byteCode) {
      // The bytecode file holds the tag body only, without the record header.
      EXPECT_EQ(Bytes(file.begin(), file.end()), RecordBody(record));
    } else {
      EXPECT_EQ(file.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DefineFont2 ", 0), 0u);
      EXPECT_NE(file.find("Name=\"Caf\xC3\xA9\""), std::string::npos) << "UTF-8 text";
      EXPECT_NE(file.find("<Kerning "), std::string::npos);
    }
    // Reading the element loads the external file and rebuilds the exact record, byte for byte.
    EXPECT_EQ(TagFromElement(el, 6, settings), record);

    fs::remove(dir.path / el.attribute("File").value());
    // Once the file is gone, reading the element must fail with EFileError instead of producing an
    // empty font.
    EXPECT_THROW(TagFromElement(el, 6, settings), EFileError);
  }
}

TEST(Fonts, RenumberingFollowsFontsIntoTheirTags) {
  auto text = Tag(11, {5, 0, 0x00, 0x00, 1, 1, 0x88, 1, 0, 20, 0, 1, 0x00, 0});
  auto edit = Tag(37, {6, 0, 0x00, 0x01, 0x00, 2, 0, 20, 0, 0});
  const Bytes movie = MovieOf(
      Concat({Tag(10, {1, 0, 0, 0}), Tag(13, Concat({{1, 0}, Name("A"), {0}})),
                 Tag(75, Concat({{2, 0, 0x04, 1}, Name("B"), {0, 0}})), Tag(73, {2, 0, 0x40}), Tag(88, {2, 0, 0, 0}),
                 text, edit, Tag(74, {5, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0}), Tag(0, {})}),
      9);
  auto r = ParseMovie(movie);
  for (size_t i = 0; i < r->TagCount(); ++i) ASSERT_FALSE(r->TagInfo(i).TagObject()->IsRaw()) << i;
  // Four tags define characters: fonts 1 and 2, text 5 and edit text 6. They take 100 to 103 in
  // order of appearance, and the call returns 104, one past the last. Infos, align zones and font
  // names define nothing of their own; they follow the id of their font.
  EXPECT_EQ(r->RenumberIds(100), 104);
  auto at = [&](size_t i) { return r->TagInfo(i).TagObject(); };
  EXPECT_EQ(dynamic_cast<TSWFDefineFont&>(*at(0)).FontId, 100);
  EXPECT_EQ(dynamic_cast<TSWFDefineFontInfo&>(*at(1)).FontId, 100);
  EXPECT_EQ(dynamic_cast<TSWFDefineFont3&>(*at(2)).FontId, 101);
  EXPECT_EQ(dynamic_cast<TSWFDefineFontAlignZones&>(*at(3)).FontId, 101);
  EXPECT_EQ(dynamic_cast<TSWFDefineFontName&>(*at(4)).FontId, 101);
  auto& t = dynamic_cast<TSWFDefineText&>(*at(5));
  EXPECT_EQ(t.CharacterId, 102);
  // The text record keeps pointing at the same font as before, which is now 100.
  EXPECT_EQ(t.TextRecords.at(0).FontId(), 100);
  auto& e = dynamic_cast<TSWFDefineEditText&>(*at(6));
  EXPECT_EQ(e.CharacterId, 103);
  EXPECT_EQ(e.FontID, 101);
  // The CSM text settings tag follows text 5 to its new id, 102.
  EXPECT_EQ(dynamic_cast<TSWFCSMTextSettings&>(*at(7)).TextId, 102);
}

// Values another project's reader found in the same records.
TEST(Fonts, AgreesWithAnotherReader) {
  // An empty record means the sample is absent, and the whole test is skipped.
  Bytes df3 = SampleTagRecord("define-font", "df3-hello-world");
  Bytes info = SampleTagRecord("define-font-info", "dfi1-comic-sans-ms");
  if (df3.empty() || info.empty()) GTEST_SKIP() << "no tag samples beside the checkout";

  auto font = ReadTag(df3, VersionContext(8));
  auto& f = dynamic_cast<TSWFDefineFont3&>(*font);
  EXPECT_EQ(f.FontId, 1);
  // The name is 16 bytes long because its terminating zero is kept as part of it.
  EXPECT_EQ(f.FontName, std::string("Times New Roman\0", 16)) << "the terminating zero is kept";
  EXPECT_EQ(f.Glyphs.size(), 11u);
  EXPECT_EQ(f.CodeTable, (std::vector<uint16_t>{32, 33, 44, 72, 87, 100, 101, 108, 111, 114, 160}));
  // The space may decode to no records or to a single one, so both counts are accepted.
  EXPECT_TRUE(f.Glyphs[0].Records.size() <= 1) << "the space has no outline";
  auto& move = dynamic_cast<TSWFStyleChangeRecord&>(*f.Glyphs[1].Records.at(0));
  EXPECT_EQ(move.MoveX, 3600);
  EXPECT_EQ(move.MoveY, -3590);
  EXPECT_EQ(move.FillStyle0, 1);
  // Writing the decoded font must reproduce the sample body exactly, not just something
  // equivalent.
  EXPECT_EQ(WrittenBody(f), RecordBody(df3));

  auto infoTag = ReadTag(info, VersionContext(6));
  auto& i = dynamic_cast<TSWFDefineFontInfo&>(*infoTag);
  EXPECT_EQ(i.FontId, 58);
  EXPECT_EQ(i.FontName, "Comic Sans MS");
  EXPECT_TRUE(i.Bold && i.ShiftJIS && !i.Italic && !i.ANSI && !i.SmallText);
  EXPECT_EQ(i.CodeTable, (std::vector<uint16_t>{58, 69, 76, 82, 84, 89, 101, 108, 109, 112, 115, 118}));
  // The info body also round-trips unchanged through decoding and writing.
  EXPECT_EQ(WrittenBody(i), RecordBody(info));
}

TEST(FontCorpus, EveryFontAndTextTagDecodes) {
  // Tag codes of every font-related kind, plus the text and edit text tags that refer to fonts (11
  // and 33 are DefineText and DefineText2).
  auto report = DecodeCorpusTags({10, 48, 75, 13, 62, 73, 88, 11, 33, 37, 74});
  if (!report.HasCorpus) GTEST_SKIP() << "no corpus beside the checkout";
  std::cout << report.Text();
  // Any tag left raw fails the test, and the report text names it.
  EXPECT_TRUE(report.Raw.empty()) << report.Text();
}

}  // namespace
