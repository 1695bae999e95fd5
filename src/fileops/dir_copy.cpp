// Directory copy: the pick, the conditions S and U, the traversal of the
// source's subtree as the main tree records it, and the new directories'
// records in the destination tree.
#include <string>
#include <vector>

#include "console/console.h"
#include "context/child_bracket.h"
#include "filelist/read_directory.h"
#include "filelist/view_table.h"
#include "fileops/fileops.h"
#include "fileops/messages.h"
#include "fileops/ops_common.h"
#include "state/dos_paths.h"
#include "tree/dir_tree.h"
#include "tree/tree_info.h"
#include "tree/tree_state.h"
#include "tree/tree_view.h"

namespace kx::fileops {

namespace {

namespace mode = state::screen_mode;

constexpr int kNone = -1;

// The path of every line of a tree (line 0 the root), in one pass: each
// record's path is its parent's, a backslash and its name.
std::vector<std::string> line_paths(const tree::DirTree& t, std::string_view root) {
  std::vector<std::string> out;
  out.reserve(t.TreeCount + 1u);
  out.emplace_back(root);
  std::vector<std::string> at_depth;  // the latest path at each depth
  for (std::size_t i = 0; i < t.TreeCount; ++i) {
    const std::size_t d = t.depth(i);
    std::string p = d == 0 || d > at_depth.size() ? std::string(root) : at_depth[d - 1] + "\\";
    p.append(t.name(i));
    at_depth.resize(d);
    at_depth.push_back(p);
    out.push_back(std::move(p));
  }
  return out;
}

int find_line(const std::vector<std::string>& paths, std::string_view path) {
  for (std::size_t line = 0; line < paths.size(); ++line) {
    if (paths[line] == path) return static_cast<int>(line);
  }
  return -1;
}

// Removes n trailing components (never the root's "X:\").
void drop_components(state::PathBuf& path, int n) {
  std::string s = path.str();
  for (int i = 0; i < n; ++i) s = std::string(dos::parent_path(s));
  (void)path.set(s);
}

// A path field of the picker screen: 69 cells from (row, col), blank-filled.
void path_field(console::Console& c, int row, int col, std::string_view path) {
  blank_cells(c, col, row, tree::kPathField);
  text_at(c, col, row, c.attrs.white, path.substr(0, std::min<std::size_t>(path.size(), tree::kPathField)));
}

// A text line of the progress list (a directory's path, or the note that it
// has no file).
void progress_text(context::Kx& k, FileOpsState& ops, std::string_view text) {
  console::Console& c = k.con;
  console::TextScreen& s = c.screen();
  int row;
  if (ops.ProgressCount < 10) {
    row = 7 + ops.ProgressCount++;
  } else {
    for (int r = 7; r < 16; ++r) {
      for (int col = 2; col < 76; ++col) {
        s.ch(r, col) = s.ch(r + 1, col);
        s.at(r, col) = s.at(r + 1, col);
      }
    }
    row = 16;
  }
  blank_cells(c, 2, row, 72);
  paint_cells(c, 2, row, 72, c.attrs.white);
  text_at(c, 2, row, c.attrs.white, text.substr(0, std::min<std::size_t>(text.size(), 72)));
}

// The subdirectories of a source directory whose paths pass the 64
// characters the tree holds: the tree has no record of them, so the copy
// would pass over them unseen. Each gets its path and the reason in the
// progress list.
void report_left_out(context::Kx& k, FileOpsState& ops) {
  const std::string dir = ops.CopySourceDir.str();
  std::string pattern = dir;
  if (!dos::ends_with_separator(pattern)) pattern += '\\';
  const std::size_t base = pattern.size();
  pattern += "*.*";
  std::vector<std::string> left_out;
  dos::FindBuffer dta;
  for (dos::Error e = k.m.find_first(pattern, dos::attr::directory, dta); e == dos::Error::none;
       e = k.m.find_next(dta)) {
    const std::string name = dta.name();
    if ((dta.attr() & dos::attr::directory) == 0 || name == "." || name == "..") continue;
    if (base + name.size() > tree::kMaxTreePath) left_out.push_back(pattern.substr(0, base) + name);
  }
  k.con.crit.clear();
  for (const std::string& p : left_out) {
    progress_text(k, ops, p);
    progress_text(k, ops, msg::kDirNameTooLong);
  }
}

// The records of the processed directories, each as the last child of its
// destination parent: a copied subtree keeps its shape under the picked
// directory. A directory the tree already has gets no second record, and
// the tree never grows past its capacity.
void insert_processed(context::Kx& k, FileOpsState& ops) {
  tree::DirTree& dest = k.tree.dest;
  const std::string_view root = k.ps.RootPath.view();
  std::vector<std::string> paths = line_paths(dest, root);
  for (const std::string& p : ops.processed_dirs) {
    if (find_line(paths, p) >= 0) continue;
    const int parent = find_line(paths, dos::parent_path(p));
    if (parent < 0) continue;
    if (dest.TreeCount >= tree::kTreeCapacity) break;
    if (tree::insert_tree_child(dest, static_cast<uint16_t>(parent), dos::last_component(p))) {
      paths = line_paths(dest, root);
    }
  }
}

void list_source(context::Kx& k, FileOpsState& ops) {
  state::ProgramState& ps = k.ps;
  ps.ScreenMode = mode::tree;
  filelist::make_search_path(k.files, ops.CopySourceDir.view(), "*.*");
  k.files.SearchAttr = filelist::search_attr::files;
  k.files.ReadLimit = filelist::kNoReadLimit;
  filelist::read_directory(k.m, k.con, ps, k.files);
  k.con.crit.clear();
  filelist::ViewTable& v = ops.fs->list.view;
  filelist::build_view(v, context::list_table(k), k.con.dc.views.file_count);
  filelist::mark_all(v);
  ps.ScreenMode = mode::pick_dir_copy;
}

// The main tree's cursor back on the directory the tree screen showed,
// after the main tree was replaced (records may have come in above it).
void recentre_cursor(context::Kx& k, std::string_view dir) {
  console::Console& c = k.con;
  const int line = find_line(line_paths(k.tree.main, k.ps.RootPath.view()), dir);
  if (line < 0) return;
  auto& v = c.dc.views;
  const int top = v.tree_top;
  if (line >= top && line < top + tree::kTreeWindowRows) {
    v.tree_row = static_cast<uint16_t>(line - top);
  } else {
    v.tree_top = static_cast<uint16_t>(line);
    v.tree_row = 0;
  }
  state::PathBuf p;
  tree::line_path(k.tree.main, k.ps.RootPath.view(), static_cast<uint16_t>(line), p, v.tree_depth);
  c.dc.bar_row = static_cast<uint16_t>(tree::kTreeWindowRow + v.tree_row);
}

}  // namespace

void dir_copy_command(context::Kx& k, FileOpsState& ops) {
  state::ProgramState& ps = k.ps;
  const uint16_t line = tree_cursor_line(k.con);
  ops.CopySourceDir = ps.TreePath;
  ops.CopyDestDir.clear();
  ops.SourceRecord = line == 0 ? kNoRecord : line - 1;
  ops.main_replaced = false;
  ops.processed_dirs.clear();
  (void)begin_destination_pick(k, ops, mode::pick_dir_copy);
}

void dir_copy_conditions(context::Kx& k, FileOpsState& ops) {
  console::Console& c = k.con;
  state::ProgramState& ps = k.ps;
  ops.PickedLine = tree_cursor_line(c);
  blank_cells(c, 25, 23, 25);
  open_window(c, c.dialog, 15, 6, 36, 10, c.attrs.green);
  text_at(c, 19, 8, c.attrs.yellow, msg::kConditionsTitle);
  text_at(c, 19, 10, c.attrs.white, msg::kConditionS);
  text_at(c, 19, 11, c.attrs.white, msg::kConditionU);
  text_at(c, 26, 13, c.attrs.white, msg::kConditionField);
  c.input.set("SU");
  cursor_at(c, 29, 13);
  for (;;) {
    if (console::read_line(c, 2, console::EditStart::continue_) == console::LineResult::cancelled) {
      console::cursor_off(c);
      close_window(c, c.dialog);
      end_dir_copy_pick(k, ops);
      return;
    }
    ops.NewerOnly = 0;
    ops.WithSubdirs = 0;
    bool valid = true;
    for (char ch : c.input.view()) {
      const char u = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 0x20) : ch;
      if (u == 'S') {
        ops.NewerOnly = 1;
      } else if (u == 'U') {
        ops.WithSubdirs = 1;
      } else {
        valid = false;
      }
    }
    if (valid) break;
    text_at(c, 26, 13, c.attrs.white, msg::kConditionBlank);
    c.input.set("");
    cursor_at(c, 27, 13);
  }
  console::cursor_off(c);
  close_window(c, c.dialog);
  open_window(c, c.dialog, 0, 6, 76, 14, c.attrs.green);
  ops.ProgressCount = 0;
  ops.CopyDestDir = ps.TreePath;
  ops.DirCopyState = 1;
  // Every copy, and every directory made, durable before the prompt.
  k.m.begin_verify_batch();
  copy_directory(k, ops);
  (void)settle_copies(k, ops);
  if (ops.DirCopyState == 2) {
    k.tree.main = k.tree.dest;
    ops.main_replaced = true;
  }
  ops.DirCopyState = 0;
  c.dc.text_col = 5;
  c.dc.text_row = 18;
  console::prompt_any_key(c);
  close_window(c, c.dialog);
  end_dir_copy_pick(k, ops);
}

