/*
 * Reads and writes the ABC block of a DoABC tag in three forms: the binary body through
 * TBitsEngine, an XML element tree, and the same tree printed straight to text. Binary output goes
 * through TABCOut, which gathers bytes in a 64 KiB buffer that each writer must flush at its end.
 * The constant pool, methods, metadata, instances, classes, scripts and method bodies always come
 * in that order. The seven names in kStructure tie the XML list elements to the cases 0..6 of
 * ReadStructureList. Details the tree could not otherwise rebuild are kept as extra attributes:
 * stored counts of 1 (OneCounts), flag bytes that differ from what the attributes imply (Flags),
 * and NaN payloads (Bits). Instances and classes share one count in the binary, so the writer and
 * the XML reader both reject lists of unequal length.
 */
#include "swf/abc.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "swf/text.h"
#include "swf/xml_mapping.h"

namespace quorral {

namespace {

// The NaN printed as plain "NAN" with no Bits attribute, and the one read back when none is given;
// any other NaN payload is printed with its bits.
constexpr uint64_t kDefaultNaNBits = 0x7FF8000000000000ull;

// ---------------------------------------------------------------- binary helpers

uint32_t U30(TBitsEngine& be) { return be.ReadEncodedU32(); }

}  // namespace

// Collects what is written in a local buffer: one store per byte instead of a
// checked push_back through the engine for each.
class TABCOut {
public:
  // There is no destructor, so whatever is still buffered reaches the engine only through Flush;
  // every writer calls it once at its end.
  explicit TABCOut(TBitsEngine& be) : be_(be) {}
  void Flush() {
    be_.WriteBytes(buf_, n_);
    n_ = 0;
  }
  void Byte(uint8_t b) {
    // A flush happens only when the buffer is completely full, so writes reach the engine in 64
    // KiB runs.
    if (n_ == kSize) Flush();
    buf_[n_++] = b;
  }
  void U30(uint32_t v) {
    // A 32-bit value needs at most 5 groups of 7 bits, so flushing when fewer than 5 bytes are
    // free keeps the loop inside the buffer.
    if (n_ + 5 > kSize) Flush();
    do {
      // Low 7 bits first, with the high bit marking that more follow; e.g. 300 gives 0xAC (44 |
      // 0x80), then 0x02.
      uint8_t b = v & 0x7F;
      v >>= 7;
      if (v) b |= 0x80;
      buf_[n_++] = b;
    } while (v);
  }
  void Bytes(const uint8_t* p, size_t len) {
    // A run that does not fit flushes what is buffered first, so byte order is kept; a run longer
    // than the whole buffer then goes straight to the engine.
    if (n_ + len > kSize) {
      Flush();
      if (len > kSize) {
        be_.WriteBytes(p, len);
        return;
      }
    }
    // An empty run may come with a null pointer (an empty Code vector), which memcpy must not be
    // given.
    if (len) std::memcpy(buf_ + n_, p, len);
    n_ += len;
  }
  void Double(double d) {
    // The IEEE bits are stored low byte first whatever the host byte order, the same order that
    // ReadDouble reads back.
    uint64_t v = std::bit_cast<uint64_t>(d);
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
    Bytes(b, 8);
  }

private:
  // The 64 KiB buffer lives inside the object itself, so each TABCOut is created on the stack of
  // the method that writes.
  static constexpr size_t kSize = 1 << 16;
  TBitsEngine& be_;
  uint8_t buf_[kSize];
  size_t n_ = 0;
};

namespace {

// The list is cleared first, so it is replaced rather than appended to; count U30 values follow.
void ReadIndices(TBitsEngine& be, TSWFIntegerList& list, uint32_t count) {
  list.clear();
  for (uint32_t i = 0; i < count; ++i) list.push_back(U30(be));  // a bogus count fails at the end of the body
}
void WriteIndices(TABCOut& o, const TSWFIntegerList& list) {
  for (uint32_t v : list) o.U30(v);
}
// Every table size goes out as a U30. Sizes that do not fit in 32 bits throw instead of being
// silently truncated.
uint32_t Count(size_t n) {
  if (n > 0xFFFFFFFFu) throw EConvertError("ABC table with more than 2^32 entries");
  return uint32_t(n);
}

// The kind byte holds the trait type in its low nibble (0..6 accepted) and the flags 0x10 final,
// 0x20 override and 0x40 metadata; a set 0x80 bit is rejected. For example, 0x51 is type 1, final,
// with metadata.
void ReadTraits(TBitsEngine& be, TSWFAS3Traits& owner) {
  uint32_t count = U30(be);
  owner.Traits.clear();
  for (uint32_t i = 0; i < count; ++i) {
    TSWFAS3Trait t;
    t.Name = U30(be);
    uint8_t kind = be.ReadByte();
    t.TraitType = kind & 0x0F;
    if (t.TraitType > 6 || (kind & 0x80)) throw EDecodeError("unknown ABC trait kind " + std::to_string(kind));
    t.IsFinal = kind & 0x10;
    t.IsOverride = kind & 0x20;
    t.HasMetadata = kind & 0x40;
    t.ID = U30(be);
    t.SpecID = U30(be);
    // The value index always follows for these traits, but its kind byte follows only when the
    // index is non-zero.
    if (t.HasValue()) {
      t.VIndex = U30(be);
      if (t.VIndex) t.VKind = be.ReadByte();
    }
    // A metadata count, then that many indices.
    if (t.HasMetadata) ReadIndices(be, t.Metadata, U30(be));
    owner.Traits.push_back(std::move(t));
  }
}
// Writes exactly what ReadTraits reads. The kind byte is rebuilt from the fields, so bit 0x80 can
// never be written.
void WriteTraits(TABCOut& o, const TSWFAS3Traits& owner) {
  o.U30(Count(owner.Traits.size()));
  for (auto& t : owner.Traits) {
    if (t.TraitType > 6) throw EConvertError("unknown ABC trait kind " + std::to_string(t.TraitType));
    o.U30(t.Name);
    // E.g. TraitType 1 with IsFinal and HasMetadata gives 0x01 | 0x10 | 0x40 = 0x51.
    o.Byte(uint8_t(t.TraitType | (t.IsFinal ? 0x10 : 0) | (t.IsOverride ? 0x20 : 0) | (t.HasMetadata ? 0x40 : 0)));
    o.U30(t.ID);
    o.U30(t.SpecID);
    if (t.HasValue()) {
      o.U30(t.VIndex);
      if (t.VIndex) o.Byte(t.VKind);
    }
    if (t.HasMetadata) {
      o.U30(Count(t.Metadata.size()));
      WriteIndices(o, t.Metadata);
    }
  }
}

// ---------------------------------------------------------------- XML helpers

// Elements of the tree, printed as text (TElementText).
void Num(TElementText& x, const char* name, uint32_t v) { x.Attr(name, int64_t(v)); }
// Written only as "true" or "false".
void Flag(TElementText& x, const char* name, bool v) { x.Attr(name, v ? "true" : "false"); }
// A child element whose text is the number, e.g. <Int>-5</Int>.
void Leaf(TElementText& x, const char* name, int64_t v) {
  x.Open(name);
  x.PlainText(v);
  x.Close();
}
// One <Item> child per entry, inside an element called `name`.
void Items(TElementText& x, const char* name, const TSWFIntegerList& list) {
  x.Open(name);
  for (uint32_t v : list) Leaf(x, "Item", v);
  x.Close();
}

// The range given to GetAttrInt matches the field's type, so the cast cannot cut the value down.
uint32_t Index(XmlNode node, const char* name) { return uint32_t(GetAttrInt(node, name, 0, UINT32_MAX)); }
uint8_t Byte(XmlNode node, const char* name) { return uint8_t(GetAttrInt(node, name, 0, 255)); }

// Decimal text of an element (the entries of the constant pool and the index lists).
int64_t TextInt(XmlNode node, int64_t min, int64_t max) {
  // The whole text must parse and lie within [min, max]; otherwise the error names the element and
  // quotes its text.
  int64_t v;
  if (!ParseInt(node.child_value(), v) || v < min || v > max)
    throw EConvertError(std::string("<") + node.name() + "> holds \"" + node.child_value() + "\", not a valid number");
  return v;
}
// Every element child is one entry, whatever its name; text and other node types are skipped.
// Entries are appended, never cleared.
void ReadItems(XmlNode node, TSWFIntegerList& list) {
  for (XmlNode c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) list.push_back(uint32_t(TextInt(c, 0, UINT32_MAX)));
}
template <class F>
void ForElements(XmlNode node, F&& f) {
  // Calls f for element children only, in document order.
  for (XmlNode c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) f(c);
}

// Strings: "%XX" for control bytes and "%" itself, then the bytes as UTF-8.
// A string of spaces only is escaped whole, since the reader drops blank text.
std::string StringToXml(const std::string& s) {
  // E.g. a string of three spaces becomes "%20%20%20"; any other string keeps EscapeString's
  // output.
  std::string e = EscapeString(s);
  if (!s.empty() && s.find_first_not_of(' ') == std::string::npos) {
    e.clear();
    for (size_t i = 0; i < s.size(); ++i) e += "%20";
  }
  return UTF8BytesToXmlText(e);
}
// Printable ASCII without "%" and not all spaces: written as it is.
bool IsPlainString(const std::string& s) {
  // An empty string also returns false, because `space` stays true, so WriteText writes no text
  // for it at all.
  bool space = true;
  for (char c : s) {
    if (c < 0x20 || c > 0x7E || c == '%') return false;
    space = space && c == ' ';
  }
  return !space;
}
std::string XmlToString(XmlNode node) {
  // An element with no child, as an empty string gives, reads back as "".
  XmlNode text = node.first_child();
  if (!text) return {};
  // most are plain: as they stand
  if (text.type() == pugi::node_pcdata && !text.next_sibling()) {
    std::string_view v = text.value();
    if (std::all_of(v.begin(), v.end(), [](char c) { return c >= 0x20 && c <= 0x7E && c != '%'; }))
      return std::string(v);
  }
  return UnescapeString(XmlTextToUTF8Bytes(NodeText(node)));
}

// to_chars gives the shortest text that parses back to the same double, e.g. 0.1 as "0.1"; NaN and
// infinities are written as words.
std::string DoubleToText(double d) {
  if (std::isnan(d)) return "NAN";
  if (std::isinf(d)) return d > 0 ? "INF" : "-INF";
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}
// Surrounding whitespace is trimmed before matching the words NAN and INF or parsing a number.
double TextToDouble(XmlNode node) {
  std::string t = node.child_value();
  size_t a = t.find_first_not_of(" \t\r\n"), b = t.find_last_not_of(" \t\r\n");
  t = a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
  if (SameText(t, "NAN")) {
    uint64_t bits = kDefaultNaNBits;
    // Bits holds 16 hex digits, most significant byte first, as WriteText prints them, and they
    // must decode to a NaN.
    if (HasAttr(node, "Bits")) {
      std::vector<uint8_t> raw;
      HexToBin(GetAttrText(node, "Bits"), raw);
      if (raw.size() != 8) ThrowAttrError(node, "Bits", "is not 16 hexadecimal digits");
      bits = 0;
      for (uint8_t x : raw) bits = (bits << 8) | x;
      if (!std::isnan(std::bit_cast<double>(bits))) ThrowAttrError(node, "Bits", "is not a NaN");
    }
    return std::bit_cast<double>(bits);
  }
  if (SameText(t, "INF") || SameText(t, "+INF")) return INFINITY;
  if (SameText(t, "-INF")) return -INFINITY;
  double v;
  if (!ParseFloat(t, v)) throw EConvertError("<Double> holds \"" + t + "\", not a number");
  return v;
}

// IsFinal and IsOverride are printed only when set; ReadTraitXML defaults both to false.
void WriteTraitsText(TElementText& x, const TSWFAS3Traits& owner) {
  for (auto& t : owner.Traits) {
    x.Open("Trait");
    Num(x, "ID", t.ID);
    Num(x, "SpecID", t.SpecID);
    Num(x, "Name", t.Name);
    Num(x, "TraitType", t.TraitType);
    if (t.IsFinal) Flag(x, "IsFinal", true);
    if (t.IsOverride) Flag(x, "IsOverride", true);
    // VKind is printed even when VIndex is 0. The binary writer drops it in that case, so its
    // value does not matter then.
    if (t.HasValue()) {
      Num(x, "VIndex", t.VIndex);
      Num(x, "VKind", t.VKind);
    }
    // also when empty: the flag alone takes a byte
    if (t.HasMetadata) Items(x, "Metadata", t.Metadata);
    x.Close();
  }
}
// The presence of a <Metadata> child alone sets HasMetadata, so an empty one still brings the flag
// back.
void ReadTraitXML(XmlNode e, TSWFAS3Traits& owner) {
  TSWFAS3Trait t;
  t.ID = Index(e, "ID");
  t.SpecID = Index(e, "SpecID");
  t.Name = Index(e, "Name");
  // The same 0..6 range that the binary reader accepts.
  t.TraitType = uint8_t(GetAttrInt(e, "TraitType", 0, 6));
  t.IsFinal = GetAttrBool(e, "IsFinal", false);
  t.IsOverride = GetAttrBool(e, "IsOverride", false);
  if (t.HasValue()) {
    t.VIndex = Index(e, "VIndex");
    t.VKind = Byte(e, "VKind");
  }
  if (XmlNode m = e.child("Metadata")) {
    t.HasMetadata = true;
    ReadItems(m, t.Metadata);
  }
  owner.Traits.push_back(std::move(t));
}

// Flags a method gets back from its attributes and children alone.
uint8_t DerivedMethodFlags(const TSWFAS3Method& m) {
  uint8_t f = m.Flags & (TSWFAS3Method::NeedArguments | TSWFAS3Method::NeedActivation | TSWFAS3Method::NeedRest |
                         TSWFAS3Method::SetDxns);
  if (!m.Options.empty()) f |= TSWFAS3Method::HasOptional;
  // With no parameters there is no <Param> to carry a Name, so the flag could not be recovered
  // from the tree and is left out here.
  if ((m.Flags & TSWFAS3Method::HasParamNames) && !m.ParamTypes.empty()) f |= TSWFAS3Method::HasParamNames;
  return f;
}
// HasProtectedNs counts only with a non-zero ProtectedNs, since the reader sets it from a non-zero
// attribute alone.
uint8_t DerivedInstanceFlags(const TSWFAS3InstanceItem& it) {
  uint8_t f = it.Flags & (TSWFAS3InstanceItem::ClassSealed | TSWFAS3InstanceItem::ClassFinal |
                          TSWFAS3InstanceItem::ClassInterface);
  if ((it.Flags & TSWFAS3InstanceItem::HasProtectedNs) && it.ProtectedNs) f |= TSWFAS3InstanceItem::HasProtectedNs;
  return f;
}

// 32 KiB of code per hex text piece, so each piece of text is 64 KiB.
constexpr size_t kHexPiece = size_t(1) << 15;
// Text of a list parsed at once when the loader kept the tree out.
constexpr size_t kPieceText = size_t(1) << 18;

// The order matches the binary layout and the cases of ReadStructureList; ReadStructureXML uses
// index 7 to mean "not a list, skip".
const char* const kStructure[7] = {"ConstantPool", "Methods", "Metadata", "Instances",
                                   "Classes",      "Scripts", "MethodBodies"};

}  // namespace

// ---------------------------------------------------------------- constant pool

bool TSWFAS3ConstantPool::operator==(const TSWFAS3ConstantPool& o) const {
  // Doubles are compared by their bits, so identical NaNs are equal and 0.0 differs from -0.0.
  if (Doubles.size() != o.Doubles.size()) return false;
  for (size_t i = 0; i < Doubles.size(); ++i)
    if (std::bit_cast<uint64_t>(Doubles[i]) != std::bit_cast<uint64_t>(o.Doubles[i])) return false;
  return Integers == o.Integers && UIntegers == o.UIntegers && Strings == o.Strings && NameSpaces == o.NameSpaces &&
         NameSpaceSets == o.NameSpaceSets && Multinames == o.Multinames && OneCounts == o.OneCounts;
}

// OneCounts gets one bit per list whose stored count was 1 rather than 0, so that Write can
// reproduce it. The lists are appended to, not cleared.
void TSWFAS3ConstantPool::Read(TBitsEngine& be) {
  OneCounts = 0;
  // the stored count is entries + 1; 0 and 1 both mean an empty list
  auto entries = [&](int list) {
    uint32_t n = U30(be);
    // E.g. a stored 1 for the strings (list 3) sets bit 0x08 and gives 0 entries; a stored 4 gives
    // 3 entries.
    if (n == 1) OneCounts |= uint8_t(1u << list);
    return n ? n - 1 : 0;
  };
  uint32_t n = entries(0);
  // Signed integers are kept as the 32-bit pattern of the U30 value.
  for (uint32_t i = 0; i < n; ++i) Integers.push_back(int32_t(U30(be)));
  n = entries(1);
  for (uint32_t i = 0; i < n; ++i) UIntegers.push_back(U30(be));
  n = entries(2);
  for (uint32_t i = 0; i < n; ++i) Doubles.push_back(be.ReadDouble());
  n = entries(3);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t len = U30(be);
    // The bytes are copied into the string right away, so nothing keeps pointing into the engine.
    const uint8_t* p = be.ReadBytes(len);
    Strings.emplace_back(reinterpret_cast<const char*>(p), len);
  }
  n = entries(4);
  for (uint32_t i = 0; i < n; ++i) {
    TSWFNameSpaceObject ns;
    ns.Kind = be.ReadByte();
    ns.Name = U30(be);
    NameSpaces.push_back(ns);
  }
  n = entries(5);
  for (uint32_t i = 0; i < n; ++i) {
    TSWFIntegerList set;
    ReadIndices(be, set, U30(be));
    NameSpaceSets.push_back(std::move(set));
  }
  n = entries(6);
  for (uint32_t i = 0; i < n; ++i) {
    TSWFBasedMultiNameObject m;
    m.Kind = be.ReadByte();
    switch (m.Kind) {
      case mnQName:
      case mnQNameA:
        m.NameSpace = U30(be);
        m.Name = U30(be);
        break;
      case mnRTQName:
      case mnRTQNameA:
        m.Name = U30(be);
        break;
      case mnRTQNameL:
      case mnRTQNameLA:
        break;
      case mnMultiname:
      case mnMultinameA:
        m.Name = U30(be);
        m.NameSpaceSET = U30(be);
        break;
      case mnMultinameL:
      case mnMultinameLA:
        m.NameSpaceSET = U30(be);
        break;
      case mnTypeName:
        m.Name = U30(be);
        ReadIndices(be, m.Params, U30(be));
        break;
      default:
        // its length is unknown, so nothing after it can be read
        throw EDecodeError("unknown ABC multiname kind " + std::to_string(m.Kind));
    }
    Multinames.push_back(std::move(m));
  }
}

