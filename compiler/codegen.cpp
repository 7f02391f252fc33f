/*
 * Turns a parsed script tree into AVM1 actions, appending them through the emitter E to the output
 * action list. Program and Class are the entry points. Statements go through Stmt, which records
 * source lines and passes each node to StmtBody. Expressions go through Expr, which leaves a value
 * on the stack, or through Discard, which drops it. Names are first classified by Resolve into a
 * TLvalue; Parts then pushes its operands and Get, Set or Delete issues the access. Funcs is a
 * stack of per-function states that say whether locals live in registers, and Targets holds the
 * break and continue markers of enclosing loops and switches. Each entry point ends with
 * CheckSizes, which maps encoding errors back to a source line.
 */
#include "compiler/codegen.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace quorral {

namespace {

// Lowercases byte by byte. The cast to uint8_t keeps bytes above 127 from reaching tolower as
// negative values, which the C library does not accept.
std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(uint8_t(c)));
  return s;
}

std::string Line(TParseTreeNode* n) { return std::to_string(n ? n->Line : 0); }

// What a function body holds that decides how its locals are kept.
struct TBodyFacts {
  // This, Super and Arguments record whether the body names those identifiers. Nested, With and
  // Eval record constructs that make Function keep locals as named variables.
  bool This = false, Super = false, Arguments = false;
  bool Nested = false, With = false, Eval = false;
  bool SuperCall = false;  // super(...) somewhere in the body
};

// Children of a node, for walks that need no order.
template <class F>
void Children(TParseTreeNode* n, F&& f) {
  // Calls f on each non-null child. Kinds not listed, including literals and nested function
  // definitions, have no children here, so every walk stops at them.
  auto add = [&](TParseTreeNode* c) {
    if (c) f(c);
  };
  switch (n->Kind) {
    case TNodeKind::Pair: add(static_cast<TPairNode*>(n)->First); add(static_cast<TPairNode*>(n)->Second); break;
    case TNodeKind::Lvalue: {
      auto* l = static_cast<TLvalueNode*>(n);
      add(l->Object);
      // For Member and Name forms the NamePart is an identifier string rather than an expression,
      // so only Index and Eval parts are walked.
      if (l->Form == TLvalueNode::Index || l->Form == TLvalueNode::Eval) add(l->NamePart);
      break;
    }
    case TNodeKind::Assign: add(static_cast<TAssignNode*>(n)->Target); add(static_cast<TAssignNode*>(n)->Value); break;
    case TNodeKind::BinOp: add(static_cast<TBinOpNode*>(n)->Left); add(static_cast<TBinOpNode*>(n)->Right); break;
    case TNodeKind::UnOp: add(static_cast<TUnOpNode*>(n)->Operand); break;
    case TNodeKind::ExprList: for (auto* c : static_cast<TExprListNode*>(n)->Items) add(c); break;
    case TNodeKind::FuncCall: {
      auto* c = static_cast<TFuncCallNode*>(n);
      add(c->Object); add(c->NameExpr); add(c->Callee); add(c->Args);
      break;
    }
    case TNodeKind::StmtList: for (auto* c : static_cast<TStmtListNode*>(n)->Items) add(c); break;
    case TNodeKind::IfStmt: {
      auto* i = static_cast<TIfStmtNode*>(n);
      add(i->Cond); add(i->Then); add(i->Else);
      break;
    }
    case TNodeKind::SwitchStmt: {
      auto* s = static_cast<TSwitchStmtNode*>(n);
      add(s->Expr);
      if (s->Cases)
        for (auto* c : s->Cases->Items) { add(c->Expr); add(c->Body); }
      break;
    }
    case TNodeKind::WaitForFrame: add(static_cast<TWaitForFrameNode*>(n)->Frame); add(static_cast<TWaitForFrameNode*>(n)->Stmt); break;
    case TNodeKind::LoopStmt: add(static_cast<TLoopStmtNode*>(n)->Cond); add(static_cast<TLoopStmtNode*>(n)->Body); break;
    case TNodeKind::ForStmt: {
      auto* s = static_cast<TForStmtNode*>(n);
      add(s->Init); add(s->Cond); add(s->Step); add(s->Body);
      break;
    }
    case TNodeKind::ForInStmt: add(static_cast<TForInStmtNode*>(n)->Object); add(static_cast<TForInStmtNode*>(n)->Body); break;
    case TNodeKind::ReturnStmt: add(static_cast<TReturnStmtNode*>(n)->Expr); break;
    case TNodeKind::ThrowStmt: add(static_cast<TThrowStmtNode*>(n)->Expr); break;
    case TNodeKind::WithStmt: add(static_cast<TWithStmtNode*>(n)->Object); add(static_cast<TWithStmtNode*>(n)->Stmt); break;
    case TNodeKind::SetTarget: add(static_cast<TSetTargetNode*>(n)->Target); add(static_cast<TSetTargetNode*>(n)->Stmt); break;
    case TNodeKind::TryStmt: {
      auto* t = static_cast<TTryStmtNode*>(n);
      add(t->Body);
      // Catch clauses contribute only their bodies; their type and variable are plain names.
      for (auto* c : t->Catches) add(c->Body);
      add(t->Finally);
      break;
    }
    // Only initialisers are walked, because declared names are not expressions.
    case TNodeKind::VarDeclList: for (auto* d : static_cast<TVarDeclListNode*>(n)->Items) add(d->Init); break;
    case TNodeKind::Program: for (auto* c : static_cast<TProgramNode*>(n)->Items) add(c); break;
    case TNodeKind::InitClip: add(static_cast<TInitClipNode*>(n)->Body); break;
    default: break;
  }
}

// Walks the body with an explicit stack, so a deep tree uses no native recursion. A FuncDef found
// anywhere sets Nested and is not entered, so the facts describe this function's own body and not
// the bodies of inner functions.
TBodyFacts Survey(TFuncDefNode* f) {
  TBodyFacts facts;
  // A function with no body yields facts that are all false.
  if (!f->Body) return facts;
  std::vector<TParseTreeNode*> stack{f->Body};
  while (!stack.empty()) {
    TParseTreeNode* n = stack.back();
    stack.pop_back();
    if (n->Kind == TNodeKind::FuncDef) {
      facts.Nested = true;
      continue;
    }
    if (n->Kind == TNodeKind::WithStmt) facts.With = true;
    if (n->Kind == TNodeKind::Lvalue) {
      auto* l = static_cast<TLvalueNode*>(n);
      if (l->Form == TLvalueNode::Eval) facts.Eval = true;
      if (l->Form == TLvalueNode::Name) {
        // In Name form the NamePart is a TStrNode, and its Id is compared with the reserved string
        // ids.
        int id = static_cast<TStrNode*>(l->NamePart)->Id;
        if (id == TStringTable::This) facts.This = true;
        if (id == TStringTable::Super) facts.Super = true;
        if (id == TStringTable::Arguments) facts.Arguments = true;
      }
    }
    if (n->Kind == TNodeKind::FuncCall) {
      auto* c = static_cast<TFuncCallNode*>(n);
      // A bare call named super, with no object, callee or computed name, is a super constructor
      // call. It also counts as a use of super, so super gets preloaded.
      if (!c->Object && !c->Callee && !c->NameExpr && c->Name == TStringTable::Super) facts.Super = facts.SuperCall = true;
    }
    Children(n, [&](TParseTreeNode* c) { stack.push_back(c); });
  }
  return facts;
}

// True for expressions that can be evaluated twice at low cost: absent, a number or string
// literal, or a plain name. Assign uses this to decide whether the object and index of a compound
// assignment must be cached in registers first.
bool IsSimple(TParseTreeNode* n) {
  if (!n) return true;
  if (n->Kind == TNodeKind::Number || n->Kind == TNodeKind::Str) return true;
  if (n->Kind == TNodeKind::Lvalue) {
    auto* l = static_cast<TLvalueNode*>(n);
    return l->Form == TLvalueNode::Name;
  }
  return false;
}


}  // namespace

// Funcs starts with one entry for top-level code, so Funcs.back() exists before any function is
// entered. Elsewhere Funcs.size() > 1 is taken to mean code inside a function.
TCodeGenerator::TCodeGenerator(TParseContext& ctx, TSWFActionList& out, int version)
    : Ctx(ctx), S(ctx.Strings), Out(out), E(out), Version(version) {
  Funcs.push_back({});
}

// Every compile error is thrown as EActionCompileError carrying only the text, so callers put the
// line number into the message themselves through Line.
void TCodeGenerator::Fail(TParseTreeNode*, const std::string& text) { throw EActionCompileError(text); }

// ---- strings

void TCodeGenerator::PushStr(int id) {
  // The text is a reference into the string table. The recursive call builds its copy before S.Id
  // can grow the table and move the text.
  const std::string& text = S.Text(id);
  // an AVM1 string ends at its first NUL, as the player reads it
  if (size_t nul = text.find('\0'); nul != std::string::npos) {
    PushStr(S.Id(std::string(text, 0, nul)));  // a copy: the table may grow
    return;
  }
  // From version 5 on, strings go through the constant pool. A string already pooled is pushed by
  // index, a new one is appended while room remains, and anything past the limits falls back to an
  // inline PushString. Before version 5 every string is pushed inline.
  if (Version >= 5) {
    auto it = PoolIndex.find(id);
    if (it != PoolIndex.end()) {
      E.PushConstant(uint16_t(it->second));
      return;
    }
    // the pool is one action: 65535 bytes of data at most
    if (PoolTexts.size() < 65535 && PoolBytes + text.size() + 1 <= 65535) {
      int index = int(PoolTexts.size());
      PoolTexts.push_back(text);
      // Each entry costs its bytes plus a terminating NUL, so "abc" adds 4 to PoolBytes.
      PoolBytes += text.size() + 1;
      PoolIndex.emplace(id, index);
      E.PushConstant(uint16_t(index));
      return;
    }
  }
  E.PushString(text);
}

// Interns s first, so literal texts share pool entries with equal source strings.
void TCodeGenerator::PushText(const std::string& s) { PushStr(S.Id(s)); }

// ---- names

bool TCodeGenerator::IsMemberOfClass(TIdentInfo* e) const {
  // True for members declared in a class scope. Entries that are classes themselves are excluded,
  // because Resolve and Call reach those by their path instead.
  return e && e->Owner && e->Owner->Kind == TBaseIdentTable::ClassScope && e->Kind != TIdentKind::Class;
}

