#include "swf/xml.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "swf/text.h"

namespace quorral {

// ---------------------------------------------------------------- tree memory

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define QUORRAL_TREE_CHUNKS 0  // the checker must see every block on its own
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORRAL_TREE_CHUNKS 0
#endif
#endif
#ifndef QUORRAL_TREE_CHUNKS
#define QUORRAL_TREE_CHUNKS 1
#endif

// A big document tree is hundreds of thousands of 32 KiB pages. They are cut
// from large chunks that may use huge pages, which spares a page fault for
// every 4 KiB; a chunk goes back when its last page does. Bigger blocks (the
// text of a loaded document) come from the heap as before.
class TTreeChunks {
public:
  static constexpr size_t kChunk = size_t(8) << 20;
  static constexpr size_t kLargest = size_t(64) << 10;

  void* Allocate(size_t size) {
    if (size > kLargest) return std::malloc(size);
    size = (size + 15) & ~size_t(15);
    std::lock_guard lock(mutex_);
    if (chunks_.empty() || chunks_.back().used + size > kChunk) {
      char* base = static_cast<char*>(std::aligned_alloc(size_t(2) << 20, kChunk));
      if (!base) return nullptr;
      AdviseHugePages(base, kChunk);
      chunks_.push_back({base, 0, 0});
    }
    Chunk& c = chunks_.back();
    void* p = c.base + c.used;
    c.used += size;
    ++c.live;
    return p;
  }

  void Free(void* p) {
    {
      std::lock_guard lock(mutex_);
      for (size_t i = chunks_.size(); i-- > 0;) {
        Chunk& c = chunks_[i];
        if (p < c.base || p >= c.base + kChunk) continue;
        if (--c.live == 0) {
          if (holds_ && i + 1 == chunks_.size()) c.used = 0;
          else Release(i);
        }
        return;
      }
    }
    std::free(p);
  }

  // While held, the newest chunk stays when it empties, for the next document.
  void Hold(bool on) {
    std::lock_guard lock(mutex_);
    holds_ += on ? 1 : -1;
    if (!holds_ && !chunks_.empty() && chunks_.back().live == 0) Release(chunks_.size() - 1);
  }

private:
  void Release(size_t i) {
    std::free(chunks_[i].base);
    chunks_.erase(chunks_.begin() + ptrdiff_t(i));
  }
  struct Chunk {
    char* base;
    size_t used, live;
  };
  std::mutex mutex_;
  std::vector<Chunk> chunks_;
  int holds_ = 0;
};

// Never destroyed: documents in static objects may outlive any static.
TTreeChunks& TreeChunks() {
  static TTreeChunks* chunks = new TTreeChunks;
  return *chunks;
}

[[maybe_unused]] const bool kTreeChunksInstalled = [] {
  if (QUORRAL_TREE_CHUNKS)
    pugi::set_memory_management_functions([](size_t n) { return TreeChunks().Allocate(n); },
                                          [](void* p) { TreeChunks().Free(p); });
  return true;
}();

}  // namespace

TTreeReuse::TTreeReuse() { TreeChunks().Hold(true); }
TTreeReuse::~TTreeReuse() { TreeChunks().Hold(false); }

TConversionContext& Context() {
  thread_local TConversionContext ctx;
  return ctx;
}

// ---------------------------------------------------------------- documents

std::unique_ptr<pugi::xml_document> NewXmlDocument() {
  auto doc = std::make_unique<pugi::xml_document>();
  auto decl = doc->append_child(pugi::node_declaration);
  decl.append_attribute("version").set_value("1.0");
  decl.append_attribute("encoding").set_value("UTF-8");
  return doc;
}

namespace {

class FileWriter : public pugi::xml_writer {
public:
  explicit FileWriter(std::FILE* f) : f_(f) {}
  void write(const void* data, size_t size) override {
    if (!ok_) return;
    if (size < (size_t(1) << 16)) {
      if (std::fwrite(data, 1, size, f_) != size) ok_ = false;
      return;
    }
    // a big block goes straight to the file, not copied through the buffer
    if (std::fflush(f_) != 0) {
      ok_ = false;
      return;
    }
    for (const char* p = static_cast<const char*>(data); size;) {
      ssize_t n = ::write(::fileno(f_), p, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok_ = false;
        return;
      }
      p += n;
      size -= size_t(n);
    }
  }
  bool ok() const { return ok_; }

private:
  std::FILE* f_;
  bool ok_ = true;
};

// Replaces the markers of deferred parts by their text while the document
// streams out, so that big parts are never held as text.
class MarkerExpander : public pugi::xml_writer {
public:
  MarkerExpander(pugi::xml_writer& out, const TDeferredText& parts) : out_(out), parts_(parts) {}

  void write(const void* data, size_t size) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const uint8_t* e = p + size;
    while (p < e) {
      if (pend_.empty()) {
        const void* q = std::memchr(p, 0xEF, size_t(e - p));
        if (!q) {
          out_.write(p, size_t(e - p));
          return;
        }
        const uint8_t* m = static_cast<const uint8_t*>(q);
        if (m > p) out_.write(p, size_t(m - p));
        p = m;
      }
      pend_ += char(*p++);
      Step();
    }
  }

  void Finish() {
    if (!pend_.empty()) out_.write(pend_.data(), pend_.size());
    pend_.clear();
  }

private:
  static constexpr char kMark[] = "\xEF\xBF\xBE";

  // Output is valid UTF-8, so a byte after 0xEF is never 0xEF again: a
  // mismatch can go out as it stands.
  void Step() {
    size_t n = pend_.size();
    if (n <= 3) {
      if (pend_[n - 1] != kMark[n - 1]) Flush();
      return;
    }
    // after the opening mark: up to nine digits, then the closing mark
    size_t closeAt = pend_.find('\xEF', 3);
    if (closeAt == std::string::npos) {
      char c = pend_[n - 1];
      if (c < '0' || c > '9' || n - 3 > 9) Flush();
      return;
    }
    size_t got = n - closeAt;
    if (closeAt == 3 || pend_.compare(closeAt, got, kMark, got) != 0) {
      Flush();
      return;
    }
    if (got < 3) return;
    size_t index = 0;
    for (size_t i = 3; i < closeAt; ++i) index = index * 10 + size_t(pend_[i] - '0');
    if (index >= parts_.Size()) {
      Flush();
      return;
    }
    parts_.Write(index, out_);
    pend_.clear();
  }

  void Flush() {
    out_.write(pend_.data(), pend_.size());
    pend_.clear();
  }

  pugi::xml_writer& out_;
  const TDeferredText& parts_;
  std::string pend_;
};

std::string TempNameFor(const std::string& fileName) { return fileName + ".tmp~"; }

// Prints through `out`, with the markers of deferred parts replaced by their text.
void PrintExpanded(pugi::xml_writer& out, const TDeferredText* deferred,
                   const std::function<void(pugi::xml_writer&)>& print) {
  if (!deferred || !deferred->Size()) return print(out);
  MarkerExpander x(out, *deferred);
  print(x);
  x.Finish();
}

}  // namespace

void TTextOut::Flush() {
  if (!text_.empty()) out_.write(text_.data(), text_.size());
  text_.clear();
}

std::string TDeferredText::Marker() {
  std::string mark = "\xEF\xBF\xBE";
  mark.append(std::to_string(parts_.size() - 1));
  mark.append("\xEF\xBF\xBE");
  return mark;
}

std::string TDeferredText::AddHex(const uint8_t* data, size_t size) {
  parts_.push_back({data, size, {}});
  return Marker();
}

std::string TDeferredText::AddText(Writer write) {
  parts_.push_back({nullptr, 0, std::move(write)});
  return Marker();
}

void TDeferredText::Write(size_t index, pugi::xml_writer& out) const {
  const Part& p = parts_[index];
  if (p.write) {
    TTextOut text(out);
    p.write(text);
    return;
  }
  const size_t chunk = 1 << 16;
  for (size_t done = 0; done < p.size; done += chunk) {
    std::string hex = BinToHex(p.data + done, std::min(chunk, p.size - done));
    out.write(hex.data(), hex.size());
  }
}

namespace {

// The escapes of the document writer: in text "&", "<", ">" and control
// characters but tab, line feed and carriage return; in values "&", "<", '"'
// and every control character.
constexpr std::array<uint8_t, 256> kEscaped = [] {
  std::array<uint8_t, 256> t{};  // bit 0: in text, bit 1: in values
  for (int c = 0; c < 32; ++c) t[size_t(c)] = (c == '\t' || c == '\n' || c == '\r') ? 2 : 3;
  t['&'] = t['<'] = 3;
  t['>'] = 1;
  t['"'] = 2;
  return t;
}();

void AppendEscaped(std::string& s, std::string_view text, bool value) {
  const uint8_t mask = value ? 2 : 1;
  size_t from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = uint8_t(text[i]);
    if (!(kEscaped[c] & mask)) continue;
    s.append(text, from, i - from);
    from = i + 1;
    switch (c) {
      case '&': s += "&amp;"; break;
      case '<': s += "&lt;"; break;
      case '>': s += "&gt;"; break;
      case '"': s += "&quot;"; break;
      default: {
        char num[6] = {'&', '#', char('0' + c / 10), char('0' + c % 10), ';', 0};
        s += num;
      }
    }
  }
  s.append(text, from);
}

}  // namespace

void AppendEscapedText(std::string& s, std::string_view text) { AppendEscaped(s, text, false); }

