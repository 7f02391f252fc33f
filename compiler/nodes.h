// The parse tree of ActionScript 1/2 source. Nodes are plain data: the code
// generator walks them. Children are raw pointers into the compile unit, which
// owns every node flat, so freeing a tree never recurses however deep it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include "compiler/tables.h"

namespace quorral {

enum class TNodeKind : uint8_t {
  Pair, SourcePos, CompoundName, Number, Str, Lvalue, Assign, BinOp, UnOp, ExprList, FuncCall,
  StmtList, NullStmt, ListingStmt, IfStmt, SwitchStmt, SwitchCaseList, SwitchCase, WaitForFrame,
  LoopStmt, ForStmt, ForInStmt, BreakStmt, ContinueStmt, ReturnStmt, ThrowStmt, WithStmt, SetTarget,
  TryStmt, Catch, VarDecl, VarDeclList, ArgDecl, ArgDeclList, FuncDef, EventList, Program, ClassBody,
  ClassImplList, ClassImpl, ClassIntf, Import, InitClip
};

// Node flags, by bit.
enum : uint16_t {
  NfValueNotUsed = 1 << 0,
  NfStoreTarget = 1 << 1,
  NfConstructor = 1 << 2,
  NfObjectLiteral = 1 << 3,
  NfArrayLiteral = 1 << 4,
  NfTestAtEnd = 1 << 5,
  NfPostfix = 1 << 6,
  NfComma = 1 << 7,
  NfGetter = 1 << 9,
  NfSetter = 1 << 10,
};

// Operator codes of binary and unary nodes; assignment codes 1..12, 322 (++), 323 (--).
enum TOperator : int {
  OpNone = 0,
  OpMul = '*', OpDiv = '/', OpMod = '%', OpPlus = '+', OpMinus = '-', OpLess = '<', OpBitAnd = '&',
  OpBitOr = '|', OpBitXor = '^', OpBitNot = '~',
  OpAdd = 300, OpShl, OpShr, OpUShr, OpGreaterEq, OpEq, OpNe, OpStrictEq, OpStrictNe, OpStrEq, OpStrNe,
  OpStrLess, OpStrGreaterEq, OpInstanceOf, OpAnd, OpOr, OpNot, OpDelete, OpTypeOf, OpVoid,
  OpIncrement = 322, OpDecrement = 323,
};
enum : int { AssignPlain = 1 };

// A list whose items live in the compile unit's arena.
template <class T>
class TArenaList {
public:
  T* begin() const { return Data; }
  T* end() const { return Data + Count; }
  size_t size() const { return Count; }
  bool empty() const { return Count == 0; }
  T& operator[](size_t i) const { return Data[i]; }
  T& back() const { return Data[Count - 1]; }
  T* Data = nullptr;
  size_t Count = 0;
};

// Nodes have no virtual destructor: the unit destroys the few kinds that own
// memory by their own type, and the rest need nothing.
class TParseTreeNode {
public:
  explicit TParseTreeNode(TNodeKind kind) : Kind(kind) {}
  TParseTreeNode(const TParseTreeNode&) = delete;
  TParseTreeNode& operator=(const TParseTreeNode&) = delete;
  TNodeKind Kind;
  uint16_t Flags = 0;
  int Line = 0;  // source line where the node starts (0: not recorded)
};
using TNodeList = TArenaList<TParseTreeNode*>;

struct TPairNode : TParseTreeNode {
  TPairNode(TParseTreeNode* a, TParseTreeNode* b) : TParseTreeNode(TNodeKind::Pair), First(a), Second(b) {}
  TParseTreeNode *First, *Second;
};

struct TSourcePosNode : TParseTreeNode {
  TSourcePosNode(int file, int line, int column)
      : TParseTreeNode(TNodeKind::SourcePos), File(file), SrcLine(line), Column(column) {}
  int File;  // string id of the file name; the empty entry for the main source
  int SrcLine, Column;
};

struct TCompoundName : TParseTreeNode {
  TCompoundName() : TParseTreeNode(TNodeKind::CompoundName) {}
  TArenaList<int> Parts;
  int FullId = -1;
  int Part(size_t i) const;
  int Full(TStringTable& strings);  // the id of the dotted text, cached
};

struct TNumberNode : TParseTreeNode {
  explicit TNumberNode(double v) : TParseTreeNode(TNodeKind::Number), Value(v) {}
  double Value;
};

struct TStrNode : TParseTreeNode {
  enum : int { Undefined = -1, Null = -2, False = -3, True = -4 };
  explicit TStrNode(int id) : TParseTreeNode(TNodeKind::Str), Id(id) {}
  int Id;
};

struct TLvalueNode : TParseTreeNode {
  enum TForm : uint8_t { Name, SlashPath, Member, Index, Eval };
  TLvalueNode() : TParseTreeNode(TNodeKind::Lvalue) {}
  TForm Form = Name;
  TParseTreeNode* Object = nullptr;  // member and index forms
  TParseTreeNode* NamePart = nullptr;  // TStrNode for names and members; the expression for index and eval
  int SlashText = 0, SlashTarget = 0, SlashProperty = 0;
  int PropIndex = -1;
  TIdentInfo* Ident = nullptr;
  TIdentTable* Scope = nullptr;
  bool Resolved = false;
};

struct TAssignNode : TParseTreeNode {
  TAssignNode(TLvalueNode* t, TParseTreeNode* v, int op, TIdentTable* scope)
      : TParseTreeNode(TNodeKind::Assign), Target(t), Value(v), Op(op), Scope(scope) {}
  TLvalueNode* Target;
  TParseTreeNode* Value;
  int Op;
  TIdentTable* Scope;
};

struct TBinOpNode : TParseTreeNode {
  TBinOpNode(int op, TParseTreeNode* l, TParseTreeNode* r)
      : TParseTreeNode(TNodeKind::BinOp), Op(op), Left(l), Right(r) {}
  int Op;
  TParseTreeNode *Left, *Right;
};

struct TUnOpNode : TParseTreeNode {
  TUnOpNode(int op, TParseTreeNode* e) : TParseTreeNode(TNodeKind::UnOp), Op(op), Operand(e) {}
  int Op;
  TParseTreeNode* Operand;
};

struct TExprListNode : TParseTreeNode {
  TExprListNode() : TParseTreeNode(TNodeKind::ExprList) {}
  TNodeList Items;
};

// A call. Callee forms: a plain name (Object null, Name set); a method by name
// (Object, Name); a method by computed name (Object, NameExpr: a[i]()); any
// other value called as a function (Callee: f()(), (g)()).
struct TFuncCallNode : TParseTreeNode {
  TFuncCallNode() : TParseTreeNode(TNodeKind::FuncCall) {}
  TParseTreeNode* Object = nullptr;
  int Name = 0;
  TParseTreeNode* NameExpr = nullptr;
  TParseTreeNode* Callee = nullptr;
  TExprListNode* Args = nullptr;
  TSourcePosNode* Pos = nullptr;
  TClassInfo* Class = nullptr;
  TIdentInfo* Ident = nullptr;
  TIdentTable* Scope = nullptr;
  bool Resolved = false;
};

struct TStmtListNode : TParseTreeNode {
  TStmtListNode() : TParseTreeNode(TNodeKind::StmtList) {}
  TNodeList Items;
};

struct TNullStmtNode : TParseTreeNode {
  TNullStmtNode() : TParseTreeNode(TNodeKind::NullStmt) {}
};

struct TListingStmtNode : TParseTreeNode {
  TListingStmtNode(std::string text, int line) : TParseTreeNode(TNodeKind::ListingStmt), Text(std::move(text)) {
    Line = line;
  }
  std::string Text;  // after "//#", at most 255 characters
};

// Statement, or the conditional operator when it stands in an expression.
struct TIfStmtNode : TParseTreeNode {
  TIfStmtNode(TParseTreeNode* c, TParseTreeNode* t, TParseTreeNode* e)
      : TParseTreeNode(TNodeKind::IfStmt), Cond(c), Then(t), Else(e) {}
  TParseTreeNode *Cond, *Then, *Else;
};

struct TSwitchCaseNode : TParseTreeNode {
  TSwitchCaseNode(TParseTreeNode* e, TStmtListNode* b) : TParseTreeNode(TNodeKind::SwitchCase), Expr(e), Body(b) {}
  TParseTreeNode* Expr;  // none for default
  TStmtListNode* Body;   // none when empty
  int Marker = 0;
};

struct TSwitchCaseListNode : TParseTreeNode {
  TSwitchCaseListNode() : TParseTreeNode(TNodeKind::SwitchCaseList) {}
  TArenaList<TSwitchCaseNode*> Items;
};

struct TSwitchStmtNode : TParseTreeNode {
  TSwitchStmtNode(TParseTreeNode* e, TSwitchCaseListNode* c)
      : TParseTreeNode(TNodeKind::SwitchStmt), Expr(e), Cases(c) {}
  TParseTreeNode* Expr;
  TSwitchCaseListNode* Cases;  // none for "{}"
  int Label = 0;
};

struct TWaitForFrameNode : TParseTreeNode {
  TWaitForFrameNode(TParseTreeNode* f, TParseTreeNode* s) : TParseTreeNode(TNodeKind::WaitForFrame), Frame(f), Stmt(s) {}
  TParseTreeNode* Frame;
  TParseTreeNode* Stmt;
};

struct TLoopStmtNode : TParseTreeNode {
  TLoopStmtNode(TParseTreeNode* c, TParseTreeNode* b, TNodeKind kind = TNodeKind::LoopStmt)
      : TParseTreeNode(kind), Cond(c), Body(b) {}
  TParseTreeNode* Cond;
  TParseTreeNode* Body;
  int ContinueMarker = 0, BreakLabel = 0, ContinueLabel = 0;
  std::vector<int> PendingBreaks;
};

struct TForStmtNode : TLoopStmtNode {
  TForStmtNode(TParseTreeNode* init, TParseTreeNode* c, TParseTreeNode* step)
      : TLoopStmtNode(c, nullptr, TNodeKind::ForStmt), Init(init), Step(step) {}
  TParseTreeNode *Init, *Step;
};

struct TForInStmtNode : TLoopStmtNode {
  TForInStmtNode(int var, bool declared, TParseTreeNode* obj)
      : TLoopStmtNode(nullptr, nullptr, TNodeKind::ForInStmt), Var(var), Declared(declared), Object(obj) {}
  int Var;
  bool Declared;  // written with var
  TParseTreeNode* Object;
  TIdentInfo* Ident = nullptr;
  TIdentTable* Scope = nullptr;
};

struct TBreakStmtNode : TParseTreeNode {
  TBreakStmtNode() : TParseTreeNode(TNodeKind::BreakStmt) {}
};
struct TContinueStmtNode : TParseTreeNode {
  TContinueStmtNode() : TParseTreeNode(TNodeKind::ContinueStmt) {}
};
struct TReturnStmtNode : TParseTreeNode {
  explicit TReturnStmtNode(TParseTreeNode* e) : TParseTreeNode(TNodeKind::ReturnStmt), Expr(e) {}
  TParseTreeNode* Expr;
};
struct TThrowStmtNode : TParseTreeNode {
  explicit TThrowStmtNode(TParseTreeNode* e) : TParseTreeNode(TNodeKind::ThrowStmt), Expr(e) {}
  TParseTreeNode* Expr;
};
struct TWithStmtNode : TParseTreeNode {
  TWithStmtNode(TParseTreeNode* o, TParseTreeNode* s) : TParseTreeNode(TNodeKind::WithStmt), Object(o), Stmt(s) {}
  TParseTreeNode *Object, *Stmt;
};
struct TSetTargetNode : TParseTreeNode {
  TSetTargetNode(TParseTreeNode* t, TParseTreeNode* s) : TParseTreeNode(TNodeKind::SetTarget), Target(t), Stmt(s) {}
  TParseTreeNode *Target, *Stmt;
};

struct TCatchNode : TParseTreeNode {
  TCatchNode(int name, int type, TStmtListNode* body)
      : TParseTreeNode(TNodeKind::Catch), Name(name), Type(type), Body(body) {}
  int Name, Type;
  TStmtListNode* Body;
  TIdentInfo* Ident = nullptr;
};

struct TTryStmtNode : TParseTreeNode {
  TTryStmtNode(TParseTreeNode* b, TCatchNode* c, bool hasFinally, TStmtListNode* f)
      : TParseTreeNode(TNodeKind::TryStmt), Body(b), Catch(c), HasFinally(hasFinally), Finally(f) {}
  TParseTreeNode* Body;
  TCatchNode* Catch;  // the first catch clause; none without catch
  TArenaList<TCatchNode*> Catches;  // every catch clause, typed ones first as written
  bool HasFinally;
  TStmtListNode* Finally;  // none when absent or empty
};

struct TVarDeclNode : TParseTreeNode {
  TVarDeclNode(int name, int type, TParseTreeNode* init)
      : TParseTreeNode(TNodeKind::VarDecl), Name(name), Type(type), Init(init) {}
  int Name, Type;
  TParseTreeNode* Init;
  TIdentInfo* Ident = nullptr;
};

struct TVarDeclListNode : TParseTreeNode {
  TVarDeclListNode() : TParseTreeNode(TNodeKind::VarDeclList) {}
  TArenaList<TVarDeclNode*> Items;
  uint8_t Modifiers = 0;
};

struct TArgDeclNode : TParseTreeNode {
  TArgDeclNode(int name, int type) : TParseTreeNode(TNodeKind::ArgDecl), Name(name), Type(type) {}
  int Name, Type;
  int Register = 0;
  TIdentInfo* Ident = nullptr;
};

struct TArgDeclListNode : TParseTreeNode {
  TArgDeclListNode() : TParseTreeNode(TNodeKind::ArgDeclList) {}
  TArenaList<TArgDeclNode*> Items;
};

struct TFuncDefNode : TParseTreeNode {
  enum TFuncKind : uint8_t { Plain, Getter, Setter };
  TFuncDefNode() : TParseTreeNode(TNodeKind::FuncDef) {}
  int Name = 0;  // the empty entry for a function expression
  TArgDeclListNode* Args = nullptr;
  int ReturnType = 0;
  TStmtListNode* Body = nullptr;  // none for "{}" and ";"
  bool NoBody = false;            // written with ";" (intrinsic)
  TFuncKind FuncKind = Plain;
  uint8_t Modifiers = 0;
  TIdentTable* Scope = nullptr;
  TIdentInfo* Ident = nullptr;
};

struct TEventListNode : TParseTreeNode {
  enum THandlerKind : uint8_t { Button = 0, Clip = 1, KeyPress = 2 };
  TEventListNode() : TParseTreeNode(TNodeKind::EventList) {}
  TArenaList<TPairNode*> Items;  // event name and optional string argument
  THandlerKind HandlerKind = Button;
  TSourcePosNode* Pos = nullptr;
};

struct TProgramNode : TParseTreeNode {
  TProgramNode() : TParseTreeNode(TNodeKind::Program) {}
  TNodeList Items;
  TEventListNode* Events = nullptr;  // set when this is an event handler body
  TIdentTable* Scope = nullptr;
};

// Code between "#initclip [order]" and "#endinitclip": goes into the
// sprite's init actions.
struct TInitClipNode : TParseTreeNode {
  TInitClipNode(int order, TProgramNode* body) : TParseTreeNode(TNodeKind::InitClip), Order(order), Body(body) {}
  int Order;  // -1 when not given
  TProgramNode* Body;
};

struct TClassBodyNode : TParseTreeNode {
  TClassBodyNode() : TParseTreeNode(TNodeKind::ClassBody) {}
  TNodeList Items;  // TVarDeclListNode and TFuncDefNode
};

struct TClassImplListNode : TParseTreeNode {
  TClassImplListNode() : TParseTreeNode(TNodeKind::ClassImplList) {}
  TArenaList<TCompoundName*> Items;
};

struct TClassDefNode : TParseTreeNode {
  using TParseTreeNode::TParseTreeNode;
  TCompoundName* Name = nullptr;
  TCompoundName* Base = nullptr;
  TClassInfo* Info = nullptr;
  uint8_t ClassFlags = 0;  // 4 dynamic, 8 intrinsic
  int EndMarker = 0;
};

struct TClassImplNode : TClassDefNode {
  TClassImplNode() : TClassDefNode(TNodeKind::ClassImpl) {}
  TClassImplListNode* Interfaces = nullptr;
  TClassBodyNode* Body = nullptr;
};

struct TClassIntfNode : TClassDefNode {
  TClassIntfNode() : TClassDefNode(TNodeKind::ClassIntf) {}
};

struct TImportNode : TParseTreeNode {
  TImportNode(TCompoundName* n, bool all) : TParseTreeNode(TNodeKind::Import), Name(n), Wildcard(all) {}
  TCompoundName* Name;
  bool Wildcard;  // import a.b.*
};

// One compiled source: owns its nodes (in a flat arena), its scopes and its
// constant pool.
class TCompileUnit {
public:
  TCompileUnit() = default;
  ~TCompileUnit();
  TCompileUnit(const TCompileUnit&) = delete;
  TCompileUnit& operator=(const TCompileUnit&) = delete;

