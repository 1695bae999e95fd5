// The drive list and table, the drive selection window and the exit dialog.
#pragma once

#include <cstdint>

#include "console/console.h"
#include "core/program_state.h"
#include "platform/machine.h"

namespace kx::core {

// DriveList/DriveCount: every drive the machine selects, A..Z, ended by FFh.
// Leaves the last existing drive selected.
void build_drive_list(platform::Machine& m, ProgramState& ps);
// DriveTable from the PC-98 device table for the physical drives, then from
// IOCTL 4409h for the drives behind them. A drive nothing identifies is
// listed as "?????", never left out.
void build_drive_table(platform::Machine& m, ProgramState& ps);
// Index of the letter in DriveList, or FFh.
uint8_t drive_index(const ProgramState& ps, uint8_t letter);
// Byte 4 of the drive's line ("S", "2", "R", "L", "?"), or 0 without one.
uint8_t drive_kind(const ProgramState& ps, uint8_t letter);
// The selection window: sets DriveChoice (0 = A, FFh cancelled) and keeps
// DriveCursor across uses, also when cancelled after moving the bar.
void select_drive_window(console::Console& c, ProgramState& ps);

namespace exit_choice {
constexpr uint8_t quit = 0, cancel = 1, move = 2;
}
// 0 終了 / 1 中止 / 2 移動. On 終了 and 移動 the window stays on the screen
// (the program ends); 中止 (RET or ESC) restores what it covered.
uint8_t exit_dialog(console::Console& c);

}  // namespace kx::core
