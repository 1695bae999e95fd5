// File list benchmark: entering the file screen of a host directory of
// 2,050 files against the directory read alone, and sorting the 2,050
// entries by each key with the stable sort against the exchange sort that
// the list's order is defined by (their results are compared too). Prints
// medians and ratios.
//
//   files_bench [runs]
#include <sys/time.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/child_bracket.h"
#include "context/file_screen_state.h"
#include "context/kx.h"
#include "filelist/read_directory.h"
#include "filelist/sort.h"
#include "filelist/view_table.h"
#include "platform/host/fs/host_drive.h"
#include "platform/sim/sim_machine.h"
#include "program/file_screen.h"
#include "program/install.h"
#include "program/startup.h"
#include "tree/tree_state.h"

#include "bench_util.h"

namespace fs = std::filesystem;
using kx::bench::Clock;
using kx::bench::median;
using kx::bench::ms_since;
using kx::filelist::FileRecord;
using kx::filelist::ViewTable;

namespace {

constexpr int kFiles = 2050;

// 2,050 files of 8.3 names with mixed extensions, sizes and times.
void make_dir(const fs::path& dir) {
  static const char* const kExt[] = {"", ".TXT", ".DOC", ".EXE", ".C", ".H", ".LZH", ".BAT"};
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    const int len = 1 + static_cast<int>(next() % 6);
    int n = 0;
    for (; n < len; ++n) name[n] = static_cast<char>('A' + next() % 26);
    std::snprintf(name + n, sizeof name - static_cast<std::size_t>(n), "%02d%s", i % 100,
                  kExt[next() % 8]);
    const fs::path p = dir / name;
    if (fs::exists(p)) {
      --i;
      continue;
    }
    FILE* f = std::fopen(p.c_str(), "w");
    if (!f) continue;
    const uint32_t size = next() % 5000;
    for (uint32_t k = 0; k < size; ++k) std::fputc('x', f);
    std::fclose(f);
    struct utimbuf t {};
    t.actime = t.modtime = 700000000 + static_cast<time_t>(next() % 300000000);
    utime(p.c_str(), &t);
  }
}

struct Run {
  kx::platform::sim::SimMachine m;
  std::unique_ptr<kx::context::Kx> k;
  kx::context::FileScreenState fs;

  explicit Run(const std::string& root) {
    auto session = std::make_shared<kx::platform::host::fs::HostSession>();
    m.mount(0, std::make_unique<kx::platform::host::fs::HostDrive>(root, false, session));
    m.set_default_drive(0);
    m.set_empty_poll_limit(1);
    k = std::make_unique<kx::context::Kx>(m, kx::settings::SettingsBlock::shipped());
    if (!kx::context::allocate_blocks(*k)) std::abort();
    k->ps.ScreenMode = kx::state::screen_mode::tree;
    (void)k->ps.RootPath.set("A:\\");
    (void)k->ps.TreePath.set("A:\\");
    kx::program::install_file_screen(*k, fs);
  }
};

