// DoABC: the ABC block as a tree. Round trips bytes -> tree -> bytes and
// tree -> XML -> tree -> bytes over hand-made blocks and the corpus, the
// element as written, the other forms (hex, external files), and bad blocks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "swf/abc.h"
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

// Tag body: flags, name, minor 16, major 46, then the ABC after the major version's low byte.
Bytes Body(const Bytes& abcTail, uint32_t flags = 1, const std::string& name = "frame1") {
  Bytes b = {uint8_t(flags), uint8_t(flags >> 8), uint8_t(flags >> 16), uint8_t(flags >> 24)};
  for (char c : name) b.push_back(uint8_t(c));
  b.push_back(0);
  b.insert(b.end(), {16, 0, 46});
  b.insert(b.end(), abcTail.begin(), abcTail.end());
  return b;
}

// The smallest ABC: empty pools and tables.
const Bytes kEmptyTail = {/*major high*/ 0, 0, 0, 0, 0, 0, 0, 0, /*methods*/ 0, /*metadata*/ 0, /*classes*/ 0, /*scripts*/ 0,
                          /*bodies*/ 0};

// One of everything: a constant pool with every kind of entry (a negative
// int, a string with a line feed, "%" and a zero byte, a TypeName), a method
// with options and parameter names, metadata, a class with a protected
// namespace, interface and traits of every layout, a script, a body with
// code and an exception.
const Bytes kRichTail = {
    0,                                   // major version high byte
    3, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 5,  // ints: -1, 5
    2, 0x80, 0x80, 0x80, 0x80, 0x0F,     // uints: 0xF0000000
    2, 0, 0, 0, 0, 0, 0, 0xF8, 0x7F,     // doubles: NaN
    5, 1, 'x', 4, 'a', '\n', '%', 0, 0, 2, 0xC3, 0xA9,  // strings: "x", "a\n%\0", "", "é"
    3, 0x16, 1, 0x05, 2,                 // namespaces: package "x", private "a.."
    2, 2, 1, 2,                          // namespace sets: {1, 2}
    7,                                   // multinames
    0x07, 1, 1,                          //   QName
    0x09, 2, 1,                          //   Multiname
    0x0F, 1,                             //   RTQName
    0x11,                                //   RTQNameL
    0x1B, 1,                             //   MultinameL
    0x1D, 1, 1, 2,                       //   TypeName 1.<2>
    2,                                   // methods
    2, 1, 1, 2, 3, 0x08 | 0x80 | 0x40, 1, 1, 3, 1, 4,  // 2 params, 1 option, names, SET_DXNS
    0, 0, 0, 0x20,                       // a method with the native bit only
    1, 1, 2, 1, 2, 3, 4,                 // metadata: name 1, items (1,2) (3,4)
    1,                                   // classes
    1, 2, 0x08 | 0x01, 3, 1, 2, 0,       // instance: protected ns 3, interface 2, iinit 0
    3,                                   //   traits
    1, 0x00, 1, 2, 0,                    //   slot without value
    2, 0x46, 2, 3, 4, 0x03, 1, 0,        //   const with value and metadata
    3, 0x31, 0, 1,                       //   final override method
    1, 1, 1, 0x04, 1, 0,                 // class: cinit 1, class trait
    1, 0, 1, 1, 0x05, 1, 1,              // script: function trait
    1,                                   // bodies
    0, 2, 1, 0, 1, 3, 0xD0, 0x30, 0x47,  // code getlocal0 pushscope returnvoid
    1, 0, 2, 2, 0, 0, 0,                 // one exception
};

// A string and a method body too long for 16-bit lengths.
Bytes BigTail() {
  Bytes t = {0, 0, 0, 0, 2, 0xF0, 0xA2, 0x04};  // one string of 70000 bytes
  for (int i = 0; i < 70000; ++i) t.push_back(uint8_t(i % 7 ? ' ' : '%'));
  // no namespaces, sets, multinames; one empty method; one body of 70000 code bytes
  t.insert(t.end(), {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0xF0, 0xA2, 0x04});
  for (int i = 0; i < 70000; ++i) t.push_back(uint8_t(i));
  t.insert(t.end(), {0, 0});
  return t;
}

