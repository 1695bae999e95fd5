// FAT volume figures on a real PC-98 2HD image file: copying a 1 MB file
// into it and listing a full root directory (192 entries), each from
// opening the image on, against `mcopy -i` and `mdir -i` run from this
// program on the same image. Then a 40 MB FAT16 volume as a hard-disk
// partition holds it (a raw file read through pread): mounting it, and
// listing a directory of 500 entries against `mdir -i`.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/fat/fat_drive.h"
#include "platform/image/floppy_block_device.h"
#include "platform/image/floppy_disk.h"

#include "bench_util.h"
#include "fat_volume_fill.h"

namespace {

namespace fs = std::filesystem;
using kx::bench::Clock;
using kx::bench::median;
using kx::bench::ms_since;
using kx::bench::time_command;
using kx::platform::fat::FatDrive;
using kx::platform::image::FloppyBlockDevice;
using kx::platform::image::FloppyDisk;

// The %s is filled in by format(), not by printf. Size code 3 means 1,024-byte sectors, so 77 x 2
// x 8 = 1,232 of them give 1,261,568 bytes, enough for the 1 MB file once but not twice. The 6
// root sectors hold 6 x 1,024 / 32 = 192 entries.
const char* kFormat = "mformat -i %s -C -t 77 -h 2 -s 8 -S 3 -c 1 -r 6 -L 2 -m 0xFE ::";

// Starts from no file at all, so each call leaves an empty volume. The path enters the shell
// command unquoted and so must hold no blanks, which the /tmp path from make_temp_dir satisfies.
bool format(const std::string& img) {
  std::string cmd = kFormat;
  cmd.replace(cmd.find("%s"), 2, img);
  fs::remove(img);
  return std::system((cmd + " 2>/dev/null").c_str()) == 0;
}

// Members stand in the order mount() builds them, each from the one before.
struct Mounted {
  std::shared_ptr<FloppyDisk> disk;
  std::unique_ptr<FloppyBlockDevice> dev;
  std::unique_ptr<FatDrive> drive;
};
// False only when the image cannot be opened, with m left as it was. The volume itself is not
// checked here.
bool mount(const std::string& img, Mounted& m) {
  auto opened = FloppyDisk::open_file(img, false);
  if (!opened.disk) return false;
  m.disk = opened.disk;
  m.dev = std::make_unique<FloppyBlockDevice>(m.disk);
  m.drive = std::make_unique<FatDrive>(*m.dev, FatDrive::Options{});
  return true;
}

// A raw volume in a host file, 512-byte sectors.
class FileDevice : public kx::platform::fat::BlockDevice {
 public:
  // The size is rounded down to whole sectors: 41,943,040 bytes make 81,920. When the open fails
  // the count stays 0.
  explicit FileDevice(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    if (fd_ >= 0) sectors_ = static_cast<uint64_t>(::lseek(fd_, 0, SEEK_END)) / 512;
  }
  ~FileDevice() override {
    if (fd_ >= 0) ::close(fd_);
  }
  uint32_t sector_bytes() const override { return 512; }
  uint64_t sector_count() const override { return sectors_; }
  bool read_only() const override { return false; }
  // The span sets the length, so one call may cover several sectors. A short read, as at the end
  // of the file, counts as an error.
  kx::platform::fat::IoStatus read(uint64_t lba, std::span<uint8_t> out) override {
    auto n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(lba * 512));
    return n == static_cast<ssize_t>(out.size()) ? kx::platform::fat::IoStatus::ok
                                                 : kx::platform::fat::IoStatus::io_error;
  }
  kx::platform::fat::IoStatus write(uint64_t lba, std::span<const uint8_t> data) override {
    auto n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(lba * 512));
    return n == static_cast<ssize_t>(data.size()) ? kx::platform::fat::IoStatus::ok
                                                  : kx::platform::fat::IoStatus::io_error;
  }
  // A finished pwrite may still sit in the host's page cache; this is what forces it to the disk.
  kx::platform::fat::IoStatus flush() override {
    return ::fdatasync(fd_) == 0 ? kx::platform::fat::IoStatus::ok : kx::platform::fat::IoStatus::io_error;
  }
  uint64_t media_generation() const override { return 1; }

 private:
  int fd_;
  uint64_t sectors_ = 0;
};

}  // namespace

// The median of a baseline command's runs; none when it failed (the tool
// missing or refusing), which the row shows as n/a.
std::optional<double> baseline_ms(std::vector<double>& ms, bool ok) {
  // One failed run drops the whole baseline, even if others were timed. The empty check matters
  // because median() indexes its vector unconditionally.
  if (!ok || ms.empty()) return std::nullopt;
  return median(ms);
}

