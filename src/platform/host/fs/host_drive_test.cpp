// The host drive on real directories (the disk and tmpfs). One file past
// 600 lines: every case runs on both file systems through one fixture.
#include "platform/host/fs/host_drive.h"

#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>
#include <cstdlib>
#include <string>
#include <optional>
#include <atomic>
#include <thread>

#include "platform/host/fs/dos_time.h"
#include "platform/host/fs/host_test_util.h"

namespace kx::platform::host::fs {
namespace {

using dos::Error;
using test::exists;
using test::put;
using test::slurp;
using test::TempDir;

std::string xattr_of(const std::string& path) {
  char buf[256];
  ssize_t n = lgetxattr(path.c_str(), "user.DOSATTRIB", buf, sizeof buf);
  return n < 0 ? std::string("<none>") : std::string(buf, static_cast<std::size_t>(n));
}

const dos::DirEntry* find(const std::vector<dos::DirEntry>& v, const std::string& dos) {
  for (const auto& e : v)
    if (e.name == dos) return &e;
  return nullptr;
}

std::string read_all(HostDrive& d, const Components& p) {
  auto id = d.open(p, open_mode::read);
  if (!id.ok()) return "<open failed " + std::to_string(dos::code(id.status.error)) + ">";
  std::string s(4096, '\0');
  auto n = d.read(id.value, std::span<uint8_t>(reinterpret_cast<uint8_t*>(s.data()), s.size()));
  s.resize(n.value);
  EXPECT_TRUE(d.close(id.value, false).ok());
  return s;
}

// The DOS name a host entry of the root shows under.
std::string dos_name_of(HostDrive& d, const Components& dir, const std::string& host) {
  auto ls = d.list(dir);
  for (const auto& e : ls.value) {
    auto h = d.host_name(dir, e.name);
    if (h && *h == host) return e.name;
  }
  return {};
}

// Every test runs on this machine's own file system and on tmpfs.
class HostDriveTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    drive_ = std::make_unique<HostDrive>(tmp_.path(), false, session_);
  }
  std::string at(const std::string& rel) const { return tmp_ / rel; }

  TempDir tmp_{GetParam()};
  std::shared_ptr<HostSession> session_ = std::make_shared<HostSession>();
  std::unique_ptr<HostDrive> drive_;
};

INSTANTIATE_TEST_SUITE_P(FileSystems, HostDriveTest, ::testing::Values("/tmp", "/dev/shm"),
                         [](const auto& p) { return std::string(p.param) == "/tmp" ? "disk" : "tmpfs"; });

TEST_P(HostDriveTest, EveryHostNameListedDistinctStableAndResolvable) {
  std::vector<std::string> hosts = {
      "FOO.C", "makefile", "README.TXT", "readme.txt", "LongName.tar.gz", "a.b.c", "my file.txt", "[test]",
      ".hidden", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt",
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab.txt",
      "bad\xff.txt", "back\\slash"};
  for (int i = 0; i < 3000; ++i) hosts.push_back("prefix_shared_" + std::to_string(i));
  for (const auto& h : hosts) put(at(h), h);

  auto ls = drive_->list({});
  ASSERT_TRUE(ls.ok());
  ASSERT_EQ(ls.value.size(), hosts.size()) << "no entry may be left out";
  std::set<std::string> names;
  for (const auto& e : ls.value) EXPECT_TRUE(names.insert(e.name).second) << e.name;
  // Directory order is the host names' byte order.
  std::vector<std::string> sorted = hosts;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    auto h = drive_->host_name({}, ls.value[i].name);
    ASSERT_TRUE(h) << ls.value[i].name;
    EXPECT_EQ(*h, sorted[i]);
  }
  // Each DOS name opens its own host file.
  for (std::size_t i = 0; i < ls.value.size(); i += 97) {
    EXPECT_EQ(read_all(*drive_, {ls.value[i].name}), sorted[i]);
  }
  EXPECT_EQ(read_all(*drive_, {"README.TXT"}), "README.TXT");
  // A second session, with its own tables, maps the same way.
  HostDrive again(tmp_.path(), false, std::make_shared<HostSession>());
  auto ls2 = again.list({});
  ASSERT_EQ(ls2.value.size(), ls.value.size());
  for (std::size_t i = 0; i < ls.value.size(); ++i) EXPECT_EQ(ls2.value[i].name, ls.value[i].name);
  EXPECT_TRUE(find(ls.value, ".HIDDEN") == nullptr);
  EXPECT_EQ(ls.value[0].attr & dos::attr::hidden, dos::attr::hidden);  // ".hidden" sorts first
}

TEST_P(HostDriveTest, DotEntriesAndDirectoryAttributes) {
  ASSERT_EQ(::mkdir(at("sub").c_str(), 0755), 0);
  put(at("sub/f.txt"), "x");
  auto root = drive_->list({});
  ASSERT_TRUE(root.ok());
  ASSERT_EQ(root.value.size(), 1u);
  EXPECT_EQ(root.value[0].name, "SUB");
  EXPECT_EQ(root.value[0].attr, dos::attr::directory);
  auto sub = drive_->list({"SUB"});
  ASSERT_TRUE(sub.ok());
  ASSERT_EQ(sub.value.size(), 3u);
  EXPECT_EQ(sub.value[0].name, ".");
  EXPECT_EQ(sub.value[1].name, "..");
  EXPECT_EQ(sub.value[0].attr, dos::attr::directory);
  EXPECT_EQ(sub.value[1].attr, dos::attr::directory);
  EXPECT_EQ(sub.value[2].name, "F.TXT");
  EXPECT_EQ(sub.value[2].attr, dos::attr::archive);
  EXPECT_EQ(sub.value[2].size, 1u);
  auto st = drive_->stat({});
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st.value.name, "\\");
  EXPECT_TRUE(st.value.attr & dos::attr::directory);
}

