// Links that lead out of a host drive, met by copies and moves: a real
// tree (/etc copied with cp -a) is full of them, and none may stop the
// work. Host drives on temporary directories, a fixture tree of real files
// and links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fileops/fileops_test_fixture.h"
#include "platform/host/fs/host_drive.h"
#include "platform/host/fs/host_test_util.h"

namespace kx::fileops {
namespace {

namespace fs = std::filesystem;
using platform::host::fs::HostDrive;
using platform::host::fs::HostSession;
using platform::host::fs::test::put;
using platform::host::fs::test::slurp;
using platform::host::fs::test::TempDir;
using platform::sim::K;
using testing::OpsRun;
namespace key = platform::sim::key;

constexpr const char* kLeftOut = "ドライブの外を指すリンクは、コピー先には作れません.";

bool is_link(const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }
std::string link_of(const fs::path& p) {
  std::error_code ec;
  return fs::read_symlink(p, ec).string();
}

// A: the source tree, B: a host destination, `outside` a directory of
// neither. SRC holds, in host name order, a file, links out of the drive
// (absolute, to a directory, relative, dangling), a link inside it, a
// subdirectory with another link, and a last file.
struct LinkTree {
  TempDir a{"/tmp"}, b{"/tmp"}, outside{"/tmp"};
  std::shared_ptr<HostSession> session = std::make_shared<HostSession>();
  OpsRun r;
  std::string rel_target;

