// Start-up, the ways out and the launcher exchange, run as a user would:
// keys pushed, kx run on the simulated machine, rows of the planes read.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "context/child_bracket.h"
#include "context/messages.h"
#include "program/launcher.h"
#include "program/program_test_fixture.h"
#include "program/tree_screen.h"
#include "state/drives.h"
#include "state/launcher_area.h"
#include "state/messages.h"
#include "tree/tree_view.h"

namespace kx::program::testing {

using namespace kx::context;
using namespace kx::state;
namespace {

// Rows compared one by one, so that a failure names the row and shows both.
void expect_rows(const ProgramRun& r, int first, const std::vector<std::string>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int row = first + static_cast<int>(i);
    EXPECT_EQ(r.row(row), rows[i]) << "row " << row;
  }
}

std::string bytes(std::string_view s) { return std::string(s); }

TEST(ProgramStartup, ShowsTheTreeScreenOfTheStartDrive) {
  ProgramRun r(kSmallTree);
  r.run();
  ASSERT_FALSE(r.ended_by_program());
  EXPECT_EQ(r.ps().ScreenMode, screen_mode::tree);
  const std::string bar = "┃                                                ┃                          ┃";
  expect_rows(r, 0, {
      "   ＫＸ     LAN･SUBST Support File Utility  V1.0e kx rebuilt for Linux terminals",
      "┏━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┓",
      "┃path = A:\\                                                                  ┃",
      "┣━━━━━━━━━━━━━━━━━━━━━━━━┳━━━━━━━━━━━━━┫",
      "┃ \\                                              ┃README.TXT    KX.EXE      ┃",
      "┃ ├──DOC                                         ┃                          ┃",
      "┃ │  ├──MEMO                                     ┃                          ┃",
      "┃ │  └──OLD                                      ┃                          ┃",
      "┃ └──GAMES                                       ┃                          ┃",
      bar, bar, bar, bar, bar, bar, bar, bar, bar, bar, bar, bar,
      "┣━━━━━━━━━━━━━━━━━━━━━━━━┻━━━━━━━━━━━━━┫",
      "┃ C:copy  D:delete  M:makedir  R:rename  F:find  S:shell  U:utility  P:pack  ┃",
      "┃ L:drive  RET:file mode  ESC:end  W:reserch  HELP  logon[  not logon     ]  ┃",
      "┗━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┛",
  });
  EXPECT_EQ(r.bar_row(), 4);
  // Start-up leaves the program working from the root of the drive.
  EXPECT_EQ(r.cwd(0), "A:\\");
  EXPECT_EQ(r.ps().DriveList[0], 'A');
  EXPECT_EQ(r.ps().DriveList[1], 0xFF);
  EXPECT_FALSE(r.m.cursor_visible());
  EXPECT_FALSE(r.m.fkey_line_on());
}

// The drive argument is " X:" exactly; drives A and B exist, A is current.
TEST(ProgramStartup, DriveArgument) {
  struct Case {
    std::string tail;
    uint8_t drive;          // CurrentDrive afterwards
    bool selection_window;  // the start fell back to the drive selection
  };
  const Case cases[] = {
      {" b:", 1, false},   {" B:", 1, false}, {" a:", 0, false},
      {" b: ", 0, false},  // length 4
      {"bb:", 0, false},   // no leading space
      {" @:", 0, false},   // low five bits zero
      {" `:", 0, false},   // the same in lower case
      {" c:", 0, true},    // no such drive: back to the start drive, and the window
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("tail \"" + c.tail + "\"");
    ProgramRun r(kSmallTree);
    r.mount(1, "BDIR/\n");
    r.run(c.tail);
    ASSERT_FALSE(r.ended_by_program());
    EXPECT_EQ(r.ps().CurrentDrive, c.drive);
    EXPECT_EQ(r.m.current_drive(), c.drive);
    if (c.selection_window) {
      EXPECT_EQ(r.ps().ScreenMode, screen_mode::startup);
      EXPECT_NE(r.row(6).find("ドライブ選択"), std::string::npos) << r.row(6);
      EXPECT_EQ(r.ps().RootPath.str(), "A:\\");
    } else {
      EXPECT_EQ(r.ps().ScreenMode, screen_mode::tree);
      EXPECT_EQ(r.row(2).substr(0, 13), c.drive == 1 ? "┃path = B:\\" : "┃path = A:\\");
    }
  }
}

// A start drive whose root cannot be entered: the alert, then the drive
// selection.
TEST(ProgramStartup, StartDriveWhoseRootCannotBeEntered) {
  {
    ProgramRun r(kSmallTree);
    r.mount(1, "BDIR/\n").deny_access(platform::sim::Op::stat, {});
    r.run(" b:");
    EXPECT_NE(r.m.screen_text().find("ドライブの指定が違います."), std::string::npos) << r.m.screen_text();
  }
  ProgramRun r(kSmallTree);
  r.mount(1, "BDIR/\n").deny_access(platform::sim::Op::stat, {});
  r.keys({C('x')});
  r.run(" b:");
  EXPECT_EQ(r.m.screen_text().find("ドライブの指定が違います."), std::string::npos);
  EXPECT_NE(r.row(6).find("ドライブ選択"), std::string::npos) << r.row(6);
  EXPECT_EQ(r.ps().ScreenMode, screen_mode::startup);
  EXPECT_EQ(r.ps().ChdirFailed, 0);
}

// After a start on a drive that does not exist: cancelling the selection
// opens the exit dialog; its 中止 reopens the selection; 移動 quits, since no
// tree was shown.
TEST(ProgramStartup, CancelledSelectionAtStartLeadsToTheExitDialog) {
  {
    ProgramRun r(kSmallTree);
    r.keys({K(key::esc)});
    r.run(" c:");
    EXPECT_NE(r.row(11).find("プログラムを終了します."), std::string::npos) << r.row(11);
    EXPECT_NE(r.row(13).find("終了　　中止　　移動"), std::string::npos) << r.row(13);
  }
  {
    ProgramRun r(kSmallTree);
    r.keys({K(key::esc), K(key::right), K(key::ret)});
    r.run(" c:");
    ASSERT_FALSE(r.ended_by_program());
    EXPECT_EQ(r.row(11).find("プログラム"), std::string::npos) << r.row(11);
    EXPECT_NE(r.row(6).find("ドライブ選択"), std::string::npos) << r.row(6);
  }
  {
    ProgramRun r(kSmallTree);
    r.keys({K(key::esc), K(key::right), K(key::ret), K(key::ret)});
    r.run(" c:");
    ASSERT_FALSE(r.ended_by_program());
    EXPECT_EQ(r.ps().ScreenMode, screen_mode::tree);
    EXPECT_EQ(r.row(5), "┃ ├──DOC                                         ┃                          ┃");
  }
  {
    ProgramRun r(kSmallTree);
    r.launcher(1);
    r.keys({K(key::esc), K(key::right), K(key::right), K(key::ret)});
    EXPECT_EQ(r.run(" c:"), 0);
    ASSERT_TRUE(r.ended_by_program());
    EXPECT_EQ(r.ps().ExitResult, exit_result::quit);
    EXPECT_EQ(r.launcher_result(), 0xFF);
  }
}

// 終了 and 移動, with and without the launcher. The shell started kx in
// A:\GAMES; the user moves the cursor to DOC first.
TEST(ProgramStartup, QuitAndMove) {
  struct Case {
    const char* name;
    int launcher;  // -1 none, -2 unsigned area, else the mode byte
    bool move;
    uint8_t result;       // ExitResult
    int result_byte;      // byte 180h afterwards, -1 without an area
    const char* cwd;      // DOS directory of A: at the end
  };
  const Case cases[] = {
      {"quit, no launcher", -1, false, 0xFF, -1, "A:\\GAMES"},
      {"move, no launcher", -1, true, 0x01, -1, "A:\\DOC"},
      {"quit, launcher", 1, false, 0xFF, 0xFF, "A:\\GAMES"},
      {"move, launcher", 1, true, 0x01, 0x01, "A:\\DOC"},
      {"quit, launcher mode 0", 0, false, 0xFF, 0x00, "A:\\GAMES"},
      {"move, area without signature", -2, true, 0x01, 0x01, "A:\\DOC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun r(kSmallTree);
    r.m.set_drive_cwd(0, {"GAMES"});
    if (c.launcher == -2) {
      r.m.enable_launcher_area();
      r.m.parent_memory()[kLauncherModeAt] = 1;
    } else if (c.launcher >= 0) {
      r.launcher(static_cast<uint8_t>(c.launcher));
    }
    r.keys({K(key::down), K(key::esc)});
    if (c.move) r.keys({K(key::right), K(key::right)});
    r.keys({K(key::ret)});
    EXPECT_EQ(r.run(), 0);
    ASSERT_TRUE(r.ended_by_program());
    EXPECT_EQ(r.ps().ExitResult, c.result);
    if (c.result_byte >= 0) EXPECT_EQ(r.launcher_result(), c.result_byte);
    else EXPECT_TRUE(r.m.parent_memory().empty());
    EXPECT_EQ(r.m.current_drive(), 0);
    EXPECT_EQ(r.cwd(0), c.cwd);
    // The console is handed back (cursor shown on the terminal) and every
    // block returned.
    EXPECT_NE(r.m.terminal_log.find("\x1b[>5l"), std::string::npos);
    EXPECT_EQ(r.kx->files.Table1Segment, 0);
    EXPECT_EQ(r.kx->mem.copy_buffer, 0);
    EXPECT_FALSE(r.m.crit_handler());
  }
}

// After L changed to drive B: 終了 goes back to the start drive and
// directory and gives B its directory back; 移動 leaves B current in the
// tree cursor's directory and A as the program found it.
TEST(ProgramStartup, WaysOutAfterADriveChange) {
  for (bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "quit");
    ProgramRun r(kSmallTree);
    r.mount(1, "BDIR/\nOTHER/\n");
    r.m.set_drive_cwd(0, {"GAMES"});
    r.m.set_drive_cwd(1, {"OTHER"});
    r.keys({C('l'), K(key::down), K(key::ret), K(key::down), K(key::esc)});
    if (move) r.keys({K(key::right), K(key::right)});
    r.keys({K(key::ret)});
    r.run();
    ASSERT_TRUE(r.ended_by_program());
    if (move) {
      EXPECT_EQ(r.m.current_drive(), 1);
      EXPECT_EQ(r.cwd(1), "B:\\BDIR");
    } else {
      EXPECT_EQ(r.m.current_drive(), 0);
      EXPECT_EQ(r.cwd(1), "B:\\OTHER");
    }
    EXPECT_EQ(r.cwd(0), "A:\\GAMES");
  }
}

// The start drive's directory cannot be read at start (a critical error,
// answered 中止): StartDir becomes that drive's root, so that 終了 changes
// no other drive's directory.
TEST(ProgramStartup, StartDirectoryUnreadable) {
  ProgramRun r(kSmallTree);
  r.mount(1, "BDIR/\n").fail_critical(platform::sim::Op::probe, {}, 2, 1);
  r.m.set_drive_cwd(0, {"GAMES"});
  (void)r.m.select_drive(1);
  // 中止 in the popup; the flag it leaves opens the drive selection, whose
  // bar is on B; then 終了.
  r.keys({K(key::ret), K(key::ret), K(key::esc), K(key::ret)});
  r.run();
  ASSERT_TRUE(r.ended_by_program());
  EXPECT_EQ(r.ps().StartDir.str(), "B:\\");
  EXPECT_EQ(r.m.current_drive(), 1);
  EXPECT_EQ(r.cwd(0), "A:\\GAMES");
}

// A failed allocation at start-up: the message through DOS, result 09h for
// the launcher, return code 0, no hooks.
TEST(ProgramStartup, MemoryFailureAtStart) {
  // The five requests in order: two file tables, alert and dialog areas,
  // the copy buffer (whose failure is met by taking the largest block left).
  for (int failing = 0; failing < 5; ++failing) {
    SCOPED_TRACE("request " + std::to_string(failing));
    ProgramRun r(kSmallTree);
    r.launcher(1);
    r.m.fail_allocation_after(failing);
    EXPECT_EQ(r.run(), 0);
    if (failing == 4) {
      ASSERT_FALSE(r.ended_by_program());
      EXPECT_NE(r.kx->mem.copy_buffer, 0);
      EXPECT_GT(r.kx->mem.copy_paragraphs, 51200 / 16 + 1);
      EXPECT_EQ(r.ps().ScreenMode, screen_mode::tree);
      continue;
    }
    ASSERT_TRUE(r.ended_by_program());
    EXPECT_EQ(r.ps().ExitResult, exit_result::memory);
    EXPECT_EQ(r.launcher_result(), 0x09);
    EXPECT_EQ(r.m.terminal_log, bytes(state::msg::kOutOfMemory));
    EXPECT_FALSE(r.m.crit_handler());
  }
}

TEST(ProgramStartup, MemoryTooSmallForTheCopyBuffer) {
  ProgramRun r(kSmallTree);
  // Room for the tables and save areas and 100 paragraphs more.
  const uint32_t needed = 2 * (43050 / 16 + 1) + (1200 / 16 + 1) + (4480 / 16 + 1);
  r.m.set_arena_paragraphs(needed + 100);
  r.run();
  ASSERT_FALSE(r.ended_by_program());
  EXPECT_EQ(r.kx->mem.copy_paragraphs, 100);
}

TEST(ProgramStartup, EnvironmentAndTails) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    const char* shell;
    uint8_t shell_known;
    const char* editor;  // EditorCommand, "" when unknown
  };
  const std::string long_comspec = "COMSPEC=A:\\" + std::string(29, 'X');  // 32 characters
  const std::string editor69 = std::string(69, 'E');
  const Case cases[] = {
      {"no COMSPEC: EDITOR ignored", {"EDITOR=VI", "PATH=A:\\"}, "COMMAND.COM", 0, ""},
      {"COMSPEC and EDITOR", {"COMSPEC=B:\\SH.COM", "EDITOR=VI -n"}, "B:\\SH.COM", 1, "VI -n "},
      {"COMSPEC without EDITOR", {"COMSPEC=B:\\SH.COM"}, "B:\\SH.COM", 1, ""},
      {"COMSPEC too long is not taken", {long_comspec, "EDITOR=VI"}, "COMMAND.COM", 0, ""},
      {"EDITOR of 69 characters", {"COMSPEC=A:\\C.COM", "EDITOR=" + editor69}, "A:\\C.COM", 1,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun r(kSmallTree);
    r.m.set_environment(c.env);
    r.run();
    const ProgramState& ps = r.ps();
    EXPECT_EQ(ps.ShellPath.str(), c.shell);
    EXPECT_EQ(ps.ShellKnown, c.shell_known);
    if (c.shell_known) {
      EXPECT_EQ(std::string(ps.SystemDrivePrefix.data(), 3), std::string(c.shell, 3));
    }
    const std::string editor = c.editor ? c.editor : editor69 + " ";
    EXPECT_EQ(ps.EditorKnown, editor.empty() ? 0 : 1);
    if (!editor.empty()) {
      EXPECT_EQ(ps.EditorCommand.str(), editor);
      EXPECT_EQ(ps.EditorNameAt, editor.size());
    }
  }
  // The tails of the shipped settings: " /C MIEL.COM ", a 12-character
  // field, CR; " /C LHA.EXE " and the archive command's place.
  ProgramRun r(kSmallTree);
  r.run();
  const CommandTail& pager = r.ps().PagerTail;
  EXPECT_EQ(pager.length(), 16 + 9);
  EXPECT_EQ(pager.text(), " /C MIEL.COM             ");
  EXPECT_EQ(pager.field, 14u);
  EXPECT_EQ(pager.bytes[pager.field + 12], 0x0D);
  const CommandTail& arc = r.ps().ArchiverTail;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(arc.bytes.data() + 1), arc.field - 1), " /C LHA.EXE ");
}

