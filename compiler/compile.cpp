/*
 * Compiles ActionScript sources into AVM1 action lists and then into a whole movie. Each entry
 * point parses a unit, puts the classes it declares on a list, and generates its frame code or
 * handlers, each through its own code generator whose constant pool is spliced ahead of that
 * generator's actions. The classes that code names are then compiled through CompileClasses, bases
 * and interfaces first, each into its own class block. After that come the unit's #initclip
 * blocks. CompileMovie wraps the class blocks and frame code in SWF tags and prefixes the header,
 * raising the movie version to what the code needs.
 */
#include "compiler/compile.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "compiler/codegen.h"
#include "swf/control_tags.h"
#include "swf/sprites.h"

namespace quorral {

namespace {

// A name's index in this table is the bit it sets in a button action's condition flags; "press" at
// index 2 gives 1 << 2 = 4.
const char* const kButtonEvents[9] = {"rollOver", "rollOut", "press", "release", "dragOver",
                                      "dragOut", "releaseOutside", "menuDragOver", "menuDragOut"};
// A name's index here is its bit in a clip action record's event flags; "enterFrame" at index 6
// sets 1 << 6 = 64.
const char* const kClipEvents[19] = {"keyUp", "keyDown", "mouseUp", "mouseDown", "mouseMove", "unload", "enterFrame",
                                     "load", "dragOver", "rollOut", "rollOver", "releaseOutside", "release",
                                     "press", "initialize", "data", "construct", "keyPress", "dragOut"};
struct TKeyName {
  const char* Name;
  int Code;
};
const TKeyName kKeys[] = {{"<Enter>", 13},      {"<Up>", 14},          {"<Down>", 15},       {"<Left>", 1},
                          {"<Right>", 2},       {"<PageUp>", 16},      {"<PageDown>", 17},   {"Key.BACKSPACE", 8},
                          {"Key.CAPSLOCK", 20}, {"Key.CONTROL", 17},   {"Key.DELETEKEY", 46}, {"Key.DOWN", 40},
                          {"Key.END", 35},      {"Key.ENTER", 13},     {"Key.ESCAPE", 27},   {"Key.HOME", 36},
                          {"Key.INSERT", 45},   {"Key.LEFT", 37},      {"Key.PGDN", 34},     {"Key.PGUP", 33},
                          {"Key.RIGHT", 39},    {"Key.SHIFT", 16},     {"Key.SPACE", 32},    {"Key.TAB", 9},
                          {"Key.UP", 38}};

// A one-character key yields its byte masked to 7 bits ("a" gives 97). Longer names must match
// kKeys exactly, case included. Anything else gives -1, which callers report as an unknown event.
int KeyCode(const std::string& key) {
  if (key.size() == 1) return uint8_t(key[0]) & 0x7F;
  for (const TKeyName& k : kKeys)
    if (key == k.Name) return k.Code;
  return -1;
}

// Items of a handler source that are not handlers: classes, imports, init code, directives.
bool IsDeclaration(TParseTreeNode* n) {
  switch (n->Kind) {
    case TNodeKind::ClassImpl:
    case TNodeKind::ClassIntf:
    case TNodeKind::Import:
    case TNodeKind::InitClip:
    case TNodeKind::ListingStmt:
      return true;
    default:
      return false;
  }
}

// With an empty file name the message passes through unchanged; otherwise it gets the "file: "
// prefix.
std::string WithFile(const std::string& file, const std::string& message) {
  return file.empty() ? message : file + ": " + message;
}

// Moves the actions of `from` to the end of `to`, the pool first.
void Splice(TSWFActionList& from, const std::vector<std::string>& pool, TSWFActionList& to) {
  // Only actions from this index on are scanned for push/pop pairs, so what `to` already held is
  // left as it was.
  size_t first = to.Count();
  // The pool action goes ahead of the moved code, whose pushes refer to pool entries by index.
  if (!pool.empty()) {
    auto cp = std::make_unique<TSWFActionConstantPool>();
    cp->ConstantPool = pool;
    to.Add(std::move(cp));
  }
  for (auto& a : from.Items) to.Items.push_back(std::move(a));
  from.Items.clear();
  RemovePushPop(to, first);
}

}  // namespace

// Drops each pop that directly follows a one-value push at or after `first`, together with that
// push. Because `out` is checked after earlier removals, nesting collapses too: push a, push b,
// pop, pop leaves nothing. A push of two values is kept along with its pop.
void RemovePushPop(TSWFActionList& actions, size_t first) {
  auto& items = actions.Items;
  std::vector<TSWFActionPtr> out;
  out.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    if (i >= first && items[i]->ActionCode == 0x17 && !out.empty() && out.size() > first &&
        out.back()->ActionCode == 0x96 && static_cast<TSWFActionPush&>(*out.back()).Values.size() == 1) {
      out.pop_back();
      continue;
    }
    out.push_back(std::move(items[i]));
  }
  items = std::move(out);
}

