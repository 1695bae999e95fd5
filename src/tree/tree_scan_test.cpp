// The scan of a simulated drive into a DirTree: order, the directories left
// out, the limits, listing failures, the second instance and build_tree's
// window, warning and information file.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "filelist/file_table.h"
#include "tree/dir_tree.h"
#include "tree/tree_test_fixture.h"

namespace kx::tree {
namespace {

using testing::TreeFixture;

TEST(TreeScan, EmptyDriveHasOnlyTheRoot) {
  TreeFixture f("README.TXT \"x\"\n");
  EXPECT_EQ(f.scan(), "");
  EXPECT_EQ(f.ts.main.TreeBytes, 2);
  EXPECT_EQ(f.ts.main.TreeCount, 0);
  EXPECT_EQ(f.ts.main.bytes[0], 0xFF);
  EXPECT_EQ(f.ts.main.bytes[1], 0xFF);
}

TEST(TreeScan, DepthFirstInDirectoryOrder) {
  TreeFixture f(R"(
ZED/
ZED/B/
ZED/B/DEEP/
ZED/A/
ALPHA/
ALPHA/FILE.TXT "data"
MID.DIR/
MID.DIR/X/
\x95\x5C/
\x95\x5C/IN/
)");
  // The last name is "表", whose trail byte is 5Ch: its path still gets its
  // own separator before IN.
  EXPECT_EQ(f.scan(), "ZED/0 B/1 DEEP/2 A/1 ALPHA/0 MID.DIR/0 X/1 \x95\x5C/0 IN/1");
  EXPECT_EQ(f.ts.main.TreeBytes, 9 * 13 + 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f.ts.main.bytes[5 * 13 + 1]), 12),
            "MID.DIR     ");
  EXPECT_EQ(f.ps.TreePath.str(), "A:\\");
}

TEST(TreeScan, ListsWithinOneScanOfTheDrive) {
  // The drive may keep the way from one directory to the next open for the
  // scan, and only for it (the stop at the table's end: below).
  TreeFixture f("TOP/\nTOP/IN/\nTOP/IN/DEEP/\nOTHER/\n");
  auto other = std::make_unique<testing::CountingDrive>();
  const testing::CountingDrive* b = other.get();
  f.m.mount(1, std::move(other));
  EXPECT_EQ(f.scan(), "TOP/0 IN/1 DEEP/2 OTHER/0");
  EXPECT_EQ(f.drive->lists, 5);
  EXPECT_EQ(f.drive->scans, 1);
  EXPECT_EQ(f.drive->scans_open, 0);
  EXPECT_EQ(f.drive->lists_outside_scans, 0);
  EXPECT_EQ(b->scans, 0);  // other drives are left alone
}

TEST(TreeScan, OnlyPlainDirectoriesAreTaken) {
  // Archive (30h), read-only (11h), hidden (12h) and system (14h)
  // directories are left out with everything below them.
  TreeFixture f(R"(
ARCH/    attr=30
ARCH/IN/
RO/      attr=11
RO/IN/
HID/     attr=12
HID/IN/
SYS/     attr=14
SYS/IN/
PLAIN/
PLAIN/IN/
PLAIN/RO/ attr=11
)");
  EXPECT_EQ(f.scan(), "PLAIN/0 IN/1");
}

TEST(TreeScan, StopsAtTheTableCapacity) {
  struct Case {
    int dirs;
    uint16_t count;
    const char* last;
    bool warned;
  };
  // 41 root directories with 24 subdirectories each: 1025 in all; the
  // 1025th in depth-first order is D040\S023.
  for (const Case& k : {Case{1023, 1023, "S021", false}, Case{1024, 1024, "S022", true},
                        Case{1025, 1024, "S022", true}}) {
    TreeFixture f(testing::many_dirs(k.dirs, 24));
    build_tree(f.m, f.c, f.ps, f.ts, f.fl);
    const DirTree& t = f.ts.main;
    EXPECT_EQ(t.TreeCount, k.count) << k.dirs;
    EXPECT_EQ(t.TreeBytes, 13 * k.count + 2) << k.dirs;
    EXPECT_EQ(t.name(t.TreeCount - 1u), k.last) << k.dirs;
    EXPECT_EQ(t.bytes[t.TreeBytes - 2u], 0xFF);
    EXPECT_EQ(t.bytes[t.TreeBytes - 1u], 0xFF);
    EXPECT_EQ(f.m.count_seen(testing::kTreeFullU8) > 0, k.warned) << k.dirs;
    // The progress counter, 4 digits at column 44 of row 12.
    EXPECT_GT(f.m.count_seen("検索中です！    64"), 0) << k.dirs;
    EXPECT_EQ(f.drive->scans, 1) << k.dirs;
    EXPECT_EQ(f.drive->scans_open, 0) << k.dirs;
    EXPECT_EQ(f.drive->lists_outside_scans, 0) << k.dirs;
  }
}

