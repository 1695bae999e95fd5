// The critical-error popup driven through real DOS calls of the simulated
// machine, the hooked vectors, the network indicator and env_lookup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/console_test_probe.h"
#include "console/messages.h"
#include "platform/sim/sim_machine.h"

namespace kx::console {
namespace {

using platform::Components;
using platform::FileId;
using platform::KeyWord;
using platform::Result;
using platform::Status;
using platform::sim::C;
using platform::sim::K;
using platform::sim::SimMachine;

// RET and ESC carry both a scan code and a character byte, while the arrow keys below are built
// from the scan code alone.
const KeyWord kRet = K(scan::ret, 0x0D), kEsc = K(scan::esc, 0x1B);
const KeyWord kLeft = K(scan::left), kRight = K(scan::right);
// Delay in microseconds handed to push_key. It spans several vertical retraces (20000 µs covers
// one), so a popup stands on the screen long enough for the probe to copy it before the answering
// key arrives.
constexpr uint64_t kLater = 100000;

// A drive whose directory creation meets a critical error (write protect
// by default) for as long as faults_left is positive.
class FaultDrive : public platform::Drive {
 public:
  // Counted down by one in every failing mkdir. With 1, the first attempt fails and a retry
  // succeeds; with 0, mkdir works at once.
  int faults_left = 0;
  // Handed to the critical error as its code. Zero leads to the first entry of kCritMessages.
  int crit_code = 0;
  // Counts failed attempts as well as successful ones, which is how the tests tell a retry from a
  // call that was given up.
  int mkdir_calls = 0;
  std::vector<Components> made;

  platform::DriveKind kind() const override { return {}; }
  Status probe() override { return {}; }
  Result<std::vector<dos::DirEntry>> list(const Components&) override { return {}; }
  // The empty path, the root, gets the default result and any named entry is reported as not
  // found. NEW therefore never seems to exist, not even after mkdir has recorded it in made.
  Result<dos::DirEntry> stat(const Components& p) override {
    Result<dos::DirEntry> r;
    if (!p.empty()) r.status = Status::fail(dos::Error::file_not_found);
    return r;
  }
  Result<FileId> open(const Components&, uint8_t) override { return fail<FileId>(); }
  Result<FileId> create(const Components&, uint8_t) override { return fail<FileId>(); }
  Result<uint32_t> read(FileId, std::span<uint8_t>) override { return fail<uint32_t>(); }
  Result<uint32_t> write(FileId, std::span<const uint8_t>) override { return fail<uint32_t>(); }
  Result<uint32_t> seek(FileId, int64_t, int) override { return fail<uint32_t>(); }
  Result<std::pair<uint16_t, uint16_t>> get_time(FileId) override { return fail<std::pair<uint16_t, uint16_t>>(); }
  Status set_time(FileId, uint16_t, uint16_t) override { return Status::fail(dos::Error::invalid_handle); }
  Status close(FileId, bool) override { return Status::fail(dos::Error::invalid_handle); }
  Status remove(const Components&) override { return Status::fail(dos::Error::access_denied); }
  Status rename(const Components&, const Components&) override { return Status::fail(dos::Error::access_denied); }
  Status mkdir(const Components& p) override {
    ++mkdir_calls;
    // The counter drops before the error is returned, so a retry from the popup meets the new
    // value. With faults_left at 2, calls one and two fail and a third would record the directory.
    if (faults_left > 0) {
      --faults_left;
      return Status::crit(crit_code, true, dos::Error::write_protect);
    }
    made.push_back(p);
    return {};
  }
  Status rmdir(const Components&) override { return Status::fail(dos::Error::access_denied); }
  Status set_attr(const Components&, uint8_t) override { return Status::fail(dos::Error::access_denied); }
  Result<platform::FreeSpace> free_space() override { return {}; }

