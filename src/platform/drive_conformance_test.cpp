// One suite for every drive backend: the same cases over each, so that a
// backend cannot quietly differ from the others in names, directory order,
// attributes, dates, sizes, sharing, errors, critical faults or free space.
//
// To add a backend (a FAT image drive, an SMB share): write its factory in
// drive_conformance.h (the contract is at its top), add the factory to
// Backends below, and add its library to the TEST_DEPS of the platform
// tests in src/platform/CMakeLists.txt.
#include "platform/drive_conformance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fault_drive.h"

namespace kx::platform::conformance {
namespace {

using dos::Error;
namespace attr = dos::attr;
namespace om = open_mode;

using Backends = ::testing::Types<MemDriveFactory, HostDiskFactory, HostTmpfsFactory, FatVolumeFactory,
                                  FloppyImageFactory, SmbDriveFactory, HardDiskImageFactory>;

struct BackendNames {
  template <class F>
  static std::string GetName(int) {
    return F::kName;
  }
};

// Shift-JIS of 日本.TXT, and 表 (its trail byte is 5Ch).
const std::string kNihon = "\x93\xfa\x96\x7b.TXT";
const std::string kOmote = "\x95\x5c";

template <class F>
class DriveConformance : public ::testing::Test {
 protected:
  F factory;
  std::unique_ptr<Drive> drive = factory.make();
  Drive& d() { return *drive; }
  void SetUp() override {
    if (!drive) GTEST_SKIP() << F::kName << " cannot be made here";
  }

