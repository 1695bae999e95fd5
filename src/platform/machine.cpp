// The machine's drives, its error and critical-error handling, drives and
// directories, the process and its hooks; the other DOS services are in
// machine_*.cpp.
#include "platform/machine_parts.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kx::platform {

using dos::Error;
using dos::ErrorClass;

namespace {

ErrorClass class_of(Error e) {
  switch (e) {
    case Error::file_not_found:
    case Error::path_not_found:
    case Error::no_more_files:
    case Error::invalid_drive:
      return ErrorClass::not_found;
    case Error::access_denied:
    case Error::current_directory:
      return ErrorClass::authorization;
    case Error::insufficient_memory:
    case Error::too_many_open_files:
      return ErrorClass::out_of_resource;
    case Error::sharing_violation:
    case Error::lock_violation:
      return ErrorClass::locked;
    case Error::write_protect:
    case Error::not_ready:
    case Error::read_fault:
    case Error::write_fault:
    case Error::fail_on_int24:
      return ErrorClass::media;
    case Error::file_exists:
      return ErrorClass::already_exists;
    default:
      return ErrorClass::unknown;
  }
}

std::string join(const Components& parts) {
  std::string s;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) s.push_back('\\');
    s += parts[i];
  }
  return s;
}

}  // namespace

void Machine::FreeBytes::operator()(uint8_t* p) const { std::free(p); }

Machine::Machine()
    : arena_(static_cast<uint8_t*>(std::calloc(kArenaParas, 16u))), arena_paras_(kArenaParas) {
  if (!arena_) arena_paras_ = 0;  // no DOS memory: every allocation fails
  psp_[0x80] = 0;
  psp_[0x81] = 0x0D;
  env_ = {0, 0};
}

Machine::~Machine() = default;

// ---------------------------------------------------------------- drives

void Machine::mount(uint8_t d, std::unique_ptr<Drive> backend) {
  if (d < 26) {
    drop_searches(d);
    drives_[d] = std::move(backend);
    cwd_[d].clear();
  }
}

std::unique_ptr<Drive> Machine::exchange_drive(uint8_t d, std::unique_ptr<Drive> backend) {
  if (d >= 26) return backend;
  drop_searches(d);
  std::swap(drives_[d], backend);
  return backend;
}

Drive* Machine::drive(uint8_t d) const { return d < 26 ? drives_[d].get() : nullptr; }

bool Machine::drive_in_use(uint8_t d) const {
  return std::any_of(files_.begin(), files_.end(), [&](const auto& f) { return f.second->drive == d; });
}

void Machine::set_drive_cwd(uint8_t d, Components dir) {
  if (d < 26) cwd_[d] = std::move(dir);
}

void Machine::set_default_drive(uint8_t d) {
  if (d < 26 && drives_[d]) default_drive_ = d;
}

Drive* Machine::need_drive(uint8_t d, Error& err) const {
  Drive* dr = drive(d);
  err = dr ? Error::none : Error::invalid_drive;
  return dr;
}

Error Machine::fail(Error e) {
  last_error_ = dos::ExtendedError{e, class_of(e), 0, 2};
  return e;
}

Error Machine::fail(Status s) {
  if (s.ok()) return Error::none;
  last_error_ = dos::ExtendedError{
      s.error, s.error_class == ErrorClass::none ? class_of(s.error) : s.error_class, 0, 2};
  return s.error;
}

Status Machine::call(uint8_t d, const std::function<Status()>& fn) {
  note_work();
  on_service();
  for (;;) {
    Status s = fn();
    if (s.critical < 0) return s;
    // A critical fault: the installed INT 24h handler decides. Without one
    // (or from inside it) the call simply fails.
    if (!crit_handler_ || in_crit_) {
      if (s.error == Error::none) s.error = Error::general_failure;
      s.critical = -1;
      return s;
    }
    // The guard also holds when the handler ends the run (the sim's
    // RunEnded), so a later machine state is not left inside the handler.
    struct InCrit {
      Machine& m;
      explicit InCrit(Machine& mm) : m(mm) {
        m.in_crit_ = true;
        ++m.indos_;
      }
      ~InCrit() {
        m.in_crit_ = false;
        --m.indos_;
      }
    };
    CritAnswer a;
    {
      InCrit guard(*this);
      a = crit_handler_(CritInfo{static_cast<uint8_t>(s.critical), d, s.writing});
    }
    if (a == CritAnswer::retry) continue;
    // Ignore and fail both make the call fail; abort is not offered to
    // handlers here since it would end the program behind its back.
    return Status::fail(Error::fail_on_int24, ErrorClass::media);
  }
}

