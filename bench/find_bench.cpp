// Find benchmark: the find command over a 1,000-directory host tree through
// a host drive (a fresh host session each run, the tree already in memory
// as after a drive entry from KXINFO.DAT) against `find -iname` over the
// same tree, process start included. Two patterns: one that matches a file
// in every directory (2,000 output lines, the store filled and the pauses
// answered by scripted keys) and one that matches nothing (the listings
// alone). Prints medians and the ratios.
//
//   find_bench [runs]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <tuple>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "filelist/file_table.h"
#include "filelist/view_table.h"
#include "find/find.h"
#include "platform/host/fs/host_drive.h"
#include "platform/sim/sim_machine.h"
#include "state/program_state.h"
#include "tree/dir_tree.h"
#include "tree/tree_state.h"

#include "bench_util.h"
#include "host_tree_run.h"

namespace fs = std::filesystem;
using kx::bench::Clock;
using kx::bench::median;
using kx::bench::ms_since;

namespace {

// One program run's worth of state over a fresh host session, with what
// the find adds.
struct Run : kx::bench::HostTreeRun {
  std::unique_ptr<kx::filelist::ViewTable> view = std::make_unique<kx::filelist::ViewTable>();
  kx::find::FindState st;

  using HostTreeRun::HostTreeRun;

  // The pattern typed, enough keys for every pause (the result list
  // ignores the ones left over), ESC for the result list. Keys come one
  // virtual microsecond apart, so none is typed ahead of a listing.
  bool find(std::string_view pattern) {
    while (m.keys_left() > 0) (void)m.kbd_read();  // those an earlier find left over
    for (char ch : pattern) m.push_key(kx::platform::sim::C(ch), 0, 1);
    m.push_key(kx::platform::sim::K(kx::platform::sim::key::ret, 0x0D), 0, 1);
    for (int i = 0; i < 200; ++i) m.push_key(kx::platform::sim::K(kx::platform::sim::key::space, ' '), 0, 1);
    m.push_key(kx::platform::sim::K(kx::platform::sim::key::esc, 0x1B), 0, 1);
    try {
      return kx::find::find_dialog(m, c, ps, *ts, fl, *view, st) == kx::find::FindEnd::done;
    } catch (const kx::platform::sim::RunEnded&) {
      return false;
    }
  }
};

struct Figures {
  double kx_ms = 0, find_ms = 0, warm_ms = 0;
  uint16_t found = 0;
  uint32_t lines = 0;
  bool ok = true;       // every find of kx ended as it should
  bool base_ok = true;  // every find -iname exited 0
};

Figures measure(const fs::path& root, const kx::tree::DirTree& tree, std::string_view pattern,
                std::string_view iname, int runs) {
  Figures out;
  const std::string cmd = "find '" + root.string() + "' -iname '" + std::string(iname) + "' > /dev/null";
  std::vector<double> find_ms, kx_ms;
  for (int i = 0; i < runs; ++i) {
    double ms = 0;
    if (!kx::bench::time_command(cmd, &ms)) out.base_ok = false;
    find_ms.push_back(ms);
  }
  std::vector<double> warm_ms;
  for (int i = 0; i < runs; ++i) {
    Run r(root.string());
    r.ts->main = tree;
    auto t0 = Clock::now();
    out.ok = r.find(pattern) && out.ok;
    kx_ms.push_back(ms_since(t0));
    out.found = r.st.FoundCount;
    out.lines = r.st.OutputLines;
    // The same find again in the same session, as after a scan or an
    // earlier find: the host drive knows the directories' 8.3 tables.
    t0 = Clock::now();
    out.ok = r.find(pattern) && out.ok && r.st.FoundCount == out.found;
    warm_ms.push_back(ms_since(t0));
  }
  out.kx_ms = median(kx_ms);
  out.warm_ms = median(warm_ms);
  out.find_ms = median(find_ms);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = kx::bench::runs_arg(argc, argv, 15);
  const fs::path root = kx::bench::make_temp_dir("kx_find_bench");
  if (root.empty()) return 1;
  kx::bench::make_host_tree(root, true);

  // The tree as a drive entry leaves it (the scan is not timed here).
  kx::tree::DirTree tree;
  {
    Run r(root.string());
    kx::tree::scan_tree(r.m, r.c, r.ps, *r.ts, r.fl);
    tree = r.ts->main;
  }

  // The drive's share: one listing of every directory of the tree, straight
  // from a fresh host drive, without the DOS services or the find.
  const std::vector<kx::platform::Components> dirs = kx::bench::tree_dirs(tree);
  const double listing = kx::bench::median_listing_ms(root.string(), dirs, runs);

  const Figures all = measure(root, tree, "*.TXT", "*.txt", runs);
  const Figures none = measure(root, tree, "*.XYZ", "*.xyz", runs);

  std::printf("find over a tree of %u directories through a host drive (%d runs, medians)\n",
              tree.TreeCount, runs);
  std::printf("bare listings of the %zu directories on a fresh host drive %.2f ms\n", dirs.size(), listing);
  std::printf("*.TXT: %u files, %u output lines; *.XYZ: %u files\n", all.found, all.lines, none.found);
  const bool tree_ok = tree.TreeCount == 1000;
  for (const auto& [f, what, found] : {std::tuple{&all, "*.TXT (a file in every directory)", 1001},
                                       std::tuple{&none, "*.XYZ (nothing found)", 0}}) {
    const bool good = tree_ok && f->ok && f->found == found;
    const std::optional<double> base = f->base_ok ? std::optional(f->find_ms) : std::nullopt;
    const std::optional<double> cold = good ? std::optional(f->kx_ms) : std::nullopt;
    const std::optional<double> warm = good ? std::optional(f->warm_ms) : std::nullopt;
    kx::bench::row(std::string("find ") + what + " over 1000 directories, vs find -iname", cold, base, "ms",
                   kx::bench::ratio_of(cold, base), kx::bench::ratio_at_most(2.0));
    kx::bench::row(std::string("find ") + what + " again in the same session, vs find -iname", warm, base, "ms",
                   kx::bench::ratio_of(warm, base), kx::bench::no_target());
  }

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