void TElementText::EndStartTag() {
  if (open_.back().content) return;
  s_ += '>';
  open_.back().content = true;
}

void TElementText::Open(const char* name) {
  if (!open_.empty()) EndStartTag();
  s_ += '\n';
  Indent(size_t(depth_ + 1) + open_.size());
  s_ += '<';
  s_ += name;
  open_.push_back({name, false, false});
}

void TElementText::Attr(const char* name, std::string_view value) {
  s_ += ' ';
  s_ += name;
  s_ += "=\"";
  AppendEscaped(s_, value, true);
  s_ += '"';
}

void TElementText::Attr(const char* name, int64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  s_ += ' ';
  s_ += name;
  s_ += "=\"";
  s_.append(buf, r.ptr);
  s_ += '"';
}

void TElementText::Text(std::string_view text) {
  EndStartTag();
  open_.back().text = true;
  AppendEscaped(s_, text, false);
  out_.Step();
}

void TElementText::CData(std::string_view text) {
  EndStartTag();
  open_.back().text = true;
  // as the document writer splits a section around "]]>"
  for (size_t at; (at = text.find("]]>")) != std::string_view::npos; text.remove_prefix(at + 2)) {
    s_ += "<![CDATA[";
    s_.append(text.data(), at + 2);
    s_ += "]]>";
  }
  s_ += "<![CDATA[";
  s_ += text;
  s_ += "]]>";
  out_.Step();
}

void TElementText::PlainText(std::string_view text) {
  EndStartTag();
  open_.back().text = true;
  s_ += text;
  out_.Step();
}

void TElementText::PlainText(int64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  PlainText(std::string_view(buf, size_t(r.ptr - buf)));
}

void TElementText::Close() {
  Level l = open_.back();
  open_.pop_back();
  if (!l.content) {
    s_ += " />";
  } else {
    if (!l.text) {
      s_ += '\n';
      Indent(size_t(depth_ + 1) + open_.size());
    }
    s_ += "</";
    s_ += l.name;
    s_ += '>';
  }
  out_.Step();
}

void TElementText::Finish() {
  s_ += '\n';
  Indent(size_t(depth_));
}

int NodeDepth(XmlNode node) {
  int depth = 0;
  for (XmlNode n = node.parent(); n && n.type() != pugi::node_document; n = n.parent()) ++depth;
  return depth;
}

// The output file: written under a temporary name through a fixed buffer,
// renamed when complete, removed when not.
struct TXmlFileWriter::File {
  std::string name, tmp;
  std::FILE* f = nullptr;
  std::unique_ptr<char[]> buf;  // not zero-filled: a megabyte for every small document would show
  std::unique_ptr<FileWriter> out;

  explicit File(const std::string& fileName) : name(fileName), tmp(TempNameFor(fileName)) {
    f = std::fopen(tmp.c_str(), "wb");
    if (!f) throw EFileError("cannot create " + name + ": " + std::strerror(errno));
    buf.reset(new char[1 << 20]);
    std::setvbuf(f, buf.get(), _IOFBF, 1 << 20);
    out = std::make_unique<FileWriter>(f);
  }
  ~File() {
    if (!f) return;
    std::fclose(f);
    std::remove(tmp.c_str());
  }
  void Commit() {
    bool ok = out->ok() && std::fflush(f) == 0;
    ok = (std::fclose(f) == 0) && ok;
    f = nullptr;
    if (!ok) {
      std::remove(tmp.c_str());
      throw EFileError("cannot write " + name);
    }
    std::error_code ec;
    std::filesystem::rename(tmp, name, ec);
    if (ec) {
      std::remove(tmp.c_str());
      throw EFileError("cannot write " + name + ": " + ec.message());
    }
  }
};

TXmlFileWriter::TXmlFileWriter(const std::string& fileName) : file_(std::make_unique<File>(fileName)) {}
TXmlFileWriter::~TXmlFileWriter() = default;

void TXmlFileWriter::Begin(const pugi::xml_document& doc, XmlNode root) {
  for (XmlNode n = doc.first_child(); n && n != root; n = n.next_sibling())
    n.print(*file_->out, "  ", pugi::format_indent, pugi::encoding_utf8, 0);
  std::string s = "<";
  s += root.name();
  for (pugi::xml_attribute a : root.attributes()) {
    s += ' ';
    s += a.name();
    s += "=\"";
    AppendEscaped(s, a.value(), true);
    s += '"';
  }
  file_->out->write(s.data(), s.size());
  rootName_ = root.name();
  startOpen_ = true;
}

void TXmlFileWriter::WriteChildren(XmlNode root, const TDeferredText* deferred) {
  if (!root.first_child()) return;
  if (std::exchange(startOpen_, false)) file_->out->write(">\n", 2);
  PrintExpanded(*file_->out, deferred, [&](pugi::xml_writer& out) {
    for (XmlNode c = root.first_child(); c; c = c.next_sibling())
      c.print(out, "  ", pugi::format_indent, pugi::encoding_utf8, 1);
  });
}

void TXmlFileWriter::Commit() {
  std::string end = startOpen_ ? " />\n" : "</" + rootName_ + ">\n";
  file_->out->write(end.data(), end.size());
  file_->Commit();
}

void SaveXmlDocument(const pugi::xml_document& doc, const std::string& fileName, const TDeferredText* deferred) {
  TXmlFileWriter::File file(fileName);
  PrintExpanded(*file.out, deferred,
                [&](pugi::xml_writer& out) { doc.save(out, "  ", pugi::format_indent, pugi::encoding_utf8); });
  file.Commit();
}

// ---------------------------------------------------------------- runs kept out of the tree

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

// Character classes of the run scanner, by table: it reads every byte of the edges twice.
enum : uint8_t { kSpace = 1, kNameStart = 2, kNameChar = 4, kNotInValue = 8 };
constexpr std::array<uint8_t, 256> kCharClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    bool name = start || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
    bool space = IsXmlSpace(char(c));
    bool bad = c < 0x20 || c == '<' || c == '>' || c == '&' || c == '"';
    t[size_t(c)] = uint8_t((space ? kSpace : 0) | (start ? kNameStart : 0) | (name ? kNameChar : 0) | (bad ? kNotInValue : 0));
  }
  return t;
}();
bool Is(char c, uint8_t cls) { return kCharClass[uint8_t(c)] & cls; }
bool IsSpace(char c) { return Is(c, kSpace); }
bool IsNameStart(char c) { return Is(c, kNameStart); }
bool IsNameChar(char c) { return Is(c, kNameChar); }

const char* Find(const char* p, const char* e, std::string_view what) {
  std::string_view rest(p, size_t(e - p));
  size_t at = rest.find(what);
  return at == std::string_view::npos ? nullptr : p + at;
}

// Reads a start tag at `p`: "<Name", attributes with double-quoted values
// free of markup, references and control characters, then "/>" (`empty`) or
// ">". Returns the position after it, or nullptr. The text holds a '<' or '>'
// after `p`, where every loop stops, so none needs a bound of its own.
const char* StartTag(const char* p, TTextElement* out, bool& empty) {
  if (*p != '<' || !IsNameStart(*++p)) return nullptr;
  const char* n = p;
  while (IsNameChar(*p)) ++p;
  if (out) {
    out->Name = std::string_view(n, size_t(p - n));
    out->Reset();
  }
  for (;;) {
    const char* ws = p;
    while (IsSpace(*p)) ++p;
    if (*p == '>') {
      empty = false;
      return p + 1;
    }
    if (*p == '/') {  // not the stop: p[1] is at most the stop
      empty = true;
      return p[1] == '>' ? p + 2 : nullptr;
    }
    if (p == ws || !IsNameStart(*p)) return nullptr;
    const char* a = p;
    while (IsNameChar(*p)) ++p;
    const char* aEnd = p;
    if (p[0] != '=' || p[1] != '"') return nullptr;
    p += 2;
    const char* v = p;
    while (!Is(*p, kNotInValue)) ++p;
    if (*p != '"') return nullptr;
    if (out) out->Attrs.emplace_back(std::string_view(a, size_t(aEnd - a)), std::string_view(v, size_t(p - v)));
    ++p;
  }
}

// One plain element at `p`: a start tag that ends in "/>".
const char* PlainElement(const char* p, TTextElement* out) {
  bool empty = false;
  const char* q = StartTag(p, out, empty);
  return q && empty ? q : nullptr;
}

// A reference at `p` ('&') that the parser reads as one byte: the five named
// ones and character numbers below 128. Its end and byte, or nullptr.
const char* SimpleReference(const char* p, const char* e, char& c) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string_view rest(p, size_t(std::min<ptrdiff_t>(e - p, 12)));
  for (auto& [name, ch] : kNamed)
    if (rest.starts_with(name)) {
      c = ch;
      return p + name.size();
    }
  if (!rest.starts_with("&#")) return nullptr;
  size_t i = 2;
  bool hex = i < rest.size() && rest[i] == 'x';
  i += hex;
  unsigned v = 0;
  size_t digits = 0;
  for (; i < rest.size() && rest[i] != ';'; ++i, ++digits) {
    int d = hex ? HexDigit(rest[i]) : (rest[i] >= '0' && rest[i] <= '9' ? rest[i] - '0' : -1);
    if (d < 0 || v >= 128) return nullptr;
    v = v * (hex ? 16 : 10) + unsigned(d);
  }
  if (i == rest.size() || digits == 0 || v == 0 || v >= 128) return nullptr;
  c = char(v);
  return p + i + 1;
}