// Searches scopes from the innermost outward. When a class scope misses, the base class chain is
// searched by name. The guard stops after 64 levels and the b == c test stops at a class that
// names itself, so a cyclic hierarchy cannot loop forever.
TIdentInfo* TCodeGenerator::LookupName(int name, TIdentTable* scope) {
  for (TBaseIdentTable* t = scope; t; t = t->Parent) {
    if (TIdentInfo* e = t->Lookup(name, 0)) return e;
    if (t->Kind == TBaseIdentTable::ClassScope && t->Class) {
      // members inherited from the base classes
      TClassInfo* c = t->Class;
      for (int guard = 0; c && c->Base && guard < 64; ++guard) {
        TClassInfo* b = Ctx.Classes.FindClass(c->Base);
        if (!b || b == c) break;
        if (TIdentInfo* e = b->Members->Lookup(name, 0)) return e;
        c = b;
      }
    }
  }
  return nullptr;
}

// Sets the Used flag and appends the class to UsedClasses only once, keeping first-use order; a
// null class is ignored.
void TCodeGenerator::UseClass(TClassInfo* c) {
  if (!c) return;
  if (!(c->Flags & TClassInfo::Used)) c->Flags |= TClassInfo::Used;
  if (std::find(UsedClasses.begin(), UsedClasses.end(), c) == UsedClasses.end()) UsedClasses.push_back(c);
}

// The identifiers of a dotted name, in order.
void TCodeGenerator::DottedParts(const std::string& full, std::vector<int>& parts) {
  // Appends to parts without clearing it. For example, "a.b.C" adds the ids of a, b and C in that
  // order, and a name with no dot adds a single id.
  size_t start = 0;
  for (;;) {
    size_t dot = full.find('.', start);
    parts.push_back(S.Id(std::string_view(full).substr(start, dot == std::string::npos ? std::string::npos : dot - start)));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
}

// Replaces the contents of parts with the ids of the class's full dotted name.
void TCodeGenerator::ClassPathOf(TClassInfo* c, std::vector<int>& parts) {
  parts.clear();
  DottedParts(S.Text(c->Name), parts);
}

// Leaves the object at the end of the path on the stack. With fromGlobal, every part is a member
// lookup that starts from the variable named by TStringTable::Global, so [a, b, C] walks global,
// then a, then b, then C. Otherwise the first part is a variable lookup through the scope chain
// and the remaining parts are member lookups.
void TCodeGenerator::PushClassPath(const std::vector<int>& parts, bool fromGlobal) {
  if (fromGlobal) {
    PushStr(TStringTable::Global);
    E.GetVariable();
    for (int p : parts) {
      PushStr(p);
      E.GetMember();
    }
    return;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    PushStr(parts[i]);
    if (i == 0) E.GetVariable();
    else E.GetMember();
  }
}

// which is 0, 1 or 2 for this, super and arguments, in the order of names[]. Returns the register
// the current function preloads that value into. It returns 0 when the function has no registers
// or no scope, or when its scope does not report the value as used.
int TCodeGenerator::Preload(int which) {
  TFunc& f = Funcs.back();
  if (!f.Registers || !f.Scope || !f.Scope->IsUsed(which)) return 0;
  static const int names[] = {TStringTable::This, TStringTable::Super, TStringTable::Arguments};
  TIdentInfo* e = f.Scope->Lookup(names[which], 0);
  return e && e->Register > 0 ? e->Register : 0;
}

// Classifies an lvalue node without pushing anything, though it may mark classes used. Slash paths
// become property or variable accesses, and eval, member and index forms map directly. Plain names
// are looked up and become a register, a class path, an implicit-this member or a named variable.
TCodeGenerator::TLvalue TCodeGenerator::Resolve(TLvalueNode* n) {
  TLvalue lv;
  lv.Node = n;
  switch (n->Form) {
    case TLvalueNode::SlashPath:
      // A slash path with a property index addresses a property of its target through GetProperty
      // or SetProperty. Without an index, its whole text is a variable name.
      if (n->PropIndex >= 0) {
        lv.Kind = TLv::Property;
        lv.Target = n->SlashTarget;
        lv.PropIndex = n->PropIndex;
      } else {
        lv.Kind = TLv::Variable;
        lv.Name = n->SlashText;
      }
      return lv;
    case TLvalueNode::Eval:
      lv.Kind = TLv::Eval;
      lv.Object = n->NamePart;
      return lv;
    case TLvalueNode::Member:
    case TLvalueNode::Index:
      lv.Kind = TLv::Member;
      lv.Object = n->Object;
      if (n->Form == TLvalueNode::Index) lv.Index = n->NamePart;
      else lv.Name = static_cast<TStrNode*>(n->NamePart)->Id;
      // a.b.C naming a class: marked used so that it is compiled
      if (n->Form == TLvalueNode::Member && n->Object && n->Object->Kind == TNodeKind::Lvalue) {
        std::string dotted;
        // Walks outward from this node, collecting member names until a plain Name ends the chain.
        // Any index or eval link makes the chain not plain, and then nothing is marked.
        TParseTreeNode* o = n;
        std::vector<int> ids;
        bool plain = true;
        while (o && o->Kind == TNodeKind::Lvalue) {
          auto* l = static_cast<TLvalueNode*>(o);
          if (l->Form != TLvalueNode::Member && l->Form != TLvalueNode::Name) { plain = false; break; }
          ids.push_back(static_cast<TStrNode*>(l->NamePart)->Id);
          if (l->Form == TLvalueNode::Name) { o = nullptr; break; }
          o = l->Object;
        }
        if (plain && !o && ids.size() > 1) {
          // ids holds the names from right to left, so a.b.C is collected as C, b, a and joined in
          // reverse to "a.b.C".
          for (auto it = ids.rbegin(); it != ids.rend(); ++it) dotted += (dotted.empty() ? "" : ".") + S.Text(*it);
          int id = S.Find(dotted);
          if (id >= 0)
            if (TClassInfo* c = Ctx.Classes.FindClass(id); c && c->Name == id) UseClass(c);
        }
      }
      return lv;
    case TLvalueNode::Name:
      break;
  }
  int name = static_cast<TStrNode*>(n->NamePart)->Id;
  lv.Name = name;
  lv.Kind = TLv::Variable;
  // this, super and arguments are never looked up in scopes. They become registers when the
  // function preloads them and otherwise stay named variables.
  if (name == TStringTable::This || name == TStringTable::Super || name == TStringTable::Arguments) {
    int which = name == TStringTable::This ? 0 : name == TStringTable::Super ? 1 : 2;
    if (int r = Preload(which)) {
      lv.Kind = TLv::Register;
      lv.Register = r;
    }
    return lv;
  }
  TIdentInfo* e = LookupName(name, n->Scope);
  if (!e) return lv;
  // A class name becomes an access by its full path. For example, a.b.C becomes member C of a.b,
  // and a class with a single-part name stays a plain variable.
  if (e->Kind == TIdentKind::Class) {
    auto* c = static_cast<TClassInfo*>(e);
    UseClass(c);
    std::vector<int> parts;
    ClassPathOf(c, parts);
    if (parts.size() > 1) {
      lv.Kind = TLv::Member;
      lv.Name = parts.back();
      parts.pop_back();
      lv.ClassPath = parts;
    } else {
      lv.Name = parts[0];
    }
    return lv;
  }
  // Static members are reached through their class's path, and instance members through an
  // implicit this that Parts pushes.
  if (IsMemberOfClass(e)) {
    lv.Kind = TLv::Member;
    if (e->Modifiers & ModStatic) {
      TClassInfo* c = e->Owner->Class;
      UseClass(c);
      ClassPathOf(c, lv.ClassPath);
    } else {
      lv.ImplicitThis = true;
    }
    return lv;
  }
  TFunc& f = Funcs.back();
  // A local uses its register only when it belongs to the current function's own scope and that
  // function has registers.
  if (f.Registers && e->Register > 0 && e->Owner == f.Scope) {
    lv.Kind = TLv::Register;
    lv.Register = e->Register;
  }
  return lv;
}

// Pushes the operands that the following Get, Set or Delete needs. That is nothing for a register,
// the name for a variable, the evaluated name for eval, the target and property index for a
// property, and the object and key for a member. For Set, the caller pushes the value between
// Parts and Set.
void TCodeGenerator::Parts(TLvalue& lv) {
  switch (lv.Kind) {
    case TLv::Register: return;
    case TLv::Variable: PushStr(lv.Name); return;
    case TLv::Eval: Expr(lv.Object); return;
    case TLv::Property:
      PushStr(lv.Target);
      E.PushInt(lv.PropIndex);
      return;
    case TLv::Member:
      // Once means Assign has already evaluated the object and key into ObjReg and IdxReg, so they
      // are reloaded instead of being evaluated again.
      if (lv.Once) {
        E.PushRegister(uint8_t(Funcs.back().ObjReg));
        E.PushRegister(uint8_t(Funcs.back().IdxReg));
        return;
      }
      if (lv.ImplicitThis) {
        if (int r = Preload(0)) E.PushRegister(uint8_t(r));
        else {
          PushStr(TStringTable::This);
          E.GetVariable();
        }
      } else if (!lv.ClassPath.empty()) {
        PushClassPath(lv.ClassPath, false);
      } else {
        Expr(lv.Object);
      }
      if (lv.Index) Expr(lv.Index);
      else PushStr(lv.Name);
      return;
  }
}

// Consumes what Parts pushed and leaves the value; a register read needs no operands.
void TCodeGenerator::Get(const TLvalue& lv) {
  switch (lv.Kind) {
    case TLv::Register: E.PushRegister(uint8_t(lv.Register)); return;
    case TLv::Variable:
    case TLv::Eval: E.GetVariable(); return;
    case TLv::Property: E.GetProperty(); return;
    case TLv::Member: E.GetMember(); return;
  }
}

// Storing a register leaves the value on the stack, so it is popped to match the other set
// actions, which consume both operands and value.
void TCodeGenerator::Set(const TLvalue& lv) {
  switch (lv.Kind) {
    case TLv::Register:
      E.StoreRegister(uint8_t(lv.Register));
      E.Pop();
      return;
    case TLv::Variable:
    case TLv::Eval: E.SetVariable(); return;
    case TLv::Property: E.SetProperty(); return;
    case TLv::Member: E.SetMember(); return;
  }
}

// Always leaves one result. A register local is not deleted, and false is pushed in its place.
// Members use Delete with their object and key, and every other form uses Delete2 with its pushed
// name.
void TCodeGenerator::Delete(TLvalue& lv) {
  switch (lv.Kind) {
    case TLv::Register:
      E.PushBool(false);
      return;
    case TLv::Member:
      Parts(lv);
      E.Delete();
      return;
    default:
      Parts(lv);
      E.Delete2();
      return;
  }
}

// ---- expressions

void TCodeGenerator::Discard(TParseTreeNode* n) {
  // Evaluates n only for its side effects. Assignments, calls, comma lists and conditionals are
  // told their value is unneeded, so they skip producing it; anything else is evaluated and then
  // popped.
  switch (n->Kind) {
    case TNodeKind::Assign: Assign(static_cast<TAssignNode*>(n), false); return;
    case TNodeKind::FuncCall: Call(static_cast<TFuncCallNode*>(n), false); return;
    case TNodeKind::ExprList:
      // Only comma lists go to List here; array and object literals fall through to be built and
      // popped.
      if (n->Flags & NfComma) {
        List(static_cast<TExprListNode*>(n), false);
        return;
      }
      break;
    case TNodeKind::IfStmt: Conditional(static_cast<TIfStmtNode*>(n), false); return;
    default: break;
  }
  Expr(n);
  E.Pop();
}

void TCodeGenerator::Expr(TParseTreeNode* n) {
  switch (n->Kind) {
    // Str nodes with the reserved ids for undefined, null, false and true become typed pushes
    // rather than strings. Node kinds with no value push undefined, so each case leaves one value.
    case TNodeKind::Number: E.PushNumber(static_cast<TNumberNode*>(n)->Value); return;
    case TNodeKind::Str: {
      int id = static_cast<TStrNode*>(n)->Id;
      switch (id) {
        case TStrNode::Undefined: E.PushUndefined(); return;
        case TStrNode::Null: E.PushNull(); return;
        case TStrNode::False: E.PushBool(false); return;
        case TStrNode::True: E.PushBool(true); return;
        default: PushStr(id); return;
      }
    }
    case TNodeKind::Lvalue: {
      TLvalue lv = Resolve(static_cast<TLvalueNode*>(n));
      Parts(lv);
      Get(lv);
      return;
    }
    case TNodeKind::Assign: Assign(static_cast<TAssignNode*>(n), true); return;
    case TNodeKind::BinOp: BinOpChain(static_cast<TBinOpNode*>(n)); return;
    case TNodeKind::UnOp: UnOp(static_cast<TUnOpNode*>(n)); return;
    case TNodeKind::ExprList: List(static_cast<TExprListNode*>(n), true); return;
    case TNodeKind::FuncCall: Call(static_cast<TFuncCallNode*>(n), true); return;
    case TNodeKind::IfStmt: Conditional(static_cast<TIfStmtNode*>(n), true); return;
    case TNodeKind::FuncDef: Function(static_cast<TFuncDefNode*>(n), ""); return;
    default: E.PushUndefined(); return;
  }
}

void TCodeGenerator::BinOpAction(int op) {
  // Emits the action for a binary operator whose two operands are already on the stack. Operators
  // with no direct action use their inverse followed by Not, so a >= b becomes !(a < b). An
  // operator not listed here emits nothing.
  switch (op) {
    case OpMul: E.Multiply(); break;
    case OpDiv: E.Divide(); break;
    case OpMod: E.Modulo(); break;
    case OpPlus: E.Add2(); break;
    case OpMinus: E.Subtract(); break;
    case OpAdd: E.StringAdd(); break;
    case OpLess: E.Less2(); break;
    case OpGreaterEq: E.Less2(); E.Not(); break;
    case OpEq: E.Equals2(); break;
    case OpNe: E.Equals2(); E.Not(); break;
    case OpStrictEq: E.StrictEquals(); break;
    case OpStrictNe: E.StrictEquals(); E.Not(); break;
    case OpStrEq: E.StringEquals(); break;
    case OpStrNe: E.StringEquals(); E.Not(); break;
    case OpStrLess: E.StringLess(); break;
    case OpStrGreaterEq: E.StringLess(); E.Not(); break;
    case OpBitAnd: E.BitAnd(); break;
    case OpBitOr: E.BitOr(); break;
    case OpBitXor: E.BitXor(); break;
    case OpShl: E.BitLShift(); break;
    case OpShr: E.BitRShift(); break;
    case OpUShr: E.BitURShift(); break;
    case OpInstanceOf: E.InstanceOf(); break;
    default: break;
  }
}

// Left-deep chains (a + b + c ...) are walked in a loop, so their length costs no stack.
void TCodeGenerator::BinOpChain(TBinOpNode* n) {
  // spine collects the nodes from the root down the left edge. For a - b - c it holds [(a-b)-c,
  // a-b]; after a is evaluated, the reverse walk applies b and then c.
  std::vector<TBinOpNode*> spine;
  TParseTreeNode* left = n;
  while (left->Kind == TNodeKind::BinOp) {
    auto* b = static_cast<TBinOpNode*>(left);
    spine.push_back(b);
    left = b->Left;
  }
  Expr(left);
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
    TBinOpNode* b = *it;
    // && and || short-circuit. The left value is duplicated and tested, negated first for &&. If
    // the test decides the result, the jump keeps the copy as the value; otherwise the copy is
    // popped and the right side's value replaces it. For example, false && x jumps with false left
    // on the stack.
    if (b->Op == OpAnd || b->Op == OpOr) {
      TSWFOffsetMarker* end = E.NewMarker();
      E.PushDuplicate();
      if (b->Op == OpAnd) E.Not();
      E.If(end);
      E.Pop();
      Expr(b->Right);
      E.SetMarker(end, false);
      continue;
    }
    if (b->Op == OpInstanceOf && b->Right->Kind == TNodeKind::Lvalue) {
      Expr(b->Right);  // a class name resolves to its full path
    } else {
      Expr(b->Right);
    }
    BinOpAction(b->Op);
  }
}

