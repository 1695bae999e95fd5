#include "tree/dir_tree.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "filelist/read_directory.h"
#include "tree/tree_info.h"
#include "tree/tree_messages.h"

namespace kx::tree {

namespace {

constexpr std::size_t kLevels = 32;       // the scan's level stack
constexpr std::size_t kRootLen = 3;       // "A:\"
constexpr uint16_t kScanStopBytes = kTreeCapacity * kDirRecordSize;  // 13,312: 1024 records

// Progress window of the scan.
constexpr uint16_t kProgLeft = 26, kProgTop = 10, kProgWidth = 28, kProgHeight = 5;
constexpr uint16_t kProgTextCol = 30, kProgTextRow = 12, kProgCountCol = 44;

void write_record(DirTree& t, std::size_t at, uint8_t depth, std::string_view name) {
  t.bytes[at] = depth;
  std::memset(t.bytes.data() + at + 1, ' ', kDirNameLen);
  std::memcpy(t.bytes.data() + at + 1, name.data(), std::min(name.size(), kDirNameLen));
}

void set_path_or_root(state::PathBuf& path, std::string_view s, std::string_view root) {
  if (s.size() > kMaxTreePath || !path.set(s)) (void)path.set(root);
}

// Lists dir with the scan's mask into the selected file table and returns
// the names of its plain subdirectories in DOS order. A name the drive
// should never give (not a legal 8.3 name) is passed over: no path is built
// from it.
std::vector<std::string> list_subdirs(platform::Machine& m, console::Console& c,
                                      const state::ProgramState& ps, filelist::FileListState& fl,
                                      std::string_view dir) {
  std::vector<std::string> out;
  fl.SearchAttr = filelist::search_attr::tree_scan;
  fl.ReadLimit = filelist::kNoReadLimit;
  if (!filelist::make_search_path(fl, dir, "*.*")) return out;
  filelist::read_directory(m, c, ps, fl, false);
  if (c.dc.views.subdir_count == 0) return out;
  const filelist::FileTable table = filelist::file_table(m, fl, filelist::target_table(ps));
  const uint16_t n = std::min(c.dc.views.file_count, table.capacity());
  out.reserve(c.dc.views.subdir_count);
  for (uint16_t i = 0; i < n; ++i) {
    const filelist::FileRecord r = table.at(i);
    if (r.is_plain_subdir() && legal_dir_name(r.name())) out.emplace_back(r.name());
  }
  return out;
}

void show_count(console::Console& c, uint16_t count) {
  console::format_number(count, 4, false, ' ',
                         console::screen_cells(c.screen(), kProgTextRow, kProgCountCol, 4));
}

}  // namespace

bool legal_dir_name(std::string_view name) { return dos::is_valid_83(name); }

bool valid_tree_image(std::span<const uint8_t> image) {
  const std::size_t n = image.size();
  if (n < 2 || n > kTreeFullBytes || (n - 2) % kDirRecordSize != 0) return false;
  if (image[n - 2] != kEndMarker || image[n - 1] != kEndMarker) return false;
  std::array<std::size_t, kLevels> path_len{};  // path length of the last line of each depth
  int prev = -1;
  for (std::size_t at = 0; at + 2 < n; at += kDirRecordSize) {
    const int d = image[at];
    if (d > prev + 1 || d >= static_cast<int>(kLevels)) return false;
    const auto* field = reinterpret_cast<const char*>(image.data() + at + 1);
    std::size_t len = 0;
    while (len < kDirNameLen && field[len] != ' ') ++len;
    for (std::size_t k = len; k < kDirNameLen; ++k) {
      if (field[k] != ' ') return false;
    }
    if (!legal_dir_name({field, len})) return false;
    const std::size_t plen = (d == 0 ? kRootLen : path_len[static_cast<std::size_t>(d - 1)] + 1) + len;
    if (plen > kMaxTreePath) return false;
    path_len[static_cast<std::size_t>(d)] = plen;
    prev = d;
  }
  return true;
}

bool load_tree_image(DirTree& t, std::span<const uint8_t> image) {
  if (!valid_tree_image(image)) return false;
  t.bytes.fill(0);
  std::memcpy(t.bytes.data(), image.data(), image.size());
  t.TreeBytes = static_cast<uint16_t>(image.size());
  t.recount();
  return true;
}

// ---------------------------------------------------------------- scan

void scan_tree(platform::Machine& m, console::Console& c, state::ProgramState& ps, TreeState& ts,
               filelist::FileListState& fl) {
  DirTree& t = selected_tree(ts, ps);
  t.clear();
  t.TreeBytes = 0;
  const std::string root(ps.RootPath.view());
  (void)ps.TreePath.set(root);

  // One entry per level: the plain subdirectories of the directory listed
  // there, the next one to descend into, and the path length to cut back to.
  // Keeping the names instead of listing the parent again gives the same
  // records in the same order.
  struct Level {
    std::vector<std::string> subdirs;
    std::size_t next = 0;
    std::size_t path_len = 0;
  };
  std::vector<Level> stack;
  stack.reserve(kLevels);
  std::string path = root;
  // Each directory is listed right after its parent: the drive may keep the
  // way there open instead of finding it again from the root each time.
  platform::ScanScope scan(m, static_cast<uint8_t>((root[0] & 0xDF) - 'A'));
  stack.push_back(Level{list_subdirs(m, c, ps, fl, path), 0, path.size()});
  uint16_t counter = 0;

  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.subdirs.size()) {
      stack.pop_back();
      if (!stack.empty()) path.resize(stack.back().path_len);
      continue;
    }
    const std::string& name = level.subdirs[level.next++];
    const std::size_t depth = stack.size() - 1;
    std::string child = path;
    if (!dos::ends_with_separator(child)) child.push_back('\\');
    child += name;
    if (child.size() > kMaxTreePath) continue;  // beyond the DOS path limit: left out

