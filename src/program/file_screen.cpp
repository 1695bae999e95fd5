#include "program/file_screen.h"

#include "console/console.h"
#include "context/names.h"
#include "context/screen_frame.h"
#include "filelist/file_list_view.h"
#include "filelist/info_panel.h"
#include "filelist/mask.h"
#include "filelist/messages.h"
#include "filelist/read_directory.h"
#include "filelist/sort.h"
#include "filelist/view_table.h"
#include "platform/dos_names.h"
#include "tree/tree_view.h"

namespace kx::program {

namespace {

using context::FileCommand;
using context::FileCommands;
using context::list_table;
using state::ProgramState;
namespace screen_mode = state::screen_mode;

namespace scan = console::scan;
using filelist::FileTable;

void run(Kx& k, FileScreenState& fs, const FileCommand& cmd) {
  if (cmd) cmd(k, fs);
}

// ↑ / ↓: one move, then more while SHIFT stays held (the keys polled
// meanwhile are dropped), without further clicks.
void cursor_key(Kx& k, FileScreenState& fs, bool down) {
  console::Console& c = k.con;
  const FileTable t = list_table(k);
  console::key_click(c);
  auto move = [&] {
    if (down) {
      filelist::file_down(c, t, fs.list);
    } else {
      filelist::file_up(c, t, fs.list);
    }
  };
  move();
  while (c.shift_snapshot & console::kShiftHeld) {
    (void)console::poll_key(c);
    move();
  }
}

void roll_key(Kx& k, FileScreenState& fs, bool forward) {
  console::key_click(k.con);
  if (forward) {
    filelist::file_roll_forward(k.con, list_table(k), fs.list);
  } else {
    filelist::file_roll_back(k.con, list_table(k), fs.list);
  }
}

// The movement keys both loops share; false for any other key.
bool movement_key(Kx& k, FileScreenState& fs, uint8_t code) {
  switch (code) {
    case scan::up: cursor_key(k, fs, false); return true;
    case scan::down: cursor_key(k, fs, true); return true;
    case scan::roll_up: roll_key(k, fs, true); return true;
    case scan::roll_down: roll_key(k, fs, false); return true;
    default: return false;
  }
}

void refresh_marked(Kx& k, FileScreenState& fs) {
  filelist::sum_marked(fs.list.view, list_table(k));
  filelist::show_marked_totals(k.con, fs.list);
}

// RET / SPACE of the marking loop, once the mark changed: the list, the
// totals, and the cursor one line on.
void after_mark_change(Kx& k, FileScreenState& fs) {
  console::Console& c = k.con;
  const FileTable t = list_table(k);
  filelist::show_file_list(c, t, fs.list);
  refresh_marked(k, fs);
  c.dc.bar_attr = c.attrs.yellow_reverse;
  filelist::file_down(c, t, fs.list);
  // On the last entry the cursor cannot move; the list rows just painted
  // covered its bar, which is shown again.
  console::paint_bar(c);
}

// The list rows back to white when a marking mode ends.
void paint_rows_white(console::Console& c) {
  console::TextScreen& s = c.screen();
  for (int row = 5; row <= 20; ++row) {
    for (int col = 2; col < 60; ++col) s.at(row, col) = console::attr_word(c.attrs.white);
  }
}

void enter_marking(Kx& k, FileScreenState& fs, uint8_t mode) {
  console::Console& c = k.con;
  switch (mode) {
    case screen_mode::mark_copy:
      context::copy_mark_legend(c);
      c.dc.row_attr = c.attrs.cyan;
      break;
    case screen_mode::mark_delete:
      context::delete_mark_legend(c);
      c.dc.row_attr = c.attrs.magenta;
      break;
    default:
      context::pack_mark_legend(c);
      c.dc.row_attr = c.attrs.yellow;
      break;
  }
  k.ps.ScreenMode = mode;
  marking_loop(k, fs);
}

// I: what the cursor entry is on the host. No PC-98 key table of the file
// screen, its marking modes or the find results gives I a meaning, and no
// legend or help line names it, so the key is free in every mode.
void real_name_key(Kx& k, FileScreenState& fs) {
  const std::size_t entry = filelist::cursor_entry(k.con);
  if (entry >= fs.list.view.ViewCount) return;
  const filelist::FileRecord rec = filelist::view_record(fs.list.view, list_table(k), entry);
  context::real_name_window(k, dos::join_path(k.ps.TreePath.view(), rec.name()));
}

void file_key(Kx& k, FileScreenState& fs, const console::KeyEvent& e) {
  FileCommands& cmd = fs.commands;
  switch (e.scan) {
    case scan::c: enter_marking(k, fs, screen_mode::mark_copy); break;
    case scan::d: enter_marking(k, fs, screen_mode::mark_delete); break;
    case scan::p: enter_marking(k, fs, screen_mode::mark_pack); break;
    case scan::s: filelist::sort_dialog(k.con, list_table(k), fs.list); break;
    case scan::help: context::file_help(k.con); break;
    case scan::r: run(k, fs, cmd.rename); break;
    case scan::a: run(k, fs, cmd.attributes); break;
    case scan::h: run(k, fs, cmd.hex_dump); break;
    case scan::ret: run(k, fs, cmd.open); break;
    case scan::t: run(k, fs, cmd.pager); break;
    case scan::e: run(k, fs, cmd.editor); break;
    case scan::x: run(k, fs, cmd.execute); break;
    case scan::u: run(k, fs, cmd.unpack); break;
    case scan::i: real_name_key(k, fs); break;
    default: break;
  }
}

}  // namespace

void file_screen(Kx& k, FileScreenState& fs) {
  console::Console& c = k.con;
  ProgramState& ps = k.ps;
  save_tree_bar(k, fs);
  fs.leave_to_tree = false;
  fs.list.marking = false;
  ps.ScreenMode = screen_mode::files;

  if (k.tree.PreviewState != tree::preview::full) {
    c.crit.clear();
    read_list(k);
    if (c.crit.take()) {
      restore_tree_bar(k, fs);
      ps.ScreenMode = screen_mode::tree;
      return;
    }
    filelist::read_free_space(k.m, fs.list);
  }
  // Drawn on every entry: a listing kept from before must not come up
  // under the tree's legend.
  context::file_legend(c);

  context::set_list_window(c);
  console::clear_window(c);
  c.dc.frame_attr = c.attrs.cyan;
  console::draw_frame(c);
  filelist::draw_panel_dividers(c);
  filelist::show_list_header(c);
  const FileTable t = list_table(k);
  filelist::build_view(fs.list.view, t, c.dc.views.file_count);
  fs.list.view.MarkCount = 0;
  filelist::show_info_panel(c, fs.list);
  k.tree.PreviewState = tree::preview::full;

  if (fs.list.view.ViewCount == 0) return empty_directory_wait(k, fs);

  c.dc.views.list_top = 0;
  c.dc.views.list_row = 0;
  filelist::show_file_list(c, t, fs.list);
  if (c.dc.views.file_count >= filelist::kFileTableCapacity) {
    console::flash_message(c, filelist::msg::kTableFull);
  }
  filelist::place_file_bar(c);
  console::paint_bar(c);

  for (;;) {
    const console::KeyEvent e = console::poll_key(c);
    if (!e.present) continue;
    if (e.scan == scan::esc) return leave_file_screen(k, fs);
    if (!movement_key(k, fs, e.scan)) file_key(k, fs, e);
    if (fs.leave_to_tree) return;
  }
}

void marking_loop(Kx& k, FileScreenState& fs) {
  console::Console& c = k.con;
  filelist::ViewState& vs = fs.list;
  const uint8_t mode = k.ps.ScreenMode;

  vs.view.MarkCount = 0;
  console::erase_bar(c);
  vs.marking = true;
  filelist::put_list_rows(c, vs);
  filelist::show_marked_labels(c, vs);
  filelist::show_marked_totals(c, vs);
  console::paint_bar(c);

  for (;;) {
    const console::KeyEvent e = console::poll_key(c);
    if (!e.present) continue;
    if (e.ch == '*') {
      console::key_click(c);
      filelist::mark_by_pattern(k.m, c, k.ps, k.files, vs);
      filelist::show_file_list(c, list_table(k), vs);
      console::paint_bar(c);
      refresh_marked(k, fs);
      continue;
    }
    if (movement_key(k, fs, e.scan)) continue;
    switch (e.scan) {
      case scan::esc: {
        filelist::unmark_all(vs.view);
        vs.view.MarkCount = 0;
        filelist::show_file_list(c, list_table(k), vs);
        vs.marking = false;
        paint_rows_white(c);
        console::paint_bar(c);
        k.ps.ScreenMode = screen_mode::files;
        context::file_legend(c);
        filelist::erase_marked_labels(c);
        return;
      }
      case scan::ret:
        console::key_click(c);
        if (filelist::mark_entry(vs.view, filelist::cursor_entry(c))) after_mark_change(k, fs);
        break;
      case scan::space:
        console::key_click(c);
        if (filelist::unmark_entry(vs.view, filelist::cursor_entry(c))) after_mark_change(k, fs);
        break;
      case scan::i:
        real_name_key(k, fs);
        break;
      case scan::g: {
        const FileCommand& cmd = mode == screen_mode::mark_copy     ? fs.commands.copy_move
                                 : mode == screen_mode::mark_delete ? fs.commands.delete_marked
                                                                    : fs.commands.pack_marked;
        if (!cmd) break;
        cmd(k, fs);
        if (fs.leave_to_tree) return;
        k.ps.ScreenMode = mode;
        // A copy, a cancelled pick or a cancelled pack keeps its marks and
        // the loop goes on. A delete, a move or a pack took them (the count
        // is 0): marking starts afresh, with no mark left over whose number
        // could clash with the new ones.
        if (vs.view.MarkCount != 0) break;
        filelist::unmark_all(vs.view);
        vs.view.MarkCount = 0;
        console::erase_bar(c);
        filelist::place_file_bar(c);
        filelist::show_file_list(c, list_table(k), vs);
        filelist::show_marked_labels(c, vs);
        filelist::show_marked_totals(c, vs);
        console::paint_bar(c);
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace kx::program
