// The drive backend: one drive letter's file system in MS-DOS terms. Host
// directories, the simulated in-memory file system and later disk images and
// network shares all sit behind this interface; the DOS services of Machine
// (current directories, handles, find, critical errors) sit above it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_types.h"

namespace kx::platform {

// A path inside one drive: the 8.3 components from the root, already
// normalised ("." and ".." resolved, upper case). Empty = the root.
using Components = std::vector<std::string>;

// The outcome of a backend call. A critical fault (critical >= 0) goes to the
// installed critical-error handler; the call is repeated on retry. Never
// ignored: a failure dropped on the floor is a failure reported as success.
struct [[nodiscard]] Status {
  dos::Error error = dos::Error::none;
  dos::ErrorClass error_class = dos::ErrorClass::none;
  int critical = -1;  // DOS critical-error code 0..12 (0 write protect, 2 not ready, ...)
  bool writing = false;

  bool ok() const { return error == dos::Error::none && critical < 0; }
  static Status fail(dos::Error e, dos::ErrorClass c = dos::ErrorClass::none) {
    Status s;
    s.error = e;
    s.error_class = c;
    return s;
  }
  // A critical fault with the DOS error that the call returns when it is
  // ignored or failed.
  static Status crit(int crit_code, bool is_write, dos::Error e) {
    Status s;
    s.critical = crit_code;
    s.writing = is_write;
    s.error = e;
    return s;
  }
};

template <class T>
struct [[nodiscard]] Result {
  Status status;
  T value{};
  bool ok() const { return status.ok(); }
};

using FileId = uint32_t;
// A file's identity and state as a drive knows it (device, inode, size,
// modification time on a host drive).
using Fingerprint = std::array<uint64_t, 4>;

// Open modes as function 3Dh takes them: bits 0-2 access (0 read, 1 write,
// 2 read/write), bits 4-6 sharing (0 compat, 1 deny all, 2 deny write,
// 3 deny read, 4 deny none), bit 7 not inherited.
namespace open_mode {
constexpr uint8_t read = 0x00, write = 0x01, read_write = 0x02;
constexpr uint8_t deny_all = 0x10, deny_write = 0x20, deny_read = 0x30, deny_none = 0x40;
constexpr uint8_t no_inherit = 0x80;
}  // namespace open_mode

struct DriveKind {
  uint8_t device_byte = 0;       // PC-98 device table byte (DA/UA); 0 for a logical drive
  uint16_t ioctl_attr = 0;       // IOCTL 4409h DX
  uint8_t media = 0xF8;          // media descriptor (DPB offset 16h)
};

// An entry as the host has it, for showing the user what an 8.3 name
// stands for (UTF-8, as the host spells them).
struct HostEntry {
  std::string name;  // the host's own name of the entry (the root: the root's)
  std::string path;  // where it is: an absolute host path, or a share's URL
};

struct FreeSpace {
  uint64_t total_bytes = 0;
  uint64_t free_bytes = 0;
  uint32_t cluster_bytes = 32768;
};

// What a directory search asks for: an upper-case 8.3 pattern ("?" and "*"
// allowed) and find first's attribute rule (dos::search_admits).
struct SearchSpec {
  std::string pattern;
  uint8_t allowed = 0;
  uint8_t required = 0;
};

// One directory search of find first and next: the entries that the
// pattern and the attribute rule admit, in directory order, made as they are
// asked for, so that a reader stopping early (a preview of 40 names, a table
// of 2,050) pays only for what it took.
class DirSearch {
 public:
  virtual ~DirSearch() = default;
  // The next entry; nullopt at the end (and for good after it).
  virtual std::optional<dos::DirEntry> next() = 0;
};

class Drive {
 public:
  virtual ~Drive() = default;

  virtual DriveKind kind() const = 0;
  // Whether the drive can be used at all now (not ready when its medium or
  // host directory is gone).
  virtual Status probe() = 0;

  // Entries of a directory in directory order, "." and ".." included where the
  // directory has them (not in the root).
  virtual Result<std::vector<dos::DirEntry>> list(const Components& dir) = 0;
  // A search of a directory, failing as list fails. The default filters
  // list; a backend that can tell types or look one name up without
  // describing every entry overrides it.
  virtual Result<std::unique_ptr<DirSearch>> search(const Components& dir, const SearchSpec& spec);
  // The entry of a path; the root is reported as a directory entry named "\".
  virtual Result<dos::DirEntry> stat(const Components& path) = 0;

