// The key decoder over tables of terminal byte sequences, and the SHIFT/GRPH
// tracker with and without the kitty keyboard protocol.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/host/term/jis.h"
#include "platform/host/term/key_decoder.h"

namespace kx::platform::host::term {
namespace {

using T = InputEvent::Type;

struct KeyCase {
  const char* name;
  std::string bytes;
  uint8_t scan, ch, mods;
};

std::string describe(const InputEvent& e) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "type=%d scan=%02X ch=%02X mods=%02X rep=%d", static_cast<int>(e.type), e.key.scan,
                e.key.ch, e.mods, e.repeat);
  return buf;
}

std::vector<InputEvent> decode(const std::string& bytes) {
  KeyDecoder d;
  d.feed(bytes, 0);
  d.advance(1000000);
  std::vector<InputEvent> out(d.events().begin(), d.events().end());
  return out;
}

TEST(TermKeys, OneKeyPerSequence) {
  const std::vector<KeyCase> cases = {
      // Letters, digits and symbols by the PC-98 layout.
      {"a", "a", 0x1D, 'a', 0},
      {"A shifted", "A", 0x1D, 'A', kModShift},
      {"q", "q", 0x10, 'q', 0},
      {"m", "m", 0x2F, 'm', 0},
      {"1", "1", 0x01, '1', 0},
      {"0", "0", 0x0A, '0', 0},
      {"minus", "-", 0x0B, '-', 0},
      {"caret", "^", 0x0C, '^', 0},
      {"backslash", "\\", 0x0D, '\\', 0},
      {"at", "@", 0x1A, '@', 0},
      {"open bracket", "[", 0x1B, '[', 0},
      {"semicolon", ";", 0x26, ';', 0},
      {"colon", ":", 0x27, ':', 0},
      {"close bracket", "]", 0x28, ']', 0},
      {"comma", ",", 0x30, ',', 0},
      {"period", ".", 0x31, '.', 0},
      {"slash", "/", 0x32, '/', 0},
      {"underscore", "_", 0x33, '_', 0},
      {"exclamation on 1", "!", 0x01, '!', kModShift},
      {"star on colon", "*", 0x27, '*', kModShift},
      // Named keys.
      {"enter", "\r", 0x1C, 0x0D, 0},
      {"backspace DEL", "\x7f", 0x0E, 0x08, 0},
      {"backspace BS", "\x08", 0x0E, 0x08, 0},
      {"tab", "\t", 0x0F, 0x09, 0},
      {"space", " ", 0x34, 0x20, 0},
      {"shift tab", "\x1b[Z", 0x0F, 0x09, kModShift},
      // CTRL with a letter: the letter's scan code, the control character.
      {"ctrl S", "\x13", 0x1E, 0x13, kModCtrl},
      {"ctrl C", "\x03", 0x2B, 0x03, kModCtrl},
      {"ctrl Z", "\x1a", 0x29, 0x1A, kModCtrl},
      {"ctrl Q", "\x11", 0x10, 0x11, kModCtrl},
      // Cursor and editing keys, xterm.
      {"up", "\x1b[A", 0x3A, 0, 0},
      {"down", "\x1b[B", 0x3D, 0, 0},
      {"right", "\x1b[C", 0x3C, 0, 0},
      {"left", "\x1b[D", 0x3B, 0, 0},
      {"up app mode", "\x1bOA", 0x3A, 0, 0},
      {"shift up", "\x1b[1;2A", 0x3A, 0, kModShift},
      {"alt down", "\x1b[1;3B", 0x3D, 0, kModGrph},
      {"shift alt left", "\x1b[1;4D", 0x3B, 0, kModShift | kModGrph},
      {"page up is ROLL DOWN", "\x1b[5~", 0x37, 0, 0},
      {"page down is ROLL UP", "\x1b[6~", 0x36, 0, 0},
      {"shift page down", "\x1b[6;2~", 0x36, 0, kModShift},
      {"insert", "\x1b[2~", 0x38, 0, 0},
      {"delete", "\x1b[3~", 0x39, 0, 0},
      {"home", "\x1b[H", 0x3E, 0, 0},
      {"home vt", "\x1b[1~", 0x3E, 0, 0},
      {"home ss3", "\x1bOH", 0x3E, 0, 0},
      {"end is HELP", "\x1b[F", 0x3F, 0, 0},
      {"end vt", "\x1b[4~", 0x3F, 0, 0},
      // Function keys.
      {"F1 is HELP", "\x1bOP", 0x3F, 0, 0},
      {"F2", "\x1bOQ", 0x63, 0, 0},
      {"F3", "\x1bOR", 0x64, 0, 0},
      {"F4", "\x1bOS", 0x65, 0, 0},
      {"F5", "\x1b[15~", 0x66, 0, 0},
      {"F6", "\x1b[17~", 0x67, 0, 0},
      {"F9", "\x1b[20~", 0x6A, 0, 0},
      {"F10", "\x1b[21~", 0x6B, 0, 0},
      {"shift F2", "\x1b[1;2Q", 0x63, 0, kModShift},
      // rxvt.
      {"rxvt F1", "\x1b[11~", 0x3F, 0, 0},
      {"rxvt F4", "\x1b[14~", 0x65, 0, 0},
      {"rxvt home", "\x1b[7~", 0x3E, 0, 0},
      {"rxvt end", "\x1b[8~", 0x3F, 0, 0},
      {"rxvt shift up", "\x1b[a", 0x3A, 0, kModShift},
      {"rxvt ctrl up", "\x1bOa", 0x3A, 0, kModCtrl},
      {"rxvt shift page up", "\x1b[5$", 0x37, 0, kModShift},
      {"rxvt ctrl delete", "\x1b[3^", 0x39, 0, kModCtrl},
      // Linux console.
      {"linux F1", "\x1b[[A", 0x3F, 0, 0},
      {"linux F5", "\x1b[[E", 0x66, 0, 0},
      // Alt is GRPH: ESC before the key.
      {"alt x", "\x1bx", 0x2A, 'x', kModGrph},
      {"keypad 0", "\x1bOp", 0x0A, '0', 0},
      {"keypad enter", "\x1bOM", 0x1C, 0x0D, 0},
      // The kitty keyboard protocol.
      {"kitty a", "\x1b[97u", 0x1D, 'a', 0},
      {"kitty shift a", "\x1b[97;2u", 0x1D, 'A', kModShift},
      {"kitty shift 1 with alternate", "\x1b[49:33;2u", 0x01, '!', kModShift},
      {"kitty ctrl a", "\x1b[97;5u", 0x1D, 0x01, kModCtrl},
      {"kitty ctrl s", "\x1b[115;5u", 0x1E, 0x13, kModCtrl},
      {"kitty alt a", "\x1b[97;3u", 0x1D, 'a', kModGrph},
      {"kitty caps lock a", "\x1b[97;65u", 0x1D, 'A', 0},
      {"kitty esc", "\x1b[27u", 0x00, 0x1B, 0},
      {"kitty enter", "\x1b[13u", 0x1C, 0x0D, 0},
      {"kitty backspace", "\x1b[127u", 0x0E, 0x08, 0},
      {"kitty tab", "\x1b[9u", 0x0F, 0x09, 0},
      {"kitty page up press", "\x1b[5;1:1~", 0x37, 0, 0},
      {"kitty shift up", "\x1b[1;2:1A", 0x3A, 0, kModShift},
      {"kitty keypad 7", "\x1b[57406u", 0x07, '7', 0},
      {"kitty keypad page down", "\x1b[57422u", 0x36, 0, 0},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto ev = decode(c.bytes);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].type, T::key) << describe(ev[0]);
    EXPECT_EQ(ev[0].key.scan, c.scan) << describe(ev[0]);
    EXPECT_EQ(ev[0].key.ch, c.ch) << describe(ev[0]);
    EXPECT_EQ(ev[0].mods, c.mods) << describe(ev[0]);
  }
}