TCompileContext::TCompileContext(int movieVersion) : Parser(movieVersion) {}

// A fresh generator per program gives each program its own constant pool. The classes it names are
// appended to `used` for the caller to compile.
void TCompileContext::Generate(TProgramNode* program, TSWFActionList& actions, std::vector<TClassInfo*>& used) {
  TSWFActionList code;
  TCodeGenerator g(Parser, code, Parser.Version);
  g.Program(program);
  NeededVersion = std::max(NeededVersion, g.NeededVersion);
  Splice(code, g.Pool(), actions);
  used.insert(used.end(), g.UsedClasses.begin(), g.UsedClasses.end());
}

// Classes declared in the source itself (a document's script) are compiled as
// class files are, each into a block of its own.
void TCompileContext::DeclaredClasses(TCompileUnit& unit, std::vector<TClassInfo*>& used) {
  for (auto* n : unit.Root->Items) {
    if (n->Kind != TNodeKind::ClassImpl && n->Kind != TNodeKind::ClassIntf) continue;
    auto* d = static_cast<TClassDefNode*>(n);
    if (d->ClassFlags & 8) continue;  // an intrinsic declaration makes no code
    // With Unit set, CompileClass uses this tree and does not look for a class file.
    d->Info->Unit = &unit;
    used.push_back(d->Info);
  }
}

// "#initclip" code, each block after the classes it uses; blocks with a lower
// order number run first, blocks without one in source order.
void TCompileContext::InitClips(TCompileUnit& unit) {
  std::vector<TInitClipNode*> clips;
  for (auto* n : unit.Root->Items)
    if (n->Kind == TNodeKind::InitClip) clips.push_back(static_cast<TInitClipNode*>(n));
  // An order below zero counts as zero, and the stable sort keeps ties in source order. Orders 2,
  // -1 and 1 come out as -1, 1, 2.
  std::stable_sort(clips.begin(), clips.end(), [](TInitClipNode* a, TInitClipNode* b) {
    return std::max(a->Order, 0) < std::max(b->Order, 0);
  });
  // Each block compiles the classes it names before it is appended, so those class blocks precede
  // it in ClassBlocks.
  for (TInitClipNode* c : clips) {
    auto block = std::make_unique<TClassBlock>();
    std::vector<TClassInfo*> used;
    Generate(c->Body, block->Actions, used);
    CompileClasses(used);
    ClassBlocks.push_back(std::move(block));
  }
}

void TCompileContext::CompileActions(std::string_view source, TSWFActionList& actions, const std::string& fileName) {
  try {
    TCompileUnit& unit = Parser.Parse(source, "", fileName);
    // Handler items (programs with an event list) are rejected in plain frame code.
    for (auto* n : unit.Root->Items)
      if (n->Kind == TNodeKind::Program && static_cast<TProgramNode*>(n)->Events)
        throw EActionCompileError("Invalid event handler type in line " + std::to_string(n->Line));
    std::vector<TClassInfo*> used;
    DeclaredClasses(unit, used);
    TSWFActionList code;
    Generate(unit.Root, code, used);
    CompileClasses(used);
    // #initclip blocks are generated after the declared and used classes, so their blocks follow
    // the class blocks.
    InitClips(unit);
    // Frame actions reach the caller's list only once every class and init block has compiled.
    for (auto& a : code.Items) actions.Items.push_back(std::move(a));
  } catch (const EActionCompileError& e) {
    throw EActionCompileError(WithFile(fileName, e.what()));
  } catch (const std::out_of_range& e) {
    throw EActionCompileError(WithFile(fileName, e.what()));
  }
}