void TCodeGenerator::UnOp(TUnOpNode* n) {
  // Negation is computed as 0 - x and bitwise not as x ^ -1. void runs its operand for side
  // effects and yields undefined. Operators not listed just yield their operand.
  switch (n->Op) {
    case OpMinus:
      E.PushInt(0);
      Expr(n->Operand);
      E.Subtract();
      return;
    case OpBitNot:
      Expr(n->Operand);
      E.PushInt(-1);
      E.BitXor();
      return;
    case OpNot:
      Expr(n->Operand);
      E.Not();
      return;
    case OpTypeOf:
      Expr(n->Operand);
      E.TypeOf();
      return;
    case OpVoid:
      Expr(n->Operand);
      E.Pop();
      E.PushUndefined();
      return;
    case OpDelete:
      // delete of a name or member is resolved as an lvalue. For any other expression, its value
      // is the name passed to Delete2.
      if (n->Operand->Kind == TNodeKind::Lvalue) {
        TLvalue lv = Resolve(static_cast<TLvalueNode*>(n->Operand));
        Delete(lv);
      } else {
        Expr(n->Operand);
        E.Delete2();
      }
      return;
    default:
      Expr(n->Operand);
      return;
  }
}

void TCodeGenerator::List(TExprListNode* n, bool used) {
  // A comma list runs its items in order. When the value is needed, only the last item's value is
  // kept; otherwise every item is discarded.
  if (n->Flags & NfComma) {
    for (size_t i = 0; i < n->Items.size(); ++i) {
      if (i + 1 < n->Items.size() || !used) Discard(n->Items[i]);
      else Expr(n->Items[i]);
    }
    return;
  }
  if (n->Flags & NfObjectLiteral) {
    // pairs in source order, so that their values run as written
    for (auto* item : n->Items) {
      auto* p = static_cast<TPairNode*>(item);
      PushStr(static_cast<TStrNode*>(p->First)->Id);
      Expr(p->Second);
    }
    // The count is the number of pairs, so {a:1, b:2} pushes "a", 1, "b", 2 and then 2.
    E.PushInt(int32_t(n->Items.size()));
    E.InitObject();
  } else {
    // Items are pushed last first, so [1, 2] pushes 2, 1 and then the count 2, and InitArray
    // rebuilds them in source order.
    for (size_t i = n->Items.size(); i-- > 0;) Expr(n->Items[i]);
    E.PushInt(int32_t(n->Items.size()));
    if (n->Flags & NfArrayLiteral) E.InitArray();
  }
  if (!used) E.Pop();
}

void TCodeGenerator::Args(TExprListNode* args) {
  // Pushes arguments last first and then their count, the layout the call and new actions read.
  // With no argument list only the count 0 is pushed.
  size_t count = args ? args->Items.size() : 0;
  for (size_t i = count; i-- > 0;) Expr(args->Items[i]);
  E.PushInt(int32_t(count));
}

void TCodeGenerator::Conditional(TIfStmtNode* n, bool used) {
  // Uses the layout of a ? b : c with the true branch last. The test jumps to thenPart when true,
  // the else part falls through and jumps to end, and the then part runs into end. Both branches
  // either produce a value or discard it, so the stack depth at end is the same on both paths.
  TSWFOffsetMarker* thenPart = E.NewMarker();
  TSWFOffsetMarker* end = E.NewMarker();
  Expr(n->Cond);
  E.If(thenPart);
  if (used) Expr(n->Else);
  else Discard(n->Else);
  E.Jump(end);
  E.SetMarker(thenPart, false);
  if (used) Expr(n->Then);
  else Discard(n->Then);
  E.SetMarker(end, false);
}

