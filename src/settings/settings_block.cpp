#include "settings/settings_block.h"

#include <algorithm>
#include <cstring>

namespace kx::settings {

SettingsBlock SettingsBlock::shipped() {
  SettingsBlock s;
  const uint8_t head[] = {0xEB, 0x3E, 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'B', 'O', 'N',
                          0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05,
                          0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xEA};
  std::memcpy(s.bytes.data(), head, sizeof head);
  const char pager[] = "MIEL.COM     \x01\x02\x03";
  const char archiver[] = "LHA.EXE      \x01\x02\x03";
  std::memcpy(s.bytes.data() + kPager, pager, 16);
  std::memcpy(s.bytes.data() + kArchiver, archiver, 16);
  return s;
}

SettingsBlock SettingsBlock::from_bytes(std::span<const uint8_t, kSize> b) {
  SettingsBlock s;
  std::copy(b.begin(), b.end(), s.bytes.begin());
  return s;
}

std::string SettingsBlock::prefix(std::size_t at) const {
  std::string out;
  for (std::size_t i = 0; i < kNameField; ++i) {
    out.push_back(static_cast<char>(bytes[at + i]));
    if (bytes[at + i] == ' ') break;
  }
  return out;
}

std::optional<std::size_t> find_marker(std::span<const uint8_t> file_start) {
  std::size_t n = std::min(file_start.size(), SettingsBlock::kSearchBytes);
  for (std::size_t i = 0; i + 2 < n; ++i) {
    if (file_start[i] == 'B' && file_start[i + 1] == 'O' && file_start[i + 2] == 'N') return i;
  }
  return std::nullopt;
}

}  // namespace kx::settings