std::unique_ptr<TSWFDoABC> Decode(const Bytes& body, bool parse = true) {
  auto t = std::make_unique<TSWFDoABC>();
  TTagContext c;
  c.ParseActions = parse;
  t->SetContext(c);
  TBitsEngine be(body.data(), body.size());
  t->ReadFromStream(be);
  return t;
}

Bytes Encode(TSWFObject& t) {
  Bytes out;
  TBitsEngine w(out);
  t.WriteTagBody(w);
  return out;
}

std::string ToXml(TSWFObject& t, TXMLReadWriteSettings& s) {
  pugi::xml_document doc;
  XmlNode n = doc.append_child("DoABC");
  t.WriteToXML(n, s);
  std::ostringstream os;
  doc.save(os, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  return os.str();
}

std::unique_ptr<TSWFDoABC> FromXml(const std::string& xml, TXMLReadWriteSettings& s) {
  pugi::xml_document doc;
  LoadXmlString(doc, xml);
  auto t = std::make_unique<TSWFDoABC>();
  t->ReadFromXML(doc.first_child(), s);
  return t;
}

TXMLReadWriteSettings Inline() {
  TXMLReadWriteSettings s;
  s.ExternalKinds = 0;
  return s;
}

// ---------------------------------------------------------------- round trips

struct RoundTripCase {
  const char* what;
  Bytes body;
};

class AbcRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(AbcRoundTrip, BytesTreeXmlAndBackGiveTheSameBody) {
  const Bytes& body = GetParam().body;
  auto t = Decode(body);
  EXPECT_FALSE(t->Undecoded);
  EXPECT_EQ(Encode(*t), body);
  auto s = Inline();
  std::string xml = ToXml(*t, s);
  auto back = FromXml(xml, s);
  EXPECT_EQ(Encode(*back), body) << xml;
  EXPECT_EQ(ToXml(*back, s), xml);
  // a copy is deep
  TSWFDoABC copy;
  copy.Assign(*t);
  EXPECT_EQ(Encode(copy), body);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, AbcRoundTrip,
    ::testing::Values(RoundTripCase{"empty", Body(kEmptyTail)},
                      RoundTripCase{"rich", Body(kRichTail)},
                      RoundTripCase{"empty pools counted 1", Body({0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0})},
                      RoundTripCase{"other flag bits and a name of spaces", Body(kRichTail, 0x10003, "  ")},
                      RoundTripCase{"string and code of 64 KiB and more", Body(BigTail())}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (char& c : n)
        if (!isalnum(uint8_t(c))) c = '_';
      return n;
    });

// ---------------------------------------------------------------- corpus

// Every DoABC of the corpus decodes (none falls back to a raw tag), and its
// tree goes through XML back to the same body.
TEST(AbcCorpus, EveryDoABCDecodesAndComesBackThroughXml) {
  int decoded = 0;
  std::vector<std::string> raw;
  bool any = ForEachCorpusTag({82}, true, [&](const CorpusTag& t) {
    if (auto* bt = dynamic_cast<TSWFByteCodeTag*>(t.object)) {
      raw.push_back(t.Where() + ": " + (bt->FromError ? bt->Description : std::string("not decoded")));
      return;
    }
    auto* abc = dynamic_cast<TSWFDoABC*>(t.object);
    ASSERT_NE(abc, nullptr);
    ++decoded;
    Bytes body = Encode(*abc);
    auto s = Inline();
    auto back = FromXml(ToXml(*abc, s), s);
    EXPECT_EQ(Encode(*back), body) << t.Where();
  });
  if (!any) GTEST_SKIP() << "no corpus beside the checkout";
  std::string list;
  for (auto& s : raw) list += "  " + s + "\n";
  EXPECT_TRUE(raw.empty()) << raw.size() << " DoABC tag(s) kept raw (" << decoded << " decoded):\n" << list;
  EXPECT_GT(decoded, 0);
  std::cout << "[ corpus   ] " << decoded << " DoABC tags decoded, " << raw.size() << " raw\n";
}

}  // namespace

