// The parsing half of a compilation: string and class tables, class and
// include paths, the include opener, compile units and their messages. One
// object per compilation; nothing lives in process globals, so two of them
// never meet.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/nodes.h"
#include "compiler/parser.h"
#include "compiler/tables.h"

namespace quorral {

class TParseContext {
public:
  explicit TParseContext(int movieVersion = 8);

  // Scans a class-path folder; each folder holding class files becomes an include path.
  void AddClassPath(const std::string& folder);
  // "Include path \"%s\" not found." when it is not a folder.
  void AddIncludePath(const std::string& folder);
  // The path of an include file: absolute names ("/..." or "X:...") as they
  // are, others joined to the including file's folder, then to each include
  // path in turn. "Include file \"%s\" not found." otherwise.
  std::string OpenInclude(const std::string& name, const std::string& fromFile);

  // Parses source text into a new compile unit (owned here). fileName is
  // empty for the main source of a frame or handler; path, when known, is
  // where that source lives (to catch it including itself).
  TCompileUnit& Parse(std::string_view text, const std::string& fileName = "", const std::string& path = "");
  // Parses a class file found on the class path (its byte-order mark skipped).
  TCompileUnit& ParseClassFile(TClassInfo& cls);

  // Messages of the compilation, one per line.
  void Message(const std::string& text) { Messages += text + "\n"; }

  int Version;
  TParseOptions Options;
  TStringTable Strings;
  TClassTable Classes{Strings};
  std::vector<std::string> IncludePaths;
  // When set, include files must lie below this folder (fuzzing, untrusted sources).
  std::string IncludeRoot;
  std::string Messages;
  std::vector<std::unique_ptr<TCompileUnit>> Units;

private:
  std::deque<std::string> Sources;  // texts of include files, alive until the context ends
};

// The folder of the player's intrinsic classes shipped with the program.
std::string DefaultClassPath();

}  // namespace quorral
