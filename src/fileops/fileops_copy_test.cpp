// Copy and move of marked files, run as a user would on the simulated
// machine: the file screen, copy-mark mode, G, the drive, the destination
// in the picker, copy or move, the progress list, back to marking.
#include <gtest/gtest.h>

#include "fileops/fileops_test_fixture.h"

namespace kx::fileops {
namespace {

using testing::OpsRun;
namespace key = platform::sim::key;
using platform::sim::K;

// Tree lines: 1 SRC, 2 DEST. Files of SRC in list order: A.TXT, B.TXT,
// C.TXT.
constexpr std::string_view kDisk =
    "SRC/\n"
    "SRC/A.TXT \"aaa\"\n"
    "SRC/B.TXT \"bbb\"\n"
    "SRC/C.TXT \"ccc\"\n"
    "DEST/\n";

std::string with_commas(uint32_t v) {
  std::string d = std::to_string(v), out;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i > 0 && (d.size() - i) % 3 == 0) out += ',';
    out += d[i];
  }
  return out;
}

// Into the file screen of SRC and copy-mark mode.
OpsRun& enter_marking(OpsRun& r) { return r.down().ret().letter('C'); }
// G, drive letter, the picker's cursor down n lines, RET, copy (0) or move (1).
OpsRun& pick(OpsRun& r, char drive, int lines, int choice) {
  r.letter('G').letter(drive).down(lines).ret();
  if (choice == 1) r.right();
  return r.ret();
}

TEST(FileopsCopy, MarkOrderAttributesAndDatesCarried) {
  OpsRun r(
      "SRC/\n"
      "SRC/A.TXT \"aaa\" date=1990-01-02 time=03:04:06\n"
      "SRC/H.SYS \"hhh\" attr=R,H,S date=2001-12-31 time=23:59:58\n"
      "SRC/E.TXT date=1985-07-08 time=09:10:12\n"
      "DEST/\n");
  enter_marking(r).down(2).ret().up(2).ret().ret();  // E, A, H
  pick(r, 'A', 2, 0).any();
  r.run();
  EXPECT_EQ(r.all_messages(), "");
  EXPECT_EQ(r.names("DEST"), (std::vector<std::string>{"E.TXT", "A.TXT", "H.SYS"}));
  const auto a = r.entry("DEST/A.TXT"), h = r.entry("DEST/H.SYS"), e = r.entry("DEST/E.TXT");
  ASSERT_TRUE(a && h && e);
  EXPECT_EQ(r.text_of("DEST/A.TXT"), "aaa");
  EXPECT_EQ(a->date, dos::pack_date(1990, 1, 2));
  EXPECT_EQ(a->time, dos::pack_time(3, 4, 6));
  // DOS adds the archive bit to a file it wrote.
  EXPECT_EQ(h->attr & 0x07, dos::attr::read_only | dos::attr::hidden | dos::attr::system);
  EXPECT_EQ(h->date, dos::pack_date(2001, 12, 31));
  EXPECT_EQ(r.text_of("DEST/H.SYS"), "hhh");
  EXPECT_EQ(e->size, 0u);
  EXPECT_EQ(e->date, dos::pack_date(1985, 7, 8));
  // The source stays; back in copy-mark mode on SRC with A: current.
  EXPECT_EQ(r.text_of("SRC/A.TXT"), "aaa");
  EXPECT_EQ(r.ps().ScreenMode, state::screen_mode::mark_copy);
  EXPECT_EQ(r.ps().TreePath.view(), "A:\\SRC");
  EXPECT_EQ(r.drive().open_files(), 0u);
  // Verification was on for each file's close and is off afterwards.
  EXPECT_FALSE(r.m.verify());
}

TEST(FileopsCopy, OntoItselfRefusedAndMoveKeepsFile) {
  for (int choice : {0, 1}) {
    OpsRun r(kDisk);
    enter_marking(r).ret().ret();
    pick(r, 'A', 1, choice).any().any();
    r.run();
    EXPECT_EQ(r.count_shown("同じファイルはコピーできません."), 1) << r.all_messages();
    EXPECT_EQ(r.text_of("SRC/A.TXT"), "aaa");
    EXPECT_EQ(r.text_of("SRC/B.TXT"), "bbb");
    EXPECT_EQ(r.drive().open_files(), 0u);
    // A copy refused before anything was written leaves verification off too.
    EXPECT_FALSE(r.m.verify());
  }
}

