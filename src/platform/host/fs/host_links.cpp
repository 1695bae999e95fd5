// Links the drive shows but does not follow: reading their target text and
// making one, so that a copy between host drives takes such a link as it
// is, the way cp -a does.
#include "platform/host/fs/host_drive_parts.h"

namespace kx::platform::host::fs {

using dos::Error;

namespace {

// The target text of the link `name` of dirfd; nullopt when it is no link.
std::optional<std::string> read_link(int dirfd, const std::string& name) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = readlinkat(dirfd, name.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    if (buf.size() >= PATH_MAX) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

Result<std::string> HostDrive::link_target(const Components& path) {
  Result<std::string> out;
  Walk w;
  if (Status s = walk(path, w); !s.ok()) {
    out.status = s;
    return out;
  }
  if (path.empty() || !w.exists) {
    out.status = fail(Error::file_not_found);
    return out;
  }
  Fd pd(open_in(w.root.get(), w.parent_rel, O_PATH | O_DIRECTORY));
  struct stat st;
  if (!pd.ok() || fstatat(pd.get(), w.host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
    out.status = fail(Error::file_not_found);
    return out;
  }
  // A link the drive follows is the file or directory it leads to.
  Fd t(open_in(w.root.get(), w.rel, O_PATH));
  struct stat tst;
  if (t.ok() && fstat(t.get(), &tst) == 0 && (S_ISREG(tst.st_mode) || S_ISDIR(tst.st_mode))) {
    out.status = fail(Error::file_not_found);
    return out;
  }
  std::optional<std::string> target = read_link(pd.get(), w.host);
  if (!target) {
    out.status = from_errno(errno, Access::read);
    return out;
  }
  out.value = std::move(*target);
  return out;
}

Status HostDrive::make_link(const Components& path, std::string_view target, uint16_t time, uint16_t date) {
  if (Status s = change_allowed(); !s.ok()) return s;
  if (target.empty() || target.find('\0') != std::string_view::npos) return fail(Error::invalid_function);
  Walk w;
  if (Status s = walk(path, w); !s.ok()) return as_change(s);
  if (path.empty()) return fail(Error::access_denied);
  if (w.parent_loop) return fail(Error::path_not_found);
  Fd pd(open_in(w.root.get(), w.parent_rel, O_PATH | O_DIRECTORY));
  if (!pd.ok()) return fail(Error::path_not_found);
  if (Status s = dir_writable(pd.get()); !s.ok()) return s;
  std::string host = w.host;
  if (w.exists) {
    // What a copy overwrites is what a delete could take: a read-only
    // file refuses, as it does a create.
    if (Status s = file_may_go(pd.get(), w); !s.ok()) return s;
  } else {
    host = new_host_name(*w.parent_table, w.dos);
    if (host.empty()) return fail(Error::access_denied);
  }
  // The link is made under a name of its own first and tested there: it
  // takes the final name only when this drive does not follow it, and then
  // in one rename, so that an old file under that name is replaced whole.
  static std::atomic<unsigned> serial{0};
  const std::string temp = ".kx-link-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
  const std::string target_text(target);
  if (symlinkat(target_text.c_str(), pd.get(), temp.c_str()) != 0) return from_errno(errno, Access::change);
  auto drop = [&](Status s) {
    (void)unlinkat(pd.get(), temp.c_str(), 0);
    return s;
  };
  Fd followed(open_in(w.root.get(), join(w.parent_rel, temp), O_PATH));
  if (followed.ok()) return drop(fail(Error::invalid_function));
  struct timespec ts[2];
  ts[0].tv_sec = 0;
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_sec = static_cast<time_t>(from_dos_time(time, date));
  ts[1].tv_nsec = 0;
  (void)utimensat(pd.get(), temp.c_str(), ts, AT_SYMLINK_NOFOLLOW);
  const unsigned flags = w.exists ? 0u : RENAME_NOREPLACE;
  if (renameat2(pd.get(), temp.c_str(), pd.get(), host.c_str(), flags) != 0) {
    return drop(from_errno(errno, Access::change));
  }
  if (w.exists) {
    session_->dirs.erase(w.parent_key);
  } else {
    note_created(w, host);
  }
  return Status{};
}

}  // namespace kx::platform::host::fs
