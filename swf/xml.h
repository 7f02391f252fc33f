// The XML document layer (over pugixml) and the value helpers every tag uses
// to write and read its attributes: numbers, booleans, colours, rectangles,
// points, matrices, colour transforms, binary data and escaped text.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "swf/bits.h"

namespace quorral {

using XmlNode = pugi::xml_node;

class TDeferredText;
class TTextRuns;
class TGapSkipper;

// State that one conversion shares with every tag reader and writer. One per
// thread; a conversion sets what it needs before it starts.
struct TConversionContext {
  int CoordUnit = 1;  // 1: coordinates in twips, 20: in pixels
  // Set while a document is saved to a file: big parts are turned into text
  // only then.
  TDeferredText* Deferred = nullptr;
  // Set while a loaded document is read: runs of elements kept out of its tree.
  const TTextRuns* Runs = nullptr;
  // Set while a movie streams to a document or a document to a movie, where
  // every tag is written as soon as it is read: action blocks of data-less
  // actions and pushes only may then pass as their bytes (see ReadActionBlock).
  bool ActionsPassThrough = false;
};
TConversionContext& Context();

// Text passed on to a document writer in large pieces.
class TTextOut {
public:
  // The text's room is kept for the next writer on this thread: a document
  // streamed tag by tag makes one for every tag.
  explicit TTextOut(pugi::xml_writer& out) : out_(out) { text_.swap(Spare()); }
  ~TTextOut() {
    Flush();
    if (text_.capacity() <= kSpare) Spare().swap(text_);
  }
  TTextOut(const TTextOut&) = delete;
  TTextOut& operator=(const TTextOut&) = delete;
  // Append here, then call Step() now and then.
  std::string& Text() { return text_; }
  void Step() {
    if (text_.size() >= (1u << 16)) Flush();
  }
  void Flush();
  // A block made elsewhere, after the text so far: a big one goes straight
  // to the writer, not through the text.
  void Write(const char* data, size_t size) {
    if (size < (1u << 14)) {
      text_.append(data, size);
      Step();
      return;
    }
    Flush();
    out_.write(data, size);
  }

private:
  static constexpr size_t kSpare = size_t(1) << 20;
  static std::string& Spare() {
    thread_local std::string spare;
    return spare;
  }
  pugi::xml_writer& out_;
  std::string text_;
};

// Parts of a document whose text is made only while it is saved: big binary
// blocks as hexadecimal, long runs of plain child elements. The document holds
// a short marker (U+FFFE, number, U+FFFE; that character never appears in
// anything else written) in place of the text.
class TDeferredText {
public:
  using Writer = std::function<void(TTextOut& out)>;
  // The block must outlive the save. Both return the marker.
  std::string AddHex(const uint8_t* data, size_t size);
  std::string AddText(Writer write);
  size_t Size() const { return parts_.size(); }
  void Write(size_t index, pugi::xml_writer& out) const;
  void Clear() { parts_.clear(); }

private:
  struct Part {
    const uint8_t* data = nullptr;
    size_t size = 0;
    Writer write;
  };
  std::string Marker();
  std::vector<Part> parts_;
};

// Depth of an element below the document, as the indented writer counts it.
int NodeDepth(XmlNode node);

// One element of a run kept out of the tree: name and attribute values as
// they stand in the text (a run holds no references to decode).
struct TTextElement {
  std::string_view Name;
  std::vector<std::pair<std::string_view, std::string_view>> Attrs;
  // data() is null when missing; of an attribute given twice, the first, as
  // the tree has it.
  std::string_view Find(std::string_view name) const {
    for (auto& [a, v] : Attrs) {
      if (a.size() != name.size()) continue;
      size_t i = 0;
      while (i < a.size() && a[i] == name[i]) ++i;  // names are short: no call
      if (i == a.size()) return v;
    }
    return {};
  }
  // The text between the start and end tags of an element of a nested run
  // (empty for one written "<Name ... />").
  std::string_view Content;
  void Reset() {
    Attrs.clear();
    Content = {};
  }
};

// Runs of plain elements (<Name Attr="Value" ... /> and white space, nothing
// else) inside elements of given names, which the loader keeps out of the tree:
// millions of edges would cost a node each. Their readers read the text.
// Elements named in `wholes` have their whole content kept out instead when it
// is elements only (nested, with text, without comments or sections); their
// readers take it apart with ForPieces and parse it a piece at a time.
// Elements named in `nested` have their content kept out when it is elements
// holding text or elements of text, the shape of an action list
// (<Push><Variable>1</Variable></Push>); their readers take it with
// NextNested and read each element through TTextIn.
class TTextRuns {
public:
  // Reads an element at `p` that it knows to be plain into `values`, moves
  // `p` past it and returns how many it read (1..4); 0 for an element it does
  // not know. The text ends at `end`, in a tag. The check of a run tries it first.
  // Reads the elements from `p` on that it knows (edges), with the white
  // space between them, into `values`; the position after the last, or `p`.
  using Skipper = const char* (*)(const char* p, const char* end, TGapSkipper& gaps, std::vector<int32_t>& values);
  explicit TTextRuns(std::vector<std::string> parents, std::vector<std::string> wholes = {}, Skipper skip = nullptr,
                     std::vector<std::string> nested = {})
      : parents_(std::move(parents)), wholes_(std::move(wholes)), nested_(std::move(nested)), skip_(skip) {}
  // Finds the runs of `text` and returns the text without them, for the
  // parser, in a block from the parser's allocator with room for one byte
  // more (null for a text that cannot be a document). The runs are read from
  // `text`, which `keep` keeps alive; when it is a mapped file, its pages are
  // let go of once passed.
  char* Cut(const char* text, size_t size, std::shared_ptr<const void> keep, bool mapped, size_t& cutSize);
  // After parsing the cut text: every run has its element, else the text must be parsed again whole.
  bool Check(const pugi::xml_document& doc) const;
  void Clear() {
    runs_.clear();
    values_.clear();
    keep_.reset();
  }
  // False when the mapped file was cut short while its runs were read.
  bool Intact() const;
  // The run that was the content of `parent`; data() is null when it has none.
  std::string_view Find(XmlNode parent) const;
  enum class Kind : uint8_t { Plain, Whole, Nested };
  // The same for a reader that takes runs of one kind. Content kept out as a
  // run of another kind (an element named like one where another reader
  // reads it) is parsed into `other` and `parent` moved to it: every reader
  // reads what the tree would hold.
  std::string_view Find(XmlNode& parent, Kind kind, pugi::xml_document& other) const;
  // Takes the next element off the front of a run that Find gave; false at its end.
  static bool Next(std::string_view& run, TTextElement& e);
  // The same for a nested run: the element's content too.
  static bool NextNested(std::string_view& run, TTextElement& e);
  // Where an element of the parsed text stands in the whole text (for line
  // numbers); -1 for a node of another document.
  ptrdiff_t TextOffset(XmlNode node) const;
  // What the skipper read from the elements of a run that Find gave, in
  // order: for each element the count n and its n values, or for one it did
  // not know 0, the offset of the element in the run and its length. Empty
  // without a skipper. The values were read with the run: the reader need not
  // read its text again.
  std::span<const int32_t> Values(std::string_view run) const;
  // After a run was read whole: a mapped text need not hold it in memory.
  void Done(std::string_view run) const { Release(run.data() + run.size(), false); }
  // Hands over each element of a whole run with its content in pieces of
  // whole children, each at least `bytes` long but the last (an empty
  // element gets one empty piece). Text between the elements is skipped.
  struct Markup {
    std::string_view Tag;  // the start tag, "<Name ...>" or "<Name ... />"
    std::string_view Name;
  };
  static void ForPieces(std::string_view run, size_t bytes,
                        const std::function<void(const Markup& e, std::string_view piece)>& f);

private:
  struct Run {
    size_t nameAt;  // offset of the parent's name in the cut text
    size_t begin, end;  // in the whole text
    size_t cutAt;       // where it was taken out of the cut text
    size_t removed;     // bytes taken out up to and with this run
    size_t valuesBegin, valuesEnd;
    Kind kind;
  };
  const Run* RunOf(XmlNode parent) const;  // the run that was the content of `parent`, or null
  static bool Holds(const std::vector<std::string>& names, std::string_view name);
  void Release(const char* end, bool all) const;
  size_t MatchRun(const char* text, size_t at, size_t size, std::string_view parent);
  std::vector<std::string> parents_, wholes_, nested_;
  Skipper skip_ = nullptr;
  std::vector<Run> runs_;
  std::vector<int32_t> values_;
  const char* text_ = nullptr;  // the whole text
  const char* cut_ = nullptr;   // the text the parser was given
  size_t cutSize_ = 0;
  std::shared_ptr<const void> keep_;
  bool mapped_ = false;
  size_t textSize_ = 0;
  mutable const char* released_ = nullptr;  // pages before are let go of
};

// Makes `runs` those of the document being read, for as long as it lives.
class TRunsInUse {
public:
  explicit TRunsInUse(const TTextRuns* runs) : old_(Context().Runs) { Context().Runs = runs; }
  ~TRunsInUse() { Context().Runs = old_; }
  TRunsInUse(const TRunsInUse&) = delete;
  TRunsInUse& operator=(const TRunsInUse&) = delete;

private:
  const TTextRuns* old_;
};

// White space as XML has it.
constexpr bool IsXmlSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Steps over the white space between the elements of a run. It is mostly
// the same from one element to the next (a line break and the indentation),
// so the last gap is tried first, in two words, before the text is stepped
// through a byte at a time.
class TGapSkipper {
public:
  // The first position from `p` on that holds no white space, or `end`.
  const char* Skip(const char* p, const char* end) {
    if (size_t(end - p) > 16) {
      uint64_t a, b;
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + 8, 8);
      if (((a ^ gap_[0]) & mask_[0]) == 0 && ((b ^ gap_[1]) & mask_[1]) == 0 && !IsXmlSpace(p[size_])) return p + size_;
    }
    const char* q = p;
    while (q < end && IsXmlSpace(*q)) ++q;
    Learn(p, q, end);
    return q;
  }

private:
  void Learn(const char* p, const char* q, const char* end) {
    size_t n = size_t(q - p);
    if (n > 16 || size_t(end - p) <= 16) return;
    unsigned char bytes[16] = {}, masks[16] = {};
    std::memcpy(bytes, p, n);
    std::memset(masks, 0xFF, n);
    std::memcpy(gap_, bytes, 16);
    std::memcpy(mask_, masks, 16);
    size_ = n;
  }
  uint64_t gap_[2] = {0, 0}, mask_[2] = {0, 0};  // the first `size_` bytes count
  size_t size_ = 0;
};

