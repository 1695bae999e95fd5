// An idle kx beside an idle nnn: each runs in an 80 x 25 pseudo-terminal on
// the same small directory, and once its first screen is up and has
// settled, how often it wakes (voluntary context switches, from
// /proc/PID/status) and how much processor time it takes over a few
// seconds with no key typed.
//
// usage: idle_bench [seconds] [path of kx]   (default 3 s, the kx of this build)
// Build with optimisation (CMAKE_BUILD_TYPE=Release, no sanitizers) for
// figures that mean anything.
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
#include "kx_pty.h"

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

// Runs argv in dir, waits for `ready` in its output (at most 10 s) and a
// second more, then measures `seconds` of idleness.
Idle run_idle(const std::vector<std::string>& argv, const fs::path& dir, const std::string& ready, int seconds) {
  Idle out;
  kx::bench::PtyChild child(argv, dir, {{"LANG", "C.UTF-8"}});
  const auto shown = [&ready](const std::string& seen) { return seen.find(ready) != std::string::npos; };
  if (child.serve_until(Clock::now() + std::chrono::seconds(10), shown)) {
    child.serve_until(Clock::now() + std::chrono::seconds(1));
    const Usage a = usage_of(child.pid());
    const auto t0 = Clock::now();
    child.serve_until(t0 + std::chrono::seconds(seconds));
    const Usage b = usage_of(child.pid());
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (a.switches >= 0 && b.switches >= 0) out.wakeups_per_s = static_cast<double>(b.switches - a.switches) / s;
    if (a.ticks >= 0 && b.ticks >= 0) {
      out.cpu_percent = 100.0 * static_cast<double>(b.ticks - a.ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / s;
    }
  } else {
    std::fprintf(stderr, "%s: no first screen; it wrote %zu bytes\n", argv[0].c_str(), child.seen.size());
    if (std::getenv("IDLE_BENCH_DUMP")) std::fwrite(child.seen.data(), 1, child.seen.size(), stderr);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = kx::bench::runs_arg(argc, argv, 3);
  const std::string kx = kx::bench::kx_program(argc > 2 ? argv[2] : nullptr, "idle_bench");
  if (kx.empty()) return 1;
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
