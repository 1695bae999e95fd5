#include "platform/fault_drive.h"

#include <algorithm>

#include "platform/sharing.h"

namespace kx::platform {

using dos::Error;

namespace {

bool starts_with(const Components& path, const Components& prefix) {
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

}  // namespace

FaultDrive::FaultDrive(std::unique_ptr<Drive> inner) : inner_(std::move(inner)) {}

FaultDrive::~FaultDrive() = default;

Status FaultDrive::check(Op op, const Components& p, bool writing, const Components* other) {
  ++calls_[static_cast<std::size_t>(op)];
  ++calls_[static_cast<std::size_t>(Op::any)];
  if (not_ready_) return Status::crit(2, writing, Error::not_ready);
  if (write_protected_ && writing) return Status::crit(0, true, Error::write_protect);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    Fault& f = *it;
    if (f.op != Op::any && f.op != op) continue;
    auto hits = [&](const Components& q) { return f.prefix ? starts_with(q, f.path) : q == f.path; };
    if (!hits(p) && !(other && hits(*other))) continue;
    if (f.after > 0) {
      --f.after;
      continue;
    }
    Status s;
    if (f.critical >= 0) {
      Error e = f.error != Error::none ? f.error : static_cast<Error>(0x13 + f.critical);
      s = Status::crit(f.critical, writing, e);
    } else {
      s = Status::fail(f.error != Error::none ? f.error : Error::access_denied);
    }
    if (f.remaining > 0 && --f.remaining == 0) faults_.erase(it);
    return s;
  }
  return Status{};
}

Status FaultDrive::check_handle(Op op, FileId id, bool writing) {
  auto it = handles_.find(id);
  if (it != handles_.end()) return check(op, it->second.path, writing);
  ++calls_[static_cast<std::size_t>(op)];
  ++calls_[static_cast<std::size_t>(Op::any)];
  if (not_ready_) return Status::crit(2, writing, Error::not_ready);
  return Status{};
}

// ---------------------------------------------------------------- Drive

Status FaultDrive::probe() {
  if (Status s = check(Op::probe, {}, false); !s.ok()) return s;
  return inner_->probe();
}

Result<std::vector<dos::DirEntry>> FaultDrive::list(const Components& dir) {
  if (Status s = check(Op::list, dir, false); !s.ok()) return {s, {}};
  return inner_->list(dir);
}

Result<dos::DirEntry> FaultDrive::stat(const Components& path) {
  if (Status s = check(Op::stat, path, false); !s.ok()) return {s, {}};
  return inner_->stat(path);
}

Result<FileId> FaultDrive::open(const Components& path, uint8_t mode) {
  if (Status s = check(Op::open, path, sharing::writes(mode)); !s.ok()) return {s, {}};
  Result<FileId> r = inner_->open(path, mode);
  if (r.ok()) handles_[r.value] = Handle{path};
  return r;
}

Result<FileId> FaultDrive::create(const Components& path, uint8_t attributes) {
  if (Status s = check(Op::create, path, true); !s.ok()) return {s, {}};
  Result<FileId> r = inner_->create(path, attributes);
  if (r.ok()) handles_[r.value] = Handle{path};
  return r;
}

Result<uint32_t> FaultDrive::read(FileId id, std::span<uint8_t> out) {
  if (Status s = check_handle(Op::read, id, false); !s.ok()) return {s, {}};
  return inner_->read(id, out);
}

Result<uint32_t> FaultDrive::write(FileId id, std::span<const uint8_t> data) {
  if (Status s = check_handle(Op::write, id, true); !s.ok()) return {s, {}};
  if (auto it = handles_.find(id); it != handles_.end()) it->second.written = true;
  // A write of 0 bytes truncates; the budget only shortens real writes, and
  // a spent budget writes nothing rather than truncating.
  if (!data.empty() && write_budget_) {
    if (*write_budget_ == 0) return {};
    data = data.first(static_cast<std::size_t>(std::min<uint64_t>(data.size(), *write_budget_)));
  }
  Result<uint32_t> r = inner_->write(id, data);
  if (r.ok() && write_budget_ && !data.empty()) *write_budget_ -= std::min<uint64_t>(r.value, *write_budget_);
  return r;
}

Result<uint32_t> FaultDrive::seek(FileId id, int64_t offset, int whence) {
  if (Status s = check_handle(Op::seek, id, false); !s.ok()) return {s, {}};
  return inner_->seek(id, offset, whence);
}

Result<std::pair<uint16_t, uint16_t>> FaultDrive::get_time(FileId id) {
  if (Status s = check_handle(Op::time, id, false); !s.ok()) return {s, {}};
  return inner_->get_time(id);
}

Status FaultDrive::set_time(FileId id, uint16_t time, uint16_t date) {
  if (Status s = check_handle(Op::time, id, true); !s.ok()) return s;
  return inner_->set_time(id, time, date);
}

Status FaultDrive::close(FileId id, bool verify) {
  auto it = handles_.find(id);
  if (it == handles_.end()) {
    auto failed = failed_closes_.find(id);
    if (failed == failed_closes_.end()) {
      if (Status s = check_handle(Op::close, id, false); !s.ok()) return s;
      return inner_->close(id, verify);
    }
    Status s = check(Op::close, failed->second.path, failed->second.written);
    if (s.ok()) failed_closes_.erase(failed);
    return s;
  }
  Handle h = std::move(it->second);
  handles_.erase(it);
  Status s = check(Op::close, h.path, h.written);
  // The backend releases the file even when the close meets a fault: the
  // DOS layer has already dropped the handle, and an ignored fault must not
  // leave the file locked.
  Status closed = inner_->close(id, verify);
  if (!s.ok()) {
    failed_closes_[id] = std::move(h);
    return s;
  }
  return closed;
}

Status FaultDrive::discard(FileId id, const Components& path) {
  // The file goes whatever faults are aimed at its handle: nothing of a
  // failed copy may stay behind.
  handles_.erase(id);
  failed_closes_.erase(id);
  return inner_->discard(id, path);
}

Status FaultDrive::remove(const Components& path) {
  if (Status s = check(Op::remove, path, true); !s.ok()) return s;
  return inner_->remove(path);
}

Status FaultDrive::rename(const Components& from, const Components& to) {
  if (Status s = check(Op::rename, from, true, &to); !s.ok()) return s;
  return inner_->rename(from, to);
}

Status FaultDrive::mkdir(const Components& path) {
  if (Status s = check(Op::mkdir, path, true); !s.ok()) return s;
  return inner_->mkdir(path);
}

Status FaultDrive::rmdir(const Components& path) {
  if (Status s = check(Op::rmdir, path, true); !s.ok()) return s;
  return inner_->rmdir(path);
}

Status FaultDrive::set_attr(const Components& path, uint8_t attributes) {
  if (Status s = check(Op::set_attr, path, true); !s.ok()) return s;
  return inner_->set_attr(path, attributes);
}

Result<FreeSpace> FaultDrive::free_space() {
  if (Status s = check(Op::free_space, {}, false); !s.ok()) return {s, {}};
  return inner_->free_space();
}

// ---------------------------------------------------------------- faults

void FaultDrive::add_fault(Fault f) {
  if (f.remaining != 0) faults_.push_back(std::move(f));
}

void FaultDrive::clear_faults() {
  faults_.clear();
  write_budget_.reset();
  not_ready_ = false;
}

void FaultDrive::fail_critical(Op op, Components p, int code, int remaining, bool prefix) {
  Fault f;
  f.op = op;
  f.path = std::move(p);
  f.prefix = prefix;
  f.critical = code;
  f.remaining = remaining;
  add_fault(std::move(f));
}

void FaultDrive::deny_access(Op op, Components p, bool prefix) {
  Fault f;
  f.op = op;
  f.path = std::move(p);
  f.prefix = prefix;
  f.error = Error::access_denied;
  add_fault(std::move(f));
}

}  // namespace kx::platform
