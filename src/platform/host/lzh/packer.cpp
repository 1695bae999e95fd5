#include "platform/host/lzh/packer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "platform/dos_names.h"
#include "platform/host/fs/host_names.h"
#include "platform/host/lzh/header.h"
#include "platform/host/lzh/lh5.h"

namespace kx::platform::host::lzh {

namespace {

using fs::Cp932;
using fs::DirNames;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One thing to store, found by the walk.
struct Item {
  std::vector<std::string> host;    // UTF-8 components below the base
  std::vector<std::string> stored;  // Shift-JIS components as stored
  bool directory = false;
};

std::string joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) {
    if (!s.empty()) s += '\\';
    s += p;
  }
  return s;
}

// Upper-cased outside double-byte characters: the key under which two
// stored paths are the same member.
std::string member_key(const std::vector<std::string>& parts) {
  return dos::upper_sjis(joined(parts));
}

// Host names of a directory (without "." and ".."), sorted; nullopt when it
// cannot be read.
std::optional<std::vector<std::string>> list_dir(int dir_fd) {
  const int dup = ::openat(dir_fd, ".", kDirFlags);
  if (dup < 0) return std::nullopt;
  DIR* d = ::fdopendir(dup);
  if (d == nullptr) {
    ::close(dup);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

class Walker {
 public:
  Walker(int base_fd, PackOptions options, const std::function<void(const PackNote&)>& on_note,
         std::optional<std::pair<dev_t, ino_t>> archive)
      : base_fd_(base_fd), options_(options), on_note_(on_note), archive_(archive) {}

  void add_name(const std::string& rel) {
    std::vector<std::string> comps;
    std::size_t from = 0;
    while (from <= rel.size()) {
      const std::size_t slash = std::min(rel.find('/', from), rel.size());
      comps.push_back(rel.substr(from, slash - from));
      from = slash + 1;
    }
    for (const auto& c : comps) {
      if (c.empty() || c == "." || c == "..") {
        note(PackNote::Kind::not_found, {rel});
        return;
      }
    }
    Fd dir(::openat(base_fd_, ".", kDirFlags));
    std::vector<std::string> host;
    std::vector<std::string> stored;
    for (std::size_t i = 0; i + 1 < comps.size(); ++i) {
      std::optional<DirNames> names;
      stored.push_back(stored_name(dir.get(), comps[i], names));
      Fd next(::openat(dir.get(), comps[i].c_str(), kDirFlags));
      if (!next.ok()) {
        note(errno == ELOOP || errno == ENOTDIR ? PackNote::Kind::link_skipped : PackNote::Kind::not_found,
             stored);
        return;
      }
      host.push_back(comps[i]);
      dir = std::move(next);
    }
    std::optional<DirNames> names;
    visit(dir.get(), host, stored, comps.back(), names, true);
  }

  std::vector<Item> take() { return std::move(items_); }

 private:
  void note(PackNote::Kind kind, const std::vector<std::string>& stored) { on_note_(PackNote{kind, joined(stored)}); }

  // The Shift-JIS form of a host name, or its 8.3 alias in its directory.
  std::string stored_name(int dir_fd, const std::string& host, std::optional<DirNames>& names) {
    if (auto sjis = cp_.from_utf8(host)) return *sjis;
    if (!names) {
      auto listing = list_dir(dir_fd);
      names = DirNames::build(cp_, listing ? *listing : std::vector<std::string>{host});
    }
    if (auto e = names->find_host(host)) return std::string(e->dos);
    return std::string(DirNames::build(cp_, {host}).entries().front().dos);
  }

  void add(Item item) {
    const std::string key = member_key(item.stored);
    if (!seen_.insert(key).second) return;
    items_.push_back(std::move(item));
  }

  void visit(int dir_fd, std::vector<std::string> host, std::vector<std::string> stored, const std::string& name,
             std::optional<DirNames>& names, bool named) {
    struct stat st{};
    const std::string stored_as = stored_name(dir_fd, name, names);
    stored.push_back(stored_as);
    host.push_back(name);
    if (!named && !options_.include_hidden && name[0] == '.') {
      note(PackNote::Kind::hidden_skipped, stored);
      return;
    }
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      note(PackNote::Kind::not_found, stored);
      return;
    }
    const std::vector<std::string> as_stored = options_.keep_paths ? stored : std::vector<std::string>{stored_as};
    if (S_ISLNK(st.st_mode)) {
      note(PackNote::Kind::link_skipped, stored);
    } else if (S_ISREG(st.st_mode)) {
      if (archive_ && st.st_dev == archive_->first && st.st_ino == archive_->second) return;
      add(Item{host, as_stored, false});
    } else if (S_ISDIR(st.st_mode)) {
      if (!options_.recursive) {
        if (options_.keep_paths && named) add(Item{host, as_stored, true});
        return;
      }
      if (options_.keep_paths) add(Item{host, as_stored, true});
      Fd sub(::openat(dir_fd, name.c_str(), kDirFlags));
      auto listing = sub.ok() ? list_dir(sub.get()) : std::nullopt;
      if (!listing) {
        note(PackNote::Kind::unreadable, stored);
        return;
      }
      std::optional<DirNames> sub_names;
      for (const std::string& n : *listing) visit(sub.get(), host, stored, n, sub_names, false);
    } else {
      note(PackNote::Kind::special_skipped, stored);
    }
  }

  int base_fd_;
  PackOptions options_;
  const std::function<void(const PackNote&)>& on_note_;
  std::optional<std::pair<dev_t, ino_t>> archive_;
  Cp932 cp_;
  std::vector<Item> items_;
  std::set<std::string> seen_;
};

// The archive being written: a position and positioned writes.
struct Out {
  int fd;
  uint64_t at = 0;

  bool write(std::span<const uint8_t> data) {
    if (!write_at(at, data)) return false;
    at += data.size();
    return true;
  }
  bool write_at(uint64_t pos, std::span<const uint8_t> data) const {
    while (!data.empty()) {
      const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(pos));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data = data.subspan(static_cast<std::size_t>(n));
      pos += static_cast<uint64_t>(n);
    }
    return true;
  }
  bool cut_back(uint64_t pos) {
    at = pos;
    return ::ftruncate(fd, static_cast<off_t>(pos)) == 0;
  }
};