// The indentation the document writer gives an element at `depth`.
inline void AppendIndent(std::string& s, size_t depth) {
  static constexpr std::string_view kSpaces = "                                                                ";
  size_t n = depth * 2;
  if (n <= kSpaces.size()) s.append(kSpaces.data(), n);
  else s.append(n, ' ');
}

// Text as the document writer escapes it in character data.
void AppendEscapedText(std::string& s, std::string_view text);

// Elements printed exactly as the indented document writer would print them
// below an element at `depth`, for deferred text: a big tree costs no nodes.
// Open, attributes, then either text, child elements or nothing, then Close.
class TElementText {
public:
  TElementText(TTextOut& out, int depth) : out_(out), s_(out.Text()), depth_(depth) {}
  void Open(const char* name);
  void Attr(const char* name, std::string_view value);  // escaped as the writer does
  void Attr(const char* name, int64_t value);
  void Text(std::string_view text);
  void CData(std::string_view text);  // a section, split where it holds "]]>"
  void PlainText(std::string_view text);  // nothing in it to escape: numbers, hexadecimal
  void PlainText(int64_t value);
  void Close();
  // After the last element: what leads to the holder's end tag.
  void Finish();

private:
  void EndStartTag();
  void Indent(size_t depth) { AppendIndent(s_, depth); }
  struct Level {
    const char* name;
    bool content;  // text or children written: the start tag is closed
    bool text;
  };
  TTextOut& out_;
  std::string& s_;
  int depth_;
  std::vector<Level> open_;
};