  LinkTree() {
    fs::create_directories(a / "SRC/SUB");
    fs::create_directories(b / "DEST");
    put(outside / "secret.txt", "outside");
    put(a / "SRC/AAA.TXT", "first");
    fs::create_symlink(outside / "secret.txt", a / "SRC/ETC.LNK");
    fs::create_directory_symlink(outside.path(), a / "SRC/ODIR.LNK");
    rel_target = "../../" + fs::path(outside.path()).filename().string() + "/secret.txt";
    fs::create_symlink(rel_target, a / "SRC/REL.LNK");
    fs::create_symlink("missing.txt", a / "SRC/GONE.LNK");
    fs::create_symlink("AAA.TXT", a / "SRC/IN.LNK");
    fs::create_symlink("/nonexistent-kx-target", a / "SRC/SUB/DEEP.LNK");
    put(a / "SRC/SUB/S.TXT", "sub");
    put(a / "SRC/ZZZ.TXT", "last");
  }
  void mount_host_b() {
    r.m.mount(0, std::make_unique<HostDrive>(a.path(), false, session));
    r.m.mount(1, std::make_unique<HostDrive>(b.path(), false, session));
    r.m.set_default_drive(0);
  }
  // C on SRC (tree line 1), destination B:\DEST, conditions "U".
  void dir_copy_with_subdirs() {
    r.down().letter('C').letter('B').down().ret();
    r.key(K(key::bs, 0x08)).key(K(key::bs, 0x08)).text("U").ret();
  }
};

TEST(FileopsLinks, DirectoryCopyBetweenHostDrivesCopiesLinksAsLinks) {
  LinkTree t;
  t.mount_host_b();
  t.dir_copy_with_subdirs();
  t.r.any();
  t.r.run();
  EXPECT_EQ(t.r.all_messages(), "");
  const fs::path d = t.b / "DEST";
  EXPECT_EQ(slurp(d / "AAA.TXT"), "first");
  EXPECT_EQ(slurp(d / "ZZZ.TXT"), "last");
  EXPECT_EQ(slurp(d / "SUB/S.TXT"), "sub");
  // Out of the drive: the link itself, its target text as written.
  struct Case {
    const char* name;
    std::string target;
  };
  for (const Case& c : {Case{"ETC.LNK", t.outside / "secret.txt"}, Case{"ODIR.LNK", t.outside.path()},
                        Case{"REL.LNK", t.rel_target}, Case{"GONE.LNK", "missing.txt"},
                        Case{"SUB/DEEP.LNK", "/nonexistent-kx-target"}}) {
    EXPECT_TRUE(is_link(d / c.name)) << c.name;
    EXPECT_EQ(link_of(d / c.name), c.target) << c.name;
  }
  // Inside the drive a link is the file it leads to.
  EXPECT_FALSE(is_link(d / "IN.LNK"));
  EXPECT_EQ(slurp(d / "IN.LNK"), "first");
  // The link keeps its own time stamp (to the DOS two seconds).
  struct stat src {}, dst {};
  ASSERT_EQ(lstat((t.a / "SRC/ETC.LNK").c_str(), &src), 0);
  ASSERT_EQ(lstat((d / "ETC.LNK").c_str(), &dst), 0);
  EXPECT_LE(std::abs(src.st_mtime - dst.st_mtime), 2);
  // Nothing of the link's own making is left beside it.
  for (const auto& e : fs::directory_iterator(d)) {
    EXPECT_EQ(e.path().filename().string().rfind(".kx-", 0), std::string::npos) << e.path();
  }

}

TEST(FileopsLinks, RepeatedCopyReplacesLinksAndNeverLeadsInsideTheDestination) {
  LinkTree t;
  // At the destination, one level deeper, REL.LNK's relative target would
  // lead to a file of B itself: that link is not made.
  fs::create_directories(t.b / "DEST/DEEPER");
  const fs::path beside = fs::path(t.b.path()) / fs::path(t.outside.path()).filename();
  fs::create_directories(beside);
  put(beside / "secret.txt", "b's own");
  fs::create_symlink("/elsewhere", t.b / "DEST/DEEPER/ETC.LNK");
  put(t.b / "DEST/DEEPER/GONE.LNK", "an older file in the way");
  t.mount_host_b();
  // C on SRC, B:, DEST then DEEPER, "U".
  t.r.down().letter('C').letter('B').down(2).ret();
  t.r.key(K(key::bs, 0x08)).key(K(key::bs, 0x08)).text("U").ret();
  t.r.run();  // no key for the wait: the progress list stays on the screen
  EXPECT_EQ(t.r.all_messages(), "");
  const fs::path d = t.b / "DEST/DEEPER";
  EXPECT_EQ(link_of(d / "ETC.LNK"), t.outside / "secret.txt");
  EXPECT_TRUE(is_link(d / "GONE.LNK"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(d / "REL.LNK")));
  EXPECT_EQ(slurp(d / "ZZZ.TXT"), "last");
  std::string screen;
  for (int row = 7; row <= 16; ++row) screen += t.r.row(row) + "\n";
  EXPECT_NE(screen.find(kLeftOut), std::string::npos) << screen;
}

TEST(FileopsLinks, DirectoryCopyToADriveWithoutLinksLeavesThemOutAndGoesOn) {
  LinkTree t;
  fs::remove_all(t.a / "SRC/SUB");
  for (const char* n : {"ODIR.LNK", "REL.LNK", "GONE.LNK", "IN.LNK"}) fs::remove(fs::path(t.a / "SRC") / n);
  t.r.m.mount(0, std::make_unique<HostDrive>(t.a.path(), false, t.session));
  t.r.mount(1, "DEST/\n");
  t.r.m.set_default_drive(0);
  t.dir_copy_with_subdirs();
  t.r.run();
  EXPECT_EQ(t.r.all_messages(), "");
  EXPECT_EQ(t.r.text_of("DEST/AAA.TXT", 1), "first");
  EXPECT_EQ(t.r.text_of("DEST/ZZZ.TXT", 1), "last");
  EXPECT_FALSE(t.r.exists("DEST/ETC.LNK", 1));
  // The directory's line, AAA.TXT, ETC.LNK and the reason, ZZZ.TXT.
  EXPECT_NE(t.r.row(8).find("コピーしました."), std::string::npos) << t.r.row(8);
  EXPECT_NE(t.r.row(9).find("ETC"), std::string::npos) << t.r.row(9);
  EXPECT_EQ(t.r.row(9).find("コピーしました."), std::string::npos) << t.r.row(9);
  EXPECT_NE(t.r.row(10).find(kLeftOut), std::string::npos) << t.r.row(10);
  EXPECT_NE(t.r.row(11).find("ZZZ"), std::string::npos) << t.r.row(11);
  EXPECT_NE(t.r.row(11).find("コピーしました."), std::string::npos) << t.r.row(11);
}

TEST(FileopsLinks, MarkedMoveTakesTheLinkAlongOrLeavesItWhereItCannotGo) {
  for (const bool host_dest : {true, false}) {
    LinkTree t;
    if (host_dest) {
      t.mount_host_b();
    } else {
      t.r.m.mount(0, std::make_unique<HostDrive>(t.a.path(), false, t.session));
      t.r.mount(1, "DEST/\n");
      t.r.m.set_default_drive(0);
    }
    // The file screen of SRC: AAA.TXT, ETC.LNK, ... ETC.LNK and ZZZ.TXT
    // (the last line) marked, moved to B:\DEST.
    t.r.down().ret().letter('C').down().ret();
    for (int i = 0; i < 10; ++i) t.r.down();
    t.r.ret();
    t.r.letter('G').letter('B').down().ret().right().ret().any();
    t.r.run();
    EXPECT_EQ(t.r.all_messages(), "") << host_dest;
    if (host_dest) {
      EXPECT_EQ(link_of(t.b / "DEST/ETC.LNK"), t.outside / "secret.txt");
      EXPECT_FALSE(fs::exists(fs::symlink_status(t.a / "SRC/ETC.LNK")));
      EXPECT_EQ(slurp(t.b / "DEST/ZZZ.TXT"), "last");
    } else {
      // Left where it is; the move goes on with the next file.
      EXPECT_TRUE(is_link(t.a / "SRC/ETC.LNK"));
      EXPECT_FALSE(t.r.exists("DEST/ETC.LNK", 1));
      EXPECT_EQ(t.r.text_of("DEST/ZZZ.TXT", 1), "last");
    }
    EXPECT_FALSE(fs::exists(t.a / "SRC/ZZZ.TXT")) << host_dest;
    EXPECT_EQ(slurp(t.outside / "secret.txt"), "outside");
  }
}

}  // namespace
}  // namespace kx::fileops
