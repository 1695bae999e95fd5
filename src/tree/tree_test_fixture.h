// Test set-up shared by the tree's tests: a simulated machine that records
// what the screen showed whenever the program waited (a key, a delay, a
// frame), a described drive A: that counts its directory listings, a console,
// the two file tables in DOS memory and the tree state.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console.h"
#include "filelist/file_table.h"
#include "platform/sim/drive_description.h"
#include "platform/sim/mem_drive.h"
#include "platform/sim/sim_machine.h"
#include "state/program_state.h"
#include "tree/dir_tree.h"
#include "tree/tree_state.h"

namespace kx::tree::testing {

// Snapshots the screen (as UTF-8) at every key wait, delay and frame, so a
// test can see an alert box or a progress window that is gone afterwards;
// and apart from them at every DOS service, where the real machine sends
// what changed once a tick is due.
struct RecordingMachine : platform::sim::SimMachine {
  std::vector<std::string> seen;
  std::vector<std::string> at_services;
  platform::KeyWord kbd_read() override {
    seen.push_back(screen_text());
    return SimMachine::kbd_read();
  }
  void delay_us(uint64_t us) override {
    seen.push_back(screen_text());
    SimMachine::delay_us(us);
  }
  void present() override { seen.push_back(screen_text()); }
  void on_service() override { at_services.push_back(screen_text()); }
  // How many snapshots of either kind contain text (UTF-8).
  int count_seen(std::string_view text) const {
    int n = 0;
    for (const auto* shots : {&seen, &at_services}) {
      for (const auto& s : *shots) n += s.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
  }
};

// A MemDrive that counts its directory listings (every find first lists),
// its scans and the listings made outside one.
struct CountingDrive : platform::sim::MemDrive {
  int lists = 0;
  int scans = 0, scans_open = 0, lists_outside_scans = 0;
  platform::Result<std::vector<dos::DirEntry>> list(const platform::Components& dir) override {
    ++lists;
    if (scans_open == 0) ++lists_outside_scans;
    return MemDrive::list(dir);
  }
  void begin_scan() override {
    ++scans;
    ++scans_open;
  }
  void end_scan() override { --scans_open; }
};

// The Shift-JIS texts of the messages, in UTF-8 for comparing with snapshots.
inline constexpr std::string_view kScanningU8 = "検索中です！";
inline constexpr std::string_view kTreeFullU8 = "ディレクトリが１０２４個以上あります.";
inline constexpr std::string_view kDirMissingU8 = "ディレクトリが存在しません.　再検索してください.";
inline constexpr std::string_view kAccessDeniedU8 = "共有資源へのアクセスは、拒否されました.";
inline constexpr std::string_view kWriteDeniedU8 = "共有資源への書き込みは、拒否されました.";
inline constexpr std::string_view kInfoReadOnlyU8 = "情報ファイルがリードオンリーのため変更できません.";
inline constexpr std::string_view kNotUpdatedU8 = "KXINFO.DAT の更新は行えませんでした.";

struct TreeFixture {
  RecordingMachine m;
  console::Console c{m};
  state::ProgramState ps;
  filelist::FileListState fl;
  TreeState ts;
  CountingDrive* drive = nullptr;

  explicit TreeFixture(std::string_view description = "") {
    auto d = std::make_unique<CountingDrive>();
    const std::string err = platform::sim::apply_description(*d, description);
    EXPECT_EQ(err, "");
    drive = d.get();
    m.mount(0, std::move(d));
    m.set_default_drive(0);
    fl.Table1Segment = m.alloc(filelist::kFileTableParagraphs).segment;
    fl.Table2Segment = m.alloc(filelist::kFileTableParagraphs).segment;
    ps.ScreenMode = state::screen_mode::tree;
    ps.CurrentDrive = 0;
    (void)ps.RootPath.set("A:\\");
    (void)ps.TreePath.set("A:\\");
    set_tree_info_setting(false);
  }

  void set_tree_info_setting(bool on) {
    ps.Settings.bytes[settings::SettingsBlock::kCreateTreeInfo] = on ? 1 : 0;
  }
  // Drive A: in the drive table as a network ("L") or a substituted drive.
  void set_drive_kind(char kind) {
    ps.DriveCount = 1;
    ps.DriveList[0] = 'A';
    ps.DriveList[1] = 0xFF;
    ps.DriveTable[0].fill(' ');
    ps.DriveTable[0][0] = 'A';
    ps.DriveTable[0][1] = ':';
    ps.DriveTable[0][4] = static_cast<uint8_t>(kind);
    ps.DriveTable[0][15] = '$';
  }

  std::string scan() {
    scan_tree(m, c, ps, ts, fl);
    return listing(selected_tree(ts, ps));
  }

  // "NAME/depth" of every record, in table order.
  static std::string listing(const DirTree& t) {
    std::string s;
    for (std::size_t i = 0; i < t.TreeCount; ++i) {
      if (!s.empty()) s += ' ';
      s += std::string(t.name(i)) + "/" + std::to_string(t.depth(i));
    }
    return s;
  }

  std::vector<uint8_t> file(std::string_view slash_path) const {
    auto bytes = drive->contents(platform::sim::MemDrive::path(slash_path));
    return bytes ? *bytes : std::vector<uint8_t>{};
  }
  bool has_file(std::string_view slash_path) const {
    return drive->exists(platform::sim::MemDrive::path(slash_path));
  }
};

// A tree from (depth, name) records, written byte by byte (no checks), so a
// test can also build trees that break the invariants.
inline DirTree tree_of(std::initializer_list<std::pair<int, std::string_view>> records) {
  DirTree t;
  std::size_t at = 0;
  for (const auto& [d, name] : records) {
    t.bytes[at] = static_cast<uint8_t>(d);
    for (std::size_t k = 0; k < kDirNameLen; ++k) {
      t.bytes[at + 1 + k] = k < name.size() ? static_cast<uint8_t>(name[k]) : ' ';
    }
    at += kDirRecordSize;
  }
  t.bytes[at] = t.bytes[at + 1] = kEndMarker;
  t.TreeBytes = static_cast<uint16_t>(at + 2);
  t.recount();
  return t;
}

// A drive description of n directories: root dirs Dnn with up to per
// subdirectories Snn each, in depth-first order, stopping at n.
inline std::string many_dirs(int n, int per) {
  std::string s;
  int made = 0;
  char buf[32];
  for (int top = 0; made < n; ++top) {
    std::snprintf(buf, sizeof buf, "D%03d/\n", top);
    s += buf;
    ++made;
    for (int k = 0; k < per && made < n; ++k, ++made) {
      std::snprintf(buf, sizeof buf, "D%03d/S%03d/\n", top, k);
      s += buf;
    }
  }
  return s;
}

}  // namespace kx::tree::testing
