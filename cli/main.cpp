// quorral: command line front end over libquorral.
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <numeric>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "builder/convert.h"
#include "compiler/compile.h"
#include "compiler/context.h"
#include "swf/converter.h"
#include "swf/registry.h"

using namespace quorral;
namespace fs = std::filesystem;

namespace {

// Pairs a command name with its full help text; Usage compares against it with strcmp, and Help
// compares with ==.
struct THelp {
  const char* command;
  const char* text;
};

// Each text is printed whole and unchanged. Help with no command prints kUsage and then every
// entry in this order, each after a blank line.
const THelp kHelp[] = {
    {"xml",
     "usage: quorral xml [options] PATH...    SWF to XML (FILE.swf -> FILE.xml beside it)\n"
     "  PATH is a movie, a folder (every *.swf below it) or - (standard input; the\n"
     "  document then goes to standard output, its media inline)\n"
     "  --inline-media      media data as hexadecimal text in the document\n"
     "  --media native      media as files viewers open (.jpg, .png, .gif, .mp3, .wav,\n"
     "                      .flv, .bin; the rest .dat); --media dat: all .dat (the default)\n"
     "  --font-external     fonts in external files\n"
     "  --font-bytecode     external fonts as byte code\n"
     "  --actions-external  action blocks in external files\n"
     "  --decode-actions    actions as elements instead of byte code\n"
     "  --subfolder         external files in FILE.files/\n"
     "  --per-kind-folders  with --subfolder: one folder per kind of media\n"
     "  --pixels            coordinates in pixels instead of twips\n"
     "  -j N                convert on N threads (default: one per core)\n"
     "  -o DIR              outputs under DIR, mirroring the input folders; -o - writes\n"
     "                      the one output to standard output\n"
     "  -q                  no progress output\n"},
    {"swf",
     "usage: quorral swf [--extended] [options] PATH...   XML to SWF (FILE.xml -> FILE_new.swf)\n"
     "  PATH is a document, a folder (every *.xml below it) or - (standard input; the\n"
     "  movie then goes to standard output)\n"
     "  --extended          build with the movie builder (implied by a \"Flash\" root)\n"
     "  -j N, -o DIR, -q    as for xml\n"},
    {"info",
     "usage: quorral info [--json] FILE.swf...   header and tag table (- reads standard input)\n"
     "  --json              as JSON: one object per movie (an array for several)\n"},
    {"compile",
     "usage: quorral compile FILE.as... -o OUT.swf [--version N] [--classpath DIR]...\n"
     "                       [--width W --height H --fps F]  ActionScript to a movie (frame 1, classes as sprites)\n"
     "       quorral compile --syntax-only FILE.as... [--version N] [--classpath DIR]...\n"
     "                       check ActionScript and the classes on the class paths\n"},
};

// The short summary of all commands. Usage falls back to it when no command is given or the name
// matches no kHelp entry.
const char kUsage[] =
    "usage: quorral xml [options] PATH...        SWF to XML (writes FILE.xml)\n"
    "       quorral swf [--extended] PATH...     XML to SWF (writes FILE_new.swf)\n"
    "       quorral info [--json] FILE.swf...    header and tag table\n"
    "       quorral compile FILE.as... -o OUT.swf  ActionScript to a movie\n"
    "       quorral help COMMAND                 the options of a command\n"
    "       quorral --version\n";

// 4L << 20 is 4,194,304 bytes. Only a run with a single job whose input is larger than this gets
// the per-percent progress line built in Callbacks.
const long kProgressThreshold = 4L << 20;  // files above this size report progress

// Set by -q. It suppresses both the single-file percent line and the batch progress line;
// warnings, failures and the summary are still printed.
bool g_quiet = false;

// Writes to standard error: the problem (if any), then the matching command's help, or kUsage when
// no entry matches. It always returns 2, so callers can return its result directly as the exit
// status for bad usage.
int Usage(const std::string& problem, const char* command = nullptr) {
  if (!problem.empty()) std::cerr << "quorral: " << problem << "\n";
  for (const THelp& h : kHelp)
    if (command && std::strcmp(command, h.command) == 0) {
      std::cerr << h.text;
      return 2;
    }
  std::cerr << kUsage;
  return 2;
}

// Writes to standard output and returns 0. An unknown command goes through Usage instead, so that
// case writes to standard error and exits with 2.
int Help(const std::string& command) {
  if (command.empty()) {
    std::cout << kUsage;
    for (const THelp& h : kHelp) std::cout << "\n" << h.text;
    return 0;
  }
  for (const THelp& h : kHelp)
    if (command == h.command) {
      std::cout << h.text;
      return 0;
    }
  return Usage("no command \"" + command + "\"");
}

// Run without arguments on a desktop: the window, which is installed beside this program.
void StartWindow() {
  // Only tried when an X11 or Wayland display variable is set and non-empty; otherwise it returns
  // at once and main prints the usage.
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(x11 && *x11) && !(wayland && *wayland)) return;
  char self[4096];
  // readlink does not add a terminating NUL; the length n is used instead, and sizeof - 1 keeps
  // one byte spare.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  std::string gui(self, size_t(n));
  // Keeps everything up to and including the last slash. For example, "/usr/bin/quorral" becomes
  // "/usr/bin/quorral-gui"; with no slash, npos + 1 wraps to 0 and the name stays relative.
  gui = gui.substr(0, gui.rfind('/') + 1) + "quorral-gui";
  // On success execl replaces this process and never returns. If it fails, control comes back and
  // main prints the usage.
  execl(gui.c_str(), "quorral-gui", static_cast<char*>(nullptr));
  // no window built: the usage text follows
}