 private:
  // Builds a failed result for any value type. The tests create directories and nothing else, so
  // the file calls need no working behaviour.
  template <class T>
  static Result<T> fail() {
    Result<T> r;
    r.status = Status::fail(dos::Error::invalid_handle);
    return r;
  }
};

// Cuts a message at its "$" terminator, which is not shown on the screen. Without a "$", find
// returns npos and the whole text is kept.
std::string text_of(std::string_view message) { return std::string(message.substr(0, message.find('$'))); }

// Fixture with hooks installed and a faulty drive B:. The machine is declared before the console
// because the console refers to it; members are destroyed in reverse order, so the machine is
// still there when the console takes its hooks out.
struct CritTest : ::testing::Test {
  SimMachine m;
  Console c{m};
  // Not owned: the machine holds the drive once it is mounted, and this pointer serves to set
  // faults and read the counters.
  FaultDrive* drive = nullptr;
  Probe probe;
  void SetUp() override {
    auto d = std::make_unique<FaultDrive>();
    // Must be taken before the move in the mount call, which leaves d empty.
    drive = d.get();
    m.mount(1, std::move(d));  // B:
    // A: gets a drive without faults and becomes the default, so a "B" in the popup title has to
    // come from the failing call and not from the current drive.
    m.mount(0, std::make_unique<FaultDrive>());
    m.set_default_drive(0);
    m.set_empty_poll_limit(50);
    // Without a machine name install_hooks leaves the network indicator off and does not take the
    // vertical-sync vector, which the probe needs for itself.
    m.set_machine_name(std::nullopt);
    clear_screen(c);
    install_hooks(c);
    probe.attach(m);  // takes the vertical-sync vector for the screen probe
  }
};

TEST_F(CritTest, WriteProtectAnsweredAbortLeavesTheFlagSetAndTheCallFailed) {
  // More faults than the test uses up. If the first choice retried by mistake, mkdir_calls would
  // rise above 1.
  drive->faults_left = 5;
  c.dc.text_row = 3;
  // A copy, not a reference: the live planes change while the popup is open and are compared with
  // this state at the end.
  const platform::TextPlanes before = m.planes();
  m.push_key(kRet, 0, kLater);  // 中止 is selected at first
  const dos::Error e = m.mkdir("B:\\NEW");
  // Choosing 中止 does not end the program. The DOS call comes back with an error, and error_flag
  // tells the caller that a critical error was the cause.
  EXPECT_EQ(e, dos::Error::fail_on_int24);
  EXPECT_NE(c.crit.error_flag, 0);
  EXPECT_EQ(drive->mkdir_calls, 1);
  EXPECT_EQ(c.crit.popup_open, 0);
  EXPECT_EQ(m.beeps, 1);
  // The checks below read the probe's copy of the screen, which means nothing unless a retrace
  // came while the popup was open.
  ASSERT_TRUE(probe.taken);
  // The popup as it stood: frame, the failing drive in the title, the
  // message of code 0 and the two choices with the bar on 中止.
  EXPECT_EQ(probe.ch(14, 30), piece::top_left);
  // With the corner above, this fixes the frame at rows 14 to 20 and columns 30 to 67, counted
  // from zero: 7 rows by 38 columns.
  EXPECT_EQ(probe.ch(20, 67), piece::bottom_right);
  EXPECT_EQ(probe.at(14, 30), c.attrs.green);
  std::string title = text_of(msg::kCritDriveOpen) + "B" + text_of(msg::kCritDriveClose);
  EXPECT_EQ(probe.sjis(14, 42, static_cast<int>(title.size())), title);
  EXPECT_EQ(probe.at(14, 42), c.attrs.white);
  // The message fills columns 34 to 64, 31 in all, inside the frame.
  EXPECT_EQ(probe.sjis(16, 34, 31), text_of(msg::kCritMessages[0]));
  EXPECT_EQ(probe.at(16, 34), c.attrs.yellow);
  EXPECT_EQ(probe.sjis(18, 37, 16), text_of(msg::kCritChoices));
  // The bar covers the six columns 37 to 42. Column 47, checked next, belongs to the other choice
  // and must keep the plain attribute.
  for (int col = 37; col < 43; ++col) EXPECT_EQ(probe.at(18, col), c.attrs.cyan_reverse) << col;
  EXPECT_EQ(probe.at(18, 47), c.attrs.white);
  // Proves that the probe saw a changed screen; otherwise the comparison after closing would also
  // pass if no popup had ever been drawn.
  EXPECT_NE(probe.planes.chars, before.chars);
  // Closed again without a trace.
  EXPECT_EQ(m.planes().chars, before.chars);
  EXPECT_EQ(m.planes().attrs, before.attrs);
}

// One fault, then → and RET: the first mkdir fails, the popup answers retry, and the second call
// finds faults_left at 0 and succeeds.
TEST_F(CritTest, RetryAfterTheFaultIsClearedSucceedsWithTheFlagClear) {
  drive->faults_left = 1;
  // Set beforehand to show that a retry clears the flag rather than just leaving it alone.
  // Otherwise a successful call would still look like a failed one.
  c.crit.error_flag = 1;  // from an earlier error
  m.push_key(kRight, 0, kLater);
  m.push_key(kRet, 0, kLater);
  EXPECT_EQ(m.mkdir("B:\\NEW"), dos::Error::none);
  EXPECT_EQ(c.crit.error_flag, 0);
  EXPECT_EQ(drive->mkdir_calls, 2);
  ASSERT_EQ(drive->made.size(), 1u);
  EXPECT_EQ(drive->made[0], (Components{"NEW"}));
}

// Two faults and three keys: → RET retries into the second fault, and the last RET answers a new
// popup. If the bar had stayed on the retry choice, a third mkdir would run and succeed.
TEST_F(CritTest, RetryWhileTheFaultLastsShowsThePopupAgain) {
  drive->faults_left = 2;
  m.push_key(kRight, 0, kLater);
  m.push_key(kRet, 0, kLater);
  m.push_key(kRet, 0, kLater);  // second popup: bar on 中止 again
  EXPECT_EQ(m.mkdir("B:\\NEW"), dos::Error::fail_on_int24);
  EXPECT_NE(c.crit.error_flag, 0);
  EXPECT_EQ(drive->mkdir_calls, 2);
  EXPECT_EQ(m.beeps, 2);
}

TEST_F(CritTest, EscDoesNothing) {
  drive->faults_left = 1;
  // ESC would neither close the popup nor choose: → ESC RET still retries.
  m.push_key(kRight, 0, kLater);
  m.push_key(kEsc, 0, kLater);
  m.push_key(kRet, 0, kLater);
  EXPECT_EQ(m.mkdir("B:\\NEW"), dos::Error::none);
  EXPECT_EQ(c.crit.error_flag, 0);
  // All three keys were read by the popup. Had ESC closed it, RET would still be waiting here.
  EXPECT_EQ(m.keys_left(), 0u);
}

// With a single fault a retry would succeed, so the failed call and the one mkdir show that ←
// brought the bar back to the first choice.
TEST_F(CritTest, LeftReturnsToAbort) {
  drive->faults_left = 1;
  m.push_key(kRight, 0, kLater);
  m.push_key(kLeft, 0, kLater);
  m.push_key(kRet, 0, kLater);
  EXPECT_EQ(m.mkdir("B:\\NEW"), dos::Error::fail_on_int24);
  EXPECT_NE(c.crit.error_flag, 0);
  EXPECT_EQ(drive->mkdir_calls, 1);
}

// The suppress flag works once: the handler fails the call silently, resets the flag and leaves
// error_flag clear. A caller that wants silence for a second call must set it again. Two faults
// are needed, one for the silent error and one for the popup that follows.
TEST_F(CritTest, SuppressAnswersOneErrorWithoutAPopup) {
  drive->faults_left = 2;
  c.crit.suppress = 1;
  const platform::TextPlanes before = m.planes();
  EXPECT_EQ(m.mkdir("B:\\NEW"), dos::Error::fail_on_int24);
  EXPECT_EQ(c.crit.suppress, 0);
  EXPECT_EQ(c.crit.error_flag, 0);
  EXPECT_EQ(m.beeps, 0);
  EXPECT_EQ(m.planes().chars, before.chars);
  // The next one shows the popup again.
  m.push_key(kRet, 0, kLater);
  EXPECT_EQ(m.mkdir("B:\\NEW"), dos::Error::fail_on_int24);
  EXPECT_EQ(m.beeps, 1);
}

// A critical error can strike in the middle of drawing, so the popup must give back the window,
// bar, text position and save_split it borrowed. The values here are set by hand so that a field
// left over from the popup would show. frame_attr and text_attr are the exception: drawing code
// has to set them again after a DOS call that may fail.
TEST_F(CritTest, PutsBackTheNamedDrawContextFields) {
  drive->faults_left = 1;
  DrawContext& dc = c.dc;
  dc.win_left = 1;
  dc.win_top = 2;
  dc.win_width = 30;
  dc.win_height = 10;
  dc.bar_col = 2;
  dc.bar_row = 9;
  dc.bar_len = 58;
  dc.bar_attr = c.attrs.yellow_reverse;
  dc.text_col = 7;
  dc.text_row = 8;
  dc.save_split = 2240;
  dc.frame_attr = c.attrs.cyan;
  dc.text_attr = c.attrs.magenta;
  dc.views.list_top = 33;
  m.push_key(kRet, 0, kLater);
  (void)m.mkdir("B:\\NEW");
  EXPECT_EQ(dc.win_left, 1);
  EXPECT_EQ(dc.win_top, 2);
  EXPECT_EQ(dc.win_width, 30);
  EXPECT_EQ(dc.win_height, 10);
  EXPECT_EQ(dc.bar_col, 2);
  EXPECT_EQ(dc.bar_row, 9);
  EXPECT_EQ(dc.bar_len, 58);
  EXPECT_EQ(dc.bar_attr, c.attrs.yellow_reverse);
  EXPECT_EQ(dc.text_col, 7);
  EXPECT_EQ(dc.text_row, 8);
  EXPECT_EQ(dc.save_split, 2240);
  EXPECT_EQ(dc.views.list_top, 33);
  // The attributes keep the popup's values.
  EXPECT_EQ(dc.frame_attr, c.attrs.green);
  EXPECT_EQ(dc.text_attr, c.attrs.white);
}

// Calls the handler directly, without a DOS call, to check the choice of message. Codes 2 and 11
// to 13 pick the entry of the same number; 200 lies past the table and falls back to the blank
// entry 13.
TEST_F(CritTest, MessagesByCodeAndTheBlankEntry) {
  struct Case {
    uint8_t code;
    std::size_t entry;
  };
  for (const Case k : {Case{2, 2}, Case{11, 11}, Case{12, 12}, Case{13, 13}, Case{200, 13}}) {
    // Cleared for each case, or the assertion below would pass on the popup of the case before.
    probe.taken = false;
    m.planes().ch(16, 40) = 'X';  // under the message line: must be blanked
    m.push_key(kRet, 0, kLater);
    // RET on the first choice gives ignore as the handler's own answer, where the mkdir tests see
    // the failed DOS call.
    EXPECT_EQ(crit_error_handler(c, platform::CritInfo{k.code, 0, false}), platform::CritAnswer::ignore);
    ASSERT_TRUE(probe.taken);
    EXPECT_EQ(probe.sjis(16, 34, 31), text_of(msg::kCritMessages[k.entry])) << int(k.code);
    // The X blanked by the message line is back once the popup has closed.
    EXPECT_EQ(m.char_at(16, 40), 'X');
  }
  EXPECT_EQ(text_of(msg::kCritMessages[13]), std::string(31, ' '));
  // Each entry is 31 columns of text plus the "$". The fixed width lets a message, even the blank
  // one, cover whatever stood on its line.
  for (std::string_view e : msg::kCritMessages) EXPECT_EQ(e.size(), 32u);
}

// ---- hooks ----

struct HookTest : ::testing::Test {
  // No console here: each test sets the machine name first and builds its own console, with its
  // own settings where needed.
  SimMachine m;
  // One counter for each original vector. They show whether a hook passed an interrupt on,
  // swallowed it, or was taken out.
  int prev_stop = 0, prev_idle = 0, prev_net = 0, prev_vsync = 0;
  void SetUp() override {
    m.set_vector(0x06, [this] { ++prev_stop; });
    m.set_vector(0x28, [this] { ++prev_idle; });
    // Stands for the network software's own handler. The indicator hook has to call it first and
    // paint afterwards.
    m.set_vector(0xEA, [this] {
      ++prev_net;
      // The network call itself happens before the indicator is set.
      EXPECT_NE(m.attr_at(0, 8), kIndicatorBusy);
    });
    m.set_vector(0x0A, [this] { ++prev_vsync; });
    // Answers fail as a marker: getting fail again after remove_hooks shows that this handler is
    // back in place.
    m.set_crit_handler([](const platform::CritInfo&) { return platform::CritAnswer::fail; });
  }
};

TEST_F(HookTest, IndicatorInstalledWithAMachineName) {
  m.set_machine_name(std::string("KXHOST"));
  Console c(m);
  clear_screen(c);
  install_hooks(c);
  EXPECT_EQ(c.hooks.indicator_state, indicator::installed);
  // The name field is always 15 columns and a "$": six letters are padded with nine spaces, and
  // longer names are cut.
  EXPECT_EQ(std::string(c.hooks.machine_name.begin(), c.hooks.machine_name.end()), "KXHOST         $");
  EXPECT_TRUE(m.vsync_armed());

  m.raise(0xEA);
  EXPECT_EQ(prev_net, 1);
  EXPECT_EQ(m.attr_at(0, 8), kIndicatorBusy);
  EXPECT_EQ(m.attr_at(0, 9), kIndicatorBusy);
  // The indicator is two cells wide; the cell beside it must keep its attribute.
  EXPECT_EQ(m.attr_at(0, 10), 0xE1);
  m.advance_us(20000);  // one vertical retrace
  EXPECT_EQ(m.attr_at(0, 8), kIndicatorIdle);
  EXPECT_EQ(m.attr_at(0, 9), kIndicatorIdle);
  EXPECT_EQ(prev_vsync, 0);  // the tick is not passed on
  // With the indicator off nothing needs a tick until the next network call.
  EXPECT_FALSE(m.vsync_armed());
  // A second call after the indicator went idle must arm the tick again, or the busy cells would
  // never be reset.
  m.raise(0xEA);
  EXPECT_TRUE(m.vsync_armed());
  EXPECT_EQ(m.attr_at(0, 8), kIndicatorBusy);
  m.advance_us(20000);
  EXPECT_EQ(m.attr_at(0, 8), kIndicatorIdle);

  m.raise(0x06);
  EXPECT_EQ(prev_stop, 0);  // the STOP key does nothing

  remove_hooks(c);
  EXPECT_EQ(c.hooks.indicator_state, indicator::off);
  EXPECT_FALSE(m.vsync_armed());
  // Every vector is raised once after removal and has to reach its original. prev_net becomes 3
  // because the two hooked calls were passed on as well, while the hooked STOP key and tick were
  // not.
  m.raise(0x06);
  m.raise(0x28);
  m.raise(0xEA);
  m.raise(0x0A);
  EXPECT_EQ(prev_stop, 1);
  EXPECT_EQ(prev_idle, 1);
  EXPECT_EQ(prev_net, 3);
  EXPECT_EQ(prev_vsync, 1);
  ASSERT_TRUE(m.crit_handler());
  EXPECT_EQ(m.crit_handler()(platform::CritInfo{}), platform::CritAnswer::fail);
}

// The indicator needs a machine name. Without one, both the network and the vertical-sync
// interrupt go straight to their originals, and the name field holds the "not logon" text padded
// to the same width.
TEST_F(HookTest, NoMachineNameMeansNoIndicatorAndNotLogon) {
  m.set_machine_name(std::nullopt);
  Console c(m);
  install_hooks(c);
  EXPECT_EQ(c.hooks.indicator_state, indicator::off);
  EXPECT_EQ(std::string(c.hooks.machine_name.begin(), c.hooks.machine_name.end()), " not logon     $");
  EXPECT_FALSE(m.vsync_armed());
  m.raise(0xEA);
  m.raise(0x0A);
  EXPECT_EQ(prev_net, 1);
  EXPECT_EQ(prev_vsync, 1);
  m.raise(0x06);
  EXPECT_EQ(prev_stop, 0);  // the other hooks are in
}

TEST_F(HookTest, IndicatorSettingCountsOnlyBitZero) {
  m.set_machine_name(std::string("A-VERY-LONG-MACHINE-NAME"));
  ConsoleSettings s;
  // Not zero, yet bit 0 is clear, so the indicator stays off. The machine name is recorded all the
  // same, cut to 15 characters.
  s.net_indicator = 0x02;
  Console c(m, s);
  install_hooks(c);
  EXPECT_EQ(c.hooks.indicator_state, indicator::off);
  EXPECT_EQ(std::string(c.hooks.machine_name.begin(), c.hooks.machine_name.end()), "A-VERY-LONG-MAC$");
  m.raise(0xEA);
  EXPECT_EQ(prev_net, 1);
  remove_hooks(c);
}

// Two hooks share one vector here. One interrupt must run through both and count once in the
// original, and removal must leave neither of them in the chain.
TEST_F(HookTest, TheNetworkVectorComesFromTheSettings) {
  m.set_machine_name(std::string("PC"));
  ConsoleSettings s;
  s.net_interrupt = 0x28;  // even one that is hooked anyway
  Console c(m, s);
  clear_screen(c);
  install_hooks(c);
  m.raise(0x28);  // indicator hook, then the idle hook, then the original
  EXPECT_EQ(prev_idle, 1);
  EXPECT_EQ(m.attr_at(0, 8), kIndicatorBusy);
  remove_hooks(c);
  m.raise(0x28);
  EXPECT_EQ(prev_idle, 2);
  EXPECT_EQ(m.attr_at(0, 9), kIndicatorBusy);  // nothing of ours ran
}

TEST_F(HookTest, IdleHookRunsPostedNetworkRequests) {
  Console c(m);
  std::vector<uint8_t> served;
  c.hooks.net_service = [&](uint8_t r) {
    served.push_back(r);
    // Checks the order by counting. The first raise had no request and left prev_idle at 1, so the
    // first service call sees 1 and one entry in served; had the original run first, it would see
    // 2.
    EXPECT_EQ(prev_idle, static_cast<int>(served.size()));  // before passing on
  };
  install_hooks(c);
  m.raise(0x28);
  EXPECT_TRUE(served.empty());
  EXPECT_EQ(prev_idle, 1);
  c.hooks.net_request = net_request::connect;
  m.raise(0x28);
  // The request is replaced by its done value, so the next idle interrupt does not serve it again
  // and the poster can see that it is finished.
  EXPECT_EQ(c.hooks.net_request, net_request::connect_done);
  c.hooks.net_request = net_request::cancel;
  m.raise(0x28);
  EXPECT_EQ(c.hooks.net_request, net_request::cancel_done);
  m.raise(0x28);  // F2h is no request
  EXPECT_EQ(served, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(prev_idle, 4);
}

// If the second install saved the vectors again, it would record the hooks themselves as
// originals; removal would then put a hook back and the STOP key would never reach prev_stop.
TEST_F(HookTest, InstallingTwiceKeepsTheOriginalVectors) {
  Console c(m);
  install_hooks(c);
  install_hooks(c);
  remove_hooks(c);
  m.raise(0x06);
  EXPECT_EQ(prev_stop, 1);
}

// The hooks work on the console, so they must not outlive it. Leaving the block without
// remove_hooks has to restore the vectors and the critical-error handler.
TEST_F(HookTest, ConsoleTakesItsHooksAlongWhenItGoes) {
  {
    Console c(m);
    install_hooks(c);
  }
  m.raise(0x06);
  m.raise(0x28);
  EXPECT_EQ(prev_stop, 1);
  EXPECT_EQ(prev_idle, 1);
  EXPECT_EQ(m.crit_handler()(platform::CritInfo{}), platform::CritAnswer::fail);
}

TEST_F(HookTest, ResumeAfterChildPutsTheScreenAndHooksBack) {
  m.set_machine_name(std::string("PC"));
  ConsoleSettings s;
  // Background colour set away from the screen's text state, to check below that resuming programs
  // it again.
  s.background_on = true;
  s.bg_blue = 9;
  Console c(m, s);
  clear_screen(c);
  c.dc.text_attr = c.attrs.cyan;
  put_text(c, "before the child$");
  const platform::TextPlanes before = m.planes();
  // The window is opened to all 80 columns and 25 rows so that save_window keeps the entire screen
  // in c.full. It must happen before the console is reset and the child writes.
  c.dc.win_left = 0;
  c.dc.win_top = 0;
  c.dc.win_width = 80;
  c.dc.win_height = 25;
  save_window(c, c.full);
  cursor_on(c);
  // From here on the steps are those of handing the machine to a child: the console is reset and
  // the hooks come out before any foreign output appears.
  console_reset(c);
  remove_hooks(c);
  m.con_print(std::string_view("child output"));
  c.dc.win_width = 10;  // a dialog after the child must not change what comes back
  bool marked_unread = false;
  resume_after_child(c, [&] { marked_unread = true; });
  EXPECT_TRUE(marked_unread);
  EXPECT_FALSE(m.console_detached());
  EXPECT_FALSE(m.cursor_visible());
  EXPECT_FALSE(m.fkey_line_on());
  EXPECT_TRUE(c.hooks.installed);
  EXPECT_EQ(c.hooks.indicator_state, indicator::installed);
  EXPECT_EQ(m.planes().chars, before.chars);
  EXPECT_EQ(m.planes().attrs, before.attrs);
  ASSERT_FALSE(m.background_log.empty());
  EXPECT_EQ(m.background_log.back().b, 9);
  // The child's output stays in the terminal's log although the text planes are back to their
  // state before it.
  EXPECT_EQ(m.terminal_log.find("child output") != std::string::npos, true);
}

// ---- env_lookup ----

TEST(EnvLookup, FindsValuesAsTheStartUpNeedsThem) {
  SimMachine m;
  // MYCOMSPEC stands before COMSPEC on purpose: the name is searched as plain text, so a lookup of
  // COMSPEC stops inside the earlier entry and returns its value.
  m.set_environment({"PATH=A:\\BIN", "MYCOMSPEC=X:\\MINE.COM", "COMSPEC=A:\\COMMAND.COM",
                     "EDITOR =  VZ.COM -x", "LONG=" + std::string(40, 'L')});
  struct Case {
    const char* name;
    std::size_t size;
    bool found;
    std::string value;
  };
  const Case cases[] = {
      {"EDITOR", 70, true, "VZ.COM -x"},       // spaces and "=" skipped
      {"COMSPEC", 32, true, "X:\\MINE.COM"},   // found inside another entry first
      {"PATH", 12, true, "A:\\BIN"},           // exactly fits with its zero byte
      {"PATH", 6, false, ""},                  // one byte short
      {"LONG", 32, false, ""},                 // longer than the destination
      {"TEMP", 32, false, ""},
      {"", 32, false, ""},
  };
  for (const Case& k : cases) {
    // Filled with a nonzero byte so that written zeros, a partial copy and a write past the end
    // can each be told from untouched memory.
    std::vector<uint8_t> buf(k.size + 4, 0xCC);  // canaries after the destination
    const std::vector<uint8_t> untouched(k.size, 0xCC);
    const bool found = env_lookup(m, k.name, std::span<uint8_t>(buf).first(k.size));
    EXPECT_EQ(found, k.found) << k.name << " " << k.size;
    for (std::size_t i = k.size; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xCC) << k.name;
    if (!found) {
      // A failed lookup must not leave part of a value behind; a default the caller put there
      // beforehand survives.
      EXPECT_TRUE(std::equal(untouched.begin(), untouched.end(), buf.begin())) << k.name;
      continue;
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data())), k.value);
    // The rest of the destination is zeroed, not just one byte after the text: for EDITOR the 9
    // characters are followed by zeros from index 9 to 69.
    for (std::size_t i = k.value.size(); i < k.size; ++i) EXPECT_EQ(buf[i], 0) << k.name;
  }
}

}  // namespace
}  // namespace kx::console
