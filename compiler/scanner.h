// ActionScript scanner: bytes to tokens, with "#include" lines, "#initclip"
// blocks and source positions (lines from 1, columns in bytes from 0).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/tables.h"

namespace quorral {

// Token codes; single characters stand for themselves (1..255).
enum TToken : int {
  TkEnd = 0,
  TkBreak = 256, TkCase, TkCatch, TkClass, TkContinue, TkDefault, TkDelete, TkDo, TkDynamic, TkElse,
  TkExtends, TkFalse, TkFinally, TkFor, TkIf, TkImplements, TkImport, TkIn, TkInstanceOf, TkInterface,
  TkIntrinsic, TkNew, TkNull, TkOn, TkPrivate, TkPublic, TkReturn, TkStatic, TkSwitch, TkThrow, TkTrue,
  TkTry, TkTypeOf, TkUndefined, TkVar, TkVoid, TkWhile, TkWith,
  TkIfFrameLoaded, TkKeyPress, TkOnClipEvent, TkTellTarget,
  TkFunction, TkFunctionGet, TkFunctionSet, TkEval,
  TkEq, TkNe, TkStrictEq, TkStrictNe, TkLe, TkGe, TkInc, TkDec, TkShl, TkShr, TkUShr,
  TkAdd, TkSEq, TkSNe, TkSLt, TkSGt, TkSLe, TkSGe, TkNot, TkAnd, TkOr, TkBitAnd, TkBitOr, TkBitXor,
  TkIdent, TkColonIdent, TkString, TkNumber, TkBadNumber, TkDirective, TkAssignOp,
  TkInitClip, TkEndInitClip,
  TkBadChar,  // a byte no rule takes (NUL, bytes of non-ASCII text outside strings)
  TkLast
};

// The spelling of a word token ("" for other tokens).
std::string_view TokenWord(int code);
bool IsWordToken(int code);

struct TTokenInfo {
  int Code = TkEnd;
  int Value = 0;       // string id (names, strings), compound-assignment code 2..12, #initclip order
  double Number = 0;   // number literals
  int File = 0;        // string id of the source file; the empty entry for the main source
  int Line = 1;        // line of the token's last byte
  int Column = 0;      // column just after the token
  int StartLine = 1, StartColumn = 0;
  bool NewlineBefore = false;  // a line break between this token and the one before
  std::string_view Text;  // directive lines only; valid while the source is
};

struct TScannerOptions {
  bool SlashSyntax = false;  // "a/b:c" slash-path variables of old players
  int MaxIncludeDepth = 64;
};

class TScanner {
public:
  // Opens an include file: gives its display name and text (kept alive by the
  // caller until scanning ends), or throws the compile error.
  using TIncludeOpener = std::function<void(const std::string& name, const std::string& fromFile,
                                            std::string& path, std::string_view& text)>;

  TScanner(TStringTable& strings, TScannerOptions options = {}) : Strings(strings), Options(options) {}
  // The main source: line 1, column 0, empty file name; a byte-order mark is skipped.
  void SetInput(std::string_view text, const std::string& fileName = "", const std::string& path = "");
  // path: where the main source lives, when known, so that including it is seen as a loop
  void Next(TTokenInfo& tok);
  TIncludeOpener OnInclude;

  // The compile error texts, in the main source's short form or naming the include file.
  std::string Where(int file, int line, int column) const;
  [[noreturn]] void Fail(const std::string& what, int file, int line, int column) const;

private:
  struct TSource {
    std::string_view Text;
    size_t Pos = 0;
    size_t LineStart = 0;
    int Line = 1;
    int File = 0;
    std::string Path;  // normalised, for include loops
  };
  bool AtLineStart() const;
  void SkipSpaceAndComments(TTokenInfo& tok);
  bool ScanHashLine(TTokenInfo& tok);
  void ScanNumber(TTokenInfo& tok);
  void ScanString(TTokenInfo& tok);
  void ScanWord(TTokenInfo& tok);
  bool ScanColonIdent(TTokenInfo& tok);
  void ScanOperator(TTokenInfo& tok);
  void PushInclude(const std::string& name, int line, int column);
  int Column() const { return int(Cur->Pos - Cur->LineStart); }

  TStringTable& Strings;
  TScannerOptions Options;
  std::vector<TSource> Sources;  // the include stack; the back is current
  TSource* Cur = nullptr;
  std::string Scratch;
};

}  // namespace quorral