// A directory its owner may not write (read-only media, module caches) is a
// plain directory to DOS, so the tree takes it; read-only is only what was
// stored for it, and nothing is changed inside it, not even by root.
TEST_P(HostDriveTest, NonWritableDirectoryIsPlainAndRefusesChangesInside) {
  ASSERT_EQ(::mkdir(at("ro").c_str(), 0755), 0);
  put(at("ro/f.txt"), "x");
  ASSERT_EQ(::mkdir(at("ro/sub").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(at("ro").c_str(), 0555), 0);
  auto root = drive_->list({});
  ASSERT_TRUE(root.ok());
  ASSERT_EQ(root.value.size(), 1u);
  EXPECT_EQ(root.value[0].attr, dos::attr::directory);
  EXPECT_EQ(drive_->stat({"RO"}).value.attr, dos::attr::directory);
  EXPECT_EQ(drive_->list({"RO"}).value.size(), 4u);
  auto r = drive_->open({"RO", "F.TXT"}, open_mode::read);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(drive_->close(r.value, false).ok());
  for (Status s : {drive_->create({"RO", "NEW"}, 0).status, drive_->mkdir({"RO", "NEWDIR"}),
                   drive_->remove({"RO", "F.TXT"}), drive_->rmdir({"RO", "SUB"}),
                   drive_->rename({"RO", "F.TXT"}, {"RO", "G.TXT"})}) {
    EXPECT_EQ(s.error, Error::access_denied);
  }
  EXPECT_FALSE(exists(at("ro/NEW")) || exists(at("ro/new")));
  EXPECT_TRUE(exists(at("ro/f.txt")) && exists(at("ro/sub")));
  // The stored bit alone makes a directory read-only, and its mode stays.
  ASSERT_EQ(::chmod(at("ro").c_str(), 0755), 0);
  ASSERT_TRUE(drive_->set_attr({"RO"}, dos::attr::read_only).ok());
  EXPECT_EQ(drive_->stat({"RO"}).value.attr, dos::attr::directory | dos::attr::read_only);
  struct stat hs;
  ASSERT_EQ(::stat(at("ro").c_str(), &hs), 0);
  EXPECT_EQ(hs.st_mode & 07777, 0755u);
  ASSERT_TRUE(drive_->set_attr({"RO"}, 0).ok());
  EXPECT_EQ(drive_->stat({"RO"}).value.attr, dos::attr::directory);
  auto c = drive_->create({"RO", "NEW"}, 0);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(drive_->close(c.value, false).ok());
}

TEST_P(HostDriveTest, TableFollowsChangesMadeOutside) {
  put(at("one.txt"), "1");
  ASSERT_TRUE(drive_->list({}).ok());
  put(at("two.txt"), "2");
  auto ls = drive_->list({});
  EXPECT_NE(find(ls.value, "TWO.TXT"), nullptr);
  EXPECT_EQ(read_all(*drive_, {"TWO.TXT"}), "2");
  ::unlink(at("one.txt").c_str());
  EXPECT_EQ(drive_->stat({"ONE.TXT"}).status.error, Error::file_not_found);
}

// Every directory on the way is checked again at each call, not only the
// one listed: a directory replaced outside, or a parent whose names now map
// differently, is followed at once.
TEST_P(HostDriveTest, ChangesAboveTheListedDirectoryAreFollowed) {
  ASSERT_EQ(::mkdir(at("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(at("a/b").c_str(), 0755), 0);
  put(at("a/b/old.txt"), "old");
  ASSERT_NE(find(drive_->list({"A", "B"}).value, "OLD.TXT"), nullptr);
  // The directory on the way is replaced by another of the same name.
  ASSERT_EQ(::rename(at("a").c_str(), at("gone").c_str()), 0);
  ASSERT_EQ(::mkdir(at("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(at("a/b").c_str(), 0755), 0);
  put(at("a/b/new.txt"), "new");
  auto ls = drive_->list({"A", "B"});
  ASSERT_TRUE(ls.ok());
  EXPECT_EQ(find(ls.value, "OLD.TXT"), nullptr);
  EXPECT_NE(find(ls.value, "NEW.TXT"), nullptr);
  EXPECT_EQ(read_all(*drive_, {"A", "B", "NEW.TXT"}), "new");
  // "A" appears beside "a" and takes its DOS name (it sorts first); the
  // root's time stamp is set apart, so that the change shows even within
  // one tick of the file system's clock.
  ASSERT_EQ(::mkdir(at("A").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(at("A/b").c_str(), 0755), 0);
  put(at("A/b/upper.txt"), "upper");
  const struct timespec then[2] = {{978307200, 0}, {978307200, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, tmp_.path().c_str(), then, 0), 0);
  ls = drive_->list({"A", "B"});
  ASSERT_TRUE(ls.ok());
  EXPECT_NE(find(ls.value, "UPPER.TXT"), nullptr);
  EXPECT_EQ(find(ls.value, "NEW.TXT"), nullptr);
  EXPECT_EQ(read_all(*drive_, {"A", "B", "UPPER.TXT"}), "upper");
  const std::string lower = dos_name_of(*drive_, {}, "a");
  ASSERT_FALSE(lower.empty());
  EXPECT_NE(lower, "A");
  EXPECT_EQ(read_all(*drive_, {lower, "B", "NEW.TXT"}), "new");
  EXPECT_EQ(drive_->host_path({lower, "B"}), at("a/b"));
  // Once "A" goes, "a" has its own DOS name back; once "a" goes too, the
  // path is gone.
  ASSERT_EQ(::rename(at("A").c_str(), at("gone2").c_str()), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, tmp_.path().c_str(), nullptr, 0), 0);
  EXPECT_NE(find(drive_->list({"A", "B"}).value, "NEW.TXT"), nullptr);
  ASSERT_EQ(::rename(at("a").c_str(), at("gone3").c_str()), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, tmp_.path().c_str(), then, 0), 0);
  EXPECT_EQ(drive_->list({"A", "B"}).status.error, Error::path_not_found);
  EXPECT_EQ(drive_->stat({"A", "B", "NEW.TXT"}).status.error, Error::path_not_found);
}

// Creates through the drive update its table in place; lookups through it
// must agree with a table read afresh.
TEST_P(HostDriveTest, OwnChangesKeepTheTableExact) {
  put(at("Alpha Long Name.txt"), "a");
  put(at("zeta long name.txt"), "z");
  put(at("readme.txt"), "r");
  for (int i = 0; i < 40; ++i) put(at("report_of_the_month_" + std::to_string(i) + ".txt"), "");
  auto root = drive_->list({});
  ASSERT_TRUE(root.ok());
  ASSERT_TRUE(drive_->mkdir({"SUB"}).ok());
  auto check = [&](const Components& dir) {
    HostDrive fresh(tmp_.path(), false, std::make_shared<HostSession>());
    auto ls = fresh.list(dir);
    ASSERT_TRUE(ls.ok());
    for (const auto& e : ls.value) {
      if (e.name == "." || e.name == "..") continue;
      EXPECT_EQ(drive_->host_name(dir, e.name), fresh.host_name(dir, e.name)) << e.name;
    }
  };
  for (const auto& e : root.value) {
    if (e.attr & dos::attr::directory) continue;
    auto id = drive_->create({"SUB", e.name}, 0);
    ASSERT_TRUE(id.ok()) << e.name;
    ASSERT_TRUE(drive_->close(id.value, false).ok());
    check({"SUB"});
  }
  EXPECT_TRUE(exists(at("SUB/Alpha Long Name.txt")));
  EXPECT_TRUE(exists(at("SUB/readme.txt")));
  ASSERT_TRUE(drive_->mkdir({"SUB", "NEWDIR"}).ok());
  ASSERT_TRUE(drive_->rename({"README.TXT"}, {"SUB", "NEWDIR", "README.TXT"}).ok());
  EXPECT_TRUE(exists(at("SUB/NEWDIR/readme.txt")));
  check({"SUB"});
  check({"SUB", "NEWDIR"});
  check({});
}

TEST_P(HostDriveTest, ErrorsOfMissingAndExistingEntries) {
  ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
  put(at("d/f"), "x");
  EXPECT_EQ(drive_->open({"NONE"}, 0).status.error, Error::file_not_found);
  EXPECT_EQ(drive_->open({"NODIR", "F"}, 0).status.error, Error::path_not_found);
  EXPECT_EQ(drive_->open({"D", "F", "G"}, 0).status.error, Error::path_not_found);
  EXPECT_EQ(drive_->list({"NODIR"}).status.error, Error::path_not_found);
  EXPECT_EQ(drive_->list({"D", "F"}).status.error, Error::path_not_found);
  Status s = drive_->mkdir({"D"});
  EXPECT_EQ(s.error, Error::access_denied);
  EXPECT_EQ(s.error_class, dos::ErrorClass::authorization);
  EXPECT_EQ(drive_->rmdir({"D"}).error, Error::access_denied);  // not empty
  EXPECT_TRUE(exists(at("d/f")));
  EXPECT_EQ(drive_->remove({"D"}).error, Error::access_denied);
  EXPECT_EQ(drive_->rmdir({"D", "F"}).error, Error::path_not_found);
  EXPECT_EQ(drive_->rename({"D", "F"}, {"D"}).error, Error::access_denied);
  EXPECT_EQ(drive_->rename({"NONE"}, {"X"}).error, Error::file_not_found);
  // The read-only attribute protects a file from root too.
  ASSERT_TRUE(drive_->set_attr({"D", "F"}, dos::attr::read_only).ok());
  EXPECT_EQ(drive_->remove({"D", "F"}).error, Error::access_denied);
  EXPECT_EQ(drive_->open({"D", "F"}, open_mode::write).status.error, Error::access_denied);
  EXPECT_EQ(drive_->create({"D", "F"}, 0).status.error, Error::access_denied);
  EXPECT_EQ(slurp(at("d/f")), "x");
}

TEST_P(HostDriveTest, ImmutableFileGivesAccessDeniedOfClassAuthorization) {
  put(at("imm"), "x");
  int fd = ::open(at("imm").c_str(), O_RDONLY);
  int flags = 0;
  bool set = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
             (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (!set) {
    ::close(fd);
    GTEST_SKIP() << "this file system does not take the immutable flag";
  }
  Status s = drive_->remove({"IMM"});
  EXPECT_EQ(s.error, Error::access_denied);
  EXPECT_EQ(s.error_class, dos::ErrorClass::authorization);
  flags &= ~FS_IMMUTABLE_FL;
  ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
  EXPECT_TRUE(drive_->remove({"IMM"}).ok());
}

TEST_P(HostDriveTest, FilesCreateWriteSeekReadTruncate) {
  auto id = drive_->create({"NEW.DAT"}, 0);
  ASSERT_TRUE(id.ok());
  const std::string data = "hello, world";
  auto n = drive_->write(id.value, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n.value, data.size());
  EXPECT_EQ(drive_->seek(id.value, 5, 0).value, 5u);
  EXPECT_EQ(drive_->write(id.value, {}).value, 0u);  // truncates at the position
  EXPECT_EQ(drive_->seek(id.value, 0, 2).value, 5u);
  EXPECT_EQ(drive_->seek(id.value, -2, 1).value, 3u);
  uint8_t buf[8];
  EXPECT_EQ(drive_->read(id.value, buf).value, 2u);
  EXPECT_EQ(buf[0], 'l');
  ASSERT_TRUE(drive_->close(id.value, true).ok());
  EXPECT_EQ(slurp(at("NEW.DAT")), "hello");
  EXPECT_EQ(drive_->read(id.value, buf).status.error, Error::invalid_handle);
  // Create again truncates.
  auto id2 = drive_->create({"NEW.DAT"}, 0);
  ASSERT_TRUE(id2.ok());
  ASSERT_TRUE(drive_->close(id2.value, false).ok());
  EXPECT_EQ(slurp(at("NEW.DAT")), "");
  // A directory is no file.
  ASSERT_TRUE(drive_->mkdir({"DIR"}).ok());
  EXPECT_EQ(drive_->open({"DIR"}, 0).status.error, Error::access_denied);
  EXPECT_EQ(drive_->create({"DIR"}, 0).status.error, Error::access_denied);
  ASSERT_TRUE(drive_->rename({"NEW.DAT"}, {"DIR", "MOVED.DAT"}).ok());
  EXPECT_TRUE(exists(at("DIR/MOVED.DAT")));
  ASSERT_TRUE(drive_->rename({"DIR"}, {"DIR2"}).ok());
  ASSERT_TRUE(drive_->remove({"DIR2", "MOVED.DAT"}).ok());
  ASSERT_TRUE(drive_->rmdir({"DIR2"}).ok());
  EXPECT_TRUE(drive_->list({}).value.empty());
}

TEST_P(HostDriveTest, SharingModesAmongOwnHandlesAndOutward) {
  put(at("s.txt"), "data");
  auto a = drive_->open({"S.TXT"}, open_mode::read | open_mode::deny_write);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(drive_->open({"S.TXT"}, open_mode::read_write | open_mode::deny_none).status.error,
            Error::sharing_violation);
  auto b = drive_->open({"S.TXT"}, open_mode::read | open_mode::deny_write);
  EXPECT_TRUE(b.ok());
  // Outward the deny-write open holds a shared lock: another program's
  // exclusive lock is refused.
  int other = ::open(at("s.txt").c_str(), O_RDWR);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  EXPECT_EQ(fcntl(other, F_OFD_SETLK, &fl), -1);
  // No handle of ours survives into a child.
  int fds_checked = 0;
  for (const auto& de : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(de.path(), ec);
    if (ec || target.string() != at("s.txt")) continue;
    int fd = std::stoi(de.path().filename().string());
    if (fd == other) continue;
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
    ++fds_checked;
  }
  EXPECT_EQ(fds_checked, 2);
  ASSERT_TRUE(drive_->close(a.value, false).ok());
  ASSERT_TRUE(drive_->close(b.value, false).ok());
  EXPECT_EQ(fcntl(other, F_OFD_SETLK, &fl), 0);
  // Now the other program's exclusive lock denies our open.
  EXPECT_EQ(drive_->open({"S.TXT"}, open_mode::read).status.error, Error::sharing_violation);
  ::close(other);
  auto c = drive_->open({"S.TXT"}, open_mode::read);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(drive_->remove({"S.TXT"}).error, Error::sharing_violation);
  ASSERT_TRUE(drive_->close(c.value, false).ok());
}

TEST_P(HostDriveTest, CreateOverAFileAnotherProgramHoldsIsASharingViolation) {
  put(at("big.bin"), "the whole source");
  // Another kx reading it for a move: its own session, its deny-all open.
  auto other_session = std::make_shared<HostSession>();
  HostDrive other(tmp_.path(), false, other_session);
  auto reading = other.open({"BIG.BIN"}, open_mode::read | open_mode::deny_all);
  ASSERT_TRUE(reading.ok());
  EXPECT_EQ(drive_->create({"BIG.BIN"}, 0).status.error, Error::sharing_violation);
  EXPECT_EQ(slurp(at("big.bin")), "the whole source");
  ASSERT_TRUE(other.close(reading.value, false).ok());
  auto id = drive_->create({"BIG.BIN"}, 0);
  ASSERT_TRUE(id.ok());
  ASSERT_TRUE(drive_->close(id.value, false).ok());
  EXPECT_EQ(slurp(at("big.bin")), "");
}

TEST_P(HostDriveTest, AttributesRoundTripThroughTheExtendedAttribute) {
  put(at("f.txt"), "x");
  struct Case {
    uint8_t set;
  };
  for (uint8_t a : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0x02}, uint8_t{0x04}, uint8_t{0x20}, uint8_t{0x27},
                    uint8_t{0x26}, uint8_t{0x20}}) {
    ASSERT_TRUE(drive_->set_attr({"F.TXT"}, a).ok()) << int(a);
    auto st = drive_->stat({"F.TXT"});
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(st.value.attr, a) << int(a);
    struct stat hs;
    ASSERT_EQ(::stat(at("f.txt").c_str(), &hs), 0);
    if (a & dos::attr::read_only) {
      EXPECT_EQ(hs.st_mode & 0222, 0u);
    } else {
      EXPECT_TRUE(hs.st_mode & S_IWUSR);
    }
  }
  // Archive only is the default: the value keeps its plain form.
  EXPECT_EQ(xattr_of(at("f.txt")), std::string("0x20\0", 5));
  ASSERT_TRUE(drive_->set_attr({"F.TXT"}, 0x06).ok());
  EXPECT_EQ(xattr_of(at("f.txt")), std::string("0x6\0", 4));
  // Directories have no archive bit by default and keep 10h in the value.
  ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
  ASSERT_TRUE(drive_->set_attr({"D"}, dos::attr::hidden).ok());
  EXPECT_EQ(drive_->stat({"D"}).value.attr, dos::attr::directory | dos::attr::hidden);
  EXPECT_EQ(xattr_of(at("d")), std::string("0x12\0", 5));
  // A dot name is always hidden: clearing it cannot be done.
  put(at(".dot"), "");
  auto ls = drive_->list({});
  std::string dot = dos_name_of(*drive_, {}, ".dot");
  ASSERT_FALSE(dot.empty());
  EXPECT_EQ(drive_->set_attr({dot}, dos::attr::archive).error, Error::access_denied);
  EXPECT_TRUE(drive_->set_attr({dot}, dos::attr::archive | dos::attr::hidden).ok());
  EXPECT_EQ(drive_->set_attr({"F.TXT"}, dos::attr::directory).error, Error::access_denied);
}

TEST_P(HostDriveTest, ValuesWrittenBySambaAreReadAndPatchedInPlace) {
  put(at("plain"), "");
  put(at("bin5"), "");
  put(at("bin3"), "");
  ASSERT_EQ(lsetxattr(at("plain").c_str(), "user.DOSATTRIB", "0x22", 4, 0), 0);
  // Samba 4 form: empty hex string, version 5, level 5, valid flags,
  // attribute 26h (archive, system, hidden), create time.
  std::string v5("\0\0\x05\0\x05\0\0\0\x01\0\0\0\x26\0\0\0\x11\x22\x33\x44\x55\x66\x77\x08", 24);
  ASSERT_EQ(lsetxattr(at("bin5").c_str(), "user.DOSATTRIB", v5.data(), v5.size(), 0), 0);
  // Version 3 with its hex copy in front: "0x21", pad, version 3, level 3,
  // valid flags, attribute 21h, ea size, size, alloc size, create, change.
  std::string v3("0x21\0\0\x03\0\x03\0\0\0\x01\0\0\0\x21\0\0\0", 20);
  v3.append(4 + 8 + 8 + 8 + 8, '\x5a');
  ASSERT_EQ(lsetxattr(at("bin3").c_str(), "user.DOSATTRIB", v3.data(), v3.size(), 0), 0);
  EXPECT_EQ(drive_->stat({"PLAIN"}).value.attr, dos::attr::hidden | dos::attr::archive);
  EXPECT_EQ(drive_->stat({"BIN5"}).value.attr, dos::attr::hidden | dos::attr::system | dos::attr::archive);
  EXPECT_EQ(drive_->stat({"BIN3"}).value.attr, dos::attr::archive);  // its 01h is the mode's business

  ASSERT_TRUE(drive_->set_attr({"BIN5"}, dos::attr::archive).ok());
  std::string after5 = xattr_of(at("bin5"));
  std::string expect5 = v5;
  expect5[12] = 0x20;
  EXPECT_EQ(after5, expect5) << "only the attribute field changes";
  EXPECT_EQ(drive_->stat({"BIN5"}).value.attr, dos::attr::archive);

  ASSERT_TRUE(drive_->set_attr({"BIN3"}, dos::attr::system).ok());
  std::string after3 = xattr_of(at("bin3"));
  EXPECT_EQ(after3.size(), v3.size());
  EXPECT_EQ(after3.substr(0, 5), std::string("0x04\0", 5));
  EXPECT_EQ(static_cast<uint8_t>(after3[16]), 0x04);
  EXPECT_EQ(after3.substr(20), v3.substr(20));
  EXPECT_EQ(drive_->stat({"BIN3"}).value.attr, dos::attr::system);

  ASSERT_TRUE(drive_->set_attr({"PLAIN"}, dos::attr::archive).ok());
  EXPECT_EQ(xattr_of(at("plain")), "0x20");
}

TEST_P(HostDriveTest, WritingSetsTheArchiveBit) {
  put(at("w.txt"), "");
  ASSERT_TRUE(drive_->set_attr({"W.TXT"}, 0).ok());
  EXPECT_EQ(drive_->stat({"W.TXT"}).value.attr, 0);
  auto id = drive_->open({"W.TXT"}, open_mode::write);
  ASSERT_TRUE(id.ok());
  const uint8_t b = 'z';
  ASSERT_EQ(drive_->write(id.value, std::span<const uint8_t>(&b, 1)).value, 1u);
  ASSERT_TRUE(drive_->close(id.value, false).ok());
  EXPECT_EQ(drive_->stat({"W.TXT"}).value.attr, dos::attr::archive);
  // Create with attributes: hidden and system are stored, read-only is the mode.
  auto c = drive_->create({"C.TXT"}, dos::attr::read_only | dos::attr::hidden);
  ASSERT_TRUE(c.ok());
  ASSERT_EQ(drive_->write(c.value, std::span<const uint8_t>(&b, 1)).value, 1u);  // the handle still writes
  ASSERT_TRUE(drive_->close(c.value, false).ok());
  EXPECT_EQ(drive_->stat({"C.TXT"}).value.attr, dos::attr::read_only | dos::attr::hidden | dos::attr::archive);
  EXPECT_EQ(slurp(at("C.TXT")), "z");
}

TEST_P(HostDriveTest, TimesAndSizes) {
  put(at("t"), "x");
  auto id = drive_->open({"T"}, open_mode::read);
  ASSERT_TRUE(id.ok());
  const uint16_t date = dos::pack_date(1999, 12, 31), time = dos::pack_time(23, 59, 58);
  ASSERT_TRUE(drive_->set_time(id.value, time, date).ok());
  auto t = drive_->get_time(id.value);
  EXPECT_EQ(t.value.first, time);
  EXPECT_EQ(t.value.second, date);
  ASSERT_TRUE(drive_->close(id.value, false).ok());
  EXPECT_EQ(drive_->stat({"T"}).value.date, date);
  EXPECT_EQ(drive_->stat({"T"}).value.time, time);
  // Outside 1980-2107 the date is clamped.
  struct timespec ts[2] = {{0, UTIME_OMIT}, {100'000'000, 0}};  // 1973
  ASSERT_EQ(utimensat(AT_FDCWD, at("t").c_str(), ts, 0), 0);
  EXPECT_EQ(drive_->stat({"T"}).value.date, dos::pack_date(1980, 1, 1));
  EXPECT_EQ(drive_->stat({"T"}).value.time, 0);
  ts[1].tv_sec = 7'500'000'000;  // 2207
  ASSERT_EQ(utimensat(AT_FDCWD, at("t").c_str(), ts, 0), 0);
  EXPECT_EQ(drive_->stat({"T"}).value.date, dos::pack_date(2107, 12, 31));
  EXPECT_EQ(drive_->stat({"T"}).value.time, dos::pack_time(23, 59, 58));
  // 4 GiB and more read as FFFFFFFFh.
  int fd = ::open(at("big").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_EQ(ftruncate(fd, off_t{5} << 30), 0);
  ::close(fd);
  EXPECT_EQ(drive_->stat({"BIG"}).value.size, 0xFFFFFFFFu);
}

// Sets TZ for one test and puts the one before back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<std::string> old_;
};

// A stamp that no host time gives back (an impossible date, a local time
// that a daylight-saving change skips) reads back exactly, through the
// handle, the entry and the listing, while the host time is the nearest
// real one; once the file's host time changes, that time shows again.
TEST_P(HostDriveTest, DosStampsAreKeptExactlyWhileTheHostTimeIsUnchanged) {
  ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");  // Central Europe: 2007-03-25 02:00-03:00 does not exist
  put(at("probe"), "x");
  if (lsetxattr(at("probe").c_str(), "user.kx.dostime", "", 0, 0) != 0) {
    GTEST_SKIP() << "no user extended attributes here: " << std::strerror(errno);
  }
  struct Case {
    const char* name;
    uint16_t date, time;
    const char* host_local;  // the host time, as local time
  };
  const std::vector<Case> cases = {
      {"impossible date 07-02-31", dos::pack_date(2007, 2, 31), dos::pack_time(12, 0, 0), "2007-03-03 12:00:00"},
      {"in the daylight-saving gap", dos::pack_date(2007, 3, 25), dos::pack_time(2, 30, 0), "2007-03-25 03:30:00"},
      {"an ordinary stamp", dos::pack_date(1999, 12, 31), dos::pack_time(23, 59, 58), "1999-12-31 23:59:58"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(at("t"), "x");
    auto id = drive_->open({"T"}, open_mode::read_write);
    ASSERT_TRUE(id.ok());
    ASSERT_TRUE(drive_->set_time(id.value, c.time, c.date).ok());
    auto t = drive_->get_time(id.value);
    EXPECT_EQ(t.value.first, c.time);
    EXPECT_EQ(t.value.second, c.date);
    ASSERT_TRUE(drive_->close(id.value, false).ok());
    EXPECT_EQ(drive_->stat({"T"}).value.date, c.date);
    EXPECT_EQ(drive_->stat({"T"}).value.time, c.time);
    const auto ls = drive_->list({});
    const dos::DirEntry* e = find(ls.value, "T");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->date, c.date);
    EXPECT_EQ(e->time, c.time);
    struct stat st;
    ASSERT_EQ(::stat(at("t").c_str(), &st), 0);
    char local[32];
    struct tm tm;
    std::strftime(local, sizeof local, "%Y-%m-%d %H:%M:%S", localtime_r(&st.st_mtime, &tm));
    EXPECT_STREQ(local, c.host_local);

    // Written to since: the host time is all there is.
    struct timespec later[2] = {{0, UTIME_OMIT}, {st.st_mtime + 4, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, at("t").c_str(), later, 0), 0);
    uint16_t want_time = 0, want_date = 0;
    to_dos_time(st.st_mtime + 4, want_time, want_date);
    EXPECT_EQ(drive_->stat({"T"}).value.date, want_date);
    EXPECT_EQ(drive_->stat({"T"}).value.time, want_time);
  }
  // A later ordinary stamp on the same host second is not overruled by the
  // record of the impossible one.
  auto id = drive_->open({"T"}, open_mode::read_write);
  ASSERT_TRUE(id.ok());
  ASSERT_TRUE(drive_->set_time(id.value, dos::pack_time(12, 0, 0), dos::pack_date(2007, 2, 31)).ok());
  ASSERT_TRUE(drive_->set_time(id.value, dos::pack_time(12, 0, 0), dos::pack_date(2007, 3, 3)).ok());
  ASSERT_TRUE(drive_->close(id.value, false).ok());
  EXPECT_EQ(drive_->stat({"T"}).value.date, dos::pack_date(2007, 3, 3));
}

// Clearing read-only gives write back to the owner, and to group and others
// where they can read and the umask would let a new file have it.
TEST_P(HostDriveTest, ClearingReadOnlyGivesBackTheWriteBitsTheUmaskAllows) {
  struct Case {
    mode_t mode, umask, read_only, cleared;
  };
  const std::vector<Case> cases = {
      {0666, 0000, 0444, 0666}, {0666, 0002, 0444, 0664}, {0666, 0022, 0444, 0644},
      {0600, 0000, 0400, 0600}, {0640, 0002, 0440, 0660}, {0755, 0002, 0555, 0775},
  };
  const mode_t saved = umask(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode << " umask " << c.umask);
    put(at("m"), "x");
    ASSERT_EQ(chmod(at("m").c_str(), c.mode), 0);
    umask(c.umask);
    ASSERT_TRUE(drive_->set_attr({"M"}, dos::attr::read_only | dos::attr::archive).ok());
    struct stat st;
    ASSERT_EQ(::stat(at("m").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.read_only);
    ASSERT_TRUE(drive_->set_attr({"M"}, dos::attr::archive).ok());
    ASSERT_EQ(::stat(at("m").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.cleared);
    umask(0);
    ASSERT_EQ(unlink(at("m").c_str()), 0);
  }
  umask(saved);
}

TEST(HostErrors, ErrnoToDosResults) {
  struct Case {
    int e;
    bool change;
    Error error;
    dos::ErrorClass cls;
    int critical;
  };
  using C = dos::ErrorClass;
  const std::vector<Case> cases = {
      {ENOENT, false, Error::file_not_found, C::not_found, -1},
      {ENOTDIR, false, Error::path_not_found, C::not_found, -1},
      {EACCES, true, Error::access_denied, C::authorization, -1},
      {EPERM, true, Error::access_denied, C::authorization, -1},
      {EEXIST, true, Error::access_denied, C::authorization, -1},
      {ENOTEMPTY, true, Error::access_denied, C::authorization, -1},
      {EROFS, true, Error::write_protect, C::none, 0},
      {EIO, false, Error::read_fault, C::none, 11},
      {EIO, true, Error::write_fault, C::none, 10},
      {ENOMEDIUM, false, Error::not_ready, C::none, 2},
      {EMFILE, false, Error::too_many_open_files, C::out_of_resource, -1},
  };
  for (const auto& c : cases) {
    Status s = errno_status(c.e, c.change);
    EXPECT_EQ(s.error, c.error) << std::strerror(c.e);
    EXPECT_EQ(s.critical, c.critical) << std::strerror(c.e);
    if (c.critical < 0) {
      EXPECT_EQ(s.error_class, c.cls) << std::strerror(c.e);
    } else {
      EXPECT_EQ(s.writing, c.change) << std::strerror(c.e);
    }
  }
}

TEST(HostDosattrib, FormsAndPatches) {
  EXPECT_EQ(parse_dosattrib("0x20"), 0x20u);
  EXPECT_EQ(parse_dosattrib(std::string("0x8a1\0", 6)), 0x8A1u);
  EXPECT_FALSE(parse_dosattrib("junk"));
  EXPECT_FALSE(parse_dosattrib(std::string("\0\0\x09\0\x09\0\0\0\x01\0\0\0\x20\0\0\0", 16)));  // unknown version
  EXPECT_FALSE(parse_dosattrib(std::string("\0\0\x05\0\x05\0\0\0\x01\0", 10)));  // cut short
  // Version 3 without the attribute flag falls back to the hex copy.
  EXPECT_EQ(parse_dosattrib(std::string("0x2\0\x03\0\0\0\x03\0\0\0\0\0\0\0\x20\0\0\0", 20)), 0x2u);
  // Bits other than 27h (directory, Windows' own) survive a patch.
  EXPECT_EQ(patch_dosattrib(std::string("0x830\0", 6), 0x01), std::string("0x811\0", 6));
  EXPECT_EQ(format_dosattrib(0x26), std::string("0x26\0", 5));
  // A longer hex copy moves the binary part by whole words.
  std::string v1("0x1\0\x01\0\0\0\x01\0\0\0\x01\0\0\0", 16);
  v1.append(4 + 8 + 8 + 8 + 8, '\x33');
  auto p = patch_dosattrib(v1, 0x27);
  ASSERT_TRUE(p);
  EXPECT_EQ(parse_dosattrib(*p), 0x27u);
  EXPECT_EQ(p->substr(0, 2), "0x");
  EXPECT_EQ(p->substr(p->size() - 36), v1.substr(v1.size() - 36));
}

TEST(HostDates, ClampsAndTwoSecondSteps) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    int64_t unix_sec;
    uint16_t date, time;
  };
  const std::vector<Case> cases = {
      {0, dos::pack_date(1980, 1, 1), 0},
      {315532799, dos::pack_date(1980, 1, 1), 0},  // 1979-12-31 23:59:59
      {315532800, dos::pack_date(1980, 1, 1), 0},
      {315532801, dos::pack_date(1980, 1, 1), 0},  // odd second rounds down
      {946684799, dos::pack_date(1999, 12, 31), dos::pack_time(23, 59, 58)},
      {4354819199, dos::pack_date(2107, 12, 31), dos::pack_time(23, 59, 58)},
      {4354819200, dos::pack_date(2107, 12, 31), dos::pack_time(23, 59, 58)},  // 2108
      {-100, dos::pack_date(1980, 1, 1), 0},
  };
  for (const auto& c : cases) {
    uint16_t t = 1, d = 1;
    to_dos_time(c.unix_sec, t, d);
    EXPECT_EQ(d, c.date) << c.unix_sec;
    EXPECT_EQ(t, c.time) << c.unix_sec;
  }
  EXPECT_EQ(from_dos_time(dos::pack_time(23, 59, 58), dos::pack_date(1999, 12, 31)), 946684798);
}

TEST_P(HostDriveTest, LinksShowTheirTargetAndDeleteOnlyTheLink) {
  ASSERT_EQ(::mkdir(at("real").c_str(), 0755), 0);
  put(at("real/keep.txt"), "precious");
  put(at("file.txt"), "12345");
  ASSERT_EQ(symlink("file.txt", at("flink").c_str()), 0);
  ASSERT_EQ(symlink("real", at("dlink").c_str()), 0);
  auto ls = drive_->list({});
  ASSERT_TRUE(ls.ok());
  ASSERT_NE(find(ls.value, "FLINK"), nullptr);
  EXPECT_EQ(find(ls.value, "FLINK")->size, 5u);
  ASSERT_NE(find(ls.value, "DLINK"), nullptr);
  EXPECT_EQ(find(ls.value, "DLINK")->attr & dos::attr::directory, dos::attr::directory);
  EXPECT_EQ(read_all(*drive_, {"DLINK", "KEEP.TXT"}), "precious");
  // Nothing is deleted through the linked directory.
  EXPECT_EQ(drive_->remove({"DLINK", "KEEP.TXT"}).error, Error::access_denied);
  EXPECT_TRUE(exists(at("real/keep.txt")));
  // The link to a file goes, its target stays.
  ASSERT_TRUE(drive_->remove({"FLINK"}).ok());
  EXPECT_FALSE(exists(at("flink")));
  EXPECT_EQ(slurp(at("file.txt")), "12345");
  // rmdir of the directory link removes the link alone, target and content stay.
  EXPECT_EQ(drive_->remove({"DLINK"}).error, Error::access_denied);
  ASSERT_TRUE(drive_->rmdir({"DLINK"}).ok());
  EXPECT_FALSE(exists(at("dlink")));
  EXPECT_EQ(slurp(at("real/keep.txt")), "precious");
}

// The kernel may refuse a ".." step below the root while a rename runs
// anywhere on the machine (it cannot tell the step stayed inside); such a
// refusal is asked again, never reported as the file being locked.
TEST_P(HostDriveTest, DotDotStepsHoldWhileOthersRename) {
  ASSERT_EQ(::mkdir(at("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(at("a/b").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(at("a/c").c_str(), 0755), 0);
  ASSERT_EQ(symlink("../c", at("a/b/side").c_str()), 0);
  put(at("x1"), "x");
  std::atomic<bool> stop{false};
  std::thread renamer([&] {
    const std::string x1 = at("x1"), x2 = at("x2");
    for (int i = 0; i < 2'000'000 && !stop.load(); ++i) {
      (void)::rename(i % 2 ? x2.c_str() : x1.c_str(), i % 2 ? x1.c_str() : x2.c_str());
    }
  });
  int wrong = 0;
  for (int i = 0; i < 3000; ++i) {
    auto l = drive_->list({"A", "B", "SIDE"});
    if (!l.ok()) ++wrong;
  }
  stop = true;
  renamer.join();
  EXPECT_EQ(wrong, 0);
}

TEST_P(HostDriveTest, LinkLoopsListEmptyAndNothingEscapesTheRoot) {
  ASSERT_EQ(::mkdir(at("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(at("a/b").c_str(), 0755), 0);
  ASSERT_EQ(symlink("../..", at("a/b/up").c_str()), 0);        // back to the root
  ASSERT_EQ(symlink("../../../..", at("a/b/out").c_str()), 0);  // above the root
  ASSERT_EQ(symlink("/etc", at("etc").c_str()), 0);
  ASSERT_EQ(symlink("/etc/passwd", at("passwd").c_str()), 0);
  auto b = drive_->list({"A", "B"});
  ASSERT_TRUE(b.ok());
  const dos::DirEntry* up = find(b.value, "UP");
  ASSERT_NE(up, nullptr);
  EXPECT_TRUE(up->attr & dos::attr::directory);
  // A directory already on its own path lists empty.
  auto loop = drive_->list({"A", "B", "UP"});
  ASSERT_TRUE(loop.ok());
  EXPECT_EQ(loop.value.size(), 2u);  // "." and ".."
  EXPECT_EQ(drive_->list({"A", "B", "UP", "A"}).status.error, Error::path_not_found);
  EXPECT_EQ(drive_->create({"A", "B", "UP", "NEW"}, 0).status.error, Error::path_not_found);
  EXPECT_EQ(drive_->mkdir({"A", "B", "UP", "NEW"}).error, Error::path_not_found);
  EXPECT_FALSE(exists(at("NEW")));
  auto id = drive_->identity({"A", "B", "UP"});
  ASSERT_TRUE(id);
  EXPECT_TRUE(*id == *drive_->identity({}));
  // Links out of the drive are shown as empty files and are not followed.
  const dos::DirEntry* out = find(b.value, "OUT");
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(out->attr & dos::attr::directory);
  EXPECT_EQ(out->size, 0u);
  EXPECT_EQ(drive_->list({"A", "B", "OUT"}).status.error, Error::path_not_found);
  auto root = drive_->list({});
  EXPECT_FALSE(find(root.value, "ETC")->attr & dos::attr::directory);
  EXPECT_EQ(drive_->list({"ETC"}).status.error, Error::path_not_found);
  EXPECT_FALSE(drive_->open({"PASSWD"}, 0).ok());
  EXPECT_FALSE(drive_->open({"ETC", "PASSWD"}, 0).ok());
  EXPECT_EQ(drive_->create({"ETC", "X"}, 0).status.error, Error::path_not_found);
  // Names that are no DOS component never reach the host.
  EXPECT_FALSE(drive_->list({".."}).ok());
  EXPECT_FALSE(drive_->open({"..", "..", "ETC", "PASSWD"}, 0).ok());
  // (a name of this test's own, so that nothing else in the temporary
  // directory's parent can be taken for an escape)
  const std::string outside = "kx-escape-" + tmp_.path().substr(tmp_.path().rfind('/') + 1);
  EXPECT_FALSE(drive_->create({"../" + outside}, 0).ok());
  EXPECT_FALSE(drive_->mkdir({"a/../../" + outside}).ok());
  EXPECT_FALSE(exists(tmp_.path() + "/../" + outside));
  // An absolute link into the drive's own root is followed; through a
  // crooked path that climbs out it is not.
  ASSERT_EQ(symlink((tmp_.path() + "/a").c_str(), at("abs").c_str()), 0);
  ASSERT_EQ(symlink((tmp_.path() + "/a/b/../../../..").c_str(), at("absout").c_str()), 0);
  root = drive_->list({});
  ASSERT_NE(find(root.value, "ABS"), nullptr);
  EXPECT_TRUE(find(root.value, "ABS")->attr & dos::attr::directory);
  EXPECT_NE(find(drive_->list({"ABS"}).value, "B"), nullptr);
  EXPECT_FALSE(find(root.value, "ABSOUT")->attr & dos::attr::directory);
  EXPECT_FALSE(drive_->list({"ABSOUT"}).ok());
  // A host path handed to children stays inside.
  auto hp = drive_->host_path({"A", "B"});
  ASSERT_TRUE(hp);
  EXPECT_EQ(*hp, at("a/b"));
  EXPECT_FALSE(drive_->components_of("a/../.."));
}

TEST_P(HostDriveTest, KindFreeSpaceAndProbe) {
  bool tmpfs = std::string(GetParam()) == "/dev/shm";
  EXPECT_EQ(drive_->kind().ioctl_attr >> 8, tmpfs ? 0x20 : 0xC8);
  EXPECT_EQ(drive_->kind().device_byte, 0);
  struct statvfs sv;
  ASSERT_EQ(statvfs(tmp_.path().c_str(), &sv), 0);
  auto fs = drive_->free_space();
  ASSERT_TRUE(fs.ok());
  EXPECT_EQ(fs.value.total_bytes, uint64_t{sv.f_blocks} * sv.f_frsize);
  EXPECT_TRUE(drive_->probe().ok());
}

TEST_P(HostDriveTest, MissingRootIsNotReadyUntilItComesBack) {
  std::string root = at("gone");
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  HostDrive d(root, false, session_);
  ASSERT_TRUE(d.list({}).ok());
  ASSERT_EQ(::rmdir(root.c_str()), 0);
  Status s = d.probe();
  EXPECT_EQ(s.critical, 2);
  EXPECT_EQ(d.list({}).status.critical, 2);
  EXPECT_EQ(d.create({"X"}, 0).status.critical, 2);
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  EXPECT_TRUE(d.probe().ok());
  EXPECT_TRUE(d.list({}).ok());
}

TEST_P(HostDriveTest, ReadOnlyDriveRefusesChangesAsWriteProtected) {
  put(at("f"), "x");
  HostDrive d(tmp_.path(), true, session_);
  EXPECT_TRUE(d.open({"F"}, open_mode::read).ok());
  for (Status s : {d.open({"F"}, open_mode::write).status, d.create({"G"}, 0).status, d.remove({"F"}),
                   d.mkdir({"D"}), d.rename({"F"}, {"G"}), d.set_attr({"F"}, 0)}) {
    EXPECT_EQ(s.critical, 0);
    EXPECT_TRUE(s.writing);
  }
  EXPECT_TRUE(exists(at("f")));
}

// A session keeps a bounded number of directory tables; a scan of more
// directories than that drops the least recently used ones, and what it
// reads afterwards is still the directories as they are.
TEST(HostDriveTableCache, StaysBoundedOverALargeTreeAndStillFollowsChanges) {
  TempDir tmp("/dev/shm");
  constexpr int kDirs = 4200;
  for (int i = 0; i < kDirs; ++i) {
    const std::string d = tmp / ("d" + std::to_string(i));
    ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    put(d + "/f.txt", "x");
  }
  auto session = std::make_shared<HostSession>();
  HostDrive drive(tmp.path(), false, session);
  for (int i = 0; i < kDirs; ++i) {
    auto ls = drive.list({"D" + std::to_string(i)});
    ASSERT_TRUE(ls.ok()) << i;
    ASSERT_EQ(ls.value.size(), 3u) << i;
  }
  EXPECT_LT(session->dirs.size(), 4096u);
  EXPECT_NE(session->dirs.count(*drive.identity({})), 0u) << "the root, used by every walk, is kept";
  // Changes in a directory whose table went, and in one still kept.
  put(tmp / "d0/new.txt", "0");
  put(tmp / ("d" + std::to_string(kDirs - 1) + "/new.txt"), "1");
  for (int i : {0, kDirs - 1}) {
    auto ls = drive.list({"D" + std::to_string(i)});
    ASSERT_EQ(ls.value.size(), 4u) << i;
    EXPECT_NE(find(ls.value, "NEW.TXT"), nullptr) << i;
  }
}

TEST(HostDriveNoXattr, ArchiveIsImpliedAndOtherBitsAreRefused) {
  TempDir tmp("/tmp");
  test::ScopedMount m;
  if (!m.mount("ramfs", tmp.path(), "ramfs", 0)) GTEST_SKIP() << "cannot mount ramfs: " << std::strerror(errno);
  put(tmp / "f.txt", "x");
  char probe[8];
  ASSERT_LT(getxattr((tmp / "f.txt").c_str(), "user.DOSATTRIB", probe, sizeof probe), 0);
  ASSERT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP) << "ramfs was expected to have no user xattrs";
  HostDrive d(tmp.path(), false, std::make_shared<HostSession>());
  EXPECT_EQ(d.stat({"F.TXT"}).value.attr, dos::attr::archive);
  EXPECT_EQ(d.set_attr({"F.TXT"}, dos::attr::archive | dos::attr::system).error, Error::access_denied);
  EXPECT_EQ(d.set_attr({"F.TXT"}, 0).error, Error::access_denied);
  EXPECT_TRUE(d.set_attr({"F.TXT"}, dos::attr::archive | dos::attr::read_only).ok());
  EXPECT_EQ(d.stat({"F.TXT"}).value.attr, dos::attr::archive | dos::attr::read_only);
  auto c = d.create({"NEW"}, dos::attr::hidden);  // the data is kept, the bit cannot be
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(d.close(c.value, false).ok());
  EXPECT_EQ(d.stat({"NEW"}).value.attr, dos::attr::archive);
}

TEST(HostDriveDiskFull, SmallTmpfsGivesAShortWrite) {
  TempDir tmp("/tmp");
  test::ScopedMount m;
  if (!m.mount("tmpfs", tmp.path(), "tmpfs", 0, "size=64k")) {
    GTEST_SKIP() << "cannot mount a small tmpfs: " << std::strerror(errno);
  }
  HostDrive d(tmp.path(), false, std::make_shared<HostSession>());
  auto id = d.create({"FULL.BIN"}, 0);
  ASSERT_TRUE(id.ok());
  std::vector<uint8_t> chunk(16384, 0xAB);
  uint64_t total = 0;
  uint32_t n = 0;
  int calls = 0;
  do {
    auto r = d.write(id.value, chunk);
    ASSERT_TRUE(r.ok()) << "a full disk is not an error";
    n = r.value;
    total += n;
  } while (n == chunk.size() && ++calls < 100);
  EXPECT_LT(n, chunk.size());
  EXPECT_LE(total, 65536u);
  EXPECT_GT(total, 0u);
  EXPECT_EQ(d.write(id.value, chunk).value, 0u);
  ASSERT_TRUE(d.close(id.value, true).ok());
  struct stat st;
  ASSERT_EQ(::stat((tmp / "FULL.BIN").c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), total);
}

}  // namespace
}  // namespace kx::platform::host::fs