// ---------------------------------------------------------------- launcher

// A tree of 40 directories; the user pages and moves so that both the
// scroll and the cursor row are away from the root.
constexpr int kNavDirs = 40;
void navigate(ProgramRun& r) {
  r.keys({K(key::roll_up), K(key::roll_up), K(key::down), K(key::down), K(key::down)});
}

struct LauncherRound {
  std::vector<uint8_t> area;  // the exchange area after the first run
  std::string screen;         // the screen of a run that navigated alone
};

LauncherRound first_round() {
  LauncherRound out;
  {
    ProgramRun r(many_dirs(kNavDirs));
    r.m.set_drive_cwd(0, {"D005"});
    navigate(r);
    r.run();
    out.screen = r.m.screen_text();
  }
  ProgramRun r(many_dirs(kNavDirs));
  r.m.set_drive_cwd(0, {"D005"});
  r.launcher(1);
  navigate(r);
  r.keys({C('s')});
  EXPECT_EQ(r.run(), 0);
  EXPECT_TRUE(r.ended_by_program());
  EXPECT_EQ(r.ps().ExitResult, exit_result::launcher_shell);
  EXPECT_EQ(r.launcher_result(), 0x02);
  // The shell is to start in the tree cursor's directory (line 13: D012).
  EXPECT_EQ(r.cwd(0), "A:\\D012");
  // The title line is painted for the launcher's shell.
  EXPECT_EQ(r.row(0), "   ＫＸ     LAN･SUBST Support File Utility  V1.0e kx rebuilt for Linux terminals");
  auto area = r.m.parent_memory();
  const uint16_t length = static_cast<uint16_t>(area[kLauncherLengthAt] | (area[kLauncherLengthAt + 1] << 8));
  EXPECT_EQ(length, 156 + 13 * kNavDirs + 2);
  const uint8_t* s = area.data() + kLauncherStateAt;
  EXPECT_EQ(s[2] | (s[3] << 8), kNavDirs);  // TreeCount
  EXPECT_EQ(s[4] | (s[5] << 8), 10);        // TreeTop
  EXPECT_EQ(s[6] | (s[7] << 8), 3);         // TreeRow
  EXPECT_EQ(s[10] | (s[11] << 8), 7);       // the bar's screen row
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s + 15)), "A:\\D005");  // DriveDir
  EXPECT_EQ(s[85], 0);                                                        // StartDrive
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s + 86)), "A:\\D005");  // StartDir
  EXPECT_EQ(std::memcmp(s + 156, r.kx->tree.main.bytes.data(), 13 * kNavDirs + 2), 0);
  out.area.assign(area.begin(), area.end());
  return out;
}

