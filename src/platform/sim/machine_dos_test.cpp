// The DOS services of the machine over a simulated drive: find first/next,
// path resolution, current directories, files, critical errors.
#include <gtest/gtest.h>

#include "platform/sim/drive_description.h"
#include "platform/sim/find_table.h"
#include "platform/sim/mem_drive.h"
#include "platform/sim/sim_machine.h"

namespace {

using kx::dos::Error;
using kx::platform::CritAnswer;
using kx::platform::CritInfo;
using kx::platform::sim::build_drive;
using kx::platform::sim::MemDrive;
using kx::platform::sim::SimMachine;

std::vector<std::string> find_all(kx::platform::Machine& m, const std::string& path, uint8_t attr,
                                  Error* first_error = nullptr) {
  std::vector<std::string> names;
  kx::dos::FindBuffer b;
  Error e = m.find_first(path, attr, b);
  if (first_error) *first_error = e;
  while (e == Error::none) {
    names.push_back(b.name());
    e = m.find_next(b);
  }
  return names;
}

TEST(MachineFind, TableOfMasksAndPatterns) {
  SimMachine m;
  m.mount(0, build_drive(kx::platform::sim::kFindFixture));
  for (const auto& c : kx::platform::sim::find_cases()) {
    Error first = Error::none;
    auto got = find_all(m, c.path('A'), c.attr, &first);
    EXPECT_EQ(got, c.expected) << c.path('A') << " mask " << int(c.attr);
    if (c.expected.empty()) {
      EXPECT_EQ(first, Error::no_more_files) << c.path('A');
    }
  }
}

TEST(MachineFind, MissingDirectoryAndRecordBytes) {
  SimMachine m;
  m.mount(0, build_drive(R"(
    DOC/README.TXT size=1234 date=1996-05-04 time=09:05:08 attr=R,H,A
  )"));
  Error e = Error::none;
  EXPECT_TRUE(find_all(m, "A:\\NOPE\\*.*", 0x27, &e).empty());
  EXPECT_EQ(e, Error::path_not_found);
  EXPECT_EQ(m.extended_error().code, Error::path_not_found);

  kx::dos::FindBuffer b;
  ASSERT_EQ(m.find_first("a:\\doc\\*.*", 0x27, b), Error::none);
  EXPECT_EQ(b.name(), "README.TXT");
  EXPECT_EQ(b.attr(), 0x23);
  EXPECT_EQ(b.size(), 1234u);
  EXPECT_EQ(b.date(), kx::dos::pack_date(1996, 5, 4));
  EXPECT_EQ(b.time(), kx::dos::pack_time(9, 5, 8));
  // Two searches run side by side, each with its own state.
  kx::dos::FindBuffer b2;
  ASSERT_EQ(m.find_first("A:\\DOC\\*.*", 0x10, b2), Error::none);
  EXPECT_EQ(b2.name(), ".");
  EXPECT_EQ(m.find_next(b), Error::no_more_files);
  ASSERT_EQ(m.find_next(b2), Error::none);
  EXPECT_EQ(b2.name(), "..");
}

TEST(MachineFind, RequiredBitsAndASearchWhoseDriveGoes) {
  SimMachine m;
  m.mount(0, build_drive("A.TXT\nSUB/\nHID/ attr=H\nB.TXT\n"));
  // Required bits (CH of 714Eh) narrow what the mask lets through.
  std::vector<std::string> got;
  kx::dos::FindBuffer b;
  for (Error e = m.find_first("A:\\*.*", 0x16, b, 0x10); e == Error::none; e = m.find_next(b)) {
    got.push_back(b.name());
  }
  EXPECT_EQ(got, (std::vector<std::string>{"SUB", "HID"}));
  // A search begun on a drive that is then replaced ends there.
  ASSERT_EQ(m.find_first("A:\\*.*", 0x16, b), Error::none);
  m.mount(0, build_drive("C.TXT\n"));
  EXPECT_EQ(m.find_next(b), Error::no_more_files);
}

TEST(MachinePaths, ResolutionStaysInsideTheDrive) {
  SimMachine m;
  m.mount(0, build_drive("DOC/MEMO/\nGAMES/\n"));
  m.mount(1, build_drive("X/\n"));
  EXPECT_EQ(m.chdir("A:\\DOC\\MEMO"), Error::none);
  std::string cwd;
  ASSERT_EQ(m.getcwd(1, cwd), Error::none);
  EXPECT_EQ(cwd, "DOC\\MEMO");
  // ".." at the root stays at the root.
  EXPECT_EQ(m.chdir("..\\..\\..\\..\\GAMES"), Error::none);
  ASSERT_EQ(m.getcwd(0, cwd), Error::none);
  EXPECT_EQ(cwd, "GAMES");
  EXPECT_EQ(m.chdir("A:/doc/./memo/"), Error::none);
  ASSERT_EQ(m.getcwd(0, cwd), Error::none);
  EXPECT_EQ(cwd, "DOC\\MEMO");
  // Each drive keeps its own current directory.
  EXPECT_EQ(m.chdir("B:\\X"), Error::none);
  ASSERT_EQ(m.getcwd(0, cwd), Error::none);
  EXPECT_EQ(cwd, "DOC\\MEMO");
  ASSERT_EQ(m.getcwd(2, cwd), Error::none);
  EXPECT_EQ(cwd, "X");
  // Errors.
  EXPECT_EQ(m.chdir("A:\\NOPE"), Error::path_not_found);
  EXPECT_EQ(m.chdir("C:\\"), Error::path_not_found);
  EXPECT_EQ(m.getcwd(3, cwd), Error::invalid_drive);
  EXPECT_EQ(m.mkdir("A:\\BAD*NAME"), Error::file_not_found);
  EXPECT_EQ(m.mkdir("A:\\TOOLONGNAME"), Error::file_not_found);
  // Relative to the current directory of the default drive.
  m.select_drive(0);
  EXPECT_EQ(m.mkdir("NEW"), Error::none);
  EXPECT_EQ(m.chdir("\\DOC\\MEMO\\NEW"), Error::none);
  // A current directory (or one that holds it) cannot be removed.
  EXPECT_EQ(m.rmdir("A:\\DOC\\MEMO\\NEW"), Error::current_directory);
  EXPECT_EQ(m.rmdir("A:\\DOC"), Error::current_directory);
  EXPECT_EQ(m.chdir("\\"), Error::none);
  EXPECT_EQ(m.rmdir("A:\\DOC\\MEMO\\NEW"), Error::none);
}

TEST(MachinePaths, ShiftJisTrailByte5ChIsNoSeparator) {
  SimMachine m;
  // 0x95 0x5C is a kanji whose trail byte is "\".
  m.mount(0, build_drive("\\x95\\\\.TXT \"x\"\n"));
  auto r = m.open(std::string("A:\\\x95\x5C.TXT"), 0);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(m.close(r.value), Error::none);
}

TEST(MachinePaths, LoneLeadBytesAreNoPairs) {
  SimMachine m;
  m.mount(0, build_drive("D/\n"));
  // A lead byte before a separator, a NUL or a blank does not swallow it,
  // and a name ending in a lone lead byte is refused.
  EXPECT_EQ(m.mkdir(std::string("A:\\X\x81")), Error::file_not_found);
  EXPECT_EQ(m.mkdir(std::string("A:\\X\x81/D")), Error::path_not_found);
  EXPECT_EQ(m.mkdir(std::string("A:\\X\x81 ")), Error::file_not_found);
  EXPECT_EQ(m.chdir(std::string("A:\\D\x81")), Error::file_not_found);
  EXPECT_EQ(m.mkdir(std::string("A:\\D\\\x88\xA0")), Error::none);  // a pair stays a pair
}

TEST(MachineFiles, CreateWriteReadSeekTimeAttributes) {
  SimMachine m;
  m.mount(0, build_drive("DIR/\n"));
  auto h = m.create("A:\\DIR\\NEW.TXT", 0);
  ASSERT_TRUE(h.ok());
  const uint8_t data[] = {'h', 'e', 'l', 'l', 'o'};
  auto w = m.write(h.value, data);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.value, 5);
  EXPECT_EQ(m.set_file_time(h.value, kx::dos::pack_time(1, 2, 4), kx::dos::pack_date(2001, 2, 3)), Error::none);
  EXPECT_EQ(m.close(h.value), Error::none);
  EXPECT_EQ(m.close(h.value), Error::invalid_handle);

  auto r = m.open("A:\\DIR\\NEW.TXT", 0);
  ASSERT_TRUE(r.ok());
  uint8_t buf[16] = {};
  auto seek = m.lseek(r.value, 1, 0);
  EXPECT_EQ(seek.value, 1u);
  auto n = m.read(r.value, buf);
  EXPECT_EQ(n.value, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "ello");
  // A read-only handle cannot write.
  EXPECT_FALSE(m.write(r.value, data).ok());
  auto t = m.get_file_time(r.value);
  EXPECT_EQ(t.value.second, kx::dos::pack_date(2001, 2, 3));
  EXPECT_EQ(m.close(r.value), Error::none);

  auto a = m.get_attr("A:\\DIR\\NEW.TXT");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value & kx::dos::attr::archive, kx::dos::attr::archive);
  EXPECT_EQ(m.set_attr("A:\\DIR\\NEW.TXT", kx::dos::attr::read_only), Error::none);
  EXPECT_EQ(m.unlink("A:\\DIR\\NEW.TXT"), Error::access_denied);
  EXPECT_EQ(m.extended_error().error_class, kx::dos::ErrorClass::authorization);
  EXPECT_EQ(m.set_attr("A:\\DIR\\NEW.TXT", 0), Error::none);
  EXPECT_EQ(m.rename("A:\\DIR\\NEW.TXT", "A:\\OLD.TXT"), Error::none);
  EXPECT_EQ(m.unlink("A:\\OLD.TXT"), Error::none);
  EXPECT_EQ(m.unlink("A:\\OLD.TXT"), Error::file_not_found);
}

