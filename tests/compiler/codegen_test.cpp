// Code shapes of compiled ActionScript on a compact disassembly, the errors
// generation reports, and inputs that must not exhaust the stack.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <variant>

#include "compiler/compile.h"
#include "swf/registry.h"
#include "tests/compiler/temp_folder.h"

using namespace quorral;

namespace {

// One word per action: its name, push values in parentheses ("s:" strings,
// "r:" registers, "c:" pool entries), "L" for a marker.
std::string Compact(const TSWFActionList& list) {
  // Each action adds one space-separated word, so the empty string stands for an empty list and
  // the "1;" shape expects exactly "".
  std::string out;
  for (auto& a : list.Items) {
    if (!out.empty()) out += ' ';
    // Markers print as a bare "L" and skip the name lookup and operand printing below, so a marker
    // never shows operands.
    if (a->ActionCode == 0xFF) {
      out += 'L';
      continue;
    }
    out += ActionName(a->ActionCode);
    // Push values are joined by commas with no spaces. For example, integer 1, integer 1 and pool
    // entry 0 print as "Push(1,1,c:0)", the form the kShapes strings use.
    if (a->ActionCode == 0x96) {
      out += '(';
      bool first = true;
      for (auto& v : static_cast<TSWFActionPush&>(*a).Values) {
        if (!first) out += ',';
        first = false;
        // Doubles use %g, so 4294967295 prints as "d:4.29497e+09". Type 7 integers print bare, and
        // types 8 and 9 both print as pool indexes. Any other type prints "?", so an unexpected
        // value kind makes the shape comparison fail.
        switch (v.ValueType) {
          case 0: out += "s:" + std::get<std::string>(v.Value); break;
          case 2: out += "null"; break;
          case 3: out += "undef"; break;
          case 4: out += "r:" + std::to_string(std::get<int32_t>(v.Value)); break;
          case 5: out += std::get<bool>(v.Value) ? "true" : "false"; break;
          case 6: {
            // With %g's default six significant digits plus the "d:" prefix, the text stays well
            // inside 40 characters.
            char b[40];
            std::snprintf(b, sizeof b, "d:%g", std::get<double>(v.Value));
            out += b;
            break;
          }
          case 7: out += std::to_string(std::get<int32_t>(v.Value)); break;
          case 8: case 9: out += "c:" + std::to_string(std::get<int32_t>(v.Value)); break;
          default: out += "?";
        }
      }
      out += ')';
    }
    // A StoreRegister shows its register number, e.g. "StoreRegister(0)". Other actions print only
    // their name.
    if (a->ActionCode == 0x87) out += "(" + std::to_string(static_cast<TSWFActionStoreRegister&>(*a).RegisterNumber) + ")";
  }
  return out;
}

// Each call builds a new context and list, so pool indexes and registers start afresh for every
// shape. A source that fails to compile throws out of here and fails that case.
std::string Compile(const std::string& source, int version = 8) {
  TCompileContext ctx(version);
  TSWFActionList list;
  ctx.CompileActions(source, list);
  // the pool says nothing about shapes: leave it out
  if (!list.Empty() && list[0].ActionCode == 0x88) list.Items.erase(list.Items.begin());
  return Compact(list);
}

// Name is also the gtest parameter name through CaseName, and it picks the version in Matches.
// Code is the expected Compact text after the pool is removed.
struct TShapeCase {
  const char* Name;
  const char* Source;
  const char* Code;
};

// Entry names must stay distinct after CaseName replaces their punctuation, because gtest rejects
// two parameters with the same name.
const TShapeCase kShapes[] = {
    {"bare call ends in Pop", "f(1);", "Push(1,1,c:0) CallFunction Pop"},
    {"statement Push + Pop removed", "1;", ""},
    {"postfix as value leaves the old value", "x = i++;",
     "Push(c:0,c:1,c:1) GetVariable StoreRegister(0) Increment SetVariable Push(r:0) SetVariable"},
    {"prefix as value leaves the new value", "x = ++i;",
     "Push(c:0,c:1,c:1) GetVariable Increment StoreRegister(0) SetVariable Push(r:0) SetVariable"},
    {"increment statement needs no register", "i++;", "Push(c:0,c:0) GetVariable Increment SetVariable"},
    {"greater than: right operand first", "x = a > b;", "Push(c:0,c:1) GetVariable Push(c:2) GetVariable Less2 SetVariable"},
    {"less or equal: swapped, Less2 Not", "x = a <= b;",
     "Push(c:0,c:1) GetVariable Push(c:2) GetVariable Less2 Not SetVariable"},
    {"object literal counts pairs", "x = {a: 1, b: 2, c: 3};", "Push(c:0,c:1,1,c:2,2,c:3,3,3) InitObject SetVariable"},
    {"arguments last to first", "f(a, b);", "Push(c:0) GetVariable Push(c:1) GetVariable Push(2,c:2) CallFunction Pop"},
    {"large integers stay doubles", "x = 4294967295;", "Push(c:0,d:4.29497e+09) SetVariable"},
    {"if without else keeps the Jump", "if (a) b();",
     "Push(c:0) GetVariable If Jump L Push(0,c:1) CallFunction Pop L"},
    {"for without condition has no test", "for (;;) { f(); }", "L L Push(0,c:0) CallFunction Pop Jump L"},
    {"switch pops its discriminant on every path", "switch (a) { case 1: f(); break; }",
     "Push(c:0) GetVariable PushDuplicate Push(1) StrictEquals If Jump L Push(0,c:1) CallFunction Pop Jump L Pop"},
    {"switch below version 6 compares with Equals2", "switch (a) { case 1: }",
     "Push(c:0) GetVariable PushDuplicate Push(1) Equals2 If Jump L L Pop"},
    {"continue inside switch pops the discriminant", "while (a) { switch (b) { case 1: continue; } }",
     "L Push(c:0) GetVariable Not If Push(c:1) GetVariable PushDuplicate Push(1) StrictEquals If Jump L Pop Jump L Pop "
     "Jump L"},
    {"a[i++] += 1 steps i once", "a[i++] += 1;",
     "Push(c:0) GetVariable Push(c:1,c:1) GetVariable StoreRegister(0) Increment SetVariable Push(r:0) "
     "StoreRegister(2) Pop StoreRegister(1) Pop Push(r:1,r:2,r:1,r:2) GetMember Push(1) Add2 SetMember"},
    {"getURL leaves a value for its Pop", "for (k in o) getURL(k);",
     "Push(c:0) GetVariable Enumerate2 L PushDuplicate Push(null) Equals2 If Push(c:1) StackSwap SetVariable "
     "Push(c:1) GetVariable Push(c:2) GetURL2 Jump L Push(null) Equals2 Not If"},
    {"trace compiles to Trace", "trace(\"hi\");", "Push(c:0) Trace"},
    {"new Array as InitArray", "x = new Array(1, 2);", "Push(c:0,2,1,2) InitArray SetVariable"},
    {"for-in with var declares in a function only", "function f(o) { for (var k in o) {} }",
     "DefineFunction2 Push(r:1) Enumerate2 L PushDuplicate Push(null) Equals2 If StoreRegister(2) Pop Jump L Push(null) "
     "Equals2 Not If L"},
    {"a function holding a closure keeps names", "function f(n) { var g = function () { return n; }; }",
     "DefineFunction Push(c:0) DefineFunction2 Push(c:1) GetVariable Return L DefineLocal L"},
    {"hoisted declarations come first", "f(); function f() {}", "DefineFunction2 L Push(0,c:0) CallFunction Pop"},
    {"getProperty takes the property index", "x = getProperty(a, _y);",
     "Push(c:0,c:1) GetVariable Push(1) GetProperty SetVariable"},
    {"&& short-circuits", "x = a && b;",
     "Push(c:0,c:1) GetVariable PushDuplicate Not If Pop Push(c:2) GetVariable L SetVariable"},
    {"typed catches test the types in order, an untyped one takes the rest",
     "try { f(); } catch (e:Error) { g(e); } catch (x) { h(x); }",
     "Try Push(0,c:0) CallFunction Pop Jump L Push(r:0,c:1) GetVariable InstanceOf If Jump L Push(c:2,r:0) SetVariable "
     "Push(c:2) GetVariable Push(1,c:3) CallFunction Pop Jump L Push(c:4,r:0) SetVariable Push(c:4) GetVariable "
     "Push(1,c:5) CallFunction Pop L"},
    {"without a clause for it the error is thrown on", "function t() { try { f(); } catch (e:Error) { } }",
     "DefineFunction2 Try Push(0,c:0) CallFunction Pop Jump L Push(r:0,c:1) GetVariable InstanceOf If Push(r:0) Throw "
     "L Push(r:0) StoreRegister(1) Pop L L"},
    {"a string ends at its first NUL", "x = \"a\\x00b\"; y = \"a\";", "Push(c:0,c:1) SetVariable Push(c:2,c:1) SetVariable"},
    {"#initclip code is not frame code", "#initclip\nf();\n#endinitclip\ng();", "Push(0,c:0) CallFunction Pop"},
};

class CodeShape : public ::testing::TestWithParam<TShapeCase> {};

TEST_P(CodeShape, Matches) {
  const TShapeCase& c = GetParam();
  // The version comes from the case name. A name containing "version 6" compiles at version 5 and
  // every other name at 8, so renaming that switch case changes what it tests.
  int version = std::string(c.Name).find("version 6") != std::string::npos ? 5 : 8;
  EXPECT_EQ(Compile(c.Source, version), c.Code) << c.Source;
}

// Every character that is not a letter or digit becomes '_'. For example, "&& short-circuits"
// becomes "___short_circuits". The cast to uint8_t keeps negative char values out of isalnum.
std::string CaseName(const ::testing::TestParamInfo<TShapeCase>& info) {
  std::string n;
  for (const char* p = info.param.Name; *p; ++p) n += std::isalnum(uint8_t(*p)) ? *p : '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Shapes, CodeShape, ::testing::ValuesIn(kShapes), CaseName);

// Message is compared with the whole what() text, including any second line after "\n".
struct TErrorCase {
  const char* Source;
  const char* Message;
};

const TErrorCase kErrors[] = {
    {"x = getProperty(a, _nothing);", "Invalid property name in \"getProperty\" in line 1"},
    {"x = getProperty(a);", "Invalid parameters list in \"getProperty\" in line 1"},
    {"\nx = chr(1, 2);",
     "Invalid parameters count in \"chr\" in line 2\nRequires 1 parameters, actual - 2."},
    {"fscommand(a, \"b\");", "Invalid parameters 1 in \"fscommand\" in line 1"},
    {"startDrag(a, b, c);", "Invalid parameters list in \"startDrag\" in line 1\n\"startDrag\" requires 1 (target), "
                            "2 (target+lock) or 6 (target+lock+constraint) parameters"},
    {"getURL(a, b, \"put\");", "Invalid parameters 3 in \"getUrl\" in line 1"},
    {"on (release) { f(); }", "Invalid event handler type in line 1"},
};

// Each source gets a fresh context. ADD_FAILURE inside the try reports a source that compiled
// without stopping the loop over the other cases.
TEST(CodeGen, ErrorsNameTheLine) {
  for (const TErrorCase& c : kErrors) {
    TCompileContext ctx(8);
    TSWFActionList list;
    try {
      ctx.CompileActions(c.Source, list);
      ADD_FAILURE() << "no error for " << c.Source;
    } catch (const EActionCompileError& e) {
      EXPECT_EQ(std::string(e.what()), c.Message) << c.Source;
    }
  }
}

// Branches reach 32767 bytes and blocks 65535: past that the statement that
// made the branch or block is named.
TEST(CodeGen, SizeLimitsNameTheLine) {
  // Builds n copies of "f(1);\n". Inside a branch, 2500 copies go past the 32767-byte limit, while
  // 1500 still fit, as the check at the end shows.
  auto calls = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "f(1);\n";
    return s;
  };
  struct TCase {
    std::string Source;
    const char* Start;
    const char* End;
  };
  const TCase cases[] = {
      {"x = 1;\nif (a) {\n" + calls(2500) + "}\n", "Jump: branch too far (", " bytes) in line 2"},
      {"x = 1;\n\nwhile (a) {\n" + calls(2500) + "}\n", "If: branch too far (", " bytes) in line 3"},
      {"function big() {\n" + calls(4000) + "}\n", "function too large (", " bytes) in line 1"},
      {"\nwith (o) {\n" + calls(4000) + "}\n", "With block too large (", " bytes) in line 2"},
      {"try {\n" + calls(4000) + "} finally { }\n", "try block too large (", " bytes) in line 1"},
  };
  for (const TCase& c : cases) {
    TCompileContext ctx(8);
    TSWFActionList list;
    try {
      ctx.CompileActions(c.Source, list);
      ADD_FAILURE() << "no error for " << c.Start;
    } catch (const EActionCompileError& e) {
      std::string m = e.what();
      // rfind at position 0 tests for a prefix. The next line tests for a suffix, and its size
      // guard keeps the subtraction from going below zero.
      EXPECT_EQ(m.rfind(c.Start, 0), 0u) << m;
      EXPECT_TRUE(m.size() > std::strlen(c.End) && m.compare(m.size() - std::strlen(c.End), std::string::npos, c.End) == 0)
          << m;
    }
  }
  // just inside the limit it compiles
  TCompileContext ctx(8);
  TSWFActionList list;
  EXPECT_NO_THROW(ctx.CompileActions("if (a) {\n" + calls(1500) + "}\n", list));
}

// Registers end at 254; the locals after them are kept by name.
TEST(CodeGen, LocalsPastTheRegisters) {
  // Builds 300 locals. The counts below expect 254 of them to get a StoreRegister and the other 46
  // a DefineLocal (0x3C): 254 + 46 = 300.
  std::string src = "function many() {\n";
  for (int i = 0; i < 300; ++i) src += "  var v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  src += "  return v0 + v299;\n}\n";
  TCompileContext ctx(8);
  TSWFActionList list;
  ctx.CompileActions(src, list);
  // Index 1 is used because the ConstantPool comes first in the list.
  auto* d = dynamic_cast<TSWFActionDefineFunction2*>(&list[1]);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->RegisterCount, 255);
  int stores = 0, locals = 0, highest = 0;
  for (auto& a : list.Items) {
    if (a->ActionCode == 0x87) {
      ++stores;
      highest = std::max<int>(highest, static_cast<TSWFActionStoreRegister&>(*a).RegisterNumber);
    }
    locals += a->ActionCode == 0x3C;
  }
  EXPECT_EQ(stores, 254);
  EXPECT_EQ(highest, 254);
  EXPECT_EQ(locals, 46);
  std::string code = Compact(list);
  // Register 1 is expected to hold v0, while v299, being past the registers, is pushed by its pool
  // name.
  EXPECT_NE(code.find("Push(r:1,c:"), std::string::npos) << code.substr(code.size() - 80);  // v0 + v299
}

