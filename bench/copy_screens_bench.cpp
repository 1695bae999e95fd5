// Durable copies through the real screens: the built kx in a pseudo-terminal,
// driven with the keys a user types, timed from the key that starts the work
// to the key prompt that ends it (by then every copy is on the disk), against
// the shell tools with the same durability in the same run:
//   - directory copy (C, U) of 1,000 files of 4 KB in 10 directories
//     against `cp -r` + `sync`;
//   - marked-file copy (C, *, G) of 1,000 files of 4 KB against `cp -r` + `sync`;
//   - marked-file copy of one 1 GiB file against `cp` + `sync`;
//   - marked-file move of 1,000 files of 4 KB between drives on two file
//     systems against `mv` + `sync`.
// Sources lie on tmpfs (/dev/shm), destinations on the disk (--dir, default
// /tmp), so that a move between them copies for mv as well. Each figure is
// the best of --rounds N (3), the ways alternating.
//
// usage: copy_screens_bench [--kx PATH] [--dir DIR] [--rounds N] [--size-mib N]
// Build with optimisation (CMAKE_BUILD_TYPE=Release, no sanitizers).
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
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "kx_pty.h"
#include "testing/screen_texts.h"

namespace {

namespace fs = std::filesystem;
using kx::bench::Clock;
using kx::bench::ms_since;

const char* const kTreeLegend = ":file mode";
using kx::testutil::kPickDest;
using kx::testutil::kPickOp;
using kx::testutil::kDrivePick;
using kx::testutil::kAnyKey;
const char* const kConditions = "[SU]";
const char* const kMaskPreset = "*.*";
const char* const kMarkLegend = "\xE3\x82\xB3\xE3\x83\x94\xE3\x83\xBC\xE4\xB8\xAD\xE6\xAD\xA2";  // コピー中止

// kx with args in dir, in a pseudo-terminal, to be driven with keys.
class PtyKx : public kx::bench::PtyChild {
 public:
  PtyKx(const std::string& kx, const fs::path& dir, const std::vector<std::string>& args)
      : PtyChild(with_program(kx, args), dir, {{"LANG", "C.UTF-8"}}) {}
  bool ok() const { return running(); }

 private:
  static std::vector<std::string> with_program(const std::string& kx, std::vector<std::string> args) {
    args.insert(args.begin(), kx);
    return args;
  }
};

bool sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

double timed(const std::string& cmd) {
  double ms = 0;
  if (!kx::bench::time_command(cmd, &ms)) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
  return ms;
}

void write_file(const fs::path& p, uint64_t bytes, unsigned seed) {
  std::ofstream f(p, std::ios::binary);
  std::vector<char> block(std::min<uint64_t>(bytes, 1 << 20));
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + seed) ^ (i >> 9));
  for (uint64_t left = bytes; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left, block.size()));
    f.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// 1,000 files of 4 KB: in 10 directories, or in dir itself.
void small_files(const fs::path& dir, bool in_dirs) {
  fs::create_directories(dir);
  for (int i = 0; i < 1000; ++i) {
    fs::path d = dir;
    if (in_dirs) {
      d /= "D" + std::to_string(i / 100);
      fs::create_directories(d);
    }
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.DAT", i);
    write_file(d / name, 4096, static_cast<unsigned>(i));
  }
}

void empty_dir(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
}

std::vector<std::string> drives(const fs::path& a, const fs::path& b) {
  return {"--drive", "A=" + a.string(), "--drive", "B=" + b.string()};
}

// Sends a key and waits for the screen to show text.
bool press(PtyKx& k, const char* key, const std::string& text) {
  k.keys(key);
  return k.wait_for(text);
}

// The last key (RET) and the time until the closing prompt, which it then
// answers; -1 when the prompt never came.
double time_to_prompt(PtyKx& k) {
  const auto t0 = Clock::now();
  if (!press(k, "\r", kAnyKey)) return -1;
  const double ms = ms_since(t0);
  k.keys(" ");
  return ms;
}

// From the tree screen of A: C (directory copy of the root), drive B, its
// root, the condition U. The time from the last key to the prompt.
double kx_dir_copy(const std::string& kx, const fs::path& a, const fs::path& b) {
  PtyKx k(kx, a, drives(a, b));
  if (!k.ok() || !k.wait_for(kTreeLegend)) return -1;
  if (!press(k, "c", kDrivePick)) return -1;
  if (!press(k, "b", kPickDest)) return -1;
  if (!press(k, "\r", kConditions)) return -1;
  // One key at a time, each after the screen answered the one before.
  for (int i = 0; i < 2; ++i) {
    k.keys("\x7f");
    if (!k.wait_output()) return -1;
  }
  k.keys("U");
  if (!k.wait_output()) return -1;
  return time_to_prompt(k);
}

