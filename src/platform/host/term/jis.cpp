#include "platform/host/term/jis.h"

#include <iconv.h>

#include <algorithm>

namespace kx::platform::host::term {

namespace {

// One Shift-JIS character through an open CP932 -> UTF-32LE converter; 0
// for none (or one beyond 16 bits, which CP932 does not have).
uint16_t convert_one(iconv_t cd, const char* bytes, std::size_t n) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char in[2] = {bytes[0], n > 1 ? bytes[1] : '\0'};
  char out[8] = {};
  char* src = in;
  char* dst = out;
  std::size_t src_left = n, dst_left = sizeof out;
  if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1) || dst_left != 4) return 0;
  auto b = [&](int i) { return static_cast<char32_t>(static_cast<unsigned char>(out[i])); };
  const char32_t cp = b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
  return cp > 0xFFFF ? 0 : static_cast<uint16_t>(cp);
}

}  // namespace

std::pair<uint8_t, uint8_t> jis_to_sjis(uint8_t j1, uint8_t j2) {
  uint8_t s1 = static_cast<uint8_t>((j1 + 1) / 2 + (j1 <= 0x5E ? 0x70 : 0xB0));
  uint8_t s2;
  if (j1 & 1) s2 = static_cast<uint8_t>(j2 + (j2 <= 0x5F ? 0x1F : 0x20));
  else s2 = static_cast<uint8_t>(j2 + 0x7E);
  return {s1, s2};
}

