// FatDrive's Drive calls, each over the volume operations of
// fat_drive_detail.h.
#include "platform/fat/fat_drive.h"

#include <algorithm>
#include <array>

#include "platform/fat/fat_drive_detail.h"

namespace kx::platform::fat {

using namespace detail;

FatDrive::FatDrive(BlockDevice& device, Options options)
    : impl_(std::make_unique<Impl>(device, std::move(options))) {}
FatDrive::~FatDrive() = default;

DriveKind FatDrive::kind() const {
  DriveKind k = impl_->opt.kind;
  if (impl_->mounted) k.media = impl_->l.media;
  return k;
}

std::optional<Layout> FatDrive::layout() {
  if (!impl_->mount().ok()) return std::nullopt;
  return impl_->l;
}

std::string_view FatDrive::mount_problem() const { return impl_->problem; }

Status FatDrive::probe() { return impl_->mount(); }

Result<std::vector<dos::DirEntry>> FatDrive::list(const Components& dir) {
  Impl& v = *impl_;
  Result<std::vector<dos::DirEntry>> out;
  if (out.status = v.mount(); !out.ok()) return out;
  Found f;
  if (out.status = v.resolve(dir, f); !out.ok()) return out;
  if (!f.exists || !f.is_dir()) {
    out.status = fail(Error::path_not_found);
    return out;
  }
  std::vector<uint32_t> ancestors = f.ancestors;
  if (!f.root) ancestors.push_back(f.cluster());
  out.status = v.scan(ancestors.back(), [&](const uint8_t* e, Slot slot) {
    if (std::optional<std::string> name = v.visible(e, ancestors)) {
      dos::DirEntry d = v.entry_of(e, std::move(*name));
      v.overlay(d, slot);
      out.value.push_back(std::move(d));
    }
    return true;
  });
  if (!out.ok()) out.value.clear();
  return out;
}

Result<dos::DirEntry> FatDrive::stat(const Components& path) {
  Impl& v = *impl_;
  Result<dos::DirEntry> out;
  if (out.status = v.mount(); !out.ok()) return out;
  Found f;
  if (out.status = v.resolve(path, f); !out.ok()) return out;
  if (!f.exists) {
    out.status = fail(Error::file_not_found);
  } else if (f.root) {
    out.value = dos::DirEntry{"\\", attr::directory, 0, 0, 0};
  } else {
    out.value = v.entry_of(f.raw.data(), path.back());
    v.overlay(out.value, f.slot);
  }
  return out;
}

Result<FileId> FatDrive::open(const Components& path, uint8_t mode) {
  Impl& v = *impl_;
  Result<FileId> out;
  if (out.status = v.mount(); !out.ok()) return out;
  if (writes(mode) && !(out.status = v.writable()).ok()) return out;
  if (!sharing::valid_mode(mode)) {
    out.status = fail(Error::invalid_access);
    return out;
  }
  Found f;
  if (out.status = v.resolve(path, f); !out.ok()) return out;
  if (!f.exists) {
    out.status = fail(Error::file_not_found);
    return out;
  }
  std::shared_ptr<Node> n = f.root || f.is_dir() ? nullptr : v.node_from(f);
  if (!n || (writes(mode) && (n->attr & attr::read_only))) {
    out.status = fail(Error::access_denied);
    return out;
  }
  if (n->first == n->disk_first && !n->dirty) {
    if (out.status = v.check_chain(n->first, n->size); !out.ok()) return out;
  }
  for (const auto& [id, o] : v.files) {
    if (o.node == n && sharing::conflicts(o.mode, mode, n->attr)) {
      out.status = fail(Error::sharing_violation);
      return out;
    }
  }
  out.value = v.add_handle(std::move(n), mode);
  return out;
}

Result<FileId> FatDrive::create(const Components& path, uint8_t attributes) {
  Impl& v = *impl_;
  Result<FileId> out;
  if (out.status = v.mount(); !out.ok()) return out;
  if (out.status = v.writable(); !out.ok()) return out;
  Found f;
  if (out.status = v.resolve(path, f); !out.ok()) return out;
  std::optional<RawName> raw = path.empty() ? std::nullopt : raw_name(path.back());
  if (!raw) {
    out.status = fail(Error::path_not_found);
    return out;
  }
  auto [t, d] = v.now();
  // MS-DOS gives every created file the archive bit.
  uint8_t a = static_cast<uint8_t>((attributes & (attr::read_only | attr::hidden | attr::system)) |
                                   attr::archive);
  std::shared_ptr<Node> n;
  if (f.exists) {
    if (f.is_dir() || (f.attr() & attr::read_only)) {
      out.status = fail(Error::access_denied);
      return out;
    }
    if (v.is_open(f)) {
      out.status = fail(Error::sharing_violation);
      return out;
    }
    // The old file stays whole on the medium until the close writes the
    // new entry.
    n = v.node_from(f);
    n->replaced = n->first;
    n->first = 0;
    n->size = 0;
    n->chain_known = false;
    n->dirty = true;
  } else {
    Slot slot;
    if (out.status = v.free_slot(f.dir, slot); !out.ok()) return out;
    std::array<uint8_t, 32> e{};
    std::copy(raw->begin(), raw->end(), e.begin());
    e[dirent_off::attr] = a;
    put16(e.data() + dirent_off::time, t);
    put16(e.data() + dirent_off::date, d);
    out.status = v.patch(slot.sector, [&](uint8_t* b) { std::copy(e.begin(), e.end(), b + slot.offset); });
    if (!out.ok()) return out;
    n = std::make_shared<Node>();
    n->slot = slot;
  }
  n->attr = a;
  n->time = t;
  n->date = d;
  out.value = v.add_handle(std::move(n), om::read_write);
  return out;
}

Result<uint32_t> FatDrive::read(FileId id, std::span<uint8_t> buf) {
  Impl& v = *impl_;
  Result<uint32_t> out;
  OpenFile* f;
  if (out.status = v.check_handle(id, f); !out.ok()) return out;
  if (!reads(f->mode)) {
    out.status = fail(Error::access_denied);
    return out;
  }
  Node& n = *f->node;
  if (f->pos >= n.size) return out;
  const uint32_t cb = v.l.cluster_bytes();
  uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(buf.size(), n.size - f->pos));
  uint32_t done = 0;
  while (done < len) {
    uint32_t at = f->pos + done;
    uint32_t index = at / cb, off = at % cb, want = len - done;
    uint32_t first = 0, count = 0;
    if (out.status = v.run_at(*f, index, (off + want + cb - 1) / cb, first, count); !out.ok())
      return out;
    if (count == 0) {
      // The size claims more than the chain holds.
      out.status = damaged();
      return out;
    }
    uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(want, uint64_t{count} * cb - off));
    if (out.status = v.read_span(v.l.cluster_sector(first), off, k, buf.data() + done); !out.ok())
      return out;
    done += k;
  }
  f->pos += done;
  out.value = done;
  return out;
}

