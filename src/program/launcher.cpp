#include "program/launcher.h"

#include <algorithm>
#include <cstring>

#include "platform/dos_names.h"
#include "state/drives.h"
#include "state/launcher_area.h"
#include "tree/dir_tree.h"
#include "tree/tree_view.h"

namespace kx::program {

namespace {

using state::PathBuf;
namespace field = saved_tree;

// "X:\" followed by legal directory names separated by "\", within the DOS
// path limit: what a saved DriveDir or StartDir must look like before the
// program changes to it.
bool sound_drive_path(std::string_view p, uint8_t drive) {
  if (p.size() < 3 || p.size() > 3 + tree::kMaxTreePath) return false;
  if (static_cast<uint8_t>(p[0]) != 'A' + drive || p[1] != ':' || p[2] != '\\') return false;
  // Every name between separators is a legal directory name: none empty, so
  // no "\\" and no trailing "\".
  const std::string_view rest = p.substr(3);
  if (rest.empty()) return true;
  std::size_t start = 0;
  for (std::size_t i = 0; i < rest.size(); i += dos::char_width_at(rest, i)) {
    if (rest[i] != '\\') continue;
    if (!tree::legal_dir_name(rest.substr(start, i - start))) return false;
    start = i + 1;
  }
  return tree::legal_dir_name(rest.substr(start));
}

// A 70-byte path field of the saved state: NUL-terminated inside its field.
bool read_path_field(std::span<const uint8_t> field, PathBuf& out) {
  auto nul = std::find(field.begin(), field.end(), uint8_t{0});
  if (nul == field.end()) return false;
  return out.set(std::string_view(reinterpret_cast<const char*>(field.data()),
                                  static_cast<std::size_t>(nul - field.begin())));
}

void write_path_field(std::span<uint8_t> field, const PathBuf& p) {
  std::memcpy(field.data(), p.bytes.data(), PathBuf::capacity());
}

}  // namespace

void check_launcher(Kx& k) {
  std::span<uint8_t> area = k.m.parent_memory();
  k.ps.LaunchMode = state::launcher_signed(area) ? area[state::kLauncherModeAt] : 0;
}

bool save_launcher_state(Kx& k) {
  std::span<uint8_t> area = k.m.parent_memory();
  const tree::DirTree& t = k.tree.main;
  const std::size_t total = field::kHeaderSize + t.TreeBytes;
  if (!state::launcher_signed(area) || area.size() < state::kLauncherStateAt + total) return false;
  std::span<uint8_t> s = area.subspan(state::kLauncherStateAt, total);
  std::fill(s.begin(), s.end(), uint8_t{0});
  const console::ViewPositions& v = k.con.dc.views;
  s[field::kTreeDepth] = v.tree_depth;
  dos::store16(s, field::kTreeCount, t.TreeCount);
  dos::store16(s, field::kTreeTop, v.tree_top);
  dos::store16(s, field::kTreeRow, v.tree_row);
  dos::store16(s, field::kTreeShift, v.tree_shift);
  dos::store16(s, field::kBarRow, k.con.dc.bar_row);
  dos::store16(s, field::kTreeBytes, t.TreeBytes);
  write_path_field(s.subspan(field::kDriveDir, field::kPathLen), k.ps.DriveDir);
  s[field::kStartDrive] = k.ps.StartDrive;
  write_path_field(s.subspan(field::kStartDir, field::kPathLen), k.ps.StartDir);
  std::memcpy(s.data() + field::kHeaderSize, t.bytes.data(), t.TreeBytes);
  dos::store16(area, state::kLauncherLengthAt, static_cast<uint16_t>(total));
  return true;
}

bool restore_launcher_state(Kx& k) {
  std::span<const uint8_t> area = k.m.parent_memory();
  if (!state::launcher_signed(area) || area.size() < state::kLauncherStateAt + field::kHeaderSize) {
    return false;
  }
  std::span<const uint8_t> s = area.subspan(state::kLauncherStateAt);
  const uint16_t length = dos::load16(area, state::kLauncherLengthAt);
  const uint16_t tree_bytes = dos::load16(s, field::kTreeBytes);
  if (length != field::kHeaderSize + tree_bytes || s.size() < length) return false;
  std::span<const uint8_t> image = s.subspan(field::kHeaderSize, tree_bytes);
  if (!tree::valid_tree_image(image)) return false;
  const uint16_t count = static_cast<uint16_t>((tree_bytes - 2) / tree::kDirRecordSize);
  const uint16_t top = dos::load16(s, field::kTreeTop), row = dos::load16(s, field::kTreeRow),
                 shift = dos::load16(s, field::kTreeShift), bar_row = dos::load16(s, field::kBarRow);
  if (dos::load16(s, field::kTreeCount) != count || row > 16 || top > count || top + row > count ||
      shift > tree::kMaxTreeShift || bar_row != tree::kTreeWindowRow + row) {
    return false;
  }
  PathBuf drive_dir, start_dir;
  const uint8_t start_drive = s[field::kStartDrive];
  if (!read_path_field(s.subspan(field::kDriveDir, field::kPathLen), drive_dir) ||
      !read_path_field(s.subspan(field::kStartDir, field::kPathLen), start_dir)) {
    return false;
  }
  if (!sound_drive_path(drive_dir.view(), k.ps.CurrentDrive) || start_drive >= 26 ||
      state::drive_index(k.ps, static_cast<uint8_t>('A' + start_drive)) == 0xFF ||
      !sound_drive_path(start_dir.view(), start_drive)) {
    return false;
  }
  if (!tree::load_tree_image(k.tree.main, image)) return false;
  console::ViewPositions& v = k.con.dc.views;
  v.tree_top = top;
  v.tree_row = row;
  v.tree_shift = shift;
  k.con.dc.bar_row = bar_row;
  k.ps.DriveDir = drive_dir;
  k.ps.StartDrive = start_drive;
  k.ps.StartDir = start_dir;
  return true;
}

}  // namespace kx::program