// "#initclip" blocks become init code of their own, lower order numbers first,
// after the classes they use; classes declared in the source compile too.
TEST(CodeGen, InitClipsAndDeclaredClasses) {
  // The order-2 init block comes first in the source, but the expected ClassBlocks order is the
  // class Here, then order 1, then order 2.
  TCompileContext ctx(8);
  TSWFActionList list;
  ctx.CompileActions("#initclip 2\ntrace(\"b\");\n#endinitclip\n#initclip 1\ntrace(new Here().n);\n#endinitclip\n"
                     "class Here { var n = 3; }\ntrace(\"frame\");",
                     list);
  ASSERT_EQ(ctx.ClassBlocks.size(), 3u);
  EXPECT_EQ(ctx.ClassBlocks[0]->Name, "Here");
  EXPECT_EQ(ctx.ClassBlocks[1]->Name, "");
  EXPECT_EQ(ctx.ClassBlocks[2]->Name, "");
  // Only the order-1 block constructs Here, so finding NewObject tells it apart from the order-2
  // block, which only traces "b".
  auto trace = [](const TSWFActionList& l) { return Compact(l).find("NewObject") != std::string::npos; };
  EXPECT_TRUE(trace(ctx.ClassBlocks[1]->Actions));   // order 1 first
  EXPECT_FALSE(trace(ctx.ClassBlocks[2]->Actions));
  EXPECT_EQ(ctx.ClassBlocks[1]->Actions[0].ActionCode, 0x88);  // each block has its pool first
  // The frame list keeps only trace("frame"); the init and class code live in ClassBlocks.
  EXPECT_EQ(Compact(list), "ConstantPool Push(c:0) Trace");
}

