// Rename of files and directories, the rename template, make directory.
#include <algorithm>
#include <optional>
#include <string>

#include "console/console.h"
#include "context/file_screen_state.h"
#include "filelist/file_list_view.h"
#include "filelist/name_check.h"
#include "filelist/view_table.h"
#include "fileops/fileops.h"
#include "fileops/messages.h"
#include "fileops/ops_common.h"
#include "tree/dir_tree.h"
#include "tree/tree_info.h"
#include "tree/tree_view.h"

namespace kx::fileops {

namespace {

// DOS refuses a full directory path of 67 characters or more (64 after the
// drive and root, plus room for the NUL MS-DOS keeps).
constexpr std::size_t kMaxDirPathChars = 66;

std::size_t old_name_length(std::string_view old_name) {
  std::size_t n = 0;
  while (n < old_name.size() && n < 12 && old_name[n] != 0 && old_name[n] != ' ') ++n;
  return n;
}

// The expansion as DOS stores it: an empty extension leaves no dot (a
// template such as NEW*.* on a name without one ends in ".").
std::string new_name_for(std::string_view tmpl, std::string_view old_name) {
  std::string name = expand_template(tmpl, old_name);
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// A template whose name part is "*" alone (*.MD, *) keeps the name: on a
// drive with host names the new name keeps the host's whole base name (the
// part before its last "."), not the alias's few characters, and takes the
// extension of the expansion, in lower case when the host's own extension
// was. new_name becomes the 8.3 name that host name gets; it stays as it
// is when the drive has no host names or nothing would change.
void keep_host_base(platform::Machine& m, std::string_view tmpl, std::string_view dir, std::string_view old_path,
                    std::string& new_name) {
  if (tmpl.substr(0, tmpl.find('.')) != "*") return;
  const std::optional<platform::RealName> rn = m.real_name(old_path);
  if (!rn || !rn->host) return;
  const std::string& host = rn->name;
  const std::size_t dot = host.rfind('.');
  const bool has_ext = dot != std::string::npos && dot > 0;
  const std::string base = has_ext ? host.substr(0, dot) : host;
  std::string ext;
  if (const std::size_t d = new_name.find('.'); d != std::string::npos) ext = new_name.substr(d + 1);
  for (char ch : ext) {
    if (static_cast<uint8_t>(ch) >= 0x80) return;  // not the same bytes in UTF-8
  }
  if (has_ext) {
    const std::string_view old_ext = std::string_view(host).substr(dot + 1);
    const bool lower = std::any_of(old_ext.begin(), old_ext.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; }) &&
                       std::none_of(old_ext.begin(), old_ext.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; });
    if (lower) {
      for (char& ch : ext) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      }
    }
  }
  const std::string wanted = ext.empty() ? base : base + "." + ext;
  if (wanted == host) return;
  if (std::optional<std::string> dos = m.dos_name_for_host(dir, wanted)) new_name = *dos;
}

// Whether anything of that name exists (any attribute).
bool entry_exists(platform::Machine& m, std::string_view path) {
  dos::FindBuffer dta;
  return m.find_first(path, 0x37, dta) == dos::Error::none;
}

// The name field of the open dialogs: "[            ]    ESC:中止" and the
// cursor after its bracket.
void name_field(console::Console& c, int col, int row) {
  text_at(c, col, row, c.attrs.white, msg::kNameField);
  cursor_at(c, col + 1, row);
}

// The old name over the first cells of a title line, 12 cells cyan.
void name_over_title(console::Console& c, int col, int row, std::string_view name) {
  text_at(c, col, row, c.attrs.cyan, name.substr(0, std::min<std::size_t>(name.size(), 12)));
  paint_cells(c, col, row, 12, c.attrs.cyan);
}

