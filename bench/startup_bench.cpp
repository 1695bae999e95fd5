// Start-up of kx to its first complete tree screen, in a pseudo-terminal:
// with the tree read from KXINFO.DAT, and with a scan of 1,000 directories
// beside `find -type d` over the same tree; and the peak resident memory of
// kx at that point (VmHWM).
//
// usage: startup_bench [path of kx]   (default: the kx next to this build)
// Build with optimisation (CMAKE_BUILD_TYPE=Release, no sanitizers) for
// figures that mean anything.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "kx_pty.h"

namespace {

namespace fs = std::filesystem;
using kx::bench::Clock;
using kx::bench::median;
using kx::bench::ms_since;

constexpr int kRuns = 21;
constexpr int kTopDirs = 20, kSubDirs = 49;  // 20 + 20 x 49 = 1,000 directories

struct Tree {
  fs::path root;
  Tree() {
    std::string templ = (fs::temp_directory_path() / "kx-bench-XXXXXX").string();
    if (!mkdtemp(templ.data())) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    root = templ;
    char name[16];
    for (int t = 0; t < kTopDirs; ++t) {
      std::snprintf(name, sizeof name, "T%02d", t);
      fs::path top = root / name;
      fs::create_directory(top);
      std::ofstream(top / "README.TXT") << "x";
      for (int s = 0; s < kSubDirs; ++s) {
        std::snprintf(name, sizeof name, "S%02d", s);
        fs::create_directory(top / name);
      }
    }
    for (int f = 0; f < 10; ++f) std::ofstream(root / ("FILE" + std::to_string(f) + ".TXT")) << "x";
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // The tree information file of this tree, as a scan would write it
  // (directory order is the host names' byte order).
  void write_tree_info() const {
    std::vector<uint8_t> img;
    auto rec = [&](uint8_t depth, const std::string& name) {
      img.push_back(depth);
      std::string n = name;
      n.resize(12, ' ');
      img.insert(img.end(), n.begin(), n.end());
    };
    char name[16];
    for (int t = 0; t < kTopDirs; ++t) {
      std::snprintf(name, sizeof name, "T%02d", t);
      rec(0, name);
      for (int s = 0; s < kSubDirs; ++s) {
        std::snprintf(name, sizeof name, "S%02d", s);
        rec(1, name);
      }
    }
    img.push_back(0xFF);
    img.push_back(0xFF);
    std::ofstream(root / "KXINFO.DAT", std::ios::binary)
        .write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
  }
  void remove_tree_info() const { fs::remove(root / "KXINFO.DAT"); }
};

// Whether kx's output so far holds the whole tree screen: the last tree
// line of the window (S14) and the first preview name besides the legend
// (the scan's progress window comes first, without the last two).
bool tree_screen_shown(const std::string& seen) { return kx::bench::tree_screen_shown(seen, {"S14", "FILE0.TXT"}); }

// The time of `find DIR -type d`, process start included; -1 when it failed.
double run_find(const fs::path& dir) {
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execlp("find", "find", dir.c_str(), "-type", "d", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = ms_since(t0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
  // kx starts in the tree's directory: the path is absolute.
  const std::string kx = kx::bench::kx_program(argc > 1 ? argv[1] : nullptr, "startup_bench");
  if (kx.empty()) return 1;
  Tree tree;
  std::printf("kx: %s\ntree: %d directories, %d runs each, medians\n", kx.c_str(),
              kTopDirs + kTopDirs * kSubDirs, kRuns);

  std::vector<double> find_ms, scan_ms, info_ms;
  long scan_hwm = 0, info_hwm = 0;
  int failures = 0;
  for (int i = 0; i < kRuns; ++i) {
    if (const double ms = run_find(tree.root); ms >= 0) find_ms.push_back(ms);
  }
  tree.remove_tree_info();
  for (int i = 0; i < kRuns; ++i) {
    const kx::bench::Shown r = kx::bench::run_to_first_frame({kx}, tree.root, tree_screen_shown);
    if (r.ms < 0) ++failures;
    else scan_ms.push_back(r.ms);
    scan_hwm = std::max(scan_hwm, r.hwm_kb);
  }
  tree.write_tree_info();
  for (int i = 0; i < kRuns; ++i) {
    const kx::bench::Shown r = kx::bench::run_to_first_frame({kx}, tree.root, tree_screen_shown);
    if (r.ms < 0) ++failures;
    else info_ms.push_back(r.ms);
    info_hwm = std::max(info_hwm, r.hwm_kb);
  }
  // A figure of no runs is a failed one; its row says so.
  auto med = [](const std::vector<double>& v) { return v.empty() ? std::nullopt : std::optional(median(v)); };
  auto kb = [](long hwm) { return hwm > 0 ? std::optional(static_cast<double>(hwm)) : std::nullopt; };
  const std::optional<double> find_med = med(find_ms), scan_med = med(scan_ms), info_med = med(info_ms);
  kx::bench::row("kx start-up to the tree screen, scanning 1000 directories, vs find -type d", scan_med, find_med,
                 "ms", kx::bench::ratio_of(scan_med, find_med), kx::bench::ratio_at_most(1.2));
  kx::bench::row("kx start-up to the tree screen from KXINFO.DAT", info_med, std::nullopt, "ms", std::nullopt,
                 kx::bench::below(10.0));
  kx::bench::row("kx peak resident memory (VmHWM) at the tree screen, scanning", kb(scan_hwm), std::nullopt, "kB",
                 std::nullopt, kx::bench::below(4096));
  kx::bench::row("kx peak resident memory (VmHWM) at the tree screen, KXINFO.DAT", kb(info_hwm), std::nullopt,
                 "kB", std::nullopt, kx::bench::below(4096));
  if (failures) std::printf("(%d runs showed no tree screen within 10 s)\n", failures);
  return 0;
}