int main(int argc, char** argv) {
  kx::bench::note_build();
  // At least 1 whatever the argument, so every loop below runs and its medians have a value to
  // pick.
  const int runs = kx::bench::runs_arg(argc, argv, 15);
  kx::bench::quiet_mtools();
  fs::path dir = kx::bench::make_temp_dir("kxfat_bench");
  if (dir.empty()) return 1;
  const std::string img = (dir / "disk.hdm").string(), src = (dir / "BIG.BIN").string();
  std::vector<uint8_t> data(1024 * 1024);
  // The i / 251 term keeps the bytes from repeating every 256: byte 0 is 0, byte 256 is 1,793 mod
  // 256 = 1.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // mcopy reads it.
  std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                             static_cast<std::streamsize>(data.size()));

  // 1. A 1 MB file into an empty image, in the 51,200-byte pieces of the
  // copy buffer.
  std::vector<double> kx_ms, mcopy_ms;
  bool copied = true, mcopy_ok = true;
  for (int r = 0; r < runs; ++r) {
    if (!format(img)) {
      std::printf("mformat failed\n");
      return 1;
    }
    // The clock starts before the mount, since mcopy also has to open the image within its time.
    auto t0 = Clock::now();
    Mounted m;
    if (!mount(img, m)) return 1;
    auto h = m.drive->create({"BIG.BIN"}, 0);
    bool ok = h.ok();
    // 1,048,576 bytes take 21 writes, the last of 24,576. A short write ends the loop and fails
    // the run.
    for (std::size_t at = 0; ok && at < data.size(); at += 51200) {
      std::size_t n = std::min<std::size_t>(51200, data.size() - at);
      ok = m.drive->write(h.value, std::span<const uint8_t>(data.data() + at, n)).value == n;
    }
    ok = ok && m.drive->close(h.value, false).ok();
    // Dropped before the clock is read, so that teardown counts, as mcopy's time runs until its
    // process exits.
    m = Mounted{};
    kx_ms.push_back(ms_since(t0));
    if (!ok) {
      std::printf("copy through the drive failed\n");
      copied = false;
    }
    // A fresh volume again: the copy just made would leave mcopy no room.
    if (!format(img)) return 1;
    double ms;
    if (time_command("mcopy -i " + img + " " + src + " ::/BIG.BIN", &ms)) mcopy_ms.push_back(ms);
    else mcopy_ok = false;
  }
  std::optional<double> k = copied ? std::optional(median(kx_ms)) : std::nullopt;
  std::optional<double> b = baseline_ms(mcopy_ms, mcopy_ok);
  // A ratio of times, so lower is better: 30 ms against 40 ms gives 0.75 and meets the target.
  kx::bench::row("copy of 1 MB into a 2HD image, FatDrive vs mcopy -i", k, b, "ms", kx::bench::ratio_of(k, b),
                 kx::bench::ratio_at_most(1.0));

  // 2. A root directory of 192 entries.
  if (!format(img)) return 1;
  {
    Mounted m;
    if (!mount(img, m)) return 1;
    // Names up to FILE191.DAT fit 8.3, so each needs just one of the 192 root entries.
    for (int i = 0; i < 192; ++i) {
      auto h = m.drive->create({"FILE" + std::to_string(i) + ".DAT"}, 0);
      if (!h.ok()) {
        std::printf("could not fill the root: %d\n", i);
        return 1;
      }
      uint8_t byte = static_cast<uint8_t>(i);
      (void)m.drive->write(h.value, std::span<const uint8_t>(&byte, 1));
      (void)m.drive->close(h.value, false);
    }
  }
  std::vector<double> list_ms, mdir_ms;
  std::size_t listed = 0;
  bool mdir_ok = true;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    // Mounted anew in every run, so no run profits from what an earlier drive object had read.
    Mounted m;
    if (!mount(img, m)) return 1;
    auto l = m.drive->list({});
    listed = l.value.size();
    m = Mounted{};
    list_ms.push_back(ms_since(t0));
    double ms;
    if (time_command("mdir -i " + img + " ::/ >/dev/null", &ms)) mdir_ms.push_back(ms);
    else mdir_ok = false;
  }
  // Judged by the last run's count; a short listing makes the figure "failed" rather than fast.
  k = listed >= 192 ? std::optional(median(list_ms)) : std::nullopt;
  b = baseline_ms(mdir_ms, mdir_ok);
  kx::bench::row("list of a full 2HD root (192 entries), FatDrive vs mdir -i", k, b, "ms",
                 kx::bench::ratio_of(k, b), kx::bench::ratio_at_most(1.0));

  // 3. A 40 MB FAT16 partition with 500 files in one directory and 1,500
  // more in the root's neighbours.
  const std::string hd = (dir / "part.img").string();
  // mkfs.fat counts in 1,024-byte blocks: 40,960 of them are 40 MiB.
  if (std::system(("mkfs.fat -C -F 16 " + hd + " 40960 >/dev/null 2>&1").c_str()) != 0) {
    std::printf("mkfs.fat failed\n");
    return 1;
  }
  {
    // The device is declared first so that it outlives the drive; the block closes both before the
    // timed runs reopen the file.
    FileDevice dev(hd);
    FatDrive d(dev, {});
    if (!kx::bench::fill_2000_files(d, data)) return 1;
  }
  std::vector<double> mount_ms, sub_ms, sub_mdir_ms;
  bool mounted = true;
  mdir_ok = true;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    {
      FileDevice dev(hd);
      FatDrive d(dev, {});
      // probe() stands on the left so that it runs even after an earlier failure; the other way
      // round, && would skip it and the mount time would shrink.
      mounted = d.probe().ok() && mounted;
      mount_ms.push_back(ms_since(t0));
      auto l = d.list({"SUB"});
      listed = l.value.size();
    }
    // Same start as the mount time, so this covers open, probe, listing and teardown together.
    sub_ms.push_back(ms_since(t0));
    double ms;
    if (time_command("mdir -i " + hd + " ::/SUB >/dev/null", &ms)) sub_mdir_ms.push_back(ms);
    else mdir_ok = false;
  }
  k = mounted ? std::optional(median(mount_ms)) : std::nullopt;
  // No baseline here: the bound is on the time itself and strict, so exactly 2.0 ms is "not met".
  kx::bench::row("mount of a 40 MB FAT16 volume with 2000 files", k, std::nullopt, "ms", std::nullopt,
                 kx::bench::below(2.0));
  k = listed >= 500 ? std::optional(median(sub_ms)) : std::nullopt;
  b = baseline_ms(sub_mdir_ms, mdir_ok);
  kx::bench::row("list of 500 entries on it from the open, FatDrive vs mdir -i", k, b, "ms",
                 kx::bench::ratio_of(k, b), kx::bench::ratio_at_most(1.0));
  fs::remove_all(dir);
  return 0;
}