// From the tree screen of A: the root's files, copy-mark mode, every file
// marked by "*.*", G, drive B, its root, copy (0) or move (1).
double kx_marked(const std::string& kx, const fs::path& a, const fs::path& b, int choice, const std::string& first) {
  PtyKx k(kx, a, drives(a, b));
  if (!k.ok() || !k.wait_for(kTreeLegend)) return -1;
  if (!press(k, "\r", first)) return -1;
  if (!press(k, "c", kMarkLegend)) return -1;
  if (!press(k, "*", kMaskPreset)) return -1;
  if (!press(k, "\r", "    1 ")) return -1;
  if (!press(k, "g", kDrivePick)) return -1;
  if (!press(k, "b", kPickDest)) return -1;
  if (!press(k, "\r", kPickOp)) return -1;
  if (choice == 1) {
    k.keys("\x1b[C");
    if (!k.wait_for("\x1b[")) return -1;
    usleep(100'000);  // the choice bar moved
  }
  return time_to_prompt(k);
}

struct Row {
  std::string figure;
  double kx_ms, base_ms, target;
  std::string baseline;
};

}  // namespace

int main(int argc, char** argv) {
  std::string kx = (fs::canonical("/proc/self/exe").parent_path().parent_path() / "kx").string();
  std::string dest_base = "/tmp";
  int rounds = 3;
  uint64_t size_mib = 1024;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--kx") kx = argv[i + 1];
    if (a == "--dir") dest_base = argv[i + 1];
    if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--size-mib") size_mib = std::strtoull(argv[i + 1], nullptr, 10);
  }
  if (!fs::exists(kx)) {
    std::fprintf(stderr, "copy_screens_bench: %s not found (--kx PATH)\n", kx.c_str());
    return 1;
  }
  std::string st = "/dev/shm/kx-copy-screens-XXXXXX", dt = dest_base + "/kx-copy-screens-XXXXXX";
  if (!mkdtemp(st.data()) || !mkdtemp(dt.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path src = st, dst = dt;
  const fs::path tree = src / "tree", flat = src / "flat", big = src / "big", movesrc = src / "move";
  const fs::path out = dst / "out";
  small_files(tree, true);
  small_files(flat, false);
  fs::create_directories(big);
  write_file(big / "BIG.DAT", size_mib << 20, 7);
  fs::create_directories(out);
  sh("sync");

  std::vector<Row> rows;
  auto best = [](double& v, double x) {
    if (x >= 0 && (v < 0 || x < v)) v = x;
  };
  int failures = 0;
  auto fail_if = [&](double x, const char* what) {
    if (x < 0) {
      ++failures;
      std::fprintf(stderr, "kx did not finish: %s\n", what);
    }
    return x;
  };
  const std::string q_out = "'" + out.string() + "'";

  // One figure: kx and the baseline, each from an empty destination
  // with nothing dirty on the disk, alternating for the rounds.
  auto figure = [&](const std::string& name, const std::function<double()>& by_kx, const std::string& base,
                    double target, const std::string& base_name) {
    double k = -1, c = -1;
    for (int r = 0; r < rounds; ++r) {
      empty_dir(out);
      sh("sync");
      best(k, fail_if(by_kx(), name.c_str()));
      empty_dir(out);
      sh("sync");
      best(c, timed(base));
    }
    rows.push_back({name, k, c, target, base_name});
  };
  figure("directory copy, 1,000 x 4 KB in 10 dirs", [&] { return kx_dir_copy(kx, tree, out); },
         "cp -r '" + tree.string() + "' " + q_out + "/CP && sync", 0.5, "cp -r + sync");
  figure("marked-file copy, 1,000 x 4 KB", [&] { return kx_marked(kx, flat, out, 0, "F0000   .DAT"); },
         "cp -r '" + flat.string() + "' " + q_out + "/CP && sync", 0.5, "cp -r + sync");
  figure("marked-file copy, 1 file of " + std::to_string(size_mib) + " MiB",
         [&] { return kx_marked(kx, big, out, 0, "BIG     .DAT"); },
         "cp '" + (big / "BIG.DAT").string() + "' " + q_out + "/ && sync", 0.95, "cp + sync");
  {
    double k = -1, c = -1;
    for (int r = 0; r < rounds; ++r) {
      empty_dir(out);
      empty_dir(movesrc);
      sh("cp '" + flat.string() + "'/* '" + movesrc.string() + "'/ && sync");
      best(k, fail_if(kx_marked(kx, movesrc, out, 1, "F0000   .DAT"), "move"));
      if (!fs::is_empty(movesrc) && fs::exists(movesrc / "F0000.DAT")) {
        ++failures;
        std::fprintf(stderr, "the move left its sources\n");
      }
      empty_dir(out);
      empty_dir(movesrc);
      sh("cp '" + flat.string() + "'/* '" + movesrc.string() + "'/ && sync");
      best(c, timed("mv '" + movesrc.string() + "'/* " + q_out + "/ && sync"));
    }
    rows.push_back({"move between drives, 1,000 x 4 KB", k, c, 0.3, "mv + sync"});
  }

  std::printf("# kx: %s; sources on /dev/shm, destination %s; best of %d\n", kx.c_str(), dst.c_str(), rounds);
  for (const Row& r : rows) {
    // Speed as the baseline's time over kx's: at least the target.
    const std::optional<double> ratio = r.kx_ms > 0 ? std::optional<double>(r.base_ms / r.kx_ms) : std::nullopt;
    kx::bench::row(r.figure + ", vs " + r.baseline, r.kx_ms > 0 ? std::optional<double>(r.kx_ms) : std::nullopt,
                   r.base_ms, "ms", ratio, kx::bench::ratio_at_least(r.target));
  }
  std::error_code ec;
  fs::remove_all(src, ec);
  fs::remove_all(dst, ec);
  return failures == 0 ? 0 : 1;
}
