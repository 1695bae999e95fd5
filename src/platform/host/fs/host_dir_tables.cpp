// The 8.3 tables of host directories, kept by the session while a
// directory is unchanged, and the walk of a DOS path through them.
#include "platform/host/fs/host_drive_parts.h"

namespace kx::platform::host::fs {

using dos::Error;
using dos::ErrorClass;

namespace {

// The session keeps the tables of this many directories, and names in all,
// at most; past either, the less recently used half goes.
constexpr std::size_t kMaxCachedDirs = 4096;
constexpr std::size_t kMaxCachedNames = 65536;

// A file being written under a temporary name is shown by nobody; one
// whose writer has gone (a kx that was killed: nothing holds its lock) is
// removed. It never held anything that was not also elsewhere.
void remove_if_left_over(int dirfd, const char* name) {
  const int fd = openat(dirfd, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  struct stat now;
  // Only when the name still holds the file that was tested.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fcntl(fd, F_OFD_SETLK, &fl) == 0 &&
      fstatat(dirfd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev) {
    (void)unlinkat(dirfd, name, 0);
  }
  ::close(fd);
}

}  // namespace

std::shared_ptr<const DirNames> HostDrive::cached_table(const struct stat& st, bool listing) {
  auto it = session_->dirs.find(FileKey{st.st_dev, st.st_ino});
  if (it == session_->dirs.end() || (it->second.racy && listing) || it->second.mtime_ns != ns_of(st.st_mtim) ||
      it->second.ctime_ns != ns_of(st.st_ctim)) {
    return nullptr;
  }
  it->second.used = ++session_->dir_tick;
  return it->second.table;
}

namespace {
void trim_dir_cache(HostSession& s) {
  if (s.dirs.size() < kMaxCachedDirs && s.dir_entries < kMaxCachedNames) return;
  std::vector<uint64_t> ticks;
  ticks.reserve(s.dirs.size());
  for (const auto& [key, cd] : s.dirs) ticks.push_back(cd.used);
  auto mid = ticks.begin() + static_cast<std::ptrdiff_t>(ticks.size() / 2);
  std::nth_element(ticks.begin(), mid, ticks.end());
  const uint64_t keep_from = *mid;
  s.dir_entries = 0;
  for (auto it = s.dirs.begin(); it != s.dirs.end();) {
    if (it->second.used < keep_from) {
      it = s.dirs.erase(it);
    } else {
      s.dir_entries += it->second.table ? it->second.table->entries().size() : 0;
      ++it;
    }
  }
}
}  // namespace

Status HostDrive::dir_table(int root, const std::string& rel, Fd* keep, std::shared_ptr<const DirNames>& table,
                            FileKey* key, bool listing, struct stat* st_out) {
  Fd fd;
  struct stat st;
  if (take_scan_opened(rel, fd, st)) {
    // Opened by the scan when it described the entry. Its status then can
    // only make a table read now look older than it is (read again later);
    // one kept from before is checked against the status of now.
    if (session_->dirs.count(FileKey{st.st_dev, st.st_ino}) && fstat(fd.get(), &st) != 0) {
      return from_errno(errno, Access::read);
    }
  } else {
    fd.reset(open_in(root, rel, O_RDONLY | O_DIRECTORY));
    if (!fd.ok()) {
      int e = errno;
      if (e == ENOENT || e == ENOTDIR || e == ELOOP || e == EXDEV) return fail(Error::path_not_found);
      return from_errno(e, Access::read);
    }
    if (fstat(fd.get(), &st) != 0) return from_errno(errno, Access::read);
  }
  FileKey k{st.st_dev, st.st_ino};
  if (key) *key = k;
  if (st_out) *st_out = st;
  int64_t mt = ns_of(st.st_mtim), ct = ns_of(st.st_ctim);
  if (auto cached = cached_table(st, listing)) {
    table = std::move(cached);
  } else {
    // getdents64 straight on the descriptor just opened (at offset 0): no
    // duplicate and no DIR stream to set up for one pass.
    ++session_->directories_read;
    // The names go straight into the block that the table keeps.
    DirNames::Builder names;
    alignas(8) char buf[32768];
    for (;;) {
      ssize_t n = getdents64(fd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return from_errno(errno, Access::read);
      if (n == 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* de = reinterpret_cast<const struct dirent64*>(buf + at);
        at += de->d_reclen;
        const char* nm = de->d_name;
        if (nm[0] == '.' && (nm[1] == 0 || (nm[1] == '.' && nm[2] == 0))) continue;
        if (nm[0] == '.' && is_temp_name(nm)) {
          remove_if_left_over(fd.get(), nm);
          continue;
        }
        // Refused only past the most names a table holds.
        if (!names.add(de->d_type, nm)) return fail(Error::insufficient_memory);
      }
    }
    auto built = std::make_shared<DirNames>(names.finish(session_->cp932));
    for (const NameEntry& n : built->entries()) {
      if (n.host != n.dos) session_->names.remember(n.dos, n.host);
    }
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // A change within the same time-stamp tick as this read would leave the
    // stamps as they are; such a table is used once and read again later.
    // Sub-second stamps advance with the kernel's coarse clock (a few ms);
    // whole-second stamps (FAT, some network file systems) by up to 2 s.
    bool whole_seconds = mt % 1'000'000'000 == 0 && ct % 1'000'000'000 == 0;
    int64_t window = whole_seconds ? 2'000'000'000 : 100'000'000;
    bool racy = ns_of(now) - std::max(mt, ct) < window;
    // What was known of the entries' stored bits carries over to the names
    // still there; each memo holds only while its inode and change time do.
    std::vector<HostSession::CachedDir::XattrMemo> memo;
    auto old = session_->dirs.find(k);
    if (old != session_->dirs.end() && old->second.table && !old->second.memo.empty() &&
        old->second.memo.size() <= old->second.table->entries().size()) {
      const auto& was = old->second.table->entries();
      const auto& now_names = built->entries();
      memo.resize(now_names.size());
      for (std::size_t i = 0, j = 0; i < now_names.size() && j < old->second.memo.size();) {
        if (was[j].host < now_names[i].host) {
          ++j;
        } else if (now_names[i].host < was[j].host) {
          ++i;
        } else {
          memo[i++] = old->second.memo[j++];
        }
      }
      std::size_t known = memo.size();
      while (known > 0 && memo[known - 1].bits == -1) --known;
      memo.resize(known);
      memo.shrink_to_fit();
    }
    if (old != session_->dirs.end()) {
      session_->dir_entries -= std::min(session_->dir_entries, old->second.table ? old->second.table->entries().size() : 0);
      session_->dirs.erase(old);
    }
    trim_dir_cache(*session_);
    session_->dir_entries += built->entries().size();
    session_->dirs[k] = HostSession::CachedDir{mt, ct, racy, built, std::move(memo), ++session_->dir_tick};
    table = std::move(built);
  }
  if (keep) *keep = std::move(fd);
  return Status{};
}

// Within a scan, the directories on the way to the next one to list were
// listed just before, along the scan's path: the walk goes by the names read
// there and makes no call at all. It gives up, for the full walk, wherever
// that path does not lead: a name not among those read, a directory on the
// way that is a link or of a type the listing did not tell, a directory met
// again, a table the session no longer holds. The directory listed then is
// the one opened by its one name below its parent when the scan described
// it, or one opened below the root as always: a name that changed meanwhile
// can fail to open or show the directory it held, never lead anywhere else.
bool HostDrive::walk_scanned(const Components& path, Walk& out) {
  if (scan_root_ < 0 || path.empty() || scan_path_.size() < path.size()) return false;
  Walk w;
  std::string rel;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const ScanDir& d = scan_path_[i];
    if (d.rel != rel || std::find(w.chain.begin(), w.chain.end(), d.key) != w.chain.end()) return false;
    auto it = session_->dirs.find(d.key);
    if (it == session_->dirs.end() || !it->second.table) return false;
    const std::optional<NameEntry> e = it->second.table->find_dos(path[i]);
    if (!e || (i + 1 < path.size() && e->type != DT_DIR)) return false;
    it->second.used = ++session_->dir_tick;
    w.chain.push_back(d.key);
    if (e->host != e->dos) session_->names.remember(e->dos, e->host);
    if (i + 1 == path.size()) {
      w.parent_rel = rel;
      w.parent_table = it->second.table;
      w.parent_key = d.key;
      w.dos = path[i];
      w.exists = true;
      w.host = std::string(e->host);
    }
    rel = join(rel, std::string(e->host));
  }
  w.rel = std::move(rel);
  w.root = Fd::borrowed(scan_root_);
  out = std::move(w);
  return true;
}

void HostDrive::note_scanned(std::size_t depth, const Walk& w, const FileKey& key) {
  if (scan_root_ < 0) return;
  if (depth == 0) {
    scan_path_.assign(1, ScanDir{std::string(), key});
  } else if (w.through_link || scan_path_.size() < depth || scan_path_[depth - 1].rel != w.parent_rel ||
             !(scan_path_[depth - 1].key == w.parent_key)) {
    // Only a directory listed from one on the path so far extends it; the
    // path stays a chain of each directory and its parent.
    scan_path_.clear();
  } else {
    scan_path_.resize(depth);
    scan_path_.push_back(ScanDir{w.rel, key});
  }
  // Directories opened below one the scan has left are not listed any more.
  std::erase_if(scan_opened_, [&](const ScanOpened& o) {
    const bool on_path = std::any_of(scan_path_.begin(), scan_path_.end(),
                                     [&](const ScanDir& d) { return d.key == o.parent; });
    if (!on_path) ::close(o.fd);
    return !on_path;
  });
}

void HostDrive::keep_scan_opened(ScanOpened&& o) {
  if (scan_root_ < 0 || scan_opened_.size() >= kScanOpened) {
    ::close(o.fd);
    return;
  }
  // A directory described again (its parent listed twice) keeps the newer.
  for (ScanOpened& was : scan_opened_) {
    if (was.rel != o.rel) continue;
    ::close(was.fd);
    was = std::move(o);
    return;
  }
  scan_opened_.push_back(std::move(o));
}

bool HostDrive::take_scan_opened(const std::string& rel, Fd& fd, struct stat& st) {
  for (auto it = scan_opened_.begin(); it != scan_opened_.end(); ++it) {
    if (it->rel != rel) continue;
    fd.reset(it->fd);
    st = it->st;
    scan_opened_.erase(it);
    return true;
  }
  return false;
}

Status HostDrive::walk(const Components& path, Walk& w, bool scanned) {
  if (scanned && walk_scanned(path, w)) return Status{};
  if (Status s = scanned ? read_root(w.root) : root_fd(w.root); !s.ok()) return s;
  struct stat cur;
  if (fstat(w.root.get(), &cur) != 0) return from_errno(errno, Access::read);
  // While no directory on the way is a link, each one's status is the stat
  // of its entry, by its path below the root (which resolves as the open
  // below the root would), and an unchanged table needs no open at all.
  // Past a link, each directory is opened below the root as the link leads.
  bool plain = true;
  std::string rel;
  for (std::size_t i = 0; i < path.size(); ++i) {
    std::shared_ptr<const DirNames> table;
    FileKey key{cur.st_dev, cur.st_ino};
    Fd dirfd;
    if (plain) table = cached_table(cur, false);
    if (!table) {
      if (Status s = dir_table(w.root.get(), rel, &dirfd, table, &key); !s.ok()) return s;
    }
    // A directory met again on its own path (a link to an ancestor) is
    // shown empty, so that no walk or scan goes round for ever.
    bool loop = std::find(w.chain.begin(), w.chain.end(), key) != w.chain.end();
    w.chain.push_back(key);
    std::optional<NameEntry> e;
    if (!loop) e = table->find_dos(path[i]);
    if (e && e->host != e->dos) session_->names.remember(e->dos, e->host);
    if (i + 1 == path.size()) {
      w.parent_rel = rel;
      w.parent_table = loop ? std::make_shared<DirNames>() : table;
      w.parent_loop = loop;
      w.parent_key = key;
      w.dos = path[i];
      w.exists = e.has_value();
      w.host = e ? std::string(e->host) : std::string();
      w.rel = e ? join(rel, w.host) : std::string();
      return Status{};
    }
    if (!e) return fail(Error::path_not_found);
    std::string next = join(rel, std::string(e->host));
    struct stat lst;
    ++session_->path_checks;
    int r = dirfd.ok() ? fstatat(dirfd.get(), e->host.data(), &lst, AT_SYMLINK_NOFOLLOW)
                       : fstatat(w.root.get(), next.c_str(), &lst, AT_SYMLINK_NOFOLLOW);
    if (r != 0) return fail(Error::path_not_found);
    if (S_ISLNK(lst.st_mode)) {
      w.through_link = true;
      plain = false;
    } else if (!S_ISDIR(lst.st_mode)) {
      return fail(Error::path_not_found);
    } else {
      cur = lst;
    }
    rel = std::move(next);
  }
  // The root itself.
  w.chain.push_back(FileKey{cur.st_dev, cur.st_ino});
  w.exists = true;
  return Status{};
}

void HostDrive::note_created(const Walk& w, const std::string& host) {
  Fd pd(open_in(w.root.get(), w.parent_rel, O_PATH | O_DIRECTORY));
  note_created(w.parent_key, w.parent_table.get(), pd.get(), host, false);
}

void HostDrive::note_created(const FileKey& dir_key, const DirNames* table, int dirfd, const std::string& host,
                             bool replaced) {
  auto it = session_->dirs.find(dir_key);
  if (it == session_->dirs.end()) return;
  HostSession::CachedDir& cd = it->second;
  struct stat st;
  bool ok = cd.table.get() == table && dirfd >= 0 && fstat(dirfd, &st) == 0;
  std::size_t pos = std::string::npos;
  std::string dos;
  if (ok && replaced) {
    // The same name over another inode: the table stands; the stored-bits
    // memo is keyed by inode and lets go of the old one by itself.
    cd.mtime_ns = ns_of(st.st_mtim);
    cd.ctime_ns = ns_of(st.st_ctim);
    cd.racy = true;
    return;
  }
  if (ok) {
    dos = cd.table->name_for_new(session_->cp932, host);
    auto direct = direct_dos_name(session_->cp932, host);
    pos = cd.table->insert_free(host, dos, !direct || *direct != dos);
  }
  if (pos == std::string::npos) {
    session_->dirs.erase(it);
    return;
  }
  if (pos <= cd.memo.size()) {
    cd.memo.insert(cd.memo.begin() + static_cast<std::ptrdiff_t>(pos), HostSession::CachedDir::XattrMemo{});
  }
  if (host != dos) session_->names.remember(dos, host);
  cd.mtime_ns = ns_of(st.st_mtim);
  cd.ctime_ns = ns_of(st.st_ctim);
  cd.racy = true;
}

void HostDrive::note_removed(Walk& w, int dirfd) {
  const DirNames* walked = w.parent_table.get();
  w.parent_table.reset();
  auto it = session_->dirs.find(w.parent_key);
  if (it == session_->dirs.end()) return;
  HostSession::CachedDir& cd = it->second;
  struct stat st;
  std::size_t pos = std::string::npos;
  if (cd.table.get() == walked && dirfd >= 0 && fstat(dirfd, &st) == 0) {
    // A search still going through the table keeps the names it started with.
    if (cd.table.use_count() > 1) cd.table = std::make_shared<DirNames>(*cd.table);
    pos = cd.table->erase_free(session_->cp932, w.host);
  }
  if (pos == std::string::npos) {
    session_->dirs.erase(it);
    return;
  }
  if (pos < cd.memo.size()) cd.memo.erase(cd.memo.begin() + static_cast<std::ptrdiff_t>(pos));
  if (session_->dir_entries > 0) --session_->dir_entries;
  cd.mtime_ns = ns_of(st.st_mtim);
  cd.ctime_ns = ns_of(st.st_ctim);
  cd.racy = true;
}

std::string HostDrive::new_host_name(const DirNames& dir, const std::string& dos) {
  return name_for_created(session_->cp932, session_->names, dir, dos);
}

}  // namespace kx::platform::host::fs
