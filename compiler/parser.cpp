/*
 * Recursive-descent parser that pulls tokens from a scanner and builds a tree of nodes allocated
 * in the compile unit, declaring names in a stack of identifier scopes as it reads them.
 * ParseProgram opens the outermost scope and hands each element to ParseElement, which routes to
 * event handlers, classes, interfaces, imports, init-clip blocks, function declarations or
 * statements. Statements descend into expressions through assignment, conditional,
 * precedence-climbing binary, unary, postfix, member/call chain and primary levels. Token state is
 * the current token, the previous one and a lookahead queue that Peek fills on demand. Temporary
 * item lists are vectors borrowed from a pool through TScratch, and TDepth counts nesting against
 * Options.MaxDepth.
 */
#include "compiler/parser.h"

#include <cctype>
#include <cstdio>

namespace quorral {

namespace {

// The position of a name in this array is the value PropertyIndex returns, so the order of entries
// is significant; its 22 entries match the loop bound there.
const char* const kProperties[] = {
    "_x", "_y", "_xscale", "_yscale", "_currentframe", "_totalframes", "_alpha", "_visible",
    "_width", "_height", "_rotation", "_target", "_framesloaded", "_name", "_droptarget", "_url",
    "_highquality", "_focusrect", "_soundbuftime", "_quality", "_xmouse", "_ymouse"};

// Binding strength of binary operators (higher binds tighter); 0: not binary.
int Precedence(int code) {
  // Example: in "a - b * c", '-' gives 9 and '*' gives 10, so the right side of '-' is parsed with
  // ParseBinary(10) and takes "b * c" whole before the subtraction is built.
  switch (code) {
    case '*': case '/': case '%': return 10;
    case '+': case '-': case TkAdd: return 9;
    case TkShl: case TkShr: case TkUShr: return 8;
    case '<': case '>': case TkLe: case TkGe: case TkInstanceOf: return 7;
    case TkEq: case TkNe: case TkStrictEq: case TkStrictNe:
    case TkSEq: case TkSNe: case TkSLt: case TkSGt: case TkSLe: case TkSGe: return 6;
    case TkBitAnd: return 5;
    case TkBitXor: return 4;
    case TkBitOr: return 3;
    case TkAnd: return 2;
    case TkOr: return 1;
    default: return 0;
  }
}

// These words are also accepted by IsName, so each can stand as an identifier as well as act as an
// operator.
bool IsBinaryWord(int code) {
  switch (code) {
    case TkAdd: case TkSEq: case TkSNe: case TkSLt: case TkSGt: case TkSLe: case TkSGe: case TkAnd: case TkOr:
      return true;
    default:
      return false;
  }
}

// Whether a token can begin an expression: "return" before anything else
// (else, case, a statement keyword on the next line) returns nothing.
bool StartsExpression(int code) {
  switch (code) {
    case TkIdent: case TkColonIdent: case TkString: case TkNumber: case TkBadNumber: case TkNull:
    case TkUndefined: case TkTrue: case TkFalse: case '(': case '[': case '{': case '-': case '~': case TkNot:
    case TkDelete: case TkTypeOf: case TkVoid: case TkInc: case TkDec: case TkNew: case TkFunction: case TkEval:
      return true;
    default:
      // Binary words count because IsName lets them begin an expression as a plain name.
      return IsBinaryWord(code);
  }
}

}  // namespace

// Case-insensitive lookup: each byte of name is lowercased and compared with the entry, and every
// entry is lowercase, so "_X" finds index 0 and "_foo" returns -1. Lengths are compared first, so
// a prefix of an entry never matches.
int PropertyIndex(std::string_view name) {
  for (int i = 0; i < 22; ++i) {
    std::string_view p = kProperties[i];
    if (p.size() != name.size()) continue;
    bool same = true;
    // The cast to uint8_t keeps tolower's argument in range for bytes above 127 when char is
    // signed.
    for (size_t k = 0; k < p.size() && same; ++k) same = std::tolower(uint8_t(name[k])) == p[k];
    if (same) return i;
  }
  return -1;
}

TParser::TParser(TScanner& scanner, TStringTable& strings, TClassTable& classes, TCompileUnit& unit,
                 TParseOptions options)
    : Scanner(scanner), Strings(strings), Classes(classes), Unit(unit), Options(options) {}

// Borrows the pool vector at slot PoolUsed, appending a new one when every existing slot is taken;
// nested scratches take successive slots, and the destructors of locals release them in reverse
// order.
TParser::TScratch::TScratch(TParser& p) : P(p), V(p.PoolUsed < p.Pool.size() ? p.Pool[p.PoolUsed] : p.Pool.emplace_back()) {
  ++P.PoolUsed;
}

// The vector is emptied here so the next borrower of this slot starts with no items.
TParser::TScratch::~TScratch() {
  V.clear();
  --P.PoolUsed;
}

// Counts one nesting level while this object lives; passing Options.MaxDepth reports a parse error
// at the current token.
TParser::TDepth::TDepth(TParser& p) : P(p) {
  if (++P.Depth > P.Options.MaxDepth) P.Error();
}

// ---- tokens

void TParser::Advance() {
  // The consumed token is kept as Prev for PosAfter. Tokens already read by Peek are taken from
  // the front of the queue before the scanner is asked again, so the order of tokens is kept.
  Prev = std::move(Tok);
  if (!Ahead.empty()) {
    Tok = std::move(Ahead.front());
    Ahead.erase(Ahead.begin());
  } else {
    Scanner.Next(Tok);
  }
}

// Peek(0) is the current token and Peek(k) the k-th after it. Example: Peek(2) with an empty queue
// reads two tokens into Ahead and returns Ahead[1].
const TTokenInfo& TParser::Peek(size_t k) {
  if (k == 0) return Tok;
  while (Ahead.size() < k) {
    Ahead.emplace_back();
    Scanner.Next(Ahead.back());
  }
  return Ahead[k - 1];
}

bool TParser::Accept(int code) {
  if (Tok.Code != code) return false;
  Advance();
  return true;
}

void TParser::Expect(int code) {
  if (Tok.Code != code) Error();
  Advance();
}

// A line break, "}" or the end of input also end a statement.
void TParser::ExpectSemicolon() {
  if (Accept(';')) return;
  // A line break before the current token ends the statement, so "x = 1" and "y = 2" on separate
  // lines parse as two statements.
  if (Tok.Code == '}' || Tok.Code == TkEnd || Tok.NewlineBefore) return;
  Error();
}

void TParser::Error() { ErrorAt(Tok); }

// Reports through the scanner, at the file, line and column of the given token.
void TParser::ErrorAt(const TTokenInfo& t) { Scanner.Fail("Parse Error", t.File, t.Line, t.Column); }

bool TParser::IsName(int code) const { return code == TkIdent || IsBinaryWord(code); }

// An identifier carries its string id in Value; a binary word used as a name is interned by its
// spelling.
int TParser::NameId(const TTokenInfo& t) {
  if (t.Code == TkIdent) return t.Value;
  return Strings.Id(TokenWord(t.Code));
}

int TParser::TakeName() {
  if (!IsName(Tok.Code)) Error();
  int id = NameId(Tok);
  Advance();
  return id;
}

// After ".", any word names a member: list.add(x), o.delete(), a.class.
int TParser::TakeMemberName() {
  // eval has its own token, so it is taken before the word check and interned by spelling.
  if (Tok.Code == TkEval) {
    Advance();
    return Strings.Id("eval");
  }
  if (Tok.Code != TkIdent && !IsWordToken(Tok.Code)) Error();
  int id = NameId(Tok);
  Advance();
  return id;
}

// Reads a dotted name such as a.b.C, stores the parts in a node and returns the id Full gives for
// them. The dot is consumed only when Peek(1) is a name, so a trailing '.' is left for the caller.
// Parts is a member buffer shared with ParseImport.
int TParser::TakeQualifiedName(TCompoundName** node) {
  TCompoundName* n = Unit.New<TCompoundName>();
  n->Line = Tok.StartLine;
  Parts.clear();
  Parts.push_back(TakeName());
  while (Tok.Code == '.' && IsName(Peek(1).Code)) {
    Advance();
    Parts.push_back(TakeName());
  }
  n->Parts = Unit.List<int>(Parts);
  if (node) *node = n;
  return n->Full(Strings);
}

int TParser::TakeTypeAnnotation() {
  // Without a ':' the result is TStringTable::Empty, which callers store as the type of an
  // unannotated name.
  if (!Accept(':')) return TStringTable::Empty;
  return TakeQualifiedName();
}

TIdentTable* TParser::OpenScope(TBaseIdentTable::TKind kind) {
  // The first scope's parent is the class table; every later one nests under the current scope.
  TIdentTable* t = Unit.NewScope(kind, Scopes.empty() ? static_cast<TBaseIdentTable*>(&Classes) : Scope());
  Scopes.push_back(t);
  return t;
}

TSourcePosNode* TParser::PosAfter(const TTokenInfo& t) {
  // Callers pass the keyword just consumed or the '(' of an argument list.
  return Unit.New<TSourcePosNode>(t.File, t.Line, t.Column);
}

// ---- program and elements

TProgramNode* TParser::ParseProgram() {
  // Primes the current token before anything else reads it.
  Scanner.Next(Tok);
  TProgramNode* root = At(Unit.New<TProgramNode>(), 1);
  root->Scope = OpenScope(TBaseIdentTable::FunctionScope);
  // Program items are gathered in a borrowed vector and copied into the unit once the input ends.
  TScratch items(*this);
  while (Tok.Code != TkEnd) ParseElement(items.V, true);
  root->Items = Unit.List<TParseTreeNode*>(items.V);
  CloseScope();
  Unit.Root = root;
  return root;
}

// Declaration forms are tried first; anything else, including a function expression, goes to
// ParseStatement.
void TParser::ParseElement(TItems& out, bool topLevel) {
  TDepth depth(*this);
  switch (Tok.Code) {
    case TkOn:
    case TkOnClipEvent:
      out.push_back(ParseEventHandler());
      return;
    case TkClass:
    case TkDynamic:
    case TkIntrinsic:
      out.push_back(ParseClass());
      return;
    case TkInterface:
      out.push_back(ParseInterface());
      return;
    case TkImport:
      out.push_back(ParseImport());
      return;
    case TkInitClip:
      // Only ParseProgram passes topLevel true, so initclip may not appear inside a handler or
      // another initclip.
      if (!topLevel) Error();
      out.push_back(ParseInitClip());
      return;
    case TkFunctionGet:
    case TkFunctionSet:
      out.push_back(ParseFunction(false, 0));
      return;
    case TkFunction:
      // "function" followed by a name is a declaration with an optional ';'; otherwise it is
      // parsed as an expression statement.
      if (IsName(Peek(1).Code)) {
        out.push_back(ParseFunction(false, 0));
        Accept(';');
        return;
      }
      break;
    default:
      break;
  }
  out.push_back(ParseStatement());
}

TParseTreeNode* TParser::ParseInitClip() {
  // The init-clip token's Value becomes the node's order.
  int order = Tok.Value, line = Tok.StartLine;
  Advance();
  TProgramNode* body = At(Unit.New<TProgramNode>(), line);
  // No new scope is opened: declarations inside land in the scope that is current here.
  body->Scope = Scope();
  TScratch items(*this);
  while (Tok.Code != TkEndInitClip) {
    if (Tok.Code == TkEnd) Error();
    ParseElement(items.V, false);
  }
  body->Items = Unit.List<TParseTreeNode*>(items.V);
  // Consumes the end-of-initclip token that ended the loop.
  Advance();
  return At(Unit.New<TInitClipNode>(order, body), line);
}

TParseTreeNode* TParser::ParseEventHandler() {
  int line = Tok.StartLine;
  bool clip = Tok.Code == TkOnClipEvent;
  Advance();
  TEventListNode* events = At(Unit.New<TEventListNode>(), line);
  // Prev is the on or onClipEvent keyword consumed just above.
  events->Pos = PosAfter(Prev);
  events->HandlerKind = clip ? TEventListNode::Clip : TEventListNode::Button;
  Expect('(');
  TScratch list(*this);
  for (;;) {
    TStrNode* name;
    TStrNode* arg = nullptr;
    // keyPress with a key string is only taken in button handlers.
    if (!clip && Tok.Code == TkKeyPress) {
      name = Unit.New<TStrNode>(Strings.Id("keyPress"));
      Advance();
      if (Tok.Code != TkString) Error();
      arg = Unit.New<TStrNode>(Tok.Value);
      Advance();
    } else {
      // event names may be words: onClipEvent(data), on(keyPress ...)
      if (Tok.Code != TkIdent && !IsWordToken(Tok.Code)) Error();
      name = Unit.New<TStrNode>(NameId(Tok));
      Advance();
      if (Accept('(')) {
        if (Tok.Code != TkString) Error();
        arg = Unit.New<TStrNode>(Tok.Value);
        Advance();
        Expect(')');
      }
    }
    list.V.push_back(Unit.New<TPairNode>(name, arg));
    // Events are separated by commas; anything else ends the list.
    if (!Accept(',')) break;
  }
  events->Items = Unit.List<TPairNode*>(list.V);
  Expect(')');
  // A button handler whose only event is keyPress with a key string becomes a KeyPress handler.
  // Example: on(keyPress "x") gives KeyPress, while on(release, keyPress "x") stays Button.
  if (!clip && events->Items.size() == 1 && static_cast<TStrNode*>(events->Items[0]->First)->Id ==
                                                  Strings.Id("keyPress") &&
      events->Items[0]->Second)
    events->HandlerKind = TEventListNode::KeyPress;
  Expect('{');
  TProgramNode* body = At(Unit.New<TProgramNode>(), line);
  // The handler body gets its own function scope, closed after its closing brace is consumed.
  body->Scope = OpenScope(TBaseIdentTable::FunctionScope);
  TScratch items(*this);
  while (Tok.Code != '}') {
    if (Tok.Code == TkEnd) Error();
    ParseElement(items.V, false);
  }
  body->Items = Unit.List<TParseTreeNode*>(items.V);
  Advance();
  CloseScope();
  body->Events = events;
  return body;
}

// ---- statements

TParseTreeNode* TParser::ParseStatement() {
  // Every statement level counts toward the depth limit, so deeply nested blocks end in an error.
  TDepth depth(*this);
  int line = Tok.StartLine;
  switch (Tok.Code) {
    case ';':
      Advance();
      return At(Unit.New<TNullStmtNode>(), line);
    case '{': {
      // "{ name :" opens an object literal; any other "{" a block
      const TTokenInfo& k = Peek(1);
      // "{ name :" at statement start parses as an object literal expression; this needs two
      // tokens of lookahead.
      if ((k.Code == TkIdent || k.Code == TkString || IsWordToken(k.Code)) && Peek(2).Code == ':') break;
      return ParseBlockOrNull();
    }
    case TkVar: {
      // ParseVarList consumes the var keyword itself.
      TVarDeclListNode* v = ParseVarList(false, 0);
      ExpectSemicolon();
      return v;
    }
    case TkIf:
      return ParseIf();
    case TkSwitch:
      return ParseSwitch();
    case TkIfFrameLoaded: {
      Advance();
      Expect('(');
      TParseTreeNode* frame = ParseExpression();
      Expect(')');
      TParseTreeNode* s = ParseStatement();
      return At(Unit.New<TWaitForFrameNode>(frame, s), line);
    }
    case TkWhile: {
      Advance();
      Expect('(');
      TParseTreeNode* c = ParseExpression();
      Expect(')');
      TParseTreeNode* body = ParseStatement();
      return At(Unit.New<TLoopStmtNode>(c, body), line);
    }
    case TkDo: {
      Advance();
      TParseTreeNode* body = ParseStatement();
      Expect(TkWhile);
      Expect('(');
      TParseTreeNode* c = ParseExpression();
      Expect(')');
      ExpectSemicolon();
      TLoopStmtNode* n = At(Unit.New<TLoopStmtNode>(c, body), line);
      // Marks do-while so the condition is tested after the body.
      n->Flags |= NfTestAtEnd;
      return n;
    }
    case TkFor:
      return ParseFor();
    case TkBreak:
      Advance();
      ExpectSemicolon();
      return At(Unit.New<TBreakStmtNode>(), line);
    case TkContinue:
      Advance();
      ExpectSemicolon();
      return At(Unit.New<TContinueStmtNode>(), line);
    case TkReturn: {
      Advance();
      TParseTreeNode* e = nullptr;
      // A value is parsed only when the next token can begin an expression; otherwise the return
      // carries none.
      if (StartsExpression(Tok.Code)) e = ParseExpression();
      ExpectSemicolon();
      return At(Unit.New<TReturnStmtNode>(e), line);
    }
    case TkThrow: {
      Advance();
      TParseTreeNode* e = ParseExpression();
      ExpectSemicolon();
      return At(Unit.New<TThrowStmtNode>(e), line);
    }
    case TkWith:
    case TkTellTarget: {
      bool with = Tok.Code == TkWith;
      Advance();
      Expect('(');
      TParseTreeNode* o = ParseExpression();
      Expect(')');
      TParseTreeNode* s = ParseStatement();
      if (with) return At(Unit.New<TWithStmtNode>(o, s), line);
      return At(Unit.New<TSetTargetNode>(o, s), line);
    }
    case TkTry:
      return ParseTry();
    case TkDirective: {
      // The directive's text is copied into the node; no semicolon is required after it.
      TListingStmtNode* n = Unit.New<TListingStmtNode>(std::string(Tok.Text), line);
      Advance();
      return n;
    }
    default:
      break;
  }
  TParseTreeNode* e = ParseExpression();
  // Expression statements are flagged so their value is discarded.
  e->Flags |= NfValueNotUsed;
  ExpectSemicolon();
  return e;
}

TParseTreeNode* TParser::ParseBlockOrNull() {
  int line = Tok.StartLine;
  Expect('{');
  // Empty braces give a null statement rather than an empty list.
  if (Accept('}')) return At(Unit.New<TNullStmtNode>(), line);
  return ParseStatementList('}');
}

// Statements up to the closing token, which is taken.
TStmtListNode* TParser::ParseStatementList(int until) {
  TStmtListNode* list = At(Unit.New<TStmtListNode>(), Tok.StartLine);
  TScratch items(*this);
  while (Tok.Code != until) {
    // Reaching end of input before the closing token is an error, so truncated input cannot loop
    // forever.
    if (Tok.Code == TkEnd) Error();
    ParseStatementListItem(items.V);
  }
  list->Items = Unit.List<TParseTreeNode*>(items.V);
  // Consumes the closing token.
  Advance();
  return list;
}

void TParser::ParseStatementListItem(TItems& out) {
  if (Tok.Code == TkFunction && IsName(Peek(1).Code)) {
    // Counts a level as ParseElement does before ParseFunction counts its own.
    TDepth depth(*this);
    out.push_back(ParseFunction(false, 0));
    Accept(';');
    return;
  }
  out.push_back(ParseStatement());
}

// "{ ... }" of try, catch and finally: none when empty.
TStmtListNode* TParser::ParseBracedList() {
  Expect('{');
  // Empty braces give no list at all.
  if (Accept('}')) return nullptr;
  return ParseStatementList('}');
}

TVarDeclListNode* TParser::ParseVarList(bool member, uint8_t modifiers) {
  TVarDeclListNode* list = At(Unit.New<TVarDeclListNode>(), Tok.StartLine);
  list->Modifiers = modifiers;
  Expect(TkVar);
  TScratch items(*this);
  for (;;) {
    int line = Tok.StartLine;
    int name = TakeName();
    int type = TakeTypeAnnotation();
    TParseTreeNode* init = nullptr;
    // The initializer is parsed before Declare, so the name is not yet in scope while its own
    // initializer is read.
    if (Accept('=')) init = ParseAssignment();
    TVarDeclNode* d = At(Unit.New<TVarDeclNode>(name, type, init), line);
    // member selects Member kind for class fields; the modifiers are copied onto both the list and
    // each identifier.
    d->Ident = Scope()->Declare(name, member ? TIdentKind::Member : TIdentKind::Variable, type);
    d->Ident->Modifiers = modifiers;
    items.V.push_back(d);
    if (!Accept(',')) break;
  }
  list->Items = Unit.List<TVarDeclNode*>(items.V);
  return list;
}

// else-if ladders are collected in a loop, so their length costs no stack.
TParseTreeNode* TParser::ParseIf() {
  struct TArm {
    TParseTreeNode* Cond;
    TParseTreeNode* Then;
    int Line;
  };
  std::vector<TArm> arms;
  TParseTreeNode* last = nullptr;
  for (;;) {
    int line = Tok.StartLine;
    Expect(TkIf);
    Expect('(');
    TParseTreeNode* c = ParseExpression();
    Expect(')');
    TParseTreeNode* t = ParseStatement();
    // Each arm keeps the line of its own if keyword.
    arms.push_back({c, t, line});
    if (!Accept(TkElse)) break;
    if (Tok.Code != TkIf) {
      // A plain else ends the ladder and becomes the else of the last arm.
      last = ParseStatement();
      break;
    }
  }
  // Built from the last arm back so each if gets the next as its else. Example: "if(a)x else
  // if(b)y else z" builds If(b,y,z) first, then If(a,x,that).
  for (auto it = arms.rbegin(); it != arms.rend(); ++it)
    last = At(Unit.New<TIfStmtNode>(it->Cond, it->Then, last), it->Line);
  return last;
}

TParseTreeNode* TParser::ParseSwitch() {
  int line = Tok.StartLine;
  Advance();
  Expect('(');
  TParseTreeNode* e = ParseExpression();
  Expect(')');
  Expect('{');
  // Stays null for "switch (e) {}", since no case is ever read.
  TSwitchCaseListNode* cases = nullptr;
  TScratch caseItems(*this);
  while (!Accept('}')) {
    if (!cases) cases = At(Unit.New<TSwitchCaseListNode>(), Tok.StartLine);
    int cline = Tok.StartLine;
    TParseTreeNode* ce = nullptr;
    if (Accept(TkCase)) {
      ce = ParseExpression();
    } else {
      Expect(TkDefault);
    }
    Expect(':');
    // Stays null for a case with no statements, so in "case 1: case 2: x" the first case has no
    // body.
    TStmtListNode* body = nullptr;
    // Each case borrows its own scratch, released at the end of the iteration.
    TScratch items(*this);
    // Statements run until the next case, default or closing brace.
    while (Tok.Code != TkCase && Tok.Code != TkDefault && Tok.Code != '}') {
      if (Tok.Code == TkEnd) Error();
      if (!body) body = At(Unit.New<TStmtListNode>(), Tok.StartLine);
      ParseStatementListItem(items.V);
    }
    if (body) body->Items = Unit.List<TParseTreeNode*>(items.V);
    caseItems.V.push_back(At(Unit.New<TSwitchCaseNode>(ce, body), cline));
  }
  if (cases) cases->Items = Unit.List<TSwitchCaseNode*>(caseItems.V);
  return At(Unit.New<TSwitchStmtNode>(e, cases), line);
}

TParseTreeNode* TParser::ParseFor() {
  int line = Tok.StartLine;
  Advance();
  Expect('(');
  // for (var k in o) / for (k in o)
  bool var = Tok.Code == TkVar;
  // k is the lookahead offset of the loop variable and in that of the token that must be "in".
  // Example: "for (var k:a.b.T in o)": in starts at 2 (':'), moves to 4, the '.' after a, then to
  // 6 and 8 while '.' and a name follow, landing on "in".
  size_t k = var ? 1 : 0, in = k + 1;
  if (var && Peek(in).Code == ':') {  // var k:a.b.T in
    in += 2;
    while (Peek(in).Code == '.' && IsName(Peek(in + 1).Code)) in += 2;
  }
  // Anything else is parsed as a three-part for loop.
  if (IsName(Peek(k).Code) && Peek(in).Code == TkIn) {
    if (var) Advance();
    int name = TakeName();
    // The annotation is read and dropped.
    if (var) TakeTypeAnnotation();
    Expect(TkIn);
    TParseTreeNode* obj = ParseExpression();
    Expect(')');
    TForInStmtNode* n = At(Unit.New<TForInStmtNode>(name, var, obj), line);
    n->Scope = Scope();
    // Only the var form declares the loop variable.
    if (var) n->Ident = Scope()->Declare(name);
    n->Body = ParseStatement();
    return n;
  }
  TParseTreeNode* init = nullptr;
  // A var list in the init part is not flagged as an unused value, unlike an expression.
  if (Tok.Code == TkVar) {
    init = ParseVarList(false, 0);
  } else if (Tok.Code != ';') {
    init = ParseExpression();
    init->Flags |= NfValueNotUsed;
  }
  Expect(';');
  // An empty condition or step is stored as null.
  TParseTreeNode* cond = Tok.Code == ';' ? nullptr : ParseExpression();
  Expect(';');
  TParseTreeNode* step = Tok.Code == ')' ? nullptr : ParseExpression();
  Expect(')');
  TForStmtNode* n = At(Unit.New<TForStmtNode>(init, cond, step), line);
  n->Body = ParseStatement();
  return n;
}

TParseTreeNode* TParser::ParseTry() {
  int line = Tok.StartLine;
  Advance();
  // The body is any statement, not only a braced block.
  TParseTreeNode* body = ParseStatement();
  TCatchNode* c = nullptr;
  TScratch catches(*this);
  while (Tok.Code == TkCatch) {  // several typed catch clauses may follow one try
    int cline = Tok.StartLine;
    Advance();
    Expect('(');
    int name = TakeName();
    int type = TakeTypeAnnotation();
    Expect(')');
    // The catch variable is declared in the current scope before its body is read.
    TIdentInfo* ident = Scope()->Declare(name);
    TCatchNode* one = At(Unit.New<TCatchNode>(name, type, ParseBracedList()), cline);
    one->Ident = ident;
    // c keeps the first clause; all of them go into Catches.
    if (!c) c = one;
    catches.V.push_back(one);
  }
  bool hasFinally = false;
  TStmtListNode* fin = nullptr;
  // hasFinally is kept apart because an empty finally block gives a null list.
  if (Accept(TkFinally)) {
    hasFinally = true;
    fin = ParseBracedList();
  }
  // A try needs at least one catch or a finally.
  if (!c && !hasFinally) Error();
  TTryStmtNode* t = At(Unit.New<TTryStmtNode>(body, c, hasFinally, fin), line);
  t->Catches = Unit.List<TCatchNode*>(catches.V);
  return t;
}

// ---- functions, classes, imports

// The name is registered in the enclosing scope and the function's scope is
// opened before the parameters are read.
TFuncDefNode* TParser::ParseFunction(bool expression, uint8_t modifiers) {
  TDepth depth(*this);
  TFuncDefNode* f = At(Unit.New<TFuncDefNode>(), Tok.StartLine);
  f->Modifiers = modifiers;
  int kind = Tok.Code;
  Advance();
  if (kind == TkFunctionGet) {
    f->FuncKind = TFuncDefNode::Getter;
    f->Flags |= NfGetter;
  } else if (kind == TkFunctionSet) {
    f->FuncKind = TFuncDefNode::Setter;
    f->Flags |= NfSetter;
  }
  // Function expressions read no name and declare nothing.
  if (!expression) {
    f->Name = TakeName();
    f->Ident = Scope()->Declare(f->Name, f->FuncKind == TFuncDefNode::Plain ? TIdentKind::Function
                                                                             : TIdentKind::Accessor);
    f->Ident->Modifiers = modifiers;
  }
  f->Scope = OpenScope(TBaseIdentTable::FunctionScope);
  f->Args = At(Unit.New<TArgDeclListNode>(), Tok.StartLine);
  Expect('(');
  TScratch args(*this);
  // A setter always enters the loop, so "set x()" fails at TakeName; a getter with any parameter
  // is an error.
  if (Tok.Code != ')' || f->FuncKind == TFuncDefNode::Setter) {
    if (f->FuncKind == TFuncDefNode::Getter) Error();
    for (;;) {
      int line = Tok.StartLine;
      int name = TakeName();
      int type = TakeTypeAnnotation();
      TArgDeclNode* a = At(Unit.New<TArgDeclNode>(name, type), line);
      a->Ident = f->Scope->Declare(name, TIdentKind::Parameter, type);
      args.V.push_back(a);
      // A setter stops after one parameter, so a second one fails at Expect(')').
      if (f->FuncKind == TFuncDefNode::Setter || !Accept(',')) break;
    }
  }
  f->Args->Items = Unit.List<TArgDeclNode*>(args.V);
  Expect(')');
  f->ReturnType = TakeTypeAnnotation();
  // The declared identifier takes the return type.
  if (f->Ident) f->Ident->Type = f->ReturnType;
  // A ';' instead of a body marks the function as having none.
  if (Accept(';')) {
    f->NoBody = true;
  } else {
    Expect('{');
    // Empty braces leave Body unset.
    if (!Accept('}')) f->Body = ParseStatementList('}');
  }
  CloseScope();
  return f;
}

TParseTreeNode* TParser::ParseClass() {
  int line = Tok.StartLine;
  uint8_t flags = 0;
  for (;;) {
    // Local bits 4 and 8 record dynamic and intrinsic; they are mapped to TClassInfo bits below.
    if (Accept(TkDynamic)) flags |= 4;
    else if (Accept(TkIntrinsic)) flags |= 8;
    else break;
  }
  Expect(TkClass);
  TClassImplNode* c = At(Unit.New<TClassImplNode>(), line);
  c->ClassFlags = flags;
  int full = TakeQualifiedName(&c->Name);
  int base = 0;
  if (Accept(TkExtends)) base = TakeQualifiedName(&c->Base);
  if (Accept(TkImplements)) {
    c->Interfaces = At(Unit.New<TClassImplListNode>(), Tok.StartLine);
    TScratch names(*this);
    do {
      TCompoundName* n;
      TakeQualifiedName(&n);
      names.V.push_back(n);
    } while (Accept(','));
    c->Interfaces->Items = Unit.List<TCompoundName*>(names.V);
  }
  // registered before the body, so that the body can name its own class
  TClassInfo* info = Classes.DeclareClass(full);
  // Only the Dynamic and Intrinsic bits are replaced, so other bits on an already declared class
  // survive. Example: declaring an existing dynamic class again without "dynamic" clears Dynamic.
  info->Flags = uint8_t((info->Flags & ~(TClassInfo::Dynamic | TClassInfo::Intrinsic)) |
                        ((flags & 4) ? TClassInfo::Dynamic : 0) | ((flags & 8) ? TClassInfo::Intrinsic : 0));
  info->Base = base;
  // The interface list is rebuilt from this declaration alone.
  info->Interfaces.clear();
  if (c->Interfaces)
    for (TCompoundName* n : c->Interfaces->Items) info->Interfaces.push_back(n->Full(Strings));
  c->Info = info;
  Expect('{');
  c->Body = At(Unit.New<TClassBodyNode>(), Tok.StartLine);
  // The class's own member table is pushed as the scope, with the enclosing scope as parent, and
  // popped at the end instead of through CloseScope.
  TIdentTable* members = info->Members.get();
  members->Parent = Scope();
  Scopes.push_back(members);
  TScratch body(*this);
  while (!Accept('}')) {
    // Stray semicolons between members are skipped.
    if (Accept(';')) continue;
    uint8_t mods = 0;
    // static, public and private may come in any order and repeat.
    for (;;) {
      if (Accept(TkStatic)) mods |= ModStatic;
      else if (Accept(TkPublic)) mods |= ModPublic;
      else if (Accept(TkPrivate)) mods |= ModPrivate;
      else break;
    }
    if (Tok.Code == TkVar) {
      // Functions count their own depth level; var lists get one here.
      TDepth depth(*this);
      body.V.push_back(ParseVarList(true, mods));
      ExpectSemicolon();
    } else if (Tok.Code == TkFunction || Tok.Code == TkFunctionGet || Tok.Code == TkFunctionSet) {
      // Class members must be named functions.
      if (Tok.Code == TkFunction && !IsName(Peek(1).Code)) Error();
      body.V.push_back(ParseFunction(false, mods));
    } else {
      Error();
    }
  }
  c->Body->Items = Unit.List<TParseTreeNode*>(body.V);
  Scopes.pop_back();
  return c;
}

TParseTreeNode* TParser::ParseInterface() {
  int line = Tok.StartLine;
  Advance();
  TClassIntfNode* c = At(Unit.New<TClassIntfNode>(), line);
  int full = TakeQualifiedName(&c->Name);
  int base = 0;
  if (Accept(TkExtends)) base = TakeQualifiedName(&c->Base);
  TClassInfo* info = Classes.DeclareClass(full);
  // The Interface bit is added to whatever bits the entry already has.
  info->Flags |= TClassInfo::Interface;
  info->Base = base;
  c->Info = info;
  Expect('{');
  // method signatures are checked and dropped
  while (!Accept('}')) {
    if (Accept(';')) continue;
    // Any number of "public" words are accepted and ignored.
    while (Accept(TkPublic)) {
    }
    if (Tok.Code != TkFunction && Tok.Code != TkFunctionGet && Tok.Code != TkFunctionSet) Error();
    TDepth depth(*this);
    Advance();
    TakeName();
    // The scope is opened and closed around the signature without declaring the parameters.
    OpenScope(TBaseIdentTable::FunctionScope);
    Expect('(');
    if (Tok.Code != ')') {
      do {
        TakeName();
        TakeTypeAnnotation();
      } while (Accept(','));
    }
    Expect(')');
    TakeTypeAnnotation();
    CloseScope();
    ExpectSemicolon();
  }
  return c;
}

// "import a.b.C" needs no semicolon; "import a.b.*" ends like a statement.
TParseTreeNode* TParser::ParseImport() {
  int line = Tok.StartLine;
  Advance();
  TCompoundName* name = Unit.New<TCompoundName>();
  name->Line = line;
  Parts.clear();
  Parts.push_back(TakeName());
  bool all = false;
  // A '*' ends the name as a package wildcard.
  while (Accept('.')) {
    if (Accept('*')) {
      all = true;
      break;
    }
    Parts.push_back(TakeName());
  }
  name->Parts = Unit.List<int>(Parts);
  if (all) ExpectSemicolon();
  else Accept(';');
  int full = name->Full(Strings);
  if (all) {
    // A wildcard registers the package; a single import aliases its last part to the class only
    // when the class is already known, and otherwise the node is still returned.
    Classes.ImportPackage(full);
  } else if (TClassInfo* c = Classes.FindClass(full)) {
    Classes.DeclareAlias(name->Parts.back(), c);
  }
  return At(Unit.New<TImportNode>(name, all), line);
}

// ---- expressions

TParseTreeNode* TParser::ParseExpression() {
  int line = Tok.StartLine;
  TParseTreeNode* first = ParseAssignment();
  // A single expression is returned as is; a comma list is built only when ',' follows.
  if (Tok.Code != ',') return first;
  TExprListNode* list = At(Unit.New<TExprListNode>(), line);
  list->Flags |= NfComma;
  TScratch items(*this);
  items.V.push_back(first);
  while (Accept(',')) items.V.push_back(ParseAssignment());
  list->Items = Unit.List<TParseTreeNode*>(items.V);
  return list;
}

// Right-associative through recursion: "a = b = c" gives Assign(a, Assign(b, c)).
TParseTreeNode* TParser::ParseAssignment() {
  TDepth depth(*this);
  int line = Tok.StartLine;
  TParseTreeNode* left = ParseConditional();
  if (Tok.Code != '=' && Tok.Code != TkAssignOp) return left;
  TTokenInfo op = Tok;
  // Checked before the operator is consumed, so the error points at it.
  TLvalueNode* target = RequireLvalue(left, op);
  Advance();
  TParseTreeNode* value = ParseAssignment();
  // A compound operator's kind comes from the token's Value.
  return At(Unit.New<TAssignNode>(target, value, op.Code == '=' ? AssignPlain : op.Value, Scope()), line);
}

TParseTreeNode* TParser::ParseConditional() {
  int line = Tok.StartLine;
  TParseTreeNode* c = ParseBinary(1);
  if (!Accept('?')) return c;
  TParseTreeNode* a = ParseAssignment();
  Expect(':');
  TParseTreeNode* b = ParseAssignment();
  // The conditional reuses the if node, with both branches as values.
  return At(Unit.New<TIfStmtNode>(c, a, b), line);
}

// Precedence climbing: left-associative operators loop, so a long chain of
// one operator costs no stack.
TParseTreeNode* TParser::ParseBinary(int minPrec) {
  int line = Tok.StartLine;
  TParseTreeNode* left = ParseUnary();
  for (;;) {
    int code = Tok.Code;
    int prec = Precedence(code);
    if (prec == 0 || prec < minPrec) return left;
    Advance();
    // Parsing the right side at prec + 1 keeps operators left-associative: in "a - b - c" the
    // right side stops at the second '-', and the loop builds (a - b) first, then subtracts c.
    TParseTreeNode* right = ParseBinary(prec + 1);
    int op = 0;
    bool swap = false;
    switch (code) {
      // '>' and '<=' become less-than and greater-or-equal with the operands swapped: a > b is
      // built as b < a, a <= b as b >= a; the string comparisons work the same way.
      case '>': op = OpLess; swap = true; break;
      case TkLe: op = OpGreaterEq; swap = true; break;
      case TkGe: op = OpGreaterEq; break;
      case TkSGt: op = OpStrLess; swap = true; break;
      case TkSLe: op = OpStrGreaterEq; swap = true; break;
      case TkSGe: op = OpStrGreaterEq; break;
      case TkSLt: op = OpStrLess; break;
      case TkAdd: op = OpAdd; break;
      case TkShl: op = OpShl; break;
      case TkShr: op = OpShr; break;
      case TkUShr: op = OpUShr; break;
      case TkEq: op = OpEq; break;
      case TkNe: op = OpNe; break;
      case TkStrictEq: op = OpStrictEq; break;
      case TkStrictNe: op = OpStrictNe; break;
      case TkSEq: op = OpStrEq; break;
      case TkSNe: op = OpStrNe; break;
      case TkInstanceOf: op = OpInstanceOf; break;
      case TkAnd: op = OpAnd; break;
      case TkOr: op = OpOr; break;
      case TkBitAnd: op = OpBitAnd; break;
      case TkBitOr: op = OpBitOr; break;
      case TkBitXor: op = OpBitXor; break;
      // These tokens' codes serve as their operator values directly.
      default: op = code; break;  // * / % + - <
    }
    left = At(swap ? Unit.New<TBinOpNode>(op, right, left) : Unit.New<TBinOpNode>(op, left, right), line);
  }
}

TParseTreeNode* TParser::ParseUnary() {
  int line = Tok.StartLine;
  int op = 0;
  switch (Tok.Code) {
    case TkInc:
    case TkDec: {
      // The operand of prefix ++ or -- must be an lvalue; the error points at its first token.
      TDepth depth(*this);
      int code = Tok.Code == TkInc ? OpIncrement : OpDecrement;
      Advance();
      TTokenInfo at = Tok;
      TLvalueNode* target = RequireLvalue(ParseUnary(), at);
      // Increment and decrement carry no value node.
      return At(Unit.New<TAssignNode>(target, nullptr, code, Scope()), line);
    }
    case '-': op = OpMinus; break;
    case TkNot: op = OpNot; break;
    case '~': op = OpBitNot; break;
    case TkDelete: op = OpDelete; break;
    case TkTypeOf: op = OpTypeOf; break;
    case TkVoid: op = OpVoid; break;
    default:
      return ParsePostfix();
  }
  TDepth depth(*this);
  Advance();
  return At(Unit.New<TUnOpNode>(op, ParseUnary()), line);
}

TParseTreeNode* TParser::ParsePostfix() {
  int line = Tok.StartLine;
  TParseTreeNode* e = ParseChain(ParsePrimary());
  // A line break before ++ or -- stops the postfix form, so the operator starts the next
  // statement.
  if ((Tok.Code == TkInc || Tok.Code == TkDec) && !Tok.NewlineBefore) {
    TLvalueNode* target = RequireLvalue(e, Tok);
    int code = Tok.Code == TkInc ? OpIncrement : OpDecrement;
    Advance();
    TAssignNode* a = At(Unit.New<TAssignNode>(target, nullptr, code, Scope()), line);
    a->Flags |= NfPostfix;
    return a;
  }
  return e;
}

TLvalueNode* TParser::RequireLvalue(TParseTreeNode* e, const TTokenInfo& at) {
  // Names, members, indexes, slash paths and eval(...) are the lvalue forms built in this file.
  if (e->Kind != TNodeKind::Lvalue) ErrorAt(at);
  return static_cast<TLvalueNode*>(e);
}

TLvalueNode* TParser::NameLvalue(int name, int line) {
  TLvalueNode* l = At(Unit.New<TLvalueNode>(), line);
  l->Form = TLvalueNode::Name;
  l->NamePart = Unit.New<TStrNode>(name);
  l->Scope = Scope();
  return l;
}

// Members, indexes and calls after any primary, in a loop.
TParseTreeNode* TParser::ParseChain(TParseTreeNode* e) {
  for (;;) {
    // Each new node takes the line of the whole chain's start.
    int line = e->Line;
    if (Tok.Code == '.') {
      Advance();
      int name = TakeMemberName();
      // A member followed by '(' becomes a method call with Object and Name, not a call of a
      // member lvalue.
      if (Tok.Code == '(') {
        TFuncCallNode* c = At(Unit.New<TFuncCallNode>(), line);
        c->Object = e;
        c->Name = name;
        c->Scope = Scope();
        c->Pos = PosAfter(Tok);
        c->Args = ParseArguments();
        e = c;
      } else {
        TLvalueNode* l = At(Unit.New<TLvalueNode>(), line);
        l->Form = TLvalueNode::Member;
        l->Object = e;
        l->NamePart = Unit.New<TStrNode>(name);
        l->Scope = Scope();
        e = l;
      }
    } else if (Tok.Code == '[') {
      Advance();
      TParseTreeNode* index = ParseExpression();
      Expect(']');
      // An index followed by '(' calls the member named by the index expression.
      if (Tok.Code == '(') {
        TFuncCallNode* c = At(Unit.New<TFuncCallNode>(), line);
        c->Object = e;
        c->NameExpr = index;
        c->Scope = Scope();
        c->Pos = PosAfter(Tok);
        c->Args = ParseArguments();
        e = c;
      } else {
        TLvalueNode* l = At(Unit.New<TLvalueNode>(), line);
        l->Form = TLvalueNode::Index;
        l->Object = e;
        l->NamePart = index;
        l->Scope = Scope();
        e = l;
      }
    } else if (Tok.Code == '(') {
      TFuncCallNode* c = At(Unit.New<TFuncCallNode>(), line);
      c->Callee = e;
      c->Scope = Scope();
      c->Pos = PosAfter(Tok);
      c->Args = ParseArguments();
      e = c;
    } else {
      return e;
    }
  }
}

TExprListNode* TParser::ParseArguments() {
  TExprListNode* args = At(Unit.New<TExprListNode>(), Tok.StartLine);
  Expect('(');
  // An empty argument list returns with no items.
  if (Accept(')')) return args;
  TScratch items(*this);
  // ParseAssignment is used so commas separate arguments instead of forming a comma expression.
  do items.V.push_back(ParseAssignment());
  while (Accept(','));
  args->Items = Unit.List<TParseTreeNode*>(items.V);
  Expect(')');
  return args;
}

TParseTreeNode* TParser::ParsePrimary() {
  int line = Tok.StartLine;
  switch (Tok.Code) {
    case TkNumber: {
      TNumberNode* n = At(Unit.New<TNumberNode>(Tok.Number), line);
      Advance();
      return n;
    }
    case TkString: {
      TStrNode* n = At(Unit.New<TStrNode>(Tok.Value), line);
      Advance();
      return n;
    }
    case TkNull: Advance(); return At(Unit.New<TStrNode>(TStrNode::Null), line);
    case TkUndefined: Advance(); return At(Unit.New<TStrNode>(TStrNode::Undefined), line);
    case TkTrue: Advance(); return At(Unit.New<TStrNode>(TStrNode::True), line);
    case TkFalse: Advance(); return At(Unit.New<TStrNode>(TStrNode::False), line);
    case TkColonIdent: {
      TLvalueNode* l = At(Unit.New<TLvalueNode>(), line);
      l->Form = TLvalueNode::SlashPath;
      l->SlashText = Tok.Value;
      std::string text = Strings.Text(Tok.Value);  // a copy: interning may move the table's texts
      // The last colon splits target from property: "a:b:_x" gives target "a:b" and property "_x".
      size_t colon = text.rfind(':');
      l->SlashTarget = Strings.Id(std::string_view(text).substr(0, colon));
      l->SlashProperty = Strings.Id(std::string_view(text).substr(colon + 1));
      // PropIndex is -1 when the property is not one of the known names.
      l->PropIndex = PropertyIndex(Strings.Text(l->SlashProperty));
      l->Scope = Scope();
      Advance();
      return l;
    }
    case TkEval: {
      Advance();
      Expect('(');
      TLvalueNode* l = At(Unit.New<TLvalueNode>(), line);
      // eval(...) is an lvalue whose name is the parsed expression.
      l->Form = TLvalueNode::Eval;
      l->NamePart = ParseExpression();
      l->Scope = Scope();
      Expect(')');
      return l;
    }
    case '(': {
      Advance();
      // Parentheses produce no node of their own.
      TParseTreeNode* e = ParseExpression();
      Expect(')');
      return e;
    }
    case '[': {
      TDepth depth(*this);
      Advance();
      TExprListNode* list = At(Unit.New<TExprListNode>(), line);
      list->Flags |= NfArrayLiteral;
      if (!Accept(']')) {
        TScratch items(*this);
        do items.V.push_back(ParseAssignment());
        while (Accept(','));
        list->Items = Unit.List<TParseTreeNode*>(items.V);
        Expect(']');
      }
      return list;
    }
    case '{':
      return ParseObjectLiteral();
    case TkFunction:
      return ParseFunction(true, 0);
    case TkNew:
      return ParseNew();
    default:
      break;
  }
  // A name followed by '(' is a call by name; otherwise a name lvalue.
  if (IsName(Tok.Code)) {
    int name = NameId(Tok);
    Advance();
    if (Tok.Code == '(') {
      TFuncCallNode* c = At(Unit.New<TFuncCallNode>(), line);
      c->Name = name;
      c->Scope = Scope();
      c->Pos = PosAfter(Tok);
      c->Args = ParseArguments();
      return c;
    }
    return NameLvalue(name, line);
  }
  Error();
}

TParseTreeNode* TParser::ParseObjectLiteral() {
  TDepth depth(*this);
  int line = Tok.StartLine;
  Expect('{');
  TExprListNode* list = At(Unit.New<TExprListNode>(), line);
  list->Flags |= NfObjectLiteral;
  if (Accept('}')) return list;
  TScratch items(*this);
  do {
    // names, words, strings and numbers as keys
    int key;
    if (Tok.Code == TkIdent || IsWordToken(Tok.Code)) {
      key = NameId(Tok);
    } else if (Tok.Code == TkString) {
      key = Tok.Value;
    } else if (Tok.Code == TkNumber) {
      char buf[64];
      double v = Tok.Number;
      // in range before the conversion: a wider number does not fit the integer
      if (v > -1e15 && v < 1e15 && v == double(int64_t(v))) std::snprintf(buf, sizeof buf, "%lld", (long long)v);
      else std::snprintf(buf, sizeof buf, "%.17g", v);
      key = Strings.Id(buf);
    } else {
      Error();
    }
    // The key's line is read before the key token is consumed.
    int kline = Tok.StartLine;
    Advance();
    Expect(':');
    TParseTreeNode* value = ParseAssignment();
    items.V.push_back(At(Unit.New<TPairNode>(At(Unit.New<TStrNode>(key), kline), value), kline));
  } while (Accept(','));
  list->Items = Unit.List<TParseTreeNode*>(items.V);
  Expect('}');
  return list;
}

// new on a name, a member or index path, with or without arguments; its
// result takes members and calls like any other value.
TParseTreeNode* TParser::ParseNew() {
  TDepth depth(*this);
  int line = Tok.StartLine;
  Advance();
  TParseTreeNode* callee;
  // "new new X" nests a construction as the callee.
  if (Tok.Code == TkNew) {
    callee = ParseNew();
  } else if (Tok.Code == '(') {
    Advance();
    callee = ParseExpression();
    Expect(')');
  } else if (IsName(Tok.Code)) {
    callee = NameLvalue(NameId(Tok), Tok.StartLine);
    Advance();
  } else {
    Error();
  }
  // the member path, without calls
  for (;;) {
    if (Tok.Code == '.') {
      Advance();
      TLvalueNode* l = At(Unit.New<TLvalueNode>(), line);
      l->Form = TLvalueNode::Member;
      l->Object = callee;
      l->NamePart = Unit.New<TStrNode>(TakeMemberName());
      l->Scope = Scope();
      callee = l;
    } else if (Tok.Code == '[') {
      Advance();
      TLvalueNode* l = At(Unit.New<TLvalueNode>(), line);
      l->Form = TLvalueNode::Index;
      l->Object = callee;
      l->NamePart = ParseExpression();
      l->Scope = Scope();
      Expect(']');
      callee = l;
    } else {
      break;
    }
  }
  TFuncCallNode* c = At(Unit.New<TFuncCallNode>(), line);
  c->Flags |= NfConstructor;
  c->Scope = Scope();
  TLvalueNode* l = callee->Kind == TNodeKind::Lvalue ? static_cast<TLvalueNode*>(callee) : nullptr;
  // The callee is folded into the call: a name gives Name, a member gives Object and Name, an
  // index gives Object and NameExpr, and anything else stays as Callee.
  if (l && l->Form == TLvalueNode::Name) {
    c->Name = static_cast<TStrNode*>(l->NamePart)->Id;
  } else if (l && l->Form == TLvalueNode::Member) {
    c->Object = l->Object;
    c->Name = static_cast<TStrNode*>(l->NamePart)->Id;
  } else if (l && l->Form == TLvalueNode::Index) {
    c->Object = l->Object;
    c->NameExpr = l->NamePart;
  } else {
    c->Callee = callee;
  }
  if (Tok.Code == '(') {
    c->Pos = PosAfter(Tok);
    c->Args = ParseArguments();
  } else {
    // Without parentheses the call gets an empty argument list, positioned at the token after the
    // callee.
    c->Pos = PosAfter(Tok);
    c->Args = At(Unit.New<TExprListNode>(), line);
  }
  return c;
}

}  // namespace quorral