namespace {

// ---------------------------------------------------------------- the element as written

const Bytes kSmallTail = {
    0,
    2, 0xFB, 0xFF, 0xFF, 0xFF, 0x0F,  // ints: -5
    0, 0,                             // no uints, no doubles
    3, 0, 3, 'a', '\n', '%',          // strings: "", "a\n%"
    2, 0x08, 2,                       // namespace kind 8, name 2
    0,                                // no namespace sets
    2, 0x07, 1, 2,                    // QName
    1, 1, 0, 1, 2, 0x08, 1, 1, 0x03,  // method: one parameter, one option
    0, 0,                             // no metadata, no classes
    1, 0, 1, 1, 0x00, 1, 1, 0,        // script with a slot of VIndex 0: no VKind byte
    1, 0, 1, 1, 0, 1, 1, 0x47, 0, 0,  // body: returnvoid
};

const char kSmallXml[] = R"(<DoABC Name="frame1" LazyInitializeFlag="true" Version="46.0.16.0">
  <ConstantPool>
    <Int>-5</Int>
    <Strings />
    <Strings>a%0A%25</Strings>
    <NameSpace Kind="8">2</NameSpace>
    <Multiname Kind="7" NameSpace="1" Name="2" />
  </ConstantPool>
  <Methods>
    <Method Name="2" ReturnType="0" NeedArguments="false" NeedActivation="false" NeedRest="false" SetDxns="false">
      <Param Type="1" />
      <Option Kind="3" Value="1" />
    </Method>
  </Methods>
  <Metadata />
  <Instances />
  <Classes />
  <Scripts>
    <Script Init="0">
      <Trait ID="1" SpecID="1" Name="1" TraitType="0" VIndex="0" VKind="0" />
    </Script>
  </Scripts>
  <MethodBodies>
    <MethodBody Method="0" MaxStack="1" LocalCount="1" InitScopeDepth="0" MaxScopeDepth="1">
      <Code>47</Code>
    </MethodBody>
  </MethodBodies>
</DoABC>
)";

TEST(AbcXml, ElementAsWrittenAndReadBack) {
  auto t = Decode(Body(kSmallTail));
  auto s = Inline();
  EXPECT_EQ(ToXml(*t, s), kSmallXml);
  EXPECT_EQ(Encode(*FromXml(kSmallXml, s)), Body(kSmallTail));
}

// Elements read from hand-written XML: what the body becomes, or that the
// element is refused.
struct XmlReadCase {
  const char* what;
  const char* xml;
  Bytes tail;  // after the major version's low byte; empty: the read must fail
  uint16_t minor = 16;
  uint8_t major = 46;
};

const char kOpen[] = R"(<DoABC Name="frame1" LazyInitializeFlag="true" )";

class AbcXmlRead : public ::testing::TestWithParam<XmlReadCase> {};

TEST_P(AbcXmlRead, GivesTheBodyOrFails) {
  auto& c = GetParam();
  auto s = Inline();
  std::string xml = std::string(kOpen) + c.xml;
  if (c.tail.empty()) {
    EXPECT_THROW(FromXml(xml, s), EConvertError) << xml;
    return;
  }
  auto t = FromXml(xml, s);
  EXPECT_EQ(t->MajorVersion, c.major);
  EXPECT_EQ(t->MinorVersion, c.minor);
  Bytes body = Body(c.tail);
  body[body.size() - c.tail.size() - 3] = uint8_t(c.minor);
  body[body.size() - c.tail.size() - 2] = uint8_t(c.minor >> 8);
  body[body.size() - c.tail.size() - 1] = c.major;
  EXPECT_EQ(Encode(*t), body) << xml;
}

