// Sharing among the program's own handles and the locks that hold the
// sharing modes against other programs.
#include "platform/host/fs/host_drive_parts.h"
#include "platform/sharing.h"

namespace kx::platform::host::fs {

using dos::Error;
using dos::ErrorClass;

HostDrive::OpenFile* HostDrive::file(FileId id) {
  auto it = files_.find(id);
  return it == files_.end() || it->second->closing ? nullptr : it->second.get();
}

Status HostDrive::sharing_check(const FileKey& key, uint8_t mode, uint8_t file_attr) {
  auto it = session_->opens.find(key);
  if (it == session_->opens.end()) return Status{};
  for (const auto& r : it->second) {
    if (sharing::conflicts(r.mode, mode, file_attr)) return fail(Error::sharing_violation);
  }
  return Status{};
}

void HostDrive::reap_closing() {
  for (auto it = files_.begin(); it != files_.end();) {
    if (!it->second->closing) {
      ++it;
      continue;
    }
    OpenFile& f = *it->second;
    // Its data did not reach the medium: a made file does not take its name.
    drop(f);
    forget(it->first, f);
    ::close(f.fd);
    it = files_.erase(it);
  }
}

// Outward, a sharing mode that denies something is an open-file-description
// lock on the whole file: shared for a reader, exclusive for a writer. An
// open that denies nothing only checks that no other program's lock denies
// its access.
Status take_lock(int fd, uint8_t mode, bool own_lock_held, bool own_open, bool& locked) {
  uint8_t share = (mode >> 4) & 7;
  uint8_t access = mode & 7;
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = access == open_mode::read ? F_RDLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (share >= 1 && share <= 3) {
    if (own_lock_held) return Status{};
    if (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
      if (errno == EAGAIN || errno == EACCES) return fail(Error::sharing_violation);
      return Status{};  // a file system without locks
    }
    locked = true;
    return Status{};
  }
  if (!own_open && fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) {
    return fail(Error::sharing_violation);
  }
  return Status{};
}

}  // namespace kx::platform::host::fs
