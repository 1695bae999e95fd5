// A drive under injected faults: wraps any backend and fails the calls a
// test aims at (critical errors with a given code on a given call and path,
// access denied, a full disk after N bytes, not ready, write protection)
// before they reach it. The simulated machine's drives are in-memory file
// systems under this wrapper; host, image and network drives can be tested
// under the same faults by wrapping them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/drive.h"

namespace kx::platform {

// The kinds of drive calls a fault can be aimed at.
enum class Op : uint8_t {
  any,
  probe,
  stat,
  list,
  open,
  create,
  read,
  write,
  seek,
  time,  // get_time and set_time
  close,
  remove,
  rename,
  mkdir,
  rmdir,
  set_attr,
  free_space,
  count_,  // number of kinds, not a kind
};

// An injected failure. A call of kind op (or any call) on path (or, with
// prefix, on path or anything below it; the empty path with prefix is every
// path) fails. Handle calls are matched with the open file's path; a rename
// with either of its paths; probe and free_space are calls on the root (the
// empty path).
struct Fault {
  Op op = Op::any;
  Components path;
  bool prefix = false;
  // DOS critical-error code (0 write protect, 2 not ready, 10 write fault,
  // 11 read fault, 12 general failure ...), or -1 for a plain DOS error.
  int critical = -1;
  // The plain error (none: access denied); for a critical fault the error
  // the call returns when the handler ignores it (none: 13h + code, the
  // extended error MS-DOS gives for that critical code).
  dos::Error error = dos::Error::none;
  // How many more calls fail; -1 = until cleared. Lets a retry succeed once
  // "the fault is cleared".
  int remaining = -1;
  // Matching calls that still go through before the fault starts (e.g. 2:
  // the third read fails, a read error in the middle of a file). Last, so
  // that positional initialisers of the fields above keep their meaning.
  int after = 0;
};

class FaultDrive : public Drive {
 public:
  explicit FaultDrive(std::unique_ptr<Drive> inner);
  ~FaultDrive() override;

  Drive& inner() { return *inner_; }
  const Drive& inner() const { return *inner_; }

  // ---- Drive ----
  DriveKind kind() const override { return inner_->kind(); }
  Status probe() override;
  Result<std::vector<dos::DirEntry>> list(const Components& dir) override;
  Result<dos::DirEntry> stat(const Components& path) override;
  Result<FileId> open(const Components& path, uint8_t mode) override;
  Result<FileId> create(const Components& path, uint8_t attributes) override;
  Result<uint32_t> read(FileId id, std::span<uint8_t> out) override;
  Result<uint32_t> write(FileId id, std::span<const uint8_t> data) override;
  Result<uint32_t> seek(FileId id, int64_t offset, int whence) override;
  Result<std::pair<uint16_t, uint16_t>> get_time(FileId id) override;
  Status set_time(FileId id, uint16_t time, uint16_t date) override;
  Status close(FileId id, bool verify) override;
  Result<std::string> link_target(const Components& path) override { return inner_->link_target(path); }
  Status make_link(const Components& path, std::string_view target, uint16_t time, uint16_t date) override {
    return inner_->make_link(path, target, time, date);
  }
  bool still_names(FileId id, const Components& path) override { return inner_->still_names(id, path); }
  std::optional<Fingerprint> fingerprint(FileId id) override { return inner_->fingerprint(id); }
  bool has_fingerprint(const Components& path, const Fingerprint& f) override {
    return inner_->has_fingerprint(path, f);
  }
  Status discard(FileId id, const Components& path) override;
  bool batches() const override { return inner_->batches(); }
  void begin_batch() override { inner_->begin_batch(); }
  std::vector<FileId> flush_batch() override { return inner_->flush_batch(); }
  void begin_scan() override { inner_->begin_scan(); }
  void end_scan() override { inner_->end_scan(); }
  Status remove(const Components& path) override;
  Status rename(const Components& from, const Components& to) override;
  Status mkdir(const Components& path) override;
  Status rmdir(const Components& path) override;
  Status set_attr(const Components& path, uint8_t attributes) override;
  Result<FreeSpace> free_space() override;

  // ---- faults ----
  void add_fault(Fault f);
  // Removes every fault, the disk-full budget and the not-ready state.
  void clear_faults();
  // The common ones.
  void fail_critical(Op op, Components path, int code, int remaining = -1, bool prefix = false);
  void deny_access(Op op, Components path, bool prefix = false);
  // From now on only this many more bytes can be written (all files
  // together); further writes are short, as on a full disk.
  void disk_full_after(uint64_t bytes) { write_budget_ = bytes; }
  void clear_disk_full() { write_budget_.reset(); }
  // Not ready: probe and every call give critical error 2.
  void set_not_ready(bool on) { not_ready_ = on; }
  // Write-protected medium: every call that would change the disk (create,
  // an open for writing, write, set_time, mkdir, rmdir, remove, rename,
  // set_attr, the close of a written file) gives critical error 0; reads go on.
  void set_write_protected(bool on) { write_protected_ = on; }

  // Calls made of a kind (Op::any: all calls), faulted ones included.
  uint64_t calls(Op op) const { return calls_[static_cast<std::size_t>(op)]; }

 private:
  struct Handle {
    Components path;
    bool written = false;  // a write call was made through it
  };

  // Counts the call, then not ready, write protection and the injected
  // faults in the order they were added.
  Status check(Op op, const Components& path, bool writing, const Components* other = nullptr);
  // check for a handle call; an id the wrapper does not know goes on to
  // the backend (which refuses it) unless the drive is not ready.
  Status check_handle(Op op, FileId id, bool writing);

  std::unique_ptr<Drive> inner_;
  std::map<FileId, Handle> handles_;
  // Closes that met a fault: the backend released the file then, a retry
  // only has to get past the fault.
  std::map<FileId, Handle> failed_closes_;
  std::vector<Fault> faults_;
  std::optional<uint64_t> write_budget_;
  bool not_ready_ = false;
  bool write_protected_ = false;
  std::array<uint64_t, static_cast<std::size_t>(Op::count_)> calls_{};
};

}  // namespace kx::platform
