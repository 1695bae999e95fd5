// The backends of the drive conformance suite (drive_conformance_test.cpp).
// A backend joins with one factory here and one entry in the suite's list
// of backends; its library goes into the platform tests' TEST_DEPS.
//
// A factory is default-constructible and gives:
//   static constexpr const char* kName;      test name suffix
//   static constexpr Listing kListing;       the order of a directory's entries
//   std::unique_ptr<Drive> make();           a fresh, empty, writable drive,
//                                            called once per test
//   void write_protect(std::unique_ptr<Drive>& d);
//                                            from now on d's medium is
//                                            write-protected (the factory may
//                                            put a new drive over the same
//                                            medium into d)
//   void remove_medium(std::unique_ptr<Drive>& d);
//                                            d's medium goes away (not ready)
//
// A FAT image drive, for example:
//   struct FatImageFactory {
//     static constexpr const char* kName = "FatImage";
//     static constexpr Listing kListing = Listing::slots;
//     TempDir dir{"/tmp"};
//     std::unique_ptr<Drive> make() { /* format dir/"A.IMG", open it */ }
//     void write_protect(std::unique_ptr<Drive>& d) { d = /* the image opened read-only */; }
//     void remove_medium(std::unique_ptr<Drive>& d) { std::remove(/* the image */); }
//   };
// A backend that cannot be made here (no smbd without root) gives null from
// make(); its tests are skipped.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/drive.h"
#include "platform/fat/fat_drive.h"
#include "platform/fat/memory_device.h"
#include "platform/image/floppy_block_device.h"
#include "platform/image/floppy_disk.h"
#include "platform/image/hard_disk_drive.h"
#include "platform/image/hard_disk_test_util.h"
#include "platform/host/fs/host_drive.h"
#include "platform/host/fs/host_test_util.h"
#include "platform/host/smb/smb_drive.h"
#include "platform/sim/mem_drive.h"
#include "testing/smbd_server.h"