Bytes Empty() { return Bytes(13, 0); }
Bytes WithMethods(Bytes methods) {
  Bytes t = {0, 0, 0, 0, 0, 0, 0, 0};
  t.insert(t.end(), methods.begin(), methods.end());
  t.insert(t.end(), {0, 0, 0, 0});
  return t;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AbcXmlRead,
    ::testing::Values(
        XmlReadCase{"version 47", R"(Version="47.0.16.0"><Methods/></DoABC>)", Empty(), 16, 47},
        XmlReadCase{"version with three parts", R"(Version="46.1.2"><Methods/></DoABC>)", Empty(), 0x0102, 46},
        XmlReadCase{"version not numbers", R"(Version="a.b"><Methods/></DoABC>)", Empty(), 16, 46},
        // one structure child is not hexadecimal text
        XmlReadCase{"single structure child", R"(Version="46.0.16.0"><Scripts/></DoABC>)", Empty()},
        XmlReadCase{"hex text", R"(Version="46.0.16.0">00 0102 </DoABC>)", {0, 1, 2}},
        // a name on the second parameter only keeps its position
        XmlReadCase{"parameter names by position",
                    R"(Version="46.0.16.0"><Methods><method Name="0" ReturnType="0" NeedArguments="false"
                       NeedActivation="false" NeedRest="false" SetDxns="true"><Param Type="1"/><param Type="2" Name="9"/>
                       </method></Methods></DoABC>)",
                    WithMethods({1, 2, 0, 1, 2, 0, 0xC0, 0, 9})},
        XmlReadCase{"protected namespace 0 drops the flag",
                    R"(Version="46.0.16.0"><Instances><Instance Name="1" SuperName="0" Iinit="0" ProtectedNs="0"
                       ClassSealed="true"/></Instances><Classes><Class Init="0"/></Classes></DoABC>)",
                    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0x01, 0, 0, 0, 0, 0, 0, 0}},
        XmlReadCase{"doubles",
                    R"(Version="46.0.16.0"><ConstantPool><Double>INF</Double><double>-INF</double><Double>-0</Double>
                       <Double>NAN</Double><Double Bits="7FF0000000000001">NAN</Double></ConstantPool></DoABC>)",
                    {0, 0, 0, 6,
                     0, 0, 0, 0, 0, 0, 0xF0, 0x7F, 0, 0, 0, 0, 0, 0, 0xF0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0x80,
                     0, 0, 0, 0, 0, 0, 0xF8, 0x7F, 1, 0, 0, 0, 0, 0, 0xF0, 0x7F,
                     0, 0, 0, 0, 0, 0, 0, 0, 0}},
        XmlReadCase{"more instances than classes",
                    R"(Version="46.0.16.0"><Instances><Instance Name="1" SuperName="0" Iinit="0"/></Instances></DoABC>)",
                    {}},
        XmlReadCase{"multiname of unknown kind",
                    R"(Version="46.0.16.0"><ConstantPool><Multiname Kind="66"/></ConstantPool></DoABC>)", {}},
        XmlReadCase{"trait without its value", R"(Version="46.0.16.0"><Scripts><Script Init="0">
                       <Trait ID="1" SpecID="1" Name="1" TraitType="6"/></Script></Scripts></DoABC>)",
                    {}},
        XmlReadCase{"missing version", R"(><Methods/></DoABC>)", {}}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (char& c : n)
        if (!isalnum(uint8_t(c))) c = '_';
      return n;
    });

// ---------------------------------------------------------------- the other forms