// The second start by the launcher, with mode 2, on a machine whose shell
// left the directory D012 current. KXINFO.DAT holds an empty tree: with a
// restore it must not be read.
struct SecondRun : ProgramRun {
  explicit SecondRun(const std::vector<uint8_t>& area) : ProgramRun(many_dirs(kNavDirs)) {
    drive(0).add_file({"KXINFO.DAT"}, {0xFF, 0xFF});
    m.set_drive_cwd(0, {"D012"});
    m.enable_launcher_area(area.size());
    std::copy(area.begin(), area.end(), m.parent_memory().begin());
    m.parent_memory()[kLauncherModeAt] = 2;
  }
};

TEST(ProgramLauncher, ModeTwoRestoresTreeCursorAndScroll) {
  LauncherRound first = first_round();
  SecondRun r(first.area);
  r.keys({});
  r.run();
  ASSERT_FALSE(r.ended_by_program());
  EXPECT_EQ(r.ps().LaunchMode, 1);
  EXPECT_EQ(r.kx->con.dc.views.tree_top, 10);
  EXPECT_EQ(r.kx->con.dc.views.tree_row, 3);
  EXPECT_EQ(r.bar_row(), 7);
  EXPECT_EQ(r.ps().TreePath.str(), "A:\\D012");
  EXPECT_EQ(r.m.screen_text(), first.screen);
  // StartDir came back with the state: 終了 returns to where the first run began.
  try {
    leave_program(*r.kx, Leave::quit);
  } catch (const platform::sim::RunEnded&) {
  }
  EXPECT_EQ(r.cwd(0), "A:\\D005");
}

