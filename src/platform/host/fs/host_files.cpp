// The handle calls of the host drive: open, create, read, write, seek,
// time stamps and close. How written files become durable (write-back,
// batches) is host_durable.cpp.
#include "platform/host/fs/host_drive_parts.h"
#include "platform/host/fs/handle_io.h"
#include "platform/sharing.h"

namespace kx::platform::host::fs {

using dos::Error;
using dos::ErrorClass;

Result<FileId> HostDrive::open(const Components& path, uint8_t mode) {
  Result<FileId> out;
  reap_closing();
  uint8_t access = mode & 7;
  if (!sharing::valid_mode(mode)) {
    out.status = fail(Error::invalid_access);
    return out;
  }
  if (access != open_mode::read) {
    if (Status s = change_allowed(); !s.ok()) {
      out.status = s;
      return out;
    }
  }
  Walk w;
  if (Status s = walk(path, w); !s.ok()) {
    out.status = s;
    return out;
  }
  if (!w.exists || path.empty()) {
    out.status = fail(path.empty() ? Error::access_denied : Error::file_not_found);
    return out;
  }
  int flags = access == open_mode::read ? O_RDONLY : access == open_mode::write ? O_WRONLY : O_RDWR;
  Fd fd(open_in(w.root.get(), w.rel, static_cast<uint64_t>(flags | O_NOCTTY | O_NONBLOCK)));
  if (!fd.ok()) {
    int e = errno;
    out.status = e == ENOENT ? fail(Error::file_not_found) : from_errno(e, access == open_mode::read ? Access::read : Access::change);
    return out;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    out.status = fail(Error::access_denied);
    return out;
  }
  // The read-only attribute holds for every user, root included.
  if (access != open_mode::read && !(st.st_mode & S_IWUSR)) {
    out.status = fail(Error::access_denied);
    return out;
  }
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  FileKey key{st.st_dev, st.st_ino};
  const uint8_t file_attr = (st.st_mode & S_IWUSR) ? 0 : dos::attr::read_only;
  if (Status s = sharing_check(key, mode, file_attr); !s.ok()) {
    out.status = s;
    return out;
  }
  auto& recs = session_->opens[key];
  bool own_lock = std::any_of(recs.begin(), recs.end(), [](const HostSession::OpenRecord& r) { return r.locked; });
  bool locked = false;
  if (Status s = take_lock(fd.get(), mode, own_lock, !recs.empty(), locked); !s.ok()) {
    if (recs.empty()) session_->opens.erase(key);
    out.status = s;
    return out;
  }
  FileId id = next_id_++;
  recs.push_back(HostSession::OpenRecord{this, id, mode, locked});
  auto f = std::make_unique<OpenFile>();
  f->fd = fd.release();
  f->mode = mode;
  f->key = key;
  f->size_at_open = st.st_size;
  f->mtime_at_open = ns_of(st.st_mtim);
  files_[id] = std::move(f);
  out.value = id;
  return out;
}

namespace {

// Whether the kernel may link an unnamed file by its descriptor alone
// (AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH on most kernels); without it
// the /proc link of the descriptor does the same for anyone.
std::atomic<bool> g_link_by_fd{true};

int link_unnamed(int fd, int dirfd, const std::string& name) {
  if (g_link_by_fd.load(std::memory_order_relaxed)) {
    if (linkat(fd, "", dirfd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM) return -1;
    g_link_by_fd.store(false, std::memory_order_relaxed);
  }
  return linkat(AT_FDCWD, proc_path(fd).c_str(), dirfd, name.c_str(), AT_SYMLINK_FOLLOW);
}

// An exclusive lock on a temporary file's description: while it is held
// the file's writer is alive, and no listing takes the file for a leftover.
void lock_temp(int fd, short type) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  (void)fcntl(fd, F_OFD_SETLK, &fl);
}

constexpr off_t kHoleBlock = 4096;  // zero runs this long and aligned become holes
constexpr uint8_t kZeroBlock[kHoleBlock] = {};
// A batched file this large starts its write-back at its close.
constexpr off_t kStartWriteBack = off_t{1} << 20;
// A large file's write-back goes in ranges of this size (by its own
// thread, host_durable.cpp).
constexpr uint64_t kWriteBackRange = 8u << 20;

}  // namespace

std::string temp_name(uint64_t n) {
  return ".~kx-" + std::to_string(getpid()) + "-" + std::to_string(n) + ".tmp";
}

bool is_temp_name(std::string_view name) {
  constexpr std::string_view head = ".~kx-", tail = ".tmp";
  if (name.size() < head.size() + tail.size() + 3 || name.substr(0, head.size()) != head ||
      name.substr(name.size() - tail.size()) != tail) {
    return false;
  }
  const std::string_view mid = name.substr(head.size(), name.size() - head.size() - tail.size());
  const std::size_t dash = mid.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == mid.size()) return false;
  return std::all_of(mid.begin(), mid.end(), [](char c) { return c == '-' || (c >= '0' && c <= '9'); }) &&
         mid.find('-', dash + 1) == std::string_view::npos;
}

