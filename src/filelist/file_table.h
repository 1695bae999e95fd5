// The directory listing as MS-DOS returns it: 21-byte FileRecords, exactly
// bytes 15h-29h of the find buffer, in two FileTables of 2,050 records that
// live in DOS memory blocks (allocated at start-up and after every child),
// and the parameters and results of the one directory reader.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/machine.h"
#include "state/program_state.h"

namespace kx::filelist {

inline constexpr uint16_t kFileTableCapacity = 2050;
inline constexpr std::size_t kFileRecordSize = 21;
inline constexpr std::size_t kFileTableBytes = kFileTableCapacity * kFileRecordSize;  // 43,050
// Paragraphs of one table's DOS block: (bytes / 16) + 1, as start-up asks.
inline constexpr uint16_t kFileTableParagraphs = kFileTableBytes / 16 + 1;

// One entry of a listing: attribute, packed time, packed date, size and the
// NUL-padded name, as the find buffer holds them (little-endian).
struct FileRecord {
  static constexpr std::size_t kAttr = 0, kTime = 1, kDate = 3, kSize = 5, kName = 9,
                               kNameLen = 12;
  std::array<uint8_t, kFileRecordSize> bytes{};

  uint8_t attr() const { return bytes[kAttr]; }
  uint16_t time() const { return dos::load16(bytes, kTime); }
  uint16_t date() const { return dos::load16(bytes, kDate); }
  uint32_t size() const { return dos::load32(bytes, kSize); }
  // Time in the low word, date in the high word: orders by date, then time.
  uint32_t stamp() const { return time() | (uint32_t{date()} << 16); }
  // The name up to its first NUL; all 12 bytes when it has none.
  std::string_view name() const {
    std::size_t n = 0;
    while (n < kNameLen && bytes[kName + n] != 0) ++n;
    return {reinterpret_cast<const char*>(bytes.data() + kName), n};
  }
  // Attribute exactly 10h and a name not beginning with "." (what the tree
  // takes as a subdirectory: no read-only, archive, hidden or system bit).
  bool is_plain_subdir() const {
    return bytes[kAttr] == 0x10 && bytes[kName] != '.';
  }
};
static_assert(sizeof(FileRecord) == kFileRecordSize);

// A view of one file table over the bytes of its DOS memory block. Records
// are copied in and out (21 bytes each), so the block needs no alignment.
// A view over no block, or one too small, has a smaller capacity (0 for
// none): nothing is ever written past the block.
class FileTable {
 public:
  FileTable() = default;
  explicit FileTable(std::span<uint8_t> block)
      : bytes_(block.first(std::min(block.size(), kFileTableBytes))) {}

  uint16_t capacity() const { return static_cast<uint16_t>(bytes_.size() / kFileRecordSize); }
  // Record i (0-based); i must be below capacity().
  FileRecord at(std::size_t i) const {
    FileRecord r;
    std::memcpy(r.bytes.data(), bytes_.data() + i * kFileRecordSize, kFileRecordSize);
    return r;
  }
  // The raw 21 bytes of record i, for readers that need only a field.
  std::span<const uint8_t, kFileRecordSize> raw(std::size_t i) const {
    return std::span<const uint8_t, kFileRecordSize>(bytes_.data() + i * kFileRecordSize,
                                                      kFileRecordSize);
  }
  void set(std::size_t i, std::span<const uint8_t, kFileRecordSize> rec) {
    std::memcpy(bytes_.data() + i * kFileRecordSize, rec.data(), kFileRecordSize);
  }
  std::span<uint8_t> bytes() const { return bytes_; }

 private:
  std::span<uint8_t> bytes_;
};

// Values of SearchAttr in use.
namespace search_attr {
// Directories without hidden/system (mask 10h), and only directories (10h
// required): the scan never describes a file.
inline constexpr uint16_t tree_scan = 0x1010;
inline constexpr uint16_t files = 0x27;      // every file, hidden and system ones too; no directories
}  // namespace search_attr
inline constexpr uint16_t kNoReadLimit = 0xFFFF;

// The reader's parameters and results. FileCount and SubdirCount of the last
// listing are not here: they live in the drawing state
// (console::DrawContext::views.file_count / subdir_count) so that
// push_draw_context keeps file table 1's counts across a destination pick.
struct FileListState {
  // DOS blocks of the two tables (0: not allocated). Start-up allocates them
  // with kFileTableParagraphs each and writes the segments here.
  uint16_t Table1Segment = 0;
  uint16_t Table2Segment = 0;

  state::FixedStr<80> SearchPath;          // path and pattern for find first
  uint16_t SearchAttr = search_attr::files;
  uint16_t ReadLimit = kNoReadLimit;       // stop after this many records; FFFFh: the table only
  uint8_t PatternActive = 0;               // 1: make_search_path appends the typed pattern
  uint16_t LastFindError = 0;              // DOS error of the last find first (3: path not found)

  // The copy of the last listing that had subdirectories, kept in file table
  // 2 while ScreenMode bit 7 is clear (the tree scan restores it).
  uint16_t SavedFileCount = 0;
  uint16_t SavedSubdirCount = 0;
};

// File table 1 or 2 (which = 1 or 2) over its block; an empty view when the
// block is not allocated.
FileTable file_table(platform::Machine& m, const FileListState& fl, int which);
// The table that listings go into: 2 while ScreenMode bit 7 is set, else 1.
int target_table(const state::ProgramState& ps);

}  // namespace kx::filelist