  template <class T, class... A>
  T* New(A&&... args) {
    void* p = Allocate(sizeof(T), alignof(T));
    T* n = new (p) T(std::forward<A>(args)...);
    ++Count;
    if constexpr (!std::is_trivially_destructible_v<T>)
      Owners.push_back({n, [](void* x) { static_cast<T*>(x)->~T(); }});
    return n;
  }
  // Copies gathered items into the arena; pointers are cast to the list's type.
  template <class T, class S>
  TArenaList<T> List(const std::vector<S>& items) {
    TArenaList<T> l;
    if (items.empty()) return l;
    l.Data = static_cast<T*>(Allocate(sizeof(T) * items.size(), alignof(T)));
    for (size_t i = 0; i < items.size(); ++i) {
      if constexpr (std::is_pointer_v<T>) l.Data[i] = static_cast<T>(items[i]);
      else l.Data[i] = items[i];
    }
    l.Count = items.size();
    return l;
  }
  TIdentTable* NewScope(TBaseIdentTable::TKind kind, TBaseIdentTable* parent);
  size_t NodeCount() const { return Count; }

  TProgramNode* Root = nullptr;
  void* Target = nullptr;  // what the code is compiled for (action block, button, placement)
  TConstantPool Pool;
  std::string SourceName;
  bool ClassFile = false;  // parsed from a class file found on the class path

private:
  void* Allocate(size_t size, size_t align);
  struct TOwner {
    void* Node;
    void (*Destroy)(void*);
  };
  size_t Count = 0;
  std::vector<TOwner> Owners;  // nodes that hold memory of their own
  std::vector<std::unique_ptr<std::byte[]>> Chunks;
  size_t Used = 0, ChunkSize = 0;
  std::vector<std::unique_ptr<TIdentTable>> Scopes;
};

}  // namespace quorral
