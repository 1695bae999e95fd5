// The shown files of file table 1 in display order, with their marks. Sorting
// and marking touch only these 4-byte entries, never the FileRecords.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "filelist/file_table.h"

namespace kx::filelist {

inline constexpr uint16_t kViewEnd = 0xFFFF;  // record number of the end marker

struct ViewEntry {
  uint16_t record = 0;  // 1-based record number in file table 1; kViewEnd ends the table
  uint16_t mark = 0;    // 0 not marked, else 1..MarkCount: the order of marking
};
static_assert(sizeof(ViewEntry) == 4);

struct ViewTable {
  static constexpr std::size_t kCapacity = kFileTableCapacity;
  // kCapacity entries and the end marker after the last one in use.
  std::array<ViewEntry, kCapacity + 1> entries{};
  uint16_t ViewCount = 0;
  uint32_t ShownTotal = 0;   // sizes of the shown files, modulo 2^32
  uint16_t MarkCount = 0;    // mark numbers in use are exactly 1..MarkCount
  uint32_t MarkedTotal = 0;  // sizes of the marked files, modulo 2^32
};

// Rebuilds the view from the first file_count records of table 1: every
// record without the directory or volume-label bit, in table order, none
// marked. MarkCount is left to the caller, as the marking modes reset it.
void build_view(ViewTable& v, const FileTable& table1, uint16_t file_count);

// The record of the entry at view position i (i below ViewCount).
FileRecord view_record(const ViewTable& v, const FileTable& table1, std::size_t i);

// Gives the entry the next mark number; false (nothing changed) when it is
// already marked or i is not a shown entry.
bool mark_entry(ViewTable& v, std::size_t i);
// Takes the entry's mark away and closes the gap in the numbers above it;
// false when it was not marked.
bool unmark_entry(ViewTable& v, std::size_t i);
// Numbers 1..ViewCount in display order; MarkCount = ViewCount.
void mark_all(ViewTable& v);
// Every mark number 0 (the caller resets MarkCount).
void unmark_all(ViewTable& v);
// MarkedTotal = sum of the sizes of the marked entries.
void sum_marked(ViewTable& v, const FileTable& table1);

}  // namespace kx::filelist
