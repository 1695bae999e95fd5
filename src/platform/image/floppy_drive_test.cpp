// A floppy image as a DOS drive of the machine: the FAT volume over the
// disk, what mtools wrote seen through DOS, what DOS wrote seen by mtools,
// and the disk BIOS and the drive working on one disk.
#include "platform/image/floppy_drive.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/image/floppy_bios.h"
#include "platform/sim/sim_machine.h"
#include "testing/tmux_driver.h"

namespace kx::platform::image {
namespace {

std::pair<std::string, int> run(const std::string& cmd) {
  int status = -1;
  std::string out = testutil::run_output("MTOOLS_SKIP_CHECK=1 " + cmd + " 2>&1", &status);
  return {out, status};
}

std::vector<std::string> names(sim::SimMachine& m, const std::string& pattern) {
  std::vector<std::string> out;
  dos::FindBuffer f;
  for (dos::Error e = m.find_first(pattern, 0x16, f); e == dos::Error::none; e = m.find_next(f)) out.push_back(f.name());
  return out;
}

class FloppyDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run("command -v mformat").second != 0) GTEST_SKIP() << "mtools missing";
    char tmpl[] = "/tmp/kx-floppy-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string p(const std::string& n) const { return dir_ + "/" + n; }
  // A PC-98 2HD volume with the given files (name=content).
  std::vector<uint8_t> volume(std::vector<std::pair<std::string, std::string>> files) {
    std::string img = p("v.hdm");
    std::filesystem::remove(img);
    EXPECT_EQ(run("mformat -C -i " + img + " -t 77 -h 2 -s 8 -S 3 -c 1 -r 6 ::").second, 0);
    for (auto& [name, text] : files) {
      std::ofstream(p("f")) << text;
      EXPECT_EQ(run("mcopy -i " + img + " " + p("f") + " ::" + name).second, 0);
    }
    return testutil::read_bytes(img);
  }
  std::string dir_;
};

TEST_F(FloppyDrive, TheVolumeOnAFloppyIsADriveOfTheMachine) {
  sim::SimMachine m;
  auto disk = m.mount_floppy(1, 0, FloppyDisk::in_memory(volume({{"README.TXT", "hello"}, {"GAME.EXE", "MZ"}})));
  EXPECT_EQ(m.device_table()[1], 0x90);
  EXPECT_EQ(m.drive(1)->kind().device_byte, 0x90);
  EXPECT_EQ(names(m, "B:\\*.*"), (std::vector<std::string>{"README.TXT", "GAME.EXE"}));

  auto h = m.create("B:\\NEW.TXT", 0x20);
  ASSERT_TRUE(h.ok());
  const std::string text = "written by DOS";
  ASSERT_TRUE(m.write(h.value, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())).ok());
  ASSERT_EQ(m.close(h.value), dos::Error::none);
  std::vector<uint8_t> img = disk->bytes();
  testutil::write_bytes(p("out.hdm"), img);
  EXPECT_EQ(run("mtype -i " + p("out.hdm") + " ::NEW.TXT").first, text);
  auto [fsck, rc] = run("fsck.fat -n " + p("out.hdm"));
  EXPECT_EQ(rc, 0) << fsck;
}

// An image drive names its image file; its entries have no other name
// than their 8.3 one, which the machine gives with the DOS path.
TEST_F(FloppyDrive, RealNamesAreTheEightThreeNamesAndTheDriveIsItsFile) {
  volume({{"README.TXT", "hello"}});
  sim::SimMachine m;
  m.mount_floppy(1, 0, FloppyDisk::open_file(p("v.hdm"), false).disk);
  EXPECT_EQ(m.drive_location(1), p("v.hdm"));
  const std::optional<RealName> rn = m.real_name("B:\\readme.txt");
  ASSERT_TRUE(rn.has_value());
  EXPECT_FALSE(rn->host);
  EXPECT_EQ(rn->name, "README.TXT");
  EXPECT_EQ(rn->path, "B:\\README.TXT");
  EXPECT_EQ(m.real_name("B:\\NONE.TXT"), std::nullopt);
  EXPECT_EQ(m.dos_name_for_host("B:\\", "Long name.txt"), std::nullopt);
}

TEST_F(FloppyDrive, WhatTheDiskBiosWritesIsSeenAfterTheDiskChangeMark) {
  sim::SimMachine m;
  auto disk = m.mount_floppy(0, 2, FloppyDisk::in_memory(volume({{"OLD.TXT", "old"}})));
  EXPECT_EQ(names(m, "A:\\*.*"), std::vector<std::string>{"OLD.TXT"});
  // A disk copy through the BIOS, track by track, from another volume.
  std::vector<uint8_t> other = volume({{"COPIED.TXT", "new"}, {"TWO.TXT", "2"}});
  for (uint8_t c = 0; c < 77; ++c) {
    for (uint8_t h = 0; h < 2; ++h) {
      DiskBiosCall call;
      call.command = 0x55;
      call.da_ua = 0x92;
      call.cylinder = c;
      call.head = h;
      call.record = 1;
      call.length = 8192;
      call.buffer = std::span(other).subspan((c * 2u + h) * 8192u, 8192);
      ASSERT_EQ(m.disk_bios(call), 0x00);
    }
  }
  m.bios_byte(0x564 + 2 * 8) = 0xC0;
  EXPECT_EQ(names(m, "A:\\*.*"), (std::vector<std::string>{"COPIED.TXT", "TWO.TXT"}));
  EXPECT_TRUE(disk->bytes() == other);
}

TEST_F(FloppyDrive, NoDiskAndAnUnformattedDiskAreCriticalErrors) {
  sim::SimMachine m;
  std::vector<int> codes;
  m.set_crit_handler([&](const CritInfo& c) {
    codes.push_back(c.code);
    return CritAnswer::fail;
  });
  m.mount_floppy(0, 0, FloppyDisk::empty_drive());
  m.mount_floppy(1, 1, FloppyDisk::in_memory({}));
  EXPECT_TRUE(names(m, "A:\\*.*").empty());
  EXPECT_TRUE(names(m, "B:\\*.*").empty());
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0], 2);  // not ready
  EXPECT_NE(codes[1], 2);
}

}  // namespace
}  // namespace kx::platform::image