// Returns 0 when stat fails. This covers the "standard input" label Callbacks receives for "-", so
// standard input never gets a progress line.
long FileSize(const std::string& f) {
  struct stat st;
  return stat(f.c_str(), &st) == 0 ? long(st.st_size) : 0;
}

// Maps the kind passed to the progress callback onto a label; any value outside 0..5 gives an
// empty string.
const char* KindText(int kind) {
  static const char* texts[] = {"Loading file", "Making SWF stream", "Compressing stream",
                                "Loading XML",  "Parsing XML",       "Saving XML"};
  return kind >= 0 && kind < 6 ? texts[kind] : "";
}

// Standard input as a whole.
std::vector<uint8_t> ReadStdin() {
  // Reads in 64 KiB pieces until fread returns 0, then uses ferror to tell a read error apart from
  // a normal end of file.
  std::vector<uint8_t> data;
  uint8_t piece[1 << 16];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, stdin)) > 0) data.insert(data.end(), piece, piece + n);
  if (std::ferror(stdin)) throw EFileError("cannot read standard input");
  return data;
}

std::string JsonText(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// For several movies, the first one opens the JSON array with "[\n" and each later one is preceded
// by ",\n"; main prints the closing bracket. Errors are thrown, not returned.
int RunInfo(const std::string& file, bool json, bool first, bool several) {
  TSWFStreamReader r;
  r.OnWarning = [&](const std::string& m) { std::cerr << "quorral: " << file << ": warning: " << m << "\n"; };
  if (file == "-") r.LoadFromBuffer(ReadStdin());
  else r.LoadFromFile(file);
  if (!r.IsValid) throw EDecodeError(file == "-" ? "not an SWF movie" : NotSWFMessage(file));
  // Builds the tag table that TagCount and TagInfo read below.
  r.ParseTags(false, false);
  auto& fr = r.FrameRect;
  if (json) {
    std::string out = several ? (first ? "[\n" : ",\n") : "";
    char buf[256];
    // The format starts with ",\n" because the "file" member is written in front of it at the next
    // step. "%.3s" prints exactly three signature bytes, so the signature needs no terminating
    // NUL.
    std::snprintf(buf, sizeof buf,
                  ",\n \"signature\": \"%.3s\",\n \"version\": %d,\n \"fileLength\": %u,\n \"bodySize\": %zu,\n"
                  " \"stage\": {\"left\": %d, \"top\": %d, \"right\": %d, \"bottom\": %d},\n \"fps\": %g,\n"
                  " \"frameCount\": %u,\n \"tags\": [",
                  r.Signature, r.Version, r.FileLength, r.BodyStream().size(), fr.Left, fr.Top, fr.Right, fr.Bottom,
                  double(r.FrameRate()), r.FrameCount);
    out += "{\"file\": " + JsonText(file) + buf;
    for (size_t i = 0; i < r.TagCount(); ++i) {
      auto& t = r.TagInfo(i);
      // Only the first tag has no leading comma.
      std::snprintf(buf, sizeof buf, "%s\n  {\"code\": %u, \"name\": ", i ? "," : "", t.TagID);
      out += buf + JsonText(FormatTagName(t.TagID));
      std::snprintf(buf, sizeof buf, ", \"size\": %u, \"frame\": %u, \"longHeader\": %s}", t.BodySize, t.FrameNumber,
                    t.LongHeader ? "true" : "false");
      out += buf;
    }
    // Closes the tags array and the object with no trailing newline; the next movie's ",\n" or
    // main's closing text supplies it.
    out += "\n ]}";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  std::printf("%s: %.3s version %d, file length %u, body %zu bytes\n", file.c_str(), r.Signature, r.Version,
              r.FileLength, r.BodyStream().size());
  // Twips are divided by 20 to get pixels. For example, a stage from 0 to 11000 twips is 550 px
  // wide.
  std::printf("stage %d,%d to %d,%d twips (%gx%g px), %g fps, %u frames\n", fr.Left, fr.Top, fr.Right, fr.Bottom,
              (fr.Right - fr.Left) / 20.0, (fr.Bottom - fr.Top) / 20.0, double(r.FrameRate()), r.FrameCount);
  // The header widths (6, 5, -28, 10, 6) match the row format below, so the columns line up.
  std::printf("%6s %5s  %-28s %10s %6s\n", "index", "code", "name", "size", "frame");
  for (size_t i = 0; i < r.TagCount(); ++i) {
    auto& t = r.TagInfo(i);
    std::printf("%6zu %5u  %-28s %10u %6u%s\n", i, t.TagID, FormatTagName(t.TagID).c_str(), t.BodySize,
                t.FrameNumber, t.LongHeader ? "  long header" : "");
  }
  return 0;
}

// ---------------------------------------------------------------- batches

struct TJob {
  std::string input;
  std::string output;  // empty: beside the input; "-": standard output
  // Used for the biggest-first ordering and the MB/s figures; it is 0 for standard input or when
  // the size cannot be read.
  uint64_t size = 0;
};

struct TFailure {
  std::string file, message;
};

// The comparison is case-insensitive on the input side: "A.SWF" matches ".swf". The ext argument
// must be given in lowercase with its dot.
bool HasExtension(const fs::path& p, const char* ext) {
  std::string e = p.extension().string();
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return e == ext;
}

// Applied to the file name only; the folder part of an -o output comes from the relative path that
// AddFile passes in.
std::string OutputName(const std::string& cmd, const fs::path& input) {
  return cmd == "xml" ? XmlNameFor(input.filename().string()) : SwfNameFor(input.filename().string());
}

// Files and folders to jobs: folders are walked (symbolic links followed, each
// folder once); what cannot be read is a failure of its own.
class TCollector {
public:
  TCollector(std::string cmd, std::string outDir) : cmd_(std::move(cmd)), outDir_(std::move(outDir)) {}
  std::vector<TJob> Jobs;
  std::vector<TFailure> Failures;

  // "-" and anything that is not a readable folder (a missing path included, since is_directory
  // then reports false) become a file job. Such a job fails later, during conversion.
  void Add(const std::string& arg) {
    std::error_code ec;
    if (arg == "-" || !fs::is_directory(arg, ec)) {
      AddFile(fs::path(arg), fs::path(arg).filename());
      return;
    }
    // Holds the (device, inode) pairs of the folders currently open on the walk, outermost first,
    // so that a link back to an ancestor can be detected.
    std::vector<std::pair<uint64_t, uint64_t>> stack;
    Walk(fs::path(arg), fs::path(), stack);
  }

private:
  // An input reached twice (for example, given directly and also found in a folder) is added only
  // once. The key is its canonical path, or the raw string when canonicalising fails.
  void AddFile(const fs::path& file, const fs::path& rel) {
    std::error_code ec;
    fs::path key = file == "-" ? file : fs::weakly_canonical(file, ec);
    if (!seen_.insert(ec ? file.string() : key.string()).second) return;
    TJob j;
    j.input = file.string();
    // With -o DIR, the output mirrors the input's place under the folder argument: "in/a/b.swf"
    // found under "in" goes to DIR/a/ with the name OutputName gives. A file argument lands
    // directly in DIR.
    if (outDir_ == "-") j.output = "-";
    else if (!outDir_.empty()) j.output = (fs::path(outDir_) / rel.parent_path() / OutputName(cmd_, rel)).string();
    // two inputs of one name from different folders would write one output
    std::string out = j.output.empty() ? (cmd_ == "xml" ? XmlNameFor(j.input) : SwfNameFor(j.input)) : j.output;
    // Outputs are compared by canonical absolute path, and the first input to claim one keeps it.
    // "-" is left out because only one job may write to standard output.
    if (j.output != "-" && !outputs_.insert(fs::weakly_canonical(fs::absolute(out), ec).string()).second) {
      Failures.push_back({j.input, "its output " + out + " is also another file's"});
      return;
    }
    std::error_code se;
    // Standard input and unreadable sizes count as 0 bytes.
    uint64_t size = file == "-" ? 0 : fs::file_size(file, se);
    j.size = se ? 0 : size;
    Jobs.push_back(std::move(j));
  }

  void Walk(const fs::path& dir, const fs::path& rel, std::vector<std::pair<uint64_t, uint64_t>>& stack) {
    struct stat st;
    // stat follows symbolic links, so the id belongs to the folder a link points to, not to the
    // link itself.
    if (::stat(dir.c_str(), &st) != 0) {
      Failures.push_back({dir.string(), std::string("cannot read the folder: ") + std::strerror(errno)});
      return;
    }
    std::pair<uint64_t, uint64_t> id{st.st_dev, st.st_ino};
    // The folder is one of its own ancestors on this walk, so descending would never end.
    if (std::find(stack.begin(), stack.end(), id) != stack.end()) {
      Failures.push_back({dir.string(), "symbolic link loop: the folder holds itself"});
      return;
    }
    // folders_ spans the whole collector. A folder reached through a second link, or named in two
    // arguments, is walked only once, and without a failure.
    if (!folders_.insert(id).second) return;  // reached before by another link
    std::error_code ec;
    std::vector<fs::path> entries;
    fs::directory_iterator it(dir, ec);
    // Entries are gathered first and then sorted by path, so the job order does not depend on the
    // order the file system lists them in.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(it->path());
    if (ec) {
      Failures.push_back({dir.string(), "cannot read the folder: " + ec.message()});
      return;
    }
    std::sort(entries.begin(), entries.end());
    stack.push_back(id);
    // The xml command collects .swf files, and the swf command collects .xml files.
    const char* ext = cmd_ == "xml" ? ".swf" : ".xml";
    for (const fs::path& e : entries) {
      std::error_code se;
      fs::file_status s = fs::status(e, se);
      if (se) {
        // a dangling link is no movie; a link that loops is reported
        if (fs::is_symlink(fs::symlink_status(e, ec)) && se != std::errc::too_many_symbolic_link_levels) continue;
        Failures.push_back({e.string(), "cannot read: " + se.message()});
      } else if (fs::is_directory(s)) {
        // The relative path grows with each folder name so that -o outputs keep the same folder
        // layout.
        Walk(e, rel / e.filename(), stack);
      } else if (fs::is_regular_file(s) && HasExtension(e, ext)) {
        AddFile(e, rel / e.filename());
      }
    }
    // Only ancestors stay on the stack, so sibling folders are not mistaken for loops.
    stack.pop_back();
  }

  std::string cmd_, outDir_;
  // seen_ holds the keys of inputs already taken, and outputs_ holds the canonical output paths
  // already claimed.
  std::set<std::string> seen_, outputs_;
  std::set<std::pair<uint64_t, uint64_t>> folders_;
};

// threads is overwritten by main with the core count or the -j value.
struct TBatchOptions {
  std::string cmd;
  TConvertOptions convert;
  bool extended = false;
  int threads = 1;
};

// A temporary file, removed when this goes.
struct TTempFile {
  std::string name;
  // The pattern must contain "XXXXXX". suffix is the number of characters after the last such run:
  // "/tmp/quorral-out-XXXXXX.xml" gives 4, so mkstemps replaces the X's and keeps ".xml".
  explicit TTempFile(const std::string& pattern) {
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    size_t suffix = pattern.size() - pattern.rfind("XXXXXX") - 6;
    int fd = ::mkstemps(buf.data(), int(suffix));
    if (fd < 0) throw EFileError("cannot create a temporary file " + pattern + ": " + std::strerror(errno));
    ::close(fd);
    name = buf.data();
  }
  // Removes the file and a sibling folder with the same stem and ".files" ("x.xml" gives
  // "x.files"), using error codes so that a destructor never throws.
  ~TTempFile() {
    std::error_code ec;
    fs::remove(name, ec);
    fs::remove_all(fs::path(name).replace_extension(".files"), ec);
  }
};

std::string TempFolder() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

// Once a write falls short, ok turns false and the && skips every later fwrite, while reading
// still runs to the end of the file. A failed final flush is also reported as an error.
void CopyToStdout(const std::string& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) throw EFileError("cannot read " + file);
  char piece[1 << 16];
  size_t n;
  bool ok = true;
  while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) ok = ok && std::fwrite(piece, 1, n, stdout) == n;
  std::fclose(f);
  if (!ok || std::fflush(stdout) != 0) throw EFileError("cannot write standard output");
}

