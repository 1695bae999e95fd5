// Terminal input as PC-98 keys. KeyDecoder is a pure parser: it is fed the
// bytes read from the terminal with the time they arrived (no clock of its
// own) and yields key events; ShiftTracker turns those events into the
// SHIFT/GRPH state of keyboard BIOS function 02h.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/host/term/jis.h"
#include "platform/machine.h"

namespace kx::platform::host::term {

// A lone ESC is told from the start of a sequence by this much quiet.
constexpr uint64_t kEscTimeoutUs = 25000;

// Modifier bits of an event (platform::shift bits).
constexpr uint8_t kModShift = platform::shift::shift_key, kModGrph = platform::shift::grph,
                  kModCtrl = platform::shift::ctrl;

struct InputEvent {
  enum class Type : uint8_t {
    key,          // `key` pressed (or repeated)
    modifier,     // a modifier key alone (kitty protocol): `modifier` pressed or released
    release,      // a key released (kitty protocol)
    focus_in,
    focus_out,
    kitty_flags,  // reply to CSI ? u: the terminal speaks the kitty protocol
    device_attributes,  // reply to DA1 (CSI c)
  };
  Type type = Type::key;
  platform::KeyWord key{};
  uint8_t mods = 0;            // modifiers known from the sequence (kMod* bits)
  bool repeat = false;
  bool protocol = false;       // came through the kitty protocol
  // Which modifier key a modifier event is: one of kModShift, kModGrph,
  // kModCtrl, and whether it is the right-hand one.
  uint8_t modifier = 0;
  bool right_hand = false;
  bool pressed = false;
  // Second byte of a double-byte character from input method text: DOS
  // direct console input returns it after the key with the lead byte.
  std::optional<uint8_t> trail;
  bool operator==(const InputEvent&) const = default;
};

class KeyDecoder {
 public:
  explicit KeyDecoder(const JisTable& table = JisTable::shared());

  // Bytes as read from the terminal at time now_us (microseconds, any epoch).
  void feed(std::string_view bytes, uint64_t now_us);
  // Lets time pass: a pending ESC or an unfinished sequence older than the
  // timeout is decided now.
  void advance(uint64_t now_us);
  // When advance() must next be called to decide what is pending; nullopt
  // when nothing waits.
  std::optional<uint64_t> deadline() const;

  bool has_event() const { return !events_.empty(); }
  InputEvent pop();
  std::deque<InputEvent>& events() { return events_; }

 private:
  void parse(bool flush);
  // Tries one sequence at the start of pending_; returns bytes used, 0 when
  // incomplete.
  std::size_t parse_escape(bool flush);
  std::size_t parse_csi(std::string_view s, bool flush);
  std::size_t parse_ss3(std::string_view s, bool flush);
  std::size_t parse_utf8(std::string_view s, bool flush);
  void emit_char(uint8_t ch, uint8_t mods, bool protocol = false, bool repeat = false);
  void emit_key(uint8_t scan, uint8_t ch, uint8_t mods, bool protocol = false, bool repeat = false);
  void emit_codepoint(char32_t cp, uint8_t mods);
  void kitty_key(uint32_t code, uint32_t shifted, uint8_t mods, int event, bool caps);

  const JisTable& table_;
  std::string pending_;
  uint64_t last_byte_us_ = 0;
  std::deque<InputEvent> events_;
};

// PC-98 scan code of a character typed on the keyboard (letters, digits and
// symbols of the JIS layout); FFh when none.
uint8_t scan_of_char(uint8_t ch);
// True when the JIS layout types this character with SHIFT.
bool char_needs_shift(uint8_t ch);

// The keys waiting for the program, in the order they came; every key
// typed stays until it is read. Only auto-repeats of a held movement key
// (arrows, ROLL UP, ROLL DOWN) are told apart: with the kitty protocol the
// terminal marks them; without it an identical movement key that comes in a
// later read, at the pace of auto-repeat: sooner than a finger could press
// it again, but not at once (a burst that the kernel hands over in pieces);
// behind a repeat, the same key again in the same read (repeats that piled
// up while the program was busy). Repeats that
// pile up behind a slow screen are merged into one, and drop_repeats
// discards those still waiting. Keys that come in one read (a paste, a burst
// sent together, keys typed ahead) are never taken for repeats.
class KeyQueue {
 public:
  // Auto-repeat comes 15 to 50 times a second; one finger cannot press a
  // key twice within the longest gap, and the pieces of one burst come far
  // sooner than the shortest.
  static constexpr uint64_t kMinRepeatGapUs = 8000, kMaxRepeatGapUs = 70000;

  struct Entry {
    platform::KeyWord key;
    std::optional<uint8_t> trail;  // see InputEvent::trail
    uint8_t mods = 0;              // the modifiers that came with the key
    bool repeat = false;
  };
  // The key of a key event that came in a read at now_us.
  void push(const InputEvent& ev, uint64_t now_us);
  bool empty() const { return keys_.empty(); }
  std::size_t size() const { return keys_.size(); }
  const Entry& front() const { return keys_.front(); }
  Entry pop();
  void drop_repeats();

 private:
  std::deque<Entry> keys_;
  // The last movement key that came (scan code and modifiers) and when.
  std::optional<std::pair<uint8_t, uint8_t>> last_move_;
  uint64_t last_move_us_ = 0;
  bool last_repeat_ = false;  // whether that key was a repeat
};

// SHIFT/GRPH state. With the kitty protocol the presses and releases of the
// modifier keys give it exactly. Without it only keys arrive, so a key that
// came with SHIFT or Alt latches the modifier until a key comes without it,
// or until the keys stop: a single key holds it only for the poll that reads
// it (a single SHIFT+↓ moves one to three lines, not a screenful), and a second
// one soon after it, the keyboard's auto-repeat, holds it for a little over
// the gap seen between repeats, so that holding the keys scrolls on and
// letting go stops within a few ticks.
class ShiftTracker {
 public:
  // How long one key alone counts as held.
  static constexpr uint64_t kKeyHoldUs = 10000;
  // A second key within this time of the first is an auto-repeat (repeat
  // rates go down to about 15 a second).
  static constexpr uint64_t kRepeatWindowUs = 100000;
  // The longest hold between two repeats.
  static constexpr uint64_t kMaxGapHoldUs = 250000;

  void set_protocol(bool on) { protocol_ = on; }
  bool protocol() const { return protocol_; }
  void on_event(const InputEvent& ev, uint64_t now_us);
  // The state of function 02h at now_us (kModShift | kModGrph | kModCtrl).
  uint8_t state(uint64_t now_us);
  // When state() next changes by itself (a latch running out); nullopt
  // when only an event can change it.
  std::optional<uint64_t> deadline(uint64_t now_us) const;
  void clear();

 private:
  struct Latch {
    uint64_t last_us = 0, until_us = 0;  // the last key's time; held before until_us
    int keys = 0;  // keys in the current run, 0: let go
  };
  void latch(Latch& l, uint64_t now_us);
  bool protocol_ = false;
  // Held modifier keys (protocol): bit 0 left, bit 1 right, per modifier.
  uint8_t held_shift_ = 0, held_grph_ = 0, held_ctrl_ = 0;
  Latch shift_, grph_;
};

}  // namespace kx::platform::host::term
