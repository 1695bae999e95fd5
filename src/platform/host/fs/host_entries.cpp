// The DOS view of host entries: attributes (mode bits and the stored
// DOS bits), time stamps, listings and the status of one path.
#include "platform/host/fs/host_drive_parts.h"

namespace kx::platform::host::fs {

using dos::Error;
using dos::ErrorClass;

void HostDrive::stamp(int64_t sec, uint16_t& time, uint16_t& date) {
  if (sec != stamp_sec_) {
    to_dos_time(sec, stamp_time_, stamp_date_);
    stamp_sec_ = sec;
  }
  time = stamp_time_;
  date = stamp_date_;
}

template <class ReadXattr>
uint8_t HostDrive::attributes_of(ReadXattr&& read_xattr, const struct stat& st, const std::string& host,
                                 HostSession::CachedDir::XattrMemo* memo, int64_t now_ns) {
  uint8_t a = 0;
  bool dir = S_ISDIR(st.st_mode);
  if (dir) a |= dos::attr::directory;
  // A directory's mode says who may add to it, not whether DOS may: its
  // read-only bit is only the stored one (a 555 directory is a plain one).
  if (!dir && !(st.st_mode & S_IWUSR)) a |= dos::attr::read_only;
  if (!host.empty() && host[0] == '.') a |= dos::attr::hidden;
  int64_t ctime_ns = ns_of(st.st_ctim);
  std::optional<uint32_t> v;
  if (memo && memo->bits != -1 && memo->ino == st.st_ino && memo->ctime_ns == ctime_ns) {
    if (memo->bits >= 0) v = static_cast<uint32_t>(memo->bits);
  } else {
    char buf[256];
    ssize_t n = read_xattr(buf, sizeof buf);
    if (n >= 0) v = parse_dosattrib(std::string_view(buf, static_cast<std::size_t>(n)));
    // A change within the change time's tick would not show; such a value
    // is read again next time.
    if (memo && now_ns - ctime_ns >= 100'000'000) {
      memo->ino = st.st_ino;
      memo->ctime_ns = ctime_ns;
      memo->bits = v ? static_cast<int16_t>(*v & 0x3F) : int16_t{-2};
    }
  }
  if (v) {
    a |= static_cast<uint8_t>(*v & (dir ? stored_dir_bits : stored_file_bits));
  } else if (!dir) {
    a |= dos::attr::archive;
  }
  return a;
}

dos::DirEntry HostDrive::entry_of(int root, const std::string& dir_rel, int dirfd, const std::string& host,
                                  const std::string& dos, HostSession::CachedDir::XattrMemo* memo,
                                  int64_t now_ns, uint8_t type, ScanOpened* opened) {
  dos::DirEntry e;
  e.name = dos;
  struct stat st;
  ++session_->entries_described;
  // A scan lists each directory it describes right after: opened here (one
  // name below its parent, never through a link), its status and stored
  // bits come from the descriptor the listing then reads.
  int own_fd = -1;
  if (opened && type == DT_DIR && scan_root_ >= 0 && scan_opened_.size() < kScanOpened) {
    own_fd = openat(dirfd, host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (own_fd >= 0 && (fstat(own_fd, &st) != 0 || !S_ISDIR(st.st_mode))) {
      ::close(own_fd);
      own_fd = -1;
    }
  }
  if (own_fd < 0 && fstatat(dirfd, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    e.attr = 0xFF;  // vanished since the table was read
    return e;
  }
  if (own_fd >= 0) {
    opened->fd = own_fd;
    opened->st = st;
  }
  auto own = [&](char* buf, std::size_t n) {
    if (own_fd >= 0) return fgetxattr(own_fd, kXattr, buf, n);
    return entry_dosattrib(dirfd, host.c_str(), buf, n, [&] { return root_ + "/" + join(dir_rel, host); });
  };
  Fd target;
  std::string xpath;  // where a link's target keeps its attributes
  if (S_ISLNK(st.st_mode)) {
    // A link shows what it points at while that lies inside the drive;
    // otherwise it shows as an empty file of its own.
    target = Fd(open_in(root, join(dir_rel, host), O_PATH));
    struct stat tst;
    if (target.ok() && fstat(target.get(), &tst) == 0 && (S_ISDIR(tst.st_mode) || S_ISREG(tst.st_mode))) {
      xpath = proc_path(target.get());
      st = tst;
      e.attr = attributes_of([&](char* buf, std::size_t n) { return getxattr(xpath.c_str(), kXattr, buf, n); }, st,
                             host);
    } else {
      st.st_size = 0;
      st.st_mode = S_IFREG | (st.st_mode & 07777);
      e.attr = attributes_of(own, st, host, memo, now_ns);
    }
  } else {
    e.attr = attributes_of(own, st, host, memo, now_ns);
  }
  if (!S_ISDIR(st.st_mode)) {
    e.size = st.st_size >= int64_t{0xFFFFFFFF} ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
  }
  stamp(st.st_mtim.tv_sec, e.time, e.date);
  if (!S_ISDIR(st.st_mode)) {
    exact_stamp(
        [&](char* buf, std::size_t n) {
          if (!xpath.empty()) return getxattr(xpath.c_str(), kStampXattr, buf, n);
          return entry_xattr(dirfd, host.c_str(), kStampXattr, buf, n,
                             [&] { return root_ + "/" + join(dir_rel, host); });
        },
        st.st_mtim, e.time, e.date);
  }
  return e;
}

// ---------------------------------------------------------------- listing

Result<std::vector<dos::DirEntry>> HostDrive::list(const Components& dir) {
  // The search that every name and every attribute but the label's passes.
  Result<std::vector<dos::DirEntry>> out;
  auto all = search(dir, SearchSpec{"????????.???", dos::attr::hidden | dos::attr::system | dos::attr::directory, 0});
  out.status = all.status;
  if (!all.ok()) return out;
  while (auto e = all.value->next()) out.value.push_back(std::move(*e));
  return out;
}

// ---------------------------------------------------------------- search

// A search of one directory: its names are the table read at find first;
// each entry is described only when the search reaches it, a batch at a
// time, the directory opened again for each later batch, so that a search
// never finished holds nothing open. Names the pattern refuses, and entries
// whose type already says that the attribute rule refuses them (a file in a
// search for directories, a directory in one without them), cost nothing.
class HostDrive::Search : public DirSearch {
 public:
  Search(HostDrive& d, const SearchSpec& spec) : drive_(d), spec_(spec) {}

  std::optional<dos::DirEntry> next() override {
    if (ready_.empty() && at_ < table_->entries().size()) refill();
    if (ready_.empty()) return std::nullopt;
    dos::DirEntry e = std::move(ready_.front());
    ready_.pop_front();
    return e;
  }

  // The first batch, over the directory that find first has just opened.
  void start(int root, int dirfd, std::string rel, std::shared_ptr<const DirNames> table, FileKey key,
             const struct stat& dst, bool with_dots, bool loop) {
    rel_ = std::move(rel);
    table_ = std::move(table);
    key_ = key;
    if (with_dots) {
      dos::DirEntry dot;
      dot.attr = dos::attr::directory;
      drive_.stamp(dst.st_mtim.tv_sec, dot.time, dot.date);
      for (const char* name : {".", ".."}) {
        dot.name = name;
        if (admits(dot)) ready_.push_back(dot);
      }
    }
    if (loop) at_ = table_->entries().size();
    describe(root, dirfd);
  }

 private:
  // Batches grow from a preview's worth to a few hundred entries: a reader
  // of 40 names describes 48, one of 2,050 opens the directory a dozen times.
  static constexpr std::size_t kFirstBatch = 16, kLastBatch = 256;

  bool admits(const dos::DirEntry& e) const {
    return dos::search_admits(e.attr, spec_.allowed, spec_.required) && dos::match_83(spec_.pattern, e.name);
  }

  // Whether the entry's type alone shows that the rule refuses it.
  bool refused_by_type(uint8_t type) const {
    const bool may_be_dir = type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN;
    if ((spec_.required & dos::attr::directory) && !may_be_dir) return true;
    return type == DT_DIR && !(spec_.allowed & dos::attr::directory);
  }

  void refill() {
    Fd root, dirfd;
    struct stat st;
    if (!drive_.read_root(root).ok()) return end();
    dirfd = Fd(drive_.open_in(root.get(), rel_, O_PATH | O_DIRECTORY));
    // A directory that went away or was replaced ends the search.
    if (!dirfd.ok() || fstat(dirfd.get(), &st) != 0 || !(FileKey{st.st_dev, st.st_ino} == key_)) return end();
    describe(root.get(), dirfd.get());
  }

  void describe(int root, int dirfd) {
    const auto& entries = table_->entries();
    std::vector<HostSession::CachedDir::XattrMemo>* memo = nullptr;
    auto cd = drive_.session_->dirs.find(key_);
    if (cd != drive_.session_->dirs.end() && cd->second.table == table_) {
      memo = &cd->second.memo;
    }
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    while (at_ < entries.size() && ready_.size() < batch_) {
      const std::size_t i = at_++;
      const NameEntry n = entries[i];
      if (refused_by_type(n.type) || !dos::match_83(spec_.pattern, n.dos)) continue;
      if (memo && memo->size() <= i) memo->resize(i + 1);
      ScanOpened opened;
      dos::DirEntry e = drive_.entry_of(root, rel_, dirfd, std::string(n.host), std::string(n.dos),
                                        memo ? &(*memo)[i] : nullptr, ns_of(now), n.type, &opened);
      const bool taken = e.attr != 0xFF && admits(e);
      if (opened.fd >= 0) {
        if (taken) {
          opened.rel = join(rel_, std::string(n.host));
          opened.parent = key_;
          drive_.keep_scan_opened(std::move(opened));
        } else {
          ::close(opened.fd);
        }
      }
      if (taken) ready_.push_back(std::move(e));
    }
    batch_ = std::min(batch_ * 2, kLastBatch);
  }

  void end() { at_ = table_->entries().size(); }

  HostDrive& drive_;
  SearchSpec spec_;
  std::string rel_;
  std::shared_ptr<const DirNames> table_;
  FileKey key_;
  std::size_t at_ = 0;
  std::size_t batch_ = kFirstBatch;
  std::deque<dos::DirEntry> ready_;
};

Result<std::unique_ptr<DirSearch>> HostDrive::search(const Components& dir, const SearchSpec& spec) {
  Result<std::unique_ptr<DirSearch>> out;
  auto found = std::make_unique<Search>(*this, spec);
  if (dos::exact_83(spec.pattern) && spec.pattern != "." && spec.pattern != "..") {
    // One name: looked up in the directory's table (the session's while the
    // directory is unchanged), and only that entry described.
    Components path = dir;
    path.push_back(spec.pattern);
    Walk w;
    if (Status s = walk(path, w); !s.ok()) {
      out.status = s.error == Error::file_not_found ? fail(Error::path_not_found) : s;
      return out;
    }
    auto one = std::make_shared<DirNames>();
    Fd pd;
    if (w.exists) {
      pd = Fd(open_in(w.root.get(), w.parent_rel, O_PATH | O_DIRECTORY));
      if (!pd.ok()) {
        out.status = fail(Error::path_not_found);
        return out;
      }
      auto e = w.parent_table->find_host(w.host);
      (void)one->insert_free(e->host, e->dos, e->alias);
    }
    struct stat none {};
    found->start(w.root.get(), pd.get(), w.parent_rel, std::move(one), w.parent_key, none, false, false);
    out.value = std::move(found);
    return out;
  }
  Walk w;
  if (Status s = walk(dir, w, true); !s.ok()) {
    out.status = s.error == Error::file_not_found ? fail(Error::path_not_found) : s;
    return out;
  }
  if (!w.exists) {
    out.status = fail(Error::path_not_found);
    return out;
  }
  std::shared_ptr<const DirNames> table;
  FileKey key;
  Fd dirfd;
  struct stat dst;
  if (Status s = dir_table(w.root.get(), w.rel, &dirfd, table, &key, true, &dst); !s.ok()) {
    out.status = s;
    return out;
  }
  const bool loop = !dir.empty() && std::find(w.chain.begin(), w.chain.end(), key) != w.chain.end();
  if (!loop) note_scanned(dir.size(), w, key);
  found->start(w.root.get(), dirfd.get(), w.rel, std::move(table), key, dst, !dir.empty(), loop);
  out.value = std::move(found);
  return out;
}

Result<dos::DirEntry> HostDrive::stat(const Components& path) {
  Result<dos::DirEntry> out;
  Walk w;
  if (Status s = walk(path, w); !s.ok()) {
    out.status = s;
    return out;
  }
  if (path.empty()) {
    struct stat st;
    if (fstat(w.root.get(), &st) != 0) {
      out.status = from_errno(errno, Access::read);
      return out;
    }
    out.value.name = "\\";
    out.value.attr = attributes_of(
        [&](char* buf, std::size_t n) { return getxattr(root_.c_str(), kXattr, buf, n); }, st, std::string());
    stamp(st.st_mtim.tv_sec, out.value.time, out.value.date);
    return out;
  }
  if (!w.exists) {
    out.status = fail(Error::file_not_found);
    return out;
  }
  Fd pd(open_in(w.root.get(), w.parent_rel, O_PATH | O_DIRECTORY));
  if (!pd.ok()) {
    out.status = fail(Error::path_not_found);
    return out;
  }
  out.value = entry_of(w.root.get(), w.parent_rel, pd.get(), w.host, std::string(w.parent_table->find_host(w.host)->dos));
  if (out.value.attr == 0xFF) out.status = fail(Error::file_not_found);
  return out;
}

// ---------------------------------------------------------------- stored bits

// Stores hidden, system and archive of `want` (read-only as given, for
// Samba's benefit). A value already there keeps its form and other bits;
// without one, the defaults (archive on files) need no value at all. Without
// extended attributes only the defaults can be had: anything else is access
// denied rather than a change that silently does not happen.
Status store_bits(const XattrTarget& t, bool dir, bool dot_name, uint8_t want) {
  if (dot_name && !(want & dos::attr::hidden)) return fail(Error::access_denied);
  uint8_t hsa = want & (dir ? stored_dir_bits : stored_file_bits);
  uint8_t defaults = static_cast<uint8_t>((dir ? 0 : dos::attr::archive) | (dot_name ? dos::attr::hidden : 0));
  char buf[256];
  ssize_t n = t.get(buf, sizeof buf);
  std::string value;
  if (n >= 0) {
    auto patched = patch_dosattrib(std::string_view(buf, static_cast<std::size_t>(n)), want);
    value = patched ? *patched : format_dosattrib(want | (dir ? dos::attr::directory : 0));
    if (value == std::string(buf, static_cast<std::size_t>(n))) return Status{};
  } else if (errno == ENODATA) {
    if (hsa == defaults) return Status{};
    value = format_dosattrib(want | (dir ? dos::attr::directory : 0));
  } else if (errno == ENOTSUP || errno == EOPNOTSUPP) {
    return hsa == defaults ? Status{} : fail(Error::access_denied);
  } else {
    return from_errno(errno, Access::change);
  }
  if (t.set(value) != 0) {
    if (errno == ENOTSUP || errno == EOPNOTSUPP) return hsa == defaults ? Status{} : fail(Error::access_denied);
    return from_errno(errno, Access::change);
  }
  return Status{};
}

Status dir_writable(int dirfd) {
  struct stat st;
  if (fstat(dirfd, &st) != 0) return from_errno(errno, Access::change);
  return (st.st_mode & S_IWUSR) ? Status{} : fail(Error::access_denied);
}

}  // namespace kx::platform::host::fs
