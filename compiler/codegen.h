// Code generation: walks a compile unit's tree and appends AVM1 actions
// through the emitter. One generator per output block (frame code, a handler,
// a class); it keeps that block's constant pool.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "compiler/context.h"
#include "swf/emitter.h"

namespace quorral {

class TCodeGenerator {
public:
  TCodeGenerator(TParseContext& ctx, TSWFActionList& out, int version);

  // Statements of a program (frame code or a handler body), functions hoisted.
  void Program(TProgramNode* program);
  // The class or interface declared by a class file's unit.
  void Class(TClassDefNode* cls);
  // Strings pushed through the pool, in pool order.
  const std::vector<std::string>& Pool() const { return PoolTexts; }
  // Classes the generated code names (to be compiled before it runs).
  std::vector<TClassInfo*> UsedClasses;
  // The version the code needs beyond its actions' own (casts, strict switch).
  int NeededVersion = 1;

private:
  struct TFunc {
    TIdentTable* Scope = nullptr;
    bool Registers = false;  // locals live in registers (DefineFunction2)
    int ObjReg = 1, IdxReg = 2;  // temporaries for an evaluated-once target
  };
  struct TTarget {
    bool Switch = false;
    bool ForIn = false;
    TSWFOffsetMarker* Break = nullptr;
    TSWFOffsetMarker* Continue = nullptr;
  };
  enum class TLv { Register, Variable, Member, Property, Eval };
  struct TLvalue {
    TLv Kind = TLv::Variable;
    int Register = 0;
    TLvalueNode* Node = nullptr;
    TParseTreeNode* Object = nullptr;   // member form: the object expression (null: implicit this)
    std::vector<int> ClassPath;         // member form with a class as object
    bool ImplicitThis = false;
    TParseTreeNode* Index = nullptr;    // computed member name
    int Name = 0;                       // name or member name id
    int Target = 0;                     // property form: the target path
    int PropIndex = -1;
    bool Once = false;                  // object and index stored in registers
  };

  // expressions
  void Expr(TParseTreeNode* n);
  void Discard(TParseTreeNode* n);  // evaluated for effect, nothing left
  void BinOpChain(TBinOpNode* n);
  void BinOpAction(int op);
  void UnOp(TUnOpNode* n);
  void List(TExprListNode* n, bool used);
  void Assign(TAssignNode* n, bool used);
  void Call(TFuncCallNode* n, bool used);
  bool BuiltIn(TFuncCallNode* n, const std::string& lower);
  void Args(TExprListNode* args);
  void Conditional(TIfStmtNode* n, bool used);

  TLvalue Resolve(TLvalueNode* n);
  void Parts(TLvalue& lv);
  void Get(const TLvalue& lv);
  void Set(const TLvalue& lv);  // leaves nothing
  void Delete(TLvalue& lv);
  TIdentInfo* LookupName(int name, TIdentTable* scope);
  bool IsMemberOfClass(TIdentInfo* e) const;
  void ClassPathOf(TClassInfo* c, std::vector<int>& parts);
  void DottedParts(const std::string& full, std::vector<int>& parts);
  void PushClassPath(const std::vector<int>& parts, bool fromGlobal);
  void UseClass(TClassInfo* c);
  int Preload(int which);  // register of this/super/arguments, or 0

  // statements
  void Stmt(TParseTreeNode* n);
  void StmtBody(TParseTreeNode* n);
  void SourceLine(int line);
  // Writes the code once to find a branch or block past its 16-bit field;
  // the error names the line of the statement that made it.
  void CheckSizes();
  void Stmts(const TNodeList& items);
  void Hoist(const TNodeList& items);
  void If(TIfStmtNode* n);
  void Loop(TLoopStmtNode* n);
  void For(TForStmtNode* n);
  void ForIn(TForInStmtNode* n);
  void Switch(TSwitchStmtNode* n);
  void Try(TTryStmtNode* n);
  void TypedCatches(TTryStmtNode* n, TSWFActionTry* t);
  void VarDecls(TVarDeclListNode* n);
  void WaitForFrame(TWaitForFrameNode* n);
  void Function(TFuncDefNode* f, std::string name);

  // class members
  TSWFOffsetMarker* PackageChain(const std::vector<int>& parts);
  void ClassImpl(TClassImplNode* c);
  void Interface(TClassIntfNode* c);

  void PushStr(int id);
  void PushText(const std::string& s);
  int TempReg() const { return 0; }
  [[noreturn]] void Fail(TParseTreeNode* at, const std::string& text);

  TParseContext& Ctx;
  TStringTable& S;
  TSWFActionList& Out;
  TSWFActionEmitter E;
  int Version;
  std::vector<TFunc> Funcs;
  std::vector<TTarget> Targets;
  std::vector<std::string> PoolTexts;
  std::unordered_map<int, int> PoolIndex;
  size_t PoolBytes = 2;
  TFuncDefNode* SuperlessCtor = nullptr;  // a derived class's constructor being generated
  int CurLine = 0;
  std::vector<std::pair<size_t, int>> Lines;  // (first action, source line), in action order
};

}  // namespace quorral
