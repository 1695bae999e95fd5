#include "platform/image/floppy_drive.h"

#include "platform/fat/fat_drive.h"
#include "platform/image/floppy_bios.h"
#include "platform/image/floppy_block_device.h"

namespace kx::platform::image {

namespace {

// The sector view must exist before the volume that reads through it and
// go after it: a base that comes first.
struct DeviceHolder {
  explicit DeviceHolder(std::shared_ptr<FloppyDisk> disk) : device(std::move(disk)) {}
  FloppyBlockDevice device;
};

class FloppyDrive : private DeviceHolder, public fat::FatDrive {
 public:
  FloppyDrive(std::shared_ptr<FloppyDisk> disk, fat::FatDrive::Options options)
      : DeviceHolder(disk), fat::FatDrive(device, std::move(options)), location_(disk->path()) {}
  std::string host_location() const override { return location_; }

 private:
  std::string location_;  // the image file (empty for a disk in memory)
};

// The media descriptor DOS gives a floppy of this layout.
uint8_t media_of(const Geometry& g) {
  if (g == kGeometry144) return 0xF0;
  if (g == kGeometry720) return 0xF9;
  if (g == kGeometry640) return 0xFB;
  return 0xFE;
}

}  // namespace

std::unique_ptr<Drive> make_floppy_drive(std::shared_ptr<FloppyDisk> disk, uint8_t unit,
                                         std::function<std::pair<uint16_t, uint16_t>()> now) {
  fat::FatDrive::Options o;
  o.kind.device_byte = floppy_device_byte(disk->density(), unit);
  o.kind.ioctl_attr = 0;
  o.kind.media = media_of(disk->geometry());
  o.now = std::move(now);
  return std::make_unique<FloppyDrive>(std::move(disk), std::move(o));
}

}  // namespace kx::platform::image
