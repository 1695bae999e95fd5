#include "external/commands.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "console/console.h"
#include "context/child_bracket.h"
#include "context/messages.h"
#include "external/archive.h"
#include "external/child.h"
#include "external/messages.h"
#include "filelist/file_list_view.h"
#include "filelist/file_table.h"
#include "filelist/info_panel.h"
#include "filelist/read_directory.h"
#include "filelist/view_table.h"
#include "state/dos_paths.h"
#include "state/messages.h"
#include "state/program_end.h"
#include "tree/tree_state.h"

namespace kx::external {

namespace {

// The record under the cursor; false when the cursor is on no entry.
bool current_file(context::Kx& k, const filelist::ViewState& vs, filelist::FileRecord& out) {
  const std::size_t at = filelist::cursor_entry(k.con);
  if (at >= vs.view.ViewCount) return false;
  out = filelist::view_record(vs.view, filelist::file_table(k.m, k.files, 1), at);
  return true;
}

// suspend_for_child, and on a failed change of directory what every caller
// of the file screen does: ChdirFailed cleared, the draw context popped.
bool suspend(context::Kx& k) {
  if (context::suspend_for_child(k)) return true;
  k.ps.ChdirFailed = 0;
  k.con.crit.clear();
  console::pop_draw_context(k.con);
  return false;
}

void run_or_report(context::Kx& k, ExecFailure which) {
  if (!run_child(k)) report_exec_failure(k, which);
}

// A pager or an editor is followed by no key wait. One that failed at once
// (a file it cannot show, a program that is missing) has its message on
// the terminal: a key wait keeps it seen before the screen comes back.
void run_viewer(context::Kx& k) {
  if (!run_child(k)) {
    report_exec_failure(k, ExecFailure::child);
  } else if (k.m.child_failed_at_once()) {
    console::pause_after_child(k.con);
  }
}

// Keeps ListTop and ListRow inside a list that a child made shorter; the
// bar moves with them.
void keep_cursor_in_list(context::Kx& k, const filelist::ViewState& vs) {
  console::ViewPositions& p = k.con.dc.views;
  const uint16_t count = vs.view.ViewCount;
  const uint16_t max_top = count > 16 ? static_cast<uint16_t>(count - 16) : 0;
  if (filelist::cursor_entry(k.con) < count && p.list_top <= max_top) return;
  if (count == 0) return;
  console::erase_bar(k.con);
  p.list_top = std::min(p.list_top, max_top);
  if (std::size_t{p.list_top} + p.list_row >= count) p.list_row = static_cast<uint16_t>(count - 1 - p.list_top);
  filelist::place_file_bar(k.con);
  console::paint_bar(k.con);
}

void pager(context::Kx& k, filelist::ViewState& vs, std::string_view name) {
  state::ProgramState& ps = k.ps;
  if (ps.ShellKnown == 0) return;
  if (!suspend(k)) return;
  // The 12-character field: the name, then a NUL and blanks when shorter.
  state::CommandTail& t = ps.PagerTail;
  std::fill_n(t.bytes.begin() + static_cast<std::ptrdiff_t>(t.field), 12, uint8_t{' '});
  std::memcpy(t.bytes.data() + t.field, name.data(), name.size());
  if (name.size() < 12) t.bytes[t.field + name.size()] = 0;
  copy_to_exec_tail(ps, t);
  run_viewer(k);
  after_child(k, vs);
}

void editor(context::Kx& k, filelist::ViewState& vs, std::string_view name) {
  state::ProgramState& ps = k.ps;
  if (ps.EditorKnown == 0) return;
  if (!suspend(k)) return;
  state::CommandTail& t = ps.EditorTail;
  std::string text = " /C ";
  text.append(ps.EditorCommand.bytes.data(), std::min(ps.EditorNameAt, ps.EditorCommand.capacity()));
  text += name;
  // The whole tail goes to the child (up to the 126 characters MS-DOS
  // carries), so a long EDITOR is never handed over without its CR.
  t.bytes.fill(0);
  const std::size_t n = std::min<std::size_t>(text.size(), 126);
  t.bytes[0] = static_cast<uint8_t>(n);
  std::memcpy(t.bytes.data() + 1, text.data(), n);
  t.bytes[n + 1] = 0x0D;
  copy_to_exec_tail(ps, t);
  run_viewer(k);
  after_child(k, vs);
}

void open_other(context::Kx& k, filelist::ViewState& vs, const filelist::FileRecord& rec) {
  if ((rec.attr() & 0x04) != 0) {
    console::show_message(k.con, msg::kSystemFile);
    return;
  }
  if ((k.con.shift_snapshot & console::kShiftHeld) != 0) {
    editor(k, vs, rec.name());
  } else {
    pager(k, vs, rec.name());
  }
}

// The list and extract commands once ArchiverTail holds them.
void archive_child(context::Kx& k, filelist::ViewState& vs) {
  if (!context::suspend_for_child(k)) {
    k.ps.ChdirFailed = 0;
    console::pop_draw_context(k.con);
    return;
  }
  copy_to_exec_tail(k.ps, k.ps.ArchiverTail);
  run_or_report(k, ExecFailure::child);
  console::pause_after_child(k.con);
  after_child(k, vs);
  k.ps.ExitResult = 0;
}

void execute_program(context::Kx& k, std::string_view name) {
  state::ProgramState& ps = k.ps;
  console::Console& c = k.con;
  platform::Machine& m = k.m;
  ask_command_line(k, name);
  if (ps.ExitResult != 0) return;

  console::push_draw_context(c);
  context::hand_over_screen(k);
  context::prepare_interactive_child(k);
  // The list, its view and its marks survive the child: file table 1 stays
  // allocated, shrunk to the records read.
  const uint32_t bytes = uint32_t{c.dc.views.file_count} * filelist::kFileRecordSize;
  if (k.files.Table1Segment != 0) {
    (void)m.resize(k.files.Table1Segment, static_cast<uint16_t>(bytes / 16 + 1));
  }
  ps.KeepFileTable = 1;
  context::free_blocks_or_end(k);

  std::string text = " /c ";
  text += c.input.view();
  set_exec_tail(ps, text);

  if (state::change_dir(k.m, k.ps, ps.TreePath.view())) {
    if (run_child(k)) {
      console::pause_after_child(c);
    } else {
      (void)m.chdir(ps.RootPath.view());
      context::restore_f10(k);
      report_exec_failure(k, ExecFailure::interactive);
    }
  } else {
    // The directory vanished: nothing runs, and no other directory stands in.
    ps.ChdirFailed = 0;
  }

  (void)m.select_drive(ps.CurrentDrive);
  (void)m.chdir(ps.RootPath.view());
  context::restore_f10(k);
  if (k.files.Table1Segment != 0 &&
      !m.resize(k.files.Table1Segment, filelist::kFileTableParagraphs).ok()) {
    console::console_reset(c);
    state::memory_failure(k.m, k.ps, state::msg::kOutOfMemory);
  }
  context::reallocate_after_child(k);
  ps.KeepFileTable = 0;
  console::resume_after_child(c);
  console::pop_draw_context(c);
}

}  // namespace

void after_child(context::Kx& k, filelist::ViewState& vs) {
  console::Console& c = k.con;
  state::ProgramState& ps = k.ps;
  context::reallocate_after_child(k);
  console::resume_after_child(c, [&k] { k.tree.PreviewState = tree::preview::none; });
  (void)state::change_dir(k.m, k.ps, ps.RootPath.view());
  ps.ChdirFailed = 0;
  console::pop_draw_context(c);
  k.tree.PreviewState = tree::preview::none;

  (void)filelist::make_search_path(c, k.files, ps.TreePath.view());
  k.files.SearchAttr = filelist::search_attr::files;
  k.files.ReadLimit = filelist::kNoReadLimit;
  filelist::read_directory(k.m, c, ps, k.files);
  const filelist::FileTable table1 = filelist::file_table(k.m, k.files, 1);
  filelist::build_view(vs.view, table1, c.dc.views.file_count);
  vs.view.MarkCount = 0;
  keep_cursor_in_list(k, vs);
  filelist::show_file_list(c, table1, vs);
  filelist::read_free_space(k.m, vs);
  filelist::show_info_panel(c, vs);
}

void open_by_extension(context::Kx& k, filelist::ViewState& vs) {
  filelist::FileRecord rec;
  if (!current_file(k, vs, rec)) return;
  switch (extension_class(rec.name())) {
    case ext_class::lzh:
      write_list_command(k.ps, rec.name());
      archive_child(k, vs);
      return;
    case ext_class::exe:
    case ext_class::com:
    case ext_class::bat:
      execute_program(k, rec.name());
      return;
    default:
      open_other(k, vs, rec);
  }
}

void pager_key(context::Kx& k, filelist::ViewState& vs) {
  k.con.shift_snapshot = 0;
  filelist::FileRecord rec;
  if (current_file(k, vs, rec)) open_other(k, vs, rec);
}

void editor_key(context::Kx& k, filelist::ViewState& vs) {
  k.con.shift_snapshot = console::kShiftHeld;
  filelist::FileRecord rec;
  if (current_file(k, vs, rec)) editor(k, vs, rec.name());
}

void execute_key(context::Kx& k, filelist::ViewState& vs) {
  filelist::FileRecord rec;
  if (!current_file(k, vs, rec)) return;
  const uint8_t cls = extension_class(rec.name());
  if (cls == ext_class::other || cls == ext_class::lzh) {
    console::show_message(k.con, msg::kWrongExtension);
    return;
  }
  execute_program(k, rec.name());
}

void unpack_key(context::Kx& k, filelist::ViewState& vs) {
  if (k.ps.ShellKnown == 0) return;
  filelist::FileRecord rec;
  if (!current_file(k, vs, rec)) return;
  ask_unpack(k, rec.name());
  if (k.ps.ExitResult != 0) {
    k.ps.ExitResult = 0;
    return;
  }
  archive_child(k, vs);
}

void pack_marked(context::Kx& k, filelist::ViewState& vs) {
  state::ProgramState& ps = k.ps;
  console::Console& c = k.con;
  if (vs.view.MarkCount == 0 || ps.ShellKnown == 0) return;
  ask_pack(k, false);
  if (ps.ExitResult != 0) {
    ps.ExitResult = 0;
    return;
  }
  ps.KeepFileTable = 1;  // the marked entries must survive the children
  if (!context::suspend_for_child(k)) {
    ps.KeepFileTable = 0;
    ps.ChdirFailed = 0;
    console::pop_draw_context(c);
    ps.ExitResult = 0;
    return;
  }
  PackProgress progress{vs.view.MarkCount, 0};
  while (progress.PackRemaining > 0) {
    write_pack_command(k, &vs, progress);
    copy_to_exec_tail(ps, ps.ArchiverTail);
    run_or_report(k, ExecFailure::child);
  }
  console::pause_after_child(c);
  after_child(k, vs);
  console::paint_bar(c);
  ps.KeepFileTable = 0;
  vs.view.MarkCount = 0;
  filelist::show_marked_labels(c, vs);
  filelist::show_marked_totals(c, vs);
  ps.ExitResult = 0;
}

void pack_directory(context::Kx& k) {
  state::ProgramState& ps = k.ps;
  console::Console& c = k.con;
  platform::Machine& m = k.m;
  ask_pack(k, true);
  if (ps.ExitResult != 0) {
    ps.ExitResult = 0;
    return;
  }
  PackProgress none;
  write_pack_command(k, nullptr, none);
  c.crit.clear();
  const bool moved = state::change_dir(k.m, k.ps, ps.TreePath.view());
  if (c.crit.take() || !moved) {
    ps.ChdirFailed = 0;
    return;
  }
  context::hand_over_screen(k);
  ps.KeepFileTable = 0;
  context::free_blocks_or_end(k);
  context::prepare_interactive_child(k);
  copy_to_exec_tail(ps, ps.ArchiverTail);
  if (run_child(k)) {
    console::pause_after_child(c);
  } else {
    report_exec_failure(k, ExecFailure::child);
  }
  (void)m.chdir(ps.RootPath.view());
  context::restore_f10(k);
  context::reallocate_after_child(k);
  // File table 1 held the preview; it is read again when next needed.
  console::resume_after_child(c, [&k] { k.tree.PreviewState = tree::preview::none; });
  ps.ExitResult = 0;
}

}  // namespace kx::external
