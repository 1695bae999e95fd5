// The real names behind the aliases in a real terminal: at 120 x 40 the
// columns right of the screen name each row's host name and the cursor
// entry's host path; at 80 x 25 the screen is as it always was, and I on
// the file screen shows the same in a window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/tmux_driver.h"

namespace {

namespace fs = std::filesystem;
using Tmux = kx::testutil::KxTmux;

const std::string kEmoji = "\xF0\x9F\x98\x80.txt";                                     // 😀.txt
const std::string kJapanese = "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\xE8\xB3\x87\xE6\x96\x99";  // テスト資料

// The cursor bar (yellow reverse) on a styled pane line.
const std::string kBar = "\x1b[7m\x1b[33m";

struct Tree {
  fs::path root, tools;
  Tree() {
    std::string templ = (fs::temp_directory_path() / "kx-names-e2e-XXXXXX").string();
    if (mkdtemp(templ.data())) root = templ;
    // A pager that only notes that it ran, outside the drive.
    std::string tools_templ = (fs::temp_directory_path() / "kx-names-tools-XXXXXX").string();
    if (mkdtemp(tools_templ.data())) tools = tools_templ;
    std::ofstream(tools / "pager") << "#!/bin/sh\ntouch " << (tools / "paged").string() << "\n";
    fs::permissions(tools / "pager", fs::perms::owner_all);
    fs::create_directories(root / "docs");
    std::ofstream(root / "docs" / "README.Debian.gz") << "gz\n";
    std::ofstream(root / "docs" / kEmoji) << "smile\n";
    std::ofstream(root / "docs" / (kJapanese + ".txt")) << "jp\n";
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::remove_all(tools, ec);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
};

// The part of a pane line right of the 80 x 25 screen: its first 80
// columns stepped over, the wide characters the screen holds (JIS text,
// full-width letters) two columns each.
std::string beside(const std::string& line) {
  std::size_t cols = 0, i = 0;
  while (i < line.size() && cols < 80) {
    const unsigned char b = static_cast<unsigned char>(line[i]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n && i + k < line.size(); ++k) cp = cp << 6 | (line[i + k] & 0x3F);
    const bool wide = (cp >= 0x3000 && cp <= 0x9FFF) || (cp >= 0xFF01 && cp <= 0xFF60) || cp >= 0x1F300;
    cols += wide ? 2 : 1;
    i += n;
  }
  return i < line.size() ? line.substr(i) : std::string();
}

// What stands beside the screen below its rows (a path wrapped over lines
// joined again).
std::string footer(Tmux& tm) {
  std::string out;
  for (int row = 21; row < 40; ++row) {
    std::string part = beside(tm.line(row));
    const std::size_t first = part.find_first_not_of(' ');
    const std::size_t last = part.find_last_not_of(' ');
    if (first != std::string::npos) out += part.substr(first, last - first + 1);
  }
  return out;
}

// From the tree to the file screen of docs (key by key: a key typed ahead
// may still be lost).
bool open_docs(Tmux& tm) {
  tm.keys("Down");
  if (!tm.wait_for("A:\\DOCS")) return false;
  tm.keys("Enter");
  return tm.wait_for("Name     Ext     Size");
}

TEST(KxNamesE2e, WideTerminalShowsTheRealNamesBesideTheScreen) {
  Tree t;
  Tmux tm(t.root, "KX_DRIVES= PAGER=" + (t.tools / "pager").string());
  ASSERT_TRUE(tm.ok());
  ASSERT_TRUE(tm.wait_for("RET:file mode")) << tm.last();
  EXPECT_EQ(beside(tm.line(5)), "") << "nothing beside an 80 x 25 screen";

  tm.resize(120, 40);
  // The tree: the root's host directory and "docs" as the host spells it.
  ASSERT_TRUE(tm.wait([&](const std::string&) { return beside(tm.line(5)).find("docs") != std::string::npos; }))
      << tm.last();
  EXPECT_NE(footer(tm).find("A: = " + t.root.string()), std::string::npos) << tm.last();

  ASSERT_TRUE(open_docs(tm)) << tm.last();
  // Rows in host byte order: README.Debian.gz, テスト資料.txt, 😀.txt.
  ASSERT_TRUE(tm.wait([&](const std::string&) { return beside(tm.line(5)).find("README.Debian.gz") != std::string::npos; }))
      << tm.last();
  EXPECT_NE(tm.line(5).find("READ~"), std::string::npos) << tm.last();
  EXPECT_NE(beside(tm.line(6)).find(kJapanese + ".txt"), std::string::npos) << tm.last();
  EXPECT_NE(beside(tm.line(7)).find(kEmoji), std::string::npos) << tm.last();
  EXPECT_NE(footer(tm).find((t.root / "docs" / "README.Debian.gz").string()), std::string::npos) << tm.last();

  // The panel follows the cursor: the host path below is the new entry's.
  tm.keys("Down");
  ASSERT_TRUE(tm.wait([&](const std::string&) {
    return footer(tm).find((t.root / "docs").string() + "/" + kJapanese) != std::string::npos;
  })) << tm.last();
  tm.keys("Down");
  ASSERT_TRUE(tm.wait([&](const std::string&) {
    return footer(tm).find((t.root / "docs").string() + "/" + kEmoji) != std::string::npos;
  })) << tm.last();
  // The panel is the reverse row there.
  const std::string styled = tm.styled();
  const std::size_t at = styled.find(kEmoji);
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(styled.substr(at - 12, 12).find("\x1b[7m"), std::string::npos) << styled;

  // A child (the pager, here one that ends at once) takes the terminal and
  // gives it back on a fresh screen: the names are drawn again with it.
  tm.keys("t");
  ASSERT_TRUE(tm.wait([&](const std::string&) { return fs::exists(t.tools / "paged"); })) << tm.last();
  ASSERT_TRUE(tm.wait([&](const std::string&) {
    return beside(tm.line(7)).find(kEmoji) != std::string::npos && tm.line(5).find("READ~") != std::string::npos;
  })) << tm.last();

  // Back to 80 x 25: the screen alone, as it was.
  tm.resize(80, 25);
  ASSERT_TRUE(tm.wait([&](const std::string& s) {
    if (s.find(kEmoji) != std::string::npos || tm.line(5).find("READ~") == std::string::npos) return false;
    for (int row = 0; row < 25; ++row) {
      if (!beside(tm.line(row)).empty()) return false;
    }
    return true;
  })) << tm.last();
}

TEST(KxNamesE2e, KeyIShowsTheRealNameAtEightyColumns) {
  Tree t;
  Tmux tm(t.root, "KX_DRIVES=");
  ASSERT_TRUE(tm.ok());
  ASSERT_TRUE(tm.wait_for("RET:file mode")) << tm.last();
  ASSERT_TRUE(open_docs(tm)) << tm.last();
  tm.keys("Down");
  ASSERT_TRUE(tm.wait_line(6, kBar, true)) << tm.styled();
  tm.keys("i");
  // 実際の名前と場所, the Japanese name as it is, its path.
  ASSERT_TRUE(tm.wait_for("\xE5\xAE\x9F\xE9\x9A\x9B\xE3\x81\xAE\xE5\x90\x8D\xE5\x89\x8D")) << tm.last();
  EXPECT_NE(tm.last().find(kJapanese + ".txt"), std::string::npos) << tm.last();
  EXPECT_NE(tm.last().find((t.root / "docs").string() + "/" + kJapanese), std::string::npos) << tm.last();
  tm.keys("x");
  ASSERT_TRUE(tm.wait_gone("\xE5\xAE\x9F\xE9\x9A\x9B\xE3\x81\xAE\xE5\x90\x8D\xE5\x89\x8D")) << tm.last();

  // An emoji has no Shift-JIS form: the window shows its code.
  tm.keys("Down");
  ASSERT_TRUE(tm.wait_line(7, kBar, true)) << tm.styled();
  tm.keys("i");
  ASSERT_TRUE(tm.wait_for("<U+1F600>.txt")) << tm.last();
  tm.keys("Escape");
  ASSERT_TRUE(tm.wait_gone("<U+1F600>.txt")) << tm.last();
  EXPECT_NE(tm.last().find("Name     Ext     Size"), std::string::npos) << tm.last();
}

}  // namespace