void rename_file(context::Kx& k, context::FileScreenState& fs, FileOpsState& ops, std::size_t entry) {
  console::Console& c = k.con;
  const filelist::FileTable table = context::list_table(k);
  const uint16_t record = fs.list.view.entries[entry].record;
  filelist::FileRecord rec = table.at(record - 1u);
  const std::string old_name(rec.name());
  std::string new_name = new_name_for(c.input.view(), old_name);
  const std::string_view dir = k.ps.TreePath.view();
  keep_host_base(k.m, c.input.view(), dir, dos::join_path(dir, old_name), new_name);
  c.input.set(new_name);

  if (!join_path(ops.RenameFrom, dir, old_name) || !join_path(ops.RenameTo, dir, new_name)) {
    console::show_message(c, msg::kPathTooLong);
    return;
  }
  const dos::Error e = k.m.rename(ops.RenameFrom.view(), ops.RenameTo.view());
  if (e == dos::Error::none) {
    for (std::size_t i = 0; i < filelist::FileRecord::kNameLen; ++i) {
      rec.bytes[filelist::FileRecord::kName + i] =
          i < new_name.size() ? static_cast<uint8_t>(new_name[i]) : 0;
    }
    filelist::FileTable(table).set(record - 1u, rec.bytes);
    return;
  }
  c.crit.clear();
  if (e == dos::Error::path_not_found) return;
  if (e == dos::Error::access_denied && !entry_exists(k.m, ops.RenameTo.view()) &&
      on_network_drive(k.ps, dir)) {
    console::show_message(c, msg::kShareWriteDenied);
    return;
  }
  console::show_message(c, msg::kSameNameExists);
}

void rename_dir(context::Kx& k) {
  console::Console& c = k.con;
  state::ProgramState& ps = k.ps;
  tree::DirTree& t = tree::selected_tree(k.tree, ps);
  const uint16_t line = tree_cursor_line(c);
  const std::string tree_path = ps.TreePath.str();
  std::string parent(dos::parent_path(tree_path));
  // The parent with its separator; a name ending in a 5Ch trail byte (表, ソ)
  // still needs one.
  std::string parent_sep = dos::join_path(parent, "");

  [&] {
    if (parent_sep.size() + c.input.length >= kMaxDirPathChars + 1) {
      console::show_message(c, msg::kDirNameTooLong);
      ps.ExitResult = 1;
      return;
    }
    const std::string old_name(t.name(line - 1u));
    std::string new_name = new_name_for(c.input.view(), old_name);
    keep_host_base(k.m, c.input.view(), parent_sep, tree_path, new_name);
    // The tree must be able to take the new name (its subtree's paths stay
    // within 64 characters) before the disk is changed.
    tree::DirTree trial = t;
    if (!tree::rename_tree_record(trial, line, new_name)) {
      console::show_message(c, msg::kDirNameTooLong);
      ps.ExitResult = 1;
      return;
    }
    const bool moved = k.m.chdir(parent) == dos::Error::none;
    if (c.crit.take() || !moved) {
      ps.ChdirFailed = 0;
      ps.ExitResult = 0;
      return;
    }
    c.crit.clear();
    const uint8_t al = k.m.fcb_rename(0, dos::attr::directory, padded_83(old_name), padded_83(new_name));
    const bool crit = c.crit.take();
    if (al != 0 || crit) {
      ps.ExitResult = 1;
      if (crit) return;
      if (!entry_exists(k.m, parent_sep + new_name) && on_network_drive(ps, tree_path)) {
        console::show_message(c, msg::kShareWriteDenied);
      } else {
        console::show_message(c, msg::kSameNameExists);
      }
      return;
    }
    t = trial;
    (void)ps.TreePath.set(parent_sep + new_name);
    ps.ExitResult = 0;
  }();
  tree::show_tree_path(c, ps);
  (void)k.m.chdir(ps.RootPath.view());
}

