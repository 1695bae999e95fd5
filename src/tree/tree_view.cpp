#include "tree/tree_view.h"

#include <algorithm>

#include "filelist/read_directory.h"
#include "tree/dir_tree.h"
#include "tree/tree_messages.h"

namespace kx::tree {

namespace {

constexpr int kPickerRows = 2;  // the picker shows everything two rows lower
constexpr uint16_t kPreviewLimit = 40;
constexpr int kPreviewNames = 34, kPickerPreviewNames = 36;
constexpr int kPreviewRows = 17, kPickerPreviewRows = 18;
constexpr uint16_t kLastRow = 16;
constexpr uint16_t kRollLines = 5;

int row_offset(const state::ProgramState& ps) { return picker(ps) ? kPickerRows : 0; }

// Writes the bytes of s as character words into cells [col, end) of a row
// reached through put(col, word); double-byte characters take two cells and
// are not split at the end. Returns the column after the last cell written.
template <class Put>
int put_sjis(std::string_view s, int col, int end, Put put) {
  for (std::size_t i = 0; i < s.size() && col < end; ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (i + 1 < s.size()) {
      if (auto pair = console::sjis_to_vram(b, static_cast<uint8_t>(s[i + 1]))) {
        if (col + 1 >= end) break;
        put(col++, pair->left);
        put(col++, pair->right);
        ++i;
        continue;
      }
    }
    put(col++, b);
  }
  return col;
}

void redisplay_after_roll(platform::Machine& m, console::Console& c, state::ProgramState& ps,
                          TreeState& ts, filelist::FileListState& fl) {
  draw_tree(c, ps, ts);
  show_tree_window(c, ps, ts);
  line_path(c, ps, ts, static_cast<uint16_t>(c.dc.views.tree_top + c.dc.views.tree_row));
  show_tree_path(c, ps);
  ts.PreviewState = preview::none;
  show_preview(m, c, ps, ts, fl);
  ts.PreviewState = preview::none;
}

}  // namespace

void draw_tree(console::Console& c, const state::ProgramState& ps, TreeState& ts) {
  const DirTree& t = picker(ps) ? ts.dest : ts.main;
  TreeCanvas& cv = selected_canvas(ts, ps);
  auto& v = c.dc.views;
  cv.cells.fill(0x0020);
  v.shown_max_depth = 0;
  auto put = [&cv](int row, int col, uint16_t w) {
    if (row >= 0 && row < TreeCanvas::kRows && col >= 0 && col < TreeCanvas::kCols) {
      cv.at(row, col) = w;
    }
  };

  int row = 0;
  std::size_t rec = 0;
  if (v.tree_top == 0) {
    put(0, 0, tree_piece::root);
    row = 1;
  } else {
    rec = v.tree_top - 1u;
  }
  const std::size_t count = t.TreeCount;
  for (; row < TreeCanvas::kRows && rec < count; ++row, ++rec) {
    const uint8_t d = t.depth(rec);
    const int col = 3 * d;
    v.shown_max_depth = std::max(v.shown_max_depth, d);

    // Lines of ancestors that have a later sibling.
    int limit = d;
    for (std::size_t j = rec + 1; j < count && limit > 0; ++j) {
      const int dj = t.depth(j);
      if (dj < limit) {
        put(row, 3 * dj, tree_piece::vertical);
        limit = dj;
      }
    }
    // Own branch: a tee with the line down to the next sibling, or a corner.
    std::size_t sibling = count;
    for (std::size_t j = rec + 1; j < count; ++j) {
      if (t.depth(j) < d) break;
      if (t.depth(j) == d) {
        sibling = j;
        break;
      }
    }
    if (sibling < count) {
      const std::size_t last = std::min<std::size_t>(row + (sibling - rec), TreeCanvas::kRows - 1u);
      for (std::size_t r = static_cast<std::size_t>(row) + 1; r <= last; ++r) {
        put(static_cast<int>(r), col, tree_piece::vertical);
      }
      put(row, col, tree_piece::tee);
    } else {
      put(row, col, tree_piece::corner);
    }
    // Line up to a sibling or parent above the window.
    for (int r = row - 1; r >= 0 && col < TreeCanvas::kCols && cv.at(r, col) == 0x0020; --r) {
      cv.at(r, col) = tree_piece::vertical;
    }
    put(row, col + 1, tree_piece::horizontal);
    put(row, col + 2, tree_piece::horizontal);
    put_sjis(t.name(rec), col + 3, TreeCanvas::kCols,
             [&](int cc, uint16_t w) { put(row, cc, w); });
  }
}

void show_tree_window(console::Console& c, const state::ProgramState& ps, TreeState& ts) {
  const TreeCanvas& cv = picker(ps) ? ts.dest_canvas : ts.main_canvas;
  const int shift = std::min<int>(c.dc.views.tree_shift, TreeCanvas::kCols - kTreeWindowCols);
  const int top = kTreeWindowRow + row_offset(ps);
  auto& s = c.screen();
  for (int r = 0; r < kTreeWindowRows; ++r) {
    for (int k = 0; k < kTreeWindowCols; ++k) s.ch(top + r, kTreeWindowCol + k) = cv.at(r, shift + k);
  }
}

void show_tree_path(console::Console& c, const state::ProgramState& ps) {
  const int row = picker(ps) ? kPathRow + kPickerRows : kPathRow;
  const int col0 = picker(ps) ? kPathCol + 1 : kPathCol;
  auto& s = c.screen();
  const int end = std::min(col0 + kPathField, platform::TextPlanes::kCols);
  int col = put_sjis(ps.TreePath.view(), col0, end, [&](int cc, uint16_t w) { s.ch(row, cc) = w; });
  for (; col < end; ++col) s.ch(row, col) = 0x0020;
}

void show_preview(platform::Machine& m, console::Console& c, state::ProgramState& ps,
                  TreeState& ts, filelist::FileListState& fl) {
  const bool pk = picker(ps);
  if (pk || ts.PreviewState != preview::preview) {
    (void)filelist::make_search_path(fl, ps.TreePath.view(), "*.*");
    fl.ReadLimit = kPreviewLimit;
    fl.SearchAttr = filelist::search_attr::files;
    filelist::read_directory(m, c, ps, fl);
    ts.PreviewState = preview::preview;
  }
  const int top = kPreviewRow + row_offset(ps);
  const int rows = pk ? kPickerPreviewRows : kPreviewRows;
  const int most = pk ? kPickerPreviewNames : kPreviewNames;
  auto& s = c.screen();
  for (int r = 0; r < rows; ++r) {
    for (int k = 0; k < kPreviewWidth; ++k) s.ch(top + r, kPreviewCol + k) = 0x0020;
  }
  const filelist::FileTable table = filelist::file_table(m, fl, pk ? 2 : 1);
  const uint16_t n = std::min(c.dc.views.file_count, table.capacity());
  int shown = 0;
  for (uint16_t i = 0; i < n && shown < most; ++i) {
    const filelist::FileRecord r = table.at(i);
    if (r.attr() & (dos::attr::directory | dos::attr::volume)) continue;
    const int row = top + shown / 2;
    const int col = (shown % 2) ? kPreviewCol2 : kPreviewCol;
    put_sjis(r.name(), col, col + 12, [&](int cc, uint16_t w) { s.ch(row, cc) = w; });
    ++shown;
  }
}

bool tree_up(console::Console& c, state::ProgramState& ps, TreeState& ts) {
  auto& v = c.dc.views;
  if (v.tree_row > 0) {
    --v.tree_row;
    line_path(c, ps, ts, static_cast<uint16_t>(v.tree_top + v.tree_row));
    show_tree_path(c, ps);
    console::erase_bar(c);
    --c.dc.bar_row;
    console::paint_bar(c);
  } else if (v.tree_top > 0) {
    --v.tree_top;
    draw_tree(c, ps, ts);
    show_tree_window(c, ps, ts);
    line_path(c, ps, ts, v.tree_top);
    show_tree_path(c, ps);
  } else {
    return false;
  }
  ts.PreviewState = preview::none;
  return true;
}

bool tree_down(console::Console& c, state::ProgramState& ps, TreeState& ts) {
  auto& v = c.dc.views;
  const uint16_t count = selected_tree(ts, ps).TreeCount;
  const unsigned line = v.tree_top + v.tree_row;
  if (line >= count) return false;
  if (v.tree_row < kLastRow) {
    ++v.tree_row;
    step_path_down(c, ps, ts, static_cast<uint16_t>(line + 1));
    show_tree_path(c, ps);
    console::erase_bar(c);
    ++c.dc.bar_row;
    console::paint_bar(c);
  } else {
    if (count < kTreeWindowRows || v.tree_top + kLastRow >= count) return false;
    ++v.tree_top;
    draw_tree(c, ps, ts);
    show_tree_window(c, ps, ts);
    step_path_down(c, ps, ts, static_cast<uint16_t>(line + 1));
    show_tree_path(c, ps);
  }
  ts.PreviewState = preview::none;
  return true;
}

void tree_roll_forward(platform::Machine& m, console::Console& c, state::ProgramState& ps,
                       TreeState& ts, filelist::FileListState& fl) {
  const uint16_t count = selected_tree(ts, ps).TreeCount;
  if (count < kTreeWindowRows) return;
  auto& v = c.dc.views;
  v.tree_top = static_cast<uint16_t>(std::min<unsigned>(v.tree_top + kRollLines, count - kLastRow));
  redisplay_after_roll(m, c, ps, ts, fl);
}

void tree_roll_back(platform::Machine& m, console::Console& c, state::ProgramState& ps,
                    TreeState& ts, filelist::FileListState& fl) {
  auto& v = c.dc.views;
  if (v.tree_top == 0) return;
  v.tree_top = static_cast<uint16_t>(v.tree_top > kRollLines ? v.tree_top - kRollLines : 0);
  redisplay_after_roll(m, c, ps, ts, fl);
}

void tree_shift_left(console::Console& c, const state::ProgramState& ps, TreeState& ts) {
  if (c.dc.views.tree_shift == 0) return;
  --c.dc.views.tree_shift;
  show_tree_window(c, ps, ts);
}

void tree_shift_right(console::Console& c, const state::ProgramState& ps, TreeState& ts) {
  if (c.dc.views.shown_max_depth < 11 || c.dc.views.tree_shift >= kMaxTreeShift) return;
  ++c.dc.views.tree_shift;
  show_tree_window(c, ps, ts);
}

void reset_tree_view(console::Console& c, state::ProgramState& ps) {
  auto& v = c.dc.views;
  v.tree_top = 0;
  v.tree_row = 0;
  v.tree_shift = 0;
  v.tree_depth = 0;
  c.dc.bar_col = kBarCol;
  c.dc.bar_row = static_cast<uint16_t>(kTreeWindowRow + row_offset(ps));
  c.dc.bar_len = kBarLen;
  c.dc.bar_attr = c.attrs.yellow_reverse;
  (void)ps.TreePath.set(ps.RootPath.view());
}

void show_full_tree(platform::Machine& m, console::Console& c, state::ProgramState& ps,
                    TreeState& ts, filelist::FileListState& fl) {
  draw_tree(c, ps, ts);
  show_tree_window(c, ps, ts);
  show_tree_path(c, ps);
  console::paint_bar(c);
  ts.PreviewState = preview::none;
  show_preview(m, c, ps, ts, fl);
}

PreviewResult refresh_preview(platform::Machine& m, console::Console& c, state::ProgramState& ps,
                              TreeState& ts, filelist::FileListState& fl, bool report_missing) {
  c.crit.clear();
  show_preview(m, c, ps, ts, fl);
  if (c.crit.given_up()) return PreviewResult::critical_error;
  if (report_missing && fl.LastFindError == dos::code(dos::Error::path_not_found)) {
    console::show_message(c, msg::kDirMissing);
    ps.ChdirFailed = 0;
    return PreviewResult::missing;
  }
  return PreviewResult::shown;
}

PreviewResult tree_cursor_key(platform::Machine& m, console::Console& c, state::ProgramState& ps,
                              TreeState& ts, filelist::FileListState& fl, bool down) {
  console::key_click(c);
  auto move = [&] { return down ? tree_down(c, ps, ts) : tree_up(c, ps, ts); };
  move();
  const uint8_t key = down ? console::scan::down : console::scan::up;
  while ((c.shift_snapshot & console::kShiftHeld) && console::poll_held_move(c, key)) move();
  if (c.shift_snapshot & console::kGrphHeld) return PreviewResult::deferred;
  return refresh_preview(m, c, ps, ts, fl, true);
}

}  // namespace kx::tree