TEST(TreeScan, FilesDoNotUseUpTheListing) {
  // BIG lists ".", "..", 2,100 files, then SUB: the scan's listing holds
  // directories alone, so SUB is far from the table's 2,050 entries.
  std::string d = "BIG/\n";
  for (int i = 0; i < 2100; ++i) d += "BIG/F" + std::to_string(i) + ".TXT\n";
  d += "BIG/SUB/\nOTHER/\n";
  TreeFixture f(d);
  EXPECT_EQ(f.scan(), "BIG/0 SUB/1 OTHER/0");
}

TEST(TreeScan, UnreadableDirectoryCountsAsEmpty) {
  TreeFixture f("A/\nA/BAD/\nA/BAD/HIDDEN/\nA/GOOD/\nB/\n");
  f.drive->deny_access(platform::sim::Op::list, platform::sim::MemDrive::path("A/BAD"));
  EXPECT_EQ(f.scan(), "A/0 BAD/1 GOOD/1 B/0");
}

TEST(TreeScan, PathsBeyondTheDosLimitAreLeftOut) {
  // A:\ + 8 + 5 x 9 = 56 characters; the seventh level would make 65.
  TreeFixture f(
      "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGGG/HHHHHHHH/\n"
      "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGG/\n");
  EXPECT_EQ(f.scan(),
            "AAAAAAAA/0 BBBBBBBB/1 CCCCCCCC/2 DDDDDDDD/3 EEEEEEEE/4 FFFFFFFF/5 GGGGGGG/6");
  EXPECT_TRUE(valid_tree_image(f.ts.main.image()));
}

TEST(TreeScan, DestinationTreeUsesTheSecondInstances) {
  TreeFixture f("DOC/\nDOC/MEMO/\nGAMES/\n");
  f.ts.main = testing::tree_of({{0, "KEEP"}});
  f.ps.ScreenMode = state::screen_mode::pick_copy;
  EXPECT_EQ(f.scan(), "DOC/0 MEMO/1 GAMES/0");
  EXPECT_EQ(TreeFixture::listing(f.ts.main), "KEEP/0");
  // The listings went into file table 2; file table 1 is untouched.
  const auto t1 = filelist::file_table(f.m, f.fl, 1);
  for (uint8_t b : t1.bytes()) ASSERT_EQ(b, 0);
}

TEST(TreeScan, BuildTreeWindowAndInformationFile) {
  TreeFixture f("DOC/\nDOC/MEMO/\nDOC/OLD/\nGAMES/\n");
  f.set_tree_info_setting(true);
  // Something under the window that must come back.
  for (int col = 0; col < 80; ++col) f.m.planes().ch(12, col) = 'Z';
  const auto before = f.m.planes();
  f.c.dc.views.tree_top = 7;
  f.c.dc.views.tree_shift = 3;
  build_tree(f.m, f.c, f.ps, f.ts, f.fl);
  EXPECT_EQ(f.c.dc.views.tree_top, 0);
  EXPECT_EQ(f.c.dc.views.tree_shift, 0);
  EXPECT_GT(f.m.count_seen(testing::kScanningU8), 0);
  EXPECT_EQ(f.m.planes().chars, before.chars);
  EXPECT_EQ(f.m.planes().attrs, before.attrs);
  EXPECT_EQ(f.m.count_seen(testing::kTreeFullU8), 0);
  const auto& t = f.ts.main;
  ASSERT_EQ(t.TreeCount, 4);
  EXPECT_EQ(f.file("KXINFO.DAT"), std::vector<uint8_t>(t.image().begin(), t.image().end()));
  EXPECT_EQ(f.drive->entry(platform::sim::MemDrive::path("KXINFO.DAT"))->attr, 0x20);

  // Setting off: no file.
  TreeFixture g("DOC/\n");
  build_tree(g.m, g.c, g.ps, g.ts, g.fl);
  EXPECT_FALSE(g.has_file("KXINFO.DAT"));
  EXPECT_EQ(g.ts.main.TreeCount, 1);
}

}  // namespace
}  // namespace kx::tree