// A non-empty list writes n + 1, e.g. 2 integers give 3; an empty list writes the bit recorded in
// OneCounts, so 1 or 0 as it was read.
void TSWFAS3ConstantPool::Write(TABCOut& o) const {
  auto count = [&](int list, size_t n) { o.U30(n ? Count(n + 1) : ((OneCounts >> list) & 1)); };
  count(0, Integers.size());
  // A negative value goes out as its 32-bit pattern, which takes 5 bytes.
  for (int32_t v : Integers) o.U30(uint32_t(v));
  count(1, UIntegers.size());
  for (uint32_t v : UIntegers) o.U30(v);
  count(2, Doubles.size());
  for (double d : Doubles) o.Double(d);
  count(3, Strings.size());
  for (auto& s : Strings) {
    o.U30(Count(s.size()));
    o.Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  count(4, NameSpaces.size());
  for (auto& ns : NameSpaces) {
    o.Byte(ns.Kind);
    o.U30(ns.Name);
  }
  count(5, NameSpaceSets.size());
  for (auto& set : NameSpaceSets) {
    o.U30(Count(set.size()));
    WriteIndices(o, set);
  }
  count(6, Multinames.size());
  for (auto& m : Multinames) {
    o.Byte(m.Kind);
    switch (m.Kind) {
      case mnQName:
      case mnQNameA:
        o.U30(m.NameSpace);
        o.U30(m.Name);
        break;
      case mnRTQName:
      case mnRTQNameA:
        o.U30(m.Name);
        break;
      case mnRTQNameL:
      case mnRTQNameLA:
        break;
      case mnMultiname:
      case mnMultinameA:
        o.U30(m.Name);
        o.U30(m.NameSpaceSET);
        break;
      case mnTypeName:
        o.U30(m.Name);
        o.U30(Count(m.Params.size()));
        WriteIndices(o, m.Params);
        break;
      // The MultinameL kinds come here: only their namespace set index follows the kind byte.
      default:
        o.U30(m.NameSpaceSET);
        break;
    }
  }
}

// Wraps the buffered writer and flushes it, for callers that hold only an engine.
void TSWFAS3ConstantPool::Write(TBitsEngine& be) const {
  TABCOut o(be);
  Write(o);
  o.Flush();
}

void TSWFAS3ConstantPool::WriteText(TElementText& x) const {
  x.Open(kStructure[0]);
  // Printed only when some list had a stored count of 1.
  if (OneCounts) Num(x, "OneCounts", OneCounts);
  for (int32_t v : Integers) Leaf(x, "Int", v);
  for (uint32_t v : UIntegers) Leaf(x, "UInt", v);
  for (double d : Doubles) {
    x.Open("Double");
    uint64_t bits = std::bit_cast<uint64_t>(d);
    // Only NaNs other than the default one need their bits, printed most significant byte first
    // for TextToDouble.
    if (std::isnan(d) && bits != kDefaultNaNBits) {
      uint8_t raw[8];
      for (int i = 0; i < 8; ++i) raw[i] = uint8_t(bits >> (56 - 8 * i));
      x.Attr("Bits", BinToHex(raw, 8));
    }
    x.PlainText(DoubleToText(d));
    x.Close();
  }
  for (auto& s : Strings) {
    x.Open("Strings");
    // A plain string is written as it stands, and the empty string as an empty element, which
    // XmlToString reads back as "".
    if (IsPlainString(s)) x.Text(s);
    else if (!s.empty()) x.Text(StringToXml(s));
    x.Close();
  }
  for (auto& ns : NameSpaces) {
    x.Open("NameSpace");
    Num(x, "Kind", ns.Kind);
    // The namespace name index is the element text; its kind is an attribute.
    x.PlainText(int64_t(ns.Name));
    x.Close();
  }
  for (auto& set : NameSpaceSets) Items(x, "NameSpaceSET", set);
  for (auto& m : Multinames) {
    x.Open("Multiname");
    Num(x, "Kind", m.Kind);
    switch (m.Kind) {
      case mnQName:
      case mnQNameA:
        Num(x, "NameSpace", m.NameSpace);
        Num(x, "Name", m.Name);
        break;
      case mnRTQName:
      case mnRTQNameA:
        Num(x, "Name", m.Name);
        break;
      case mnRTQNameL:
      case mnRTQNameLA:
        break;
      case mnMultiname:
      case mnMultinameA:
        Num(x, "NameSpaceSET", m.NameSpaceSET);
        Num(x, "Name", m.Name);
        break;
      case mnTypeName:
        Num(x, "Name", m.Name);
        // TypeName parameters become <Item> children, which ReadItems reads back.
        for (uint32_t v : m.Params) Leaf(x, "Item", v);
        break;
      // This also covers the MultinameL kinds, which hold only a namespace set.
      default:
        Num(x, "NameSpaceSET", m.NameSpaceSET);
        break;
    }
    x.Close();
  }
  x.Close();
}

// A missing OneCounts attribute keeps the current value; 127 allows the seven list bits. Children
// are dispatched by name and unknown names are ignored, so entries of different lists may be
// interleaved.
void TSWFAS3ConstantPool::ReadXML(XmlNode node) {
  OneCounts = uint8_t(GetAttrInt(node, "OneCounts", OneCounts, 0, 127));
  ForElements(node, [&](XmlNode c) {
    if (NameIs(c, "Int")) {
      Integers.push_back(int32_t(TextInt(c, INT32_MIN, INT32_MAX)));
    } else if (NameIs(c, "UInt")) {
      int64_t v;
      if (!ParseInt(c.child_value(), v)) throw EConvertError(std::string("<UInt> holds \"") + c.child_value() + "\"");
      // Any 64-bit integer is accepted and only its low 32 bits are kept, e.g. -1 becomes
      // 0xFFFFFFFF.
      UIntegers.push_back(uint32_t(uint64_t(v)));  // low 32 bits
    } else if (NameIs(c, "Double")) {
      Doubles.push_back(TextToDouble(c));
    } else if (NameIs(c, "Strings")) {
      // The error is rethrown prefixed with the element name.
      try {
        Strings.push_back(XmlToString(c));
      } catch (const EConvertError& e) {
        throw EConvertError(std::string("<Strings> ") + e.what());
      }
    } else if (NameIs(c, "NameSpace")) {
      TSWFNameSpaceObject ns;
      ns.Kind = Byte(c, "Kind");
      ns.Name = uint32_t(TextInt(c, 0, UINT32_MAX));
      NameSpaces.push_back(ns);
    } else if (NameIs(c, "NameSpaceSET")) {
      TSWFIntegerList set;
      ReadItems(c, set);
      NameSpaceSets.push_back(std::move(set));
    } else if (NameIs(c, "Multiname")) {
      TSWFBasedMultiNameObject m;
      m.Kind = Byte(c, "Kind");
      switch (m.Kind) {
        case mnQName:
        case mnQNameA:
          m.NameSpace = Index(c, "NameSpace");
          m.Name = Index(c, "Name");
          break;
        case mnRTQName:
        case mnRTQNameA:
          m.Name = Index(c, "Name");
          break;
        case mnRTQNameL:
        case mnRTQNameLA:
          break;
        case mnMultiname:
        case mnMultinameA:
          m.NameSpaceSET = Index(c, "NameSpaceSET");
          m.Name = Index(c, "Name");
          break;
        case mnTypeName:
          m.Name = Index(c, "Name");
          ReadItems(c, m.Params);
          break;
        case mnMultinameL:
        case mnMultinameLA:
          m.NameSpaceSET = Index(c, "NameSpaceSET");
          break;
        default:
          ThrowAttrError(c, "Kind", "is not a multiname kind");
      }
      Multinames.push_back(std::move(m));
    }
  });
}

// ---------------------------------------------------------------- DoABC

void TSWFDoABC::Assign(const TBasedSWFObject& source) {
  // Every field is copied, Undecoded included, so a copy writes the same way as its source.
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFDoABC>(source);
  LazyInitializeFlag = s.LazyInitializeFlag;
  OtherFlags = s.OtherFlags;
  Name = s.Name;
  MinorVersion = s.MinorVersion;
  MajorVersion = s.MajorVersion;
  ParseABC = s.ParseABC;
  Data = s.Data;
  Undecoded = s.Undecoded;
  ConstantPool = s.ConstantPool;
  Methods = s.Methods;
  Metadata = s.Metadata;
  Instances = s.Instances;
  Classes = s.Classes;
  Scripts = s.Scripts;
  MethodBodies = s.MethodBodies;
}

void TSWFDoABC::ReadFromStream(TBitsEngine& be) {
  // Bit 0 is the lazy-initialize flag; the other bits are kept in OtherFlags and written back
  // unchanged.
  uint32_t flags = be.ReadDWord();
  LazyInitializeFlag = flags & 1;
  OtherFlags = flags & ~1u;
  Name = be.ReadString();
  MinorVersion = be.ReadWord();
  // Only the low byte of the little-endian 16-bit major version is read here. ReadABC requires the
  // high byte to be 0, and when the block is not parsed that byte starts Data.
  MajorVersion = be.ReadByte();
  // Without parsing, the rest of the body is kept byte for byte and written back as it is.
  if (!ParseABC) {
    size_t n = be.Remaining();
    const uint8_t* p = be.ReadBytes(n);
    Data.assign(p, p + n);
    Undecoded = true;
    return;
  }
  ReadABC(be);
}

void TSWFDoABC::ReadABC(TBitsEngine& be) {
  if (be.ReadByte() != 0) throw EDecodeError("ABC major version above 255");
  ConstantPool.Read(be);

  uint32_t n = U30(be);
  for (uint32_t i = 0; i < n; ++i) {
    TSWFAS3Method m;
    // The parameter count comes before the return type, but the types follow only after it.
    uint32_t params = U30(be);
    m.ReturnType = U30(be);
    ReadIndices(be, m.ParamTypes, params);
    m.Name = U30(be);
    m.Flags = be.ReadByte();
    if (m.Flags & TSWFAS3Method::HasOptional) {
      uint32_t options = U30(be);
      for (uint32_t k = 0; k < options; ++k) {
        TSWFAS3MethodOptions o;
        o.Value = U30(be);
        o.Kind = be.ReadByte();
        m.Options.push_back(o);
      }
    }
    // One name per parameter.
    if (m.Flags & TSWFAS3Method::HasParamNames) ReadIndices(be, m.ParamNames, params);
    Methods.push_back(std::move(m));
  }

  n = U30(be);
  for (uint32_t i = 0; i < n; ++i) {
    TSWFAS3MetadataInfo md;
    md.Name = U30(be);
    uint32_t items = U30(be);
    for (uint32_t k = 0; k < items; ++k) {
      TSWFAS3MetadataItem it;
      it.Key = U30(be);
      it.Value = U30(be);
      md.Items.push_back(it);
    }
    Metadata.push_back(std::move(md));
  }

  // The single count is used for both the instances and the classes that follow them.
  uint32_t classes = U30(be);
  for (uint32_t i = 0; i < classes; ++i) {
    TSWFAS3InstanceItem it;
    it.Name = U30(be);
    it.SuperName = U30(be);
    it.Flags = be.ReadByte();
    if (it.Flags & TSWFAS3InstanceItem::HasProtectedNs) it.ProtectedNs = U30(be);
    ReadIndices(be, it.Interfaces, U30(be));
    it.Iinit = U30(be);
    ReadTraits(be, it);
    Instances.push_back(std::move(it));
  }
  for (uint32_t i = 0; i < classes; ++i) {
    TSWFAS3ClassInfo c;
    c.Init = U30(be);
    ReadTraits(be, c);
    Classes.push_back(std::move(c));
  }
  n = U30(be);
  for (uint32_t i = 0; i < n; ++i) {
    TSWFAS3ClassInfo s;
    s.Init = U30(be);
    ReadTraits(be, s);
    Scripts.push_back(std::move(s));
  }
  n = U30(be);
  for (uint32_t i = 0; i < n; ++i) {
    TSWFAS3MethodBodyInfo b;
    b.Method = U30(be);
    b.MaxStack = U30(be);
    b.LocalCount = U30(be);
    b.InitScopeDepth = U30(be);
    b.MaxScopeDepth = U30(be);
    uint32_t len = U30(be);
    const uint8_t* p = be.ReadBytes(len);
    b.Code.assign(p, p + len);
    uint32_t ex = U30(be);
    for (uint32_t k = 0; k < ex; ++k) {
      TSWFAS3Exception e;
      e.From = U30(be);
      e.To = U30(be);
      e.Target = U30(be);
      e.ExcType = U30(be);
      e.VarName = U30(be);
      b.Exceptions.push_back(e);
    }
    ReadTraits(be, b);
    MethodBodies.push_back(std::move(b));
  }
  // The whole tag body must be used up; anything left over is an error.
  if (!be.AtEnd()) throw EDecodeError(std::to_string(be.Remaining()) + " bytes after the ABC method bodies");
}

// Mirrors ReadABC field by field. The leading 0 is the high byte of the major version.
void TSWFDoABC::WriteABC(TBitsEngine& be) const {
  if (Instances.size() != Classes.size())
    throw EConvertError("ABC with " + std::to_string(Instances.size()) + " instances but " +
                        std::to_string(Classes.size()) + " classes");
  TABCOut o(be);
  o.Byte(0);
  ConstantPool.Write(o);

  o.U30(Count(Methods.size()));
  for (auto& m : Methods) {
    o.U30(Count(m.ParamTypes.size()));
    o.U30(m.ReturnType);
    WriteIndices(o, m.ParamTypes);
    o.U30(m.Name);
    o.Byte(m.Flags);
    if (m.Flags & TSWFAS3Method::HasOptional) {
      o.U30(Count(m.Options.size()));
      for (auto& opt : m.Options) {
        o.U30(opt.Value);
        o.Byte(opt.Kind);
      }
    }
    // The names are padded with 0 or cut to the number of parameter types.
    if (m.Flags & TSWFAS3Method::HasParamNames)  // one per parameter; 0 where none is known
      for (size_t k = 0; k < m.ParamTypes.size(); ++k) o.U30(k < m.ParamNames.size() ? m.ParamNames[k] : 0);
  }

  o.U30(Count(Metadata.size()));
  for (auto& md : Metadata) {
    o.U30(md.Name);
    o.U30(Count(md.Items.size()));
    for (auto& it : md.Items) {
      o.U30(it.Key);
      o.U30(it.Value);
    }
  }

  // Classes and instances have equal sizes here because of the check above.
  o.U30(Count(Classes.size()));
  for (auto& it : Instances) {
    o.U30(it.Name);
    o.U30(it.SuperName);
    o.Byte(it.Flags);
    if (it.Flags & TSWFAS3InstanceItem::HasProtectedNs) o.U30(it.ProtectedNs);
    o.U30(Count(it.Interfaces.size()));
    WriteIndices(o, it.Interfaces);
    o.U30(it.Iinit);
    WriteTraits(o, it);
  }
  for (auto& c : Classes) {
    o.U30(c.Init);
    WriteTraits(o, c);
  }
  o.U30(Count(Scripts.size()));
  for (auto& s : Scripts) {
    o.U30(s.Init);
    WriteTraits(o, s);
  }
  o.U30(Count(MethodBodies.size()));
  for (auto& b : MethodBodies) {
    o.U30(b.Method);
    o.U30(b.MaxStack);
    o.U30(b.LocalCount);
    o.U30(b.InitScopeDepth);
    o.U30(b.MaxScopeDepth);
    o.U30(Count(b.Code.size()));
    o.Bytes(b.Code.data(), b.Code.size());
    o.U30(Count(b.Exceptions.size()));
    for (auto& e : b.Exceptions) {
      o.U30(e.From);
      o.U30(e.To);
      o.U30(e.Target);
      o.U30(e.ExcType);
      o.U30(e.VarName);
    }
    WriteTraits(o, b);
  }
  // Required: anything still in the buffer would otherwise be lost.
  o.Flush();
}

// Only the low byte of MajorVersion is written; WriteABC (or the first byte of Data) supplies the
// high byte.
void TSWFDoABC::WriteTagBody(TBitsEngine& be) {
  be.WriteDWord((LazyInitializeFlag ? 1u : 0u) | OtherFlags);
  be.WriteString(Name);
  be.WriteWord(MinorVersion);
  be.WriteByte(uint8_t(MajorVersion));
  if (Undecoded) be.WriteBytes(Data.data(), Data.size());
  else WriteABC(be);
}

// ---------------------------------------------------------------- XML

void TSWFDoABC::WriteStructureText(TElementText& x) const {
  // All seven lists are printed in kStructure order, each even when it is empty.
  ConstantPool.WriteText(x);

  x.Open(kStructure[1]);
  for (auto& m : Methods) {
    x.Open("Method");
    Num(x, "Name", m.Name);
    Num(x, "ReturnType", m.ReturnType);
    // These four flags are always printed, true or false.
    Flag(x, "NeedArguments", m.Flags & TSWFAS3Method::NeedArguments);
    Flag(x, "NeedActivation", m.Flags & TSWFAS3Method::NeedActivation);
    Flag(x, "NeedRest", m.Flags & TSWFAS3Method::NeedRest);
    Flag(x, "SetDxns", m.Flags & TSWFAS3Method::SetDxns);
    if (DerivedMethodFlags(m) != m.Flags) Num(x, "Flags", m.Flags);
    bool named = m.Flags & TSWFAS3Method::HasParamNames;
    for (size_t k = 0; k < m.ParamTypes.size(); ++k) {
      x.Open("Param");
      Num(x, "Type", m.ParamTypes[k]);
      // When the flag is set, every parameter gets a Name, using 0 where ParamNames is shorter.
      if (named) Num(x, "Name", k < m.ParamNames.size() ? m.ParamNames[k] : 0);
      x.Close();
    }
    for (auto& o : m.Options) {
      x.Open("Option");
      Num(x, "Kind", o.Kind);
      Num(x, "Value", o.Value);
      x.Close();
    }
    x.Close();
  }
  x.Close();

  x.Open(kStructure[2]);
  for (auto& md : Metadata) {
    x.Open("MetadataInfo");
    Num(x, "Name", md.Name);
    for (auto& it : md.Items) {
      x.Open("Item");
      Num(x, "Key", it.Key);
      Num(x, "Value", it.Value);
      x.Close();
    }
    x.Close();
  }
  x.Close();

  x.Open(kStructure[3]);
  for (auto& it : Instances) {
    x.Open("Instance");
    Num(x, "Name", it.Name);
    Num(x, "SuperName", it.SuperName);
    Num(x, "Iinit", it.Iinit);
    if (it.Flags & TSWFAS3InstanceItem::ClassFinal) Flag(x, "ClassFinal", true);
    if (it.Flags & TSWFAS3InstanceItem::ClassInterface) Flag(x, "ClassInterface", true);
    if (it.Flags & TSWFAS3InstanceItem::ClassSealed) Flag(x, "ClassSealed", true);
    if (it.Flags & TSWFAS3InstanceItem::HasProtectedNs) Num(x, "ProtectedNs", it.ProtectedNs);
    if (DerivedInstanceFlags(it) != it.Flags) Num(x, "Flags", it.Flags);
    if (!it.Interfaces.empty()) Items(x, "Interfaces", it.Interfaces);
    WriteTraitsText(x, it);
    x.Close();
  }
  x.Close();

  // Classes and scripts share this layout: Init plus their traits.
  auto infos = [&](const char* list, const char* item, const TSWFAS3Classes& all) {
    x.Open(list);
    for (auto& c : all) {
      x.Open(item);
      Num(x, "Init", c.Init);
      WriteTraitsText(x, c);
      x.Close();
    }
    x.Close();
  };
  infos(kStructure[4], "Class", Classes);
  infos(kStructure[5], "Script", Scripts);

  x.Open(kStructure[6]);
  std::string hex;
  for (auto& b : MethodBodies) {
    x.Open("MethodBody");
    Num(x, "Method", b.Method);
    Num(x, "MaxStack", b.MaxStack);
    Num(x, "LocalCount", b.LocalCount);
    Num(x, "InitScopeDepth", b.InitScopeDepth);
    Num(x, "MaxScopeDepth", b.MaxScopeDepth);
    x.Open("Code");
    // in pieces, so that a big body is never held whole as text
    for (size_t done = 0; done < b.Code.size(); done += kHexPiece) {
      // One string is reused for each piece.
      hex = BinToHex(b.Code.data() + done, std::min(kHexPiece, b.Code.size() - done));
      x.PlainText(hex);
    }
    x.Close();
    for (auto& e : b.Exceptions) {
      x.Open("Exception");
      Num(x, "From", e.From);
      Num(x, "To", e.To);
      Num(x, "Target", e.Target);
      Num(x, "ExcType", e.ExcType);
      Num(x, "VarName", e.VarName);
      x.Close();
    }
    WriteTraitsText(x, b);
    x.Close();
  }
  x.Close();
}

void TSWFDoABC::WriteStructureXML(XmlNode node, TXMLReadWriteSettings&) const {
  // The text is made at save time by the callback, which writes at the node's depth. Only the mark
  // text is placed in the tree now.
  if (TDeferredText* deferred = Context().Deferred) {
    // the tree becomes text only while the document is saved, and never
    // costs a node per element; the tag outlives the save
    int depth = NodeDepth(node);
    std::string mark = deferred->AddText([this, depth](TTextOut& out) {
      TElementText x(out, depth);
      WriteStructureText(x);
      x.Finish();
    });
    node.append_child(pugi::node_pcdata).set_value(mark.c_str());
    return;
  }
  // printed and parsed again: the nodes are those the text stands for
  struct Keep : pugi::xml_writer {
    std::string s;
    void write(const void* data, size_t size) override { s.append(static_cast<const char*>(data), size); }
  } keep;
  {
    TTextOut out(keep);
    TElementText x(out, 0);
    WriteStructureText(x);
  }
  // The printed text is parsed into nodes under `node`.
  AppendXmlText(node, keep.s);
}

// Without a recorded run, the lists are read from the tree; node.child gives the first child of
// each name.
void TSWFDoABC::ReadStructureXML(XmlNode node) {
  pugi::xml_document other;
  std::string_view run = Context().Runs ? Context().Runs->Find(node, TTextRuns::Kind::Whole, other) : std::string_view();
  if (!run.data()) {
    for (int k = 0; k < 7; ++k)
      if (XmlNode c = node.child(kStructure[k])) ReadStructureList(k, c);
    return;
  }
  // The loader kept the tree out: each list is parsed a piece of whole
  // children at a time and read as such, so that the nodes of only one piece
  // exist at once. As in the tree, the first list of each name counts.
  bool seen[7] = {};
  const char* list = nullptr;
  int k = 7;
  TTreeReuse reuse;
  pugi::xml_document piece;
  std::string text;
  TTextRuns::ForPieces(run, kPieceText, [&](const TTextRuns::Markup& e, std::string_view part) {
    // A new tag pointer marks the start of another list element. Its name is looked up in
    // kStructure, and a name already seen, like an unknown one, gets k = 7, so it is skipped.
    if (e.Tag.data() != list) {  // a list begins
      list = e.Tag.data();
      k = 0;
      while (k < 7 && e.Name != kStructure[k]) ++k;
      if (k < 7 && std::exchange(seen[k], true)) k = 7;
    }
    if (k == 7) return;
    text.assign(e.Tag);
    // Each piece is rebuilt as a complete element: the list's opening tag, the whole children in
    // this part, and a closing tag. A self-closing tag stands alone.
    if (!e.Tag.ends_with("/>")) text.append(part).append("</").append(e.Name).append(">");
    LoadXmlInPlace(piece, text);
    // ReadStructureList appends, so the pieces of one list add up to the whole list.
    ReadStructureList(k, piece.first_child());
  });
  Context().Runs->Done(run);
}

// Every case appends to the lists already present, so both the tree path and the piece path can
// feed it.
void TSWFDoABC::ReadStructureList(int list, XmlNode node) {
  switch (list) {
    case 0:
      ConstantPool.ReadXML(node);
      break;
    case 1:
      ForElements(node, [&](XmlNode e) {
        TSWFAS3Method m;
        m.Name = Index(e, "Name");
        m.ReturnType = Index(e, "ReturnType");
        if (GetAttrBool(e, "NeedArguments")) m.Flags |= TSWFAS3Method::NeedArguments;
        if (GetAttrBool(e, "NeedActivation")) m.Flags |= TSWFAS3Method::NeedActivation;
        if (GetAttrBool(e, "NeedRest")) m.Flags |= TSWFAS3Method::NeedRest;
        if (GetAttrBool(e, "SetDxns")) m.Flags |= TSWFAS3Method::SetDxns;
        bool named = false;
        ForElements(e, [&](XmlNode p) {
          if (NameIs(p, "Param")) {
            m.ParamTypes.push_back(Index(p, "Type"));
            // Each Param pushes a name (0 when absent); `named` becomes true if any Param has a
            // Name.
            m.ParamNames.push_back(uint32_t(GetAttrInt(p, "Name", 0, 0, UINT32_MAX)));
            named = named || HasAttr(p, "Name");
          } else if (NameIs(p, "Option")) {
            TSWFAS3MethodOptions o;
            o.Kind = Byte(p, "Kind");
            o.Value = Index(p, "Value");
            m.Options.push_back(o);
          }
      });
      if (!m.Options.empty()) m.Flags |= TSWFAS3Method::HasOptional;
      if (named) m.Flags |= TSWFAS3Method::HasParamNames;
      // An explicit Flags attribute replaces every derived bit, restoring bytes like HasOptional
      // with no options.
      if (HasAttr(e, "Flags")) m.Flags = Byte(e, "Flags");
      // The names are kept only when the final flag asks for them.
      if (!(m.Flags & TSWFAS3Method::HasParamNames)) m.ParamNames.clear();
      Methods.push_back(std::move(m));
      });
      break;
    case 2:
      ForElements(node, [&](XmlNode e) {
        TSWFAS3MetadataInfo md;
        md.Name = Index(e, "Name");
        ForElements(e, [&](XmlNode i) { md.Items.push_back({Index(i, "Key"), Index(i, "Value")}); });
        Metadata.push_back(std::move(md));
      });
      break;
    case 3:
      ForElements(node, [&](XmlNode e) {
        TSWFAS3InstanceItem it;
        it.Name = Index(e, "Name");
        it.SuperName = Index(e, "SuperName");
        it.Iinit = Index(e, "Iinit");
        if (GetAttrBool(e, "ClassFinal", false)) it.Flags |= TSWFAS3InstanceItem::ClassFinal;
        if (GetAttrBool(e, "ClassInterface", false)) it.Flags |= TSWFAS3InstanceItem::ClassInterface;
        if (GetAttrBool(e, "ClassSealed", false)) it.Flags |= TSWFAS3InstanceItem::ClassSealed;
        it.ProtectedNs = uint32_t(GetAttrInt(e, "ProtectedNs", 0, 0, UINT32_MAX));
        // Only a non-zero ProtectedNs sets the flag; otherwise Flags must supply it.
        if (it.ProtectedNs) it.Flags |= TSWFAS3InstanceItem::HasProtectedNs;
        if (HasAttr(e, "Flags")) it.Flags = Byte(e, "Flags");
        ForElements(e, [&](XmlNode c) {
          // Any other child is taken as the interface list and its element children are read as
          // indices.
          if (std::strcmp(c.name(), "Trait") == 0) ReadTraitXML(c, it);
          else ReadItems(c, it.Interfaces);
      });
      Instances.push_back(std::move(it));
      });
      break;
    case 4:
    case 5:
      ForElements(node, [&](XmlNode e) {
        TSWFAS3ClassInfo c;
        c.Init = Index(e, "Init");
        // Every element child is read as a trait, whatever its name.
        ForElements(e, [&](XmlNode t) { ReadTraitXML(t, c); });
        (list == 4 ? Classes : Scripts).push_back(std::move(c));
      });
      break;
    case 6:
      ForElements(node, [&](XmlNode e) {
        TSWFAS3MethodBodyInfo b;
        b.Method = Index(e, "Method");
        b.MaxStack = Index(e, "MaxStack");
        b.LocalCount = Index(e, "LocalCount");
        b.InitScopeDepth = Index(e, "InitScopeDepth");
        b.MaxScopeDepth = Index(e, "MaxScopeDepth");
        ForElements(e, [&](XmlNode c) {
          if (NameIs(c, "Code")) {
            ReadHexText(c, b.Code);
          } else if (NameIs(c, "Exception")) {
            TSWFAS3Exception x;
            x.From = Index(c, "From");
            x.To = Index(c, "To");
            x.Target = Index(c, "Target");
            x.ExcType = Index(c, "ExcType");
            x.VarName = Index(c, "VarName");
            b.Exceptions.push_back(x);
          } else if (NameIs(c, "Trait")) {
            ReadTraitXML(c, b);
          }
      });
      MethodBodies.push_back(std::move(b));
      });
      break;
  }
}

void TSWFDoABC::WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) {
  SetAttrUTF8(node, "Name", Name);
  SetAttrBool(node, "LazyInitializeFlag", LazyInitializeFlag);
  char version[48];
  // E.g. major 46 and minor 16 give "46.0.16": the minor version is split into its high and low
  // bytes, and a 0 is appended.
  std::snprintf(version, sizeof version, "%d.%d.%d.%d", MajorVersion & 0xFF, MinorVersion >> 8, MinorVersion & 0xFF, 0);
  SetAttrRaw(node, "Version", version);
  // When printed, Flags includes the lazy bit; ReadFromXML masks bit 0 out again.
  if (OtherFlags) SetAttr(node, "Flags", OtherFlags | (LazyInitializeFlag ? 1u : 0u));

  // Three outcomes: bytes (kept or re-encoded), the tree inside this node, or the tree as a
  // separate document named by a File attribute.
  bool external = settings.IsExternal(mkActions);
  if (Undecoded || settings.ActionsAsByteCode) {
    // as bytes: the block as read, or the tree encoded again
    std::vector<uint8_t> encoded;
    const std::vector<uint8_t>* block = &Data;
    // A decoded tree is encoded again, to get the bytes.
    if (!Undecoded) {
      TBitsEngine w(encoded);
      WriteABC(w);
      block = &encoded;
    }
    WriteExternalData(node, settings, mkActions, block->data(), block->size(), "", Undecoded);
    if (external) SetAttrRaw(node, "FileType", "bytecode");
    return;
  }
  if (!external) {
    WriteStructureXML(node, settings);
    return;
  }
  // the tree as its own document, in the same UTF-8 as the main one
  auto doc = NewXmlDocument();
  // The root takes the node's name and attributes.
  XmlNode root = doc->append_child(node.name());
  for (auto a : node.attributes()) root.append_attribute(a.name()).set_value(a.value());
  WriteStructureXML(root, settings);
  std::string name = settings.GenerateFileName(mkActions);
  settings.EnsureFolder(mkActions);
  std::string folder = settings.GetFolder(mkActions);
  if (folder.empty()) folder = settings.BaseFolder;
  // Any existing file at the path is removed first; the result is not checked.
  std::remove((folder + name).c_str());
  SaveXmlDocument(*doc, folder + name, Context().Deferred);
  SetAttrText(node, "File", settings.GetRelativeFolder(mkActions) + name);
  SetAttrRaw(node, "FileType", "AC");
}

