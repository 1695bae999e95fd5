// The host drive's set-up, its medium checks and the calls that change the
// tree: remove, rmdir, mkdir, rename, attributes; free space; the host side.
#include "platform/host/fs/host_drive_parts.h"

namespace kx::platform::host::fs {

using dos::Error;
using dos::ErrorClass;

namespace {

// The process's file mode creation mask, read without setting it (umask
// cannot be asked without changing it for every thread meanwhile).
mode_t process_umask() {
  std::FILE* f = std::fopen("/proc/self/status", "re");
  mode_t mask = 022;
  if (!f) return mask;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    unsigned v = 0;
    if (std::sscanf(line, "Umask: %o", &v) == 1) {
      mask = static_cast<mode_t>(v & 0777);
      break;
    }
  }
  std::fclose(f);
  return mask;
}

// The mode of a file whose read-only attribute is cleared: write for the
// owner, and for group and others where they can read it and the umask would
// give a new file their write bit.
mode_t writable_again(mode_t mode, mode_t umask) {
  const mode_t readers_write = static_cast<mode_t>((mode & (S_IRGRP | S_IROTH)) >> 1);
  return mode | S_IWUSR | (readers_write & ~umask);
}

}  // namespace

HostDrive::HostDrive(std::string root, bool read_only, std::shared_ptr<HostSession> session)
    : root_(std::move(root)), read_only_(read_only), session_(std::move(session)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  char real[PATH_MAX];
  root_real_ = realpath(root_.c_str(), real) ? std::string(real) : root_;
  if (!session_) session_ = std::make_shared<HostSession>();
  kind_.device_byte = 0;
  kind_.ioctl_attr = 0xC800;  // substituted drive
  kind_.media = 0xF8;
  struct statfs sf;
  if (statfs(root_.c_str(), &sf) == 0 && sf.f_type == TMPFS_MAGIC) kind_.ioctl_attr = 0x2000;  // RAM disk
  struct statx sx;
  if (statx(AT_FDCWD, root_.c_str(), 0, STATX_BASIC_STATS, &sx) == 0 &&
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)) {
    root_was_mount_ = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    root_key_ = FileKey{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino};
  }
}

HostDrive::~HostDrive() {
  // Files still batched go where they belong; files still open were never
  // closed, and a made one among them is not kept.
  (void)flush_batch();
  for (auto& [id, f] : files_) {
    drop(*f);
    forget(id, *f);
    ::close(f->fd);
  }
  if (scan_root_ >= 0) ::close(scan_root_);
  drop_scan_opened();
}

Status HostDrive::change_allowed() const {
  return read_only_ ? Status::crit(0, true, Error::write_protect) : Status{};
}

Status HostDrive::probe() {
  Fd r;
  return root_fd(r);
}

// ---------------------------------------------------------------- changes

Status HostDrive::remove(const Components& path) {
  if (Status s = change_allowed(); !s.ok()) return s;
  Walk w;
  if (Status s = walk(path, w); !s.ok()) return as_change(s);
  if (path.empty()) return fail(Error::access_denied);
  if (!w.exists) return fail(Error::file_not_found);
  // Nothing is deleted through a linked directory: a delete of its content
  // would reach the files of the link's target.
  if (w.through_link) return fail(Error::access_denied);
  Fd pd(open_in(w.root.get(), w.parent_rel, O_PATH | O_DIRECTORY));
  if (!pd.ok()) return fail(Error::path_not_found);
  if (Status s = dir_writable(pd.get()); !s.ok()) return s;
  if (Status s = file_may_go(pd.get(), w); !s.ok()) return s;
  // unlinkat never follows the last component: a link goes, its target stays.
  if (unlinkat(pd.get(), w.host.c_str(), 0) != 0) return from_errno(errno, Access::change);
  note_removed(w, pd.get());
  return Status{};
}