// Damaged saved states are refused: the drive is entered as without the
// launcher (here from KXINFO.DAT), the cursor on the root.
TEST(ProgramLauncher, DamagedSavedStateIsRefused) {
  const LauncherRound first = first_round();
  using Damage = std::function<void(std::vector<uint8_t>&)>;
  auto put16 = [](std::vector<uint8_t>& a, std::size_t at, uint16_t v) {
    a[at] = static_cast<uint8_t>(v);
    a[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  const std::size_t s = kLauncherStateAt;
  const std::vector<std::pair<const char*, Damage>> cases = {
      {"length one short", [&](auto& a) { put16(a, kLauncherLengthAt, static_cast<uint16_t>(156 + 13 * kNavDirs + 1)); }},
      {"TreeBytes not 13n+2", [&](auto& a) {
         put16(a, s + 12, 13 * kNavDirs + 3);
         put16(a, kLauncherLengthAt, 156 + 13 * kNavDirs + 3);
       }},
      {"TreeRow past the window", [&](auto& a) { put16(a, s + 6, 17); put16(a, s + 10, 21); }},
      {"cursor line past the tree", [&](auto& a) { put16(a, s + 4, kNavDirs - 1); }},
      {"bar row not the cursor row", [&](auto& a) { put16(a, s + 10, 4); }},
      {"TreeShift past 51", [&](auto& a) { put16(a, s + 8, 52); }},
      {"TreeCount disagrees", [&](auto& a) { put16(a, s + 2, kNavDirs + 1); }},
      {"a record named ..", [&](auto& a) { std::memcpy(&a[s + 156 + 1], "..          ", 12); }},
      {"a depth jump", [&](auto& a) { a[s + 156 + 13] = 2; }},
      {"no end marker", [&](auto& a) { a[s + 156 + 13 * kNavDirs + 1] = 0; }},
      {"DriveDir on another drive", [&](auto& a) { std::memcpy(&a[s + 15], "B:\\D005", 8); }},
      {"DriveDir climbing out", [&](auto& a) { std::memcpy(&a[s + 15], "A:\\..\\ETC", 10); }},
      {"DriveDir with a trailing \\", [&](auto& a) { std::memcpy(&a[s + 15], "A:\\D005\\", 9); }},
      {"StartDir with an empty name", [&](auto& a) { std::memcpy(&a[s + 86], "A:\\\\D012", 9); }},
      {"StartDir without its NUL", [&](auto& a) { std::fill_n(&a[s + 86], 70, uint8_t{'X'}); }},
      {"StartDrive not a drive", [&](auto& a) { a[s + 85] = 30; }},
  };
  for (const auto& [name, damage] : cases) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> area = first.area;
    damage(area);
    SecondRun r(area);
    r.run();
    ASSERT_FALSE(r.ended_by_program());
    EXPECT_EQ(r.ps().LaunchMode, 1);
    EXPECT_EQ(r.ps().TreePath.str(), "A:\\");
    EXPECT_EQ(r.bar_row(), 4);
    EXPECT_EQ(r.kx->tree.main.TreeCount, 0) << "the tree of KXINFO.DAT";
    EXPECT_EQ(r.ps().StartDir.str(), "A:\\D012");
  }
}

// ---------------------------------------------------------------- shell

TEST(ProgramShell, ShellWithoutLauncherComesBackToTheSameScreen) {
  std::string before;
  {
    ProgramRun r(kSmallTree);
    r.keys({K(key::down)});
    r.run();
    before = r.m.screen_text();
  }
  ProgramRun r(kSmallTree);
  r.m.set_environment({"COMSPEC=A:\\COMMAND.COM"});
  std::array<uint8_t, 16> f10{};
  f10[0] = 0xFE;
  std::memcpy(f10.data() + 1, "USER ", 5);
  r.m.set_fkey(10, f10);
  bool checked = false;
  r.m.on_exec = [&](const platform::sim::ExecRecord& rec) {
    checked = true;
    EXPECT_EQ(rec.program, "A:\\COMMAND.COM");
    EXPECT_EQ(rec.tail, (std::vector<uint8_t>{0x00, 0x0D}));
    const auto def = r.m.get_fkey(10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(def.data()), 11), "\xFE KX  EXIT\r");
    const auto psp = r.m.own_psp();
    EXPECT_EQ(psp[0x80], 0x0B);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(psp.data() + 0x81), 11), " kx.exe 1.0");
    EXPECT_FALSE(r.m.crit_handler()) << "hooks removed for the child";
    EXPECT_EQ(r.kx->files.Table1Segment, 0) << "blocks freed for the child";
    EXPECT_TRUE(r.m.cursor_visible());
    EXPECT_EQ(r.cwd(0), "A:\\DOC") << "the child runs in the tree cursor's directory";
    // What the user does in the shell shows in the preview afterwards.
    EXPECT_TRUE(r.drive(0).add_file({"DOC", "NEW.TXT"}, {}));
  };
  r.keys({K(key::down), C('s')});
  r.run();
  ASSERT_FALSE(r.ended_by_program());
  ASSERT_TRUE(checked);
  EXPECT_EQ(r.m.get_fkey(10), f10);
  EXPECT_NE(r.kx->files.Table1Segment, 0);
  EXPECT_TRUE(r.m.crit_handler());
  EXPECT_EQ(r.cwd(0), "A:\\");
  EXPECT_EQ(r.cells(4, 52, 7), "NEW.TXT");
  // Apart from the new file, the screen is as it was.
  r.drive(0).remove({"DOC", "NEW.TXT"}).ok();
  std::string after = r.m.screen_text();
  EXPECT_NE(after, before);
  const std::size_t at = after.find("NEW.TXT");
  ASSERT_NE(at, std::string::npos);
  after.replace(at, 7, "       ");
  EXPECT_EQ(after, before);
}