void TSWFDoABC::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  // Name and Version are both required.
  if (!HasAttr(node, "Name")) ThrowAttrError(node, "Name", "is missing");
  Name = GetAttrUTF8(node, "Name");
  LazyInitializeFlag = GetAttrBool(node, "LazyInitializeFlag");
  if (!HasAttr(node, "Version")) ThrowAttrError(node, "Version", "is missing");
  {
    std::string v = node.attribute("Version").value();
    int64_t part[4] = {0, 0, 0, 0};
    bool ok = true;
    size_t at = 0;
    for (int k = 0; k < 4 && at <= v.size(); ++k) {
      size_t dot = v.find('.', at);
      std::string_view piece(v.data() + at, (dot == std::string::npos ? v.size() : dot) - at);
      if (!ParseInt(piece, part[k])) ok = false;
      if (dot == std::string::npos) break;
      at = dot + 1;
    }
    if (ok) {
      MajorVersion = uint16_t(part[0] & 0xFF);
      MinorVersion = uint16_t(((part[1] & 0xFF) << 8) | (part[2] & 0xFF));
    } else {
      MajorVersion = 46;
      MinorVersion = 16;
    }
  }
  // Bit 0 is dropped because LazyInitializeFlag alone decides it.
  OtherFlags = uint32_t(GetAttrInt(node, "Flags", 0, 0, UINT32_MAX)) & ~1u;

  XmlNode source = node;
  pugi::xml_document external;
  // A File of type "bytecode" is read as raw Data. Otherwise the file is an XML document whose
  // DoABC root holds the lists, and without that root nothing more is read.
  if (HasAttr(node, "File")) {
    std::string path = settings.GetFullFileName(GetAttrText(node, "File"));
    if (SameText(node.attribute("FileType").value(), "bytecode")) {
      ReadExternalData(node, settings, Data, true);
      Undecoded = true;
      return;
    }
    LoadXmlDocument(external, path);
    source = external.child("DoABC");
    if (!source) return;
  } else if (IsTextElement(node)) {
    Data.clear();
    ReadHexText(node, Data);
    Undecoded = true;
    return;
  }
  Undecoded = false;
  ReadStructureXML(source);
  // The binary has one count for both lists, so they must match before the tag can be written.
  if (Instances.size() != Classes.size())
    throw EConvertError("<DoABC> has " + std::to_string(Instances.size()) + " instances but " +
                        std::to_string(Classes.size()) + " classes");
}

}  // namespace quorral
