// Handles: create, open, read, write, seek, close, time stamps, and the
// path calls on files (delete, attributes, rename).
#include "platform/machine_parts.h"

#include <algorithm>
#include <cstring>

namespace kx::platform {

using dos::Error;
using dos::ErrorClass;

namespace {

// DOS predefines handles 0 to 4, so files are numbered from 5.
constexpr uint16_t kFirstHandle = 5;
// This limits how many files are open, not the handle number: with 64 open, the numbers run from 5
// to 68.
constexpr uint16_t kMaxHandles = 64;

}  // namespace

// ---------------------------------------------------------------- files

Machine::OpenFile* Machine::handle_file(uint16_t h) {
  auto it = files_.find(h);
  return it == files_.end() ? nullptr : it->second.get();
}

// Shared by create() and open(): op does the drive's part and yields the drive's own file id,
// which is then tied to a handle. The result carries an error status if any step fails, and no
// handle is used up.
Result<uint16_t> Machine::new_handle(const Resolved& r, uint8_t mode,
                                     const std::function<Result<FileId>(Drive&)>& op) {
  Result<uint16_t> out;
  // Empty parts mean the root directory, which can't be opened as a file.
  if (r.parts.empty()) {
    out.status = Status::fail(fail(Error::access_denied));
    return out;
  }
  // The limit is tested before op runs, so a refused create() leaves no new file on the drive.
  if (files_.size() >= kMaxHandles) {
    out.status = Status::fail(fail(Error::too_many_open_files));
    return out;
  }
  Drive* dr = drives_[r.drive].get();
  Result<FileId> fid;
  Status s = call(r.drive, [&] {
    fid = op(*dr);
    return fid.status;
  });
  if (!s.ok()) {
    out.status = Status::fail(fail(s));
    return out;
  }
  // The lowest free number is taken, so a closed handle's number is soon given out again.
  uint16_t h = kFirstHandle;
  while (files_.count(h)) ++h;
  files_[h] = std::make_unique<OpenFile>(OpenFile{r.drive, fid.value, mode, {}, false});
  out.value = h;
  return out;
}

Result<uint16_t> Machine::create(std::string_view path, uint8_t attributes) {
  Resolved r;
  if (Error e = resolve(path, r); e != Error::none) {
    Result<uint16_t> out;
    out.status = Status::fail(fail(e));
    return out;
  }
  // The mask keeps the read-only, hidden, system and archive bits and drops volume label and
  // directory: 0x31 becomes 0x21.
  Result<uint16_t> out = new_handle(r, open_mode::read_write, [&](Drive& dr) {
    return dr.create(r.parts, static_cast<uint8_t>(attributes & 0x27));
  });
  if (out.ok()) {
    files_[out.value]->path = std::string(path);
    // This mark lets discard() tell a file made here from one that was there before and must be
    // kept.
    files_[out.value]->created = true;
  }
  return out;
}

Result<uint16_t> Machine::open(std::string_view path, uint8_t mode) {
  Result<uint16_t> out;
  Resolved r;
  if (Error e = resolve(path, r); e != Error::none) {
    out.status = Status::fail(fail(e));
    return out;
  }
  // Only the low three bits select the access: 0 read, 1 write, 2 both. Mode 0x42 passes as 2, and
  // the drive still gets the full byte.
  if ((mode & 0x07) > 2) {
    out.status = Status::fail(fail(Error::invalid_access));
    return out;
  }
  out = new_handle(r, mode, [&](Drive& dr) { return dr.open(r.parts, mode); });
  if (out.ok()) files_[out.value]->path = std::string(path);
  return out;
}

Error Machine::close(uint16_t handle) {
  OpenFile* f = handle_file(handle);
  if (!f) return fail(Error::invalid_handle);
  // Drive and id are copied because f is gone after the erase, yet the drive's close still needs
  // them.
  Drive* dr = drives_[f->drive].get();
  FileId id = f->id;
  uint8_t d = f->drive;
  // Every file written in a batch, verify or not: a network drive's close
  // leaves the time stamp to the batch's end either way.
  if (dr && verify_batch_ > 0 && (f->mode & 0x07) != open_mode::read) {
    // The path is kept so that end_verify_batch() can name the file after its handle has gone. It
    // is moved out, which is fine only because the entry is erased next.
    batched_.push_back(Batched{d, id, std::move(f->path)});
  }
  // The handle is freed before the drive closes the file, so it is gone even if that close reports
  // an error.
  files_.erase(handle);
  if (!dr) return fail(Error::invalid_handle);
  return fail(call(d, [&] { return dr->close(id, verify_); }));
}

// Gives up a file being written. One that was merely opened is just closed; one made by create()
// goes to the drive's discard() with its id and path.
Error Machine::discard(uint16_t handle) {
  OpenFile* f = handle_file(handle);
  if (!f) return fail(Error::invalid_handle);
  if (!f->created) return close(handle);
  const uint8_t d = f->drive;
  Drive* dr = drives_[d].get();
  const FileId id = f->id;
  Resolved r;
  // The stored path must be resolved before the erase, which destroys it. If it no longer resolves
  // to the same drive, the file is only closed, without verifying.
  const bool named = resolve(f->path, r) == Error::none && r.drive == d;
  files_.erase(handle);
  if (!dr) return fail(Error::invalid_handle);
  if (!named) return fail(call(d, [&] { return dr->close(id, false); }));
  return fail(dr->discard(id, r.parts));
}

// Batches nest by counting, and only the outermost begin reaches the drives. Each begin needs its
// own end_verify_batch().
void Machine::begin_verify_batch() {
  if (verify_batch_++ > 0) return;
  for (auto& d : drives_) {
    if (d) d->begin_batch();
  }
}

void Machine::begin_scan(uint8_t drive) {
  // The range test must come first: it stops both the count and the drive lookup for a drive
  // number outside the table. Scans nest like batches, but with one count per drive.
  if (drive >= drives_.size() || scans_[drive]++ > 0) return;
  if (drives_[drive]) drives_[drive]->begin_scan();
}

void Machine::end_scan(uint8_t drive) {
  // A surplus end is ignored instead of taking the count below zero. With two begins, the first
  // end brings 2 to 1 and stops here; the second reaches the drive.
  if (drive >= drives_.size() || scans_[drive] == 0 || --scans_[drive] > 0) return;
  if (drives_[drive]) drives_[drive]->end_scan();
}

// Inner ends return an empty list. The outermost one flushes each drive and returns the paths of
// the files whose ids flush_batch() hands back.
std::vector<std::string> Machine::end_verify_batch() {
  std::vector<std::string> lost;
  if (verify_batch_ == 0 || --verify_batch_ > 0) return lost;
  for (uint8_t d = 0; d < drives_.size(); ++d) {
    if (!drives_[d]) continue;
    for (FileId id : drives_[d]->flush_batch()) {
      for (const Batched& b : batched_) {
        // The id alone is not enough, since ids come from the separate drives; the drive number
        // has to match too.
        if (b.drive == d && b.id == id) lost.push_back(b.path);
      }
    }
  }
  batched_.clear();
  return lost;
}

// Common path of read() and write(). The refused argument is the one access mode that rules the
// operation out: write-only for reading, read-only for writing.
Result<uint16_t> Machine::transfer(uint16_t handle, uint8_t refused, std::size_t size,
                                   const std::function<Result<uint32_t>(Drive&, FileId, std::size_t)>& op) {
  Result<uint16_t> out;
  OpenFile* f = handle_file(handle);
  if (!f || !drives_[f->drive]) {
    out.status = Status::fail(fail(Error::invalid_handle));
    return out;
  }
  if ((f->mode & 0x07) == refused) {
    out.status = Status::fail(fail(Error::access_denied));
    return out;
  }
  Drive* dr = drives_[f->drive].get();
  Result<uint32_t> n;
  Status s = call(f->drive, [&] {
    // The count goes back in 16 bits, so one call asks for at most 65535 bytes; for 70000 the
    // caller must go by the returned count and call again for the rest. The cap also never exceeds
    // the buffer, which keeps first(n) in range.
    n = op(*dr, f->id, std::min<std::size_t>(size, 0xFFFF));
    return n.status;
  });
  if (!s.ok()) {
    out.status = Status::fail(fail(s));
    return out;
  }
  out.value = static_cast<uint16_t>(n.value);
  return out;
}

Result<uint16_t> Machine::read(uint16_t handle, std::span<uint8_t> buf) {
  return transfer(handle, open_mode::write, buf.size(),
                  [&](Drive& dr, FileId id, std::size_t n) { return dr.read(id, buf.first(n)); });
}

Result<uint16_t> Machine::write(uint16_t handle, std::span<const uint8_t> data) {
  return transfer(handle, open_mode::read, data.size(),
                  [&](Drive& dr, FileId id, std::size_t n) { return dr.write(id, data.first(n)); });
}

Error Machine::unlink(std::string_view path) {
  Resolved r;
  if (Error e = resolve(path, r); e != Error::none) return fail(e);
  if (r.parts.empty()) return fail(Error::access_denied);
  Drive* dr = drives_[r.drive].get();
  return fail(call(r.drive, [&] { return dr->remove(r.parts); }));
}

Result<uint32_t> Machine::lseek(uint16_t handle, int32_t offset, int whence) {
  Result<uint32_t> out;
  OpenFile* f = handle_file(handle);
  if (!f || !drives_[f->drive]) {
    out.status = Status::fail(fail(Error::invalid_handle));
    return out;
  }
  // DOS counts the offset from the start (0), the current position (1) or the end (2).
  if (whence < 0 || whence > 2) {
    out.status = Status::fail(fail(Error::invalid_function));
    return out;
  }
  Drive* dr = drives_[f->drive].get();
  Status s = call(f->drive, [&] {
    out = dr->seek(f->id, offset, whence);
    return out.status;
  });
  // Only the status is replaced here; on success out already holds the drive's answer from the
  // lambda.
  if (!s.ok()) out.status = Status::fail(fail(s));
  return out;
}

// A yes-or-no question: a bad handle, an unresolvable path or another drive gives false, without a
// call to fail() here.
bool Machine::handle_names(uint16_t handle, std::string_view path) {
  OpenFile* f = handle_file(handle);
  Resolved r;
  if (!f || !drives_[f->drive] || resolve(path, r) != Error::none || r.drive != f->drive) return false;
  return drives_[f->drive]->still_names(f->id, r.parts);
}

std::optional<Fingerprint> Machine::handle_fingerprint(uint16_t handle) {
  OpenFile* f = handle_file(handle);
  if (!f || !drives_[f->drive]) return std::nullopt;
  return drives_[f->drive]->fingerprint(f->id);
}

bool Machine::names_fingerprint(std::string_view path, const std::optional<Fingerprint>& fp) {
  Resolved r;
  if (resolve(path, r) != Error::none || !drives_[r.drive]) return false;
  // Without a fingerprint there is nothing to compare, so a path that resolves to a present drive
  // is enough for true.
  return !fp || drives_[r.drive]->has_fingerprint(r.parts, *fp);
}

Result<uint8_t> Machine::get_attr(std::string_view path) {
  Result<uint8_t> out;
  Resolved r;
  if (Error e = resolve(path, r); e != Error::none) {
    out.status = Status::fail(fail(e));
    return out;
  }
  Drive* dr = drives_[r.drive].get();
  Result<dos::DirEntry> st;
  // Unlike set_attr(), the root isn't refused here; the drive's stat() decides what to answer for
  // it.
  Status s = call(r.drive, [&] {
    st = dr->stat(r.parts);
    return st.status;
  });
  if (!s.ok()) {
    out.status = Status::fail(fail(s));
    return out;
  }
  out.value = st.value.attr;
  return out;
}

Error Machine::set_attr(std::string_view path, uint8_t attributes) {
  Resolved r;
  if (Error e = resolve(path, r); e != Error::none) return fail(e);
  if (r.parts.empty()) return fail(Error::access_denied);
  Drive* dr = drives_[r.drive].get();
  return fail(call(r.drive, [&] { return dr->set_attr(r.parts, attributes); }));
}

Error Machine::rename(std::string_view from, std::string_view to) {
  Resolved a, b;
  if (Error e = resolve(from, a); e != Error::none) return fail(e);
  if (Error e = resolve(to, b); e != Error::none) return fail(e);
  // A rename is carried out by a single drive, so it can't move a file to another one.
  if (a.drive != b.drive) return fail(Error::not_same_device);
  if (a.parts.empty() || b.parts.empty()) return fail(Error::access_denied);
  Drive* dr = drives_[a.drive].get();
  if (is_some_cwd(a.drive, a.parts)) {
    // Renaming a directory that holds a current directory would leave that
    // current directory dangling.
    Result<dos::DirEntry> st = dr->stat(a.parts);
    // A plain file passes, and so does a failed stat(): the drive's rename() below then reports
    // the error itself.
    if (st.ok() && (st.value.attr & dos::attr::directory)) return fail(Error::access_denied);
  }
  return fail(call(a.drive, [&] { return dr->rename(a.parts, b.parts); }));
}

Result<std::pair<uint16_t, uint16_t>> Machine::get_file_time(uint16_t handle) {
  Result<std::pair<uint16_t, uint16_t>> out;
  OpenFile* f = handle_file(handle);
  if (!f || !drives_[f->drive]) {
    out.status = Status::fail(fail(Error::invalid_handle));
    return out;
  }
  Drive* dr = drives_[f->drive].get();
  Status s = call(f->drive, [&] {
    out = dr->get_time(f->id);
    return out.status;
  });
  if (!s.ok()) out.status = Status::fail(fail(s));
  return out;
}

Error Machine::set_file_time(uint16_t handle, uint16_t time, uint16_t date) {
  OpenFile* f = handle_file(handle);
  if (!f || !drives_[f->drive]) return fail(Error::invalid_handle);
  Drive* dr = drives_[f->drive].get();
  return fail(call(f->drive, [&] { return dr->set_time(f->id, time, date); }));
}

}  // namespace kx::platform