// Where a writer puts an element's attributes and content: nodes of the
// tree, or text as the indented document writer prints them. A writer made
// against it serves both: the tree when a document is built, text while a
// big one is saved. Open a child, give its attributes, then its text or
// children, then Close it. Values are XML text (escaped on the way out).
class TXmlOut {
public:
  virtual ~TXmlOut() = default;
  virtual void Attr(const char* name, std::string_view value) = 0;
  virtual void Attr(const char* name, int64_t value) = 0;
  void Attr(const char* name, const char* value) { Attr(name, std::string_view(value)); }
  void Attr(const char* name, const std::string& value) { Attr(name, std::string_view(value)); }
  void Attr(const char* name, int value) { Attr(name, int64_t(value)); }
  void Attr(const char* name, unsigned value) { Attr(name, int64_t(value)); }
  void AttrBool(const char* name, bool value) { Attr(name, value ? "true" : "false"); }
  void AttrText(const char* name, std::string_view bytes);  // 8-bit string through the code page
  virtual void Open(const char* name) = 0;
  virtual void Text(std::string_view text, bool cdata = false) = 0;
  virtual void Close() = 0;
};

// Below an element of the tree.
class TNodeOut : public TXmlOut {
public:
  explicit TNodeOut(XmlNode node) : node_(node) {}
  void Attr(const char* name, std::string_view value) override;
  void Attr(const char* name, int64_t value) override;
  using TXmlOut::Attr;
  void Open(const char* name) override { node_ = node_.append_child(name); }
  void Text(std::string_view text, bool cdata) override;
  void Close() override { node_ = node_.parent(); }

private:
  XmlNode node_;
};