// The fclose result counts too, because buffered data may only fail to reach the disk when the
// file is closed.
void WriteFileBytes(const std::string& file, const std::vector<uint8_t>& data) {
  std::FILE* f = std::fopen(file.c_str(), "wb");
  bool ok = f && std::fwrite(data.data(), 1, data.size(), f) == data.size();
  if (f) ok = std::fclose(f) == 0 && ok;
  if (!ok) throw EFileError("cannot write " + file);
}

// One conversion; what goes to standard output is made in a temporary file first.
void ConvertOne(const TBatchOptions& o, const TJob& job, const TConvertCallbacks& cb) {
  // Standard output is used for an explicit -o -, or for standard input with no -o (main already
  // turns that case into "-").
  bool toStdout = job.output == "-" || (job.input == "-" && job.output.empty());
  std::unique_ptr<TTempFile> in, out;
  std::string input = job.input;
  // The converters take file names, so standard input is first copied into a temporary file.
  if (input == "-") {
    // a document's relative file names are read from the current folder
    std::vector<uint8_t> data = ReadStdin();
    // For the swf command the copy goes in the current folder, so a document's relative names
    // resolve there; if it cannot be created there, the temporary folder is used instead. The
    // leading dot keeps the copy hidden.
    std::string where = o.cmd == "xml" ? TempFolder() : ".";
    const char* ext = o.cmd == "xml" ? ".swf" : ".xml";
    try {
      in = std::make_unique<TTempFile>(where + "/.quorral-stdin-XXXXXX" + ext);
    } catch (const EFileError&) {
      in = std::make_unique<TTempFile>(TempFolder() + "/.quorral-stdin-XXXXXX" + ext);
    }
    WriteFileBytes(in->name, data);
    input = in->name;
  }
  // An empty output tells the converter to write beside its input.
  std::string output = job.output == "-" ? "" : job.output;
  TConvertOptions options = o.convert;
  if (toStdout) {
    out = std::make_unique<TTempFile>(TempFolder() + "/quorral-out-XXXXXX" + (o.cmd == "xml" ? ".xml" : ".swf"));
    output = out->name;
    // a document on standard output stands alone
    options.MediaExternal = options.FontExternal = options.ActionsExternal = false;
    options.SubFolder = false;
  } else if (!output.empty()) {
    std::error_code ec;
    fs::create_directories(fs::path(output).parent_path(), ec);
    if (ec) throw EFileError("cannot create the folder " + fs::path(output).parent_path().string() + ": " + ec.message());
  }
  if (o.cmd == "xml") {
    MakeXML(input, options, cb, output);
  } else {
    auto r = MakeAnySWF(input, o.extended, cb, output);
    if (r.DroppedElements && cb.Warning)
      cb.Warning(std::to_string(r.DroppedElements) + " element(s) left out of " + (toStdout ? "the movie" : r.OutputFile));
  }
  // The copy starts only after the whole conversion has succeeded. Both temporary files are
  // removed when this function returns or throws.
  if (toStdout) CopyToStdout(output);
}