// The character data of an element of a nested run from `p` up to the next
// '<' or the end: white space, or text whose references are simple and whose
// control characters are white space. The position of the '<', or nullptr;
// `text` tells whether the data holds more than white space (the parser drops
// data that does not).
const char* CharacterData(const char* p, const char* e, bool& text) {
  text = false;
  for (; p < e && *p != '<'; ++p) {
    unsigned char c = uint8_t(*p);
    if (IsSpace(char(c))) continue;
    text = true;
    if (c < 0x20) return nullptr;
    if (c == '&') {
      char ch;
      const char* q = SimpleReference(p, e, ch);
      if (!q) return nullptr;
      p = q - 1;
    }
  }
  return p;
}

// Character data that CharacterData took, with its references read.
void AppendCharacterData(std::string& s, const char* p, const char* e) {
  while (p < e) {
    const char* amp = static_cast<const char*>(std::memchr(p, '&', size_t(e - p)));
    if (!amp) amp = e;
    s.append(p, size_t(amp - p));
    if (amp == e) return;
    char c = 0;
    p = SimpleReference(amp, e, c);
    if (!p) throw EFileError("the document changed while it was read");  // it was checked when loaded
    s += c;
  }
}

// "</name>" at `p`, white space allowed before the '>': the position after
// it, or nullptr.
const char* IsEndTag(const char* p, const char* e, std::string_view name) {
  const char* q = p + 2;
  if (size_t(e - q) < name.size() || std::string_view(q, name.size()) != name) return nullptr;
  q += name.size();
  while (q < e && IsSpace(*q)) ++q;
  return q < e && *q == '>' ? q + 1 : nullptr;
}

// The next '<' from `p`, or `e`. Text in action lists is mostly a few bytes:
// a loop before the library's search.
const char* NextMarkup(const char* p, const char* e) {
  for (const char* stop = std::min(e, p + 16); p < stop; ++p)
    if (*p == '<') return p;
  if (p == e) return e;
  const char* q = static_cast<const char*>(std::memchr(p, '<', size_t(e - p)));
  return q ? q : e;
}

// Steps over an element of a run that was matched: no value holds '>' or '<',
// so tags end at the first '>', and only sections need a search of their own.
const char* SkipNestedElement(const char* p, const char* e) {
  int depth = 0;
  for (;;) {
    if (std::string_view(p, size_t(e - p)).starts_with("<![CDATA[")) {
      const char* end = Find(p + 9, e, "]]>");
      if (!end) return nullptr;
      p = end + 3;
    } else {
      bool close = p[1] == '/';
      const char* gt = p;
      while (gt < e && *gt != '>') ++gt;
      if (gt == e) return nullptr;
      bool empty = gt[-1] == '/';
      p = gt + 1;
      depth += close ? -1 : empty ? 0 : 1;
      if (depth == 0) return p;
    }
    p = NextMarkup(p, e);
    if (p == e) return nullptr;
  }
}

// One element of a nested run at `p`: a plain element, or a start tag, then
// character data and sections, or (at depth 1) elements of depth 2 with white
// space between, then the end tag. The position after it, or nullptr when it
// has any other form. `out` gets the name, attributes and content. Without
// `check` the element is known to have that form (its run was matched): its
// character data is stepped over, not read.
const char* NestedElement(const char* p, const char* e, TTextElement* out, int depth, bool check) {
  if (!check && !out) return SkipNestedElement(p, e);
  bool empty = false;
  const char* q = StartTag(p, out, empty);
  if (!q || empty) return q;
  const char* n = p + 1;
  while (IsNameChar(*n)) ++n;
  std::string_view name(p + 1, size_t(n - p - 1));
  const char* content = q;
  bool text = false, children = false;
  for (;;) {
    bool some = false;
    q = check ? CharacterData(q, e, some) : NextMarkup(q, e);
    if (!q || q == e) return nullptr;
    text = text || some;
    std::string_view rest(q, size_t(e - q));
    if (rest.starts_with("</")) {
      const char* r = IsEndTag(q, e, name);
      if (!r || (text && children)) return nullptr;  // mixed content: the tree reads it
      if (out) out->Content = std::string_view(content, size_t(q - content));
      return r;
    }
    if (rest.starts_with("<![CDATA[")) {
      const char* end = Find(q + 9, e, "]]>");
      if (!end) return nullptr;
      q = end + 3;
      text = true;
      continue;
    }
    if (depth > 1) return nullptr;
    q = NestedElement(q, e, nullptr, depth + 1, check);
    if (!q) return nullptr;
    children = true;
  }
}

// A tag at `p` in a form the parser surely takes: "<Name", attributes with
// white space before each and a quoted value without "<", then ">" or "/>";
// or "</Name>". The position after it, or nullptr.
const char* StrictTag(const char* p, const char* e, std::string_view& name, bool& end, bool& empty) {
  end = e - p > 1 && p[1] == '/';
  empty = false;
  p += end ? 2 : 1;
  if (p == e || !IsNameStart(*p)) return nullptr;
  const char* n = p;
  while (p < e && IsNameChar(*p)) ++p;
  name = std::string_view(n, size_t(p - n));
  for (;;) {
    const char* ws = p;
    while (p < e && IsSpace(*p)) ++p;
    if (p == e) return nullptr;
    if (*p == '>') return p + 1;
    if (end) return nullptr;
    if (*p == '/') {
      empty = true;
      return e - p > 1 && p[1] == '>' ? p + 2 : nullptr;
    }
    if (p == ws || !IsNameStart(*p)) return nullptr;
    while (p < e && IsNameChar(*p)) ++p;
    while (p < e && IsSpace(*p)) ++p;
    if (p == e || *p != '=') return nullptr;
    for (++p; p < e && IsSpace(*p);) ++p;
    if (p == e || (*p != '"' && *p != '\'')) return nullptr;
    char quote = *p++;
    while (p < e && *p != quote && *p != '<' && *p != 0) ++p;
    if (p == e || *p != quote) return nullptr;
    ++p;
  }
}

// The ">" of a tag in markup that StrictTag took: the first outside a value.
const char* TagClose(const char* p, const char* e) {
  for (++p; p < e; ++p) {
    if (*p == '>') return p;
    if (*p == '"' || *p == '\'') {
      p = static_cast<const char*>(std::memchr(p + 1, *p, size_t(e - p - 1)));
      if (!p) return nullptr;
    }
  }
  return nullptr;
}

// The end of the content of `parent` that starts at `at` (the position of its
// end tag) when it is white space and elements, nested with matching names,
// holding text and no comments, sections or instructions; else 0. What it
// takes parses alone as it would in place.
size_t MatchMarkup(const char* text, size_t at, size_t size, std::string_view parent) {
  const char* p = text + at;
  const char* e = text + size;
  std::vector<std::string_view> open;
  for (;;) {
    const char* lt = static_cast<const char*>(std::memchr(p, '<', size_t(e - p)));
    if (!lt || (open.empty() && !std::all_of(p, lt, IsSpace))) return 0;
    // the parser takes a zero byte for the end of its text: the whole text fails there
    if (std::memchr(p, 0, size_t(lt - p))) return 0;
    std::string_view name;
    bool end, empty;
    p = StrictTag(lt, e, name, end, empty);
    if (!p) return 0;
    if (!end) {
      if (!empty) open.push_back(name);
    } else if (!open.empty()) {
      if (open.back() != name) return 0;
      open.pop_back();
    } else {
      return name == parent ? size_t(lt - text) : 0;
    }
  }
}

// The end of the content of `parent` that starts at `at` (the position of its
// end tag) when it is white space and elements NestedElement takes; else 0.
size_t MatchNested(const char* text, size_t at, size_t size, std::string_view parent) {
  const char* p = text + at;
  const char* e = text + size;
  TGapSkipper gaps;
  for (;;) {
    p = gaps.Skip(p, e);
    if (p == e) return 0;
    if (p[0] == '<' && p[1] == '/') return IsEndTag(p, e, parent) ? size_t(p - text) : 0;
    p = NestedElement(p, e, nullptr, 1, true);
    if (!p) return 0;
  }
}

}  // namespace

bool TTextRuns::Holds(const std::vector<std::string>& names, std::string_view name) {
  for (auto& n : names)
    if (n == name) return true;
  return false;
}

// The end of the run that starts at `at` inside `parent` (the position of its
// end tag), or 0 when the content is anything else. The text ends in '>'.
size_t TTextRuns::MatchRun(const char* text, size_t at, size_t size, std::string_view parent) {
  const char* p = text + at;
  const char* e = text + size;
  TGapSkipper gaps;
  for (;;) {
    p = gaps.Skip(p, e);
    if (p[0] == '<' && p[1] == '/') return IsEndTag(p, e, parent) ? size_t(p - text) : 0;
    if (skip_) {
      if (const char* q = skip_(p, e, gaps, values_); q != p) {
        p = q;
        continue;
      }
    }
    const char* q = PlainElement(p, nullptr);
    if (!q) return 0;
    if (skip_) {
      size_t offset = size_t(p - text) - at;
      if (offset > size_t(INT32_MAX) || size_t(q - p) > size_t(INT32_MAX)) return 0;
      values_.insert(values_.end(), {0, int32_t(offset), int32_t(q - p)});
    }
    p = q;
  }
}

