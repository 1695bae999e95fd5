// Keyboard reading, sound and delays, the line editor and the standard
// prompts. Screens read keys only through these (the critical-error popup
// has its own loop over poll_key).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kx::console {

struct Console;

// PC-98 scan codes of the keys the program tests.
namespace scan {
inline constexpr uint8_t esc = 0x00, bs = 0x0E, tab = 0x0F;
inline constexpr uint8_t q = 0x10, w = 0x11, e = 0x12, r = 0x13, t = 0x14, u = 0x16, i = 0x17, p = 0x19;
inline constexpr uint8_t ret = 0x1C, a = 0x1D, s = 0x1E, d = 0x1F, f = 0x20, g = 0x21, h = 0x22;
inline constexpr uint8_t l = 0x25, x = 0x2A, c = 0x2B, n = 0x2E, m = 0x2F;
inline constexpr uint8_t space = 0x34, roll_up = 0x36, roll_down = 0x37, ins = 0x38, del = 0x39;
inline constexpr uint8_t up = 0x3A, left = 0x3B, right = 0x3C, down = 0x3D;
inline constexpr uint8_t home_clr = 0x3E, help = 0x3F;
inline constexpr uint8_t f1 = 0x62, f2 = 0x63, f3 = 0x64, f4 = 0x65, f5 = 0x66;
inline constexpr uint8_t f6 = 0x67, f7 = 0x68, f8 = 0x69, f9 = 0x6A, f10 = 0x6B;
}  // namespace scan

// Bits of the shift snapshot (the other bits are always 0).
inline constexpr uint8_t kShiftHeld = 0x01, kGrphHeld = 0x08;

struct KeyEvent {
  bool present = false;
  uint8_t scan = 0;  // 0 when none
  uint8_t ch = 0;    // 0 when none or the key makes no character
};

// The shared input buffer of read_line and read_sort_keys: Shift-JIS text,
// length 0..80, max set by the caller before each edit (2, 8, 12, 36, 67).
// read_line leaves it unterminated; read_sort_keys puts a zero after it.
struct InputBuffer {
  static constexpr std::size_t kSize = 80;
  std::array<uint8_t, kSize + 1> text{};  // one spare byte for the terminator
  uint8_t length = 0;
  uint8_t max = 0;
  std::string_view view() const {
    return {reinterpret_cast<const char*>(text.data()), length};
  }
  // Pre-fills the buffer for an edit that continues after the text.
  void set(std::string_view s);
};

// Never waits: takes up to five waiting keys, the newest wins, the older
// ones are dropped; then records SHIFT/GRPH in c.shift_snapshot. A poll that
// finds no key lets the machine idle until the next tick.
KeyEvent poll_key(Console& c);
// Discards typed-ahead keys (DOS 0Ch with no input function).
void flush_keys(Console& c);
// The buzzer click, only when the key click setting is on.
void key_click(Console& c);
// BEL through DOS direct console output.
void beep(Console& c);
// Busy waits: n steps of 3 us; n x 0.2 s, at most 2 s.
void short_delay(Console& c, uint32_t n);
void long_delay(Console& c, uint32_t n);

enum class EditStart : uint8_t {
  fresh,     // length 0, typing from the start of the buffer
  continue_  // the caller pre-filled, painted and placed the cursor after the text
};
enum class LineResult : uint8_t { ret = 0x0D, cancelled = 0xFE };

// The line editor over c.input with the given maximum (1..80). Echo goes
// through DOS direct console output. RET on an empty field is ignored when
// max is 12 (a name field cannot be empty). A double-byte character is taken
// only when both bytes fit; its second byte comes from DOS direct console
// input; BS removes a double-byte character whole. Keys with GRPH held,
// keys without a character, control characters and half-width katakana are
// ignored.
LineResult read_line(Console& c, uint8_t max, EditStart start);
// Sort keys: a fresh edit of at most 8 of the keys N, E, S, D (by scan code,
// stored as typed) and "-"; RET terminates the text with a zero byte.
LineResult read_sort_keys(Console& c);

inline constexpr uint8_t kChoiceCancelled = 0xFF;
// Two-choice selector: a 6-cell yellow_reverse bar at (row, c0) or
// (row, c1); <- and -> move it, RET returns 0 or 1, ESC kChoiceCancelled.
// Puts the four bar fields of the DrawContext back and flushes the keys;
// the bar stays painted.
uint8_t pick_choice(Console& c, uint16_t c0, uint16_t c1, uint16_t row);
// Alert box (column 14, row 10, 60 x 5, alert area) with the text and
// "何かキーを押して下さい."; beeps, waits for a key, closes. Puts the
// window rectangle back.
void show_message(Console& c, std::string_view text);
// Timed warning (column 20, row 10, 40 x 5, red frame): beep, 1.6 s pause,
// no key read. Puts the window rectangle back.
void flash_message(Console& c, std::string_view text);
// "何かキーを押して下さい." at the text position in yellow, one key
// (waiting), then 23 blanks in white there. Flushes the keys first.
void prompt_any_key(Console& c);
// After a child, in the DOS console: CR LF CR LF and the prompt, a pause,
// then one key with the typed-ahead ones discarded before and after.
void pause_after_child(Console& c);
// Between units of work: consumes one waiting key; only ESC opens the
// "処理を中止しますか？" box. true = abort (はい chosen). Puts the window
// rectangle, the text position and the text attribute back.
[[nodiscard]] bool confirm_abort(Console& c);

}  // namespace kx::console