    write_record(t, t.TreeBytes, static_cast<uint8_t>(depth), name);
    t.TreeBytes = static_cast<uint16_t>(t.TreeBytes + kDirRecordSize);
    ++counter;
    show_count(c, counter);
    if (t.TreeBytes == kScanStopBytes) break;
    if (depth + 1 >= kLevels) continue;
    path = std::move(child);
    stack.push_back(Level{list_subdirs(m, c, ps, fl, path), 0, path.size()});
  }

  t.bytes[t.TreeBytes] = kEndMarker;
  t.bytes[t.TreeBytes + 1u] = kEndMarker;
  t.TreeBytes = static_cast<uint16_t>(t.TreeBytes + 2);
  t.recount();
  (void)ps.TreePath.set(root);
  // Keys typed during the scan go, as after each read, once for all reads.
  console::flush_keys(c);
}

void build_tree(platform::Machine& m, console::Console& c, state::ProgramState& ps, TreeState& ts,
                filelist::FileListState& fl) {
  c.dc.views.tree_top = 0;
  c.dc.views.tree_shift = 0;

  c.dc.win_left = kProgLeft;
  c.dc.win_top = kProgTop;
  c.dc.win_width = kProgWidth;
  c.dc.win_height = kProgHeight;
  c.dc.save_split = 0;
  console::save_window(c, c.dialog);
  c.dc.frame_attr = c.attrs.cyan;
  console::draw_frame(c);
  c.dc.text_col = kProgTextCol;
  c.dc.text_row = kProgTextRow;
  c.dc.text_attr = c.attrs.white;
  console::put_text(c, msg::kScanning);

  scan_tree(m, c, ps, ts, fl);
  if (ps.Settings.create_tree_info()) (void)write_tree_info(m, c, ps, ts);
  DirTree& t = selected_tree(ts, ps);
  t.recount();

  c.dc.win_left = kProgLeft;
  c.dc.win_top = kProgTop;
  c.dc.win_width = kProgWidth;
  c.dc.win_height = kProgHeight;
  console::restore_window(c, c.dialog);
  if (t.TreeBytes == kTreeFullBytes) console::flash_message(c, msg::kTreeFull);
}

// ---------------------------------------------------------------- paths

void line_path(const DirTree& t, std::string_view root_path, uint16_t line, state::PathBuf& path,
               uint8_t& depth) {
  if (line == 0 || line > t.TreeCount) {
    (void)path.set(root_path);
    depth = 0;
    return;
  }
  const std::size_t r = line - 1u;
  const uint8_t d = t.depth(r);
  std::array<std::string_view, 256> names{};
  int want = d - 1;
  for (std::size_t i = r; want >= 0 && i-- > 0;) {
    if (t.depth(i) == want) names[static_cast<std::size_t>(want--)] = t.name(i);
  }
  std::string s(root_path);
  for (int k = 0; k < d; ++k) {
    s += names[static_cast<std::size_t>(k)];
    s.push_back('\\');
  }
  s += t.name(r);
  set_path_or_root(path, s, root_path);
  depth = d;
}