void copy_directory(context::Kx& k, FileOpsState& ops) {
  console::Console& c = k.con;
  state::ProgramState& ps = k.ps;
  const tree::DirTree& main = k.tree.main;
  int prev_depth = kNone;
  ops.DirsCopied = 0;
  ops.processed_dirs.clear();
  const int saved_record = ops.SourceRecord;
  const int source_depth = ops.SourceRecord == kNoRecord ? kNone : main.depth(static_cast<std::size_t>(ops.SourceRecord));
  int record = ops.SourceRecord;

  for (;;) {
    list_source(k, ops);
    progress_text(k, ops, ops.CopySourceDir.view());
    path_field(c, 2, 9, ops.CopySourceDir.view());
    path_field(c, 4, 10, ops.CopyDestDir.view());
    bool more = ops.WithSubdirs != 0;
    if (ops.fs->list.view.ViewCount == 0) {
      progress_text(k, ops, msg::kNoFilesLine);
    } else {
      marked_file_loop(k, ops);
      if (ps.ExitResult != 0) more = false;
    }
    if (ops.WithSubdirs != 0 && ps.ExitResult == 0) report_left_out(k, ops);
    if (!more) break;

    record = record == kNoRecord ? 0 : record + 1;
    if (record >= main.TreeCount || main.depth(static_cast<std::size_t>(record)) <= source_depth) break;
    const int depth = main.depth(static_cast<std::size_t>(record));
    if (prev_depth != kNone && depth <= prev_depth) {
      drop_components(ops.CopySourceDir, prev_depth - depth + 1);
      drop_components(ops.CopyDestDir, prev_depth - depth + 1);
    }
    const std::string name(main.name(static_cast<std::size_t>(record)));
    state::PathBuf src = ops.CopySourceDir, dst = ops.CopyDestDir;
    if (!join_path(src, ops.CopySourceDir.view(), name) || !join_path(dst, ops.CopyDestDir.view(), name)) {
      console::show_message(c, msg::kDirNameTooLong);
      break;
    }
    ops.CopySourceDir = src;
    ops.CopyDestDir = dst;
    prev_depth = depth;
    ps.ExitResult = 1;
    create_directory(k, ops, ops.CopyDestDir.view(), name);
    if (ps.ExitResult == 0) break;
    ++ops.DirsCopied;
    ops.processed_dirs.push_back(ops.CopyDestDir.str());
  }

  ops.SourceRecord = saved_record;
  if (ops.DirsCopied != 0) {
    insert_processed(k, ops);
    tree::save_tree_info(k.m, c, ps, k.tree);
  }
}

void end_dir_copy_pick(context::Kx& k, FileOpsState& ops) {
  console::Console& c = k.con;
  state::ProgramState& ps = k.ps;
  leave_destination_pick(k, ops.SourceDir, mode::tree);
  // The listings of the copy went into file table 1.
  k.tree.PreviewState = tree::preview::none;
  tree::show_tree_path(c, ps);
  const bool same_drive = !ops.CopyDestDir.empty() && ops.CopySourceDir.bytes[0] == ops.CopyDestDir.bytes[0];
  if (same_drive) {
    if (ops.main_replaced) {
      ops.main_replaced = false;
      k.tree.main.recount();
      console::erase_bar(c);
      recentre_cursor(k, ps.TreePath.view());
    }
    tree::draw_tree(c, ps, k.tree);
    tree::show_tree_window(c, ps, k.tree);
    console::paint_bar(c);
  }
}

}  // namespace kx::fileops
