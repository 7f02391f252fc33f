/*
 * Renders a parse tree as one line of S-expression text for tables of test cases. A private
 * TDumper walks the tree recursively, appends everything to its Out string, and looks up names and
 * string literals through a string table it holds by reference. DumpTree starts the walk at a
 * single node, and DumpProgram starts it at each element of a program's item list. Node handles
 * the absent node ("_") and the trailing ";" that marks an unused value, and leaves every other
 * case to Inner. Inner switches on the node kind and hands calls and function definitions to Call
 * and Func.
 */
#include "tests/compiler/tree_dump.h"

#include <cstdio>

namespace quorral::testing {

namespace {

class TDumper {
public:
  explicit TDumper(const TStringTable& s) : S(s) {}
  // The accumulated text; it is never cleared, so each dump needs a fresh dumper.
  std::string Out;

  // Appends the table text for the id as it stands, with no quoting or check of the id.
  void Str(int id) { Out += S.Text(id); }
  // Ids of zero or below mean no type annotation and print nothing; a positive id prints ":" and
  // the type name, giving "x:Number".
  void Type(int id) {
    if (id > 0) {
      Out += ':';
      Str(id);
    }
  }
  // Every item is preceded by a blank, so "(block" followed by two items gives "(block a b)", and
  // an empty list gives "(block)".
  void List(const TNodeList& items) {
    for (auto* n : items) {
      Out += ' ';
      Node(n);
    }
  }
  // Keeps the three clause positions of a for loop fixed by printing "_" for an absent part, as in
  // "(for _ _ _ (block))".
  void Opt(const TParseTreeNode* n) {
    if (n) Node(n);
    else Out += '_';
  }
  // Each set bit adds its word and a trailing blank, always in the order static, public, private,
  // ahead of "var" or "function".
  void Mods(uint8_t m) {
    if (m & ModStatic) Out += "static ";
    if (m & ModPublic) Out += "public ";
    if (m & ModPrivate) Out += "private ";
  }
  // Names operators that are words or longer than one character; a nullptr result tells the caller
  // to print the operator code as a single char instead.
  static const char* OpName(int op) {
    switch (op) {
      case OpAdd: return "add";
      case OpShl: return "<<";
      case OpShr: return ">>";
      case OpUShr: return ">>>";
      case OpGreaterEq: return ">=";
      case OpEq: return "==";
      case OpNe: return "!=";
      case OpStrictEq: return "===";
      case OpStrictNe: return "!==";
      case OpStrEq: return "eq";
      case OpStrNe: return "ne";
      case OpStrLess: return "lt";
      case OpStrGreaterEq: return "ge";
      case OpInstanceOf: return "instanceof";
      case OpAnd: return "&&";
      case OpOr: return "||";
      case OpNot: return "!";
      case OpDelete: return "delete";
      case OpTypeOf: return "typeof";
      case OpVoid: return "void";
      case OpMinus: return "neg";
      default: return nullptr;
    }
  }
  // The ";" goes after the node's full text, so an expression statement reads "(= x 1);".
  void Node(const TParseTreeNode* n) {
    if (!n) {
      Out += '_';
      return;
    }
    Inner(n);
    if (n->Flags & NfValueNotUsed) Out += ';';
  }
  // The callee forms are tried in order: an expression callee marked with "*", a computed member
  // "([] obj key)", a named member "(. obj name)", and otherwise a bare name. The arguments
  // follow, each after a blank, so f(1) gives "(call f 1)".
  void Call(const TFuncCallNode* c) {
    Out += (c->Flags & NfConstructor) ? "(new " : "(call ";
    if (c->Callee) {
      Out += '*';
      Node(c->Callee);
    } else if (c->NameExpr) {
      Out += "([] ";
      Node(c->Object);
      Out += ' ';
      Node(c->NameExpr);
      Out += ')';
    } else if (c->Object) {
      Out += "(. ";
      Node(c->Object);
      Out += ' ';
      Str(c->Name);
      Out += ')';
    } else {
      Str(c->Name);
    }
    if (c->Args) List(c->Args->Items);
    Out += ')';
  }
  // Prints modifiers, kind, optional name, the parameter list with types, the return type, then
  // the body items, e.g. "(function f (a:Number b):Void ...)". f->Args must be set, since its
  // items are read without a check. A declaration without a body ends in " ;".
  void Func(const TFuncDefNode* f) {
    Out += '(';
    Mods(f->Modifiers);
    Out += f->FuncKind == TFuncDefNode::Getter ? "get" : f->FuncKind == TFuncDefNode::Setter ? "set" : "function";
    if (f->Name) {
      Out += ' ';
      Str(f->Name);
    }
    Out += " (";
    bool first = true;
    for (auto* a : f->Args->Items) {
      if (!first) Out += ' ';
      first = false;
      Str(a->Name);
      Type(a->Type);
    }
    Out += ')';
    Type(f->ReturnType);
    if (f->NoBody) Out += " ;";
    else if (f->Body) List(f->Body->Items);
    Out += ')';
  }
  void Inner(const TParseTreeNode* n) {
    char buf[64];
    switch (n->Kind) {
      case TNodeKind::Number:
        // %.17g prints enough digits for the double to read back exactly, so 0.1 prints as
        // 0.10000000000000001. The 64-byte buffer is far more than that format can use.
        std::snprintf(buf, sizeof buf, "%.17g", static_cast<const TNumberNode*>(n)->Value);
        Out += buf;
        return;
      case TNodeKind::Str: {
        int id = static_cast<const TStrNode*>(n)->Id;
        // The reserved ids print as keywords; any other id is a string literal, printed between
        // double quotes with its text unchanged.
        if (id == TStrNode::Null) Out += "null";
        else if (id == TStrNode::Undefined) Out += "undefined";
        else if (id == TStrNode::True) Out += "true";
        else if (id == TStrNode::False) Out += "false";
        else {
          Out += '"';
          Str(id);
          Out += '"';
        }
        return;
      }
      case TNodeKind::Lvalue: {
        auto* l = static_cast<const TLvalueNode*>(n);
        switch (l->Form) {
          // In the Name and Member forms, NamePart is taken to be a string node and only its id is
          // printed.
          case TLvalueNode::Name: Str(static_cast<const TStrNode*>(l->NamePart)->Id); return;
          case TLvalueNode::Member:
            Out += "(. ";
            Node(l->Object);
            Out += ' ';
            Str(static_cast<const TStrNode*>(l->NamePart)->Id);
            Out += ')';
            return;
          case TLvalueNode::Index:
            Out += "([] ";
            Node(l->Object);
            Out += ' ';
            Node(l->NamePart);
            Out += ')';
            return;
          case TLvalueNode::Eval:
            Out += "(eval ";
            Node(l->NamePart);
            Out += ')';
            return;
          // A slash path prints its target text, its property text and the numeric property index.
          case TLvalueNode::SlashPath:
            Out += "(slash ";
            Str(l->SlashTarget);
            Out += ' ';
            Str(l->SlashProperty);
            Out += ' ' + std::to_string(l->PropIndex) + ')';
            return;
        }
        return;
      }
      case TNodeKind::Assign: {
        auto* a = static_cast<const TAssignNode*>(n);
        // Indexed by the assignment op code 1 to 12; slot 0 is never chosen, and any code outside
        // that range prints "?=".
        static const char* ops[] = {"", "=", "+=", "-=", "*=", "/=", "%=", "&=", "^=", "|=", "<<=", ">>=", ">>>="};
        // Increment and decrement carry no value operand; NfPostfix chooses "(post++ x)" over "(++
        // x)".
        if (a->Op == OpIncrement || a->Op == OpDecrement) {
          Out += (a->Flags & NfPostfix) ? "(post" : "(";
          Out += a->Op == OpIncrement ? "++ " : "-- ";
          Node(a->Target);
        } else {
          Out += '(';
          Out += (a->Op >= 1 && a->Op <= 12) ? ops[a->Op] : "?=";
          Out += ' ';
          Node(a->Target);
          Out += ' ';
          Node(a->Value);
        }
        Out += ')';
        return;
      }
      case TNodeKind::BinOp: {
        auto* b = static_cast<const TBinOpNode*>(n);
        Out += '(';
        // Codes below 256 are the operator's own character, such as '+'. Larger codes are looked
        // up by name, and an unnamed larger code is cut down to a char.
        if (b->Op < 256) Out += char(b->Op);
        else if (const char* name = OpName(b->Op)) Out += name;
        else Out += char(b->Op);
        Out += ' ';
        Node(b->Left);
        Out += ' ';
        Node(b->Right);
        Out += ')';
        return;
      }
      case TNodeKind::UnOp: {
        auto* u = static_cast<const TUnOpNode*>(n);
        Out += '(';
        // A unary operator is looked up by name first, so OpMinus prints "neg" and never "-".
        if (const char* name = OpName(u->Op)) Out += name;
        else Out += char(u->Op);
        Out += ' ';
        Node(u->Operand);
        Out += ')';
        return;
      }
      case TNodeKind::ExprList: {
        auto* l = static_cast<const TExprListNode*>(n);
        // Three forms share this node kind: an array literal "[ 1 2 ]", an object literal "{ a:1
        // }", and a comma list "(, a b)".
        if (l->Flags & NfArrayLiteral) {
          Out += "[";
          List(l->Items);
          Out += " ]";
        } else if (l->Flags & NfObjectLiteral) {
          Out += "{";
          for (auto* p : l->Items) {
            auto* pair = static_cast<const TPairNode*>(p);
            Out += ' ';
            // The key of each pair is a string node and prints unquoted.
            Str(static_cast<const TStrNode*>(pair->First)->Id);
            Out += ':';
            Node(pair->Second);
          }
          Out += " }";
        } else {
          Out += "(,";
          List(l->Items);
          Out += ')';
        }
        return;
      }
      case TNodeKind::FuncCall: Call(static_cast<const TFuncCallNode*>(n)); return;
      case TNodeKind::StmtList:
        Out += "(block";
        List(static_cast<const TStmtListNode*>(n)->Items);
        Out += ')';
        return;
      case TNodeKind::NullStmt: Out += "(null)"; return;
      case TNodeKind::ListingStmt:
        // The listing text is put between quotes as it stands.
        Out += "(listing \"" + static_cast<const TListingStmtNode*>(n)->Text + "\")";
        return;
      case TNodeKind::IfStmt: {
        auto* i = static_cast<const TIfStmtNode*>(n);
        Out += "(if ";
        Node(i->Cond);
        Out += ' ';
        Node(i->Then);
        if (i->Else) {
          Out += ' ';
          Node(i->Else);
        }
        Out += ')';
        return;
      }
      case TNodeKind::SwitchStmt: {
        auto* s = static_cast<const TSwitchStmtNode*>(n);
        Out += "(switch ";
        Node(s->Expr);
        if (s->Cases)
          for (auto* c : s->Cases->Items) {
            // A case without an expression is the default branch.
            if (c->Expr) {
              Out += " (case ";
              Node(c->Expr);
            } else {
              Out += " (default";
            }
            if (c->Body) List(c->Body->Items);
            Out += ')';
          }
        Out += ')';
        return;
      }
      case TNodeKind::WaitForFrame: {
        auto* w = static_cast<const TWaitForFrameNode*>(n);
        Out += "(ifFrameLoaded ";
        Node(w->Frame);
        Out += ' ';
        Node(w->Stmt);
        Out += ')';
        return;
      }
      case TNodeKind::LoopStmt: {
        auto* l = static_cast<const TLoopStmtNode*>(n);
        // With the test at the end the body prints before the condition, following the order of a
        // do-while in the source.
        if (l->Flags & NfTestAtEnd) {
          Out += "(do ";
          Node(l->Body);
          Out += ' ';
          Node(l->Cond);
        } else {
          Out += "(while ";
          Node(l->Cond);
          Out += ' ';
          Node(l->Body);
        }
        Out += ')';
        return;
      }
      case TNodeKind::ForStmt: {
        auto* f = static_cast<const TForStmtNode*>(n);
        Out += "(for ";
        Opt(f->Init);
        Out += ' ';
        Opt(f->Cond);
        Out += ' ';
        Opt(f->Step);
        Out += ' ';
        Node(f->Body);
        Out += ')';
        return;
      }
      case TNodeKind::ForInStmt: {
        auto* f = static_cast<const TForInStmtNode*>(n);
        // Declared marks a loop variable declared with var in the loop header.
        Out += f->Declared ? "(for-in var " : "(for-in ";
        Str(f->Var);
        Out += ' ';
        Node(f->Object);
        Out += ' ';
        Node(f->Body);
        Out += ')';
        return;
      }
      case TNodeKind::BreakStmt: Out += "(break)"; return;
      case TNodeKind::ContinueStmt: Out += "(continue)"; return;
      case TNodeKind::ReturnStmt:
        Out += "(return";
        if (auto* e = static_cast<const TReturnStmtNode*>(n)->Expr) {
          Out += ' ';
          Node(e);
        }
        Out += ')';
        return;
      case TNodeKind::ThrowStmt:
        Out += "(throw ";
        Node(static_cast<const TThrowStmtNode*>(n)->Expr);
        Out += ')';
        return;
      case TNodeKind::WithStmt:
      case TNodeKind::SetTarget: {
        // with and tellTarget share one layout: the object or target first, then the statement.
        bool with = n->Kind == TNodeKind::WithStmt;
        Out += with ? "(with " : "(tellTarget ";
        Node(with ? static_cast<const TWithStmtNode*>(n)->Object : static_cast<const TSetTargetNode*>(n)->Target);
        Out += ' ';
        Node(with ? static_cast<const TWithStmtNode*>(n)->Stmt : static_cast<const TSetTargetNode*>(n)->Stmt);
        Out += ')';
        return;
      }
      case TNodeKind::TryStmt: {
        auto* t = static_cast<const TTryStmtNode*>(n);
        Out += "(try ";
        Node(t->Body);
        for (auto* c : t->Catches) {
          Out += " (catch ";
          Str(c->Name);
          Type(c->Type);
          if (c->Body) List(c->Body->Items);
          Out += ')';
        }
        // HasFinally is checked apart from the Finally pointer, so a finally clause with no
        // statements still prints "(finally)".
        if (t->HasFinally) {
          Out += " (finally";
          if (t->Finally) List(t->Finally->Items);
          Out += ')';
        }
        Out += ')';
        return;
      }
      case TNodeKind::VarDeclList: {
        auto* v = static_cast<const TVarDeclListNode*>(n);
        Out += '(';
        Mods(v->Modifiers);
        Out += "var";
        for (auto* d : v->Items) {
          Out += ' ';
          Str(d->Name);
          Type(d->Type);
          if (d->Init) {
            Out += '=';
            Node(d->Init);
          }
        }
        Out += ')';
        return;
      }
      case TNodeKind::FuncDef: Func(static_cast<const TFuncDefNode*>(n)); return;
      case TNodeKind::Program: {
        auto* p = static_cast<const TProgramNode*>(n);
        // A program carrying events is a handler. The clip, key press and button kinds each get
        // their own head, and every event may add a quoted second part, as in "(on
        // (keyPress:\"a\") ...)".
        if (p->Events) {
          auto* ev = p->Events;
          Out += ev->HandlerKind == TEventListNode::Clip ? "(onClipEvent (" : ev->HandlerKind == TEventListNode::KeyPress ? "(onKey (" : "(on (";
          bool first = true;
          for (auto* e : ev->Items) {
            if (!first) Out += ' ';
            first = false;
            Str(static_cast<const TStrNode*>(e->First)->Id);
            if (e->Second) {
              Out += ":\"";
              Str(static_cast<const TStrNode*>(e->Second)->Id);
              Out += '"';
            }
          }
          Out += ')';
        } else {
          Out += "(program";
        }
        List(p->Items);
        Out += ')';
        return;
      }
      case TNodeKind::InitClip: {
        auto* i = static_cast<const TInitClipNode*>(n);
        Out += "(initclip " + std::to_string(i->Order);
        List(i->Body->Items);
        Out += ')';
        return;
      }
      case TNodeKind::ClassImpl: {
        auto* c = static_cast<const TClassImplNode*>(n);
        Out += "(class ";
        if (c->ClassFlags & 4) Out += "dynamic ";
        if (c->ClassFlags & 8) Out += "intrinsic ";
        Str(c->Info->Name);
        // Whether a base is printed depends on the node's Base field, but the name printed comes
        // from the class info.
        if (c->Base) {
          Out += " extends ";
          Str(c->Info->Base);
        }
        if (c->Interfaces) {
          Out += " implements";
          for (auto* i : c->Interfaces->Items) {
            Out += ' ';
            Str(i->FullId);
          }
        }
        List(c->Body->Items);
        Out += ')';
        return;
      }
      case TNodeKind::ClassIntf: {
        auto* c = static_cast<const TClassIntfNode*>(n);
        Out += "(interface ";
        Str(c->Info->Name);
        if (c->Base) {
          Out += " extends ";
          Str(c->Info->Base);
        }
        Out += ')';
        return;
      }
      case TNodeKind::Import: {
        auto* i = static_cast<const TImportNode*>(n);
        Out += "(import ";
        Str(i->Name->FullId);
        // A wildcard import prints as the package name followed by ".*".
        if (i->Wildcard) Out += ".*";
        Out += ')';
        return;
      }
      // Any kind not handled above prints "(?)".
      default:
        Out += "(?)";
        return;
    }
  }

private:
  const TStringTable& S;
};

}  // namespace

// A null node dumps as "_".
std::string DumpTree(const TStringTable& strings, const TParseTreeNode* node) {
  TDumper d(strings);
  d.Node(node);
  return d.Out;
}

// The program wrapper itself is not printed, only its items, separated by single blanks with no
// leading blank; root must not be null.
std::string DumpProgram(const TStringTable& strings, const TProgramNode* root) {
  TDumper d(strings);
  bool first = true;
  for (auto* n : root->Items) {
    if (!first) d.Out += ' ';
    first = false;
    d.Node(n);
  }
  return d.Out;
}

}  // namespace quorral::testing