JisTable::JisTable() {
  iconv_t cd = iconv_open("UTF-32LE", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return;
  forward_.assign(94 * 94, 0);
  reverse_.reserve(94 * 94 + 3 * 188);
  for (int j1 = 0x21; j1 <= 0x7E; ++j1) {
    for (int j2 = 0x21; j2 <= 0x7E; ++j2) {
      auto [s1, s2] = jis_to_sjis(static_cast<uint8_t>(j1), static_cast<uint8_t>(j2));
      const char b[2] = {static_cast<char>(s1), static_cast<char>(s2)};
      const uint16_t cp = convert_one(cd, b, 2);
      forward_[static_cast<std::size_t>((j1 - 0x21) * 94 + (j2 - 0x21))] = cp;
      if (cp != 0) reverse_.emplace_back(cp, static_cast<uint16_t>(s1 << 8 | s2));
    }
  }
  // The IBM extension rows lie beyond JIS row 7Eh; input text may still use them.
  for (int s1 = 0xFA; s1 <= 0xFC; ++s1) {
    for (int s2 = 0x40; s2 <= 0xFC; ++s2) {
      if (s2 == 0x7F) continue;
      const char b[2] = {static_cast<char>(s1), static_cast<char>(s2)};
      if (const uint16_t cp = convert_one(cd, b, 2)) reverse_.emplace_back(cp, static_cast<uint16_t>(s1 << 8 | s2));
    }
  }
  iconv_close(cd);
  // Where a character has two codes, the first (lowest) wins.
  std::stable_sort(reverse_.begin(), reverse_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  reverse_.erase(std::unique(reverse_.begin(), reverse_.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                 reverse_.end());
}

const JisTable& JisTable::shared() {
  static const JisTable table;  // immutable after construction
  return table;
}

char32_t JisTable::to_unicode(uint8_t j1, uint8_t j2) const {
  if (forward_.empty() || j1 < 0x21 || j1 > 0x7E || j2 < 0x21 || j2 > 0x7E) return 0;
  return forward_[static_cast<std::size_t>((j1 - 0x21) * 94 + (j2 - 0x21))];
}

std::optional<std::pair<uint8_t, uint8_t>> JisTable::to_sjis(char32_t cp) const {
  // Characters that CP932 spells differently from the common Unicode form.
  if (cp == 0xA5) cp = U'\\';
  if (cp == 0x203E) cp = U'~';
  if (cp < 0x80) return std::pair<uint8_t, uint8_t>{static_cast<uint8_t>(cp), 0};
  if (cp >= 0xFF61 && cp <= 0xFF9F) return std::pair<uint8_t, uint8_t>{static_cast<uint8_t>(0xA1 + (cp - 0xFF61)), 0};
  if (cp > 0xFFFF) return std::nullopt;
  auto it = std::lower_bound(reverse_.begin(), reverse_.end(), cp,
                             [](const std::pair<uint16_t, uint16_t>& e, char32_t c) { return e.first < c; });
  if (it == reverse_.end() || it->first != cp) return std::nullopt;
  return std::pair<uint8_t, uint8_t>{static_cast<uint8_t>(it->second >> 8), static_cast<uint8_t>(it->second)};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_wide(char32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) || (cp >= 0x3041 && cp <= 0x33FF) ||
         (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
         (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
         (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

CellKind cell_kind(uint16_t word) {
  const uint8_t lo = static_cast<uint8_t>(word);
  const uint8_t hi = static_cast<uint8_t>(word >> 8);
  if (hi == 0) return CellKind::single;
  if (lo >= 0x09 && lo <= 0x0B) return (hi & 0x80) ? CellKind::invalid : CellKind::half;
  const uint8_t row = static_cast<uint8_t>(lo & 0x7F);
  const uint8_t col = static_cast<uint8_t>(hi & 0x7F);
  if (row < 0x01 || row > 0x5D || (row >= 0x09 && row <= 0x0B) || col < 0x21 || col > 0x7E) return CellKind::invalid;
  // Only the line pieces mark their right cell in the low byte; the pairs of
  // leads F0h-FFh come out of the conversion with that bit set and have no
  // character.
  if (lo & 0x80) return row == 0x0C && !(hi & 0x80) ? CellKind::right : CellKind::invalid;
  if (hi & 0x80) return CellKind::right;
  return CellKind::left;
}

uint16_t left_of_right(uint16_t word) { return static_cast<uint16_t>(word & 0x7F7F); }

char32_t single_glyph(uint16_t word) {
  const uint8_t lo = static_cast<uint8_t>(word);
  const uint8_t hi = static_cast<uint8_t>(word >> 8);
  if (hi == 0) {
    if (lo == 0x00) return U' ';  // an unwritten cell shows blank, as on the PC-98
    if (lo >= 0x20 && lo <= 0x7E) return lo;  // 5Ch stays the backslash
    if (lo >= 0xA1 && lo <= 0xDF) return 0xFF61 + (lo - 0xA1);
    return kSubstitute;
  }
  if (lo >= 0x09 && lo <= 0x0B && hi >= 0x21 && hi <= 0x7E) {
    switch (lo) {
      case 0x09:  // half-width row 29h: the ASCII pictures at their JIS columns
        return hi;
      case 0x0A:  // half-width row 2Ah: the katakana of JIS X 0201
        return hi <= 0x5F ? 0xFF61 + (hi - 0x21) : kSubstitute;
      default:  // half-width line pieces of row 2Bh: 2B24h + k is U+2500 + k
        return hi >= 0x24 ? 0x2500 + (hi - 0x24) : kSubstitute;
    }
  }
  return kSubstitute;
}

char32_t right_stroke(char32_t piece) {
  // Per piece U+2500..U+257F: the weight of its arm to the right (0 none,
  // 1 light, 2 heavy, 3 double, 4 the piece itself: dashed and plain lines).
  static constexpr uint8_t kRight[128] = {
      4, 4, 0, 0, 4, 4, 0, 0, 4, 4, 0, 0, 1, 2, 1, 2,  // 2500
      0, 0, 0, 0, 1, 2, 1, 2, 0, 0, 0, 0, 1, 2, 1, 1,  // 2510
      1, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2,  // 2520
      1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2,  // 2530
      1, 1, 1, 1, 2, 1, 2, 2, 2, 1, 2, 2, 4, 4, 0, 0,  // 2540
      4, 0, 3, 1, 3, 0, 0, 0, 3, 1, 3, 0, 0, 0, 3, 1,  // 2550
      3, 0, 0, 0, 3, 1, 3, 3, 1, 3, 3, 1, 3, 1, 0, 0,  // 2560
      1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 2, 0, 1, 0,  // 2570
  };
  if (piece < 0x2500 || piece > 0x257F) return 0;
  switch (kRight[piece - 0x2500]) {
    case 1: return U'\u2500';
    case 2: return U'\u2501';
    case 3: return U'\u2550';
    case 4: return piece;
    default: return 0;
  }
}

char32_t double_glyph(const JisTable& table, uint16_t word, char32_t& right) {
  const uint8_t row = static_cast<uint8_t>(word & 0x7F);
  const uint8_t col = static_cast<uint8_t>((word >> 8) & 0x7F);
  if (row == 0x0C) {  // full-width line pieces of JIS row 2Ch
    if (col < 0x24) {
      right = kSubstitute;
      return kSubstitute;
    }
    const char32_t piece = 0x2500 + (col - 0x24);
    const char32_t stroke = right_stroke(piece);
    right = stroke ? stroke : U' ';
    return piece;
  }
  char32_t cp = table.to_unicode(static_cast<uint8_t>(row + 0x20), col);
  if (cp == 0) {
    right = kSubstitute;
    return kSubstitute;
  }
  // A symbol that terminals draw one column wide keeps the grid with a blank
  // right cell.
  right = is_wide(cp) ? 0 : U' ';
  return cp;
}

char32_t pair_glyph(const JisTable& table, uint16_t word, char32_t& right) {
  switch (cell_kind(word)) {
    case CellKind::left:
      return double_glyph(table, word, right);
    case CellKind::half: {
      const char32_t cp = single_glyph(word);
      right = cp == kSubstitute ? kSubstitute : U' ';
      return cp;
    }
    default:
      right = kSubstitute;
      return kSubstitute;
  }
}

char32_t narrow_form(char32_t cp) {
  if (cp == 0x3000) return U' ';
  if (cp >= 0xFF01 && cp <= 0xFF5E) return cp - 0xFF01 + 0x21;
  return 0;
}

}  // namespace kx::platform::host::term
