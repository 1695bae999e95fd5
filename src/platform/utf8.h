// The one UTF-8 decoder of the program: host names, paths and the text of
// the terminal are UTF-8; DOS sees Shift-JIS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kx::platform {

// Length of the well-formed UTF-8 sequence at s[i] (1 to 4; i below
// s.size()) with its code point in cp, or 0 when it is not one: overlong
// forms, surrogates, code points above U+10FFFF and cut sequences are
// refused.
constexpr std::size_t utf8_char(std::string_view s, std::size_t i, char32_t& cp) {
  const uint8_t b = static_cast<uint8_t>(s[i]);
  std::size_t n = 0;
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    cp = b & 0x1Fu;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    cp = b & 0x0Fu;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    cp = b & 0x07u;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const uint8_t c = static_cast<uint8_t>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3Fu);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return n;
}

}  // namespace kx::platform
