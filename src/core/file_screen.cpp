#include "core/file_screen.h"

#include "console/console.h"
#include "core/screen_frame.h"
#include "core/startup.h"
#include "filelist/file_list_view.h"
#include "filelist/info_panel.h"
#include "filelist/mask.h"
#include "filelist/messages.h"
#include "filelist/read_directory.h"
#include "filelist/sort.h"
#include "filelist/view_table.h"
#include "tree/tree_view.h"

namespace kx::core {

namespace {

namespace scan = console::scan;
using filelist::FileTable;

bool marking_mode(uint8_t mode) {
  return mode == screen_mode::mark_copy || mode == screen_mode::mark_delete ||
         mode == screen_mode::mark_pack;
}

void run(Kx& k, FileScreenState& fs, const FileCommand& cmd) {
  if (cmd) cmd(k, fs);
}

void set_list_window(console::Console& c) {
  c.dc.win_left = 0;
  c.dc.win_top = 3;
  c.dc.win_width = 80;
  c.dc.win_height = 19;
}

// The file screen's read: TreePath and "*.*" (or the active mask), every
// file (27h), no count limit.
void read_list(Kx& k) {
  filelist::make_search_path(k.con, k.files, k.ps.TreePath.view());
  k.files.SearchAttr = filelist::search_attr::files;
  k.files.ReadLimit = filelist::kNoReadLimit;
  filelist::read_directory(k.m, k.con, k.ps, k.files);
}

void save_tree_bar(Kx& k, FileScreenState& fs) {
  const console::DrawContext& dc = k.con.dc;
  fs.tree_bar_col = dc.bar_col;
  fs.tree_bar_row = dc.bar_row;
  fs.tree_bar_len = dc.bar_len;
  fs.tree_bar_attr = dc.bar_attr;
}

void restore_tree_bar(Kx& k, const FileScreenState& fs) {
  console::DrawContext& dc = k.con.dc;
  dc.bar_col = fs.tree_bar_col;
  dc.bar_row = fs.tree_bar_row;
  dc.bar_len = fs.tree_bar_len;
  dc.bar_attr = fs.tree_bar_attr;
}

// ESC: back to the tree screen, drawn anew, with the preview read again.
void leave_file_screen(Kx& k, FileScreenState& fs) {
  console::Console& c = k.con;
  console::erase_bar(c);
  set_list_window(c);
  console::clear_window(c);
  restore_tree_bar(k, fs);
  fs.list.marking = false;
  draw_screen_frame(c, k.ps);
  tree::draw_tree(c, k.ps, k.tree);
  tree::show_tree_window(c, k.ps, k.tree);
  tree::show_tree_path(c, k.ps);
  tree_legend(c, k.ps);
  const tree::PreviewResult r = tree::refresh_preview(k.m, c, k.ps, k.tree, k.files, false);
  // The directory the file screen showed has gone, or the drive gave up:
  // there is no tree cursor directory to go back to.
  if (r == tree::PreviewResult::critical_error || k.files.LastFindError == dos::code(dos::Error::path_not_found)) {
    leave_program(k, Leave::after_critical);
  }
  console::paint_bar(c);
  k.ps.ScreenMode = screen_mode::tree;
}

// "該当ファイルがありません." in the blank list until ESC, then the tree.
void empty_directory_wait(Kx& k, FileScreenState& fs) {
  console::Console& c = k.con;
  console::TextScreen& s = c.screen();
  for (int row = 5; row <= 20; ++row) {
    for (int col = 2; col <= 59; ++col) {
      s.ch(row, col) = console::kBlankChar;
      s.at(row, col) = console::attr_word(c.attrs.white);
    }
  }
  c.dc.text_col = 8;
  c.dc.text_row = 5;
  c.dc.text_attr = c.attrs.white;
  console::put_text(c, filelist::msg::kNoFiles);
  for (;;) {
    const console::KeyEvent e = console::poll_key(c);
    if (e.present && e.scan == scan::esc) break;
  }
  leave_file_screen(k, fs);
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
      copy_mark_legend(c);
      c.dc.row_attr = c.attrs.cyan;
      break;
    case screen_mode::mark_delete:
      delete_mark_legend(c);
      c.dc.row_attr = c.attrs.magenta;
      break;
    default:
      pack_mark_legend(c);
      c.dc.row_attr = c.attrs.yellow;
      break;
  }
  k.ps.ScreenMode = mode;
  marking_loop(k, fs);
}

void file_key(Kx& k, FileScreenState& fs, const console::KeyEvent& e) {
  FileCommands& cmd = fs.commands;
  switch (e.scan) {
    case scan::c: enter_marking(k, fs, screen_mode::mark_copy); break;
    case scan::d: enter_marking(k, fs, screen_mode::mark_delete); break;
    case scan::p: enter_marking(k, fs, screen_mode::mark_pack); break;
    case scan::s: filelist::sort_dialog(k.con, list_table(k), fs.list); break;
    case scan::help: file_help(k.con); break;
    case scan::r: run(k, fs, cmd.rename); break;
    case scan::a: run(k, fs, cmd.attributes); break;
    case scan::h: run(k, fs, cmd.hex_dump); break;
    case scan::ret: run(k, fs, cmd.open); break;
    case scan::t: run(k, fs, cmd.pager); break;
    case scan::e: run(k, fs, cmd.editor); break;
    case scan::x: run(k, fs, cmd.execute); break;
    case scan::u: run(k, fs, cmd.unpack); break;
    default: break;
  }
}

}  // namespace

