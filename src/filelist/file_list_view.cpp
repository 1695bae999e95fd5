#include "filelist/file_list_view.h"

#include <algorithm>

#include "filelist/messages.h"
#include "platform/dos_types.h"

namespace kx::filelist {

namespace {

constexpr int kRows = ListImage::kRows;
constexpr int kBarLen = 58;

void put_two_digits(ListRowCells& row, std::size_t at, unsigned v, uint16_t fill) {
  row[at] = (v / 10 == 0) ? fill : static_cast<uint16_t>('0' + (v / 10) % 10);
  row[at + 1] = static_cast<uint16_t>('0' + v % 10);
}

// Copies name bytes from [from, end) into row cells from cell, at most
// max_bytes bytes; a double-byte character takes two cells and is copied
// only when both bytes fit. Returns the index of the first byte not taken.
std::size_t copy_name_part(const FileRecord& rec, std::size_t from, std::size_t max_bytes,
                           bool stop_at_dot, ListRowCells& row, std::size_t cell) {
  const auto name = std::span<const uint8_t>(rec.bytes).subspan(FileRecord::kName, FileRecord::kNameLen);
  std::size_t i = from, taken = 0;
  while (i < name.size() && taken < max_bytes) {
    const uint8_t b = name[i];
    if (b == 0 || (stop_at_dot && b == '.')) break;
    if (dos::is_sjis_lead(b) && i + 1 < name.size() && taken + 2 <= max_bytes) {
      if (auto pair = console::sjis_to_vram(b, name[i + 1])) {
        row[cell++] = pair->left;
        row[cell++] = pair->right;
        i += 2;
        taken += 2;
        continue;
      }
    }
    row[cell++] = b;
    ++i;
    ++taken;
  }
  return i;
}

void move_rows(ListImage& img, int from, int to, int count) {
  if (count <= 0) return;
  auto first = img.rows.begin() + from;
  if (to < from) {
    std::copy(first, first + count, img.rows.begin() + to);
  } else {
    std::copy_backward(first, first + count, img.rows.begin() + to + count);
  }
}

bool row_marked(const ViewState& vs, std::size_t pos) {
  return pos < vs.view.ViewCount && vs.view.entries[pos].mark != 0;
}

}  // namespace

void format_file_row(const FileRecord& rec, uint16_t mark, ListRowCells& row) {
  if (mark != 0) console::format_number(mark, 4, false, ' ', std::span<uint16_t>(row).subspan(1, 4));

  // Base name up to "." or NUL, at most 8 bytes; the "." after a full base
  // name is stepped over like any other.
  std::size_t next = copy_name_part(rec, 0, 8, true, row, 6);
  if (next < FileRecord::kNameLen && rec.bytes[FileRecord::kName + next] == '.') ++next;
  row[14] = '.';
  copy_name_part(rec, next, 3, false, row, 15);

  console::format_number(rec.size(), 8, false, ' ', std::span<uint16_t>(row).subspan(19, 8));

  const dos::DateTime t = dos::unpack(rec.date(), rec.time());
  put_two_digits(row, 29, static_cast<unsigned>(t.year % 100), '0');
  row[31] = '-';
  put_two_digits(row, 32, static_cast<unsigned>(t.month), '0');
  row[34] = '-';
  put_two_digits(row, 35, static_cast<unsigned>(t.day), '0');

  put_two_digits(row, 39, static_cast<unsigned>(t.hour), ' ');
  row[41] = ':';
  put_two_digits(row, 42, static_cast<unsigned>(t.minute), '0');
  row[44] = ':';
  put_two_digits(row, 45, static_cast<unsigned>(t.second), '0');

  std::size_t cell = 49;
  const uint8_t a = rec.attr();
  if (a & dos::attr::read_only) { row[cell] = 'R'; cell += 2; }
  if (a & dos::attr::hidden) { row[cell] = 'H'; cell += 2; }
  if (a & dos::attr::system) { row[cell] = 'S'; cell += 2; }
  if (a & dos::attr::archive) { row[cell] = 'A'; }
}

void paint_file_rows(const ViewTable& v, const FileTable& table1, std::size_t first,
                     std::size_t n, std::span<ListRowCells> target) {
  for (std::size_t k = 0; k < n && k < target.size(); ++k) {
    const std::size_t pos = first + k;
    if (pos >= v.entries.size()) return;
    const ViewEntry& e = v.entries[pos];
    // Slots after the marker are cleared (record 0): never a record.
    if (e.record == kViewEnd || e.record == 0 || e.record > table1.capacity()) return;
    format_file_row(table1.at(e.record - 1u), e.mark, target[k]);
  }
}

void show_file_list(console::Console& c, const FileTable& table1, ViewState& vs) {
  vs.image.blank();
  paint_file_rows(vs.view, table1, c.dc.views.list_top, kRows, vs.image.rows);
  put_list_rows(c, vs);
}

void put_list_rows(console::Console& c, ViewState& vs) {
  console::TextScreen& s = c.screen();
  for (int k = 0; k < kRows; ++k) {
    const int row = ListImage::kFirstScreenRow + k;
    if (vs.marking) {
      const bool marked = row_marked(vs, std::size_t{c.dc.views.list_top} + static_cast<std::size_t>(k));
      const uint16_t a = console::attr_word(static_cast<uint16_t>(c.dc.row_attr | (marked ? 0x04 : 0)));
      for (int col = 0; col < kBarLen; ++col) s.at(row, ListImage::kFirstScreenCol + col) = a;
    }
    const ListRowCells& cells = vs.image.rows[static_cast<std::size_t>(k)];
    for (std::size_t col = 0; col < cells.size(); ++col) {
      s.ch(row, ListImage::kFirstScreenCol + static_cast<int>(col)) = cells[col];
    }
  }
}

void show_list_header(console::Console& c) {
  c.dc.text_col = 8;
  c.dc.text_row = 4;
  c.dc.text_attr = c.attrs.green;
  console::put_text(c, msg::kHeader);
}

void place_file_bar(console::Console& c) {
  c.dc.bar_col = ListImage::kFirstScreenCol;
  c.dc.bar_len = kBarLen;
  c.dc.bar_row = static_cast<uint16_t>(ListImage::kFirstScreenRow + c.dc.views.list_row);
  c.dc.bar_attr = c.attrs.yellow_reverse;
}

void file_up(console::Console& c, const FileTable& table1, ViewState& vs) {
  auto& pos = c.dc.views;
  if (pos.list_row > 0) {
    console::erase_bar(c);
    --pos.list_row;
    --c.dc.bar_row;
    console::paint_bar(c);
  } else if (pos.list_top > 0) {
    move_rows(vs.image, 0, 1, kRows - 1);
    vs.image.blank_row(0);
    --pos.list_top;
    paint_file_rows(vs.view, table1, pos.list_top, 1, std::span(vs.image.rows).first(1));
    put_list_rows(c, vs);
    if (vs.marking) console::paint_bar(c);
  }
}

void file_down(console::Console& c, const FileTable& table1, ViewState& vs) {
  auto& pos = c.dc.views;
  const uint32_t count = vs.view.ViewCount;
  if (pos.list_row < kRows - 1) {
    if (uint32_t{pos.list_top} + pos.list_row + 1 >= count) return;
    console::erase_bar(c);
    ++pos.list_row;
    ++c.dc.bar_row;
    console::paint_bar(c);
  } else {
    if (uint32_t{pos.list_top} + kRows >= count) return;
    move_rows(vs.image, 1, 0, kRows - 1);
    vs.image.blank_row(kRows - 1);
    ++pos.list_top;
    paint_file_rows(vs.view, table1, std::size_t{pos.list_top} + kRows - 1, 1,
                    std::span(vs.image.rows).last(1));
    put_list_rows(c, vs);
    if (vs.marking) console::paint_bar(c);
  }
}

void file_roll_forward(console::Console& c, const FileTable& table1, ViewState& vs) {
  auto& pos = c.dc.views;
  const int count = vs.view.ViewCount;
  if (count < kRows + 1 || pos.list_top + kRows >= count) return;
  const int top = std::min(pos.list_top + 10, count - kRows);
  const int s = top - pos.list_top;
  move_rows(vs.image, s, 0, kRows - s);
  for (int r = kRows - s; r < kRows; ++r) vs.image.blank_row(r);
  pos.list_top = static_cast<uint16_t>(top);
  paint_file_rows(vs.view, table1, static_cast<std::size_t>(top + kRows - s),
                  static_cast<std::size_t>(s), std::span(vs.image.rows).last(static_cast<std::size_t>(s)));
  put_list_rows(c, vs);
  if (vs.marking) console::paint_bar(c);
}

void file_roll_back(console::Console& c, const FileTable& table1, ViewState& vs) {
  auto& pos = c.dc.views;
  if (pos.list_top == 0) return;
  const int top = std::max(pos.list_top - 10, 0);
  const int s = pos.list_top - top;
  move_rows(vs.image, 0, s, kRows - s);
  for (int r = 0; r < s; ++r) vs.image.blank_row(r);
  pos.list_top = static_cast<uint16_t>(top);
  paint_file_rows(vs.view, table1, static_cast<std::size_t>(top), static_cast<std::size_t>(s),
                  std::span(vs.image.rows).first(static_cast<std::size_t>(s)));
  put_list_rows(c, vs);
  if (vs.marking) console::paint_bar(c);
}

}  // namespace kx::filelist