// As text, for the elements below one at `depth` (see TElementText).
class TTextElementOut : public TXmlOut {
public:
  TTextElementOut(TTextOut& out, int depth) : x_(out, depth) {}
  void Attr(const char* name, std::string_view value) override { x_.Attr(name, value); }
  void Attr(const char* name, int64_t value) override { x_.Attr(name, value); }
  using TXmlOut::Attr;
  void Open(const char* name) override { x_.Open(name); }
  void Text(std::string_view text, bool cdata) override { cdata ? x_.CData(text) : x_.Text(text); }
  void Close() override { x_.Close(); }
  void Finish() { x_.Finish(); }

private:
  TElementText x_;
};

// An element as a reader takes it: a node of the tree, or an element of a
// nested run read straight from the text. A reader made against it reads
// both alike, so a big document need not become a tree to be read.
class TXmlIn {
public:
  virtual ~TXmlIn() = default;
  virtual std::string_view Name() const = 0;
  // An attribute's value as XML text; data() is null when it is missing.
  virtual std::string_view Find(std::string_view name) const = 0;
  // The text and sections inside, joined, as NodeText gives them.
  virtual std::string Text() const = 0;
  // Only one text or one section inside, as IsTextElement says.
  virtual bool IsText() const = 0;
  // Each child element of that name, in order.
  virtual void ForChildren(const char* name, const std::function<void(const TXmlIn&)>& f) const = 0;
};

class TNodeIn final : public TXmlIn {
public:
  explicit TNodeIn(XmlNode node) : node_(node) {}
  std::string_view Name() const override { return node_.name(); }
  std::string_view Find(std::string_view name) const override;
  std::string Text() const override;
  bool IsText() const override;
  void ForChildren(const char* name, const std::function<void(const TXmlIn&)>& f) const override;

private:
  XmlNode node_;
};

class TTextIn final : public TXmlIn {
public:
  explicit TTextIn(const TTextElement& e) : e_(e) {}
  std::string_view Name() const override { return e_.Name; }
  std::string_view Find(std::string_view name) const override { return e_.Find(name); }
  std::string Text() const override;
  bool IsText() const override;
  void ForChildren(const char* name, const std::function<void(const TXmlIn&)>& f) const override;

private:
  const TTextElement& e_;
};

