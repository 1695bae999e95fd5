// Values and records of MS-DOS as the program logic sees them: error codes,
// attribute bits, packed dates, the 43-byte find buffer, 8.3 names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_names.h"

namespace kx::dos {

// MS-DOS error codes (INT 21h AX on carry, and function 59h).
enum class Error : uint16_t {
  none = 0x00,
  invalid_function = 0x01,
  file_not_found = 0x02,
  path_not_found = 0x03,
  too_many_open_files = 0x04,
  access_denied = 0x05,
  invalid_handle = 0x06,
  arena_trashed = 0x07,
  insufficient_memory = 0x08,
  invalid_block = 0x09,
  bad_environment = 0x0A,
  bad_format = 0x0B,
  invalid_access = 0x0C,
  invalid_data = 0x0D,
  invalid_drive = 0x0F,
  current_directory = 0x10,
  not_same_device = 0x11,
  no_more_files = 0x12,
  write_protect = 0x13,
  not_ready = 0x15,
  read_fault = 0x1E,
  write_fault = 0x1D,
  general_failure = 0x1F,
  sharing_violation = 0x20,
  lock_violation = 0x21,
  network_path_not_found = 0x35,
  network_busy = 0x36,
  network_access_denied = 0x41,
  bad_device_type = 0x42,
  network_name_not_found = 0x43,
  file_exists = 0x50,
  cannot_make_directory = 0x52,
  already_assigned = 0x55,
  fail_on_int24 = 0x53,
  invalid_password = 0x56,
};

constexpr uint16_t code(Error e) { return static_cast<uint16_t>(e); }

// Extended error classes (function 59h BH).
enum class ErrorClass : uint8_t {
  none = 0,
  out_of_resource = 1,
  temporary = 2,
  authorization = 3,
  internal = 4,
  hardware = 5,
  system = 6,
  application = 7,
  not_found = 8,
  bad_format = 9,
  locked = 10,
  media = 11,
  already_exists = 12,
  unknown = 13,
};

// Function 59h: the error of the last failed call with its class, suggested
// action and locus.
struct ExtendedError {
  Error code = Error::none;
  ErrorClass error_class = ErrorClass::none;
  uint8_t action = 0;  // 1 retry ... 4 abort, 7 prompt user
  uint8_t locus = 0;   // 1 unknown, 2 block device, 3 network, 4 serial, 5 memory
};

// Directory entry attribute bits.
namespace attr {
constexpr uint8_t read_only = 0x01;
constexpr uint8_t hidden = 0x02;
constexpr uint8_t system = 0x04;
constexpr uint8_t volume = 0x08;
constexpr uint8_t directory = 0x10;
constexpr uint8_t archive = 0x20;
}  // namespace attr

// Packed date: bits 15-9 year-1980, 8-5 month, 4-0 day.
// Packed time: bits 15-11 hours, 10-5 minutes, 4-0 seconds/2.
struct DateTime {
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
constexpr uint16_t pack_date(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr uint16_t pack_time(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}
constexpr DateTime unpack(uint16_t date, uint16_t time) {
  return DateTime{1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F,
                  time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2};
}

// One directory entry as a drive reports it; name is the 8.3 form in
// Shift-JIS, upper case, "NAME.EXT" or "NAME" (no dot without extension).
struct DirEntry {
  std::string name;
  uint8_t attr = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t size = 0;
};

// The 43-byte find buffer (DTA) of functions 4Eh/4Fh. Bytes 00h-14h are
// reserved for the search state; the program reads only 15h-2Ah.
class FindBuffer {
 public:
  static constexpr std::size_t kSize = 43;
  static constexpr std::size_t kAttr = 0x15, kTime = 0x16, kDate = 0x18, kSize32 = 0x1A,
                               kName = 0x1E, kNameLen = 13;
  std::array<uint8_t, kSize> bytes{};

  uint8_t attr() const { return bytes[kAttr]; }
  uint16_t time() const { return load16(bytes, kTime); }
  uint16_t date() const { return load16(bytes, kDate); }
  uint32_t size() const { return load32(bytes, kSize32); }
  // Name up to its NUL.
  std::string name() const;
  // The 21 bytes 15h-29h: attribute, time, date, size, 12 name bytes; the
  // FileRecord of a listing is exactly these.
  std::span<const uint8_t, 21> record() const {
    return std::span<const uint8_t, 21>(bytes.data() + kAttr, 21);
  }
  void set_entry(const DirEntry& e);
};
static_assert(sizeof(FindBuffer) == FindBuffer::kSize);

// The MS-DOS 8.3 wildcard rule: pattern and name are brought to 11 positions
// ("*" fills the rest of its part with "?", parts padded with spaces) and
// compared position by position, "?" matching anything including the pad.
bool match_83(std::string_view pattern, std::string_view name);
// The 11-position form of a name or pattern (with "*" expanded to "?").
std::array<char, 11> to_fcb_form(std::string_view name);
// Whether a pattern names one entry only (no "?" or "*").
bool exact_83(std::string_view pattern);

// The attribute rule of find first: `allowed` is the search's mask (CL of
// 4Eh): hidden, system and directory entries only where it has their bits, a
// volume label only where it has 08h, and the label alone for 08h by itself.
// `required` (CH of the long-name search 714Eh) are bits every entry must
// have: 10h asks for directories only.
bool search_admits(uint8_t entry_attr, uint8_t allowed, uint8_t required = 0);

}  // namespace kx::dos