// The same sources and options give the same bytes, in one process or two contexts.
TEST(CodeGen, SameSourcesSameBytes) {
  // Each fixture is compiled twice with separate calls. The size floor rules out two equal empty
  // outputs.
  std::string dir = std::string(QUORRAL_FIXTURES) + "/compiler/program/";
  for (const char* f : {"classes.as", "mends.as", "catches.as"}) {
    std::vector<uint8_t> a = CompileMovie({dir + f}, {});
    std::vector<uint8_t> b = CompileMovie({dir + f}, {});
    EXPECT_GT(a.size(), 100u) << f;
    EXPECT_EQ(a, b) << f;
  }
}

TEST(CodeGen, ErrorsNameTheFile) {
  TCompileContext ctx(8);
  TSWFActionList list;
  try {
    // The unclosed parenthesis forces a parse error. The file name passed in must open the
    // message.
    ctx.CompileActions("x = (;", list, "a.as");
    FAIL();
  } catch (const EActionCompileError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("a.as: Parse Error in line: 1", 0), 0u) << e.what();
  }
}

// Long chains and ladders are generated without deep recursion.
TEST(CodeGen, LongChainsAndLadders) {
  // 100000 left-associated additions. The action count above 100000 shows every term was emitted
  // rather than cut short.
  std::string plus = "x = 0";
  for (int i = 0; i < 100000; ++i) plus += " + a";
  plus += ";";
  TCompileContext a(8);
  TSWFActionList l1;
  a.CompileActions(plus, l1);
  EXPECT_GT(l1.Count(), 100000u);
  // the ladder is generated whole; its exits then reach farther than a branch can
  std::string ladder = "if (a == 0) f(0);";
  // 10000 arms make exits too long for a 16-bit branch. The expected failure names an If, not a
  // Jump.
  for (int i = 1; i < 10000; ++i) ladder += " else if (a == " + std::to_string(i) + ") f(" + std::to_string(i) + ");";
  TCompileContext b(8);
  TSWFActionList l2;
  try {
    b.CompileActions(ladder, l2);
    ADD_FAILURE() << "a 10,000-arm ladder fits no 16-bit branch";
  } catch (const EActionCompileError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("If: branch too far (", 0), 0u) << e.what();
  }
  // The same context b that just failed compiles a 500-arm ladder, so a branch error leaves the
  // context usable.
  std::string shorter = "if (a == 0) f(0);";
  for (int i = 1; i < 500; ++i) shorter += " else if (a == " + std::to_string(i) + ") f(" + std::to_string(i) + ");";
  TSWFActionList l3;
  b.CompileActions(shorter, l3);
  EXPECT_GT(l3.Count(), 500u);
}