enum class Stored : uint8_t { ok, skipped, write_failed };

// The file below the base by its components, no link followed.
Fd open_below(int base_fd, const std::vector<std::string>& host, int last_flags) {
  Fd dir(::openat(base_fd, ".", kDirFlags));
  for (std::size_t i = 0; i + 1 < host.size() && dir.ok(); ++i) dir = Fd(::openat(dir.get(), host[i].c_str(), kDirFlags));
  if (!dir.ok()) return Fd();
  return Fd(::openat(dir.get(), host.back().c_str(), last_flags));
}

uint8_t dos_attributes(const struct stat& st, const std::string& host_name) {
  uint8_t a = S_ISDIR(st.st_mode) ? 0x10 : 0x20;
  if ((st.st_mode & S_IWUSR) == 0) a |= 0x01;
  if (!host_name.empty() && host_name[0] == '.') a |= 0x02;
  return a;
}

MemberHeader header_for(const Item& item, const struct stat& st) {
  MemberHeader h;
  if (item.directory) {
    h.method = kMethodDirectory;
    h.directories = item.stored;
  } else {
    h.directories.assign(item.stored.begin(), item.stored.end() - 1);
    h.name = item.stored.back();
  }
  h.mtime = st.st_mtime < 0 ? 0
            : static_cast<uint64_t>(st.st_mtime) > std::numeric_limits<uint32_t>::max()
                ? std::numeric_limits<uint32_t>::max()
                : static_cast<uint32_t>(st.st_mtime);
  h.unix_mode = static_cast<uint16_t>(st.st_mode & 0xFFFF);
  if (st.st_uid <= 0xFFFF && st.st_gid <= 0xFFFF) {
    h.uid_gid = std::array<uint16_t, 2>{static_cast<uint16_t>(st.st_uid), static_cast<uint16_t>(st.st_gid)};
  }
  h.dos_attr = dos_attributes(st, item.host.back());
  return h;
}

