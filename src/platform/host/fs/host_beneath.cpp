// Opening below the drive's root: every path is opened with
// RESOLVE_BENEATH, links into the root itself resolved by name.
#include "platform/host/fs/host_drive_parts.h"

namespace kx::platform::host::fs {

using dos::Error;
using dos::ErrorClass;

// The root, opened afresh for every call, so that a directory that went away
// or a medium that was unmounted answers "not ready" and comes back when it
// is there again; holding it open would also keep the medium busy.
Status HostDrive::root_fd(Fd& out) {
  ++session_->root_opens;
  out.reset(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!out.ok()) return Status::crit(2, false, Error::not_ready);
  if (root_was_mount_) {
    struct statx sx;
    // What shows once a medium is unmounted is the empty mount point of the
    // file system below. A directory mounted onto itself (a read-only bind)
    // leaves itself, which is still the drive.
    if (statx(out.get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && !(sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) &&
        !(FileKey{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino} == root_key_)) {
      out.reset();
      return Status::crit(2, false, Error::not_ready);
    }
  }
  return Status{};
}

Status HostDrive::read_root(Fd& out) {
  if (scan_root_ >= 0) {
    out = Fd::borrowed(scan_root_);
    return Status{};
  }
  return root_fd(out);
}

// A scan holds the root from its start to its end: one open, and one check
// that the medium is there, for all its listings. A root that is not there
// at the start is met by each call as at any other time.
void HostDrive::begin_scan() {
  if (scans_++ > 0) return;
  Fd r;
  if (root_fd(r).ok()) scan_root_ = r.release();
  scan_path_.clear();
}

void HostDrive::end_scan() {
  if (scans_ == 0 || --scans_ > 0) return;
  if (scan_root_ >= 0) ::close(scan_root_);
  scan_root_ = -1;
  scan_path_.clear();
  drop_scan_opened();
}

void HostDrive::drop_scan_opened() {
  for (const ScanOpened& o : scan_opened_) ::close(o.fd);
  scan_opened_.clear();
}

int HostDrive::open_in(int root, const std::string& rel, uint64_t flags, uint64_t mode) {
  int fd = open_beneath(root, rel, flags, mode);
  // Out of descriptors while a scan keeps directories open for their
  // listings: those go (each is opened again when it is listed).
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) && !scan_opened_.empty()) {
    drop_scan_opened();
    fd = open_beneath(root, rel, flags, mode);
  }
  if (fd < 0 && errno == EXDEV) {
    if (auto inside = resolve_inside(root, rel)) {
      fd = open_beneath(root, *inside, flags, mode);
    } else {
      errno = EXDEV;
    }
  }
  return fd;
}

// The kernel's RESOLVE_BENEATH refuses every absolute link; one that points
// into the drive's own root (a link to /home/me/docs on a drive of /home/me)
// is resolved here, name by name, to a path below the root. Anything that
// leads out, or loops, stays refused.
std::optional<std::string> HostDrive::resolve_inside(int root, const std::string& rel) {
  auto split = [](const std::string& p, std::vector<std::string>& todo) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= p.size()) {
      std::size_t j = p.find('/', i);
      if (j == std::string::npos) j = p.size();
      parts.push_back(p.substr(i, j - i));
      i = j + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  };
  std::vector<std::string> todo, done;
  split(rel, todo);
  int links = 0;
  while (!todo.empty()) {
    std::string c = std::move(todo.back());
    todo.pop_back();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (done.empty()) return std::nullopt;
      done.pop_back();
      continue;
    }
    std::string cur;
    for (const auto& d : done) cur = join(cur, d);
    cur = join(cur, c);
    struct stat st;
    if (fstatat(root, cur.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
      done.push_back(std::move(c));  // a real entry, or a name still to be made
      continue;
    }
    if (++links > 40) return std::nullopt;
    char buf[4096];
    ssize_t n = readlinkat(root, cur.c_str(), buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    std::string target(buf, static_cast<std::size_t>(n));
    if (target[0] == '/') {
      std::string rest;
      if (root_real_ == "/") {
        rest = target.substr(1);
      } else if (target == root_real_) {
        rest.clear();
      } else if (target.compare(0, root_real_.size() + 1, root_real_ + "/") == 0) {
        rest = target.substr(root_real_.size() + 1);
      } else {
        return std::nullopt;
      }
      done.clear();
      split(rest, todo);
    } else {
      split(target, todo);
    }
  }
  std::string out;
  for (const auto& d : done) out = join(out, d);
  return out;
}

}  // namespace kx::platform::host::fs
