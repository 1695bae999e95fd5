// Links the drives show but do not follow, by DOS path.
#include "platform/machine_parts.h"

namespace kx::platform {

using dos::Error;

Result<std::string> Machine::link_target(std::string_view path) {
  Result<std::string> out;
  Resolved r;
  if (Error e = resolve(path, r); e != Error::none) {
    out.status = Status::fail(fail(e));
    return out;
  }
  Drive* dr = drives_[r.drive].get();
  Status s = call(r.drive, [&] {
    out = dr->link_target(r.parts);
    return out.status;
  });
  if (!s.ok()) out.status = Status::fail(fail(s));
  return out;
}

Error Machine::make_link(std::string_view path, std::string_view target, uint16_t time, uint16_t date) {
  Resolved r;
  if (Error e = resolve(path, r); e != Error::none) return fail(e);
  if (r.parts.empty()) return fail(Error::access_denied);
  Drive* dr = drives_[r.drive].get();
  return fail(call(r.drive, [&] { return dr->make_link(r.parts, target, time, date); }));
}

}  // namespace kx::platform
