// The parser: tree shapes for the grammar and its additions (as a compact
// dump), error messages with line and column, nesting limits, and the order
// in which names, scopes and classes are registered.
#include <gtest/gtest.h>

#include <string>

#include "compiler/context.h"
#include "tests/compiler/tree_dump.h"

using namespace quorral;

namespace {

// Returns either the compact tree dump or the compile error with an "error: " prefix, so a single
// expected string can check either outcome.
std::string Dump(std::string_view source) {
  TParseContext ctx;
  try {
    auto& u = ctx.Parse(source);
    return quorral::testing::DumpProgram(ctx.Strings, u.Root);
  } catch (const EActionCompileError& e) {
    return std::string("error: ") + e.what();
  }
}

// Returns only the error message, or "no error" when parsing succeeds; the tree is not looked at.
std::string Error(std::string_view source) {
  TParseContext ctx;
  try {
    ctx.Parse(source);
  } catch (const EActionCompileError& e) {
    return e.what();
  }
  return "no error";
}

struct TCase {
  const char* Source;
  const char* Expected;
};

// Each failing case streams its source after the comparison, so the report shows which input
// broke.
void Check(const TCase* begin, const TCase* end) {
  for (const TCase* c = begin; c != end; ++c) EXPECT_EQ(Dump(c->Source), c->Expected) << c->Source;
}
// Works on any C array, because std::begin and std::end take the bounds from the array's type.
#define CHECK_TABLE(t) Check(std::begin(t), std::end(t))

TEST(Parser, Expressions) {
  // In the dump, a "*" before a callee or a new target marks a computed expression: a call result,
  // a parenthesised expression or a function expression. Plain names, member paths and index
  // expressions print with no star.
  const TCase cases[] = {
      {"x = 1 + 2 * 3;", "(= x (+ 1 (* 2 3)));"},
      {"a = b = c;", "(= a (= b c));"},
      {"a += b -= 2;", "(+= a (-= b 2));"},
      {"x = a - b - c;", "(= x (- (- a b) c));"},
      // > and gt, <= and le swap their operands
      {"a > b;", "(< b a);"},
      {"a <= b;", "(>= b a);"},
      {"a >= b;", "(>= a b);"},
      {"a gt b;", "(lt b a);"},
      {"a le b;", "(ge b a);"},
      {"a ge b; a lt b;", "(ge a b); (lt a b);"},
      // lt sits with == on one level, grouped from the left
      {"a lt b == c;", "(== (lt a b) c);"},
      {"a == b lt c;", "(lt (== a b) c);"},
      {"a < b == c instanceof d;", "(== (< a b) (instanceof c d));"},
      {"a <> b;", "(!= a b);"},
      {"a || b && c | d ^ e & f;", "(|| a (&& b (| c (^ d (& e f)))));"},
      {"a or b and c;", "(|| a (&& b c));"},
      {"a << 1 + 2 >>> 3;", "(>>> (<< a (+ 1 2)) 3);"},
      {"a add b + c;", "(+ (add a b) c);"},
      {"x = c ? a : b ? d : e;", "(= x (if c a (if b d e)));"},
      {"-a; !b; not c; ~d; delete e.f; typeof g; void 0;",
       "(neg a); (! b); (! c); (~ d); (delete (. e f)); (typeof g); (void 0);"},
      {"- - -x;", "(neg (neg (neg x)));"},
      {"++a; --b.c; a++; b[1]--;", "(++ a); (-- (. b c)); (post++ a); (post-- ([] b 1));"},
      {"x = a++ + ++b;", "(= x (+ (post++ a) (++ b)));"},
      {"a, b = 1, c;", "(, a (= b 1) c);"},
      {"f(); o.m(1, 2); a[i](); f()(); (g)(x);",
       "(call f); (call (. o m) 1 2); (call ([] a i)); (call *(call f)); (call *g x);"},
      {"a.b.c = d[e][f];", "(= (. (. a b) c) ([] ([] d e) f));"},
      {"x = eval('a' + i); eval(s).y = 1;", "(= x (eval (+ \"a\" i))); (= (. (eval s) y) 1);"},
      {"x = [1, [2], []]; y = {a: 1, 'b c': [], 3: x};",
       "(= x [ 1 [ 2 ] [ ] ]); (= y { a:1 b c:[ ] 3:x });"},
      {"x = null; y = undefined; z = true != false;", "(= x null); (= y undefined); (= z (!= true false));"},
      {"x = 0xFFFFFFFF; y = 1.5; z = .5;", "(= x 4294967295); (= y 1.5); (= z 0.5);"},
      // new on names, paths and indexes, with or without arguments
      {"new X(); x = new a.b.C; y = new constructors[i](1); z = new X().m();",
       "(new X); (= x (new (. (. a b) C))); (= y (new ([] constructors i) 1)); (= z (call (. (new X) m)));"},
      {"x = new (f())(1);", "(= x (new *(call f) 1));"},
      // function expressions wherever a value may stand
      {"f(function () { return 1; }, function (a:Number):Void {});",
       "(call f (function () (return 1)) (function (a:Number):Void));"},
      {"x = c ? function () {} : null; o = {h: function () {}};",
       "(= x (if c (function ()) null)); (= o { h:(function ()) });"},
      {"x = function () {} ();", "(= x (call *(function ())));"},
  };
  // Every row goes through the shared Dump, so a parse error shows up as a mismatch that begins
  // with "error:".
  CHECK_TABLE(cases);
}

// Word operators and keywords name members after ".", and the binary word
// operators (add, eq, ...) are names where an operand or a declared name stands.
TEST(Parser, KeywordNamedMembers) {
  // The keywords here (add, delete, class, new, eq, eval, not, default, or) must work as member
  // names, object keys and class member names. Plain "add" and "lt" parse as ordinary names.
  const TCase cases[] = {
      {"list.add(x); o.delete(); a.class = 1; x = b.new + c.eq;",
       "(call (. list add) x); (call (. o delete)); (= (. a class) 1); (= x (+ (. b new) (. c eq)));"},
      {"o.eval(s); x.not; y = {default: 1, add: 2};",
       "(call (. o eval) s); (. x not); (= y { default:1 add:2 });"},
      {"class L { function add(x) {} var or; }", "(class L (function add (x)) (var or))"},
      {"add(1); x = lt + 1;", "(call add 1); (= x (+ lt 1));"},
  };
  // Each row is checked by dump, as in the other tables.
  CHECK_TABLE(cases);
}

TEST(Parser, Statements) {
  // ";" and "{}" both dump as (null), while "{ a: 1 };" is an object literal statement, not a
  // block. The for-in dump shows no declared type, and "//#" lines become listing nodes.
  const TCase cases[] = {
      {";", "(null)"},
      {"{}", "(null)"},
      {"{ a; b; }", "(block a; b;)"},
      {"{ a: 1 };", "{ a:1 };"},
      {"var a, b:Number = 1, c = function () {};",
       "(var a b:Number=1 c=(function ()))"},
      {"var t:flash.geom.Point;", "(var t:flash.geom.Point)"},
      {"if (a) b; else if (c) d; else e;", "(if a b; (if c d; e;))"},
      {"if (a) if (b) c; else d;", "(if a (if b c; d;))"},
      {"switch (x) { case 1: a; case 2: case 3: b; break; default: c; }",
       "(switch x (case 1 a;) (case 2) (case 3 b; (break)) (default c;))"},
      {"switch (x) {}", "(switch x)"},
      {"while (a) b++;", "(while a (post++ b);)"},
      {"do { a; } while (b);", "(do (block a;) b)"},
      {"for (;;) break;", "(for _ _ _ (break))"},
      {"for (var i = 0, j; i < n; i++) continue;", "(for (var i=0 j) (< i n) (post++ i) (continue))"},
      {"for (i = 0; i < n; ++i) {}", "(for (= i 0); (< i n) (++ i) (null))"},
      {"for (var k in o) f(k); for (k in o.p) {}", "(for-in var k o (call f k);) (for-in k (. o p) (null))"},
      {"for (var k:a.T in o) {} for (var i:Number = 0; i < 2; i++) {}",
       "(for-in var k o (null)) (for (var i:Number=0) (< i 2) (post++ i) (null))"},
      {"return; return a, b;", "(return) (return (, a b))"},
      {"with (o) x = 1; tellTarget ('/a') play();", "(with o (= x 1);) (tellTarget \"/a\" (call play);)"},
      {"try { a; } catch (e:Error) { b; } finally { c; }", "(try (block a;) (catch e:Error b;) (finally c;))"},
      {"try {} catch (e) {}", "(try (null) (catch e))"},
      {"try { a; } catch (e:TypeError) { b; } catch (e) { c; }", "(try (block a;) (catch e:TypeError b;) (catch e c;))"},
      {"try { a; } finally {}", "(try (block a;) (finally))"},
      {"throw new Error('x');", "(throw (new Error \"x\"))"},
      {"ifFrameLoaded (5) gotoAndPlay(2);", "(ifFrameLoaded 5 (call gotoAndPlay 2);)"},
      {"//# note\nx;", "(listing \" note\") x;"},
      {"function f(a, b:String):Number { return a; }", "(function f (a b:String):Number (return a))"},
      {"function f() { function g() {}; var x; }", "(function f () (function g ()) (var x))"},
      {"function get() {}", "(function get ())"},
  };
  // Statements at top level print one after another with no separator beyond a space.
  CHECK_TABLE(cases);
}

// No semicolon is needed where a line break, "}" or the end of input ends the statement.
TEST(Parser, StatementsEndAtLineBreaks) {
  // "a\n++b" puts the ++ onto b as a prefix, not onto a as a postfix, because the line break ends
  // the first statement.
  const TCase cases[] = {
      {"trace('x')\ntrace('y')", "(call trace \"x\"); (call trace \"y\");"},
      {"function f() { return 1 }", "(function f () (return 1))"},
      {"if (a) return\nelse return\nswitch (x) { case 1: return\ndefault: return }",
       "(if a (return) (return)) (switch x (case 1 (return)) (default (return)))"},
      {"var a = 1\nvar b\nx++\n++y", "(var a=1) (var b) (post++ x); (++ y);"},
      {"a\n++b", "a; (++ b);"},
      {"do x++\nwhile (x < 3)\nbreak", "(do (post++ x); (< x 3)) (break)"},
      {"import a.b.*\nimport c.D x = 1", "(import a.b.*) (import c.D) (= x 1);"},
  };
  CHECK_TABLE(cases);
  // For a plain parse error, "pos" is one past the end of the offending token, counted from 1. In
  // "a b", b ends at byte 3, so pos is 4.
  EXPECT_EQ(Error("a b"), "Parse Error in line: 1 pos: 4");
  // After a wildcard import, a name on the same line is an error, even though the table above lets
  // "import c.D x = 1" through.
  EXPECT_EQ(Error("import a.b.* x"), "Parse Error in line: 1 pos: 15");
}

// A handler whose events include keyPress dumps as onKey, with the key string joined to its event
// by a colon.
TEST(Parser, HandlersAndInitClip) {
  const TCase cases[] = {
      {"on (release, press) { play(); }", "(on (release press) (call play);)"},
      {"on (keyPress \"<Left>\") { prevFrame(); }", "(onKey (keyPress:\"<Left>\") (call prevFrame);)"},
      {"on (release, keyPress \"<Enter>\") {}", "(on (release keyPress:\"<Enter>\"))"},
      {"onClipEvent (data) { x = 1; } onClipEvent (load) {}", "(onClipEvent (data) (= x 1);) (onClipEvent (load))"},
      {"onClipEvent (enterFrame, mouseUp) { function f() {} }", "(onClipEvent (enterFrame mouseUp) (function f ()))"},
      {"#initclip 2\nObject.registerClass('a', A);\n#endinitclip\nx;",
       "(initclip 2 (call (. Object registerClass) \"a\" A);) x;"},
  };
  CHECK_TABLE(cases);
  EXPECT_EQ(Error("#initclip\nx;\n"), "Parse Error in line: 3 pos: 1");
  // An #initclip inside a function body is rejected just past the directive word: the nine
  // characters of "#initclip" end at byte 9, so pos is 10.
  EXPECT_EQ(Error("function f() {\n#initclip\n}\n#endinitclip"), "Parse Error in line: 2 pos: 10");
}

TEST(Parser, ClassesInterfacesImports) {
  // Interface member declarations do not appear in the dump. A bodiless class method followed by a
  // stray ";" keeps that ";" in its node.
  const TCase cases[] = {
      {"class A {}", "(class A)"},
      {"dynamic intrinsic class a.b.C extends D implements E, f.G { }",
       "(class dynamic intrinsic a.b.C extends D implements E f.G)"},
      {"class A extends B { var x:Number = 0; static private var y; public static function f(a):Void {} "
       "function get p():Number { return 1; } function set p(v:Number):Void {} private function g();; }",
       "(class A extends B (var x:Number=0) (static private var y) (static public function f (a):Void) "
       "(get p ():Number (return 1)) (set p (v:Number):Void) (private function g () ;))"},
      {"class A { var f = function () {}; var g; }", "(class A (var f=(function ())) (var g))"},
      {"interface I extends J { function f(a:Number):Void; public function g(); }", "(interface I extends J)"},
      {"interface I {}", "(interface I)"},
      {"import a.b.C; import a.b.*;", "(import a.b.C) (import a.b.*)"},
  };
  CHECK_TABLE(cases);
}

TEST(Parser, ErrorsNameLineAndColumn) {
  // Row by row the same rule holds: in "x = 0x123456789;" the number is too large, and it ends at
  // byte 15, so pos is 16. An unterminated string instead names the 1-based column of its opening
  // quote: byte 4, so pos 5.
  const TCase cases[] = {
      {"x = ;", "Parse Error in line: 1 pos: 6"},
      {"x = 1;\ny = (2 +;", "Parse Error in line: 2 pos: 10"},
      {"x = 09;", "Parse Error in line: 1 pos: 7"},
      {"x = 0x123456789;", "Parse Error in line: 1 pos: 16"},
      {"if (a) {\n  b;\n", "Parse Error in line: 3 pos: 1"},
      {"f(a b);", "Parse Error in line: 1 pos: 6"},
      {"1 = 2;", "Parse Error in line: 1 pos: 4"},
      {"f()++;", "Parse Error in line: 1 pos: 6"},
      {"class A { x = 1; }", "Parse Error in line: 1 pos: 12"},
      {"function get (x) {}", "Parse Error in line: 1 pos: 15"},
      {"try { a; }", "Parse Error in line: 1 pos: 11"},
      {"x = \"abc", "Unterminated string in line: 1 pos: 5"},
      {"x = 1;\n#include \"nowhere.as\"", "Include file \"nowhere.as\" not found."},
      {"x = 1; #include \"a.as\"", "Parse Error in line: 1 pos: 9"},
      {"x = @;", "Parse Error in line: 1 pos: 6"},
      {"x = a\x01;", "Parse Error in line: 1 pos: 7"},
  };
  // Each row expects an exact message, line and column included.
  for (auto& c : cases) EXPECT_EQ(Error(c.Source), c.Expected) << c.Source;
}

// Depth is bounded; length is not.
TEST(Parser, DeepNestingFailsAtTheLimitLongInputParses) {
  // 100000 levels are more than the nesting limit allows for every construct listed, so each one
  // must end in an ordinary parse error and not crash.
  const int n = 100000;
  struct TDeep {
    std::string Open, Middle, Close;
  };
  const TDeep deep[] = {
      {"x = ", "(", ")"},  {"x = ", "[", "]"}, {"", "{", "}"}, {"x = ", "-", ""},
      {"", "function f() {", "}"}, {"x = ", "function () {", "}"}, {"x = ", "a = ", ""},
      {"", "if (a) ", ""}, {"x = ", "new ", ""}, {"", "while (a) ", ""}, {"x = ", "{a:", "}"},
  };
  for (auto& d : deep) {
    std::string src = d.Open;
    for (int i = 0; i < n; ++i) src += d.Middle;
    src += "1";
    for (int i = 0; i < n; ++i) src += d.Close;
    std::string e = Error(src);
    // rfind with a start of 0 is a starts-with test. Only the prefix is pinned, so the column
    // where the limit is hit may change.
    EXPECT_EQ(e.rfind("Parse Error in line: 1 pos: ", 0), 0u) << d.Middle << ": " << e;
  }
  // A flat chain of 100000 "+" terms is wide, not deep, and must parse.
  std::string sum = "x = 1";
  for (int i = 0; i < n; ++i) sum += " + 1";
  EXPECT_EQ(Error(sum), "no error");
  // A ladder of 10000 else-if links must still parse, even though each else-if nests an if in the
  // dump.
  std::string ladder = "if (a) b;";
  for (int i = 0; i < 10000; ++i) ladder += " else if (a) b;";
  ladder += " else c;";
  EXPECT_EQ(Error(ladder), "no error");
  std::string many;
  for (int i = 0; i < n; ++i) many += "x = 1;\n";
  EXPECT_EQ(Error(many), "no error");
  // 100000 chained member, index and call suffixes also parse, so suffix chains are held to no
  // limit at this size.
  std::string calls = "x";
  for (int i = 0; i < n; ++i) calls += ".a[1]()";
  EXPECT_EQ(Error(calls), "no error");
}

// Names are registered and scopes opened in the order the code generator relies on.
TEST(Parser, ScopesAndRegistration) {
  // A single parse fills the program scope, the function scope and the class table. The checks
  // below read them in the order they were made.
  TParseContext ctx;
  auto& u = ctx.Parse(
      "var g;\n"
      "function f(a, b) { var c; var a; return function (d) { var e; }; }\n"
      "class p.Q extends R { var m; static function s() {} function get v() { return m; } }\n");
  auto& items = u.Root->Items;
  ASSERT_EQ(items.size(), 3u);
  TIdentTable* program = u.Root->Scope;
  ASSERT_EQ(program->Entries().size(), 2u);  // g and f
  EXPECT_EQ(program->Entries()[1]->Kind, TIdentKind::Function);
  // Items keep source order, so item 1 is the function f.
  auto* f = static_cast<TFuncDefNode*>(items[1]);
  EXPECT_EQ(f->Scope->Parent, program);
  EXPECT_EQ(f->Ident, program->Entries()[1].get());
  // parameters first, then the locals in order, a redeclared name twice
  std::vector<std::string> names;
  for (auto& e : f->Scope->Entries()) names.push_back(ctx.Strings.Text(e->Name));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "a"}));
  // Registers are given after parsing. The redeclared "a" takes the same register as the parameter
  // "a" declared before it.
  f->Scope->AssignRegisters();
  EXPECT_EQ(f->Scope->Entries()[3]->Register, f->Scope->Entries()[0]->Register);
  // the class is known with its dotted name, its members in its own table
  TClassInfo* q = ctx.Classes.FindClass(ctx.Strings.Id("p.Q"));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(ctx.Strings.Text(q->Base), "R");
  EXPECT_EQ(q->Members->Entries().size(), 3u);
  // Entry 1 is s, declared static with no other modifier; entry 2 is the getter v.
  EXPECT_EQ(q->Members->Entries()[1]->Modifiers, ModStatic);
  EXPECT_EQ(q->Members->Entries()[2]->Kind, TIdentKind::Accessor);
  auto* cls = static_cast<TClassImplNode*>(items[2]);
  EXPECT_EQ(cls->Info, q);
  auto* getter = static_cast<TFuncDefNode*>(cls->Body->Items[2]);
  EXPECT_TRUE(getter->Flags & NfGetter);
  // the getter's body resolves m through the class's members
  auto* ret = static_cast<TReturnStmtNode*>(getter->Body->Items[0]);
  auto* m = static_cast<TLvalueNode*>(ret->Expr);
  // A name in a method body reaches the class's member table only when LookupMembers is passed
  // along with LookupParents.
  EXPECT_EQ(m->Scope->Lookup(ctx.Strings.Id("m"), LookupParents | LookupMembers), q->Members->Entries()[0].get());
}

