/*
 * Shared compiler tables. The string table interns texts to dense ids, and those ids key
 * everything else: identifier scopes chained through parents, the class table and the ordered
 * constant pool. The class table learns classes by walking class-path folders, where each .as file
 * becomes a dotted class name built from its folder path; imports then add short-name aliases that
 * lookups resolve back to the class. File reading and byte-order-mark skipping prepare source text
 * for the scanner.
 */
#include "compiler/tables.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <utility>

namespace quorral {

// These texts are interned first and in this order, so they receive ids 0 through 6 in every
// table.
TStringTable::TStringTable() {
  for (const char* s : {"", "this", "prototype", "super", "arguments", "_global", "Object"}) Id(s);
}

uint32_t TStringTable::HashOf(std::string_view s) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (char c : s) h = (h ^ uint8_t(c)) * 16777619u;
  return h;
}

// Rebuilds the open-addressing index from the stored hashes at twice the size, 1024 at first; the
// size stays a power of two so that hash & mask picks a slot. Slots hold id + 1 so that 0 means
// empty.
void TStringTable::Grow() {
  Slots.assign(Slots.empty() ? 1024 : Slots.size() * 2, 0);
  size_t mask = Slots.size() - 1;
  for (size_t id = 0; id < Texts.size(); ++id) {
    size_t i = Hashes[id] & mask;
    while (Slots[i]) i = (i + 1) & mask;
    Slots[i] = int(id) + 1;
  }
}

// Probes linearly from the hash's slot until an empty one; a hit needs an equal hash and equal
// text, so colliding texts still get separate ids.
int TStringTable::Id(std::string_view text) {
  uint32_t h = HashOf(text);
  if (!Slots.empty()) {
    size_t mask = Slots.size() - 1;
    for (size_t i = h & mask; Slots[i]; i = (i + 1) & mask) {
      size_t id = size_t(Slots[i] - 1);
      if (Hashes[id] == h && Texts[id] == text) return int(id);
    }
  }
  // Grows while at most half full: the 512th text fits in 1024 slots, the 513th doubles them to
  // 2048, so a probe always reaches an empty slot.
  if ((Texts.size() + 1) * 2 > Slots.size()) Grow();
  int id = int(Texts.size());
  Texts.emplace_back(text);
  Hashes.push_back(h);
  size_t mask = Slots.size() - 1;
  size_t i = h & mask;
  while (Slots[i]) i = (i + 1) & mask;
  Slots[i] = id + 1;
  return id;
}

// Lookup without adding: -1 when the text was never interned.
int TStringTable::Find(std::string_view text) const {
  if (Slots.empty()) return -1;
  uint32_t h = HashOf(text);
  size_t mask = Slots.size() - 1;
  for (size_t i = h & mask; Slots[i]; i = (i + 1) & mask) {
    size_t id = size_t(Slots[i] - 1);
    if (Hashes[id] == h && Texts[id] == text) return int(id);
  }
  return -1;
}

// The reference points into Texts, so a later Id that adds a text may invalidate it; callers that
// intern while holding it must copy first. A bad id throws out_of_range.
const std::string& TStringTable::Text(int id) const {
  if (id < 0 || size_t(id) >= Texts.size())
    throw std::out_of_range("TStringTable: bounds check error. Incorrect index = " + std::to_string(id));
  return Texts[size_t(id)];
}

// Each class owns a fresh member scope with no parent, pointing back at the class so that Lookup
// can reach its members from other class scopes.
TClassInfo::TClassInfo(int name, TBaseIdentTable* owner) : TIdentInfo(name, TIdentKind::Class, owner) {
  Members = std::make_unique<TIdentTable>(TBaseIdentTable::ClassScope, nullptr);
  Members->Class = this;
}
TClassInfo::~TClassInfo() = default;

// Always appends, even for a name already declared; FindOwn searches from the back, so the newest
// declaration hides older ones.
TIdentInfo* TBaseIdentTable::Declare(int name, TIdentKind kind, int type) {
  Items.push_back(std::make_unique<TIdentInfo>(name, kind, this));
  Items.back()->Type = type;
  return Items.back().get();
}

TIdentInfo* TBaseIdentTable::FindOwn(int name) const {
  for (auto it = Items.rbegin(); it != Items.rend(); ++it)
    if ((*it)->Name == name) return it->get();
  return nullptr;
}

// Walks outward through Parent while LookupParents is set. In a class scope that is not the
// class's own member table, the class members are searched too, and an alias found on the way
// resolves to its class.
TIdentInfo* TBaseIdentTable::Lookup(int name, int flags) {
  for (TBaseIdentTable* t = this; t;) {
    if (TIdentInfo* found = t->FindOwn(name)) {
      if (found->Kind == TIdentKind::Alias) return static_cast<TAliasInfo*>(found)->Class;
      return found;
    }
    if ((flags & LookupMembers) && t->Kind == ClassScope && t->Class && t->Class->Members.get() != t)
      if (TIdentInfo* m = t->Class->Members->Lookup(name, LookupMembers)) return m;
    if (!(flags & LookupParents)) break;
    t = t->Parent;
  }
  return nullptr;
}

