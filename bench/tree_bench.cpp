// Tree benchmark: the scan of a 1,000-directory host tree through a host
// drive against `find -type d` over the same tree, and the load of the same
// tree from KXINFO.DAT. Prints medians and the ratio.
//
//   tree_bench [runs]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "filelist/file_table.h"
#include "platform/host/fs/host_drive.h"
#include "platform/sim/sim_machine.h"
#include "state/program_state.h"
#include "tree/dir_tree.h"
#include "tree/tree_info.h"
#include "tree/tree_state.h"

#include "bench_util.h"
#include "host_tree_run.h"

namespace fs = std::filesystem;
using kx::bench::Clock;
using kx::bench::median;
using kx::bench::ms_since;
using Run = kx::bench::HostTreeRun;


int main(int argc, char** argv) {
  const int runs = kx::bench::runs_arg(argc, argv, 15);
  const fs::path root = kx::bench::make_temp_dir("kx_tree_bench");
  if (root.empty()) return 1;
  kx::bench::make_host_tree(root, false);

  // Baseline: find over the same tree, process start included.
  const std::string find_cmd = "find '" + root.string() + "' -type d > /dev/null";
  std::vector<double> find_ms;
  bool find_ok = true;
  for (int i = 0; i < runs; ++i) {
    double ms = 0;
    find_ok = kx::bench::time_command(find_cmd, &ms) && find_ok;
    find_ms.push_back(ms);
  }

  // The scan with its progress window, as a drive entry without KXINFO.DAT.
  std::vector<double> scan_ms;
  uint16_t count = 0;
  for (int i = 0; i < runs; ++i) {
    Run r(root.string());
    const auto t0 = Clock::now();
    kx::tree::build_tree(r.m, r.c, r.ps, *r.ts, r.fl);
    scan_ms.push_back(ms_since(t0));
    count = r.ts->main.TreeCount;
  }

  // The drive's share of the scan: one listing of every directory of the
  // tree, straight from a fresh host drive.
  std::vector<kx::platform::Components> dirs;
  {
    Run r(root.string());
    kx::tree::scan_tree(r.m, r.c, r.ps, *r.ts, r.fl);
    dirs = kx::bench::tree_dirs(r.ts->main);
  }
  const double d = kx::bench::median_listing_ms(root.string(), dirs, runs);

  // Write KXINFO.DAT once, then time the load on fresh sessions.
  {
    Run r(root.string());
    r.ps.Settings.bytes[kx::settings::SettingsBlock::kCreateTreeInfo] = 1;
    kx::tree::build_tree(r.m, r.c, r.ps, *r.ts, r.fl);
  }
  std::vector<double> load_ms;
  bool loaded = true;
  for (int i = 0; i < runs; ++i) {
    Run r(root.string());
    const auto t0 = Clock::now();
    loaded = kx::tree::load_tree_info(r.m, r.c, r.ps, *r.ts) && loaded;
    load_ms.push_back(ms_since(t0));
    loaded = loaded && r.ts->main.TreeCount == count;
  }

  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("tree of %u directories (%d runs, medians)\n", count, runs);
  std::printf("drive listings alone %.2f ms (%zu directories listed on a bare host drive)\n", d, dirs.size());
  std::printf("peak resident %ld KiB (whole benchmark process)\n", ru.ru_maxrss);
  const std::optional<double> f = find_ok ? std::optional(median(find_ms)) : std::nullopt;
  const std::optional<double> s = count == 1000 ? std::optional(median(scan_ms)) : std::nullopt;
  kx::bench::row("scan (build_tree) of 1000 directories, vs find -type d", s, f, "ms", kx::bench::ratio_of(s, f),
                 kx::bench::ratio_at_most(1.5));
  kx::bench::row("load of the 1000-directory tree from KXINFO.DAT",
                 loaded ? std::optional(median(load_ms)) : std::nullopt, std::nullopt, "ms", std::nullopt,
                 kx::bench::below(10.0));

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
