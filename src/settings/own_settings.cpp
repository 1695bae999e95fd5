#include <cstring>

#include "settings/settings_block.h"

// The shipped settings record. It is plain const data in a section of its
// own; the kx link places that section right after the program headers.
// Reads go through a const volatile pointer hidden from the optimiser, so no
// value is folded at compile time and a patched file is what the program sees.
extern "C" {
__attribute__((section(".kxsettings"), used, aligned(1)))
const unsigned char kx_settings_image[64] = {
    0xEB, 0x3E, 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'B', 'O', 'N',
    0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xEA,
    'M', 'I', 'E', 'L', '.', 'C', 'O', 'M', ' ', ' ', ' ', ' ', ' ', 0x01, 0x02, 0x03,
    'L', 'H', 'A', '.', 'E', 'X', 'E', ' ', ' ', ' ', ' ', ' ', ' ', 0x01, 0x02, 0x03};
}

namespace kx::settings {

SettingsBlock read_own_settings() {
  const volatile unsigned char* p = kx_settings_image;
  asm("" : "+r"(p));
  SettingsBlock s;
  for (std::size_t i = 0; i < SettingsBlock::kSize; ++i) s.bytes[i] = p[i];
  return s;
}

}  // namespace kx::settings