uint8_t extension_class(const filelist::FileRecord& rec) {
  const uint8_t* name = rec.bytes.data() + filelist::FileRecord::kName;
  constexpr std::size_t kLen = filelist::FileRecord::kNameLen;
  std::size_t dot = 0;
  while (dot < kLen && name[dot] != '.') ++dot;
  if (dot + 4 > kLen) return ext_class::other;  // no ".", or no three bytes after it
  const std::string_view ext(reinterpret_cast<const char*>(name + dot + 1), 3);
  if (ext == "EXE") return ext_class::exe;
  if (ext == "COM") return ext_class::com;
  if (ext == "BAT") return ext_class::bat;
  if (ext == "LZH") return ext_class::lzh;
  return ext_class::other;
}

void reread_file_list(Kx& k, FileScreenState& fs) {
  console::Console& c = k.con;
  console::erase_bar(c);
  read_list(k);
  filelist::build_view(fs.list.view, list_table(k), c.dc.views.file_count);
  fs.list.view.MarkCount = 0;
  c.dc.frame_attr = c.attrs.cyan;
  filelist::draw_panel_dividers(c);
  filelist::read_free_space(k.m, fs.list);
  filelist::show_info_panel(c, fs.list);
  c.dc.views.list_top = 0;
  c.dc.views.list_row = 0;
  filelist::place_file_bar(c);
  k.tree.PreviewState = tree::preview::full;
}

void leave_through_empty_wait(Kx& k, FileScreenState& fs) {
  // The legend of the marking mode stays up during the wait, as the
  // operation left it; leaving it draws the tree legend.
  k.ps.ScreenMode = screen_mode::files;
  fs.list.marking = false;
  empty_directory_wait(k, fs);
  fs.leave_to_tree = true;
}

filelist::FileTable list_table(Kx& k) { return filelist::file_table(k.m, k.files, 1); }

bool cursor_marked(const Kx& k, const FileScreenState& fs) {
  const std::size_t pos = filelist::cursor_entry(k.con);
  return pos < fs.list.view.ViewCount && fs.list.view.entries[pos].mark != 0;
}

void install_file_screen(Kx& k, FileScreenState& fs) {
  k.tree_commands.file_screen = [&fs](Kx& kx) { file_screen(kx, fs); };
  k.con.marked_row = [&k, &fs] {
    console::RowMarking r;
    r.marking_mode = marking_mode(k.ps.ScreenMode);
    r.marked = r.marking_mode && cursor_marked(k, fs);
    return r;
  };
}

void file_screen(Kx& k, FileScreenState& fs) {
  console::Console& c = k.con;
  ProgramState& ps = k.ps;
  save_tree_bar(k, fs);
  fs.leave_to_tree = false;
  fs.list.marking = false;
  ps.ScreenMode = screen_mode::files;

  if (k.tree.PreviewState != tree::preview::full) {
    c.crit.error_flag = 0;
    read_list(k);
    if (c.crit.error_flag != 0) {
      c.crit.error_flag = 0;
      restore_tree_bar(k, fs);
      ps.ScreenMode = screen_mode::tree;
      return;
    }
    filelist::read_free_space(k.m, fs.list);
  }
  // Drawn on every entry: a listing kept from before must not come up
  // under the tree's legend.
  file_legend(c);

  set_list_window(c);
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
        file_legend(c);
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

}  // namespace kx::core
