// Copy and move of marked files: the destination pick, the loop over the
// marked files with its progress list, the copy of one file, the deletion
// of one file, and the free space of the destination.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "context/child_bracket.h"
#include "context/drive_window.h"
#include "context/file_screen_state.h"
#include "filelist/file_list_view.h"
#include "filelist/info_panel.h"
#include "filelist/read_directory.h"
#include "filelist/view_table.h"
#include "fileops/fileops.h"
#include "fileops/messages.h"
#include "fileops/ops_common.h"
#include "state/dos_paths.h"
#include "state/drives.h"
#include "tree/dir_tree.h"
#include "tree/tree_info.h"
#include "tree/tree_view.h"

namespace kx::fileops {

namespace {

namespace mode = state::screen_mode;
namespace om = platform::open_mode;

constexpr std::size_t kCopyChunk = 51'200;
// Moved files whose sources wait for their copies' flush, at most: each
// flush costs about one journal commit, and a kx that is stopped meanwhile
// leaves this many files copied and not yet deleted.
constexpr std::size_t kMoveBatch = 500;
constexpr int kProgressTop = 7, kProgressRows = 10, kProgressCol = 2, kProgressWidth = 74,
              kLineCells = 72, kResultCol = 59;

bool deleting(const state::ProgramState& ps) { return (ps.ScreenMode & 0x03) == 0x03; }
bool dir_copying(const state::ProgramState& ps) { return ps.ScreenMode == mode::pick_dir_copy; }
bool moving(const state::ProgramState& ps, const FileOpsState& ops) {
  return ps.ScreenMode == mode::pick_copy && ops.MoveChosen == 1;
}

// The row of the next progress line: below the last one while there is
// room, else row 16 after the list scrolled up by one. The row is blanked
// over the line's 72 cells.
int next_progress_row(console::Console& c, FileOpsState& ops) {
  console::TextScreen& s = c.screen();
  int row;
  if (ops.ProgressCount < kProgressRows) {
    row = kProgressTop + ops.ProgressCount;
    ++ops.ProgressCount;
  } else {
    for (FileOpsState::Batched& b : ops.batched) {
      if (b.row >= 0) b.row = b.row > kProgressTop ? b.row - 1 : -1;
    }
    for (int r = kProgressTop; r < kProgressTop + kProgressRows - 1; ++r) {
      for (int col = kProgressCol; col < kProgressCol + kProgressWidth; ++col) {
        s.ch(r, col) = s.ch(r + 1, col);
        s.at(r, col) = s.at(r + 1, col);
      }
    }
    row = kProgressTop + kProgressRows - 1;
  }
  for (int col = kProgressCol; col < kProgressCol + kLineCells; ++col) {
    s.ch(row, col) = console::kBlankChar;
    s.at(row, col) = console::attr_word(c.attrs.white);
  }
  return row;
}

// The cells of a formatted file line onto a progress row; a directory
// copy leaves out the mark number's 5 cells.
void put_line_cells(console::Console& c, int row, const filelist::ListRowCells& cells,
                    std::size_t skip) {
  for (std::size_t i = skip; i < cells.size(); ++i) {
    const int col = kProgressCol + static_cast<int>(i - skip);
    if (col >= kProgressCol + kLineCells) break;
    c.screen().ch(row, col) = cells[i];
  }
}

std::span<uint8_t> copy_buffer(context::Kx& k, std::vector<uint8_t>& fallback) {
  std::span<uint8_t> b = k.mem.copy_buffer != 0 ? k.m.block(k.mem.copy_buffer) : std::span<uint8_t>{};
  if (b.empty()) {
    // No block (a caller outside the program's run): a buffer of the full
    // size instead.
    fallback.resize(kCopyChunk);
    b = fallback;
  }
  return b.first(std::min(b.size(), kCopyChunk));
}

// Whether the condition S lets the file through: no entry of that name at
// the destination, or the source is newer (date, then time).
bool newer_than_destination(context::Kx& k, FileOpsState& ops, const filelist::FileRecord& src) {
  dos::FindBuffer dta;
  if (k.m.find_first(ops.DestPath.view(), 0x37, dta) != dos::Error::none) {
    k.con.crit.clear();
    return true;
  }
  if (src.date() != dta.date()) return src.date() > dta.date();
  return src.time() > dta.time();
}

void reread_source(context::Kx& k) {
  filelist::make_search_path(k.con, k.files, k.ps.TreePath.view());
  k.files.SearchAttr = filelist::search_attr::files;
  k.files.ReadLimit = filelist::kNoReadLimit;
  filelist::read_directory(k.m, k.con, k.ps, k.files);
}

// Verification on for the writes of one file copy, and off again on every
// way out of it (the end of the run inside a copy included): the setting is
// the machine's, and a later write of another command must not inherit it.
class VerifyScope {
 public:
  explicit VerifyScope(platform::Machine& m) : m_(m) { m_.set_verify(true); }
  ~VerifyScope() { m_.set_verify(false); }
  VerifyScope(const VerifyScope&) = delete;
  VerifyScope& operator=(const VerifyScope&) = delete;