// The exchange sort of the list's definition, with its own comparisons.
int cmp_bytes(const uint8_t* a, std::size_t na, const uint8_t* b, std::size_t nb) {
  for (std::size_t i = 0; i < std::min(na, nb); ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return na == nb ? 0 : (na < nb ? -1 : 1);
}
int compare(char key, bool desc, const FileRecord& x, const FileRecord& y) {
  auto base = [](const FileRecord& r, std::size_t& n) {
    const uint8_t* p = r.bytes.data() + FileRecord::kName;
    n = 0;
    while (n < 8 && p[n] && p[n] != '.') ++n;
    return p;
  };
  auto ext = [](const FileRecord& r, std::size_t& n) {
    const uint8_t* p = r.bytes.data() + FileRecord::kName;
    std::size_t d = 0;
    while (d < 12 && p[d] && p[d] != '.') ++d;
    n = 0;
    if (d >= 12 || p[d] != '.') return p;
    while (d + 1 + n < 12 && n < 3 && p[d + 1 + n]) ++n;
    return p + d + 1;
  };
  int r = 0;
  std::size_t na = 0, nb = 0;
  switch (key) {
    case 'N': {
      const uint8_t* a = base(x, na);
      const uint8_t* b = base(y, nb);
      r = cmp_bytes(a, na, b, nb);
      break;
    }
    case 'E': {
      const uint8_t* a = ext(x, na);
      const uint8_t* b = ext(y, nb);
      r = cmp_bytes(a, na, b, nb);
      break;
    }
    case 'S': r = x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0); break;
    default: r = x.stamp() < y.stamp() ? -1 : (x.stamp() > y.stamp() ? 1 : 0); break;
  }
  return desc ? -r : r;
}
void exchange_sort(ViewTable& v, const kx::filelist::FileTable& t, char key, bool desc) {
  const std::size_t n = v.ViewCount;
  for (std::size_t p = 1; p < n; ++p) {
    for (std::size_t i = 0; i + p < n; ++i) {
      const FileRecord a = t.at(v.entries[i].record - 1u);
      const FileRecord b = t.at(v.entries[i + 1].record - 1u);
      if (compare(key, desc, a, b) > 0) std::swap(v.entries[i], v.entries[i + 1]);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = kx::bench::runs_arg(argc, argv, 15);
  const fs::path root = kx::bench::make_temp_dir("kx_files_bench");
  if (root.empty()) return 1;
  make_dir(root);

  // Baseline: the directory read alone, on a fresh session each run.
  std::vector<double> read_ms;
  for (int i = 0; i < runs; ++i) {
    Run r(root.string());
    const auto t0 = Clock::now();
    kx::filelist::make_search_path(r.k->con, r.k->files, "A:\\");
    r.k->files.SearchAttr = kx::filelist::search_attr::files;
    r.k->files.ReadLimit = kx::filelist::kNoReadLimit;
    kx::filelist::read_directory(r.m, r.k->con, r.k->ps, r.k->files);
    read_ms.push_back(ms_since(t0));
  }

  // Entering the file screen: read, view, frame, panel, list, bar, up to
  // the first key poll (which ends the run: no keys are scripted).
  std::vector<double> enter_ms;
  uint16_t shown = 0;
  for (int i = 0; i < runs; ++i) {
    Run r(root.string());
    const auto t0 = Clock::now();
    try {
      kx::program::file_screen(*r.k, r.fs);
    } catch (const kx::platform::sim::RunEnded&) {
    }
    enter_ms.push_back(ms_since(t0));
    shown = r.fs.list.view.ViewCount;
  }

  // The same entry on a listing already read (PreviewState 2): everything
  // the screen adds on top of the read, measured without its noise.
  std::vector<double> kept_ms;
  for (int i = 0; i < runs; ++i) {
    Run r(root.string());
    kx::filelist::make_search_path(r.k->con, r.k->files, "A:\\");
    r.k->files.SearchAttr = kx::filelist::search_attr::files;
    r.k->files.ReadLimit = kx::filelist::kNoReadLimit;
    kx::filelist::read_directory(r.m, r.k->con, r.k->ps, r.k->files);
    r.k->tree.PreviewState = kx::tree::preview::full;
    const auto t0 = Clock::now();
    try {
      kx::program::file_screen(*r.k, r.fs);
    } catch (const kx::platform::sim::RunEnded&) {
    }
    kept_ms.push_back(ms_since(t0));
  }

  // Sorting every key both ways from directory order.
  Run r(root.string());
  try {
    kx::program::file_screen(*r.k, r.fs);
  } catch (const kx::platform::sim::RunEnded&) {
  }
  const kx::filelist::FileTable t = kx::context::list_table(*r.k);
  const ViewTable start = r.fs.list.view;
  bool same = true;
  std::printf("file screen of %u files (%d runs, medians)\n", shown, runs);
  const double rd = median(read_ms), en = median(enter_ms), kept = median(kept_ms);
  const std::string files = std::to_string(kFiles) + " files";
  kx::bench::row("file screen of " + files + ": entering it, vs read_directory alone", en, rd, "ms", en / rd,
                 kx::bench::no_target());
  kx::bench::row("file screen of " + files + ": entering on a listing kept (what the screen adds)", kept,
                 std::nullopt, "ms", std::nullopt, kx::bench::below(5.0));
  double worst = 0;
  for (const char* key_text : {"N", "N-", "E", "E-", "S", "S-", "D", "D-", "EN", "S-D"}) {
    std::vector<double> sort_ms, exch_ms;
    ViewTable v = start, w = start;
    for (int i = 0; i < runs; ++i) {
      v = start;
      const auto t0 = Clock::now();
      kx::filelist::sort_view(v, t, key_text);
      sort_ms.push_back(ms_since(t0));
    }
    const int exch_runs = std::min(runs, 3);
    for (int i = 0; i < exch_runs; ++i) {
      w = start;
      const auto t0 = Clock::now();
      // Several keys: least significant first, each pass stable.
      for (int k = static_cast<int>(std::strlen(key_text)) - 1; k >= 0; --k) {
        if (key_text[k] == '-') continue;
        exchange_sort(w, t, key_text[k], key_text[k + 1] == '-');
      }
      exch_ms.push_back(ms_since(t0));
    }
    bool key_same = true;
    for (std::size_t i = 0; i < start.ViewCount; ++i) {
      if (v.entries[i].record != w.entries[i].record) key_same = false;
    }
    same = same && key_same;
    const double s = median(sort_ms), x = median(exch_ms);
    worst = std::max(worst, s);
    // A sort whose order differs from the exchange sort's is a failed one.
    kx::bench::row("sort of " + files + " by " + key_text + ", vs the exchange sort",
                   key_same ? std::optional(s) : std::nullopt, x, "ms", s / x, kx::bench::below(1.0));
  }
  std::printf("slowest sort %.3f ms%s\n", worst, same ? " (orders equal to the exchange sort)" : " ORDERS DIFFER");

  std::error_code ec;
  fs::remove_all(root, ec);
  return (same && shown == kFiles) ? 0 : 1;
}