Result<uint32_t> FatDrive::write(FileId id, std::span<const uint8_t> data) {
  Impl& v = *impl_;
  Result<uint32_t> out;
  OpenFile* f;
  if (out.status = v.check_handle(id, f); !out.ok()) return out;
  if (!writes(f->mode)) {
    out.status = fail(Error::access_denied);
    return out;
  }
  if (out.status = v.writable(); !out.ok()) return out;
  Node& n = *f->node;
  f->written = true;
  n.attr |= attr::archive;
  n.dirty = true;
  bool full = false;
  if (data.empty()) {
    // A write of 0 bytes sets the size to the position, shorter or longer.
    if (f->pos > n.size) out.status = v.extend_to(*f, f->pos, full);
    else if (f->pos < n.size) out.status = v.cut(n, f->pos);
    return out;
  }
  if (f->pos > n.size) {
    // A gap after a seek past the end reads as zeros.
    if (out.status = v.extend_to(*f, f->pos, full); !out.ok() || full) return out;
  }
  uint32_t done = 0;
  out.status = v.write_at(*f, f->pos, data, done);
  f->pos += done;
  out.value = done;
  return out;
}

Result<uint32_t> FatDrive::seek(FileId id, int64_t offset, int whence) {
  Impl& v = *impl_;
  Result<uint32_t> out;
  OpenFile* f;
  if (out.status = v.check_handle(id, f); !out.ok()) return out;
  int64_t base = 0;
  switch (whence) {
    case 0: base = 0; break;
    case 1: base = f->pos; break;
    case 2: base = f->node->size; break;
    default: out.status = fail(Error::invalid_function); return out;
  }
  // A 32-bit register pair: the position wraps.
  f->pos = static_cast<uint32_t>(static_cast<uint64_t>(base + offset) & 0xFFFFFFFFull);
  out.value = f->pos;
  return out;
}

