// FatDrive's open files: handles and the nodes they share, the cursor in
// a chain, reads and writes through whole and partial sectors, and the
// order in which a file's data, its chain and its entry reach the medium.
#include "platform/fat/fat_drive_detail.h"

#include <cstring>

namespace kx::platform::fat {

using namespace detail;

std::shared_ptr<Node> FatDrive::Impl::node_at(const Slot& slot) {
  for (auto& [id, f] : files)
    if (f.generation == generation && f.node->slot.key() == slot.key()) return f.node;
  return nullptr;
}

dos::DirEntry FatDrive::Impl::entry_of(const uint8_t* e, std::string name) {
  dos::DirEntry d;
  d.name = std::move(name);
  d.attr = e[dirent_off::attr];
  d.time = static_cast<uint16_t>(get16(e + dirent_off::time));
  d.date = static_cast<uint16_t>(get16(e + dirent_off::date));
  d.size = (d.attr & attr::directory) ? 0 : get32(e + dirent_off::size);
  return d;
}

void FatDrive::Impl::overlay(dos::DirEntry& d, const Slot& slot) {
  if (auto n = node_at(slot)) {
    d.attr = n->attr;
    d.time = n->time;
    d.date = n->date;
    d.size = n->size;
  }
}

Status FatDrive::Impl::check_handle(FileId id, OpenFile*& f) {
  f = nullptr;
  auto it = files.find(id);
  if (it == files.end()) return fail(Error::invalid_handle);
  if (Status s = mount(); !s.ok()) return s;
  // A handle of an earlier medium: that file is not on this disk.
  if (it->second.generation != generation) return fail(Error::invalid_handle);
  f = &it->second;
  return Status{};
}

Status FatDrive::Impl::run_at(OpenFile& f, uint32_t index, uint32_t max, uint32_t& first, uint32_t& count) {
  Node& n = *f.node;
  count = 0;
  if (n.first == 0) return Status{};
  if (!is_data(n.first)) return damaged();
  if (index > l.cluster_count) return damaged();
  uint32_t i = 0, c = n.first;
  if (f.cur_cluster != 0 && f.cur_version == n.chain_version && f.cur_index <= index) {
    i = f.cur_index;
    c = f.cur_cluster;
  }
  while (i < index) {
    if (Status s = next(c, c); !s.ok()) return s;
    if (c == 0) return Status{};
    ++i;
  }
  first = c;
  count = 1;
  uint32_t at = c;
  while (count < max) {
    uint32_t nx;
    if (Status s = next(at, nx); !s.ok()) return s;
    if (nx != at + 1) break;
    at = nx;
    ++count;
  }
  f.cur_index = index + count - 1;
  f.cur_cluster = at;
  f.cur_version = n.chain_version;
  return Status{};
}

Status FatDrive::Impl::read_span(uint32_t sector, uint32_t off, uint32_t len, uint8_t* out) {
  return split_span(
      sector, off, len,
      [&](uint32_t sec, uint32_t o, uint32_t n, uint32_t at) {
        Status s = io_read(sec, 1, scratch.data());
        if (s.ok()) std::memcpy(out + at, scratch.data() + o, n);
        return s;
      },
      [&](uint32_t sec, uint32_t count, uint32_t at) { return io_read(sec, count, out + at); });
}

Status FatDrive::Impl::write_span(uint32_t sector, uint32_t off, uint32_t len, const uint8_t* data) {
  return split_span(
      sector, off, len,
      [&](uint32_t sec, uint32_t o, uint32_t n, uint32_t at) {
        return patch(sec, [&](uint8_t* b) { std::memcpy(b + o, data + at, n); });
      },
      [&](uint32_t sec, uint32_t count, uint32_t at) { return io_write(sec, count, data + at); });
}

Status FatDrive::Impl::write_entry(Node& n) {
  return patch(n.slot.sector, [&](uint8_t* b) {
    uint8_t* e = b + n.slot.offset;
    e[dirent_off::attr] = n.attr;
    put16(e + dirent_off::time, n.time);
    put16(e + dirent_off::date, n.date);
    put16(e + dirent_off::cluster, n.first);
    put32(e + dirent_off::size, n.size);
  });
}

Status FatDrive::Impl::commit(Node& n, bool verify) {
  if (n.dirty || n.replaced != 0) {
    if (Status s = write_fat(); !s.ok()) return s;
    if (Status s = write_entry(n); !s.ok()) return s;
    n.disk_first = n.first;
    n.dirty = false;
    if (n.replaced != 0) {
      free_chain(n.replaced);
      n.replaced = 0;
      if (Status s = write_fat(); !s.ok()) return s;
    }
  }
  if (verify) return from_io(dev.flush(), true);
  return Status{};
}

Status FatDrive::Impl::grow(Node& n, uint32_t need) {
  if (Status s = chain_info(n); !s.ok()) return s;
  while (n.clusters < need) {
    uint32_t c = alloc();
    if (c == 0 && n.replaced != 0) {
      // Full while the replaced file still holds its clusters: the new
      // entry goes out with what is written so far, then the old chain
      // is free to be used.
      if (Status s = commit(n, false); !s.ok()) return s;
      c = alloc();
    }
    if (c == 0) break;
    if (n.last != 0) set(n.last, c);
    else n.first = c;
    n.last = c;
    ++n.clusters;
  }
  return Status{};
}

Status FatDrive::Impl::write_at(OpenFile& f, uint32_t pos, std::span<const uint8_t> data, uint32_t& done) {
  Node& n = *f.node;
  const uint32_t cb = l.cluster_bytes();
  done = 0;
  uint64_t end = std::min<uint64_t>(uint64_t{pos} + data.size(), 0xFFFFFFFFull);
  uint32_t need = static_cast<uint32_t>((end + cb - 1) / cb);
  if (Status s = grow(n, need); !s.ok()) return s;
  end = std::min<uint64_t>(end, uint64_t{n.clusters} * cb);
  if (end <= pos) return Status{};
  uint32_t len = static_cast<uint32_t>(end - pos);
  while (done < len) {
    uint32_t at = pos + done;
    uint32_t index = at / cb, off = at % cb;
    uint32_t want = len - done;
    uint32_t first = 0, count = 0;
    if (Status s = run_at(f, index, (off + want + cb - 1) / cb, first, count); !s.ok()) return s;
    if (count == 0) return damaged();
    uint32_t n_bytes = static_cast<uint32_t>(std::min<uint64_t>(want, uint64_t{count} * cb - off));
    if (Status s = write_span(l.cluster_sector(first), off, n_bytes, data.data() + done); !s.ok())
      return s;
    done += n_bytes;
    if (at + n_bytes > n.size) n.size = at + n_bytes;
    n.dirty = true;
  }
  return Status{};
}

Status FatDrive::Impl::extend_to(OpenFile& f, uint32_t len, bool& full) {
  Node& n = *f.node;
  full = false;
  std::vector<uint8_t> zero(std::max<uint32_t>(l.cluster_bytes(), 4096), 0);
  while (n.size < len) {
    uint32_t k = std::min<uint32_t>(len - n.size, static_cast<uint32_t>(zero.size()));
    uint32_t done;
    if (Status s = write_at(f, n.size, std::span<const uint8_t>(zero.data(), k), done); !s.ok())
      return s;
    if (done < k) {
      full = true;
      return Status{};
    }
  }
  return Status{};
}

Status FatDrive::Impl::cut(Node& n, uint32_t len) {
  const uint32_t cb = l.cluster_bytes();
  if (Status s = chain_info(n); !s.ok()) return s;
  uint32_t keep = (len + cb - 1) / cb;
  n.size = len;
  n.dirty = true;
  if (keep >= n.clusters) return Status{};
  uint32_t new_last = 0, tail = n.first;
  for (uint32_t i = 0; i < keep; ++i) {
    new_last = tail;
    if (Status s = next(tail, tail); !s.ok()) return s;
  }
  bool on_disk = n.first == n.disk_first;
  if (keep == 0) n.first = 0;
  if (on_disk) {
    if (Status s = write_fat(); !s.ok()) return s;
    if (Status s = write_entry(n); !s.ok()) return s;
    n.disk_first = n.first;
  }
  if (new_last != 0) set(new_last, end_mark());
  free_chain(tail);
  n.clusters = keep;
  n.last = new_last;
  ++n.chain_version;
  if (on_disk) return write_fat();
  return Status{};
}

FileId FatDrive::Impl::add_handle(std::shared_ptr<Node> n, uint8_t mode) {
  FileId id = next_id++;
  OpenFile f;
  f.node = std::move(n);
  f.generation = generation;
  f.mode = mode;
  files[id] = std::move(f);
  return id;
}

std::shared_ptr<Node> FatDrive::Impl::node_from(const Found& f) {
  if (auto n = node_at(f.slot)) return n;
  auto n = std::make_shared<Node>();
  n->slot = f.slot;
  n->attr = f.raw[dirent_off::attr];
  n->time = static_cast<uint16_t>(get16(f.raw.data() + dirent_off::time));
  n->date = static_cast<uint16_t>(get16(f.raw.data() + dirent_off::date));
  n->first = n->disk_first = f.cluster();
  n->size = get32(f.raw.data() + dirent_off::size);
  return n;
}

Status FatDrive::Impl::check_chain(uint32_t first, uint32_t size) {
  const uint32_t cb = l.cluster_bytes();
  uint32_t need = static_cast<uint32_t>((uint64_t{size} + cb - 1) / cb);
  if (need == 0) return Status{};
  if (need > l.cluster_count) return damaged();
  std::vector<bool> seen(l.max_cluster() + 1);
  uint32_t c = first;
  for (uint32_t i = 0; i < need; ++i) {
    if (!is_data(c) || seen[c]) return damaged();
    seen[c] = true;
    if (i + 1 == need) break;
    if (Status s = next(c, c); !s.ok()) return s;
  }
  return Status{};
}

}  // namespace kx::platform::fat
