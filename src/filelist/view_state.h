// The file screen's list state: the view of the shown files, the image of
// the 16 list rows, and the drive figures of the information panel. The
// list position (ListTop, ListRow) lives in console::DrawContext::views so
// that push_draw_context keeps it across a pattern search or a pick.
#pragma once

#include <array>
#include <cstdint>

#include "filelist/view_table.h"

namespace kx::filelist {

// One row of the ListImage: the 57 character words of screen columns 2-58.
using ListRowCells = std::array<uint16_t, 57>;

struct ListImage {
  static constexpr int kRows = 16;
  static constexpr int kFirstScreenRow = 5;
  static constexpr int kFirstScreenCol = 2;
  std::array<ListRowCells, kRows> rows{};

  void blank_row(int r) { rows[static_cast<std::size_t>(r)].fill(0x0020); }
  void blank() {
    for (int r = 0; r < kRows; ++r) blank_row(r);
  }
};

// The registers of DOS function 36h for the default drive, kept until read
// again.
struct DriveFigures {
  uint16_t sectors_per_cluster = 0;
  uint16_t free_clusters = 0;
  uint16_t bytes_per_sector = 0;
  uint16_t total_clusters = 0;
};

struct ViewState {
  ViewTable view;
  ListImage image;
  DriveFigures drive;
  // A marking mode (copy, delete or pack selection) is on: list rows take
  // the row attribute of the DrawContext, reverse where marked.
  bool marking = false;
};

}  // namespace kx::filelist
