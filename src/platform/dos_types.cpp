/*
 * Fills and reads the find buffer's entry fields, and decides which directory entries a search
 * returns. match_83 brings pattern and name to the same 11 positions through to_fcb_form, while
 * search_admits judges attributes alone. None of the functions keeps state between calls.
 */
#include "platform/dos_types.h"

namespace kx::dos {

std::string FindBuffer::name() const {
  std::string out;
  for (std::size_t i = 0; i < kNameLen && bytes[kName + i] != 0; ++i) {
    out.push_back(static_cast<char>(bytes[kName + i]));
  }
  return out;
}

void FindBuffer::set_entry(const DirEntry& e) {
  bytes[kAttr] = e.attr;
  store16(bytes, kTime, e.time);
  store16(bytes, kDate, e.date);
  store32(bytes, kSize32, e.size);
  for (std::size_t i = 0; i < kNameLen; ++i) {
    // At most 12 characters are copied, so the thirteenth byte stays 0 and ends the name; the
    // zeros also clear a longer earlier name.
    bytes[kName + i] = i < e.name.size() && i < 12 ? static_cast<uint8_t>(e.name[i]) : 0;
  }
}

namespace {
// Copies one part into its fixed width: "*" fills the rest with "?".
void fill_part(std::string_view part, char* out, std::size_t width) {
  std::size_t i = 0;
  for (char c : part) {
    if (i == width) break;
    if (c == '*') {
      while (i < width) out[i++] = '?';
      break;
    }
    out[i++] = c;
  }
  while (i < width) out[i++] = ' ';
}
}  // namespace

std::array<char, 11> to_fcb_form(std::string_view name) {
  std::array<char, 11> out{};
  // "." and ".." are names of their own, not a base and an extension.
  if (name == "." || name == "..") {
    fill_part(name, out.data(), 8);
    fill_part("", out.data() + 8, 3);
    return out;
  }
  std::size_t dot = name.find('.');
  std::string_view base = dot == std::string_view::npos ? name : name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  fill_part(base, out.data(), 8);
  fill_part(ext, out.data() + 8, 3);
  return out;
}

bool match_83(std::string_view pattern, std::string_view name) {
  auto p = to_fcb_form(pattern);
  auto n = to_fcb_form(name);
  for (std::size_t i = 0; i < 11; ++i) {
    // "*" alone has a blank extension part, so it matches "NAME" but not "NAME.EXT".
    if (p[i] != '?' && p[i] != n[i]) return false;
  }
  return true;
}

bool exact_83(std::string_view pattern) { return pattern.find_first_of("?*") == std::string_view::npos; }

bool search_admits(uint8_t entry_attr, uint8_t allowed, uint8_t required) {
  if ((entry_attr & required) != required) return false;
  if (entry_attr & attr::volume) return (allowed & attr::volume) != 0;
  if (allowed == attr::volume) return false;
  const uint8_t special = attr::hidden | attr::system | attr::directory;
  // A hidden directory (12h) under mask 10h leaves 02h and is refused; read-only and archive bits
  // never refuse an entry.
  return (entry_attr & special & ~allowed) == 0;
}

}  // namespace kx::dos
