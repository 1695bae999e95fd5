// The handle calls of the host drive: open, create, read, write, seek,
// time stamps and close.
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
  Fd fd;
  std::string host = w.host;
  if (w.exists) {
    fd.reset(open_in(w.root.get(), w.rel, O_RDWR | O_NOCTTY | O_NONBLOCK));
    if (!fd.ok()) {
      out.status = from_errno(errno, Access::change);
      return out;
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
    fd.reset(open_in(w.root.get(), join(w.parent_rel, host), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_NONBLOCK,
                          0666));
    if (!fd.ok()) {
      out.status = from_errno(errno, Access::change);
      return out;
    }
    note_created(w, host);
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    out.status = fail(Error::access_denied);
    return out;
  }
  FileKey key{st.st_dev, st.st_ino};
  if (w.exists) {
    if (!(st.st_mode & S_IWUSR)) {
      out.status = fail(Error::access_denied);
      return out;
    }
    // Truncating a file open through any handle would pull its data away
    // from under that handle.
    if (session_->opens.count(key)) {
      out.status = fail(Error::sharing_violation);
      return out;
    }
    // Another program's handles: a file it holds under a sharing lock (a
    // copy or move of another kx reading it) is not truncated either.
    bool unused = false;
    if (Status s = take_lock(fd.get(), open_mode::read_write, false, false, unused); !s.ok()) {
      out.status = s;
      return out;
    }
    if (ftruncate(fd.get(), 0) != 0) {
      out.status = from_errno(errno, Access::change);
      return out;
    }
  }
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  uint8_t want = static_cast<uint8_t>((attributes & kDosBits) | dos::attr::archive);
  bool dot = host[0] == '.';
  if (dot) want |= dos::attr::hidden;
  // Hidden or system that cannot be stored leave a plain file; the create
  // itself has succeeded and the data matters more than the bits.
  (void)store_bits(XattrTarget{fd.get(), {}}, false, dot, want);
  if ((attributes & dos::attr::read_only) && (st.st_mode & 0222)) {
    fchmod(fd.get(), st.st_mode & 07555);
  }
  auto& recs = session_->opens[key];
  FileId id = next_id_++;
  recs.push_back(HostSession::OpenRecord{this, id, open_mode::read_write, false});
  auto f = std::make_unique<OpenFile>();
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
    if (pos < 0 || ftruncate(f->fd, pos) != 0) out.status = from_errno(errno, Access::change);
    return out;
  }
  const Transfer t = write_fully(data, [&](const uint8_t* p, std::size_t n) { return ::write(f->fd, p, n); });
  if (t.error) {
    out.status = from_errno(t.error, Access::change);
    return out;
  }
  const std::size_t done = t.done;
  // Start write-back of every 8 MiB as it is written, so that a large copy
  // with verify on overlaps its writing with the disk instead of waiting for
  // all of it at fdatasync. It only starts the write; nothing waits here.
  f->unstarted += done;
  if (f->unstarted >= (8u << 20)) {
    const off_t end = lseek(f->fd, 0, SEEK_CUR);
    const off_t len = static_cast<off_t>(f->unstarted);
    if (end >= len) {
      (void)sync_file_range(f->fd, end - len, len, SYNC_FILE_RANGE_WRITE);
      // The range before it is waited for, so that the writer keeps pace
      // with the disk instead of piling up a flush for the close.
      if (f->started_at >= 0) {
        (void)sync_file_range(f->fd, f->started_at, f->started_len,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      }
      f->started_at = end - len;
      f->started_len = len;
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

Result<uint32_t> HostDrive::seek(FileId id, int64_t offset, int whence) {
  Result<uint32_t> out;
  OpenFile* f = file(id);
  if (!f) {
    out.status = fail(Error::invalid_handle);
    return out;
  }
  out = seek_target(whence, offset, lseek(f->fd, 0, SEEK_CUR), [&] {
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
  } else {
    (void)fremovexattr(f->fd, kStampXattr);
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

Status HostDrive::close(FileId id, bool verify) {
  auto it = files_.find(id);
  if (it == files_.end()) return fail(Error::invalid_handle);
  OpenFile& f = *it->second;
  bool lost = false;
  if (verify && (f.mode & 7) != open_mode::read) {
    // The data must be on the medium before close returns, so that a move
    // never deletes a source whose copy is not durable. After a failed
    // write-back the kernel reports the error once and then forgets it, so
    // a retry cannot make the data good: it ends the handle with a failure.
    if (f.sync_failed) {
      lost = true;
    } else if (fdatasync(f.fd) != 0 && errno != EINVAL && errno != EROFS) {
      int e = errno;
      if (e == EIO || e == ENOSPC || e == EDQUOT) {
        f.sync_failed = true;
        f.closing = true;
        return Status::crit(10, true, Error::write_fault);
      }
    }
  }
  auto o = session_->opens.find(f.key);
  if (o != session_->opens.end()) {
    std::erase_if(o->second, [&](const HostSession::OpenRecord& r) { return r.drive == this && r.id == id; });
    if (o->second.empty()) session_->opens.erase(o);
  }
  int r = ::close(f.fd);
  int e = errno;
  files_.erase(it);
  if (lost || (r != 0 && (e == EIO || e == ENOSPC || e == EDQUOT))) {
    return Status::fail(Error::write_fault, ErrorClass::media);
  }
  return Status{};
}

}  // namespace kx::platform::host::fs