void TCompileContext::CompileButtonActions(std::string_view source,
                                           std::vector<std::unique_ptr<TSWFButtonCondAction>>& conds,
                                           const std::string& fileName) {
  try {
    TCompileUnit& unit = Parser.Parse(source, "", fileName);
    std::vector<TClassInfo*> used;
    DeclaredClasses(unit, used);
    // Each remaining item must be a button handler; a clip handler or a bare statement fails with
    // its line.
    for (auto* n : unit.Root->Items) {
      if (IsDeclaration(n)) continue;
      auto* p = n->Kind == TNodeKind::Program ? static_cast<TProgramNode*>(n) : nullptr;
      if (!p || !p->Events || p->Events->HandlerKind == TEventListNode::Clip)
        throw EActionCompileError("Invalid event handler type in line " + std::to_string(n->Line));
      auto cond = std::make_unique<TSWFButtonCondAction>();
      for (auto* e : p->Events->Items) {
        std::string name = Parser.Strings.Text(static_cast<TStrNode*>(e->First)->Id);
        // A keyPress carrying a key sets the record's key code instead of a condition bit. A
        // second keyPress overwrites the first.
        if (name == "keyPress" && e->Second) {
          int code = KeyCode(Parser.Strings.Text(static_cast<TStrNode*>(e->Second)->Id));
          if (code < 0) throw EActionCompileError("Unknown button event: " + name + " in line " + std::to_string(n->Line));
          cond->KeyCode = uint8_t(code);
          continue;
        }
        int bit = -1;
        for (int i = 0; i < 9; ++i)
          if (name == kButtonEvents[i]) bit = i;
        if (bit < 0) throw EActionCompileError("Unknown button event: " + name + " in line " + std::to_string(n->Line));
        // Several events in one handler OR their bits together into a single condition record.
        cond->Conditions = uint16_t(cond->Conditions | (1u << bit));
      }
      TSWFActionList body;
      Generate(p, body, used);
      for (auto& a : body.Items) cond->Items.push_back(std::move(a));
      conds.push_back(std::move(cond));
    }
    CompileClasses(used);
    InitClips(unit);
  } catch (const EActionCompileError& e) {
    throw EActionCompileError(WithFile(fileName, e.what()));
  }
}

void TCompileContext::CompileClipActions(std::string_view source,
                                         std::vector<std::unique_ptr<TSWFClipActionRecord>>& records,
                                         const std::string& fileName) {
  try {
    TCompileUnit& unit = Parser.Parse(source, "", fileName);
    std::vector<TClassInfo*> used;
    DeclaredClasses(unit, used);
    for (auto* n : unit.Root->Items) {
      if (IsDeclaration(n)) continue;
      auto* p = n->Kind == TNodeKind::Program ? static_cast<TProgramNode*>(n) : nullptr;
      if (!p || !p->Events || p->Events->HandlerKind != TEventListNode::Clip)
        throw EActionCompileError("Invalid event handler type in line " + std::to_string(n->Line));
      auto rec = std::make_unique<TSWFClipActionRecord>();
      for (auto* e : p->Events->Items) {
        std::string name = Parser.Strings.Text(static_cast<TStrNode*>(e->First)->Id);
        int bit = -1;
        for (int i = 0; i < 19; ++i)
          if (name == kClipEvents[i]) bit = i;
        if (bit < 0) throw EActionCompileError("Unknown clip event: " + name + " in line " + std::to_string(n->Line));
        // Same scheme as for buttons, but with the clip table and the record's event flags.
        rec->EventFlags |= 1u << bit;
      }
      TSWFActionList body;
      Generate(p, body, used);
      for (auto& a : body.Items) rec->Items.push_back(std::move(a));
      records.push_back(std::move(rec));
    }
    CompileClasses(used);
    InitClips(unit);
  } catch (const EActionCompileError& e) {
    throw EActionCompileError(WithFile(fileName, e.what()));
  }
}

void TCompileContext::CompileClasses(std::vector<TClassInfo*> used) {
  // classes naming each other are fine: only the bases and interfaces of a
  // class must be compiled before it
  std::vector<TClassInfo*> later;
  // Each round compiles the classes of the last round. Classes their code names go to `later` for
  // the next round, and the loop ends when a round adds nothing new.
  while (!used.empty()) {
    for (TClassInfo* c : used) {
      std::vector<TClassInfo*> path;
      // A fresh path per root class, so only a chain of bases and interfaces counts as a cycle.
      CompileClass(c, path, later);
    }
    used.swap(later);
    later.clear();
  }
}