// --- documents ---
std::unique_ptr<pugi::xml_document> NewXmlDocument();
// Writes the document as UTF-8 with two-space indentation, atomically;
// deferred blocks are expanded on the way.
void SaveXmlDocument(const pugi::xml_document& doc, const std::string& fileName,
                     const TDeferredText* deferred = nullptr);
// A document written to its file while it is made, in the bytes
// SaveXmlDocument writes for the whole tree: the declaration and the root's
// start tag, its children a few at a time, then the end tag. The file takes
// its name only when Commit succeeds; until then the old file stays.
class TXmlFileWriter {
public:
  explicit TXmlFileWriter(const std::string& fileName);
  ~TXmlFileWriter();
  TXmlFileWriter(const TXmlFileWriter&) = delete;
  TXmlFileWriter& operator=(const TXmlFileWriter&) = delete;
  // The declaration of `doc` and the start tag of `root` (attributes only).
  void Begin(const pugi::xml_document& doc, XmlNode root);
  // Children of a root element as they are printed below the root; deferred parts expanded.
  void WriteChildren(XmlNode root, const TDeferredText* deferred);
  void Commit();

private:
  friend void SaveXmlDocument(const pugi::xml_document&, const std::string&, const TDeferredText*);
  struct File;
  std::unique_ptr<File> file_;
  std::string rootName_;
  bool startOpen_ = false;  // the start tag waits for ">" or " />"
};
// Loads a file; progress gets the load state 0..4. Errors name the file and the place.
// With `runs`, their runs are kept out of the tree.
// True when the file mapped at `text` was cut short while it was read: the
// pages past its new end read as zeros instead of stopping the process.
bool MappedTextWasCut(const char* text);
void LoadXmlDocument(pugi::xml_document& doc, const std::string& fileName,
                     const std::function<void(int)>& progress = {}, TTextRuns* runs = nullptr);
void LoadXmlString(pugi::xml_document& doc, std::string_view text);
// A document read a child of its root at a time, so that the tree of one
// child exists at once: Root gets the root element (read its attributes
// only), Child each element below it in a tree of its own, with the runs of
// `runs` kept out as LoadXmlDocument keeps them. A text read otherwise than
// so (another encoding, a document type, markup the parser may read
// differently) is loaded whole and handed over the same way, from the root
// on, also after children were handed over.
struct TRootChildReader {
  // The root a tree reader takes: the first element of this name at the top
  // (empty: the first element), where a broken text has more than one.
  std::string RootName;
  std::function<void(XmlNode root)> Root;
  std::function<void(XmlNode child)> Child;
  std::function<void(size_t done, size_t size)> Progress;
};
void ReadXmlByRootChildren(const std::string& fileName, TTextRuns& runs, const TRootChildReader& reader);
// While one lives, the tree memory of a document dropped is kept for the
// next: small documents made one after another (the pieces of a big one)
// would each fault in fresh pages.
class TTreeReuse {
public:
  TTreeReuse();
  ~TTreeReuse();
  TTreeReuse(const TTreeReuse&) = delete;
  TTreeReuse& operator=(const TTreeReuse&) = delete;
};
// Parses the text where it stands: the document uses it until it is loaded again.
void LoadXmlInPlace(pugi::xml_document& doc, std::string& text);
// Parses markup as the loader does and appends what it holds to `node`.
void AppendXmlText(XmlNode node, std::string_view text);
std::string NodeXmlText(XmlNode node);  // the element as markup
std::string NodeText(XmlNode node);     // all text and CDATA children, joined
bool IsTextElement(XmlNode node);
bool NameIs(XmlNode node, std::string_view name);  // ASCII case-insensitive
bool SameTextSlow(std::string_view a, std::string_view b);
// Equal but for ASCII case; inline, as names are matched by the million.
inline bool SameText(std::string_view a, std::string_view b) { return a.size() == b.size() && SameTextSlow(a, b); }

// --- numbers as text, locale-independent ---
std::string IntToStr(int64_t v);
std::string FloatToStr(double v);  // shortest text that reads back to the same double
bool ParseInt(std::string_view s, int64_t& out);  // decimal, "$hex" or "0xhex"
bool ParseFloat(std::string_view s, double& out);
bool ParseBool(std::string_view s, bool& out);

