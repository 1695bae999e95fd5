// The built kx used as a person would in a real terminal, for faults found
// that way: keys typed while the terminal is too small, and what a child
// finds on the screen. tmux on a private socket, bounded polls of the pane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/tmux_driver.h"

namespace {

namespace fs = std::filesystem;
using Tmux = kx::testutil::KxTmux;

struct TempDir {
  fs::path root;
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "kx-explore-e2e-XXXXXX").string();
    if (mkdtemp(templ.data())) root = templ;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// tmux runs a second command after send-keys when the two are separated by
// a lone ";" (escaped from sh).
void resize(Tmux& tm, int cols, int rows) {
  tm.keys("\\; resize-window -x " + std::to_string(cols) + " -y " + std::to_string(rows));
}

TEST(KxExploreE2e, KeysTypedBehindTheSizeNoticeDeleteNothing) {
  if (!kx::testutil::have_program("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir t;
  fs::create_directories(t.root / "KEEP");
  Tmux tm(t.root, "KX_DRIVES=");
  ASSERT_TRUE(tm.ok());
  ASSERT_TRUE(tm.wait_for("RET:file mode")) << tm.last();
  tm.keys("Down");
  ASSERT_TRUE(tm.wait_for("path = A:\\KEEP")) << tm.last();

  resize(tm, 70, 20);
  ASSERT_TRUE(tm.wait_for("KX needs a terminal of 80 x 25")) << tm.last();
  // D and RET: on a visible screen these remove the empty directory at once.
  tm.keys("d");
  tm.keys("Enter");
  resize(tm, 80, 25);
  ASSERT_TRUE(tm.wait_for("RET:file mode")) << tm.last();
  EXPECT_TRUE(fs::is_directory(t.root / "KEEP"));
  EXPECT_EQ(tm.last().find("\xE3\x82\x92\xE5\x89\x8A\xE9\x99\xA4"), std::string::npos)  // を削除
      << "no question was opened unseen: " << tm.last();
  // Keys typed once the screen shows act again.
  tm.keys("d");
  EXPECT_TRUE(tm.wait_for("\xE3\x82\x92\xE5\x89\x8A\xE9\x99\xA4\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x99")) << tm.last();
  tm.keys("Escape");
  EXPECT_TRUE(tm.wait_gone("\xE3\x82\x92\xE5\x89\x8A\xE9\x99\xA4")) << tm.last();
  EXPECT_TRUE(fs::is_directory(t.root / "KEEP"));
}

// The key prompt after a child discards keys typed during its short delay:
// a key is pressed again until the file screen is back.
bool answer_prompt(Tmux& tm) {
  for (int i = 0; i < 5; ++i) {
    tm.keys("Space");
    if (tm.wait_for("T:pager")) return true;
  }
  return false;
}

TEST(KxExploreE2e, EachExecutedProgramStartsOnAClearedScreen) {
  if (!kx::testutil::have_program("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir t;
  kx::testutil::write_text(t.root / "RUN.BAT", "#!/bin/sh\necho \"ran-with-$1\"\n", true);
  Tmux tm(t.root, "KX_DRIVES=");
  ASSERT_TRUE(tm.ok());
  ASSERT_TRUE(tm.wait_for("RET:file mode")) << tm.last();
  tm.keys("Enter");
  ASSERT_TRUE(tm.wait_line(5, "RUN     .BAT")) << tm.last();

  const std::string prompt = "\xE4\xBD\x95\xE3\x81\x8B\xE3\x82\xAD\xE3\x83\xBC";  // 何かキー
  const std::string ask = "RET:\xE5\xAE\x9F\xE8\xA1\x8C";                              // RET:実行
  tm.keys("x");
  ASSERT_TRUE(tm.wait_for(ask)) << tm.last();
  tm.keys("Space o n e Enter");
  ASSERT_TRUE(tm.wait_for("ran-with-one")) << tm.last();
  ASSERT_TRUE(tm.wait_for(prompt)) << tm.last();
  ASSERT_TRUE(answer_prompt(tm)) << tm.last();

  tm.keys("x");
  ASSERT_TRUE(tm.wait_for(ask)) << tm.last();
  tm.keys("Space t w o Enter");
  ASSERT_TRUE(tm.wait_for("ran-with-two")) << tm.last();
  ASSERT_TRUE(tm.wait_for(prompt)) << tm.last();
  // The second child's output stands alone, not behind the first one's
  // output and its key prompt.
  EXPECT_EQ(tm.last().find("ran-with-one"), std::string::npos) << tm.last();
  EXPECT_EQ(tm.last().rfind("ran-with-two", 0), 0u) << tm.last();
  EXPECT_TRUE(answer_prompt(tm)) << tm.last();
}

// The screen a child leaves is the one the shell shows once kx has ended
// (終了, or S handing the shell to the launcher): the answered key prompt
// is gone from it, and the shell's next line starts a line of its own.
TEST(KxExploreE2e, NoAnsweredKeyPromptIsLeftForTheShell) {
  if (!kx::testutil::have_program("tmux")) GTEST_SKIP() << "tmux is not installed";
  const std::string prompt = "\xE4\xBD\x95\xE3\x81\x8B\xE3\x82\xAD\xE3\x83\xBC";  // 何かキー
  for (const bool launcher : {false, true}) {
    SCOPED_TRACE(launcher ? "S through the launcher" : "quit");
    TempDir t;
    kx::testutil::write_text(t.root / "RUN.BAT", "#!/bin/sh\necho \"ran-with-$1\"\n", true);
    std::string env = "KX_DRIVES=";
    if (launcher) {
      // The launcher's exchange file: its size, signature and mode 1.
      std::vector<uint8_t> area(0x5000, 0);
      std::memcpy(area.data() + 0x110, " kx.com 1.3     ", 16);
      area[0x180] = 1;
      kx::testutil::write_bytes(t.root / "exchange", area);
      env += " KX_EXCHANGE=" + kx::testutil::shell_quote((t.root / "exchange").string());
    }
    Tmux tm(t.root, env);
    ASSERT_TRUE(tm.ok());
    ASSERT_TRUE(tm.wait_for("RET:file mode")) << tm.last();
    tm.keys("Enter");
    ASSERT_TRUE(tm.wait_line(5, "RUN     .BAT")) << tm.last();
    tm.keys("x");
    ASSERT_TRUE(tm.wait_for("RET:\xE5\xAE\x9F\xE8\xA1\x8C")) << tm.last();  // RET:実行
    tm.keys("Space o n e Enter");
    ASSERT_TRUE(tm.wait_for(prompt)) << tm.last();
    ASSERT_TRUE(answer_prompt(tm)) << tm.last();
    tm.keys("Escape");
    ASSERT_TRUE(tm.wait_for("RET:file mode")) << tm.last();
    if (launcher) {
      tm.keys("s");
    } else {
      tm.keys("Escape");
      ASSERT_TRUE(tm.wait_for("\xE7\xB5\x82\xE4\xBA\x86")) << tm.last();  // 終了
      tm.keys("Enter");
    }
    ASSERT_TRUE(tm.wait_for("kx-exit=0")) << tm.last();
    const std::string s = tm.screen();
    EXPECT_EQ(s.find(prompt), std::string::npos) << s;
    EXPECT_NE(s.find("\nkx-exit=0"), std::string::npos) << s;
  }
}

}  // namespace
