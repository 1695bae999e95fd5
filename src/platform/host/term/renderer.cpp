#include "platform/host/term/renderer.h"

#include <algorithm>

namespace kx::platform::host::term {

using platform::TextPlanes;

namespace {

constexpr const char* kSyncBegin = "\x1b[?2026h";
constexpr const char* kSyncEnd = "\x1b[?2026l";
// A frame up to this size reaches the terminal in one small write, which it
// takes whole; larger ones (and repaints) are bracketed so they never tear.
constexpr std::size_t kSyncMinBytes = 1024;

void append_number(std::string& out, int n) { out += std::to_string(n); }

// "\x1b[" n final, with n left out where it is 1 (the default).
std::string csi_n(int n, char final) {
  std::string s = "\x1b[";
  if (n != 1) append_number(s, n);
  s.push_back(final);
  return s;
}

std::string cup(int row, int col) {
  std::string s = "\x1b[";
  if (row != 0 || col != 0) append_number(s, row + 1);
  if (col != 0) {
    s.push_back(';');
    append_number(s, col + 1);
  }
  s.push_back('H');
  return s;
}

// Horizontal part of a motion within a row, from a known column: the
// shortest of a relative move, a carriage return (and a move right) and an
// absolute column (CHA).
std::string horizontal(int from, int to) {
  if (from == to) return {};
  std::string best = to > from ? csi_n(to - from, 'C') : csi_n(from - to, 'D');
  std::string cr = "\r";
  if (to > 0) cr += csi_n(to, 'C');
  if (cr.size() < best.size()) best = cr;
  std::string cha = csi_n(to + 1, 'G');
  if (cha.size() < best.size()) best = cha;
  return best;
}

// Cells that an erase (ECH) can draw: blanks without reverse or underline,
// whose look is the default background alone.
constexpr int kMinEraseRun = 9;

}  // namespace

Pen pen_of(uint8_t a) {
  Pen p;
  const int green = (a >> 7) & 1, red = (a >> 6) & 1, blue = (a >> 5) & 1;
  p.colour = static_cast<uint8_t>(red + green * 2 + blue * 4);
  if (a & 0x01) {
    p.reverse = (a & 0x04) != 0;
    p.blink = (a & 0x02) != 0;
    p.underline = (a & 0x08) != 0;
  }
  return p;
}

std::string pen_change(const Pen& from, bool from_known, const Pen& to) {
  std::string reset = "\x1b[0;";
  if (to.underline) reset += "4;";
  if (to.blink) reset += "5;";
  if (to.reverse) reset += "7;";
  reset.push_back('3');
  reset.push_back(static_cast<char>('0' + to.colour));
  reset.push_back('m');
  if (!from_known) return reset;
  if (from == to) return {};
  std::string params;
  auto add = [&](const char* p) {
    if (!params.empty()) params.push_back(';');
    params += p;
  };
  if (from.underline != to.underline) add(to.underline ? "4" : "24");
  if (from.blink != to.blink) add(to.blink ? "5" : "25");
  if (from.reverse != to.reverse) add(to.reverse ? "7" : "27");
  if (from.colour != to.colour) {
    const char c[3] = {'3', static_cast<char>('0' + to.colour), '\0'};
    add(c);
  }
  std::string change = "\x1b[" + params + "m";
  return change.size() <= reset.size() ? change : reset;
}

Renderer::Renderer(const JisTable& table) : table_(table) {}

void Renderer::invalidate() {
  valid_ = false;
  pen_known_ = false;
  cur_row_ = cur_col_ = -1;
  cursor_shown_ = -1;
}

// What each cell shows: pairs of a left and a matching right cell become one
// two-column character (or two one-column pictures for line pieces, narrow
// symbols and half-width characters); every other cell is one column. A
// two-column character whose cells differ in their attributes is drawn as
// two cells, each in its own.
void Renderer::picture(const TextPlanes& planes, Screen& out) const {
  // Bit 4 (vertical line) has no terminal form; a secret cell is a blank.
  auto shown_attr_of = [](uint16_t attr_word) {
    const uint8_t a = static_cast<uint8_t>(attr_word);
    return static_cast<uint8_t>((a & 0x01) ? (a & 0xEF) : (a & 0xE0));
  };
  for (int r = 0; r < TextPlanes::kRows; ++r) {
    const std::size_t base = static_cast<std::size_t>(r * TextPlanes::kCols);
    for (int c = 0; c < TextPlanes::kCols; ++c) {
      const std::size_t i = base + static_cast<std::size_t>(c);
      const uint16_t word = planes.chars[i];
      const bool visible = (planes.attrs[i] & 0x01) != 0;
      const uint8_t shown_attr = shown_attr_of(planes.attrs[i]);
      Shown& s = out[i];
      s = Shown{U' ', 0, shown_attr};
      const CellKind kind = cell_kind(word);
      const uint16_t next_word = c + 1 < TextPlanes::kCols ? planes.chars[i + 1] : 0;
      bool paired = false;
      if (kind == CellKind::left) {
        paired = cell_kind(next_word) == CellKind::right && left_of_right(next_word) == word;
        if (!paired) continue;  // half a character cannot be drawn: blank
      } else if (kind == CellKind::half || kind == CellKind::invalid) {
        // A half-width character written as a Shift-JIS pair, or a pair
        // that has no character.
        paired = next_word == (word | 0x8000);
      }
      if (paired) {
        char32_t right = 0;
        const char32_t cp = pair_glyph(table_, word, right);
        Shown& next = out[i + 1];
        const bool next_visible = (planes.attrs[i + 1] & 0x01) != 0;
        const uint8_t next_attr = shown_attr_of(planes.attrs[i + 1]);
        if (right == 0 && visible && next_visible && next_attr == shown_attr) {
          s.cp = cp;
          s.part = 1;
          next = Shown{0, 2, shown_attr};
        } else {
          char32_t left = cp;
          if (right == 0) {
            // One glyph cannot carry two attributes: its one-column form
            // and a blank, or two substitutes.
            const char32_t narrow = narrow_form(cp);
            left = narrow ? narrow : kSubstitute;
            right = narrow ? U' ' : kSubstitute;
          }
          if (visible) s.cp = left;
          next = Shown{next_visible ? right : U' ', 0, next_attr};
        }
        ++c;
        continue;
      }
      if (kind == CellKind::right) continue;  // right half without its left: blank
      if (visible) s.cp = single_glyph(word);
    }
  }
}

void Renderer::move_to(std::string& out, int row, int col) {
  if (row == cur_row_ && col == cur_col_) return;
  std::string best = cup(row, col);
  if (cur_row_ >= 0 && cur_col_ >= 0) {
    // From the last column (the terminal waiting to wrap) only a carriage
    // return starts a relative motion safely.
    const bool wrap_pending = cur_col_ >= TextPlanes::kCols;
    std::string vertical = wrap_pending ? "\r" : "";
    if (row > cur_row_) {
      const int n = row - cur_row_;
      vertical += n <= 3 ? std::string(static_cast<std::size_t>(n), '\n') : csi_n(n, 'B');
    } else if (row < cur_row_) {
      vertical += csi_n(cur_row_ - row, 'A');
    }
    std::string rel = vertical + horizontal(wrap_pending ? 0 : cur_col_, col);
    if (rel.size() < best.size()) best = rel;
  }
  out += best;
  cur_row_ = row;
  cur_col_ = col;
}

void Renderer::set_pen(std::string& out, const Pen& p) {
  out += pen_change(pen_, pen_known_, p);
  pen_ = p;
  pen_known_ = true;
}

void Renderer::side_frame(std::string& out, const SidePanel* side) {
  static const SidePanel kNone;
  const SidePanel& now = side ? *side : kNone;
  if (now == side_front_) return;
  const std::size_t rows = std::max(now.lines.size(), side_front_.lines.size());
  bool any = false;
  for (std::size_t r = 0; r < rows; ++r) {
    const SideLine none;
    const SideLine& want = r < now.lines.size() ? now.lines[r] : none;
    const SideLine& had = r < side_front_.lines.size() ? side_front_.lines[r] : none;
    if (want == had && now.col == side_front_.col) continue;
    if (!any) out += "\x1b[?7l";
    any = true;
    const int col = r < now.lines.size() ? now.col : side_front_.col;
    out += cup(static_cast<int>(r), col);
    if (!want.text.empty()) {
      Pen p;
      p.reverse = want.highlight;
      set_pen(out, p);
      out += want.text;
    }
    set_pen(out, Pen{});
    // Erase what was there beyond the new text (from its own column when
    // the panel moved).
    const int old_end = had.width + (side_front_.col - col);
    if (old_end > want.width) out += "\x1b[" + std::to_string(old_end - want.width) + "X";
  }
  if (any) {
    out += "\x1b[?7h";
    // The widths are the usual ones, not the terminal's own: where the
    // cursor stands is not known.
    cur_row_ = cur_col_ = -1;
  }
  side_front_ = now;
}

std::string Renderer::frame(const TextPlanes& planes, const CursorState& cursor, const SidePanel* side) {
  Screen now;
  picture(planes, now);
  std::string body;
  last_cells_ = 0;
  const bool repaint = !valid_;
  if (!valid_) {
    body += "\x1b[0m\x1b[H\x1b[2J";
    pen_known_ = false;
    cur_row_ = cur_col_ = 0;
  }
  for (int r = 0; r < TextPlanes::kRows; ++r) {
    for (int c = 0; c < TextPlanes::kCols; ++c) {
      const std::size_t i = static_cast<std::size_t>(r * TextPlanes::kCols + c);
      const Shown& s = now[i];
      if (valid_ && s == front_[i]) continue;
      if (s.part == 2) continue;  // drawn with its left cell, which differs too
      // A short run of unchanged plain cells in the current pen is cheaper
      // to send again than a cursor motion.
      if (r == cur_row_ && cur_col_ >= 0 && c > cur_col_ && c - cur_col_ <= 3 && pen_known_) {
        bool plain = true;
        for (int k = cur_col_; k < c; ++k) {
          const Shown& g = now[static_cast<std::size_t>(r * TextPlanes::kCols + k)];
          if (g.part != 0 || g.cp >= 0x80 || !(pen_of(g.attr) == pen_)) plain = false;
        }
        if (plain) {
          for (int k = cur_col_; k < c; ++k)
            body.push_back(static_cast<char>(now[static_cast<std::size_t>(r * TextPlanes::kCols + k)].cp));
          cur_col_ = c;
        }
      }
      const Pen pen = pen_of(s.attr);
      if (s.cp == U' ' && s.part == 0 && !pen.reverse && !pen.underline) {
        int run = 1;
        while (c + run < TextPlanes::kCols) {
          const std::size_t j = i + static_cast<std::size_t>(run);
          const Shown& n = now[j];
          const Pen np = pen_of(n.attr);
          if ((valid_ && n == front_[j]) || n.cp != U' ' || n.part != 0 || np.reverse || np.underline) break;
          ++run;
        }
        if (run >= kMinEraseRun) {
          // A long run of blanks is cheaper erased than written; the cursor
          // stays where the run begins.
          move_to(body, r, c);
          set_pen(body, pen);
          body += "\x1b[" + std::to_string(run) + "X";
          last_cells_ += run;
          c += run - 1;
          continue;
        }
      }
      move_to(body, r, c);
      set_pen(body, pen);
      append_utf8(body, s.cp);
      cur_col_ += s.part == 1 ? 2 : 1;
      last_cells_ += s.part == 1 ? 2 : 1;
      if (s.part == 1) ++c;
    }
  }
  front_ = now;
  valid_ = true;
  if (repaint) side_front_ = SidePanel{};  // the clear took it away
  side_frame(body, side);

  const int want_shown = cursor.visible ? 1 : 0;
  if (cursor.visible) {
    const int row = std::clamp(cursor.row, 0, TextPlanes::kRows - 1);
    const int col = std::clamp(cursor.col, 0, TextPlanes::kCols - 1);
    move_to(body, row, col);
  }
  if (want_shown != cursor_shown_) {
    body += want_shown ? "\x1b[?25h" : "\x1b[?25l";
    cursor_shown_ = want_shown;
  }
  if (body.empty() || (!repaint && body.size() < kSyncMinBytes)) return body;
  return kSyncBegin + body + kSyncEnd;
}

std::string Renderer::small_notice(int rows, int cols) {
  invalidate();
  std::string s = kSyncBegin;
  s += "\x1b[0m\x1b[H\x1b[2J\x1b[?25l";
  s += "KX needs a terminal of 80 x 25";
  if (rows < 3) {
    s += ".";
  } else {
    s += "\r\nnow " + std::to_string(cols) + " x " + std::to_string(rows);
  }
  s += kSyncEnd;
  cursor_shown_ = 0;
  return s;
}

}  // namespace kx::platform::host::term
