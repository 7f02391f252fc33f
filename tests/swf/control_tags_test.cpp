// Control tags and raw tags: each goes bytes -> object -> bytes and
// bytes -> object -> XML -> object -> bytes, and its element must read as
// listed. Then the rules that a plain round trip does not show.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "swf/control_tags.h"
#include "swf/registry.h"
#include "swf/xml.h"
#include "swf/xml_mapping.h"
#include "tests/swf/tag_bytes.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::testing;

namespace {

// Raw tags are named after the code they keep rather than their own TagID, so a raw tag holding
// code 100 becomes "tag100"; every other object takes its registered tag name.
std::string ElementName(const TSWFObject& obj) {
  if (obj.IsRaw()) return "tag" + std::to_string(static_cast<const TSWFByteCodeTag&>(obj).KeptTagID);
  return TagName(obj.TagID);
}

// Reverses ElementName. TagCodeByName sets numeric for names of the "tagNNN" form, and those names
// build a raw tag carrying that code. Registered names build their own class, so an element reads
// back into the same kind of object it was written from.
std::unique_ptr<TSWFObject> ObjectForElement(XmlNode el) {
  bool numeric = false;
  int code = TagCodeByName(el.name(), &numeric);
  EXPECT_GE(code, 0) << el.name();
  if (numeric) return CreateRawTag(code);
  return CreateTag(code);
}

class ControlTags : public FreshContextTest {};

// An MD5-crypt string with salt "ab"; the MD5Crypt vectors below show it is the hash of
// "password".
const std::string kHash = "$1$ab$oKsM6dtDD2L1bKowOBX.7.";

// One case: the whole encoded tag with its header, the element name it must get, its attributes as
// DescribeElement renders them, and the version MinVersion must report.
struct RoundTrip {
  const char* name;
  Bytes bytes;
  std::string element;
  std::string xml;
  int minVersion;
};

TEST_F(ControlTags, BytesXmlBytes) {
  // A short header is a little-endian word of code << 6 | length. For example, {0x43, 0x02} is
  // 0x0243, which is code 9 with a 3-byte body. Likewise 0xE8, 0x03 is 1000 in ScriptLimits, and
  // ProductInfo's last eight bytes give Date 0000011C:2A3B4C5D as high:low words.
  const std::vector<RoundTrip> cases = {
      {"End", {0x00, 0x00}, "End", "", 1},
      {"ShowFrame", {0x40, 0x00}, "ShowFrame", "", 1},
      {"white background", {0x43, 0x02, 0xFF, 0xFF, 0xFF}, "SetBackgroundColor", "Color=#FFFFFF", 1},
      {"background colour order", {0x43, 0x02, 0x99, 0x66, 0x33}, "SetBackgroundColor", "Color=#996633", 1},
      {"frame label", Tag(43, Str("intro")), "FrameLabel", "Name=intro isAnchor=false", 3},
      {"anchor label", Tag(43, Concat({Str("a"), {1}})), "FrameLabel", "Name=a isAnchor=true", 6},
      {"empty Protect", {0x00, 0x06}, "Protect", "", 2},
      {"Protect with hash", Tag(24, Concat({{0, 0}, Str(kHash)})), "Protect", "Hash=" + kHash, 5},
      {"EnableDebugger", Tag(58, Concat({{0, 0}, Str(kHash)})), "EnableDebugger", "Hash=" + kHash, 5},
      {"EnableDebugger2", Tag(64, Concat({{0, 0}, Str(kHash)})), "EnableDebugger2", "Hash=" + kHash, 6},
      {"export names differing in case stay apart",
       Tag(56, Concat({{2, 0}, {1, 0}, Str("Ball"), {2, 0}, Str("ball")})), "ExportAssets",
       "Object(ID=1 Name=Ball) Object(ID=2 Name=ball)", 5},
      {"export duplicates kept", Tag(56, Concat({{2, 0}, {1, 0}, Str("x"), {1, 0}, Str("x")})), "ExportAssets",
       "Object(ID=1 Name=x) Object(ID=1 Name=x)", 5},
      {"ImportAssets", Tag(57, Concat({Str("lib.swf"), {1, 0}, {3, 0}, Str("x")})), "ImportAssets",
       "URL=lib.swf Object(ID=3 Name=x)", 5},
      {"ImportAssets2", Tag(71, Concat({Str("lib.swf"), {1, 0}, {0, 0}})), "ImportAssets2", "URL=lib.swf", 5},
      {"ScriptLimits", {0x44, 0x10, 0xE8, 0x03, 0x3C, 0x00}, "ScriptLimits",
       "MaxRecursionDepth=1000 ScriptTimeoutSeconds=60", 7},
      {"SetTabIndex", {0x84, 0x10, 5, 0, 2, 0}, "SetTabIndex", "Depth=5 TabIndex=2", 7},
      {"SymbolClass", Tag(76, Concat({{1, 0}, {0, 0}, Str("Main")})), "SymbolClass", "Object(ID=0 Name=Main)", 9},
      {"FileAttributes 0x09", {0x44, 0x11, 0x09, 0, 0, 0}, "FileAttributes", "HasMetadata=true UseNetwork=true", 8},
      {"FileAttributes 0x08", {0x44, 0x11, 0x08, 0, 0, 0}, "FileAttributes", "HasMetadata=true UseNetwork=false", 8},
      {"FileAttributes 0x18 keeps the real metadata bit", {0x44, 0x11, 0x18, 0, 0, 0}, "FileAttributes",
       "HasMetadata=true UseNetwork=false OtherFlags=16", 8},
      {"FileAttributes 0x04", {0x44, 0x11, 0x04, 0, 0, 0}, "FileAttributes",
       "HasMetadata=false UseNetwork=false OtherFlags=4", 8},
      {"Metadata", Tag(77, Str("<rdf:RDF/>")), "Metadata", "Value[<rdf:RDF/>]", 8},
      {"ProductInfo",
       Tag(41, {3, 0, 0, 0, 6, 0, 0, 0, 9, 0, 2, 0, 1, 0, 4, 0, 3, 0, 0x5D, 0x4C, 0x3B, 0x2A, 0x1C, 0x01, 0, 0}),
       "ProductInfo", "ProductId=3 Edition=6 Version=9.0 BuildNumber=1.2.3.4 Date=0000011C:2A3B4C5D", 9},
      {"ProductInfo with the high bits set",
       Tag(41, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80, 255, 255, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
       "ProductInfo",
       "ProductId=4294967295 Edition=2147483648 Version=255.255 BuildNumber=65535.65535.65535.65535 "
       "Date=FFFFFFFF:FFFFFFFF",
       9},
      {"DefineScalingGrid", {0x88, 0x13, 7, 0, 0x48, 0x51, 0x90, 0x28, 0x32, 0x00}, "DefineScalingGrid",
       "ID=7 XMin=20 YMin=40 XMax=200 YMax=100", 8},
      {"unknown code", {0x03, 0x19, 1, 2, 3}, "tag100", "[010203]", 1},
      {"NameCharacter has no class", {0x02, 0x0A, 0xAB, 0xCD}, "tag40", "[ABCD]", 1},
      {"raw with an empty body", {0x00, 0x19}, "tag100", "", 1},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ReadTag parses the header and body into the object of the tag's class, or a raw tag for
    // unknown codes.
    auto obj = ReadTag(c.bytes);
    EXPECT_EQ(WriteTag(*obj), c.bytes) << "SWF -> SWF";
    // A second write must match the first, so writing must not leave state behind that changes
    // later output.
    EXPECT_EQ(WriteTag(*obj), c.bytes) << "written a second time";
    // The version follows the content, not just the code: FrameLabel needs 3 but 6 once it is an
    // anchor, and Protect needs 2 empty but 5 with a hash.
    EXPECT_EQ(obj->MinVersion(), c.minVersion);

    pugi::xml_document doc;
    TXMLReadWriteSettings settings;
    // The node is named before WriteToXML fills it, so the name checked below is the one
    // ElementName chose.
    XmlNode el = doc.append_child(ElementName(*obj).c_str());
    obj->WriteToXML(el, settings);
    EXPECT_EQ(el.name(), c.element);
    EXPECT_EQ(DescribeElement(el), c.xml);

    // The object is rebuilt from the element alone, with nothing carried over from obj.
    auto back = ObjectForElement(el);
    back->ReadFromXML(el, settings);
    EXPECT_EQ(WriteTag(*back), c.bytes) << "SWF -> XML -> SWF";

    // A raw copy starts as code 0, so this check also proves that Assign carries the kept code
    // across.
    std::unique_ptr<TSWFObject> copy =
        obj->IsRaw() ? std::unique_ptr<TSWFObject>(CreateRawTag(0)) : CreateTag(obj->TagID);
    copy->Assign(*obj);
    EXPECT_EQ(WriteTag(*copy), c.bytes) << "copy";
  }
}

// A label of 62 body bytes has the short header, one of 63 the long one.
TEST_F(ControlTags, HeaderFormFollowsBodySize) {
  TSWFFrameLabel label;
  // 61 characters plus the terminating zero make a 62-byte body, the largest that fits the 6-bit
  // length. 0x3F is left to mark the long form.
  label.Name = std::string(61, 'n');
  Bytes shortForm = WriteTag(label);
  EXPECT_EQ(label.BodySize, 62u);
  // 2 header bytes + 62 body bytes = 64.
  EXPECT_EQ(shortForm.size(), 64u);
  EXPECT_EQ(shortForm[0] & 0x3F, 62);

  label.Name += 'n';
  Bytes longForm = WriteTag(label);
  EXPECT_EQ(label.BodySize, 63u);
  // 63 bytes no longer fits the short field, so the header grows to 6 bytes (2 + a 32-bit length),
  // giving 6 + 63 = 69.
  EXPECT_EQ(longForm.size(), 69u);
  EXPECT_EQ(Bytes(longForm.begin(), longForm.begin() + 6), Header(43, 63));

  // a raw tag of a code that is always long keeps the long form on a short body
  auto raw = CreateRawTag(60);
  raw->SetData(Bytes{0, 1, 2}.data(), 3);
  // The third Header argument forces the long form, so even a 3-byte body under code 60 gets the
  // 6-byte header.
  EXPECT_EQ(WriteTag(*raw), Concat({Header(60, 3, true), {0, 1, 2}}));

  // codes that are always long, for the tag writer; the movie builder's
  // writer does not force SoundStreamBlock
  Bytes out;
  WriteTagFromStream(out, 19, {1, 2, 3});
  // Code 19 is written short here: 19 << 6 | 3 = 0x04C3, stored as C3 04.
  EXPECT_EQ(out, (Bytes{0xC3, 0x04, 1, 2, 3}));
  out.clear();
  // The last argument caps the body: only the first 2 of the 4 bytes are written, under a long
  // header.
  WriteTagFromStream(out, 36, {1, 2, 3, 4}, 2);
  EXPECT_EQ(out, Concat({Header(36, 2, true), {1, 2}}));
  out.clear();
  WriteTagFromStream(out, 9, {1, 2, 3});  // size 0: the whole block
  // 9 << 6 | 3 = 0x0243, the same short header as the white background case.
  EXPECT_EQ(out, (Bytes{0x43, 0x02, 1, 2, 3}));
}

TEST_F(ControlTags, MD5Crypt) {
  struct Vector {
    const char* password;
    const char* salt;
    const char* hash;
  };
  // The salt may come bare or with its "$1$" prefix and is cut to two characters. The result
  // always reads "$1$", the salt, "$", then 22 characters.
  const std::vector<Vector> vectors = {
      {"password", "$1$ab$", "$1$ab$oKsM6dtDD2L1bKowOBX.7."},
      {"password", "abcdefgh", "$1$ab$oKsM6dtDD2L1bKowOBX.7."},  // salts are cut to two characters
      {"password", "$1$ab", "$1$ab$oKsM6dtDD2L1bKowOBX.7."},
      {"", "xy", "$1$xy$JSgu5Zv4igzK2ULm5nTM30"},
      {"a much longer password than sixteen chars", "Zz", "$1$Zz$OzwbRSuXruxpY7Mtap3.M."},
      {"\xC3\xA9", "./", "$1$./$eG4HceJIOGgC2Ah1Oa0ud1"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.password);
    EXPECT_EQ(MD5Crypt(v.password, v.salt), v.hash);
  }
  // The well-known MD5 digest of the empty string.
  EXPECT_EQ(MD5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  // 64 bytes fill one MD5 block exactly, so the padding spills into a second block.
  EXPECT_EQ(MD5Hex(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
}

// A password becomes a fresh MD5-crypt hash with a random two-character salt
// whenever the tag is written; the hash checks against the password.
TEST_F(ControlTags, ProtectPasswordIsHashed) {
  uint32_t counter = 0;
  // A counting source makes each draw differ, so every write picks a new salt and the two hashes
  // below must differ.
  SetRandomSource([&] { return counter++; });

  TSWFProtect p;
  p.Password = "secret";
  EXPECT_EQ(p.MinVersion(), 5);
  Bytes first = WriteTag(p);
  // 2 reserved bytes, a 28-character hash ("$1$", 2 salt characters, "$", 22 characters) and the
  // terminating zero make 31.
  ASSERT_EQ(p.BodySize, 31u);
  EXPECT_EQ(first[2], 0);
  EXPECT_EQ(first[3], 0);
  EXPECT_EQ(first.back(), 0);
  // The hash lies between the reserved word and the terminating zero.
  std::string h1(first.begin() + 4, first.end() - 1);
  EXPECT_EQ(h1.substr(0, 3), "$1$");
  EXPECT_EQ(h1[5], '$');
  // MD5Crypt takes its salt from the start of a full hash, so rehashing with h1 as the salt must
  // give h1 back.
  EXPECT_EQ(MD5Crypt("secret", h1), h1);

  pugi::xml_document doc;
  TXMLReadWriteSettings settings;
  XmlNode el = doc.append_child("Protect");
  p.WriteToXML(el, settings);
  std::string h2 = el.attribute("Hash").value();
  // Only the hash reaches the element; the password is left out.
  EXPECT_EQ(el.attribute("Password"), pugi::xml_attribute());  // never stored
  EXPECT_NE(h2.substr(3, 2), h1.substr(3, 2));
  EXPECT_EQ(MD5Crypt("secret", h2), h2);

  // a document may carry a password instead of a hash
  pugi::xml_document doc2;
  XmlNode pw = doc2.append_child("EnableDebugger2");
  pw.append_attribute("Password") = "secret";
  TSWFEnableDebugger2 d;
  // A Password attribute is kept and hashed when the tag is written, as with a password set in
  // code.
  d.ReadFromXML(pw, settings);
  Bytes fromXml = WriteTag(d);
  std::string h3(fromXml.begin() + 4, fromXml.end() - 1);
  EXPECT_EQ(MD5Crypt("secret", h3), h3);

  // The shared source is put back as a randomly seeded generator, so later tests do not get the
  // counter. The generator is static, so it is seeded once.
  SetRandomSource([] {
    static std::mt19937 gen{std::random_device{}()};
    return uint32_t(gen());
  });
}

TEST_F(ControlTags, ProtectBodies) {
  // a hash longer than 255 bytes is kept whole
  std::string longHash(300, 'h');
  // The hash is a zero-terminated string with no length byte, so nothing limits it to 255.
  auto big = ReadTag(Tag(24, Concat({{0, 0}, Str(longHash)})));
  EXPECT_EQ(static_cast<TSWFProtect&>(*big).Hash, longHash);

  // a body of just the reserved word reads as no hash and comes back empty
  auto bare = ReadTag(Tag(24, {0, 0}));
  // 0x0600 is code 24 with length 0: an empty hash writes as an empty body, dropping the reserved
  // word it was read with.
  EXPECT_EQ(WriteTag(*bare), (Bytes{0x00, 0x06}));

  // a one-byte body cannot hold the reserved word
  TSWFProtect p;
  Bytes one = {7};
  // The reserved word needs two bytes, so reading from one must fail rather than run past the end.
  TBitsEngine be(one.data(), one.size());
  EXPECT_THROW(p.ReadFromStream(be), EDecodeError);
}

TEST_F(ControlTags, ProtectHashEscapes) {
  TSWFProtect p;
  // '%' and control characters are written as %XX in upper-case hex, with '%' itself as %25, so
  // the escaping reverses exactly.
  p.Hash = std::string("a%b\x01\x1F", 5);
  pugi::xml_document doc;
  TXMLReadWriteSettings settings;
  XmlNode el = doc.append_child("Protect");
  p.WriteToXML(el, settings);
  EXPECT_STREQ(el.attribute("Hash").value(), "a%25b%01%1F");
  TSWFProtect back;
  back.ReadFromXML(el, settings);
  EXPECT_EQ(back.Hash, p.Hash);

  // Each value is a broken escape: a lone '%', one hex digit, a non-hex digit, and '%' followed by
  // '%'. Each must be refused rather than passed through.
  for (const char* bad : {"abc%", "abc%4", "%G1", "%%"}) {
    SCOPED_TRACE(bad);
    el.attribute("Hash").set_value(bad);
    TSWFProtect q;
    EXPECT_THROW(q.ReadFromXML(el, settings), EConvertError);
  }
}

// Numbers without a default must be present; text reads as empty and a
// colour as black when missing.
TEST_F(ControlTags, MissingAttributes) {
  struct Case {
    const char* element;
    const char* attrs;  // "name=value;..." of a valid element
    const char* drop;   // attribute to leave out
    bool fails;
  };
  // Each case is a valid attribute list minus one attribute. An empty drop keeps them all, so the
  // 70000 case fails only because the value exceeds 16 bits.
  const std::vector<Case> cases = {
      {"ScriptLimits", "MaxRecursionDepth=1;ScriptTimeoutSeconds=2", "MaxRecursionDepth", true},
      {"ScriptLimits", "MaxRecursionDepth=1;ScriptTimeoutSeconds=2", "ScriptTimeoutSeconds", true},
      {"SetTabIndex", "Depth=1;TabIndex=2", "TabIndex", true},
      {"FileAttributes", "HasMetadata=true;UseNetwork=false", "UseNetwork", true},
      {"ProductInfo", "ProductId=1;Edition=2", "Edition", true},
      {"DefineScalingGrid", "ID=1;XMax=2;YMax=3", "YMax", true},
      {"DefineScalingGrid", "ID=1;XMax=2;YMax=3", "ID", true},
      {"ScriptLimits", "MaxRecursionDepth=70000;ScriptTimeoutSeconds=2", "", true},  // out of 16 bits
      {"FrameLabel", "Name=x;isAnchor=true", "Name", false},
      {"ImportAssets", "URL=u", "URL", false},
      {"SetBackgroundColor", "Color=#FFFFFF", "Color", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.element) + " without " + c.drop);
    pugi::xml_document doc;
    XmlNode el = doc.append_child(c.element);
    std::string list = c.attrs;
    // Splits "name=value;..." at ';', then at the first '='. An attribute matching drop is
    // skipped.
    for (size_t pos = 0; pos < list.size();) {
      size_t end = list.find(';', pos);
      if (end == std::string::npos) end = list.size();
      std::string kv = list.substr(pos, end - pos);
      std::string k = kv.substr(0, kv.find('='));
      if (k != c.drop) el.append_attribute(k.c_str()) = kv.substr(kv.find('=') + 1).c_str();
      pos = end + 1;
    }
    TXMLReadWriteSettings settings;
    auto obj = CreateTag(TagCodeByName(c.element));
    if (c.fails) {
      EXPECT_THROW(obj->ReadFromXML(el, settings), EConvertError);
    } else {
      EXPECT_NO_THROW(obj->ReadFromXML(el, settings));
    }
  }

  pugi::xml_document doc;
  TXMLReadWriteSettings settings;
  TSWFSetBackgroundColor bg;
  // A value other than black is set first, so the check shows that reading resets the colour
  // rather than leaving the old one.
  bg.Color.SetRGB({1, 2, 3});
  bg.ReadFromXML(doc.append_child("SetBackgroundColor"), settings);
  EXPECT_EQ(bg.Color.RGB(), (TRGBRec{0, 0, 0}));
  TSWFFrameLabel label;
  label.Name = "old";
  // The label starts as "old" and not as an anchor so the reset of both is visible.
  label.ReadFromXML(doc.append_child("FrameLabel"), settings);
  EXPECT_EQ(label.Name, "");
  EXPECT_FALSE(label.IsAnchor);
}

TEST_F(ControlTags, ProductInfoFallbacks) {
  pugi::xml_document doc;
  TXMLReadWriteSettings settings;
  XmlNode el = doc.append_child("ProductInfo");
  el.append_attribute("ProductId") = "1";
  el.append_attribute("Edition") = "0";
  el.append_attribute("Version") = "x.y";
  el.append_attribute("BuildNumber") = "1.2.z.4";
  el.append_attribute("Date") = "bad";
  TSWFProductInfo p;
  p.ReadFromXML(el, settings);
  EXPECT_EQ(p.MajorVersion, 1);
  EXPECT_EQ(p.MinorVersion, 0);
  // The build number is read part by part: "1.2" is stored as 0x0001 and 0x0002 before "z" stops
  // it. BuildHigh, which holds the third and fourth parts, stays 0.
  EXPECT_EQ(p.BuildLow, 0x00010002u);  // the parts before the error stay
  EXPECT_EQ(p.BuildHigh, 0u);
  // no usable date: now, in milliseconds since 1970 (after 2020-01-01)
  EXPECT_GT(p.CompilationDate, 1577836800000ull);

  el.attribute("Version").set_value("10.25");
  // 65536 does not fit 16 bits, and both build words end up 0 rather than keeping the parts that
  // did.
  el.attribute("BuildNumber").set_value("65536.0.0.0");  // a part past 16 bits
  el.attribute("Date").set_value("0000011C:2A3B4C5D");
  p.ReadFromXML(el, settings);
  EXPECT_EQ(p.MajorVersion, 10);
  EXPECT_EQ(p.MinorVersion, 25);
  EXPECT_EQ(p.BuildLow, 0u);
  EXPECT_EQ(p.BuildHigh, 0u);
  // The date is high word, ':', low word, joined here into one 64-bit value.
  EXPECT_EQ(p.CompilationDate, 0x0000011C2A3B4C5Dull);
}

// Metadata is UTF-8 in the file; it must survive a text with "]]>" (written
// as two CDATA sections), characters outside ASCII and control characters.
TEST_F(ControlTags, MetadataThroughASavedDocument) {
  TSWFMetadata m;
  // The text holds "]]>", which would end a single CDATA section early, plus a two-byte UTF-8
  // character, a control byte and a tab.
  m.Text = "<x><![CDATA[inner]]></x> caf\xC3\xA9 \x01 tab\t end";
  pugi::xml_document doc;
  TXMLReadWriteSettings settings;
  m.WriteToXML(doc.append_child("Metadata"), settings);
  std::ostringstream os;
  // Saving and loading the document tests the text through real serialisation, not just through
  // the node tree.
  doc.save(os, "  ", pugi::format_indent, pugi::encoding_utf8);

  pugi::xml_document again;
  LoadXmlString(again, os.str());
  TSWFMetadata back;
  back.ReadFromXML(again.child("Metadata"), settings);
  EXPECT_EQ(back.Text, m.Text);
  EXPECT_EQ(WriteTag(back), WriteTag(m));
}

TEST_F(ControlTags, RawTagDataInAnExternalFile) {
  TempDir tmp("quorral_raw");
  const fs::path& dir = tmp.path;
  TXMLReadWriteSettings settings;
  settings.SetBaseFolder(dir.string());
  // With these settings the raw data goes to a file, and the element keeps only its name.
  settings.ExternalKinds = 78;

  auto raw = CreateRawTag(91);
  raw->Data = {0xDE, 0xAD};
  pugi::xml_document doc;
  XmlNode el = doc.append_child("tag91");
  // The counter is part of the file name together with the tag code: counter 3 and code 91 give
  // "notident3_91.dat".
  settings.FileCounter = 3;
  raw->WriteToXML(el, settings);
  EXPECT_STREQ(el.attribute("File").value(), "notident3_91.dat");
  EXPECT_TRUE(NodeText(el).empty());
  std::ifstream in(dir / "notident3_91.dat", std::ios::binary);
  EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), raw->Data);

  auto back = CreateRawTag(91);
  back->ReadFromXML(el, settings);
  EXPECT_EQ(back->Data, raw->Data);

  // a media folder that does not exist yet is made on the first write
  TXMLReadWriteSettings sub;
  sub.SetBaseFolder(dir.string());
  sub.ExternalKinds = 78;
  sub.MediaFolder = (dir / "movie.files").string();
  XmlNode el2 = doc.append_child("tag91");
  raw->WriteToXML(el2, sub);
  // The path is stored relative to the base folder. Fresh settings count from 0, hence
  // "notident0".
  EXPECT_STREQ(el2.attribute("File").value(), "movie.files/notident0_91.dat");
  EXPECT_TRUE(fs::exists(dir / "movie.files" / "notident0_91.dat"));
  auto back2 = CreateRawTag(91);
  back2->ReadFromXML(el2, sub);
  EXPECT_EQ(back2->Data, raw->Data);

  // a file that is not there gives no data and no error
  el.attribute("File").set_value("missing.dat");
  auto none = CreateRawTag(91);
  // The data is set first so the test shows that a missing file clears it.
  none->Data = {1};
  EXPECT_NO_THROW(none->ReadFromXML(el, settings));
  EXPECT_TRUE(none->Data.empty());
  // 91 << 6 = 0x16C0 with length 0, stored as C0 16.
  EXPECT_EQ(WriteTag(*none), (Bytes{0xC0, 0x16}));
}

TEST_F(ControlTags, CopiesKeepEverything) {
  auto raw = CreateRawTag(100);
  raw->Data = {1, 2};
  raw->Description = "broken";
  // Description and FromError are set so the copy is checked for fields beyond the data.
  raw->FromError = true;
  TSWFByteCodeTag copy;
  copy.Assign(*raw);
  EXPECT_EQ(copy.KeptTagID, 100);
  EXPECT_EQ(copy.Description, "broken");
  EXPECT_EQ(WriteTag(copy), WriteTag(*raw));

  TSWFFileAttributes fa;
  // Bits beyond the named flags must survive the copy too.
  fa.Flags = 0xFD;
  TSWFFileAttributes faCopy;
  faCopy.Assign(fa);
  EXPECT_EQ(faCopy.Flags, 0xFD);

  TSWFSetBackgroundColor bg;
  // Assign between different tag classes throws instead of copying anything.
  EXPECT_THROW(bg.Assign(fa), std::invalid_argument);
}

}  // namespace