void TCodeGenerator::Assign(TAssignNode* n, bool used) {
  TLvalue lv = Resolve(n->Target);
  int tmp = TempReg();
  // A plain assignment to a register stores and pops only when the value is unneeded. For other
  // targets the value is saved in tmp before Set consumes it, then pushed back as the expression's
  // result.
  if (n->Op == AssignPlain) {
    if (lv.Kind == TLv::Register) {
      Expr(n->Value);
      E.StoreRegister(uint8_t(lv.Register));
      if (!used) E.Pop();
      return;
    }
    Parts(lv);
    Expr(n->Value);
    if (used) E.StoreRegister(uint8_t(tmp));
    Set(lv);
    if (used) E.PushRegister(uint8_t(tmp));
    return;
  }
  // Increments, decrements and compound operators read the target, apply op and write back. A
  // postfix step yields the value before the step, and every other form yields the value after.
  bool step = n->Op == OpIncrement || n->Op == OpDecrement;
  bool postfix = n->Flags & NfPostfix;
  auto op = [&] {
    if (n->Op == OpIncrement) E.Increment();
    else if (n->Op == OpDecrement) E.Decrement();
    else {
      Expr(n->Value);
      // Compound assignment codes index ops, and only codes 2 through 12 apply an operator; for
      // example, code 3 maps to OpMinus.
      static const int ops[] = {0, 0, OpPlus, OpMinus, OpMul, OpDiv, OpMod, OpBitAnd, OpBitXor, OpBitOr, OpShl, OpShr, OpUShr};
      if (n->Op >= 2 && n->Op <= 12) BinOpAction(ops[n->Op]);
    }
  };
  // For a register target the old value is pushed twice when a postfix step's result is needed.
  // With r = 5, r++ goes 5,5 to 5,6; 6 is stored and popped, and 5 is left as the result.
  if (lv.Kind == TLv::Register) {
    E.PushRegister(uint8_t(lv.Register));
    if (step && postfix && used) E.PushRegister(uint8_t(lv.Register));
    op();
    E.StoreRegister(uint8_t(lv.Register));
    if (!used || (step && postfix)) E.Pop();
    return;
  }
  // the object and index parts run once (a[i++] += 1 steps i once)
  TFunc& f = Funcs.back();
  // Caching happens only for a member whose object or index is not simple, and only when the
  // function had spare registers for ObjReg and IdxReg. Otherwise Parts evaluates those parts
  // twice.
  if (lv.Kind == TLv::Member && !lv.ImplicitThis && lv.ClassPath.empty() &&
      (!IsSimple(lv.Object) || (lv.Index && !IsSimple(lv.Index))) && f.ObjReg > 0 && f.IdxReg > 0) {
    Expr(lv.Object);
    if (lv.Index) Expr(lv.Index);
    else PushStr(lv.Name);
    // The key is on top, so it is stored and popped first, and then the object.
    E.StoreRegister(uint8_t(f.IdxReg));
    E.Pop();
    E.StoreRegister(uint8_t(f.ObjReg));
    E.Pop();
    lv.Once = true;
  }
  // Parts runs twice. Get consumes one copy of the operands, and the other stays underneath for
  // the final Set.
  Parts(lv);
  Parts(lv);
  Get(lv);
  // For a postfix step the old value goes into tmp before op runs. With a.x = 5, a.x++ stores 6
  // and leaves 5.
  if (step && postfix) {
    if (used) E.StoreRegister(uint8_t(tmp));
    op();
  } else {
    op();
    if (used) E.StoreRegister(uint8_t(tmp));
  }
  Set(lv);
  if (used) E.PushRegister(uint8_t(tmp));
}

bool TCodeGenerator::BuiltIn(TFuncCallNode* n, const std::string& name) {
  // Compiles calls to built-in global functions into their own actions; name arrives lowercased,
  // so matching ignores case. Argument counts are checked, and failures throw with the line.
  // Returns false for any other name so Call compiles an ordinary call. Built-ins that produce no
  // result push undefined, so that Call's pop for unused values stays balanced.
  size_t argc = n->Args ? n->Args->Items.size() : 0;
  auto arg = [&](size_t i) { return n->Args->Items[i]; };
  const std::string written = S.Text(n->Name);
  auto count = [&](size_t want) {
    if (argc != want)
      Fail(n, "Invalid parameters count in \"" + written + "\" in line " + Line(n) + "\nRequires " +
                  std::to_string(want) + " parameters, actual - " + std::to_string(argc) + ".");
  };
  struct TOne {
    const char* Name;
    void (TSWFActionEmitter::*Action)();
  };
  // Built-ins that take one argument and map to one action, dispatched through member pointers.
  static const TOne ones[] = {
      {"length", &TSWFActionEmitter::StringLength}, {"int", &TSWFActionEmitter::ToInteger},
      {"random", &TSWFActionEmitter::RandomNumber}, {"chr", &TSWFActionEmitter::AsciiToChar},
      {"ord", &TSWFActionEmitter::CharToAscii},     {"number", &TSWFActionEmitter::ToNumber},
      {"string", &TSWFActionEmitter::ToString},     {"mbord", &TSWFActionEmitter::MBCharToAscii},
      {"mbchr", &TSWFActionEmitter::MBAsciiToChar}, {"mblength", &TSWFActionEmitter::MBStringLength},
      {"targetpath", &TSWFActionEmitter::TargetPath}};
  for (const TOne& o : ones)
    if (name == o.Name) {
      count(1);
      Expr(arg(0));
      (E.*o.Action)();
      return true;
    }
  struct TNone {
    const char* Name;
    void (TSWFActionEmitter::*Action)();
  };
  // Built-ins that take no argument and map to one action. The undefined pushed after each stands
  // in for a return value.
  static const TNone nones[] = {
      {"stopdrag", &TSWFActionEmitter::EndDrag},        {"play", &TSWFActionEmitter::Play},
      {"stop", &TSWFActionEmitter::Stop},               {"nextframe", &TSWFActionEmitter::NextFrame},
      {"prevframe", &TSWFActionEmitter::PreviousFrame}, {"stopallsounds", &TSWFActionEmitter::StopSounds},
      {"togglehighquality", &TSWFActionEmitter::ToggleQuality}};
  for (const TNone& o : nones)
    if (name == o.Name) {
      count(0);
      (E.*o.Action)();
      E.PushUndefined();
      return true;
    }
  if (name == "trace") {
    count(1);
    Expr(arg(0));
    E.Trace();
    E.PushUndefined();
    return true;
  }
  if (name == "call") {
    count(1);
    Expr(arg(0));
    E.Call();
    E.PushUndefined();
    return true;
  }
  if (name == "substring" || name == "mbsubstring") {
    count(3);
    for (size_t i = 0; i < 3; ++i) Expr(arg(i));
    if (name == "substring") E.StringExtract();
    else E.MBStringExtract();
    return true;
  }
  if (name == "gettimer") {
    count(0);
    E.GetTime();
    return true;
  }
  if (name == "getversion") {
    count(0);
    PushText("/:$version");
    E.GetVariable();
    return true;
  }
  if (name == "startdrag") {
    if (argc != 1 && argc != 2 && argc != 6)
      Fail(n, "Invalid parameters list in \"startDrag\" in line " + Line(n) +
                  "\n\"startDrag\" requires 1 (target), 2 (target+lock) or 6 (target+lock+constraint) parameters");
    // StartDrag reads, from the bottom up: the four constraint values when present, a 1 or 0 flag
    // saying whether they are present, the lock flag (false when omitted), and the target on top.
    if (argc == 6) {
      for (size_t i = 2; i < 6; ++i) Expr(arg(i));
      E.PushInt(1);
    } else {
      E.PushInt(0);
    }
    if (argc >= 2) Expr(arg(1));
    else E.PushBool(false);
    Expr(arg(0));
    E.StartDrag();
    E.PushUndefined();
    return true;
  }
  // The property may be written as a bare name or as a string literal. Either one is turned into a
  // property index at compile time, and any other form, or an unknown name, fails.
  auto propertyArg = [&](TParseTreeNode* p, const char* fn) {
    int index = -1;
    if (p->Kind == TNodeKind::Lvalue && static_cast<TLvalueNode*>(p)->Form == TLvalueNode::Name)
      index = PropertyIndex(S.Text(static_cast<TStrNode*>(static_cast<TLvalueNode*>(p)->NamePart)->Id));
    else if (p->Kind == TNodeKind::Str && static_cast<TStrNode*>(p)->Id >= 0)
      index = PropertyIndex(S.Text(static_cast<TStrNode*>(p)->Id));
    else
      Fail(n, std::string("Invalid parameters list in \"") + fn + "\" in line " + Line(n));
    if (index < 0) Fail(n, std::string("Invalid property name in \"") + fn + "\" in line " + Line(n));
    return index;
  };
  if (name == "getproperty") {
    if (argc != 2) Fail(n, "Invalid parameters list in \"getProperty\" in line " + Line(n));
    Expr(arg(0));
    E.PushInt(propertyArg(arg(1), "getProperty"));
    E.GetProperty();
    return true;
  }
  if (name == "setproperty") {
    if (argc != 3) Fail(n, "Invalid parameters list in \"setProperty\" in line " + Line(n));
    Expr(arg(0));
    E.PushInt(propertyArg(arg(1), "setProperty"));
    Expr(arg(2));
    E.SetProperty();
    E.PushUndefined();
    return true;
  }
  // Optional argument i must be the string get or post in any case, giving 1 or 2; when it is
  // absent, 0 is returned.
  auto method = [&](size_t i, const std::string& fn) -> uint8_t {
    if (argc <= i) return 0;
    TParseTreeNode* m = arg(i);
    std::string v = m->Kind == TNodeKind::Str && static_cast<TStrNode*>(m)->Id >= 0
                        ? Lower(S.Text(static_cast<TStrNode*>(m)->Id)) : "?";
    if (v == "get") return 1;
    if (v == "post") return 2;
    Fail(n, "Invalid parameters " + std::to_string(i + 1) + " in \"" + fn + "\" in line " + Line(n));
  };
  if (name == "geturl") {
    if (argc < 1 || argc > 3)
      Fail(n, "Invalid parameters list in \"getUrl\" in line " + Line(n) + "\n\"getUrl\" requires 1, 2 or 3 parameters");
    uint8_t m = method(2, "getUrl");
    Expr(arg(0));
    if (argc >= 2) Expr(arg(1));
    else PushText("");
    E.GetUrl2(false, false, m);
    E.PushUndefined();
    return true;
  }
  auto levelTarget = [&](TParseTreeNode* t, const std::string& fn) {
    // The level must be a numeric literal and is formatted with %g, so 3 becomes "_level3".
    if (t->Kind != TNodeKind::Number) Fail(n, "Invalid parameters 2 in \"" + fn + "\" in line " + Line(n));
    char buf[40];
    std::snprintf(buf, sizeof buf, "_level%g", static_cast<TNumberNode*>(t)->Value);
    PushText(buf);
  };
  // loadMovie, loadMovieNum, loadVariables and loadVariablesNum share one path, and base[4] is 'v'
  // only for loadvariables. The non-Num forms evaluate their target and set the first GetUrl2
  // flag; the Num forms push a _levelN string instead.
  for (const char* base : {"loadmovie", "loadvariables"}) {
    bool vars = base[4] == 'v';
    std::string b = base, num = b + "num";
    if (name != b && name != num) continue;
    std::string fn = vars ? "loadVariables" : "loadMovie";
    if (argc != 2 && argc != 3)
      Fail(n, "Invalid parameters list in \"" + fn + "\" in line " + Line(n) + "\n\"" + fn + "\" requires 2 or 3 parameters");
    uint8_t m = method(2, fn);
    Expr(arg(0));
    if (name == num) levelTarget(arg(1), fn + "Num");
    else Expr(arg(1));
    E.GetUrl2(name != num, vars, m);
    E.PushUndefined();
    return true;
  }
  if (name == "unloadmovie" || name == "unloadmovienum") {
    count(1);
    // Unloading is a GetUrl2 with an empty URL and the movie's target.
    PushText("");
    if (name == "unloadmovienum") levelTarget(arg(0), "unloadMovieNum");
    else Expr(arg(0));
    E.GetUrl2(name == "unloadmovie", false, 0);
    E.PushUndefined();
    return true;
  }
  if (name == "duplicatemovieclip") {
    count(3);
    Expr(arg(0));
    Expr(arg(1));
    // depths of duplicates start above the authoring range
    Expr(arg(2));
    E.PushInt(16384);
    E.Add2();
    E.CloneSprite();
    E.PushUndefined();
    return true;
  }
  if (name == "removemovieclip") {
    count(1);
    Expr(arg(0));
    E.RemoveSprite();
    E.PushUndefined();
    return true;
  }
  if (name == "gotoandplay" || name == "gotoandstop") {
    bool play = name == "gotoandplay";
    if (argc != 1 && argc != 2)
      Fail(n, "Invalid parameters list in \"" + written + "\" in line " + Line(n) + "\n\"getUrl\" requires 1 or 2 parameters");
    // Only the last argument, the frame, is compiled. Before version 5, a literal frame of at
    // least 1 uses the fixed GotoFrame with a zero-based index, so frame 1 becomes 0. Any other
    // frame is evaluated for GotoFrame2.
    TParseTreeNode* frame = arg(argc - 1);
    if (Version < 5 && frame->Kind == TNodeKind::Number && static_cast<TNumberNode*>(frame)->Value >= 1) {
      E.GotoFrame(uint16_t(static_cast<TNumberNode*>(frame)->Value - 1));
      if (play) E.Play();
    } else {
      Expr(frame);
      E.GotoFrame2(play, 0);
    }
    E.PushUndefined();
    return true;
  }
  if (name == "set") {
    count(2);
    Expr(arg(0));
    Expr(arg(1));
    E.SetVariable();
    E.PushUndefined();
    return true;
  }
  if (name == "fscommand") {
    count(2);
    // fscommand's two arguments must be string literals; they are written into the action itself
    // instead of being evaluated.
    auto lit = [&](size_t i) {
      TParseTreeNode* a = arg(i);
      if (a->Kind != TNodeKind::Str || static_cast<TStrNode*>(a)->Id < 0)
        Fail(n, "Invalid parameters " + std::to_string(i + 1) + " in \"fscommand\" in line " + Line(n));
      const std::string& text = S.Text(static_cast<TStrNode*>(a)->Id);
      return text.substr(0, text.find('\0'));  // the text the player would see
    };
    std::string cmd = lit(0), args = lit(1);
    E.FSCommand(cmd, args);
    E.PushUndefined();
    return true;
  }
  if (name == "fscommand2") {
    if (argc < 1) Fail(n, "Invalid parameters list in \"fscommand2\" in line " + Line(n) + "\n");
    // fscommand2 takes at least one evaluated argument, pushed like call arguments followed by
    // their count.
    Args(n->Args);
    E.FSCommand2();
    return true;
  }
  return false;
}

