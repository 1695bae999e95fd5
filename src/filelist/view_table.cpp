#include "filelist/view_table.h"

#include <algorithm>

#include "platform/dos_types.h"

namespace kx::filelist {

void build_view(ViewTable& v, const FileTable& table1, uint16_t file_count) {
  v.entries.fill(ViewEntry{});
  v.ShownTotal = 0;
  const std::size_t n = std::min<std::size_t>(file_count, table1.capacity());
  std::size_t count = 0;
  for (std::size_t i = 0; i < n && count < ViewTable::kCapacity; ++i) {
    const auto rec = table1.raw(i);
    if (rec[FileRecord::kAttr] & (dos::attr::directory | dos::attr::volume)) continue;
    v.entries[count++] = ViewEntry{static_cast<uint16_t>(i + 1), 0};
    v.ShownTotal += table1.at(i).size();
  }
  v.ViewCount = static_cast<uint16_t>(count);
  v.entries[count] = ViewEntry{kViewEnd, 0};
}

FileRecord view_record(const ViewTable& v, const FileTable& table1, std::size_t i) {
  return table1.at(static_cast<std::size_t>(v.entries[i].record - 1));
}

bool mark_entry(ViewTable& v, std::size_t i) {
  if (i >= v.ViewCount || v.entries[i].mark != 0) return false;
  v.entries[i].mark = ++v.MarkCount;
  return true;
}

bool unmark_entry(ViewTable& v, std::size_t i) {
  if (i >= v.ViewCount || v.entries[i].mark == 0) return false;
  const uint16_t m = v.entries[i].mark;
  for (std::size_t k = 0; k < v.ViewCount; ++k) {
    if (v.entries[k].mark > m) --v.entries[k].mark;
  }
  v.entries[i].mark = 0;
  --v.MarkCount;
  return true;
}

void mark_all(ViewTable& v) {
  for (std::size_t k = 0; k < v.ViewCount; ++k) v.entries[k].mark = static_cast<uint16_t>(k + 1);
  v.MarkCount = v.ViewCount;
}

void unmark_all(ViewTable& v) {
  for (std::size_t k = 0; k < v.ViewCount; ++k) v.entries[k].mark = 0;
}

void sum_marked(ViewTable& v, const FileTable& table1) {
  v.MarkedTotal = 0;
  for (std::size_t k = 0; k < v.ViewCount; ++k) {
    if (v.entries[k].mark != 0) v.MarkedTotal += view_record(v, table1, k).size();
  }
}

}  // namespace kx::filelist