  // A file with this content, closed.
  void put(const Components& p, const std::string& content) {
    auto id = d().create(p, 0);
    ASSERT_TRUE(id.ok()) << dos::code(id.status.error);
    auto n = d().write(id.value, {reinterpret_cast<const uint8_t*>(content.data()), content.size()});
    ASSERT_TRUE(n.ok());
    ASSERT_EQ(n.value, content.size());
    ASSERT_TRUE(d().close(id.value, false).ok());
  }
  std::string get(const Components& p) {
    auto id = d().open(p, om::read);
    if (!id.ok()) return "<" + std::to_string(dos::code(id.status.error)) + ">";
    std::string s(4096, '\0');
    auto n = d().read(id.value, {reinterpret_cast<uint8_t*>(s.data()), s.size()});
    s.resize(n.value);
    EXPECT_TRUE(d().close(id.value, false).ok());
    return s;
  }
  std::vector<std::string> names(const Components& dir) {
    std::vector<std::string> out;
    auto ls = d().list(dir);
    EXPECT_TRUE(ls.ok());
    for (const auto& e : ls.value) out.push_back(e.name);
    return out;
  }
  uint8_t attr_of(const Components& p) {
    auto s = d().stat(p);
    EXPECT_TRUE(s.ok()) << testing::PrintToString(p);
    return s.value.attr;
  }
};

TYPED_TEST_SUITE(DriveConformance, Backends, BackendNames);

TYPED_TEST(DriveConformance, NamesAsGivenDoubleByteOnesIncluded) {
  this->put({"README.TXT"}, "r");
  ASSERT_TRUE(this->d().mkdir({"SUB"}).ok());
  this->put({"SUB", kNihon}, "n");
  ASSERT_TRUE(this->d().mkdir({"SUB", kOmote}).ok());
  this->put({"SUB", kOmote, "IN.TXT"}, "i");
  EXPECT_EQ(this->get({"SUB", kNihon}), "n");
  EXPECT_EQ(this->get({"SUB", kOmote, "IN.TXT"}), "i");
  auto root = this->d().stat({});
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root.value.name, "\\");
  EXPECT_EQ(root.value.attr & attr::directory, attr::directory);
  auto sub = this->names({"SUB"});
  ASSERT_EQ(sub.size(), 4u);
  EXPECT_EQ(sub[0], ".");
  EXPECT_EQ(sub[1], "..");
  EXPECT_EQ(this->names({"SUB", kOmote}), (std::vector<std::string>{".", "..", "IN.TXT"}));
  EXPECT_EQ(this->d().stat({"SUB", kNihon}).value.name, kNihon);
}

TYPED_TEST(DriveConformance, DirectoryOrder) {
  for (const char* n : {"C.TXT", "A.TXT", "B.TXT"}) this->put({n}, n);
  ASSERT_TRUE(this->d().remove({"A.TXT"}).ok());
  this->put({"D.TXT"}, "d");
  const std::vector<std::string> slots = {"C.TXT", "D.TXT", "B.TXT"};  // D takes A's slot
  const std::vector<std::string> by_name = {"B.TXT", "C.TXT", "D.TXT"};
  EXPECT_EQ(this->names({}), TypeParam::kListing == Listing::slots ? slots : by_name);
}

TYPED_TEST(DriveConformance, Attributes) {
  this->put({"F.TXT"}, "f");
  ASSERT_TRUE(this->d().mkdir({"D"}).ok());
  EXPECT_EQ(this->attr_of({"F.TXT"}), attr::archive);  // every created file gets the archive bit
  EXPECT_EQ(this->attr_of({"D"}), attr::directory);
  const uint8_t all = attr::read_only | attr::hidden | attr::system | attr::archive;
  for (uint8_t a : {uint8_t{0}, attr::hidden, uint8_t(attr::system | attr::archive), all}) {
    ASSERT_TRUE(this->d().set_attr({"F.TXT"}, a).ok()) << int{a};
    EXPECT_EQ(this->attr_of({"F.TXT"}), a);
  }
  ASSERT_TRUE(this->d().set_attr({"D"}, attr::hidden).ok());
  EXPECT_EQ(this->attr_of({"D"}), attr::directory | attr::hidden);
  EXPECT_EQ(this->d().set_attr({"F.TXT"}, attr::volume).error, Error::access_denied);
  EXPECT_EQ(this->d().set_attr({"F.TXT"}, attr::directory).error, Error::access_denied);
  // Read-only refuses writing, removing and truncating, not reading.
  ASSERT_TRUE(this->d().set_attr({"F.TXT"}, attr::read_only).ok());
  EXPECT_EQ(this->d().open({"F.TXT"}, om::write).status.error, Error::access_denied);
  EXPECT_EQ(this->d().open({"F.TXT"}, om::read_write).status.error, Error::access_denied);
  EXPECT_EQ(this->d().remove({"F.TXT"}).error, Error::access_denied);
  EXPECT_EQ(this->d().create({"F.TXT"}, 0).status.error, Error::access_denied);
  EXPECT_EQ(this->get({"F.TXT"}), "f");
  // The entry in a listing says the same as stat.
  for (const auto& e : this->d().list({}).value) {
    if (e.name == "F.TXT") {
      EXPECT_EQ(e.attr, attr::read_only);
    }
  }
}

TYPED_TEST(DriveConformance, DatesSetThroughAHandleStick) {
  const uint16_t t = dos::pack_time(13, 45, 30), dt = dos::pack_date(2001, 2, 3);
  auto id = this->d().create({"F.TXT"}, 0);
  ASSERT_TRUE(id.ok());
  const uint8_t b[3] = {1, 2, 3};
  ASSERT_TRUE(this->d().write(id.value, b).ok());
  ASSERT_TRUE(this->d().set_time(id.value, t, dt).ok());
  auto got = this->d().get_time(id.value);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value, std::make_pair(t, dt));
  ASSERT_TRUE(this->d().close(id.value, false).ok());
  auto s = this->d().stat({"F.TXT"});
  EXPECT_EQ(s.value.time, t);
  EXPECT_EQ(s.value.date, dt);
  // Oldest and newest DOS dates.
  for (auto [tt, dd] : {std::pair{dos::pack_time(0, 0, 0), dos::pack_date(1980, 1, 1)},
                        std::pair{dos::pack_time(23, 59, 58), dos::pack_date(2107, 12, 31)}}) {
    auto h = this->d().open({"F.TXT"}, om::read_write);
    ASSERT_TRUE(h.ok());
    ASSERT_TRUE(this->d().set_time(h.value, tt, dd).ok());
    ASSERT_TRUE(this->d().close(h.value, false).ok());
    EXPECT_EQ(this->d().stat({"F.TXT"}).value.date, dd);
    EXPECT_EQ(this->d().stat({"F.TXT"}).value.time, tt);
  }
}