// Strings past the pool's 65535 bytes are pushed as they are.
TEST(CodeGen, PoolStopsAtItsLimit) {
  // 70000 distinct strings "s0".."s69999" hold far more than 65535 bytes, so some must miss the
  // pool.
  std::string src;
  for (int i = 0; i < 70000; ++i) src += "f(\"s" + std::to_string(i) + "\");\n";
  TCompileContext ctx(8);
  TSWFActionList list;
  ctx.CompileActions(src, list);
  ASSERT_EQ(list[0].ActionCode, 0x88);
  size_t bytes = 0;
  // Each entry counts its terminating NUL. The two extra bytes in the check below are the pool's
  // entry count.
  for (auto& s : static_cast<TSWFActionConstantPool&>(list[0]).ConstantPool) bytes += s.size() + 1;
  EXPECT_LE(bytes + 2, 65535u);
  // A Push value of type 0 is an inline string, which shows that at least one string was pushed
  // outside the pool.
  bool literal = false;
  for (auto& a : list.Items)
    if (a->ActionCode == 0x96)
      for (auto& v : static_cast<TSWFActionPush&>(*a).Values) literal = literal || v.ValueType == 0;
  EXPECT_TRUE(literal);
}

// Files are written under a temporary folder that becomes the class path, each at the path given
// in its first member.
struct TClassErrorCase {
  const char* Name;
  std::vector<std::pair<std::string, std::string>> Files;
  const char* Source;
  const char* Message;
};

