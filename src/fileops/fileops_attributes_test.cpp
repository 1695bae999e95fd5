// The attribute and time-stamp editor, driven with keys on the simulated
// machine.
#include <gtest/gtest.h>

#include "fileops/fileops_test_fixture.h"

namespace kx::fileops {
namespace {

using testing::OpsRun;

// File screen of DIR: F.TXT (plain), R.TXT (read-only), L.TXT (2085).
constexpr std::string_view kDisk =
    "DIR/\n"
    "DIR/F.TXT \"f\" attr=A date=1996-05-04 time=09:05:08\n"
    "DIR/R.TXT \"r\" attr=R,A date=1996-05-04 time=09:05:08\n"
    "DIR/L.TXT \"l\" attr=A,H date=2085-01-02 time=10:00:00\n";

// Into the file screen, down to the n-th file, and open the form.
OpsRun& form(OpsRun& r, int file) { return r.down().ret().down(file).letter('A'); }

dos::DirEntry entry(OpsRun& r, std::string_view name) {
  auto e = r.entry(std::string("DIR/") + std::string(name));
  EXPECT_TRUE(e);
  return e ? *e : dos::DirEntry{};
}

TEST(FileopsAttributes, UnchangedApplyWritesBackTheSame) {
  OpsRun r(kDisk);
  form(r, 0).letter('G');
  r.down(2).letter('A').letter('G');  // L.TXT, from F.TXT
  r.run();
  const dos::DirEntry f = entry(r, "F.TXT");
  EXPECT_EQ(f.date, dos::pack_date(1996, 5, 4));
  // The hour is shown as " 9" and reads as 9.
  EXPECT_EQ(f.time, dos::pack_time(9, 5, 8));
  EXPECT_EQ(f.attr, dos::attr::archive);
  // Shown with the year 85, so it comes back as 1985.
  const dos::DirEntry l = entry(r, "L.TXT");
  EXPECT_EQ(l.date, dos::pack_date(1985, 1, 2));
  EXPECT_EQ(l.attr, dos::attr::archive | dos::attr::hidden);
  EXPECT_EQ(r.all_messages(), "");
  EXPECT_EQ(r.drive().open_files(), 0u);
}

TEST(FileopsAttributes, YearsAndDaysAsTyped) {
  struct Case {
    std::string_view digits;
    uint16_t date;
  };
  const Case cases[] = {
      {"790101", dos::pack_date(2079, 1, 1)},
      {"800101", dos::pack_date(1980, 1, 1)},
      {"960231", dos::pack_date(1996, 2, 31)},  // not checked against the month
  };
  for (const Case& tc : cases) {
    OpsRun r(kDisk);
    form(r, 0).text(tc.digits).letter('G');
    r.run();
    EXPECT_EQ(entry(r, "F.TXT").date, tc.date) << tc.digits;
    EXPECT_EQ(r.all_messages(), "");
  }
}

TEST(FileopsAttributes, BadDateOrTimeChangesNothing) {
  struct Case {
    std::string_view date_digits, time_digits, message;
  };
  const Case cases[] = {
      {"961301", "", "日付の設定が間違っています."},
      {"960100", "", "日付の設定が間違っています."},
      {"", "120061", "時間の設定が間違っています."},
      {"", "240000", "時間の設定が間違っています."},
      {"", "126000", "時間の設定が間違っています."},
  };
  for (const Case& tc : cases) {
    OpsRun r(kDisk);
    form(r, 0).text(tc.date_digits);
    if (!tc.time_digits.empty()) r.ret().text(tc.time_digits);
    r.letter('G').any();
    r.run();
    EXPECT_TRUE(r.shown(tc.message)) << tc.date_digits << tc.time_digits << r.all_messages();
    const dos::DirEntry f = entry(r, "F.TXT");
    EXPECT_EQ(f.date, dos::pack_date(1996, 5, 4));
    EXPECT_EQ(f.time, dos::pack_time(9, 5, 8));
  }
}

TEST(FileopsAttributes, OddSecondsAndIgnoredKeys) {
  OpsRun r(kDisk);
  // Time row: 23:45:59, with a letter typed in between that is ignored.
  form(r, 0).ret().text("23X4559").letter('G');
  r.run();
  EXPECT_EQ(entry(r, "F.TXT").time, dos::pack_time(23, 45, 58));
}

TEST(FileopsAttributes, ReadOnlyOnPlainFileWithNewTime) {
  OpsRun r(kDisk);
  // New time, then down to the read-only switch, ON.
  form(r, 0).ret().text("111111").ret().left().letter('G');
  r.run();
  const dos::DirEntry f = entry(r, "F.TXT");
  EXPECT_EQ(f.attr, dos::attr::read_only | dos::attr::archive);
  EXPECT_EQ(f.time, dos::pack_time(11, 11, 10));
}

TEST(FileopsAttributes, TimeOfReadOnlyFileAndSwitchesOff) {
  OpsRun r(kDisk);
  form(r, 1).ret().text("080000").letter('G');
  // The same file again: archive OFF, read-only stays.
  r.letter('A').ret().ret().down(3).right().letter('G');
  r.run();
  const dos::DirEntry f = entry(r, "R.TXT");
  EXPECT_EQ(f.time, dos::pack_time(8, 0, 0));
  EXPECT_EQ(f.attr, dos::attr::read_only);
  EXPECT_EQ(r.all_messages(), "");
  // The list shows the new time at once.
  EXPECT_NE(r.row(6).find(" 8:00:00  R"), std::string::npos) << r.row(6);
}

TEST(FileopsAttributes, EscAfterChangesLeavesFileUntouched) {
  OpsRun r(kDisk);
  form(r, 0).text("0101").ret().text("0000").ret().left().down().left().esc();
  r.run();
  const dos::DirEntry f = entry(r, "F.TXT");
  EXPECT_EQ(f.date, dos::pack_date(1996, 5, 4));
  EXPECT_EQ(f.time, dos::pack_time(9, 5, 8));
  EXPECT_EQ(f.attr, dos::attr::archive);
}

TEST(FileopsAttributes, NetworkDriveRefusalShown) {
  OpsRun r;
  sim::MemDrive& d = r.mount(0, kDisk, testing::kRemoteIoctl);
  d.deny_access(sim::Op::time, sim::MemDrive::path("DIR/F.TXT"));
  form(r, 0).letter('G').any();
  r.run();
  EXPECT_TRUE(r.shown("共有資源へのアクセスは、拒否されました.")) << r.all_messages();
  EXPECT_EQ(d.open_files(), 0u);
}

}  // namespace
}  // namespace kx::fileops