TYPED_TEST(DriveConformance, SizesPositionsAndTruncation) {
  auto id = this->d().create({"F.BIN"}, 0);
  ASSERT_TRUE(id.ok());
  std::vector<uint8_t> data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(this->d().write(id.value, data).value, 1000u);
  EXPECT_EQ(this->d().seek(id.value, 0, 2).value, 1000u);
  EXPECT_EQ(this->d().seek(id.value, 100, 0).value, 100u);
  ASSERT_TRUE(this->d().write(id.value, {}).ok());  // a write of 0 bytes truncates here
  EXPECT_EQ(this->d().seek(id.value, 0, 2).value, 100u);
  EXPECT_EQ(this->d().seek(id.value, 200, 0).value, 200u);
  const uint8_t x[1] = {0xAA};
  EXPECT_EQ(this->d().write(id.value, x).value, 1u);  // the gap reads as zeros
  ASSERT_TRUE(this->d().close(id.value, false).ok());
  EXPECT_EQ(this->d().stat({"F.BIN"}).value.size, 201u);
  const std::string back = this->get({"F.BIN"});
  ASSERT_EQ(back.size(), 201u);
  EXPECT_EQ(static_cast<uint8_t>(back[99]), data[99]);
  EXPECT_EQ(back.substr(100, 100), std::string(100, '\0'));
  EXPECT_EQ(static_cast<uint8_t>(back[200]), 0xAA);
  // Reading at the end gives 0 bytes, not an error.
  auto r = this->d().open({"F.BIN"}, om::read);
  ASSERT_TRUE(this->d().seek(r.value, 0, 2).ok());
  uint8_t buf[8];
  auto n = this->d().read(r.value, buf);
  EXPECT_TRUE(n.ok());
  EXPECT_EQ(n.value, 0u);
  ASSERT_TRUE(this->d().close(r.value, false).ok());
}

// The sharing modes among the program's own handles, as MS-DOS with SHARE
// gives them: compatibility mode only with compatibility mode, the other
// modes by what each allows the other.
TYPED_TEST(DriveConformance, SharingModes) {
  constexpr uint8_t r = om::read, w = om::write, rw = om::read_write;
  constexpr uint8_t none = om::deny_none, dw = om::deny_write, dr = om::deny_read, all = om::deny_all;
  struct Case {
    uint8_t first, second;
    Error expect;
  };
  const Case cases[] = {
      {r, r, Error::none},
      {rw, r, Error::none},
      {r, none | r, Error::sharing_violation},
      {none | r, r, Error::sharing_violation},
      {dw | r, r, Error::sharing_violation},
      {dw | r, dw | r, Error::none},
      {dw | r, none | w, Error::sharing_violation},
      {none | w, dw | r, Error::sharing_violation},
      {all | r, none | r, Error::sharing_violation},
      {dr | w, none | r, Error::sharing_violation},
      {dr | w, none | w, Error::none},
      {none | rw, none | rw, Error::none},
  };
  this->put({"F.TXT"}, "f");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "first " << int{c.first} << " second " << int{c.second});
    auto a = this->d().open({"F.TXT"}, c.first);
    ASSERT_TRUE(a.ok());
    auto b = this->d().open({"F.TXT"}, c.second);
    EXPECT_EQ(b.status.error, c.expect);
    if (b.ok()) {
      EXPECT_TRUE(this->d().close(b.value, false).ok());
    }
    EXPECT_TRUE(this->d().close(a.value, false).ok());
  }
  // A read-only file opened for reading in compatibility mode counts as
  // deny write, so that others may read it too.
  ASSERT_TRUE(this->d().set_attr({"F.TXT"}, attr::read_only).ok());
  auto a = this->d().open({"F.TXT"}, r);
  ASSERT_TRUE(a.ok());
  auto b = this->d().open({"F.TXT"}, none | r);
  EXPECT_TRUE(b.ok());
  if (b.ok()) {
    EXPECT_TRUE(this->d().close(b.value, false).ok());
  }
  EXPECT_TRUE(this->d().close(a.value, false).ok());
  // Modes that do not exist.
  EXPECT_EQ(this->d().open({"F.TXT"}, 0x03).status.error, Error::invalid_access);
  EXPECT_EQ(this->d().open({"F.TXT"}, 0x50).status.error, Error::invalid_access);
}

