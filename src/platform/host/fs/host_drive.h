// A host directory as an MS-DOS drive. Every DOS path is resolved name by
// name through the 8.3 tables of its directories and opened with
// RESOLVE_BENEATH from the drive's root (within a scan, a directory by its
// one name below its parent, never through a link), so nothing reaches
// outside the root; symbolic links are followed only where they stay
// inside it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/drive.h"
#include "platform/host/fs/dos_time.h"
#include "platform/host/fs/dosattrib.h"
#include "platform/host/fs/host_errors.h"
#include "platform/host/fs/host_names.h"

namespace kx::platform::host::fs {

// Identity of a host file or directory.
struct FileKey {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileKey&) const = default;
  bool operator<(const FileKey& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

struct FileKeyHash {
  std::size_t operator()(const FileKey& k) const {
    return std::hash<uint64_t>()(static_cast<uint64_t>(k.ino) * 0x9e3779b97f4a7c15ull ^ static_cast<uint64_t>(k.dev));
  }
};

// State shared by all host drives of one session: the name conversion, the
// memory of long names, the directory tables and the program's own open
// files (sharing modes hold across drives that show the same files).
class HostSession {
 public:
  Cp932 cp932;
  NameMemory names;

  struct CachedDir {
    int64_t mtime_ns = 0, ctime_ns = 0;
    // Built or last changed by us within the time-stamp granularity of a
    // change: a listing reads the directory again; a lookup may use it.
    bool racy = true;
    std::shared_ptr<DirNames> table;
    // Stored DOS bits per table entry, valid while the entry's inode and
    // change time are the same (setting an extended attribute changes it).
    struct XattrMemo {
      ino_t ino = 0;
      int64_t ctime_ns = 0;
      int16_t bits = -1;  // -1 unknown, -2 no value, else the stored bits
    };
    // As far as the entries described so far (memo[i] for entry i).
    std::vector<XattrMemo> memo;
    uint64_t used = 0;  // use tick, for keeping the most recently used tables
  };
  std::unordered_map<FileKey, CachedDir, FileKeyHash> dirs;
  uint64_t dir_tick = 0;
  std::size_t dir_entries = 0;  // names in all tables when they were read
  // Entries whose status was read to describe them, and directories whose
  // names were read, for the tests and benchmarks that hold the drive to
  // the work a listing needs.
  uint64_t entries_described = 0;
  uint64_t directories_read = 0;
  // Opens of a drive's root, and statuses of directories on the way to a
  // path, for the tests that hold a scan to one open of each directory.
  uint64_t root_opens = 0;
  uint64_t path_checks = 0;

  struct OpenRecord {
    const void* drive = nullptr;
    FileId id = 0;
    uint8_t mode = 0;
    bool locked = false;
  };
  std::map<FileKey, std::vector<OpenRecord>> opens;

  // false: files are made under temporary names, as on a file system
  // without unnamed files (O_TMPFILE); for tests of that path.
  bool unnamed_files = true;
  uint64_t temp_count = 0;  // numbers the temporary names
};

class HostDrive : public Drive {
 public:
  // root: an absolute host directory. read_only: every change fails as
  // write-protected.
  HostDrive(std::string root, bool read_only, std::shared_ptr<HostSession> session);
  ~HostDrive() override;

  DriveKind kind() const override { return kind_; }
  Status probe() override;
  Result<std::vector<dos::DirEntry>> list(const Components& dir) override;
  Result<std::unique_ptr<DirSearch>> search(const Components& dir, const SearchSpec& spec) override;
  Result<dos::DirEntry> stat(const Components& path) override;
  Result<FileId> open(const Components& path, uint8_t mode) override;
  Result<FileId> create(const Components& path, uint8_t attributes) override;
  Result<uint32_t> read(FileId id, std::span<uint8_t> out) override;
  Result<uint32_t> write(FileId id, std::span<const uint8_t> data) override;
  Result<uint32_t> seek(FileId id, int64_t offset, int whence) override;
  Result<std::pair<uint16_t, uint16_t>> get_time(FileId id) override;
  Status set_time(FileId id, uint16_t time, uint16_t date) override;
  Status close(FileId id, bool verify) override;
  bool still_names(FileId id, const Components& path) override;
  Result<std::string> link_target(const Components& path) override;
  Status make_link(const Components& path, std::string_view target, uint16_t time, uint16_t date) override;
  std::optional<Fingerprint> fingerprint(FileId id) override;
  bool has_fingerprint(const Components& path, const Fingerprint& f) override;
  Status discard(FileId id, const Components& path) override;
  bool batches() const override { return true; }
  void begin_batch() override;
  std::vector<FileId> flush_batch() override;
  void begin_scan() override;
  void end_scan() override;
  Status remove(const Components& path) override;
  Status rename(const Components& from, const Components& to) override;
  Status mkdir(const Components& path) override;
  Status rmdir(const Components& path) override;
  Status set_attr(const Components& path, uint8_t attributes) override;
  Result<FreeSpace> free_space() override;
  std::optional<HostEntry> host_entry(const Components& path) override;
  std::string host_location() const override { return root_; }
  std::optional<std::string> name_for_host(const Components& dir, const std::string& host) override;

  // ---- for the host machine (children, launcher area, command words) ----
  const std::string& root() const { return root_; }
  bool read_only() const { return read_only_; }
  // The absolute host path of an existing DOS path; nullopt when it does not
  // resolve.
  std::optional<std::string> host_path(const Components& path);
  // The DOS path of a host path given relative to the root ("" the root,
  // "a/b"); nullopt when some component is missing or not a directory.
  std::optional<Components> components_of(std::string_view host_rel);
  // The host name of an entry of a DOS directory.
  std::optional<std::string> host_name(const Components& dir, std::string_view dos_name);
  // Identity of an existing path (links followed inside the drive), so that a
  // scan can tell a directory it has already entered.
  std::optional<FileKey> identity(const Components& path);

 private:
  struct OpenFile;
  struct Walk;
  class Fd;
  class Search;

  Status root_fd(Fd& out);
  // The root for a read: the one a scan holds, else root_fd.
  Status read_root(Fd& out);
  // open below the root: links are followed while they stay inside it.
  int open_in(int root, const std::string& rel, uint64_t flags, uint64_t mode = 0);
  std::optional<std::string> resolve_inside(int root, const std::string& rel);
  // scanned: a walk for a listing, which within a scan may go by the
  // names the scan read (walk_scanned).
  Status walk(const Components& path, Walk& w, bool scanned = false);
  bool walk_scanned(const Components& path, Walk& w);
  // A directory a scan has just listed, below the one listed last on its
  // path: the next walk may go through it.
  void note_scanned(std::size_t depth, const Walk& w, const FileKey& key);
  // The 8.3 table of a directory (from the session cache while the
  // directory is unchanged); keep receives the open directory (an O_RDONLY
  // directory), st its status.
  Status dir_table(int root, const std::string& rel, Fd* keep, std::shared_ptr<const DirNames>& table,
                   FileKey* key, bool listing = false, struct stat* st = nullptr);
  // The cached table of a directory of this status, or null when there is
  // none or it may be out of date.
  std::shared_ptr<const DirNames> cached_table(const struct stat& st, bool listing);
  // After this drive made `host` in the walked directory: the cached table
  // takes the new entry when that changes no other name, else it is dropped.
  void note_created(const Walk& w, const std::string& host);
  // The same for the directory dir_key (open as dirfd), whose table was
  // `table` when the name was chosen; replaced: the name was there before.
  void note_created(const FileKey& dir_key, const DirNames* table, int dirfd, const std::string& host,
                    bool replaced);
  // After this drive removed w's entry from its directory (open as dirfd):
  // the cached table loses the entry when that changes no other name, else
  // it is dropped. w lets go of its table.
  void note_removed(Walk& w, int dirfd);
  std::string new_host_name(const DirNames& dir, const std::string& dos);
  // A directory a scan opened as it described it, for its listing next.
  struct ScanOpened {
    std::string rel;
    FileKey parent;
    int fd = -1;
    struct stat st {};
  };
  // The entry of host name `host` of the directory dirfd; attr FFh when it
  // vanished. dir_rel is that directory's host path below the root. Within
  // a scan, an entry of type `type` DT_DIR may be described by opening it:
  // opened then receives the descriptor and its status (else fd -1).
  dos::DirEntry entry_of(int root, const std::string& dir_rel, int dirfd, const std::string& host,
                         const std::string& dos, HostSession::CachedDir::XattrMemo* memo = nullptr,
                         int64_t now_ns = 0, uint8_t type = 0, ScanOpened* opened = nullptr);
  // A directory opened by entry_of whose listing the scan will ask for.
  void keep_scan_opened(ScanOpened&& o);
  // The one kept for rel, if any: its descriptor into fd, its status into st.
  bool take_scan_opened(const std::string& rel, Fd& fd, struct stat& st);
  void drop_scan_opened();
  // read_xattr(buf, size) reads user.DOSATTRIB of the entry like getxattr.
  template <class ReadXattr>
  uint8_t attributes_of(ReadXattr&& read_xattr, const struct stat& st, const std::string& host,
                        HostSession::CachedDir::XattrMemo* memo = nullptr, int64_t now_ns = 0);
  void stamp(int64_t sec, uint16_t& time, uint16_t& date);
  Status sharing_check(const FileKey& key, uint8_t mode, uint8_t file_attr);
  OpenFile* file(FileId id);
  void reap_closing();
  // The program's record of an open file (and of the file it replaces) goes.
  void forget(FileId id, const OpenFile& f);
  void forget(FileId id, const FileKey& key);
  // Puts a made file under its name; its directory's table learns of it.
  Status place(OpenFile& f);
  // A made file that is not to be kept: its temporary name goes.
  void drop(OpenFile& f);
  // A made file's skipped zeros at its end become its size.
  Status settle(OpenFile& f);
  Result<uint32_t> write_sparse(OpenFile& f, std::span<const uint8_t> data, off_t pos);
  // A large file's write-back thread ends; a range it could not write
  // marks the file's data lost.
  static void end_write_back(OpenFile& f);
  // Makes the batched files durable; the ids of those that are not go to failed.
  void flush_pending(std::vector<FileId>& failed);
  void keep_dir_for_flush(int dirfd);
  void keep_dir_for_flush(int dirfd, const FileKey& key);
  Status change_allowed() const;
  // Whether the existing entry of a walk may be deleted or replaced as a
  // file: no directory (nor a link that shows as one), no read-only file,
  // no file the program holds open. parent_fd: its directory.
  Status file_may_go(int parent_fd, const Walk& w);

  std::string root_;
  std::string root_real_;  // root_ with its links resolved, for absolute links into it
  bool read_only_;
  std::shared_ptr<HostSession> session_;
  DriveKind kind_;
  bool root_was_mount_ = false;  // the root was a mount point when the drive was made
  FileKey root_key_;
  std::map<FileId, std::unique_ptr<OpenFile>> files_;
  FileId next_id_ = 1;
  // Durability in batches: the files closed since begin_batch whose data
  // is still to be made durable (a file that replaces another also still
  // to be put in place), the directories in which names were made (their
  // own O_PATH descriptors), and the files found lost on the way.
  bool batching_ = false;
  std::size_t batch_limit_ = 0;  // files a batch keeps open before it flushes them
  std::vector<std::pair<FileId, std::unique_ptr<OpenFile>>> batch_;
  std::vector<std::pair<FileKey, int>> batch_dirs_;
  std::vector<FileId> batch_failed_;
  // While a scan is open: the root, held open; the directories listed along
  // the scan's path (scan_path_[i] at depth i, the root first); and those
  // opened as they were described, until their listing (kScanOpened at most).
  int scans_ = 0;
  int scan_root_ = -1;
  struct ScanDir {
    std::string rel;
    FileKey key;
  };
  std::vector<ScanDir> scan_path_;
  std::vector<ScanOpened> scan_opened_;
  // Last local-time conversion (many entries share a time stamp).
  int64_t stamp_sec_ = -1;
  uint16_t stamp_time_ = 0, stamp_date_ = 0x21;  // 1980-01-01, right for any time before
};

}  // namespace kx::platform::host::fs
