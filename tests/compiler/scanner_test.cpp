// The scanner: token kinds and values, number and string literals, comments,
// directive lines, positions, and input that must fail cleanly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/scanner.h"

using namespace quorral;

namespace {

// "code:value" for every token of the text, blank separated.
std::string Tokens(std::string_view text, TScannerOptions options = {}) {
  // A fresh string table on each call keeps identifier values from leaking between cases.
  TStringTable strings;
  TScanner s(strings, options);
  s.SetInput(text);
  std::string out;
  TTokenInfo t;
  // The TTokenInfo is reused for every token, and the loop stops at TkEnd.
  for (s.Next(t); t.Code != TkEnd; s.Next(t)) {
    if (!out.empty()) out += ' ';
    switch (t.Code) {
      case TkIdent: out += "id:" + strings.Text(t.Value); break;
      case TkColonIdent: out += "path:" + strings.Text(t.Value); break;
      case TkString: out += "str:" + strings.Text(t.Value); break;
      case TkNumber: {
        char buf[40];
        // %.17g prints enough digits to show the exact double the scanner produced, as the
        // 300-digit case relies on.
        std::snprintf(buf, sizeof buf, "num:%.17g", t.Number);
        out += buf;
        break;
      }
      case TkBadNumber: out += "badnum"; break;
      // Compound assignments carry their operator as a number in Value, so the table pins those
      // numbers.
      case TkAssignOp: out += "assign:" + std::to_string(t.Value); break;
      case TkDirective: out += "dir:" + std::string(t.Text); break;
      case TkFunctionGet: out += "FGET"; break;
      case TkFunctionSet: out += "FSET"; break;
      case TkEval: out += "EVAL"; break;
      case TkEq: out += "=="; break;
      case TkNe: out += "!="; break;
      case TkStrictEq: out += "==="; break;
      case TkStrictNe: out += "!=="; break;
      case TkLe: out += "<="; break;
      case TkGe: out += ">="; break;
      case TkInc: out += "++"; break;
      case TkDec: out += "--"; break;
      case TkShl: out += "<<"; break;
      case TkShr: out += ">>"; break;
      case TkUShr: out += ">>>"; break;
      case TkNot: out += "NOT"; break;
      case TkAnd: out += "AND"; break;
      case TkOr: out += "OR"; break;
      case TkBitAnd: out += "&"; break;
      case TkBitOr: out += "|"; break;
      case TkBitXor: out += "^"; break;
      case TkBadChar: out += "bad"; break;
      case TkInitClip: out += "initclip:" + std::to_string(t.Value); break;
      case TkEndInitClip: out += "endinitclip"; break;
      default:
        // Codes below 256 are single-character tokens and print as that character. Any other code
        // without a case above prints as its keyword word.
        if (t.Code < 256) out += char(t.Code);
        else out += "kw:" + std::string(TokenWord(t.Code));
    }
  }
  return out;
}

// Returns the message of the first scanner error, or "no error" when the whole text scans.
std::string ScanError(std::string_view text) {
  try {
    Tokens(text);
  } catch (const EActionCompileError& e) {
    return e.what();
  }
  return "no error";
}

struct TCase {
  const char* Source;
  const char* Expected;
};

TEST(Scanner, TokenTable) {
  // "eval" counts as EVAL only when "(" follows at once, and "<>" scans as !=. A byte order mark
  // is skipped only at the start of input. Each byte of "é" is a bad token. #initclip without a
  // number gives -1, and away from a line start it is a bad "#" followed by a name.
  const TCase cases[] = {
      // keywords are case-sensitive; $ and _ are name characters
      {"break Break tellTarget telltarget ifFrameLoaded onClipEvent keyPress",
       "kw:break id:Break kw:tellTarget id:telltarget kw:ifFrameLoaded kw:onClipEvent kw:keyPress"},
      {"add eq ne lt gt le ge and or not", "kw:add kw:eq kw:ne kw:lt kw:gt kw:le kw:ge AND OR NOT"},
      {"adder $x _y a1", "id:adder id:$x id:_y id:a1"},
      // accessors take their white space; functionget is one name
      {"function get x", "FGET id:x"},
      {"function  set\tx", "FSET id:x"},
      {"functionget x", "id:functionget id:x"},
      {"function get(", "kw:function id:get ("},
      {"function\nget\nx", "FGET id:x"},
      {"eval(x) eval (x) eval", "EVAL ( id:x ) id:eval ( id:x ) id:eval"},
      {"== != <> === !== <= >= < >", "== != != === !== <= >= < >"},
      {"++ -- << >> >>> ! && || & | ^ ~", "++ -- << >> >>> NOT AND OR & | ^ ~"},
      {"+= -= *= /= %= &= ^= |= <<= >>= >>>=",
       "assign:2 assign:3 assign:4 assign:5 assign:6 assign:7 assign:8 assign:9 assign:10 assign:11 assign:12"},
      {"a:b /x/y:z", "id:a : id:b / id:x / id:y : id:z"},
      {"a // comment\nb /* c\nd */ e", "id:a id:b id:e"},
      {"//# listing line\nx", "dir: listing line id:x"},
      {"\xEF\xBB\xBFx", "id:x"},
      {"a \xC3\xA9 b", "id:a bad bad id:b"},
      {"#initclip 3\nx\n#endinitclip\n", "initclip:3 id:x endinitclip"},
      {"  #initclip\n", "initclip:-1"},
      {"x #initclip", "id:x bad id:initclip"},
  };
  for (auto& c : cases) EXPECT_EQ(Tokens(c.Source), c.Expected) << c.Source;
  // a NUL byte does not end the input
  EXPECT_EQ(Tokens(std::string_view("x\0y", 3)), "id:x bad id:y");
}

TEST(Scanner, SlashPathsOnlyWithTheOption) {
  TScannerOptions slash;
  slash.SlashSyntax = true;
  EXPECT_EQ(Tokens("/a/b:_x :y c:d", slash), "path:/a/b:_x path::y path:c:d");
  // Without the option, ":" and the name stay two tokens.
  EXPECT_EQ(Tokens(":y", {}), ": id:y");
}

TEST(Scanner, Numbers) {
  // A leading 0 makes a number octal, so 017 is 15 and any 8 or 9 in it gives badnum; a decimal
  // point turns it back to decimal. "0x" with no digits is 0 followed by the name x. 1e400
  // overflows to badnum, while 1e-400 underflows to 0.
  const TCase cases[] = {
      {"0 1. .5 1.5e3 2E-2 1e", "num:0 num:1 num:0.5 num:1500 num:0.02 num:1 id:e"},
      {"017 00 08 019", "num:15 num:0 badnum badnum"},
      {"01.5 0.25", "num:1.5 num:0.25"},
      {"07777777777", "badnum"},  // reaches 2^28
      {"0777777777", "num:134217727"},
      {"0xFF 0X10 0xFFFFFFFF 0x000000001", "num:255 num:16 num:4294967295 num:1"},
      {"0x100000000", "badnum"},
      {"0x", "num:0 id:x"},
      {"0x1234567890123456789012345678901234567890", "badnum"},
      {"1e400", "badnum"},
      {"1e-400", "num:0"},
  };
  for (auto& c : cases) EXPECT_EQ(Tokens(c.Source), c.Expected) << c.Source;
  // 10000 sevens overflow to badnum, while 300 ones still fit in a double, near 1.1e299.
  EXPECT_EQ(Tokens(std::string(10000, '7')), "badnum");
  EXPECT_EQ(Tokens(std::string(300, '1')), "num:1.1111111111111112e+299");
}

TEST(Scanner, Strings) {
  const TCase cases[] = {
      {R"("a" 'b' "it's" 'say "x"')", "str:a str:b str:it's str:say \"x\""},
      {R"("\b\f\n\r\t\v")", "str:\b\f\n\r\t\v"},
      {R"("\q\\\"\'")", "str:q\\\"'"},
      {R"("\x41\u00e9\u4e2d")", "str:A\xC3\xA9\xE4\xB8\xAD"},
      {R"("\x4")", "str:x4"},
      // a final backslash stays
      {"\"C:\\\"\nx", "str:C:\\ id:x"},
      {"\"\"", "str:"},
  };
  for (auto& c : cases) EXPECT_EQ(Tokens(c.Source), c.Expected) << c.Source;
}

