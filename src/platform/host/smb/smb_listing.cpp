// Names and listings of the SMB drive: the table of each directory the
// server listed (its 8.3 view and what the listing told of each entry),
// walking a DOS path through those tables, listing, stat, free space.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>

#include "platform/host/smb/smb_drive_parts.h"

namespace kx::platform::host::smb {

using dos::Error;
using dos::ErrorClass;

namespace {

// A name not in a directory's table is looked for on the server again (a
// file another client made); for a name about to be made only when the
// table is older than this, so that a run of creates does not list the
// directory once for every file.
constexpr std::chrono::milliseconds kNamesFresh{1000};

// A name the server listed that can be used as a path component: the
// share's separators and the dot names would lead elsewhere in the share.
bool usable_name(std::string_view s) {
  return fs::sane_component(s) && s.find('\\') == std::string_view::npos;
}

}  // namespace

DriveKind SmbDrive::kind() const {
  DriveKind k;
  k.device_byte = 0;
  k.ioctl_attr = 0x1000;  // bit 12: remote
  k.media = 0xF8;
  return k;
}

Status SmbDrive::probe() {
  struct stat st;
  errno = 0;
  if (ctx_->lib->smbc_getFunctionStat(ctx_->ctx)(ctx_->ctx, url({}).c_str(), &st) != 0) {
    int e = errno;
    return connection_errno(e) || e == EINVAL || e == 0 ? Status::crit(2, false, Error::not_ready)
                                                        : errno_status(e, false);
  }
  return Status{};
}

Status SmbDrive::dir(const std::vector<std::string>& host_path, bool fresh, std::shared_ptr<Dir>& out) {
  const std::string key = path_key(host_path);
  if (!fresh) {
    auto it = dirs_.find(key);
    if (it != dirs_.end()) {
      out = it->second;
      return Status{};
    }
  }
  // A listing shows time stamps and attributes: none may be pending.
  settle();
  SMBCCTX* c = ctx_->ctx;
  errno = 0;
  SMBCFILE* dh = ctx_->lib->smbc_getFunctionOpendir(c)(c, url(host_path).c_str());
  if (!dh) {
    int e = errno;
    if (e == ENOENT || e == ENOTDIR) return fail(Error::path_not_found);
    return errno_status(e == 0 ? EIO : e, false);
  }
  auto d = std::make_shared<Dir>();
  std::vector<std::string> names;
  errno = 0;
  auto readdirplus = ctx_->lib->smbc_getFunctionReaddirPlus(c);
  while (const struct libsmb_file_info* fi = readdirplus(c, dh)) {
    if (!fi->name) continue;
    std::string n = fi->name;
    Dir::Info info{fi->attrs, fi->size, static_cast<int64_t>(fi->mtime_ts.tv_sec)};
    if (n == ".") {
      d->self_mtime = info.mtime;
      continue;
    }
    // ".." and names that hold a separator are never offered: no name from
    // the server may lead outside its directory.
    if (!usable_name(n)) continue;
    d->info[n] = info;
    names.push_back(std::move(n));
  }
  ctx_->lib->smbc_getFunctionClosedir(c)(c, dh);
  d->names = fs::DirNames::build(session_->cp932, std::move(names));
  d->read_at = std::chrono::steady_clock::now();
  for (const fs::NameEntry& n : d->names.entries()) {
    if (n.host != n.dos) session_->names.remember(n.dos, n.host);
  }
  dirs_[key] = d;
  out = std::move(d);
  return Status{};
}

void SmbDrive::forget(const std::vector<std::string>& host_path, bool with_subtree) {
  const std::string key = path_key(host_path);
  dirs_.erase(key);
  if (with_subtree) {
    std::string prefix = key + "/";
    for (auto it = dirs_.lower_bound(prefix); it != dirs_.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
      it = dirs_.erase(it);
    }
  }
}

void SmbDrive::note_entry(const std::vector<std::string>& parent, const std::string& host, uint16_t attrs,
                          uint64_t size, int64_t mtime) {
  const Dir::Info info{attrs, size, mtime};
  auto it = dirs_.find(path_key(parent));
  if (it == dirs_.end()) return;
  Dir& d = *it->second;
  if (d.names.find_host(host)) {
    d.info[host] = info;
    return;
  }
  // A new name joins the table only where that changes no other name's
  // alias; otherwise the table is read again when next needed.
  const std::string dos = d.names.name_for_new(session_->cp932, host);
  const auto direct = fs::direct_dos_name(session_->cp932, host);
  if (d.names.insert_free(host, dos, !direct || *direct != dos) == std::string::npos) {
    dirs_.erase(it);
    return;
  }
  if (host != dos) session_->names.remember(dos, host);
  d.info[host] = info;
}

Status SmbDrive::walk_to_change(const Components& path, Walk& w, bool making) {
  Status s = walk(path, w, making);
  return s.critical >= 0 ? Status::crit(s.critical, true, s.error) : s;
}

Status SmbDrive::walk(const Components& path, Walk& w, bool making) {
  w = Walk{};
  std::vector<std::string> host_path;
  for (std::size_t i = 0; i < path.size(); ++i) {
    std::shared_ptr<Dir> d;
    if (Status s = dir(host_path, false, d); !s.ok()) return s;
    std::optional<fs::NameEntry> e = d->names.find_dos(path[i]);
    const bool last = i + 1 == path.size();
    if (!e && (!(last && making) || std::chrono::steady_clock::now() - d->read_at > kNamesFresh)) {
      // Another client may have made it since the names were read.
      if (Status s = dir(host_path, true, d); !s.ok()) return s;
      e = d->names.find_dos(path[i]);
    }
    if (e && e->host != e->dos) session_->names.remember(e->dos, e->host);
    if (i + 1 == path.size()) {
      w.parent = host_path;
      w.parent_dir = d;
      w.dos = path[i];
      w.exists = e.has_value();
      if (e) w.host = std::string(e->host);
      return Status{};
    }
    if (!e) return fail(Error::path_not_found);
    std::string host(e->host);
    auto info = d->info.find(host);
    if (info != d->info.end() && !(info->second.attrs & dos::attr::directory)) return fail(Error::path_not_found);
    host_path.push_back(std::move(host));
  }
  w.exists = true;
  return Status{};
}

dos::DirEntry SmbDrive::entry_of(const std::string& dos, uint16_t dos_attr, bool is_dir, uint64_t size,
                                 int64_t mtime) {
  dos::DirEntry e;
  e.name = dos;
  e.attr = static_cast<uint8_t>(dos_attr & kDosBits);
  if (is_dir) {
    e.attr |= dos::attr::directory;
  } else {
    e.size = size >= 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
  }
  fs::to_dos_time(mtime, e.time, e.date);
  return e;
}

Result<std::vector<dos::DirEntry>> SmbDrive::list(const Components& dir_path) {
  Result<std::vector<dos::DirEntry>> out;
  std::vector<std::string> host_path;
  if (!dir_path.empty()) {
    Walk w;
    if (Status s = walk(dir_path, w); !s.ok()) {
      out.status = s.error == Error::file_not_found ? fail(Error::path_not_found) : s;
      return out;
    }
    if (!w.exists) {
      out.status = fail(Error::path_not_found);
      return out;
    }
    host_path = w.path();
  }
  std::shared_ptr<Dir> d;
  if (Status s = dir(host_path, true, d); !s.ok()) {
    out.status = s;
    return out;
  }
  auto& v = out.value;
  v.reserve(d->names.entries().size() + 2);
  if (!dir_path.empty()) {
    dos::DirEntry dot = entry_of(".", 0, true, 0, d->self_mtime);
    v.push_back(dot);
    dot.name = "..";
    v.push_back(dot);
  }
  for (const fs::NameEntry& n : d->names.entries()) {
    const Dir::Info& i = d->info[std::string(n.host)];
    v.push_back(entry_of(std::string(n.dos), i.attrs, (i.attrs & dos::attr::directory) != 0, i.size, i.mtime));
  }
  return out;
}

Result<dos::DirEntry> SmbDrive::stat(const Components& path) {
  Result<dos::DirEntry> out;
  Walk w;
  if (Status s = walk(path, w); !s.ok()) {
    out.status = s;
    return out;
  }
  if (!path.empty() && !w.exists) {
    out.status = fail(Error::file_not_found);
    return out;
  }
  if (path.empty()) {
    struct stat st;
    Result<uint8_t> a = attributes_of({}, &st);
    if (!a.ok()) {
      out.status = a.status;
      return out;
    }
    out.value = entry_of("\\", dos::attr::directory, true, 0, st.st_mtime);
    return out;
  }
  return fresh_entry(w.path());
}

Result<dos::DirEntry> SmbDrive::fresh_entry(const std::vector<std::string>& host_path) {
  Result<dos::DirEntry> out;
  std::vector<std::string> parent(host_path.begin(), host_path.end() - 1);
  std::shared_ptr<Dir> d;
  if (Status s = dir(parent, true, d); !s.ok()) {
    out.status = s;
    return out;
  }
  std::optional<fs::NameEntry> n = d->names.find_host(host_path.back());
  auto info = d->info.find(host_path.back());
  if (!n || info == d->info.end()) {
    out.status = fail(Error::file_not_found);
    return out;
  }
  out.value = entry_of(std::string(n->dos), info->second.attrs, (info->second.attrs & dos::attr::directory) != 0,
                       info->second.size, info->second.mtime);
  return out;
}

Result<uint8_t> SmbDrive::attributes_of(const std::vector<std::string>& host_path, struct stat* st) {
  Result<uint8_t> out;
  errno = 0;
  if (ctx_->lib->smbc_getFunctionStat(ctx_->ctx)(ctx_->ctx, url(host_path).c_str(), st) != 0) {
    int e = errno;
    out.status = e == ENOENT ? fail(Error::file_not_found) : errno_status(e, false);
    return out;
  }
  // libsmbclient gives the DOS bits in the mode: no owner write bit is
  // read-only, the owner, group and other execute bits archive, system and
  // hidden. Directories have the owner execute bit whatever their bits.
  uint8_t a = 0;
  if (!(st->st_mode & S_IWUSR)) a |= dos::attr::read_only;
  if ((st->st_mode & S_IXUSR) && !S_ISDIR(st->st_mode)) a |= dos::attr::archive;
  if (st->st_mode & S_IXGRP) a |= dos::attr::system;
  if (st->st_mode & S_IXOTH) a |= dos::attr::hidden;
  if (S_ISDIR(st->st_mode)) a |= dos::attr::directory;
  out.value = a;
  return out;
}

Result<FreeSpace> SmbDrive::free_space() {
  Result<FreeSpace> out;
  const auto now = std::chrono::steady_clock::now();
  if (free_ && now - free_at_ < free_fresh_) {
    out.value = *free_;
    return out;
  }
  free_.reset();
  struct statvfs sv;
  errno = 0;
  if (ctx_->lib->smbc_getFunctionStatVFS(ctx_->ctx)(ctx_->ctx, const_cast<char*>(url({}).c_str()), &sv) != 0) {
    out.status = errno_status(errno == 0 ? EIO : errno, false);
    return out;
  }
  uint64_t unit = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
  out.value.total_bytes = static_cast<uint64_t>(sv.f_blocks) * unit;
  out.value.free_bytes = static_cast<uint64_t>(sv.f_bavail) * unit;
  out.value.cluster_bytes = static_cast<uint32_t>(std::clamp<uint64_t>(unit, 512, 32768));
  free_ = out.value;
  free_at_ = now;
  return out;
}

void SmbDrive::used_changed(uint64_t old_size, uint64_t new_size) {
  if (!free_) return;
  // Whole clusters, as the server's file system allocates them.
  const uint64_t c = free_->cluster_bytes;
  const uint64_t was = (old_size + c - 1) / c * c, is = (new_size + c - 1) / c * c;
  if (is > was) {
    free_->free_bytes -= std::min(free_->free_bytes, is - was);
  } else {
    free_->free_bytes = std::min(free_->total_bytes, free_->free_bytes + (was - is));
  }
}

std::optional<std::string> SmbDrive::host_name(const Components& dir_path, std::string_view dos_name) {
  Components p = dir_path;
  p.emplace_back(dos_name);
  Walk w;
  if (!walk(p, w).ok() || !w.exists) return std::nullopt;
  return w.host;
}

std::string SmbDrive::host_location() const { return "//" + share_.server + "/" + share_.share; }

std::optional<std::string> SmbDrive::name_for_host(const Components& dir_path, const std::string& host) {
  if (!fs::sane_component(host)) return std::nullopt;
  std::vector<std::string> host_path;
  if (!dir_path.empty()) {
    Walk w;
    if (!walk(dir_path, w).ok() || !w.exists) return std::nullopt;
    host_path = w.path();
  }
  std::shared_ptr<Dir> d;
  if (!dir(host_path, false, d).ok()) return std::nullopt;
  if (auto e = d->names.find_host(host)) return std::string(e->dos);
  std::string dos = d->names.name_for_new(session_->cp932, host);
  session_->names.remember(dos, host);
  return dos;
}

std::optional<HostEntry> SmbDrive::host_entry(const Components& path) {
  if (path.empty()) return HostEntry{share_.share, host_location()};
  Walk w;
  if (!walk(path, w).ok() || !w.exists) return std::nullopt;
  std::string where = host_location();
  for (const std::string& part : w.path()) where += "/" + part;
  return HostEntry{w.host, where};
}

}  // namespace kx::platform::host::smb