char* TTextRuns::Cut(const char* text, size_t size, std::shared_ptr<const void> keep, bool mapped, size_t& cutSize) {
  runs_.clear();
  values_.clear();
  text_ = text;
  cut_ = nullptr;
  keep_ = std::move(keep);
  mapped_ = mapped;
  released_ = text;
  textSize_ = size;
  const char* e = text + size;
  const char* p = text;
  cutSize = 0;
  // the element reader stops at the last '>': a text that does not end in one is no document anyway
  const char* last = e;
  while (last > text && IsSpace(last[-1])) --last;
  if (last == text || last[-1] != '>') return nullptr;
  // the parser gets the text without the runs, copied as the walk goes
  // (what it never gets costs no memory), so it never steps over them
  struct Free {
    void operator()(char* p) const { pugi::get_memory_deallocation_function()(p); }
  };
  std::unique_ptr<char, Free> out(static_cast<char*>(pugi::get_memory_allocation_function()(size + 1)));
  if (!out) throw std::bad_alloc();
  AdviseHugePages(out.get(), size + 1);
  char* o = out.get();
  size_t from = 0;
  // the runs are found by walking the markup, so that nothing inside
  // comments, sections or values is taken for one
  while ((p = static_cast<const char*>(std::memchr(p, '<', size_t(e - p))))) {
    // what lies behind goes to the parser's text now, so that its pages can go
    if (size_t(p - text) - from >= (size_t(1) << 20)) {
      std::memcpy(o, text + from, size_t(p - text) - from);
      o += size_t(p - text) - from;
      from = size_t(p - text);
      Release(p, false);
    }
    std::string_view rest(p, size_t(e - p));
    const char* next = nullptr;
    if (rest.starts_with("<!--")) {
      if (const char* q = quorral::Find(p + 4, e, "-->")) next = q + 3;
    } else if (rest.starts_with("<![CDATA[")) {
      if (const char* q = quorral::Find(p + 9, e, "]]>")) next = q + 3;
    } else if (rest.starts_with("<?")) {
      if (const char* q = quorral::Find(p + 2, e, "?>")) next = q + 2;
    } else if (rest.starts_with("<!")) {
      break;  // a document type may declare anything: keep the whole tree
    } else {
      // a tag: its values may hold any character but their quote
      const char* q = p + 1;
      const char* name = q;
      while (q < e && IsNameChar(*q)) ++q;
      std::string_view tag(name, size_t(q - name));
      char quote = 0;
      for (; q < e; ++q) {
        if (quote) {
          if (*q == quote) quote = 0;
        } else if (*q == '"' || *q == '\'') {
          quote = *q;
        } else if (*q == '>') {
          break;
        }
      }
      if (q == e) break;
      next = q + 1;
      bool start = q[-1] != '/' && p[1] != '/';
      bool whole = start && Holds(wholes_, tag);
      bool nested = start && !whole && Holds(nested_, tag);
      if (whole || nested || (start && Holds(parents_, tag))) {
        size_t begin = size_t(next - text);
        size_t values = values_.size();
        size_t end = whole    ? MatchMarkup(text, begin, size, tag)
                     : nested ? MatchNested(text, begin, size, tag)
                              : MatchRun(text, begin, size, tag);
        if (end && end - begin >= 16) {
          std::memcpy(o, text + from, begin - from);
          // names move by what was cut before them
          size_t removed = (runs_.empty() ? 0 : runs_.back().removed) + (end - begin);
          runs_.push_back({size_t(o - out.get()) + size_t(name - text) - from, begin, end,
                           size_t(o - out.get()) + (begin - from), removed, values, values_.size(),
                           whole ? Kind::Whole : nested ? Kind::Nested : Kind::Plain});
          o += begin - from;
          from = end;
          Release(text + end, false);  // read again when the run is
          next = text + end;
        } else {
          values_.resize(values);
        }
      }
    }
    if (!next) break;
    p = next;
  }
  std::memcpy(o, text + from, size - from);
  cutSize = size_t(o - out.get()) + (size - from);
  Release(text + size, true);
  released_ = text;  // the readers go through the runs from the start again
  cut_ = out.get();
  cutSize_ = cutSize;
  return out.release();
}

void TTextRuns::Release(const char* end, bool all) const {
  // pages of a mapped file come back from the file when touched again; they
  // go in steps of a megabyte, behind the furthest point read, and the next
  // steps are mapped in one call rather than a fault per few pages
  if (!mapped_ || end <= released_) return;
  const uintptr_t page = 4096, step = uintptr_t(1) << 20;
  uintptr_t from = (uintptr_t(released_) + page - 1) & ~(page - 1);
  uintptr_t to = uintptr_t(end) & ~(page - 1);
  if (to <= from || (!all && to - from < step)) return;
  ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  released_ = reinterpret_cast<const char*>(to);
  uintptr_t last = uintptr_t(text_ + textSize_) & ~(page - 1);
  uintptr_t ahead = std::min(to + 2 * step, last);
  if (!all && ahead > to) ::madvise(reinterpret_cast<void*>(to), ahead - to, MADV_POPULATE_READ);
}

bool TTextRuns::Intact() const { return !mapped_ || !MappedTextWasCut(text_); }

bool TTextRuns::Check(const pugi::xml_document& doc) const {
  if (runs_.empty()) return true;
  size_t found = 0;
  struct Walker : pugi::xml_tree_walker {
    const TTextRuns& runs;
    size_t& found;
    Walker(const TTextRuns& r, size_t& f) : runs(r), found(f) {}
    bool for_each(pugi::xml_node& n) override {
      if (n.type() == pugi::node_element && runs.Find(n).data()) ++found;
      return true;
    }
  } walker(*this, found);
  const_cast<pugi::xml_document&>(doc).traverse(walker);
  return found == runs_.size();
}

ptrdiff_t TTextRuns::TextOffset(XmlNode node) const {
  ptrdiff_t at = node.offset_debug();
  if (at < 0 || runs_.empty()) return at;
  // only a node of the parsed text has a place in it
  uintptr_t name = uintptr_t(node.name()), cut = uintptr_t(cut_);
  if (!cut_ || name < cut || name >= cut + cutSize_) return -1;
  auto it = std::upper_bound(runs_.begin(), runs_.end(), size_t(at), [](size_t v, const Run& r) { return v < r.cutAt; });
  return it == runs_.begin() ? at : at + ptrdiff_t(std::prev(it)->removed);
}

const TTextRuns::Run* TTextRuns::RunOf(XmlNode parent) const {
  if (runs_.empty() ||
      !(Holds(parents_, parent.name()) || Holds(wholes_, parent.name()) || Holds(nested_, parent.name())))
    return nullptr;
  ptrdiff_t at = parent.offset_debug();
  if (at < 0) return nullptr;
  auto it = std::lower_bound(runs_.begin(), runs_.end(), size_t(at),
                             [](const Run& r, size_t v) { return r.nameAt < v; });
  // the name lies in this very text: a node of another document never matches
  if (it == runs_.end() || it->nameAt != size_t(at) || parent.name() != cut_ + at) return nullptr;
  // an element with a run has nothing else inside
  if (parent.first_child()) return nullptr;
  return &*it;
}

std::string_view TTextRuns::Find(XmlNode parent) const {
  const Run* r = RunOf(parent);
  return r ? std::string_view(text_ + r->begin, r->end - r->begin) : std::string_view();
}

std::string_view TTextRuns::Find(XmlNode& parent, Kind kind, pugi::xml_document& other) const {
  const Run* r = RunOf(parent);
  if (!r) return {};
  std::string_view run(text_ + r->begin, r->end - r->begin);
  if (r->kind == kind) return run;
  // rare (a document edited so), so the copy costs nothing that counts
  std::string text = "<R>";
  text.append(run).append("</R>");
  LoadXmlString(other, text);
  parent = other.first_child();
  return {};
}

std::span<const int32_t> TTextRuns::Values(std::string_view run) const {
  if (!run.data() || run.data() < text_) return {};
  size_t begin = size_t(run.data() - text_);
  auto it = std::lower_bound(runs_.begin(), runs_.end(), begin, [](const Run& r, size_t v) { return r.begin < v; });
  if (it == runs_.end() || it->begin != begin) return {};
  return std::span<const int32_t>(values_.data() + it->valuesBegin, it->valuesEnd - it->valuesBegin);
}

namespace {
// Takes the element at the front of a run that was matched with `take`
// (PlainElement or NestedElement); false at the run's end.
template <class Take>
bool TakeFromRun(std::string_view& run, Take take) {
  const char* p = run.data();
  const char* end = p + run.size();
  while (p < end && IsSpace(*p)) ++p;
  if (p == end) {
    run = run.substr(run.size());
    return false;
  }
  const char* q = take(p, end);
  // the run was checked when the document was loaded: only a file changed since reads otherwise
  if (!q) throw EFileError("the document changed while it was read");
  run = std::string_view(q, size_t(end - q));
  return true;
}
}  // namespace

bool TTextRuns::Next(std::string_view& run, TTextElement& e) {
  // a run ends at its parent's end tag, whose '<' stops the reader
  return TakeFromRun(run, [&e](const char* p, const char*) { return PlainElement(p, &e); });
}

bool TTextRuns::NextNested(std::string_view& run, TTextElement& e) {
  return TakeFromRun(run, [&e](const char* p, const char* end) { return NestedElement(p, end, &e, 1, false); });
}

std::string_view TNodeIn::Find(std::string_view name) const {
  auto a = node_.attribute(name.data());  // names are literals
  return a ? std::string_view(a.value()) : std::string_view();
}
std::string TNodeIn::Text() const { return NodeText(node_); }
bool TNodeIn::IsText() const { return IsTextElement(node_); }
void TNodeIn::ForChildren(const char* name, const std::function<void(const TXmlIn&)>& f) const {
  for (XmlNode c : node_.children(name)) f(TNodeIn(c));
}