Result<std::pair<uint16_t, uint16_t>> FatDrive::get_time(FileId id) {
  Result<std::pair<uint16_t, uint16_t>> out;
  OpenFile* f;
  if (out.status = impl_->check_handle(id, f); !out.ok()) return out;
  out.value = {f->node->time, f->node->date};
  return out;
}

Status FatDrive::set_time(FileId id, uint16_t time, uint16_t date) {
  OpenFile* f;
  if (Status s = impl_->check_handle(id, f); !s.ok()) return s;
  if (Status s = impl_->writable(); !s.ok()) return s;
  // Stored exactly as given, impossible dates included; written at close.
  f->node->time = time;
  f->node->date = date;
  f->node->dirty = true;
  f->time_set = true;
  return Status{};
}

Status FatDrive::close(FileId id, bool verify) {
  Impl& v = *impl_;
  auto it = v.files.find(id);
  if (it == v.files.end()) {
    // The retry of a close that met a fault.
    auto failed = v.failed_closes.find(id);
    if (failed == v.failed_closes.end()) return fail(Error::invalid_handle);
    if (Status s = v.mount(); !s.ok()) return s;
    Status s = v.commit(*failed->second.first, failed->second.second);
    if (s.ok()) v.failed_closes.erase(failed);
    return s;
  }
  OpenFile f = std::move(it->second);
  // The handle is gone even when the close meets a fault, so that an
  // ignored fault does not leave the file locked.
  v.files.erase(it);
  if (Status s = v.mount(); !s.ok() || f.generation != v.generation) {
    // The medium changed under the file: what it had not written is lost.
    if (!s.ok()) return s;
    return f.written ? crit(10, true) : Status{};
  }
  Node& n = *f.node;
  if (f.written && !f.time_set) {
    auto [t, d] = v.now();
    n.time = t;
    n.date = d;
  }
  Status s = v.commit(n, verify);
  if (!s.ok()) v.failed_closes[id] = {f.node, verify};
  return s;
}

Status FatDrive::remove(const Components& path) {
  Impl& v = *impl_;
  if (Status s = v.mount(); !s.ok()) return s;
  if (Status s = v.writable(); !s.ok()) return s;
  Found f;
  if (Status s = v.resolve(path, f); !s.ok()) return s;
  if (!f.exists) return fail(Error::file_not_found);
  if (f.root || f.is_dir() || (f.attr() & attr::read_only)) return fail(Error::access_denied);
  if (v.is_open(f)) return fail(Error::sharing_violation);
  // The entry goes first: its clusters are free only once nothing names them.
  if (Status s = v.erase_entry(f); !s.ok()) return s;
  v.free_chain(f.cluster());
  return v.write_fat();
}

Status FatDrive::rename(const Components& from, const Components& to) {
  Impl& v = *impl_;
  if (Status s = v.mount(); !s.ok()) return s;
  if (Status s = v.writable(); !s.ok()) return s;
  Found a, b;
  if (Status s = v.resolve(from, a); !s.ok()) return s;
  if (!a.exists) return fail(Error::file_not_found);
  if (a.root) return fail(Error::access_denied);
  if (to.empty()) return fail(Error::path_not_found);
  if (Status s = v.resolve(to, b); !s.ok()) return s;
  std::optional<RawName> raw = raw_name(to.back());
  if (b.exists || !raw) return fail(Error::access_denied);
  // MS-DOS renames a directory only where it stands; files move between
  // directories.
  if (a.is_dir() && a.dir != b.dir) return fail(Error::access_denied);
  if (v.is_open(a)) return fail(Error::sharing_violation);
  if (a.dir == b.dir) {
    // In place: the name changes in one sector write; a long name no
    // longer belongs to it.
    for (const Slot& s : a.long_names)
      if (Status t = v.patch(s.sector, [&](uint8_t* x) { x[s.offset] = kDeleted; }); !t.ok())
        return t;
    return v.patch(a.slot.sector, [&](uint8_t* x) {
      std::copy(raw->begin(), raw->end(), x + a.slot.offset);
    });
  }
  Slot slot;
  if (Status s = v.free_slot(b.dir, slot); !s.ok()) return s;
  std::array<uint8_t, 32> e = a.raw;
  std::copy(raw->begin(), raw->end(), e.begin());
  // The old entry goes before the new one is written: a stop in between
  // leaves lost clusters, never two entries on one chain.
  if (Status s = v.erase_entry(a); !s.ok()) return s;
  return v.patch(slot.sector, [&](uint8_t* x) { std::copy(e.begin(), e.end(), x + slot.offset); });
}

