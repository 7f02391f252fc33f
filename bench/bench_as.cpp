// quorral_bench_as: the ActionScript front end over a generated AS2 code
// base: a class library (packages, classes, getters and setters, loops,
// switch, try, strings) plus frame scripts with handlers, scanned and parsed
// with tables and tree; and a class-path scan of 10,000 files in 500 folders.
// Each phase runs in a child process of its own so that its peak memory is
// its own; several sizes show how time and memory grow.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/phase_process.h"
#include "compiler/context.h"

using namespace quorral;
using namespace quorral::bench;

namespace {

// The machine is shared: CPU time tells the work apart from waiting.
double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// One class of about 100 lines.
std::string ClassSource(int n) {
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

std::string FrameScript(int n) {
  std::string s = "// frame " + std::to_string(n) + "\nstop();\nvar counter = 0;\n";
  s += "function tick() {\n\tcounter++;\n\tif (counter > 10) gotoAndPlay(1);\n}\n";
  s += "on (release, keyPress \"<Enter>\") {\n\t_root.play();\n}\n";
  s += "onClipEvent (enterFrame) {\n\tthis._x += Math.sin(getTimer() / 1000) * 5;\n}\n";
  s += "var item = new com.bench.p1.Item1(\"a\", 3);\ntrace(item.describe(counter & 7));\n";
  s += "setInterval(tick, 100);\n";
  return s;
}

struct TCodeBase {
  std::vector<std::string> Sources;  // classes first, then frame scripts (marked by index)
  size_t Classes = 0, Lines = 0, Bytes = 0;
};

TCodeBase Generate(size_t lines) {
  TCodeBase b;
  b.Sources.push_back("interface com.bench.IThing { function sum(list:Array):Number; }\n");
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

int ParsePhase(size_t lines) {
  TCodeBase base = Generate(lines);
  long before = PeakKiB();
  double c0 = CpuSeconds();
  auto t0 = Clock::now();
  TParseContext ctx(8);
  size_t nodes = 0;
  for (size_t i = 0; i < base.Sources.size(); ++i) {
    auto& unit = ctx.Parse(base.Sources[i], i < base.Classes ? "class" : "");
    nodes += unit.NodeCount();
  }
  auto t1 = Clock::now();
  double cpu = CpuSeconds() - c0;
  double sec = Seconds(t0, t1);
  Emit({{"lines", std::to_string(base.Lines)},
        {"cpu", std::to_string(cpu)},
        {"bytes", std::to_string(base.Bytes)},
        {"seconds", std::to_string(sec)},
        {"nodes", std::to_string(nodes)},
        {"peak_kib", std::to_string(PeakKiB())},
        {"added_kib", std::to_string(PeakKiB() - before)}});
  return 0;
}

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

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "phase") {
    std::string what = argv[2];
    if (what == "parse" && argc >= 4) return ParsePhase(size_t(std::atol(argv[3])));
    if (what == "scan" && argc >= 4) return ScanPhase(argv[3]);
    return 2;
  }
  std::string self = "/proc/self/exe";
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) self.assign(buf, size_t(n));
  std::printf("%-20s %8s %8s %8s %12s %8s %9s %9s\n", "phase", "lines", "wall ms", "cpu ms", "lines/s cpu",
              "MB/s cpu", "peak MiB", "added MiB");
  for (long lines : {25000L, 50000L, 100000L, 200000L}) {
    double best = 1e9;
    Result r, keep;
    for (int rep = 0; rep < 3; ++rep)
      if (Spawn(self, {"parse", std::to_string(lines)}, r) && Get(r, "cpu") < best) {
        best = Get(r, "cpu");
        keep = r;
      }
    if (keep.empty()) {
      std::printf("parse %ld lines failed\n", lines);
      return 1;
    }
    std::printf("%-20s %8.0f %8.1f %8.1f %12.0f %8.1f %9.1f %9.1f\n", ("scan+parse " + std::to_string(lines)).c_str(),
                Get(keep, "lines"), Get(keep, "seconds") * 1000, best * 1000, Get(keep, "lines") / best,
                Get(keep, "bytes") / best / 1e6, Get(keep, "peak_kib") / 1024, Get(keep, "added_kib") / 1024);
  }
  // class path: 10,000 files in 500 folders (25 packages of 20 folders)
  std::string tmpl = (std::filesystem::temp_directory_path() / "quorral-bench-as-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  for (int f = 0; f < 500; ++f) {
    std::filesystem::path dir = std::filesystem::path(tmpl) / ("pkg" + std::to_string(f / 20)) / ("sub" + std::to_string(f));
    std::filesystem::create_directories(dir);
    for (int i = 0; i < 20; ++i) std::ofstream(dir / ("Class" + std::to_string(i) + ".as")) << "class X {}\n";
  }
  Result r;
  double best = 1e9;
  Result keep;
  for (int rep = 0; rep < 3; ++rep)
    if (Spawn(self, {"scan", tmpl}, r) && Get(r, "seconds") < best) {
      best = Get(r, "seconds");
      keep = r;
    }
  std::filesystem::remove_all(tmpl);
  std::printf("class-path scan: %.0f classes in %.0f folders, %.1f ms, peak %.1f MiB\n", Get(keep, "classes"),
              Get(keep, "folders"), best * 1000, Get(keep, "peak_kib") / 1024);
  return 0;
}
