// Benchmarks run each phase in a fresh process of the same program
// ("PROGRAM phase ARGS...") so that a phase's peak memory is its own; the
// phase reports its figures on stdout as "@result key=value ...".
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace quorral::bench {

using Clock = std::chrono::steady_clock;
using Result = std::map<std::string, std::string>;

inline double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Peak resident size of this process in KiB. getrusage would also count the
// launching process, whose high-water mark survives the exec.
inline long PeakKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Child side: the figures of one phase.
inline void Emit(const Result& r) {
  std::string s = "@result";
  for (auto& [k, v] : r) s += " " + k + "=" + v;
  std::printf("%s\n", s.c_str());
  std::fflush(stdout);
}

inline double Get(const Result& r, const char* key) {
  auto it = r.find(key);
  return it == r.end() ? 0.0 : std::atof(it->second.c_str());
}

// Parent side: runs `self phase ARGS...` and returns what it reported; the
// child's resource use goes to `usage` when given.
inline bool Spawn(const std::string& self, const std::vector<std::string>& args, Result& out,
                  rusage* usage = nullptr) {
  std::vector<std::string> all = {self, "phase"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  for (auto& a : all) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid;
  int rc = posix_spawn(&pid, self.c_str(), &fa, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  if (usage) *usage = ru;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  size_t at = text.find("@result");
  if (at == std::string::npos) return false;
  std::istringstream in(text.substr(at + 7));
  std::string kv;
  out.clear();
  while (in >> kv) {
    size_t eq = kv.find('=');
    if (eq != std::string::npos) out[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return true;
}

// Runs a program to its end: the wall seconds, its resource use in `usage`;
// false in `ok` when it could not start or did not exit with 0.
inline double RunProgram(const std::vector<std::string>& args, rusage& usage, bool* ok = nullptr) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto t0 = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    if (ok) *ok = false;
    return -1;
  }
  int status = 0;
  usage = rusage{};
  wait4(pid, &status, 0, &usage);
  if (ok) *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return Seconds(t0, Clock::now());
}

inline double CpuSeconds(const rusage& ru) {
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

}  // namespace quorral::bench
