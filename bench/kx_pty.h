// A program run as a user meets it: in a fresh 80 x 25 pseudo-terminal,
// its output read as a terminal reads it (a program whose terminal never
// reads would stall), its device-attributes query answered as a terminal
// without the kitty protocol does; and the peak resident memory (VmHWM)
// the kernel keeps for it. The start-up, listing, idle and copy-screen
// benchmarks run kx and their baselines through it.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench_util.h"

namespace kx::bench {

// The kx a benchmark runs: the one given, else the one at the top of the
// build folder; absolute (the benchmarks start it in their own trees), or
// empty after a message when it is not there.
inline std::string kx_program(const char* given, const char* bench) {
  namespace fs = std::filesystem;
  const fs::path p = given ? fs::path(given) : fs::canonical("/proc/self/exe").parent_path().parent_path() / "kx";
  if (!fs::exists(p)) {
    std::fprintf(stderr, "%s: %s not found (give the path of kx)\n", bench, p.c_str());
    return {};
  }
  return fs::absolute(p).string();
}

// VmHWM of a running process in kB; -1 when /proc does not say.
inline long vm_hwm_kb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

class PtyChild {
 public:
  // Starts argv (argv[0] through PATH unless it holds a slash) in dir, with
  // the drive settings of the caller's environment unset, TERM an xterm's,
  // PWD the directory (nnn starts where PWD says) and env set besides.
  // started is the moment before the fork.
  PtyChild(const std::vector<std::string>& argv, const std::filesystem::path& dir,
           const std::vector<std::pair<std::string, std::string>>& env = {})
      : started(Clock::now()) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ < 0) {
      std::perror("forkpty");
      return;
    }
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      unsetenv("KX_DRIVES");
      unsetenv("KX_EXCHANGE");
      setenv("PWD", dir.c_str(), 1);
      setenv("TERM", "xterm-256color", 1);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;
  // Asks the program to end and reads on while it restores the terminal;
  // one that has not gone within about a second is killed.
  ~PtyChild() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char buf[4096];
        if (read(master_, buf, sizeof buf) <= 0) break;
      }
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        close(master_);
        return;
      }
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(master_);
  }

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Reads the output into seen until done(seen) holds (true) or until the
  // deadline or the end of the output (false). Without done, reads until
  // the deadline.
  bool serve_until(Clock::time_point deadline, const std::function<bool(const std::string&)>& done = {}) {
    if (pid_ <= 0) return false;
    for (;;) {
      if (done && done(seen)) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::min<decltype(left)>(left, 100))) <= 0) continue;
      char buf[65536];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return false;
      seen.append(buf, static_cast<std::size_t>(n));
      if (!answered_ && seen.find("\x1b[c") != std::string::npos) {
        const char reply[] = "\x1b[?62;22c";
        (void)!write(master_, reply, sizeof reply - 1);
        answered_ = true;
      }
    }
  }

  // Types keys; wait_output and wait_for look at what comes after them.
  void keys(const std::string& k) {
    mark_ = seen.size();
    (void)!write(master_, k.data(), k.size());
  }
  // Waits until the program has written anything since the last keys.
  bool wait_output() {
    return serve_until(Clock::now() + std::chrono::seconds(10),
                       [this](const std::string& s) { return s.size() > mark_; });
  }
  // Waits until text appears in what it wrote since the last keys (or just
  // before them: a sequence may straddle the two).
  bool wait_for(const std::string& text, double timeout_s = 120) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeout_s));
    if (serve_until(deadline, [&](const std::string& s) {
          return s.find(text, mark_ > 64 ? mark_ - 64 : 0) != std::string::npos;
        }))
      return true;
    std::fprintf(stderr, "no \"%s\" on the screen\n", text.c_str());
    return false;
  }

  const Clock::time_point started;
  std::string seen;  // all the program has written

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool answered_ = false;
  std::size_t mark_ = 0;
};

struct Shown {
  double ms = -1;    // fork to the end of the first complete frame
  long hwm_kb = -1;  // VmHWM then
};

// Runs argv in dir until done(output) says its first frame is complete
// (at most 10 s), then ends it. failed(output), when given, sees the
// output of a run that never got there.
inline Shown run_to_first_frame(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                                const std::function<bool(const std::string&)>& done,
                                const std::function<void(const std::string&)>& failed = {}) {
  Shown out;
  PtyChild child(argv, dir);
  if (child.serve_until(child.started + std::chrono::seconds(10), done)) {
    out.ms = ms_since(child.started);
    out.hwm_kb = vm_hwm_kb(child.pid());
  } else if (failed) {
    failed(child.seen);
  }
  return out;
}

// Whether kx's output so far holds its whole tree screen: the legend and
// every one of names painted, and the frame that holds them ended. A frame
// inside synchronized-output brackets ends with the closing one; a small
// frame goes out bare, in one write.
inline bool tree_screen_shown(const std::string& seen, const std::vector<std::string>& names) {
  std::size_t at = seen.find("logon");
  if (at == std::string::npos) return false;
  for (const std::string& name : names) {
    const std::size_t where = seen.find(name);
    if (where == std::string::npos) return false;
    at = std::max(at, where);
  }
  const std::size_t open = seen.rfind("\x1b[?2026h", at);
  return open == std::string::npos || seen.find("\x1b[?2026l", open) != std::string::npos;
}

}  // namespace kx::bench