void TCodeGenerator::Call(TFuncCallNode* n, bool used) {
  // Compiles a call or new expression. A bare name is tried in this order: built-ins (not with
  // new), super(...), a class name (cast or constructor), new Array with other than one argument,
  // class members, register locals, and finally a call by name. Calls with an object, a computed
  // name or a callee expression become CallMethod or NewMethod.
  bool ctor = n->Flags & NfConstructor;
  if (!n->Object && !n->Callee && !n->NameExpr) {
    int name = n->Name;
    std::string lower = Lower(S.Text(name));
    TIdentInfo* e = name == TStringTable::Super ? nullptr : LookupName(name, n->Scope);
    if (!ctor && BuiltIn(n, lower)) {
      if (!used) E.Pop();
      return;
    }
    // For super(...), the super object is pushed with undefined as the method name, so CallMethod
    // calls that object itself.
    if (name == TStringTable::Super && !ctor) {
      Args(n->Args);
      if (int r = Preload(1)) E.PushRegister(uint8_t(r));
      else {
        PushStr(TStringTable::Super);
        E.GetVariable();
      }
      E.PushUndefined();
      E.CallMethod();
      if (!used) E.Pop();
      return;
    }
    if (e && e->Kind == TIdentKind::Class) {
      auto* c = static_cast<TClassInfo*>(e);
      UseClass(c);
      std::vector<int> parts;
      ClassPathOf(c, parts);
      // Calling a class from version 7 on, without new, is a cast when the class is not intrinsic
      // and has a source path without /classes/. The class is found from the global object, and
      // its single argument goes to CastOp.
      if (!ctor && !(c->Flags & TClassInfo::Intrinsic) && !c->SourcePath.empty() &&
          c->SourcePath.find("/classes/") == std::string::npos && Version >= 7) {
        size_t argc = n->Args ? n->Args->Items.size() : 0;
        if (argc != 1) Fail(n, "Invalid cast operation in line " + Line(n) + "\nRequires 1 parameter.");
        PushClassPath(parts, true);
        Expr(n->Args->Items[0]);
        E.CastOp();
        NeededVersion = std::max(NeededVersion, 7);
        if (!used) E.Pop();
        return;
      }
      Args(n->Args);
      // A class inside a package is called or constructed as member C of its package object; a
      // class with a single-part name is used by name.
      if (parts.size() > 1) {
        std::vector<int> head(parts.begin(), parts.end() - 1);
        PushClassPath(head, false);
        PushStr(parts.back());
        if (ctor) E.NewMethod();
        else E.CallMethod();
      } else {
        PushStr(parts[0]);
        if (ctor) E.NewObject();
        else E.CallFunction();
      }
      if (!used) E.Pop();
      return;
    }
    // new Array with exactly one argument keeps the constructor call, because a single number
    // gives a length. Any other count builds an array literal from the pushed arguments.
    if (ctor && lower == "array" && (!n->Args || n->Args->Items.size() != 1)) {
      Args(n->Args);
      E.InitArray();
      if (!used) E.Pop();
      return;
    }
    if (IsMemberOfClass(e)) {
      Args(n->Args);
      if (e->Modifiers & ModStatic) {
        std::vector<int> parts;
        UseClass(e->Owner->Class);
        ClassPathOf(e->Owner->Class, parts);
        PushClassPath(parts, false);
      } else if (int r = Preload(0)) {
        E.PushRegister(uint8_t(r));
      } else {
        PushStr(TStringTable::This);
        E.GetVariable();
      }
      PushStr(name);
      if (ctor) E.NewMethod();
      else E.CallMethod();
      if (!used) E.Pop();
      return;
    }
    Args(n->Args);
    TFunc& f = Funcs.back();
    // A function held in a register is pushed as the object with an undefined method name, so
    // CallMethod calls it directly.
    if (e && f.Registers && e->Register > 0 && e->Owner == f.Scope) {
      E.PushRegister(uint8_t(e->Register));
      E.PushUndefined();
      if (ctor) E.NewMethod();
      else E.CallMethod();
    } else {
      PushStr(name);
      if (ctor) E.NewObject();
      else E.CallFunction();
    }
    if (!used) E.Pop();
    return;
  }
  // a.b.C(...) or new a.b.C(...) naming a class marks it used
  if (!n->Callee && !n->NameExpr) {
    std::string dotted;
    TParseTreeNode* o = n->Object;
    std::vector<int> ids{n->Name};
    while (o && o->Kind == TNodeKind::Lvalue) {
      auto* l = static_cast<TLvalueNode*>(o);
      if (l->Form != TLvalueNode::Member && l->Form != TLvalueNode::Name) break;
      ids.push_back(static_cast<TStrNode*>(l->NamePart)->Id);
      o = l->Form == TLvalueNode::Name ? nullptr : l->Object;
      if (!o) {
        // The names were collected from right to left, so they are joined in reverse; the class is
        // marked used only when its full name matches exactly.
        for (auto it = ids.rbegin(); it != ids.rend(); ++it) dotted += (dotted.empty() ? "" : ".") + S.Text(*it);
        int id = S.Find(dotted);
        if (id >= 0)
          if (TClassInfo* c = Ctx.Classes.FindClass(id); c && c->Name == id) UseClass(c);
        break;
      }
    }
  }
  Args(n->Args);
  // A callee expression is called with an undefined method name. Otherwise the object and either
  // the computed or the fixed name select the method.
  if (n->Callee) {
    Expr(n->Callee);
    E.PushUndefined();
  } else {
    Expr(n->Object);
    if (n->NameExpr) Expr(n->NameExpr);
    else PushStr(n->Name);
  }
  if (ctor) E.NewMethod();
  else E.CallMethod();
  if (!used) E.Pop();
}

// ---- statements

void TCodeGenerator::Hoist(const TNodeList& items) {
  // Named function definitions are compiled before the other statements, so they are defined
  // before any statement of the block runs. Stmts then skips them, and definitions with Name 0
  // stay in place.
  for (auto* n : items)
    if (n->Kind == TNodeKind::FuncDef && static_cast<TFuncDefNode*>(n)->Name != 0) Stmt(n);
}

void TCodeGenerator::Stmts(const TNodeList& items) {
  for (auto* n : items)
    if (!(n->Kind == TNodeKind::FuncDef && static_cast<TFuncDefNode*>(n)->Name != 0)) Stmt(n);
}

void TCodeGenerator::Program(TProgramNode* program) {
  // Top-level entry point. Binds the top-level state to the program scope, hoists named functions
  // and compiles the remaining statements. Class and interface nodes are skipped here because
  // Class handles them.
  Funcs.back().Scope = program->Scope;
  Hoist(program->Items);
  for (auto* n : program->Items) {
    if (n->Kind == TNodeKind::FuncDef && static_cast<TFuncDefNode*>(n)->Name != 0) continue;
    if (n->Kind == TNodeKind::ClassImpl || n->Kind == TNodeKind::ClassIntf) continue;
    Stmt(n);
  }
  CheckSizes();
}