TEST(ProgramShell, ExecuteFailureShowsTheMessageAndComesBack) {
  ProgramRun r(kSmallTree);
  r.m.exec_results.push_back(dos::Error::insufficient_memory);
  // The key comes after the long delay, which discards what was typed before.
  r.keys({C('s')});
  r.key(C('x'), 0, 3'000'000);
  r.run();
  ASSERT_FALSE(r.ended_by_program());
  EXPECT_NE(r.m.terminal_log.find(bytes(context::msg::kShellExecFailed)), std::string::npos);
  EXPECT_EQ(r.m.keys_left(), 0u) << "a key was waited for";
  EXPECT_EQ(r.ps().ScreenMode, screen_mode::tree);
  EXPECT_EQ(r.row(5), "┃ ├──DOC                                         ┃                          ┃");
  EXPECT_NE(r.kx->files.Table1Segment, 0);
}

// S when the directory under the cursor is gone: only a critical error
// cancels the key, so the shell still starts, from the root, and the
// preview read afterwards reports the directory missing. Under a launcher
// the hand-over happens the same way.
TEST(ProgramShell, ShellStillStartsWhenTheCursorDirectoryIsGone) {
  for (bool launched : {false, true}) {
    SCOPED_TRACE(launched ? "launcher" : "no launcher");
    ProgramRun r(kSmallTree);
    if (launched) r.launcher(1);
    r.m.set_environment({"COMSPEC=A:\\COMMAND.COM"});
    std::string child_dir;
    r.m.on_exec = [&](const platform::sim::ExecRecord&) { child_dir = r.cwd(0); };
    r.keys({K(key::down)});
    r.run();
    ASSERT_EQ(r.ps().TreePath.str(), "A:\\DOC");
    ASSERT_TRUE(r.drive(0).rmdir({"DOC", "MEMO"}).ok());
    ASSERT_TRUE(r.drive(0).rmdir({"DOC", "OLD"}).ok());
    ASSERT_TRUE(r.drive(0).rmdir({"DOC"}).ok());
    r.end.reset();
    r.keys({C('x')});  // closes the message
    try {
      shell_key(*r.kx);
    } catch (const platform::sim::RunEnded& e) {
      r.end = e;
    }
    if (launched) {
      ASSERT_TRUE(r.ended_by_program());
      EXPECT_EQ(r.launcher_result(), exit_result::launcher_shell);
      EXPECT_EQ(r.cwd(0), "A:\\");
      continue;
    }
    ASSERT_FALSE(r.end.has_value());
    EXPECT_EQ(child_dir, "A:\\");
    EXPECT_EQ(r.ps().ChdirFailed, 0);
    EXPECT_EQ(r.m.keys_left(), 0u) << "the missing directory was reported";
  }
}