namespace {
// The character data and sections of an element of a nested run, joined as
// the tree's text nodes would be; `parts` counts those nodes.
std::string JoinedText(std::string_view content, size_t& parts) {
  std::string s;
  parts = 0;
  const char* p = content.data();
  const char* e = p + content.size();
  while (p < e) {
    if (*p == '<') {
      if (std::string_view(p, size_t(e - p)).starts_with("<![CDATA[")) {
        const char* end = Find(p + 9, e, "]]>");
        s.append(p + 9, size_t(end - p - 9));
        ++parts;
        p = end + 3;
      } else {
        p = NestedElement(p, e, nullptr, 2, false);  // a child's text is its own
      }
      continue;
    }
    bool some;
    const char* q = CharacterData(p, e, some);
    if (some) {  // the parser drops data of white space only
      AppendCharacterData(s, p, q);
      ++parts;
    }
    p = q;
  }
  return s;
}
}  // namespace

std::string TTextIn::Text() const {
  size_t parts;
  return JoinedText(e_.Content, parts);
}
bool TTextIn::IsText() const {
  // a nested run holds no text beside elements: text parts mean no children
  size_t parts;
  JoinedText(e_.Content, parts);
  return parts == 1;
}
void TTextIn::ForChildren(const char* name, const std::function<void(const TXmlIn&)>& f) const {
  std::string_view want(name);
  // children have no children: one element per thread serves, its attributes' room kept
  static thread_local TTextElement child;
  const char* p = e_.Content.data();
  const char* e = p + e_.Content.size();
  for (;;) {
    while (p < e && IsSpace(*p)) ++p;
    if (p == e || *p != '<' || p[1] == '!') return;  // text and sections hold no children
    p = NestedElement(p, e, &child, 2, false);
    if (!p) throw EFileError("the document changed while it was read");
    if (child.Name == want) f(TTextIn(child));
  }
}

void TTextRuns::ForPieces(std::string_view run, size_t bytes,
                          const std::function<void(const Markup& e, std::string_view piece)>& f) {
  if (run.empty()) return;
  const char* p = run.data();
  const char* e = p + run.size();
  size_t depth = 0;
  Markup top;
  const char* from = nullptr;  // where the current piece starts
  // the run was matched whole, so its tags are sound and balance: one pass
  // over them finds the elements and where their content may be cut
  while (const char* lt = static_cast<const char*>(std::memchr(p, '<', size_t(e - p)))) {
    const char* gt = TagClose(lt, e);
    if (!gt) return;
    p = gt + 1;
    bool end = lt[1] == '/', empty = gt[-1] == '/';
    if (depth == 0) {
      if (end) return;
      top.Tag = std::string_view(lt, size_t(p - lt));
      const char* n = lt + 1;
      while (n < gt && IsNameChar(*n)) ++n;
      top.Name = std::string_view(lt + 1, size_t(n - lt - 1));
      if (empty) {
        f(top, {});
      } else {
        from = p;
        depth = 1;
      }
    } else if (end) {
      --depth;
      if (depth == 0) {
        f(top, std::string_view(from, size_t(lt - from)));
      } else if (depth == 1 && size_t(p - from) >= bytes) {
        f(top, std::string_view(from, size_t(p - from)));
        from = p;
      }
    } else if (!empty) {
      ++depth;
    } else if (depth == 1 && size_t(p - from) >= bytes) {
      f(top, std::string_view(from, size_t(p - from)));
      from = p;
    }
  }
}

static constexpr unsigned kParseFlags = pugi::parse_default & ~pugi::parse_eol;

static void CheckParse(const pugi::xml_parse_result& r, const std::string& where, std::string_view text) {
  if (r) return;
  size_t line = 1, col = 1;
  size_t off = std::min<size_t>(size_t(std::max<ptrdiff_t>(r.offset, 0)), text.size());
  for (size_t i = 0; i < off; ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  throw ESWFError(where + "line " + std::to_string(line) + ", column " + std::to_string(col) +
                  ": XML error: " + r.description());
}

namespace {

// A file cut short while it is mapped would raise SIGBUS at the first page
// past its new end. Pages of our mappings that fault so are replaced by zero
// pages and the mapping is marked; its reader then reports the change.
struct TMapSlot {
  std::atomic<uintptr_t> begin{0}, end{0};
  std::atomic<bool> cut{false};
};
TMapSlot g_mapSlots[64];
struct sigaction g_oldBusAction;

void OnBusError(int sig, siginfo_t* info, void* uc) {
  uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (TMapSlot& s : g_mapSlots) {
    uintptr_t b = s.begin.load(std::memory_order_acquire), e = s.end.load(std::memory_order_acquire);
    if (b && at >= b && at < e) {
      uintptr_t page = at & ~uintptr_t(4095);
      if (::mmap(reinterpret_cast<void*>(page), 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
          MAP_FAILED)
        break;
      s.cut.store(true, std::memory_order_release);
      return;
    }
  }
  // not ours: whatever handled it before
  if (g_oldBusAction.sa_flags & SA_SIGINFO) {
    if (g_oldBusAction.sa_sigaction) return g_oldBusAction.sa_sigaction(sig, info, uc);
  } else if (g_oldBusAction.sa_handler != SIG_DFL && g_oldBusAction.sa_handler != SIG_IGN) {
    return g_oldBusAction.sa_handler(sig);
  }
  ::signal(SIGBUS, SIG_DFL);  // the fault repeats and ends the process as it would have
}

bool InstallBusGuard() {
  static const bool installed = [] {
    struct sigaction sa {};
    sa.sa_sigaction = OnBusError;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    return ::sigaction(SIGBUS, &sa, &g_oldBusAction) == 0;
  }();
  return installed;
}

TMapSlot* ClaimMapSlot(const void* base, size_t size) {
  for (TMapSlot& s : g_mapSlots) {
    uintptr_t none = 0;
    if (s.begin.compare_exchange_strong(none, uintptr_t(1))) {
      s.cut.store(false);
      s.end.store(reinterpret_cast<uintptr_t>(base) + size, std::memory_order_release);
      s.begin.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
      return &s;
    }
  }
  return nullptr;
}

}  // namespace

bool MappedTextWasCut(const char* text) {
  uintptr_t at = reinterpret_cast<uintptr_t>(text);
  for (TMapSlot& s : g_mapSlots)
    if (at && s.begin.load(std::memory_order_acquire) == at) return s.cut.load(std::memory_order_acquire);
  return false;
}

namespace {

// The bytes of a file, mapped where it can be (a big document is then never
// copied), else read. The returned holder keeps them.
std::shared_ptr<const void> MapFile(const std::string& fileName, const char*& data, size_t& size, bool& mapped) {
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EFileError("cannot open " + fileName);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) {
    ::close(fd);
    throw EFileError("cannot read " + fileName);
  }
  size = size_t(st.st_size);
  if (S_ISREG(st.st_mode) && size > 0 && InstallBusGuard()) {
    void* m = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    TMapSlot* slot = m != MAP_FAILED ? ClaimMapSlot(m, size) : nullptr;
    if (m != MAP_FAILED && !slot) ::munmap(m, size);
    if (slot) {
      ::close(fd);
      ::madvise(m, size, MADV_SEQUENTIAL);
      mapped = true;
      data = static_cast<const char*>(m);
      return std::shared_ptr<const void>(m, [size, slot](const void* p) {
        ::munmap(const_cast<void*>(p), size);
        slot->end.store(0);
        slot->begin.store(0, std::memory_order_release);
      });
    }
  }
  // read whole: not every file can be mapped (pipes, special files)
  mapped = false;
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  ReserveLarge(*bytes, size);
  uint8_t piece[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      throw EFileError("cannot read " + fileName);
    }
    if (n == 0) break;
    bytes->insert(bytes->end(), piece, piece + n);
  }
  ::close(fd);
  data = reinterpret_cast<const char*>(bytes->data());
  size = bytes->size();
  return bytes;
}

}  // namespace

namespace {

// Parses a text held by `keep` into `doc`, with the runs of `runs` kept out
// where the text allows it; `progress` gets the states 2..4.
void LoadXmlText(pugi::xml_document& doc, const char* text, size_t size, const std::shared_ptr<const void>& keep,
                 bool mapped, const std::function<void(int)>& progress, TTextRuns* runs) {
  if (runs) {
    size_t cutSize = 0;
    if (char* cut = runs->Cut(text, size, keep, mapped, cutSize)) {
      auto r = doc.load_buffer_inplace_own(cut, cutSize, kParseFlags, pugi::encoding_auto);
      // a text the parser converted or read otherwise than the runs were
      // found, or with errors (told from the text as it is): once more, whole
      if (mapped && MappedTextWasCut(text)) throw EFileError("the file was cut short while it was read");
      if (r && r.encoding == pugi::encoding_utf8 && runs->Check(doc)) {
        if (progress) progress(4);
        return;
      }
    }
    runs->Clear();
  }
  // whole: a copy the parser may change, made where it is cheap to fill
  void* buf = pugi::get_memory_allocation_function()(size + 1);
  if (!buf) throw std::bad_alloc();
  AdviseHugePages(buf, size + 1);
  const size_t step = size_t(1) << 20;  // a mapped file's pages go as they are copied
  for (size_t at = 0; at < size; at += step) {
    size_t n = std::min(step, size - at);
    std::memcpy(static_cast<char*>(buf) + at, text + at, n);
    if (mapped && n == step) ::madvise(const_cast<char*>(text) + at, n, MADV_DONTNEED);
  }
  auto r = doc.load_buffer_inplace_own(buf, size, kParseFlags, pugi::encoding_auto);
  if (mapped && MappedTextWasCut(text)) throw EFileError("the file was cut short while it was read");
  CheckParse(r, "", std::string_view(text, size));
  if (progress) progress(4);
}

// Past the comments, processing instructions and white space at `p`.
const char* SkipMisc(const char* p, const char* e) {
  for (;;) {
    while (p < e && IsSpace(*p)) ++p;
    std::string_view rest(p, size_t(e - p));
    const char* q = nullptr;
    if (rest.starts_with("<!--")) q = Find(p + 4, e, "-->"), q = q ? q + 3 : nullptr;
    else if (rest.starts_with("<?")) q = Find(p + 2, e, "?>"), q = q ? q + 2 : nullptr;
    if (!q) return p;
    p = q;
  }
}

}  // namespace