// --- attributes ---
bool HasAttr(XmlNode node, const char* name);
// Required values: a missing or unconvertible attribute raises EConvertError.
int64_t GetAttrInt(XmlNode node, const char* name, int64_t min = INT32_MIN, int64_t max = UINT32_MAX);
double GetAttrFloat(XmlNode node, const char* name);
bool GetAttrBool(XmlNode node, const char* name);
// Optional values: the default when missing; a present value must convert.
int64_t GetAttrInt(XmlNode node, const char* name, int64_t def, int64_t min, int64_t max);
double GetAttrFloat(XmlNode node, const char* name, double def);
bool GetAttrBool(XmlNode node, const char* name, bool def);
// Text attributes: 8-bit strings through the code page, or UTF-8 strings.
std::string GetAttrText(XmlNode node, const char* name);  // missing reads as empty
std::string GetAttrText(const TXmlIn& e, const char* name);
std::string GetAttrUTF8(XmlNode node, const char* name);
std::string GetAttrDefault(XmlNode node, const char* name, const std::string& def);

void SetAttr(XmlNode node, const char* name, int64_t v);
void SetAttrFloat(XmlNode node, const char* name, double v);
void SetAttrBool(XmlNode node, const char* name, bool v);
void SetAttrText(XmlNode node, const char* name, std::string_view bytes);
void SetAttrUTF8(XmlNode node, const char* name, std::string_view bytes);
void SetAttrRaw(XmlNode node, const char* name, std::string_view xmlText);

[[noreturn]] void ThrowAttrError(XmlNode node, const char* name, const char* what);
[[noreturn]] void ThrowAttrError(std::string_view element, const char* name, const char* what);
// The conversions of the getters on a value that is present, for elements
// without a node; `element` names it in errors.
int64_t AttrIntValue(std::string_view element, const char* name, std::string_view value, int64_t min, int64_t max);
bool AttrBoolValue(std::string_view element, const char* name, std::string_view value);
int32_t CoordAttrValueSlow(std::string_view element, const char* name, std::string_view value);
// A coordinate of the document in twips; plain integers in twips, nearly
// every coordinate of a big document, are read here at once.
inline int32_t CoordAttrValue(std::string_view element, const char* name, std::string_view value) {
  size_t n = value.size(), i = n && value[0] == '-';
  if (n > i && n - i <= 9 && Context().CoordUnit == 1) {
    int32_t v = 0;
    for (; i < n && value[i] >= '0' && value[i] <= '9'; ++i) v = v * 10 + (value[i] - '0');
    if (i == n) return value[0] == '-' ? -v : v;
  }
  return CoordAttrValueSlow(element, name, value);
}

double AttrFloatValue(std::string_view element, const char* name, std::string_view value);

// An element as the attribute readers below see it: a node of the tree, or
// one taken from the text of a run. Both read through the same code, so they
// read the same. Names are literals (their data ends in a zero).
struct TNodeAttrs {
  XmlNode node;
  std::string_view Name() const { return node.name(); }
  std::string_view Find(std::string_view name) const {
    auto a = node.attribute(name.data());
    return a ? std::string_view(a.value()) : std::string_view();
  }
  XmlNode Node() const { return node; }
};
struct TTextAttrs {
  const TTextElement& e;
  std::string_view Name() const { return e.Name; }
  std::string_view Find(std::string_view name) const { return e.Find(name); }
  XmlNode Node() const { return {}; }  // a run's elements have no children
};

