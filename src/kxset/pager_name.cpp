#include "kxset/pager_name.h"

#include <algorithm>
#include <string_view>

namespace kx::kxset {

namespace {

// Characters MS-DOS refuses in a file name. "|" is refused as well: the name
// begins the pager's command line, where it would start a pipe.
constexpr std::string_view kForbidden = "\" *+,/:;<=>?[\\]{}|";

}  // namespace

NameCheck check_pager_name(std::span<uint8_t> name) {
  if (std::count(name.begin(), name.end(), '.') > 1) return NameCheck::two_dots;
  const auto dot = std::find(name.begin(), name.end(), '.');
  const std::size_t before = static_cast<std::size_t>(dot - name.begin());
  if (name.empty() || before == 0) return NameCheck::bad_name;
  if (before > 8) return NameCheck::name_too_long;
  if (dot != name.end() && name.size() - before - 1 > 3) return NameCheck::ext_too_long;
  for (std::size_t i = 0; i < name.size(); ++i) {
    uint8_t& b = name[i];
    if (is_dbcs_lead(b)) {
      ++i;  // the trail byte may be any value, "\" included
      continue;
    }
    if (b >= 'a' && b <= 'z') b = static_cast<uint8_t>(b - 'a' + 'A');
    if (kForbidden.find(static_cast<char>(b)) != std::string_view::npos) return NameCheck::bad_char;
  }
  return NameCheck::ok;
}

}  // namespace kx::kxset
