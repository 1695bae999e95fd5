// The file screen of the built kx in a real terminal: tmux on a private
// socket runs kx in a prepared directory tree; keys go in with send-keys,
// the screen comes back with capture-pane (with attributes where colours
// matter). Every wait is a bounded poll of the pane.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "testing/tmux_driver.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Tmux = kx::testutil::KxTmux;

// A directory tree: DOCS with 25 small text files, README and a larger
// BIG.DAT (27 files, directory order BIG.DAT, F01.TXT ... F25.TXT, README),
// an empty directory, and a file in the root.
struct Tree {
  fs::path root;
  Tree() {
    std::string templ = (fs::temp_directory_path() / "kx-files-e2e-XXXXXX").string();
    if (mkdtemp(templ.data())) root = templ;
    fs::create_directories(root / "DOCS");
    fs::create_directories(root / "EMPTY");
    for (int i = 1; i <= 25; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%02d.TXT", i);
      std::ofstream(root / "DOCS" / name) << "file " << i << "\n";
    }
    std::ofstream(root / "DOCS" / "README") << "hello\n";
    std::ofstream(root / "DOCS" / "BIG.DAT") << std::string(5000, 'x');
    std::ofstream(root / "ROOT.TXT") << "root\n";
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
};

// Reverse video and the ANSI foreground of a mark colour on a styled line.
bool reversed_in(const std::string& line, const char* colour_sgr) {
  return line.find("\x1b[7m") != std::string::npos && line.find(colour_sgr) != std::string::npos;
}

TEST(KxFilesE2e, ListScrollMarkSortPatternAndBack) {
  Tree t;
  Tmux tm(t.root, "KX_DRIVES=");
  ASSERT_TRUE(tm.ok());
  ASSERT_TRUE(tm.wait_for("RET:file mode")) << tm.last();

  // RET on DOCS: the list, its header and the panel.
  tm.keys("Down");
  ASSERT_TRUE(tm.wait_for("A:\\DOCS")) << tm.last();
  tm.keys("Enter");
  ASSERT_TRUE(tm.wait_for("Name     Ext     Size    Date      Time    Attr")) << tm.last();
  EXPECT_TRUE(tm.wait_line(5, "BIG     .DAT     5000")) << tm.last();
  EXPECT_NE(tm.line(11).find("27"), std::string::npos) << tm.last();
  EXPECT_NE(tm.last().find("C:copy  D:delete  R:rename  S:sort"), std::string::npos);

  // ROLL UP (PageDown) by 10, then to the last full page, and back.
  tm.keys("PageDown");
  EXPECT_TRUE(tm.wait_line(5, "F10     .TXT")) << tm.last();
  tm.keys("PageDown");
  EXPECT_TRUE(tm.wait_line(5, "F11     .TXT")) << tm.last();
  EXPECT_TRUE(tm.wait_line(20, "README  .")) << tm.last();
  tm.keys("PageUp");
  EXPECT_TRUE(tm.wait_line(5, "F01     .TXT")) << tm.last();
  tm.keys("PageUp");
  EXPECT_TRUE(tm.wait_line(5, "BIG     .DAT")) << tm.last();

  // Copy selection: legend, marks in cyan with reverse.
  tm.keys("c");
  ASSERT_TRUE(tm.wait_for("ESC:")) << tm.last();
  EXPECT_TRUE(tm.wait_for("\xE3\x82\xB3\xE3\x83\x94\xE3\x83\xBC\xE4\xB8\xAD\xE6\xAD\xA2"));  // コピー中止
  tm.keys("Enter");
  EXPECT_TRUE(tm.wait_line(5, "    1 BIG")) << tm.last();
  tm.keys("Enter");
  EXPECT_TRUE(tm.wait_line(6, "    2 F01")) << tm.last();
  EXPECT_TRUE(tm.wait_line(5, "1 BIG", true));
  EXPECT_TRUE(reversed_in(tm.line(5), "36m")) << tm.line(5);
  // Mark by pattern: F0?.* marks F02..F09 after the two (a lone F0* would
  // take only names without extension, as the DOS search does).
  tm.keys("'*'");
  ASSERT_TRUE(tm.wait_for("ESC:\xE4\xB8\xAD\xE6\xAD\xA2")) << tm.last();  // ESC:中止
  tm.keys("BSpace BSpace BSpace F 0 '?' . '*' Enter");
  EXPECT_TRUE(tm.wait_line(7, "    3 F02")) << tm.last();
  EXPECT_TRUE(tm.wait_line(14, "   10 F09")) << tm.last();
  EXPECT_TRUE(tm.wait_line(17, "10")) << tm.last();
  // ESC: marks gone, the file legend back.
  tm.keys("Escape");
  EXPECT_TRUE(tm.wait_for("C:copy  D:delete  R:rename")) << tm.last();
  EXPECT_TRUE(tm.wait_line(5, "      BIG")) << tm.last();

  // Delete and pack selections in magenta and yellow; the cursor is still
  // on F02, where the copy selection left it.
  tm.keys("d");
  EXPECT_TRUE(tm.wait_for("\xE5\x89\x8A\xE9\x99\xA4\xE4\xB8\xAD\xE6\xAD\xA2")) << tm.last();  // 削除中止
  tm.keys("Enter");
  EXPECT_TRUE(tm.wait_line(7, "    1 F02")) << tm.last();
  EXPECT_TRUE(tm.wait_line(7, "1 F02", true));
  EXPECT_TRUE(reversed_in(tm.line(7), "35m")) << tm.line(7);
  tm.keys("Escape");
  EXPECT_TRUE(tm.wait_for("C:copy  D:delete  R:rename")) << tm.last();
  tm.keys("p");
  EXPECT_TRUE(tm.wait_for("\xE5\x9C\xA7\xE7\xB8\xAE\xE4\xB8\xAD\xE6\xAD\xA2")) << tm.last();  // 圧縮中止
  tm.keys("Enter");
  EXPECT_TRUE(tm.wait_line(8, "    1 F03")) << tm.last();
  EXPECT_TRUE(tm.wait_line(8, "1 F03", true));
  EXPECT_TRUE(reversed_in(tm.line(8), "33m")) << tm.line(8);
  tm.keys("Escape");
  EXPECT_TRUE(tm.wait_for("C:copy  D:delete  R:rename")) << tm.last();

  // Sort by name, descending: README first.
  tm.keys("s");
  EXPECT_TRUE(tm.wait_for("[        ]")) << tm.last();
  tm.keys("N - Enter");
  EXPECT_TRUE(tm.wait_line(5, "README  .")) << tm.last();
  EXPECT_TRUE(tm.wait_line(6, "F25     .TXT")) << tm.last();

  // ESC: the tree again, with its legend and the preview of DOCS.
  tm.keys("Escape");
  EXPECT_TRUE(tm.wait_for("RET:file mode")) << tm.last();
  EXPECT_TRUE(tm.wait_line(4, "BIG.DAT")) << tm.last();
  EXPECT_EQ(tm.last().find("Name     Ext"), std::string::npos);
  EXPECT_NE(tm.last().find("A:\\DOCS"), std::string::npos);
}

TEST(KxFilesE2e, EmptyDirectoryWaitsForEscape) {
  Tree t;
  Tmux tm(t.root, "KX_DRIVES=");
  ASSERT_TRUE(tm.ok());
  ASSERT_TRUE(tm.wait_for("RET:file mode")) << tm.last();
  tm.keys("Down");
  ASSERT_TRUE(tm.wait_for("A:\\DOCS")) << tm.last();
  tm.keys("Down");
  ASSERT_TRUE(tm.wait_for("A:\\EMPTY")) << tm.last();
  tm.keys("Enter");
  // "該当ファイルがありません."
  ASSERT_TRUE(tm.wait_for("\xE8\xA9\xB2\xE5\xBD\x93\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB")) << tm.last();
  tm.keys("c Enter");
  std::this_thread::sleep_for(200ms);  // nothing may change: give the keys their time
  EXPECT_NE(tm.screen().find("\xE8\xA9\xB2\xE5\xBD\x93"), std::string::npos);
  tm.keys("Escape");
  EXPECT_TRUE(tm.wait_for("RET:file mode")) << tm.last();
}

}  // namespace
