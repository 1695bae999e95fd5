// Host text (UTF-8 names and paths) laid out in terminal columns for the
// panel beside the screen. Every piece is something a terminal draws in a
// known number of columns: control characters, direction overrides and
// malformed bytes are shown as visible codes, so that a file name can never
// send the terminal a sequence or move its cursor.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kx::platform::host::term {

// One character as drawn, with the marks that combine with it.
struct TextPiece {
  std::string bytes;  // UTF-8
  int width = 1;      // 1 or 2 columns (a visible code: its length)
};

// The pieces of text: wide characters and emoji two columns, combining
// marks, joiners and variation selectors with the piece before them (an
// emoji presentation selector makes that piece two columns wide); a
// character that cannot be drawn safely as "<U+XXXX>", a malformed byte as
// U+FFFD.
std::vector<TextPiece> text_pieces(std::string_view utf8);

// The columns text takes.
int text_columns(std::string_view utf8);

// The text cut to at most width columns; a text that does not fit ends in
// "…" within them. used gets the columns of the result.
std::string fit_columns(std::string_view utf8, int width, int* used = nullptr);

// The text in lines of at most width columns, at most max_lines of them;
// when it needs more, the last line ends in "…".
std::vector<std::string> wrap_columns(std::string_view utf8, int width, int max_lines);

}  // namespace kx::platform::host::term