TEST(AbcForms, UndecodedBlockIsKeptVerbatimAsHexOrBytecodeFile) {
  Bytes body = Body(kRichTail);
  auto t = Decode(body, false);
  ASSERT_TRUE(t->Undecoded);
  EXPECT_EQ(Encode(*t), body);
  Bytes block(kRichTail.begin(), kRichTail.end());

  // hex text, also when the option asks for the tree: a block is never dropped
  for (bool asByteCode : {true, false}) {
    auto s = Inline();
    s.ActionsAsByteCode = asByteCode;
    pugi::xml_document doc;
    XmlNode n = doc.append_child("DoABC");
    t->WriteToXML(n, s);
    EXPECT_EQ(NodeText(n), BinToHex(block.data(), block.size()));
    EXPECT_EQ(Encode(*FromXml(ToXml(*t, s), s)), body);
  }

  TempDir dir("quorral_abc_bytecode");
  TXMLReadWriteSettings s;
  s.ExternalKinds = 1 << mkActions;
  s.ActionsAsByteCode = true;
  s.SetBaseFolder(dir.path.string());
  pugi::xml_document doc;
  XmlNode n = doc.append_child("DoABC");
  t->WriteToXML(n, s);
  EXPECT_STREQ(n.attribute("FileType").value(), "bytecode");
  EXPECT_FALSE(n.first_child());
  std::ifstream in(s.GetFullFileName(n.attribute("File").value()), std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(file, block);
  auto back = std::make_unique<TSWFDoABC>();
  back->ReadFromXML(n, s);
  EXPECT_EQ(Encode(*back), body);
}

TEST(AbcForms, DecodedTreeWithByteCodeOptionWritesItsBytes) {
  Bytes body = Body(kRichTail);
  auto t = Decode(body);
  auto s = Inline();
  s.ActionsAsByteCode = true;
  auto back = FromXml(ToXml(*t, s), s);
  EXPECT_TRUE(back->Undecoded);
  EXPECT_EQ(Encode(*back), body);
}

// The tree in a file of its own is UTF-8 like the main document: the string
// bytes C3 A9 come back as they were.
TEST(AbcForms, TreeInExternalFile) {
  Bytes body = Body(kRichTail);
  auto t = Decode(body);
  TempDir dir("quorral_abc_ac");
  TXMLReadWriteSettings s;
  s.ExternalKinds = 1 << mkActions;
  s.SetBaseFolder(dir.path.string());
  pugi::xml_document doc;
  XmlNode n = doc.append_child("DoABC");
  t->WriteToXML(n, s);
  EXPECT_STREQ(n.attribute("FileType").value(), "AC");
  EXPECT_FALSE(n.first_child());
  std::string path = s.GetFullFileName(n.attribute("File").value());
  pugi::xml_document side;
  LoadXmlDocument(side, path);
  EXPECT_STREQ(side.child("DoABC").child("ConstantPool").find_child([](XmlNode c) {
    return std::string(c.child_value()) == "\xC3\xA9";
  }).name(), "Strings");
  auto back = std::make_unique<TSWFDoABC>();
  back->ReadFromXML(n, s);
  EXPECT_EQ(Encode(*back), body);

  n.attribute("File").set_value("missing.xml");
  EXPECT_THROW(TSWFDoABC().ReadFromXML(n, s), ESWFError);
}

// ---------------------------------------------------------------- big documents

// Saving prints the tree as text instead of building a node per element, and
// loading keeps it out of the tree and reads it a piece at a time: both must
// give what the tree gives, for hand-written documents too.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The document of a movie holding one DoABC of `tail`, as saved.
std::string SavedDocument(const Bytes& tail, const fs::path& folder, bool asByteCode = false) {
  Bytes movie = MovieOf(Concat({Tag(82, Body(tail), true), kShowFrame, kEnd}), 10);
  std::ofstream(folder / "movie.swf", std::ios::binary)
      .write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
  TSWFStreamReader r;
  r.Settings().ExternalKinds = 0;
  r.Settings().ActionsAsByteCode = asByteCode;
  r.LoadFromFile((folder / "movie.swf").string());
  r.SaveToXML((folder / "movie.xml").string());
  return ReadFile(folder / "movie.xml");
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}


TEST(AbcBigDocuments, TreeReadFromTheTextAsFromTheTree) {
  TempDir dir("quorral_abc_big");
  std::string saved = SavedDocument(kRichTail, dir.path);
  {
    // what was printed is what the document writer prints for that tree
    pugi::xml_document doc;
    LoadXmlString(doc, saved);
    std::ostringstream os;
    doc.save(os, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
    EXPECT_EQ(os.str(), saved.substr(saved.find('\n') + 1));
  }
  std::string ints = "\n      <Int>1</Int>";
  for (int i = 0; i < 40000; ++i) ints += "\n      <Int>" + std::to_string(i * 7919) + "</Int>";
  for (int i = 0; i < 20000; ++i)
    ints += "\n      <Multiname Kind=\"7\" NameSpace=\"1\" Name=\"" + std::to_string(i % 5) + "\" />";
  struct Case {
    const char* what;
    std::string doc;
    bool cut;  // read from the text
  };
  std::vector<Case> cases = {
      {"as saved", saved, true},
      {"a string and a code body of 70000 bytes", SavedDocument(BigTail(), dir.path), true},
      {"other indentation, spaces, quotes and attribute order",
       Replace(ReplaceAll(ReplaceAll(saved, "\n      <", "\n\t\t  <"), "\n    <", "\n\r\n\t<"),
               "<Multiname Kind=\"7\" NameSpace=\"1\" Name=\"1\" />",
               "<Multiname\n Name = '1'  NameSpace=\"1\"\tKind=\"7\"/>"),
       true},
      {"references in text and values",
       Replace(Replace(saved, "<Strings>x</Strings>", "<Strings>&#120;</Strings>"), "Kind=\"7\"", "Kind=\"&#55;\""),
       true},
      {"a comment inside", Replace(saved, "<Methods>", "<Methods><!-- two -->"), false},
      {"a section inside", Replace(saved, "<Strings>x</Strings>", "<Strings><![CDATA[x]]></Strings>"), false},
      {"a comment's end as text", Replace(saved, "<Strings>x</Strings>", "<Strings>--></Strings>"), true},
      {"no white space around the lists",
       Replace(Replace(saved, ">\n    <ConstantPool>", "><ConstantPool>"), "</MethodBodies>\n  </DoABC>",
               "</MethodBodies></DoABC>"),
       true},
      {"a second constant pool, lists in other order",
       Replace(Replace(saved, "<Methods>", "<ConstantPool><Int>5</Int></ConstantPool><Methods>"), "<Metadata>",
               "<Scripts /><Metadata>"),
       true},
      {"lists read in several pieces", Replace(saved, "\n      <Int>", ints + "\n      <Int>"), true},
      {"bad values", Replace(Replace(saved, "Kind=\"7\"", "Kind=\"x\""), "<Int>5</Int>", "<Int>five</Int>"), true},
      {"the block as hexadecimal text", SavedDocument(kRichTail, dir.path, true), false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    TDocumentRead a = ReadDocument(c.doc);
    fs::path file = dir.path / "edited.xml";
    TDocumentRead b = ReadDocument(c.doc, &file);
    ExpectSameRead(b, a);
    if (std::string(c.what) == "bad values") {
      EXPECT_EQ(a.dropped, 1);
    } else {
      EXPECT_EQ(a.dropped, 0);
    }

    // whether the loader kept the tree out
    pugi::xml_document loaded;
    TTextRuns runs({}, {"DoABC"});
    LoadXmlDocument(loaded, file.string(), {}, &runs);
    XmlNode abc = loaded.child("SWF").child("DoABC");
    EXPECT_EQ(runs.Find(abc).data() != nullptr, c.cut);
    EXPECT_EQ(abc.first_child().empty(), c.cut);
  }
}

// A broken tree is told at the same place whether the loader would have kept
// it out or not.
TEST(AbcBigDocuments, BrokenTreeIsToldFromTheWholeText) {
  TempDir dir("quorral_abc_big_bad");
  std::string saved = SavedDocument(kRichTail, dir.path);
  for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"<Int>5</Int>", "<Int>5</UInt>"},
           {"<Int>5</Int>", "<Int 5>5</Int>"},
           {"<Int>5</Int>", "<Int>5<Int>"},
           {"<Int>5</Int>", "<Int a=5>5</Int>"},
       }) {
    SCOPED_TRACE(to);
    fs::path file = dir.path / "broken.xml";
    std::ofstream(file, std::ios::binary) << Replace(saved, from, to);
    TTextRuns runs({}, {"DoABC"});
    std::string expected = LoadError(file, nullptr);
    EXPECT_NE(expected, "no error");
    EXPECT_EQ(LoadError(file, &runs), expected);
  }
}