// Always follows parents; in each table only the newest entry of the name is checked, and if that
// is neither a class nor an alias the search goes on outward.
TClassInfo* TBaseIdentTable::FindClass(int name) {
  for (TBaseIdentTable* t = this; t; t = t->Parent)
    if (TIdentInfo* e = t->FindOwn(name)) {
      if (e->Kind == TIdentKind::Class) return static_cast<TClassInfo*>(e);
      if (e->Kind == TIdentKind::Alias) return static_cast<TAliasInfo*>(e)->Class;
    }
  return nullptr;
}

// which indexes names[], so 0, 1 and 2 stand for this, super and arguments; each is declared as a
// Preloaded entry on first use only, and other values are ignored.
void TIdentTable::MarkUsed(int which) {
  if (which < 0 || which > 2 || IsUsed(which)) return;
  UsedMask = uint8_t(UsedMask | (1 << which));
  static const int names[] = {TStringTable::This, TStringTable::Super, TStringTable::Arguments};
  Declare(names[which], TIdentKind::Preloaded);
}

// Numbers registers from 1 up to 254: used preloads first, then each variable, parameter or
// function without one, in declaration order. Entries with the same name share a register, e.g. a
// parameter x and a later var x. Once the numbers run out, later entries keep register 0, and
// NextRegister ends as the first number not handed out.
void TIdentTable::AssignRegisters() {
  const int kLast = 254;
  int next = 1;
  // preloads in the player's order: this, arguments, super
  for (int which : {int(UsesThis), int(UsesArguments), int(UsesSuper)}) {
    if (!IsUsed(which)) continue;
    static const int names[] = {TStringTable::This, TStringTable::Super, TStringTable::Arguments};
    for (auto& e : Items)
      if (e->Kind == TIdentKind::Preloaded && e->Name == names[which] && e->Register == 0) {
        e->Register = next++;
        break;
      }
  }
  std::unordered_map<int, int> byName;
  for (auto& e : Items)
    if (e->Register > 0) byName.emplace(e->Name, e->Register);
  for (auto& e : Items) {
    if (e->Register != 0) continue;
    if (e->Kind != TIdentKind::Variable && e->Kind != TIdentKind::Parameter && e->Kind != TIdentKind::Function)
      continue;
    auto it = byName.find(e->Name);
    if (it != byName.end()) {
      e->Register = it->second;
      continue;
    }
    if (next > kLast) continue;
    e->Register = next++;
    byName.emplace(e->Name, e->Register);
  }
  NextRegister = next;
}

// Latest maps a name to its newest class or alias, so this is a map lookup rather than a scan over
// Items.
TIdentInfo* TClassTable::FindOwn(int name) const {
  auto it = Latest.find(name);
  return it == Latest.end() ? nullptr : it->second;
}

// Declaring the same dotted name again returns the first entry. For "a.b.C" the short name becomes
// C and the class is filed under package "a.b" for wildcard imports; an undotted name is its own
// short name.
TClassInfo* TClassTable::DeclareClass(int dottedName) {
  auto it = ByName.find(dottedName);
  if (it != ByName.end()) return it->second;
  Items.push_back(std::make_unique<TClassInfo>(dottedName, this));
  auto* c = static_cast<TClassInfo*>(Items.back().get());
  ByName.emplace(dottedName, c);
  Latest[dottedName] = c;
  const std::string& full = Strings.Text(dottedName);
  size_t dot = full.rfind('.');
  if (dot != std::string::npos) {
    std::string dotted = full;  // a copy: interning may move the table's texts
    c->ShortName = Strings.Id(std::string_view(dotted).substr(dot + 1));
    ByPackage[Strings.Id(std::string_view(dotted).substr(0, dot))].push_back(c);
  } else {
    c->ShortName = dottedName;
  }
  return c;
}

TAliasInfo* TClassTable::DeclareAlias(int shortName, TClassInfo* cls) {
  // the same import again adds nothing
  TIdentInfo* last = FindOwn(shortName);
  if (last && last->Kind == TIdentKind::Alias && static_cast<TAliasInfo*>(last)->Class == cls)
    return static_cast<TAliasInfo*>(last);
  Items.push_back(std::make_unique<TAliasInfo>(shortName, cls, this));
  Latest[shortName] = Items.back().get();
  return static_cast<TAliasInfo*>(Items.back().get());
}

// Unknown packages are ignored, and only classes filed under exactly that package are aliased, not
// those of sub-packages.
void TClassTable::ImportPackage(int packageName) {
  auto it = ByPackage.find(packageName);
  if (it == ByPackage.end()) return;
  for (TClassInfo* c : it->second) DeclareAlias(c->ShortName, c);
}

// Aliases live in Items too and are filtered out; classes come in declaration order.
std::vector<TClassInfo*> TClassTable::Classes() const {
  std::vector<TClassInfo*> out;
  for (auto& e : Items)
    if (e->Kind == TIdentKind::Class) out.push_back(static_cast<TClassInfo*>(e.get()));
  return out;
}