void TCompileContext::CompileClass(TClassInfo* c, std::vector<TClassInfo*>& path, std::vector<TClassInfo*>& later) {
  // Done makes a class compile at most once per context, however often it is named.
  if (std::find(Done.begin(), Done.end(), c) != Done.end()) return;
  const std::string name = Parser.Strings.Text(c->Name);  // a copy: parsing interns more
  // Path holds the classes whose bases are being compiled. Meeting one again means its inheritance
  // loops back to it.
  if (std::find(path.begin(), path.end(), c) != path.end())
    throw EActionCompileError("Class " + name + " extends itself.");
  // A class with no unit yet is parsed from its source path; parse errors are prefixed with that
  // path.
  if (!c->Unit) {
    if (c->SourcePath.empty()) throw EActionCompileError("Class " + name + " not found.");
    try {
      Parser.ParseClassFile(*c);
    } catch (const EActionCompileError& e) {
      throw EActionCompileError(WithFile(c->SourcePath, e.what()));
    }
  }
  TClassDefNode* def = nullptr;
  // Finds this class's definition in its unit. A class file may declare no other class or
  // interface.
  for (auto* n : c->Unit->Root->Items)
    if ((n->Kind == TNodeKind::ClassImpl || n->Kind == TNodeKind::ClassIntf)) {
      auto* d = static_cast<TClassDefNode*>(n);
      if (d->Info == c) def = d;
      else if (c->Unit->ClassFile)
        throw EActionCompileError(c->SourcePath + ": the file of class " + name + " declares " +
                                  Parser.Strings.Text(d->Info->Name) + ".");
    }
  if (!def) throw EActionCompileError("Class " + name + " not found.");
  path.push_back(c);
  // The base and then each interface are compiled first, so their blocks come before this one.
  if (c->Base) {
    TClassInfo* b = Parser.Classes.FindClass(c->Base);
    if (!b) throw EActionCompileError("Superclass " + Parser.Strings.Text(c->Base) + " not found.");
    CompileClass(b, path, later);
  }
  for (int i : c->Interfaces) {
    TClassInfo* in = Parser.Classes.FindClass(i);
    if (!in) throw EActionCompileError("Interface " + Parser.Strings.Text(i) + " not found.");
    CompileClass(in, path, later);
  }
  path.pop_back();
  // Checked again because the recursion above has appended to Done.
  if (std::find(Done.begin(), Done.end(), c) != Done.end()) return;
  // Intrinsic classes are marked done and generated but produce no block.
  if (def->ClassFlags & 8 || (c->Flags & TClassInfo::Intrinsic)) {
    Done.push_back(c);
    c->Flags |= TClassInfo::Generated;
    return;
  }
  auto block = std::make_unique<TClassBlock>();
  block->Name = name;
  TSWFActionList code;
  TCodeGenerator g(Parser, code, Parser.Version);
  try {
    g.Class(def);
  } catch (const EActionCompileError& e) {
    // errors inside a class file name that file
    if (!c->Unit->ClassFile) throw;
    throw EActionCompileError(WithFile(c->SourcePath, e.what()));
  }
  // Class code always needs at least version 6, besides what the generator reports.
  NeededVersion = std::max(NeededVersion, std::max(g.NeededVersion, 6));
  Splice(code, g.Pool(), block->Actions);
  // done only once its code is made: a class that failed is tried again by the next compilation
  Done.push_back(c);
  c->Flags |= TClassInfo::Generated;
  ClassBlocks.push_back(std::move(block));
  // Classes named in the class's code are deferred to the next round of CompileClasses rather than
  // compiled recursively.
  for (TClassInfo* u : g.UsedClasses) later.push_back(u);
}