Status HostDrive::file_may_go(int parent_fd, const Walk& w) {
  struct stat st;
  if (fstatat(parent_fd, w.host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return from_errno(errno, Access::change);
  if (S_ISDIR(st.st_mode)) return fail(Error::access_denied);
  if (S_ISREG(st.st_mode)) {
    if (!(st.st_mode & S_IWUSR)) return fail(Error::access_denied);
    if (session_->opens.count(FileKey{st.st_dev, st.st_ino})) return fail(Error::sharing_violation);
  }
  if (S_ISLNK(st.st_mode)) {
    // A link that shows as a directory is removed with rmdir, as DOS would.
    Fd t(open_in(w.root.get(), w.rel, O_PATH | O_DIRECTORY));
    if (t.ok()) return fail(Error::access_denied);
  }
  return Status{};
}

Status HostDrive::rmdir(const Components& path) {
  if (Status s = change_allowed(); !s.ok()) return s;
  Walk w;
  if (Status s = walk(path, w); !s.ok()) return s.error == Error::file_not_found ? fail(Error::path_not_found) : as_change(s);
  if (path.empty()) return fail(Error::access_denied);
  if (!w.exists) return fail(Error::path_not_found);
  if (w.through_link) return fail(Error::access_denied);
  Fd pd(open_in(w.root.get(), w.parent_rel, O_PATH | O_DIRECTORY));
  if (!pd.ok()) return fail(Error::path_not_found);
  if (Status s = dir_writable(pd.get()); !s.ok()) return s;
  struct stat st;
  if (fstatat(pd.get(), w.host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return from_errno(errno, Access::change);
  if (S_ISLNK(st.st_mode)) {
    // A link to a directory goes as the link alone, whatever its target holds.
    Fd t(open_in(w.root.get(), w.rel, O_PATH | O_DIRECTORY));
    if (!t.ok()) return fail(Error::path_not_found);
    if (unlinkat(pd.get(), w.host.c_str(), 0) != 0) return from_errno(errno, Access::change);
  } else if (S_ISDIR(st.st_mode)) {
    if (unlinkat(pd.get(), w.host.c_str(), AT_REMOVEDIR) != 0) return from_errno(errno, Access::change);
    session_->dirs.erase(FileKey{st.st_dev, st.st_ino});
  } else {
    return fail(Error::path_not_found);
  }
  note_removed(w, pd.get());
  return Status{};
}

Status HostDrive::mkdir(const Components& path) {
  if (Status s = change_allowed(); !s.ok()) return s;
  Walk w;
  if (Status s = walk(path, w); !s.ok()) return as_change(s);
  if (path.empty() || w.exists) return fail(Error::access_denied);
  if (w.parent_loop) return fail(Error::path_not_found);
  std::string host = new_host_name(*w.parent_table, w.dos);
  if (host.empty()) return fail(Error::access_denied);
  Fd pd(open_in(w.root.get(), w.parent_rel, O_PATH | O_DIRECTORY));
  if (!pd.ok()) return fail(Error::path_not_found);
  if (Status s = dir_writable(pd.get()); !s.ok()) return s;
  if (mkdirat(pd.get(), host.c_str(), 0777) != 0) return from_errno(errno, Access::change);
  if (batching_) keep_dir_for_flush(pd.get());
  note_created(w, host);
  return Status{};
}

Status HostDrive::rename(const Components& from, const Components& to) {
  if (Status s = change_allowed(); !s.ok()) return s;
  Walk a, b;
  if (Status s = walk(from, a); !s.ok()) return as_change(s);
  if (from.empty() || to.empty()) return fail(Error::access_denied);
  if (!a.exists) return fail(Error::file_not_found);
  if (Status s = walk(to, b); !s.ok()) return as_change(s);
  if (b.exists) return fail(Error::access_denied);
  if (b.parent_loop) return fail(Error::path_not_found);
  std::string host = new_host_name(*b.parent_table, b.dos);
  if (host.empty()) return fail(Error::access_denied);
  Fd pa(open_in(a.root.get(), a.parent_rel, O_PATH | O_DIRECTORY));
  Fd pb(open_in(b.root.get(), b.parent_rel, O_PATH | O_DIRECTORY));
  if (!pa.ok() || !pb.ok()) return fail(Error::path_not_found);
  if (Status s = dir_writable(pa.get()); !s.ok()) return s;
  if (Status s = dir_writable(pb.get()); !s.ok()) return s;
  struct stat ast;
  if (fstatat(pa.get(), a.host.c_str(), &ast, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISREG(ast.st_mode) && session_->opens.count(FileKey{ast.st_dev, ast.st_ino})) {
      return fail(Error::sharing_violation);
    }
    // MS-DOS renames a directory only where it stands, never into another.
    if (S_ISDIR(ast.st_mode) && !(a.parent_key == b.parent_key)) return fail(Error::access_denied);
  }
  if (renameat2(pa.get(), a.host.c_str(), pb.get(), host.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EXDEV) return fail(Error::not_same_device);
    return from_errno(errno, Access::change);
  }
  // The tables learn of the move; the target's name was chosen from the
  // table before the source left it, which insert_free checks again.
  const DirNames* target_table = b.parent_table.get();
  b.parent_table.reset();
  note_removed(a, pa.get());
  note_created(b.parent_key, target_table, pb.get(), host, false);
  return Status{};
}

Status HostDrive::set_attr(const Components& path, uint8_t attributes) {
  if (Status s = change_allowed(); !s.ok()) return s;
  if (attributes & (dos::attr::volume | dos::attr::directory)) return fail(Error::access_denied);
  Walk w;
  if (Status s = walk(path, w); !s.ok()) return as_change(s);
  if (path.empty()) return fail(Error::access_denied);
  if (!w.exists) return fail(Error::file_not_found);
  Fd t(open_in(w.root.get(), w.rel, O_PATH));
  if (!t.ok()) return from_errno(errno, Access::change);
  struct stat st;
  if (fstat(t.get(), &st) != 0) return from_errno(errno, Access::change);
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return fail(Error::access_denied);
  std::string p = proc_path(t.get());
  bool dir = S_ISDIR(st.st_mode);
  if (Status s = store_bits(XattrTarget{-1, p}, dir, w.host[0] == '.', attributes); !s.ok()) return s;
  if (dir) return Status{};  // its read-only bit lives in the stored bits alone
  // Read-only clears every write bit; clearing it gives them back as the
  // umask would give them to a new file.
  mode_t m = st.st_mode & 07777;
  mode_t nm = m;
  if (attributes & dos::attr::read_only) {
    nm = m & ~mode_t{0222};
  } else if (!(m & S_IWUSR)) {
    nm = writable_again(m, process_umask());
  }
  if (nm != m && chmod(p.c_str(), nm) != 0) return from_errno(errno, Access::change);
  return Status{};
}

Result<FreeSpace> HostDrive::free_space() {
  Result<FreeSpace> out;
  struct statvfs sv;
  if (!root_was_mount_) {
    // Asked around every file a copy writes: the root by its path, which
    // fails where opening it would.
    if (statvfs(root_.c_str(), &sv) != 0) {
      out.status = Status::crit(2, false, Error::not_ready);
      return out;
    }
  } else {
    Fd r;
    if (Status s = root_fd(r); !s.ok()) {
      out.status = s;
      return out;
    }
    if (fstatvfs(r.get(), &sv) != 0) {
      out.status = from_errno(errno, Access::read);
      return out;
    }
  }
  out.value.total_bytes = uint64_t{sv.f_blocks} * sv.f_frsize;
  out.value.free_bytes = uint64_t{sv.f_bavail} * sv.f_frsize;
  out.value.cluster_bytes = static_cast<uint32_t>(std::min<uint64_t>(sv.f_frsize, 32768));
  return out;
}

// ---------------------------------------------------------------- host side

std::optional<std::string> HostDrive::host_path(const Components& path) {
  Walk w;
  if (!walk(path, w).ok() || !w.exists) return std::nullopt;
  return w.rel.empty() ? root_ : root_ + "/" + w.rel;
}

std::optional<Components> HostDrive::components_of(std::string_view host_rel) {
  Fd root;
  if (!root_fd(root).ok()) return std::nullopt;
  Components out;
  std::string rel;
  std::size_t i = 0;
  while (i <= host_rel.size()) {
    std::size_t j = host_rel.find('/', i);
    if (j == std::string_view::npos) j = host_rel.size();
    std::string part(host_rel.substr(i, j - i));
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    std::shared_ptr<const DirNames> table;
    if (!dir_table(root.get(), rel, nullptr, table, nullptr).ok()) return std::nullopt;
    auto e = table->find_host(part);
    if (!e) return std::nullopt;
    out.emplace_back(e->dos);
    rel = join(rel, part);
  }
  std::shared_ptr<const DirNames> table;
  if (!dir_table(root.get(), rel, nullptr, table, nullptr).ok()) return std::nullopt;
  return out;
}

std::optional<std::string> HostDrive::host_name(const Components& dir, std::string_view dos_name) {
  Components p = dir;
  p.emplace_back(dos_name);
  Walk w;
  if (!walk(p, w).ok() || !w.exists) return std::nullopt;
  return w.host;
}

std::optional<HostEntry> HostDrive::host_entry(const Components& path) {
  Walk w;
  if (!walk(path, w).ok() || !w.exists) return std::nullopt;
  HostEntry e;
  e.path = w.rel.empty() ? root_ : root_ + "/" + w.rel;
  e.name = path.empty() ? root_ : w.host;
  return e;
}

std::optional<std::string> HostDrive::name_for_host(const Components& dir, const std::string& host) {
  if (!sane_component(host)) return std::nullopt;
  Walk w;
  if (!walk(dir, w).ok() || !w.exists) return std::nullopt;
  std::shared_ptr<const DirNames> table;
  if (!dir_table(w.root.get(), w.rel, nullptr, table, nullptr).ok()) return std::nullopt;
  if (auto e = table->find_host(host)) return std::string(e->dos);
  std::string dos = table->name_for_new(session_->cp932, host);
  session_->names.remember(dos, host);
  return dos;
}

std::optional<FileKey> HostDrive::identity(const Components& path) {
  Walk w;
  if (!walk(path, w).ok() || !w.exists) return std::nullopt;
  Fd t(open_in(w.root.get(), w.rel, O_PATH));
  struct stat st;
  if (!t.ok() || fstat(t.get(), &st) != 0) return std::nullopt;
  return FileKey{st.st_dev, st.st_ino};
}

}  // namespace kx::platform::host::fs
