// FatDrive's volume: mounting it from the boot sector (or the FAT's media
// byte on a disk without a BPB), sector reads and writes inside it, and
// the FAT held in memory, its free clusters and its chains, written into
// every copy.
#include "platform/fat/fat_drive_detail.h"

namespace kx::platform::fat {

using namespace detail;

Status FatDrive::Impl::mount() {
  uint64_t g = dev.media_generation();
  if (mounted && g == generation) return Status{};
  // A new medium (or the first look): nothing cached is true any more.
  mounted = false;
  generation = g;
  fat.clear();
  fat_dirty.clear();
  problem = {};
  uint32_t dsb = dev.sector_bytes();
  if (dsb < 128 || dsb > 4096 || (dsb & (dsb - 1))) {
    problem = "device sector size";
    return crit(7, false);
  }
  std::vector<uint8_t> boot(dsb);
  if (Status s = from_io(dev.read(0, boot), false); !s.ok()) return s;
  BpbResult r = parse_bpb(boot, dsb);
  std::optional<Layout> lay = r.layout;
  if (!lay && dev.sector_count() >= 2) {
    std::vector<uint8_t> first_fat(dsb);
    if (dev.read(1, first_fat) == IoStatus::ok && first_fat[1] == 0xFF && first_fat[2] == 0xFF)
      lay = classic_layout(dev.sector_count() * dsb, dsb, first_fat[0]);
  }
  if (!lay) {
    problem = r.problem;
    return crit(7, false);
  }
  l = *lay;
  factor = l.sector_bytes / dsb;
  scratch.assign(l.sector_bytes, 0);
  uint32_t fat_secs = (l.fat_bytes_used() + l.sector_bytes - 1) / l.sector_bytes;
  std::vector<uint8_t> table(size_t{fat_secs} * l.sector_bytes);
  if (Status s = io_read(l.fat_start, fat_secs, table.data()); !s.ok()) return s;
  fat = std::move(table);
  fat_dirty.assign(fat_secs, 0);
  if (!dev.read_only()) {
    // Copies that differ (a stop between their writes): the first one
    // counts, and the next change writes it into all of them.
    std::vector<uint8_t> other(l.sector_bytes);
    for (uint32_t copy = 1; copy < l.fat_count; ++copy)
      for (uint32_t i = 0; i < fat_secs; ++i)
        if (io_read(l.fat_start + copy * l.fat_sectors + i, 1, other.data()).ok() &&
            !std::equal(other.begin(), other.end(), fat.begin() + size_t{i} * l.sector_bytes))
          fat_dirty[i] = 1;
  }
  free_count = 0;
  for (uint32_t c = 2; c <= l.max_cluster(); ++c)
    if (get(c) == 0) ++free_count;
  hint = 2;
  mounted = true;
  return Status{};
}

Status FatDrive::Impl::io_read(uint32_t sector, uint32_t count, uint8_t* out) {
  if (count == 0) return Status{};
  if (!in_volume(sector, count)) return crit(8, false);
  return from_io(dev.read(uint64_t{sector} * factor,
                          std::span<uint8_t>(out, size_t{count} * l.sector_bytes)),
                 false);
}

Status FatDrive::Impl::io_write(uint32_t sector, uint32_t count, const uint8_t* data) {
  if (count == 0) return Status{};
  if (!in_volume(sector, count)) return crit(8, true);
  return from_io(dev.write(uint64_t{sector} * factor,
                           std::span<const uint8_t>(data, size_t{count} * l.sector_bytes)),
                 true);
}

Status FatDrive::Impl::write_fat() {
  const uint32_t sb = l.sector_bytes;
  const uint32_t n = static_cast<uint32_t>(fat_dirty.size());
  for (uint32_t copy = 0; copy < l.fat_count; ++copy) {
    for (uint32_t i = 0; i < n;) {
      if (!fat_dirty[i]) {
        ++i;
        continue;
      }
      uint32_t j = i;
      while (j < n && fat_dirty[j]) ++j;
      Status s = io_write(l.fat_start + copy * l.fat_sectors + i, j - i, &fat[size_t{i} * sb]);
      if (!s.ok()) return s;
      i = j;
    }
  }
  std::fill(fat_dirty.begin(), fat_dirty.end(), 0);
  return Status{};
}

uint32_t FatDrive::Impl::alloc() {
  if (free_count == 0) return 0;
  for (uint32_t k = 0; k < l.cluster_count; ++k) {
    uint32_t c = 2 + (hint - 2 + k) % l.cluster_count;
    if (get(c) == 0) {
      set(c, end_mark());
      hint = c;
      return c;
    }
  }
  return 0;
}

void FatDrive::Impl::free_chain(uint32_t c) {
  for (uint32_t steps = 0; is_data(c) && steps < l.cluster_count; ++steps) {
    uint32_t v = get(c);
    if (v == 0) return;
    set(c, 0);
    if (!is_data(v)) return;
    c = v;
  }
}

Status FatDrive::Impl::next(uint32_t c, uint32_t& out) {
  uint32_t v = get(c);
  if (is_end(v)) {
    out = 0;
    return Status{};
  }
  if (!is_data(v)) return damaged();
  out = v;
  return Status{};
}

Status FatDrive::Impl::chain_info(Node& n) {
  if (n.chain_known) return Status{};
  n.clusters = 0;
  n.last = 0;
  uint32_t c = n.first;
  if (c != 0 && !is_data(c)) return damaged();
  while (c != 0) {
    if (++n.clusters > l.cluster_count) return damaged();  // a loop
    n.last = c;
    if (Status s = next(c, c); !s.ok()) return s;
  }
  n.chain_known = true;
  return Status{};
}

}  // namespace kx::platform::fat
