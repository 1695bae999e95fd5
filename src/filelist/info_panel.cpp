#include "filelist/info_panel.h"

#include <string_view>

#include "filelist/messages.h"

namespace kx::filelist {

namespace {

constexpr int kLabelCol = 62;
constexpr int kUnitCol = 74;

void label(console::Console& c, int col, int row, std::string_view text) {
  c.dc.text_col = static_cast<uint16_t>(col);
  c.dc.text_row = static_cast<uint16_t>(row);
  c.dc.text_attr = c.attrs.white;
  console::put_text(c, text);
}

// A right-aligned field ending in column 72, with commas; the cells the
// number leaves free are blanked so no old digits stay.
void number(console::Console& c, int row, uint32_t value, int digits) {
  const int width = console::number_field_width(digits, true);
  auto cells = console::screen_cells(c.screen(), row, 73 - width, width);
  for (auto& w : cells) w = 0x0020;
  console::format_number(value, digits, true, ' ', cells);
}

}  // namespace

void read_free_space(platform::Machine& m, ViewState& vs) {
  const platform::DiskFree df = m.disk_free(0);
  vs.drive.sectors_per_cluster = df.ax;
  vs.drive.free_clusters = df.bx;
  vs.drive.bytes_per_sector = df.cx;
  vs.drive.total_clusters = df.dx;
}

void draw_panel_dividers(console::Console& c) {
  c.dc.frame_attr = c.attrs.cyan;
  c.dc.text_col = 61;
  c.dc.text_row = 3;
  console::draw_vdivider(c, 17);
  c.dc.text_row = 9;
  console::draw_hdivider(c, 17);
  c.dc.text_row = 15;
  console::draw_hdivider(c, 17);
}

void show_info_panel(console::Console& c, const ViewState& vs) {
  // The cluster size is a 16-bit figure: 64 KiB and more keep only their
  // remainder, as the 16-bit multiply they come from did.
  const uint32_t cluster =
      static_cast<uint16_t>(uint32_t{vs.drive.sectors_per_cluster} * vs.drive.bytes_per_sector);
  const uint32_t capacity = cluster * vs.drive.total_clusters;
  const uint32_t free_bytes = cluster * vs.drive.free_clusters;

  label(c, kLabelCol, 4, msg::kCapacity);
  label(c, kUnitCol, 5, msg::kByte);
  number(c, 5, capacity, 9);
  label(c, kLabelCol, 7, msg::kFree);
  label(c, kUnitCol, 8, msg::kByte);
  number(c, 8, free_bytes, 9);
  label(c, kLabelCol, 10, msg::kShownCount);
  label(c, kUnitCol, 11, msg::kPieces);
  number(c, 11, vs.view.ViewCount, 4);
  label(c, kLabelCol, 13, msg::kShownTotal);
  label(c, kUnitCol, 14, msg::kByte);
  number(c, 14, vs.view.ShownTotal, 9);
}

void show_marked_labels(console::Console& c, ViewState& vs) {
  vs.view.MarkedTotal = 0;
  label(c, kLabelCol, 16, msg::kMarkedCount);
  label(c, kUnitCol, 17, msg::kPieces);
  label(c, kLabelCol, 19, msg::kMarkedTotal);
  label(c, kUnitCol, 20, msg::kByte);
}

void show_marked_totals(console::Console& c, const ViewState& vs) {
  number(c, 17, vs.view.MarkCount, 4);
  number(c, 20, vs.view.MarkedTotal, 9);
}

void erase_marked_labels(console::Console& c) {
  constexpr std::string_view kBlank16 = "                ";
  for (int row : {16, 17, 19, 20}) label(c, kLabelCol, row, kBlank16);
}

}  // namespace kx::filelist
