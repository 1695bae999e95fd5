// The view of the shown files: which records it takes, marking with
// gap-free numbers, totals.
#include <gtest/gtest.h>

#include "filelist/filelist_test_fixture.h"
#include "filelist/view_table.h"

namespace kx::filelist {
namespace {

using testing::ListFixture;

TEST(FileListView, ShowsHiddenAndSystemFilesButNoDirectoryOrLabel) {
  ListFixture f(
      "VOL:DISK1\n"
      "A.TXT size=10\n"
      "SUB/\n"
      "HID.SYS size=20 attr=H\n"
      "SYS.BIN size=30 attr=S,H,R\n"
      "B.TXT size=40 attr=0\n");
  f.read();
  EXPECT_EQ(f.order(), "A.TXT HID.SYS SYS.BIN B.TXT");
  EXPECT_EQ(f.vs.view.ViewCount, 4);
  EXPECT_EQ(f.vs.view.ShownTotal, 100u);
  EXPECT_EQ(f.vs.view.entries[4].record, kViewEnd);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(f.vs.view.entries[i].mark, 0);
}

TEST(FileListView, MarkNumbersStayWithoutGaps) {
  ListFixture f("A\nB\nC\nD\nE\n");
  f.read();
  ViewTable& v = f.vs.view;
  EXPECT_TRUE(mark_entry(v, f.pos_of("B")));
  EXPECT_TRUE(mark_entry(v, f.pos_of("D")));
  EXPECT_TRUE(mark_entry(v, f.pos_of("A")));
  EXPECT_EQ(f.mark_of("B"), 1);
  EXPECT_EQ(f.mark_of("D"), 2);
  EXPECT_EQ(f.mark_of("A"), 3);
  EXPECT_EQ(v.MarkCount, 3);

  // Marking a marked entry or unmarking an unmarked one changes nothing.
  EXPECT_FALSE(mark_entry(v, f.pos_of("D")));
  EXPECT_FALSE(unmark_entry(v, f.pos_of("C")));
  EXPECT_EQ(v.MarkCount, 3);

  EXPECT_TRUE(unmark_entry(v, f.pos_of("B")));
  EXPECT_EQ(f.mark_of("B"), 0);
  EXPECT_EQ(f.mark_of("D"), 1);
  EXPECT_EQ(f.mark_of("A"), 2);
  EXPECT_EQ(v.MarkCount, 2);

  // Positions beyond the shown entries are never marked.
  EXPECT_FALSE(mark_entry(v, v.ViewCount));
  EXPECT_EQ(v.entries[v.ViewCount].record, kViewEnd);
}

TEST(FileListView, MarkAllUnmarkAllAndMarkedTotal) {
  ListFixture f("A size=1\nB size=20\nC size=300\n");
  f.read();
  ViewTable& v = f.vs.view;
  mark_all(v);
  EXPECT_EQ(v.MarkCount, 3);
  EXPECT_EQ(f.mark_of("A"), 1);
  EXPECT_EQ(f.mark_of("C"), 3);
  sum_marked(v, f.t1());
  EXPECT_EQ(v.MarkedTotal, 321u);
  EXPECT_TRUE(unmark_entry(v, f.pos_of("A")));
  sum_marked(v, f.t1());
  EXPECT_EQ(v.MarkedTotal, 320u);
  unmark_all(v);
  sum_marked(v, f.t1());
  EXPECT_EQ(v.MarkedTotal, 0u);
  EXPECT_EQ(f.mark_of("B"), 0);
}

TEST(FileListView, TotalsWrapAt32Bits) {
  ListFixture f("BIG1 size=4000000000\nBIG2 size=500000000\nSMALL size=7\n");
  f.read();
  const uint32_t wrapped = static_cast<uint32_t>(4000000000ull + 500000000ull + 7ull);
  EXPECT_EQ(f.vs.view.ShownTotal, wrapped);
  mark_all(f.vs.view);
  sum_marked(f.vs.view, f.t1());
  EXPECT_EQ(f.vs.view.MarkedTotal, wrapped);
}

TEST(FileListView, RebuildClearsMarksAndReturnsToDirectoryOrder) {
  ListFixture f("B\nA\n");
  f.read();
  mark_entry(f.vs.view, 1);
  std::swap(f.vs.view.entries[0], f.vs.view.entries[1]);
  build_view(f.vs.view, f.t1(), f.c.dc.views.file_count);
  EXPECT_EQ(f.order(), "B A");
  EXPECT_EQ(f.mark_of("A"), 0);
}

TEST(FileListView, HoldsTheWholeTableOf2050) {
  for (int n : {2049, 2050, 2051}) {
    ListFixture f(testing::numbered_files(n));
    f.read();
    EXPECT_EQ(f.vs.view.ViewCount, std::min(n, 2050)) << n;
    EXPECT_EQ(f.vs.view.entries[f.vs.view.ViewCount].record, kViewEnd);
    mark_all(f.vs.view);
    EXPECT_EQ(f.vs.view.MarkCount, f.vs.view.ViewCount);
  }
}

}  // namespace
}  // namespace kx::filelist