namespace {

// Only ASCII letters change; every other byte is kept.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

// Case-blind order with byte order as the tie-break, so names differing only in case always sort
// the same way.
bool LessIgnoringCase(const std::string& a, const std::string& b) {
  std::string ua = Upper(a), ub = Upper(b);
  return ua != ub ? ua < ub : a < b;
}

struct TFolderEntry {
  std::string Name;
  bool IsFolder;
};

// Entries sorted ignoring case (readdir order is arbitrary); directory
// symlinks are left out so that a loop cannot be entered.
std::vector<TFolderEntry> ListFolder(const std::string& folder) {
  std::vector<TFolderEntry> out;
  DIR* d = opendir(folder.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = folder + "/" + name;
    struct stat own, target;
    // lstat looks at the entry itself, so a symlink to a regular file is kept while one to a
    // folder matches neither test. Entries that cannot be examined are skipped, and an unreadable
    // folder gives an empty list.
    if (lstat(path.c_str(), &own) != 0) continue;
    if (S_ISDIR(own.st_mode)) {
      out.push_back({name, true});
    } else if (S_ISREG(own.st_mode) || (S_ISLNK(own.st_mode) && stat(path.c_str(), &target) == 0 &&
                                         S_ISREG(target.st_mode))) {
      out.push_back({name, false});
    }
  }
  closedir(d);
  std::sort(out.begin(), out.end(),
            [](const TFolderEntry& a, const TFolderEntry& b) { return LessIgnoringCase(a.Name, b.Name); });
  return out;
}

// Matches the .as ending in any case and needs at least one character before it.
bool IsClassFile(const std::string& name) {
  return name.size() > 3 && Upper(name.substr(name.size() - 3)) == ".AS";
}

}  // namespace

// Depth-first walk with an explicit stack. Each .as file becomes a class named by the dotted
// prefix plus its name without the ending, e.g. mx/core/View.as under an empty prefix gives
// mx.core.View. Subfolders named FP7, FP8 or FP9, in any case, add nothing to the prefix and are
// entered only for the matching version: FP7 for 7, FP9 for 9, FP8 for 8 and above.
void TClassTable::AddClassPath(const std::string& folder, const std::string& prefix, int version,
                               const std::function<void(const std::string&)>& onFolder) {
  struct TWork {
    std::string Folder, Prefix;
  };
  std::vector<TWork> work{{folder, prefix == "." ? std::string() : prefix}};
  std::set<std::pair<dev_t, ino_t>> seen;  // a folder reached twice (bind mounts) is scanned once
  while (!work.empty()) {
    TWork w = std::move(work.back());
    work.pop_back();
    struct stat st;
    if (stat(w.Folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (!seen.insert({st.st_dev, st.st_ino}).second) continue;
    std::vector<TFolderEntry> entries = ListFolder(w.Folder);
    bool any = false;
    for (auto& e : entries) {
      if (e.IsFolder || !IsClassFile(e.Name)) continue;
      // A class met again in a later folder keeps its first entry, but SourcePath is overwritten,
      // so the file found last wins.
      TClassInfo* c = DeclareClass(Strings.Id(w.Prefix + e.Name.substr(0, e.Name.size() - 3)));
      c->SourcePath = w.Folder + "/" + e.Name;
      any = true;
    }
    // onFolder hears only of folders holding at least one class file.
    if (any && onFolder) onFolder(w.Folder);
    std::vector<TWork> subs;
    for (auto& e : entries) {
      if (!e.IsFolder) continue;
      std::string up = Upper(e.Name);
      std::string sub = w.Folder + "/" + e.Name;
      if (up == "FP7" || up == "FP8" || up == "FP9") {
        bool enter = up == "FP7" ? version == 7 : up == "FP9" ? version == 9 : version >= 8;
        if (enter) subs.push_back({sub, w.Prefix});
      } else {
        subs.push_back({sub, w.Prefix + e.Name + "."});
      }
    }
    // Pushed in reverse so that subfolders pop, and are scanned, in sorted order.
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) work.push_back(std::move(*it));
  }
}

// An id already present returns its first index; otherwise it is appended, so indexes count from 0
// in first-use order.
int TConstantPool::Add(int stringId) {
  auto [it, added] = Position.emplace(stringId, int(Order.size()));
  if (added) Order.push_back(stringId);
  return it->second;
}

std::string ReadSourceFile(const std::string& path) {
  struct stat st;
  // Only regular files are read; the buffer is sized from stat and then cut to the bytes actually
  // read.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw EActionCompileError("Cannot read \"" + path + "\".");
  std::ifstream f(path, std::ios::binary);
  if (!f) throw EActionCompileError("Cannot read \"" + path + "\".");
  std::string data;
  data.resize(size_t(st.st_size));
  f.read(data.data(), std::streamsize(data.size()));
  data.resize(size_t(f.gcount()));
  return data;
}

// Only the three-byte mark at the very start is dropped; any other text is left unchanged.
void SkipByteOrderMark(std::string_view& text) {
  if (text.size() >= 3 && uint8_t(text[0]) == 0xEF && uint8_t(text[1]) == 0xBB && uint8_t(text[2]) == 0xBF)
    text.remove_prefix(3);
}

}  // namespace quorral
