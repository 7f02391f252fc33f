// Name tables of the ActionScript compiler: interned strings, identifier
// scopes with register assignment, the class table and its class-path scan,
// and the per-unit constant pool.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorral {

// Every compile error: the message is the text shown to the user.
class EActionCompileError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Interns texts to ids. 0..6 are given out at construction, in this order.
class TStringTable {
public:
  enum : int { Empty = 0, This = 1, Prototype = 2, Super = 3, Arguments = 4, Global = 5, Object = 6 };
  TStringTable();
  int Id(std::string_view text);
  // -1 when the text was never interned; adds nothing.
  int Find(std::string_view text) const;
  const std::string& Text(int id) const;
  size_t Count() const { return Texts.size(); }

private:
  static uint32_t HashOf(std::string_view s);
  void Grow();
  std::vector<std::string> Texts;
  std::vector<int> Slots;  // open addressing: id + 1, 0 for empty
  std::vector<uint32_t> Hashes;  // by id
};

// Integer-keyed dictionary with a fixed bucket count, new entries at the head
// of their chain, iterated bucket by bucket: the order of addProperty calls in
// generated classes depends on exactly this order.
template <class V>
class TIntDict {
public:
  explicit TIntDict(size_t buckets = 113) : Heads(buckets ? buckets : 1, -1) {}
  V* Find(int key) {
    for (int i = Heads[Bucket(key)]; i >= 0; i = Nodes[size_t(i)].Next)
      if (Nodes[size_t(i)].Key == key) return &Nodes[size_t(i)].Value;
    return nullptr;
  }
  V& operator[](int key) {
    if (V* v = Find(key)) return *v;
    size_t b = Bucket(key);
    Nodes.push_back({key, V(), Heads[b]});
    Heads[b] = int(Nodes.size() - 1);
    return Nodes.back().Value;
  }
  const V& At(int key) {
    if (V* v = Find(key)) return *v;
    throw std::out_of_range("key not found: " + std::to_string(key));
  }
  size_t Count() const { return Nodes.size(); }
  void Rehash(size_t buckets) {
    Heads.assign(buckets ? buckets : 1, -1);
    for (size_t i = 0; i < Nodes.size(); ++i) {
      size_t b = Bucket(Nodes[i].Key);
      Nodes[i].Next = Heads[b];
      Heads[b] = int(i);
    }
  }
  // Buckets ascending, each chain from its head.
  template <class F>
  void ForEach(F f) const {
    for (int h : Heads)
      for (int i = h; i >= 0; i = Nodes[size_t(i)].Next) f(Nodes[size_t(i)].Key, Nodes[size_t(i)].Value);
  }

private:
  struct Node {
    int Key;
    V Value;
    int Next;
  };
  size_t Bucket(int key) const { return size_t(uint32_t(key)) % Heads.size(); }
  std::vector<int> Heads;
  std::vector<Node> Nodes;
};

class TBaseIdentTable;
class TIdentTable;
class TClassInfo;
class TCompileUnit;
struct TCompoundName;

enum class TIdentKind : uint8_t { Variable, Parameter, Function, Accessor, Member, Class, Alias, Preloaded };

// Member modifiers as the parser sets them.
enum : uint8_t { ModStatic = 4, ModPublic = 8, ModPrivate = 16 };

class TIdentInfo {
public:
  TIdentInfo(int name, TIdentKind kind, TBaseIdentTable* owner) : Name(name), Kind(kind), Owner(owner) {}
  virtual ~TIdentInfo() = default;
  int Name;
  int Type = 0;  // type name id (0: none), or the return type of a function
  TIdentKind Kind;
  uint8_t Modifiers = 0;
  int Register = 0;  // 0 none, -1 no register allowed
  TBaseIdentTable* Owner;
};