void LoadXmlDocument(pugi::xml_document& doc, const std::string& fileName, const std::function<void(int)>& progress,
                     TTextRuns* runs) {
  if (progress) progress(0);
  const char* text = nullptr;
  size_t size = 0;
  bool mapped = false;
  std::shared_ptr<const void> keep = MapFile(fileName, text, size, mapped);
  if (progress) progress(2);
  LoadXmlText(doc, text, size, keep, mapped, progress, runs);
}

void ReadXmlByRootChildren(const std::string& fileName, TTextRuns& runs, const TRootChildReader& reader) {
  const char* text = nullptr;
  size_t size = 0;
  bool mapped = false;
  std::shared_ptr<const void> keep = MapFile(fileName, text, size, mapped);
  const char* e = text + size;

  auto whole = [&] {
    pugi::xml_document doc;
    LoadXmlText(doc, text, size, keep, mapped, {}, &runs);
    XmlNode root = reader.RootName.empty() ? XmlNode() : doc.child(reader.RootName.c_str());
    if (!root) root = doc.document_element();
    reader.Root(root);
    for (XmlNode c = root.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) reader.Child(c);
    if (reader.Progress) reader.Progress(size, size);
    if (mapped && MappedTextWasCut(text)) throw EFileError("the file was cut short while it was read");
  };

  // The prolog and the root's start tag, and after the root's end tag the
  // rest, are given to the parser as they stand: what it would not read, or
  // read otherwise than UTF-8 (as the pieces are), sends the text to it whole.
  const char* p = text;
  if (size >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
  p = SkipMisc(p, e);
  if (e - p < 2 || *p != '<' || !IsNameStart(p[1])) return whole();
  const char* gt = TagClose(p, e);
  if (!gt || gt[-1] == '/' || std::memchr(text, 0, size_t(gt - text))) return whole();

  TTreeReuse reuse;
  pugi::xml_document piece;
  const char* n = p + 1;
  while (IsNameChar(*n)) ++n;
  if (!reader.RootName.empty() && std::string_view(p + 1, size_t(n - p - 1)) != reader.RootName) return whole();
  const std::string rootEnd = "</" + std::string(p + 1, n);
  {
    std::string head(text, size_t(gt + 1 - text));
    head.append(rootEnd).append(">");
    auto r = piece.load_buffer(head.data(), head.size(), kParseFlags, pugi::encoding_auto);
    if (!r || r.encoding != pugi::encoding_utf8) return whole();
    reader.Root(piece.document_element());
  }
  // where the root ends: the last end tag of its name
  size_t closeAt = std::string_view(text, size).rfind(rootEnd);
  if (closeAt == std::string_view::npos || text + closeAt <= gt) return whole();
  const char* contentEnd = text + closeAt;
  {
    const char* q = contentEnd + rootEnd.size();
    while (q < e && IsSpace(*q)) ++q;
    if (q == e || *q != '>' || std::memchr(q, 0, size_t(e - q))) return whole();
    std::string tail = "<" + rootEnd.substr(2) + "/>";
    tail.append(q + 1, e);
    pugi::xml_document check;
    if (!check.load_buffer(tail.data(), tail.size(), kParseFlags, pugi::encoding_utf8)) return whole();
  }

  // a mapped file's pages go in big steps behind the piece being read, and
  // the next ones are read ahead in one call
  const uintptr_t page = 4096, step = uintptr_t(4) << 20;
  uintptr_t released = uintptr_t(text) & ~(page - 1);
  auto release = [&](const char* upTo) {
    uintptr_t to = uintptr_t(upTo) & ~(page - 1);
    if (!mapped || to < released + step) return;
    ::madvise(reinterpret_cast<void*>(released), to - released, MADV_DONTNEED);
    released = to;
    uintptr_t last = uintptr_t(e) & ~(page - 1);
    if (to + step < last) ::madvise(reinterpret_cast<void*>(to + step), std::min(step, last - to - step), MADV_POPULATE_READ);
  };

  // The content is parsed in pieces of about a megabyte that end where a
  // child of the root begins: at a line break and the indentation the writer
  // gives such a child. A piece that ends elsewhere (an element, comment or
  // section left open) does not parse, and the next such place is tried.
  const size_t kPiece = size_t(1) << 20;
  const unsigned flags = kParseFlags | pugi::parse_fragment;
  auto nextStart = [&](const char* from) -> const char* {
    for (const char* q = from; (q = Find(q, contentEnd, "\n  <"));) {
      q += 3;
      if (q + 1 < contentEnd && IsNameStart(q[1])) return q - 2;
    }
    return contentEnd;
  };
  const char* p0 = gt + 1;
  while (p0 < contentEnd) {
    const char* end = size_t(contentEnd - p0) > 2 * kPiece ? nextStart(p0 + kPiece) : contentEnd;
    for (int tries = 0;; ++tries) {
      size_t n = size_t(end - p0), cutSize = 0;
      pugi::xml_parse_result r;
      piece.reset();
      // the parser takes a zero byte for the end of its text: a piece would
      // end quietly there, where the whole text fails
      if (std::memchr(p0, 0, n)) return whole();
      // and it lets markup left open at the very end of a piece pass ("x<",
      // "x<>"): each piece is parsed with a line break after it
      if (char* cut = runs.Cut(p0, n, keep, false, cutSize)) {
        cut[cutSize] = '\n';  // its block has room for one
        r = piece.load_buffer_inplace_own(cut, cutSize + 1, flags, pugi::encoding_utf8);
        if (r && !runs.Check(piece)) r.status = pugi::status_internal_error;
      }
      if (!r) {
        runs.Clear();
        piece.reset();
        std::string copy(p0, n);
        copy += '\n';
        r = piece.load_buffer(copy.data(), copy.size(), flags, pugi::encoding_utf8);
      }
      if (r) break;
      // the text is not as it seemed: the parser of the whole text has its say
      if (end == contentEnd) return whole();
      end = tries < 8 ? nextStart(end + 1) : contentEnd;
    }
    for (XmlNode c = piece.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) reader.Child(c);
    runs.Clear();
    if (reader.Progress) reader.Progress(size_t(end - text), size);
    release(p0);
    p0 = end;
  }
  if (reader.Progress) reader.Progress(size, size);
  if (mapped && MappedTextWasCut(text)) throw EFileError("the file was cut short while it was read");
}

void LoadXmlString(pugi::xml_document& doc, std::string_view text) {
  auto r = doc.load_buffer(text.data(), text.size(), kParseFlags, pugi::encoding_auto);
  CheckParse(r, "", text);
}

void LoadXmlInPlace(pugi::xml_document& doc, std::string& text) {
  auto r = doc.load_buffer_inplace(text.data(), text.size(), kParseFlags, pugi::encoding_utf8);
  CheckParse(r, "", text);
}

void AppendXmlText(XmlNode node, std::string_view text) {
  auto r = node.append_buffer(text.data(), text.size(), kParseFlags, pugi::encoding_utf8);
  CheckParse(r, std::string("<") + node.name() + "> ", text);
}

namespace {
struct StringWriter : pugi::xml_writer {
  std::string s;
  void write(const void* data, size_t size) override { s.append(static_cast<const char*>(data), size); }
};
}  // namespace

std::string NodeXmlText(XmlNode node) {
  StringWriter w;
  // while a document is being saved, parts of the node may still be markers
  PrintExpanded(w, Context().Deferred,
                [&](pugi::xml_writer& out) { node.print(out, "  ", pugi::format_raw, pugi::encoding_utf8); });
  return w.s;
}

std::string NodeText(XmlNode node) {
  std::string s;
  for (XmlNode c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) s += c.value();
  return s;
}

bool IsTextElement(XmlNode node) {
  XmlNode c = node.first_child();
  return node.type() == pugi::node_element && c && !c.next_sibling() &&
         (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata);
}

bool SameTextSlow(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  size_t same = 0;
  while (same < a.size() && a[same] == b[same]) ++same;
  if (same == a.size()) return true;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool NameIs(XmlNode node, std::string_view name) { return SameText(node.name(), name); }

// ---------------------------------------------------------------- numbers

std::string IntToStr(int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string FloatToStr(double v) {
  if (v == 0) return "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

static std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsXmlSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsXmlSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool ParseInt(std::string_view s, int64_t& out) {
  s = Trim(s);
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  if (v > uint64_t(INT64_MAX)) return false;
  out = neg ? -int64_t(v) : int64_t(v);
  return true;
}

bool ParseFloat(std::string_view s, double& out) {
  s = Trim(s);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  return std::isfinite(out);
}

bool ParseBool(std::string_view s, bool& out) {
  s = Trim(s);
  if (SameText(s, "true")) {
    out = true;
    return true;
  }
  if (SameText(s, "false")) {
    out = false;
    return true;
  }
  int64_t v;
  if (!ParseInt(s, v)) return false;
  out = v != 0;
  return true;
}

// ---------------------------------------------------------------- attributes

void ThrowAttrError(std::string_view element, const char* name, const char* what) {
  throw EConvertError(std::string("attribute \"") + name + "\" of <" + std::string(element) + "> " + what);
}

void ThrowAttrError(XmlNode node, const char* name, const char* what) { ThrowAttrError(node.name(), name, what); }

bool HasAttr(XmlNode node, const char* name) { return bool(node.attribute(name)); }

int64_t AttrIntValue(std::string_view element, const char* name, std::string_view value, int64_t min, int64_t max) {
  int64_t v;
  if (!ParseInt(value, v)) ThrowAttrError(element, name, "is not an integer");
  if (v < min || v > max) ThrowAttrError(element, name, "is out of range");
  return v;
}

double AttrFloatValue(std::string_view element, const char* name, std::string_view value) {
  double v;
  if (!ParseFloat(value, v)) ThrowAttrError(element, name, "is not a number");
  return v;
}

bool AttrBoolValue(std::string_view element, const char* name, std::string_view value) {
  bool v;
  if (!ParseBool(value, v)) ThrowAttrError(element, name, "is not a boolean");
  return v;
}

int64_t GetAttrInt(XmlNode node, const char* name, int64_t min, int64_t max) {
  auto a = node.attribute(name);
  if (!a) ThrowAttrError(node, name, "is missing");
  return AttrIntValue(node.name(), name, a.value(), min, max);
}

double GetAttrFloat(XmlNode node, const char* name) {
  auto a = node.attribute(name);
  if (!a) ThrowAttrError(node, name, "is missing");
  return AttrFloatValue(node.name(), name, a.value());
}

bool GetAttrBool(XmlNode node, const char* name) {
  auto a = node.attribute(name);
  if (!a) ThrowAttrError(node, name, "is missing");
  return AttrBoolValue(node.name(), name, a.value());
}

int64_t GetAttrInt(XmlNode node, const char* name, int64_t def, int64_t min, int64_t max) {
  if (!node.attribute(name)) return def;
  return GetAttrInt(node, name, min, max);
}

double GetAttrFloat(XmlNode node, const char* name, double def) {
  if (!node.attribute(name)) return def;
  return GetAttrFloat(node, name);
}

bool GetAttrBool(XmlNode node, const char* name, bool def) {
  if (!node.attribute(name)) return def;
  return GetAttrBool(node, name);
}

std::string GetAttrText(XmlNode node, const char* name) { return XmlTextToBytes(node.attribute(name).value()); }
std::string GetAttrText(const TXmlIn& e, const char* name) { return XmlTextToBytes(e.Find(name)); }

std::string GetAttrUTF8(XmlNode node, const char* name) { return XmlTextToUTF8Bytes(node.attribute(name).value()); }

std::string GetAttrDefault(XmlNode node, const char* name, const std::string& def) {
  auto a = node.attribute(name);
  return a ? XmlTextToBytes(a.value()) : def;
}

static pugi::xml_attribute Attr(XmlNode node, const char* name) {
  auto a = node.attribute(name);
  return a ? a : node.append_attribute(name);
}

void SetAttr(XmlNode node, const char* name, int64_t v) {
  char buf[24];  // every tag has numbers: no string made for each
  *std::to_chars(buf, buf + sizeof buf - 1, v).ptr = 0;
  Attr(node, name).set_value(buf);
}
void SetAttrFloat(XmlNode node, const char* name, double v) { Attr(node, name).set_value(FloatToStr(v).c_str()); }
void SetAttrBool(XmlNode node, const char* name, bool v) { Attr(node, name).set_value(v ? "true" : "false"); }
void SetAttrText(XmlNode node, const char* name, std::string_view bytes) {
  Attr(node, name).set_value(BytesToXmlText(bytes).c_str());
}
void SetAttrUTF8(XmlNode node, const char* name, std::string_view bytes) {
  Attr(node, name).set_value(UTF8BytesToXmlText(bytes).c_str());
}
void SetAttrRaw(XmlNode node, const char* name, std::string_view text) {
  Attr(node, name).set_value(std::string(text).c_str());
}

void TXmlOut::AttrText(const char* name, std::string_view bytes) { Attr(name, BytesToXmlText(bytes)); }

void TNodeOut::Attr(const char* name, std::string_view value) { SetAttrRaw(node_, name, value); }
void TNodeOut::Attr(const char* name, int64_t value) { SetAttr(node_, name, value); }
void TNodeOut::Text(std::string_view text, bool cdata) {
  node_.append_child(cdata ? pugi::node_cdata : pugi::node_pcdata).set_value(text.data(), text.size());
}

// ---------------------------------------------------------------- colours

static const char kHex[] = "0123456789ABCDEF";

static std::string Hex(uint32_t v, int digits) {
  std::string s(size_t(digits), '0');
  for (int i = digits - 1; i >= 0; --i, v >>= 4) s[size_t(i)] = kHex[v & 15];
  return s;
}

std::string RGBToStr(int format, uint32_t rgb) {
  switch (format) {
    case 0: return IntToStr(rgb);
    case 1: return "$" + Hex(rgb & 0xFFFFFF, 6);
    case 2: return "#" + Hex(rgb & 0xFF, 2) + Hex((rgb >> 8) & 0xFF, 2) + Hex((rgb >> 16) & 0xFF, 2);
    default: return "";
  }
}

std::string RGBAToStr(uint32_t rgba, int format) {
  switch (format) {
    case 0: return IntToStr(int32_t(rgba));
    case 1: return "$" + Hex(rgba, 8);
    case 2: {
      // "#AARRGGBB", the form of nearly every colour: made in one go
      char text[9] = {'#'};
      uint8_t bytes[4] = {uint8_t(rgba >> 24), uint8_t(rgba), uint8_t(rgba >> 8), uint8_t(rgba >> 16)};
      for (int i = 0; i < 4; ++i) {
        text[1 + 2 * i] = kHex[bytes[i] >> 4];
        text[2 + 2 * i] = kHex[bytes[i] & 15];
      }
      return std::string(text, sizeof text);
    }
    default: return "";
  }
}

// "#" followed by exactly 6 or 8 hex digits.
static bool ParseHashColor(std::string_view s, uint32_t& v, int& digits) {
  s = Trim(s);
  if (s.empty() || s[0] != '#') return false;
  s.remove_prefix(1);
  if (s.size() != 6 && s.size() != 8) throw EConvertError("colour \"#" + std::string(s) + "\" needs 6 or 8 hex digits");
  v = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0) throw EConvertError("colour \"#" + std::string(s) + "\" has a non-hex digit");
    v = (v << 4) | uint32_t(d);
  }
  digits = int(s.size());
  return true;
}

uint32_t StrToRGBA(std::string_view text) {
  if (Trim(text).empty()) return 0;
  uint32_t v;
  int digits;
  if (ParseHashColor(text, v, digits)) {
    uint32_t a = digits == 8 ? v >> 24 : 255;
    return PackRGBA(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), uint8_t(a));
  }
  int64_t n;
  if (!ParseInt(text, n) || n < INT32_MIN || n > UINT32_MAX)
    throw EConvertError("\"" + std::string(text) + "\" is not a colour");
  return uint32_t(n);
}

void SetColorAttr(XmlNode node, int format, const char* name, uint32_t rgb) {
  SetAttrRaw(node, name, RGBToStr(format, rgb & 0xFFFFFF));
}

void SetRGBAAttr(XmlNode node, uint32_t rgba, int format, const char* name) {
  SetAttrRaw(node, name, RGBAToStr(rgba, format));
}

TRGBRec GetRGBAttr(XmlNode node, const char* name) {
  std::string_view s = node.attribute(name).value();
  if (Trim(s).empty()) return {};
  try {
    uint32_t v;
    int digits;
    if (ParseHashColor(s, v, digits)) {
      if (digits != 6) ThrowAttrError(node, name, "needs 6 hex digits");
      return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    }
  } catch (const EConvertError& e) {
    ThrowAttrError(node, name, e.what());
  }
  int64_t n;
  if (!ParseInt(s, n) || n < INT32_MIN || n > UINT32_MAX) ThrowAttrError(node, name, "is not a colour");
  return {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16)};
}

