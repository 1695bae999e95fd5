// The DOS console: output into the text planes (or the terminal while a
// child has it), the escape sequences of the PC-98 console, input.
#include "platform/machine_parts.h"

#include <algorithm>
#include <cstring>

namespace kx::platform {

using dos::Error;
using dos::ErrorClass;

// ---------------------------------------------------------------- console

void Machine::con_out(uint8_t ch) {
  note_work();
  // While detached, output skips console_put(), so the plane cursor, a half-read escape sequence
  // and a waiting lead byte stay as they were.
  if (console_detached_) {
    if (ch == 0x07) beep();
    terminal_out(ch);
    return;
  }
  console_put(ch);
}

// The '$' itself isn't printed, and a text without one ends with the span. The bytewise test can't
// cut a double-byte character, since '$' is 0x24 and Shift-JIS trail bytes start at 0x40.
void Machine::con_print_until_dollar(std::span<const uint8_t> text) {
  for (uint8_t ch : text) {
    if (ch == '$') return;
    con_out(ch);
  }
}

void Machine::con_print(std::string_view text) {
  for (char c : text) con_out(static_cast<uint8_t>(c));
}

uint8_t Machine::con_direct_input() {
  if (auto b = direct_input_byte()) return *b;
  return kbd_read().ch;
}

void Machine::con_flush_input() { kbd_drop_repeats(); }

void Machine::console_detach() { console_detached_ = true; }
void Machine::console_attach() { console_detached_ = false; }

void Machine::console_scroll() {
  auto& ch = planes_.chars;
  auto& at = planes_.attrs;
  // A forward move is right for this overlap because the target lies before the source. The cursor
  // isn't touched, so callers hold con_row_ at 24 themselves.
  std::move(ch.begin() + 80, ch.end(), ch.begin());
  std::move(at.begin() + 80, at.end(), at.begin());
  for (int c = 0; c < 80; ++c) {
    planes_.ch(24, c) = 0x0020;
    planes_.at(24, c) = 0xFFE1;
  }
}

// The DOS console device of the PC-98: characters into the planes at the
// console cursor, and the escape sequences that the program uses.
void Machine::console_put(uint8_t ch) {
  // A non-empty con_seq_ means a sequence is being collected: each byte goes into it, control
  // codes too, until it ends or is dropped.
  if (!con_seq_.empty()) {
    con_seq_.push_back(static_cast<char>(ch));
    const std::string& s = con_seq_;
    if (s.size() == 2 && s[1] != '[') {
      con_seq_.clear();  // not a CSI: drop it
      return;
    }
    if (s.size() > 2 && ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'))) {
      // The body leaves out ESC, '[' and the final letter. With "12;5" and 'H' the cursor lands on
      // row 11, column 4, counted from 0. A letter that fits no branch just ends the sequence.
      std::string body = s.substr(2, s.size() - 3);
      char final = static_cast<char>(ch);
      if (body == ">5" && final == 'h') cursor_visible_ = false;
      else if (body == ">5" && final == 'l') cursor_visible_ = true;
      else if (body == ">1" && final == 'h') fkey_line_ = false;
      else if (body == ">1" && final == 'l') fkey_line_ = true;
      else if (body == "2" && final == 'J') {
        for (int r = 0; r < 25; ++r)
          for (int c = 0; c < 80; ++c) {
            planes_.ch(r, c) = 0x0020;
            planes_.at(r, c) = 0xFFE1;
          }
        con_row_ = con_col_ = 0;
      } else if (final == 'K' && (body.empty() || body == "0" || body == "1" || body == "2")) {
        // Erase in the line: from the cursor on (0), up to it (1), all (2).
        const int from = body == "1" || body == "2" ? 0 : con_col_;
        const int to = body == "1" ? con_col_ : 79;
        for (int c = from; c <= to; ++c) {
          planes_.ch(con_row_, c) = 0x0020;
          planes_.at(con_row_, c) = 0xFFE1;
        }
      } else if (final == 'H' || final == 'f') {
        int row = 1, col = 1;
        std::size_t semi = body.find(';');
        auto number = [](std::string_view t, int dflt) {
          // Empty, over-long or non-digit numbers fall back to the default of 1. A 0 gets through
          // and is raised to 1 by the clamp below.
          if (t.empty() || t.size() > 3) return dflt;
          int v = 0;
          for (char c : t) {
            if (c < '0' || c > '9') return dflt;
            v = v * 10 + (c - '0');
          }
          return v;
        };
        row = number(std::string_view(body).substr(0, semi == std::string::npos ? body.size() : semi), 1);
        if (semi != std::string::npos) col = number(std::string_view(body).substr(semi + 1), 1);
        con_row_ = std::clamp(row, 1, 25) - 1;
        con_col_ = std::clamp(col, 1, 80) - 1;
      }
      con_seq_.clear();
      return;
    }
    // Without a final letter the sequence is given up at its 17th byte, and what follows is
    // printed as text again.
    if (s.size() > 16) con_seq_.clear();
    return;
  }
  switch (ch) {
    case 0x1B:
      con_seq_.assign(1, '\x1b');
      return;
    case 0x07:
      beep();
      return;
    case 0x08:
      if (con_col_ > 0) --con_col_;
      return;
    case 0x0D:
      con_col_ = 0;
      return;
    case 0x0A:
      if (++con_row_ > 24) {
        con_row_ = 24;
        console_scroll();
      }
      return;
    default:
      break;
  }
  // A double-byte character arrives as two bytes; the pair is written as the
  // two cells of its JIS code.
  if (con_lead_ != 0) {
    uint8_t lead = con_lead_;
    con_lead_ = 0;
    uint16_t left = sjis_pair_to_word(lead, ch);
    // Both halves must stand on one row. Column 79 has room for one cell only, so the pair moves
    // to the next row.
    if (con_col_ >= 79) {
      con_col_ = 0;
      if (++con_row_ > 24) {
        con_row_ = 24;
        console_scroll();
      }
    }
    planes_.ch(con_row_, con_col_) = left;
    planes_.at(con_row_, con_col_) = 0xFFE1;
    planes_.ch(con_row_, con_col_ + 1) = static_cast<uint16_t>(left | 0x8000);
    planes_.at(con_row_, con_col_ + 1) = 0xFFE1;
    con_col_ += 2;
  } else if (dos::is_sjis_lead(ch)) {
    con_lead_ = ch;
    return;
  } else {
    planes_.ch(con_row_, con_col_) = ch;
    planes_.at(con_row_, con_col_) = 0xFFE1;
    ++con_col_;
  }
  // Wrapping right after the write keeps the cursor within rows 0 to 24 and columns 0 to 79
  // between calls, which the plane writes rely on.
  if (con_col_ >= 80) {
    con_col_ = 0;
    if (++con_row_ > 24) {
      con_row_ = 24;
      console_scroll();
    }
  }
}

// Turns a Shift-JIS pair into a plane word: the second JIS byte goes high, the first JIS byte less
// 0x20 goes low. For 0x88 0x9F, a becomes 0x18 and then 0x30, b becomes 0x9E, 0x40 and then 0x21,
// so JIS 0x3021 gives 0x2110. Lead bytes from 0xF0 up skip the JIS arithmetic: 0xF0 0x40 gives
// 0x40D0.
uint16_t Machine::sjis_pair_to_word(uint8_t s1, uint8_t s2) {
  if (s1 >= 0xF0) return static_cast<uint16_t>((s2 << 8) | static_cast<uint8_t>(s1 - 0x20));
  uint8_t a = static_cast<uint8_t>(s1 < 0xA0 ? s1 - 0x70 : s1 - 0xB0);
  uint8_t b = s2;
  if (b >= 0x80) b = static_cast<uint8_t>(b - 1);
  a = static_cast<uint8_t>(a * 2);
  if (b >= 0x9E) b = static_cast<uint8_t>(b - 0x5E);
  else a = static_cast<uint8_t>(a - 1);
  b = static_cast<uint8_t>(b - 0x1F);
  return static_cast<uint16_t>((b << 8) | static_cast<uint8_t>(a - 0x20));
}

}  // namespace kx::platform
