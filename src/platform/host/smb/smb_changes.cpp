// The changes of the SMB drive to names and attributes: delete, rename,
// make and remove directories, and the DOS attributes (with a time stamp)
// through the server's own DOS attribute support.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/smb/smb_drive_parts.h"

namespace kx::platform::host::smb {

using dos::Error;
using dos::ErrorClass;

Status SmbDrive::change_allowed() const {
  return ctx_->cred.read_only ? Status::crit(0, true, Error::write_protect) : Status{};
}

Status SmbDrive::remove(const Components& path) {
  settle();
  Walk w;
  if (path.empty()) return fail(Error::access_denied);
  if (Status s = walk_to_change(path, w); !s.ok()) return s;
  if (!w.exists) return fail(Error::file_not_found);
  if (Status s = change_allowed(); !s.ok()) return s;
  auto info = w.parent_dir->info.find(w.host);
  if (info != w.parent_dir->info.end() &&
      (info->second.attrs & (dos::attr::directory | dos::attr::read_only))) {
    return fail(Error::access_denied);
  }
  if (is_open(w.path())) return fail(Error::sharing_violation);
  errno = 0;
  if (ctx_->lib->smbc_getFunctionUnlink(ctx_->ctx)(ctx_->ctx, url(w.path()).c_str()) != 0) {
    int e = errno;
    forget(w.parent, false);
    return e == ENOENT ? fail(Error::file_not_found) : errno_status(e, true);
  }
  if (info != w.parent_dir->info.end()) used_changed(info->second.size, 0);
  forget(w.parent, false);
  return Status{};
}

Status SmbDrive::rmdir(const Components& path) {
  settle();
  Walk w;
  if (path.empty()) return fail(Error::access_denied);
  if (Status s = walk_to_change(path, w); !s.ok()) return s;
  if (!w.exists) return fail(Error::path_not_found);
  auto info = w.parent_dir->info.find(w.host);
  if (info != w.parent_dir->info.end() && !(info->second.attrs & dos::attr::directory)) {
    return fail(Error::path_not_found);
  }
  if (Status s = change_allowed(); !s.ok()) return s;
  errno = 0;
  if (ctx_->lib->smbc_getFunctionRmdir(ctx_->ctx)(ctx_->ctx, url(w.path()).c_str()) != 0) {
    int e = errno;
    if (e == ENOENT) return fail(Error::path_not_found);
    return errno_status(e == ENOTDIR ? EACCES : e, true);
  }
  forget(w.parent, false);
  forget(w.path(), true);
  return Status{};
}

Status SmbDrive::mkdir(const Components& path) {
  settle();
  Walk w;
  if (path.empty()) return fail(Error::access_denied);
  if (Status s = walk_to_change(path, w); !s.ok()) return s;
  if (Status s = change_allowed(); !s.ok()) return s;
  if (w.exists) return fail(Error::access_denied);
  std::string host = fs::name_for_created(session_->cp932, session_->names, w.parent_dir->names, w.dos);
  if (host.empty()) return fail(Error::path_not_found);
  std::vector<std::string> hp = w.parent;
  hp.push_back(host);
  errno = 0;
  if (ctx_->lib->smbc_getFunctionMkdir(ctx_->ctx)(ctx_->ctx, url(hp).c_str(), 0755) != 0) {
    int e = errno;
    forget(w.parent, false);
    return errno_status(e, true);
  }
  forget(w.parent, false);
  return Status{};
}

Status SmbDrive::rename(const Components& from, const Components& to) {
  settle();
  if (from.empty() || to.empty()) return fail(Error::access_denied);
  Walk a, b;
  if (Status s = walk(from, a); !s.ok()) return s;
  if (!a.exists) return fail(Error::file_not_found);
  if (Status s = walk(to, b); !s.ok()) return s;
  if (Status s = change_allowed(); !s.ok()) return s;
  if (b.exists) return fail(Error::access_denied);
  auto info = a.parent_dir->info.find(a.host);
  const bool is_dir = info != a.parent_dir->info.end() && (info->second.attrs & dos::attr::directory);
  // A directory is renamed where it stands, never moved (as function 56h).
  if (is_dir && b.parent != a.parent) return fail(Error::access_denied);
  if (is_open(a.path())) return fail(Error::sharing_violation);
  std::string host = fs::name_for_created(session_->cp932, session_->names, b.parent_dir->names, b.dos);
  if (host.empty()) return fail(Error::path_not_found);
  std::vector<std::string> target = b.parent;
  target.push_back(host);
  std::vector<std::string> source = a.path();
  // A directory cannot move into itself.
  if (target.size() > source.size() && std::equal(source.begin(), source.end(), target.begin())) {
    return fail(Error::access_denied);
  }
  SMBCCTX* c = ctx_->ctx;
  errno = 0;
  int r = ctx_->lib->smbc_getFunctionRename(c)(c, url(source).c_str(), c, url(target).c_str());
  int e = errno;
  forget(a.parent, false);
  forget(b.parent, false);
  forget(source, true);
  if (r != 0) return e == ENOENT ? fail(Error::file_not_found) : errno_status(e, true);
  return Status{};
}

Status SmbDrive::set_attr(const Components& path, uint8_t attributes) {
  settle();
  Walk w;
  std::vector<std::string> hp;
  bool is_dir = path.empty();
  if (!path.empty()) {
    if (Status s = walk_to_change(path, w); !s.ok()) return s;
    if (!w.exists) return fail(Error::file_not_found);
    hp = w.path();
    auto info = w.parent_dir->info.find(w.host);
    is_dir = info != w.parent_dir->info.end() && (info->second.attrs & dos::attr::directory);
  }
  if (attributes & (dos::attr::volume | dos::attr::directory)) return fail(Error::access_denied);
  if (Status st = change_allowed(); !st.ok()) return st;
  Status s = set_dos_mode(hp, static_cast<uint8_t>((attributes & kDosBits) | (is_dir ? dos::attr::directory : 0)));
  if (!path.empty()) forget(w.parent, false);
  return s;
}

DosModeSetting dos_mode_setting(uint8_t attributes, std::optional<int64_t> mtime) {
  DosModeSetting out{};
  unsigned v = attributes & (kDosBits | dos::attr::directory);
  // 0 would mean "leave as it is"; a bit without meaning to DOS (not content
  // indexed) stands for "no attributes".
  if (v == 0) v = 0x2000;
  if (mtime) {
    out.name = "system.dos_attr.*";
    std::snprintf(out.value, sizeof out.value, "MODE:0x%x,M_TIME:%lld", v, static_cast<long long>(*mtime));
  } else {
    out.name = "system.dos_attr.mode";
    std::snprintf(out.value, sizeof out.value, "0x%x", v);
  }
  return out;
}

Status SmbDrive::set_dos_mode(const std::vector<std::string>& host_path, uint8_t attributes,
                              std::optional<int64_t> mtime) {
  const DosModeSetting m = dos_mode_setting(attributes, mtime);
  errno = 0;
  if (ctx_->lib->smbc_getFunctionSetxattr(ctx_->ctx)(ctx_->ctx, url(host_path).c_str(), m.name, m.value,
                                                     std::strlen(m.value), 0) != 0) {
    return errno_status(errno, true);
  }
  return Status{};
}

}  // namespace kx::platform::host::smb
