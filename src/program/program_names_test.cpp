// What the rows stand for: the machine's name panel set from the tree and
// the file list as they move, and the real-name window of the file
// screen's I key, run on the simulated machine (whose 8.3 names are the
// real ones).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "context/file_screen_state.h"
#include "context/kx.h"
#include "context/names.h"
#include "platform/sim/drive_description.h"
#include "platform/sim/sim_machine.h"
#include "program/install.h"
#include "program/startup.h"

namespace kx::program {
namespace {

namespace key = platform::sim::key;
using platform::sim::C;
using platform::sim::K;

constexpr std::string_view kDrive =
    "DOC/\n"
    "DOC/A.TXT\n"
    "DOC/B.TXT\n"
    "DOC/C.TXT\n"
    "GAMES/\n"
    "GAMES/SUB/\n"
    "ROOT.TXT\n";

struct NamesRun {
  platform::sim::SimMachine m;
  std::unique_ptr<context::Kx> kx;
  context::FileScreenState fs;
  bool with_find = false;

  explicit NamesRun(std::string_view drive = kDrive) { m.mount(0, platform::sim::build_drive(drive)); }
  NamesRun& key(platform::KeyWord k) {
    m.push_key(k, 0, 40'000);
    return *this;
  }
  // Runs until the keys are used up; the machine keeps what the last poll
  // (or the window waiting for its key) left.
  void run() {
    kx = std::make_unique<context::Kx>(m, settings::SettingsBlock::shipped());
    install_file_screen(*kx, fs);
    if (with_find) install_find(*kx, fs.list.view);
    try {
      start_program(*kx);
    } catch (const platform::sim::RunEnded&) {
    }
  }
  const platform::NamePanel& panel() const { return m.name_panel(); }
  bool row_has(int r, std::string_view utf8) const { return m.row_text(r).find(utf8) != std::string::npos; }
};

TEST(ProgramNames, PanelNamesTheTreeRowsAndFollowsTheCursor) {
  NamesRun r;
  r.key(K(key::down)).key(K(key::down));
  r.run();
  const platform::NamePanel& p = r.panel();
  EXPECT_EQ(p.rows[4], "A:\\");
  EXPECT_EQ(p.rows[5], "A:\\DOC");
  EXPECT_EQ(p.rows[6], "A:\\GAMES");
  EXPECT_EQ(p.rows[7], "A:\\GAMES\\SUB");
  EXPECT_EQ(p.rows[8], "");
  EXPECT_EQ(p.rows[3], "");
  EXPECT_EQ(p.cursor_row, 6);
  EXPECT_EQ(p.drive, 0);
}

TEST(ProgramNames, PanelNamesTheListRowsAndGoesBackToTheTree) {
  {
    NamesRun r;
    r.key(K(key::down)).key(K(key::ret, 0x0D)).key(K(key::down)).key(K(key::down));
    r.run();
    const platform::NamePanel& p = r.panel();
    EXPECT_EQ(p.rows[5], "A:\\DOC\\A.TXT");
    EXPECT_EQ(p.rows[6], "A:\\DOC\\B.TXT");
    EXPECT_EQ(p.rows[7], "A:\\DOC\\C.TXT");
    EXPECT_EQ(p.rows[8], "");
    EXPECT_EQ(p.rows[4], "") << "the list header is no entry";
    EXPECT_EQ(p.cursor_row, 7);
  }
  {
    NamesRun r;
    r.key(K(key::down)).key(K(key::ret, 0x0D)).key(C('c')).key(K(key::down)).key(K(key::esc, 0x1B));
    r.key(K(key::esc, 0x1B));
    r.run();
    EXPECT_EQ(r.panel().rows[5], "A:\\DOC") << "the tree again after the marking mode and the file screen";
    EXPECT_EQ(r.panel().cursor_row, 5);
  }
}

TEST(ProgramNames, NothingBesideTheScreenWhileAFindResultCoversIt) {
  NamesRun r;
  r.with_find = true;
  r.key(C('f'));
  for (char ch : std::string("*.TXT")) r.key(C(ch));
  r.key(K(key::ret, 0x0D));
  r.run();
  // The result waits for a key: no tree rows beside it.
  bool listed = false;
  for (int row = 4; row <= 20; ++row) listed = listed || r.row_has(row, "\\DOC");
  EXPECT_TRUE(listed) << "the find's result is up";
  EXPECT_EQ(r.panel(), platform::NamePanel{});
  // And after the key the tree's rows again.
  NamesRun after;
  after.with_find = true;
  after.key(C('f'));
  for (char ch : std::string("*.TXT")) after.key(C(ch));
  after.key(K(key::ret, 0x0D)).key(C('x'));
  after.run();
  EXPECT_EQ(after.panel().rows[5], "A:\\DOC");
}

// I: the window in the file screen and in each marking mode; on a drive
// whose 8.3 names are the real ones it says so. Any key closes it and puts
// the list back.
TEST(ProgramNames, KeyIShowsTheRealNameInEveryModeOfTheFileScreen) {
  const char modes[] = {0, 'c', 'd', 'p'};
  for (char mode : modes) {
    SCOPED_TRACE(mode);
    NamesRun r;
    r.key(K(key::down)).key(K(key::ret, 0x0D));
    if (mode) r.key(C(mode));
    r.key(K(key::down)).key(C('i'));
    r.run();
    EXPECT_TRUE(r.row_has(8, "\u5B9F\u969B\u306E\u540D\u524D\u3068\u5834\u6240")) << r.m.row_text(8);  // 実際の名前と場所
    EXPECT_TRUE(r.row_has(9, "B.TXT")) << r.m.row_text(9);
    EXPECT_TRUE(r.row_has(10, "8.3 ")) << r.m.row_text(10);
    EXPECT_TRUE(r.row_has(11, "A:\\DOC\\B.TXT")) << r.m.row_text(11);
  }
  NamesRun before, after;
  before.key(K(key::down)).key(K(key::ret, 0x0D)).key(K(key::down));
  before.run();
  after.key(K(key::down)).key(K(key::ret, 0x0D)).key(K(key::down)).key(C('i')).key(C('x'));
  after.run();
  for (int row = 0; row < 25; ++row) EXPECT_EQ(after.m.row_text(row), before.m.row_text(row)) << row;
}

TEST(ProgramNames, TheWindowShowsADollarSignWhereTheTextPainterWouldStop) {
  NamesRun r("PRICE$.TXT\n");
  r.key(K(key::ret, 0x0D)).key(C('i'));
  r.run();
  EXPECT_TRUE(r.row_has(9, "PRICE$.TXT")) << r.m.row_text(9);
  EXPECT_TRUE(r.row_has(11, "A:\\PRICE$.TXT")) << r.m.row_text(11);
}

TEST(ProgramNames, KeyIOnTheTreeShowsTheDirectory) {
  NamesRun r;
  r.key(K(key::down)).key(K(key::down)).key(C('i'));
  r.run();
  EXPECT_TRUE(r.row_has(9, "GAMES")) << r.m.row_text(9);
  EXPECT_TRUE(r.row_has(11, "A:\\GAMES")) << r.m.row_text(11);
}

}  // namespace
}  // namespace kx::program