// Runs the jobs on several threads, each taking the next index from next_. Conversions run outside
// the lock, while counters, failure lists and every standard error write go through mutex_.
class TBatch {
public:
  TBatch(const TBatchOptions& o, std::vector<TJob> jobs, std::vector<TFailure> failures)
      : o_(o), jobs_(std::move(jobs)), failures_(std::move(failures)) {
    for (auto& j : jobs_) total_ += j.size;
    // Progress lines that rewrite themselves are shown only when standard error is a terminal.
    tty_ = ::isatty(2);
  }

  int Run() {
    start_ = std::chrono::steady_clock::now();
    for (auto& f : failures_) Print("quorral: " + f.file + ": " + f.message + "\n");
    // Clamped to between 1 and the job count: -j 8 with 3 jobs starts 3 workers. With no jobs, the
    // one call to Work returns at once.
    int n = std::max(1, std::min<int>(o_.threads, int(jobs_.size())));
    // several workers take the biggest files first: one big movie last would
    // leave the others idle while it converts
    order_.resize(jobs_.size());
    // order_ starts as 0, 1, 2, and so on. The stable sort keeps the given order among files of
    // equal size.
    std::iota(order_.begin(), order_.end(), size_t(0));
    if (n > 1)
      std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) { return jobs_[a].size > jobs_[b].size; });
    std::vector<std::thread> workers;
    // The calling thread works as the last worker instead of only waiting.
    for (int i = 1; i < n; ++i) workers.emplace_back([this] { Work(); });
    Work();
    for (auto& w : workers) w.join();
    // The summary is shown whenever more than one file was listed, counting files that could not
    // be listed.
    bool batch = jobs_.size() + failures_.size() > 1;
    // the summary names failed files in the order they were given
    std::sort(failed_.begin(), failed_.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& f : failed_) failures_.push_back(std::move(f.second));
    if (batch) Summary();
    // Failures of either kind, listing or conversion, make the exit status 1.
    return failures_.empty() ? 0 : 1;
  }