TEST(FileopsCopy, OverwriteWithoutQuestionReadOnlyDestinationRefused) {
  OpsRun r(
      "SRC/\n"
      "SRC/A.TXT \"new\"\n"
      "SRC/B.TXT \"bbb\"\n"
      "DEST/\n"
      "DEST/A.TXT \"old old old\"\n"
      "DEST/B.TXT \"locked\" attr=R\n");
  enter_marking(r).ret().ret();
  pick(r, 'A', 2, 0).any().any();
  r.run();
  EXPECT_EQ(r.text_of("DEST/A.TXT"), "new");
  EXPECT_EQ(r.text_of("DEST/B.TXT"), "locked");
  EXPECT_EQ(r.count_shown("ファイルを作成できません."), 1) << r.all_messages();
  EXPECT_EQ(r.drive().open_files(), 0u);
}

TEST(FileopsCopy, DiskFullLeavesNoPartialFileUnlessReadOnly) {
  OpsRun r(
      "SRC/\n"
      "SRC/BIG.DAT size=200000\n"
      "SRC/RO.DAT size=200000 attr=R\n"
      "DEST/\n");
  platform::sim::MemDrive& b = r.mount(1, "X/\n");
  b.set_free_bytes(120'000);
  enter_marking(r).ret();
  pick(r, 'B', 1, 1).any().any();
  // Second round: the read-only one.
  r.down().ret();
  pick(r, 'B', 1, 0).any().any();
  r.run();
  EXPECT_EQ(r.count_shown("ディスクがいっぱいです."), 2) << r.all_messages();
  // A move whose copy failed keeps its source.
  EXPECT_TRUE(r.exists("SRC/BIG.DAT"));
  EXPECT_FALSE(b.exists(platform::sim::MemDrive::path("X/BIG.DAT")));
  // The read-only partial copy refuses the delete and stays.
  const auto ro = b.entry(platform::sim::MemDrive::path("X/RO.DAT"));
  ASSERT_TRUE(ro);
  EXPECT_LT(ro->size, 200000u);
  EXPECT_EQ(b.open_files(), 0u);
  EXPECT_EQ(r.drive().open_files(), 0u);
}

TEST(FileopsCopy, LargeFileCopiedWholeInChunks) {
  OpsRun r("SRC/\nSRC/BIG.DAT size=300001\nDEST/\n");
  enter_marking(r).ret();
  pick(r, 'A', 2, 0).any();
  r.run();
  const auto src = r.drive().contents(platform::sim::MemDrive::path("SRC/BIG.DAT"));
  const auto dst = r.drive().contents(platform::sim::MemDrive::path("DEST/BIG.DAT"));
  ASSERT_TRUE(src && dst);
  EXPECT_EQ(*src, *dst);
  // 51,200 bytes a read: six chunks and the empty read.
  EXPECT_EQ(r.drive().calls(platform::sim::Op::read), 7u);
}

TEST(FileopsCopy, MoreThanTenFilesScrollNewestOnRow16) {
  std::string disk = "SRC/\n";
  for (int i = 0; i < 12; ++i) disk += "SRC/F" + std::to_string(10 + i) + ".TXT \"x\"\n";
  disk += "DEST/\n";
  OpsRun r(disk);
  enter_marking(r).letter('*').ret();
  pick(r, 'A', 2, 0);
  // The keys end at the key wait: the progress window is still up.
  r.run();
  EXPECT_EQ(r.names("DEST").size(), 12u);
  EXPECT_NE(r.row(16).find("12 F21"), std::string::npos) << r.row(16);
  EXPECT_NE(r.row(7).find(" 3 F12"), std::string::npos) << r.row(7);
  EXPECT_NE(r.row(18).find("コピー先の空き容量は"), std::string::npos) << r.row(18);
  // The free space of the destination, its last digit in column 63.
  const platform::DiskFree f = r.m.disk_free(1);
  const uint32_t free_bytes = uint32_t{f.ax} * f.cx * f.bx;
  std::string field;
  // Free space saturates below 1,000,000,000, so twelve cells over the
  // blanks of the text hold it; the text's last character before them stays.
  for (int col = 52; col <= 63; ++col) field += static_cast<char>(r.m.char_at(18, col) & 0xFF);
  char expect[32];
  std::snprintf(expect, sizeof expect, "%12s", with_commas(free_bytes).c_str());
  EXPECT_NE(r.row(18).find("容量は"), std::string::npos) << r.row(18);
  EXPECT_EQ(field, expect);
}

TEST(FileopsCopy, PickerScreen) {
  OpsRun r(kDisk);
  enter_marking(r).ret().letter('G').letter('A').down(2);
  r.run();  // the keys end in the picker
  EXPECT_NE(r.row(4).find("path = A:\\DEST"), std::string::npos) << r.row(4);
  EXPECT_NE(r.row(23).find("コピー先を選択して下さい."), std::string::npos) << r.row(23);
  EXPECT_EQ(r.m.attr_at(8, 2), r.kx->con.attrs.yellow_reverse);  // bar on line 2, two rows lower
  EXPECT_EQ(r.ps().ScreenMode, state::screen_mode::pick_copy);
}

TEST(FileopsCopy, EscAsksBeforeNextFileNoGoesOn) {
  std::string disk = "SRC/\n";
  for (int i = 0; i < 20; ++i) disk += "SRC/F" + std::to_string(10 + i) + ".TXT \"x\"\n";
  disk += "DEST/\n";
  for (int yes : {1, 0}) {
    OpsRun r(disk);
    r.m.set_work_poll_cost_us(17'730);  // a slow disk, a tick a file: the ESC comes a few files in
    enter_marking(r).letter('*').ret();
    pick(r, 'A', 2, 0);
    r.m.push_key(K(key::esc, 0x1B), 0, 60'000);
    if (!yes) r.right();
    r.ret().any();
    r.run();
    EXPECT_TRUE(r.shown("処理を中止しますか？")) << r.all_messages();
    const std::size_t copied = r.names("DEST").size();
    if (yes) {
      EXPECT_GT(copied, 0u);
      EXPECT_LT(copied, 20u);
    } else {
      EXPECT_EQ(copied, 20u);
    }
  }
}

TEST(FileopsCopy, MoveOfReadOnlyFileKeepsBothAndStops) {
  OpsRun r(
      "SRC/\n"
      "SRC/A.TXT \"aaa\"\n"
      "SRC/R.TXT \"rrr\" attr=R,A\n"
      "SRC/C.TXT \"ccc\"\n"
      "DEST/\n");
  enter_marking(r).ret().ret().ret();
  pick(r, 'A', 2, 1).any().any();
  r.run();
  EXPECT_EQ(r.count_shown("リードオンリーファイルです."), 1) << r.all_messages();
  EXPECT_FALSE(r.exists("SRC/A.TXT"));
  EXPECT_TRUE(r.exists("DEST/A.TXT"));
  EXPECT_TRUE(r.exists("SRC/R.TXT"));
  EXPECT_TRUE(r.exists("DEST/R.TXT"));
  EXPECT_TRUE(r.exists("SRC/C.TXT"));
  EXPECT_FALSE(r.exists("DEST/C.TXT"));
}

TEST(FileopsCopy, MoveTakesFilesOutOfTheList) {
  OpsRun r(kDisk);
  enter_marking(r).down().ret();  // B.TXT
  pick(r, 'A', 2, 1).any();
  r.run();
  EXPECT_EQ(r.names("SRC"), (std::vector<std::string>{"A.TXT", "C.TXT"}));
  EXPECT_EQ(r.text_of("DEST/B.TXT"), "bbb");
  EXPECT_NE(r.row(5).find("A       .TXT"), std::string::npos) << r.row(5);
  EXPECT_NE(r.row(6).find("C       .TXT"), std::string::npos) << r.row(6);
  EXPECT_EQ(r.row(7).find(".TXT"), std::string::npos) << r.row(7);
}

TEST(FileopsCopy, MoveOfEveryFileEndsInTheEmptyDirectoryWait) {
  OpsRun r(kDisk);
  enter_marking(r).letter('*').ret();
  pick(r, 'A', 2, 1).any();
  r.run();
  // The keys end in the wait: its text in the empty list.
  EXPECT_NE(r.row(5).find("該当ファイルがありません."), std::string::npos) << r.row(5);
  EXPECT_EQ(r.names("SRC"), std::vector<std::string>{});
  EXPECT_EQ(r.names("DEST"), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
  EXPECT_EQ(r.ps().ScreenMode, state::screen_mode::files);
}

TEST(FileopsCopy, MarksAfterCopyStayAfterMoveGone) {
  // What the command leaves to the marking loop, seen as it returns.
  for (int choice : {0, 1}) {
    OpsRun r(kDisk);
    uint16_t marks_after = 0xFFFF;
    r.after_install = [&] {
      context::FileCommand inner = r.fs.commands.copy_move;
      r.fs.commands.copy_move = [inner, &marks_after](context::Kx& k, context::FileScreenState& fs) {
        inner(k, fs);
        marks_after = fs.list.view.MarkCount;
      };
    };
    enter_marking(r).ret().ret();
    pick(r, 'A', 2, choice).any();
    r.run();
    EXPECT_EQ(marks_after, choice == 0 ? 2 : 0);
  }
}

TEST(FileopsCopy, CriticalErrorDuringOpenOrCreateEndsQuietly) {
  for (platform::sim::Op op : {platform::sim::Op::open, platform::sim::Op::create}) {
    OpsRun r(kDisk);
    platform::sim::MemDrive& b = r.mount(1, "X/\n");
    if (op == platform::sim::Op::open) {
      r.drive().fail_critical(platform::sim::Op::open, platform::sim::MemDrive::path("SRC/A.TXT"), 2);
    } else {
      b.fail_critical(platform::sim::Op::create, platform::sim::MemDrive::path("X/A.TXT"), 0);
    }
    enter_marking(r).ret().ret();
    pick(r, 'B', 1, 1);
    r.ret();  // 中止 in the critical-error popup
    r.any();
    r.run();
    EXPECT_EQ(r.all_messages().find("ファイル"), std::string::npos) << r.all_messages();
    EXPECT_FALSE(b.exists(platform::sim::MemDrive::path("X/A.TXT")));
    EXPECT_FALSE(b.exists(platform::sim::MemDrive::path("X/B.TXT")));
    EXPECT_TRUE(r.exists("SRC/A.TXT"));
    EXPECT_TRUE(r.exists("SRC/B.TXT"));
    EXPECT_EQ(r.drive().open_files(), 0u);
    EXPECT_EQ(r.ps().CurrentDrive, 0);
  }
}

TEST(FileopsCopy, NetworkDriveRefusingCreate) {
  OpsRun r(kDisk);
  platform::sim::MemDrive& n = r.mount(1, "X/\n", testing::kRemoteIoctl);
  n.deny_access(platform::sim::Op::create, platform::sim::MemDrive::path("X/A.TXT"));
  enter_marking(r).ret();
  pick(r, 'B', 1, 0).any().any();
  r.run();
  EXPECT_TRUE(r.shown("共有資源への書き込みは、拒否されました.")) << r.all_messages();
}

// The rows of the failure table that share one shape: a move of A.TXT and
// B.TXT into DEST, a fault on A.TXT. Each shows its message, ends the loop
// before B.TXT, keeps the source unless it was deleted, and leaves no
// handle open; "移動しました." stands beside A.TXT only once its copy was
// whole.
TEST(FileopsCopy, FailureTableRowsOfAMove) {
  namespace e = dos;
  const auto src = platform::sim::MemDrive::path("SRC/A.TXT");
  const auto dst = platform::sim::MemDrive::path("DEST/A.TXT");
  struct Case {
    const char* what;
    bool network;
    platform::sim::Fault fault;
    std::string_view message;
    bool dest_stays, moved_line;
  };
  const Case cases[] = {
      {"source cannot be opened", false, {platform::sim::Op::open, src, false, -1, e::Error::access_denied},
       "ファイルがオープンできません.", false, false},
      {"write error", false, {platform::sim::Op::write, dst, false, -1, e::Error::write_fault},
       "ファイル書き込み中にエラーが発生しました.", false, false},
      {"time stamp cannot be set", false, {platform::sim::Op::time, dst, false, -1, e::Error::access_denied},
       "ファイル書き込み中にエラーが発生しました.", false, false},
      {"source not deleted, network", true, {platform::sim::Op::remove, src, false, -1, e::Error::access_denied},
       "共有資源への書き込みは、拒否されました.", true, true},
      {"source vanished", false, {platform::sim::Op::remove, src, false, -1, e::Error::file_not_found},
       "指定したファイルが存在しません.", true, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    OpsRun r;
    r.mount(0, kDisk, tc.network ? testing::kRemoteIoctl : testing::kSubstIoctl);
    r.drive().add_fault(tc.fault);
    enter_marking(r).ret().ret();
    pick(r, 'A', 2, 1).any();  // the keys end at the key wait
    r.run();
    EXPECT_EQ(r.count_shown(tc.message), 1) << r.all_messages();
    EXPECT_EQ(r.m.messages.size(), 1u) << r.all_messages();
    EXPECT_TRUE(r.exists("SRC/A.TXT"));
    EXPECT_EQ(r.exists("DEST/A.TXT"), tc.dest_stays);
    EXPECT_TRUE(r.exists("SRC/B.TXT"));
    EXPECT_FALSE(r.exists("DEST/B.TXT"));
    EXPECT_EQ(r.row(7).find("移動しました.") != std::string::npos, tc.moved_line) << r.row(7);
    EXPECT_EQ(r.row(8).find(".TXT"), std::string::npos) << r.row(8);
    EXPECT_EQ(r.drive().open_files(), 0u);
  }
}

// A failed copy leaves no partial file that could pass for a whole one.
TEST(FileopsCopy, ReadErrorMidFileLeavesNoPartialAndKeepsSource) {
  OpsRun r("SRC/\nSRC/BIG.DAT size=200000\nDEST/\n");
  r.drive().add_fault(platform::sim::Fault{platform::sim::Op::read, platform::sim::MemDrive::path("SRC/BIG.DAT"), false, -1,
                                 dos::Error::invalid_data, -1, 1});
  enter_marking(r).ret();
  pick(r, 'A', 2, 1).any().any();
  r.run();
  EXPECT_TRUE(r.shown("ファイル読み込み中にエラーが発生しました.")) << r.all_messages();
  EXPECT_TRUE(r.exists("SRC/BIG.DAT"));
  EXPECT_FALSE(r.exists("DEST/BIG.DAT"));
  EXPECT_EQ(r.drive().open_files(), 0u);
}

TEST(FileopsCopy, EscInPickerOrChoiceChangesNothingAndRestoresDrive) {
  OpsRun r(kDisk);
  r.mount(1, "X/\n");
  enter_marking(r).ret();
  // Each G begins a fresh marking, so A.TXT is marked again before it.
  r.letter('G').letter('B').esc();              // ESC in the picker
  r.ret().letter('G').letter('B').ret().esc();  // ESC at the choice
  r.up().ret().letter('G').esc();               // ESC at the drive selection
  r.run();
  EXPECT_EQ(r.drive(1).names({}), (std::vector<std::string>{"X", "KXINFO.DAT"}));
  EXPECT_EQ(r.ps().CurrentDrive, 0);
  EXPECT_EQ(r.m.current_drive(), 0);
  EXPECT_EQ(r.ps().TreePath.view(), "A:\\SRC");
  EXPECT_EQ(r.ps().ScreenMode, state::screen_mode::mark_copy);
}

TEST(FileopsCopy, MkdirInPickerThenCopyIntoIt) {
  OpsRun r(kDisk);
  enter_marking(r).ret();
  r.letter('G').letter('A').down(2).letter('M').text("NEW").ret();
  r.down().ret().ret().any();
  r.run();
  EXPECT_EQ(r.all_messages(), "");
  EXPECT_EQ(r.text_of("DEST/NEW/A.TXT"), "aaa");
  // Made while picking on the current drive: the destination tree and its
  // file have it, the main tree does not yet.
  EXPECT_EQ(r.tree_lines(), (std::vector<std::string>{"0:SRC", "0:DEST"}));
  const auto info = r.drive().contents(platform::sim::MemDrive::path("KXINFO.DAT"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size(), 3u * 13 + 2);
}

}  // namespace
}  // namespace kx::fileops
