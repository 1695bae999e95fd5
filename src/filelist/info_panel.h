// The information panel right of the file list: drive capacity and free
// space, the count and total of the shown files and, in the marking modes,
// of the marked files.
#pragma once

#include "console/console.h"
#include "filelist/view_state.h"
#include "platform/machine.h"

namespace kx::filelist {

// DOS get disk free space (36h) for the default drive into vs.drive.
void read_free_space(platform::Machine& m, ViewState& vs);
// The vertical divider at column 61 and the horizontal ones at rows 9 and
// 15, in cyan.
void draw_panel_dividers(console::Console& c);
// Capacity, free space (from the last read_free_space), ViewCount and
// ShownTotal with their labels.
void show_info_panel(console::Console& c, const ViewState& vs);
// MarkedTotal = 0; the two marked labels and their units.
void show_marked_labels(console::Console& c, ViewState& vs);
// MarkCount and MarkedTotal into their fields.
void show_marked_totals(console::Console& c, const ViewState& vs);
// 16 blanks at column 62 of rows 16, 17, 19 and 20.
void erase_marked_labels(console::Console& c);

}  // namespace kx::filelist