TEST(TermKeys, KittyEventTypesAndModifierKeys) {
  auto rep = decode("\x1b[97;1:2u");
  ASSERT_EQ(rep.size(), 1u);
  EXPECT_EQ(rep[0].type, T::key);
  EXPECT_TRUE(rep[0].repeat);

  auto rel = decode("\x1b[97;1:3u\x1b[1;1:3A");
  ASSERT_EQ(rel.size(), 2u);
  EXPECT_EQ(rel[0].type, T::release);
  EXPECT_EQ(rel[1].type, T::release);
  EXPECT_EQ(rel[1].key.scan, 0x3A);

  struct Mod {
    std::string bytes;
    uint8_t modifier;
    bool right, pressed;
  };
  const std::vector<Mod> mods = {
      {"\x1b[57441;2u", kModShift, false, true},      {"\x1b[57441;1:3u", kModShift, false, false},
      {"\x1b[57447;2:1u", kModShift, true, true},     {"\x1b[57443;3u", kModGrph, false, true},
      {"\x1b[57449;1:3u", kModGrph, true, false},     {"\x1b[57442;5u", kModCtrl, false, true},
  };
  for (const Mod& m : mods) {
    auto ev = decode(m.bytes);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].type, T::modifier);
    EXPECT_EQ(ev[0].modifier, m.modifier);
    EXPECT_EQ(ev[0].right_hand, m.right);
    EXPECT_EQ(ev[0].pressed, m.pressed);
  }
  // Lock keys and keys the PC-98 does not have give nothing.
  EXPECT_TRUE(decode("\x1b[57358u\x1b[57376u").empty());
}

