// The directory reader on a simulated drive: raw records, counts, limits,
// the table chosen by ScreenMode, the saved copy for the tree scan, and the
// search path it is given.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "console/console.h"
#include "filelist/file_table.h"
#include "filelist/read_directory.h"
#include "platform/sim/drive_description.h"
#include "platform/sim/sim_machine.h"
#include "state/program_state.h"

namespace kx::filelist {
namespace {

struct Reader {
  platform::sim::SimMachine m;
  console::Console c{m};
  state::ProgramState ps;
  FileListState fl;

  explicit Reader(std::string_view description) {
    m.mount(0, platform::sim::build_drive(description));
    m.set_default_drive(0);
    fl.Table1Segment = m.alloc(kFileTableParagraphs).segment;
    fl.Table2Segment = m.alloc(kFileTableParagraphs).segment;
    ps.ScreenMode = state::screen_mode::tree;
  }
  uint16_t read(std::string_view dir, uint16_t attr, uint16_t limit = kNoReadLimit) {
    EXPECT_TRUE(make_search_path(fl, dir, "*.*"));
    fl.SearchAttr = attr;
    fl.ReadLimit = limit;
    read_directory(m, c, ps, fl);
    return c.dc.views.file_count;
  }
  std::string names(int which, uint16_t n) {
    std::string s;
    const FileTable t = file_table(m, fl, which);
    for (uint16_t i = 0; i < n; ++i) s += (i ? " " : "") + std::string(t.at(i).name());
    return s;
  }
};

TEST(ReadDirectory, RecordsAreTheFindBufferTail) {
  Reader r(R"(
LONGNAME.TXT size=70000 attr=A date=1996-05-04 time=09:05:08
SUB/
SUB/A.B "xy" attr=R,H
)");
  ASSERT_EQ(r.read("A:\\SUB", search_attr::tree_scan), 2);  // ".", ".."; A.B is hidden
  ASSERT_EQ(r.read("A:\\", search_attr::files), 1);
  const FileRecord rec = file_table(r.m, r.fl, 1).at(0);
  EXPECT_EQ(rec.attr(), 0x20);
  EXPECT_EQ(rec.time(), dos::pack_time(9, 5, 8));
  EXPECT_EQ(rec.date(), dos::pack_date(1996, 5, 4));
  EXPECT_EQ(rec.size(), 70000u);
  EXPECT_EQ(rec.stamp(), rec.time() | (uint32_t{rec.date()} << 16));
  // Twelve characters: no terminator in the record.
  EXPECT_EQ(std::memcmp(rec.bytes.data() + 9, "LONGNAME.TXT", 12), 0);
  ASSERT_EQ(r.read("A:\\SUB", search_attr::files), 1);
  const FileRecord short_name = file_table(r.m, r.fl, 1).at(0);
  EXPECT_EQ(short_name.name(), "A.B");
  for (std::size_t k = 9 + 3; k < 21; ++k) EXPECT_EQ(short_name.bytes[k], 0) << k;
  EXPECT_EQ(r.fl.LastFindError, 0);
}

TEST(ReadDirectory, CountsLimitsAndMissingPaths) {
  Reader r(R"(
ONE.TXT
PLAIN/
ARCH/ attr=30
RO/   attr=11
TWO.TXT
SECOND/
)");
  // Mask 10h alone is find first's: files and directories.
  EXPECT_EQ(r.read("A:\\", 0x10), 6);
  EXPECT_EQ(r.c.dc.views.subdir_count, 2);  // PLAIN, SECOND
  EXPECT_EQ(r.read("A:\\", 0x10, 3), 3);
  EXPECT_EQ(r.names(1, 3), "ONE.TXT PLAIN ARCH");
  // The scan's search asks for directories alone.
  EXPECT_EQ(r.read("A:\\", search_attr::tree_scan), 4);
  EXPECT_EQ(r.names(1, 4), "PLAIN ARCH RO SECOND");
  EXPECT_EQ(r.c.dc.views.subdir_count, 2);
  EXPECT_EQ(r.read("A:\\", search_attr::files), 2);  // no directories with 27h
  EXPECT_EQ(r.read("A:\\NOWHERE", search_attr::files), 0);
  EXPECT_EQ(r.fl.LastFindError, 3);
  EXPECT_EQ(r.c.dc.views.subdir_count, 0);
}

TEST(ReadDirectory, StopsAtTheTableCapacity) {
  std::string d;
  for (int i = 0; i < 2060; ++i) d += "F" + std::to_string(i) + "\n";
  Reader r(d);
  EXPECT_EQ(r.read("A:\\", search_attr::files), 2050);
  EXPECT_EQ(file_table(r.m, r.fl, 1).at(2049).name(), "F2049");
  // A block that was never allocated holds nothing and is never written.
  r.fl.Table1Segment = 0;
  EXPECT_EQ(r.read("A:\\", search_attr::files), 0);
}

TEST(ReadDirectory, TablesBySecondInstanceBit) {
  Reader r("DIRS/\nDIRS/X/\nDIRS/Y.TXT\nFILES/\nFILES/Z.TXT\n");
  // Bit 7 clear: table 1, and a listing with subdirectories is kept in 2.
  EXPECT_EQ(r.read("A:\\DIRS", 0x10), 4);
  EXPECT_EQ(r.fl.SavedFileCount, 4);
  EXPECT_EQ(r.fl.SavedSubdirCount, 1);
  EXPECT_EQ(r.names(2, 4), ". .. X Y.TXT");
  // Without subdirectories the copy stays as it was.
  EXPECT_EQ(r.read("A:\\FILES", 0x10), 3);
  EXPECT_EQ(r.names(1, 3), ". .. Z.TXT");
  EXPECT_EQ(r.names(2, 4), ". .. X Y.TXT");
  EXPECT_EQ(r.fl.SavedFileCount, 4);
  // Bit 7 set: table 2, table 1 untouched.
  r.ps.ScreenMode = state::screen_mode::pick_copy;
  EXPECT_EQ(r.read("A:\\FILES", search_attr::files), 1);
  EXPECT_EQ(r.names(2, 1), "Z.TXT");
  EXPECT_EQ(r.names(1, 3), ". .. Z.TXT");
}

// A held movement key must not run on after a slow read; keys typed ahead
// go on to what comes next.
TEST(ReadDirectory, AutoRepeatsAreDiscardedTypedKeysStay) {
  Reader r("A.TXT\n");
  r.m.push_repeat(platform::sim::K(platform::sim::key::down));
  r.m.push_repeat(platform::sim::K(platform::sim::key::down));
  r.m.push_keys({platform::sim::C('X'), platform::sim::C('Y')});
  r.read("A:\\", search_attr::files);
  EXPECT_EQ(r.m.keys_left(), 2u);
}

TEST(SearchPath, Forms) {
  FileListState fl;
  EXPECT_TRUE(make_search_path(fl, "A:\\", "*.*"));
  EXPECT_EQ(fl.SearchPath.view(), "A:\\*.*");
  EXPECT_TRUE(make_search_path(fl, "A:\\DOC", "*.*"));
  EXPECT_EQ(fl.SearchPath.view(), "A:\\DOC\\*.*");
  // "表" ends in the byte 5Ch but is no separator.
  EXPECT_TRUE(make_search_path(fl, "A:\\\x95\x5C", "*.*"));
  EXPECT_EQ(fl.SearchPath.view(), "A:\\\x95\x5C\\*.*");
  EXPECT_TRUE(dos::ends_with_separator("A:\\\x95\x5C\\"));
  EXPECT_FALSE(dos::ends_with_separator("A:\\\x95\x5C"));
  // Too long for the 80 bytes: empty, so the read fails instead of a cut path.
  EXPECT_FALSE(make_search_path(fl, std::string(70, 'A'), "ABCDEFGH.TXT"));
  EXPECT_TRUE(fl.SearchPath.empty());

  platform::sim::SimMachine m;
  console::Console c{m};
  c.input.set("*.TXTXXXXXXXXXXX");
  fl.PatternActive = 0;
  EXPECT_TRUE(make_search_path(c, fl, "B:\\X"));
  EXPECT_EQ(fl.SearchPath.view(), "B:\\X\\*.*");
  fl.PatternActive = 1;
  EXPECT_TRUE(make_search_path(c, fl, "B:\\X"));
  EXPECT_EQ(fl.SearchPath.view(), "B:\\X\\*.TXTXXXXXXX");  // at most 12 typed bytes
  c.input.set("A?.C");
  EXPECT_TRUE(make_search_path(c, fl, "B:\\"));
  EXPECT_EQ(fl.SearchPath.view(), "B:\\A?.C");
}

}  // namespace
}  // namespace kx::filelist
