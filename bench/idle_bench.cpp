// An idle kx beside an idle nnn: each runs in an 80 x 25 pseudo-terminal on
// the same small directory, and once its first screen is up and has
// settled, how often it wakes (voluntary context switches, from
// /proc/PID/status) and how much processor time it takes over a few
// seconds with no key typed.
//
// usage: idle_bench [seconds] [path of kx]   (default 3 s, the kx of this build)
// Build with optimisation (CMAKE_BUILD_TYPE=Release, no sanitizers) for
// figures that mean anything.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"

namespace {

namespace fs = std::filesystem;
using kx::bench::Clock;

struct Usage {
  long switches = -1;  // voluntary context switches: each one a wake-up after a wait
  long ticks = -1;     // user and system time in clock ticks
};

Usage usage_of(pid_t pid) {
  Usage u;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) u.switches = std::strtol(line.c_str() + 24, nullptr, 10);
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  // Fields after the command name (which may hold blanks): utime is the
  // 14th field of the line, stime the 15th.
  const std::size_t close = all.rfind(')');
  if (close != std::string::npos) {
    std::istringstream rest(all.substr(close + 2));
    std::vector<std::string> f;
    std::string w;
    while (rest >> w) f.push_back(w);
    if (f.size() > 12) u.ticks = std::strtol(f[11].c_str(), nullptr, 10) + std::strtol(f[12].c_str(), nullptr, 10);
  }
  return u;
}

struct Idle {
  double wakeups_per_s = -1;
  double cpu_percent = -1;
};

// Reads what the program writes for `ms` milliseconds (a terminal that
// never reads would stall it), answering the device-attributes query as a
// terminal without the kitty protocol does.
void serve(int master, int ms, bool& answered, std::string& seen) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return;
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[65536];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return;
    seen.append(buf, static_cast<std::size_t>(n));
    if (!answered && seen.find("\x1b[c") != std::string::npos) {
      const char reply[] = "\x1b[?62;22c";
      (void)!write(master, reply, sizeof reply - 1);
      answered = true;
    }
  }
}

// Runs argv in dir, waits for `ready` in its output (at most 10 s) and a
// second more, then measures `seconds` of idleness.
Idle run_idle(const std::vector<std::string>& argv, const fs::path& dir, const std::string& ready, int seconds) {
  Idle out;
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    std::perror("forkpty");
    return out;
  }
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("PWD", dir.c_str(), 1);  // nnn starts where PWD says
    unsetenv("KX_DRIVES");
    unsetenv("KX_EXCHANGE");
    setenv("TERM", "xterm-256color", 1);
    setenv("LANG", "C.UTF-8", 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  bool answered = false;
  std::string seen;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (seen.find(ready) == std::string::npos && Clock::now() < deadline) serve(master, 50, answered, seen);
  if (seen.find(ready) != std::string::npos) {
    serve(master, 1000, answered, seen);
    const Usage a = usage_of(pid);
    const auto t0 = Clock::now();
    serve(master, seconds * 1000, answered, seen);
    const Usage b = usage_of(pid);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (a.switches >= 0 && b.switches >= 0) out.wakeups_per_s = static_cast<double>(b.switches - a.switches) / s;
    if (a.ticks >= 0 && b.ticks >= 0) {
      out.cpu_percent = 100.0 * static_cast<double>(b.ticks - a.ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / s;
    }
  } else {
    std::fprintf(stderr, "%s: no first screen; it wrote %zu bytes\n", argv[0].c_str(), seen.size());
    if (std::getenv("IDLE_BENCH_DUMP")) std::fwrite(seen.data(), 1, seen.size(), stderr);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(master);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = kx::bench::runs_arg(argc, argv, 3);
  const std::string kx =
      argc > 2 ? argv[2] : (fs::canonical("/proc/self/exe").parent_path().parent_path() / "kx").string();
  const fs::path dir = kx::bench::make_temp_dir("kx_idle_bench");
  if (dir.empty()) return 1;
  for (const char* d : {"DOCS", "SRC", "TMP"}) fs::create_directory(dir / d);
  for (const char* f : {"README.TXT", "DATA.BIN", "notes.md"}) std::ofstream(dir / f) << "x";

  kx::bench::note_build();
  const Idle k = run_idle({kx}, dir, "README.TXT", seconds);
  const bool have_nnn = kx::bench::have_tool("nnn");
  const Idle n = have_nnn ? run_idle({"nnn"}, dir, "notes.md", seconds) : Idle{};
  std::error_code ec;
  fs::remove_all(dir, ec);

  auto figure = [](double v) { return v >= 0 ? std::optional<double>(v) : std::nullopt; };
  std::printf("idle for %d s after the first screen (baseline: %s)\n", seconds, have_nnn ? "nnn" : "none");
  kx::bench::row("idle kx: wake-ups (voluntary context switches) vs nnn", figure(k.wakeups_per_s),
                 figure(n.wakeups_per_s), "per s", kx::bench::ratio_of(figure(k.wakeups_per_s), figure(n.wakeups_per_s)),
                 kx::bench::at_most(1));
  kx::bench::row("idle kx: processor time vs nnn", figure(k.cpu_percent), figure(n.cpu_percent), "%",
                 kx::bench::ratio_of(figure(k.cpu_percent), figure(n.cpu_percent)), kx::bench::at_most(0.05));
  return k.wakeups_per_s >= 0 ? 0 : 1;
}