uint32_t GetRGBAAttr(XmlNode node, const char* name) {
  try {
    return StrToRGBA(node.attribute(name).value());
  } catch (const EConvertError& e) {
    ThrowAttrError(node, name, e.what());
  }
}

// ---------------------------------------------------------------- geometry

int32_t CoordToXml(int32_t twips) { return twips / Context().CoordUnit; }

int32_t CoordAttrValueSlow(std::string_view element, const char* name, std::string_view value) {
  // plain integers, nearly every coordinate, need no floating-point parse
  int64_t i;
  auto r = std::from_chars(value.data(), value.data() + value.size(), i);
  double t;
  const int64_t big = int64_t(1) << 40;
  if (r.ec == std::errc() && r.ptr == value.data() + value.size() && i >= -big && i <= big)
    t = double(i * Context().CoordUnit);
  else
    t = std::nearbyint(AttrFloatValue(element, name, value) * Context().CoordUnit);
  if (!(t >= INT32_MIN && t <= INT32_MAX)) ThrowAttrError(element, name, "is out of range");
  return int32_t(t);
}

int32_t GetCoordAttr(XmlNode node, const char* name) {
  auto a = node.attribute(name);
  if (!a) ThrowAttrError(node, name, "is missing");
  return CoordAttrValue(node.name(), name, a.value());
}

