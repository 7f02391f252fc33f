// AVM1 action blocks: every case goes bytes -> object -> bytes and
// bytes -> object -> XML text -> object -> bytes, and its element must read as
// listed. Then hand-written XML (shared and missing labels, Push typing),
// byte-code mode, external action files, bad input and the corpus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "swf/actions.h"
#include "swf/registry.h"
#include "swf/stream.h"
#include "swf/xml.h"
#include "swf/xml_mapping.h"
#include "tests/swf/corpus_tags.h"
#include "tests/swf/tag_bytes.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::testing;

namespace {

// Writes only the tag's body, with no tag header, into a fresh buffer, so the result compares
// directly with the hex bodies in the cases below.
Bytes Body(TSWFObject& tag) {
  Bytes out;
  TBitsEngine w(out);
  tag.WriteTagBody(w);
  return out;
}

// Builds an empty tag of the kind `code` names and reads `body` into it. Code 59 gives a
// TSWFDoInitAction; any other code, including the default 12, gives a plain TSWFDoAction. With
// `parse` false the actions are not parsed, which is how the byte-code tests read their tags.
std::unique_ptr<TSWFDoAction> Read(const Bytes& body, int code = 12, bool parse = true) {
  std::unique_ptr<TSWFDoAction> tag;
  if (code == 59) tag = std::make_unique<TSWFDoInitAction>();
  else tag = std::make_unique<TSWFDoAction>();
  // The context goes on the tag before reading because ReadFromStream runs after it and must see
  // ParseActions as the caller chose.
  TTagContext ctx;
  ctx.ParseActions = parse;
  tag->SetContext(ctx);
  // The whole buffer is the body, so BodySize is its length. This is set before the read that
  // follows.
  tag->BodySize = uint32_t(body.size());
  TBitsEngine be(body.data(), body.size());
  tag->ReadFromStream(be);
  return tag;
}

// The tag's element as it is saved, the way a document is read back.
std::string ElementText(TSWFObject& tag, TXMLReadWriteSettings& settings, const char* name = "DoAction") {
  // The element is built in a document of its own and printed alone, without an XML declaration.
  // The text is indented and UTF-8, so the same tag always prints the same string and two prints
  // can be compared as text.
  auto doc = NewXmlDocument();
  XmlNode el = doc->append_child(name);
  tag.WriteToXML(el, settings);
  std::ostringstream os;
  el.print(os, "  ", pugi::format_indent, pugi::encoding_utf8);
  return os.str();
}

// The document of the tag's element, saved with its actions made as text
// on the way out (as a big document is) or as nodes of the tree; `nesting`
// elements between the root and the tag's.
std::string SavedText(TSWFObject& tag, TXMLReadWriteSettings& settings, bool asText, int nesting = 0) {
  // Each call gets its own temporary folder for the saved file.
  TempDir tmp("quorral_action_text");
  auto doc = NewXmlDocument();
  TDeferredText deferred;
  // `Context()` is shared state, so Deferred is set only for the one WriteToXML call. It is
  // cleared straight after, so later writes in this or other tests do not collect into this local
  // object. When `asText` is false, `deferred` stays unused and is passed to the save empty.
  Context().Deferred = asText ? &deferred : nullptr;
  XmlNode parent = doc->append_child("SWF");
  // With nesting 3 the DoAction sits three DefineSprite elements below the root. The pass-through
  // check below uses this to show that depth does not change the saved text.
  for (int i = 0; i < nesting; ++i) parent = parent.append_child("DefineSprite");
  tag.WriteToXML(parent.append_child("DoAction"), settings);
  Context().Deferred = nullptr;
  SaveXmlDocument(*doc, (tmp.path / "a.xml").string(), &deferred);
  return ReadFileText(tmp.path / "a.xml");
}

// Parses `xml`, reads its root element into a new tag and returns it. As in Read, code 59 gives a
// DoInitAction and anything else gives a DoAction. A bad document or a bad action surfaces as the
// exception the ReadFromXML call throws.
std::unique_ptr<TSWFDoAction> FromXml(const std::string& xml, TXMLReadWriteSettings& settings, int code = 12) {
  pugi::xml_document doc;
  LoadXmlString(doc, xml);
  std::unique_ptr<TSWFDoAction> tag;
  if (code == 59) tag = std::make_unique<TSWFDoInitAction>();
  else tag = std::make_unique<TSWFDoAction>();
  tag->ReadFromXML(doc.document_element(), settings);
  return tag;
}

// Child element names in order, with one attribute or text each where it tells the case.
std::string Outline(const std::string& xml) {
  pugi::xml_document doc;
  LoadXmlString(doc, xml);
  std::string s;
  for (XmlNode c : doc.document_element().children()) {
    if (c.type() != pugi::node_element) continue;
    if (!s.empty()) s += " ";
    s += c.name();
    for (auto a : c.attributes()) s += std::string("[") + a.name() + "=" + a.value() + "]";
    std::string t = NodeText(c);
    if (!t.empty()) s += "{" + t + "}";
    for (XmlNode v : c.children("Variable")) {
      s += "(";
      for (auto a : v.attributes()) s += std::string(a.name()) + "=" + a.value() + ";";
      s += NodeText(v) + ")";
    }
  }
  return s;
}

// One row of the parameterized test. `name` becomes the gtest case name, so it must be a unique
// identifier-like string.
struct Case {
  const char* name;
  const char* body;     // DoAction body, hex
  const char* outline;  // Outline() of the element
};

// Each row's body must survive both round trips byte for byte, and its element must have exactly
// the outline shown. The rows with an empty outline are the bodies that hold no actions at all.
const Case kCases[] = {
    {"PlayStopEnd", "06 07 00", "Play Stop"},
    {"CallHasAZeroLength", "9E 00 00 00", "Call"},
    {"IfOverAFiveByteAction", "9D 02 00 05 00 81 02 00 01 00 00",
     "If[Label=label 1] GotoFrame[Frame=1] Offset[Label=label 1]"},
    {"BackwardJumpToTheFirstAction", "06 99 02 00 FA FF 00", "Offset[Label=label 1] Play Jump[Label=label 1]"},
    {"JumpIntoAnActionStaysByteCode", "99 02 00 03 00 81 02 00 01 00 00", "ByteCode{99020003008102000100}"},
    {"JumpPastTheEndByteStaysByteCode", "99 02 00 01 00 00", "ByteCode{9902000100}"},
    {"TwoJumpsShareOneLabel", "99 02 00 0A 00 99 02 00 05 00 81 02 00 01 00 07 00",
     "Jump[Label=label 1] Jump[Label=label 1] GotoFrame[Frame=1] Offset[Label=label 1] Stop"},
    {"UnknownCodeCountsItsOwnBytes", "99 02 00 01 00 02 06 00",
     "Jump[Label=label 1] ByteCode{02} Offset[Label=label 1] Play"},
    {"CodeFFInAFileIsJunk", "FF 01 00 AA 06 00", "ByteCode{FF0100AA} Play"},
    {"CodeFEInAFileIsJunk", "FE 00 00 06 00", "ByteCode{FE0000} Play"},
    {"PaddingInsideARecordKeepsTheRecord", "81 03 00 01 00 00 06 00", "ByteCode{810300010000} Play"},
    {"WaitForFrame2KeepsItsSkipCount", "8D 01 00 03 00", "WaitForFrame2[SkipCount=3]"},
    {"BytesAfterTheEndByte", "06 00 07 00", "ByteCode{060007}"},
    {"NoEndByte", "06 07", "Play Stop"},
    {"EmptyBody", "", ""},
    // cut from a test movie whose block ends without an End byte
    {"CorpusBlockWithoutEndByte", "96 12 00 00 61 00 00 62 00 00 63 00 06 00 00 F0 41 00 00 10 00 42 26 26 26 26",
     "Push(Type=str;a)(Type=str;b)(Type=str;c)(Type=double;4294967297) InitArray Trace Trace Trace Trace"},
    {"TryCatchFinally", "8F 09 00 03 01 00 01 00 01 00 65 00 06 07 08 00",
     "Try[Catch=e][TryLabel=Try 1][CatchLabel=Catch 1][FinallyLabel=Finally 1] Play Offset[Label=Try 1] Stop "
     "Offset[Label=Catch 1] ToggleQuality Offset[Label=Finally 1]"},
    {"TryCatchInRegisterWithoutFinally", "8F 08 00 05 01 00 01 00 00 00 02 06 07 00",
     "Try[Catch=2][TryLabel=Try 1][CatchLabel=Catch 1] Play Offset[Label=Try 1] Stop Offset[Label=Catch 1]"},
    {"TryWithAnEmptyTryBlock", "8F 09 00 01 00 00 01 00 00 00 65 00 06 00",
     "Try[Catch=e][CatchLabel=Catch 1] Play Offset[Label=Catch 1]"},
    {"LabelsAndTriesShareOneCounter", "99 02 00 00 00 9D 02 00 0C 00 8F 09 00 01 01 00 00 00 00 00 65 00 06 00",
     "Jump If[Label=label 1] Try[Catch=e][TryLabel=Try 2][CatchLabel=] Offset[Label=label 1] Play Offset[Label=Try 2]"},
    {"DefineFunctionBody", "9B 0A 00 66 00 02 00 61 00 62 00 01 00 3E 00",
     "DefineFunction[Name=f][Label=label 1](a)(b) Return Offset[Label=label 1]"},
    {"DefineFunction2", "8E 0F 00 66 00 02 00 03 2A 01 01 78 00 02 79 00 01 00 3E 00",
     "DefineFunction2[Name=f][RegisterCount=3][Label=label 1][SuppressSuper=true][SuppressArguments=true]"
     "[SuppressThis=true][PreloadGlobal=true](Register=1;x)(Register=2;y) Return Offset[Label=label 1]"},
    {"DefineFunction2ReservedBits", "8E 08 00 00 00 00 00 80 80 00 00 00",
     "DefineFunction2[Name=][RegisterCount=0][PreloadParent=true][ReservedFlags=64]"},
    {"WithBlock", "94 02 00 01 00 07 00", "With[Label=label 1] Stop Offset[Label=label 1]"},
    {"GetURL2AllMethods", "9A 01 00 03 9A 01 00 C2 9A 01 00 01 00",
     "GetURL2[Method=3][LoadTargetFlag=false][LoadVariablesFlag=false] "
     "GetURL2[Method=POST][LoadTargetFlag=true][LoadVariablesFlag=true] "
     "GetURL2[Method=GET][LoadTargetFlag=false][LoadVariablesFlag=false]"},
    {"GotoFrame2", "9F 03 00 03 05 00 9F 01 00 00 00", "GotoFrame2[PlayFlag=true][SceneBias=5] GotoFrame2[PlayFlag=false]"},
    {"Strings", "83 06 00 61 E9 00 5F 62 00 8B 02 00 74 00 8C 03 00 0D 0D 00 00",
     "GetURL[URL=a\xC3\xA9][Target=_b] SetTarget[TargetName=t] GoToLabel[Label=\r\r]"},
    {"EscapedStrings", "83 09 00 61 3C 26 22 3E 01 00 74 00 96 04 00 00 3C 26 00 00",
     "GetURL[URL=a<&\">\xEF\x9C\x81][Target=t] Push(Type=str;<&)"},
    {"SimpleRecords", "87 01 00 04 8A 03 00 07 00 02 81 02 00 FF FF 00",
     "StoreRegister[RegisterNumber=4] WaitForFrame[Frame=7][SkipCount=2] GotoFrame[Frame=65535]"},
    {"PushEveryType",
     "96 2C 00 00 61 00 01 00 00 C0 3F 02 03 04 07 05 01 06 00 00 F8 3F 00 00 00 00 07 FE FF FF FF 08 09 09 34 12 "
     "05 00 06 00 00 00 80 00 00 00 00 00",
     "Push(Type=str;a)(Type=float;1.5)(Type=null;)(Type=undef;)(Type=reg;7)(Type=bool;true)(Type=double;1.5)"
     "(Type=int;-2)(Type=const8;9)(Type=const16;4660)(Type=bool;false)(Type=double;-0)"},
    {"PushNaNAndInfinities", "96 17 00 06 00 00 F8 7F 00 00 00 00 06 00 00 F0 FF 00 00 00 00 01 00 00 80 7F 00",
     "Push(Type=double;NaN)(Type=double;-Infinity)(Type=float;Infinity)"},
    {"PushBlankAndCRStrings", "96 09 00 00 20 00 00 0D 0D 00 00 00 00", "Push(Type=str; )(Type=str;\r\r)(Type=str;)"},
    {"PushNaNPayloadStaysByteCode", "96 09 00 06 01 00 F8 7F 00 00 00 00 06 00", "ByteCode{960900060100F87F00000000} Play"},
    {"PushBooleanTwoStaysByteCode", "96 02 00 05 02 00", "ByteCode{9602000502}"},
    {"PushUnknownTypeStaysARecord", "96 02 00 0A 00 06 00", "ByteCode{9602000A00} Play"},
    {"ConstantPoolTwoLineFeeds", "88 08 00 01 00 61 0A 62 0A 63 00 00",
     "ConstantPool(sp=true;a#$Ab\nc)"},
    {"ConstantPoolTwoCRsAndPlain", "88 0A 00 02 00 61 0D 62 0D 63 00 78 00 00",
     "ConstantPool(sp=true;a#$Db\rc)(x)"},
    {"ConstantPoolLiteralEscapeStaysByteCode", "88 08 00 01 00 23 24 41 0A 78 00 00", "ByteCode{88080001002324410A7800}"},
    {"ConstantPoolCountBeyondRecord", "88 04 00 05 00 61 00 06 00", "ByteCode{88040005006100} Play"},
    {"ActionLengthPastTheBody", "06 96 FF 00 00 61 00", "ByteCode{0696FF000061}"},
    {"StringWithoutZero", "8B 02 00 61 62 06 00", "ByteCode{8B02006162} Play"},
    {"EndByteAlone", "00", ""},
    {"EmptyPushes", "96 00 00 07 96 00 00", "Push Stop Push"},
    {"UnknownCodeBetweenPushes", "96 05 00 07 01 00 00 00 02 96 05 00 07 02 00 00 00 00", "Push(Type=int;1) ByteCode{02} Push(Type=int;2)"},
    {"PushStringsOfEveryKind", "96 13 00 00 E9 41 00 00 3C 26 22 3E 00 00 01 09 00 00 20 0A 20 00 26 00",
     "Push(Type=str;\xC3\xA9" "A)(Type=str;<&\">)(Type=str;\xEF\x9C\x81\t)(Type=str; \n ) Trace"},
    {"PushPastItsRecord", "96 04 00 07 01 00 00 00", "ByteCode{96040007010000}"},
    {"PushStringPastItsRecord", "96 02 00 00 61 07 00", "ByteCode{9602000061} Stop"},
};

class ActionCases : public ::testing::TestWithParam<Case> {};

// Checks one body of kCases through every path: binary, element text, saved document with and
// without deferred text, pass-through streaming, and a movie built from the saved text.
TEST_P(ActionCases, BytesAndXmlGiveTheSameBytes) {
  const Case& c = GetParam();
  Bytes body = Hex(c.body);
  auto tag = Read(body);
  // A binary read then write must return the exact input, including bodies the outline shows kept
  // as ByteCode.
  EXPECT_EQ(ToHex(Body(*tag)), ToHex(body)) << "binary round trip";
  TXMLReadWriteSettings settings;
  std::string xml = ElementText(*tag, settings);
  std::string outline = Outline(xml);
  EXPECT_EQ(outline, c.outline) << xml;
  auto back = FromXml(xml, settings);
  // The tag read back from the element text must write the original body.
  EXPECT_EQ(ToHex(Body(*back)), ToHex(body)) << xml;
  // and the document it gives reads the same again
  EXPECT_EQ(ElementText(*back, settings), xml);
  // The deferred-text path must produce the same saved document as writing the actions as tree
  // nodes.
  EXPECT_EQ(SavedText(*tag, settings, true), SavedText(*tag, settings, false));

  // while a movie streams, a plain block passes as its bytes: the same text,
  // and read back from that text the same body as through the tree
  Context().ActionsPassThrough = true;
  auto passed = Read(body);
  std::string saved = SavedText(*passed, settings, true);
  // The flag is cleared before any assertion, because the ASSERT_TRUE below can leave the test
  // early. If the flag were still on, it would leak into later tests.
  Context().ActionsPassThrough = false;
  EXPECT_EQ(saved, SavedText(*tag, settings, true));
  // The comparison also holds with the tag nested three sprites deep.
  EXPECT_EQ(SavedText(*passed, settings, true, 3), SavedText(*tag, settings, true, 3));
  EXPECT_EQ(ToHex(Body(*passed)), ToHex(body));
  // The passed-through tag must report the same minimum version as the parsed one, though it never
  // built action objects.
  EXPECT_EQ(passed->MinVersion(), tag->MinVersion());
  // SavedText writes a bare `<SWF>` root, so the literal tag is found and swapped for one carrying
  // movie attributes. That lets BuildFromXML treat the text as a movie. If the tag were absent,
  // `find` would give npos and `replace` would throw std::out_of_range.
  saved.replace(saved.find("<SWF>"), 5, "<SWF XMax=\"200\" YMax=\"200\" FPS=\"12\" Version=\"8\" SystemCoord=\"Twips\">");
  TempDir dir("quorral_action_pass");
  fs::path file = dir.path / "movie.xml";
  // Binary mode writes the saved bytes unchanged, with no line-ending translation.
  std::ofstream(file, std::ios::binary) << saved;
  TSWFStreamReader r;
  ASSERT_TRUE(r.BuildFromXML(file.string())) << saved;
  // Building the movie in pieces from the file must give the same body stream as reading the whole
  // document as a tree.
  EXPECT_EQ(ToHex(r.BodyStream()), ToHex(ReadDocument(saved).body)) << saved;
}

// Each instance is named by its row's `name`, so a failure names the case.
INSTANTIATE_TEST_SUITE_P(Bodies, ActionCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ActionLists, DoInitActionCarriesItsSpriteId) {
  Bytes body = Hex("05 00 9D 02 00 01 00 06 00");
  auto tag = Read(body, 59);
  EXPECT_EQ(static_cast<TSWFDoInitAction&>(*tag).SpriteID, 5);
  EXPECT_EQ(ToHex(Body(*tag)), ToHex(body));
  TXMLReadWriteSettings s;
  std::string xml = ElementText(*tag, s, "DoInitAction");
  // The sprite id is written as the element's ID attribute.
  EXPECT_NE(xml.find("ID=\"5\""), std::string::npos);
  EXPECT_EQ(ToHex(Body(*FromXml(xml, s, 59))), ToHex(body));
  // DoInitAction reports a minimum version of 6 for this body.
  EXPECT_EQ(tag->MinVersion(), 6);
}

// ---------------------------------------------------------------- hand-written XML

Bytes BodyOf(const std::string& xml) {
  // Uses default settings, so the hand-written tests below see no external files and no byte-code
  // mode.
  TXMLReadWriteSettings s;
  return Body(*FromXml(xml, s));
}

// Label lookup ignores case: "OUT" reaches the marker "out" and "Top" reaches "top". So three
// branches share two markers.
TEST(ActionXml, AnyNumberOfBranchesMayNameOneLabel) {
  // a loop with break and continue: two jumps forward to "out", one back to "top"
  Bytes b = BodyOf(R"(<DoAction>
      <Offset Label="top"/>
      <Push><Variable Type="bool">true</Variable></Push>
      <If Label="OUT"/>
      <Jump Label="out"/>
      <Jump Label="Top"/>
      <Offset Label="out"/>
      <Stop/>
    </DoAction>)");
  // Push 0..5, If 5..10 -> "out" at 20: +10; Jump 10..15 -> +5; Jump 15..20 back to 0: -20
  EXPECT_EQ(ToHex(b), "9602000501" "9D02000A00" "9902000500" "990200ECFF" "0700");
}

TEST(ActionXml, AMissingLabelIsAnErrorOfTheElement) {
  // Every form of an unknown label is rejected while the XML is read: a branch, a function's end
  // label and a Try's label. No bytes need to be written for the throw.
  for (const char* xml : {R"(<DoAction><Jump Label="nowhere"/></DoAction>)",
                          R"(<DoAction><DefineFunction Name="f" Label="gone"/></DoAction>)",
                          R"(<DoAction><Try TryLabel="x"/></DoAction>)"}) {
    TXMLReadWriteSettings s;
    EXPECT_THROW(FromXml(xml, s), EConvertError) << xml;
  }
}

// An If with no Label attribute is not covered here, only Jump and With.
TEST(ActionXml, EmptyLabelsAndOldErrorLabels) {
  // no label: offset 0; the text older documents wrote for a branch into an action: that offset
  EXPECT_EQ(ToHex(BodyOf(R"(<DoAction><Jump/><If Label="Error Size offset: -3"/><With/></DoAction>)")),
            "9902000000" "9D0200FDFF" "9402000000" "00");
}

TEST(ActionXml, ALabelPlacedTwiceIsAnError) {
  // Label names ignore case, so "a" and "A" name one label. The second marker therefore places it
  // twice.
  TXMLReadWriteSettings s;
  EXPECT_THROW(FromXml(R"(<DoAction><Jump Label="a"/><Offset Label="a"/><Offset Label="A"/></DoAction>)", s),
               EConvertError);
}

TEST(ActionXml, BranchesThatDoNotFitAreErrors) {
  // Each Play is one byte, so 33000 of them put the marker 33000 bytes past the jump. That is more
  // than the 32767 a signed 16-bit offset can reach.
  std::string far = "<DoAction><Jump Label=\"a\"/>";
  for (int i = 0; i < 33000; ++i) far += "<Play/>";
  far += "<Offset Label=\"a\"/></DoAction>";
  TXMLReadWriteSettings s;
  // The distance is known only when bytes are written. So reading succeeds and the throw comes
  // from Body.
  auto tag = FromXml(far, s);
  EXPECT_THROW(Body(*tag), EConvertError);
  // a function end before the function cannot be a size
  auto back = FromXml(R"(<DoAction><Offset Label="a"/><DefineFunction Name="f" Label="a"/></DoAction>)", s);
  EXPECT_THROW(Body(*back), EConvertError);
}

TEST(ActionXml, UntypedPushValuesAreTypedByTheirText) {
  // The four untyped texts get four different types. The record length 0x15 in the expected bytes
  // is 21 = 5 + 9 + 2 + 5, one group for each value.
  Bytes b = BodyOf(R"(<DoAction><Push>
      <Variable>12</Variable><Variable>1.5</Variable><Variable>TRUE</Variable><Variable>abc</Variable>
    </Push></DoAction>)");
  EXPECT_EQ(ToHex(b), "961500" "070C000000" "060000F83F00000000" "0501" "0061626300" "00");
}

TEST(ActionXml, PushTypeNamesAndBadValues) {
  // Type names ignore case. 258 is 0x0102, written low byte first as "02 01" after the type byte.
  EXPECT_EQ(ToHex(BodyOf(R"(<DoAction><Push><Variable Type="CONST16">258</Variable></Push></DoAction>)")),
            "960300090201" "00");
  // Each of these must throw EConvertError while the XML is read: an unknown type name, a register
  // of 256, a double that is not a number, and three actions whose given attributes are not
  // enough.
  for (const char* xml : {R"(<DoAction><Push><Variable Type="word">1</Variable></Push></DoAction>)",
                          R"(<DoAction><Push><Variable Type="reg">256</Variable></Push></DoAction>)",
                          R"(<DoAction><Push><Variable Type="double">x</Variable></Push></DoAction>)",
                          R"(<DoAction><GotoFrame/></DoAction>)",
                          R"(<DoAction><DefineFunction2 Name="f"/></DoAction>)",
                          R"(<DoAction><GetURL2 Method="GET"/></DoAction>)"}) {
    TXMLReadWriteSettings s;
    EXPECT_THROW(FromXml(xml, s), EConvertError) << xml;
  }
}

TEST(ActionXml, BuilderValuesAreTypedByKind) {
  TPushValueInfo v;
  auto typeOf = [&v](const TPushValueInfo::TValue& value) {
    v.SetValue(value);
    return int(v.ValueType);
  };
  EXPECT_EQ(typeOf(std::monostate()), 3);
  EXPECT_EQ(typeOf(nullptr), 2);
  EXPECT_EQ(typeOf(int32_t(1)), 7);
  EXPECT_EQ(typeOf(1.5f), 1);
  EXPECT_EQ(typeOf(2.5), 6);
  EXPECT_EQ(typeOf(true), 5);
  // The strings "FlashVar_undefined" and "FlashVar_null" are matched as names and give the
  // undefined and null types, not string. For the null one the stored value becomes the text
  // "null".
  EXPECT_EQ(typeOf(std::string("FlashVar_undefined")), 3);
  EXPECT_EQ(typeOf(std::string("FlashVar_null")), 2);
  EXPECT_EQ(std::get<std::string>(v.Value), "null");
  EXPECT_EQ(typeOf(std::string("x")), 0);
  EXPECT_EQ(std::get<std::string>(v.Value), "x");
}

TEST(ActionXml, UnknownElementsAreSkippedAndNamesIgnoreCase) {
  // `<play/>` and `<STOP/>` match Play and Stop. `<Nonsense/>` adds nothing, so the body holds
  // only those two codes and the End byte.
  EXPECT_EQ(ToHex(BodyOf(R"(<DoAction><play/><Nonsense/><STOP/></DoAction>)")), "060700");
}

TEST(ActionXml, MinVersionFollowsTheActions) {
  TXMLReadWriteSettings s;
  // The required version rises with the actions and Push types used, from 3 for Play alone to 7
  // for Extends.
  EXPECT_EQ(FromXml("<DoAction><Play/></DoAction>", s)->MinVersion(), 3);
  EXPECT_EQ(FromXml("<DoAction><Push><Variable Type=\"str\">a</Variable></Push></DoAction>", s)->MinVersion(), 4);
  EXPECT_EQ(FromXml("<DoAction><Push><Variable Type=\"reg\">1</Variable></Push></DoAction>", s)->MinVersion(), 5);
  EXPECT_EQ(FromXml("<DoAction><FSCommand2/><StrictEquals/></DoAction>", s)->MinVersion(), 6);
  EXPECT_EQ(FromXml("<DoAction><Extends/></DoAction>", s)->MinVersion(), 7);
}

// ---------------------------------------------------------------- byte code mode, external files

TEST(ActionModes, ByteCodeModeKeepsTheBodyWithoutTheEndByte) {
  Bytes body = Hex("9D 02 00 05 00 81 02 00 01 00 00");
  // Parsing is off, so the body stays as one block of bytes.
  auto tag = Read(body, 12, false);
  TXMLReadWriteSettings s;
  // The expected outline is the body without its final End byte. Writing back adds it again, which
  // gives the original body.
  s.ActionsAsByteCode = true;
  std::string xml = ElementText(*tag, s);
  EXPECT_EQ(Outline(xml), "ByteCode{9D020005008102000100}");
  EXPECT_EQ(ToHex(Body(*FromXml(xml, s))), ToHex(body));
}

TEST(ActionModes, ExternalFilesHoldByteCodeOrAnXmlFragment) {
  TempDir tmp("quorral_actions_ext");
  Bytes body = Hex("05 00 96 04 00 00 C3 A9 00 9D 02 00 01 00 06 00");
  // Runs once with byte code and once with an XML fragment. Actions are parsed only in the
  // fragment round, so the byte-code round keeps them unparsed as in Read.
  for (bool bytecode : {true, false}) {
    TXMLReadWriteSettings s;
    s.SetBaseFolder(tmp.path.string());
    // Only actions are sent to external files, each placed under the base folder.
    s.ExternalKinds = 1 << mkActions;
    s.ActionsAsByteCode = bytecode;
    auto tag = Read(body, 59, !bytecode);
    std::string xml = ElementText(*tag, s, "DoInitAction");
    pugi::xml_document doc;
    LoadXmlString(doc, xml);
    XmlNode el = doc.document_element();
    // The element keeps only attributes: File names the written file and FileType tells which form
    // it holds.
    EXPECT_FALSE(el.first_child()) << "the actions went to the file: " << xml;
    EXPECT_STREQ(el.attribute("FileType").value(), bytecode ? "bytecode" : "AC");
    fs::path file = tmp.path / el.attribute("File").value();
    ASSERT_TRUE(fs::exists(file)) << file;
    std::ifstream in(file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytecode) {
      // The file holds the actions only, without the two sprite-id bytes in front and without the
      // final End byte.
      EXPECT_EQ(ToHex(Bytes(content.begin(), content.end())), "96040000C3A9009D0200010006");
    } else {
      // The fragment starts with an XML declaration ended by CR LF.
      EXPECT_EQ(content.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", 0), 0u);
      // the string bytes C3 A9 are two code-page characters, written as UTF-8
      EXPECT_NE(content.find("\xC3\x83\xC2\xA9"), std::string::npos) << content;
    }
    // Reading the element back loads the file named by File, relative to the same base folder, and
    // must rebuild the whole body.
    EXPECT_EQ(ToHex(Body(*FromXml(xml, s, 59))), ToHex(body));
  }
}

TEST(ActionModes, AMissingExternalFileFallsBackToTheChildren) {
  TXMLReadWriteSettings s;
  s.SetBaseFolder(fs::temp_directory_path().string());
  // The named file does not exist in the temporary folder, so the `<Stop/>` child is read instead.
  // It gives Stop plus End.
  EXPECT_EQ(ToHex(Body(*FromXml(R"(<DoAction File="no-such-actions.dat"><Stop/></DoAction>)", s))), "0700");
}

// ---------------------------------------------------------------- list operations

TEST(ActionLists, CopyKeepsSharedLabelsOnTheCopiedMarkers) {
  TXMLReadWriteSettings s;
  // Jump and If share the label "a", so both point at the one marker.
  auto tag = FromXml(R"(<DoAction><Jump Label="a"/><If Label="a"/><Play/><Offset Label="a"/><Stop/></DoAction>)", s);
  TSWFDoAction copy;
  // Assign makes the copy take its own actions, with both branches tied to the copy's marker.
  copy.Assign(*tag);
  Bytes expected = Body(*tag);
  // The original is destroyed before the copy is written. Any branch still tied to the original's
  // marker would then point at freed memory.
  tag.reset();  // the copy must not point into the original
  EXPECT_EQ(ToHex(Body(copy)), ToHex(expected));
  // moving the copy's marker moves both of its branches
  auto& items = copy.Actions.Items;
  // Items 2 and 3 are Play and the marker, so the marker now follows If. With Jump at 0..5 and If
  // at 5..10, the marker sits at 10: Jump gets +5 and If gets 0, as expected.
  std::swap(items[2], items[3]);
  EXPECT_EQ(ToHex(Body(copy)), "9902000500" "9D02000000" "06" "07" "00");
}

TEST(ActionLists, FindActionListEndSkipsRecordData) {
  // a 0 inside Push data is not an End byte; the position is left alone
  Bytes b = Hex("96 02 00 00 00 00 06 00 FF");
  TBitsEngine be(b.data(), b.size());
  be.Skip(0);
  EXPECT_EQ(FindActionListEnd(be), 8u);
  EXPECT_EQ(be.Position(), 0u);
  Bytes cut = Hex("06 96 09");  // a length word cut off
  TBitsEngine be2(cut.data(), cut.size());
  // When a length word runs past the data, the end is reported as the full size.
  EXPECT_EQ(FindActionListEnd(be2), cut.size());
}

TEST(ActionLists, RegistryMakesActionsByCode) {
  // Code 0x01 has no action. 0xFE makes a raw byte-code action and 0xFF makes an offset marker,
  // the two objects the outlines show as ByteCode and Offset.
  EXPECT_EQ(CreateAction(0x01), nullptr);
  EXPECT_NE(dynamic_cast<TSWFActionByteCode*>(CreateAction(0xFE).get()), nullptr);
  EXPECT_NE(dynamic_cast<TSWFOffsetMarker*>(CreateAction(0xFF).get()), nullptr);
  // Each row of the action table must create an action whose code is that row's code.
  for (auto& row : ActionTable()) {
    auto a = CreateAction(row.Code);
    ASSERT_NE(a, nullptr) << row.Name;
    EXPECT_EQ(a->ActionCode, row.Code) << row.Name;
  }
  EXPECT_EQ(CreateAction(0x2D)->MinVersion(), 4);
  EXPECT_EQ(CreateAction(0x69)->MinVersion(), 7);
  EXPECT_EQ(CreateAction(0x55)->MinVersion(), 6);
}

TEST(ActionLists, CorruptBodiesNeverFailTheTag) {
  // every prefix of a block with all kinds of records decodes and writes back exactly
  Bytes full = Hex("8E 10 00 66 00 01 00 03 2A 01 01 78 00 02 79 00 01 00 3E"
                   "8F 09 00 03 01 00 01 00 01 00 65 00 06 07 08 88 08 00 01 00 61 0A 62 0A 63 00"
                   "96 0B 00 06 00 00 F8 3F 00 00 00 00 07 01 99 02 00 E0 FF 00");
  // Every prefix is tried, from the empty body (n = 0) up to the full block. The cast is needed
  // because iterator arithmetic takes a signed difference.
  for (size_t n = 0; n <= full.size(); ++n) {
    Bytes body(full.begin(), full.begin() + ptrdiff_t(n));
    std::unique_ptr<TSWFDoAction> tag;
    // A cut record must not make reading throw. Whatever cannot be parsed is kept so that it
    // writes back exactly.
    ASSERT_NO_THROW(tag = Read(body)) << n;
    EXPECT_EQ(ToHex(Body(*tag)), ToHex(body)) << n;
    TXMLReadWriteSettings s;
    // The same prefix must also survive the XML round trip.
    EXPECT_EQ(ToHex(Body(*FromXml(ElementText(*tag, s), s))), ToHex(body)) << n;
  }
}

// ---------------------------------------------------------------- corpus

TEST(ActionCorpus, EveryActionTagDecodes) {
  // `decoded` counts the tags read as action lists, `raw` the ones that came back as
  // TSWFByteCodeTag, and `byteCode` the lists kept as one block.
  int decoded = 0;
  std::vector<std::string> raw, byteCode;
  // Codes 12 and 59 are the DoAction and DoInitAction codes, as in Read.
  bool any = ForEachCorpusTag({12, 59}, true, [&](const CorpusTag& t) {
    if (auto* bt = dynamic_cast<TSWFByteCodeTag*>(t.object)) {
      raw.push_back(t.Where() + ": " + bt->Description);
      return;
    }
    ++decoded;
    // Any tag that did not fall back to raw is read as a TSWFDoAction. DoInitAction is one too, as
    // Read's return type shows.
    auto& list = static_cast<TSWFDoAction&>(*t.object).Actions;
    // blocks that only byte code can carry exactly (branches into actions, code after End)
    if (list.Irregular || (list.Count() == 1 && list[0].ActionCode == 0xFE))
      byteCode.push_back(t.Where() + (list.Irregular ? " (branch off an action boundary)" : " (not a plain list)"));
  });
  // ForEachCorpusTag reports whether any corpus was found. Without one the test skips instead of
  // failing.
  if (!any) GTEST_SKIP() << "no corpus beside the checkout";
  std::string text;
  for (auto& s : raw) text += "  " + s + "\n";
  // Any tag that fell back to raw fails the test, with its location and description listed.
  EXPECT_TRUE(raw.empty()) << raw.size() << " action tag(s) fell back to raw:\n" << text;
  EXPECT_GT(decoded, 0);
  // Prints a summary of the counts and then each list kept as one byte-code block.
  std::cout << "[ corpus   ] " << decoded << " action tags decoded, " << byteCode.size()
            << " kept as one byte-code block, " << raw.size() << " raw\n";
  for (auto& s : byteCode) std::cout << "[ corpus   ]   " << s << "\n";
}

}  // namespace

// ---------------------------------------------------------------- lists read from the text

std::string ReplaceText(std::string s, const std::string& from, const std::string& to) {
  // Replaces only the first match. A pattern that is not found is reported as a failure, and the
  // text is returned unchanged. So an edit that no longer matches the base document cannot pass
  // silently.
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// The document read as a tree, as a loaded file (which may keep runs out of
// its tree) and in pieces as the command line builds a movie: one movie, or
// one error.
void ExpectReadAlike(const std::string& doc, const fs::path& file) {
  // The error strings stay empty when a read succeeds, so equal strings mean both succeeded or
  // both failed with the same message.
  std::string treeError, textError, piecesError;
  TDocumentRead tree, text;
  try {
    tree = ReadDocument(doc);
  } catch (const std::exception& e) {
    treeError = e.what();
  }
  try {
    // The second read is given the file path, which is what lets a loaded document keep action
    // runs out of its tree.
    text = ReadDocument(doc, &file);
  } catch (const std::exception& e) {
    textError = e.what();
  }
  EXPECT_EQ(textError, treeError);
  // Compares the two results; it is run even when both reads threw.
  ExpectSameRead(text, tree);
  Bytes pieces;
  try {
    TSWFStreamReader r;
    // The pieces build reads the file at `file`. When BuildFromXML returns false, `pieces` stays
    // empty.
    if (r.BuildFromXML(file.string())) pieces = r.BodyStream();
  } catch (const std::exception& e) {
    piecesError = e.what();
  }
  // The pieces build must fail with the tree's message or not at all.
  EXPECT_EQ(piecesError, treeError);
  // When the tree read threw, `tree.body` is empty, so the pieces must be empty too.
  EXPECT_TRUE(pieces == tree.body);
}

// A loaded document keeps the content of action lists out of its tree when it
// has the form the text reader takes; read either way, it gives one movie.
TEST(ActionBigDocuments, ListsReadFromTheTextAsFromTheTree) {
  // Holds a DoAction using most kinds of actions and values, plus two action lists inside
  // EventActions.
  const std::string saved = R"(<?xml version="1.0" encoding="UTF-8"?>
<SWF XMax="11000" YMax="8000" FPS="24" Version="8" SystemCoord="Twips">
  <DoAction>
    <ConstantPool>
      <Variable>a</Variable>
      <Variable sp="true">b#$Ac</Variable>
      <Variable><![CDATA[ ]]></Variable>
    </ConstantPool>
    <Push>
      <Variable Type="str">x &lt; y &amp;&amp; z &gt; "w"</Variable>
      <Variable Type="int">7</Variable>
      <Variable Type="double">1.5</Variable>
      <Variable Type="str"><![CDATA[  ]]></Variable>
      <Variable Type="str" />
      <Variable>untyped</Variable>
    </Push>
    <DefineFunction2 Name="f" RegisterCount="3" Label="label 1" PreloadThis="true">
      <Variable Register="1">p</Variable>
    </DefineFunction2>
    <Push>
      <Variable Type="reg">1</Variable>
    </Push>
    <Return />
    <Offset Label="label 1" />
    <DefineFunction Name="g" Label="label 2">
      <Variable>q</Variable>
    </DefineFunction>
    <Offset Label="label 2" />
    <GetURL URL="http://example.com/?a=1" Target="_blank" />
    <If Label="label 3" />
    <GotoFrame2 PlayFlag="true" SceneBias="2" />
    <Offset Label="label 3" />
    <ByteCode>0700</ByteCode>
    <Stop />
  </DoAction>
  <DefineButton2 ID="1" TrackAsMenu="false">
    <EventActions>
      <Actions Event="OverUpToOverDown">
        <Push>
          <Variable Type="str">pressed</Variable>
        </Push>
        <Trace />
      </Actions>
    </EventActions>
  </DefineButton2>
  <PlaceObject2 ID="1" Depth="1">
    <Matrix X="20" Y="20" />
    <EventActions>
      <Actions Event="Initialize">
        <Push>
          <Variable Type="str">ready</Variable>
        </Push>
        <Trace />
      </Actions>
    </EventActions>
  </PlaceObject2>
  <ShowFrame />
</SWF>
)";
  // The integer variable that several edits below replace or surround.
  const std::string seven = "<Variable Type=\"int\">7</Variable>";
  struct Case {
    const char* what;
    std::string doc;
    // True when this document's DoAction list must be kept as a text run after loading.
    bool text;  // the DoAction's list read from the text
  };
  // Each edit changes only the DoAction. The true rows are forms kept as text runs. The false rows
  // are comments, instructions, text beside elements, elements inside values, references in
  // attributes, characters past 127 and single quotes. Whichever form, the three reads must agree.
  std::vector<Case> cases = {
      {"as saved", saved, true},
      {"tabs, CR LF, no white space, spaces in tags",
       ReplaceText(ReplaceText(saved, "\n    <Return />\n    ", "\r\n\t<Return/><Offset Label=\"label 1\"/>\t"),
                   "<Offset Label=\"label 1\" />\n", "<Play ></Play>"),
       true},
      {"edited by hand in the middle", ReplaceText(saved, "<Return />", "<Push><Variable>5</Variable></Push><Trace/>\n<Return />"),
       true},
      {"character numbers in text", ReplaceText(saved, ">untyped<", ">&#117;n&#x74;yped&#9;<"), true},
      {"text in an action and in an empty one", ReplaceText(saved, "<Stop />", "<Stop>junk</Stop><Play></Play>"), true},
      {"a section split in two", ReplaceText(saved, "<![CDATA[ ]]>", "<![CDATA[ ]]><![CDATA[x]]>"), true},
      {"white space only", ReplaceText(saved, "<Variable Type=\"str\" />", "<Variable Type=\"str\">  \n </Variable>"),
       true},
      {"an attribute twice", ReplaceText(saved, "<GotoFrame2 PlayFlag=\"true\"", "<GotoFrame2 PlayFlag=\"true\" PlayFlag=\"false\""),
       true},
      {"bad values", ReplaceText(saved, seven, "<Variable Type=\"int\">seven</Variable>"), true},
      {"a missing label", ReplaceText(saved, "<If Label=\"label 3\" />", "<If Label=\"nowhere\" />"), true},
      {"a comment between actions", ReplaceText(saved, "<Return />", "<!-- back --><Return />"), false},
      {"a comment inside a push", ReplaceText(saved, seven, "<!-- seven -->" + seven),
       false},
      {"an instruction", ReplaceText(saved, "<Return />", "<?note x?><Return />"), false},
      {"text beside elements", ReplaceText(saved, seven, "seven" + seven), false},
      {"an element in a value", ReplaceText(saved, ">untyped<", "><b>untyped</b><"), false},
      {"a reference in an attribute", ReplaceText(saved, "?a=1", "?a=1&amp;b=2"), false},
      {"a character past 127", ReplaceText(saved, ">untyped<", ">&#233;<"), false},
      {"single quotes and spaces around =", ReplaceText(saved, "Name=\"g\"", "Name = 'g'"), false},
  };
  // One file name is reused for every case.
  TempDir dir("quorral_action_lists");
  for (auto& c : cases) {
    // Labels any failure with the case's name.
    SCOPED_TRACE(c.what);
    fs::path file = dir.path / "edited.xml";
    ExpectReadAlike(c.doc, file);

    pugi::xml_document loaded;
    TTextRuns runs({}, {}, nullptr, ActionListElements());
    // Loads the file with `runs` given, so the loader records which action lists it kept as text.
    LoadXmlDocument(loaded, file.string(), {}, &runs);
    XmlNode swf = loaded.child("SWF");
    // The DoAction's run must exist exactly when the case says the list is read from the text.
    EXPECT_EQ(runs.Find(swf.child("DoAction")).data() != nullptr, c.text);
    // The button's action list is not edited in any case, so its run must be found every time, as
    // must the place-object list below.
    EXPECT_NE(runs.Find(swf.child("DefineButton2").child("EventActions").child("Actions")).data(), nullptr);
    EXPECT_NE(runs.Find(swf.child("PlaceObject2").child("EventActions").child("Actions")).data(), nullptr);
  }
}

// A list of actions without data and pushes goes from the text straight to
// bytes while a movie is built in pieces; any other form is read as before.
TEST(ActionBigDocuments, PlainListsReadAsTheTreeReadsThem) {
  // Holds one DoAction with two Pushes covering every type name and a Push with no values.
  const std::string saved = R"(<?xml version="1.0" encoding="UTF-8"?>
<SWF XMax="11000" YMax="8000" FPS="24" Version="8" SystemCoord="Twips">
  <DoAction>
    <Push>
      <Variable Type="str">v0_0</Variable>
      <Variable Type="int">-7</Variable>
    </Push>
    <SetVariable />
    <Push>
      <Variable Type="float">1.5</Variable>
      <Variable Type="double">-0</Variable>
      <Variable Type="null" />
      <Variable Type="undef" />
      <Variable Type="reg">3</Variable>
      <Variable Type="bool">true</Variable>
      <Variable Type="const8">9</Variable>
      <Variable Type="const16">4660</Variable>
      <Variable Type="str" />
      <Variable Type="str"><![CDATA[  ]]></Variable>
    </Push>
    <Trace />
    <Push />
    <Stop />
  </DoAction>
  <ShowFrame />
</SWF>
)";
  const std::string name = "<Variable Type=\"str\">v0_0</Variable>";
  const std::string seven = "<Variable Type=\"int\">-7</Variable>";
  // Gives the base document with the `-7` integer swapped for a variable of the given type and
  // text. Each value-format case changes only that one value.
  auto value = [&](const std::string& type, const std::string& text) {
    return ReplaceText(saved, seven, "<Variable Type=\"" + type + "\">" + text + "</Variable>");
  };
  struct Case {
    const char* what;
    std::string doc;
  };
  // Each case only has to read the same three ways: as a tree, as a loaded file and in pieces.
  // Which path took the list is not checked. Cases such as "not a number" or "unknown type" must
  // fail with the same error each way.
  std::vector<Case> cases = {
      {"as saved", saved},
      {"untyped", ReplaceText(saved, seven, "<Variable>5</Variable><Variable>x</Variable>")},
      {"another attribute", ReplaceText(saved, seven, "<Variable Type=\"int\" Note=\"n\">7</Variable>")},
      {"hexadecimal", value("int", "$1F")},
      {"0x", value("int", "0x1F")},
      {"plus sign", value("int", "+5")},
      {"space before a number", value("int", " 5")},
      {"past 32 bits", value("int", "2147483648")},
      {"lowest 32-bit number", value("int", "-2147483648")},
      {"register past a byte", value("reg", "256")},
      {"minus zero register", value("reg", "-0")},
      {"const16 past a word", value("const16", "65536")},
      {"boolean as a digit", value("bool", "1")},
      {"boolean in capitals", value("bool", "TRUE")},
      {"float with an exponent", value("float", "1e3")},
      {"NaN in small letters", value("double", "nan")},
      {"infinity", value("float", "-Infinity")},
      {"a number between spaces", value("double", " 2.5\t")},
      {"not a number", value("double", "x")},
      {"text in a null", value("null", "x")},
      {"type name in capitals", value("STR", "a")},
      {"unknown type", value("string", "a")},
      {"references", ReplaceText(saved, ">v0_0<", ">a &amp; b &lt;c&gt;<")},
      {"CR LF in a string", ReplaceText(saved, ">v0_0<", ">a\r\nb<")},
      {"spaces around a string", ReplaceText(saved, ">v0_0<", "> a <")},
      {"white space only", ReplaceText(saved, ">v0_0<", ">  \n  <")},
      {"past ASCII", ReplaceText(saved, ">v0_0<", ">\xC3\xA9\xEF\x9C\x81<")},
      {"not UTF-8", ReplaceText(saved, ">v0_0<", ">\xE9<")},
      {"a section", ReplaceText(saved, ">v0_0<", "><![CDATA[a<b]]><")},
      {"an empty string", ReplaceText(saved, name, "<Variable Type=\"str\"></Variable>")},
      {"names in small letters", ReplaceText(ReplaceText(saved, "<Stop />", "<stop />"), "<Push />", "<push />")},
      {"no space before />", ReplaceText(saved, "<Stop />", "<Stop/>")},
      {"end tags", ReplaceText(ReplaceText(saved, "<Stop />", "<Stop></Stop>"), "<Push />", "<Push>\n    </Push>")},
      {"another child in a push", ReplaceText(saved, seven, "<Value>1</Value>" + seven)},
      {"text in a push", ReplaceText(saved, "<Push />", "<Push>junk</Push>")},
      {"an action with data", ReplaceText(saved, "<Stop />", "<GotoFrame Frame=\"2\" />")},
      {"an unknown element", ReplaceText(saved, "<Stop />", "<Halt />")},
      {"a push past 65535 bytes", ReplaceText(saved, ">v0_0<", ">" + std::string(70000, 'a') + "<")},
  };
  TempDir dir("quorral_plain_lists");
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same file name in the one temporary folder is used for each case.
    ExpectReadAlike(c.doc, dir.path / "edited.xml");
  }
}
