// Packing from the built kx in a real terminal: P on the tree screen and P,
// marks and G on the file screen run LHA.EXE's "a -xr" through kx's own
// command interpreter; the archives it leaves are opened with lhasa.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "testing/tmux_driver.h"

namespace {

namespace fs = std::filesystem;
using kx::testutil::have_program;
using kx::testutil::read_text;
using kx::testutil::run_output;
using kx::testutil::shell_quote;
using kx::testutil::write_text;
using Tmux = kx::testutil::KxTmux;

struct Tree {
  fs::path root;
  Tree() {
    std::string templ = (fs::temp_directory_path() / "kx-archive-e2e-XXXXXX").string();
    if (mkdtemp(templ.data())) root = templ;
    fs::create_directories(root / "SRC" / "テスト資料");
    write_text(root / "SRC" / "テスト資料" / "ソース表.txt", "表示\n");
    write_text(root / "SRC" / "hello.exe", "#!/bin/sh\necho hello\n", true);
    fs::permissions(root / "SRC" / "hello.exe", fs::perms(0755));
    write_text(root / "SRC" / "A.TXT", "alpha\n");
    write_text(root / "SRC" / "B.TXT", "beta\n");
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
};

// The key wait after a child drops what is typed in its first moment (as
// on the PC-98, so that a key meant for the child does not end it): Space
// is sent again until the wait has taken one, a bounded number of times.
bool dismiss(Tmux& k) {
  using namespace std::chrono_literals;
  for (int attempt = 0; attempt < 20; ++attempt) {
    k.keys("Space");
    for (int poll = 0; poll < 10; ++poll) {
      if (k.screen().find("何かキーを押して下さい.") == std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
  }
  return false;
}

// The list of an archive: lhasa's shows the Unix permissions, the Debian
// lha's (with "y") the names turned into UTF-8.
std::string listing(const fs::path& archive) {
  std::string s = run_output("lhasa v " + shell_quote(archive.string()));
  if (have_program("lha")) s += run_output("lha vy " + shell_quote(archive.string()));
  return s;
}

// P on the tree screen and the archive name (tmux keys), up to the key
// wait after the packer.
::testing::AssertionResult pack_tree(Tmux& k, const std::string& name_keys) {
  k.keys("p");
  if (!k.wait_for("書庫ファイルの出力先を入力して下さい.")) return ::testing::AssertionFailure() << k.last();
  k.keys(name_keys + " Enter");
  if (!k.wait_for("何かキーを押して下さい.")) return ::testing::AssertionFailure() << k.last();
  return ::testing::AssertionSuccess();
}

// RET into the file screen, P, the first two files of the list marked one
// key at a time, G and the archive name, up to the key wait.
::testing::AssertionResult pack_first_two(Tmux& k, const std::string& first_row, const std::string& name_keys) {
  k.keys("Enter");
  if (!k.wait_for(first_row)) return ::testing::AssertionFailure() << k.last();
  k.keys("p");
  if (!k.wait_for("ESC:圧縮中止")) return ::testing::AssertionFailure() << k.last();
  for (int i = 0; i < 2; ++i) {
    const std::string before = k.styled();
    k.keys("Enter");
    if (!k.wait_styled_change(before)) return ::testing::AssertionFailure() << "no mark: " << k.last();
  }
  k.keys("g");
  if (!k.wait_for("選択されたファイルを圧縮します.")) return ::testing::AssertionFailure() << k.last();
  k.keys(name_keys + " Enter");
  if (!k.wait_for("何かキーを押して下さい.")) return ::testing::AssertionFailure() << k.last();
  return ::testing::AssertionSuccess();
}

TEST(KxArchiveE2e, PackTheDirectoryAndMarkedFiles) {
  if (!have_program("tmux") || !have_program("lhasa")) GTEST_SKIP() << "tmux or lhasa is not installed";
  Tree t;
  Tmux k(t.root, "KX_DRIVES=" + shell_quote("A=" + t.root.string()));
  ASSERT_TRUE(k.wait_for("SRC")) << k.last();
  k.keys("Down");
  ASSERT_TRUE(k.wait_for("path = A:\\SRC")) << k.last();

  // P on the tree screen: the directory under the cursor and all below it.
  ASSERT_TRUE(pack_tree(k, "T R E E"));
  EXPECT_NE(k.last().find("テスト資料\\ソース表.txt"), std::string::npos) << k.last();
  ASSERT_TRUE(dismiss(k)) << k.screen();
  const std::string tree = listing(t.root / "SRC" / "TREE.LZH");
  EXPECT_NE(tree.find("-rwxr-xr-x"), std::string::npos) << tree;
  if (have_program("lha")) {
    EXPECT_NE(tree.find("テスト資料/ソース表.txt"), std::string::npos) << tree;
  }
  EXPECT_NE(tree.find("hello.exe"), std::string::npos) << tree;

  // The file screen: the list is in host name order, A.TXT, B.TXT, ...
  ASSERT_TRUE(pack_first_two(k, "A       .TXT", "M A R K E D"));
  ASSERT_TRUE(dismiss(k)) << k.screen();
  const std::string marked = listing(t.root / "SRC" / "MARKED.LZH");
  EXPECT_NE(marked.find("A.TXT"), std::string::npos) << marked;
  EXPECT_NE(marked.find("B.TXT"), std::string::npos) << marked;
  EXPECT_EQ(marked.find("hello.exe"), std::string::npos) << marked;

  const fs::path out = t.root / "out";
  fs::create_directories(out);
  ASSERT_EQ(std::system(("cd " + shell_quote(out.string()) + " && lhasa xqf ../SRC/TREE.LZH").c_str()), 0);
  EXPECT_EQ(read_text(out / "hello.exe"), "#!/bin/sh\necho hello\n");
  EXPECT_EQ(fs::status(out / "hello.exe").permissions(), fs::perms(0755));
}

}  // namespace

// P must never follow a link: a link in a subdirectory back up past the
// root and one to the host's root once packed the whole host file system.
// The archives hold the files inside the drive and nothing else.
TEST(KxArchiveE2e, PackFollowsNoLink) {
  if (!have_program("tmux") || !have_program("lhasa")) GTEST_SKIP() << "tmux or lhasa is not installed";
  kx::testutil::TempDir dir("kx-archive-links");
  const fs::path root = dir.root;
  fs::create_directories(root / "D1");
  write_text(root / "A.TXT", "alpha\n");
  write_text(root / "D1" / "F.TXT", "inside\n");
  fs::create_directory_symlink("../..", root / "D1" / "UPUP");
  fs::create_directory_symlink("/proc/self/root", root / "PROCR");
  Tmux k(root, "KX_DRIVES=" + shell_quote("A=" + root.string()));
  ASSERT_TRUE(k.wait_for("D1")) << k.last();

  // P on the root line: everything below the root.
  ASSERT_TRUE(pack_tree(k, "R O O T"));
  ASSERT_TRUE(dismiss(k)) << k.screen();
  const fs::path tree = root / "ROOT.LZH";
  ASSERT_TRUE(fs::exists(tree));
  EXPECT_LT(fs::file_size(tree), 4096u);
  const std::string whole = run_output("lhasa l " + shell_quote(tree.string()));
  EXPECT_NE(whole.find("A.TXT"), std::string::npos) << whole;
  EXPECT_NE(whole.find("D1/F.TXT"), std::string::npos) << whole;
  EXPECT_NE(whole.find(" 3 files"), std::string::npos) << whole;  // A.TXT, D1/ and D1/F.TXT
  EXPECT_EQ(whole.find("UPUP"), std::string::npos) << whole;
  EXPECT_EQ(whole.find("PROCR"), std::string::npos) << whole;

  // The file screen: A.TXT and the link PROCR marked.
  ASSERT_TRUE(pack_first_two(k, "A       .TXT", "M A R K E D"));
  ASSERT_TRUE(dismiss(k)) << k.screen();
  const fs::path marked = root / "MARKED.LZH";
  ASSERT_TRUE(fs::exists(marked));
  EXPECT_LT(fs::file_size(marked), 4096u);
  const std::string list = run_output("lhasa l " + shell_quote(marked.string()));
  EXPECT_EQ(list.find("PROCR"), std::string::npos) << list;
  EXPECT_NE(list.find(" 1 file "), std::string::npos) << list;
}