namespace kx::platform::conformance {

enum class Listing {
  slots,    // in the order entries were made, a new one taking a freed slot (FAT)
  by_name,  // sorted by the host names' bytes (host directories)
};

// The simulated machine's drive.
struct MemDriveFactory {
  static constexpr const char* kName = "MemDrive";
  static constexpr Listing kListing = Listing::slots;
  sim::MemDrive* mem = nullptr;
  std::unique_ptr<Drive> make() {
    auto d = std::make_unique<sim::MemDrive>();
    mem = d.get();
    return d;
  }
  void write_protect(std::unique_ptr<Drive>&) { mem->set_write_protected(true); }
  void remove_medium(std::unique_ptr<Drive>&) { mem->set_not_ready(true); }
};

// A host directory, on the machine's disk (Base "/tmp") or tmpfs ("/dev/shm").
template <const char* Base, const char* Name>
struct HostDriveFactory {
  static constexpr const char* kName = Name;
  static constexpr Listing kListing = Listing::by_name;
  // Keeps links that lead out of the drive (the others have no links).
  static constexpr bool kKeepsLinks = true;
  host::fs::test::TempDir tmp{Base};
  std::shared_ptr<host::fs::HostSession> session = std::make_shared<host::fs::HostSession>();
  std::unique_ptr<Drive> make() { return std::make_unique<host::fs::HostDrive>(tmp.path(), false, session); }
  void write_protect(std::unique_ptr<Drive>& d) {
    d = std::make_unique<host::fs::HostDrive>(tmp.path(), true, session);
  }
  void remove_medium(std::unique_ptr<Drive>&) {
    std::rename(tmp.path().c_str(), (tmp.path() + ".gone").c_str());
    gone = tmp.path() + ".gone";
  }
  // Put back so that the temporary directory is removed.
  std::string gone;
  ~HostDriveFactory() {
    if (!gone.empty()) std::rename(gone.c_str(), tmp.path().c_str());
  }
};

// A FAT volume: an empty PC-98 2HD disk in memory.
struct FatVolumeFactory {
  static constexpr const char* kName = "FatVolume";
  static constexpr Listing kListing = Listing::slots;
  fat::MemoryDevice dev{fat::blank_pc98_2hd(), 1024};
  std::unique_ptr<Drive> make() { return std::make_unique<fat::FatDrive>(dev, fat::FatDrive::Options{}); }
  void write_protect(std::unique_ptr<Drive>&) { dev.set_read_only(true); }
  void remove_medium(std::unique_ptr<Drive>&) { dev.set_present(false); }
};

// A FAT volume in a PC-98 2HD image file, through the floppy container:
// write protection is the image opened read-only, the medium going away is
// the file removed.
struct FloppyImageFactory {
  static constexpr const char* kName = "FloppyImage";
  static constexpr Listing kListing = Listing::slots;
  host::fs::test::TempDir tmp{"/tmp"};
  std::string image = tmp.path() + "/A.HDM";
  std::unique_ptr<image::FloppyBlockDevice> dev;
  std::unique_ptr<Drive> open(bool read_only) {
    auto opened = image::FloppyDisk::open_file(image, read_only);
    if (!opened.disk) return nullptr;
    dev = std::make_unique<image::FloppyBlockDevice>(opened.disk);
    return std::make_unique<fat::FatDrive>(*dev, fat::FatDrive::Options{});
  }
  std::unique_ptr<Drive> make() {
    std::vector<uint8_t> blank = fat::blank_pc98_2hd();
    if (FILE* f = std::fopen(image.c_str(), "wb")) {
      std::fwrite(blank.data(), 1, blank.size(), f);
      std::fclose(f);
    }
    return open(false);
  }
  void write_protect(std::unique_ptr<Drive>& d) {
    d.reset();
    d = open(true);
  }
  void remove_medium(std::unique_ptr<Drive>&) { std::remove(image.c_str()); }
};

// A FAT16 partition of an HDI image file (a PC-98 table, the partition
// after a small first one): write protection is the image opened
// read-only, the medium going away is the file removed.
struct HardDiskImageFactory {
  static constexpr const char* kName = "HardDiskImage";
  static constexpr Listing kListing = Listing::slots;
  host::fs::test::TempDir tmp{"/tmp"};
  std::string path = tmp.path() + "/C.HDI";
  static const std::vector<uint8_t>& blank() {
    static const std::vector<uint8_t> bytes = [] {
      fat::fat_test::TempDir t;
      const image::DiskGeometry g{512, 17, 8, 40};
      std::vector<uint8_t> disk = image::testing::pc98_disk(g, {{0xA0, 0xA1, 1, 2, "FIRST"}, {0xA0, 0xA1, 3, 39, "MS-DOS"}});
      image::testing::put_volume(disk, image::testing::cylinder_sector(g, 3), 512,
                                 image::testing::fat_volume(t.file("v"), 37 * 136, "16"));
      return image::testing::hdi_file(disk, g);
    }();
    return bytes;
  }
  std::unique_ptr<Drive> open(bool read_only) {
    auto opened = image::HardDiskImage::open_file(path, read_only);
    if (!opened.image) return nullptr;
    return image::make_hard_disk_drive(opened.image, 2, 0);
  }
  std::unique_ptr<Drive> make() {
    fat::fat_test::save(path, blank());
    return open(false);
  }
  void write_protect(std::unique_ptr<Drive>& d) {
    d.reset();
    d = open(true);
  }
  void remove_medium(std::unique_ptr<Drive>&) { std::remove(path.c_str()); }
};

inline constexpr char kDiskBase[] = "/tmp", kDiskName[] = "HostDisk";
inline constexpr char kTmpfsBase[] = "/dev/shm", kTmpfsName[] = "HostTmpfs";
using HostDiskFactory = HostDriveFactory<kDiskBase, kDiskName>;
using HostTmpfsFactory = HostDriveFactory<kTmpfsBase, kTmpfsName>;

// A share of a real smbd on loopback: write protection is the drive
// connected read-only (the :ro of --drive; a share the server makes
// read-only answers access denied instead, as redirectors do), a medium
// gone is the server stopped.
// One server for the test program, started again after a stop.
struct SmbDriveFactory {
  static constexpr const char* kName = "SmbDrive";
  static constexpr Listing kListing = Listing::by_name;
  static testutil::SmbdServer& server() {
    static testutil::SmbdServer s;
    return s;
  }
  std::shared_ptr<host::fs::HostSession> session = std::make_shared<host::fs::HostSession>();
  std::unique_ptr<Drive> connect(bool read_only) {
    testutil::SmbdServer& s = server();
    if (!s.ok() || (!s.running() && !s.start())) return nullptr;
    auto name = host::smb::parse_share(session->cp932, s.unc("data"));
    auto d = host::smb::SmbDrive::connect(name.value, host::smb::Credentials{s.user(), s.password(), {}, read_only},
                                          session);
    if (!d.ok()) return nullptr;
    return std::move(d.value);
  }
  std::unique_ptr<Drive> make() {
    testutil::SmbdServer& s = server();
    if (s.ok()) {
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(s.share_path("data"), ec)) {
        std::filesystem::remove_all(e.path(), ec);
      }
    }
    return connect(false);
  }
  void write_protect(std::unique_ptr<Drive>& d) { d = connect(true); }
  void remove_medium(std::unique_ptr<Drive>&) { server().stop(); }
};

}  // namespace kx::platform::conformance
