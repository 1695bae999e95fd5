// Key reading, the line editors and the prompts, driven by scripted keys on
// the simulated machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/console_test_probe.h"
#include "console/messages.h"
#include "platform/sim/sim_machine.h"

namespace kx::console {
namespace {

using platform::KeyWord;
using platform::sim::C;
using platform::sim::K;
using platform::sim::SimMachine;

// Keys that end or edit an input. BS and RET carry their control characters as well as scan codes;
// the arrows below have none.
const KeyWord kRet = K(scan::ret, 0x0D), kEsc = K(scan::esc, 0x1B), kBs = K(scan::bs, 0x08);
const KeyWord kLeft = K(scan::left), kRight = K(scan::right);
constexpr uint64_t kLater = 100000;  // a key typed 0.1 s after the one before

// Fixture for prompts without installed hooks, which leaves the vertical-sync vector free for
// tests that attach a probe. The machine comes first because the console refers to it.
struct PromptTest : ::testing::Test {
  SimMachine m;
  Console c{m};
  void SetUp() override {
    clear_screen(c);
    m.set_empty_poll_limit(50);
  }
  // Pushes the characters without a delay, so they are already waiting when the call under test
  // starts.
  void type(std::string_view s) { m.type_text(s); }
  // A double-byte character as the input method delivers it: the lead as a
  // key, the second byte through direct console input.
  void type_double(uint8_t lead, uint8_t trail) {
    m.push_key(K(0xFF, lead));
    m.push_key(K(0xFF, trail));
  }
  // Returns a copy, so the result stays valid when a later prompt changes the input buffer.
  std::string text() const { return std::string(c.input.view()); }
};

// ---- poll_key and the small operations ----

TEST_F(PromptTest, PollKeyTakesEveryKeyInOrder) {
  // Keys typed ahead faster than the screen follows: none is lost.
  for (char ch : std::string("990102x")) m.push_key(C(ch), platform::shift::shift_key | platform::shift::ctrl);
  KeyEvent ev;
  for (char ch : std::string("990102")) {
    ev = poll_key(c);
    EXPECT_TRUE(ev.present);
    EXPECT_EQ(ev.ch, ch);
    EXPECT_EQ(ev.scan, platform::sim::scan_of_char(static_cast<uint8_t>(ch)));
    EXPECT_EQ(c.shift_snapshot, kShiftHeld);  // CTRL is not part of the snapshot
  }
  // Six of the seven keys were read, one per poll; the x must still be there.
  EXPECT_EQ(m.keys_left(), 1u);
  EXPECT_EQ(poll_key(c).ch, 'x');
  // No key is waiting now, so the shift state comes from the machine itself. CAPS is set too and
  // must be dropped from the snapshot, as CTRL was above.
  m.set_idle_shift(platform::shift::grph | platform::shift::caps);
  ev = poll_key(c);
  EXPECT_FALSE(ev.present);
  EXPECT_EQ(ev.scan, 0);
  EXPECT_EQ(ev.ch, 0);
  EXPECT_EQ(c.shift_snapshot, kGrphHeld);  // taken even without a key
}

TEST_F(PromptTest, ClickBeepAndDelays) {
  key_click(c);
  // The click is off in the default settings, and key_click checks the setting on every call.
  EXPECT_EQ(m.clicks, 0);
  c.settings.key_click = true;
  key_click(c);
  EXPECT_EQ(m.clicks, 1);
  beep(c);
  EXPECT_EQ(m.beeps, 1);
  uint64_t t = m.now_us();
  short_delay(c, 65535);
  // One unit is 3 µs: 65535 × 3 = 196605.
  EXPECT_EQ(m.now_us() - t, 196605u);
  t = m.now_us();
  long_delay(c, 8);
  // One unit is 200 ms, so 8 units last 1.6 s.
  EXPECT_EQ(m.now_us() - t, 1600000u);
  t = m.now_us();
  long_delay(c, 200);
  // The count is capped at 10 units. Without the cap, 200 units would block for 40 s.
  EXPECT_EQ(m.now_us() - t, 2000000u);
}

TEST_F(PromptTest, FlushKeysDropsOnlyAutoRepeats) {
  type("abc");
  flush_keys(c);
  EXPECT_EQ(m.keys_left(), 3u) << "typed keys stay";
  // A second machine, because the three typed keys above are still waiting in the first one and
  // would stand ahead of the repeats.
  SimMachine rm;
  Console rc{rm};
  rm.push_repeat(K(scan::down));
  rm.push_repeat(K(scan::down));
  rm.push_key(kEsc);
  flush_keys(rc);
  // Flushing stops at the first key that is not a repeat, so a deliberate ESC behind a held arrow
  // key is not lost.
  ASSERT_EQ(rm.keys_left(), 1u);
  EXPECT_EQ(poll_key(rc).scan, scan::esc);
}

// SHIFT+↓ held: its repeats are taken by the moving loop, any other key is
// left for the screen loop and ends the move.
TEST_F(PromptTest, HeldMoveTakesItsRepeatsAndStopsAtAnotherKey) {
  const uint8_t held = platform::shift::shift_key;
  // A press, its auto-repeat and a different key, all with SHIFT down. poll_key takes the press;
  // the moving loop begins with the repeat.
  m.push_key(K(scan::down), held);
  m.push_repeat(K(scan::down), held);
  m.push_key(C('x'), held);
  ASSERT_EQ(poll_key(c).scan, scan::down);
  EXPECT_TRUE(poll_held_move(c, scan::down));
  EXPECT_EQ(m.keys_left(), 1u);
  // The x ends the move but is not read: one key is left both before and after this call.
  EXPECT_FALSE(poll_held_move(c, scan::down));
  EXPECT_EQ(m.keys_left(), 1u);
  EXPECT_EQ(poll_key(c).ch, 'x');
  // Nothing waiting: a poll like any other, the snapshot follows SHIFT.
  m.set_idle_shift(0);
  // An empty keyboard also returns true, so true does not prove that SHIFT is still held. The
  // caller has to look at shift_snapshot to see the release.
  EXPECT_TRUE(poll_held_move(c, scan::down));
  EXPECT_EQ(c.shift_snapshot, 0);
}

// ---- read_line ----

struct LineCase {
  const char* name;
  // Room in bytes, not characters; a double-byte character uses two.
  uint8_t max;
  std::string prefill;  // continue the edit after it when not empty
  std::vector<std::pair<KeyWord, uint8_t>> keys;  // key and shift state
  LineResult result;
  // Expected buffer content, checked for cancelled edits too.
  std::string text;
};

// Turns plain text into key presses with no shift key held.
std::vector<std::pair<KeyWord, uint8_t>> keys_of(std::string_view s) {
  std::vector<std::pair<KeyWord, uint8_t>> out;
  for (char ch : s) out.push_back({C(ch), 0});
  return out;
}
// Joins two key sequences so that the table below can write them as a sum. The left one is taken
// by value and extended, which leaves the arguments untouched.
std::vector<std::pair<KeyWord, uint8_t>> operator+(std::vector<std::pair<KeyWord, uint8_t>> a,
                                                   const std::vector<std::pair<KeyWord, uint8_t>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<std::pair<KeyWord, uint8_t>> k(KeyWord w, uint8_t shift = 0) { return {{w, shift}}; }
// One double-byte character as two keys, in the order lead and trail.
std::vector<std::pair<KeyWord, uint8_t>> dbl(uint8_t lead, uint8_t trail) {
  return {{K(0xFF, lead), 0}, {K(0xFF, trail), 0}};
}

// The table fixes the rules of the editor. An empty RET is refused with max 12 but accepted with
// 36. A double-byte character is stored whole or dropped whole: after 11 letters its two bytes
// would make 13 of 12, so both go; after 10 they fit exactly. BS removes one or two bytes to match
// the last character, in pre-filled text as well.
TEST_F(PromptTest, ReadLineEdgeCases) {
  // ア is 83h 41h: its second byte would be an "A" if it were taken alone.
  const LineCase cases[] = {
      {"empty RET ignored with max 12", 12, "", k(kRet) + keys_of("A") + k(kRet), LineResult::ret, "A"},
      {"empty RET accepted with max 36", 36, "", k(kRet), LineResult::ret, ""},
      {"ESC cancels", 36, "", keys_of("AB") + k(kEsc), LineResult::cancelled, "AB"},
      {"double-byte with one byte of room", 12, "", keys_of("ABCDEFGHIJK") + dbl(0x83, 0x41) + k(kRet),
       LineResult::ret, "ABCDEFGHIJK"},
      {"double-byte with two bytes of room", 12, "", keys_of("ABCDEFGHIJ") + dbl(0x83, 0x41) + k(kRet),
       LineResult::ret, "ABCDEFGHIJ\x83\x41"},
      {"BS removes a double-byte character whole", 36, "", keys_of("A") + dbl(0x83, 0x41) + k(kBs) + k(kRet),
       LineResult::ret, "A"},
      {"BS after ASCII that follows a double-byte character", 36, "",
       dbl(0x83, 0x41) + keys_of("B") + k(kBs) + k(kRet), LineResult::ret, "\x83\x41"},
      {"BS on an empty field does nothing", 36, "", k(kBs) + keys_of("Z") + k(kRet), LineResult::ret, "Z"},
      {"katakana ignored, 7Fh accepted", 36, "", k(K(0x1D, 0xB1)) + k(K(0x1D, 0xDF)) + k(K(0x0E, 0x7F)) + k(kRet),
       LineResult::ret, "\x7F"},
      {"GRPH-held keys ignored", 36, "", k(C('X'), platform::shift::grph) + keys_of("Y") + k(kRet),
       LineResult::ret, "Y"},
      {"keys without a character and control characters ignored", 36, "",
       k(K(scan::up)) + k(K(scan::tab, 0x09)) + keys_of("Q") + k(kRet), LineResult::ret, "Q"},
      {"a full field ignores further characters", 2, "", keys_of("SUX") + k(kRet), LineResult::ret, "SU"},
      {"continue after pre-filled text", 12, "*.*", k(kBs) + keys_of("A") + k(kRet), LineResult::ret, "*.A"},
      {"BS over a pre-filled double-byte character", 36, "X\x88\x9F", k(kBs) + k(kRet), LineResult::ret, "X"},
  };
  for (const LineCase& lc : cases) {
    // Each case gets its own machine and console, so leftover keys or text cannot affect the next
    // one.
    SimMachine mm;
    mm.set_empty_poll_limit(5);
    Console cc(mm);
    for (const auto& [key, shift] : lc.keys) mm.push_key(key, shift);
    EditStart start = EditStart::fresh;
    if (!lc.prefill.empty()) {
      // The text has to be in the buffer before read_line starts, because continue_ edits what is
      // already there.
      cc.input.set(lc.prefill);
      start = EditStart::continue_;
    }
    EXPECT_EQ(read_line(cc, lc.max, start), lc.result) << lc.name;
    // ESC does not clear the buffer: the cancelled case still holds AB. Callers must go by the
    // result, not by the text.
    EXPECT_EQ(std::string(cc.input.view()), lc.text) << lc.name;
    // Refused keys are read and thrown away, not left for the next prompt.
    EXPECT_EQ(mm.keys_left(), 0u) << lc.name;
  }
}

// The cursor position given here counts from one, the screen checks from zero: (6, 11) is row 5,
// column 10. A and B go to columns 10 and 11, あ to 12 and 13. The two BS remove あ and then B, C
// takes column 11, and the cursor ends at column 12.
TEST_F(PromptTest, ReadLineEchoesThroughTheConsole) {
  set_cursor(c, 6, 11);
  cursor_on(c);
  type("AB");
  type_double(0x82, 0xA0);
  m.push_key(kBs);
  m.push_key(kBs);
  type("C");
  m.push_key(kRet);
  ASSERT_EQ(read_line(c, 36, EditStart::fresh), LineResult::ret);
  EXPECT_EQ(text(), "AC");
  EXPECT_EQ(m.char_at(5, 10), 'A');
  EXPECT_EQ(m.char_at(5, 11), 'C');
  // BS, space, BS over the removed characters; the cursor follows the text.
  EXPECT_EQ(m.char_at(5, 13), 0x0020);
  EXPECT_EQ(m.console_row(), 5);
  EXPECT_EQ(m.console_col(), 12);
}

// ---- read_sort_keys ----

TEST_F(PromptTest, SortKeysStoreWhatWasTypedAndTerminate) {
  // Typed n G E - S BS d: G is no sort key and is skipped, S is stored and removed again, and
  // letters keep their case, which gives nE-d.
  m.push_key(K(scan::n, 'n'));
  m.push_key(C('G'));
  m.push_key(K(scan::e, 'E'));
  m.push_key(C('-'));
  m.push_key(K(scan::s, 'S'));
  m.push_key(kBs);
  m.push_key(K(scan::d, 'd'));
  m.push_key(K(scan::d, 0x04));  // CTRL+D makes a control byte: not stored
  m.push_key(kRet);
  // Fills the buffer with a nonzero byte, so the zero found after the text must have been written
  // by read_sort_keys.
  c.input.text.fill(0xAA);
  ASSERT_EQ(read_sort_keys(c), LineResult::ret);
  EXPECT_EQ(text(), "nE-d");
  EXPECT_EQ(c.input.text[4], 0);
  EXPECT_EQ(c.input.max, 8);
}

TEST_F(PromptTest, SortKeysStopAtEightAndEscCancels) {
  // Ten letters for eight places: the last two are read and dropped, and RET still ends the input.
  for (int i = 0; i < 10; ++i) m.push_key(K(scan::s, 's'));
  m.push_key(kRet);
  ASSERT_EQ(read_sort_keys(c), LineResult::ret);
  EXPECT_EQ(text(), "ssssssss");
  m.push_key(K(scan::n, 'N'));
  m.push_key(kEsc);
  EXPECT_EQ(read_sort_keys(c), LineResult::cancelled);
}

// ---- pick_choice ----

struct PickTest : PromptTest {
  void SetUp() override {
    // The base version has to be called by hand, since this override replaces it; without it the
    // screen would not be cleared.
    PromptTest::SetUp();
    // A list's bar as it might stand when a prompt opens over it. The positions differ from those
    // passed to pick_choice, so a field that is not put back shows up.
    c.dc.bar_col = 2;
    c.dc.bar_row = 4;
    c.dc.bar_len = 48;
    c.dc.bar_attr = 0x1234;
  }
  void expect_bar_fields_back() {
    EXPECT_EQ(c.dc.bar_col, 2);
    EXPECT_EQ(c.dc.bar_row, 4);
    EXPECT_EQ(c.dc.bar_len, 48);
    EXPECT_EQ(c.dc.bar_attr, 0x1234);
  }
};

// → moves to choice 1, the q keys mean nothing to the prompt, and RET answers. The trailing repeat
// of → would otherwise move something in the screen that follows.
TEST_F(PickTest, RightThenRetGivesOneAndFlushesTheKeys) {
  m.push_key(kRight);
  // Typed later in one burst: each key is read in turn; after RET the
  // auto-repeat of → is flushed, the key typed after it stays.
  m.push_key(C('q'), 0, kLater);
  for (int i = 0; i < 3; ++i) m.push_key(C('q'));
  m.push_key(kRet);
  m.push_repeat(kRight);
  m.push_key(C('x'));
  // Takes the columns of the two choices and their row; the result is the index of the chosen one.
  EXPECT_EQ(pick_choice(c, 44, 52, 13), 1);
  ASSERT_EQ(m.keys_left(), 1u);
  EXPECT_EQ(m.kbd_read().ch, 'x');
  expect_bar_fields_back();
  // The bar stays painted on choice 1.
  EXPECT_EQ(m.attr_at(13, 52), c.attrs.yellow_reverse);
  // The bar reaches at least from column 52 to 57, while choice 0 at column 44 is back to the
  // plain attribute.
  EXPECT_EQ(m.attr_at(13, 57), c.attrs.yellow_reverse);
  EXPECT_EQ(m.attr_at(13, 44), c.attrs.white);
}

TEST_F(PickTest, EscCancelsAndLeftComesBack) {
  m.push_keys({kRight, kLeft});
  m.push_key(kEsc, 0, kLater);
  // ESC has a result of its own, although the bar stands on choice 0 and stays painted there.
  EXPECT_EQ(pick_choice(c, 10, 20, 3), kChoiceCancelled);
  EXPECT_EQ(m.attr_at(3, 10), c.attrs.yellow_reverse);
  expect_bar_fields_back();
  m.push_key(kRet, 0, kLater);
  // A new call starts on choice 0 again, so RET alone answers 0.
  EXPECT_EQ(pick_choice(c, 10, 20, 3), 0);
}

// ---- alert boxes ----

TEST_F(PromptTest, ShowMessageOpensAnAlertAndRestoresTheScreen) {
  c.dc.text_row = 1;
  c.dc.text_col = 0;
  c.dc.text_attr = c.attrs.cyan;
  put_text(c, "under the box$");
  // Lies inside the area the box will cover, so it must vanish while the alert is open and come
  // back afterwards.
  m.planes().ch(12, 30) = 'U';
  const platform::TextPlanes before = m.planes();
  // Small window values unlike the box's own, to show that show_message puts the caller's window
  // back.
  c.dc.win_left = 1;
  c.dc.win_top = 2;
  c.dc.win_width = 3;
  c.dc.win_height = 4;
  Probe probe;
  probe.attach(m);
  m.push_key(C('z'), 0, kLater);
  show_message(c, "Disk full.$");
  ASSERT_TRUE(probe.taken);
  EXPECT_EQ(probe.ch(10, 14), piece::top_left);
  // Together with the other corner this gives a box of 5 rows by 60 columns, from (10, 14) to (14,
  // 73).
  EXPECT_EQ(probe.ch(14, 73), piece::bottom_right);
  EXPECT_EQ(probe.at(10, 14), c.attrs.green);
  EXPECT_EQ(probe.ch(11, 17), 'D');
  EXPECT_EQ(probe.at(11, 17), c.attrs.white);
  EXPECT_EQ(probe.ch(12, 30), 0x0020);  // blanked under the box
  const auto press = sjis_to_vram(0x89, 0xBD);  // 何
  // The press-a-key prompt stands two rows below the message. Its first character takes two cells,
  // and the left half is compared.
  EXPECT_EQ(probe.ch(13, 17), press->left);
  EXPECT_EQ(m.beeps, 1);
  // The key that dismisses the alert is used up and does not reach the screen loop.
  EXPECT_EQ(m.keys_left(), 0u);
  EXPECT_EQ(m.planes().chars, before.chars);
  EXPECT_EQ(m.planes().attrs, before.attrs);
  EXPECT_EQ(c.dc.win_left, 1);
  EXPECT_EQ(c.dc.win_top, 2);
  EXPECT_EQ(c.dc.win_width, 3);
  EXPECT_EQ(c.dc.win_height, 4);
  EXPECT_EQ(c.dc.save_split, 600);  // the prompt's value stays
}

// Typed keys are not flushed before the wait, so a key struck early closes the alert at once and
// the box is already gone from the screen.
TEST_F(PromptTest, KeyTypedBeforeShowMessageDismissesIt) {
  type("k");
  show_message(c, "x$");
  EXPECT_EQ(m.keys_left(), 0u);
  EXPECT_EQ(m.char_at(11, 17), 0x0020);
}

TEST_F(PromptTest, FlashMessagePausesWithoutReadingKeys) {
  type("k");
  Probe probe;
  probe.attach(m);
  const uint64_t t = m.now_us();
  flash_message(c, "Too many files.$");
  // As long as long_delay with 8 units: 8 × 200 ms. The alert closes by time alone, and the typed
  // k is still waiting afterwards.
  EXPECT_EQ(m.now_us() - t, 1600000u);
  EXPECT_EQ(m.keys_left(), 1u);
  EXPECT_EQ(m.beeps, 1);
  EXPECT_EQ(probe.at(10, 20), c.attrs.red);
  EXPECT_EQ(probe.ch(10, 59), piece::top_right);
  EXPECT_EQ(probe.ch(12, 22), 'T');
  // The cell that held the T is blank again, so the box was taken off after the pause.
  EXPECT_EQ(m.char_at(12, 22), 0x0020);
}

TEST_F(PromptTest, PromptAnyKeyFlushesWaitsAndBlanks) {
  // A leftover repeat must not count as the answer, so it is flushed before the wait for b begins.
  m.push_repeat(K(scan::down));
  m.push_key(C('b'), 0, kLater);
  m.push_key(C('c'), 0, kLater);
  // The prompt appears at the caller's text position: 23 columns, from 41 to the full stop at 63.
  c.dc.text_row = 20;
  c.dc.text_col = 41;
  Probe probe;
  probe.attach(m);
  prompt_any_key(c);
  EXPECT_EQ(m.keys_left(), 1u);  // the repeat flushed, "b" read, "c" still waiting
  ASSERT_TRUE(probe.taken);
  EXPECT_EQ(probe.at(20, 41), c.attrs.yellow);
  EXPECT_EQ(probe.at(20, 63), c.attrs.yellow);
  EXPECT_EQ(probe.ch(20, 63), '.');
  // The prompt is blanked, not restored: its columns become spaces in the plain attribute,
  // whatever stood there before. It belongs on an otherwise empty stretch of the line.
  for (int col = 41; col < 64; ++col) {
    EXPECT_EQ(m.char_at(20, col), 0x0020);
    EXPECT_EQ(m.attr_at(20, col), c.attrs.white);
  }
}

TEST_F(PromptTest, PauseAfterChildWritesThroughDosAndFlushes) {
  m.console_detach();  // child time: DOS output goes to the terminal
  m.push_repeat(K(scan::down));
  m.push_key(C('b'), 0, 500000);
  // Comes after the answering key and must go as well, so keys are flushed both before and after
  // the wait.
  m.push_repeat(K(scan::down));
  pause_after_child(c);
  std::string want = "\r\n\r\n";
  // Drops the closing "$", which ends the message and is not printed.
  want += msg::kPressAnyKey.substr(0, msg::kPressAnyKey.size() - 1);
  want += "\r\x1b[K";  // the answered prompt erased
  EXPECT_EQ(m.terminal_log, want);
  EXPECT_EQ(m.keys_left(), 0u);
}

// ---- confirm_abort ----

struct AbortTest : PromptTest {
  void SetUp() override {
    PromptTest::SetUp();
    // State of a screen in the middle of its work. The question opens over it, and the work must
    // be able to go on drawing as if nothing had happened.
    c.dc.win_left = 5;
    c.dc.win_top = 6;
    c.dc.win_width = 70;
    c.dc.win_height = 12;
    c.dc.text_col = 9;
    c.dc.text_row = 8;
    c.dc.text_attr = c.attrs.cyan;
  }
  void expect_fields_back() {
    EXPECT_EQ(c.dc.win_left, 5);
    EXPECT_EQ(c.dc.win_top, 6);
    EXPECT_EQ(c.dc.win_width, 70);
    EXPECT_EQ(c.dc.win_height, 12);
    EXPECT_EQ(c.dc.text_col, 9);
    EXPECT_EQ(c.dc.text_row, 8);
    // Unlike after the critical-error popup, the text attribute is put back here too.
    EXPECT_EQ(c.dc.text_attr, c.attrs.cyan);
  }
};

// confirm_abort is a poll made during long work: it returns at once when no key waits. Any key
// other than ESC is swallowed without a beep or a question.
TEST_F(AbortTest, NonEscKeyIsConsumedAndWorkGoesOn) {
  type("x");
  EXPECT_FALSE(confirm_abort(c));
  EXPECT_EQ(m.keys_left(), 0u);
  EXPECT_EQ(m.beeps, 0);
  EXPECT_FALSE(confirm_abort(c));  // no key at all
}

TEST_F(AbortTest, EscThenChoice) {
  struct Case {
    std::vector<KeyWord> keys;
    bool abort;
  };
  const Case cases[] = {
      {{kRet}, true},             // はい starts selected
      {{kRight, kRet}, false},    // いいえ
      {{kEsc}, false},            // cancelled
  };
  for (const Case& k : cases) {
    // Pushed without a delay, so it is waiting when confirm_abort polls. The answers come later,
    // which gives the probe time to copy the open question.
    m.push_key(kEsc);
    // A new probe for each case starts with nothing taken, so the assertion below cannot pass on
    // an earlier question.
    Probe probe;
    probe.attach(m);
    for (const KeyWord key : k.keys) m.push_key(key, 0, kLater);
    const platform::TextPlanes before = m.planes();
    // Work is aborted on はい alone. ESC inside the question counts as no, so pressing ESC twice
    // lets the work go on.
    EXPECT_EQ(confirm_abort(c), k.abort);
    ASSERT_TRUE(probe.taken);
    EXPECT_EQ(probe.at(10, 37), c.attrs.red);
    EXPECT_EQ(probe.ch(14, 64), piece::bottom_right);
    EXPECT_EQ(probe.ch(11, 42), sjis_to_vram(0x8F, 0x88)->left);  // 処
    EXPECT_EQ(probe.ch(13, 45), sjis_to_vram(0x82, 0xCD)->left);  // は
    EXPECT_EQ(probe.at(13, 44), c.attrs.yellow_reverse);
    // The bar covers columns 44 to 49, one cell ahead of the first character of はい at 45.
    EXPECT_EQ(probe.at(13, 49), c.attrs.yellow_reverse);
    EXPECT_EQ(m.planes().chars, before.chars);
    EXPECT_EQ(m.planes().attrs, before.attrs);
    expect_fields_back();
  }
}

}  // namespace
}  // namespace kx::console