  virtual Result<FileId> open(const Components& path, uint8_t mode) = 0;
  // Creates or truncates; the file is open read/write.
  virtual Result<FileId> create(const Components& path, uint8_t attributes) = 0;
  virtual Result<uint32_t> read(FileId id, std::span<uint8_t> out) = 0;
  // A write of 0 bytes truncates the file at the position. A full disk gives
  // a short count, not an error.
  virtual Result<uint32_t> write(FileId id, std::span<const uint8_t> data) = 0;
  // whence 0 start, 1 current, 2 end; returns the new position.
  virtual Result<uint32_t> seek(FileId id, int64_t offset, int whence) = 0;
  // time and date of an open file
  virtual Result<std::pair<uint16_t, uint16_t>> get_time(FileId id) = 0;
  virtual Status set_time(FileId id, uint16_t time, uint16_t date) = 0;
  // With verify, the written data is durable before close returns.
  virtual Status close(FileId id, bool verify) = 0;
  // Whether path still names the file open as id, unchanged since it was
  // opened (its size and time stamp), so that a move deletes only what it
  // read. Drives that no other program changes behind kx's back have
  // nothing to check.
  virtual bool still_names(FileId id, const Components& path) {
    (void)id;
    (void)path;
    return true;
  }
  // The same check after the file was closed: what identifies it (taken
  // while it is open), and whether path names that file, unchanged.
  virtual std::optional<Fingerprint> fingerprint(FileId id) {
    (void)id;
    return std::nullopt;
  }
  virtual bool has_fingerprint(const Components& path, const Fingerprint& f) {
    (void)path;
    (void)f;
    return true;
  }

  // Closes a file made by create without keeping it (a copy that failed).
  // A drive that puts a new file under its name only when it is closed
  // leaves no trace of it and the file it was to replace as it was; any
  // other drive closes it and deletes what was written under path.
  virtual Status discard(FileId id, const Components& path) {
    const Status closed = close(id, false);
    const Status removed = remove(path);
    return closed.ok() ? removed : closed;
  }
  // Durability in batches. From begin_batch on, a close with verify may
  // return before the medium has the data; flush_batch makes everything
  // written, and every name made, since begin_batch durable, and returns
  // the files (by the ids they had) whose data could not be made so: such
  // a file is not there, or not whole, and a file it was to replace stays.
  // A network drive may also leave a file's time stamp and attributes to
  // flush_batch, which returns a file that could not get them (its data is
  // whole). Drives that make each close durable at once need neither.
  virtual bool batches() const { return false; }
  virtual void begin_batch() {}
  virtual std::vector<FileId> flush_batch() { return {}; }

  // A scan that lists many directories one after another, each below one
  // listed before (the tree's). Between begin_scan and end_scan a drive
  // may keep open what leads from one listed directory to the next, and
  // find the next one through the names it listed meanwhile instead of
  // checking every directory on the way again; a name not found that way
  // is looked up as at any other time. Nothing stays open after end_scan.
  virtual void begin_scan() {}
  virtual void end_scan() {}

  // Symbolic links that a drive shows but does not follow: their target
  // lies outside the drive, or nowhere. They cannot be read through the
  // drive; a copy between drives that keep links takes the link itself, as
  // cp -a does. Drives without links answer invalid_function to both.
  //
  // The target text of path when it is such a link, as written;
  // file_not_found when path is anything else.
  virtual Result<std::string> link_target(const Components& path) {
    (void)path;
    return Result<std::string>{Status::fail(dos::Error::invalid_function), {}};
  }
  // Makes path such a link with that target text and time stamp, replacing
  // a file or link of that name (never a directory or a read-only file:
  // access_denied). A target that the drive would follow from there (it
  // leads inside the drive) cannot be kept either (invalid_function): the
  // copy of an unreadable link must not turn into a way to some other file
  // of this drive.
  virtual Status make_link(const Components& path, std::string_view target, uint16_t time, uint16_t date) {
    (void)path;
    (void)target;
    (void)time;
    (void)date;
    return Status::fail(dos::Error::invalid_function);
  }

  virtual Status remove(const Components& path) = 0;
  // Files and directories; both paths on this drive.
  virtual Status rename(const Components& from, const Components& to) = 0;
  virtual Status mkdir(const Components& path) = 0;
  virtual Status rmdir(const Components& path) = 0;
  virtual Status set_attr(const Components& path, uint8_t attributes) = 0;

  virtual Result<FreeSpace> free_space() = 0;

  // ---- What the 8.3 view stands for on the host (only for showing) ----
  // The host's name and path of an existing entry; nullopt on a drive whose
  // 8.3 names are the real ones (a disk image, the simulated machine).
  virtual std::optional<HostEntry> host_entry(const Components& path) {
    (void)path;
    return std::nullopt;
  }
  // Where the drive's files are: a host directory, an image file, a share
  // (UTF-8); empty when there is nothing on the host to name.
  virtual std::string host_location() const { return {}; }
  // The 8.3 name under which an entry made or renamed into dir gets the host
  // name `host` (UTF-8): the name that host name shows as there, remembered
  // so that a create or a rename under it makes exactly that host name. An
  // entry that already has that host name answers with its own 8.3 name (so
  // a rename onto it fails as onto any existing name). nullopt: the drive
  // has no host names, or `host` is not one usable component.
  virtual std::optional<std::string> name_for_host(const Components& dir, const std::string& host) {
    (void)dir;
    (void)host;
    return std::nullopt;
  }
};

}  // namespace kx::platform
