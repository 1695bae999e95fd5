// FatDrive's directories: the walk over a directory's entries, the names
// DOS shows, paths resolved to entries, free slots, and entries erased.
#include "platform/fat/fat_drive_detail.h"

#include <cstring>

namespace kx::platform::fat {

using namespace detail;

namespace {

bool is_dot_name(const uint8_t* e, bool two) {
  static constexpr char kDot[] = ".          ";
  static constexpr char kDotDot[] = "..         ";
  return std::memcmp(e, two ? kDotDot : kDot, 11) == 0;
}

// The name of an entry as DOS shows it; nullopt for free, deleted and
// long-name entries, for "." and ".." where they do not belong, for labels
// outside the root, and for names DOS could not have written (they could
// not be opened by name anyway, and must not reach a path). The root's
// label is shown like MS-DOS finds it, "NAME.EXT" past the 8th character,
// spaces inside kept.
std::optional<std::string> shown_name(const uint8_t* e, bool root) {
  uint8_t a = e[dirent_off::attr];
  if (e[0] == 0 || e[0] == kDeleted) return std::nullopt;
  if ((a & kLongName) == kLongName) return std::nullopt;
  bool label = (a & attr::volume) != 0;
  if (label && (!root || (a & attr::directory))) return std::nullopt;
  if (!label && (is_dot_name(e, false) || is_dot_name(e, true))) {
    if (root || !(a & attr::directory)) return std::nullopt;
    return std::string(e[1] == '.' ? ".." : ".");
  }
  std::string base(reinterpret_cast<const char*>(e), 8), ext(reinterpret_cast<const char*>(e + 8), 3);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  if (!base.empty() && static_cast<uint8_t>(base[0]) == 0x05) base[0] = static_cast<char>(kDeleted);
  std::string name = ext.empty() ? base : base + "." + ext;
  if (label) {
    bool printable = std::all_of(name.begin(), name.end(), [](char c) {
      auto u = static_cast<uint8_t>(c);
      return u >= 0x20 && u != 0x7F && c != '\\' && c != '/';
    });
    if (name.empty() || !printable) return std::nullopt;
    return name;
  }
  if (!dos::is_valid_83(name)) return std::nullopt;
  return name;
}

}  // namespace

std::optional<RawName> detail::raw_name(std::string_view name) {
  if (!dos::is_valid_83(name)) return std::nullopt;
  RawName out;
  out.fill(' ');
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  std::copy(base.begin(), base.end(), out.begin());
  std::copy(ext.begin(), ext.end(), out.begin() + 8);
  if (out[0] == kDeleted) out[0] = 0x05;
  return out;
}

std::optional<std::string> FatDrive::Impl::visible(const uint8_t* e, const std::vector<uint32_t>& ancestors) {
  bool root = ancestors.size() == 1;
  std::optional<std::string> name = shown_name(e, root);
  if (!name || (*name)[0] == '.') return name;
  if (e[dirent_off::attr] & attr::directory) {
    uint32_t c = get16(e + dirent_off::cluster);
    if (!is_data(c) || std::find(ancestors.begin(), ancestors.end(), c) != ancestors.end())
      return std::nullopt;
  }
  return name;
}

Status FatDrive::Impl::lookup(const std::vector<uint32_t>& ancestors, const std::string& name, Found& f) {
  std::vector<Slot> lfn;
  f.exists = false;
  Status s = scan(ancestors.back(), [&](const uint8_t* e, Slot slot) {
    if (e[0] != kDeleted && (e[dirent_off::attr] & kLongName) == kLongName) {
      lfn.push_back(slot);
      return true;
    }
    std::optional<std::string> n = visible(e, ancestors);
    if (n && *n == name && (*n)[0] != '.' && !(e[dirent_off::attr] & attr::volume)) {
      f.exists = true;
      f.slot = slot;
      std::copy_n(e, 32, f.raw.begin());
      f.long_names = lfn;
      return false;
    }
    lfn.clear();
    return true;
  });
  return s;
}

Status FatDrive::Impl::resolve(const Components& p, Found& f) {
  f = Found{};
  f.ancestors = {0};
  if (p.empty()) {
    f.exists = true;
    f.root = true;
    return Status{};
  }
  for (std::size_t k = 0;; ++k) {
    f.dir = f.ancestors.back();
    if (Status s = lookup(f.ancestors, p[k], f); !s.ok()) return s;
    if (k + 1 == p.size()) return Status{};
    if (!f.exists || !f.is_dir()) return fail(Error::path_not_found);
    f.ancestors.push_back(f.cluster());
  }
}

Status FatDrive::Impl::free_slot(uint32_t dir, Slot& out) {
  bool found = false;
  uint32_t last = dir;
  uint32_t count = 0;
  Status s = scan(dir, [&](const uint8_t* e, Slot slot) {
    ++count;
    if (e[0] == kDeleted) {
      out = slot;
      found = true;
      return false;
    }
    return true;
  });
  if (!s.ok()) return s;
  if (found) return Status{};
  // The end mark (or the end of the space): the slot after the last entry.
  const uint32_t per_sector = l.sector_bytes / 32;
  uint32_t index = count;
  if (dir == 0) {
    if (index >= l.root_entries) return fail(Error::access_denied);
    out = Slot{l.root_start + index / per_sector, (index % per_sector) * 32};
    return Status{};
  }
  if (index >= kMaxDirEntries) return fail(Error::access_denied);
  const uint32_t per_cluster = per_sector * l.cluster_sectors;
  uint32_t c = dir;
  for (uint32_t k = 0; k < index / per_cluster; ++k) {
    last = c;
    if (Status t = next(c, c); !t.ok()) return t;
    if (c == 0) break;
  }
  if (c != 0) {
    uint32_t i = index % per_cluster;
    out = Slot{l.cluster_sector(c) + i / per_sector, (i % per_sector) * 32};
    return Status{};
  }
  // Grow: the zeroed cluster goes onto the medium before the chain names it.
  uint32_t nc = alloc();
  if (nc == 0) return fail(Error::access_denied);
  std::vector<uint8_t> zero(l.cluster_bytes(), 0);
  if (Status t = io_write(l.cluster_sector(nc), l.cluster_sectors, zero.data()); !t.ok()) {
    set(nc, 0);
    return t;
  }
  set(last, nc);
  if (Status t = write_fat(); !t.ok()) return t;
  out = Slot{l.cluster_sector(nc), 0};
  return Status{};
}

Status FatDrive::Impl::erase_entry(const Found& f) {
  for (const Slot& s : f.long_names)
    if (Status t = patch(s.sector, [&](uint8_t* b) { b[s.offset] = kDeleted; }); !t.ok())
      return t;
  return patch(f.slot.sector, [&](uint8_t* b) { b[f.slot.offset] = kDeleted; });
}

Status FatDrive::Impl::is_empty_dir(uint32_t dir, bool& empty) {
  empty = true;
  return scan(dir, [&](const uint8_t* e, Slot) {
    if (e[0] == kDeleted || is_dot_name(e, false) || is_dot_name(e, true)) return true;
    empty = false;
    return false;
  });
}

}  // namespace kx::platform::fat