Result<FileId> HostDrive::create(const Components& path, uint8_t attributes) {
  Result<FileId> out;
  reap_closing();
  if (Status s = change_allowed(); !s.ok()) {
    out.status = s;
    return out;
  }
  Walk w;
  if (Status s = walk(path, w); !s.ok()) {
    out.status = as_change(s);
    return out;
  }
  if (path.empty()) {
    out.status = fail(Error::access_denied);
    return out;
  }
  if (w.parent_loop) {
    out.status = fail(Error::path_not_found);  // it lists empty: nothing is made in it either
    return out;
  }
  auto f = std::make_unique<OpenFile>();
  Fd fd;
  std::string host = w.host;
  struct stat old {};
  if (w.exists) {
    // The file to be replaced. Opened for writing, as a truncation would,
    // so that its read-only bit, other programs' locks and the program's
    // own handles refuse the create as they refused it before.
    Fd was(open_in(w.root.get(), w.rel, O_RDWR | O_NOCTTY | O_NONBLOCK));
    if (!was.ok()) {
      out.status = from_errno(errno, Access::change);
      return out;
    }
    if (fstat(was.get(), &old) != 0 || !S_ISREG(old.st_mode) || !(old.st_mode & S_IWUSR)) {
      out.status = fail(Error::access_denied);
      return out;
    }
    f->old_key = FileKey{old.st_dev, old.st_ino};
    // Replacing a file open through any handle would pull it away from
    // under that handle.
    if (session_->opens.count(f->old_key)) {
      out.status = fail(Error::sharing_violation);
      return out;
    }
    // Another program's handles: a file it holds under a sharing lock (a
    // copy or move of another kx reading it) is not replaced either.
    bool unused = false;
    if (Status s = take_lock(was.get(), open_mode::read_write, false, false, unused); !s.ok()) {
      out.status = s;
      return out;
    }
    // The new file goes where the old one lies: beside it, or where a link
    // of that name leads inside the drive.
    struct stat lst;
    Fd pd(open_in(w.root.get(), w.parent_rel, O_PATH | O_DIRECTORY));
    if (pd.ok() && fstatat(pd.get(), w.host.c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(lst.st_mode)) {
      f->place_dir = std::move(pd);
      f->name = w.host;
      f->place_table = w.parent_table;
      f->place_key = w.parent_key;
    } else {
      char real[PATH_MAX];
      const ssize_t n = readlink(proc_path(was.get()).c_str(), real, sizeof real - 1);
      const std::string target(real, n > 0 ? static_cast<std::size_t>(n) : 0);
      const std::size_t slash = target.rfind('/');
      const std::string prefix = root_real_ == "/" ? "/" : root_real_ + "/";
      if (slash != std::string::npos && target.compare(0, prefix.size(), prefix) == 0 && slash + 1 >= prefix.size()) {
        const std::string dir_rel = slash + 1 > prefix.size() ? target.substr(prefix.size(), slash - prefix.size()) : "";
        f->place_dir = Fd(open_in(w.root.get(), dir_rel, O_PATH | O_DIRECTORY));
        f->name = target.substr(slash + 1);
      }
    }
    struct stat dst;
    if (f->place_dir.ok() && fstat(f->place_dir.get(), &dst) == 0) {
      if (!f->place_table) f->place_key = FileKey{dst.st_dev, dst.st_ino};
      if (dir_writable(f->place_dir.get()).ok()) {
        f->replaces = true;
      }
    }
    if (!f->replaces) {
      // No new entry can be made where it lies (a directory its owner may
      // not write): the file is written over in place, as DOS does.
      f->place_dir.reset();
      f->place_table.reset();
      if (ftruncate(was.get(), 0) != 0) {
        out.status = from_errno(errno, Access::change);
        return out;
      }
      fd = std::move(was);
    }
  } else {
    host = new_host_name(*w.parent_table, w.dos);
    if (host.empty()) {
      out.status = fail(Error::access_denied);
      return out;
    }
    Fd pd(open_in(w.root.get(), w.parent_rel, O_PATH | O_DIRECTORY));
    if (Status s = pd.ok() ? dir_writable(pd.get()) : fail(Error::path_not_found); !s.ok()) {
      out.status = s;
      return out;
    }
    f->place_dir = std::move(pd);
    f->name = host;
    f->place_table = w.parent_table;
    f->place_key = w.parent_key;
  }
  if (f->place_dir.ok()) {
    f->made = true;
    const mode_t mode = f->replaces ? (old.st_mode & 07777) : 0666;
    if (session_->unnamed_files) {
      fd.reset(openat(f->place_dir.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC | O_NOCTTY, mode));
    }
    if (!fd.ok() && (!session_->unnamed_files || errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      for (int tries = 0; tries < 100 && !fd.ok(); ++tries) {
        f->temp = temp_name(++session_->temp_count);
        fd.reset(openat(f->place_dir.get(), f->temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
        if (!fd.ok() && errno != EEXIST) break;
      }
      if (fd.ok()) lock_temp(fd.get(), F_WRLCK);
    }
    if (!fd.ok()) {
      f->temp.clear();
      out.status = from_errno(errno, Access::change);
      return out;
    }
    if (f->replaces) {
      // The old file's owner and mode carry over (the umask took bits
      // away; a change of owner takes the set-id bits).
      if (old.st_uid != geteuid() || old.st_gid != getegid()) (void)fchown(fd.get(), old.st_uid, old.st_gid);
      (void)fchmod(fd.get(), old.st_mode & 07777);
    }
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    drop(*f);
    out.status = fail(Error::access_denied);
    return out;
  }
  // Only the old file's descriptor was opened without blocking; a made
  // file's never was.
  if (!f->made) fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  FileKey key{st.st_dev, st.st_ino};
  uint8_t want = static_cast<uint8_t>((attributes & kDosBits) | dos::attr::archive);
  bool dot = host[0] == '.';
  if (dot) want |= dos::attr::hidden;
  // Hidden or system that cannot be stored leave a plain file; the create
  // itself has succeeded and the data matters more than the bits. A made
  // file is a new inode with no bits stored: the defaults need nothing.
  const uint8_t defaults = static_cast<uint8_t>(dos::attr::archive | (dot ? dos::attr::hidden : 0));
  if (!f->made || (want & stored_file_bits) != defaults) {
    (void)store_bits(XattrTarget{fd.get(), {}}, false, dot, want);
  }
  if ((attributes & dos::attr::read_only) && (st.st_mode & 0222)) {
    fchmod(fd.get(), st.st_mode & 07555);
  }
  FileId id = next_id_++;
  session_->opens[key].push_back(HostSession::OpenRecord{this, id, open_mode::read_write, false});
  if (f->replaces) session_->opens[f->old_key].push_back(HostSession::OpenRecord{this, id, open_mode::read_write, false});
  f->fd = fd.release();
  f->mode = open_mode::read_write;
  f->key = key;
  f->archived = true;
  files_[id] = std::move(f);
  out.value = id;
  return out;
}

Result<uint32_t> HostDrive::read(FileId id, std::span<uint8_t> buf) {
  Result<uint32_t> out;
  OpenFile* f = file(id);
  if (!f) {
    out.status = fail(Error::invalid_handle);
    return out;
  }
  if (Status s = settle(*f); !s.ok()) {
    out.status = s;
    return out;
  }
  const Transfer t = read_fully(buf, [&](uint8_t* p, std::size_t n) { return ::read(f->fd, p, n); });
  if (t.error) {
    out.status = from_errno(t.error, Access::read);
    return out;
  }
  out.value = static_cast<uint32_t>(t.done);
  return out;
}

Result<uint32_t> HostDrive::write(FileId id, std::span<const uint8_t> data) {
  Result<uint32_t> out;
  OpenFile* f = file(id);
  if (!f) {
    out.status = fail(Error::invalid_handle);
    return out;
  }
  if (data.empty()) {
    off_t pos = lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0 || ftruncate(f->fd, pos) != 0) {
      out.status = from_errno(errno, Access::change);
    } else {
      f->disk_size = f->end = pos;
    }
    return out;
  }
  const off_t pos = f->made ? lseek(f->fd, 0, SEEK_CUR) : -1;
  std::size_t done = 0;
  const bool at_end = pos >= 0 && pos >= f->disk_size;
  if (at_end) {
    // Written at the end of a file of the program's own: zeros become holes.
    Result<uint32_t> r = write_sparse(*f, data, pos);
    if (!r.ok()) return r;
    done = r.value;
  } else {
    const Transfer t = write_fully(data, [&](const uint8_t* p, std::size_t n) { return ::write(f->fd, p, n); });
    if (t.error) {
      out.status = from_errno(t.error, Access::change);
      return out;
    }
    done = t.done;
  }
  if (pos >= 0) {
    f->end = std::max<off_t>(f->end, pos + static_cast<off_t>(done));
    if (!at_end) f->disk_size = std::max<off_t>(f->disk_size, pos + static_cast<off_t>(done));
  }
  // Every 8 MiB written goes to the disk while the next are written, so
  // that a large copy with verify on overlaps its writing with the disk
  // instead of waiting for all of it at the close.
  f->unstarted += done;
  if (f->unstarted >= kWriteBackRange) {
    const off_t end = lseek(f->fd, 0, SEEK_CUR);
    const off_t len = static_cast<off_t>(f->unstarted);
    if (end >= len) {
      if (!f->writeback) f->writeback = WriteBack::start(f->fd);
      if (f->writeback) f->writeback->add(end - len, len);
    }
    f->unstarted = 0;
  }
  if (done > 0 && !f->archived) {
    f->archived = true;
    char buf[256];
    ssize_t n = fgetxattr(f->fd, kXattr, buf, sizeof buf);
    if (n >= 0) {
      std::string_view old(buf, static_cast<std::size_t>(n));
      auto v = parse_dosattrib(old);
      if (v && !(*v & dos::attr::archive)) {
        if (auto p = patch_dosattrib(old, *v | dos::attr::archive)) (void)fsetxattr(f->fd, kXattr, p->data(), p->size(), 0);
      }
    }
  }
  out.value = static_cast<uint32_t>(done);
  return out;
}

Result<uint32_t> HostDrive::write_sparse(OpenFile& f, std::span<const uint8_t> data, off_t pos) {
  Result<uint32_t> out;
  const std::size_t n = data.size();
  std::size_t i = 0, done = n;
  off_t written_to = f.disk_size;
  while (i < n) {
    // The next run: aligned zero blocks, or what lies up to the next one.
    auto block_end = [&](std::size_t at) {
      return std::min(n, at + static_cast<std::size_t>(kHoleBlock - (pos + static_cast<off_t>(at)) % kHoleBlock));
    };
    // A block cut by the start or the end of the data counts too: past the
    // end of what is on the medium, a byte not written reads as zero.
    auto zero_block = [&](std::size_t at) {
      return std::memcmp(data.data() + at, kZeroBlock, block_end(at) - at) == 0;
    };
    const bool zeros = zero_block(i);
    std::size_t j = block_end(i);
    while (j < n && zero_block(j) == zeros) j = block_end(j);
    if (zeros) {
      i = j;
      continue;
    }
    const Transfer t = write_fully(data.subspan(i, j - i), [&](const uint8_t* p, std::size_t len) {
      return ::pwrite(f.fd, p, len, pos + static_cast<off_t>(p - data.data()));
    });
    // An error before any byte of the call is the call's error; after
    // some (skipped zeros count), a short count.
    if (t.error && i == 0) {
      out.status = from_errno(t.error, Access::change);
      return out;
    }
    const std::size_t put = i + t.done;
    if (put > i) written_to = std::max<off_t>(written_to, pos + static_cast<off_t>(put));
    if (put < j) {
      done = put;
      break;
    }
    i = j;
  }
  f.disk_size = written_to;
  (void)lseek(f.fd, pos + static_cast<off_t>(done), SEEK_SET);
  out.value = static_cast<uint32_t>(done);
  return out;
}

Status HostDrive::settle(OpenFile& f) {
  if (!f.made || f.end <= f.disk_size) return Status{};
  if (ftruncate(f.fd, f.end) != 0) return from_errno(errno, Access::change);
  f.disk_size = f.end;
  return Status{};
}

Result<uint32_t> HostDrive::seek(FileId id, int64_t offset, int whence) {
  Result<uint32_t> out;
  OpenFile* f = file(id);
  if (!f) {
    out.status = fail(Error::invalid_handle);
    return out;
  }
  if (Status s = settle(*f); !s.ok()) {
    out.status = s;
    return out;
  }
  out = seek_target(whence, offset, whence == 1 ? lseek(f->fd, 0, SEEK_CUR) : 0, [&] {
    Result<int64_t> size;
    struct stat st;
    if (fstat(f->fd, &st) != 0) size.status = from_errno(errno, Access::read);
    else size.value = st.st_size;
    return size;
  });
  if (!out.ok()) return out;
  const uint32_t pos = out.value;
  if (lseek(f->fd, static_cast<off_t>(pos), SEEK_SET) < 0) {
    out.status = from_errno(errno, Access::read);
    return out;
  }
  out.value = pos;
  return out;
}

Result<std::pair<uint16_t, uint16_t>> HostDrive::get_time(FileId id) {
  Result<std::pair<uint16_t, uint16_t>> out;
  OpenFile* f = file(id);
  if (!f) {
    out.status = fail(Error::invalid_handle);
    return out;
  }
  struct stat st;
  if (fstat(f->fd, &st) != 0) {
    out.status = from_errno(errno, Access::read);
    return out;
  }
  stamp(st.st_mtim.tv_sec, out.value.first, out.value.second);
  exact_stamp([&](char* buf, std::size_t n) { return fgetxattr(f->fd, kStampXattr, buf, n); }, st.st_mtim,
              out.value.first, out.value.second);
  return out;
}

Status HostDrive::set_time(FileId id, uint16_t time, uint16_t date) {
  OpenFile* f = file(id);
  if (!f) return fail(Error::invalid_handle);
  if (Status s = change_allowed(); !s.ok()) return s;
  // The size first: setting it later would move the time stamp.
  if (Status s = settle(*f); !s.ok()) return s;
  struct timespec ts[2];
  ts[0].tv_sec = 0;
  ts[0].tv_nsec = UTIME_OMIT;
  const int64_t sec = from_dos_time(time, date);
  ts[1].tv_sec = static_cast<time_t>(sec);
  ts[1].tv_nsec = 0;
  if (futimens(f->fd, ts) != 0) return from_errno(errno, Access::change);
  // A stamp the host time does not give back is kept beside it; one that
  // it does give back needs no record, and an old record must not outlive
  // it. Where nothing can be stored the host time is all there is.
  uint16_t shown_time = 0, shown_date = 0;
  to_dos_time(sec, shown_time, shown_date);
  if (shown_time != time || shown_date != date) {
    const std::string record = stamp_record(time, date, sec);
    (void)fsetxattr(f->fd, kStampXattr, record.data(), record.size(), 0);
    f->stamp_stored = true;
  } else if (!f->made || f->stamp_stored) {
    // (A made file is a new inode: it has a record only from this handle.)
    (void)fremovexattr(f->fd, kStampXattr);
    f->stamp_stored = false;
  }
  return Status{};
}

bool HostDrive::still_names(FileId id, const Components& path) {
  OpenFile* f = file(id);
  if (!f) return false;
  struct stat now;
  if (fstat(f->fd, &now) != 0 || now.st_size != f->size_at_open || ns_of(now.st_mtim) != f->mtime_at_open) {
    return false;
  }
  Walk w;
  if (!walk(path, w).ok() || !w.exists) return false;
  Fd named(open_in(w.root.get(), w.rel, O_PATH));
  struct stat st;
  return named.ok() && fstat(named.get(), &st) == 0 && FileKey{st.st_dev, st.st_ino} == f->key &&
         st.st_size == now.st_size && ns_of(st.st_mtim) == ns_of(now.st_mtim);
}

void HostDrive::forget(FileId id, const FileKey& key) {
  auto o = session_->opens.find(key);
  if (o == session_->opens.end()) return;
  std::erase_if(o->second, [&](const HostSession::OpenRecord& r) { return r.drive == this && r.id == id; });
  if (o->second.empty()) session_->opens.erase(o);
}

void HostDrive::forget(FileId id, const OpenFile& f) {
  forget(id, f.key);
  if (f.replaces) forget(id, f.old_key);
}

void HostDrive::drop(OpenFile& f) {
  if (!f.temp.empty() && f.place_dir.ok()) (void)unlinkat(f.place_dir.get(), f.temp.c_str(), 0);
  f.temp.clear();
  f.made = false;
}

Status HostDrive::place(OpenFile& f) {
  if (!f.made) return Status{};
  const int dir = f.place_dir.get();
  int r = -1;
  if (f.temp.empty() && !f.replaces) {
    r = link_unnamed(f.fd, dir, f.name);
    // Someone made the name meanwhile: it is replaced, as a create would.
    if (r != 0 && errno == EEXIST) f.replaces = true;
  }
  if (r != 0 && f.temp.empty()) {
    // A name is replaced only by a rename; the unnamed file gets a
    // temporary name for it first, under the lock that marks it as live.
    lock_temp(f.fd, F_WRLCK);
    for (int tries = 0; tries < 100; ++tries) {
      f.temp = temp_name(++session_->temp_count);
      r = link_unnamed(f.fd, dir, f.temp);
      if (r == 0 || errno != EEXIST) break;
    }
    if (r != 0) f.temp.clear();
  }
  if (!f.temp.empty()) {
    r = renameat(dir, f.temp.c_str(), dir, f.name.c_str());
    if (r == 0) {
      f.temp.clear();
      lock_temp(f.fd, F_UNLCK);
    }
  }
  if (r != 0) {
    const int e = errno;
    drop(f);
    return from_errno(e, Access::change);
  }
  f.made = false;
  note_created(f.place_key, f.place_table.get(), dir, f.name, f.replaces);
  return Status{};
}

namespace {
Fingerprint fingerprint_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
          static_cast<uint64_t>(ns_of(st.st_mtim))};
}
}  // namespace

std::optional<Fingerprint> HostDrive::fingerprint(FileId id) {
  OpenFile* f = file(id);
  struct stat st;
  if (!f || fstat(f->fd, &st) != 0) return std::nullopt;
  return fingerprint_of(st);
}

bool HostDrive::has_fingerprint(const Components& path, const Fingerprint& fp) {
  Walk w;
  if (!walk(path, w).ok() || !w.exists) return false;
  Fd named(open_in(w.root.get(), w.rel, O_PATH));
  struct stat st;
  return named.ok() && fstat(named.get(), &st) == 0 && fingerprint_of(st) == fp;
}

Status HostDrive::close(FileId id, bool verify) {
  auto it = files_.find(id);
  if (it == files_.end()) return fail(Error::invalid_handle);
  OpenFile& f = *it->second;
  bool lost = false;
  const bool written = (f.mode & 7) != open_mode::read;
  if (Status s = settle(f); !s.ok()) lost = true;
  if (verify && written && batching_ && !f.sync_failed && !lost) {
    // The medium is waited for at flush_batch; its write-back starts now,
    // so that it runs while the next file is copied. A new file takes its
    // name at once; one that replaces another only once it is durable, so
    // that the old file stays whole until then.
    // (A small file's is left to the flush: started one by one, the
    // write-backs cost more than they overlap.) Started after the name is
    // taken, and by a large file's own thread where it has one, so that
    // the close waits for none of it.
    const bool start_write_back = !f.made || f.disk_size >= kStartWriteBack;
    Status placed = f.replaces ? Status{} : place(f);
    if (placed.ok() && start_write_back) {
      if (f.writeback) {
        f.writeback->add(0, 0);  // the rest of the file
      } else {
        (void)sync_file_range(f.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      }
    }
    std::unique_ptr<OpenFile> kept = std::move(it->second);
    files_.erase(it);
    // For the program's handles the file is closed; the file it replaces
    // stays held until it is replaced.
    forget(id, kept->key);
    if (!kept->made && kept->replaces) forget(id, kept->old_key);
    if (!placed.ok()) {
      ::close(kept->fd);
      return Status::fail(Error::write_fault, ErrorClass::media);
    }
    if (!kept->made) keep_dir_for_flush(kept->place_dir.get(), kept->place_key);
    batch_.emplace_back(id, std::move(kept));
    if (batch_.size() >= batch_limit_) flush_pending(batch_failed_);
    return Status{};
  }
  end_write_back(f);
  if (verify && written) {
    // The data must be on the medium before close returns, so that a move
    // never deletes a source whose copy is not durable. After a failed
    // write-back the kernel reports the error once and then forgets it, so
    // a retry cannot make the data good: it ends the handle with a failure.
    if (f.sync_failed) {
      lost = true;
    } else if (!sync_ok(fdatasync(f.fd))) {
      int e = errno;
      if (e == EIO || e == ENOSPC || e == EDQUOT) {
        f.sync_failed = true;
        f.closing = true;
        return Status::crit(10, true, Error::write_fault);
      }
    }
  }
  // A file whose data is lost does not take its name.
  if (lost) drop(f);
  if (Status s = place(f); !s.ok()) lost = true;
  if (verify && written && !lost && f.place_dir.ok()) {
    Fd d(open_dir_of(f.place_dir.get()));
    if (d.ok() && !sync_ok(fsync(d.get()))) lost = true;
  }
  forget(id, f);
  int r = ::close(f.fd);
  int e = errno;
  files_.erase(it);
  if (lost || (r != 0 && (e == EIO || e == ENOSPC || e == EDQUOT))) {
    return Status::fail(Error::write_fault, ErrorClass::media);
  }
  return Status{};
}

Status HostDrive::discard(FileId id, const Components& path) {
  auto it = files_.find(id);
  if (it == files_.end()) return fail(Error::invalid_handle);
  OpenFile& f = *it->second;
  if (!f.made) {
    // Written over in place: there is no old file left to keep.
    (void)close(id, false);
    return remove(path);
  }
  drop(f);
  forget(id, f);
  ::close(f.fd);
  files_.erase(it);
  return Status{};
}


}  // namespace kx::platform::host::fs
