// The control-block calls the program still makes: delete and rename by
// an 11-character pattern in the current directory.
#include "platform/machine_parts.h"

#include <algorithm>
#include <cstring>

namespace kx::platform {

using dos::Error;
using dos::ErrorClass;

namespace {
// Drops the padding of both fields, so "README  TXT" becomes "README.TXT"; with a blank extension
// the dot goes too.
std::string from_fcb(const std::array<char, 11>& n) {
  std::string base(n.data(), 8), ext(n.data() + 8, 3);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  return ext.empty() ? base : base + "." + ext;
}
bool fcb_match(const std::array<char, 11>& pat, const std::string& name) {
  auto f = dos::to_fcb_form(name);
  for (std::size_t i = 0; i < 11; ++i)
    if (pat[i] != '?' && pat[i] != f[i]) return false;
  return true;
}
}  // namespace

// Drive 0 means the default drive and 1 means A. The result is 0x00 if op succeeded on at least
// one entry, else 0xFF, also when nothing matched.
uint8_t Machine::fcb_each(uint8_t drive_1based, const FcbOp& op) {
  const uint8_t d = drive_1based == 0 ? default_drive_ : static_cast<uint8_t>(drive_1based - 1);
  Error err;
  Drive* dr = need_drive(d, err);
  if (!dr) return 0xFF;
  Result<std::vector<dos::DirEntry>> ls;
  // The whole listing is taken before op runs, so deleting or renaming entries can't disturb the
  // loop over them.
  Status s = call(d, [&] {
    ls = dr->list(cwd_[d]);
    return ls.status;
  });
  if (!s.ok()) {
    (void)fail(s);
    return 0xFF;
  }
  bool any = false;
  for (const auto& e : ls.value) {
    // No value means the entry was passed over, which is not an error. A real failure goes to
    // fail(), and the loop still carries on with the remaining entries.
    const std::optional<Status> done = op(*dr, d, e);
    if (!done) continue;
    if (done->ok()) any = true;
    else (void)fail(*done);
  }
  return any ? 0x00 : 0xFF;
}

uint8_t Machine::fcb_delete(uint8_t drive_1based, const std::array<char, 11>& name) {
  return fcb_each(drive_1based, [&](Drive& dr, uint8_t d, const dos::DirEntry& e) -> std::optional<Status> {
    // Protected entries are skipped silently, even when the pattern matches, so a pattern that
    // hits only those returns 0xFF.
    if (e.attr & (dos::attr::read_only | dos::attr::hidden | dos::attr::system |
                  dos::attr::directory | dos::attr::volume))
      return std::nullopt;
    if (!fcb_match(name, e.name)) return std::nullopt;
    Components p = cwd_[d];
    p.push_back(e.name);
    return call(d, [&] { return dr.remove(p); });
  });
}

uint8_t Machine::fcb_rename(uint8_t drive_1based, uint8_t attributes,
                            const std::array<char, 11>& from, const std::array<char, 11>& to) {
  return fcb_each(drive_1based, [&](Drive& dr, uint8_t d, const dos::DirEntry& e) -> std::optional<Status> {
    // Renaming "." or ".." must stay impossible even when the caller's attribute byte admits
    // directories.
    if (e.name == "." || e.name == "..") return std::nullopt;
    if (e.attr & dos::attr::volume) return std::nullopt;
    // An extended FCB reaches hidden, system and directory entries only when
    // its attribute byte names them.
    if (e.attr & (dos::attr::hidden | dos::attr::system | dos::attr::directory) & ~attributes) return std::nullopt;
    if (!fcb_match(from, e.name)) return std::nullopt;
    // "?" in the new name keeps the old name's character at that position.
    auto old = dos::to_fcb_form(e.name);
    std::array<char, 11> nn{};
    for (std::size_t i = 0; i < 11; ++i) nn[i] = to[i] == '?' ? old[i] : to[i];
    auto check = dos::normalise_83(from_fcb(nn), false);
    // A combined name that isn't a valid 8.3 name skips this entry only.
    if (!check) return std::nullopt;
    Components a = cwd_[d], b = cwd_[d];
    a.push_back(e.name);
    b.push_back(std::move(*check));
    return call(d, [&] { return dr.rename(a, b); });
  });
}

}  // namespace kx::platform