// Class errors name the class; a class that fails leaves the context usable.
TEST(CodeGen, ClassErrors) {
  const TClassErrorCase cases[] = {
      {"cycle", {{"A.as", "class A extends B {}"}, {"B.as", "class B extends A {}"}}, "new A();",
       "Class A extends itself."},
      {"missing base", {{"C.as", "class C extends Nowhere {}"}}, "new C();", "Superclass Nowhere not found."},
      {"missing interface", {{"D.as", "class D implements Nowhere {}"}}, "new D();", "Interface Nowhere not found."},
      {"cast with two arguments", {{"E.as", "class E {}"}}, "x = E(1, 2);",
       "Invalid cast operation in line 1\nRequires 1 parameter."},
  };
  for (const auto& c : cases) {
    // A new folder and context for each case keeps one case's class files from resolving
    // another's.
    quorral::testing::TTempFolder dir;
    for (auto& f : c.Files) dir.Write(f.first, f.second);
    TCompileContext ctx(8);
    ctx.AddClassPath(dir.Path);
    TSWFActionList list;
    try {
      ctx.CompileActions(c.Source, list);
      ADD_FAILURE() << c.Name << ": no error";
    } catch (const EActionCompileError& e) {
      EXPECT_EQ(std::string(e.what()), c.Message) << c.Name;
    }
    // After the class error, the same context must still compile plain code.
    TSWFActionList again;
    EXPECT_NO_THROW(ctx.CompileActions("x = 1;", again)) << c.Name;
  }
}

