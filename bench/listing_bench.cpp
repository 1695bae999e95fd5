// Listings as a user meets them: the real kx started in an 80 x 25
// pseudo-terminal until its first complete tree screen, in a directory of
// 2,000 and of 20,000 files beside nnn started the same way, and on a tree
// of 1,000 directories beside `find -type d`; with the peak resident memory
// (VmHWM) of kx and nnn at their first frame (medians of the runs), and the
// system calls that kx and find make a directory of that tree (counted by
// strace, start-up included). One result row per figure (bench_util.h; the
// baseline n/a where nnn is not installed, the calls n/a without strace).
//
// usage: listing_bench [runs] [path of kx]   (default: the kx of this build)
// Build with optimisation (CMAKE_BUILD_TYPE=Release, no sanitizers) for
// figures that mean anything.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "kx_pty.h"

namespace {

namespace fs = std::filesystem;
using kx::bench::median;

using kx::bench::Shown;

// Runs argv until its first frame; with KX_BENCH_DUMP set, a run that never
// got there shows the end of what it wrote.
Shown run_in_pty(const std::vector<std::string>& argv, const fs::path& dir,
                 const std::function<bool(const std::string&)>& done) {
  return kx::bench::run_to_first_frame(argv, dir, done, [&argv](const std::string& seen) {
    if (!std::getenv("KX_BENCH_DUMP")) return;
    std::fprintf(stderr, "%s: no first frame; last output:\n", argv[0].c_str());
    for (char c : seen.substr(seen.size() > 600 ? seen.size() - 600 : 0)) std::fputc(c == 0x1b ? '~' : c, stderr);
    std::fputc('\n', stderr);
  });
}

// The tree screen is complete when its legend and the preview name `last`
// are painted and the frame that holds them has ended.
std::function<bool(const std::string&)> kx_done(const std::string& last) {
  return [last](const std::string& s) { return kx::bench::tree_screen_shown(s, {last}); };
}

// nnn's first frame ends with its status line: the position among the
// entries and the first entry's mode bits.
std::function<bool(const std::string&)> nnn_done(int files) {
  const std::string count = "1/" + std::to_string(files);
  return [count](const std::string& s) {
    const std::size_t at = s.find(count);
    return at != std::string::npos && s.find("-rw-", at) != std::string::npos;
  };
}

// Each run's time and its own peak, as medians over the runs.
struct Figure {
  std::vector<double> ms, hwm_kb;
  void add(const Shown& r) {
    if (r.ms < 0) return;
    ms.push_back(r.ms);
    hwm_kb.push_back(static_cast<double>(r.hwm_kb));
  }
  bool ok() const { return !ms.empty(); }
  double med() const { return median(ms); }
  double hwm() const { return median(hwm_kb); }
};

Figure measure(int runs, const std::vector<std::string>& argv, const fs::path& dir,
               const std::function<bool(const std::string&)>& done) {
  Figure f;
  for (int i = 0; i < runs; ++i) f.add(run_in_pty(argv, dir, done));
  return f;
}

// The system calls in a trace of strace -f: its lines, less the signals,
// the exits and the second halves of calls it shows in two.
std::optional<double> traced_calls(const fs::path& trace) {
  std::ifstream in(trace);
  if (!in) return std::nullopt;
  long calls = 0;
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find_first_not_of(' ', std::min(line.find(' '), line.size()));
    if (at == std::string::npos) continue;
    const std::string_view rest = std::string_view(line).substr(at);
    if (rest.starts_with("---") || rest.starts_with("+++") || rest.starts_with("<...")) continue;
    ++calls;
  }
  return calls > 0 ? std::optional<double>(static_cast<double>(calls)) : std::nullopt;
}

