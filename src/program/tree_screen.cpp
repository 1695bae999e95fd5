#include "program/tree_screen.h"

#include <array>

#include "console/console.h"
#include "context/child_bracket.h"
#include "context/drive_window.h"
#include "context/messages.h"
#include "context/names.h"
#include "context/screen_frame.h"
#include "program/messages.h"
#include "program/startup.h"
#include "state/dos_paths.h"
#include "tree/dir_tree.h"
#include "tree/tree_info.h"
#include "tree/tree_view.h"

namespace kx::program {

namespace {

using context::Command;
using state::change_dir;
using state::read_drive_dir;
using state::set_root_path;
namespace screen_mode = state::screen_mode;

namespace scan = console::scan;

bool browsing(const Kx& k) { return (k.ps.ScreenMode & screen_mode::second_instances) == 0; }

void run(Kx& k, const Command& cmd) {
  if (cmd) cmd(k);
}

// A preview refresh that gave up a critical error ends the program.
void after_preview(Kx& k, tree::PreviewResult r) {
  if (r == tree::PreviewResult::critical_error) leave_program(k, Leave::after_critical);
}

void cursor_key(Kx& k, bool down) {
  after_preview(k, tree::tree_cursor_key(k.m, k.con, k.ps, k.tree, k.files, down));
}

void esc_key(Kx& k) {
  if (k.ps.ScreenMode == screen_mode::pick_copy) return run(k, k.tree_commands.pick_copy_esc);
  if (k.ps.ScreenMode == screen_mode::pick_dir_copy) return run(k, k.tree_commands.pick_dir_copy_esc);
  switch (context::exit_dialog(k.con)) {
    case context::exit_choice::quit: leave_program(k, Leave::quit);
    case context::exit_choice::move: leave_program(k, Leave::move);
    default: break;
  }
}

// Blanks the picker prompt (25 cells at column 25, row 23).
void blank_picker_prompt(Kx& k) {
  for (int col = 25; col < 50; ++col) k.con.screen().ch(23, col) = console::kBlankChar;
}

void ret_key(Kx& k) {
  if (k.ps.ChdirFailed != 0) {
    console::show_message(k.con, msg::kNoDirectory);
    k.ps.ChdirFailed = 0;
    return;
  }
  if (k.ps.ScreenMode == screen_mode::pick_copy) {
    if (!k.tree_commands.pick_copy_ret) return;
    blank_picker_prompt(k);
    return run(k, k.tree_commands.pick_copy_ret);
  }
  if (k.ps.ScreenMode == screen_mode::pick_dir_copy) {
    if (!k.tree_commands.pick_dir_copy_ret) return;
    blank_picker_prompt(k);
    return run(k, k.tree_commands.pick_dir_copy_ret);
  }
  // The file screen keeps the tree cursor and bar state for its return.
  if (!k.tree_commands.file_screen) return;
  if (k.tree.PreviewState != tree::preview::full) k.tree.PreviewState = tree::preview::none;
  run(k, k.tree_commands.file_screen);
}

void delete_key(Kx& k) {
  if (!k.tree_commands.delete_dir) return;
  k.tree.PreviewState = tree::preview::none;
  run(k, k.tree_commands.delete_dir);
  console::flush_keys(k.con);
}

// I: what the directory under the cursor is on the host. The tree screen's
// key map, like the file screen's, leaves I without a meaning.
void real_name_key(Kx& k) { context::real_name_window(k, k.ps.TreePath.view()); }

struct TreeKey {
  uint8_t scan;
  bool browse_only;
  void (*action)(Kx&);
};

// The key map, by scan code alone.
constexpr std::array<TreeKey, 20> kTreeKeys = {{
    {scan::esc, false, esc_key},
    {scan::up, false, [](Kx& k) { cursor_key(k, false); }},
    {scan::down, false, [](Kx& k) { cursor_key(k, true); }},
    {scan::ret, false, ret_key},
    {scan::left, false, [](Kx& k) { tree::tree_shift_left(k.con, k.ps, k.tree); }},
    {scan::right, false, [](Kx& k) { tree::tree_shift_right(k.con, k.ps, k.tree); }},
    {scan::roll_up, false,
     [](Kx& k) {
       console::key_click(k.con);
       tree::tree_roll_forward(k.m, k.con, k.ps, k.tree, k.files);
     }},
    {scan::roll_down, false,
     [](Kx& k) {
       console::key_click(k.con);
       tree::tree_roll_back(k.m, k.con, k.ps, k.tree, k.files);
     }},
    {scan::m, false, [](Kx& k) { run(k, k.tree_commands.make_dir); }},
    {scan::l, true, [](Kx& k) { (void)drive_key(k); }},
    {scan::w, true, rescan_key},
    {scan::r, true, [](Kx& k) { run(k, k.tree_commands.rename_dir); }},
    {scan::s, true, shell_key},
    {scan::u, true, [](Kx& k) { run(k, k.tree_commands.utility); }},
    {scan::d, true, delete_key},
    {scan::c, true, [](Kx& k) { run(k, k.tree_commands.dir_copy); }},
    {scan::f, true, [](Kx& k) { run(k, k.tree_commands.find); }},
    {scan::p, true, [](Kx& k) { run(k, k.tree_commands.pack); }},
    {scan::help, true, [](Kx& k) { context::tree_help(k.con); }},
    {scan::i, false, real_name_key},
}};

const TreeKey* key_entry(const Kx& k, uint8_t scan_code) {
  for (const TreeKey& e : kTreeKeys) {
    if (e.scan != scan_code) continue;
    if (e.browse_only && !browsing(k)) return nullptr;
    return &e;
  }
  return nullptr;
}

}  // namespace

void tree_screen_loop(Kx& k) {
  console::Console& c = k.con;
  while (!k.leave_tree_loop) {
    console::KeyEvent e = console::poll_key(c);
    const TreeKey* entry = e.present ? key_entry(k, e.scan) : nullptr;
    if (entry == nullptr) {
      // No key: letting go of SHIFT or GRPH shows the preview the moves
      // skipped.
      if (tree::shift_released(c.prev_shift, c.shift_snapshot)) {
        after_preview(k, tree::refresh_preview(k.m, c, k.ps, k.tree, k.files, false));
      }
      c.prev_shift = c.shift_snapshot;
      continue;
    }
    entry->action(k);
  }
  k.leave_tree_loop = false;
}

bool drive_key(Kx& k) {
  ProgramState& ps = k.ps;
  console::Console& c = k.con;
  platform::Machine& m = k.m;
  for (;;) {
    c.crit.clear();
    ps.ChdirFailed = 0;
    context::select_drive_window(c, ps);
    if (ps.DriveChoice == 0xFF) {
      if (ps.ScreenMode != screen_mode::startup) return false;
      // Nothing shown yet: no tree to go back to.
      if (context::exit_dialog(c) == context::exit_choice::cancel) continue;
      leave_program(k, Leave::quit);
    }
    // The old drive gets its directory back; a critical error there is
    // answered without the popup.
    c.crit.suppress = 1;
    (void)m.chdir(ps.DriveDir.view());
    c.crit.suppress = 0;
    c.crit.clear();
    ps.ChdirFailed = 0;

    ps.PrevDrive = ps.CurrentDrive;
    ps.CurrentDrive = ps.DriveChoice;
    (void)m.select_drive(ps.CurrentDrive);
    bool ok = read_drive_dir(k.m, ps.CurrentDrive, ps.DriveDir) && !c.crit.given_up() &&
              m.current_drive() == ps.CurrentDrive;
    if (ok) {
      set_root_path(ps);
      ok = change_dir(k.m, k.ps, ps.RootPath.view()) && !c.crit.given_up();
    }
    if (ok) {
      if (ps.ScreenMode != screen_mode::startup) console::erase_bar(c);
      enter_drive(k);
      return true;
    }
    // The new drive cannot be read: the previous one again, and the window.
    ps.CurrentDrive = ps.PrevDrive;
    (void)m.select_drive(ps.CurrentDrive);
    (void)read_drive_dir(k.m, ps.CurrentDrive, ps.DriveDir);
    set_root_path(ps);
    c.crit.clear();
    ps.ChdirFailed = 0;
  }
}

void rescan_key(Kx& k) {
  console::Console& c = k.con;
  c.crit.clear();
  if (!change_dir(k.m, k.ps, k.ps.RootPath.view()) || c.crit.given_up()) {
    c.crit.clear();
    k.ps.ChdirFailed = 0;
    return;
  }
  if (k.ps.Settings.create_tree_info() && !tree::delete_tree_info(k.m, c, k.ps)) {
    tree::warn_tree_info_not_updated(c);
    c.crit.clear();
    return;
  }
  console::erase_bar(c);
  enter_drive(k, true);
}

void shell_key(Kx& k) {
  ProgramState& ps = k.ps;
  console::Console& c = k.con;
  platform::Machine& m = k.m;
  c.crit.clear();
  // Only a critical error cancels the key. A directory that is merely gone
  // leaves ChdirFailed set and the shell starts where the program stood
  // (the root); the preview read afterwards reports the directory missing.
  (void)change_dir(k.m, k.ps, ps.TreePath.view());
  if (c.crit.take()) {
    ps.ChdirFailed = 0;
    return;
  }
  if (ps.LaunchMode != 0) leave_program(k, Leave::launcher_shell);

  context::hand_over_screen(k);
  ps.KeepFileTable = 0;
  context::free_blocks_or_end(k);
  context::prepare_interactive_child(k);
  context::draw_title_line(c);
  ps.ExecTail.bytes.fill(0);
  ps.ExecTail.bytes[0] = 0;
  ps.ExecTail.bytes[1] = 0x0D;
  if (m.exec(ps.ShellPath.view(), std::span<const uint8_t>(ps.ExecTail.bytes.data(), 2)) !=
      dos::Error::none) {
    (void)m.chdir(ps.RootPath.view());
    context::restore_f10(k);
    console::cursor_off(c);
    console::console_reset(c);
    m.con_print(context::msg::kShellExecFailed);
    console::long_delay(c, 65535);
    console::flush_keys(c);
    (void)m.kbd_read();
  }
  (void)m.select_drive(ps.CurrentDrive);
  (void)m.chdir(ps.RootPath.view());
  context::restore_f10(k);
  context::reallocate_after_child(k);
  console::resume_after_child(c, [&k] { k.tree.PreviewState = tree::preview::none; });
  after_preview(k, tree::refresh_preview(m, c, ps, k.tree, k.files, true));
}

}  // namespace kx::program