TEST(TermKeys, RepliesAndFocus) {
  auto ev = decode("\x1b[?0u\x1b[?62;22c\x1b[O\x1b[I");
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].type, T::kitty_flags);
  EXPECT_EQ(ev[1].type, T::device_attributes);
  EXPECT_EQ(ev[2].type, T::focus_out);
  EXPECT_EQ(ev[3].type, T::focus_in);
}

TEST(TermKeys, InputMethodTextBecomesShiftJis) {
  // 日 (CP932 93FAh), half-width ｱ (B1h), ＼ full width (815Fh), an emoji
  // that Shift-JIS cannot write, and ASCII after it.
  auto ev = decode("\xe6\x97\xa5\xef\xbd\xb1\xef\xbc\xbc\xf0\x9f\x98\x80z");
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].key.scan, 0xFF);
  EXPECT_EQ(ev[0].key.ch, 0x93);
  ASSERT_TRUE(ev[0].trail.has_value());
  EXPECT_EQ(*ev[0].trail, 0xFA);
  EXPECT_EQ(ev[1].key.ch, 0xB1);
  EXPECT_FALSE(ev[1].trail.has_value());
  EXPECT_EQ(ev[2].key.ch, 0x81);
  EXPECT_EQ(*ev[2].trail, 0x5F);
  EXPECT_EQ(ev[3].key.scan, 0x29);
  EXPECT_EQ(ev[3].key.ch, 'z');
}

// Typed text reaches DOS programs through the table from code points back to
// Shift-JIS: every JIS character comes back as itself unless a lower code has
// the same character, and characters with two codes take the lower one.
TEST(TermJis, CodePointsBackToShiftJis) {
  const JisTable& t = JisTable::shared();
  ASSERT_FALSE(t.empty());
  std::size_t back = 0;
  for (int j1 = 0x21; j1 <= 0x7E; ++j1) {
    for (int j2 = 0x21; j2 <= 0x7E; ++j2) {
      const char32_t cp = t.to_unicode(static_cast<uint8_t>(j1), static_cast<uint8_t>(j2));
      if (cp == 0) continue;
      const auto s = t.to_sjis(cp);
      ASSERT_TRUE(s) << std::hex << j1 << j2;
      const auto own = jis_to_sjis(static_cast<uint8_t>(j1), static_cast<uint8_t>(j2));
      EXPECT_LE((s->first << 8 | s->second), (own.first << 8 | own.second)) << std::hex << j1 << j2;
      if (*s == own) ++back;
    }
  }
  EXPECT_GT(back, 7000u);
  struct Case {
    char32_t cp;
    std::optional<std::pair<uint8_t, uint8_t>> sjis;
  } cases[] = {
      {U'A', std::pair<uint8_t, uint8_t>{'A', 0}},
      {U'\u00A5', std::pair<uint8_t, uint8_t>{'\\', 0}},  // the yen sign is the backslash byte
      {U'\uFF71', std::pair<uint8_t, uint8_t>{0xB1, 0}},  // half-width katakana
      {U'\u3042', std::pair<uint8_t, uint8_t>{0x82, 0xA0}},
      {U'\u2252', std::pair<uint8_t, uint8_t>{0x81, 0xE0}},  // also 8790 (NEC row 13)
      {U'\u2170', std::pair<uint8_t, uint8_t>{0xEE, 0xEF}},  // also FA40 (IBM rows)
      {U'\u9AD9', std::pair<uint8_t, uint8_t>{0xEE, 0xE0}},  // also FBFC (IBM rows)
      {U'\U0001F600', std::nullopt},
      {U'\u00E9', std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(t.to_sjis(c.cp), c.sjis) << std::hex << static_cast<uint32_t>(c.cp);
}

TEST(TermKeys, LoneEscapeWaitsForTheTimeout) {
  KeyDecoder d;
  d.feed("\x1b", 1000);
  EXPECT_FALSE(d.has_event());
  ASSERT_TRUE(d.deadline().has_value());
  EXPECT_EQ(*d.deadline(), 1000 + kEscTimeoutUs);
  d.advance(1000 + kEscTimeoutUs - 1);
  EXPECT_FALSE(d.has_event());
  d.advance(1000 + kEscTimeoutUs);
  ASSERT_TRUE(d.has_event());
  InputEvent e = d.pop();
  EXPECT_EQ(e.key.scan, 0x00);
  EXPECT_EQ(e.key.ch, 0x1B);
  EXPECT_FALSE(d.deadline().has_value());

  // Two ESC presses in a row are two keys.
  KeyDecoder two;
  two.feed("\x1b\x1b", 0);
  two.advance(kEscTimeoutUs);
  EXPECT_EQ(two.events().size(), 2u);
}

TEST(TermKeys, SplitSequencesJoin) {
  KeyDecoder d;
  d.feed("\x1b[", 0);
  d.feed("1;2", 10000);
  d.advance(30000);  // 20 ms after the last byte: still waiting
  EXPECT_FALSE(d.has_event());
  d.feed("A", 31000);
  ASSERT_EQ(d.events().size(), 1u);
  EXPECT_EQ(d.events()[0].key.scan, 0x3A);
  EXPECT_EQ(d.events()[0].mods, kModShift);

  KeyDecoder u;
  u.feed("\xe6\x97", 0);
  EXPECT_FALSE(u.has_event());
  u.feed("\xa5", 100);
  ASSERT_EQ(u.events().size(), 1u);
  EXPECT_EQ(u.events()[0].key.ch, 0x93);

  // A sequence cut short by the timeout: ESC, then the bytes as keys.
  KeyDecoder cut;
  cut.feed("\x1b[1", 0);
  cut.advance(kEscTimeoutUs);
  ASSERT_EQ(cut.events().size(), 3u);
  EXPECT_EQ(cut.events()[0].key.ch, 0x1B);
  EXPECT_EQ(cut.events()[1].key.ch, '[');
  EXPECT_EQ(cut.events()[2].key.ch, '1');
}

TEST(TermKeys, GarbageIsDroppedNotTyped) {
  auto ev = decode(std::string("\x1b[12\x01", 5) + "x");
  // The broken CSI is dropped up to the control character, which is then a key.
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].key.ch, 0x01);
  EXPECT_EQ(ev[1].key.ch, 'x');
  EXPECT_EQ(decode("\x80\xbf").size(), 0u);
}