Status FatDrive::mkdir(const Components& path) {
  Impl& v = *impl_;
  if (Status s = v.mount(); !s.ok()) return s;
  if (Status s = v.writable(); !s.ok()) return s;
  Found f;
  if (Status s = v.resolve(path, f); !s.ok()) return s;
  std::optional<RawName> raw = path.empty() ? std::nullopt : raw_name(path.back());
  if (!raw) return fail(Error::path_not_found);
  if (f.exists || v.free_count == 0) return fail(Error::access_denied);
  Slot slot;
  if (Status s = v.free_slot(f.dir, slot); !s.ok()) return s;
  uint32_t c = v.alloc();
  if (c == 0) return fail(Error::access_denied);
  // Plain names, not a structured binding: Clang 14 cannot capture one.
  const auto [now_time, now_date] = v.now();
  const uint16_t t = now_time, d = now_date;
  auto entry = [&](uint8_t* e, const uint8_t* name, uint32_t cluster) {
    std::copy_n(name, 11, e);
    e[dirent_off::attr] = attr::directory;
    put16(e + dirent_off::time, t);
    put16(e + dirent_off::date, d);
    put16(e + dirent_off::cluster, cluster);
  };
  // The new directory's cluster with "." and "..", then its FAT entry, then
  // the entry in the parent.
  std::vector<uint8_t> cl(v.l.cluster_bytes(), 0);
  entry(cl.data(), reinterpret_cast<const uint8_t*>(".          "), c);
  entry(cl.data() + 32, reinterpret_cast<const uint8_t*>("..         "), f.dir);
  if (Status s = v.io_write(v.l.cluster_sector(c), v.l.cluster_sectors, cl.data()); !s.ok()) {
    v.set(c, 0);
    return s;
  }
  if (Status s = v.write_fat(); !s.ok()) return s;
  return v.patch(slot.sector, [&](uint8_t* b) {
    std::fill_n(b + slot.offset, 32, 0);
    entry(b + slot.offset, raw->data(), c);
  });
}

Status FatDrive::rmdir(const Components& path) {
  Impl& v = *impl_;
  if (Status s = v.mount(); !s.ok()) return s;
  if (Status s = v.writable(); !s.ok()) return s;
  Found f;
  if (Status s = v.resolve(path, f); !s.ok()) return s;
  if (!f.exists || !f.is_dir()) return fail(Error::path_not_found);
  if (f.root) return fail(Error::access_denied);
  bool empty;
  if (Status s = v.is_empty_dir(f.cluster(), empty); !s.ok()) return s;
  if (!empty) return fail(Error::access_denied);
  if (Status s = v.erase_entry(f); !s.ok()) return s;
  v.free_chain(f.cluster());
  return v.write_fat();
}

Status FatDrive::set_attr(const Components& path, uint8_t attributes) {
  Impl& v = *impl_;
  if (Status s = v.mount(); !s.ok()) return s;
  if (Status s = v.writable(); !s.ok()) return s;
  Found f;
  if (Status s = v.resolve(path, f); !s.ok()) return s;
  if (!f.exists) return fail(Error::file_not_found);
  if (f.root) return fail(Error::access_denied);
  constexpr uint8_t settable = attr::read_only | attr::hidden | attr::system | attr::archive;
  uint8_t a;
  if (f.is_dir()) {
    // A directory keeps its directory bit whether or not the call names it.
    if (attributes & ~(settable | attr::directory)) return fail(Error::access_denied);
    a = static_cast<uint8_t>((attributes & settable) | attr::directory);
  } else {
    if (attributes & ~settable) return fail(Error::access_denied);
    a = attributes;
  }
  if (auto n = v.node_at(f.slot)) n->attr = a;
  return v.patch(f.slot.sector, [&](uint8_t* b) { b[f.slot.offset + dirent_off::attr] = a; });
}

Result<FreeSpace> FatDrive::free_space() {
  Impl& v = *impl_;
  Result<FreeSpace> out;
  if (out.status = v.mount(); !out.ok()) return out;
  out.value.cluster_bytes = v.l.cluster_bytes();
  out.value.total_bytes = uint64_t{v.l.cluster_count} * v.l.cluster_bytes();
  out.value.free_bytes = uint64_t{v.free_count} * v.l.cluster_bytes();
  return out;
}

}  // namespace kx::platform::fat