// Bases come before the classes that extend them; each class once.
TEST(CodeGen, ClassBlocksBasesFirst) {
  // The class p.Base lives under p/, matching its package name.
  quorral::testing::TTempFolder dir;
  dir.Write("p/Base.as", "class p.Base { var n:Number = 1; function get v() { return n; } }");
  dir.Write("p/Derived.as", "class p.Derived extends p.Base { function Derived() { } function f() { return _x; } }");
  TCompileContext ctx(8);
  ctx.AddClassPath(dir.Path);
  TSWFActionList list;
  // Derived is used twice, yet only two blocks are expected: Base before Derived, and each class
  // once.
  ctx.CompileActions("var d = new p.Derived(); var e = new p.Derived();", list);
  ASSERT_EQ(ctx.ClassBlocks.size(), 2u);
  EXPECT_EQ(ctx.ClassBlocks[0]->Name, "p.Base");
  EXPECT_EQ(ctx.ClassBlocks[1]->Name, "p.Derived");
  EXPECT_EQ(ctx.ClassBlocks[0]->Actions[0].ActionCode, 0x88);  // the pool first
  std::string base = Compact(ctx.ClassBlocks[0]->Actions);
  // The pool indexes c:4 and c:5 depend on the order in which names enter Base's pool, so adding
  // code to Base.as before these members shifts them.
  EXPECT_NE(base.find("Push(r:1,c:4) GetMember StoreRegister(1) Pop Push(r:1,c:5,1) SetMember"), std::string::npos)
      << base;  // the instance initialiser on the prototype
  EXPECT_NE(base.find("CallMethod Pop"), std::string::npos) << base;  // addProperty
}

}  // namespace