// A file open through any handle is not truncated, removed or renamed
// from under it.
TYPED_TEST(DriveConformance, OpenFileIsNotChanged) {
  this->put({"F.TXT"}, "keep");
  auto a = this->d().open({"F.TXT"}, om::read);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(this->d().create({"F.TXT"}, 0).status.error, Error::sharing_violation);
  EXPECT_EQ(this->d().remove({"F.TXT"}).error, Error::sharing_violation);
  EXPECT_EQ(this->d().rename({"F.TXT"}, {"G.TXT"}).error, Error::sharing_violation);
  ASSERT_TRUE(this->d().close(a.value, false).ok());
  EXPECT_EQ(this->get({"F.TXT"}), "keep");
  EXPECT_TRUE(this->d().rename({"F.TXT"}, {"G.TXT"}).ok());
}

TYPED_TEST(DriveConformance, Errors) {
  this->put({"F.TXT"}, "f");
  ASSERT_TRUE(this->d().mkdir({"D"}).ok());
  this->put({"D", "IN.TXT"}, "i");
  ASSERT_TRUE(this->d().mkdir({"E"}).ok());
  Drive& d = this->d();
  EXPECT_EQ(d.open({"NO.TXT"}, om::read).status.error, Error::file_not_found);
  EXPECT_EQ(d.open({"NO", "F.TXT"}, om::read).status.error, Error::path_not_found);
  EXPECT_EQ(d.open({"D"}, om::read).status.error, Error::access_denied);
  EXPECT_EQ(d.open({}, om::read).status.error, Error::access_denied);
  EXPECT_EQ(d.stat({"NO.TXT"}).status.error, Error::file_not_found);
  EXPECT_EQ(d.stat({"NO", "F.TXT"}).status.error, Error::path_not_found);
  EXPECT_EQ(d.list({"NO"}).status.error, Error::path_not_found);
  EXPECT_EQ(d.list({"F.TXT"}).status.error, Error::path_not_found);
  EXPECT_EQ(d.create({"NO", "F.TXT"}, 0).status.error, Error::path_not_found);
  EXPECT_EQ(d.create({"D"}, 0).status.error, Error::access_denied);
  EXPECT_EQ(d.remove({"NO.TXT"}).error, Error::file_not_found);
  EXPECT_EQ(d.remove({"D"}).error, Error::access_denied);
  EXPECT_EQ(d.mkdir({"D"}).error, Error::access_denied);
  EXPECT_EQ(d.mkdir({"F.TXT"}).error, Error::access_denied);
  EXPECT_EQ(d.mkdir({"NO", "X"}).error, Error::path_not_found);
  EXPECT_EQ(d.rmdir({"D"}).error, Error::access_denied);  // not empty
  EXPECT_EQ(d.rmdir({"NO"}).error, Error::path_not_found);
  EXPECT_EQ(d.rmdir({"F.TXT"}).error, Error::path_not_found);
  EXPECT_EQ(d.rmdir({}).error, Error::access_denied);
  EXPECT_EQ(d.rename({"NO.TXT"}, {"X.TXT"}).error, Error::file_not_found);
  EXPECT_EQ(d.rename({"F.TXT"}, {"D"}).error, Error::access_denied);  // the target exists
  EXPECT_EQ(d.rename({"F.TXT"}, {"NO", "X.TXT"}).error, Error::path_not_found);
  // A directory is renamed where it stands, never moved.
  EXPECT_EQ(d.rename({"E"}, {"D", "E"}).error, Error::access_denied);
  EXPECT_TRUE(d.rename({"E"}, {"E2"}).ok());
  // A file moves between directories.
  EXPECT_TRUE(d.rename({"F.TXT"}, {"D", "F.TXT"}).ok());
  EXPECT_EQ(this->get({"D", "F.TXT"}), "f");
  EXPECT_EQ(d.read(999, {}).status.error, Error::invalid_handle);
  EXPECT_EQ(d.close(999, false).error, Error::invalid_handle);
  EXPECT_TRUE(d.rmdir({"E2"}).ok());
}