// One DOS call moves at most 65,535 bytes; a handle opened one way refuses
// the other; the handle table has room for 64 files.
TEST(MachineFiles, HandleCallsKeepToTheirModeSizeAndTable) {
  SimMachine m;
  m.mount(0, build_drive("DIR/\n"));
  std::vector<uint8_t> big(70000, 0x5A);
  auto h = m.create("A:\\DIR\\BIG.DAT", 0);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(m.write(h.value, big).value, 0xFFFF);
  EXPECT_EQ(m.write(h.value, big).value, 0xFFFF);
  ASSERT_EQ(m.close(h.value), Error::none);

  auto wo = m.open("A:\\DIR\\BIG.DAT", kx::platform::open_mode::write);
  ASSERT_TRUE(wo.ok());
  auto refused = m.read(wo.value, big);
  EXPECT_EQ(refused.status.error, Error::access_denied);
  EXPECT_EQ(m.extended_error().code, Error::access_denied);
  ASSERT_EQ(m.close(wo.value), Error::none);
  EXPECT_EQ(m.read(wo.value, big).status.error, Error::invalid_handle);

  auto ro = m.open("A:\\DIR\\BIG.DAT", kx::platform::open_mode::read);
  ASSERT_TRUE(ro.ok());
  EXPECT_EQ(m.read(ro.value, big).value, 0xFFFF);
  EXPECT_EQ(m.read(ro.value, big).value, 0xFFFF);
  EXPECT_EQ(m.read(ro.value, big).value, 0) << "the file holds what the two writes moved";

  int opened = 1;  // ro
  Error last = Error::none;
  for (int i = 0; i < 100 && last == Error::none; ++i) {
    auto more = m.open("A:\\DIR\\BIG.DAT", kx::platform::open_mode::read);
    if (more.ok()) ++opened;
    else last = more.status.error;
  }
  EXPECT_EQ(opened, 64);
  EXPECT_EQ(last, Error::too_many_open_files);
  EXPECT_EQ(m.create("A:\\DIR\\MORE.DAT", 0).status.error, Error::too_many_open_files);
}

