// The names behind the 8.3 view, for showing the user what an entry is on
// the host. No DOS service: nothing here records an error or raises a
// critical error, so a look at a name never disturbs the operation shown.
#include <cstdio>

#include "platform/machine_parts.h"
#include "platform/utf8.h"

namespace kx::platform {

using dos::Error;

std::optional<RealName> Machine::real_name(std::string_view dos_path) {
  Resolved r;
  if (resolve(dos_path, r) != Error::none) return std::nullopt;
  Drive* dr = drives_[r.drive].get();
  if (std::optional<HostEntry> h = dr->host_entry(r.parts)) return RealName{true, h->name, h->path};
  if (!dr->stat(r.parts).ok()) return std::nullopt;
  RealName out;
  out.name = r.parts.empty() ? std::string("\\") : r.parts.back();
  out.path = std::string(1, static_cast<char>('A' + r.drive)) + ":";
  if (r.parts.empty()) out.path += '\\';
  for (const std::string& p : r.parts) out.path += "\\" + p;
  return out;
}

std::string Machine::drive_location(uint8_t drive) const {
  if (drive >= drives_.size() || !drives_[drive]) return {};
  return drives_[drive]->host_location();
}

std::optional<std::string> Machine::dos_name_for_host(std::string_view dos_dir, std::string_view host) {
  Resolved r;
  if (resolve(dos_dir, r) != Error::none) return std::nullopt;
  return drives_[r.drive]->name_for_host(r.parts, std::string(host));
}

std::string screen_sjis_with(std::string_view utf8,
                             const std::function<std::optional<std::string>(char32_t)>& sjis_of) {
  std::string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp = 0;
    const std::size_t n = utf8_char(utf8, i, cp);
    if (n == 0) {
      out += '?';
      ++i;
      continue;
    }
    i += n;
    if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
      continue;
    }
    if (cp >= 0xA0) {
      if (std::optional<std::string> s = sjis_of(cp)) {
        out += *s;
        continue;
      }
    }
    char code[16];
    std::snprintf(code, sizeof code, "<U+%04X>", static_cast<unsigned>(cp));
    out += code;
  }
  return out;
}

std::string Machine::screen_sjis(std::string_view utf8) {
  return screen_sjis_with(utf8, [](char32_t) { return std::nullopt; });
}

}  // namespace kx::platform
