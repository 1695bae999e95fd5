// What the files of the host drive share: the descriptor, open-file and
// walk records, opening below the root and reading an entry's stored DOS
// bits. For the host drive's own files only.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/fs/dos_time.h"
#include "platform/host/fs/dosattrib.h"
#include "platform/host/fs/host_drive.h"
#include "platform/host/fs/host_errors.h"

namespace kx::platform::host::fs {

inline constexpr const char* kXattr = "user.DOSATTRIB";
// The DOS bits taken from the stored attributes; a file's read-only bit is
// its owner-write bit instead.
inline constexpr uint8_t stored_file_bits = dos::attr::hidden | dos::attr::system | dos::attr::archive;
inline constexpr uint8_t stored_dir_bits = stored_file_bits | dos::attr::read_only;
// Directories a scan keeps open between describing them and listing them:
// past this many (wide directories), the rest are described by their status
// and opened when listed.
inline constexpr std::size_t kScanOpened = 64;
#ifndef STATX_ATTR_MOUNT_ROOT
inline constexpr uint64_t STATX_ATTR_MOUNT_ROOT = 0x00002000;
#endif

inline int open_beneath(int dirfd, const std::string& rel, uint64_t flags, uint64_t mode = 0) {
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = flags | O_CLOEXEC;
  how.mode = mode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const char* p = rel.empty() ? "." : rel.c_str();
  // EAGAIN: a rename or mount somewhere on the machine ran during a ".."
  // step, and the kernel could not tell that it stayed beneath; asked again.
  constexpr int kRaceTries = 100;
  for (int tries = 0;;) {
    long r = syscall(SYS_openat2, dirfd, p, &how, sizeof how);
    if (r < 0 && (errno == EINTR || (errno == EAGAIN && ++tries < kRaceTries))) continue;
    return static_cast<int>(r);
  }
}

inline std::string join(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

inline std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }
// The directory a descriptor (O_PATH ones too) holds, opened for reading:
// what fsync of it needs.
inline int open_dir_of(int fd) { return ::open(proc_path(fd).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }
// A flush's result: done, or not a thing this file (system) can do.
inline bool sync_ok(int r) { return r == 0 || errno == EINVAL || errno == EROFS; }

// getxattrat (Linux 6.13) reads an entry's attribute relative to its
// directory, without resolving the whole path again for every entry.
// Kernels and sandboxes without it answer ENOSYS (or EPERM from a seccomp
// filter); from then on the path form is used.
#if defined(SYS_getxattrat)
inline constexpr long kSysGetxattrat = SYS_getxattrat;
#elif defined(__x86_64__) || defined(__aarch64__) || defined(__riscv) || defined(__i386__) || defined(__arm__)
inline constexpr long kSysGetxattrat = 464;
#else
inline constexpr long kSysGetxattrat = -1;
#endif
inline std::atomic<bool> g_have_getxattrat{kSysGetxattrat >= 0};

struct XattrArgs {  // struct xattr_args
  uint64_t value;
  uint32_t size;
  uint32_t flags;
};

// The extended attribute `xattr` of the entry `name` of dirfd, the entry
// itself (a link is not followed); path() gives the entry's absolute path
// for the fallback.
template <class Path>
ssize_t entry_xattr(int dirfd, const char* name, const char* xattr, char* buf, std::size_t size, Path&& path) {
  if (g_have_getxattrat.load(std::memory_order_relaxed)) {
    XattrArgs args{reinterpret_cast<uintptr_t>(buf), static_cast<uint32_t>(size), 0};
    long n = syscall(kSysGetxattrat, dirfd, name, AT_SYMLINK_NOFOLLOW, xattr, &args, sizeof args);
    if (n >= 0) return static_cast<ssize_t>(n);
    if (errno != ENOSYS && errno != EPERM) return -1;
    g_have_getxattrat.store(false, std::memory_order_relaxed);
  }
  return lgetxattr(path().c_str(), xattr, buf, size);
}

// user.DOSATTRIB of an entry, as entry_xattr.
template <class Path>
ssize_t entry_dosattrib(int dirfd, const char* name, char* buf, std::size_t size, Path&& path) {
  return entry_xattr(dirfd, name, kXattr, buf, size, std::forward<Path>(path));
}

// Puts the exact DOS stamp of a file over the one its host time gives,
// when one was kept for that host time. read(buf, size) reads kStampXattr.
// Only a whole-second host time can be one that was set for a stamp, so
// other files cost no read.
template <class Read>
void exact_stamp(Read&& read, const struct timespec& mtime, uint16_t& time, uint16_t& date) {
  if (mtime.tv_nsec != 0) return;
  char buf[kStampRecordBytes + 1];
  const ssize_t n = read(buf, sizeof buf);
  if (n < 0) return;
  if (auto kept = stamp_from_record(std::string_view(buf, static_cast<std::size_t>(n)), mtime.tv_sec)) {
    time = kept->first;
    date = kept->second;
  }
}

inline int64_t ns_of(const struct timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

class HostDrive::Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  // A descriptor someone else keeps open (the root held for a scan): used,
  // never closed.
  static Fd borrowed(int fd) {
    Fd f(fd);
    f.own_ = false;
    return f;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.fd_), own_(o.own_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      own_ = o.own_;
      o.fd_ = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0 && own_) ::close(fd_);
    fd_ = fd;
    own_ = true;
  }

 private:
  int fd_ = -1;
  bool own_ = true;
};

// The write-back of a large file's data while it is being written, on a
// thread of its own: sync_file_range does the kernel's work of sending the
// pages to the disk in its caller, and beside the copy it costs the copy
// nothing. Each range is started, then the one before it waited for; the
// writer waits only while it is more than a few ranges ahead of the disk,
// so that the flush at the close finds little left. The thread holds its
// own descriptor of the file (the same open file: an error a wait takes
// from it is kept here, for the close to report).
class WriteBack {
 public:
  // Null when no thread can be had (the flush does all of it then).
  static std::unique_ptr<WriteBack> start(int fd);
  ~WriteBack();
  WriteBack(const WriteBack&) = delete;
  WriteBack& operator=(const WriteBack&) = delete;
  // Queues a written range; waits while too many are queued.
  void add(off_t at, off_t len);
  // Ends the thread after the range it is at (the ranges still queued are
  // left to the flush); false when the write-back of one it took failed.
  bool finish();

