// quorral: command line front end over libquorral.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "builder/convert.h"
#include "compiler/compile.h"
#include "compiler/context.h"
#include "swf/converter.h"
#include "swf/registry.h"

using namespace quorral;

namespace {

const char kUsage[] =
    "usage: quorral xml [options] FILE.swf...   SWF to XML (writes FILE.xml)\n"
    "       quorral swf [--extended] FILE.xml...  XML to SWF (writes FILE_new.swf); --extended, or a\n"
    "                                             \"Flash\" root, builds from the extended elements\n"
    "       quorral info FILE.swf...              header and tag table\n"
    "       quorral compile FILE.as... -o OUT.swf [--version N] [--classpath DIR]...\n"
    "                       [--width W --height H --fps F]  ActionScript to a movie (frame 1, classes as sprites)\n"
    "       quorral compile --syntax-only FILE.as... [--version N] [--classpath DIR]...\n"
    "                                             check ActionScript and the classes on the class paths\n"
    "options for xml:\n"
    "  --inline-media      media data as hexadecimal text in the document\n"
    "  --font-external     fonts in external files\n"
    "  --font-bytecode     external fonts as byte code\n"
    "  --actions-external  action blocks in external files\n"
    "  --decode-actions    actions as elements instead of byte code\n"
    "  --subfolder         external files in FILE.files/\n"
    "  --per-kind-folders  with --subfolder: one folder per kind of media\n"
    "  --pixels            coordinates in pixels instead of twips\n"
    "  -q                  no progress output\n";

const long kProgressThreshold = 4L << 20;  // files above this size report progress

bool g_quiet = false;

int Usage(const std::string& problem) {
  if (!problem.empty()) std::cerr << "quorral: " << problem << "\n";
  std::cerr << kUsage;
  return 2;
}

// Run without arguments on a desktop: the window, which is installed beside this program.
void StartWindow() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(x11 && *x11) && !(wayland && *wayland)) return;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  std::string gui(self, size_t(n));
  gui = gui.substr(0, gui.rfind('/') + 1) + "quorral-gui";
  execl(gui.c_str(), "quorral-gui", static_cast<char*>(nullptr));
  // no window built: the usage text follows
}

long FileSize(const std::string& f) {
  struct stat st;
  return stat(f.c_str(), &st) == 0 ? long(st.st_size) : 0;
}

const char* KindText(int kind) {
  static const char* texts[] = {"Loading file", "Making SWF stream", "Compressing stream",
                                "Loading XML",  "Parsing XML",       "Saving XML"};
  return kind >= 0 && kind < 6 ? texts[kind] : "";
}

TConvertCallbacks Callbacks(const std::string& file) {
  TConvertCallbacks cb;
  cb.Warning = [file](const std::string& message) {
    std::string m = message;
    for (size_t i = 0; (i = m.find('\r', i)) != std::string::npos;) m.replace(i, 1, "\n  ");
    std::cerr << "quorral: " << file << ": warning: " << m << "\n";
  };
  if (!g_quiet && FileSize(file) > kProgressThreshold) {
    auto last = std::make_shared<std::pair<int, int>>(-1, -1);
    cb.Progress = [file, last](TBasedSWFStream&, int percent, int kind) {
      if (last->first == kind && last->second == percent) return;
      *last = {kind, percent};
      std::fprintf(stderr, "\r%s: %s %3d%%", file.c_str(), KindText(kind), percent);
      if (percent >= 100) std::fprintf(stderr, "\n");
      std::fflush(stderr);
    };
  }
  return cb;
}