// The rename dialog around both kinds; rename runs once a valid name is in
// c.input.
template <class Rename>
bool rename_dialog(context::Kx& k, std::string_view old_name, Rename rename) {
  console::Console& c = k.con;
  const SavedGeometry g = save_geometry(c);
  open_window(c, c.dialog, 26, 10, 38, 7, c.attrs.green);
  text_at(c, 29, 11, c.attrs.white, msg::kRenameTitle);
  name_over_title(c, 29, 11, old_name);
  text_at(c, 29, 15, c.attrs.white, msg::kEnterNewName);
  for (;;) {
    name_field(c, 31, 13);
    if (console::read_line(c, 12, console::EditStart::fresh) == console::LineResult::cancelled) {
      console::cursor_off(c);
      close_window(c, c.dialog);
      restore_geometry(c, g);
      return false;
    }
    k.files.PatternActive = 1;
    const bool valid = filelist::validate_name(c, true);
    k.files.PatternActive = 0;
    if (valid) break;
  }
  rename();
  console::cursor_off(c);
  close_window(c, c.dialog);
  restore_geometry(c, g);
  return true;
}

}  // namespace

std::string expand_template(std::string_view tmpl, std::string_view old_name) {
  const std::size_t old_len = old_name_length(old_name);
  std::string out;
  std::size_t pos = 0;
  int dots = 0;
  const auto at_stop = [&] { return pos >= old_len || old_name[pos] == '.'; };
  for (std::size_t i = 0; i < tmpl.size() && tmpl[i] != 0 && out.size() < 12; ++i) {
    const char t = tmpl[i];
    if (t == '.') {
      if (++dots == 2) break;
      out.push_back('.');
      while (pos < old_len && old_name[pos] != '.') ++pos;
      if (pos < old_len) ++pos;
    } else if (t == '?') {
      if (!at_stop()) out.push_back(old_name[pos++]);
    } else if (t == '*') {
      while (!at_stop() && out.size() < 12) out.push_back(old_name[pos++]);
      while (i + 1 < tmpl.size() && tmpl[i + 1] != '.' && tmpl[i + 1] != 0) ++i;
    } else {
      out.push_back(t);
      if (!at_stop()) ++pos;
    }
  }
  return out;
}

std::array<char, 11> padded_83(std::string_view name) {
  std::array<char, 11> out;
  out.fill(' ');
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  for (std::size_t i = 0; i < base.size() && i < 8; ++i) out[i] = base[i];
  if (dot != std::string_view::npos) {
    const std::string_view ext = name.substr(dot + 1);
    for (std::size_t i = 0; i < ext.size() && i < 3; ++i) out[8 + i] = ext[i];
  }
  return out;
}

void rename_directory_command(context::Kx& k, FileOpsState& /*ops*/) {
  console::Console& c = k.con;
  const uint16_t line = tree_cursor_line(c);
  if (line == 0) {
    console::show_message(c, msg::kRootNotRenamable);
    return;
  }
  const std::string old_name(tree_line_name(k, line));
  const bool renamed = rename_dialog(k, old_name, [&] { rename_dir(k); });
  if (!renamed) return;
  tree::draw_tree(c, k.ps, k.tree);
  tree::show_tree_window(c, k.ps, k.tree);
  if (k.ps.ExitResult == 0) tree::save_tree_info(k.m, c, k.ps, k.tree);
  k.tree.PreviewState = tree::preview::none;
}

void rename_file_command(context::Kx& k, context::FileScreenState& fs, FileOpsState& ops) {
  console::Console& c = k.con;
  const std::size_t entry = filelist::cursor_entry(c);
  if (entry >= fs.list.view.ViewCount) return;
  const filelist::FileTable table = context::list_table(k);
  const filelist::FileRecord rec = filelist::view_record(fs.list.view, table, entry);
  if (rec.attr() & dos::attr::read_only) {
    console::show_message(c, msg::kReadOnlyNotRenamable);
    return;
  }
  const std::string old_name(rec.name());
  if (!rename_dialog(k, old_name, [&] { rename_file(k, fs, ops, entry); })) return;
  console::erase_bar(c);
  filelist::show_file_list(c, table, fs.list);
  console::paint_bar(c);
}