class Packer {
 public:
  Packer(int base_fd, Out& out, const std::function<void(const PackNote&)>& on_note)
      : base_fd_(base_fd), out_(out), on_note_(on_note) {}

  Stored store(const Item& item) {
    const int flags = item.directory ? kDirFlags : (O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    Fd in = open_below(base_fd_, item.host, flags);
    struct stat st{};
    if (!in.ok() || ::fstat(in.get(), &st) != 0) return skip(errno == ELOOP ? PackNote::Kind::link_skipped
                                                                           : PackNote::Kind::unreadable, item);
    if (!item.directory && !S_ISREG(st.st_mode)) return skip(PackNote::Kind::special_skipped, item);
    MemberHeader h = header_for(item, st);
    const uint64_t start = out_.at;
    std::vector<uint8_t> bytes = level2_header(h);
    if (!out_.write(bytes)) return Stored::write_failed;
    if (!item.directory) {
      const uint64_t data_at = out_.at;
      const Stored r = store_data(in.get(), h, data_at);
      if (r != Stored::ok) {
        if (!out_.cut_back(start)) return Stored::write_failed;
        return r;
      }
      bytes = level2_header(h);
      if (!out_.write_at(start, bytes)) return Stored::write_failed;
    }
    on_note_(PackNote{PackNote::Kind::packed, joined(item.stored)});
    return Stored::ok;
  }

 private:
  Stored skip(PackNote::Kind kind, const Item& item) {
    on_note_(PackNote{kind, joined(item.stored)});
    return Stored::skipped;
  }

  // Reads the file from its start into the archive, compressed or (with
  // encoder null) as it is; fills in the sizes and the CRC.
  Stored copy_in(int in, MemberHeader& h, Lh5Encoder* encoder) {
    std::vector<uint8_t> chunk(65536);
    uint64_t total = 0;
    uint16_t crc = 0;
    for (;;) {
      const ssize_t n = ::pread(in, chunk.data(), chunk.size(), static_cast<off_t>(total));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        skip_kind_ = PackNote::Kind::unreadable;
        return Stored::skipped;
      }
      if (n == 0) break;
      const std::span<const uint8_t> piece(chunk.data(), static_cast<std::size_t>(n));
      total += piece.size();
      if (total > std::numeric_limits<uint32_t>::max()) {
        skip_kind_ = PackNote::Kind::too_large;
        return Stored::skipped;
      }
      crc = crc16(piece, crc);
      const bool ok = encoder != nullptr ? encoder->write(piece) : out_.write(piece);
      if (!ok) return Stored::write_failed;
    }
    if (encoder != nullptr && !encoder->finish()) return Stored::write_failed;
    h.original_size = static_cast<uint32_t>(total);
    h.crc = crc;
    return Stored::ok;
  }

  Stored store_data(int in, MemberHeader& h, uint64_t data_at) {
    Lh5Encoder encoder([&](std::span<const uint8_t> piece) { return out_.write(piece); });
    h.method = kMethodLh5;
    Stored r = copy_in(in, h, &encoder);
    if (r == Stored::skipped) return reason(h);
    if (r != Stored::ok) return r;
    const uint64_t packed = out_.at - data_at;
    if (packed < h.original_size) {
      h.packed_size = static_cast<uint32_t>(packed);
      return Stored::ok;
    }
    // Compression did not pay (or the file is empty): stored as it is.
    if (!out_.cut_back(data_at)) return Stored::write_failed;
    h.method = kMethodStored;
    r = copy_in(in, h, nullptr);
    if (r == Stored::skipped) return reason(h);
    if (r != Stored::ok) return r;
    h.packed_size = h.original_size;
    return Stored::ok;
  }

