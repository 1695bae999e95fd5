// The rules of DOS names and paths that the whole program shares: Shift-JIS
// lead and trail bytes, the 8.3 name rule, separators (a trail byte may be
// 5Ch, the backslash), joining and cutting paths, and the little-endian
// fields of the machine's records. Keep one copy of each rule here: a second
// copy is where the first fault hides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kx::dos {

// ---- Shift-JIS (the code page of MS-DOS on the PC-98) ----

// Lead byte of a double-byte character: 81h-9Fh, E0h-FCh.
constexpr bool is_sjis_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
// Trail byte: 40h-7Eh, 80h-FCh. A lead byte followed by anything else is a
// lone byte, not the start of a pair.
constexpr bool is_sjis_trail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
// The wider lead-byte test of the program's own text handling (typed names,
// the hex view, the settings editor): 80h and FDh-FFh count as lead bytes
// too, so such a byte takes its follower with it unchecked.
constexpr bool is_wide_lead(uint8_t b) { return (b >= 0x80 && b <= 0x9F) || b >= 0xE0; }
// Whether s[i] starts a double-byte character (a lead byte with its trail).
constexpr bool is_pair_at(std::string_view s, std::size_t i) {
  return i + 1 < s.size() && is_sjis_lead(static_cast<uint8_t>(s[i])) &&
         is_sjis_trail(static_cast<uint8_t>(s[i + 1]));
}
// Width in bytes of the character at s[i]: 2 for a pair, else 1.
constexpr std::size_t char_width_at(std::string_view s, std::size_t i) { return is_pair_at(s, i) ? 2 : 1; }

// ---- the 8.3 name rule ----

// A single byte that MS-DOS takes in a file name: printable ASCII except
// the space and " * + , . / : ; < = > ? [ \ ] |, and every byte from 80h up
// that is not a Shift-JIS lead byte (80h, half-width katakana A0h-DFh,
// FDh-FFh), which MS-DOS stores as it is. Lower-case letters are legal
// characters; a stored name has them upper-cased.
constexpr bool is_name_char(uint8_t c) {
  if (c <= 0x20 || c == 0x7F) return false;
  if (c >= 0x80) return !is_sjis_lead(c);
  for (char bad : std::string_view("\"*+,./:;<=>?[\\]|")) {
    if (c == static_cast<uint8_t>(bad)) return false;
  }
  return true;
}

// Whether a name is a valid stored 8.3 name: a base of 1-8 bytes, optionally
// "." and an extension of 1-3 bytes, only legal characters, double-byte
// characters whole, no lower-case letter outside a pair, no wildcard.
bool is_valid_83(std::string_view name);

// The stored form of one typed path component: ASCII letters upper-cased
// (trail bytes left alone), "NAME." becomes "NAME". nullopt when it is not a
// valid 8.3 name. With allow_wild, "*" and "?" are taken and the base may be
// empty before a dot ("*.TXT" and ".TXT" as patterns).
std::optional<std::string> normalise_83(std::string_view component, bool allow_wild);

// Upper-cases the ASCII letters of a Shift-JIS string, leaving the trail
// bytes of double-byte characters alone.
std::string upper_sjis(std::string_view s);

// Whether a name is the printer device wherever MS-DOS takes a file name:
// "PRN" or "LPT1", in any case.
bool is_printer_device(std::string_view name);

// ---- paths ----

// The two separators MS-DOS takes. A byte is one only at a character
// boundary: walk the path with char_width_at, or use the functions below.
constexpr bool is_separator(uint8_t c) { return c == '\\' || c == '/'; }
// Offset of the last "\" that is a separator and not a trail byte; npos
// when there is none.
std::size_t last_separator(std::string_view path);
// Whether the path's last character is a "\" (the trail byte of 表 or ソ,
// 95h 5Ch and 83h 5Ch, is not).
bool ends_with_separator(std::string_view path);
// dir + "\" + name, with no second "\" when dir already ends with one.
std::string join_path(std::string_view dir, std::string_view name);
// The part after the last separator; empty when there is no separator.
std::string_view last_component(std::string_view path);
// The path without its last component and the "\" before it, except the
// root's own ("A:\X" gives "A:\", "A:\X\Y" gives "A:\X").
std::string_view parent_path(std::string_view path);

// ---- little-endian fields ----

constexpr uint16_t load16(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
constexpr uint32_t load32(std::span<const uint8_t> b, std::size_t at) {
  return uint32_t{load16(b, at)} | (uint32_t{load16(b, at + 2)} << 16);
}
constexpr void store16(std::span<uint8_t> b, std::size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
constexpr void store32(std::span<uint8_t> b, std::size_t at, uint32_t v) {
  store16(b, at, static_cast<uint16_t>(v));
  store16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace kx::dos