// ---------------------------------------------------------------- child bracket

// A started kx whose run stopped in the tree screen, for the bracket calls.
struct Started : ProgramRun {
  explicit Started(bool launched = false) : ProgramRun(kSmallTree) {
    if (launched) launcher(1);
    keys({K(key::down)});
    run();
  }
};

TEST(ProgramChildBracket, SuspendAndTakeTheBlocksAgain) {
  for (uint8_t keep : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(keep ? "file table kept" : "every block freed");
    Started r;
    Kx& k = *r.kx;
    k.ps.KeepFileTable = keep;
    const uint16_t table1 = k.files.Table1Segment;
    ASSERT_TRUE(suspend_for_child(k));
    EXPECT_EQ(r.cwd(0), "A:\\DOC") << "the child's directory";
    EXPECT_FALSE(r.m.crit_handler());
    EXPECT_EQ(k.mem.copy_buffer, 0);
    EXPECT_EQ(k.files.Table2Segment, 0);
    EXPECT_EQ(k.files.Table1Segment, keep ? table1 : 0);
    EXPECT_TRUE(k.con.full.holding) << "the screen is saved";
    reallocate_after_child(k);
    EXPECT_NE(k.files.Table1Segment, 0);
    EXPECT_NE(k.files.Table2Segment, 0);
    EXPECT_NE(k.mem.copy_buffer, 0);
    if (keep) {
      EXPECT_EQ(k.files.Table1Segment, table1);
    }
  }
}