void TCodeGenerator::SourceLine(int line) {
  // Lines maps output action indexes to source lines in increasing index order. A new line at an
  // index that already has an entry overwrites that entry, so each action maps to the last line
  // set before it was emitted. Lines of 0 or less, or equal to the current line, are ignored.
  if (line <= 0 || line == CurLine) return;
  CurLine = line;
  if (!Lines.empty() && Lines.back().first == Out.Count()) Lines.back().second = line;
  else Lines.push_back({Out.Count(), line});
}

// Actions made after an inner statement belong to the statement around it again.
void TCodeGenerator::Stmt(TParseTreeNode* n) {
  int outer = CurLine;
  SourceLine(n->Line);
  StmtBody(n);
  SourceLine(outer);
}

void TCodeGenerator::CheckSizes() {
  std::vector<uint8_t> scratch;
  TBitsEngine be(scratch);
  size_t failed = Out.Count();
  try {
    WriteActionList(be, Out, &failed);
  } catch (const std::exception& e) {
    int line = 0;
    auto it = std::upper_bound(Lines.begin(), Lines.end(), failed,
                               [](size_t i, const std::pair<size_t, int>& l) { return i < l.first; });
    if (it != Lines.begin()) line = std::prev(it)->second;
    throw EActionCompileError(std::string(e.what()) + " in line " + std::to_string(line));
  }
}

void TCodeGenerator::StmtBody(TParseTreeNode* n) {
  switch (n->Kind) {
    case TNodeKind::StmtList: {
      auto* l = static_cast<TStmtListNode*>(n);
      for (auto* s : l->Items) Stmt(s);
      return;
    }
    case TNodeKind::NullStmt:
    case TNodeKind::ListingStmt:
    case TNodeKind::Import:
    case TNodeKind::ClassImpl:
    case TNodeKind::ClassIntf:
      return;
    case TNodeKind::IfStmt: {
      // cond, If then; else part; Jump end; then: ...; end: -- else-if
      // ladders nest in the else part and are walked in a loop
      struct TArm {
        TSWFOffsetMarker *Then, *End;
        TParseTreeNode* Body;
      };
      // All tests are emitted first, each jumping to its own Then marker, and the final else
      // follows. The then-bodies are then laid out innermost first, each ending at its End marker,
      // which is followed by the next outer jump. For if a X else if b Y else Z the layout is:
      // test a, test b, Z, jump to End b, Y, End b: jump to End a, X, End a.
      std::vector<TArm> arms;
      TParseTreeNode* cur = n;
      while (cur && cur->Kind == TNodeKind::IfStmt) {
        auto* i = static_cast<TIfStmtNode*>(cur);
        TArm arm{E.NewMarker(), E.NewMarker(), i->Then};
        Expr(i->Cond);
        E.If(arm.Then);
        arms.push_back(arm);
        cur = i->Else;
      }
      if (cur) Stmt(cur);
      for (size_t k = arms.size(); k-- > 0;) {
        E.Jump(arms[k].End);
        E.SetMarker(arms[k].Then, false);
        if (arms[k].Body) Stmt(arms[k].Body);
        E.SetMarker(arms[k].End, false);
      }
      return;
    }
    case TNodeKind::LoopStmt: Loop(static_cast<TLoopStmtNode*>(n)); return;
    case TNodeKind::ForStmt: For(static_cast<TForStmtNode*>(n)); return;
    case TNodeKind::ForInStmt: ForIn(static_cast<TForInStmtNode*>(n)); return;
    case TNodeKind::SwitchStmt: Switch(static_cast<TSwitchStmtNode*>(n)); return;
    case TNodeKind::WaitForFrame: WaitForFrame(static_cast<TWaitForFrameNode*>(n)); return;
    case TNodeKind::BreakStmt: {
      // break jumps to the Break marker of the innermost loop or switch; outside any of them it
      // emits nothing.
      if (Targets.empty()) return;
      E.Jump(Targets.back().Break);
      return;
    }
    case TNodeKind::ContinueStmt: {
      // leave every switch between here and the loop: pop its discriminant
      for (size_t k = Targets.size(); k-- > 0;) {
        // A switch keeps its discriminant on the stack until its end, so continue pops one value
        // for each switch it leaves before jumping to the loop's Continue marker.
        if (Targets[k].Switch) {
          E.Pop();
          continue;
        }
        E.Jump(Targets[k].Continue);
        return;
      }
      return;
    }
    case TNodeKind::ReturnStmt: {
      auto* r = static_cast<TReturnStmtNode*>(n);
      if (r->Expr) Expr(r->Expr);
      else E.PushUndefined();
      E.Return();
      return;
    }
    case TNodeKind::ThrowStmt:
      Expr(static_cast<TThrowStmtNode*>(n)->Expr);
      E.Throw();
      return;
    case TNodeKind::WithStmt: {
      auto* w = static_cast<TWithStmtNode*>(n);
      Expr(w->Object);
      // The With action records where its block ends through End.Marker, which is set after the
      // body.
      auto* a = E.With();
      a->End.Marker = E.NewMarker();
      Stmt(w->Stmt);
      E.SetMarker(a->End.Marker, false);
      return;
    }
    case TNodeKind::SetTarget: {
      auto* t = static_cast<TSetTargetNode*>(n);
      // SetTarget2 calls come in pairs. The body runs with the evaluated target, then an empty
      // target string switches back to the original timeline.
      Expr(t->Target);
      E.SetTarget2();
      Stmt(t->Stmt);
      PushText("");
      E.SetTarget2();
      return;
    }
    case TNodeKind::TryStmt: Try(static_cast<TTryStmtNode*>(n)); return;
    case TNodeKind::VarDeclList: VarDecls(static_cast<TVarDeclListNode*>(n)); return;
    case TNodeKind::FuncDef: {
      // Named definitions normally arrive here from Hoist. A definition with Name 0 leaves its
      // function value on the stack, which is popped.
      auto* f = static_cast<TFuncDefNode*>(n);
      Function(f, S.Text(f->Name));
      if (f->Name == 0) E.Pop();
      return;
    }
    case TNodeKind::Program: {
      auto* p = static_cast<TProgramNode*>(n);
      Hoist(p->Items);
      Stmts(p->Items);
      return;
    }
    case TNodeKind::InitClip: return;
    default:
      Discard(n);
      return;
  }
}

void TCodeGenerator::Loop(TLoopStmtNode* n) {
  // In a do-while (NfTestAtEnd) the loop enters by jumping over the test into the body, and the
  // body's end jumps back to the test, so continue re-runs the test. In a while loop the test sits
  // at the top, and the loop exits when the test fails.
  TSWFOffsetMarker* end = E.NewMarker();
  if (n->Flags & NfTestAtEnd) {
    TSWFOffsetMarker* body = E.NewMarker();
    TSWFOffsetMarker* cond = E.NewMarker();
    E.Jump(body);
    E.SetMarker(cond, true);
    Expr(n->Cond);
    E.Not();
    E.If(end);
    E.SetMarker(body, false);
    Targets.push_back({false, false, end, cond});
    if (n->Body) Stmt(n->Body);
    Targets.pop_back();
    E.Jump(cond);
    E.SetMarker(end, false);
    return;
  }
  TSWFOffsetMarker* top = E.SetMarker(nullptr, true);
  Expr(n->Cond);
  E.Not();
  E.If(end);
  Targets.push_back({false, false, end, top});
  if (n->Body) Stmt(n->Body);
  Targets.pop_back();
  E.Jump(top);
  E.SetMarker(end, false);
}

void TCodeGenerator::For(TForStmtNode* n) {
  // Layout: init, a jump to cond, the step, the cond test, the body, then a jump back to the step.
  // The step comes before the test, so the first pass skips it and continue runs it. Without a
  // step the first jump is not emitted.
  if (n->Init) {
    if (n->Init->Kind == TNodeKind::VarDeclList) VarDecls(static_cast<TVarDeclListNode*>(n->Init));
    else Discard(n->Init);
  }
  TSWFOffsetMarker* end = E.NewMarker();
  TSWFOffsetMarker* cond = E.NewMarker();
  TSWFOffsetMarker* step = E.NewMarker();
  if (n->Step) E.Jump(cond);
  E.SetMarker(step, true);
  if (n->Step) Discard(n->Step);
  E.SetMarker(cond, true);
  if (n->Cond) {
    Expr(n->Cond);
    E.Not();
    E.If(end);
  }
  Targets.push_back({false, false, end, step});
  if (n->Body) Stmt(n->Body);
  Targets.pop_back();
  E.Jump(step);
  E.SetMarker(end, false);
}

void TCodeGenerator::ForIn(TForInStmtNode* n) {
  // A temporary Name lvalue for the loop variable lets it resolve like any other name. Enumerate2
  // pushes a null and then the keys, and each pass takes one key until it meets the null.
  TLvalueNode var;
  var.Form = TLvalueNode::Name;
  TStrNode name(n->Var);
  var.NamePart = &name;
  var.Scope = n->Scope;
  TLvalue lv = Resolve(&var);
  // Inside a function, a loop variable declared with var that is not in a register is declared
  // local first.
  if (n->Declared && lv.Kind == TLv::Variable && Funcs.size() > 1) {
    PushStr(n->Var);
    E.DefineLocal2();
  }
  Expr(n->Object);
  E.Enumerate2();
  TSWFOffsetMarker* top = E.SetMarker(nullptr, true);
  TSWFOffsetMarker* end = E.NewMarker();
  // The key is duplicated and compared with null. On null the loop exits with the null still on
  // the stack for the code at end.
  E.PushDuplicate();
  E.PushNull();
  E.Equals2();
  E.If(end);
  if (lv.Kind == TLv::Register) {
    E.StoreRegister(uint8_t(lv.Register));
    E.Pop();
  } else if (lv.Kind == TLv::Member) {
    // a class member as the variable: store through a register
    E.StoreRegister(uint8_t(TempReg()));
    E.Pop();
    Parts(lv);
    E.PushRegister(uint8_t(TempReg()));
    Set(lv);
  } else {
    // After PushStr the name sits above the key, so StackSwap puts the name beneath the value for
    // SetVariable.
    PushStr(lv.Name);
    E.StackSwap();
    E.SetVariable();
  }
  Targets.push_back({false, true, end, top});
  if (n->Body) Stmt(n->Body);
  Targets.pop_back();
  E.Jump(top);
  // what a break left of the enumeration is popped up to its null
  E.SetMarker(end, true);
  // Each pass of this small loop consumes one leftover value and stops after consuming the null.
  // Both a normal exit and a break therefore leave the stack as it was before the enumeration.
  E.PushNull();
  E.Equals2();
  E.Not();
  E.If(end);
}

