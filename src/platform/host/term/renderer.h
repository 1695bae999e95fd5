// The text planes as terminal output: a pure converter from what the
// terminal shows to what the planes hold, as the bytes of one frame. It
// keeps its own copy of the shown cells (the front buffer), so a frame sends
// only cells whose picture changed; nothing here touches a file descriptor.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/term/jis.h"
#include "platform/machine.h"

namespace kx::platform::host::term {

struct CursorState {
  bool visible = false;
  int row = 0, col = 0;  // 0-based cell of the planes
  bool operator==(const CursorState&) const = default;
};

// The terminal pen: one of the eight ANSI colours and three SGR flags.
struct Pen {
  uint8_t colour = 7;  // ANSI 0..7
  bool reverse = false, blink = false, underline = false;
  bool operator==(const Pen&) const = default;
};

// PC-98 attribute byte (bits 7..5 green, red, blue; 3 underline; 2 reverse;
// 1 blink; 0 visible) as the pen it is drawn with. A secret cell (bit 0
// clear) shows nothing: its pen has no reverse, blink or underline.
Pen pen_of(uint8_t attribute);
// SGR bytes that turn pen `from` into `to` (the shorter of a reset form and
// a change form); `from_known` false forces the reset form.
std::string pen_change(const Pen& from, bool from_known, const Pen& to);

// Text beside the 80 x 25 screen on a wider terminal: one line per
// terminal row from row 0, drawn from column col, each already cut to the
// columns it may take (side_text.h), so that none reaches the terminal's
// last column.
struct SideLine {
  std::string text;  // UTF-8, safe for the terminal
  int width = 0;     // its columns
  bool highlight = false;
  bool operator==(const SideLine&) const = default;
};
struct SidePanel {
  int col = 0;
  std::vector<SideLine> lines;
  bool operator==(const SidePanel&) const = default;
};

class Renderer {
 public:
  explicit Renderer(const JisTable& table = JisTable::shared());

  // The bytes that bring the terminal from the last frame to these planes
  // and cursor, bracketed as one synchronized update; empty when nothing
  // changed. The first frame, and the first after invalidate(), clears the
  // terminal and sends every cell.
  // With a side panel, its lines that changed are drawn too (with auto-wrap
  // off, so nothing ever spills into the screen's cells).
  std::string frame(const platform::TextPlanes& planes, const CursorState& cursor,
                    const SidePanel* side = nullptr);
  // The terminal's content is unknown (a child ran, the size changed).
  void invalidate();
  // False until the next frame after invalidate().
  bool valid() const { return valid_; }

  // Bytes for a terminal too small for the planes: a short notice in place of
  // the screen. Invalidates, so the screen comes back whole.
  std::string small_notice(int rows, int cols);

  // How many cells the last frame sent (for the benchmark).
  int last_cells() const { return last_cells_; }

 private:
  struct Shown {
    char32_t cp = 0;
    uint8_t part = 0;  // 0 one column, 1 left of a two-column character, 2 its right
    uint8_t attr = 0;  // display-relevant attribute bits
    bool operator==(const Shown&) const = default;
  };
  using Screen = std::array<Shown, platform::TextPlanes::kCells>;

  void picture(const platform::TextPlanes& planes, Screen& out) const;
  void move_to(std::string& out, int row, int col);
  void set_pen(std::string& out, const Pen& p);
  void side_frame(std::string& out, const SidePanel* side);

  const JisTable& table_;
  Screen front_{};
  SidePanel side_front_;  // what the terminal shows beside the screen
  bool valid_ = false;
  Pen pen_{};
  bool pen_known_ = false;
  int cur_row_ = -1, cur_col_ = -1;  // terminal cursor; -1 unknown
  int cursor_shown_ = -1;            // -1 unknown, 0 hidden, 1 shown
  int last_cells_ = 0;
};

}  // namespace kx::platform::host::term
