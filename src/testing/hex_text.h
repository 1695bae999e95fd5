// Bytes of a name or path shown readably in a test failure: printable ASCII
// as it is, every other byte as <XX>.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kx::testutil {

inline std::string hex(std::string_view s) {
  std::string out;
  char b[8];
  for (unsigned char c : s) {
    if (c >= 0x21 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(b, sizeof b, "%02X", c);
      out += '<';
      out += b;
      out += '>';
    }
  }
  return out;
}

}  // namespace kx::testutil
