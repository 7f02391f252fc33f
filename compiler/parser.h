// ActionScript 1/2 parser: recursive descent with precedence climbing over
// the scanner's tokens, building the tree into one compile unit. Nesting is
// bounded (MaxDepth) so that deep input fails with a parse error instead of
// running out of stack; long lists, chains and else-if ladders are loops.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/nodes.h"
#include "compiler/scanner.h"

namespace quorral {

struct TParseOptions {
  TScannerOptions Scanner;
  int MaxDepth = 500;
};

class TParser {
public:
  TParser(TScanner& scanner, TStringTable& strings, TClassTable& classes, TCompileUnit& unit,
          TParseOptions options = {});
  // Parses to the end of input; the root goes to the unit. Throws
  // EActionCompileError ("Parse Error in line: %d pos: %d" and its file form).
  TProgramNode* ParseProgram();

private:
  struct TDepth {
    explicit TDepth(TParser& p);
    ~TDepth() { --P.Depth; }
    TParser& P;
  };

  // tokens
  void Advance();
  const TTokenInfo& Peek(size_t k);
  bool Accept(int code);
  void Expect(int code);
  void ExpectSemicolon();
  [[noreturn]] void Error();
  [[noreturn]] void ErrorAt(const TTokenInfo& t);
  bool IsName(int code) const;
  int NameId(const TTokenInfo& t);
  int TakeName();
  int TakeMemberName();
  int TakeQualifiedName(TCompoundName** node = nullptr);
  int TakeTypeAnnotation();
  template <class T>
  T* At(T* n, int line) {
    n->Line = line;
    return n;
  }

  // Gathering vectors for lists, borrowed and given back in nesting order so
  // that lists cost no allocation of their own.
  using TItems = std::vector<TParseTreeNode*>;
  struct TScratch {
    explicit TScratch(TParser& p);
    ~TScratch();
    TParser& P;
    TItems& V;
  };

  // elements and statements
  void ParseElement(TItems& out, bool topLevel);
  TParseTreeNode* ParseEventHandler();
  TParseTreeNode* ParseInitClip();
  TParseTreeNode* ParseStatement();
  TStmtListNode* ParseStatementList(int until);
  void ParseStatementListItem(TItems& out);
  TParseTreeNode* ParseBlockOrNull();
  TVarDeclListNode* ParseVarList(bool member, uint8_t modifiers);
  TParseTreeNode* ParseIf();
  TParseTreeNode* ParseSwitch();
  TParseTreeNode* ParseFor();
  TParseTreeNode* ParseTry();
  TStmtListNode* ParseBracedList();

  // functions and classes
  TFuncDefNode* ParseFunction(bool expression, uint8_t modifiers);
  TParseTreeNode* ParseClass();
  TParseTreeNode* ParseInterface();
  TParseTreeNode* ParseImport();

  // expressions
  TParseTreeNode* ParseExpression();
  TParseTreeNode* ParseAssignment();
  TParseTreeNode* ParseConditional();
  TParseTreeNode* ParseBinary(int minPrec);
  TParseTreeNode* ParseUnary();
  TParseTreeNode* ParsePostfix();
  TParseTreeNode* ParseChain(TParseTreeNode* e);
  TParseTreeNode* ParsePrimary();
  TParseTreeNode* ParseNew();
  TExprListNode* ParseArguments();
  TParseTreeNode* ParseObjectLiteral();
  TLvalueNode* NameLvalue(int name, int line);
  TLvalueNode* RequireLvalue(TParseTreeNode* e, const TTokenInfo& at);
  TSourcePosNode* PosAfter(const TTokenInfo& t);

  TIdentTable* Scope() { return Scopes.back(); }
  TIdentTable* OpenScope(TBaseIdentTable::TKind kind);
  void CloseScope() { Scopes.pop_back(); }

  TScanner& Scanner;
  TStringTable& Strings;
  TClassTable& Classes;
  TCompileUnit& Unit;
  TParseOptions Options;
  TTokenInfo Tok;
  TTokenInfo Prev;           // the token taken last
  std::vector<TTokenInfo> Ahead;  // tokens scanned beyond Tok
  std::vector<TIdentTable*> Scopes;
  std::deque<TItems> Pool;
  size_t PoolUsed = 0;
  std::vector<int> Parts;
  int Depth = 0;
};

// Movie-clip property index of a name (ignoring case), or -1.
int PropertyIndex(std::string_view name);

}  // namespace quorral