// ---------------------------------------------------------------- key queue

// Reads as the machine makes them: bytes and the time of the read.
struct Read {
  std::string bytes;
  uint64_t at_us;
};

// The queue after the reads, as one letter a key ("d" for ↓, "D" for a
// waiting repeat of it, other keys their character).
std::string queued(const std::vector<Read>& reads, bool drop) {
  KeyDecoder d;
  KeyQueue q;
  for (const Read& r : reads) {
    d.feed(r.bytes, r.at_us);
    d.advance(r.at_us + kEscTimeoutUs);
    while (d.has_event()) {
      const InputEvent e = d.pop();
      if (e.type == T::key) q.push(e, r.at_us);
    }
  }
  if (drop) q.drop_repeats();
  std::string out;
  while (!q.empty()) {
    const KeyQueue::Entry e = q.pop();
    if (e.key.scan == 0x3D) out += e.repeat ? 'D' : 'd';
    else out.push_back(static_cast<char>(e.key.ch));
  }
  return out;
}

TEST(TermKeyQueue, EveryTypedKeyStaysOnlyAutoRepeatsMerge) {
  const std::string down = "\x1b[B", kitty_down = "\x1b[1;1:1B", kitty_repeat = "\x1b[1;1:2B";
  struct Case {
    const char* name;
    std::vector<Read> reads;
    std::string waiting, after_flush;
  };
  const std::vector<Case> cases = {
      {"a burst in one read", {{down + down + down, 0}}, "ddd", "ddd"},
      {"a burst split over reads a moment apart is no repeat", {{down, 0}, {down, 200}, {down, 400}}, "ddd", "ddd"},
      {"presses a person makes", {{down, 0}, {down, 150000}, {down, 300000}}, "ddd", "ddd"},
      {"auto-repeat at 30 a second", {{down, 0}, {down, 33000}, {down, 66000}, {down, 99000}}, "dD", "d"},
      {"another key between breaks the run", {{down, 0}, {"x", 20000}, {down, 40000}}, "dxd", "dxd"},
      {"characters are never repeats", {{"a", 0}, {"a", 30000}, {"a", 60000}}, "aaa", "aaa"},
      {"kitty marks its repeats", {{kitty_down + kitty_repeat + kitty_repeat + kitty_repeat, 0}}, "dD", "d"},
      {"kitty presses in one read", {{kitty_down + kitty_down, 0}}, "dd", "dd"},
      {"typed ahead behind repeats", {{down, 0}, {down, 33000}, {"x" + down, 66000}}, "dDxd", "dxd"},
      {"repeats piled up behind a slow screen", {{down, 0}, {down, 33000}, {down + down + down, 51000}}, "dD", "d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(queued(c.reads, false), c.waiting);
    EXPECT_EQ(queued(c.reads, true), c.after_flush);
  }
}

// ---------------------------------------------------------------- shift state

InputEvent key_with(uint8_t mods, bool protocol = false) {
  InputEvent e;
  e.type = T::key;
  e.key = {0x3D, 0};
  e.mods = mods;
  e.protocol = protocol;
  return e;
}

InputEvent modifier(uint8_t bit, bool right, bool pressed) {
  InputEvent e;
  e.type = T::modifier;
  e.modifier = bit;
  e.right_hand = right;
  e.pressed = pressed;
  e.protocol = true;
  return e;
}

TEST(TermShift, LatchedWithoutTheProtocol) {
  // A single shifted key: held for the poll that reads it, then let go, so
  // that one SHIFT+↓ moves a line or two.
  ShiftTracker s;
  s.on_event(key_with(kModShift), 0);
  EXPECT_EQ(s.state(0), kModShift);
  EXPECT_EQ(s.state(ShiftTracker::kKeyHoldUs - 1), kModShift);
  EXPECT_EQ(s.deadline(0), ShiftTracker::kKeyHoldUs);
  EXPECT_EQ(s.state(ShiftTracker::kKeyHoldUs), 0);
  EXPECT_EQ(s.deadline(ShiftTracker::kKeyHoldUs), std::nullopt);

  // Held down: the press, the repeat delay, then repeats at 30 and at 15 a
  // second. Held all through the repeats, let go within a few ticks of the
  // last one, and not during the repeat delay (the screen shows where the
  // first press left it).
  for (uint64_t gap : {33000u, 66000u}) {
    SCOPED_TRACE(gap);
    ShiftTracker r;
    r.on_event(key_with(kModShift), 0);
    EXPECT_EQ(r.state(200000), 0);
    uint64_t last = 0;
    for (uint64_t t = 500000; t <= 1500000; t += gap) {
      r.on_event(key_with(kModShift), t);
      last = t;
    }
    for (uint64_t at = 500000 + gap; at <= last + gap; at += 5000) ASSERT_EQ(r.state(at), kModShift) << at;
    EXPECT_EQ(r.state(last + 2 * gap + 20000), 0) << "the keys stopped";
  }

  // A key without the modifier lets go at once.
  ShiftTracker g;
  g.on_event(key_with(kModGrph), 0);
  EXPECT_EQ(g.state(1000), kModGrph);
  g.on_event(key_with(0), 2000);
  EXPECT_EQ(g.state(2000), 0);

  InputEvent focus;
  focus.type = T::focus_out;
  ShiftTracker f;
  f.on_event(key_with(kModShift | kModGrph), 0);
  f.on_event(focus, 1000);
  EXPECT_EQ(f.state(1000), 0);
}

TEST(TermShift, ExactWithTheProtocol) {
  ShiftTracker s;
  s.set_protocol(true);
  s.on_event(modifier(kModShift, false, true), 0);
  EXPECT_EQ(s.state(10000000), kModShift);  // held: no time limit
  s.on_event(modifier(kModShift, true, true), 1);
  s.on_event(modifier(kModShift, false, false), 2);
  EXPECT_EQ(s.state(3), kModShift);  // the right one is still down
  s.on_event(modifier(kModShift, true, false), 4);
  EXPECT_EQ(s.state(5), 0);

  s.on_event(modifier(kModGrph, false, true), 6);
  EXPECT_EQ(s.state(7), kModGrph);
  InputEvent focus;
  focus.type = T::focus_out;
  s.on_event(focus, 8);
  EXPECT_EQ(s.state(9), 0);

  // A release lost while the window had no focus is mended by the next key.
  s.on_event(modifier(kModShift, false, true), 10);
  s.on_event(key_with(0, true), 11);
  EXPECT_EQ(s.state(12), 0);
}

}  // namespace
}  // namespace kx::platform::host::term
