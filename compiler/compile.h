// The compile driver: parses a source, generates its code into a caller's
// action list (a frame's actions, a button's condition records, a placement's
// clip action records), and compiles the classes the code uses into blocks of
// their own, bases first.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/context.h"
#include "swf/actions.h"
#include "swf/buttons.h"
#include "swf/display.h"

namespace quorral {

class TCompileContext {
public:
  explicit TCompileContext(int movieVersion = 8);

  void AddClassPath(const std::string& folder) { Parser.AddClassPath(folder); }
  void AddIncludePath(const std::string& folder) { Parser.AddIncludePath(folder); }

  // Appends the code of `source` to `actions`, its constant pool first. The
  // code of classes it uses goes to ClassBlocks. Throws EActionCompileError
  // with the file name (when given) and the message.
  void CompileActions(std::string_view source, TSWFActionList& actions, const std::string& fileName = "");
  // "on (...)" handlers, one condition record each.
  void CompileButtonActions(std::string_view source, std::vector<std::unique_ptr<TSWFButtonCondAction>>& conds,
                            const std::string& fileName = "");
  // "onClipEvent (...)" handlers, one record each.
  void CompileClipActions(std::string_view source, std::vector<std::unique_ptr<TSWFClipActionRecord>>& records,
                          const std::string& fileName = "");

  struct TClassBlock {
    std::string Name;  // full dotted name; empty for "#initclip" code
    TSWFActionList Actions;
  };
  // Code that runs once before the frame that needs it, in the order it must
  // run: classes (bases and interfaces first; each compiled once) and the
  // "#initclip" blocks of the sources. Callers put each block into the init
  // actions of a sprite.
  std::vector<std::unique_ptr<TClassBlock>> ClassBlocks;
  // The least movie version the code made so far needs.
  int NeededVersion = 1;
  TParseContext Parser;

private:
  void Generate(TProgramNode* program, TSWFActionList& actions, std::vector<TClassInfo*>& used);
  void DeclaredClasses(TCompileUnit& unit, std::vector<TClassInfo*>& used);
  void InitClips(TCompileUnit& unit);
  void CompileClasses(std::vector<TClassInfo*> used);
  void CompileClass(TClassInfo* c, std::vector<TClassInfo*>& path, std::vector<TClassInfo*>& later);
  std::vector<TClassInfo*> Done;
};

// Removes each one-value Push directly followed by Pop, from `first` on.
void RemovePushPop(TSWFActionList& actions, size_t first);

}  // namespace quorral

namespace quorral {

struct TCompileMovieOptions {
  int Version = 8;
  int Width = 550, Height = 400;
  double Fps = 24;
  std::vector<std::string> ClassPaths;  // after each source's folder; the shipped classes come last
};

// Compiles the files in order into frame 1's DoAction of a new movie; each
// class used gets an empty sprite with its DoInitAction ahead of it, bases
// first. Notes (a raised version) go to `notes`. Throws EActionCompileError
// ("FILE: message").
std::vector<uint8_t> CompileMovie(const std::vector<std::string>& files, const TCompileMovieOptions& options,
                                  std::string* notes = nullptr);

}  // namespace quorral