// ---------------------------------------------------------------- bad blocks

TEST(AbcBad, EveryCutOfABlockFailsCleanly) {
  Bytes body = Body(kRichTail);
  for (size_t n = 0; n < body.size(); ++n) {
    Bytes cut(body.begin(), body.begin() + ptrdiff_t(n));
    EXPECT_THROW(Decode(cut), EDecodeError) << "cut at " << n;
  }
}

// Changed bytes give a block that decodes or an error for the tag; what
// decodes writes back the bytes it came from (the stream relies on that check
// only when it is on, so the writer must never read outside its own data).
TEST(AbcBad, ChangedBytesDecodeOrFailCleanly) {
  const Bytes body = Body(kRichTail);
  std::mt19937 rng(12345);
  int decoded = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes b = body;
    int changes = 1 + int(rng() % 3);
    for (int k = 0; k < changes; ++k) b[14 + rng() % (b.size() - 14)] = uint8_t(rng());
    try {
      auto t = Decode(b);
      Bytes again = Encode(*t);
      auto s = Inline();
      EXPECT_EQ(Encode(*FromXml(ToXml(*t, s), s)), again);
      ++decoded;
    } catch (const EDecodeError&) {
    }
  }
  EXPECT_GT(decoded, 0);
}

struct BadCase {
  const char* what;
  Bytes tail;
  const char* message;
};