void step_path_down(const DirTree& t, uint16_t line, state::PathBuf& path, uint8_t& depth) {
  if (line == 0 || line > t.TreeCount) return;
  const std::string_view old = path.view();
  const std::string root(old.substr(0, std::min(old.size(), kRootLen)));
  const uint8_t d = t.depth(line - 1u);
  const uint8_t cur = depth;
  std::string s;
  if (d == 0) {
    s = root;
    s += t.name(line - 1u);
  } else if (d > cur + 1) {
    // Not the line below the one of the path: compute it whole.
    line_path(t, root, line, path, depth);
    return;
  } else {
    s = std::string(old);
    const int cut = d > cur ? 0 : cur - d + 1;
    for (int k = 0; k < cut; ++k) {
      const std::size_t sep = dos::last_separator(s);
      if (sep == std::string::npos || sep < kRootLen) {
        line_path(t, root, line, path, depth);
        return;
      }
      s.resize(sep);
    }
    if (!dos::ends_with_separator(s)) s.push_back('\\');
    s += t.name(line - 1u);
  }
  set_path_or_root(path, s, root);
  depth = d;
}

void line_path(console::Console& c, state::ProgramState& ps, TreeState& ts, uint16_t line) {
  line_path(selected_tree(ts, ps), ps.RootPath.view(), line, ps.TreePath, c.dc.views.tree_depth);
}

void step_path_down(console::Console& c, state::ProgramState& ps, TreeState& ts, uint16_t line) {
  step_path_down(selected_tree(ts, ps), line, ps.TreePath, c.dc.views.tree_depth);
}

// ---------------------------------------------------------------- edits

bool insert_tree_child(DirTree& t, uint16_t line, std::string_view name) {
  if (line > t.TreeCount || !legal_dir_name(name)) return false;
  std::size_t rec = t.TreeCount;  // insertion point, as a record index
  uint8_t depth = 0;
  if (t.TreeCount != 0 && line != 0) {
    const std::size_t r = line - 1u;
    const uint8_t d = t.depth(r);
    rec = r + 1;
    while (rec < t.TreeCount && t.depth(rec) > d) ++rec;
    depth = static_cast<uint8_t>(d + 1);
  }
  // Built on a copy and checked, so that the tree keeps its invariants (a
  // path beyond 64 characters is refused; the directory then stays out of
  // the tree, as a scan would leave it).
  DirTree next = t;
  const std::size_t at = rec * kDirRecordSize;
  std::memmove(next.bytes.data() + at + kDirRecordSize, next.bytes.data() + at, next.TreeBytes - at);
  write_record(next, at, depth, name);
  if (next.TreeBytes == kTreeFullBytes) {
    next.bytes[kScanStopBytes] = kEndMarker;
    next.bytes[kScanStopBytes + 1u] = kEndMarker;
    std::fill(next.bytes.begin() + kTreeFullBytes, next.bytes.end(), uint8_t{0});
  } else {
    next.TreeBytes = static_cast<uint16_t>(next.TreeBytes + kDirRecordSize);
  }
  if (!valid_tree_image(next.image())) return false;
  next.recount();
  t = next;
  return rec < kTreeCapacity;
}

bool remove_tree_record(DirTree& t, uint16_t line) {
  if (line == 0 || line > t.TreeCount) return false;
  const std::size_t r = line - 1u;
  // Only a leaf: removing a record with children would orphan them.
  if (r + 1 < t.TreeCount && t.depth(r + 1) > t.depth(r)) return false;
  const std::size_t at = r * kDirRecordSize;
  std::memmove(t.bytes.data() + at, t.bytes.data() + at + kDirRecordSize,
               t.TreeBytes - at - kDirRecordSize);
  t.TreeBytes = static_cast<uint16_t>(t.TreeBytes - kDirRecordSize);
  std::fill(t.bytes.begin() + t.TreeBytes, t.bytes.end(), uint8_t{0});
  t.recount();
  return true;
}

bool rename_tree_record(DirTree& t, uint16_t line, std::string_view name) {
  if (line == 0 || line > t.TreeCount || !legal_dir_name(name)) return false;
  DirTree next = t;
  write_record(next, (line - 1u) * kDirRecordSize, next.depth(line - 1u), name);
  if (!valid_tree_image(next.image())) return false;  // a path of its subtree too long
  t = next;
  return true;
}

}  // namespace kx::tree