 private:
  explicit WriteBack(int fd) : fd_(fd) {}
  void run();

  int fd_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<off_t, off_t>> todo_;
  std::size_t busy_ = 0;  // ranges taken from todo_ and not yet done
  bool stop_ = false;
  bool failed_ = false;
  std::thread thread_;
};

struct HostDrive::OpenFile {
  int fd = -1;
  uint8_t mode = 0;
  FileKey key;
  bool archived = false;  // archive bit already set for a write through this handle
  bool closing = false;   // close reported a critical fault; released at the next open
  bool sync_failed = false;  // its written data did not reach the medium
  uint64_t unstarted = 0;    // bytes written since write-back was last started
  std::unique_ptr<WriteBack> writeback;  // started once the file is large
  bool stamp_stored = false;  // set_time kept a stamp record on it
  off_t size_at_open = 0;      // what still_names compares
  int64_t mtime_at_open = 0;

  // A file made by create is written unnamed (O_TMPFILE), or under a
  // temporary name where the file system has no unnamed files, and takes
  // its name only when it is closed: no partial file ever carries the name,
  // and a file it replaces stays whole until then. While it is open the
  // listing shows what the name held before (nothing, or the old file).
  bool made = false;
  Fd place_dir;          // O_PATH of the directory it goes into
  FileKey place_key;     // that directory
  std::shared_ptr<const DirNames> place_table;  // its table when the file was made
  std::string name;      // the host name it takes there
  std::string temp;      // its temporary name there, or "" while it is unnamed
  bool replaces = false;  // the name holds a file, which goes when this one takes its place
  FileKey old_key;        // that file, kept from the program's own changes meanwhile
  // Size of a made file: on the medium, and with the zeros at its end that
  // were skipped as a hole (written as a size when anything asks).
  off_t disk_size = 0;
  off_t end = 0;
};

struct HostDrive::Walk {
  Fd root;
  std::string rel;         // host path of the target below the root ("" = root)
  std::string parent_rel;  // host path of its directory
  std::string host;        // host name of the last component
  std::string dos;         // the last DOS component
  std::shared_ptr<const DirNames> parent_table;
  FileKey parent_key;
  bool exists = false;
  bool through_link = false;  // a directory on the way is a symbolic link
  bool parent_loop = false;   // the last component's directory is met again on its own path
  std::vector<FileKey> chain;  // root and every directory entered, in order
};

// The temporary names of files being written where unnamed files cannot
// be made: ".~kx-PID-N.tmp". Listings never show them; one whose writer
// has gone (no lock on it) is removed when its directory is read.
std::string temp_name(uint64_t n);
bool is_temp_name(std::string_view name);

// Outward, a sharing mode that denies something is a lock on the whole
// file (host_sharing.cpp); locked tells whether this open took one.
Status take_lock(int fd, uint8_t mode, bool own_lock_held, bool own_open, bool& locked);

// Where the stored DOS bits of an entry are read and written.
struct XattrTarget {
  int fd = -1;           // an open file, or -1
  std::string path;      // otherwise a path (a /proc/self/fd link of an O_PATH descriptor)
  ssize_t get(char* buf, std::size_t n) const {
    return fd >= 0 ? fgetxattr(fd, kXattr, buf, n) : getxattr(path.c_str(), kXattr, buf, n);
  }
  int set(const std::string& v) const {
    return fd >= 0 ? fsetxattr(fd, kXattr, v.data(), v.size(), 0) : setxattr(path.c_str(), kXattr, v.data(), v.size(), 0);
  }
};

// Stores hidden, system and archive of want (host_entries.cpp).
Status store_bits(const XattrTarget& t, bool dir, bool dot_name, uint8_t want);

// Refuses a change inside a directory its owner may not write, for root as
// well: the directory is shown, but nothing is added to it or taken from it.
Status dir_writable(int dirfd);

}  // namespace kx::platform::host::fs
