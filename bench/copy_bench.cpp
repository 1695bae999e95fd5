// Copy figures: copy_file between two host drives (verification on, so each
// copy is made durable before its close returns) against the shell tools
// with the same durability:
//   1. one large file (1 GiB unless --size-mib N) against `cp` and then
//      `sync FILE` of the copy; also the ratio to plain `cp`;
//   2. 1,000 small files (--files N) against `cp -r` and then `sync`.
// Each large-file figure is the best of --rounds N (2).
// Throughput ratios above 1 mean copy_file is faster. The work directory is
// --dir DIR (default /tmp); everything made there is removed afterwards.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/kx.h"
#include "fileops/fileops.h"
#include "platform/host/fs/host_drive.h"
#include "platform/sim/sim_machine.h"
#include "settings/settings_block.h"

#include "bench_util.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using kx::platform::host::fs::HostDrive;
using kx::platform::host::fs::HostSession;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Runs a program with its arguments (no shell); true when it exited 0.
bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void write_file(const std::string& path, uint64_t bytes) {
  std::ofstream f(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) ^ (i >> 9));
  for (uint64_t left = bytes; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left, block.size()));
    f.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// The program's side: a machine whose drives A: and B: are the two host
// directories, and the file operations' state.
struct Copier {
  kx::platform::sim::SimMachine m;
  std::unique_ptr<kx::context::Kx> k;
  kx::fileops::FileOpsState ops;
  Copier(const std::string& a, const std::string& b) {
    auto session = std::make_shared<HostSession>();
    m.mount(0, std::make_unique<HostDrive>(a, false, session));
    m.mount(1, std::make_unique<HostDrive>(b, false, session));
    k = std::make_unique<kx::context::Kx>(m, kx::settings::SettingsBlock::shipped());
  }
  bool copy(const std::string& from, const std::string& to) {
    if (!ops.SourcePath.set(from) || !ops.DestPath.set(to)) return false;
    kx::fileops::copy_file(*k, ops);
    return k->ps.ExitResult == 0;
  }
};

struct Args {
  uint64_t size_mib = 1024;
  int files = 1000;
  std::string dir = "/tmp";
  int rounds = 2;
};

Args parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--size-mib") == 0) a.size_mib = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--files") == 0) a.files = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--dir") == 0) a.dir = argv[i + 1];
    if (std::strcmp(argv[i], "--rounds") == 0) a.rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse(argc, argv);
  std::string tmpl = args.dir + "/kx-copy-bench-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string root = tmpl;
  const std::string a = root + "/a", b = root + "/b";
  fs::create_directories(a + "/SMALL");
  fs::create_directories(b);

  // ---- 1. one large file ----
  const uint64_t bytes = args.size_mib << 20;
  write_file(a + "/BIG.DAT", bytes);
  run({"sync"});
  const double mib = static_cast<double>(bytes) / (1 << 20);
  {
    // Best of the rounds for each way, alternating, so that neither gets a
    // warmer cache or a quieter disk than the other.
    double kx_s = 1e30, cp_sync_s = 1e30, cp_s = 1e30;
    bool large_ok = true;
    for (int round = 0; round < args.rounds; ++round) {
      Copier c(a, b);
      auto t0 = Clock::now();
      const bool ok = c.copy("A:\\BIG.DAT", "B:\\BIG.DAT");
      kx_s = std::min(kx_s, seconds_since(t0));
      if (!ok || fs::file_size(b + "/BIG.DAT") != bytes) {
        std::printf("copy_file of the large file failed\n");
        large_ok = false;
      }
      fs::remove(b + "/BIG.DAT");
      run({"sync"});

      t0 = Clock::now();
      run({"cp", a + "/BIG.DAT", b + "/CP.DAT"});
      run({"sync", b + "/CP.DAT"});
      cp_sync_s = std::min(cp_sync_s, seconds_since(t0));
      fs::remove(b + "/CP.DAT");
      run({"sync"});

      t0 = Clock::now();
      run({"cp", a + "/BIG.DAT", b + "/CP.DAT"});
      cp_s = std::min(cp_s, seconds_since(t0));
      fs::remove(b + "/CP.DAT");
      run({"sync"});
    }

    // Throughputs, so that a ratio above 1 means copy_file is faster.
    const std::string what = "copy_file of " + std::to_string(args.size_mib) + " MiB (verify on), best of " +
                             std::to_string(args.rounds);
    const std::optional<double> kx = large_ok ? std::optional(mib / kx_s) : std::nullopt;
    kx::bench::row(what + ", vs cp + sync FILE", kx, mib / cp_sync_s, "MiB/s",
                   kx::bench::ratio_of(kx, mib / cp_sync_s), kx::bench::ratio_at_least(0.95));
    kx::bench::row(what + ", vs plain cp (not durable)", kx, mib / cp_s, "MiB/s",
                   kx::bench::ratio_of(kx, mib / cp_s), kx::bench::no_target());
  }
  fs::remove(a + "/BIG.DAT");

  // ---- 2. many small files ----
  for (int i = 0; i < args.files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/SMALL/F%05d.DAT", i);
    write_file(a + name, 512 + static_cast<uint64_t>(i % 7) * 1000);
  }
  run({"sync"});
  {
    Copier c(a, b);
    fs::create_directories(b + "/SMALL");
    auto t0 = Clock::now();
    int copied = 0;
    for (int i = 0; i < args.files; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "F%05d.DAT", i);
      if (c.copy(std::string("A:\\SMALL\\") + name, std::string("B:\\SMALL\\") + name)) ++copied;
    }
    const double kx_s = seconds_since(t0);
    if (copied != args.files) {
      std::printf("copy_file copied %d of %d small files\n", copied, args.files);
    }
    fs::remove_all(b + "/SMALL");
    run({"sync"});

    t0 = Clock::now();
    run({"cp", "-r", a + "/SMALL", b + "/SMALL"});
    run({"sync"});
    const double cp_s = seconds_since(t0);
    fs::remove_all(b + "/SMALL");

    const std::optional<double> kx =
        copied == args.files ? std::optional(args.files / kx_s) : std::nullopt;
    kx::bench::row("copy_file of " + std::to_string(args.files) + " small files one by one, vs cp -r + sync", kx,
                   args.files / cp_s, "files/s", kx::bench::ratio_of(kx, args.files / cp_s),
                   kx::bench::no_target());
  }

  fs::remove_all(root);
  return 0;
}