private:
  void Work() {
    // fetch_add hands each index to exactly one thread, so no job runs twice.
    for (size_t i; (i = next_.fetch_add(1)) < jobs_.size();) {
      const TJob& job = jobs_[order_[i]];
      std::string name = job.input == "-" ? "standard input" : job.input;
      std::string failure;
      try {
        // Passing single only when there is one job keeps percent lines from several threads from
        // mixing.
        ConvertOne(o_, job, Callbacks(name, jobs_.size() == 1));
      } catch (const std::bad_alloc&) {
        failure = "out of memory";
      } catch (const std::exception& e) {
        failure = e.what();
      }
      std::lock_guard lock(mutex_);
      ++done_;
      doneBytes_ += job.size;
      if (!failure.empty()) {
        ++jobFailures_;
        // Stores the job's original index so that Run can sort the failures back into input order.
        failed_.push_back({order_[i], {name, failure}});
        PrintLocked("quorral: " + name + ": " + failure + "\n");
      }
      ShowProgressLocked(false);
    }
  }

  TConvertCallbacks Callbacks(const std::string& file, bool single) {
    TConvertCallbacks cb;
    // Each '\r' in a message becomes a new line and an indent: "a\rb" is printed as "a", then "
    // b" on the next line.
    cb.Warning = [this, file](const std::string& message) {
      std::string m = message;
      for (size_t i = 0; (i = m.find('\r', i)) != std::string::npos;) m.replace(i, 1, "\n  ");
      Print("quorral: " + file + ": warning: " + m + "\n");
    };
    if (single && !g_quiet && FileSize(file) > kProgressThreshold) {
      // Shared between copies of the callback, so that a repeated report of the same kind and
      // percent prints nothing.
      auto last = std::make_shared<std::pair<int, int>>(-1, -1);
      cb.Progress = [file, last](TBasedSWFStream&, int percent, int kind) {
        if (last->first == kind && last->second == percent) return;
        *last = {kind, percent};
        // '\r' rewrites the same line; a newline ends it at 100%.
        std::fprintf(stderr, "\r%s: %s %3d%%", file.c_str(), KindText(kind), percent);
        if (percent >= 100) std::fprintf(stderr, "\n");
        std::fflush(stderr);
      };
    }
    return cb;
  }

  // PrintLocked is for callers that already hold mutex_. std::mutex is not recursive, so they
  // cannot call Print.
  void Print(const std::string& text) {
    std::lock_guard lock(mutex_);
    PrintLocked(text);
  }
  void PrintLocked(const std::string& text) {
    // Returns the cursor to column 0 and clears the progress line, so the message does not mix
    // with it.
    if (shown_) std::fputs("\r\033[K", stderr);  // over the progress line
    shown_ = false;
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  }

  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

  // One line, rewritten in place on a terminal, at most a few times a second.
  void ShowProgressLocked(bool last) {
    // Shown only on a terminal, without -q, and for two or more jobs.
    if (g_quiet || !tty_ || jobs_.size() < 2) return;
    double t = Seconds();
    // Redraws at most every 0.2 s, except that the redraw after the final job is always shown.
    if (!last && t - shownAt_ < 0.2 && done_ < jobs_.size()) return;
    shownAt_ = t;
    char buf[160];
    // The rate is done bytes / 1e6 / seconds, with the time floored at 1 ms so it never divides by
    // zero. For example, 50,000,000 bytes in 10 s shows 5.0 MB/s.
    std::snprintf(buf, sizeof buf, "\r\033[K%zu/%zu files, %.1f MB/s, %zu failed", done_, jobs_.size(),
                  double(doneBytes_) / 1e6 / std::max(t, 1e-3), failures_.size() + failed_.size());
    std::fputs(buf, stderr);
    std::fflush(stderr);
    shown_ = true;
  }

  // Runs after every worker has joined. failures_ by then holds listing failures followed by the
  // sorted job failures, so the converted count subtracts only the job failures.
  void Summary() {
    std::lock_guard lock(mutex_);
    if (shown_) std::fputs("\n", stderr);
    shown_ = false;
    double t = Seconds();
    std::fprintf(stderr, "quorral: %zu converted, %zu failed (%.1f MB in %.1f s, %.1f MB/s)\n",
                 jobs_.size() - jobFailures_, failures_.size(), double(doneBytes_) / 1e6, t,
                 double(doneBytes_) / 1e6 / std::max(t, 1e-3));
    for (auto& f : failures_) std::fprintf(stderr, "  %s: %s\n", f.file.c_str(), f.message.c_str());
  }

  TBatchOptions o_;
  std::vector<TJob> jobs_;
  std::vector<TFailure> failures_;                     // files that could not be listed
  std::vector<std::pair<size_t, TFailure>> failed_;   // by job
  std::vector<size_t> order_;                         // of the jobs as handed out
  // Counts conversions that threw; listing failures are not included.
  size_t jobFailures_ = 0;
  std::atomic<size_t> next_{0};
  // Guards done_, doneBytes_, failed_, jobFailures_, shown_, shownAt_ and every write to standard
  // error made by the workers.
  std::mutex mutex_;
  size_t done_ = 0;
  uint64_t total_ = 0, doneBytes_ = 0;
  bool tty_ = false, shown_ = false;
  // -1 lets the first progress line through at once.
  double shownAt_ = -1;
  std::chrono::steady_clock::time_point start_;
};

