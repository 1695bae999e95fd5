// Start-up of kx with and without a floppy image drive, in an 80 x 25
// pseudo-terminal: the time from fork to the first complete tree screen
// and the peak resident memory (VmHWM) at that point, the runs with and
// without the image taken in turn so that the machine's load falls on both
// alike (what the image adds is the median of the differences within the
// pairs); and the peak resident memory of `kx --version`, which is the
// program alone (libsmbclient is opened only when a share is used).
// Targets: the image adds under 1 ms; peak RSS stays under 4 MB.
//
//   image_startup_bench [runs] [path of kx]   (default 21, the kx of this build)
// Build with optimisation (CMAKE_BUILD_TYPE=Release, no sanitizers) for
// figures that mean anything. Needs mtools to make the image.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "kx_pty.h"

namespace {

namespace fs = std::filesystem;
using kx::bench::median;

constexpr double kRssTargetKb = 4096;
constexpr double kImageTargetMs = 1.0;

// Runs kx with args in dir until the frame that shows the last directory
// and the first file of the tree: a frame is one write, so the screen is
// complete once both have come.
kx::bench::Shown run_kx(const std::string& kx, const std::vector<std::string>& args, const fs::path& dir) {
  std::vector<std::string> argv{kx};
  argv.insert(argv.end(), args.begin(), args.end());
  return kx::bench::run_to_first_frame(argv, dir, [](const std::string& seen) {
    return seen.find("D09") != std::string::npos && seen.find("FILE0.TXT") != std::string::npos;
  });
}

// Peak RSS of `kx --version` from the kernel's account of the child.
long version_rss_kb(const std::string& kx) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "w", stdout)) _exit(127);
    execl(kx.c_str(), kx.c_str(), "--version", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  kx::bench::note_build();
  const int runs = kx::bench::runs_arg(argc, argv, 21);
  const std::string kx = kx::bench::kx_program(argc > 2 ? argv[2] : nullptr, "image_startup_bench");
  if (kx.empty()) return 1;
  const fs::path work = kx::bench::make_temp_dir("kx_image_startup");
  if (work.empty()) return 1;
  const fs::path tree = work / "tree";
  fs::create_directories(tree);
  char name[16];
  for (int d = 0; d < 10; ++d) {
    std::snprintf(name, sizeof name, "D%02d", d);
    fs::create_directory(tree / name);
  }
  std::ofstream(tree / "FILE0.TXT") << "x";
  // A PC-98 2HD disk (77 x 2 x 8 sectors of 1,024 bytes) with a few files.
  const std::string image = (work / "disk.hdm").string();
  std::ofstream(work / "A.TXT") << "a";
  const std::string make = "MTOOLS_SKIP_CHECK=1 mformat -C -i " + image +
                           " -t 77 -h 2 -s 8 -S 3 -c 1 -r 6 :: && MTOOLS_SKIP_CHECK=1 mmd -i " + image +
                           " ::GAMES && MTOOLS_SKIP_CHECK=1 mcopy -i " + image + " " + (work / "A.TXT").string() +
                           " ::A.TXT";
  if (std::system((make + " >/dev/null 2>&1").c_str()) != 0) {
    std::fprintf(stderr, "image_startup_bench: mtools could not make the image (scripts/setup.sh installs it)\n");
    return 1;
  }

  const std::vector<std::string> plain{"--drive", "A=" + tree.string()};
  std::vector<std::string> with_image = plain;
  with_image.insert(with_image.end(), {"--drive", "B=" + image});
  std::vector<double> plain_ms, image_ms;
  long plain_hwm = 0, image_hwm = 0;
  int failures = 0;
  // What the image adds: the median of the differences within each pair of
  // runs, which the load of the machine moves far less than either figure.
  std::vector<double> added_ms;
  for (int i = 0; i < runs; ++i) {
    double pair[2] = {-1, -1};
    for (bool img : {false, true}) {
      const kx::bench::Shown r = run_kx(kx, img ? with_image : plain, tree);
      if (r.ms < 0) {
        ++failures;
        continue;
      }
      pair[img] = r.ms;
      (img ? image_ms : plain_ms).push_back(r.ms);
      long& hwm = img ? image_hwm : plain_hwm;
      hwm = std::max(hwm, r.hwm_kb);
    }
    if (pair[0] >= 0 && pair[1] >= 0) added_ms.push_back(pair[1] - pair[0]);
  }
  const long version_kb = version_rss_kb(kx);
  std::error_code ec;
  fs::remove_all(work, ec);
  if (added_ms.empty()) {
    std::fprintf(stderr, "image_startup_bench: kx showed no tree screen (%d failed runs)\n", failures);
    return 1;
  }
  using kx::bench::below;
  using kx::bench::no_target;
  using kx::bench::row;
  const double p = median(plain_ms), m = median(image_ms);
  std::printf("kx: %s, %d runs each, medians (peak memory: the largest)\n", kx.c_str(), runs);
  row("kx start-up to the tree screen, host drive only", p, std::nullopt, "ms", std::nullopt, no_target());
  row("kx start-up to the tree screen, with a floppy image drive", m, std::nullopt, "ms", std::nullopt, no_target());
  row("what a floppy image drive adds to kx start-up (median of the paired differences)", median(added_ms),
      std::nullopt, "ms", std::nullopt, below(kImageTargetMs));
  row("kx peak resident memory (VmHWM) at the tree screen, host drive only", static_cast<double>(plain_hwm),
      std::nullopt, "kB", std::nullopt, below(kRssTargetKb));
  row("kx peak resident memory (VmHWM) at the tree screen, with a floppy image drive",
      static_cast<double>(image_hwm), std::nullopt, "kB", std::nullopt, below(kRssTargetKb));
  row("kx --version peak resident memory", version_kb < 0 ? std::nullopt : std::optional<double>(version_kb),
      std::nullopt, "kB", std::nullopt, below(kRssTargetKb));
  if (failures) std::printf("(%d runs showed no tree screen within 10 s)\n", failures);
  return 0;
}