static int32_t GetCoordAttr(XmlNode node, const char* name, int32_t def) {
  if (!HasAttr(node, name)) return def;
  return GetCoordAttr(node, name);
}

void SetRectAttrs(XmlNode node, const TRectLTRB& r, const std::string& prefix) {
  const char* names[4] = {"XMin", "YMin", "XMax", "YMax"};
  std::string prefixed[4];  // nearly every rectangle has none: its names as they stand
  if (!prefix.empty())
    for (int i = 0; i < 4; ++i) names[i] = (prefixed[i] = prefix + names[i]).c_str();
  if (r.Left != 0) SetAttr(node, names[0], CoordToXml(r.Left));
  if (r.Top != 0) SetAttr(node, names[1], CoordToXml(r.Top));
  SetAttr(node, names[2], CoordToXml(r.Right));
  SetAttr(node, names[3], CoordToXml(r.Bottom));
}

TRectLTRB GetRectAttrs(XmlNode node, const std::string& prefix) {
  TRectLTRB r;
  r.Left = GetCoordAttr(node, (prefix + "XMin").c_str(), 0);
  r.Top = GetCoordAttr(node, (prefix + "YMin").c_str(), 0);
  r.Right = GetCoordAttr(node, (prefix + "XMax").c_str());
  r.Bottom = GetCoordAttr(node, (prefix + "YMax").c_str());
  return r;
}

void GetPointAttrs(XmlNode node, const std::string& suffix, int32_t& x, int32_t& y) {
  x = GetCoordAttr(node, ("X" + suffix).c_str());
  y = GetCoordAttr(node, ("Y" + suffix).c_str());
}

void AddMatrixNode(XmlNode parent, const TMatrixRec& m, const char* name) {
  XmlNode n = parent.append_child(name);
  if (m.TranslateX != 0) SetAttr(n, "X", CoordToXml(m.TranslateX));
  if (m.TranslateY != 0) SetAttr(n, "Y", CoordToXml(m.TranslateY));
  if (m.HasScale) {
    SetAttrFloat(n, "ScaleX", FixedToDouble(m.ScaleX));
    SetAttrFloat(n, "ScaleY", FixedToDouble(m.ScaleY));
  }
  if (m.HasRotate) {
    SetAttrFloat(n, "SkewX", FixedToDouble(m.SkewX));
    SetAttrFloat(n, "SkewY", FixedToDouble(m.SkewY));
  }
}

static int32_t GetFixedAttr(XmlNode node, const char* name) {
  try {
    return FloatToFixed(GetAttrFloat(node, name));
  } catch (const EConvertError& e) {
    if (std::strstr(e.what(), "attribute")) throw;
    ThrowAttrError(node, name, "is out of range");
  }
}

TMatrixRec ReadMatrixNode(XmlNode parent, const char* name) {
  TMatrixRec m;
  XmlNode n = parent.child(name);
  if (!n) return m;
  if (HasAttr(n, "ScaleX")) {
    m.HasScale = true;
    m.ScaleX = GetFixedAttr(n, "ScaleX");
    m.ScaleY = GetFixedAttr(n, "ScaleY");
  }
  if (HasAttr(n, "SkewX")) {
    m.HasRotate = true;
    m.SkewX = GetFixedAttr(n, "SkewX");
    m.SkewY = GetFixedAttr(n, "SkewY");
  }
  m.TranslateX = GetCoordAttr(n, "X", 0);
  m.TranslateY = GetCoordAttr(n, "Y", 0);
  return m;
}

void AddColorTransformNode(XmlNode parent, const TCXFormRec& cx) {
  XmlNode n = parent.append_child("ColorTransform");
  SetAttrBool(n, "Alpha", cx.HasAlpha);
  if (cx.HasAdd) {
    SetAttr(n, "AddR", cx.AddR);
    SetAttr(n, "AddG", cx.AddG);
    SetAttr(n, "AddB", cx.AddB);
    if (cx.HasAlpha) SetAttr(n, "AddA", cx.AddA);
  }
  if (cx.HasMult) {
    SetAttr(n, "MultR", cx.MultR);
    SetAttr(n, "MultG", cx.MultG);
    SetAttr(n, "MultB", cx.MultB);
    if (cx.HasAlpha) SetAttr(n, "MultA", cx.MultA);
  }
}

TCXFormRec ReadColorTransformNode(XmlNode parent) {
  TCXFormRec cx;
  XmlNode n = parent.child("ColorTransform");
  if (!n) return cx;
  // terms must fit the 4-bit width field of the binary record
  constexpr int64_t lo = -16384, hi = 16383;
  cx.HasAlpha = GetAttrBool(n, "Alpha", true);
  cx.HasAdd = HasAttr(n, "AddR") || HasAttr(n, "AddG") || HasAttr(n, "AddB") || (cx.HasAlpha && HasAttr(n, "AddA"));
  if (cx.HasAdd) {
    cx.AddR = int32_t(GetAttrInt(n, "AddR", 0, lo, hi));
    cx.AddG = int32_t(GetAttrInt(n, "AddG", 0, lo, hi));
    cx.AddB = int32_t(GetAttrInt(n, "AddB", 0, lo, hi));
    if (cx.HasAlpha) cx.AddA = int32_t(GetAttrInt(n, "AddA", 0, lo, hi));
  }
  cx.HasMult =
      HasAttr(n, "MultR") || HasAttr(n, "MultG") || HasAttr(n, "MultB") || (cx.HasAlpha && HasAttr(n, "MultA"));
  if (cx.HasMult) {
    cx.MultR = int32_t(GetAttrInt(n, "MultR", 256, lo, hi));
    cx.MultG = int32_t(GetAttrInt(n, "MultG", 256, lo, hi));
    cx.MultB = int32_t(GetAttrInt(n, "MultB", 256, lo, hi));
    if (cx.HasAlpha) cx.MultA = int32_t(GetAttrInt(n, "MultA", 256, lo, hi));
  }
  return cx;
}

// ---------------------------------------------------------------- binary and escapes

std::string BinToHex(const uint8_t* data, size_t count) {
  static const auto table = [] {
    std::array<char, 512> t{};
    for (int i = 0; i < 256; ++i) {
      t[size_t(2 * i)] = kHex[i >> 4];
      t[size_t(2 * i + 1)] = kHex[i & 15];
    }
    return t;
  }();
  std::string s(count * 2, '\0');
  char* o = s.data();
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(o, &table[size_t(data[i]) * 2], 2);
    o += 2;
  }
  return s;
}

size_t HexToBin(std::string_view text, uint8_t* out) {
  static const auto table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int c = 0; c < 256; ++c) t[size_t(c)] = int8_t(HexDigit(char(c)));
    return t;
  }();
  uint8_t* o = out;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* e = p + text.size();
  int hi = -1;
  while (p < e) {
    // fast path: two digits
    if (hi < 0 && e - p >= 2) {
      int a = table[p[0]], b = table[p[1]];
      if ((a | b) >= 0) {
        *o++ = uint8_t((a << 4) | b);
        p += 2;
        continue;
      }
    }
    uint8_t c = *p++;
    int d = table[c];
    if (d < 0) {
      if (IsXmlSpace(char(c))) continue;  // hand-wrapped data
      throw EConvertError(std::string("binary data holds the non-hex character '") + char(c) + "'");
    }
    if (hi < 0) {
      hi = d;
    } else {
      *o++ = uint8_t((hi << 4) | d);
      hi = -1;
    }
  }
  if (hi >= 0) throw EConvertError("binary data has an odd number of hex digits");
  return size_t(o - out);
}

void HexToBin(std::string_view text, std::vector<uint8_t>& out) {
  size_t start = out.size();
  out.resize(start + text.size() / 2);
  try {
    out.resize(start + HexToBin(text, out.data() + start));
  } catch (...) {
    out.resize(start);
    throw;
  }
}

void ReadHexText(const TXmlIn& e, std::vector<uint8_t>& out) { HexToBin(e.Text(), out); }

void ReadHexText(XmlNode node, std::vector<uint8_t>& out) {
  XmlNode c = node.first_child();
  if (c && !c.next_sibling() && (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)) {
    HexToBin(c.value(), out);
    return;
  }
  HexToBin(NodeText(node), out);
}

std::string EscapeString(std::string_view s) {
  std::string o;
  o.reserve(s.size());
  for (char ch : s) {
    uint8_t b = uint8_t(ch);
    if (b < 0x20 || ch == '%') {
      o += '%';
      o += kHex[b >> 4];
      o += kHex[b & 15];
    } else {
      o += ch;
    }
  }
  return o;
}

std::string UnescapeString(std::string_view s) {
  std::string o;
  o.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      o += s[i];
      continue;
    }
    int a = -1, b = -1;
    if (i + 2 < s.size()) {
      a = HexDigit(s[i + 1]);
      b = HexDigit(s[i + 2]);
    }
    if (a < 0 || b < 0) throw EConvertError("\"%\" not followed by two hex digits in \"" + std::string(s) + "\"");
    o += char((a << 4) | b);
    i += 2;
  }
  return o;
}

}  // namespace quorral
