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
#include <string>
#include <vector>

#include "console/console.h"
#include "core/program_state.h"
#include "filelist/file_table.h"
#include "platform/host/fs/host_drive.h"
#include "platform/sim/sim_machine.h"
#include "tree/dir_tree.h"
#include "tree/tree_info.h"
#include "tree/tree_state.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// 10 top directories, 9 below each, 10 below each of those: 1,000
// directories, with three small files in every one.
void make_tree(const fs::path& root) {
  auto files = [](const fs::path& dir) {
    for (const char* n : {"README.TXT", "DATA.BIN", "notes.md"}) {
      FILE* f = std::fopen((dir / n).c_str(), "w");
      if (f) {
        std::fputs("x", f);
        std::fclose(f);
      }
    }
  };
  for (int a = 0; a < 10; ++a) {
    const fs::path pa = root / ("TOP" + std::to_string(a));
    fs::create_directory(pa);
    files(pa);
    for (int b = 0; b < 9; ++b) {
      const fs::path pb = pa / ("MID" + std::to_string(b));
      fs::create_directory(pb);
      files(pb);
      for (int c = 0; c < 10; ++c) {
        const fs::path pc = pb / ("Leaf" + std::to_string(c));
        fs::create_directory(pc);
        files(pc);
      }
    }
  }
}

// One program run's worth of state over a fresh host session (no cached
// directory tables).
struct Run {
  kx::sim::SimMachine m;
  kx::console::Console c{m};
  kx::core::ProgramState ps;
  kx::filelist::FileListState fl;
  std::unique_ptr<kx::tree::TreeState> ts = std::make_unique<kx::tree::TreeState>();

  explicit Run(const std::string& root) {
    auto session = std::make_shared<kx::platform::hostfs::HostSession>();
    m.mount(0, std::make_unique<kx::platform::hostfs::HostDrive>(root, false, session));
    m.set_default_drive(0);
    fl.Table1Segment = m.alloc(kx::filelist::kFileTableParagraphs).segment;
    fl.Table2Segment = m.alloc(kx::filelist::kFileTableParagraphs).segment;
    ps.ScreenMode = kx::core::screen_mode::tree;
    (void)ps.RootPath.set("A:\\");
    (void)ps.TreePath.set("A:\\");
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  char tmpl[] = "/tmp/kx_tree_bench_XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = tmpl;
  make_tree(root);

  // Baseline: find over the same tree, process start included.
  const std::string find_cmd = "find '" + root.string() + "' -type d > /dev/null";
  std::vector<double> find_ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    if (std::system(find_cmd.c_str()) != 0) {
      std::fprintf(stderr, "find failed\n");
      return 1;
    }
    find_ms.push_back(ms_since(t0));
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
  std::vector<kx::platform::Components> dirs{{}};
  {
    Run r(root.string());
    kx::tree::scan_tree(r.m, r.c, r.ps, *r.ts, r.fl);
    for (uint16_t line = 1; line <= r.ts->main.TreeCount; ++line) {
      kx::core::PathBuf p;
      uint8_t depth = 0;
      kx::tree::line_path(r.ts->main, "A:\\", line, p, depth);
      kx::platform::Components parts;
      std::string rest = p.str().substr(3);
      for (std::size_t at = 0; at <= rest.size();) {
        const std::size_t sep = std::min(rest.find('\\', at), rest.size());
        parts.push_back(rest.substr(at, sep - at));
        at = sep + 1;
      }
      dirs.push_back(parts);
    }
  }
  std::vector<double> list_ms;
  for (int i = 0; i < runs; ++i) {
    auto session = std::make_shared<kx::platform::hostfs::HostSession>();
    kx::platform::hostfs::HostDrive drive(root.string(), false, session);
    const auto t0 = Clock::now();
    for (const auto& d : dirs) (void)drive.list(d);
    list_ms.push_back(ms_since(t0));
  }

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

  const double f = median(find_ms), s = median(scan_ms), l = median(load_ms),
               d = median(list_ms);
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("tree of %u directories (%d runs, medians)\n", count, runs);
  std::printf("  find -type d          %8.2f ms\n", f);
  std::printf("  scan (build_tree)     %8.2f ms   ratio to find %.2f (target <= 1.50)\n", s, s / f);
  std::printf("    of which drive listings %6.2f ms (%zu directories listed on a bare host drive)\n", d,
              dirs.size());
  std::printf("  load KXINFO.DAT       %8.3f ms   (target < 10 ms)%s\n", l,
              loaded ? "" : "   LOAD FAILED");
  std::printf("  peak resident         %8ld KiB (whole benchmark process)\n", ru.ru_maxrss);

  std::error_code ec;
  fs::remove_all(root, ec);
  return (count == 1000 && loaded) ? 0 : 1;
}
