// The 64-byte settings record inside the kx program file, found by its marker
// "BON" in the first 816 bytes. Both programs share this layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kx::settings {

struct SettingsBlock {
  static constexpr std::size_t kSize = 64;
  // Offsets from the first byte of the block.
  static constexpr std::size_t kJump = 0x00, kMarker = 0x0D, kCreateTreeInfo = 0x10,
                               kScreenMode = 0x11, kKeyClick = 0x12, kNetIndicator = 0x13,
                               kBackground = 0x14, kBgRed = 0x15, kBgGreen = 0x16, kBgBlue = 0x17,
                               kNetInterrupt = 0x1F, kPager = 0x20, kArchiver = 0x30,
                               kNameField = 13;
  // The first occurrence of the marker may lie this far into the file at most.
  static constexpr std::size_t kSearchBytes = 816;

  std::array<uint8_t, kSize> bytes{};

  static SettingsBlock shipped();
  static SettingsBlock from_bytes(std::span<const uint8_t, kSize> b);

  // Any non-zero byte is on, except the network indicator, of which only bit 0 counts.
  bool create_tree_info() const { return bytes[kCreateTreeInfo] != 0; }
  bool colour_mode() const { return bytes[kScreenMode] != 0; }
  bool key_click() const { return bytes[kKeyClick] != 0; }
  bool net_indicator() const { return (bytes[kNetIndicator] & 1) != 0; }
  bool background_display() const { return bytes[kBackground] != 0; }
  uint8_t bg_red() const { return bytes[kBgRed]; }
  uint8_t bg_green() const { return bytes[kBgGreen]; }
  uint8_t bg_blue() const { return bytes[kBgBlue]; }
  uint8_t net_interrupt() const { return bytes[kNetInterrupt]; }
  // Name bytes up to and including the first space (the command prefix);
  // the 13th byte of the field is always a space, so at most 13 bytes.
  std::string pager_prefix() const { return prefix(kPager); }
  std::string archiver_prefix() const { return prefix(kArchiver); }

 private:
  std::string prefix(std::size_t at) const;
};
static_assert(sizeof(SettingsBlock) == SettingsBlock::kSize);

// Offset of the first "BON" in the first 816 bytes of a file image, or
// nullopt. The block starts 13 bytes before the marker.
std::optional<std::size_t> find_marker(std::span<const uint8_t> file_start);

// The block linked into this program, read afresh from the loaded image each
// call, so that a patched file is seen at the next start.
SettingsBlock read_own_settings();

}  // namespace kx::settings