 private:
  platform::Machine& m_;
};

}  // namespace

void show_free_space(context::Kx& k) {
  console::Console& c = k.con;
  const platform::DiskFree f = k.m.disk_free(static_cast<uint8_t>(k.ps.DriveChoice + 1));
  uint32_t bytes = 0;
  if (f.ax != 0xFFFF) bytes = uint32_t{f.ax} * f.cx * f.bx;
  text_at(c, 32, 18, c.attrs.white, msg::kFreeSpace);
  const int width = console::number_field_width(10, true);
  console::format_number(bytes, 10, true, ' ', console::screen_cells(c.screen(), 18, 63 - width + 1, width));
}

void remove_file(context::Kx& k, std::string_view path) {
  console::Console& c = k.con;
  k.ps.ExitResult = 0;
  c.crit.clear();
  const dos::Error e = k.m.unlink(path);
  if (e == dos::Error::none && !c.crit.given_up()) return;
  if (c.crit.take()) {
    k.ps.ExitResult = 1;
    return;
  }
  if (e == dos::Error::access_denied) {
    if (on_network_drive(k.ps, path)) {
      console::show_message(c, msg::kShareWriteDenied);
      k.ps.ExitResult = 1;
    } else {
      console::show_message(c, msg::kReadOnlyFile);
      k.ps.ExitResult = 2;
    }
    return;
  }
  console::show_message(c, msg::kNoSuchFile);
  k.ps.ExitResult = 1;
}

void copy_file(context::Kx& k, FileOpsState& ops) {
  console::Console& c = k.con;
  platform::Machine& m = k.m;
  uint8_t& result = k.ps.ExitResult;
  const std::string src = ops.SourcePath.str();
  const std::string dst = ops.DestPath.str();
  const VerifyScope verify(m);
  result = 0;
  if (src == dst) {
    console::show_message(c, msg::kSameFile);
    result = 1;
    return;
  }
  ops.SourcePrint.reset();
  c.crit.clear();
  const platform::Result<uint8_t> attr = m.get_attr(src);
  c.crit.clear();
  const uint8_t attributes = attr.ok() ? static_cast<uint8_t>(attr.value & 0x27) : dos::attr::archive;
  const platform::Result<uint16_t> in = m.open(src, om::read | om::deny_all | om::no_inherit);
  if (!in.ok()) {
    // A critical error was answered already.
    if (c.crit.take()) {
      result = 1;
      return;
    }
    if (copy_unfollowed_link(k, ops)) return;
    console::show_message(c, msg::kCannotOpen);
    result = 1;
    return;
  }
  const auto stamp = m.get_file_time(in.value);
  if (!stamp.ok()) {
    c.crit.clear();
    (void)m.close(in.value);
    console::show_message(c, msg::kReadError);
    result = 1;
    return;
  }
  // The size at open: a source that ends before it was cut short by
  // someone else while it was read, and its copy is not whole.
  const platform::Result<uint32_t> size = m.lseek(in.value, 0, 2);
  if (!size.ok() || !m.lseek(in.value, 0, 0).ok()) {
    c.crit.clear();
    (void)m.close(in.value);
    console::show_message(c, msg::kReadError);
    result = 1;
    return;
  }
  const platform::Result<uint16_t> out = m.create(dst, attributes);
  if (!out.ok()) {
    if (!c.crit.take()) {
      const bool share_denied = m.extended_error().error_class == dos::ErrorClass::authorization &&
                                on_network_drive(k.ps, dst);
      console::show_message(c, share_denied ? msg::kShareWriteDenied : msg::kCannotCreate);
    }
    (void)m.close(in.value);
    result = 1;
    return;
  }
  std::vector<uint8_t> fallback;
  const std::span<uint8_t> buf = copy_buffer(k, fallback);
  uint32_t copied = 0;
  std::string_view failure;  // the message of a failed copy, shown once its file is gone
  for (;;) {
    const platform::Result<uint16_t> got = m.read(in.value, buf);
    if (c.crit.take() || !got.ok()) {
      failure = msg::kReadError;
      result = 1;
      break;
    }
    if (got.value == 0) {
      // A move deletes its source next: only when the name still holds
      // the very file that was read, whole and unchanged.
      if (copied < size.value || (moving(k.ps, ops) && !m.handle_names(in.value, src))) {
        failure = msg::kReadError;
        result = 1;
      }
      break;
    }
    copied += got.value;
    const platform::Result<uint16_t> put = m.write(out.value, buf.first(got.value));
    if (c.crit.take() || !put.ok()) {
      failure = msg::kWriteError;
      result = 1;
      break;
    }
    if (put.value < got.value) {
      failure = msg::kDiskFull;
      result = 2;
      break;
    }
  }
  c.crit.clear();
  if (result == 0 && m.set_file_time(out.value, stamp.value.first, stamp.value.second) != dos::Error::none) {
    c.crit.clear();
    failure = msg::kWriteError;
    result = 1;
  }
  if (result != 0) {
    // A copy that failed leaves nothing that looks like a copy: a host
    // drive never gave it the name, and a file it was to replace stays as
    // it was; elsewhere it is deleted (a read-only one refuses that and
    // stays, as its source is). Gone before its message shows, so that a
    // full disk has its space back meanwhile.
    (void)m.close(in.value);
    c.crit.clear();
    (void)m.discard(out.value);
    c.crit.clear();
    console::show_message(c, failure);
    return;
  }
  if (ops.print_source) ops.SourcePrint = m.handle_fingerprint(in.value);
  (void)m.close(in.value);
  c.crit.clear();
  // With verification on, close is where the data becomes durable (or, in
  // a batch, starts to): a close that fails means the copy is not there,
  // so a move must not go on to delete its source.
  const dos::Error closed = m.close(out.value);
  if (closed != dos::Error::none) {
    c.crit.clear();
    console::show_message(c, msg::kWriteError);
    result = 1;
  }
}

void marked_file_loop(context::Kx& k, FileOpsState& ops) {
  console::Console& c = k.con;
  state::ProgramState& ps = k.ps;
  filelist::ViewTable& v = ops.fs->list.view;
  const filelist::FileTable table1 = context::list_table(k);
  const bool dir_copy = dir_copying(ps);
  const bool move = moving(ps, ops);
  // A move deletes each source once its copy is durable. Where the
  // destination makes copies durable in batches, the deletes wait for
  // the batch; a source on a network drive, whose delete the server may
  // refuse at any file, goes one file at a time, so that the move ends at
  // that file as it would have.
  const bool defer_deletes =
      move && k.m.batches_closes(ps.DriveChoice) && !on_network_drive(ps, ops.SourceDir.view());
  ps.ExitResult = 0;
  for (uint16_t n = 1; n <= v.MarkCount; ++n) {
    if (console::confirm_abort(c)) {
      ps.ExitResult = 1;
      return;
    }
    std::size_t at = 0;
    while (at < v.ViewCount && v.entries[at].mark != n) ++at;
    if (at >= v.ViewCount) continue;
    const filelist::FileRecord rec = filelist::view_record(v, table1, at);
    const std::string name(rec.name());

    filelist::ListRowCells cells;
    cells.fill(console::kBlankChar);
    filelist::format_file_row(rec, n, cells);
    const int row = next_progress_row(c, ops);
    put_line_cells(c, row, cells, dir_copy ? 5 : 0);

    if (deleting(ps)) {
      state::PathBuf path;
      if (!join_path(path, ps.TreePath.view(), name)) {
        console::show_message(c, msg::kPathTooLong);
        ps.ExitResult = 1;
        return;
      }
      remove_file(k, path.view());
    } else {
      show_free_space(k);
      const std::string_view from = dir_copy ? ops.CopySourceDir.view() : ops.SourceDir.view();
      const std::string_view to = dir_copy ? ops.CopyDestDir.view() : ps.TreePath.view();
      if (!join_path(ops.SourcePath, from, name) || !join_path(ops.DestPath, to, name)) {
        console::show_message(c, msg::kPathTooLong);
        ps.ExitResult = 1;
        return;
      }
      ops.Unchanged = 0;
      ops.LinkSkipped = 0;
      // A read-only source refuses its delete, which ends a move: the
      // copies before it are settled first, so that the move stops at it
      // exactly as when each file was settled at once.
      const bool refused_delete = move && (rec.attr() & dos::attr::read_only) != 0;
      if (refused_delete && !ops.batched.empty()) {
        if (!settle_copies(k, ops)) return;
        k.m.begin_verify_batch();
      }
      if (dir_copy && ops.NewerOnly && !newer_than_destination(k, ops, rec)) {
        ops.Unchanged = 1;
        ps.ExitResult = 0;
      } else {
        ops.print_source = move;
        copy_file(k, ops);
        ops.print_source = false;
        // A link left out has no copy to settle, and a move keeps it.
        if (ps.ExitResult == 0 && !ops.LinkSkipped) {
          FileOpsState::Batched b;
          b.cells = cells;
          b.skip = dir_copy ? 5 : 0;
          b.row = row;
          b.dest = ops.DestPath.str();
          b.move = move;
          if (move) b.source = ops.SourcePath;
          b.source_print = ops.SourcePrint;
          ops.batched.push_back(std::move(b));
        }
      }
      show_free_space(k);
      if (ops.LinkSkipped) {
        // Left out, not copied: the line below says why, and the source
        // of a move stays.
        text_at(c, kProgressCol, next_progress_row(c, ops), c.attrs.white, msg::kLinkLeftOut);
      } else if (dir_copy) {
        // A copy that failed has shown its message; its line does not go
        // on to say the file was copied.
        if (ops.Unchanged || ps.ExitResult == 0) {
          text_at(c, kResultCol, row, c.attrs.white, ops.Unchanged ? msg::kUnchanged : msg::kCopied);
        }
      } else if (move && ps.ExitResult == 0 &&
                 (!defer_deletes || refused_delete || ops.batched.size() >= kMoveBatch)) {
        // The sources go once their copies are durable, a batch at a time.
        if (!settle_copies(k, ops)) return;
        k.m.begin_verify_batch();
      }
    }
    if (ps.ExitResult != 0) return;
  }
}

bool settle_copies(context::Kx& k, FileOpsState& ops) {
  console::Console& c = k.con;
  platform::Machine& m = k.m;
  uint8_t& result = k.ps.ExitResult;
  const uint8_t before = result;
  const std::vector<std::string> lost = m.end_verify_batch();
  bool ok = true;
  for (FileOpsState::Batched& b : ops.batched) {
    const bool gone = std::find(lost.begin(), lost.end(), b.dest) != lost.end();
    if (gone || !ok) {
      // Not durable, or after a failure: the source stays.
      if (gone) {
        // The file's line again, with the message that its copy is lost.
        put_line_cells(c, next_progress_row(c, ops), b.cells, b.skip);
        console::show_message(c, msg::kWriteError);
        result = 1;
        ok = false;
      }
      continue;
    }
    if (!b.move) continue;
    // The source goes only while its name still holds the very file that
    // was read, unchanged since.
    if (!m.names_fingerprint(b.source.view(), b.source_print)) {
      console::show_message(c, msg::kReadError);
      result = 1;
      ok = false;
      continue;
    }
    remove_file(k, b.source.view());
    if (b.row >= 0) text_at(c, kResultCol, b.row, c.attrs.white, msg::kMoved);
    if (result != 0) ok = false;
  }
  ops.batched.clear();
  if (ok) result = before;
  return ok;
}

bool begin_destination_pick(context::Kx& k, FileOpsState& ops, uint8_t pick_mode) {
  console::Console& c = k.con;
  state::ProgramState& ps = k.ps;
  platform::Machine& m = k.m;
  const uint8_t back_mode = pick_mode == mode::pick_copy ? mode::mark_copy : mode::tree;
  ps.ScreenMode = pick_mode;
  for (;;) {
    context::select_drive_window(c, ps);
    if (ps.DriveChoice == 0xFF) {
      ps.ScreenMode = back_mode;
      return false;
    }
    ps.SourceDrive = ps.CurrentDrive;
    ps.CurrentDrive = ps.DriveChoice;
    (void)m.select_drive(ps.DriveChoice);
    c.crit.clear();
    bool usable = state::read_drive_dir(k.m, ps.DriveChoice, ps.DestDriveDir) && !c.crit.given_up();
    if (usable) {
      state::set_root_path(ps);
      usable = state::change_dir(k.m, k.ps, ps.RootPath.view()) && !c.crit.given_up();
    }
    if (usable) break;
    ps.CurrentDrive = ps.SourceDrive;
    (void)m.select_drive(ps.SourceDrive);
    state::set_root_path(ps);
    c.crit.clear();
    ps.ChdirFailed = 0;
  }

  console::push_draw_context(c);
  ops.SourceDir = ps.TreePath;
  ps.TreePath.bytes.fill(0);
  (void)ps.TreePath.set(ps.RootPath.view());

  tree::DirTree& dest = k.tree.dest;
  if (!ops.SourceDir.empty() && ops.SourceDir.bytes[0] == ps.RootPath.bytes[0]) {
    dest = k.tree.main;
  } else if (!tree::load_tree_info(m, c, ps, k.tree) || dest.TreeCount == 0) {
    tree::build_tree(m, c, ps, k.tree, k.files);
  }
  c.crit.clear();

  open_window(c, c.full, 0, 3, 80, 22, c.attrs.white);
  c.dc.text_col = 0;
  c.dc.text_row = 5;
  console::draw_hdivider(c, 78);
  c.dc.text_col = 50;
  c.dc.text_row = 5;
  console::draw_vdivider(c, 18);
  tree::reset_tree_view(c, ps);
  tree::draw_tree(c, ps, k.tree);
  tree::show_tree_window(c, ps, k.tree);
  text_at(c, 3, 4, c.attrs.white, msg::kPathLabel);
  text_at(c, 25, 23, c.attrs.cyan, msg::kPickDest);
  tree::show_tree_path(c, ps);
  console::paint_bar(c);
  (void)tree::refresh_preview(m, c, ps, k.tree, k.files, false);
  c.crit.clear();
  context::run_tree_screen_loop(k);
  return true;
}

void copy_move_marked(context::Kx& k, context::FileScreenState& fs, FileOpsState& ops) {
  ops.fs = &fs;
  if (fs.list.view.MarkCount == 0) return;
  ops.MoveChosen = 0;
  (void)begin_destination_pick(k, ops, mode::pick_copy);
}

void run_copy_move(context::Kx& k, FileOpsState& ops) {
  console::Console& c = k.con;
  blank_cells(c, 25, 23, 25);
  open_window(c, c.dialog, 18, 7, 33, 5, c.attrs.green);
  text_at(c, 20, 8, c.attrs.yellow, msg::kChooseOp);
  text_at(c, 20, 10, c.attrs.white, msg::kCopyMoveChoices);
  const uint8_t choice = console::pick_choice(c, 20, 28, 10);
  if (choice == console::kChoiceCancelled) {
    end_destination_pick(k, ops);
    return;
  }
  ops.MoveChosen = choice;
  close_window(c, c.dialog);
  open_window(c, c.dialog, 0, 6, 76, 14, c.attrs.green);
  ops.ProgressCount = 0;
  // The copies are made durable together before the prompt that ends
  // them (a move's sources deleted after that, a batch at a time).
  k.m.begin_verify_batch();
  marked_file_loop(k, ops);
  (void)settle_copies(k, ops);
  k.ps.ChdirFailed = 0;
  c.crit.clear();
  c.dc.text_col = 5;
  c.dc.text_row = 18;
  console::prompt_any_key(c);
  close_window(c, c.dialog);
  end_destination_pick(k, ops);
}

void end_destination_pick(context::Kx& k, FileOpsState& ops) {
  console::Console& c = k.con;
  state::ProgramState& ps = k.ps;
  leave_destination_pick(k, ops.SourceDir, mode::mark_copy);
  platform::Machine& m = k.m;

  context::FileScreenState& fs = *ops.fs;
  reread_source(k);
  c.crit.clear();
  const filelist::FileTable table1 = context::list_table(k);
  if (ops.MoveChosen == 1) {
    ops.MoveChosen = 0;
    filelist::erase_marked_labels(c);
    filelist::draw_panel_dividers(c);
    filelist::build_view(fs.list.view, table1, c.dc.views.file_count);
    fs.list.view.MarkCount = 0;
    filelist::read_free_space(m, fs.list);
    filelist::show_info_panel(c, fs.list);
    c.dc.views.list_top = 0;
    c.dc.views.list_row = 0;
    if (fs.list.view.ViewCount == 0) {
      // Nothing left to show: the empty-directory wait, then the tree.
      context::leave_through_empty_wait(k, fs);
      return;
    }
    filelist::show_file_list(c, table1, fs.list);
    filelist::place_file_bar(c);
    ps.ExitResult = 0;
    return;
  }
  filelist::read_free_space(m, fs.list);
  filelist::show_info_panel(c, fs.list);
}

}  // namespace kx::fileops
