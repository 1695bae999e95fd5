// The text screen model, the attribute table, the shared drawing parameters,
// the save areas and the painters that every screen draws with.
//
// Cell model of the PC-98 text planes (80 x 25, cell = row * 80 + col):
//   - one-byte character: low byte the code, high byte 00h;
//   - double-byte character with JIS code (j1, j2): two cells, the left one
//     (j2 << 8) | (j1 - 20h), the right one the same word with bit 15 set;
//     frame pieces drawn full-width mark their right cell with bit 7 of the
//     low byte instead, so both right-cell forms occur;
//   - half-width JIS rows 29h-2Bh (low byte 09h-0Bh): one cell, no right half;
//     JIS 2B24h + k is the shape of U+2500 + k.
// Attribute words: the low byte is the attribute (bit 0 visible, 1 blink,
// 2 reverse, 3 underline, 4 vertical line, 5-7 blue, red, green); painters
// always write the high byte as FFh.
//
// Painters take no positions: the caller sets the DrawContext fields a
// painter reads immediately before calling it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/machine.h"

namespace kx::console {

struct Console;

using TextScreen = platform::TextPlanes;

inline constexpr uint16_t kBlankChar = 0x0020;  // space
inline constexpr uint16_t kBlankAttr = 0xFFE1;  // white

// The attribute word the painters write for an attribute byte.
constexpr uint16_t attr_word(uint16_t attr) { return static_cast<uint16_t>(0xFF00 | (attr & 0xFF)); }

// Half-width line pieces of JIS row 2Bh, as character words.
namespace piece {
inline constexpr uint16_t horizontal = 0x250B;    // 2B25h heavy horizontal
inline constexpr uint16_t vertical = 0x270B;      // 2B27h heavy vertical
inline constexpr uint16_t top_left = 0x330B;      // 2B33h
inline constexpr uint16_t top_right = 0x370B;     // 2B37h
inline constexpr uint16_t bottom_left = 0x3B0B;   // 2B3Bh
inline constexpr uint16_t bottom_right = 0x3F0B;  // 2B3Fh
inline constexpr uint16_t tee_right = 0x470B;     // 2B47h: left end of a horizontal divider
inline constexpr uint16_t tee_left = 0x4F0B;      // 2B4Fh: right end of a horizontal divider
inline constexpr uint16_t tee_down = 0x570B;      // 2B57h: top end of a vertical divider
inline constexpr uint16_t tee_up = 0x5F0B;        // 2B5Fh: bottom end of a vertical divider
}  // namespace piece

// The fourteen attributes every screen draws with (except the two cells of
// the network access indicator). Start values are the colour ones.
struct AttrTable {
  uint8_t cyan_reverse = 0xA5;
  uint8_t green_reverse = 0x85;
  uint8_t yellow_reverse = 0xC5;
  uint8_t white_reverse = 0xE5;
  uint8_t red_reverse = 0x45;
  uint8_t cyan = 0xA1;
  uint8_t green = 0x81;
  uint8_t yellow = 0xC1;
  uint8_t white = 0xE1;
  uint8_t red = 0x41;
  uint8_t blue = 0x21;
  uint8_t magenta = 0x61;
  uint8_t yellow_reverse_blink = 0xC7;
  uint8_t red_reverse_blink = 0x47;
};

// Monochrome collapse, run once after the settings are read: with
// colour_mode off the reverse colours become white_reverse and the plain
// colours white; red_reverse and the blinking entries keep their values.
void apply_mono_attrs(AttrTable& attrs, bool colour_mode);

// List positions of the tree and file views. They live in the drawing state
// so that push_draw_context/pop_draw_context keep them across a destination
// pick or a pattern search; the tree and file screens own their meaning.
struct ViewPositions {
  uint16_t tree_top = 0;        // first tree line shown
  uint16_t tree_row = 0;        // cursor row in the tree window, 0..16
  uint8_t tree_depth = 0;       // depth of the cursor line
  uint16_t tree_shift = 0;      // horizontal shift over the canvas, 0..51
  uint8_t shown_max_depth = 0;  // greatest depth drawn by the last draw_tree
  uint16_t list_top = 0;        // ViewTable position on the first list row
  uint16_t list_row = 0;        // cursor row in the file list, 0..15
  uint16_t file_count = 0;      // FileCount of file table 1
  uint16_t subdir_count = 0;    // SubdirCount of file table 1
};

// The one set of drawing parameters (all 16-bit, like the original block).
struct DrawContext {
  uint16_t win_left = 0, win_top = 0, win_width = 0, win_height = 0;  // frame included
  uint16_t frame_attr = 0;  // draw_frame, draw_hdivider, draw_vdivider
  uint16_t text_col = 0, text_row = 0;  // put_text start; dividers start here too
  uint16_t text_attr = 0;
  uint16_t bar_col = 0, bar_row = 0, bar_len = 0, bar_attr = 0;
  uint16_t row_attr = 0;    // list row attribute in a marking mode (erase_bar)
  uint16_t save_split = 0;  // byte offset of the attribute half in a dialog/alert area
  ViewPositions views;
};

// Where save_window keeps the cells under a window. Each area holds one
// window; a second save into the same area overwrites the first.
struct SaveArea {
  enum class Kind : uint8_t { full, dialog, alert };
  // full: 2000 cells, characters at byte 0, attributes at byte 4000.
  // dialog: 1120 cells in 4480 bytes, attributes from byte 2240 (the split).
  // alert: 300 cells in 1200 bytes, attributes from byte 600 (the split).
  explicit SaveArea(Kind k);

