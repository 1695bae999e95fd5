// The whole program in one object: the machine it runs on, the console
// layer, the global program state, the trees and the file lists. main (or a
// test) builds one and passes it by reference; nothing lives elsewhere.
#pragma once

#include <cstdint>
#include <functional>

#include "console/console.h"
#include "core/program_state.h"
#include "filelist/file_table.h"
#include "platform/machine.h"
#include "settings/settings_block.h"
#include "tree/tree_state.h"

namespace kx::core {

struct Kx;

// A command of a screen loop that another subsystem carries out. An unset
// command makes its key do nothing, so that keys of screens and operations
// not built in yet stay inert instead of pretending.
using Command = std::function<void(Kx&)>;

struct TreeCommands {
  Command make_dir;     // M: make a directory under the cursor
  Command rename_dir;   // R: rename the directory under the cursor
  Command delete_dir;   // D: delete the directory under the cursor
  Command dir_copy;     // C: start the destination pick of a directory copy
  Command find;         // F: find files
  Command utility;      // U: utility menu (enters the drive again itself when needed)
  Command pack;         // P: pack the directory under the cursor
  Command file_screen;  // RET in browsing: the file screen
  // The destination pickers: RET and ESC in ScreenMode 82h and 80h. They end
  // the loop's run as picker by setting Kx::leave_tree_loop.
  Command pick_copy_ret, pick_copy_esc;
  Command pick_dir_copy_ret, pick_dir_copy_esc;
};

// The DOS memory blocks start-up takes and every child gives back (the file
// tables' segments are in FileListState). Segments are 0 when not held.
struct MemoryBlocks {
  uint16_t alert = 0;        // alert save area, 1,200 bytes
  uint16_t dialog = 0;       // dialog save area, 4,480 bytes
  uint16_t copy_buffer = 0;  // copy buffer, 51,200 bytes or the largest block left
  uint16_t copy_paragraphs = 0;
};

struct Kx {
  Kx(platform::Machine& machine, const settings::SettingsBlock& settings)
      : m(machine), con(machine, console::ConsoleSettings::from(settings)) {
    ps.Settings = settings;
  }
  Kx(const Kx&) = delete;
  Kx& operator=(const Kx&) = delete;

  platform::Machine& m;
  console::Console con;
  ProgramState ps;
  tree::TreeState tree;
  filelist::FileListState files;
  MemoryBlocks mem;
  TreeCommands tree_commands;
  // Set by a picker command to make tree_screen_loop return to its caller.
  bool leave_tree_loop = false;
  // The saved f.10 definition while an interactive child runs.
  std::array<uint8_t, 16> saved_f10{};
};

}  // namespace kx::core