TEST(MachineFiles, FcbDeleteAndRename) {
  SimMachine m;
  m.mount(0, build_drive(R"(
    D/A.TXT
    D/B.TXT
    D/RO.TXT attr=R
    D/HID.TXT attr=H
    D/SYS.TXT attr=S
    D/C.DOC
    D/SUB/
  )"));
  m.select_drive(0);
  ASSERT_EQ(m.chdir("A:\\D"), Error::none);
  std::array<char, 11> all;
  all.fill('?');
  EXPECT_EQ(m.fcb_delete(0, all), 0x00);
  EXPECT_EQ(find_all(m, "A:\\D\\*.*", 0x37), (std::vector<std::string>{".", "..", "RO.TXT", "HID.TXT", "SYS.TXT", "SUB"}));
  EXPECT_EQ(m.fcb_delete(0, all), 0xFF);  // nothing left that may go

  // Directories are renamed through an extended FCB with attribute 10h.
  EXPECT_EQ(m.fcb_rename(0, 0x10, kx::dos::to_fcb_form("SUB"), kx::dos::to_fcb_form("NEWSUB")), 0x00);
  EXPECT_EQ(find_all(m, "A:\\D\\*.*", 0x10), (std::vector<std::string>{".", "..", "RO.TXT", "NEWSUB"}));
  EXPECT_EQ(m.fcb_rename(0, 0x00, kx::dos::to_fcb_form("NEWSUB"), kx::dos::to_fcb_form("X")), 0xFF);
}

TEST(MachineCritical, RetryRepeatsTheCallIgnoreFailsIt) {
  SimMachine m;
  auto drive = build_drive("F.TXT \"data\"\n");
  MemDrive* d = drive.get();
  m.mount(0, std::move(drive));
  std::vector<CritInfo> seen;
  CritAnswer answer = CritAnswer::ignore;
  m.set_crit_handler([&](const CritInfo& i) {
    seen.push_back(i);
    return answer;
  });

  d->fail_critical(kx::platform::sim::Op::create, MemDrive::path("G.TXT"), 0);  // write protect
  auto h = m.create("A:\\G.TXT", 0);
  EXPECT_FALSE(h.ok());
  EXPECT_EQ(h.status.error, Error::fail_on_int24);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].code, 0);
  EXPECT_EQ(seen[0].drive, 0);
  EXPECT_FALSE(d->exists(MemDrive::path("G.TXT")));

  // Retry after the cause is gone: the call is repeated and succeeds.
  d->clear_faults();
  d->fail_critical(kx::platform::sim::Op::create, MemDrive::path("G.TXT"), 0, /*remaining=*/1);
  answer = CritAnswer::retry;
  h = m.create("A:\\G.TXT", 0);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(m.close(h.value), Error::none);
  EXPECT_TRUE(d->exists(MemDrive::path("G.TXT")));

  // Without a handler the call simply fails.
  m.set_crit_handler({});
  d->set_not_ready(true);
  EXPECT_FALSE(m.open("A:\\F.TXT", 0).ok());
  std::string cwd;
  EXPECT_NE(m.getcwd(1, cwd), Error::none);
}

