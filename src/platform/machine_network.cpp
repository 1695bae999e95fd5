// The MS-DOS redirection services over the machine's network: a drive
// letter or PRN connected to a network name, listed in the order made.
#include <algorithm>

#include "platform/dos_names.h"
#include "platform/machine.h"

namespace kx::platform {

using dos::Error;

namespace {

// "D:" (any case) to drive 3; -1 for anything else.
int drive_of(std::string_view local) {
  if (local.size() != 2 || local[1] != ':') return -1;
  char c = local[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return c >= 'A' && c <= 'Z' ? c - 'A' : -1;
}

}  // namespace

Result<Redirection> Machine::get_redirection(uint16_t index) {
  Result<Redirection> out;
  if (!network_) {
    out.status = Status::fail(fail(Error::invalid_function));
    return out;
  }
  if (index >= redirections_.size()) {
    out.status = Status::fail(fail(Error::no_more_files));
    return out;
  }
  out.value = redirections_[index];
  return out;
}

Error Machine::redirect(uint8_t device_type, std::string_view local, std::string_view remote_and_password,
                        uint16_t) {
  if (!network_) return fail(Error::invalid_function);
  std::size_t nul = remote_and_password.find('\0');
  std::string_view remote = remote_and_password.substr(0, nul);
  std::string_view password =
      nul == std::string_view::npos ? std::string_view() : remote_and_password.substr(nul + 1);
  password = password.substr(0, password.find('\0'));
  if (device_type != 3 && device_type != 4) return fail(Error::invalid_function);
  const int d = drive_of(local);
  const bool printer = dos::is_printer_device(local);
  if (!printer && d < 0) return fail(Error::invalid_drive);
  if ((device_type == 3) != printer) return fail(Error::bad_device_type);
  if (printer ? printer_ != nullptr : drives_[static_cast<std::size_t>(d)] != nullptr) {
    return fail(Error::already_assigned);
  }
  Redirection r;
  r.device_type = device_type;
  r.local = printer ? "PRN" : std::string{static_cast<char>('A' + d), ':'};
  r.remote = std::string(remote);
  if (printer) {
    auto p = network_->connect_printer(remote, password);
    if (!p.ok()) return fail(p.status);
    printer_ = std::move(p.value);
  } else {
    auto dr = network_->connect_drive(remote, password);
    if (!dr.ok()) return fail(dr.status);
    mount(static_cast<uint8_t>(d), std::move(dr.value));
  }
  network_->assigned(r.local, r.remote, password);
  redirections_.push_back(std::move(r));
  return Error::none;
}

Error Machine::cancel_redirection(std::string_view local) {
  if (!network_) return fail(Error::invalid_function);
  const int d = drive_of(local);
  const bool printer = dos::is_printer_device(local);
  const std::string name = printer ? "PRN" : d >= 0 ? std::string{static_cast<char>('A' + d), ':'} : std::string();
  auto it = std::find_if(redirections_.begin(), redirections_.end(),
                         [&](const Redirection& r) { return r.local == name; });
  if (name.empty() || it == redirections_.end()) return fail(Error::invalid_drive);
  if (!printer) {
    // The drive goes away with its backend: not while the program is on it
    // or holds a file open there.
    if (d == default_drive_) return fail(Error::current_directory);
    if (drive_in_use(static_cast<uint8_t>(d))) return fail(Error::access_denied);
    drop_searches(static_cast<uint8_t>(d));
    drives_[static_cast<std::size_t>(d)].reset();
    cwd_[static_cast<std::size_t>(d)].clear();
  } else {
    printer_.reset();
  }
  redirections_.erase(it);
  network_->cancelled(name);
  return Error::none;
}

}  // namespace kx::platform
