// Name tables: interned strings, the integer dictionary's order, scoped
// lookup, register assignment, and the class-path scan.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "compiler/context.h"
#include "tests/compiler/temp_folder.h"

using namespace quorral;
using quorral::testing::TTempFolder;

namespace {

TEST(StringTable, PredefinedIdsAndInterning) {
  TStringTable s;
  // The predefined names take ids 0 to 6 in this order, so the first new name gets 7.
  const char* predefined[] = {"", "this", "prototype", "super", "arguments", "_global", "Object"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(s.Id(predefined[i]), i);
  EXPECT_EQ(s.Count(), 7u);
  int a = s.Id("a");
  EXPECT_EQ(a, 7);
  EXPECT_EQ(s.Id("a"), a);
  // Interning is case-sensitive: "A" is a new id.
  EXPECT_EQ(s.Id("A"), 8);
  EXPECT_EQ(s.Text(a), "a");
  EXPECT_EQ(s.Find("zz"), -1);
  EXPECT_THROW(s.Text(99), std::out_of_range);
}

// New keys go to the head of their bucket; buckets are walked in ascending order.
TEST(IntDict, IterationOrder) {
  // With 113 buckets, 5, 118 and 231 all fall in bucket 5. Being pushed to the head, they come out
  // as 231, 118, 5.
  TIntDict<int> d(113);
  for (int key : {5, 118, 2, 231, 112, -1}) d[key] = key * 10;
  std::vector<int> order;
  d.ForEach([&](int key, int value) {
    EXPECT_EQ(value, key * 10);
    order.push_back(key);
  });
  // -1 as unsigned is 4294967295, bucket 4294967295 % 113 = 21
  EXPECT_EQ(order, (std::vector<int>{2, 231, 118, 5, -1, 112}));
  EXPECT_EQ(d.Count(), 6u);
  EXPECT_THROW(d.At(7), std::out_of_range);
  // The order after rehashing to one bucket is pinned too.
  d.Rehash(1);
  order.clear();
  d.ForEach([&](int key, int) { order.push_back(key); });
  EXPECT_EQ(order, (std::vector<int>{-1, 112, 231, 2, 118, 5}));
}

TEST(IdentTable, LookupFlags) {
  TStringTable s;
  TClassTable classes(s);
  TClassInfo* c = classes.DeclareClass(s.Id("C"));
  TIdentInfo* field = c->Members->Declare(s.Id("f"), TIdentKind::Member);
  // The class scope's parent is the class table itself, which is how a lookup walking the parents
  // reaches class names and aliases.
  TIdentTable classScope(TBaseIdentTable::ClassScope, &classes);
  classScope.Class = c;
  TIdentTable fn(TBaseIdentTable::FunctionScope, &classScope);
  TIdentInfo* first = fn.Declare(s.Id("x"));
  TIdentInfo* later = fn.Declare(s.Id("x"));
  EXPECT_EQ(fn.Lookup(s.Id("x"), 0), later);  // the later declaration hides the earlier
  EXPECT_NE(first, later);
  EXPECT_EQ(fn.Lookup(s.Id("f"), 0), nullptr);
  // Passing LookupParents alone does not search a class's members; f is found only once
  // LookupMembers is added.
  EXPECT_EQ(fn.Lookup(s.Id("f"), LookupParents), nullptr);
  EXPECT_EQ(fn.Lookup(s.Id("f"), LookupParents | LookupMembers), field);
  EXPECT_EQ(fn.Lookup(s.Id("C"), LookupParents | LookupMembers), c);
  classes.DeclareAlias(s.Id("K"), c);
  EXPECT_EQ(fn.Lookup(s.Id("K"), LookupParents), c);
  EXPECT_EQ(fn.FindClass(s.Id("K")), c);
  // Declaring a class that already exists returns the existing info, not a second one.
  EXPECT_EQ(classes.DeclareClass(s.Id("C")), c);
}

TEST(IdentTable, Registers) {
  TStringTable s;
  struct TCase {
    std::vector<int> Uses;  // MarkUsed calls, in order
    std::vector<std::string> Names;
    std::vector<int> Expected;  // registers of the names
  };
  // Registers start at 1. this and super, when used, take 1 and 2, and arguments comes next. A
  // redeclared name reuses its first register.
  const TCase cases[] = {
      {{}, {"a", "b", "a", "c"}, {1, 2, 1, 3}},
      // this and super without arguments: 1 and 2, whatever order they were met in
      {{TIdentTable::UsesSuper, TIdentTable::UsesThis}, {"x"}, {3}},
      {{TIdentTable::UsesSuper, TIdentTable::UsesArguments, TIdentTable::UsesThis}, {"x", "_tmp_"}, {4, 5}},
  };
  for (auto& c : cases) {
    TIdentTable t(TBaseIdentTable::FunctionScope, nullptr);
    for (int u : c.Uses) t.MarkUsed(u);
    t.MarkUsed(c.Uses.empty() ? -1 : c.Uses[0]);  // twice declares once
    std::vector<TIdentInfo*> infos;
    for (auto& n : c.Names) infos.push_back(t.Declare(s.Id(n), TIdentKind::Variable));
    t.AssignRegisters();
    std::vector<int> got;
    for (auto* i : infos) got.push_back(i->Register);
    EXPECT_EQ(got, c.Expected);
    if (t.IsUsed(TIdentTable::UsesThis)) {
      // Whenever this is used it holds register 1.
      EXPECT_EQ(t.Lookup(TStringTable::This, 0)->Register, 1);
    }
  }
  TIdentTable both(TBaseIdentTable::FunctionScope, nullptr);
  both.MarkUsed(TIdentTable::UsesSuper);
  both.MarkUsed(TIdentTable::UsesThis);
  both.AssignRegisters();
  EXPECT_EQ(both.Lookup(TStringTable::This, 0)->Register, 1);
  EXPECT_EQ(both.Lookup(TStringTable::Super, 0)->Register, 2);
  // none after 254
  TIdentTable many(TBaseIdentTable::FunctionScope, nullptr);
  std::vector<TIdentInfo*> infos;
  for (int i = 0; i < 300; ++i) infos.push_back(many.Declare(s.Id("v" + std::to_string(i)), TIdentKind::Variable));
  many.AssignRegisters();
  // The 254th name gets register 254, and every name after it gets 0.
  EXPECT_EQ(infos[253]->Register, 254);
  EXPECT_EQ(infos[254]->Register, 0);
  EXPECT_EQ(infos[299]->Register, 0);
}

TEST(ConstantPool, FirstUseKeepsItsPlace) {
  TConstantPool p;
  // Add returns the item's index. A repeated value returns the index of its first use and adds
  // nothing.
  EXPECT_EQ(p.Add(9), 0);
  EXPECT_EQ(p.Add(3), 1);
  EXPECT_EQ(p.Add(9), 0);
  EXPECT_EQ(p.Items(), (std::vector<int>{9, 3}));
}

// Each class prints as its name and its source path relative to root. This assumes every
// SourcePath starts with root and a separator.
std::vector<std::string> ClassNames(TParseContext& ctx, const std::string& root) {
  std::vector<std::string> out;
  for (TClassInfo* c : ctx.Classes.Classes())
    out.push_back(ctx.Strings.Text(c->Name) + "=" + c->SourcePath.substr(root.size() + 1));
  return out;
}

// Class files are matched by a case-insensitive ".as" extension, while notes.txt and the folder
// folder.as are skipped. Top-level files sort case-insensitively (lower before Top), then package
// folders follow. An FPn folder joins only when the version is at least n, and its contents take
// no package prefix: x.Y, not fp8.x.Y.
TEST(ClassPath, VersionFoldersPackagesAndOrder) {
  TTempFolder t;
  t.Write("Top.as", "");
  t.Write("lower.AS", "");
  t.Write("notes.txt", "");
  t.Write("a/b/C.as", "");
  t.Write("FP7/Seven.as", "");
  t.Write("fp8/Eight.as", "");
  t.Write("FP9/Nine.as", "");
  t.Write("FP8/x/Y.as", "");
  std::filesystem::create_directories(t / "folder.as");
  struct TCase {
    int Version;
    std::vector<std::string> Expected;
  };
  const TCase cases[] = {
      {6, {"lower=lower.AS", "Top=Top.as", "a.b.C=a/b/C.as"}},
      {7, {"lower=lower.AS", "Top=Top.as", "a.b.C=a/b/C.as", "Seven=FP7/Seven.as"}},
      {8, {"lower=lower.AS", "Top=Top.as", "a.b.C=a/b/C.as", "Eight=fp8/Eight.as", "x.Y=fp8/x/Y.as"}},
      {9, {"lower=lower.AS", "Top=Top.as", "a.b.C=a/b/C.as", "Eight=fp8/Eight.as", "x.Y=fp8/x/Y.as", "Nine=FP9/Nine.as"}},
  };
  // FP8 and fp8 cannot both exist on every file system: keep one spelling
  std::filesystem::rename(t / "FP8/x", t / "fp8/x");
  std::filesystem::remove_all(t / "FP8");
  for (auto& c : cases) {
    TParseContext ctx(c.Version);
    ctx.AddClassPath(t.Path);
    EXPECT_EQ(ClassNames(ctx, t.Path), c.Expected) << "version " << c.Version;
  }
  // every folder with class files is an include path
  TParseContext ctx(8);
  ctx.AddClassPath(t.Path);
  EXPECT_EQ(ctx.IncludePaths, (std::vector<std::string>{t.Path, t / "a/b", t / "fp8", t / "fp8/x"}));
}

// Names that differ only in case stay two classes. Foo comes before foo, which matches byte order.
TEST(ClassPath, SameNameInTwoCasesIsTwoClassesInAFixedOrder) {
  TTempFolder t;
  t.Write("foo.AS", "");
  t.Write("Foo.as", "");
  TParseContext ctx;
  ctx.AddClassPath(t.Path);
  EXPECT_EQ(ClassNames(ctx, t.Path), (std::vector<std::string>{"Foo=Foo.as", "foo=foo.AS"}));
}

TEST(ClassPath, SymlinkLoopsAndUnreadableFoldersEndTheScan) {
  TTempFolder t;
  t.Write("a/A.as", "");
  t.Write("b/B.as", "");
  // a/loop points back at the root, and a/toB points at b. The expected list holds B once and the
  // scan ends despite the loop.
  ASSERT_EQ(symlink(t.Path.c_str(), (t / "a/loop").c_str()), 0);
  ASSERT_EQ(symlink((t / "b").c_str(), (t / "a/toB").c_str()), 0);
  t.Write("locked/L.as", "");
  // With no permissions, the locked folder cannot be read by a normal user, so L is not listed.
  chmod((t / "locked").c_str(), 0);
  TParseContext ctx;
  ctx.AddClassPath(t.Path);
  std::vector<std::string> names = ClassNames(ctx, t.Path);
  // When the process can still read the locked folder, L.as is found last and is dropped before
  // comparing.
  if (access((t / "locked").c_str(), R_OK) == 0) names.pop_back();  // running as root
  EXPECT_EQ(names, (std::vector<std::string>{"a.A=a/A.as", "b.B=b/B.as"}));
}

TEST(ClassPath, PlayerClassesShipForEveryVersion) {
  for (int version : {6, 7, 8, 9}) {
    TParseContext ctx(version);
    // QUORRAL_CLASSES is a path macro for the player class folder.
    ctx.AddClassPath(QUORRAL_CLASSES);
    auto has = [&](const char* name) { return ctx.Classes.FindClass(ctx.Strings.Id(name)) != nullptr; };
    EXPECT_TRUE(has("MovieClip") && has("Object") && has("Array") && has("XML")) << version;
    // flash.geom.Point appears only from version 8, and MovieClipLoader only from version 7.
    EXPECT_EQ(has("flash.geom.Point"), version >= 8) << version;
    EXPECT_EQ(has("MovieClipLoader"), version >= 7) << version;
    for (TClassInfo* c : ctx.Classes.Classes()) {
      try {
        // Each class file found must parse and end up marked Intrinsic.
        ctx.ParseClassFile(*c);
      } catch (const EActionCompileError& e) {
        ADD_FAILURE() << c->SourcePath << ": " << e.what();
      }
      EXPECT_TRUE(c->Flags & TClassInfo::Intrinsic) << c->SourcePath;
    }
    // a class extending the player's finds its base
    ctx.Parse("class Ball extends MovieClip { function onEnterFrame() { _x += 1; } }");
    TClassInfo* ball = ctx.Classes.FindClass(ctx.Strings.Id("Ball"));
    ASSERT_NE(ball, nullptr);
    EXPECT_NE(ctx.Classes.FindClass(ball->Base), nullptr);
  }
}

}  // namespace