TEST(Scanner, NoTokenLengthLimit) {
  // A 1 MiB name, comment and string each come through whole.
  std::string name(1 << 20, 'n');
  EXPECT_EQ(Tokens("a " + name + " b"), "id:a id:" + name + " id:b");
  EXPECT_EQ(Tokens("a //" + name + "\nb"), "id:a id:b");
  EXPECT_EQ(Tokens("a /*" + name + "*/ b"), "id:a id:b");
  EXPECT_EQ(Tokens("'" + name + "'"), "str:" + name);
}

TEST(Scanner, UnterminatedTextNamesWhereItStarts) {
  const TCase cases[] = {
      {"x = 1;\n  y = \"abc\nz", "Unterminated string in line: 2 pos: 7"},
      {"x = 'abc", "Unterminated string in line: 1 pos: 5"},
      {"a\n /* open\n\n", "Unterminated comment in line: 2 pos: 2"},
      {"/*/", "Unterminated comment in line: 1 pos: 1"},
  };
  for (auto& c : cases) EXPECT_EQ(ScanError(c.Source), c.Expected) << c.Source;
}

TEST(Scanner, PositionsCountBytesFromLineStart) {
  TStringTable strings;
  TScanner s(strings);
  // Columns count bytes from 0: the tab and each byte of "é" take one column apiece. "\r\n" ends a
  // single line, and the comment carries the line count from 3 on to 4.
  s.SetInput("ab  c\n\t\xC3\xA9 dd\r\n  /* x\n */ e");
  TTokenInfo t;
  std::vector<std::string> got;
  for (s.Next(t); t.Code != TkEnd; s.Next(t))
    got.push_back(std::to_string(t.StartLine) + ":" + std::to_string(t.StartColumn) + "-" + std::to_string(t.Line) +
                  ":" + std::to_string(t.Column) + (t.NewlineBefore ? "n" : ""));
  std::vector<std::string> want = {"1:0-1:2", "1:4-1:5", "2:1-2:2n", "2:2-2:3", "2:4-2:6", "4:4-4:5n"};
  EXPECT_EQ(got, want);
}

}  // namespace