class AbcBadBlock : public ::testing::TestWithParam<BadCase> {};

TEST_P(AbcBadBlock, FailsWithItsReason) {
  try {
    Decode(Body(GetParam().tail));
    FAIL() << "decoded";
  } catch (const EDecodeError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AbcBadBlock,
    ::testing::Values(BadCase{"unknown multiname kind", {0, 0, 0, 0, 0, 0, 0, 2, 0x42, 1}, "multiname kind 66"},
                      BadCase{"unknown trait kind", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0x07, 0, 0}, "trait kind 7"},
                      BadCase{"huge string count", {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 1, 'a'}, ""},
                      BadCase{"huge code length", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, ""},
                      BadCase{"bytes after the bodies", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}, "after the ABC"},
                      BadCase{"major version above 255", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "major version"}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (char& c : n)
        if (!isalnum(uint8_t(c))) c = '_';
      return n;
    });

// In a movie, a corrupt block stays a raw tag with its reason, and the movie
// is written back unchanged.
TEST(AbcBad, CorruptBlockInAMovieStaysRaw) {
  Bytes good = Body(kSmallTail);
  Bytes bad = Body({0, 0, 0, 0, 0, 0, 0, 2, 0x42, 1});
  Bytes body;
  for (auto* b : {&good, &bad}) {
    uint16_t w = uint16_t(82 * 64 + 63);
    body.insert(body.end(), {uint8_t(w), uint8_t(w >> 8), uint8_t(b->size()), uint8_t(b->size() >> 8), 0, 0});
    body.insert(body.end(), b->begin(), b->end());
  }
  body.insert(body.end(), {0, 0});
  TSWFStreamReader r;
  r.BodyStream() = body;
  r.ParseTags(true, true);
  ASSERT_EQ(r.TagCount(), 3u);
  EXPECT_NE(dynamic_cast<TSWFDoABC*>(r.TagInfo(0).TagObject()), nullptr);
  auto* raw = dynamic_cast<TSWFByteCodeTag*>(r.TagInfo(1).TagObject());
  ASSERT_NE(raw, nullptr);
  EXPECT_TRUE(raw->FromError);
  EXPECT_NE(raw->Description.find("multiname kind"), std::string::npos) << raw->Description;
}

}  // namespace
