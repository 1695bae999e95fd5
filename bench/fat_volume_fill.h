// What the FAT image benchmarks share: mtools set up to read no user
// configuration, and a FAT volume filled with 2,000 small files in four
// directories (500 of them in SUB, the directory that is listed).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "platform/drive.h"

namespace kx::bench {

// mtools as the baseline and fixture tool: no ~/.mtoolsrc, no geometry checks.
inline void quiet_mtools() {
  setenv("MTOOLSRC", "/dev/null", 1);
  setenv("MTOOLS_SKIP_CHECK", "1", 1);
}

// False (after a message) when a file cannot be made; data holds at least
// 2,100 bytes.
inline bool fill_2000_files(kx::platform::Drive& d, const std::vector<uint8_t>& data) {
  for (const char* sub : {"SUB", "A", "B", "C"}) (void)d.mkdir({sub});
  for (int i = 0; i < 2000; ++i) {
    const char* sub = i < 500 ? "SUB" : i < 1000 ? "A" : i < 1500 ? "B" : "C";
    auto h = d.create({sub, "F" + std::to_string(i) + ".DAT"}, 0);
    if (!h.ok()) {
      std::printf("could not fill the partition: %d\n", i);
      return false;
    }
    (void)d.write(h.value, std::span<const uint8_t>(data.data(), 100 + static_cast<std::size_t>(i)));
    (void)d.close(h.value, false);
  }
  return true;
}

}  // namespace kx::bench
