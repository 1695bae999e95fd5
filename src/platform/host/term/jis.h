// Character words of the text planes as Unicode, and Unicode input text as
// Shift-JIS bytes. JIS X 0208 and the NEC rows come from CP932 (glibc iconv),
// converted once when the table is first used.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx::platform::host::term {

// The fixed conversion table between JIS rows 21h..7Eh (with the NEC rows
// where CP932 has them) and Unicode; immutable once built.
class JisTable {
 public:
  // Builds the table through iconv; an empty table when the C library has no
  // CP932 converter (every double-byte character then shows the substitute).
  JisTable();
  static const JisTable& shared();

  // Code point of JIS (j1, j2), j1 and j2 in 21h..7Eh; 0 when CP932 has none.
  char32_t to_unicode(uint8_t j1, uint8_t j2) const;
  // Shift-JIS bytes of a code point: one byte (ASCII, half-width katakana) or
  // two; nullopt when CP932 cannot write it.
  std::optional<std::pair<uint8_t, uint8_t>> to_sjis(char32_t cp) const;
  bool empty() const { return forward_.empty(); }

 private:
  // CP932 has only characters of the Basic Multilingual Plane: 16 bits
  // hold each code point.
  std::vector<uint16_t> forward_;  // 94 x 94, row-major from JIS 2121h
  // Code point and lead << 8 | trail, sorted by code point: 4 bytes a
  // character where a hash node took about 40.
  std::vector<std::pair<uint16_t, uint16_t>> reverse_;
};

// JIS row/column to Shift-JIS bytes (j1, j2 in 21h..7Eh).
std::pair<uint8_t, uint8_t> jis_to_sjis(uint8_t j1, uint8_t j2);

void append_utf8(std::string& out, char32_t cp);

// What a terminal shows for one character word: a code point and the number
// of terminal columns it takes (1 or 2). Box-drawing pieces and narrow
// symbols of the JIS rows take one column; their right cell is drawn apart.
struct Glyph {
  char32_t cp = U' ';
  int width = 1;
};

// Replacement for any cell that has no picture of its own; a pair of cells
// without one shows it twice.
constexpr char32_t kSubstitute = U'?';

// True when terminals draw the code point two columns wide (East Asian Wide
// and Fullwidth; ambiguous characters count as narrow, as xterm, tmux and
// most terminals set up for UTF-8 draw them).
bool is_wide(char32_t cp);

// The kind of a character word by its cell-model form.
enum class CellKind : uint8_t {
  single,     // one-byte character (high byte 00h)
  half,       // half-width JIS rows 29h..2Bh, one cell
  left,       // left cell of a double-byte character
  right,      // right cell (bit 15, or bit 7 of the low byte for the line pieces of row 2Ch)
  invalid,
};
CellKind cell_kind(uint16_t word);
// The left word that a right cell continues.
uint16_t left_of_right(uint16_t word);

// Picture of a one-cell word (single, half, or an invalid word).
char32_t single_glyph(uint16_t word);
// Picture of the left cell of a double-byte character. For line pieces of
// row 2Ch: the piece itself, one column; `right` receives what its right cell
// shows (the horizontal stroke carried on, or a blank). For other characters:
// the character, and `right` is 0 when the character fills both columns.
// A character without a picture is two substitutes.
char32_t double_glyph(const JisTable& table, uint16_t word, char32_t& right);

// Pictures of a Shift-JIS pair written as two cells, `word` and its right
// form (word | 8000h): a double-byte character as double_glyph; a half-width
// character of rows 29h-2Bh (leads 85h and 86h), which the pair shows whole
// in its left cell, then a blank; anything else two substitutes.
char32_t pair_glyph(const JisTable& table, uint16_t word, char32_t& right);

// The one-column form of a full-width character whose two cells cannot be
// drawn as one (their attributes differ): the ideographic space and the
// full-width ASCII forms; 0 when it has none.
char32_t narrow_form(char32_t cp);

// Box-drawing piece U+2500 + k: the stroke that continues to its right, or 0.
char32_t right_stroke(char32_t piece);

}  // namespace kx::platform::host::term