class TClassInfo : public TIdentInfo {
public:
  enum : uint8_t { Used = 1, Generated = 2, Intrinsic = 4, Dynamic = 8, Interface = 16 };
  TClassInfo(int name, TBaseIdentTable* owner);
  ~TClassInfo() override;
  std::unique_ptr<TIdentTable> Members;
  std::string SourcePath;  // the class file found on the class path
  uint8_t Flags = 0;
  int ShortName = 0;            // the last part of the dotted name
  int Base = 0;                 // dotted id of the base class as written (0: none)
  std::vector<int> Interfaces;  // dotted ids as written
  TCompileUnit* Unit = nullptr;  // not owned; set once the class file is parsed
};

class TAliasInfo : public TIdentInfo {
public:
  TAliasInfo(int name, TClassInfo* cls, TBaseIdentTable* owner)
      : TIdentInfo(name, TIdentKind::Alias, owner), Class(cls) {}
  TClassInfo* Class;
};

enum : int { LookupParents = 1, LookupMembers = 2 };

class TBaseIdentTable {
public:
  enum TKind : uint8_t { FunctionScope = 0, ClassScope = 1, ClassTable = 2 };
  TBaseIdentTable(TKind kind, TBaseIdentTable* parent) : Kind(kind), Parent(parent) {}
  virtual ~TBaseIdentTable() = default;
  TIdentInfo* Declare(int name, TIdentKind kind = TIdentKind::Variable, int type = 0);
  TIdentInfo* Lookup(int name, int flags);
  TClassInfo* FindClass(int name);
  const std::vector<std::unique_ptr<TIdentInfo>>& Entries() const { return Items; }
  TKind Kind;
  TBaseIdentTable* Parent;
  TClassInfo* Class = nullptr;  // class scopes: the class whose members are searched

protected:
  // The latest own entry of that name.
  virtual TIdentInfo* FindOwn(int name) const;
  std::vector<std::unique_ptr<TIdentInfo>> Items;
};

class TIdentTable : public TBaseIdentTable {
public:
  enum TPreload : int { UsesThis = 0, UsesSuper = 1, UsesArguments = 2 };
  using TBaseIdentTable::TBaseIdentTable;
  // Records that the function body uses this, super or arguments.
  void MarkUsed(int which);
  bool IsUsed(int which) const { return (UsedMask >> which) & 1; }
  // this, arguments, super (when used) from register 1, then every other name
  // in declaration order, a redeclared name sharing its register; none after 254.
  void AssignRegisters();
  uint8_t UsedMask = 0;
  int NextRegister = 1;
  bool Active = false;
};

class TClassTable : public TBaseIdentTable {
public:
  explicit TClassTable(class TStringTable& strings)
      : TBaseIdentTable(ClassTable, nullptr), Strings(strings) {}
  TClassInfo* DeclareClass(int dottedName);
  TAliasInfo* DeclareAlias(int shortName, TClassInfo* cls);
  // Every class of a package (dotted prefix) made known under its short name.
  void ImportPackage(int packageName);
  // Scans a folder for "*.as" files; prefix "." means none. Version folders
  // FP7/FP8/FP9 are entered by the movie version. onFolder is told every
  // folder that holds class files (an include path for its neighbours).
  void AddClassPath(const std::string& folder, const std::string& prefix, int version,
                    const std::function<void(const std::string&)>& onFolder = {});
  std::vector<TClassInfo*> Classes() const;
  TStringTable& Strings;

private:
  TIdentInfo* FindOwn(int name) const override;
  std::unordered_map<int, TIdentInfo*> Latest;                  // name -> its latest class or alias
  std::unordered_map<int, TClassInfo*> ByName;                  // dotted name -> class
  std::unordered_map<int, std::vector<TClassInfo*>> ByPackage;  // package -> its classes
};

// Strings pushed by one unit, in first-push order.
class TConstantPool {
public:
  // The index of the string in the pool, added on first use.
  int Add(int stringId);
  const std::vector<int>& Items() const { return Order; }

private:
  std::vector<int> Order;
  std::unordered_map<int, int> Position;
};

// Loose ends of source files: read a whole file, the byte-order mark.
std::string ReadSourceFile(const std::string& path);
void SkipByteOrderMark(std::string_view& text);

}  // namespace quorral
