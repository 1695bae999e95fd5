// Hard-disk image figures: a 40 MB Anex86 HDI image with a PC-98 table and
// one FAT16 partition holding 2,000 files. What opening it adds to KX's
// start-up (the header, the table, the partition's volume mounted), and
// listing a directory of 500 entries from the open on, against
// `mdir -i image@@offset` run from this program on the same image.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/hard_disk_drive.h"
#include "platform/image/hard_disk_test_util.h"

#include "bench_util.h"
#include "fat_volume_fill.h"

namespace {

namespace fs = std::filesystem;
namespace img = kx::platform::image::testing;
using kx::bench::Clock;
using kx::bench::median;
using kx::bench::ms_since;
using kx::bench::time_command;
using kx::platform::image::HardDiskImage;
using kx::platform::image::make_hard_disk_drive;

// 8 heads x 17 sectors of 512 bytes, 602 cylinders: 40 MB.
constexpr kx::platform::image::DiskGeometry kG{512, 17, 8, 602};

}  // namespace

int main(int argc, char** argv) {
  kx::bench::note_build();
  const int runs = kx::bench::runs_arg(argc, argv, 15);
  kx::bench::quiet_mtools();
  fs::path dir = kx::bench::make_temp_dir("kxhdd_bench");
  if (dir.empty()) return 1;
  const std::string image = (dir / "DOS.HDI").string();
  std::vector<uint8_t> disk = img::pc98_disk(kG, {{0xA0, 0xA1, 1, 601, "MS-DOS 6.20"}});
  std::vector<uint8_t> vol = img::fat_volume((dir / "v").string(), 601ull * 136, "16", 4);
  if (vol.empty()) {
    std::printf("mkfs.fat failed\n");
    return 1;
  }
  img::put_volume(disk, img::cylinder_sector(kG, 1), 512, vol);
  kx::platform::fat::fat_test::save(image, img::hdi_file(disk, kG));
  const uint64_t offset = 4096 + img::cylinder_sector(kG, 1) * 512;

  std::vector<uint8_t> data(2200, 0x5A);
  {
    auto opened = HardDiskImage::open_file(image, false);
    if (!opened.image) {
      std::printf("the image does not open: %s\n", opened.error.c_str());
      return 1;
    }
    auto d = make_hard_disk_drive(opened.image, 0, 0);
    if (!kx::bench::fill_2000_files(*d, data)) return 1;
  }

  std::vector<double> open_ms, list_ms, mdir_ms;
  std::size_t listed = 0;
  bool mdir_ok = true;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    {
      auto opened = HardDiskImage::open_file(image, false);
      if (!opened.image) return 1;
      auto d = make_hard_disk_drive(opened.image, 0, 0);
      if (!d->probe().ok()) {
        std::printf("the partition does not mount\n");
        return 1;
      }
      open_ms.push_back(ms_since(t0));
      auto l = d->list({"SUB"});
      listed = l.value.size();
    }
    list_ms.push_back(ms_since(t0));
    double ms;
    if (time_command("mdir -i " + image + "@@" + std::to_string(offset) + " ::/SUB >/dev/null", &ms)) {
      mdir_ms.push_back(ms);
    } else {
      mdir_ok = false;
    }
  }
  kx::bench::row("open of a 40 MB HDI image with 2000 files (header, table, mount)", median(open_ms),
                 std::nullopt, "ms", std::nullopt, kx::bench::below(2.0));
  const std::optional<double> k = listed >= 500 ? std::optional(median(list_ms)) : std::nullopt;
  const std::optional<double> b = mdir_ok ? std::optional(median(mdir_ms)) : std::nullopt;
  kx::bench::row("list of 500 entries of the HDI image from the open, vs mdir -i", k, b, "ms",
                 kx::bench::ratio_of(k, b), kx::bench::ratio_at_most(1.0));
  fs::remove_all(dir);
  return 0;
}
