/*
 * Finds and loads the sources a compilation reads. Paths are first folded to one spelling; include
 * files are then looked up by absolute name, then the including file's folder, then each include
 * path in order, and texts are parsed into compile units owned by TParseContext. Include texts
 * live in a deque, so the string views handed to the scanner stay valid as more are added. Class
 * files are parsed like main sources, then marked and linked to their class info.
 */
#include "compiler/context.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace quorral {

namespace {

// "\" and "/" both separate; "." and ".." parts are folded so that one file
// has one name.
std::string NormalPath(std::string path) {
  // Backslashes become slashes first, because lexically_normal on POSIX splits only on "/".
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.empty()) return path;
  // Folds "." and ".." parts, e.g. "x/./y/../z" becomes "x/z"; the loop below trims trailing
  // slashes but keeps a lone "/".
  std::string n = std::filesystem::path(path).lexically_normal().generic_string();
  while (n.size() > 1 && n.back() == '/') n.pop_back();
  return n.empty() ? "." : n;
}

bool IsAbsolute(const std::string& p) {
  // A drive letter with a colon, as in "C:", also counts as absolute.
  return (!p.empty() && p[0] == '/') ||
         (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')));
}

bool IsFolder(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string FolderOf(const std::string& file) {
  size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

}  // namespace

TParseContext::TParseContext(int movieVersion) : Version(movieVersion) {}

void TParseContext::AddClassPath(const std::string& folder) {
  std::string f = NormalPath(folder);
  Classes.AddClassPath(f, ".", Version, [this](const std::string& sub) {
    if (IsFolder(sub)) AddIncludePath(sub);
  });
}

void TParseContext::AddIncludePath(const std::string& folder) {
  std::string f = NormalPath(folder);
  if (f.empty() || !IsFolder(f)) throw EActionCompileError("Include path \"" + folder + "\" not found.");
  // Folders are compared after normalising, so two spellings of one folder are added only once.
  for (const std::string& p : IncludePaths)
    if (p == f) return;
  IncludePaths.push_back(f);
}

std::string TParseContext::OpenInclude(const std::string& name, const std::string& fromFile) {
  std::string n = NormalPath(name);
  auto allowed = [&](const std::string& p) {
    // The root is tested with a trailing "/" so that a root "/src" does not admit "/srcx/a".
    return IncludeRoot.empty() || p.rfind(NormalPath(IncludeRoot) + "/", 0) == 0;
  };
  // Shadows the free IsFile, so every candidate below must also pass the root check.
  auto IsFile = [&](const std::string& p) { return allowed(p) && quorral::IsFile(p); };
  if (!n.empty()) {
    if (IsAbsolute(n)) {
      if (IsFile(n)) return n;
    } else {
      if (!fromFile.empty()) {
        std::string dir = FolderOf(fromFile);
        std::string p = NormalPath(dir.empty() ? n : dir + "/" + n);
        if (IsFile(p)) return p;
      }
      for (const std::string& dir : IncludePaths) {
        std::string p = NormalPath(dir + "/" + n);
        if (IsFile(p)) return p;
      }
    }
  }
  throw EActionCompileError("Include file \"" + name + "\" not found.");
}

TCompileUnit& TParseContext::Parse(std::string_view text, const std::string& fileName, const std::string& path) {
  Units.push_back(std::make_unique<TCompileUnit>());
  TCompileUnit& unit = *Units.back();
  unit.SourceName = fileName;
  TScanner scanner(Strings, Options.Scanner);
  scanner.OnInclude = [this](const std::string& name, const std::string& from, std::string& path,
                             std::string_view& out) {
    // Throws when the file is not found; otherwise the text is kept alive in Sources before the
    // scanner reads it.
    path = OpenInclude(name, from);
    Sources.push_back(ReadSourceFile(path));
    out = Sources.back();
  };
  // The path is normalised so that a self-include check compares the same spelling.
  scanner.SetInput(text, fileName, path.empty() ? std::string() : NormalPath(path));
  TParser parser(scanner, Strings, Classes, unit, Options);
  parser.ParseProgram();
  return unit;
}

TCompileUnit& TParseContext::ParseClassFile(TClassInfo& cls) {
  Sources.push_back(ReadSourceFile(cls.SourcePath));
  // a class file reports errors in the main source's form; its path still
  // catches it including itself
  TCompileUnit& unit = Parse(Sources.back(), "", cls.SourcePath);
  unit.ClassFile = true;
  cls.Unit = &unit;
  return unit;
}

std::string DefaultClassPath() {
  // A non-empty environment setting takes precedence over every other place.
  if (const char* env = std::getenv("QUORRAL_CLASSES"); env && *env) return env;
  // installed beside the program, or in the share folder next to its bin folder
  char self[4096];
  // readlink does not add a terminator, so the returned length bounds the string.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir = FolderOf(std::string(self, size_t(n)));
    for (std::string c : {dir + "/classes", dir + "/../share/quorral/classes"})
      if (IsFolder(c)) return NormalPath(c);
  }
#ifdef QUORRAL_CLASSES
  return QUORRAL_CLASSES;
#else
  return "classes";
#endif
}

}  // namespace quorral
