// The whole program in one object: the machine it runs on, the console
// layer, the global program state, the trees and the file lists. main (or a
// test) builds one and passes it by reference; nothing lives elsewhere.
#pragma once

#include <cstdint>
#include <functional>

#include "console/console.h"
#include "filelist/file_table.h"
#include "platform/machine.h"
#include "settings/settings_block.h"
#include "state/program_state.h"
#include "tree/tree_state.h"

namespace kx::context {

struct Kx;

// A command of a screen loop that another subsystem carries out. An unset
// command makes its key do nothing, so that the key of an operation that is
// not plugged in stays inert instead of pretending.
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

// The ways out of the program.
enum class Leave : uint8_t {
  quit,            // 終了: ExitResult FFh, start drive and directory restored
  move,            // 移動: ExitResult 01h, the tree cursor's directory left current
  launcher_shell,  // S with the launcher: ExitResult 02h, the tree state handed over
  after_critical,  // a preview refresh gave up a critical error: FFh
};

// What the program layer lends the layers below it, so that a screen or an
// operation can run the program's own loops without calling up into it.
struct ProgramHooks {
  // The shutdown sequence of a way out; does not return.
  void (*leave)(Kx&, Leave) = nullptr;
  // The tree screen loop, run by an operation as its destination picker
  // (ScreenMode 82h or 80h) until a picker command sets leave_tree_loop.
  void (*tree_screen_loop)(Kx&) = nullptr;
  // The drive entry: the tree of CurrentDrive loaded and the tree screen
  // shown (always_scan: scanned afresh).
  void (*enter_drive)(Kx&, bool always_scan) = nullptr;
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
  state::ProgramState ps;
  tree::TreeState tree;
  filelist::FileListState files;
  MemoryBlocks mem;
  TreeCommands tree_commands;
  ProgramHooks program;
  // Set by a picker command to make tree_screen_loop return to its caller.
  bool leave_tree_loop = false;
  // Set while something other than the tree or the file list covers the
  // screen (find results, the hex dump): no names beside it.
  bool names_hidden = false;
  // The saved f.10 definition while an interactive child runs.
  std::array<uint8_t, 16> saved_f10{};
};

// Leaves the program through the program layer's shutdown sequence; with
// none installed (a test that runs a screen on its own), ends the run at once
// with the ExitResult the way out stands for.
[[noreturn]] void leave_program(Kx& k, Leave how);

// Loads the tree of CurrentDrive anew and shows the tree screen, through
// the program's drive entry (after a utility changed the disk); nothing
// without one installed.
void reload_tree(Kx& k);

// Runs the program's tree screen loop (a destination picker: ScreenMode 82h
// or 80h); without one installed there is no picker and nothing happens.
void run_tree_screen_loop(Kx& k);

}  // namespace kx::context
