// What a copy leaves on a host drive when it does not end well, in the
// built kx in a real terminal: kx killed (kill -9) in the middle of a large
// copy and of a large move, and a copy onto a file system that fills up.
// Never a partial file under the final name, never a temporary one in
// sight, the old destination and a move's source whole. Every wait is a
// bounded poll.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/fs/host_test_util.h"
#include "testing/screen_texts.h"
#include "testing/tmux_driver.h"

namespace {

namespace fs = std::filesystem;
using Tmux = kx::testutil::KxTmux;
using kx::testutil::read_text;
using kx::testutil::shell_quote;
using kx::testutil::write_text;

using kx::testutil::kPickDest;
using kx::testutil::kPickOp;
using kx::testutil::kDrivePick;
using kx::testutil::kAnyKey;
using kx::testutil::kDiskFull;

constexpr uint64_t kBig = uint64_t{1} << 30;

// A directory on tmpfs (fast enough that the copy is large, not slow).
struct ShmDir : kx::testutil::TempDir {
  ShmDir() : TempDir("kx-write-e2e", "/dev/shm") {}
};

// A file of n bytes with no zero block in it (so that nothing is a hole).
void make_file(const fs::path& p, uint64_t n) {
  std::ofstream f(p, std::ios::binary);
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('A' + (i * 7 + i / 4099) % 26);
  for (uint64_t left = n; left > 0;) {
    const std::size_t k = static_cast<std::size_t>(std::min<uint64_t>(left, block.size()));
    f.write(block.data(), static_cast<std::streamsize>(k));
    left -= k;
  }
}

// The host entries of a directory but the tree information file.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n != "KXINFO.DAT") out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Bytes kx has written so far (write calls), or -1.
long long written_by(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long v = -1;
  while (f >> key >> v) {
    if (key == "wchar:") return v;
  }
  return -1;
}

// kx on drives A and B, its process id written where the test finds it.
struct KxRun {
  fs::path pidfile;
  Tmux tm;
  KxRun(const fs::path& dir, const std::string& drives)
      : pidfile((fs::remove(dir / "kx.pid"), dir / "kx.pid")),
        tm(dir, "LANG=C.UTF-8", "sh",
           "-c " + shell_quote("echo $$ > " + shell_quote(pidfile.string()) + "; exec " +
                               shell_quote(std::string(KX_BINARY_DIR) + "/kx") + " " + drives)) {}
  pid_t pid() {
    for (int i = 0; i < 250; ++i) {
      const std::string s = read_text(pidfile);
      if (!s.empty() && s.back() == '\n') return static_cast<pid_t>(std::atol(s.c_str()));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
};

// From the tree screen: the root's files, BIG.BIN marked, G, drive B, its
// root, and copy (0) or move (1).
void start_copy(Tmux& tm, int choice) {
  ASSERT_TRUE(tm.wait_for("RET:file mode")) << tm.last();
  tm.keys("Enter");
  ASSERT_TRUE(tm.wait_for("BIG     .BIN")) << tm.last();
  tm.keys("c");
  ASSERT_TRUE(tm.wait_for("G:")) << tm.last();
  tm.keys("Enter");
  ASSERT_TRUE(tm.wait_for("    1 BIG")) << tm.last();
  tm.keys("g");
  ASSERT_TRUE(tm.wait_for(kDrivePick)) << tm.last();
  tm.keys("b");
  ASSERT_TRUE(tm.wait_for(kPickDest)) << tm.last();
  tm.keys("Enter");
  ASSERT_TRUE(tm.wait_for(kPickOp)) << tm.last();
  if (choice == 1) {
    const std::string before = tm.styled();
    tm.keys("Right");
    ASSERT_TRUE(tm.wait_styled_change(before)) << tm.last();
  }
  tm.keys("Enter");
}

TEST(KxWriteE2e, KilledInTheMiddleOfACopyOrAMoveLeavesNoPartialFile) {
  ShmDir d;
  ASSERT_FALSE(d.root.empty());
  fs::create_directories(d.root / "a");
  fs::create_directories(d.root / "b");
  make_file(d.root / "a" / "BIG.BIN", kBig);
  struct stat before {};
  ASSERT_EQ(stat((d.root / "a" / "BIG.BIN").c_str(), &before), 0);
  const std::string drives = "--drive A=" + shell_quote((d.root / "a").string()) + " --drive B=" +
                             shell_quote((d.root / "b").string());
  struct Case {
    const char* what;
    int choice;
    bool old_destination;
  };
  for (const Case c : {Case{"copy over an old destination", 0, true}, Case{"move", 1, false}}) {
    SCOPED_TRACE(c.what);
    if (c.old_destination) write_text(d.root / "b" / "BIG.BIN", "the old destination\n");
    KxRun run(d.root, drives);
    ASSERT_TRUE(run.tm.ok());
    const pid_t pid = run.pid();
    ASSERT_GT(pid, 0);
    start_copy(run.tm, c.choice);
    // Killed once a tenth of the file is written.
    bool midway = false;
    for (int i = 0; i < 20000 && !midway; ++i) {
      const long long w = written_by(pid);
      if (w < 0) break;
      midway = w > static_cast<long long>(kBig / 10);
      if (!midway) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_TRUE(midway) << "the copy was not seen under way: " << written_by(pid) << "\n" << run.tm.screen();
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(run.tm.wait_for("kx-exit=")) << run.tm.last();
    if (c.old_destination) {
      EXPECT_EQ(entries(d.root / "b"), std::vector<std::string>{"BIG.BIN"});
      EXPECT_EQ(read_text(d.root / "b" / "BIG.BIN"), "the old destination\n");
      fs::remove(d.root / "b" / "BIG.BIN");
    } else {
      EXPECT_TRUE(entries(d.root / "b").empty());
    }
    struct stat after {};
    ASSERT_EQ(stat((d.root / "a" / "BIG.BIN").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(static_cast<uint64_t>(after.st_size), kBig);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(entries(d.root / "a"), std::vector<std::string>{"BIG.BIN"});
  }
}

// A file system that fills up: while "ディスクがいっぱいです." is on the
// screen nothing of the copy is there, and nothing afterwards either.
TEST(KxWriteE2e, DiskFullLeavesNoPartialFileWhileTheMessageShows) {
  ShmDir d;
  ASSERT_FALSE(d.root.empty());
  fs::create_directories(d.root / "a");
  fs::create_directories(d.root / "small");
  kx::platform::host::fs::test::ScopedMount small;
  if (!small.mount("tmpfs", (d.root / "small").string(), "tmpfs", 0, "size=1m")) {
    GTEST_SKIP() << "cannot mount a small tmpfs";
  }
  make_file(d.root / "a" / "BIG.BIN", 4 << 20);
  write_text(d.root / "small" / "BIG.BIN", "the old destination\n");
  KxRun run(d.root, "--drive A=" + shell_quote((d.root / "a").string()) + " --drive B=" +
                      shell_quote((d.root / "small").string()));
  ASSERT_TRUE(run.tm.ok());
  start_copy(run.tm, 0);
  ASSERT_TRUE(run.tm.wait_for(kDiskFull)) << run.tm.last();
  EXPECT_EQ(entries(d.root / "small"), std::vector<std::string>{"BIG.BIN"});
  EXPECT_EQ(read_text(d.root / "small" / "BIG.BIN"), "the old destination\n");
  run.tm.keys("Space");
  ASSERT_TRUE(run.tm.wait_for(kAnyKey)) << run.tm.last();
  EXPECT_EQ(entries(d.root / "small"), std::vector<std::string>{"BIG.BIN"});
  EXPECT_EQ(read_text(d.root / "small" / "BIG.BIN"), "the old destination\n");
  run.tm.keys("Space");
  small.unmount();
}

}  // namespace
