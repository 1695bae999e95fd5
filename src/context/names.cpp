#include "context/names.h"

#include <algorithm>
#include <string>

#include "context/file_screen_state.h"
#include "context/messages.h"
#include "filelist/file_table.h"
#include "filelist/view_table.h"
#include "platform/dos_names.h"
#include "tree/dir_tree.h"

namespace kx::context {

namespace {

namespace screen_mode = state::screen_mode;

bool tree_shown(uint8_t mode) {
  return mode == screen_mode::tree || mode == screen_mode::pick_copy || mode == screen_mode::pick_dir_copy;
}

bool list_shown(uint8_t mode) { return (mode & 0x0F) >= screen_mode::files && (mode & 0x0F) <= screen_mode::mark_pack; }

// The tree window's rows: tree line TreeTop + k on row first + k.
void tree_rows(Kx& k, platform::NamePanel& p) {
  const tree::DirTree& t = tree::selected_tree(k.tree, k.ps);
  const console::ViewPositions& v = k.con.dc.views;
  const std::string_view tree_path = k.ps.TreePath.view();
  if (tree_path.size() < 3 || v.tree_top > t.TreeCount) return;
  const std::string root(tree_path.substr(0, 3));
  const int first = tree::picker(k.ps) ? 6 : 4;
  state::PathBuf path;
  uint8_t depth = 0;
  tree::line_path(t, root, v.tree_top, path, depth);
  for (int row = 0; row < tree::TreeCanvas::kRows; ++row) {
    const uint32_t line = uint32_t{v.tree_top} + static_cast<uint32_t>(row);
    if (line > t.TreeCount) break;
    if (row > 0) tree::step_path_down(t, static_cast<uint16_t>(line), path, depth);
    p.rows[static_cast<std::size_t>(first + row)] = path.str();
  }
  p.cursor_row = first + v.tree_row;
}

// The file list's rows 5-20: view entries ListTop + k.
void list_rows(Kx& k, const FileScreenState& fs, platform::NamePanel& p) {
  const filelist::FileTable table = list_table(k);
  const filelist::ViewTable& view = fs.list.view;
  const console::ViewPositions& v = k.con.dc.views;
  const std::string_view dir = k.ps.TreePath.view();
  for (int row = 0; row < filelist::ListImage::kRows; ++row) {
    const std::size_t entry = std::size_t{v.list_top} + static_cast<std::size_t>(row);
    if (entry >= view.ViewCount || entry >= filelist::ViewTable::kCapacity) break;
    const uint16_t record = view.entries[entry].record;
    if (record == 0 || record == filelist::kViewEnd || record > table.capacity()) break;
    p.rows[static_cast<std::size_t>(filelist::ListImage::kFirstScreenRow + row)] =
        dos::join_path(dir, table.at(record - 1u).name());
  }
  if (std::size_t{v.list_top} + v.list_row < view.ViewCount) {
    p.cursor_row = filelist::ListImage::kFirstScreenRow + v.list_row;
  }
}

// Shift-JIS text in lines of at most width cells, a double-byte character
// never split; at most max_lines (the last one holds what is left, cut).
std::vector<std::string> sjis_lines(std::string_view s, std::size_t width, std::size_t max_lines) {
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = dos::is_pair_at(s, i) ? 2 : 1;
    if (lines.back().size() + n > width) {
      if (lines.size() == max_lines) break;
      lines.emplace_back();
    }
    lines.back().append(s.substr(i, n));
    i += n;
  }
  return lines;
}

void text_at(console::Console& c, int col, int row, uint8_t attr, std::string_view s) {
  c.dc.text_col = static_cast<uint16_t>(col);
  c.dc.text_row = static_cast<uint16_t>(row);
  c.dc.text_attr = attr;
  console::put_text(c, s);
}

// A value of the window: names and paths may hold "$", at which put_text
// would stop, so it is painted in pieces with the "$" cells between.
void value_at(console::Console& c, int col, int row, uint8_t attr, std::string_view s) {
  for (;;) {
    const std::size_t dollar = s.find('$');
    text_at(c, col, row, attr, s.substr(0, dollar));
    if (dollar == std::string_view::npos) return;
    col += static_cast<int>(dollar);  // a Shift-JIS byte is one cell
    if (col >= console::TextScreen::kCols) return;
    c.screen().ch(row, col) = '$';
    c.screen().at(row, col) = console::attr_word(attr);
    ++col;
    s.remove_prefix(dollar + 1);
  }
}

// The window: column 2, row 7, 76 x 11, dialog save area, frame green.
constexpr int kLeft = 2, kTop = 7, kWidth = 76, kHeight = 11;
constexpr int kLabelCol = 5, kValueCol = 18;
constexpr std::size_t kValueCells = kLeft + kWidth - 2 - kValueCol;  // to the frame's inner edge

}  // namespace