TEST(MachineDrives, KindsAndFreeSpace) {
  SimMachine m;
  m.mount(0, build_drive("drive: capacity=2M cluster=2048 media=FE ioctl=C800\nF.BIN size=4096\n"));
  auto big = std::make_unique<MemDrive>();
  big->set_capacity(8ull << 30);
  m.mount(3, std::move(big));
  uint8_t media = 0;
  m.select_drive(0);
  EXPECT_TRUE(m.drive_parameters(0, media));
  EXPECT_EQ(media, 0xFE);
  EXPECT_EQ(m.ioctl_remote(1).value, 0xC800);
  EXPECT_FALSE(m.ioctl_remote(3).ok());
  auto f = m.disk_free(1);
  EXPECT_EQ(uint64_t{f.ax} * f.cx * f.dx, 2u * 1024 * 1024);
  EXPECT_EQ(uint64_t{f.ax} * f.cx * f.bx, 2u * 1024 * 1024 - 4096);
  // Large drives saturate just under 1,000,000,000 bytes instead of wrapping.
  auto g = m.disk_free(4);
  uint64_t total = uint64_t{g.ax} * g.cx * g.dx;
  EXPECT_LT(total, 1'000'000'000u);
  EXPECT_GT(total, 999'000'000u);
  EXPECT_EQ(m.disk_free(5).ax, 0xFFFF);
  // Drive selection: an absent drive leaves the current one.
  EXPECT_EQ(m.select_drive(2), 26);
  EXPECT_EQ(m.current_drive(), 0);
  EXPECT_EQ(m.select_drive(3), 26);
  EXPECT_EQ(m.current_drive(), 3);
}

}  // namespace
