// The handle calls of the SMB drive: open, create, read, write, seek, time
// stamps and close, with the sharing rules among the drive's own handles
// and the reopening of a handle whose connection was lost.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/host/fs/handle_io.h"
#include "platform/host/smb/smb_drive_parts.h"
#include "platform/sharing.h"

namespace kx::platform::host::smb {

using dos::Error;
using dos::ErrorClass;

Status SmbDrive::sharing_check(const std::vector<std::string>& host_path, uint8_t mode, uint8_t file_attr) const {
  for (const auto& [id, f] : files_) {
    if (f->host_path == host_path && sharing::conflicts(f->mode, mode, file_attr)) {
      return fail(Error::sharing_violation);
    }
  }
  return Status{};
}

bool SmbDrive::is_open(const std::vector<std::string>& host_path) const {
  return std::any_of(files_.begin(), files_.end(), [&](const auto& f) { return f.second->host_path == host_path; });
}

SmbDrive::OpenFile* SmbDrive::file(FileId id) {
  auto it = files_.find(id);
  return it == files_.end() ? nullptr : it->second.get();
}

Result<FileId> SmbDrive::open(const Components& path, uint8_t mode) {
  Result<FileId> out;
  Walk w;
  if (path.empty()) {
    out.status = fail(Error::access_denied);
    return out;
  }
  if (Status s = walk(path, w); !s.ok()) {
    out.status = s;
    return out;
  }
  if (!w.exists) {
    out.status = fail(Error::file_not_found);
    return out;
  }
  auto info = w.parent_dir->info.find(w.host);
  if (info != w.parent_dir->info.end() && (info->second.attrs & dos::attr::directory)) {
    out.status = fail(Error::access_denied);
    return out;
  }
  if (!sharing::valid_mode(mode)) {
    out.status = fail(Error::invalid_access);
    return out;
  }
  const int flags = (mode & 7) == open_mode::read ? O_RDONLY : (mode & 7) == open_mode::write ? O_WRONLY : O_RDWR;
  const uint8_t file_attr = info != w.parent_dir->info.end() ? static_cast<uint8_t>(info->second.attrs) : 0;
  if (sharing::writes(mode)) {
    if (Status s = change_allowed(); !s.ok()) {
      out.status = s;
      return out;
    }
    if (file_attr & dos::attr::read_only) {
      out.status = fail(Error::access_denied);
      return out;
    }
  }
  if (Status s = sharing_check(w.path(), mode, file_attr); !s.ok()) {
    out.status = s;
    return out;
  }
  settle(w.path());
  auto f = std::make_unique<OpenFile>();
  f->host_path = w.path();
  f->flags = flags;
  f->mode = mode;
  if (info != w.parent_dir->info.end()) {
    f->known_attrs = static_cast<uint8_t>(info->second.attrs & kDosBits);
    f->size = f->size_at_open = info->second.size;
  }
  errno = 0;
  f->fh = ctx_->lib->smbc_getFunctionOpen(ctx_->ctx)(ctx_->ctx, url(f->host_path).c_str(), flags, 0);
  if (!f->fh) {
    int e = errno;
    out.status = e == ENOENT ? fail(Error::file_not_found) : errno_status(e, false);
    return out;
  }
  out.value = next_id_++;
  files_[out.value] = std::move(f);
  return out;
}

Result<FileId> SmbDrive::create(const Components& path, uint8_t attributes) {
  Result<FileId> out;
  Walk w;
  if (path.empty()) {
    out.status = fail(Error::access_denied);
    return out;
  }
  if (Status s = walk_to_change(path, w, true); !s.ok()) {
    out.status = s;
    return out;
  }
  if (Status s = change_allowed(); !s.ok()) {
    out.status = s;
    return out;
  }
  if (w.exists && is_open(w.path())) {
    out.status = fail(Error::sharing_violation);
    return out;
  }
  if (w.exists) settle(w.path());
  std::string host = w.exists ? w.host : fs::name_for_created(session_->cp932, session_->names,
                                                                 w.parent_dir->names, w.dos);
  if (host.empty()) {
    out.status = fail(Error::path_not_found);
    return out;
  }
  uint64_t old_size = 0;
  bool hidden_or_system = false;
  if (w.exists) {
    auto info = w.parent_dir->info.find(host);
    if (info != w.parent_dir->info.end() &&
        (info->second.attrs & (dos::attr::directory | dos::attr::read_only))) {
      out.status = fail(Error::access_denied);
      return out;
    }
    if (info != w.parent_dir->info.end()) {
      old_size = info->second.size;
      hidden_or_system = (info->second.attrs & (dos::attr::hidden | dos::attr::system)) != 0;
    }
  }
  auto f = std::make_unique<OpenFile>();
  f->host_path = w.parent;
  f->host_path.push_back(host);
  f->flags = O_RDWR;
  f->mode = open_mode::read_write;
  SMBCCTX* c = ctx_->ctx;
  const std::string u = url(f->host_path);
  errno = 0;
  if (hidden_or_system) {
    // The server refuses to overwrite a hidden or system file on open (the
    // Windows rule); DOS replaces it like any other. Opened as it is, then
    // emptied.
    f->fh = ctx_->lib->smbc_getFunctionOpen(c)(c, u.c_str(), O_RDWR, 0);
    if (f->fh && ctx_->lib->smbc_getFunctionFtruncate(c)(c, f->fh, 0) != 0) {
      const int e = errno;
      ctx_->lib->smbc_getFunctionClose(c)(c, f->fh);
      f->fh = nullptr;
      errno = e;
    }
  } else {
    f->fh = ctx_->lib->smbc_getFunctionOpen(c)(c, u.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  }
  if (!f->fh) {
    out.status = errno_status(errno, true);
    return out;
  }
  // A file made through libsmbclient starts without attributes; DOS gives a
  // new file the archive bit. They are set at the close, with the time.
  f->attrs = static_cast<uint8_t>((attributes & kDosBits) | dos::attr::archive);
  note_entry(w.parent, host, *f->attrs, 0, std::time(nullptr));
  used_changed(old_size, 0);
  out.value = next_id_++;
  files_[out.value] = std::move(f);
  return out;
}

SmbDrive::OpenFile* SmbDrive::live_file(FileId id, bool change, Status& why) {
  OpenFile* f = file(id);
  if (!f) {
    why = fail(Error::invalid_handle);
    return nullptr;
  }
  // A handle of a connection that was lost is opened again at its position
  // (the retry of the critical-error popup gets here).
  if (!f->fh && !reopen(*f)) {
    why = Status::crit(2, change, Error::not_ready);
    return nullptr;
  }
  return f;
}

bool SmbDrive::reopen(OpenFile& f) {
  SMBCCTX* c = ctx_->ctx;
  if (f.fh) ctx_->lib->smbc_getFunctionClose(c)(c, f.fh);
  f.fh = ctx_->lib->smbc_getFunctionOpen(c)(c, url(f.host_path).c_str(), f.flags, 0);
  if (!f.fh) return false;
  return ctx_->lib->smbc_getFunctionLseek(c)(c, f.fh, static_cast<off_t>(f.pos), SEEK_SET) >= 0;
}

Result<uint32_t> SmbDrive::read(FileId id, std::span<uint8_t> buf) {
  Result<uint32_t> out;
  OpenFile* f = live_file(id, false, out.status);
  if (!f) return out;
  SMBCCTX* c = ctx_->ctx;
  auto rd = ctx_->lib->smbc_getFunctionRead(c);
  const fs::Transfer t = fs::read_fully(buf, [&](uint8_t* p, std::size_t n) { return rd(c, f->fh, p, n); });
  if (t.error) {
    out.status = handle_fault(*f, t.error, false);
    return out;
  }
  f->pos += t.done;
  out.value = static_cast<uint32_t>(t.done);
  return out;
}

Result<uint32_t> SmbDrive::write(FileId id, std::span<const uint8_t> data) {
  Result<uint32_t> out;
  OpenFile* f = live_file(id, true, out.status);
  if (!f) return out;
  SMBCCTX* c = ctx_->ctx;
  if (data.empty()) {
    if (ctx_->lib->smbc_getFunctionFtruncate(c)(c, f->fh, static_cast<off_t>(f->pos)) != 0) {
      out.status = errno_status(errno, true);
      return out;
    }
    f->size = f->pos;
    f->wrote = true;
    return out;
  }
  auto wr = ctx_->lib->smbc_getFunctionWrite(c);
  const fs::Transfer t = fs::write_fully(data, [&](const uint8_t* p, std::size_t n) { return wr(c, f->fh, p, n); });
  if (t.error) {
    out.status = handle_fault(*f, t.error, true);
    return out;
  }
  f->pos += t.done;
  f->size = std::max(f->size, f->pos);
  f->wrote = f->wrote || t.done > 0;
  out.value = static_cast<uint32_t>(t.done);
  return out;
}

Status SmbDrive::handle_fault(OpenFile& f, int e, bool change) {
  if (!connection_errno(e) && e != EBADF) return errno_status(e, change);
  // The handle went with its connection: the retry of the critical-error
  // popup opens it again at its position.
  ctx_->lib->smbc_getFunctionClose(ctx_->ctx)(ctx_->ctx, f.fh);
  f.fh = nullptr;
  return Status::crit(2, change, Error::not_ready);
}

Result<uint32_t> SmbDrive::seek(FileId id, int64_t offset, int whence) {
  Result<uint32_t> out;
  OpenFile* f = live_file(id, false, out.status);
  if (!f) return out;
  SMBCCTX* c = ctx_->ctx;
  out = fs::seek_target(whence, offset, static_cast<int64_t>(f->pos), [&] {
    Result<int64_t> size;
    struct stat st;
    if (ctx_->lib->smbc_getFunctionFstat(c)(c, f->fh, &st) != 0) size.status = errno_status(errno, false);
    else size.value = st.st_size;
    return size;
  });
  if (!out.ok()) return out;
  const uint32_t pos = out.value;
  if (ctx_->lib->smbc_getFunctionLseek(c)(c, f->fh, static_cast<off_t>(pos), SEEK_SET) < 0) {
    out.status = errno_status(errno, false);
    return out;
  }
  f->pos = pos;
  out.value = pos;
  return out;
}

Result<std::pair<uint16_t, uint16_t>> SmbDrive::get_time(FileId id) {
  Result<std::pair<uint16_t, uint16_t>> out;
  OpenFile* f = file(id);
  if (f && f->mtime) {
    fs::to_dos_time(*f->mtime, out.value.first, out.value.second);
    return out;
  }
  f = live_file(id, false, out.status);
  if (!f) return out;
  SMBCCTX* c = ctx_->ctx;
  struct stat st;
  if (ctx_->lib->smbc_getFunctionFstat(c)(c, f->fh, &st) != 0) {
    out.status = errno_status(errno, false);
    return out;
  }
  fs::to_dos_time(st.st_mtime, out.value.first, out.value.second);
  return out;
}

Status SmbDrive::set_time(FileId id, uint16_t time, uint16_t date) {
  OpenFile* f = file(id);
  if (!f) return fail(Error::invalid_handle);
  // The server stamps the file again at the close of a written handle, so
  // the time is set once the handle is closed.
  f->mtime = fs::from_dos_time(time, date);
  return Status{};
}

Status SmbDrive::close(FileId id, bool) {
  auto it = files_.find(id);
  if (it == files_.end()) return fail(Error::invalid_handle);
  OpenFile& f = *it->second;
  SMBCCTX* c = ctx_->ctx;
  // The server acknowledges the close only once it holds every byte written,
  // so a close that succeeds is as far as verification can reach here.
  if (f.fh) {
    errno = 0;
    if (ctx_->lib->smbc_getFunctionClose(c)(c, f.fh) != 0) {
      int e = errno;
      f.fh = nullptr;
      if (f.wrote && connection_errno(e)) {
        files_.erase(it);
        return Status::fail(Error::write_fault, ErrorClass::media);
      }
    }
    f.fh = nullptr;
  }
  if (f.wrote) used_changed(f.size_at_open, f.size);
  Status st;
  std::optional<uint8_t> attrs = f.attrs;
  if (f.mtime) {
    // The time is set with the attributes (a time alone would clear
    // them): those the file had.
    if (!attrs) attrs = f.known_attrs;
    if (!attrs) {
      Result<dos::DirEntry> a = fresh_entry(f.host_path);
      if (a.ok()) attrs = static_cast<uint8_t>(a.value.attr & kDosBits);
      else st = a.status;
    }
    if (!st.ok()) attrs.reset();
  }
  // Attributes and time in one call, here or (in a batch) by a helper.
  if (attrs && st.ok() && !defer_stamp(id, f.host_path, *attrs, f.mtime)) {
    st = set_dos_mode(f.host_path, *attrs, f.mtime);
  }
  std::vector<std::string> parent(f.host_path.begin(), f.host_path.end() - 1);
  if (st.ok() && attrs && f.mtime) {
    note_entry(parent, f.host_path.back(), *attrs, f.size, *f.mtime);
  } else if (f.wrote || f.mtime || attrs) {
    forget(parent, false);
  }
  files_.erase(it);
  return st.critical >= 0 ? Status::fail(Error::write_fault, ErrorClass::media) : st;
}

}  // namespace kx::platform::host::smb