void update_name_panel(Kx& k, const FileScreenState& fs) {
  platform::NamePanel p;
  const uint8_t mode = k.ps.ScreenMode;
  if (!k.names_hidden) {
    if (tree_shown(mode)) {
      tree_rows(k, p);
    } else if (list_shown(mode)) {
      list_rows(k, fs, p);
    }
  }
  const std::string_view tree_path = k.ps.TreePath.view();
  if ((tree_shown(mode) || list_shown(mode)) && !k.names_hidden && !tree_path.empty()) {
    const uint8_t letter = static_cast<uint8_t>(tree_path[0]);
    if (letter >= 'A' && letter <= 'Z') p.drive = static_cast<uint8_t>(letter - 'A');
  }
  if (!(p == k.m.name_panel())) k.m.set_name_panel(std::move(p));
}

void hide_names(Kx& k) {
  k.names_hidden = true;
  k.m.set_name_panel(platform::NamePanel{});
}

void show_names(Kx& k) { k.names_hidden = false; }

void real_name_window(Kx& k, std::string_view dos_path) {
  console::Console& c = k.con;
  const console::DrawContext saved = c.dc;
  std::optional<platform::RealName> rn = k.m.real_name(dos_path);
  std::string name, path;
  bool dos_only = true;
  if (rn && rn->host) {
    name = k.m.screen_sjis(rn->name);
    path = k.m.screen_sjis(rn->path);
    dos_only = false;
  } else {
    name = rn ? rn->name : std::string(dos_path);
    path = rn ? rn->path : std::string(dos_path);
  }
  std::string drive;
  if (!dos_path.empty()) {
    const uint8_t letter = static_cast<uint8_t>(dos_path[0]);
    if (letter >= 'A' && letter <= 'Z') drive = k.m.drive_location(static_cast<uint8_t>(letter - 'A'));
  }

  c.dc.win_left = kLeft;
  c.dc.win_top = kTop;
  c.dc.win_width = kWidth;
  c.dc.win_height = kHeight;
  console::save_window(c, c.dialog);
  c.dc.frame_attr = c.attrs.green;
  console::draw_frame(c);
  text_at(c, kLabelCol, kTop + 1, c.attrs.cyan_reverse, msg::kRealNameTitle);
  int row = kTop + 2;
  auto field = [&](std::string_view label, std::string_view value, std::size_t lines) {
    text_at(c, kLabelCol, row, c.attrs.yellow, label);
    for (const std::string& line : sjis_lines(value, kValueCells, lines)) {
      value_at(c, kValueCol, row++, c.attrs.white, line);
    }
  };
  field(msg::kRealNameLabel, name, 2);
  if (dos_only) text_at(c, kValueCol, row++, c.attrs.cyan, msg::kRealNameIsDos);
  field(msg::kRealPathLabel, path, dos_only ? 1 : 3);
  if (!dos_path.empty()) {
    std::string label(msg::kRealDriveLabel);
    label += ' ';
    label += dos_path.substr(0, 2);
    if (drive.empty()) {
      text_at(c, kLabelCol, row, c.attrs.yellow, label);
      text_at(c, kValueCol, row++, c.attrs.white, msg::kRealNoLocation);
    } else {
      field(label, k.m.screen_sjis(drive), 2);
    }
  }
  c.dc.text_col = kLeft + kWidth - 26;
  c.dc.text_row = kTop + kHeight - 2;
  console::prompt_any_key(c);
  console::restore_window(c, c.dialog);
  c.dc = saved;
}

}  // namespace kx::context