// The faults of the wrapper reach the caller the same way over every
// backend, and a retry after the fault is cleared goes through.
TYPED_TEST(DriveConformance, InjectedFaults) {
  this->put({"F.TXT"}, "hello");
  FaultDrive f(std::move(this->drive));
  f.fail_critical(Op::read, {"F.TXT"}, 11, 1);
  auto id = f.open({"F.TXT"}, om::read);
  ASSERT_TRUE(id.ok());
  uint8_t buf[16];
  auto r = f.read(id.value, buf);
  EXPECT_EQ(r.status.critical, 11);
  EXPECT_FALSE(r.status.writing);
  EXPECT_EQ(r.status.error, Error::read_fault);
  r = f.read(id.value, buf);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::string(buf, buf + r.value), "hello");
  ASSERT_TRUE(f.close(id.value, false).ok());

  f.fail_critical(Op::write, {"G.TXT"}, 10);
  auto g = f.create({"G.TXT"}, 0);
  ASSERT_TRUE(g.ok());
  const uint8_t data[100] = {};
  auto w = f.write(g.value, data);
  EXPECT_EQ(w.status.critical, 10);
  EXPECT_TRUE(w.status.writing);
  f.clear_faults();
  f.disk_full_after(10);
  EXPECT_EQ(f.write(g.value, data).value, 10u);
  EXPECT_EQ(f.write(g.value, data).value, 0u);
  f.clear_faults();
  ASSERT_TRUE(f.close(g.value, false).ok());
  EXPECT_EQ(f.stat({"G.TXT"}).value.size, 10u);

  f.deny_access(Op::remove, {"F.TXT"});
  EXPECT_EQ(f.remove({"F.TXT"}).error, Error::access_denied);
  EXPECT_GE(f.calls(Op::remove), 1u);
}

// A write-protected medium: every change is critical error 0 while writing,
// reading goes on.
// A link the drive shows but does not follow: made, read back, replaced
// and removed on drives that keep links; "not supported" on the others.
TYPED_TEST(DriveConformance, LinksLeadingOutOfTheDrive) {
  Drive& d = this->d();
  const uint16_t t = dos::pack_time(10, 20, 30), dt = dos::pack_date(2003, 4, 5);
  this->put({"F.TXT"}, "f");
  this->put({"RO.TXT"}, "ro");
  ASSERT_TRUE(d.set_attr({"RO.TXT"}, attr::read_only).ok());
  ASSERT_TRUE(d.mkdir({"D"}).ok());
  const Status made = d.make_link({"OUT.LNK"}, "/nonexistent-kx/outside", t, dt);
  if constexpr (!requires { TypeParam::kKeepsLinks; }) {
    EXPECT_EQ(made.error, Error::invalid_function);
    EXPECT_EQ(d.link_target({"F.TXT"}).status.error, Error::invalid_function);
    std::vector<std::string> left = this->names({});
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"D", "F.TXT", "RO.TXT"}));
    return;
  }
  ASSERT_TRUE(made.ok()) << dos::code(made.error);
  // Shown as an empty file with the stamp given, never opened.
  auto st = d.stat({"OUT.LNK"});
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st.value.attr & attr::directory, 0);
  EXPECT_EQ(st.value.size, 0u);
  EXPECT_EQ(std::make_pair(st.value.time, st.value.date), std::make_pair(t, dt));
  EXPECT_FALSE(d.open({"OUT.LNK"}, om::read).ok());
  EXPECT_EQ(d.link_target({"OUT.LNK"}).value, "/nonexistent-kx/outside");
  // A relative target stays as written, as does one that leads nowhere.
  ASSERT_TRUE(d.make_link({"D", "REL.LNK"}, "../../../x", t, dt).ok());
  EXPECT_EQ(d.link_target({"D", "REL.LNK"}).value, "../../../x");
  ASSERT_TRUE(d.make_link({"GONE.LNK"}, "missing", t, dt).ok());
  EXPECT_EQ(d.link_target({"GONE.LNK"}).value, "missing");
  // Anything else is no such link.
  for (const Components& p : {Components{"F.TXT"}, Components{"D"}, Components{"NONE.TXT"}, Components{}}) {
    EXPECT_EQ(d.link_target(p).status.error, Error::file_not_found) << testing::PrintToString(p);
  }
  // A link that the drive would follow is not made: it would lead to
  // another file of this drive.
  for (const char* inside : {"F.TXT", "D/../F.TXT", "D"}) {
    EXPECT_EQ(d.make_link({"IN.LNK"}, inside, t, dt).error, Error::invalid_function) << inside;
  }
  EXPECT_EQ(d.make_link({"BAD.LNK"}, "", t, dt).error, Error::invalid_function);
  // It replaces a file or a link, never a directory or a read-only file.
  ASSERT_TRUE(d.make_link({"F.TXT"}, "/nonexistent-kx/2", t, dt).ok());
  EXPECT_EQ(d.link_target({"F.TXT"}).value, "/nonexistent-kx/2");
  ASSERT_TRUE(d.make_link({"OUT.LNK"}, "/nonexistent-kx/3", t, dt).ok());
  EXPECT_EQ(d.link_target({"OUT.LNK"}).value, "/nonexistent-kx/3");
  EXPECT_EQ(d.make_link({"D"}, "/nonexistent-kx/4", t, dt).error, Error::access_denied);
  EXPECT_EQ(d.make_link({"RO.TXT"}, "/nonexistent-kx/5", t, dt).error, Error::access_denied);
  EXPECT_EQ(this->get({"RO.TXT"}), "ro");
  EXPECT_EQ(this->names({}), (std::vector<std::string>{"D", "F.TXT", "GONE.LNK", "OUT.LNK", "RO.TXT"}));
  // Removing it takes the link alone.
  ASSERT_TRUE(d.remove({"OUT.LNK"}).ok());
  EXPECT_EQ(d.link_target({"OUT.LNK"}).status.error, Error::file_not_found);
}