// compile --syntax-only: parses the sources and every class file on the
// given class paths; errors go to stderr, nothing is written.
int RunCompile(int argc, char** argv) {
  bool syntaxOnly = false;
  int version = 8;
  std::vector<std::string> files, classPaths;
  std::string output;
  TCompileMovieOptions options;
  // Arguments are read after "compile". An option whose value is missing fails its test and falls
  // through to the "unknown option" error.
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
      // The whole string must parse as a number greater than 0 and at most 8191; !(n > 0) also
      // rejects NaN. Width and height are truncated, so "550.7" becomes 550.
      if (v.empty() || *end || !(n > 0) || n > 8191) return Usage("bad " + a + " \"" + v + "\"");
      if (a == "--width") options.Width = int(n);
      else if (a == "--height") options.Height = int(n);
      else options.Fps = n;
    } else if ((a == "--version" || a == "--classpath") && i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "--classpath") {
        classPaths.push_back(v);
        // A class path is not parsed as a number.
        continue;
      }
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      // Only whole numbers from 1 to 255 are accepted.
      if (v.empty() || *end || n < 1 || n > 255) return Usage("bad --version \"" + v + "\"");
      version = int(n);
    } else if (!a.empty() && a[0] == '-') {
      return Usage("unknown option \"" + a + "\" for compile");
    } else {
      files.push_back(a);
    }
  }
  // Without --syntax-only, this branch builds a movie and writes it to -o.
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
      // rfind with position 0 is a prefix test. When no input name starts the message, the first
      // input is put in front of it.
      for (const std::string& f : files) named = named || m.rfind(f + ": ", 0) == 0;
      std::cerr << "quorral: " << (named ? "" : files.front() + ": ") << m << "\n";
      return 1;
    }
    if (!notes.empty()) std::cerr << "quorral: " << notes;
    FILE* out = std::fopen(output.c_str(), "wb");
    // fclose is reached only when the open and write succeeded. A failure at any step gives the
    // same message and exit status 1.
    if (!out || std::fwrite(movie.data(), 1, movie.size(), out) != movie.size() || std::fclose(out) != 0) {
      std::cerr << "quorral: " << output << ": cannot write\n";
      return 1;
    }
    return 0;
  }
  // A syntax check needs at least one source file or one class path.
  if (files.empty() && classPaths.empty()) return Usage("no input file");
  TParseContext ctx(version);
  int failed = 0;
  auto report = [&](const std::string& file, const std::string& message) {
    std::cerr << "quorral: " << file << ": " << message << "\n";
    ++failed;
  };
  try {
    // A default class path that fails is reported and counted, but the check goes on.
    ctx.AddClassPath(DefaultClassPath());
  } catch (const std::exception& e) {
    report(DefaultClassPath(), e.what());
  }
  std::vector<std::string> classFiles;  // found on the given class paths, in scan order
  for (const std::string& dir : classPaths) {
    struct stat st;
    // Each class path must be an existing folder; otherwise it is counted as a failure and
    // skipped.
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      report(dir, "Class path \"" + dir + "\" not found.");
      continue;
    }
    try {
      // A separate class table is only used to list the class files found on this path, so that
      // each can be parsed on its own below; ctx then adds the path itself.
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
      // Each source's own folder becomes an include path: "src/a.as" adds "src/", and "a.as" adds
      // ".".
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
    // A class file reached through two class paths is parsed once.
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
  // Exit status 1 if any failure was reported.
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // With no arguments, the window program is tried first. If it does not start, the usage is
  // printed and the status is 2.
  if (argc < 2) {
    StartWindow();
    return Usage("");
  }
  std::string cmd = argv[1];
  if (cmd == "-h" || cmd == "--help") return Help("");
  if (cmd == "help") return Help(argc > 2 ? argv[2] : "");
  if (cmd == "--version" || cmd == "-V") {
    // Prints the library versions as reported by zlib and liblzma at run time.
    std::printf("quorral %s (zlib %s, liblzma %s)\n", QUORRAL_VERSION, zlibVersion(), lzma_version_string());
    return 0;
  }
  if (cmd == "compile") return RunCompile(argc, argv);
  if (cmd != "xml" && cmd != "swf" && cmd != "info") return Usage("unknown command \"" + cmd + "\"");

  TBatchOptions batch;
  batch.cmd = cmd;
  TConvertOptions& opt = batch.convert;
  bool perKind = false, json = false;
  std::string outDir;
  // hardware_concurrency may return 0, which falls back to one thread.
  unsigned cores = std::thread::hardware_concurrency();
  batch.threads = cores ? int(cores) : 1;
  std::vector<std::string> files;
  bool endOfOptions = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // Plain arguments and "-" are inputs; after "--", every argument is an input, even one
    // starting with '-'.
    if (endOfOptions || a.empty() || a[0] != '-' || a == "-") {
      files.push_back(a);
      continue;
    }
    if (a == "--") {
      endOfOptions = true;
    } else if (a == "-q" || a == "--quiet") {
      g_quiet = true;
    } else if (cmd != "info" && (a == "-j" || (a.size() > 2 && a.rfind("-j", 0) == 0))) {
      std::string v = a.size() > 2 ? a.substr(2) : (i + 1 < argc ? argv[++i] : "");
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || n < 1 || n > 1024) return Usage("bad -j \"" + v + "\"", cmd.c_str());
      batch.threads = int(n);
    } else if (cmd != "info" && a == "-o") {
      if (i + 1 >= argc) return Usage("-o needs a folder", cmd.c_str());
      outDir = argv[++i];
    } else if (cmd == "info" && a == "--json") {
      json = true;
    } else if (cmd == "xml" && (a == "--media" || a.rfind("--media=", 0) == 0)) {
      // "--media" is 7 characters, so a longer argument is "--media=VALUE" and its value starts at
      // index 8. Otherwise the value is the next argument.
      std::string v = a.size() > 7 ? a.substr(8) : (i + 1 < argc ? argv[++i] : "");
      if (v != "native" && v != "dat") return Usage("--media takes native or dat, not \"" + v + "\"", cmd.c_str());
      opt.MediaNative = v == "native";
    } else if (cmd == "xml" && a == "--inline-media") {
      opt.MediaExternal = false;
    } else if (cmd == "xml" && a == "--font-external") {
      opt.FontExternal = true;
    } else if (cmd == "xml" && a == "--font-bytecode") {
      opt.FontByteCode = true;
    } else if (cmd == "xml" && a == "--actions-external") {
      opt.ActionsExternal = true;
    } else if (cmd == "xml" && a == "--decode-actions") {
      opt.ActionsByteCode = false;
    } else if (cmd == "xml" && a == "--subfolder") {
      opt.SubFolder = true;
    } else if (cmd == "xml" && a == "--per-kind-folders") {
      perKind = true;
    } else if (cmd == "xml" && a == "--pixels") {
      opt.Pixels = true;
    } else if (cmd == "swf" && a == "--extended") {
      batch.extended = true;
    } else {
      return Usage("unknown option \"" + a + "\" for " + cmd, cmd.c_str());
    }
  }
  if (files.empty()) return Usage("no input file", cmd.c_str());
  if (perKind && !opt.SubFolder) return Usage("--per-kind-folders needs --subfolder", cmd.c_str());
  if (perKind) opt.SomeFolder = false;
  if (opt.FontByteCode && !opt.FontExternal) return Usage("--font-bytecode needs --font-external", cmd.c_str());
  // A "-" input, or -o -, is allowed only with a single input argument.
  bool stdinUsed = std::find(files.begin(), files.end(), "-") != files.end();
  if ((stdinUsed || outDir == "-") && files.size() > 1)
    return Usage("- (standard input or output) takes one file only", cmd.c_str());

  if (cmd == "info") {
    int failed = 0;
    // first stays true until a movie succeeds, so the JSON punctuation counts only movies actually
    // printed.
    bool first = true;
    for (const std::string& f : files) {
      try {
        RunInfo(f, json, first, files.size() > 1);
        first = false;
      } catch (const std::bad_alloc&) {
        std::cerr << "quorral: " << f << ": out of memory\n";
        ++failed;
      } catch (const std::exception& e) {
        std::cerr << "quorral: " << f << ": " << e.what() << "\n";
        ++failed;
      }
    }
    // Closes the array when several files were given, or ends the single object's line.
    if (json && !first) std::printf(files.size() > 1 ? "\n]\n" : "\n");
    // When several files were given and all failed, an empty array is still printed.
    if (json && first && files.size() > 1) std::printf("[]\n");
    return failed ? 1 : 0;
  }

  TCollector collect(cmd, outDir);
  for (const std::string& f : files) collect.Add(f);
  // A single standard input job with no -o writes its result to standard output.
  if (collect.Jobs.size() == 1 && collect.Jobs[0].input == "-" && outDir.empty()) collect.Jobs[0].output = "-";
  TBatch run(batch, std::move(collect.Jobs), std::move(collect.Failures));
  return run.Run();
}
