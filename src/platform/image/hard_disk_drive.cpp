#include "platform/image/hard_disk_drive.h"

#include "platform/fat/fat_drive.h"

namespace kx::platform::image {

namespace {

// The sector view must exist before the volume that reads through it and
// go after it: a base that comes first.
struct PartitionHolder {
  PartitionHolder(std::shared_ptr<HardDiskImage> image, uint32_t number) : device(std::move(image), number) {}
  PartitionDevice device;
};

class HardDiskDrive : private PartitionHolder, public fat::FatDrive {
 public:
  HardDiskDrive(std::shared_ptr<HardDiskImage> image, uint32_t number, fat::FatDrive::Options options)
      : PartitionHolder(image, number),
        fat::FatDrive(device, std::move(options)),
        location_(image->path().empty() || number == 0 ? image->path()
                                                       : image->path() + "@" + std::to_string(number)) {}
  std::string host_location() const override { return location_; }

 private:
  std::string location_;  // the image file, "@" and the partition when not the first
};

}  // namespace

std::unique_ptr<Drive> make_hard_disk_drive(std::shared_ptr<HardDiskImage> image, uint32_t number, uint8_t unit,
                                            std::function<std::pair<uint16_t, uint16_t>()> now) {
  fat::FatDrive::Options o;
  o.kind.device_byte = hard_disk_device_byte(image->disk().interface, unit);
  o.kind.ioctl_attr = 0;
  o.kind.media = 0xF8;  // fixed disk
  o.now = std::move(now);
  return std::make_unique<HardDiskDrive>(std::move(image), number, std::move(o));
}

}  // namespace kx::platform::image