// ---------------------------------------------------------------- drives and directories

uint8_t Machine::select_drive(uint8_t d) {
  if (d < 26 && drives_[d]) default_drive_ = d;
  return last_drive();
}

uint8_t Machine::current_drive() const { return default_drive_; }

bool Machine::drive_parameters(uint8_t drive_1based, uint8_t& media) {
  uint8_t d = drive_1based == 0 ? default_drive_ : static_cast<uint8_t>(drive_1based - 1);
  Error err;
  Drive* dr = need_drive(d, err);
  if (!dr) return false;
  Status s = call(d, [&] { return dr->probe(); });
  if (!s.ok()) return false;
  media = dr->kind().media;
  return true;
}

DiskFree Machine::disk_free(uint8_t drive_1based) {
  DiskFree out;
  uint8_t d = drive_1based == 0 ? default_drive_ : static_cast<uint8_t>(drive_1based - 1);
  Error err;
  Drive* dr = need_drive(d, err);
  if (!dr) return out;
  Result<FreeSpace> fs;
  Status s = call(d, [&] {
    fs = dr->free_space();
    return fs.status;
  });
  if (!s.ok()) return out;
  // 512-byte sectors, clusters of the drive's size; figures saturate just
  // under 1,000,000,000 bytes, which is as much as the screens can show.
  constexpr uint64_t kCap = 999'999'999;
  uint32_t cluster = std::clamp<uint32_t>(fs.value.cluster_bytes, 512, 32768);
  cluster = cluster / 512 * 512;
  uint64_t total = std::min<uint64_t>(fs.value.total_bytes, kCap);
  uint64_t freeb = std::min<uint64_t>(fs.value.free_bytes, kCap);
  // Larger clusters until the counts fit their 16-bit registers.
  while (total / cluster > 0xFFFF && cluster < 32768) cluster *= 2;
  out.ax = static_cast<uint16_t>(cluster / 512);
  out.cx = 512;
  out.bx = static_cast<uint16_t>(std::min<uint64_t>(freeb / cluster, 0xFFFF));
  out.dx = static_cast<uint16_t>(std::min<uint64_t>(total / cluster, 0xFFFF));
  return out;
}

void Machine::set_verify(bool on) { verify_ = on; }
bool Machine::verify() const { return verify_; }
uint8_t Machine::indos() const { return indos_; }

Error Machine::mkdir(std::string_view path) {
  Resolved r;
  if (Error e = resolve(path, r); e != Error::none) return fail(e);
  if (r.parts.empty() || join(r.parts).size() > 63) return fail(Error::path_not_found);
  Drive* dr = drives_[r.drive].get();
  return fail(call(r.drive, [&] { return dr->mkdir(r.parts); }));
}

Error Machine::rmdir(std::string_view path) {
  Resolved r;
  if (Error e = resolve(path, r); e != Error::none) return fail(e);
  if (r.parts.empty()) return fail(Error::access_denied);
  // A directory that is the current directory of its drive (or holds it)
  // cannot be removed.
  if (is_some_cwd(r.drive, r.parts)) return fail(Error::current_directory);
  Drive* dr = drives_[r.drive].get();
  return fail(call(r.drive, [&] { return dr->rmdir(r.parts); }));
}

