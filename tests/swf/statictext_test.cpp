// Text tags: each goes bytes -> object -> bytes, through its XML element and
// as a copy; then the rules of reading text elements (field widths, presence
// flags, font classes by version, alignment names, the initial text), long
// glyph runs and damaged bodies.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "swf/statictext.h"
#include "swf/registry.h"
#include "swf/xml.h"
#include "swf/xml_mapping.h"
#include "tests/swf/tag_bytes.h"

using namespace quorral;
using namespace quorral::testing;

namespace {

// Each case gives the movie version the record is read and written under, then the record and the
// summary its object must show; the version-5 edit text shows how 8-bit text is handed on: byte E9
// appears as the UTF-8 pair C3 A9.
TEST(Texts, BytesXmlBytes) {
  // glyphs (5, 200) and (37, -300) in 6 + 10 bits each
  const Bytes entries = {0x14, 0xC8, 0x96, 0xD4};
  // Traced through the first case: after the id, the 0x00 RECT and the 0x00 matrix come the widths
  // 6 and 10; 0x8F sets the record-type bit and all four presence flags; the X offset bytes 9C FF
  // are -100, shown unsigned as 65436; 0x80 with count 0 is the second, empty record, and the
  // final 0 ends the list. In the second case 5 needs fewer than 8 bits, so GlyphBits=8 must be
  // kept as read.
  CheckTagRoundTrips({
      {"DefineText: font, colour, offsets (a negative one), two runs", 5,
       Tag(11, Concat({{1, 0, 0x00, 0x00, 6, 10},
                       {0x8F, 1, 0, 0xFF, 0, 0, 0x9C, 0xFF, 10, 0, 0x40, 1, 2},
                       entries,
                       {0x80, 0},
                       {0}})),
       "ID=1 XMax=0 YMax=0 Matrix TextRecord(FontID=1 Color=#FF0000 X=65436 Y=10 Height=320) TextRecord", 1},
      {"DefineText2: colour with alpha, glyph field wider than needed", 8,
       Tag(33, Concat({{2, 0, 0x00, 0x00, 8, 0}, {0x84, 0x11, 0x22, 0x33, 0x80, 1, 0x05}, {0}})),
       "ID=2 XMax=0 YMax=0 GlyphBits=8 Matrix TextRecord(Color=#80112233)", 3},
      {"DefineEditText of version 8 with every field", 8,
       Tag(37, Concat({{3, 0, 0x00, 0xFF, 0x7B, 2, 0, 0x40, 1, 0x00, 0x00, 0xFF, 0xFF, 16, 0},
                       {2, 5, 0, 6, 0, 7, 0, 0xFE, 0xFF},
                       Str("v"),
                       Str("<b>\xC3\xA9</b>")})),
       "ID=3 XMax=0 YMax=0 AutoSize=true WordWrap=true Multiline=true Password=true ReadOnly=true NoSelect=true "
       "Border=true HTML=true UseOutlines=true FontID=2 Height=320 Color=#FF0000FF MaxLength=16 Variable=v "
       "Layout(Align=Center LeftMargin=5 RightMargin=6 Indent=7 Leading=65534) Value[<b>\xC3\xA9</b>]",
       6},
      {"DefineEditText of version 9 with a font class", 9,
       Tag(37, Concat({{4, 0, 0x00, 0x80, 0x80}, Str("Font1"), {0x40, 1}, Str(""), Str("hi\r")})),
       "ID=4 XMax=0 YMax=0 AutoSize=false ClassName=Font1 UseOutlines=false Height=320 Value[hi\r]", 9},
      {"DefineEditText of version 5: 8-bit text", 5,
       Tag(37, Concat({{5, 0, 0x00, 0x80, 0x00}, Str("x"), Str("caf\xE9")})),
       "ID=5 XMax=0 YMax=0 AutoSize=false UseOutlines=false Variable=x Value[caf\xC3\xA9]", 4},
      {"DefineEditText with an empty initial text", 6, Tag(37, Concat({{6, 0, 0x00, 0x80, 0x00}, Str(""), Str("")})),
       "ID=6 XMax=0 YMax=0 AutoSize=false UseOutlines=false Value", 4},
      {"DefineEditText of version 8 with the font class bit and the static bit", 8,
       Tag(37, Concat({{7, 0, 0x00, 0x00, 0x84}, Str("")})),
       "ID=7 XMax=0 YMax=0 AutoSize=false WasStatic=true UseOutlines=false OtherFlags=128", 4},
      {"CSMTextSettings", 8, Tag(74, {3, 0, 0x50, 0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0}),
       "ID=3 UseFlashType=1 GridFit=2 Thickness=1.5 Sharpness=-2", 8},
  });
}

// The initial text in its "Value" element: CDATA keeps markup, a text with
// "]]>" (two CDATA sections), carriage returns and UTF-8 come back as they were.
TEST(Texts, InitialTextComesBackExactly) {
  // "a]]>b" cannot sit in one CDATA section, and "\x01\x02" are control bytes, so each text tests
  // a different way the Value element must escape or split its content.
  const std::string texts[] = {"<p align=\"left\"><b>x</b> &amp;</p>", "a]]>b", "one\rtwo\r\n",
                               "\xE6\x97\xA5\xE6\x9C\xAC", "\x01\x02"};
  for (auto& text : texts) {
    SCOPED_TRACE(text);
    // In the flags, 0x80 of the first byte marks the initial text and 0x02 of the second the HTML
    // flag; the empty string is the variable name, read before the text.
    Bytes tag = Tag(37, Concat({{1, 0, 0x00, 0x80, 0x02}, Str(""), Str(text)}));
    // Version 8 keeps the text as UTF-8, so the Japanese and control bytes must pass unchanged.
    auto obj = ReadTag(tag, VersionContext(8));
    TXMLReadWriteSettings settings;
    pugi::xml_document doc;
    // The object goes to a document of its own and comes back from its root element; the whole
    // record, header included, must match.
    XmlNode el = TagDocument(doc, *obj, settings).document_element();
    EXPECT_EQ(TagFromElement(el, 8, settings), tag);
  }
}

// Each case writes an element under the given version and compares the body it gives, which shows
// how missing widths and flags are derived.
TEST(Texts, ReadingTextElements) {
  struct Case {
    const char* name;
    std::string xml;
    int version;
    // Traced for the first case: index 37 needs 6 unsigned bits and -300 needs 10 signed ones, so
    // the widths are 6 and 10, and 0x95 2C 0A D4 packs 37, 300, 2 and -300.
    Bytes body;  // what the element writes
  };
  // In the second case 0x88 is the record-type bit plus the font flag, set by the height alone
  // with font id 0; in the layout cases 0x20 of the second flag byte marks the layout and Leading
  // -1 is written FF FF.
  const Case cases[] = {
      {"widths are the largest the glyphs need",
       "<DefineText ID=\"1\" XMax=\"0\" YMax=\"0\"><TextRecord><Glyph Index=\"37\" Advance=\"300\"/>"
       "<Glyph Index=\"2\" Advance=\"-300\"/></TextRecord></DefineText>",
       5,
       {1, 0, 0x00, 0x00, 6, 10, 0x80, 2, 0x95, 0x2C, 0x0A, 0xD4, 0}},
      {"a height alone still marks the font",
       "<DefineText ID=\"1\" XMax=\"0\" YMax=\"0\"><TextRecord Height=\"240\"/></DefineText>",
       5,
       {1, 0, 0x00, 0x00, 0, 0, 0x88, 0, 0, 240, 0, 0, 0}},
      {"version 9: an empty class name gives no class",
       "<DefineEditText ID=\"2\" XMax=\"0\" YMax=\"0\" AutoSize=\"false\" UseOutlines=\"false\"/>",
       9,
       {2, 0, 0x00, 0x00, 0x00, 0}},
      {"version 9: a class name is written with its flag",
       "<DefineEditText ID=\"2\" XMax=\"0\" YMax=\"0\" AutoSize=\"false\" UseOutlines=\"false\" ClassName=\"C\" "
       "Height=\"20\"/>",
       9,
       {2, 0, 0x00, 0x00, 0x80, 'C', 0, 20, 0, 0}},
      {"version 8 never writes a class",
       "<DefineEditText ID=\"2\" XMax=\"0\" YMax=\"0\" AutoSize=\"false\" UseOutlines=\"false\" ClassName=\"C\"/>",
       8,
       {2, 0, 0x00, 0x00, 0x00, 0}},
      {"alignment names in any case, unknown ones as 255",
       "<DefineEditText ID=\"2\" XMax=\"0\" YMax=\"0\" AutoSize=\"false\" UseOutlines=\"false\"><Layout "
       "Align=\"cEnTeR\" "
       "LeftMargin=\"0\" RightMargin=\"0\" Indent=\"0\" Leading=\"-1\"/></DefineEditText>",
       8,
       {2, 0, 0x00, 0x00, 0x20, 2, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0}},
      {"unknown alignment name",
       "<DefineEditText ID=\"2\" XMax=\"0\" YMax=\"0\" AutoSize=\"false\" UseOutlines=\"false\"><Layout "
       "Align=\"middle\" "
       "LeftMargin=\"0\" RightMargin=\"0\" Indent=\"0\" Leading=\"0\"/></DefineEditText>",
       8,
       {2, 0, 0x00, 0x00, 0x20, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"plain text value",
       "<DefineEditText ID=\"2\" XMax=\"0\" YMax=\"0\" AutoSize=\"false\" UseOutlines=\"false\">"
       "<Value>a&lt;b</Value></DefineEditText>",
       6,
       {2, 0, 0x00, 0x80, 0x00, 0, 'a', '<', 'b', 0}},
  };
  // Each case gets new settings, so no state is carried from one element to the next.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    pugi::xml_document doc;
    LoadXmlString(doc, c.xml);
    TXMLReadWriteSettings settings;
    Bytes record = TagFromElement(doc.document_element(), c.version, settings);
    // Every body here is under 63 bytes, so the record has a 2-byte short header to skip.
    EXPECT_EQ(Bytes(record.begin() + 2, record.end()), c.body);
  }
}

// More glyphs than one record can count go on in records that change nothing else.
TEST(Texts, LongGlyphRunsAreSplit) {
  // 600 glyphs go into one record; the writer must split them, since one record counts at most
  // 255.
  TSWFDefineText text;
  TSWFTextRecord r;
  r.SetFontId(1);
  r.SetTextHeight(200);
  // Indexes stay below 50 and advances run 100 to 699, so the stored widths fit these values only.
  for (int i = 0; i < 600; ++i) r.GlyphEntries.push_back({uint16_t(i % 50), 100 + i});
  text.TextRecords.push_back(r);
  Bytes record = WriteTag(text);
  auto back = ReadTag(record, VersionContext(5));
  auto& t = dynamic_cast<TSWFDefineText&>(*back);
  // 600 glyphs split as 255 + 255 + 90.
  ASSERT_EQ(t.TextRecords.size(), 3u);
  EXPECT_EQ(t.TextRecords[0].GlyphEntries.size(), 255u);
  EXPECT_EQ(t.TextRecords[2].GlyphEntries.size(), 90u);
  EXPECT_TRUE(t.TextRecords[0].HasFont);
  // The records after the first set no flag, so they keep the first one's font, colour and
  // offsets.
  EXPECT_FALSE(t.TextRecords[1].HasFont || t.TextRecords[1].HasColor || t.TextRecords[1].HasXOffset ||
               t.TextRecords[1].HasYOffset);
  std::vector<int32_t> advances;
  for (auto& rec : t.TextRecords)
    for (auto& e : rec.GlyphEntries) advances.push_back(e.GlyphAdvance);
  ASSERT_EQ(advances.size(), 600u);
  EXPECT_EQ(advances[599], 699);
  // values grown past the stored widths widen the fields instead of losing bits
  t.TextRecords[2].GlyphEntries.back().GlyphIndex = 5000;
  auto again = ReadTag(WriteTag(t), VersionContext(5));
  EXPECT_EQ(dynamic_cast<TSWFDefineText&>(*again).TextRecords[2].GlyphEntries.back().GlyphIndex, 5000);
}

// Values another project's reader found in the same records.
TEST(Texts, AgreesWithAnotherReader) {
  // SampleTagRecord gives an empty record when the samples are not there, and then the test is
  // skipped.
  Bytes text = SampleTagRecord("define-text", "text1-hello-world");
  Bytes edit = SampleTagRecord("define-dynamic-text", "start");
  if (text.empty() || edit.empty()) GTEST_SKIP() << "no tag samples beside the checkout";

  auto t = ReadTag(text, VersionContext(8));
  auto& dt = dynamic_cast<TSWFDefineText&>(*t);
  EXPECT_EQ(dt.CharacterId, 2);
  EXPECT_EQ(dt.TextBounds.Rect(), (TRectLTRB{10, 78, 3710, 655}));
  ASSERT_EQ(dt.TextRecords.size(), 1u);
  auto& r = dt.TextRecords[0];
  EXPECT_EQ(r.FontId(), 1);
  EXPECT_EQ(r.TextHeight(), 600);
  EXPECT_EQ(r.YOffset(), 540);
  EXPECT_EQ(r.Color().RGBA(), 0xFFFF0000u);
  ASSERT_EQ(r.GlyphEntries.size(), 13u);
  EXPECT_EQ(r.GlyphEntries[0].GlyphIndex, 3);
  EXPECT_EQ(r.GlyphEntries[0].GlyphAdvance, 433);
  EXPECT_EQ(r.GlyphEntries[12].GlyphAdvance, 200);
  // Writing the decoded object must give the sample's body byte for byte, so every field read must
  // be written back too.
  EXPECT_EQ(WrittenBody(dt), RecordBody(text));

  auto e = ReadTag(edit, VersionContext(8));
  auto& de = dynamic_cast<TSWFDefineEditText&>(*e);
  // The edit text values are checked field by field against the same sample, then written back
  // like the text record.
  EXPECT_EQ(de.CharacterId, 3836);
  EXPECT_TRUE(de.ReadOnly && de.NoSelect && !de.WordWrap && !de.HTML && !de.UseOutlines && !de.WasStatic);
  EXPECT_EQ(de.FontID, 3805);
  EXPECT_EQ(de.FontHeight, 180);
  EXPECT_EQ(de.Align, 2);
  EXPECT_EQ(de.Leading, 40);
  EXPECT_EQ(de.InitialText, "START");
  EXPECT_EQ(WrittenBody(de), RecordBody(edit));
}

// Every case is read under version 9, which takes font classes, so only the damage decides whether
// a case fails.
TEST(Texts, DamagedBodiesFail) {
  const Bytes cases[] = {
      Tag(11, {1, 0, 0x00, 0x00, 40, 1, 0}),                // glyph field wider than 32 bits
      Tag(11, {1, 0, 0x00, 0x00, 8, 8, 0x80, 3, 1, 2}),     // entries past the body
      Tag(11, {1, 0, 0x00, 0x00, 0, 0, 0x80, 0}),           // no end byte
      Tag(33, {1, 0, 0x00, 0x00, 0, 0, 0x84, 1, 2, 3, 0}),  // colour cut short
      Tag(37, {1, 0, 0x00, 0x80, 0x00, 'v', 0}),            // initial text without its terminating zero
      Tag(37, {1, 0, 0x00, 0x01, 0x00, 2}),                 // font id cut short
      Tag(74, {1, 0, 0x40, 0, 0}),                          // settings cut short
  };
  // The trace prints the second header byte, which holds the upper bits of the tag code, to tell
  // the failing case.
  for (auto& tag : cases) EXPECT_THROW(ReadTag(tag, VersionContext(9)), EDecodeError) << int(tag[1]);
}

}  // namespace
