// The inside of FatDrive, shared by the files that build it (not for
// callers): the records of directory entries, open files and resolved
// paths, and the mounted volume's state with the operations on its sectors,
// its FAT, its directories and its open files.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos_names.h"
#include "platform/fat/fat_drive.h"
#include "platform/sharing.h"

namespace kx::platform::fat {
namespace detail {

using dos::Error;
namespace attr = dos::attr;
namespace om = open_mode;

constexpr uint16_t kDefaultTime = dos::pack_time(12, 0, 0);
constexpr uint16_t kDefaultDate = dos::pack_date(1995, 6, 15);
// MS-DOS keeps a directory's search position in 16 bits: no directory
// holds more entries, however long a damaged chain claims it is.
constexpr uint32_t kMaxDirEntries = 65536;
constexpr uint8_t kLongName = 0x0F;  // attribute of a long-name entry
constexpr uint8_t kDeleted = 0xE5;

// Little-endian fields at a byte pointer into a sector.
inline uint32_t get16(const uint8_t* p) { return dos::load16({p, 2}, 0); }
inline uint32_t get32(const uint8_t* p) { return dos::load32({p, 4}, 0); }
inline void put16(uint8_t* p, uint32_t v) { dos::store16({p, 2}, 0, static_cast<uint16_t>(v)); }
inline void put32(uint8_t* p, uint32_t v) { dos::store32({p, 4}, 0, v); }

inline Status fail(Error e) { return Status::fail(e); }
// A critical fault with the error MS-DOS returns when it is ignored
// (13h + the critical code).
inline Status crit(int code, bool writing) {
  return Status::crit(code, writing, static_cast<Error>(0x13 + code));
}
inline Status from_io(IoStatus s, bool writing) {
  switch (s) {
    case IoStatus::ok: return Status{};
    case IoStatus::not_ready: return crit(2, writing);
    case IoStatus::write_protected: return crit(0, true);
    case IoStatus::not_found: return crit(8, writing);
    case IoStatus::io_error: break;
  }
  return writing ? crit(10, true) : crit(11, false);
}
// A damaged chain or directory: what a disk driver reports for data it
// cannot make sense of.
inline Status damaged() { return crit(11, false); }

using sharing::reads;
using sharing::writes;

using RawName = std::array<uint8_t, 11>;

// The 11-byte field of a legal name; E5h in the first byte is stored as 05h
// (E5h marks a deleted entry, and is a Shift-JIS lead byte).
std::optional<RawName> raw_name(std::string_view name);

struct Slot {
  uint32_t sector = 0;  // volume sector of the entry
  uint32_t offset = 0;  // byte offset inside it
  uint64_t key() const { return (uint64_t{sector} << 16) | offset; }
};

// What an open file is on the volume: shared by every handle on it.
struct Node {
  Slot slot;
  uint8_t attr = 0;
  uint16_t time = 0, date = 0;
  uint32_t first = 0;       // first cluster of the chain in use (0: no data)
  uint32_t size = 0;
  uint32_t disk_first = 0;  // first cluster that the entry on the medium names
  // The chain of the file a create replaced; freed once the new entry is
  // on the medium (0: none).
  uint32_t replaced = 0;
  bool dirty = false;       // the entry on the medium is behind
  // Length and last cluster of the chain, once walked.
  bool chain_known = false;
  uint32_t clusters = 0, last = 0;
  uint32_t chain_version = 0;  // changes when the chain is cut: cursors restart
};

struct OpenFile {
  std::shared_ptr<Node> node;
  uint64_t generation = 0;
  uint8_t mode = 0;
  uint32_t pos = 0;
  bool written = false;
  bool time_set = false;
  // Where the last access ended in the chain: index and cluster (0: none).
  uint32_t cur_index = 0, cur_cluster = 0, cur_version = 0;
};

// A path resolved as far as it goes.
struct Found {
  bool exists = false;
  bool root = false;
  uint32_t dir = 0;                    // directory holding the entry (0: root)
  std::vector<uint32_t> ancestors;     // directories from the root (0) down to dir
  Slot slot;
  std::array<uint8_t, 32> raw{};
  std::vector<Slot> long_names;        // long-name entries right before it
  uint8_t attr() const { return root ? attr::directory : raw[dirent_off::attr]; }
  bool is_dir() const { return (attr() & attr::directory) != 0; }
  uint32_t cluster() const { return get16(raw.data() + dirent_off::cluster); }
};

}  // namespace detail

class FatDrive::Impl {
 public:
  using Slot = detail::Slot;
  using Node = detail::Node;
  using OpenFile = detail::OpenFile;
  using Found = detail::Found;

  Impl(BlockDevice& d, Options o) : dev(d), opt(std::move(o)) {}