TEST(ProgramChildBracket, SuspendStopsWhenTheDirectoryIsGone) {
  Started r;
  Kx& k = *r.kx;
  ASSERT_TRUE(r.drive(0).rmdir({"DOC", "MEMO"}).ok());
  ASSERT_TRUE(r.drive(0).rmdir({"DOC", "OLD"}).ok());
  ASSERT_TRUE(r.drive(0).rmdir({"DOC"}).ok());
  EXPECT_FALSE(suspend_for_child(k));
  EXPECT_EQ(k.ps.ChdirFailed, 0xFF);
  EXPECT_TRUE(r.m.crit_handler()) << "nothing was handed over";
  EXPECT_NE(k.files.Table1Segment, 0);
}

// Blocks that cannot be had again after a child, or that MS-DOS refuses to
// free: the program ends with 09h and return code 0.
TEST(ProgramChildBracket, MemoryFailuresAroundAChild) {
  {
    Started r(true);
    Kx& k = *r.kx;
    ASSERT_TRUE(suspend_for_child(k));
    r.m.fail_allocation_after(0);
    try {
      reallocate_after_child(k);
      ADD_FAILURE() << "the program went on without its blocks";
    } catch (const platform::sim::RunEnded& e) {
      EXPECT_EQ(e.code, 0);
    }
    EXPECT_EQ(k.ps.ExitResult, exit_result::memory);
    EXPECT_EQ(r.launcher_result(), 0x09);
  }
  {
    Started r;
    Kx& k = *r.kx;
    k.mem.dialog = 0x1234;  // not a block MS-DOS gave
    try {
      leave_program(k, Leave::quit);
    } catch (const platform::sim::RunEnded& e) {
      EXPECT_EQ(e.code, 0);
    }
    EXPECT_EQ(k.ps.ExitResult, exit_result::memory);
    EXPECT_NE(r.m.terminal_log.find(bytes(state::msg::kAllocError)), std::string::npos);
  }
}

}  // namespace
}  // namespace kx::program::testing
