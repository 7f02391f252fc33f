// quorral_bench_as: the ActionScript front end over a generated AS2 code
// base: a class library (packages, classes, getters and setters, loops,
// switch, try, strings) plus frame scripts with handlers, scanned and parsed
// with tables and tree; a class-path scan of 10,000 files in 500 folders; and
// the whole compiler over the library written as class files (one main
// script naming every class): class-path scan, parse, code generation and
// the movie's bytes, each timed, and end to end as `quorral compile` runs.
// Each phase runs in a child process of its own so that its peak memory is
// its own; several sizes show how time and memory grow.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/phase_process.h"
#include "compiler/compile.h"
#include "compiler/context.h"

using namespace quorral;
using namespace quorral::bench;

namespace {

// The machine is shared: CPU time tells the work apart from waiting.
double CpuSeconds() {
  // Returns the CPU time of this process in seconds, as used by the phases whose reports are
  // compared by CPU time.
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// One class of about 100 lines.
std::string ClassSource(int n) {
  // Class n lives in one of 50 packages. For example, n = 73 becomes com.bench.p23.Item73.
  std::string p = "com.bench.p" + std::to_string(n % 50);
  std::string c = "Item" + std::to_string(n);
  std::string s;
  s += "import " + p + ".*;\nimport flash.geom.Point;\n\n";
  s += "class " + p + "." + c + " extends MovieClip implements com.bench.IThing\n{\n";
  s += "\tprivate var _count:Number = 0;\n\tprivate var _name:String = \"item " + std::to_string(n) + "\";\n";
  s += "\tpublic static var instances:Array = [];\n\tvar table:Object = {a: 1, b: \"two\", c: [3, 4]};\n\n";
  s += "\tpublic function " + c + "(name:String, count:Number)\n\t{\n\t\tsuper();\n\t\t_name = name;\n";
  s += "\t\t_count = count;\n\t\tinstances.push(this);\n\t}\n\n";
  s += "\tpublic function get count():Number { return _count; }\n";
  s += "\tpublic function set count(value:Number):Void { _count = value; }\n";
  s += "\tpublic function get name():String { return _name; }\n\n";
  s += "\tpublic function sum(list:Array):Number\n\t{\n\t\tvar total:Number = 0;\n";
  s += "\t\tfor (var i:Number = 0; i < list.length; i++)\n\t\t{\n\t\t\tif (list[i] > 0 && list[i] != 99) {\n";
  s += "\t\t\t\ttotal += list[i] * 2 - 1;\n\t\t\t} else if (list[i] == -1) {\n\t\t\t\tbreak;\n";
  s += "\t\t\t} else {\n\t\t\t\tcontinue;\n\t\t\t}\n\t\t}\n\t\treturn total;\n\t}\n\n";
  s += "\tpublic function describe(kind:Number):String\n\t{\n\t\tvar text:String;\n\t\tswitch (kind)\n\t\t{\n";
  // Six case labels, each building a string with an escaped newline, give the switch and string
  // paths of the scanner some work.
  for (int k = 0; k < 6; ++k)
    s += "\t\t\tcase " + std::to_string(k) + ":\n\t\t\t\ttext = \"kind " + std::to_string(k) +
         " of \" + _name + \"\\n\";\n\t\t\t\tbreak;\n";
  s += "\t\t\tdefault:\n\t\t\t\ttext = 'unknown \\'' + kind + \"'\";\n\t\t}\n\t\treturn text;\n\t}\n\n";
  s += "\tprivate function load(url:String):Void\n\t{\n\t\ttry\n\t\t{\n\t\t\tvar xml:XML = new XML();\n";
  s += "\t\t\txml.ignoreWhite = true;\n\t\t\txml.onLoad = function(ok:Boolean):Void {\n";
  s += "\t\t\t\tif (!ok) throw new Error(\"cannot load \" + url);\n\t\t\t};\n\t\t\txml.load(url);\n";
  s += "\t\t}\n\t\tcatch (e:Error)\n\t\t{\n\t\t\ttrace(\"error: \" + e.message);\n\t\t}\n";
  s += "\t\tfinally\n\t\t{\n\t\t\t_count = (_count + 1) % 0x100;\n\t\t}\n\t}\n\n";
  s += "\tpublic function move(dx:Number, dy:Number):Point\n\t{\n\t\tvar p:Point = new Point(_x + dx, _y + dy);\n";
  s += "\t\twhile (p.x > Stage.width) p.x -= Stage.width;\n\t\tdo { p.y += 1; } while (p.y < 0);\n";
  s += "\t\tfor (var k:String in table) { trace(k + \"=\" + table[k]); }\n";
  s += "\t\treturn p.x >= 0 ? p : null;\n\t}\n\n";
  s += "\tpublic static function find(name:String):" + c + "\n\t{\n";
  s += "\t\tfor (var i:Number = instances.length - 1; i >= 0; --i)\n";
  s += "\t\t\tif (instances[i].name eq name) return instances[i];\n\t\treturn undefined;\n\t}\n";
  s += "}\n";
  return s;
}

// Frame-script syntax not found in class files: stop(), a named function, an on() handler with a
// key name, an onClipEvent handler and setInterval.
std::string FrameScript(int n) {
  std::string s = "// frame " + std::to_string(n) + "\nstop();\nvar counter = 0;\n";
  s += "function tick() {\n\tcounter++;\n\tif (counter > 10) gotoAndPlay(1);\n}\n";
  s += "on (release, keyPress \"<Enter>\") {\n\t_root.play();\n}\n";
  s += "onClipEvent (enterFrame) {\n\tthis._x += Math.sin(getTimer() / 1000) * 5;\n}\n";
  s += "var item = new com.bench.p1.Item1(\"a\", 3);\ntrace(item.describe(counter & 7));\n";
  s += "setInterval(tick, 100);\n";
  return s;
}

// Classes is the index boundary inside Sources; it counts the interface at index 0 too. Lines
// counts '\n' characters, and Bytes is the total source size.
struct TCodeBase {
  std::vector<std::string> Sources;  // classes first, then frame scripts (marked by index)
  size_t Classes = 0, Lines = 0, Bytes = 0;
};

// Classes are added until they reach 95% of the target line count, then frame scripts fill the
// rest. For example, for 25,000 lines classes stop at the first total of 23,750 or more.
TCodeBase Generate(size_t lines) {
  TCodeBase b;
  b.Sources.push_back("interface com.bench.IThing { function sum(list:Array):Number; }\n");
  // Each pass adds one class and counts its newlines, so the totals can overshoot by at most one
  // class.
  for (int n = 0; b.Lines < lines * 19 / 20; ++n) {
    b.Sources.push_back(ClassSource(n));
    b.Lines += size_t(std::count(b.Sources.back().begin(), b.Sources.back().end(), '\n'));
  }
  b.Classes = b.Sources.size();
  for (int n = 0; b.Lines < lines; ++n) {
    b.Sources.push_back(FrameScript(n));
    b.Lines += size_t(std::count(b.Sources.back().begin(), b.Sources.back().end(), '\n'));
  }
  for (auto& s : b.Sources) b.Bytes += s.size();
  return b;
}

// Generating the sources happens before timing starts, and `before` is taken after it, so
// added_kib shows only what parsing adds to the peak.
int ParsePhase(size_t lines) {
  TCodeBase base = Generate(lines);
  long before = PeakKiB();
  double c0 = CpuSeconds();
  auto t0 = Clock::now();
  TParseContext ctx(8);
  size_t nodes = 0;
  for (size_t i = 0; i < base.Sources.size(); ++i) {
    // The first Classes sources, the interface included, are parsed with the "class" argument;
    // frame scripts get an empty one.
    auto& unit = ctx.Parse(base.Sources[i], i < base.Classes ? "class" : "");
    nodes += unit.NodeCount();
  }
  auto t1 = Clock::now();
  double cpu = CpuSeconds() - c0;
  double sec = Seconds(t0, t1);
  // The results leave the child as named values through Emit; the parent reads them back with Get.
  Emit({{"lines", std::to_string(base.Lines)},
        {"cpu", std::to_string(cpu)},
        {"bytes", std::to_string(base.Bytes)},
        {"seconds", std::to_string(sec)},
        {"nodes", std::to_string(nodes)},
        {"peak_kib", std::to_string(PeakKiB())},
        {"added_kib", std::to_string(PeakKiB() - before)}});
  return 0;
}

// The library as files: each class in its package's folder, and a main
// script that makes one object of every class.
struct TLibrary {
  std::string Root, Main;
  size_t Lines = 0, Bytes = 0, Classes = 0;
};

// mkdtemp gives a fresh, unique root folder. On failure Root stays empty, which main checks.
TLibrary WriteLibrary(size_t lines) {
  namespace fs = std::filesystem;
  TLibrary lib;
  std::string tmpl = (fs::temp_directory_path() / "quorral-bench-lib-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return lib;
  lib.Root = tmpl;
  // Writes one file under the root, creating its folders, and adds its newlines and bytes to the
  // library totals.
  auto put = [&](const fs::path& rel, const std::string& text) {
    fs::create_directories((fs::path(lib.Root) / rel).parent_path());
    std::ofstream(fs::path(lib.Root) / rel, std::ios::binary) << text;
    lib.Lines += size_t(std::count(text.begin(), text.end(), '\n'));
    lib.Bytes += text.size();
  };
  put("com/bench/IThing.as", "interface com.bench.IThing { function sum(list:Array):Number; }\n");
  std::string main = "var all:Array = [];\n";
  int n = 0;
  // The condition counts main's lines ahead of time: each class adds one push line, plus the first
  // line and the trace line, hence n + 2. This keeps the total near the target.
  for (; lib.Lines + size_t(n) + 2 < lines; ++n) {
    std::string src = ClassSource(n);
    put("com/bench/p" + std::to_string(n % 50) + "/Item" + std::to_string(n) + ".as", src);
    main += "all.push(new com.bench.p" + std::to_string(n % 50) + ".Item" + std::to_string(n) + "(\"i\", " +
            std::to_string(n) + "));\n";
  }
  main += "trace(all.length);\n";
  lib.Classes = size_t(n);
  lib.Main = lib.Root + "/main.as";
  put("main.as", main);
  return lib;
}

// The phases of one compilation, timed one by one.
int CompilePhase(const std::string& root, const std::string& mainFile) {
  std::ifstream in(mainFile, std::ios::binary);
  std::string main((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  double c0 = CpuSeconds();
  TCompileContext ctx(8);
  ctx.AddClassPath(root);
  ctx.AddClassPath(DefaultClassPath());
  double c1 = CpuSeconds();
  size_t parsed = 0;
  for (TClassInfo* info : ctx.Parser.Classes.Classes())
    if (!info->Unit && info->SourcePath.rfind(root, 0) == 0) {
      ctx.Parser.ParseClassFile(*info);
      ++parsed;
    }
  double c2 = CpuSeconds();
  TSWFActionList frame;
  // Compiling the main script fills `frame`, and ClassBlocks then hold the class code; both are
  // written into one buffer to give code_bytes.
  ctx.CompileActions(main, frame, mainFile);
  double c3 = CpuSeconds();
  std::vector<uint8_t> body;
  TBitsEngine be(body);
  for (auto& b : ctx.ClassBlocks) WriteActionList(be, b->Actions);
  WriteActionList(be, frame);
  double c4 = CpuSeconds();
  Emit({{"scan", std::to_string(c1 - c0)},
        {"parse", std::to_string(c2 - c1)},
        {"generate", std::to_string(c3 - c2)},
        {"write", std::to_string(c4 - c3)},
        {"classes", std::to_string(parsed)},
        {"blocks", std::to_string(ctx.ClassBlocks.size())},
        {"code_bytes", std::to_string(body.size())},
        {"peak_kib", std::to_string(PeakKiB())}});
  return 0;
}

// quorral compile's whole path: files to the movie's bytes.
int MoviePhase(const std::string& mainFile) {
  double c0 = CpuSeconds();
  auto t0 = Clock::now();
  std::vector<uint8_t> movie = CompileMovie({mainFile}, {});
  auto t1 = Clock::now();
  Emit({{"cpu", std::to_string(CpuSeconds() - c0)},
        {"seconds", std::to_string(Seconds(t0, t1))},
        {"swf_bytes", std::to_string(movie.size())},
        {"peak_kib", std::to_string(PeakKiB())}});
  return 0;
}

// Measures only the class-path walk, reporting classes found and folders seen.
int ScanPhase(const std::string& root) {
  auto t0 = Clock::now();
  TParseContext ctx(8);
  ctx.AddClassPath(root);
  auto t1 = Clock::now();
  Emit({{"classes", std::to_string(ctx.Classes.Classes().size())},
        {"folders", std::to_string(ctx.IncludePaths.size())},
        {"seconds", std::to_string(Seconds(t0, t1))},
        {"peak_kib", std::to_string(PeakKiB())}});
  return 0;
}

}  // namespace

// With "phase" the program acts as the child that Spawn starts. Unknown phase names or missing
// arguments return 2.
int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "phase") {
    std::string what = argv[2];
    if (what == "parse" && argc >= 4) return ParsePhase(size_t(std::atol(argv[3])));
    if (what == "scan" && argc >= 4) return ScanPhase(argv[3]);
    if (what == "compile" && argc >= 5) return CompilePhase(argv[3], argv[4]);
    if (what == "movie" && argc >= 4) return MoviePhase(argv[3]);
    return 2;
  }
  // readlink does not add a terminator, so only the n bytes read are taken. On failure the literal
  // link path is used.
  std::string self = "/proc/self/exe";
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) self.assign(buf, size_t(n));
  std::printf("%-20s %8s %8s %8s %12s %8s %9s %9s\n", "phase", "lines", "wall ms", "cpu ms", "lines/s cpu",
              "MB/s cpu", "peak MiB", "added MiB");
  // Each size runs three children, and the one with the lowest CPU time is kept, so a busy shared
  // machine does not spoil the figures.
  for (long lines : {25000L, 50000L, 100000L, 200000L}) {
    double best = 1e9;
    Result r, keep;
    for (int rep = 0; rep < 3; ++rep)
      if (Spawn(self, {"parse", std::to_string(lines)}, r) && Get(r, "cpu") < best) {
        best = Get(r, "cpu");
        keep = r;
      }
    // keep is empty only if all three runs failed.
    if (keep.empty()) {
      std::printf("parse %ld lines failed\n", lines);
      return 1;
    }
    // The rates divide by the best CPU time. For example, 25,000 lines in 0.5 CPU seconds print
    // 50,000 lines/s.
    std::printf("%-20s %8.0f %8.1f %8.1f %12.0f %8.1f %9.1f %9.1f\n", ("scan+parse " + std::to_string(lines)).c_str(),
                Get(keep, "lines"), Get(keep, "seconds") * 1000, best * 1000, Get(keep, "lines") / best,
                Get(keep, "bytes") / best / 1e6, Get(keep, "peak_kib") / 1024, Get(keep, "added_kib") / 1024);
  }
  // class path: 10,000 files in 500 folders (25 packages of 20 folders)
  std::string tmpl = (std::filesystem::temp_directory_path() / "quorral-bench-as-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  // f / 20 groups the 500 folders into 25 packages of 20 (sub0–sub19 under pkg0, and so on). Each
  // file holds the same one-line class.
  for (int f = 0; f < 500; ++f) {
    std::filesystem::path dir = std::filesystem::path(tmpl) / ("pkg" + std::to_string(f / 20)) / ("sub" + std::to_string(f));
    std::filesystem::create_directories(dir);
    for (int i = 0; i < 20; ++i) std::ofstream(dir / ("Class" + std::to_string(i) + ".as")) << "class X {}\n";
  }
  Result r;
  double best = 1e9;
  Result keep;
  // Here the fastest of three is chosen by wall seconds, since the scan phase reports no CPU time.
  for (int rep = 0; rep < 3; ++rep)
    if (Spawn(self, {"scan", tmpl}, r) && Get(r, "seconds") < best) {
      best = Get(r, "seconds");
      keep = r;
    }
  // The class-path tree is removed before the result is printed; keep still holds the figures.
  std::filesystem::remove_all(tmpl);
  std::printf("class-path scan: %.0f classes in %.0f folders, %.1f ms, peak %.1f MiB\n", Get(keep, "classes"),
              Get(keep, "folders"), best * 1000, Get(keep, "peak_kib") / 1024);

  // the compiler, files to SWF bytes
  std::printf("\n%-16s %7s %8s %10s %9s %9s %9s %9s %12s %9s %9s\n", "compile", "lines", "classes", "total ms",
              "scan ms", "parse ms", "gen ms", "write ms", "lines/s cpu", "peak MiB", "SWF KiB");
  // Each size writes its library once; all six children of that size read the same files.
  for (long lines : {50000L, 100000L, 200000L}) {
    TLibrary lib = WriteLibrary(size_t(lines));
    if (lib.Root.empty()) return 1;
    Result phases, movie, pr, mr;
    double bestPhases = 1e9, bestMovie = 1e9;
    for (int rep = 0; rep < 3; ++rep) {
      if (Spawn(self, {"compile", lib.Root, lib.Main}, pr)) {
        // The compile run is ranked by the sum of its four CPU spans, and the movie run separately
        // by its own CPU time.
        double t = Get(pr, "scan") + Get(pr, "parse") + Get(pr, "generate") + Get(pr, "write");
        if (t < bestPhases) {
          bestPhases = t;
          phases = pr;
        }
      }
      if (Spawn(self, {"movie", lib.Main}, mr) && Get(mr, "cpu") < bestMovie) {
        bestMovie = Get(mr, "cpu");
        movie = mr;
      }
    }
    // The library is removed before a failure is reported, so a failed size leaves no files
    // behind.
    std::filesystem::remove_all(lib.Root);
    if (phases.empty() || movie.empty()) {
      std::printf("compile %ld lines failed\n", lines);
      return 1;
    }
    // "total ms" and lines/s come from the end-to-end movie run; the per-step columns come from
    // the separate compile run.
    std::printf("%-16s %7zu %8zu %10.1f %9.1f %9.1f %9.1f %9.1f %12.0f %9.1f %9.1f\n",
                ("files->SWF " + std::to_string(lines)).c_str(), lib.Lines, lib.Classes, bestMovie * 1000,
                Get(phases, "scan") * 1000, Get(phases, "parse") * 1000, Get(phases, "generate") * 1000,
                Get(phases, "write") * 1000, double(lib.Lines) / bestMovie, Get(movie, "peak_kib") / 1024,
                Get(movie, "swf_bytes") / 1024);
  }
  return 0;
}