Error Machine::chdir(std::string_view path) {
  Resolved r;
  if (Error e = resolve(path, r); e != Error::none) return fail(e == Error::invalid_drive ? Error::path_not_found : e);
  if (join(r.parts).size() > 63) return fail(Error::path_not_found);
  Drive* dr = drives_[r.drive].get();
  Result<dos::DirEntry> st;
  Status s = call(r.drive, [&] {
    st = dr->stat(r.parts);
    return st.status;
  });
  if (!s.ok()) {
    if (s.error == Error::file_not_found) return fail(Error::path_not_found);
    return fail(s);
  }
  if (!(st.value.attr & dos::attr::directory)) return fail(Error::path_not_found);
  cwd_[r.drive] = r.parts;
  return Error::none;
}

Error Machine::getcwd(uint8_t drive_1based, std::string& out) {
  uint8_t d = drive_1based == 0 ? default_drive_ : static_cast<uint8_t>(drive_1based - 1);
  if (d >= 26 || !drives_[d]) return fail(Error::invalid_drive);
  Drive* dr = drives_[d].get();
  Status s = call(d, [&] { return dr->probe(); });
  if (!s.ok()) return fail(s);
  out = join(cwd_[d]);
  return Error::none;
}

Result<uint16_t> Machine::ioctl_remote(uint8_t drive_1based) {
  Result<uint16_t> out;
  uint8_t d = drive_1based == 0 ? default_drive_ : static_cast<uint8_t>(drive_1based - 1);
  Error err;
  Drive* dr = need_drive(d, err);
  if (!dr) {
    out.status = Status::fail(fail(err));
    return out;
  }
  out.value = dr->kind().ioctl_attr;
  return out;
}

// ---------------------------------------------------------------- process

void Machine::set_command_tail(std::string_view text) {
  std::size_t n = std::min<std::size_t>(text.size(), 126);
  psp_[0x80] = static_cast<uint8_t>(n);
  std::memcpy(psp_.data() + 0x81, text.data(), n);
  psp_[0x81 + n] = 0x0D;
}

void Machine::set_environment(const std::vector<std::string>& entries) {
  env_.clear();
  for (const auto& e : entries) {
    if (env_.size() + e.size() + 2 > 32768) break;
    env_.insert(env_.end(), e.begin(), e.end());
    env_.push_back(0);
  }
  env_.push_back(0);
  if (env_.size() == 1) env_.push_back(0);
}

Error Machine::exec(std::string_view program, std::span<const uint8_t> tail) {
  child_failed_at_once_ = false;
  Error e = run_program(program, tail);
  return e == Error::none ? e : fail(e);
}

void Machine::terminate(uint8_t code) {
  end_run(code);
  std::abort();  // end_run never returns; this keeps the promise for the compiler
}

// ---------------------------------------------------------------- vectors and hardware

Handler Machine::vector(uint8_t number) const {
  auto it = vectors_.find(number);
  return it == vectors_.end() ? Handler{} : it->second;
}

void Machine::set_vector(uint8_t number, Handler h) {
  if (h) vectors_[number] = std::move(h);
  else vectors_.erase(number);
}

void Machine::raise(uint8_t number) {
  if (Handler h = vector(number)) h();
}

void Machine::vsync_tick() {
  if (vsync_armed_) {
    // The handler re-arms; an unhooked tick stays stopped like IRQ 2 masked.
    if (Handler h = vector(0x0A)) h();
  }
}

std::array<uint8_t, 16> Machine::get_fkey(int key) const {
  if (key < 1 || key > 20) return {};
  return fkeys_[static_cast<std::size_t>(key)];
}

void Machine::set_fkey(int key, const std::array<uint8_t, 16>& def) {
  if (key >= 1 && key <= 20) fkeys_[static_cast<std::size_t>(key)] = def;
}

uint8_t& Machine::bios_byte(uint16_t linear) {
  static_assert(sizeof(bios_work_) == 0x200);
  if (linear < 0x400 || linear >= 0x600) return bios_scratch_;
  return bios_work_[linear - 0x400u];
}

uint8_t Machine::disk_bios(DiskBiosCall&) {
  note_work();
  return 0x60;
}  // no floppy drive: not ready

}  // namespace kx::platform