  Kind kind;
  uint16_t capacity_cells;
  uint16_t standard_split;  // byte offset of the attribute words
  std::vector<uint8_t> bytes;  // little-endian words, row by row, no gaps

  // What the last save_window stored; valid while holding is set.
  bool holding = false;
  uint16_t left = 0, top = 0, width = 0, height = 0;
  uint16_t split = 0;  // attribute offset used by that save
};

// ---- Plane operations ----

// Every character word 0020h, every attribute word FFE1h.
void clear_screen(Console& c);
// Saves the window rectangle of the DrawContext into the area and blanks it
// (0020h / FFE1h). For the dialog and alert areas the attribute half starts
// at dc.save_split; a split that does not fit the window (0 included) is
// replaced by the area's standard split, which is then written back into
// dc.save_split. A window larger than the area or outside the screen is
// neither saved nor blanked (the area is left empty).
void save_window(Console& c, SaveArea& area);
// Writes the saved words back into the window rectangle of the DrawContext
// (which must be the saved one; at most the saved number of cells is
// written). An empty area restores nothing.
void restore_window(Console& c, SaveArea& area);
// Restores the rectangle the area holds, whatever the DrawContext says.
void restore_saved_rect(Console& c, SaveArea& area);
// 0020h / FFE1h into the window rectangle, without saving.
void clear_window(Console& c);
// Heavy frame on the border cells of the window rectangle, in the frame
// attribute; interior cells untouched. Cells off the screen are skipped.
void draw_frame(Console& c);
// At the text position: 2B47h, n x 2B25h, 2B4Fh, in the frame attribute.
void draw_hdivider(Console& c, int n);
// At the text position downwards: 2B57h, n x 2B27h, 2B5Fh.
void draw_vdivider(Console& c, int n);
// Paints a Shift-JIS string from the text position, stopping at "$" (or at
// the end of the view), then sets the attribute of every cell written to
// the text attribute. Text past column 79 continues on the next row; writing
// stops at the last cell of the screen.
void put_text(Console& c, std::string_view s);
// Row-attribute rule of the file list's marking modes, supplied by the file
// screen through Console::marked_row.
struct RowMarking {
  bool marking_mode = false;  // copy, delete or pack selection (not the picker)
  bool marked = false;        // the FileRecord under the bar is marked
};
// Bar attribute on bar_len cells from (bar_row, bar_col); on a marked row of
// a marking mode (popup closed) green_reverse in colour mode, white in
// monochrome.
void paint_bar(Console& c);
// The same cells back to white; in a marking mode (popup closed) the row
// attribute, with reverse (04h) added on a marked row.
void erase_bar(Console& c);

// Width of a format_number field: digits, plus (digits - 1) / 3 with commas.
constexpr int number_field_width(int digits, bool commas) {
  return digits + (commas ? (digits - 1) / 3 : 0);
}
// Writes value right-aligned into the first number_field_width cells of
// field (character words, high byte 00h). digits (1-10) selects the last
// digits of the ten-digit form; leading zeros become fill; with commas a ","
// follows d1, d4 and d7 once a non-zero digit has been met; zero shows as a
// single "0". Cells the text does not reach keep their words. Cells beyond
// the end of the span are never written.
void format_number(uint32_t value, int digits, bool commas, uint8_t fill, std::span<uint16_t> field);
// The cells of the screen from (row, col) onwards, at most n, clipped at the
// end of the plane (a field for format_number).
std::span<uint16_t> screen_cells(TextScreen& s, int row, int col, int n);
// The two upper-case hex digits of b into the low (code) bytes of
// cells[0] and cells[1]; their high bytes are kept.
void put_hex_byte(uint8_t b, std::span<uint16_t> cells);

struct VramPair {
  uint16_t left = 0;
  uint16_t right = 0;  // left | 8000h
};
// Whether lead begins a double-byte character; if so, its two cell words.
// Leads F0h-FFh (user-defined area) are stored without conversion.
std::optional<VramPair> sjis_to_vram(uint8_t lead, uint8_t trail);

// One spare slot: push copies the whole DrawContext (view positions
// included), pop copies it back. They do not nest.
void push_draw_context(Console& c);
void pop_draw_context(Console& c);

// ---- Console control through DOS direct console output ----
void cursor_off(Console& c);                 // ESC[>5h
void cursor_on(Console& c);                  // ESC[>5l
void fkey_line(Console& c, bool on);         // ESC[>1l on, ESC[>1h off
void set_cursor(Console& c, int row, int col);  // 1-based, two digits each
// Stops the vertical-sync interrupt, function-key line on, screen cleared;
// DOS output then goes to the real terminal until resume_after_child.
void console_reset(Console& c);

// ---- Background colour (only with colour mode and background display on) ----
void background_on(Console& c);   // palette entry 0 := the settings' red, green, blue
void background_off(Console& c);  // palette entry 0 := 0, 0, 0

}  // namespace kx::console