void TCodeGenerator::Switch(TSwitchStmtNode* n) {
  // The discriminant stays on the stack through all tests and bodies, duplicated for each
  // comparison, and is popped after end, which break also reaches. All tests come first, and the
  // first match jumps to its body marker. When nothing matches, control goes to default or to end.
  // Bodies follow in source order, so each falls through into the next. From version 6 the
  // comparison is strict.
  Expr(n->Expr);
  TSWFOffsetMarker* end = E.NewMarker();
  std::vector<TSWFOffsetMarker*> markers;
  TSWFOffsetMarker* def = nullptr;
  if (n->Cases)
    for (auto* c : n->Cases->Items) {
      markers.push_back(E.NewMarker());
      if (!c->Expr) {
        def = markers.back();
        continue;
      }
      E.PushDuplicate();
      Expr(c->Expr);
      if (Version >= 6) E.StrictEquals();
      else E.Equals2();
      E.If(markers.back());
    }
  E.Jump(def ? def : end);
  Targets.push_back({true, false, end, nullptr});
  if (n->Cases)
    for (size_t i = 0; i < n->Cases->Items.size(); ++i) {
      E.SetMarker(markers[i], false);
      if (n->Cases->Items[i]->Body) Stmt(n->Cases->Items[i]->Body);
    }
  Targets.pop_back();
  E.SetMarker(end, false);
  E.Pop();
}

void TCodeGenerator::Try(TTryStmtNode* n) {
  // Flags bit 1 marks a catch block and bit 2 a finally block. Bit 4 means the caught value goes
  // into CatchRegister instead of the variable named by CatchName.
  auto* t = E.Try();
  TCatchNode* c = n->Catch;
  bool typed = false;
  // If any clause has a type, all clauses go through TypedCatches with the error held in a
  // temporary register.
  for (auto* k : n->Catches) typed = typed || k->Type != 0;
  t->Flags = uint8_t((c ? 1 : 0) | (n->HasFinally ? 2 : 0));
  if (c && typed) {
    // the error waits in a register while its type picks the clause
    t->Flags |= 4;
    t->CatchRegister = uint8_t(TempReg());
  } else if (c) {
    TFunc& f = Funcs.back();
    if (f.Registers && c->Ident && c->Ident->Register > 0 && c->Ident->Owner == f.Scope) {
      t->Flags |= 4;
      t->CatchRegister = uint8_t(c->Ident->Register);
    } else {
      t->CatchName = S.Text(c->Name);
    }
  }
  t->TryEnd.Marker = E.NewMarker();
  if (c) t->CatchEnd.Marker = E.NewMarker();
  if (n->HasFinally) t->FinallyEnd.Marker = E.NewMarker();
  if (n->Body) Stmt(n->Body);
  // After the try body, a normal finish jumps over the catch code.
  if (c) E.Jump(t->CatchEnd.Marker);
  E.SetMarker(t->TryEnd.Marker, false);
  if (c && typed) {
    TypedCatches(n, t);
  } else if (c) {
    if (c->Body) Stmt(c->Body);
  }
  if (c) E.SetMarker(t->CatchEnd.Marker, false);
  if (n->HasFinally) {
    if (n->Finally) Stmt(n->Finally);
    E.SetMarker(t->FinallyEnd.Marker, false);
  }
}

// catch (e:A) {...} catch (e:B) {...} [catch (e) {...}]: the first clause
// whose type the error is an instance of runs; with no clause for it the
// error is thrown on.
void TCodeGenerator::TypedCatches(TTryStmtNode* n, TSWFActionTry* t) {
  const uint8_t reg = t->CatchRegister;
  std::vector<TSWFOffsetMarker*> bodies;
  TCatchNode* fallback = nullptr;
  // One test per typed clause, in source order. The error is pushed, then the type (found from the
  // global object when its class is known, otherwise by its written path), and InstanceOf decides
  // the jump.
  for (auto* k : n->Catches) {
    bodies.push_back(E.NewMarker());
    if (!k->Type) {
      fallback = k;
      break;  // clauses after an untyped one are never reached
    }
    E.PushRegister(reg);
    std::vector<int> parts;
    if (TClassInfo* cls = Ctx.Classes.FindClass(k->Type)) {
      UseClass(cls);
      ClassPathOf(cls, parts);
      PushClassPath(parts, true);
    } else {
      // a type the class path does not know: its dotted name as written
      DottedParts(S.Text(k->Type), parts);
      PushClassPath(parts, false);
    }
    E.InstanceOf();
    E.If(bodies.back());
  }
  // When no typed clause matched, control jumps to the untyped clause if there is one; otherwise
  // the error is thrown again from the register.
  if (fallback) {
    E.Jump(bodies.back());
  } else {
    E.PushRegister(reg);
    E.Throw();
  }
  TFunc& f = Funcs.back();
  // Clause bodies are laid out in order. Each body except the last jumps to CatchEnd, and the last
  // falls through to it.
  for (size_t i = 0; i < bodies.size(); ++i) {
    TCatchNode* k = n->Catches[i];
    E.SetMarker(bodies[i], false);
    SourceLine(k->Line);
    // the clause's variable takes the error
    if (f.Registers && k->Ident && k->Ident->Register > 0 && k->Ident->Owner == f.Scope) {
      E.PushRegister(reg);
      E.StoreRegister(uint8_t(k->Ident->Register));
      E.Pop();
    } else {
      // Inside a function the clause variable is declared local; at top level it is set as an
      // ordinary variable.
      PushStr(k->Name);
      E.PushRegister(reg);
      if (Funcs.size() > 1) E.DefineLocal();
      else E.SetVariable();
    }
    if (k->Body) Stmt(k->Body);
    if (i + 1 < bodies.size()) E.Jump(t->CatchEnd.Marker);
  }
}

void TCodeGenerator::VarDecls(TVarDeclListNode* n) {
  // Register locals compile only their initialisers, and a register local without one emits
  // nothing. Other names are declared with DefineLocal when they have a value and with
  // DefineLocal2 when they do not.
  TFunc& f = Funcs.back();
  for (auto* d : n->Items) {
    if (f.Registers && d->Ident && d->Ident->Register > 0 && d->Ident->Owner == f.Scope) {
      if (d->Init) {
        Expr(d->Init);
        E.StoreRegister(uint8_t(d->Ident->Register));
        E.Pop();
      }
      continue;
    }
    PushStr(d->Name);
    if (d->Init) {
      Expr(d->Init);
      E.DefineLocal();
    } else {
      E.DefineLocal2();
    }
  }
}

void TCodeGenerator::WaitForFrame(TWaitForFrameNode* n) {
  size_t before;
  TSWFAction* wait;
  // A literal frame uses the fixed-frame action with a zero-based frame, so frame 1 becomes 0 and
  // values outside 1 to 65536 become 0. Any other frame expression is evaluated for WaitForFrame2.
  if (n->Frame->Kind == TNodeKind::Number) {
    double v = static_cast<TNumberNode*>(n->Frame)->Value;
    E.WaitForFrame(uint16_t(v >= 1 && v <= 65536 ? v - 1 : 0), 0);
    wait = E.Last();
  } else {
    Expr(n->Frame);
    wait = Out.Add(std::make_unique<TSWFActionWaitForFrame2>());
  }
  before = Out.Count();
  Stmt(n->Stmt);
  // SkipCount is filled in after the body is compiled. It counts the emitted actions but not
  // entries whose ActionCode is 0xFF, and it must fit in 255. The action code of wait selects
  // which of the two action types gets the count.
  size_t count = 0;
  for (size_t i = before; i < Out.Count(); ++i)
    if (Out[i].ActionCode != 0xFF) ++count;
  if (count > 255) Fail(n, "ActionWaitForFrame: invalid SkipCount parameter.");
  if (wait->ActionCode == 0x8A) static_cast<TSWFActionWaitForFrame*>(wait)->SkipCount = uint8_t(count);
  else static_cast<TSWFActionWaitForFrame2*>(wait)->SkipCount = uint8_t(count);
}

void TCodeGenerator::Function(TFuncDefNode* f, std::string name) {
  // Compiles a function definition. From version 7 it becomes DefineFunction2 with registers when
  // the body has no nested function, with or eval; otherwise it becomes a plain DefineFunction.
  // The body gets its own TFunc on Funcs and an empty Targets, so break and continue inside it
  // cannot reach loops outside it. Both are restored afterwards.
  TBodyFacts facts = Survey(f);
  TIdentTable* scope = f->Scope;
  // a derived constructor without super(...) runs its base's first, as Flash compiles it
  bool addSuper = f == SuperlessCtor && !facts.SuperCall;
  if (addSuper) facts.Super = true;
  // Emits super() with no arguments before the body and discards its result.
  auto superCall = [&] {
    if (!addSuper) return;
    E.PushInt(0);
    if (int r = Preload(1)) E.PushRegister(uint8_t(r));
    else {
      PushStr(TStringTable::Super);
      E.GetVariable();
    }
    E.PushUndefined();
    E.CallMethod();
    E.Pop();
  };
  // a nested function, with or eval reach locals by name, so they stay out of registers
  bool registers = Version >= 7 && !facts.Nested && !facts.With && !facts.Eval;
  TFunc fn;
  fn.Scope = scope;
  fn.Registers = registers;
  if (registers) {
    if (facts.This) scope->MarkUsed(TIdentTable::UsesThis);
    if (facts.Super) scope->MarkUsed(TIdentTable::UsesSuper);
    if (facts.Arguments) scope->MarkUsed(TIdentTable::UsesArguments);
    // members reached through an implicit this
    if (!facts.This && scope->Parent && scope->Parent->Kind == TBaseIdentTable::ClassScope) {
      scope->MarkUsed(TIdentTable::UsesThis);
    }
    // After registers are assigned, NextRegister is the first free register. ObjReg and IdxReg
    // take the next two, or 0 when they would pass 254, which turns off the caching in Assign. For
    // example, next = 4 gives ObjReg 4, IdxReg 5 and a declared count of 6.
    scope->AssignRegisters();
    int next = scope->NextRegister;
    fn.ObjReg = next <= 254 ? next : 0;
    fn.IdxReg = next + 1 <= 254 ? next + 1 : 0;
    std::vector<TFunctionParam> params;
    if (f->Args)
      for (auto* a : f->Args->Items) {
        // Every parameter keeps its name; register 0 marks a parameter passed by name rather than
        // preloaded into a register.
        int r = a->Ident && a->Ident->Register > 0 ? a->Ident->Register : 0;
        params.push_back({uint8_t(r), r ? std::string() : S.Text(a->Name)});
        if (r) params.back().Name = S.Text(a->Name);
      }
    auto* d = E.DefineFunction2(name, params, uint8_t(std::min(255, next + 2)));
    uint16_t flags = 0;
    // Each of the three uses sets one bit of a pair: the first when the scope uses the value, the
    // second when it does not.
    flags |= scope->IsUsed(TIdentTable::UsesThis) ? 0x01 : 0x02;
    flags |= scope->IsUsed(TIdentTable::UsesArguments) ? 0x04 : 0x08;
    flags |= scope->IsUsed(TIdentTable::UsesSuper) ? 0x10 : 0x20;
    d->Flags = flags;
    d->End.Marker = E.NewMarker();
    NeededVersion = std::max(NeededVersion, 7);
    Funcs.push_back(fn);
    std::vector<TTarget> saved;
    saved.swap(Targets);
    superCall();
    if (f->Body) {
      Hoist(f->Body->Items);
      Stmts(f->Body->Items);
    }
    Targets.swap(saved);
    Funcs.pop_back();
    E.SetMarker(d->End.Marker, false);
    return;
  }
  std::vector<std::string> params;
  if (f->Args)
    for (auto* a : f->Args->Items) params.push_back(S.Text(a->Name));
  auto* d = E.DefineFunction(name, params);
  d->End.Marker = E.NewMarker();
  Funcs.push_back(fn);
  std::vector<TTarget> saved;
  saved.swap(Targets);
  superCall();
  if (f->Body) {
    Hoist(f->Body->Items);
    Stmts(f->Body->Items);
  }
  Targets.swap(saved);
  Funcs.pop_back();
  E.SetMarker(d->End.Marker, false);
}

