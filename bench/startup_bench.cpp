// Start-up of kx to its first complete tree screen, in a pseudo-terminal:
// with the tree read from KXINFO.DAT, and with a scan of 1,000 directories
// beside `find -type d` over the same tree; and the peak resident memory of
// kx at that point (VmHWM).
//
// usage: startup_bench [path of kx]   (default: the kx next to this build)
// Build with optimisation (CMAKE_BUILD_TYPE=Release, no sanitizers) for
// figures that mean anything.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"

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

struct KxRun {
  double ms = -1;      // fork to the first complete frame
  long hwm_kb = -1;    // VmHWM at that point
};

long vm_hwm_kb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Runs kx in an 80 x 25 pseudo-terminal in dir, answering its terminal
// probe at once, until the frame that completes the tree screen.
KxRun run_kx(const std::string& kx, const fs::path& dir) {
  KxRun out;
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  int master = -1;
  const auto t0 = Clock::now();
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    std::perror("forkpty");
    return out;
  }
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    unsetenv("KX_DRIVES");
    unsetenv("KX_EXCHANGE");
    setenv("TERM", "xterm-256color", 1);
    execl(kx.c_str(), kx.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  bool answered = false;
  const auto deadline = t0 + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[65536];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
    if (!answered && seen.find("\x1b[c") != std::string::npos) {
      // A terminal without the kitty protocol: only the device attributes.
      const char reply[] = "\x1b[?62;22c";
      (void)!write(master, reply, sizeof reply - 1);
      answered = true;
    }
    // The scan's progress window may be shown first: the screen is complete
    // with the last tree line of the window (S14) and the first preview
    // name painted, at the end of that frame.
    const std::size_t legend = seen.find("logon");
    const std::size_t last_line = seen.find("S14");
    const std::size_t preview = seen.find("FILE0.TXT");
    const std::size_t frame_end = std::max({legend, last_line, preview});
    if (legend != std::string::npos && last_line != std::string::npos && preview != std::string::npos &&
        seen.find("\x1b[?2026l", frame_end) != std::string::npos) {
      out.ms = ms_since(t0);
      out.hwm_kb = vm_hwm_kb(pid);
      break;
    }
  }
  kill(pid, SIGTERM);
  // Drain until the child has restored the terminal and gone.
  for (int i = 0; i < 50; ++i) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      char buf[4096];
      if (read(master, buf, sizeof buf) <= 0) break;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      close(master);
      return out;
    }
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(master);
  return out;
}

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
  return ms_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string kx;
  if (argc > 1) {
    kx = argv[1];
  } else {
    kx = (fs::canonical("/proc/self/exe").parent_path().parent_path() / "kx").string();
  }
  if (!fs::exists(kx)) {
    std::fprintf(stderr, "startup_bench: %s not found (give the path of kx)\n", kx.c_str());
    return 1;
  }
  Tree tree;
  std::printf("kx: %s\ntree: %d directories, %d runs each, medians\n\n", kx.c_str(),
              kTopDirs + kTopDirs * kSubDirs, kRuns);

  std::vector<double> find_ms, scan_ms, info_ms;
  long scan_hwm = 0, info_hwm = 0;
  int failures = 0;
  for (int i = 0; i < kRuns; ++i) find_ms.push_back(run_find(tree.root));
  tree.remove_tree_info();
  for (int i = 0; i < kRuns; ++i) {
    KxRun r = run_kx(kx, tree.root);
    if (r.ms < 0) ++failures;
    else scan_ms.push_back(r.ms);
    scan_hwm = std::max(scan_hwm, r.hwm_kb);
  }
  tree.write_tree_info();
  for (int i = 0; i < kRuns; ++i) {
    KxRun r = run_kx(kx, tree.root);
    if (r.ms < 0) ++failures;
    else info_ms.push_back(r.ms);
    info_hwm = std::max(info_hwm, r.hwm_kb);
  }
  if (scan_ms.empty() || info_ms.empty()) {
    std::fprintf(stderr, "startup_bench: kx showed no tree screen (%d failed runs)\n", failures);
    return 1;
  }
  const double find_med = median(find_ms), scan_med = median(scan_ms), info_med = median(info_ms);
  std::printf("%-44s %9s %9s\n", "", "median", "target");
  std::printf("%-44s %7.2f ms\n", "find -type d over the tree (baseline)", find_med);
  std::printf("%-44s %7.2f ms %7.2f ms  ratio %.2f (target <= 1.50)\n",
              "kx start-up to tree screen, scanning", scan_med, 1.5 * find_med, scan_med / find_med);
  std::printf("%-44s %7.2f ms %7.2f ms  %s\n", "kx start-up to tree screen, KXINFO.DAT", info_med, 10.0,
              info_med < 10.0 ? "met" : "NOT met");
  std::printf("%-44s %7ld kB %7d kB  %s\n", "kx peak resident memory (VmHWM), scanning", scan_hwm, 4096,
              scan_hwm < 4096 ? "met" : "NOT met");
  std::printf("%-44s %7ld kB %7d kB  %s\n", "kx peak resident memory (VmHWM), KXINFO.DAT", info_hwm,
              4096, info_hwm < 4096 ? "met" : "NOT met");
  if (failures) std::printf("(%d runs showed no tree screen within 10 s)\n", failures);
  return 0;
}
