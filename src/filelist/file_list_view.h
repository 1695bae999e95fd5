// The file list of the file screen: the row format, the list image and how
// it scrolls, the header, and the cursor moves.
#pragma once

#include <cstddef>
#include <span>

#include "console/console.h"
#include "filelist/file_table.h"
#include "filelist/view_state.h"

namespace kx::filelist {

// Writes one record into a row: mark number (blank when 0), name,
// extension, size, date, time and attribute letters. Cells the format does
// not name are not written (the caller blanks the row first).
void format_file_row(const FileRecord& rec, uint16_t mark, ListRowCells& row);

// Formats n consecutive view entries from position first into consecutive
// rows of target; stops early at the end marker, and never writes past the
// end of target.
void paint_file_rows(const ViewTable& v, const FileTable& table1, std::size_t first,
                     std::size_t n, std::span<ListRowCells> target);

// Blank image, the 16 entries from ListTop painted, put_list_rows.
void show_file_list(console::Console& c, const FileTable& table1, ViewState& vs);
// Copies the image to rows 5-20, columns 2-58. In a marking mode each row's
// 58 cells from column 2 first take the row attribute, with reverse (04h)
// added when its entry is marked.
void put_list_rows(console::Console& c, ViewState& vs);
// "Name     Ext ..." at row 4, columns 8-54, in green.
void show_list_header(console::Console& c);

// Sets the bar fields for ListRow: column 2, 58 cells, yellow_reverse.
void place_file_bar(console::Console& c);

// Cursor moves and rolls of 10 lines; none reads the disk, moves beyond
// the ends are ignored. ListTop stays 0 or at most ViewCount - 16.
void file_up(console::Console& c, const FileTable& table1, ViewState& vs);
void file_down(console::Console& c, const FileTable& table1, ViewState& vs);
void file_roll_forward(console::Console& c, const FileTable& table1, ViewState& vs);
void file_roll_back(console::Console& c, const FileTable& table1, ViewState& vs);

// View position of the entry under the cursor (ListTop + ListRow).
inline std::size_t cursor_entry(const console::Console& c) {
  return std::size_t{c.dc.views.list_top} + c.dc.views.list_row;
}

// What a dialog over the file screen (mask, sort, find) puts back of the
// drawing parameters it saved: the window, the frame attribute, the text
// position and attribute. The bar and the list positions stay as they are.
inline void restore_dialog_fields(console::Console& c, const console::DrawContext& saved) {
  c.dc.win_left = saved.win_left;
  c.dc.win_top = saved.win_top;
  c.dc.win_width = saved.win_width;
  c.dc.win_height = saved.win_height;
  c.dc.frame_attr = saved.frame_attr;
  c.dc.text_col = saved.text_col;
  c.dc.text_row = saved.text_row;
  c.dc.text_attr = saved.text_attr;
}

}  // namespace kx::filelist
