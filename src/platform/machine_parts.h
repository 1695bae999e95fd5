// What the files of the machine's DOS services share: the records of open
// handles, searches and memory blocks, and the arena's place. For those
// files only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace kx::platform {

struct Machine::OpenFile {
  uint8_t drive = 0;
  FileId id = 0;
  uint8_t mode = 0;
  std::string path;  // as given to create or open
  bool created = false;
};

struct Machine::Search {
  uint8_t drive = 0;
  std::unique_ptr<DirSearch> entries;
};

struct Machine::Block {
  uint32_t start = 0;  // paragraph index in the arena
  uint32_t paras = 0;
};

inline constexpr uint16_t kArenaBase = 0x1000;  // segment of the first arena paragraph
inline constexpr uint32_t kArenaParas = (640u * 1024u - 0x10000u) / 16u;  // 640 KiB less the image

}  // namespace kx::platform