// Every source file's directory is added to the class path, followed by the option paths and then
// the default path. The sources are compiled into one frame's actions and the resulting
// uncompressed movie's bytes are returned; a version raise is noted in `notes` when that is given.
std::vector<uint8_t> CompileMovie(const std::vector<std::string>& files, const TCompileMovieOptions& options,
                                  std::string* notes) {
  TCompileContext ctx(options.Version);
  TSWFActionList frame;
  // The option paths are added again after each file's directory, and a failure there is reported
  // under that file's name.
  for (const std::string& f : files) {
    size_t slash = f.rfind('/');
    std::string dir = slash == std::string::npos ? "." : f.substr(0, slash);
    try {
      ctx.AddClassPath(dir);
      for (const std::string& cp : options.ClassPaths) ctx.AddClassPath(cp);
    } catch (const EActionCompileError& e) {
      throw EActionCompileError(WithFile(f, e.what()));
    }
  }
  if (files.empty())
    for (const std::string& cp : options.ClassPaths) ctx.AddClassPath(cp);
  ctx.AddClassPath(DefaultClassPath());
  for (const std::string& f : files) {
    std::string text;
    try {
      text = ReadSourceFile(f);
    } catch (const std::exception& e) {
      throw EActionCompileError(WithFile(f, e.what()));
    }
    std::string_view view = text;
    SkipByteOrderMark(view);
    ctx.CompileActions(view, frame, f);
  }
  // the movie takes the highest version its tags and actions need
  int version = options.Version;
  // The version needed is the highest of the context's, the frame actions' and each class block's,
  // and at least 6 when there are any class blocks.
  int needed = std::max<int>(ctx.NeededVersion, frame.MinVersion());
  if (!ctx.ClassBlocks.empty()) needed = std::max(needed, 6);  // DoInitAction
  for (auto& block : ctx.ClassBlocks) needed = std::max<int>(needed, block->Actions.MinVersion());
  if (needed > version) {
    if (notes)
      *notes += "the code needs version " + std::to_string(needed) + ": the movie's version is raised from " +
                std::to_string(version) + "\n";
    version = needed;
  }
  std::vector<uint8_t> body;
  TBitsEngine be(body);
  // Tag write errors name the first source file and the tag being written.
  auto write = [&](TSWFObject& tag, const std::string& what) {
    try {
      tag.WriteToStream(be);
    } catch (const std::exception& e) {
      throw EActionCompileError(WithFile(files.empty() ? std::string() : files.front(), what + ": " + e.what()));
    }
  };
  if (version >= 8) {
    TSWFFileAttributes fa;
    write(fa, "FileAttributes");
  }
  // Each class block becomes an empty one-frame sprite with its own ID, counting from 1, followed
  // by a DoInitAction for that ID that carries the block's actions.
  uint16_t id = 1;
  for (auto& block : ctx.ClassBlocks) {
    TSWFDefineSprite sprite;
    sprite.SpriteID = id;
    sprite.FrameCount = 1;
    sprite.ControlTags.push_back(std::make_unique<TSWFShowFrame>());
    sprite.ControlTags.push_back(std::make_unique<TSWFEnd>());
    std::string what = block->Name.empty() ? std::string("#initclip code") : "class " + block->Name;
    write(sprite, what);
    TSWFDoInitAction init;
    init.SpriteID = id;
    for (auto& a : block->Actions.Items) init.Actions.Items.push_back(std::move(a));
    write(init, what);
    ++id;
  }
  TSWFDoAction action;
  for (auto& a : frame.Items) action.Actions.Items.push_back(std::move(a));
  // The DoAction tag is left out when there is no frame code; the frame is shown either way.
  if (!action.Actions.Empty()) write(action, "frame 1");
  TSWFShowFrame show;
  write(show, "frame 1");
  TSWFEnd end;
  write(end, "end");
  be.FlushBits(true);

  // The header is built after the body so the total file length can be written into it.
  std::vector<uint8_t> head;
  TBitsEngine hb(head);
  TSWFOrderedRect r;
  // Stage size goes in twips, 20 per pixel: a width of 550 gives Xmax 11000.
  r.Xmax = options.Width * 20;
  r.Ymax = options.Height * 20;
  hb.WriteRect(r);
  hb.FlushBits(true);
  // Frame rate is 8.8 fixed point after clamping to 0..255: 24 fps is written as 6144. A frame
  // count of 1 follows.
  hb.WriteWord(uint16_t(std::lround(std::clamp(options.Fps, 0.0, 255.0) * 256)));
  hb.WriteWord(1);
  // Uncompressed signature and version byte, then four bytes reserved for the length.
  std::vector<uint8_t> out = {'F', 'W', 'S', uint8_t(version), 0, 0, 0, 0};
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), body.begin(), body.end());
  uint32_t size = uint32_t(out.size());
  // The total length, header included, is stored little-endian.
  for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(size >> (8 * i));
  return out;
}

}  // namespace quorral
