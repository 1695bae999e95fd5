// Keys as a fast typist, a paste or a script sends them to the built kx in
// a real terminal: tmux send-keys hands a whole burst to the pane at once.
// Every key must arrive where it was meant to, in order; a single SHIFT+↓
// moves a short way. Every wait is a bounded poll of the pane.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "testing/tmux_driver.h"

namespace {

namespace fs = std::filesystem;
using Tmux = kx::testutil::KxTmux;

const char* const kAttrForm =  // の属性を変更します.
    "\xE3\x81\xAE\xE5\xB1\x9E\xE6\x80\xA7\xE3\x82\x92\xE5\xA4\x89\xE6\x9B\xB4\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x99.";

const char* const kBadDate =  // 日付の設定が間違っています.
    "\xE6\x97\xA5\xE4\xBB\x98\xE3\x81\xAE\xE8\xA8\xAD\xE5\xAE\x9A\xE3\x81\x8C\xE9\x96\x93\xE9\x81\x95\xE3\x81\xA3"
    "\xE3\x81\xA6\xE3\x81\x84\xE3\x81\xBE\xE3\x81\x99.";

// A with DATA.TXT, then B01 ... B60: a tree longer than its window.
struct Tree {
  kx::testutil::TempDir dir{"kx-keys-e2e"};
  Tree() {
    fs::create_directories(dir.root / "A");
    kx::testutil::write_text(dir.root / "A" / "DATA.TXT", "data\n");
    for (int i = 1; i <= 60; ++i) {
      char name[8];
      std::snprintf(name, sizeof name, "B%02d", i);
      fs::create_directories(dir.root / name);
    }
  }
};

// The number of the B directory the tree cursor is on once the screen has
// stopped changing (-1 when it is on none or never settles).
int settled_b(Tmux& tm) {
  using namespace std::chrono_literals;
  std::string before = tm.screen();
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(100ms);
    const std::string now = tm.screen();
    if (now == before) break;
    before = now;
  }
  const std::size_t at = before.find("path = A:\\B");
  if (at == std::string::npos) return -1;
  return std::stoi(before.substr(at + 11, 2));
}

TEST(KxKeysE2e, BurstsReachTheFieldsAndTheTreeWhole) {
  Tree t;
  Tmux tm(t.dir.root, "LANG=C.UTF-8 TZ=UTC KX_DRIVES=");
  ASSERT_TRUE(tm.ok());
  ASSERT_TRUE(tm.wait_for("RET:file mode")) << tm.last();

  // The attribute form of A\DATA.TXT: the date and the time typed as one
  // burst each, and G with them.
  tm.keys("Down");
  ASSERT_TRUE(tm.wait_line(2, "path = A:\\A")) << tm.last();
  tm.keys("Enter");
  ASSERT_TRUE(tm.wait_for("DATA    .TXT")) << tm.last();
  tm.keys("a");
  ASSERT_TRUE(tm.wait_for(kAttrForm)) << tm.last();
  tm.keys("9 9 0 1 0 2 Enter 1 2 3 4 5 6 g");
  ASSERT_TRUE(tm.wait_gone(kAttrForm)) << tm.last();
  EXPECT_TRUE(tm.wait_for("99-01-02")) << tm.last();
  struct stat st {};
  ASSERT_EQ(stat((t.dir.root / "A" / "DATA.TXT").c_str(), &st), 0);
  std::tm want{};
  want.tm_year = 99;
  want.tm_mon = 0;
  want.tm_mday = 2;
  want.tm_hour = 12;
  want.tm_min = 34;
  want.tm_sec = 56;
  EXPECT_EQ(st.st_mtime, timegm(&want));

  // A month 13 gets the message; the key that closes it and an Esc right
  // behind it: the Esc is not lost, it leaves the file screen.
  tm.keys("a");
  ASSERT_TRUE(tm.wait_for(kAttrForm)) << tm.last();
  tm.keys("9 9 1 3 g");
  ASSERT_TRUE(tm.wait_for(kBadDate)) << tm.last();
  tm.keys("Space Escape");
  ASSERT_TRUE(tm.wait_for("RET:file mode")) << tm.last();
  EXPECT_EQ(tm.last().find(kBadDate), std::string::npos);

  // Back on the tree, three ↓ sent together move three lines.
  tm.keys("Down Down Down");
  EXPECT_TRUE(tm.wait_line(2, "path = A:\\B03")) << tm.last();
  EXPECT_EQ(settled_b(tm), 3);

  // One SHIFT+↓ from a terminal that reports no key releases (tmux is
  // one): a line or three (one more on a loaded machine), not a screenful.
  tm.keys("S-Down");
  ASSERT_TRUE(tm.wait([](const std::string& s) { return s.find("path = A:\\B03") == std::string::npos; }))
      << tm.last();
  const int at = settled_b(tm);
  EXPECT_GE(at, 4) << tm.last();
  EXPECT_LE(at, 7) << tm.last();
}

}  // namespace