  BlockDevice& dev;
  Options opt;
  bool mounted = false;
  uint64_t generation = 0;
  std::string_view problem;
  Layout l;
  uint32_t factor = 1;             // device sectors in one volume sector
  std::vector<uint8_t> fat;        // the first FAT copy, as far as it holds entries
  std::vector<uint8_t> fat_dirty;  // per FAT sector: to be written to every copy
  uint32_t free_count = 0;
  uint32_t hint = 2;               // where the next search for a free cluster starts
  std::vector<uint8_t> scratch;    // one volume sector
  std::map<FileId, OpenFile> files;
  // Closes that met a fault: the node and verify, for the retry.
  std::map<FileId, std::pair<std::shared_ptr<Node>, bool>> failed_closes;
  FileId next_id = 1;

  std::pair<uint16_t, uint16_t> now() const {
    return opt.now ? opt.now()
                   : std::pair<uint16_t, uint16_t>{detail::kDefaultTime, detail::kDefaultDate};
  }

  // ---------------------------------------------------------------- mount (fat_table.cpp)

  Status mount();

  // ---------------------------------------------------------------- sectors (fat_table.cpp)

  bool in_volume(uint32_t sector, uint32_t count) const {
    if (sector >= l.total_sectors || count > l.total_sectors - sector) return false;
    uint64_t end = (uint64_t{sector} + count) * factor;
    return end <= dev.sector_count();
  }
  Status io_read(uint32_t sector, uint32_t count, uint8_t* out);
  Status io_write(uint32_t sector, uint32_t count, const uint8_t* data);
  // Changes bytes of one sector through a read of it.
  template <class Fn>
  Status patch(uint32_t sector, Fn&& fn) {
    if (Status s = io_read(sector, 1, scratch.data()); !s.ok()) return s;
    fn(scratch.data());
    return io_write(sector, 1, scratch.data());
  }

  // ---------------------------------------------------------------- FAT (fat_table.cpp)

  bool is_data(uint32_t v) const { return v >= 2 && v <= l.max_cluster(); }
  bool is_end(uint32_t v) const { return v >= (l.fat16() ? 0xFFF8u : 0xFF8u); }
  uint32_t end_mark() const { return l.fat16() ? 0xFFFFu : 0xFFFu; }

  uint32_t get(uint32_t c) const {
    if (l.fat16()) return detail::get16(&fat[size_t{c} * 2]);
    uint32_t v = detail::get16(&fat[c + c / 2]);
    return (c & 1) ? v >> 4 : v & 0xFFF;
  }
  void set(uint32_t c, uint32_t v) {
    uint32_t old = get(c);
    if (old == 0 && v != 0) --free_count;
    if (old != 0 && v == 0) ++free_count;
    uint32_t at;
    if (l.fat16()) {
      at = c * 2;
      detail::put16(&fat[at], v);
    } else {
      at = c + c / 2;
      uint32_t w = detail::get16(&fat[at]);
      w = (c & 1) ? (w & 0x000F) | (v << 4) : (w & 0xF000) | (v & 0xFFF);
      detail::put16(&fat[at], w);
    }
    fat_dirty[at / l.sector_bytes] = 1;
    fat_dirty[(at + 1) / l.sector_bytes] = 1;
  }

  // The changed FAT sectors into every copy, the first copy first.
  Status write_fat();

  // A free cluster marked as the end of a chain, searched from where the
  // last one was found as MS-DOS does; 0 when the volume is full.
  uint32_t alloc();

  // Frees a chain in memory. Stops at anything that is not a link to a used
  // cluster, so a looping or cross-linked chain ends too.
  void free_chain(uint32_t c);

  // The cluster after c; 0 at the end of the chain; a damaged link (free,
  // reserved, bad or past the end) is a fault.
  Status next(uint32_t c, uint32_t& out);

  // Walks a node's chain once for its length and last cluster.
  Status chain_info(Node& n);

  // ---------------------------------------------------------------- directories (fat_directory.cpp)

  // Calls fn(entry, slot) for every entry of a directory in order up to its
  // end mark; fn returns false to stop. dir 0 is the root.
  template <class Fn>
  Status scan(uint32_t dir, Fn&& fn) {
    const uint32_t per_sector = l.sector_bytes / 32;
    uint32_t seen = 0;
    // The root ends at its entry count even where its last sector has room
    // for more.
    const uint32_t cap = dir == 0 ? l.root_entries : detail::kMaxDirEntries;
    auto sector_entries = [&](uint32_t sector, bool& go) -> Status {
      if (Status s = io_read(sector, 1, scratch.data()); !s.ok()) return s;
      std::vector<uint8_t> copy(scratch);  // fn may use the scratch sector
      for (uint32_t i = 0; i < per_sector && go; ++i) {
        const uint8_t* e = copy.data() + i * 32;
        if (e[0] == 0 || ++seen > cap) {
          go = false;
          break;
        }
        go = fn(e, Slot{sector, i * 32});
      }
      return Status{};
    };
    bool go = true;
    if (dir == 0) {
      for (uint32_t k = 0; k < l.root_sectors && go; ++k)
        if (Status s = sector_entries(l.root_start + k, go); !s.ok()) return s;
      return Status{};
    }
    uint32_t c = dir;
    std::vector<bool> visited(l.max_cluster() + 1);
    while (c != 0 && go) {
      // A chain that runs into itself would list the same entries forever.
      if (!is_data(c) || visited[c]) return detail::damaged();
      visited[c] = true;
      for (uint32_t k = 0; k < l.cluster_sectors && go; ++k)
        if (Status s = sector_entries(l.cluster_sector(c) + k, go); !s.ok()) return s;
      if (!go) break;
      if (Status s = next(c, c); !s.ok()) return s;
    }
    return Status{};
  }

