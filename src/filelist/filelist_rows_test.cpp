// The file list on the screen: the row format cell by cell, scrolling and
// rolls, marked rows, the header and the information panel.
#include <gtest/gtest.h>

#include "filelist/file_list_view.h"
#include "filelist/filelist_test_fixture.h"
#include "filelist/info_panel.h"
#include "filelist/view_table.h"

namespace kx::filelist {
namespace {

using testing::ListFixture;

// Row k of the list: screen row 5 + k, columns 2-58.
std::string list_row(ListFixture& f, int k) { return f.cells(5 + k, 2, 57); }

void show(ListFixture& f) {
  f.c.dc.views.list_top = 0;
  f.c.dc.views.list_row = 0;
  place_file_bar(f.c);
  show_file_list(f.c, f.t1(), f.vs);
}

TEST(FileListRows, CellByCell) {
  ListFixture f(
      "README                      attr=R,H,A date=2001-02-03 time=09:05:08\n"
      "ABCDEFGH.TXT size=123456789 attr=0 date=1999-12-31 time=23:59:58\n"
      "X.C size=100000000 attr=S date=1980-01-01 time=00:00:00\n");
  f.read();
  show(f);
  //                 0    5     14   18      27  29        39        49
  //                 |    |     |    |       |   |         |         |
  EXPECT_EQ(list_row(f, 0), "      README  .           0  01-02-03   9:05:08  R H A   ");
  EXPECT_EQ(list_row(f, 1), "      ABCDEFGH.TXT 23456789  99-12-31  23:59:58          ");
  EXPECT_EQ(list_row(f, 2), "      X       .C          0  80-01-01   0:00:00  S       ");
  EXPECT_EQ(list_row(f, 3), std::string(57, ' '));
}

TEST(FileListRows, HeaderInGreen) {
  ListFixture f("A\n");
  show_list_header(f.c);
  EXPECT_EQ(f.cells(4, 8, 47), "Name     Ext     Size    Date      Time    Attr");
  for (int col = 8; col < 55; ++col) EXPECT_EQ(f.m.attr_at(4, col), f.c.attrs.green) << col;
  EXPECT_EQ(f.m.attr_at(4, 55), 0xE1);
}

TEST(FileListRows, DoubleByteNamesTakeTwoCells) {
  // 漢字.TXT: two double-byte characters, four bytes of base name.
  ListFixture f("\\x8A\\xBF\\x8E\\x9A.TXT size=1\n");
  f.read();
  show(f);
  const auto pair = console::sjis_to_vram(0x8A, 0xBF);
  ASSERT_TRUE(pair);
  EXPECT_EQ(f.m.char_at(5, 8), pair->left);
  EXPECT_EQ(f.m.char_at(5, 9), pair->right);
  EXPECT_EQ(f.cells(5, 12, 6), "    .T");
}

TEST(FileListRows, MarkNumbersInCellsOneToFour) {
  ListFixture f("A\nB\nC\nD\nE\nF\n");
  f.read();
  for (const char* n : {"A", "B", "C", "D", "E"}) mark_entry(f.vs.view, f.pos_of(n));
  show(f);
  EXPECT_EQ(f.cells(5 + 4, 2, 6), "    5 ");  // E, the fifth mark
  EXPECT_EQ(f.cells(5 + 5, 2, 6), "      ");  // F, not marked
  unmark_entry(f.vs.view, f.pos_of("B"));
  show(f);
  EXPECT_EQ(f.cells(5 + 4, 2, 6), "    4 ");
  EXPECT_EQ(f.cells(5 + 1, 2, 6), "      ");
}

TEST(FileListRows, MarkedRowsInTheModeColourWithReverse) {
  ListFixture f("A\nB\nC\n");
  f.read();
  mark_entry(f.vs.view, 1);
  f.vs.marking = true;
  f.c.dc.row_attr = f.c.attrs.magenta;
  show(f);
  for (int col = 2; col < 60; ++col) {
    EXPECT_EQ(f.m.attr_at(5, col), f.c.attrs.magenta) << col;
    EXPECT_EQ(f.m.attr_at(6, col), f.c.attrs.magenta | 0x04) << col;
  }
  EXPECT_EQ(f.m.attr_at(6, 60), 0xE1);
  // Rows past the last entry take the row attribute too, never reverse.
  EXPECT_EQ(f.m.attr_at(20, 2), f.c.attrs.magenta);
}

TEST(FileListRows, RollForwardStopsAtTheLastFullPage) {
  ListFixture f(testing::numbered_files(20));
  f.read();
  show(f);
  f.c.dc.views.list_row = 3;
  place_file_bar(f.c);
  file_roll_forward(f.c, f.t1(), f.vs);
  EXPECT_EQ(f.c.dc.views.list_top, 4);
  EXPECT_EQ(f.c.dc.views.list_row, 3);
  EXPECT_EQ(cursor_entry(f.c), 7u);
  EXPECT_EQ(f.cells(5, 8, 5), "F0004");
  EXPECT_EQ(f.cells(20, 8, 5), "F0019");
  // Again: already at the end.
  file_roll_forward(f.c, f.t1(), f.vs);
  EXPECT_EQ(f.c.dc.views.list_top, 4);
  file_roll_back(f.c, f.t1(), f.vs);
  EXPECT_EQ(f.c.dc.views.list_top, 0);
  EXPECT_EQ(f.cells(5, 8, 5), "F0000");
  EXPECT_EQ(f.cells(20, 8, 5), "F0015");
  file_roll_back(f.c, f.t1(), f.vs);
  EXPECT_EQ(f.c.dc.views.list_top, 0);
}

TEST(FileListRows, RollsOfTenAndScrollingByOne) {
  ListFixture f(testing::numbered_files(40));
  f.read();
  show(f);
  file_roll_forward(f.c, f.t1(), f.vs);
  file_roll_forward(f.c, f.t1(), f.vs);
  EXPECT_EQ(f.c.dc.views.list_top, 20);
  file_roll_forward(f.c, f.t1(), f.vs);
  EXPECT_EQ(f.c.dc.views.list_top, 24);
  EXPECT_EQ(f.cells(20, 8, 5), "F0039");
  file_roll_back(f.c, f.t1(), f.vs);
  EXPECT_EQ(f.c.dc.views.list_top, 14);
  for (int r = 0; r < 16; ++r) {
    EXPECT_EQ(f.cells(5 + r, 8, 5), "F00" + std::to_string(14 + r)) << r;
  }

  // Down to the bottom row, then one more scrolls the list by one line.
  for (int i = 0; i < 15; ++i) file_down(f.c, f.t1(), f.vs);
  EXPECT_EQ(f.c.dc.views.list_row, 15);
  EXPECT_EQ(f.c.dc.bar_row, 20);
  file_down(f.c, f.t1(), f.vs);
  EXPECT_EQ(f.c.dc.views.list_top, 15);
  EXPECT_EQ(f.c.dc.views.list_row, 15);
  EXPECT_EQ(f.cells(20, 8, 5), "F0030");
  EXPECT_EQ(f.m.attr_at(20, 2), f.c.attrs.yellow_reverse);
  // Up to the top row and beyond scrolls back by one.
  for (int i = 0; i < 16; ++i) file_up(f.c, f.t1(), f.vs);
  EXPECT_EQ(f.c.dc.views.list_top, 14);
  EXPECT_EQ(f.c.dc.views.list_row, 0);
  EXPECT_EQ(f.cells(5, 8, 5), "F0014");
  EXPECT_EQ(f.m.attr_at(5, 2), f.c.attrs.yellow_reverse);
  EXPECT_EQ(f.m.attr_at(6, 2), 0xE1);
}

TEST(FileListRows, FiveFilesNeverScroll) {
  ListFixture f(testing::numbered_files(5));
  f.read();
  show(f);
  console::paint_bar(f.c);
  for (int i = 0; i < 10; ++i) file_down(f.c, f.t1(), f.vs);
  EXPECT_EQ(f.c.dc.views.list_row, 4);
  EXPECT_EQ(f.c.dc.views.list_top, 0);
  EXPECT_EQ(f.m.attr_at(9, 30), f.c.attrs.yellow_reverse);
  EXPECT_EQ(f.m.attr_at(8, 30), 0xE1);
  file_roll_forward(f.c, f.t1(), f.vs);
  EXPECT_EQ(f.c.dc.views.list_top, 0);
  for (int i = 0; i < 10; ++i) file_up(f.c, f.t1(), f.vs);
  EXPECT_EQ(f.c.dc.views.list_row, 0);
  EXPECT_EQ(f.c.dc.views.list_top, 0);
}

TEST(FileListRows, InformationPanel) {
  ListFixture f("A size=1000\nB size=234567\nSUB/\n");
  f.read();
  // 4 sectors of 512 bytes a cluster: 2,048-byte clusters.
  f.vs.drive = DriveFigures{4, 100, 512, 50000};
  show_info_panel(f.c, f.vs);
  EXPECT_EQ(f.cells(5, 62, 11), "102,400,000");
  EXPECT_EQ(f.cells(5, 74, 4), "byte");
  EXPECT_EQ(f.cells(8, 62, 11), "    204,800");
  EXPECT_EQ(f.cells(11, 68, 5), "    2");
  EXPECT_EQ(f.cells(14, 62, 11), "    235,567");
  EXPECT_EQ(f.m.row_text(4).substr(62, 9), "全容量");
  EXPECT_EQ(f.m.row_text(10).substr(62, 21), "表示ファイル数");

  // Marked labels and totals; erased again.
  mark_entry(f.vs.view, 1);
  show_marked_labels(f.c, f.vs);
  sum_marked(f.vs.view, f.t1());
  show_marked_totals(f.c, f.vs);
  EXPECT_EQ(f.cells(17, 68, 5), "    1");
  EXPECT_EQ(f.cells(20, 62, 11), "    234,567");
  EXPECT_EQ(f.m.row_text(16).substr(62, 21), "選択ファイル数");
  erase_marked_labels(f.c);
  for (int row : {16, 17, 19, 20}) EXPECT_EQ(f.cells(row, 62, 16), std::string(16, ' ')) << row;

  // A 64 KiB cluster keeps only its 16-bit remainder (0 here); large
  // figures lose their leading digits.
  f.vs.drive = DriveFigures{128, 10, 512, 100};
  show_info_panel(f.c, f.vs);
  EXPECT_EQ(f.cells(5, 62, 11), "          0");
  f.vs.drive = DriveFigures{64, 65535, 512, 65535};  // 32 KiB x 65,535
  show_info_panel(f.c, f.vs);
  EXPECT_EQ(f.cells(5, 62, 11), "147,450,880");  // 2,147,450,880
}

TEST(FileListRows, FreeSpaceFromTheDefaultDrive) {
  ListFixture f("drive: cluster=1024 free=8K\nA size=10\n");
  read_free_space(f.m, f.vs);
  EXPECT_EQ(uint32_t{f.vs.drive.sectors_per_cluster} * f.vs.drive.bytes_per_sector, 1024u);
  EXPECT_EQ(f.vs.drive.free_clusters, 8);
}

}  // namespace
}  // namespace kx::filelist
