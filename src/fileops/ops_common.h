// Helpers shared by the file operations: windows, texts at positions, path
// composition into the fixed 70-byte buffers, and the network-drive test.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/console.h"
#include "context/kx.h"
#include "state/program_state.h"

namespace kx::fileops {

struct FileOpsState;

// The window rectangle and the bar of the DrawContext, to put back after a
// dialog.
struct SavedGeometry {
  uint16_t win_left, win_top, win_width, win_height;
  uint16_t bar_col, bar_row, bar_len, bar_attr;
  uint16_t text_col, text_row, text_attr;
};
SavedGeometry save_geometry(const console::Console& c);
void restore_geometry(console::Console& c, const SavedGeometry& g);

// Sets the window rectangle, saves what it covers into the area and frames
// it.
void open_window(console::Console& c, console::SaveArea& area, int col, int row, int width,
                 int height, uint8_t frame_attr);
// Puts back what the area holds (the rectangle it saved).
void close_window(console::Console& c, console::SaveArea& area);

void text_at(console::Console& c, int col, int row, uint8_t attr, std::string_view text);
// Attribute of n cells from (row, col).
void paint_cells(console::Console& c, int col, int row, int n, uint8_t attr);
// n blanks from (row, col), attributes kept.
void blank_cells(console::Console& c, int col, int row, int n);
// The console cursor at (row, col) (0-based), visible.
void cursor_at(console::Console& c, int col, int row);

// dir, a backslash unless dir already ends in one, and name; false (out
// untouched) when the result and its NUL would not fit the buffer.
[[nodiscard]] bool join_path(state::PathBuf& out, std::string_view dir, std::string_view name);

// copy_file's way with a source it could not open: when it is a link that
// leads out of its drive, the link itself is made at DestPath (copy and
// move between host drives, as cp -a copies it) or, where the destination
// cannot keep it, LinkSkipped is set and the file left out. ExitResult is
// then 0, or 1 after a message. false: no such link, nothing done.
[[nodiscard]] bool copy_unfollowed_link(context::Kx& k, FileOpsState& ops);

// Whether the drive of a full path ("X:...") is a network drive (kind "L").
bool on_network_drive(const state::ProgramState& ps, std::string_view path);

// The cursor line of the tree in use (TreeTop + TreeRow).
uint16_t tree_cursor_line(const console::Console& c);

// The 12-cell name of a tree line: its record's name, or "\" for line 0.
std::string_view tree_line_name(const context::Kx& k, uint16_t line);

// The end of a destination pick: closes the picker screen, puts the
// destination drive's directory back, makes the source drive current again
// with its tree path, restores the drawing state and leaves the tree loop
// that served as the picker. ScreenMode becomes screen_mode.
void leave_destination_pick(context::Kx& k, const state::PathBuf& source_dir, uint8_t screen_mode);

}  // namespace kx::fileops