void make_directory(context::Kx& k, FileOpsState& ops) {
  console::Console& c = k.con;
  state::ProgramState& ps = k.ps;
  const SavedGeometry g = save_geometry(c);
  const uint16_t line = tree_cursor_line(c);
  open_window(c, c.dialog, 18, 10, 50, 7, c.attrs.green);
  text_at(c, 21, 11, c.attrs.white, msg::kMkdirTitle);
  name_over_title(c, 21, 11, tree_line_name(k, line));
  name_field(c, 23, 13);
  text_at(c, 21, 15, c.attrs.white, msg::kEnterDirName);
  cursor_at(c, 24, 13);
  ps.ExitResult = 0;
  if (console::read_line(c, 12, console::EditStart::fresh) == console::LineResult::ret &&
      filelist::validate_name(c, false)) {
    ps.ExitResult = 1;
    const std::string name(c.input.view());
    if (!join_path(ops.DestPath, ps.TreePath.view(), name)) {
      ps.ExitResult = 0;
      console::cursor_off(c);
      console::show_message(c, msg::kDirNameTooLong);
    } else {
      create_directory(k, ops, ops.DestPath.view(), name);
    }
  }
  console::cursor_off(c);
  close_window(c, c.dialog);
  restore_geometry(c, g);
  if (ps.ExitResult == 1) {
    tree::draw_tree(c, ps, k.tree);
    tree::show_tree_window(c, ps, k.tree);
    tree::save_tree_info(k.m, c, ps, k.tree);
  }
}

void create_directory(context::Kx& k, FileOpsState& ops, std::string_view path, std::string_view name) {
  console::Console& c = k.con;
  state::ProgramState& ps = k.ps;
  // A directory whose path the tree cannot hold (64 characters, as the
  // message says) would be made on the disk but never shown: refused too.
  if (path.size() > kMaxDirPathChars || path.size() > tree::kMaxTreePath) {
    ps.ExitResult = 0;
    console::cursor_off(c);
    console::show_message(c, msg::kDirNameTooLong);
    return;
  }
  c.crit.clear();
  const dos::Error e = k.m.mkdir(path);
  if (e == dos::Error::none && !c.crit.given_up()) {
    if (ops.DirCopyState != 0) {
      if (!ops.CopySourceDir.empty() && ops.CopySourceDir.bytes[0] == path[0]) ops.DirCopyState = 2;
    } else {
      tree::DirTree& t = tree::selected_tree(k.tree, ps);
      (void)tree::insert_tree_child(t, tree_cursor_line(c), name);
    }
    c.crit.clear();
    return;
  }
  ps.ExitResult = 0;
  if (c.crit.take()) return;
  console::cursor_off(c);
  if (e == dos::Error::path_not_found) {
    console::show_message(c, msg::kBadDirName);
  } else if (e == dos::Error::access_denied) {
    const platform::Result<uint8_t> existing = k.m.get_attr(path);
    if (!existing.ok() && on_network_drive(ps, path)) {
      console::show_message(c, msg::kShareWriteDenied);
    } else if (ops.MkdirByKey == 1 || ps.ScreenMode != state::screen_mode::pick_dir_copy) {
      console::show_message(c, msg::kSameNameExistsMkdir);
    } else if (existing.ok() && (existing.value & dos::attr::directory) != 0) {
      // A directory copy goes on into a directory that is already there.
      ps.ExitResult = 1;
    } else {
      // A file of that name: nothing could be copied into it.
      console::show_message(c, msg::kSameNameExistsMkdir);
    }
  } else {
    console::show_message(c, msg::kCannotMakeDir);
  }
  c.crit.clear();
}

}  // namespace kx::fileops