fs::path files_dir(int files) {
  const fs::path d = kx::bench::make_temp_dir("kx_listing_bench");
  char name[16];
  for (int i = 0; i < files; ++i) {
    std::snprintf(name, sizeof name, "F%05d.TXT", i);
    std::ofstream(d / name) << "x";
  }
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = kx::bench::runs_arg(argc, argv, 11);
  const std::string kx = kx::bench::kx_program(argc > 2 ? argv[2] : nullptr, "listing_bench");
  if (kx.empty()) return 1;
  const bool nnn = kx::bench::have_tool("nnn");
  kx::bench::note_build();
  std::printf("kx: %s, %d runs each, medians%s\n", kx.c_str(), runs, nnn ? "" : " (nnn not installed)");
  using kx::bench::row;
  auto med = [](const Figure& f) { return f.ok() ? std::optional<double>(f.med()) : std::nullopt; };
  auto hwm = [](const Figure& f) { return f.ok() ? std::optional<double>(f.hwm()) : std::nullopt; };

  bool all_shown = true;
  for (int files : {2000, 20000}) {
    const fs::path dir = files_dir(files);
    // Host order is byte order: F00033.TXT is the preview's 34th name.
    Figure k = measure(runs, {kx}, dir, kx_done("F00033.TXT"));
    Figure n;
    if (nnn) n = measure(runs, {"nnn"}, dir, nnn_done(files));
    all_shown = all_shown && k.ok() && (!nnn || n.ok());
    const std::string count = std::to_string(files);
    row("first frame of a directory of " + count + " files, vs nnn", med(k), med(n), "ms",
        kx::bench::ratio_of(med(k), med(n)),
        files == 2000 ? kx::bench::ratio_at_most(1.0) : kx::bench::no_target());
    row("peak resident memory (VmHWM) at that frame, " + count + " files, vs nnn", hwm(k), hwm(n), "kB",
        kx::bench::ratio_of(hwm(k), hwm(n)), kx::bench::at_most(files == 2000 ? 4096 : 5120));
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // 1,000 directories, three files in each and in the root; no KXINFO.DAT.
  {
    const fs::path dir = kx::bench::make_temp_dir("kx_listing_bench");
    kx::bench::make_host_tree(dir, true);
    std::vector<double> find_ms;
    const std::string find_cmd = "find '" + dir.string() + "' -type d > /dev/null";
    for (int i = 0; i < runs; ++i) {
      double ms = 0;
      if (kx::bench::time_command(find_cmd, &ms)) find_ms.push_back(ms);
    }
    Figure k = measure(runs, {kx}, dir, kx_done("NOTES.MD"));
    all_shown = all_shown && k.ok();
    const std::optional<double> f = find_ms.empty() ? std::nullopt : std::optional<double>(median(find_ms));
    row("first frame after a scan of 1000 directories, vs find -type d", med(k), f, "ms",
        kx::bench::ratio_of(med(k), f), kx::bench::ratio_at_most(1.2));
    row("peak resident memory (VmHWM) at that frame, 1000 directories", hwm(k), std::nullopt, "kB", std::nullopt,
        kx::bench::no_target());
    // The same start once under strace, and find: calls for each of the
    // 1,001 directories (the root too).
    std::optional<double> kx_calls, find_calls;
    std::error_code ec;
    if (kx::bench::have_tool("strace")) {
      const fs::path trace = kx::bench::make_temp_dir("kx_listing_trace");
      const Shown traced = run_in_pty({"strace", "-f", "-o", (trace / "kx").string(), kx}, dir, kx_done("NOTES.MD"));
      if (traced.ms >= 0) kx_calls = traced_calls(trace / "kx");
      if (std::system(("strace -f -o '" + (trace / "find").string() + "' find '" + dir.string() +
                       "' -type d > /dev/null")
                          .c_str()) == 0) {
        find_calls = traced_calls(trace / "find");
      }
      fs::remove_all(trace, ec);
    }
    auto per_dir = [](std::optional<double> v) { return v ? std::optional<double>(*v / 1001) : std::nullopt; };
    row("system calls a directory, first frame after a scan of 1000 directories, vs find -type d",
        per_dir(kx_calls), per_dir(find_calls), "calls", kx::bench::ratio_of(kx_calls, find_calls),
        kx::bench::no_target());
    fs::remove_all(dir, ec);
  }
  if (!all_shown) std::printf("(some runs showed no first frame within 10 s)\n");
  return all_shown ? 0 : 1;
}
