#include "find/find.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "filelist/file_list_view.h"
#include "filelist/messages.h"
#include "filelist/name_check.h"
#include "filelist/read_directory.h"
#include "find/find_messages.h"
#include "tree/dir_tree.h"

namespace kx::find {

namespace {

constexpr int kAreaBottom = kAreaTop + kAreaRows - 1;  // row 20
constexpr int kMessageRow = 22;
constexpr int kNoticeCol = 29;
// Cells moved when the area scrolls during the search (columns 1-74) and
// when show_results scrolls (columns 2-69).
constexpr int kSearchScrollCells = 74;
constexpr int kResultScrollCol = 2, kResultScrollCells = 68;
constexpr int kStoredCol = kAreaCol + static_cast<int>(kStoredFromCell);  // column 6

void text_at(console::Console& c, int col, int row, uint8_t attr, std::string_view s) {
  c.dc.text_col = static_cast<uint16_t>(col);
  c.dc.text_row = static_cast<uint16_t>(row);
  c.dc.text_attr = attr;
  console::put_text(c, s);
}

void prompt_at(console::Console& c, int col, int row) {
  c.dc.text_col = static_cast<uint16_t>(col);
  c.dc.text_row = static_cast<uint16_t>(row);
  console::prompt_any_key(c);
}

void set_window(console::Console& c, int left, int top, int width, int height) {
  c.dc.win_left = static_cast<uint16_t>(left);
  c.dc.win_top = static_cast<uint16_t>(top);
  c.dc.win_width = static_cast<uint16_t>(width);
  c.dc.win_height = static_cast<uint16_t>(height);
}

// The stored line n of the store (128 bytes of little-endian words).
std::span<uint8_t> stored_line(std::span<uint8_t> store, std::size_t n) {
  return store.subspan(n * kStoreLineBytes, kStoreLineBytes);
}

std::span<uint8_t> store_of(platform::Machine& m, const FindState& st) {
  if (st.StoreSegment == 0) return {};
  std::span<uint8_t> b = m.block(st.StoreSegment);
  return b.size() >= kStoreBytes ? b.first(kStoreBytes) : std::span<uint8_t>{};
}

// Draws stored line n at (row, column 6): 64 character words.
void draw_stored(console::Console& c, std::span<const uint8_t> store, std::size_t n, int row) {
  auto& s = c.screen();
  const auto* p = store.data() + n * kStoreLineBytes;
  for (std::size_t k = 0; k < kStoreLineCells; ++k) {
    s.ch(row, kStoredCol + static_cast<int>(k)) = static_cast<uint16_t>(p[2 * k] | (p[2 * k + 1] << 8));
  }
}

// Moves the character words of rows first..last by one row: dir -1 up
// (row r to r - 1), +1 down. The area's attributes are uniform, so they stay.
void move_rows(console::Console& c, int first, int last, int dir, int col, int cells) {
  auto& s = c.screen();
  if (dir < 0) {
    for (int r = first; r <= last; ++r) {
      for (int k = 0; k < cells; ++k) s.ch(r - 1, col + k) = s.ch(r, col + k);
    }
  } else {
    for (int r = last; r >= first; --r) {
      for (int k = 0; k < cells; ++k) s.ch(r + 1, col + k) = s.ch(r, col + k);
    }
  }
}

// 2a: the line to the next free row of the area, or, once all 17 are used,
// to the bottom row after rows 5-20 moved up.
void output_line(console::Console& c, FindState& st) {
  int row;
  if (st.RowsUsed < kAreaRows) {
    row = kAreaTop + st.RowsUsed;
    ++st.RowsUsed;
  } else {
    move_rows(c, kAreaTop + 1, kAreaBottom, -1, kAreaCol, kSearchScrollCells);
    row = kAreaBottom;
  }
  auto& s = c.screen();
  for (int k = 0; k < kShownCells; ++k) s.ch(row, kAreaCol + k) = st.line[static_cast<std::size_t>(k)];
  if (st.OutputLines != UINT32_MAX) ++st.OutputLines;
}

// 2b: a pause after every 17 counted lines.
void count_page(console::Console& c, FindState& st) {
  if (++st.PageLines < kAreaRows) return;
  prompt_at(c, 5, kMessageRow);
  st.PageLines = 0;
}

void emit_line(platform::Machine& m, console::Console& c, FindState& st) {
  output_line(c, st);
  if (store_result_line(m, c, st)) count_page(c, st);
}

// The path line: five blank cells, then TreePath from its first "\" (the
// root is a single "\"), double-byte characters as two cells.
void build_path_line(std::string_view tree_path, LineBuffer& line) {
  line.fill(console::kBlankChar);
  const std::size_t from = std::min(tree_path.find('\\'), tree_path.size());
  const std::string_view p = tree_path.substr(from);
  std::size_t col = kStoredFromCell;
  for (std::size_t i = 0; i < p.size() && col < line.size(); ++i) {
    const auto b = static_cast<uint8_t>(p[i]);
    if (i + 1 < p.size()) {
      if (auto pair = console::sjis_to_vram(b, static_cast<uint8_t>(p[i + 1]))) {
        if (col + 1 >= line.size()) break;
        line[col++] = pair->left;
        line[col++] = pair->right;
        ++i;
        continue;
      }
    }
    line[col++] = b;
  }
}

// Scrolls the results one line back (↑) or on (↓); false at the end.
bool scroll_back(console::Console& c, std::span<const uint8_t> store, FindState& st) {
  if (st.LastShown <= kAreaRows) return false;
  move_rows(c, kAreaTop, kAreaBottom - 1, +1, kResultScrollCol, kResultScrollCells);
  draw_stored(c, store, st.LastShown - kAreaRows - 1u, kAreaTop);
  --st.LastShown;
  return true;
}

bool scroll_on(console::Console& c, std::span<const uint8_t> store, FindState& st) {
  if (st.LastShown >= st.StoredLines || st.LastShown >= kStoreLines) return false;
  move_rows(c, kAreaTop + 1, kAreaBottom, -1, kResultScrollCol, kResultScrollCells);
  draw_stored(c, store, st.LastShown, kAreaBottom);
  ++st.LastShown;
  return true;
}

}  // namespace

bool store_result_line(platform::Machine& m, console::Console& c, FindState& st) {
  const std::span<uint8_t> store = store_of(m, st);
  if (store.empty()) return true;
  if (st.StoredLines < kStoreLines) {
    std::span<uint8_t> out = stored_line(store, st.StoredLines);
    for (std::size_t k = 0; k < kStoreLineCells; ++k) {
      const uint16_t w = st.line[kStoredFromCell + k];
      out[2 * k] = static_cast<uint8_t>(w & 0xFF);
      out[2 * k + 1] = static_cast<uint8_t>(w >> 8);
    }
    ++st.StoredLines;
    if (st.StoredLines != kAreaRows + 1) return false;
    text_at(c, kNoticeCol, kMessageRow, c.attrs.yellow_reverse_blink, msg::kStoring);
    return true;
  }
  if (st.StoredLines < kCountLimit) {
    text_at(c, kNoticeCol, kMessageRow, c.attrs.red_reverse_blink, msg::kStoreFull);
    ++st.StoredLines;
  }
  return true;
}

void show_results(platform::Machine& m, console::Console& c, FindState& st) {
  text_at(c, 5, kMessageRow, c.attrs.green, msg::kFoundCount);
  text_at(c, 23, kMessageRow, c.attrs.white, std::string(7, ' '));
  console::format_number(st.FoundCount, 4, false, ' ', console::screen_cells(c.screen(), kMessageRow, 25, 4));

  const std::span<uint8_t> store = store_of(m, st);
  if (store.empty() || st.StoredLines < kAreaRows + 1) {
    prompt_at(c, 45, kMessageRow);
    return;
  }
  text_at(c, 46, kMessageRow, c.attrs.yellow, msg::kLegend);
  text_at(c, 44, kMessageRow, c.attrs.white, msg::kLegendOpen);
  text_at(c, 51, kMessageRow, c.attrs.white, msg::kLegendClose);
  text_at(c, 58, kMessageRow, c.attrs.white, msg::kLegendMove);
  text_at(c, 69, kMessageRow, c.attrs.white, msg::kLegendEnd);

  st.LastShown = st.StoredLines;
  if (st.OutputLines > kCountLimit) {
    // The area shows lines that were never stored, and LastShown cannot name
    // them: show the last stored lines instead, so that ↑ continues from
    // what is on the screen.
    auto& s = c.screen();
    for (int r = 0; r < kAreaRows; ++r) {
      const int row = kAreaTop + r;
      for (int k = 0; k < kSearchScrollCells; ++k) s.ch(row, kAreaCol + k) = console::kBlankChar;
      draw_stored(c, store, std::size_t{kStoreLines} - kAreaRows + static_cast<std::size_t>(r), row);
    }
    st.LastShown = kStoreLines;
  }

  for (;;) {
    const console::KeyEvent e = console::poll_key(c);
    if (!e.present) continue;
    if (e.scan == console::scan::esc) return;
    if (e.scan != console::scan::up && e.scan != console::scan::down) continue;
    const bool up = e.scan == console::scan::up;
    auto step = [&] { return up ? scroll_back(c, store, st) : scroll_on(c, store, st); };
    if (!step()) continue;
    while ((c.shift_snapshot & console::kShiftHeld) && console::poll_held_move(c, e.scan)) {
      if (!step()) break;
    }
  }
}

FindEnd find_files(platform::Machine& m, console::Console& c, state::ProgramState& ps,
                   tree::TreeState& ts, filelist::FileListState& fl, filelist::ViewTable& view,
                   FindState& st) {
  st = FindState{};
  const platform::MemResult block = m.alloc(kStoreParagraphs);
  if (block.ok()) st.StoreSegment = block.segment;

  console::ViewPositions& vp = c.dc.views;
  const state::PathBuf kept_path = ps.TreePath;
  const uint16_t kept_row = vp.tree_row, kept_top = vp.tree_top;
  const uint8_t kept_depth = vp.tree_depth;
  vp.tree_row = 0;
  vp.tree_top = 0;
  vp.tree_depth = 0;
  (void)ps.TreePath.set(ps.RootPath.view());

  const tree::DirTree& t = tree::selected_tree(ts, ps);
  const filelist::FileTable table1 = filelist::file_table(m, fl, 1);
  const uint16_t lines = t.TreeCount;
  for (uint32_t line = 0; line <= lines; ++line) {
    (void)filelist::make_search_path(c, fl, ps.TreePath.view());
    fl.SearchAttr = filelist::search_attr::files;
    fl.ReadLimit = filelist::kNoReadLimit;
    c.crit.clear();
    filelist::read_directory(m, c, ps, fl);
    if (c.crit.take()) {
      st.ended_by_critical = true;
      break;
    }
    if (vp.file_count != 0) {
      filelist::build_view(view, table1, vp.file_count);
      // Mask 27h returns no directories, so every listed entry is shown;
      // a listing of nothing but such entries would still give no lines.
      if (view.ViewCount != 0) {
        build_path_line(ps.TreePath.view(), st.line);
        emit_line(m, c, st);
        for (std::size_t i = 0; i < view.ViewCount; ++i) {
          st.line.fill(console::kBlankChar);
          filelist::ListRowCells row;
          row.fill(console::kBlankChar);
          filelist::paint_file_rows(view, table1, i, 1, std::span<filelist::ListRowCells>(&row, 1));
          std::copy(row.begin(), row.end(), st.line.begin());
          emit_line(m, c, st);
          if (st.FoundCount != UINT16_MAX) ++st.FoundCount;
        }
      }
    }
    if (line < lines) tree::step_path_down(c, ps, ts, static_cast<uint16_t>(line + 1));
  }

  if (!st.ended_by_critical) {
    if (st.FoundCount == 0) {
      text_at(c, 5, kMessageRow, c.attrs.yellow, msg::kNothingFound);
      prompt_at(c, 45, kMessageRow);
    } else {
      show_results(m, c, st);
    }
  }

  vp.tree_depth = kept_depth;
  vp.tree_top = kept_top;
  vp.tree_row = kept_row;
  ps.TreePath = kept_path;
  ts.PreviewState = tree::preview::none;
  if (st.StoreSegment != 0) {
    const dos::Error freed = m.free(st.StoreSegment);
    st.StoreSegment = 0;
    if (freed != dos::Error::none) return FindEnd::store_not_freed;
  }
  return FindEnd::done;
}

FindEnd find_dialog(platform::Machine& m, console::Console& c, state::ProgramState& ps,
                    tree::TreeState& ts, filelist::FileListState& fl, filelist::ViewTable& view,
                    FindState& st) {
  fl.PatternActive = 1;
  const console::DrawContext saved = c.dc;

  set_window(c, 0, 3, 76, 21);
  console::save_window(c, c.full);
  c.dc.frame_attr = c.attrs.cyan;
  console::draw_frame(c);
  text_at(c, 5, 5, c.attrs.white, msg::kFindTitle);

  set_window(c, 26, 9, 40, 5);
  console::save_window(c, c.dialog);
  c.dc.frame_attr = c.attrs.green;
  console::draw_frame(c);
  text_at(c, 29, 10, c.attrs.white, msg::kFindPrompt);

  FindEnd end = FindEnd::done;
  for (;;) {
    text_at(c, 31, 12, c.attrs.white, filelist::msg::kMaskFieldEmpty);
    console::set_cursor(c, 13, 33);
    console::cursor_on(c);
    const console::LineResult r = console::read_line(c, 12, console::EditStart::fresh);
    console::cursor_off(c);
    if (r == console::LineResult::cancelled) {
      set_window(c, 26, 9, 40, 5);
      console::restore_window(c, c.dialog);
      break;
    }
    if (!filelist::validate_name(c, true)) continue;
    set_window(c, 26, 9, 40, 5);
    console::restore_window(c, c.dialog);
    end = find_files(m, c, ps, ts, fl, view, st);
    break;
  }

  // The outer window closes over its own rectangle; then the fields are put
  // back.
  set_window(c, 0, 3, 76, 21);
  console::restore_window(c, c.full);
  filelist::restore_dialog_fields(c, saved);
  fl.PatternActive = 0;
  return end;
}

}  // namespace kx::find
