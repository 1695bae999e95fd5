#include "console/prompts.h"

#include <algorithm>
#include <string>

#include "console/console.h"
#include "console/messages.h"

namespace kx::console {

namespace {

constexpr uint8_t kBel = 0x07, kBs = 0x08, kCr = 0x0D, kEsc = 0x1B;

// First byte of a double-byte character as the input method delivers it.
bool is_lead(uint8_t ch) { return dos::is_wide_lead(ch); }

void echo(Console& c, uint8_t ch) { c.m.con_out(ch); }

// Whether the last byte of the text is the second byte of a double-byte
// character, found by walking the text from its start (this also covers
// text the caller put into the buffer before a continued edit).
bool ends_in_double(const InputBuffer& in) {
  std::size_t i = 0;
  bool last_double = false;
  while (i < in.length) {
    if (is_lead(in.text[i]) && i + 1 < in.length) {
      last_double = true;
      i += 2;
    } else {
      last_double = false;
      ++i;
    }
  }
  return last_double;
}

void wait_key(Console& c) {
  while (!poll_key(c).present) {
  }
}

struct WindowRect {
  uint16_t left, top, width, height;
};
WindowRect save_rect(const DrawContext& dc) { return {dc.win_left, dc.win_top, dc.win_width, dc.win_height}; }
void put_rect(DrawContext& dc, const WindowRect& r) {
  dc.win_left = r.left;
  dc.win_top = r.top;
  dc.win_width = r.width;
  dc.win_height = r.height;
}

// Opens a framed window in the alert area.
void open_alert(Console& c, uint16_t left, uint16_t top, uint16_t width, uint16_t height, uint8_t frame) {
  put_rect(c.dc, {left, top, width, height});
  c.dc.save_split = c.alert.standard_split;
  save_window(c, c.alert);
  c.dc.frame_attr = frame;
  draw_frame(c);
}

void text_at(Console& c, uint16_t row, uint16_t col, std::string_view s) {
  c.dc.text_row = row;
  c.dc.text_col = col;
  put_text(c, s);
}

}  // namespace

void InputBuffer::set(std::string_view s) {
  length = static_cast<uint8_t>(std::min(s.size(), kSize));
  std::copy_n(s.begin(), length, text.begin());
}

KeyEvent poll_key(Console& c) {
  if (c.before_poll) c.before_poll();
  KeyEvent ev;
  for (int i = 0; i < 5 && c.m.kbd_peek(); ++i) {
    const platform::KeyWord k = c.m.kbd_read();
    ev = KeyEvent{true, k.scan, k.ch};
  }
  c.shift_snapshot = static_cast<uint8_t>(c.m.kbd_shift() & (kShiftHeld | kGrphHeld));
  if (!ev.present) c.m.idle_wait();
  return ev;
}

void flush_keys(Console& c) { c.m.con_flush_input(); }

void key_click(Console& c) {
  if (c.settings.key_click) c.m.click();
}

void beep(Console& c) { c.m.con_out(kBel); }

void short_delay(Console& c, uint32_t n) { c.m.delay_us(uint64_t{n} * 3); }

void long_delay(Console& c, uint32_t n) { c.m.delay_us(std::min<uint64_t>(uint64_t{n} * 200000, 2000000)); }

LineResult read_line(Console& c, uint8_t max, EditStart start) {
  InputBuffer& in = c.input;
  in.max = std::clamp<uint8_t>(max, 1, InputBuffer::kSize);
  if (start == EditStart::fresh) in.length = 0;
  in.length = std::min(in.length, static_cast<uint8_t>(InputBuffer::kSize));
  for (;;) {
    const platform::KeyWord k = c.m.kbd_read();
    if (c.m.kbd_shift() & platform::shift::grph) continue;
    const uint8_t ch = k.ch;
    if (ch == 0) continue;
    if (is_lead(ch)) {
      // The second byte is waiting in DOS direct console input either way;
      // a character that does not fit is dropped whole.
      if (in.length + 2 > in.max) {
        (void)c.m.con_direct_input();
        continue;
      }
      in.text[in.length++] = ch;
      echo(c, ch);
      const uint8_t trail = c.m.con_direct_input();
      in.text[in.length++] = trail;
      echo(c, trail);
      continue;
    }
    if (ch == kCr) {
      if (in.max == 12 && in.length == 0) continue;
      return LineResult::ret;
    }
    if (ch == kEsc) return LineResult::cancelled;
    if (ch == kBs) {
      if (in.length == 0) continue;
      const bool dbl = ends_in_double(in);
      echo(c, kBs);
      echo(c, ' ');
      echo(c, kBs);
      --in.length;
      if (dbl) {
        --in.length;
        echo(c, kBs);
      }
      continue;
    }
    if (ch < 0x20 || (ch >= 0xA0 && ch <= 0xDF)) continue;
    if (in.length >= in.max) continue;
    in.text[in.length++] = ch;
    echo(c, ch);
  }
}

LineResult read_sort_keys(Console& c) {
  InputBuffer& in = c.input;
  in.max = 8;
  in.length = 0;
  for (;;) {
    const platform::KeyWord k = c.m.kbd_read();
    if (k.scan == scan::ret) {
      in.text[in.length] = 0;
      return LineResult::ret;
    }
    if (k.scan == scan::esc) return LineResult::cancelled;
    if (k.scan == scan::bs) {
      if (in.length == 0) continue;
      echo(c, kBs);
      echo(c, ' ');
      echo(c, kBs);
      --in.length;
      continue;
    }
    const bool wanted = k.scan == scan::n || k.scan == scan::e || k.scan == scan::s ||
                        k.scan == scan::d || k.ch == '-';
    // Only printable characters are stored, so the text is never cut short
    // by a control byte (CTRL with one of the letters).
    if (!wanted || k.ch < 0x20 || k.ch >= 0x7F || in.length >= in.max) continue;
    in.text[in.length++] = k.ch;
    echo(c, k.ch);
  }
}

uint8_t pick_choice(Console& c, uint16_t c0, uint16_t c1, uint16_t row) {
  DrawContext& dc = c.dc;
  const uint16_t old_col = dc.bar_col, old_row = dc.bar_row, old_len = dc.bar_len, old_attr = dc.bar_attr;
  dc.bar_len = 6;
  dc.bar_attr = c.attrs.yellow_reverse;
  dc.bar_row = row;
  dc.bar_col = c0;
  uint8_t choice = 0;
  paint_bar(c);
  uint8_t result;
  for (;;) {
    const KeyEvent ev = poll_key(c);
    if (!ev.present) continue;
    if (ev.scan == scan::left || ev.scan == scan::right) {
      choice = ev.scan == scan::left ? 0 : 1;
      erase_bar(c);
      dc.bar_col = choice == 0 ? c0 : c1;
      paint_bar(c);
    } else if (ev.scan == scan::ret) {
      result = choice;
      break;
    } else if (ev.scan == scan::esc) {
      result = kChoiceCancelled;
      break;
    }
  }
  dc.bar_col = old_col;
  dc.bar_row = old_row;
  dc.bar_len = old_len;
  dc.bar_attr = old_attr;
  flush_keys(c);
  return result;
}

void show_message(Console& c, std::string_view text) {
  const WindowRect old = save_rect(c.dc);
  open_alert(c, 14, 10, 60, 5, c.attrs.green);
  c.dc.text_attr = c.attrs.white;
  text_at(c, 11, 17, text);
  text_at(c, 13, 17, msg::kPressAnyKey);
  beep(c);
  wait_key(c);
  restore_window(c, c.alert);
  put_rect(c.dc, old);
}

void flash_message(Console& c, std::string_view text) {
  const WindowRect old = save_rect(c.dc);
  open_alert(c, 20, 10, 40, 5, c.attrs.red);
  c.dc.text_attr = c.attrs.white;
  text_at(c, 12, 22, text);
  beep(c);
  long_delay(c, 8);
  restore_window(c, c.alert);
  put_rect(c.dc, old);
}

void prompt_any_key(Console& c) {
  flush_keys(c);
  c.dc.text_attr = c.attrs.yellow;
  put_text(c, msg::kPressAnyKey);
  (void)c.m.kbd_read();
  c.dc.text_attr = c.attrs.white;
  put_text(c, std::string(23, ' '));
}

void pause_after_child(Console& c) {
  std::string text = "\r\n\r\n";
  text += msg::kPressAnyKey.substr(0, msg::kPressAnyKey.find('$'));
  c.m.con_print(text);
  short_delay(c, 65535);
  flush_keys(c);
  wait_key(c);
  flush_keys(c);
}

bool confirm_abort(Console& c) {
  const KeyEvent ev = poll_key(c);
  if (!ev.present || ev.scan != scan::esc) return false;
  DrawContext& dc = c.dc;
  const WindowRect old = save_rect(dc);
  const uint16_t old_col = dc.text_col, old_row = dc.text_row, old_attr = dc.text_attr;
  open_alert(c, 37, 10, 28, 5, c.attrs.red);
  dc.text_attr = c.attrs.white;
  text_at(c, 11, 42, msg::kConfirmAbortQuestion);
  text_at(c, 13, 45, msg::kYesNo);
  beep(c);
  const uint8_t choice = pick_choice(c, 44, 52, 13);
  restore_window(c, c.alert);
  put_rect(dc, old);
  dc.text_col = old_col;
  dc.text_row = old_row;
  dc.text_attr = old_attr;
  return choice == 0;
}

}  // namespace kx::console