// ---- classes

void TCodeGenerator::Class(TClassDefNode* cls) {
  // Entry point for one class or interface definition. Its line is recorded for error messages,
  // and sizes are checked after it is compiled.
  SourceLine(cls->Line);
  if (cls->Kind == TNodeKind::ClassImpl) ClassImpl(static_cast<TClassImplNode*>(cls));
  else Interface(static_cast<TClassIntfNode*>(cls));
  CheckSizes();
}

// The package chain of a class or interface into register 1, each package
// made when missing, then the test whether the class exists; the marker
// returned is where its code ends.
TSWFOffsetMarker* TCodeGenerator::PackageChain(const std::vector<int>& parts) {
  TSWFOffsetMarker* end = E.NewMarker();
  PushStr(TStringTable::Global);
  E.GetVariable();
  E.StoreRegister(1);
  // Register 1 walks down the packages. For a.b.C, member a of the global object is checked and
  // created as a new Object when missing, then register 1 moves to a, and the same is done for b.
  // StoreRegister leaves its value on the stack, and the next GetMember uses it as its object.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    TSWFOffsetMarker* have = E.NewMarker();
    PushStr(parts[i]);
    E.GetMember();
    // The double Not turns the member into a boolean that is true when the member exists.
    E.Not();
    E.Not();
    E.If(have);
    E.PushRegister(1);
    PushStr(parts[i]);
    E.PushInt(0);
    PushStr(TStringTable::Object);
    E.NewObject();
    E.SetMember();
    E.SetMarker(have, false);
    E.PushRegister(1);
    PushStr(parts[i]);
    E.GetMember();
    E.StoreRegister(1);
  }
  PushStr(parts.back());
  E.GetMember();
  E.Not();
  E.Not();
  // The final test jumps to end when the class already exists, so its definition runs only once.
  E.If(end);
  return end;
}

void TCodeGenerator::ClassImpl(TClassImplNode* c) {
  // Emits the runtime definition of a class. The constructor is stored under the last part of the
  // path in its package, followed by extends and implements. Static fields and methods go on the
  // constructor; instance initialisers, methods and getter/setter properties go on its prototype.
  // Register 1 holds the package, then the constructor, then the prototype.
  std::vector<int> parts;
  ClassPathOf(c->Info, parts);
  TSWFOffsetMarker* end = PackageChain(parts);
  // constructor
  TFuncDefNode* ctor = nullptr;
  std::vector<TFuncDefNode*> methods, statics;
  std::vector<TVarDeclListNode*> vars;
  if (c->Body)
    for (auto* m : c->Body->Items) {
      if (m->Kind == TNodeKind::FuncDef) {
        auto* f = static_cast<TFuncDefNode*>(m);
        // The constructor is the plain function whose name equals the class's short name; getters
        // and setters are never taken as the constructor.
        if (f->Name == c->Info->ShortName && f->FuncKind == TFuncDefNode::Plain) ctor = f;
        else if (f->Modifiers & ModStatic) statics.push_back(f);
        else methods.push_back(f);
      } else if (m->Kind == TNodeKind::VarDeclList) {
        vars.push_back(static_cast<TVarDeclListNode*>(m));
      }
    }
  // The package and class name are pushed beneath the constructor so that SetMember stores it.
  // StoreRegister(1) keeps the constructor in register 1 while its copy is stored.
  E.PushRegister(1);
  PushStr(parts.back());
  if (ctor) {
    // Only a derived class's explicit constructor is marked, so Function adds super() when the
    // body does not call it.
    if (c->Info->Base) SuperlessCtor = ctor;
    Function(ctor, "");
    SuperlessCtor = nullptr;
  } else {
    // before version 7 functions have no registers: plain DefineFunction
    TSWFOffsetMarker* ctorEnd = E.NewMarker();
    if (Version >= 7) {
      auto* d = E.DefineFunction2("", std::vector<TFunctionParam>{}, 1);
      d->Flags = 0x2A;
      d->End.Marker = ctorEnd;
      NeededVersion = std::max(NeededVersion, 7);
    } else {
      E.DefineFunction("", {})->End.Marker = ctorEnd;
    }
    // a derived class without a constructor still runs its base's
    if (c->Info->Base) {
      E.PushInt(0);
      PushStr(TStringTable::Super);
      E.GetVariable();
      E.PushUndefined();
      E.CallMethod();
      E.Pop();
    }
    E.SetMarker(ctorEnd, false);
  }
  E.StoreRegister(1);
  E.SetMember();
  if (c->Info->Base) {
    TClassInfo* base = Ctx.Classes.FindClass(c->Info->Base);
    E.PushRegister(1);
    std::vector<int> bp;
    if (base) {
      UseClass(base);
      ClassPathOf(base, bp);
    }
    PushClassPath(bp, true);
    E.Extends();
  }
  if (!c->Info->Interfaces.empty()) {
    for (int i : c->Info->Interfaces) {
      TClassInfo* in = Ctx.Classes.FindClass(i);
      std::vector<int> ip;
      if (in) {
        UseClass(in);
        ClassPathOf(in, ip);
      }
      PushClassPath(ip, true);
    }
    // ImplementsOp reads the interface objects, their count, and then the constructor on top.
    E.PushInt(int32_t(c->Info->Interfaces.size()));
    E.PushRegister(1);
    E.ImplementsOp();
  }
  // statics on the constructor
  for (auto* v : vars) {
    if (!(v->Modifiers & ModStatic)) continue;
    for (auto* d : v->Items)
      if (d->Init) {
        E.PushRegister(1);
        PushStr(d->Name);
        Expr(d->Init);
        E.SetMember();
      }
  }
  for (auto* f : statics) {
    E.PushRegister(1);
    PushStr(f->Name);
    Function(f, "");
    E.SetMember();
  }
  // Switches register 1 from the constructor to its prototype.
  E.PushRegister(1);
  PushStr(TStringTable::Prototype);
  E.GetMember();
  E.StoreRegister(1);
  E.Pop();
  // instance initialisers on the prototype
  for (auto* v : vars) {
    if (v->Modifiers & ModStatic) continue;
    for (auto* d : v->Items)
      if (d->Init) {
        E.PushRegister(1);
        PushStr(d->Name);
        Expr(d->Init);
        E.SetMember();
      }
  }
  struct TProp {
    int Getter = 0, Setter = 0;
  };
  // props maps each property name to the generated method names of its getter and setter.
  TIntDict<TProp> props(113);
  for (auto* f : methods) {
    E.PushRegister(1);
    int name = f->Name;
    if (f->FuncKind != TFuncDefNode::Plain) {
      // Getters and setters are stored as __get__name and __set__name methods and recorded for
      // their property.
      name = S.Id((f->FuncKind == TFuncDefNode::Getter ? "__get__" : "__set__") + S.Text(f->Name));
      TProp& p = props[f->Name];
      (f->FuncKind == TFuncDefNode::Getter ? p.Getter : p.Setter) = name;
    }
    PushStr(name);
    Function(f, "");
    E.SetMember();
  }
  // For each property, addProperty is called on the prototype with the name, getter and setter,
  // and a missing accessor is passed as null. Arguments are pushed last first, so the order is
  // setter, getter, name, then the count 3.
  props.ForEach([&](int key, const TProp& p) {
    for (int fn : {p.Setter, p.Getter}) {
      if (fn) {
        E.PushRegister(1);
        PushStr(fn);
        E.GetMember();
      } else {
        E.PushNull();
      }
    }
    PushStr(key);
    E.PushInt(3);
    E.PushRegister(1);
    PushText("addProperty");
    E.CallMethod();
    E.Pop();
  });
  E.SetMarker(end, false);
}

void TCodeGenerator::Interface(TClassIntfNode* c) {
  // An interface becomes an empty function that returns undefined, stored at its path in the same
  // way as a class. A base interface is recorded through ImplementsOp on it, not through Extends.
  std::vector<int> parts;
  ClassPathOf(c->Info, parts);
  TSWFOffsetMarker* end = PackageChain(parts);
  E.PushRegister(1);
  PushStr(parts.back());
  auto* d = E.DefineFunction("", {});
  d->End.Marker = E.NewMarker();
  E.PushUndefined();
  E.Return();
  E.SetMarker(d->End.Marker, false);
  E.StoreRegister(1);
  E.SetMember();
  if (c->Info->Base) {
    TClassInfo* base = Ctx.Classes.FindClass(c->Info->Base);
    std::vector<int> bp;
    if (base) {
      UseClass(base);
      ClassPathOf(base, bp);
    }
    E.PushRegister(1);
    E.PushInt(1);
    PushClassPath(bp, true);
    E.ImplementsOp();
  }
  E.SetMarker(end, false);
}

}  // namespace quorral
