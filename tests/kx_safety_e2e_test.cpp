// Moves in the built kx that must not lose or leak data, in a real
// terminal: a destination that is the source file itself under another name
// (a hard link), and a destination name that is a link out of the drive.
// Every wait is a bounded poll of the pane.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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
using kx::testutil::kCannotCreate;

// Drive A: a/SUB/DATA.TXT with a hard link a/DATA.TXT, and a/OUT.TXT;
// drive B: b/OUT.TXT, a link to victim, which lies outside both drives.
struct Dirs {
  fs::path root;
  Dirs() {
    std::string templ = (fs::temp_directory_path() / "kx-safety-e2e-XXXXXX").string();
    if (mkdtemp(templ.data())) root = templ;
    fs::create_directories(root / "a" / "SUB");
    fs::create_directories(root / "b");
    write_text(root / "a" / "SUB" / "DATA.TXT", "precious\n");
    fs::create_hard_link(root / "a" / "SUB" / "DATA.TXT", root / "a" / "DATA.TXT");
    write_text(root / "a" / "OUT.TXT", "mine\n");
    write_text(root / "victim", "outside\n");
    fs::create_symlink(root / "victim", root / "b" / "OUT.TXT");
  }
  ~Dirs() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  Dirs(const Dirs&) = delete;
  Dirs& operator=(const Dirs&) = delete;
};

// From the marking loop with one file marked: G, the drive letter, RET on
// the root of the picking tree, then move; waits for the failure message.
// Keys go one at a time, each after the screen showed the one before: a
// poll takes only the newest of the keys queued.
void move_marked_to_root(Tmux& tm, const std::string& drive) {
  tm.keys("g");
  ASSERT_TRUE(tm.wait_for(kDrivePick)) << tm.last();
  tm.keys(drive);
  ASSERT_TRUE(tm.wait_for(kPickDest)) << tm.last();
  tm.keys("Enter");
  ASSERT_TRUE(tm.wait_for(kPickOp)) << tm.last();
  const std::string choice = tm.styled();
  tm.keys("Right");
  ASSERT_TRUE(tm.wait_styled_change(choice)) << tm.last();
  tm.keys("Enter");
  ASSERT_TRUE(tm.wait_for(kCannotCreate)) << tm.last();
}

TEST(KxSafetyE2e, MoveOntoItselfOrThroughAnOutsideLinkKeepsEveryFile) {
  Dirs d;
  const std::string drives = "--drive A=" + shell_quote((d.root / "a").string()) + " --drive B=" +
                             shell_quote((d.root / "b").string());
  Tmux tm(d.root / "a", "LANG=C.UTF-8", std::string(KX_BINARY_DIR) + "/kx", drives);
  ASSERT_TRUE(tm.ok());
  ASSERT_TRUE(tm.wait_for("RET:file mode")) << tm.last();

  // A:\SUB\DATA.TXT moved to A:\, where DATA.TXT is the same file: the
  // create must not truncate the source, and the source must stay.
  tm.keys("Down");
  ASSERT_TRUE(tm.wait_for("path = A:\\SUB")) << tm.last();
  tm.keys("Enter");
  ASSERT_TRUE(tm.wait_for("DATA    .TXT")) << tm.last();
  tm.keys("c");
  ASSERT_TRUE(tm.wait_for("G:")) << tm.last();
  tm.keys("Enter");
  ASSERT_TRUE(tm.wait_for("    1 DATA")) << tm.last();
  move_marked_to_root(tm, "a");
  EXPECT_EQ(read_text(d.root / "a" / "SUB" / "DATA.TXT"), "precious\n");
  struct stat st {};
  ASSERT_EQ(stat((d.root / "a" / "SUB" / "DATA.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);
  tm.keys("Space");
  ASSERT_TRUE(tm.wait_for(kAnyKey)) << tm.last();
  tm.keys("Space");
  ASSERT_TRUE(tm.wait_gone(kAnyKey)) << tm.last();

  // Back to the root's list; OUT.TXT moved to B:\, where OUT.TXT is a link
  // out of the drive: nothing outside is written, and the source stays.
  tm.keys("Escape");
  ASSERT_TRUE(tm.wait_for("C:copy  D:delete  R:rename")) << tm.last();
  tm.keys("Escape");
  ASSERT_TRUE(tm.wait_for("RET:file mode")) << tm.last();
  tm.keys("Up");
  ASSERT_TRUE(tm.wait_line(2, "path = A:\\ ")) << tm.last();
  tm.keys("Enter");
  ASSERT_TRUE(tm.wait_for("OUT     .TXT")) << tm.last();
  tm.keys("c");
  ASSERT_TRUE(tm.wait_for("G:")) << tm.last();
  const std::string before = tm.styled();
  tm.keys("Down");
  ASSERT_TRUE(tm.wait_styled_change(before)) << tm.last();
  tm.keys("Enter");
  ASSERT_TRUE(tm.wait_for("    1 OUT")) << tm.last();
  move_marked_to_root(tm, "b");
  EXPECT_EQ(read_text(d.root / "victim"), "outside\n");
  EXPECT_EQ(read_text(d.root / "a" / "OUT.TXT"), "mine\n");
  EXPECT_TRUE(fs::is_symlink(d.root / "b" / "OUT.TXT"));
}

}  // namespace
