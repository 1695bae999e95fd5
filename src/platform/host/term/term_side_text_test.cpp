// Names laid out for the panel beside the screen: columns of wide
// characters and emoji, marks that combine, and file names that carry
// terminal controls, which must never reach the terminal as such.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/term/side_text.h"

namespace kx::platform::host::term {
namespace {

TEST(SideText, ColumnsAndCuts) {
  struct Case {
    std::string text;
    int width;
    std::string fitted;
    int used;
  };
  const Case cases[] = {
      {"README.Debian.gz", 40, "README.Debian.gz", 16},
      {"README.Debian.gz", 10, "README.De\xE2\x80\xA6", 10},  // nine and "…"
      {"\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.txt", 10, "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.txt", 10},  // テスト.txt
      // A wide character is never cut in half: the cut comes before it.
      {"\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.txt", 5, "\xE3\x83\x86\xE3\x82\xB9\xE2\x80\xA6", 5},
      {"\xF0\x9F\x98\x80.txt", 6, "\xF0\x9F\x98\x80.txt", 6},  // 😀 is two columns
      // e and a combining acute: one column.
      {"e\xCC\x81", 1, "e\xCC\x81", 1},
      // A heart with the emoji selector is drawn two columns wide.
      {"\xE2\x9D\xA4\xEF\xB8\x8F", 2, "\xE2\x9D\xA4\xEF\xB8\x8F", 2},
      // Controls, an escape sequence in a name, a direction override and a
      // malformed byte are shown, not sent.
      {"a\x1b[2Jb", 40, "a<U+001B>[2Jb", 13},
      {"x\ny", 40, "x<U+000A>y", 10},
      {"\xE2\x80\xAEtxt.exe", 40, "<U+202E>txt.exe", 15},
      {"bad\xFF", 40, "bad\xEF\xBF\xBD", 4},
      {"", 10, "", 0},
  };
  for (const Case& c : cases) {
    int used = -1;
    EXPECT_EQ(fit_columns(c.text, c.width, &used), c.fitted) << c.text;
    EXPECT_LE(used, c.width) << c.text;
    EXPECT_EQ(used, text_columns(c.fitted)) << c.text;
  }
  EXPECT_EQ(text_columns("\xF0\x9F\x98\x80\xE3\x83\x86x"), 5);
}

TEST(SideText, LongPathsWrapAndTheLastLineIsCut) {
  const std::string path = "/home/me/\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88/README.Debian.gz";
  const std::vector<std::string> all = wrap_columns(path, 10, 10);
  std::string joined;
  for (const std::string& line : all) {
    EXPECT_LE(text_columns(line), 10) << line;
    joined += line;
  }
  EXPECT_EQ(joined, path);
  const std::vector<std::string> two = wrap_columns(path, 10, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], all[0]);
  EXPECT_EQ(two[1].substr(two[1].size() - 3), "\xE2\x80\xA6");
  EXPECT_EQ(wrap_columns("abc", 0, 3), std::vector<std::string>{});
}

}  // namespace
}  // namespace kx::platform::host::term