template <class E>
bool HasAttr(const E& c, std::string_view name) {
  return c.Find(name).data() != nullptr;
}
template <class E>
int64_t IntAttr(const E& c, std::string_view name, int64_t def, int64_t min, int64_t max) {
  std::string_view v = c.Find(name);
  return v.data() ? AttrIntValue(c.Name(), name.data(), v, min, max) : def;
}
template <class E>
int64_t IntAttr(const E& c, std::string_view name, int64_t min, int64_t max) {
  std::string_view v = c.Find(name);
  if (!v.data()) ThrowAttrError(c.Name(), name.data(), "is missing");
  return AttrIntValue(c.Name(), name.data(), v, min, max);
}
template <class E>
bool BoolAttr(const E& c, std::string_view name, bool def) {
  std::string_view v = c.Find(name);
  return v.data() ? AttrBoolValue(c.Name(), name.data(), v) : def;
}
template <class E>
bool BoolAttr(const E& c, std::string_view name) {
  std::string_view v = c.Find(name);
  if (!v.data()) ThrowAttrError(c.Name(), name.data(), "is missing");
  return AttrBoolValue(c.Name(), name.data(), v);
}
template <class E>
double FloatAttr(const E& c, std::string_view name) {
  std::string_view v = c.Find(name);
  if (!v.data()) ThrowAttrError(c.Name(), name.data(), "is missing");
  return AttrFloatValue(c.Name(), name.data(), v);
}
// The tree's attribute readers, for an element a reader takes either way.
inline bool HasAttr(const TXmlIn& e, const char* name) { return e.Find(name).data() != nullptr; }
inline int64_t GetAttrInt(const TXmlIn& e, const char* name, int64_t min, int64_t max) {
  return IntAttr(e, name, min, max);
}
inline int64_t GetAttrInt(const TXmlIn& e, const char* name, int64_t def, int64_t min, int64_t max) {
  return IntAttr(e, name, def, min, max);
}
inline bool GetAttrBool(const TXmlIn& e, const char* name) { return BoolAttr(e, name); }
inline bool GetAttrBool(const TXmlIn& e, const char* name, bool def) { return BoolAttr(e, name, def); }
inline void ThrowAttrError(const TXmlIn& e, const char* name, const char* what) { ThrowAttrError(e.Name(), name, what); }
template <class E>
int32_t CoordAttr(const E& c, std::string_view name) {
  std::string_view v = c.Find(name);
  if (!v.data()) ThrowAttrError(c.Name(), name.data(), "is missing");
  return CoordAttrValue(c.Name(), name.data(), v);
}

// --- colours (format 0: decimal, 1: "$" hex of the packed value, 2: "#" forms) ---
std::string RGBToStr(int format, uint32_t rgb);
std::string RGBAToStr(uint32_t rgba, int format);
uint32_t StrToRGBA(std::string_view text);
void SetColorAttr(XmlNode node, int format, const char* name, uint32_t rgb);
void SetRGBAAttr(XmlNode node, uint32_t rgba, int format, const char* name);
TRGBRec GetRGBAttr(XmlNode node, const char* name);
uint32_t GetRGBAAttr(XmlNode node, const char* name);

// --- geometry in coordinate units ---
void SetRectAttrs(XmlNode node, const TRectLTRB& rect, const std::string& prefix = "");
TRectLTRB GetRectAttrs(XmlNode node, const std::string& prefix = "");
void GetPointAttrs(XmlNode node, const std::string& suffix, int32_t& x, int32_t& y);
int32_t CoordToXml(int32_t twips);
int32_t GetCoordAttr(XmlNode node, const char* name);  // required
void AddMatrixNode(XmlNode parent, const TMatrixRec& m, const char* name);
TMatrixRec ReadMatrixNode(XmlNode parent, const char* name);
void AddColorTransformNode(XmlNode parent, const TCXFormRec& cx);
TCXFormRec ReadColorTransformNode(XmlNode parent);

// --- binary data and escaped text ---
std::string BinToHex(const uint8_t* data, size_t count);
void HexToBin(std::string_view text, std::vector<uint8_t>& out);  // appends
// Into room for at least text.size() / 2 bytes; returns the count.
size_t HexToBin(std::string_view text, uint8_t* out);
void ReadHexText(XmlNode node, std::vector<uint8_t>& out);       // the element's text as hex
void ReadHexText(const TXmlIn& e, std::vector<uint8_t>& out);
std::string EscapeString(std::string_view s);
std::string UnescapeString(std::string_view s);

}  // namespace quorral