TYPED_TEST(DriveConformance, WriteProtectedMedium) {
  this->put({"F.TXT"}, "f");
  ASSERT_TRUE(this->d().mkdir({"D"}).ok());
  this->factory.write_protect(this->drive);
  Drive& d = this->d();
  auto expect_protect = [](const Status& s, const char* what) {
    EXPECT_EQ(s.critical, 0) << what;
    EXPECT_TRUE(s.writing) << what;
    EXPECT_EQ(s.error, Error::write_protect) << what;
  };
  expect_protect(d.create({"N.TXT"}, 0).status, "create");
  expect_protect(d.open({"F.TXT"}, om::write).status, "open for writing");
  expect_protect(d.mkdir({"N"}), "mkdir");
  expect_protect(d.rmdir({"D"}), "rmdir");
  expect_protect(d.remove({"F.TXT"}), "remove");
  expect_protect(d.rename({"F.TXT"}, {"G.TXT"}), "rename");
  expect_protect(d.set_attr({"F.TXT"}, attr::hidden), "set_attr");
  EXPECT_EQ(this->get({"F.TXT"}), "f");
  EXPECT_TRUE(d.list({}).ok());
}

TYPED_TEST(DriveConformance, MediumGoneIsNotReady) {
  this->put({"F.TXT"}, "f");
  this->factory.remove_medium(this->drive);
  Drive& d = this->d();
  for (const Status& s : {d.probe(), d.list({}).status, d.stat({"F.TXT"}).status, d.open({"F.TXT"}, 0).status}) {
    EXPECT_EQ(s.critical, 2);
    EXPECT_EQ(s.error, Error::not_ready);
  }
}

TYPED_TEST(DriveConformance, FreeSpace) {
  auto fs = this->d().free_space();
  ASSERT_TRUE(fs.ok());
  EXPECT_GT(fs.value.cluster_bytes, 0u);
  EXPECT_EQ(fs.value.cluster_bytes & (fs.value.cluster_bytes - 1), 0u);  // a power of two
  EXPECT_GT(fs.value.total_bytes, 0u);
  EXPECT_LE(fs.value.free_bytes, fs.value.total_bytes);
}

}  // namespace
}  // namespace kx::platform::conformance
