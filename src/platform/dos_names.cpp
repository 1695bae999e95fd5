#include "platform/dos_names.h"

namespace kx::dos {

namespace {

constexpr std::size_t kBaseLen = 8, kExtLen = 3;

uint8_t upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

// The shape check shared by both entry points: counts base and extension
// bytes; with out, also builds the upper-cased form.
bool check_83(std::string_view s, bool allow_wild, bool allow_lower, std::string* out) {
  std::size_t base = 0, ext = 0;
  bool dot = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<uint8_t>(s[i]);
    std::size_t& part = dot ? ext : base;
    if (is_sjis_lead(c)) {
      if (!is_pair_at(s, i)) return false;  // a lead byte without its trail byte
      if (out) out->append(s.substr(i, 2));
      ++i;
      part += 2;
      continue;
    }
    if (c == '.') {
      if (dot || (base == 0 && !allow_wild)) return false;
      dot = true;
      if (out) out->push_back('.');
      continue;
    }
    const bool wild = c == '*' || c == '?';
    if (wild ? !allow_wild : !is_name_char(c)) return false;
    if (!allow_lower && c >= 'a' && c <= 'z') return false;
    if (out) out->push_back(static_cast<char>(upper(c)));
    ++part;
  }
  if (base == 0 && !(allow_wild && dot)) return false;
  if (base > kBaseLen || ext > kExtLen) return false;
  return !(dot && ext == 0) || out != nullptr;
}

}  // namespace

bool is_valid_83(std::string_view name) { return check_83(name, false, false, nullptr); }

std::optional<std::string> normalise_83(std::string_view component, bool allow_wild) {
  std::string out;
  if (!check_83(component, allow_wild, true, &out)) return std::nullopt;
  if (!out.empty() && out.back() == '.') out.pop_back();  // "NAME." is "NAME"
  return out;
}

std::string upper_sjis(std::string_view s) {
  std::string out(s);
  for (std::size_t i = 0; i < out.size(); i += char_width_at(out, i)) {
    out[i] = static_cast<char>(upper(static_cast<uint8_t>(out[i])));
  }
  return out;
}

bool is_printer_device(std::string_view name) {
  const std::string up = upper_sjis(name);
  return up == "PRN" || up == "LPT1";
}

std::size_t last_separator(std::string_view path) {
  std::size_t last = std::string_view::npos;
  for (std::size_t i = 0; i < path.size(); i += char_width_at(path, i)) {
    if (path[i] == '\\') last = i;
  }
  return last;
}

bool ends_with_separator(std::string_view path) {
  return !path.empty() && last_separator(path) == path.size() - 1;
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string s(dir);
  if (!ends_with_separator(s)) s.push_back('\\');
  s.append(name);
  return s;
}

std::string_view last_component(std::string_view path) {
  const std::size_t cut = last_separator(path);
  if (cut == std::string_view::npos) return {};
  return path.substr(cut + 1);
}

std::string_view parent_path(std::string_view path) {
  const std::string_view last = last_component(path);
  std::size_t keep = path.size() - last.size();
  if (keep > 3) --keep;  // the backslash before the last name, except the root's
  return path.substr(0, keep);
}

}  // namespace kx::dos