  // Whether an entry is shown: its name, unless it is hidden from DOS or is
  // a directory that leads back onto the path (a loop in a damaged volume).
  std::optional<std::string> visible(const uint8_t* e, const std::vector<uint32_t>& ancestors);

  Status lookup(const std::vector<uint32_t>& ancestors, const std::string& name, Found& f);

  // A path inside the volume. Missing directories on the way give
  // path_not_found; a missing last component is found.exists == false.
  Status resolve(const Components& p, Found& f);

  // The first free slot of a directory (deleted or never used, as MS-DOS
  // reuses them); a full subdirectory grows by a zeroed cluster, a full root
  // refuses.
  Status free_slot(uint32_t dir, Slot& out);

  // Marks an entry and its long-name entries deleted, the long names first,
  // so that a stop in between leaves a short name without a long one.
  Status erase_entry(const Found& f);

  // ---------------------------------------------------------------- open files (fat_files.cpp)

  std::shared_ptr<Node> node_at(const Slot& slot);

  dos::DirEntry entry_of(const uint8_t* e, std::string name);
  // What an open file shows before its close writes the entry.
  void overlay(dos::DirEntry& d, const Slot& slot);

  Status check_handle(FileId id, OpenFile*& f);

  Status writable() const { return dev.read_only() ? detail::crit(0, true) : Status{}; }

  // The cluster at chain index `index` and how many clusters from there on
  // follow each other on the medium (at most max); count 0 when the chain
  // ends before index.
  Status run_at(OpenFile& f, uint32_t index, uint32_t max, uint32_t& first, uint32_t& count);

  // Splits bytes [off, off + len) of the sectors from `sector` on into
  // partial sectors, part(sector, offset, bytes, at), and one run of whole
  // sectors, whole(sector, count, at); at is the place in the caller's buffer.
  template <class Part, class Whole>
  Status split_span(uint32_t sector, uint32_t off, uint32_t len, Part&& part, Whole&& whole) {
    const uint32_t sb = l.sector_bytes;
    sector += off / sb;
    off %= sb;
    uint32_t at = 0;
    if (off != 0 || len < sb) {
      uint32_t n = std::min(len, sb - off);
      if (Status s = part(sector, off, n, at); !s.ok()) return s;
      at += n;
      ++sector;
    }
    uint32_t count = (len - at) / sb;
    if (Status s = whole(sector, count, at); !s.ok()) return s;
    at += count * sb;
    sector += count;
    if (at < len) return part(sector, 0, len - at, at);
    return Status{};
  }
  Status read_span(uint32_t sector, uint32_t off, uint32_t len, uint8_t* out);
  Status write_span(uint32_t sector, uint32_t off, uint32_t len, const uint8_t* data);

  // Writes the entry of a node: attribute, time, date, first cluster, size.
  Status write_entry(Node& n);

  // The crash-safe order: the data is already in its clusters; the chain
  // into both FATs, then the entry, then the chain the entry no longer names
  // is freed.
  Status commit(Node& n, bool verify);

  // Makes the chain at least `need` clusters long as far as the volume has
  // room; how long it is afterwards is in n.clusters.
  Status grow(Node& n, uint32_t need);

  // Writes data at pos, growing the file; `done` gets how much fitted.
  Status write_at(OpenFile& f, uint32_t pos, std::span<const uint8_t> data, uint32_t& done);

  // Zeros from the end of the file to len; false in `full` when the volume
  // had no room for all of it.
  Status extend_to(OpenFile& f, uint32_t len, bool& full);

  // Cuts the file at len. The entry that stops naming the tail goes onto the
  // medium before the tail is freed.
  Status cut(Node& n, uint32_t len);

  FileId add_handle(std::shared_ptr<Node> n, uint8_t mode);

  std::shared_ptr<Node> node_from(const Found& f);

  bool is_open(const Found& f) { return node_at(f.slot) != nullptr; }

  // Whether the chain of a file holds its size without running into itself:
  // a damaged volume is refused at the open, before a read returns data of
  // the wrong clusters or a write follows a loop.
  Status check_chain(uint32_t first, uint32_t size);

  // Whether a directory holds anything but "." and "..".
  Status is_empty_dir(uint32_t dir, bool& empty);
};

}  // namespace kx::platform::fat