TEST(Parser, CallPositionsAreAfterTheParenthesis) {
  TParseContext ctx;
  auto& u = ctx.Parse("x = 1;\n  foo (1);\n");
  auto* call = static_cast<TFuncCallNode*>(u.Root->Items[1]);
  ASSERT_EQ(call->Kind, TNodeKind::FuncCall);
  EXPECT_EQ(call->Pos->SrcLine, 2);
  // In "  foo (1);" the "(" sits at byte 6 from the line start. Column 7 is just past it, on the
  // same scale as the error positions.
  EXPECT_EQ(call->Pos->Column, 7);
  EXPECT_EQ(call->Line, 2);
}

TEST(Parser, TwoContextsNeverMeet) {
  TParseContext a, b;
  a.Parse("class A {}");
  b.Parse("x = 1;");
  // Find is checked before any Id call, because Id would intern the name into b's table.
  EXPECT_EQ(b.Strings.Find("A"), -1);
  EXPECT_NE(a.Classes.FindClass(a.Strings.Id("A")), nullptr);
  EXPECT_EQ(b.Classes.FindClass(b.Strings.Id("A")), nullptr);
}

TEST(Parser, ImportsMakeShortNames) {
  TParseContext ctx;
  // Classes must be declared before the parse, because imports are resolved against the class
  // table as it stands.
  ctx.Classes.DeclareClass(ctx.Strings.Id("a.b.C"));
  ctx.Classes.DeclareClass(ctx.Strings.Id("a.b.D"));
  ctx.Classes.DeclareClass(ctx.Strings.Id("a.b.sub.E"));
  ctx.Parse("import a.b.C;");
  EXPECT_EQ(ctx.Classes.FindClass(ctx.Strings.Id("C")), ctx.Classes.FindClass(ctx.Strings.Id("a.b.C")));
  EXPECT_EQ(ctx.Classes.FindClass(ctx.Strings.Id("D")), nullptr);
  // A wildcard adds short names only for classes directly in a.b. a.b.sub.E gets none.
  ctx.Parse("import a.b.*;");
  EXPECT_NE(ctx.Classes.FindClass(ctx.Strings.Id("D")), nullptr);
  EXPECT_EQ(ctx.Classes.FindClass(ctx.Strings.Id("E")), nullptr);
}

}  // namespace

namespace {

TEST(Parser, SlashPathsWithTheOption) {
  TParseContext ctx;
  // Slash paths are parsed only when the scanner option is set. ":y" dumps with an empty path.
  ctx.Options.Scanner.SlashSyntax = true;
  auto& u = ctx.Parse("/a/b:_X = c:d; :y++;");
  EXPECT_EQ(quorral::testing::DumpProgram(ctx.Strings, u.Root),
            "(= (slash /a/b _X 0) (slash c d -1)); (post++ (slash  y -1));");
}

}  // namespace
