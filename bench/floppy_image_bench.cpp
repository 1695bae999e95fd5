// Floppy image figures: what opening an image costs at start-up (open, the
// content check and the first reads a volume makes: boot sector, FAT and
// root directory) for a raw, an FDI and a D88 image of a full 2HD volume
// made by mtools, beside `mdir -i` on the same raw image; and the peak
// resident memory after every sector of each image was read, which shows
// that no image is held whole in memory.
//
// usage: floppy_image_bench [runs]   (default 200)
// Build with optimisation (CMAKE_BUILD_TYPE=Release) for figures that mean
// anything.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/dos_names.h"
#include "platform/image/floppy_block_device.h"
#include "platform/image/floppy_disk.h"

namespace {

namespace fs = std::filesystem;
using kx::bench::Clock;
using kx::bench::median;
using kx::bench::ms_since;
using namespace kx::platform::image;

long peak_rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

std::vector<uint8_t> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& p, const std::vector<uint8_t>& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::vector<uint8_t> fdi_of(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> b(4096, 0);
  const uint32_t fields[] = {0, 0x90, 4096, static_cast<uint32_t>(raw.size()), 1024, 8, 2, 77};
  for (std::size_t i = 0; i < 8; ++i) kx::dos::store32(b, 4 * i, fields[i]);
  b.insert(b.end(), raw.begin(), raw.end());
  return b;
}

// Sectors of each track stored backwards, as some D88 tools leave them.
std::vector<uint8_t> d88_of(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> b(0x2B0, 0);
  b[0x1B] = 0x20;
  for (std::size_t t = 0; t < 154; ++t) {
    kx::dos::store32(b, 0x20 + 4 * t, static_cast<uint32_t>(b.size()));
    for (int r = 8; r >= 1; --r) {
      std::vector<uint8_t> h(16, 0);
      h[0] = static_cast<uint8_t>(t / 2);
      h[1] = static_cast<uint8_t>(t % 2);
      h[2] = static_cast<uint8_t>(r);
      h[3] = 3;
      h[4] = 8;
      kx::dos::store16(h, 0x0E, 1024);
      b.insert(b.end(), h.begin(), h.end());
      auto from = raw.begin() + static_cast<std::ptrdiff_t>((t * 8 + static_cast<std::size_t>(r - 1)) * 1024);
      b.insert(b.end(), from, from + 1024);
    }
  }
  kx::dos::store32(b, 0x1C, static_cast<uint32_t>(b.size()));
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = kx::bench::runs_arg(argc, argv, 200);
  fs::path dir = kx::bench::make_temp_dir("kx_floppy_bench");
  if (dir.empty()) return 1;
  const std::string raw_path = (dir / "disk.hdm").string();
  // A full root directory (192 entries) on the PC-98 2HD format.
  std::string make = "MTOOLS_SKIP_CHECK=1 mformat -C -i " + raw_path + " -t 77 -h 2 -s 8 -S 3 -c 1 -r 6 :: && cd " +
                     dir.string() + " && for i in $(seq 1 192); do echo $i > F$i.TXT; done && " +
                     "MTOOLS_SKIP_CHECK=1 mcopy -i " + raw_path + " F*.TXT ::";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "mtools failed\n");
    return 1;
  }
  {
    std::vector<uint8_t> raw = slurp(raw_path);
    spit(dir / "disk.fdi", fdi_of(raw));
    spit(dir / "disk.d88", d88_of(raw));
  }
  // The images made above were built in memory: the peak starts again here.
  std::ofstream("/proc/self/clear_refs") << "5";

  std::vector<double> mdir;
  bool mdir_ok = true;
  for (int i = 0; i < std::max(5, runs / 20); ++i) {
    double ms = 0;
    mdir_ok = kx::bench::time_command("MTOOLS_SKIP_CHECK=1 mdir -i " + raw_path + " :: >/dev/null", &ms) && mdir_ok;
    mdir.push_back(ms);
  }
  const std::optional<double> mdir_ms = mdir_ok ? std::optional(median(mdir)) : std::nullopt;

  long rss_before = peak_rss_kb();
  for (const char* name : {"disk.hdm", "disk.fdi", "disk.d88"}) {
    const std::string path = (dir / name).string();
    std::vector<double> open_ms;
    std::vector<uint8_t> first(11 * 1024);
    for (int i = 0; i < runs; ++i) {
      auto t0 = Clock::now();
      auto disk = FloppyDisk::open_file(path, false).disk;
      FloppyBlockDevice dev(disk);
      // Boot sector, both FATs and the root directory: what a mount reads.
      if (!disk || dev.read(0, first) != kx::platform::fat::IoStatus::ok) return 1;
      open_ms.push_back(ms_since(t0));
    }
    auto disk = FloppyDisk::open_file(path, false).disk;
    FloppyBlockDevice dev(disk);
    std::vector<uint8_t> sector(1024);
    for (uint64_t s = 0; s < dev.sector_count(); ++s) {
      if (dev.read(s, sector) != kx::platform::fat::IoStatus::ok) return 1;
    }
    const double ms = median(open_ms);
    kx::bench::row(std::string("open of a full 2HD image ") + name + " + the first 11 sectors, vs mdir -i", ms,
                   mdir_ms, "ms", kx::bench::ratio_of(ms, mdir_ms), kx::bench::below(1.0));
  }
  long rss_after = peak_rss_kb();
  std::printf("peak RSS %ld KiB before opening, %ld KiB after reading every sector of the three images "
              "(%.1f MiB of images): %ld KiB more\n",
              rss_before, rss_after, 
              static_cast<double>(fs::file_size(dir / "disk.hdm") + fs::file_size(dir / "disk.fdi") +
                                  fs::file_size(dir / "disk.d88")) / (1 << 20),
              rss_after - rss_before);
  // Each image is larger than 1 MiB: holding one whole would show here.
  kx::bench::row("peak resident memory added by reading every sector of the three images", rss_after - rss_before,
                 std::nullopt, "KiB", std::nullopt, kx::bench::below(1024));
  fs::remove_all(dir);
  return 0;
}