int RunInfo(const std::string& file) {
  TSWFStreamReader r;
  r.OnWarning = [&](const std::string& m) { std::cerr << "quorral: " << file << ": warning: " << m << "\n"; };
  r.LoadFromFile(file);
  if (!r.IsValid) throw EDecodeError(NotSWFMessage(file));
  r.ParseTags(false, false);
  auto& fr = r.FrameRect;
  std::printf("%s: %.3s version %d, file length %u, body %zu bytes\n", file.c_str(), r.Signature, r.Version,
              r.FileLength, r.BodyStream().size());
  std::printf("stage %d,%d to %d,%d twips (%gx%g px), %g fps, %u frames\n", fr.Left, fr.Top, fr.Right, fr.Bottom,
              (fr.Right - fr.Left) / 20.0, (fr.Bottom - fr.Top) / 20.0, double(r.FrameRate()), r.FrameCount);
  std::printf("%6s %5s  %-28s %10s %6s\n", "index", "code", "name", "size", "frame");
  for (size_t i = 0; i < r.TagCount(); ++i) {
    auto& t = r.TagInfo(i);
    std::printf("%6zu %5u  %-28s %10u %6u%s\n", i, t.TagID, TagName(t.TagID).c_str(), t.BodySize, t.FrameNumber,
                t.LongHeader ? "  long header" : "");
  }
  return 0;
}