  // A read that failed or grew past what the header can hold.
  Stored reason(const MemberHeader& h) {
    std::vector<std::string> parts = h.directories;
    parts.push_back(h.name);
    on_note_(PackNote{skip_kind_, joined(parts)});
    return Stored::skipped;
  }

  int base_fd_;
  Out& out_;
  const std::function<void(const PackNote&)>& on_note_;
  PackNote::Kind skip_kind_ = PackNote::Kind::unreadable;  // why the last copy_in gave up
};

bool copy_range(int from, uint64_t at, uint64_t length, Out& out) {
  std::vector<uint8_t> chunk(65536);
  while (length > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(length, chunk.size()));
    const ssize_t n = ::pread(from, chunk.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (!out.write(std::span<const uint8_t>(chunk.data(), static_cast<std::size_t>(n)))) return false;
    at += static_cast<uint64_t>(n);
    length -= static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

PackError pack(const std::string& archive, const std::string& base_dir, const std::vector<std::string>& names,
               PackOptions options, const std::function<void(const PackNote&)>& on_note) {
  Fd old(::open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!old.ok() && errno != ENOENT) return errno == ELOOP ? PackError::cannot_write : PackError::not_an_archive;
  std::vector<StoredMember> members;
  std::optional<std::pair<dev_t, ino_t>> archive_id;
  mode_t mode = 0;
  if (old.ok()) {
    struct stat st{};
    if (::fstat(old.get(), &st) != 0 || !S_ISREG(st.st_mode)) return PackError::not_an_archive;
    auto read = read_members(old.get());
    if (!read) return PackError::not_an_archive;
    members = std::move(*read);
    archive_id = std::pair{st.st_dev, st.st_ino};
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }

  Fd base(::open(base_dir.c_str(), kDirFlags));
  if (!base.ok()) return PackError::nothing_to_pack;
  Walker walker(base.get(), options, on_note, archive_id);
  for (const auto& n : names) walker.add_name(n);
  const std::vector<Item> items = walker.take();
  if (items.empty()) return PackError::nothing_to_pack;

  const std::size_t slash = archive.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : archive.substr(0, slash));
  const std::string base_name = slash == std::string::npos ? archive : archive.substr(slash + 1);
  std::string temp = dir + "/." + base_name + ".XXXXXX";
  Fd out_fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!out_fd.ok()) return PackError::cannot_write;
  auto fail = [&]() {
    ::unlink(temp.c_str());
    return PackError::cannot_write;
  };

  Out out{out_fd.get()};
  Packer packer(base.get(), out, on_note);
  std::map<std::string, std::size_t> by_key;
  for (std::size_t i = 0; i < items.size(); ++i) by_key.emplace(member_key(items[i].stored), i);
  std::vector<bool> done(items.size(), false);
  std::size_t stored = 0;
  for (const StoredMember& m : members) {
    auto it = by_key.find(member_key(m.path));
    if (it != by_key.end() && !done[it->second]) {
      done[it->second] = true;
      const Stored r = packer.store(items[it->second]);
      if (r == Stored::write_failed) return fail();
      if (r == Stored::ok) {
        ++stored;
        continue;
      }
    }
    if (!copy_range(old.get(), m.offset, m.length, out)) return fail();
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (done[i]) continue;
    const Stored r = packer.store(items[i]);
    if (r == Stored::write_failed) return fail();
    if (r == Stored::ok) ++stored;
  }
  if (stored == 0) {
    ::unlink(temp.c_str());
    return PackError::nothing_to_pack;
  }
  const uint8_t end_mark = 0;
  if (!out.write(std::span<const uint8_t>(&end_mark, 1))) return fail();
  if (::fchmod(out_fd.get(), mode) != 0 || ::fdatasync(out_fd.get()) != 0) return fail();
  if (::rename(temp.c_str(), archive.c_str()) != 0) return fail();
  return PackError::none;
}

}  // namespace kx::platform::host::lzh
