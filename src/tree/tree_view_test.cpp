// The tree display on the simulated screen: the drawing cell by cell, the
// window, path field and preview, cursor moves, rolls and shifts, and the
// preview rules of the cursor keys with SHIFT and GRPH held.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "tree/dir_tree.h"
#include "tree/tree_test_fixture.h"
#include "tree/tree_view.h"

namespace kx::tree {
namespace {

using testing::TreeFixture;
using testing::tree_of;

constexpr uint64_t kTickUs = 17730;

DirTree tree_from(const std::vector<std::pair<int, std::string>>& records) {
  DirTree t;
  for (std::size_t i = 0; i < records.size(); ++i) {
    t.bytes[i * 13] = static_cast<uint8_t>(records[i].first);
    for (std::size_t k = 0; k < 12; ++k) {
      t.bytes[i * 13 + 1 + k] =
          k < records[i].second.size() ? static_cast<uint8_t>(records[i].second[k]) : ' ';
    }
  }
  t.TreeBytes = static_cast<uint16_t>(records.size() * 13 + 2);
  t.bytes[t.TreeBytes - 2u] = t.bytes[t.TreeBytes - 1u] = 0xFF;
  t.recount();
  return t;
}

// n depth-0 records D000, D001, ...
DirTree flat(int n) {
  std::vector<std::pair<int, std::string>> r;
  char name[16];
  for (int i = 0; i < n; ++i) {
    std::snprintf(name, sizeof name, "D%03d", i % 1000);
    r.emplace_back(0, name);
  }
  return tree_from(r);
}

char symbol(uint16_t w) {
  switch (w) {
    case tree_piece::tee: return '+';
    case tree_piece::corner: return 'L';
    case tree_piece::vertical: return '|';
    case tree_piece::horizontal: return '-';
    case tree_piece::root: return '\\';
    default: return w < 0x80 ? static_cast<char>(w) : '?';
  }
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::vector<std::string> canvas_rows(const TreeCanvas& cv) {
  std::vector<std::string> rows;
  for (int r = 0; r < TreeCanvas::kRows; ++r) {
    std::string s;
    for (int col = 0; col < TreeCanvas::kCols; ++col) s += symbol(cv.at(r, col));
    rows.push_back(trimmed(s));
  }
  return rows;
}

std::vector<std::string> window_rows(const platform::sim::SimMachine& m, int top = 4) {
  std::vector<std::string> rows;
  for (int r = 0; r < 17; ++r) {
    std::string s;
    for (int col = 3; col < 50; ++col) s += symbol(m.char_at(top + r, col));
    rows.push_back(trimmed(s));
  }
  return rows;
}

std::vector<std::string> padded(std::vector<std::string> rows) {
  rows.resize(17);
  return rows;
}

// ASCII cells of a screen row.
std::string cells(const platform::sim::SimMachine& m, int row, int col, int n) {
  std::string s;
  for (int k = 0; k < n; ++k) s += static_cast<char>(m.char_at(row, col + k) & 0xFF);
  return s;
}

struct ViewFixture : TreeFixture {
  explicit ViewFixture(std::string_view description = "") : TreeFixture(description) {
    reset_tree_view(c, ps);
  }
  uint16_t line() const { return static_cast<uint16_t>(c.dc.views.tree_top + c.dc.views.tree_row); }
  std::string path_for(uint16_t l) {
    state::PathBuf p;
    uint8_t d = 0;
    line_path(selected_tree(ts, ps), ps.RootPath.view(), l, p, d);
    return p.str();
  }
};

TEST(TreeDraw, DocMemoOldGames) {
  ViewFixture f;
  f.ts.main = tree_of({{0, "DOC"}, {1, "MEMO"}, {1, "OLD"}, {0, "GAMES"}});
  draw_tree(f.c, f.ps, f.ts);
  const auto want = padded({"\\", "+--DOC", "|  +--MEMO", "|  L--OLD", "L--GAMES"});
  EXPECT_EQ(canvas_rows(f.ts.main_canvas), want);
  EXPECT_EQ(f.c.dc.views.shown_max_depth, 1);
  // Exact words at the places the layout names.
  const TreeCanvas& cv = f.ts.main_canvas;
  EXPECT_EQ(cv.at(0, 0), 0x005C);
  EXPECT_EQ(cv.at(1, 0), 0x400B);
  EXPECT_EQ(cv.at(1, 1), 0x240B);
  EXPECT_EQ(cv.at(1, 2), 0x240B);
  EXPECT_EQ(cv.at(1, 3), 'D');
  EXPECT_EQ(cv.at(2, 0), 0x260B);
  EXPECT_EQ(cv.at(2, 3), 0x400B);
  EXPECT_EQ(cv.at(2, 6), 'M');
  EXPECT_EQ(cv.at(3, 3), 0x380B);
  EXPECT_EQ(cv.at(4, 0), 0x380B);
  EXPECT_EQ(cv.at(4, 3), 'G');
  EXPECT_EQ(cv.at(4, 8), 0x0020);

  // The window shows the canvas from column 3 of rows 4..20, characters only.
  for (int col = 0; col < 80; ++col) f.m.planes().at(5, col) = 0xFF45;
  show_tree_window(f.c, f.ps, f.ts);
  EXPECT_EQ(window_rows(f.m), want);
  EXPECT_EQ(f.m.planes().at(5, 3), 0xFF45);
  EXPECT_EQ(f.m.char_at(4, 2), 0);  // left of the window untouched
}

TEST(TreeDraw, LinesReachAcrossTheWindowEdges) {
  // A with C00..C19, C05 with X and Y, then B: A's line runs to the bottom
  // row towards B, which is below the window.
  std::vector<std::pair<int, std::string>> r = {{0, "A"}};
  for (int i = 0; i < 20; ++i) {
    r.emplace_back(1, "C" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    if (i == 5) {
      r.emplace_back(2, "X");
      r.emplace_back(2, "Y");
    }
  }
  r.emplace_back(0, "B");
  ViewFixture f;
  f.ts.main = tree_from(r);
  draw_tree(f.c, f.ps, f.ts);
  auto rows = canvas_rows(f.ts.main_canvas);
  EXPECT_EQ(rows[1], "+--A");
  EXPECT_EQ(rows[7], "|  +--C05");
  EXPECT_EQ(rows[8], "|  |  +--X");
  EXPECT_EQ(rows[9], "|  |  L--Y");
  EXPECT_EQ(rows[16], "|  +--C12");

  // Starting inside C05's subtree: its line and A's reach the top row.
  f.c.dc.views.tree_top = 9;  // Y
  draw_tree(f.c, f.ps, f.ts);
  rows = canvas_rows(f.ts.main_canvas);
  EXPECT_EQ(rows[0], "|  |  L--Y");
  EXPECT_EQ(rows[1], "|  +--C06");
  EXPECT_EQ(rows[14], "|  L--C19");
  EXPECT_EQ(rows[15], "L--B");
  EXPECT_EQ(rows[16], "");
  EXPECT_EQ(f.c.dc.views.shown_max_depth, 2);

  // The last child of a parent whose next sibling is far above: the corner.
  f.c.dc.views.tree_top = 23;  // C19 on row 0
  draw_tree(f.c, f.ps, f.ts);
  rows = canvas_rows(f.ts.main_canvas);
  EXPECT_EQ(rows[0], "|  L--C19");
  EXPECT_EQ(rows[1], "L--B");
}

TEST(TreeDraw, EmptyTreeAndDeepNames) {
  ViewFixture f;
  draw_tree(f.c, f.ps, f.ts);
  EXPECT_EQ(canvas_rows(f.ts.main_canvas), padded({"\\"}));
  EXPECT_FALSE(tree_down(f.c, f.ps, f.ts));
  tree_roll_forward(f.m, f.c, f.ps, f.ts, f.fl);
  EXPECT_EQ(f.c.dc.views.tree_top, 0);
  EXPECT_EQ(f.drive->lists, 0);

  // Depth 30 with single-letter names (a 64-character path): the name is cut
  // at the canvas edge instead of running past it; a Shift-JIS name takes
  // two cells.
  std::vector<std::pair<int, std::string>> chain;
  for (int d = 0; d <= 30; ++d) chain.emplace_back(d, d == 30 ? "ABCDEFGH.XYZ" : "N");
  chain.emplace_back(0, "\x95\x5C");
  f.ts.main = tree_from(chain);
  f.c.dc.views.tree_top = 16;  // depth 15..30 and the Shift-JIS record
  draw_tree(f.c, f.ps, f.ts);
  const auto rows = canvas_rows(f.ts.main_canvas);
  EXPECT_EQ(rows[15].substr(90), "L--ABCDEFG");
  const auto pair = console::sjis_to_vram(0x95, 0x5C);
  ASSERT_TRUE(pair);
  EXPECT_EQ(f.ts.main_canvas.at(16, 3), pair->left);
  EXPECT_EQ(f.ts.main_canvas.at(16, 4), pair->right);
  EXPECT_EQ(f.ts.main_canvas.at(16, 5), 0x0020);
}

TEST(TreeCursor, MovesPathAndBar) {
  ViewFixture f;
  f.ts.main = tree_of({{0, "DOC"}, {1, "MEMO"}, {1, "OLD"}, {0, "GAMES"}});
  show_full_tree(f.m, f.c, f.ps, f.ts, f.fl);
  const uint16_t bar = f.c.attrs.yellow_reverse | 0xFF00;
  const uint16_t white = f.c.attrs.white | 0xFF00;
  EXPECT_EQ(f.m.planes().at(4, 2), bar);
  EXPECT_EQ(f.m.planes().at(4, 49), bar);
  EXPECT_EQ(cells(f.m, 2, 9, 4), "A:\\ ");

  EXPECT_FALSE(tree_up(f.c, f.ps, f.ts));
  f.ts.PreviewState = preview::preview;
  ASSERT_TRUE(tree_down(f.c, f.ps, f.ts));
  ASSERT_TRUE(tree_down(f.c, f.ps, f.ts));
  EXPECT_EQ(f.ts.PreviewState, preview::none);
  EXPECT_EQ(f.ps.TreePath.str(), "A:\\DOC\\MEMO");
  EXPECT_EQ(f.c.dc.views.tree_depth, 1);
  EXPECT_EQ(cells(f.m, 2, 9, 13), "A:\\DOC\\MEMO  ");
  EXPECT_EQ(f.m.char_at(2, 77), 0x0020);  // the 69-cell field ends at column 77
  EXPECT_EQ(f.m.planes().at(6, 2), bar);
  EXPECT_EQ(f.m.planes().at(4, 2), white);
  EXPECT_EQ(f.m.planes().at(5, 2), white);
  ASSERT_TRUE(tree_down(f.c, f.ps, f.ts));
  ASSERT_TRUE(tree_down(f.c, f.ps, f.ts));
  EXPECT_EQ(f.ps.TreePath.str(), "A:\\GAMES");
  EXPECT_FALSE(tree_down(f.c, f.ps, f.ts));  // the last line
  ASSERT_TRUE(tree_up(f.c, f.ps, f.ts));
  EXPECT_EQ(f.ps.TreePath.str(), "A:\\DOC\\OLD");
  EXPECT_EQ(f.c.dc.bar_row, 7);
  EXPECT_EQ(f.drive->lists, 1);  // only the full display read

  // A path with a double-byte character in the field.
  ASSERT_TRUE(f.ps.TreePath.set("A:\\\x95\x5C"));
  show_tree_path(f.c, f.ps);
  const auto pair = console::sjis_to_vram(0x95, 0x5C);
  EXPECT_EQ(f.m.char_at(2, 12), pair->left);
  EXPECT_EQ(f.m.char_at(2, 13), pair->right);
  EXPECT_EQ(f.m.char_at(2, 14), 0x0020);
}

TEST(TreeCursor, ScrollingAtTheWindowEdges) {
  ViewFixture f;
  f.ts.main = flat(40);
  show_full_tree(f.m, f.c, f.ps, f.ts, f.fl);
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(tree_down(f.c, f.ps, f.ts));
  EXPECT_EQ(f.c.dc.views.tree_row, 16);
  ASSERT_TRUE(tree_down(f.c, f.ps, f.ts));  // scrolls
  EXPECT_EQ(f.c.dc.views.tree_top, 1);
  EXPECT_EQ(f.c.dc.views.tree_row, 16);
  EXPECT_EQ(f.c.dc.bar_row, 20);
  EXPECT_EQ(f.ps.TreePath.str(), "A:\\D016");
  EXPECT_EQ(window_rows(f.m)[0], "+--D000");
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(tree_up(f.c, f.ps, f.ts));
  ASSERT_TRUE(tree_up(f.c, f.ps, f.ts));  // scrolls back, bar stays on row 0
  EXPECT_EQ(f.c.dc.views.tree_top, 0);
  EXPECT_EQ(f.c.dc.bar_row, 4);
  EXPECT_EQ(f.ps.TreePath.str(), "A:\\");

  // 16 records fit: the bottom row does not scroll, ROLL does nothing.
  ViewFixture g;
  g.ts.main = flat(16);
  show_full_tree(g.m, g.c, g.ps, g.ts, g.fl);
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(tree_down(g.c, g.ps, g.ts));
  EXPECT_FALSE(tree_down(g.c, g.ps, g.ts));
  const int lists = g.drive->lists;
  tree_roll_forward(g.m, g.c, g.ps, g.ts, g.fl);
  EXPECT_EQ(g.c.dc.views.tree_top, 0);
  EXPECT_EQ(g.drive->lists, lists);
}

TEST(TreeCursor, RollLimitsWithFortyLines) {
  ViewFixture f;
  f.ts.main = flat(40);
  f.c.dc.views.tree_top = 22;
  f.c.dc.views.tree_row = 3;
  const struct {
    bool forward;
    uint16_t top;
  } steps[] = {{true, 24}, {true, 24}, {false, 19}, {false, 14}, {false, 9},
               {false, 4}, {false, 0}, {true, 5}};
  for (const auto& s : steps) {
    const int lists = f.drive->lists;
    f.ts.PreviewState = preview::preview;
    if (s.forward) {
      tree_roll_forward(f.m, f.c, f.ps, f.ts, f.fl);
    } else {
      tree_roll_back(f.m, f.c, f.ps, f.ts, f.fl);
    }
    EXPECT_EQ(f.c.dc.views.tree_top, s.top);
    EXPECT_EQ(f.c.dc.views.tree_row, 3);
    EXPECT_EQ(f.ps.TreePath.str(), f.path_for(f.line()));
    EXPECT_EQ(f.drive->lists, lists + 1) << "the preview is read inside the roll";
    EXPECT_EQ(f.ts.PreviewState, preview::none);
  }
  // From the top, ROLL DOWN does nothing.
  f.c.dc.views.tree_top = 0;
  const int lists = f.drive->lists;
  tree_roll_back(f.m, f.c, f.ps, f.ts, f.fl);
  EXPECT_EQ(f.drive->lists, lists);
}

TEST(TreeCursor, HorizontalShift) {
  // Twelve levels (depth 0..11), then 30 root directories.
  std::vector<std::pair<int, std::string>> r;
  for (int d = 0; d <= 11; ++d) r.emplace_back(d, std::string(1, static_cast<char>('A' + d)));
  for (int i = 0; i < 30; ++i) r.emplace_back(0, "R" + std::to_string(i));
  ViewFixture f;
  f.ts.main = tree_from(r);
  draw_tree(f.c, f.ps, f.ts);
  show_tree_window(f.c, f.ps, f.ts);
  EXPECT_EQ(f.c.dc.views.shown_max_depth, 11);
  tree_shift_left(f.c, f.ps, f.ts);
  EXPECT_EQ(f.c.dc.views.tree_shift, 0);
  tree_shift_right(f.c, f.ps, f.ts);
  EXPECT_EQ(f.c.dc.views.tree_shift, 1);
  EXPECT_EQ(window_rows(f.m)[12], std::string(32, ' ') + "L--L");  // canvas from column 1
  for (int i = 0; i < 60; ++i) tree_shift_right(f.c, f.ps, f.ts);
  EXPECT_EQ(f.c.dc.views.tree_shift, 51);

  // Scrolled to lines of depth 10 or less: right refused, left still works.
  f.c.dc.views.tree_top = 13;  // line 12, depth 11, just above the window
  draw_tree(f.c, f.ps, f.ts);
  EXPECT_EQ(f.c.dc.views.shown_max_depth, 0);
  tree_shift_right(f.c, f.ps, f.ts);
  EXPECT_EQ(f.c.dc.views.tree_shift, 51);
  tree_shift_left(f.c, f.ps, f.ts);
  EXPECT_EQ(f.c.dc.views.tree_shift, 50);
  // Vertical moves leave the shift alone; building a tree resets it.
  ASSERT_TRUE(tree_down(f.c, f.ps, f.ts));
  EXPECT_EQ(f.c.dc.views.tree_shift, 50);
  build_tree(f.m, f.c, f.ps, f.ts, f.fl);
  EXPECT_EQ(f.c.dc.views.tree_shift, 0);
}

TEST(TreePreview, NamesFilesOnly) {
  std::string d = "DIR/\nDIR/SUB/\nDIR/OTHER/\nDIR/HID.SYS attr=H,S\nDIR/SYS.BIN attr=S\n";
  for (int i = 0; i < 40; ++i) d += "DIR/F" + std::to_string(10 + i) + ".TXT\n";
  ViewFixture f(d);
  ASSERT_TRUE(f.ps.TreePath.set("A:\\DIR"));
  for (int r = 4; r <= 20; ++r)
    for (int col = 52; col < 78; ++col) f.m.planes().ch(r, col) = 'Z';
  show_preview(f.m, f.c, f.ps, f.ts, f.fl);
  EXPECT_EQ(f.ts.PreviewState, preview::preview);
  EXPECT_EQ(f.c.dc.views.file_count, 40);  // at most 40 read
  EXPECT_EQ(cells(f.m, 4, 52, 26), "HID.SYS       SYS.BIN     ");
  EXPECT_EQ(cells(f.m, 5, 52, 26), "F10.TXT       F11.TXT     ");
  EXPECT_EQ(cells(f.m, 20, 52, 26), "F40.TXT       F41.TXT     ");  // the 34th name
  EXPECT_EQ(f.m.char_at(21, 52), 0);  // nothing below the area

  // Already read: painted again without a read.
  const int lists = f.drive->lists;
  show_preview(f.m, f.c, f.ps, f.ts, f.fl);
  EXPECT_EQ(f.drive->lists, lists);

  // Few files: the rest of the area is blank.
  ASSERT_TRUE(f.ps.TreePath.set("A:\\DIR\\SUB"));
  f.ts.PreviewState = preview::none;
  show_preview(f.m, f.c, f.ps, f.ts, f.fl);
  EXPECT_EQ(cells(f.m, 4, 52, 26), std::string(26, ' '));
  EXPECT_EQ(cells(f.m, 20, 52, 26), std::string(26, ' '));
  EXPECT_EQ(f.m.char_at(20, 78), 0);
}

TEST(TreePreview, PickerUsesTableTwoAndEighteenRows) {
  std::string d = "DIR/\n";
  for (int i = 0; i < 40; ++i) d += "DIR/F" + std::to_string(10 + i) + ".TXT\n";
  ViewFixture f(d);
  f.ps.ScreenMode = state::screen_mode::pick_copy;
  ASSERT_TRUE(f.ps.TreePath.set("A:\\DIR"));
  auto t1 = filelist::file_table(f.m, f.fl, 1);
  show_preview(f.m, f.c, f.ps, f.ts, f.fl);
  for (uint8_t b : t1.bytes()) ASSERT_EQ(b, 0);
  EXPECT_EQ(cells(f.m, 6, 52, 26), "F10.TXT       F11.TXT     ");
  EXPECT_EQ(cells(f.m, 23, 52, 26), "F44.TXT       F45.TXT     ");  // the 36th name
  EXPECT_EQ(f.m.char_at(4, 52), 0);
  // The picker always reads again.
  const int lists = f.drive->lists;
  show_preview(f.m, f.c, f.ps, f.ts, f.fl);
  EXPECT_EQ(f.drive->lists, lists + 1);
}

TEST(TreePreview, MissingDirectoryAndCriticalError) {
  ViewFixture f("GONE.NOT/\nBAD/\n");
  ASSERT_TRUE(f.ps.TreePath.set("A:\\VANISHED"));
  f.ps.ChdirFailed = 0xFF;
  // Pressed after the read, which discards keys typed ahead.
  f.m.push_key(platform::sim::K(platform::sim::key::ret), 0, kTickUs);
  EXPECT_EQ(refresh_preview(f.m, f.c, f.ps, f.ts, f.fl, true), PreviewResult::missing);
  EXPECT_GT(f.m.count_seen(testing::kDirMissingU8), 0);
  EXPECT_EQ(f.ps.ChdirFailed, 0);
  EXPECT_EQ(cells(f.m, 4, 52, 26), std::string(26, ' '));
  // After a release of SHIFT or GRPH the loop reports nothing.
  f.m.seen.clear();
  f.ts.PreviewState = preview::none;
  EXPECT_EQ(refresh_preview(f.m, f.c, f.ps, f.ts, f.fl, false), PreviewResult::shown);
  EXPECT_EQ(f.m.count_seen(testing::kDirMissingU8), 0);

  // A critical error given up during the read.
  f.drive->fail_critical(platform::sim::Op::list, platform::sim::MemDrive::path("BAD"), 2);
  f.m.set_crit_handler([&](const platform::CritInfo&) {
    f.c.crit.error_flag = 1;
    return platform::CritAnswer::ignore;
  });
  ASSERT_TRUE(f.ps.TreePath.set("A:\\BAD"));
  f.ts.PreviewState = preview::none;
  f.c.crit.error_flag = 1;  // a stale flag from earlier is cleared first
  f.drive->clear_faults();
  EXPECT_EQ(refresh_preview(f.m, f.c, f.ps, f.ts, f.fl, true), PreviewResult::shown);
  f.drive->fail_critical(platform::sim::Op::list, platform::sim::MemDrive::path("BAD"), 2);
  f.ts.PreviewState = preview::none;
  EXPECT_EQ(refresh_preview(f.m, f.c, f.ps, f.ts, f.fl, true), PreviewResult::critical_error);
}

TEST(TreeCursorKeys, ShiftHeldReadsNothingUntilReleased) {
  std::string d;
  for (int i = 0; i < 300; ++i) d += "D" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") +
                                     std::to_string(i) + "/\n";
  ViewFixture f(d);
  scan_tree(f.m, f.c, f.ps, f.ts, f.fl);
  ASSERT_EQ(f.ts.main.TreeCount, 300);
  show_full_tree(f.m, f.c, f.ps, f.ts, f.fl);
  f.drive->lists = 0;
  // ↓ with SHIFT, held for 400 ticks (more than the 300 moves need).
  f.m.push_key(platform::sim::K(platform::sim::key::down), platform::shift::shift_key);
  f.m.push_shift(0, 400 * kTickUs);
  const console::KeyEvent ev = console::poll_key(f.c);
  ASSERT_TRUE(ev.present);
  ASSERT_EQ(ev.scan, console::scan::down);
  EXPECT_EQ(tree_cursor_key(f.m, f.c, f.ps, f.ts, f.fl, true), PreviewResult::shown);
  EXPECT_EQ(f.drive->lists, 1);  // one read, after the release
  EXPECT_EQ(f.line(), 300);
  EXPECT_EQ(f.c.dc.views.tree_top, 284);
  EXPECT_EQ(f.c.dc.views.tree_row, 16);
  EXPECT_EQ(f.ps.TreePath.str(), "A:\\D299");
  EXPECT_EQ(f.ts.PreviewState, preview::preview);

  // Released early: the cursor stops where it was.
  ViewFixture g(d);
  scan_tree(g.m, g.c, g.ps, g.ts, g.fl);
  show_full_tree(g.m, g.c, g.ps, g.ts, g.fl);
  g.drive->lists = 0;
  g.m.push_key(platform::sim::K(platform::sim::key::down), platform::shift::shift_key);
  g.m.push_shift(0, 10 * kTickUs);
  (void)console::poll_key(g.c);
  tree_cursor_key(g.m, g.c, g.ps, g.ts, g.fl, true);
  EXPECT_GT(g.line(), 5);
  EXPECT_LT(g.line(), 15);
  EXPECT_EQ(g.ps.TreePath.str(), g.path_for(g.line()));
  EXPECT_EQ(g.drive->lists, 1);

  // Another key typed while SHIFT is still down ends the move and waits for
  // the screen loop: it is not taken for a repeat of ↓.
  ViewFixture h(d);
  scan_tree(h.m, h.c, h.ps, h.ts, h.fl);
  show_full_tree(h.m, h.c, h.ps, h.ts, h.fl);
  h.m.push_key(platform::sim::K(platform::sim::key::down), platform::shift::shift_key);
  h.m.push_key(platform::sim::K(platform::sim::key::ret, 0x0D), platform::shift::shift_key, 10 * kTickUs);
  h.m.push_shift(0, 400 * kTickUs);
  (void)console::poll_key(h.c);
  tree_cursor_key(h.m, h.c, h.ps, h.ts, h.fl, true);
  EXPECT_GT(h.line(), 5);
  EXPECT_LT(h.line(), 15);
  const console::KeyEvent next = console::poll_key(h.c);
  EXPECT_TRUE(next.present);
  EXPECT_EQ(next.scan, console::scan::ret);
}

TEST(TreeCursorKeys, GrphHeldDefersThePreview) {
  ViewFixture f("DOC/\nDOC/MEMO/\nGAMES/\n");
  scan_tree(f.m, f.c, f.ps, f.ts, f.fl);
  show_full_tree(f.m, f.c, f.ps, f.ts, f.fl);
  f.drive->lists = 0;
  f.m.push_key(platform::sim::K(platform::sim::key::down), platform::shift::grph);
  f.m.push_shift(0, 5 * kTickUs);
  (void)console::poll_key(f.c);
  const uint8_t held = f.c.shift_snapshot;
  EXPECT_EQ(tree_cursor_key(f.m, f.c, f.ps, f.ts, f.fl, true), PreviewResult::deferred);
  EXPECT_EQ(f.line(), 1);  // a single move
  EXPECT_EQ(f.drive->lists, 0);
  EXPECT_EQ(f.ts.PreviewState, preview::none);
  // The loop's next polls: still held, then released.
  uint8_t prev = held;
  int refreshes = 0;
  for (int i = 0; i < 10; ++i) {
    (void)console::poll_key(f.c);
    if (shift_released(prev, f.c.shift_snapshot)) {
      ++refreshes;
      EXPECT_EQ(refresh_preview(f.m, f.c, f.ps, f.ts, f.fl, false), PreviewResult::shown);
    }
    prev = f.c.shift_snapshot;
  }
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(f.drive->lists, 1);
  EXPECT_EQ(f.ts.PreviewState, preview::preview);
}

TEST(TreeCursorKeys, ReleaseRule) {
  using console::kGrphHeld;
  using console::kShiftHeld;
  struct Case {
    uint8_t prev, now;
    bool released;
  };
  const Case cases[] = {
      {kShiftHeld, 0, true},          {kGrphHeld, 0, true},
      {kShiftHeld | kGrphHeld, kGrphHeld, true},
      {0, kShiftHeld, false},         {0, kGrphHeld, false},
      {kShiftHeld, kShiftHeld, false}, {0, 0, false},
      {kShiftHeld, kGrphHeld, false},  // one let go, another newly pressed
  };
  for (const auto& k : cases) EXPECT_EQ(shift_released(k.prev, k.now), k.released) << +k.prev << "->" << +k.now;
}

}  // namespace
}  // namespace kx::tree