// compile --syntax-only: parses the sources and every class file on the
// given class paths; errors go to stderr, nothing is written.
int RunCompile(int argc, char** argv) {
  bool syntaxOnly = false;
  int version = 8;
  std::vector<std::string> files, classPaths;
  std::string output;
  TCompileMovieOptions options;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--syntax-only") {
      syntaxOnly = true;
    } else if (a == "-o" && i + 1 < argc) {
      output = argv[++i];
    } else if ((a == "--width" || a == "--height" || a == "--fps") && i + 1 < argc) {
      std::string v = argv[++i];
      char* end = nullptr;
      double n = std::strtod(v.c_str(), &end);
      if (v.empty() || *end || !(n > 0) || n > 8191) return Usage("bad " + a + " \"" + v + "\"");
      if (a == "--width") options.Width = int(n);
      else if (a == "--height") options.Height = int(n);
      else options.Fps = n;
    } else if ((a == "--version" || a == "--classpath") && i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "--classpath") {
        classPaths.push_back(v);
        continue;
      }
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || n < 1 || n > 255) return Usage("bad --version \"" + v + "\"");
      version = int(n);
    } else if (!a.empty() && a[0] == '-') {
      return Usage("unknown option \"" + a + "\" for compile");
    } else {
      files.push_back(a);
    }
  }
  if (!syntaxOnly) {
    if (files.empty()) return Usage("no input file");
    if (output.empty()) return Usage("compile needs -o OUT.swf");
    options.Version = version;
    options.ClassPaths = classPaths;
    std::string notes;
    std::vector<uint8_t> movie;
    try {
      movie = CompileMovie(files, options, &notes);
    } catch (const std::exception& e) {
      std::string m = e.what();
      // messages name their file already when they come from one
      bool named = false;
      for (const std::string& f : files) named = named || m.rfind(f + ": ", 0) == 0;
      std::cerr << "quorral: " << (named ? "" : files.front() + ": ") << m << "\n";
      return 1;
    }
    if (!notes.empty()) std::cerr << "quorral: " << notes;
    FILE* out = std::fopen(output.c_str(), "wb");
    if (!out || std::fwrite(movie.data(), 1, movie.size(), out) != movie.size() || std::fclose(out) != 0) {
      std::cerr << "quorral: " << output << ": cannot write\n";
      return 1;
    }
    return 0;
  }
  if (files.empty() && classPaths.empty()) return Usage("no input file");
  TParseContext ctx(version);
  int failed = 0;
  auto report = [&](const std::string& file, const std::string& message) {
    std::cerr << "quorral: " << file << ": " << message << "\n";
    ++failed;
  };
  try {
    ctx.AddClassPath(DefaultClassPath());
  } catch (const std::exception& e) {
    report(DefaultClassPath(), e.what());
  }
  std::vector<std::string> classFiles;  // found on the given class paths, in scan order
  for (const std::string& dir : classPaths) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      report(dir, "Class path \"" + dir + "\" not found.");
      continue;
    }
    try {
      TClassTable probe(ctx.Strings);
      probe.AddClassPath(dir, ".", version);
      for (TClassInfo* c : probe.Classes()) classFiles.push_back(c->SourcePath);
      ctx.AddClassPath(dir);
    } catch (const std::exception& e) {
      report(dir, e.what());
    }
  }
  for (const std::string& f : files) {
    try {
      size_t slash = f.rfind('/');
      std::string dir = slash == std::string::npos ? "." : f.substr(0, slash + 1);
      ctx.AddIncludePath(dir);
      std::string text = ReadSourceFile(f);
      ctx.Parse(text, "", f);
    } catch (const std::bad_alloc&) {
      report(f, "out of memory");
    } catch (const std::exception& e) {
      report(f, e.what());
    }
  }
  // every class file the given class paths brought in, each once
  std::set<std::string> done;
  for (const std::string& path : classFiles) {
    if (!done.insert(path).second) continue;
    try {
      std::string text = ReadSourceFile(path);
      ctx.Parse(text, "", path);
    } catch (const std::bad_alloc&) {
      report(path, "out of memory");
    } catch (const std::exception& e) {
      report(path, e.what());
    }
  }
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    StartWindow();
    return Usage("");
  }
  std::string cmd = argv[1];
  if (cmd == "-h" || cmd == "--help" || cmd == "help") {
    std::cout << kUsage;
    return 0;
  }
  if (cmd == "compile") return RunCompile(argc, argv);
  if (cmd != "xml" && cmd != "swf" && cmd != "info") return Usage("unknown command \"" + cmd + "\"");

  TConvertOptions opt;
  bool perKind = false, extended = false;
  std::vector<std::string> files;
  bool endOfOptions = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (endOfOptions || a.empty() || a[0] != '-') {
      files.push_back(a);
      continue;
    }
    if (a == "--") endOfOptions = true;
    else if (a == "-q" || a == "--quiet") g_quiet = true;
    else if (cmd == "xml" && a == "--inline-media") opt.MediaExternal = false;
    else if (cmd == "xml" && a == "--font-external") opt.FontExternal = true;
    else if (cmd == "xml" && a == "--font-bytecode") opt.FontByteCode = true;
    else if (cmd == "xml" && a == "--actions-external") opt.ActionsExternal = true;
    else if (cmd == "xml" && a == "--decode-actions") opt.ActionsByteCode = false;
    else if (cmd == "xml" && a == "--subfolder") opt.SubFolder = true;
    else if (cmd == "xml" && a == "--per-kind-folders") perKind = true;
    else if (cmd == "xml" && a == "--pixels") opt.Pixels = true;
    else if (cmd == "swf" && a == "--extended") extended = true;
    else return Usage("unknown option \"" + a + "\" for " + cmd);
  }
  if (files.empty()) return Usage("no input file");
  if (perKind && !opt.SubFolder) return Usage("--per-kind-folders needs --subfolder");
  if (perKind) opt.SomeFolder = false;
  if (opt.FontByteCode && !opt.FontExternal) return Usage("--font-bytecode needs --font-external");

  int failed = 0;
  for (const std::string& f : files) {
    try {
      if (cmd == "xml") {
        MakeXML(f, opt, Callbacks(f));
      } else if (cmd == "swf") {
        auto r = MakeAnySWF(f, extended, Callbacks(f));
        if (r.DroppedElements)
          std::cerr << "quorral: " << f << ": " << r.DroppedElements << " element(s) left out of "
                    << r.OutputFile << "\n";
      } else {
        RunInfo(f);
      }
    } catch (const std::bad_alloc&) {
      std::cerr << "quorral: " << f << ": out of memory\n";
      ++failed;
    } catch (const std::exception& e) {
      std::cerr << "quorral: " << f << ": " << e.what() << "\n";
      ++failed;
    }
  }
  return failed ? 1 : 0;
}
