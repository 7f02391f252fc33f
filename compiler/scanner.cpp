/*
 * Turns source bytes into tokens for the parser, one per Next call. Whitespace and comments are
 * skipped first, then the first byte picks a scanner for hash lines, slash paths, words, numbers,
 * strings, directives or operators. Sources is a stack of open texts: an include line pushes a
 * file, and reaching that file's end pops back to its includer, so tokens run across files without
 * the caller seeing it. Names and string literals are interned in the shared string table and
 * carried as ids in Value. Unterminated comments and strings and failed includes throw a compile
 * error with file, line and 1-based column, while malformed numbers only yield TkBadNumber.
 */
#include "compiler/scanner.h"

#include <charconv>
#include <cstring>

#include "swf/text.h"

namespace quorral {

namespace {

// One spelling and its token code; kWords pairs the keywords, the extra player words and the word
// operators with their codes.
struct TWord {
  std::string_view Text;
  int Code;
};

// Case-sensitive; the word operators stand beside the keywords.
constexpr TWord kWords[] = {
    {"break", TkBreak}, {"case", TkCase}, {"catch", TkCatch}, {"class", TkClass}, {"continue", TkContinue},
    {"default", TkDefault}, {"delete", TkDelete}, {"do", TkDo}, {"dynamic", TkDynamic}, {"else", TkElse},
    {"extends", TkExtends}, {"false", TkFalse}, {"finally", TkFinally}, {"for", TkFor}, {"if", TkIf},
    {"implements", TkImplements}, {"import", TkImport}, {"in", TkIn}, {"instanceof", TkInstanceOf},
    {"interface", TkInterface}, {"intrinsic", TkIntrinsic}, {"new", TkNew}, {"null", TkNull}, {"on", TkOn},
    {"private", TkPrivate}, {"public", TkPublic}, {"return", TkReturn}, {"static", TkStatic},
    {"switch", TkSwitch}, {"throw", TkThrow}, {"true", TkTrue}, {"try", TkTry}, {"typeof", TkTypeOf},
    {"undefined", TkUndefined}, {"var", TkVar}, {"void", TkVoid}, {"while", TkWhile}, {"with", TkWith},
    {"ifFrameLoaded", TkIfFrameLoaded}, {"keyPress", TkKeyPress}, {"onClipEvent", TkOnClipEvent},
    {"tellTarget", TkTellTarget}, {"function", TkFunction}, {"add", TkAdd}, {"eq", TkSEq}, {"ne", TkSNe},
    {"lt", TkSLt}, {"gt", TkSGt}, {"le", TkSLe}, {"ge", TkSGe}, {"not", TkNot}, {"and", TkAnd}, {"or", TkOr},
};

// Bit flags per byte class; one byte may carry several, e.g. a digit is CcIdPart, CcDigit and
// CcHex at once.
enum : uint8_t { CcSpace = 1, CcIdStart = 2, CcIdPart = 4, CcDigit = 8, CcHex = 16 };

// Built at compile time with one flag byte for each of the 256 byte values and zero for every byte
// not listed, so bytes from 0x80 up are never name or space characters. The a-f and A-F letters
// get CcHex added on top of their letter flags.
constexpr auto kClass = [] {
  struct {
    uint8_t v[256]{};
  } t;
  for (uint8_t c : {' ', '\t', '\r', '\n'}) t.v[c] = CcSpace;
  for (int c = 'a'; c <= 'z'; ++c) t.v[c] = CcIdStart | CcIdPart;
  for (int c = 'A'; c <= 'Z'; ++c) t.v[c] = CcIdStart | CcIdPart;
  for (uint8_t c : {'_', '$'}) t.v[c] = CcIdStart | CcIdPart;
  for (int c = '0'; c <= '9'; ++c) t.v[c] = CcIdPart | CcDigit | CcHex;
  for (int c = 'a'; c <= 'f'; ++c) t.v[c] |= CcHex;
  for (int c = 'A'; c <= 'F'; ++c) t.v[c] |= CcHex;
  return t;
}();

// The index goes through uint8_t so that a negative char still lands inside the 256 entries.
inline bool Is(char c, uint8_t cls) { return kClass.v[uint8_t(c)] & cls; }

constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

// The words grouped by first letter, so that a name is compared with a few.
constexpr auto kByLetter = [] {
  // Begin[c] is where letter c's words start in Sorted and Begin[c+1] where they end, with
  // Begin[26] closing the last letter. Every kWords entry starts with a lowercase letter, so each
  // word lands in Sorted exactly once, keeping its kWords order.
  struct {
    uint8_t Begin[27]{};
    TWord Sorted[kWordCount]{};
  } t;
  size_t n = 0;
  for (int c = 0; c < 26; ++c) {
    t.Begin[c] = uint8_t(n);
    for (const TWord& w : kWords)
      if (w.Text[0] == 'a' + c) t.Sorted[n++] = w;
  }
  t.Begin[26] = uint8_t(n);
  return t;
}();

// Every word is 2 to 13 bytes long and starts with a lowercase letter, so anything else is an
// identifier without a search. For example, "in" compares with if, implements and import before it
// matches.
int LookupWord(std::string_view w) {
  if (w.size() < 2 || w.size() > 13 || w[0] < 'a' || w[0] > 'z') return TkIdent;
  int c = w[0] - 'a';
  for (size_t i = kByLetter.Begin[c]; i < kByLetter.Begin[c + 1]; ++i)
    if (kByLetter.Sorted[i].Text == w) return kByLetter.Sorted[i].Code;
  return TkIdent;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Searches kWords in order; codes without a spelling fall through to the empty view, which
// IsWordToken tests for.
std::string_view TokenWord(int code) {
  for (const TWord& k : kWords)
    if (k.Code == code) return k.Text;
  return {};
}

bool IsWordToken(int code) { return !TokenWord(code).empty(); }

// Resets the include stack to the main source alone. File stays 0 when no name is given, which
// Where prints in the short form, and Path falls back to the file name so that an include of the
// main file is caught as a loop.
void TScanner::SetInput(std::string_view text, const std::string& fileName, const std::string& path) {
  SkipByteOrderMark(text);
  Sources.clear();
  TSource s;
  s.Text = text;
  s.File = fileName.empty() ? 0 : Strings.Id(fileName);
  s.Path = path.empty() ? fileName : path;
  Sources.push_back(std::move(s));
  // Cur points into Sources, which push_back may move, so it is taken again after each push.
  Cur = &Sources.back();
}

// Columns are stored from 0 and shown from 1; a file id above 0 adds the quoted name from the
// string table.
std::string TScanner::Where(int file, int line, int column) const {
  if (file <= 0) return "in line: " + std::to_string(line) + " pos: " + std::to_string(column + 1);
  return "in file: \"" + Strings.Text(file) + "\" line: " + std::to_string(line) +
         " pos: " + std::to_string(column + 1);
}

void TScanner::Fail(const std::string& what, int file, int line, int column) const {
  throw EActionCompileError(what + " " + Where(file, line, column));
}

// Decides whether a '#' may start a hash line: a '#' after other text on the same line is not one.
bool TScanner::AtLineStart() const {
  // only blanks and tabs since the line began
  for (size_t i = Cur->LineStart; i < Cur->Pos; ++i)
    if (Cur->Text[i] != ' ' && Cur->Text[i] != '\t') return false;
  return true;
}

// Loops so that when an include file runs out, skipping goes on in the includer at its saved
// position; only the main source's end stops it. NewlineBefore is set for every line break passed,
// including those inside block comments.
void TScanner::SkipSpaceAndComments(TTokenInfo& tok) {
  for (;;) {
    std::string_view t = Cur->Text;
    size_t p = Cur->Pos;
    while (p < t.size()) {
      char c = t[p];
      if (c == '\n') {
        ++p;
        ++Cur->Line;
        Cur->LineStart = p;
        tok.NewlineBefore = true;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++p;
      } else if (c == '/' && p + 1 < t.size() && t[p + 1] == '/' && !(p + 2 < t.size() && t[p + 2] == '#')) {
        const void* nl = std::memchr(t.data() + p, '\n', t.size() - p);
        p = nl ? size_t(static_cast<const char*>(nl) - t.data()) : t.size();
      } else if (c == '/' && p + 1 < t.size() && t[p + 1] == '*') {
        // The opening position is kept for the error report, since Line moves while the comment is
        // crossed.
        int line = Cur->Line, col = int(p - Cur->LineStart);
        size_t q = p + 2;
        for (;;) {
          const void* star = q < t.size() ? std::memchr(t.data() + q, '*', t.size() - q) : nullptr;
          size_t s = star ? size_t(static_cast<const char*>(star) - t.data()) : t.size();
          for (size_t i = q; i < s; ++i)
            if (t[i] == '\n') {
              ++Cur->Line;
              Cur->LineStart = i + 1;
              tok.NewlineBefore = true;
            }
          if (!star) {
            Cur->Pos = t.size();
            // The error names the comment's opening, not the end of input.
            Fail("Unterminated comment", Cur->File, line, col);
          }
          if (s + 1 < t.size() && t[s + 1] == '/') {
            p = s + 2;
            break;
          }
          q = s + 1;
        }
      } else {
        break;
      }
    }
    Cur->Pos = p;
    // Returns when a token follows or the main source is exhausted; only an exhausted include file
    // is popped.
    if (p < t.size() || Sources.size() == 1) return;
    // end of an included file: back to the includer
    Sources.pop_back();
    Cur = &Sources.back();
    // A file switch counts as a line break for the token that follows.
    tok.NewlineBefore = true;
  }
}

// Clears the per-token fields first, since Value, Number and Text are set only by the scanners
// that need them. StartLine and StartColumn are taken after skipping, and Line and Column after
// scanning, so they give the token's start and the position just past its last byte.
void TScanner::Next(TTokenInfo& tok) {
  tok.NewlineBefore = false;
  tok.Value = 0;
  tok.Number = 0;
  tok.Text = {};
  for (;;) {
    SkipSpaceAndComments(tok);
    std::string_view t = Cur->Text;
    size_t p = Cur->Pos;
    tok.File = Cur->File;
    tok.StartLine = Cur->Line;
    tok.StartColumn = Column();
    if (p >= t.size()) {
      tok.Code = TkEnd;
      tok.Line = Cur->Line;
      tok.Column = Column();
      return;
    }
    char c = t[p];
    // Tried first; a '#' that ScanHashLine rejects falls through every later case to ScanOperator,
    // which makes it TkBadChar.
    if (c == '#' && AtLineStart() && ScanHashLine(tok)) {
      // An include line yields no token: the loop goes on in the pushed file and returns its first
      // token instead.
      if (tok.Code == TkEnd) continue;  // an include line: scanning goes on in the file
    } else if (Options.SlashSyntax && (c == '/' || c == ':' || Is(c, CcIdStart)) && ScanColonIdent(tok)) {
    } else if (Is(c, CcIdStart)) {
      ScanWord(tok);
    } else if (Is(c, CcDigit) || (c == '.' && p + 1 < t.size() && Is(t[p + 1], CcDigit))) {
      ScanNumber(tok);
    } else if (c == '"' || c == '\'') {
      ScanString(tok);
    } else if (c == '/' && p + 2 < t.size() && t[p + 1] == '/' && t[p + 2] == '#') {
      size_t e = t.find('\n', p);
      if (e == std::string_view::npos) e = t.size();
      std::string_view text = t.substr(p + 3, e - p - 3);
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      tok.Code = TkDirective;
      tok.Text = text.substr(0, 255);
      // Pos stops at the newline so that the next skip counts it.
      Cur->Pos = e;
    } else {
      ScanOperator(tok);
    }
    tok.Line = Cur->Line;
    tok.Column = Column();
    return;
  }
}

// "#include", "#initclip" and "#endinitclip" lines. Returns false for any
// other "#", which then scans as a single character.
bool TScanner::ScanHashLine(TTokenInfo& tok) {
  std::string_view t = Cur->Text;
  size_t p = Cur->Pos;
  size_t e = t.find('\n', p);
  if (e == std::string_view::npos) e = t.size();
  std::string_view line = t.substr(p, e - p);
  // The word is the run of name bytes after '#'; e.g. "#initclip 3 " gives "initclip" and, after
  // trimming, the rest "3".
  size_t w = 1;
  while (w < line.size() && Is(line[w], CcIdPart)) ++w;
  std::string_view word = line.substr(1, w - 1);
  std::string_view rest = line.substr(w);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.remove_suffix(1);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  int line0 = Cur->Line, col0 = Column();
  if (word == "include") {
    // The name may be quoted with either quote kind; anything after the closing quote is ignored.
    if (rest.empty() || (rest[0] != '"' && rest[0] != '\'')) return false;
    size_t close = rest.find(rest[0], 1);
    if (close == std::string_view::npos) return false;
    std::string name(rest.substr(1, close - 1));
    // Pos moves past the line before the push, so the includer resumes on the next line once the
    // file ends.
    Cur->Pos = e;
    PushInclude(name, line0, col0);
    tok.Code = TkEnd;
    return true;
  }
  if (word == "initclip") {
    // -1 means no order was given. An order must be a whole non-negative number filling the rest,
    // so "#initclip 2x" or "#initclip -1" is not an initclip line.
    int order = -1;
    if (!rest.empty()) {
      auto r = std::from_chars(rest.data(), rest.data() + rest.size(), order);
      if (r.ec != std::errc() || r.ptr != rest.data() + rest.size() || order < 0) return false;
    }
    tok.Code = TkInitClip;
    tok.Value = order;
    Cur->Pos = e;
    return true;
  }
  if (word == "endinitclip" && rest.empty()) {
    tok.Code = TkEndInitClip;
    Cur->Pos = e;
    return true;
  }
  return false;
}

// Without an opener every include fails as not found. The resolved path is compared with each open
// source's Path, so a file that includes itself directly or through others stops with the chain of
// paths listed.
void TScanner::PushInclude(const std::string& name, int line, int column) {
  if (!OnInclude) Fail("Include file \"" + name + "\" not found.", Cur->File, line, column);
  std::string path;
  std::string_view text;
  OnInclude(name, Cur->Path, path, text);
  // a file already open further up the chain would include itself for ever
  for (const TSource& s : Sources)
    if (s.Path == path) {
      std::string chain;
      for (const TSource& o : Sources)
        if (!o.Path.empty()) chain += "\"" + o.Path + "\" -> ";
      throw EActionCompileError("Include file \"" + name + "\" includes itself: " + chain + "\"" + path + "\"");
    }
  // Sources.size() counts the main source too: with a limit of 64 the main source plus 64 include
  // files can be open, and the push that would make 66 sources throws.
  if (int(Sources.size()) > Options.MaxIncludeDepth)
    throw EActionCompileError("Include file \"" + name + "\": includes nested too deeply.");
  SkipByteOrderMark(text);
  TSource s;
  s.Text = text;
  s.Path = path;
  // The file id comes from the resolved path, which Where prints for positions inside the include.
  s.File = Strings.Id(path);
  Sources.push_back(std::move(s));
  Cur = &Sources.back();
}

void TScanner::ScanWord(TTokenInfo& tok) {
  std::string_view t = Cur->Text;
  size_t p = Cur->Pos, q = p + 1;
  while (q < t.size() && Is(t[q], CcIdPart)) ++q;
  std::string_view w = t.substr(p, q - p);
  int code = LookupWord(w);
  // Newlines inside the accessor form are counted here because SkipSpaceAndComments never sees
  // them. At least one blank must follow "function" and one must follow get or set, so "function
  // getX" and "function get(" stay plain TkFunction.
  if (code == TkFunction) {
    // "function get x": the accessor forms take the white space around get/set
    size_t r = q;
    while (r < t.size() && Is(t[r], CcSpace)) ++r;
    if (r > q && r + 3 < t.size() && (t.compare(r, 3, "get") == 0 || t.compare(r, 3, "set") == 0) &&
        Is(t[r + 3], CcSpace)) {
      code = t[r] == 'g' ? TkFunctionGet : TkFunctionSet;
      r += 3;
      while (r < t.size() && Is(t[r], CcSpace)) ++r;
      for (size_t i = q; i < r; ++i)
        if (t[i] == '\n') {
          ++Cur->Line;
          Cur->LineStart = i + 1;
        }
      q = r;
    }
  } else if (code == TkIdent && w == "eval" && q < t.size() && t[q] == '(') {
    code = TkEval;
  }
  tok.Code = code;
  // Only identifiers intern their text; keywords are known by code alone.
  if (code == TkIdent) tok.Value = Strings.Id(w);
  Cur->Pos = q;
}

// Slash-path variables ("/a/b:c", ":x"), with the option only.
bool TScanner::ScanColonIdent(TTokenInfo& tok) {
  std::string_view t = Cur->Text;
  size_t p = Cur->Pos, q = p;
  // Takes one name and moves i past it, or returns false leaving i where it was.
  auto ident = [&](size_t& i) {
    if (i >= t.size() || !Is(t[i], CcIdStart)) return false;
    while (i < t.size() && Is(t[i], CcIdPart)) ++i;
    return true;
  };
  // Example "/a/b:c": the slash is skipped, "a/" and "b" are taken, the loop stops at ':', and the
  // token text is the whole "/a/b:c". For ":x" no name is taken and the ':' at the start is
  // accepted.
  if (q < t.size() && t[q] == '/') ++q;
  for (;;) {
    size_t s = q;
    if (!ident(q)) break;
    if (q < t.size() && t[q] == '/') {
      ++q;
      continue;
    }
    if (q < t.size() && t[q] == ':') break;
    q = s;
    break;
  }
  while (q > p && q < t.size() && t[q] != ':') --q;  // back to the last complete piece
  if (q >= t.size() || t[q] != ':') return false;
  size_t r = q + 1;
  if (!ident(r)) return false;
  tok.Code = TkColonIdent;
  tok.Value = Strings.Id(t.substr(p, r - p));
  Cur->Pos = r;
  return true;
}

void TScanner::ScanNumber(TTokenInfo& tok) {
  std::string_view t = Cur->Text;
  size_t p = Cur->Pos, q = p;
  tok.Code = TkNumber;
  if (t[p] == '0' && p + 1 < t.size() && (t[p + 1] == 'x' || t[p + 1] == 'X') && p + 2 < t.size() &&
      Is(t[p + 2], CcHex)) {
    // unsigned 32-bit; more than 8 significant digits is a number error
    q = p + 2;
    while (q < t.size() && Is(t[q], CcHex)) ++q;
    // Leading zeros do not count: "0x00000000FF" has two significant digits and gives 255, while
    // nine significant digits make TkBadNumber. Eight digits fit in uint32_t, so v cannot wrap.
    size_t s = p + 2;
    while (s < q && t[s] == '0') ++s;
    if (q - s > 8) {
      tok.Code = TkBadNumber;
    } else {
      uint32_t v = 0;
      for (size_t i = s; i < q; ++i) v = v * 16 + uint32_t(HexValue(t[i]));
      tok.Number = double(v);
    }
    Cur->Pos = q;
    return;
  }
  while (q < t.size() && Is(t[q], CcDigit)) ++q;
  bool decimal = false;
  if (q < t.size() && t[q] == '.') {
    decimal = true;
    ++q;
    while (q < t.size() && Is(t[q], CcDigit)) ++q;
  }
  // The exponent is taken only when a digit follows its optional sign, so in "1e" the 'e' begins
  // the next token.
  if (q < t.size() && (t[q] == 'e' || t[q] == 'E')) {
    size_t r = q + 1;
    if (r < t.size() && (t[r] == '+' || t[r] == '-')) ++r;
    if (r < t.size() && Is(t[r], CcDigit)) {
      while (r < t.size() && Is(t[r], CcDigit)) ++r;
      q = r;
      decimal = true;
    }
  }
  // Pos is set before the value is checked, so a bad literal is still consumed whole.
  Cur->Pos = q;
  // A leading 0 with more digits and no '.' or exponent reads as octal, e.g. "017" gives 15 and
  // "08" is TkBadNumber. The limit is checked before each shift, so the result stays below
  // 0x10000000.
  if (!decimal && t[p] == '0' && q - p > 1) {
    // octal; 8 and 9 are errors, and so is a value that outgrows 28 bits
    uint32_t v = 0;
    for (size_t i = p + 1; i < q; ++i) {
      if (t[i] > '7' || v >= 0x10000000u / 8) {
        tok.Code = TkBadNumber;
        return;
      }
      v = v * 8 + uint32_t(t[i] - '0');
    }
    tok.Number = double(v);
    return;
  }
  const char* b = t.data() + p;
  Scratch.clear();
  // from_chars does not take a leading '.', so ".5" is parsed from the copy "0.5" in Scratch.
  if (*b == '.') {
    Scratch = "0";
    Scratch.append(b, q - p);
    b = Scratch.data();
  }
  const char* e = b + (Scratch.empty() ? q - p : Scratch.size());
  double v = 0;
  auto r = std::from_chars(b, e, v);
  // Out of range is told apart by the exponent's sign: "1e999" is TkBadNumber while "1e-999"
  // becomes 0.
  if (r.ec == std::errc::result_out_of_range) {
    // huge values fail; tiny ones are zero
    const char* x = b;
    while (x < e && *x != 'e' && *x != 'E') ++x;
    bool small = x + 1 < e && x[1] == '-';
    if (!small) {
      tok.Code = TkBadNumber;
      return;
    }
    v = 0;
  } else if (r.ec != std::errc() || r.ptr != e) {
    tok.Code = TkBadNumber;
    return;
  }
  tok.Number = v;
}

// Plain runs are appended in one go up to the next quote, backslash or line end. An unknown escape
// keeps just its character, e.g. "\q" gives q. The result is interned, so equal strings share one
// id in Value.
void TScanner::ScanString(TTokenInfo& tok) {
  std::string_view t = Cur->Text;
  size_t p = Cur->Pos;
  char quote = t[p];
  Scratch.clear();
  size_t q = p + 1;
  for (;;) {
    if (q >= t.size() || t[q] == '\n' || t[q] == '\r') {
      // no closing quote on the line: the escape-free reading, which keeps a
      // final backslash ("C:\"), still closes it when its quote is there
      size_t close = t.find(quote, p + 1);
      size_t nl = t.find('\n', p + 1);
      if (close != std::string_view::npos && (nl == std::string_view::npos || close < nl) &&
          t[close - 1] == '\\') {
        Scratch.clear();
        for (size_t i = p + 1; i < close; ++i) {
          if (t[i] == '\\' && i + 1 < close) {
            char e = t[++i];
            switch (e) {
              case 'b': Scratch += '\b'; break;
              case 'f': Scratch += '\f'; break;
              case 'n': Scratch += '\n'; break;
              case 'r': Scratch += '\r'; break;
              case 't': Scratch += '\t'; break;
              case 'v': Scratch += '\v'; break;
              default: Scratch += e;
            }
          } else {
            Scratch += t[i];
          }
        }
        q = close + 1;
        break;
      }
      // The error column is that of the opening quote.
      Fail("Unterminated string", Cur->File, Cur->Line, int(p - Cur->LineStart));
    }
    char c = t[q];
    if (c == quote) {
      ++q;
      break;
    }
    if (c != '\\') {
      size_t s = q;
      while (q < t.size() && t[q] != quote && t[q] != '\\' && t[q] != '\n' && t[q] != '\r') ++q;
      Scratch.append(t.data() + s, q - s);
      continue;
    }
    if (q + 1 >= t.size() || t[q + 1] == '\n') {
      ++q;  // a backslash at the end of the line: the check above decides
      continue;
    }
    char e = t[q + 1];
    q += 2;
    switch (e) {
      case 'b': Scratch += '\b'; break;
      case 'f': Scratch += '\f'; break;
      case 'n': Scratch += '\n'; break;
      case 'r': Scratch += '\r'; break;
      case 't': Scratch += '\t'; break;
      case 'v': Scratch += '\v'; break;
      case 'x':
      case 'u': {
        size_t n = e == 'x' ? 2 : 4;
        uint32_t v = 0;
        size_t i = 0;
        for (; i < n && q + i < t.size() && HexValue(t[q + i]) >= 0; ++i) v = v * 16 + uint32_t(HexValue(t[q + i]));
        if (i == n) {
          PutUTF8(Scratch, char32_t(v));
          q += n;
        } else {
          Scratch += e;
        }
        break;
      }
      default: Scratch += e;
    }
  }
  tok.Code = TkString;
  tok.Value = Strings.Id(Scratch);
  Cur->Pos = q;
}

// Longest match first: each case looks up to three bytes ahead, and at() gives '\0' past the end
// so no lookahead reads outside the text. Compound assignments become TkAssignOp with a code in
// Value, e.g. ">>>=" takes 4 bytes with Value 12. A byte without a case keeps its own value as the
// code, except the ones caught in default.
void TScanner::ScanOperator(TTokenInfo& tok) {
  std::string_view t = Cur->Text;
  size_t p = Cur->Pos;
  auto at = [&](size_t i) { return p + i < t.size() ? t[p + i] : '\0'; };
  char c = t[p], c1 = at(1), c2 = at(2), c3 = at(3);
  int code = uint8_t(c);
  size_t len = 1;
  auto assign = [&](int value, size_t n) {
    code = TkAssignOp;
    tok.Value = value;
    len = n;
  };
  switch (c) {
    case '=':
      // A lone '=' keeps its byte code; "==" is TkEq and "===" TkStrictEq.
      if (c1 == '=') code = c2 == '=' ? (len = 3, TkStrictEq) : (len = 2, TkEq);
      break;
    case '!':
      // A lone '!' is TkNot, the same code the word not gets.
      if (c1 == '=') code = c2 == '=' ? (len = 3, TkStrictNe) : (len = 2, TkNe);
      else code = TkNot;
      break;
    case '<':
      // "<>" is a second spelling of TkNe.
      if (c1 == '>') code = TkNe, len = 2;
      else if (c1 == '=') code = TkLe, len = 2;
      else if (c1 == '<') {
        if (c2 == '=') assign(10, 3);
        else code = TkShl, len = 2;
      }
      break;
    case '>':
      if (c1 == '=') code = TkGe, len = 2;
      else if (c1 == '>') {
        if (c2 == '>') {
          if (c3 == '=') assign(12, 4);
          else code = TkUShr, len = 3;
        } else if (c2 == '=') {
          assign(11, 3);
        } else {
          code = TkShr, len = 2;
        }
      }
      break;
    case '+':
      if (c1 == '+') code = TkInc, len = 2;
      else if (c1 == '=') assign(2, 2);
      break;
    case '-':
      if (c1 == '-') code = TkDec, len = 2;
      else if (c1 == '=') assign(3, 2);
      break;
    case '*': if (c1 == '=') assign(4, 2); break;
    case '/': if (c1 == '=') assign(5, 2); break;
    case '%': if (c1 == '=') assign(6, 2); break;
    case '&':
      if (c1 == '&') code = TkAnd, len = 2;
      else if (c1 == '=') assign(7, 2);
      else code = TkBitAnd;
      break;
    case '^':
      if (c1 == '=') assign(8, 2);
      else code = TkBitXor;
      break;
    case '|':
      if (c1 == '|') code = TkOr, len = 2;
      else if (c1 == '=') assign(9, 2);
      else code = TkBitOr;
      break;
    default:
      // Space, tab, CR and LF never reach here since skipping consumed them, but other control
      // bytes such as '\v' become TkBadChar.
      if (c == '\0' || uint8_t(c) >= 0x80 || c == '#' || c == '@' || c == '`' || c == '\\' || uint8_t(c) < 0x20)
        code = TkBadChar;
      break;
  }
  tok.Code = code;
  Cur->Pos = p + len;
}

}  // namespace quorral
