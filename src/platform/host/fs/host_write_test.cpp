// The host drive's write path: a made file takes its name only when it is
// closed (unnamed, or under a temporary name where the file system has no
// unnamed files), closes made durable in batches, and holes for the zeros
// written at a file's end. Every case runs on the disk and on tmpfs, and
// with and without unnamed files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "platform/host/fs/host_drive.h"
#include "platform/host/fs/host_drive_parts.h"
#include "platform/host/fs/host_test_util.h"

namespace kx::platform::host::fs {
namespace {

using test::exists;
using test::put;
using test::slurp;
using test::TempDir;

std::vector<std::string> host_entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t open_fds() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// (base directory, unnamed files)
class HostWriteTest : public ::testing::TestWithParam<std::tuple<const char*, bool>> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    session_->unnamed_files = std::get<1>(GetParam());
    drive_ = std::make_unique<HostDrive>(tmp_.path(), false, session_);
  }
  std::string at(const std::string& rel) const { return tmp_ / rel; }
  std::vector<std::string> dos_names() {
    std::vector<std::string> out;
    auto ls = drive_->list({});
    EXPECT_TRUE(ls.ok());
    for (const auto& e : ls.value) out.push_back(e.name);
    return out;
  }

  TempDir tmp_{std::get<0>(GetParam())};
  std::shared_ptr<HostSession> session_ = std::make_shared<HostSession>();
  std::unique_ptr<HostDrive> drive_;
};

INSTANTIATE_TEST_SUITE_P(Ways, HostWriteTest,
                         ::testing::Combine(::testing::Values("/tmp", "/dev/shm"), ::testing::Bool()),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param) == std::string("/tmp") ? "disk" : "tmpfs") +
                                  (std::get<1>(p.param) ? "_unnamed" : "_temporary_name");
                         });

// While a made file is open, its name shows what it held before: nothing,
// or the old file whole; at the close the new file takes the name with
// everything set through the handle.
TEST_P(HostWriteTest, MadeFileTakesItsNameAtCloseWithAllItsHandleSet) {
  put(at("OLD.TXT"), "old content, whole");
  chmod(at("OLD.TXT").c_str(), 0640);
  const uint16_t t = dos::pack_time(10, 20, 30), dt = dos::pack_date(1995, 6, 7);
  for (const std::string name : {"NEW.TXT", "OLD.TXT"}) {
    SCOPED_TRACE(name);
    const bool had = exists(at(name));
    auto id = drive_->create({name}, dos::attr::hidden | dos::attr::system);
    ASSERT_TRUE(id.ok());
    ASSERT_EQ(drive_->write(id.value, bytes("new data")).value, 8u);
    EXPECT_EQ(drive_->seek(id.value, 0, 2).value, 8u);
    ASSERT_EQ(drive_->seek(id.value, 4, 0).value, 4u);
    uint8_t back[8] = {};
    EXPECT_EQ(drive_->read(id.value, back).value, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 4), "data");
    ASSERT_TRUE(drive_->set_time(id.value, t, dt).ok());
    // Meanwhile: no partial file under the name, and no temporary name in
    // the listing.
    EXPECT_EQ(had ? slurp(at(name)) : std::string("<absent>"), had ? "old content, whole" : "<absent>");
    const std::vector<std::string> listed = had ? std::vector<std::string>{"NEW.TXT", "OLD.TXT"}
                                                : std::vector<std::string>{"OLD.TXT"};
    EXPECT_EQ(dos_names(), listed);
    ASSERT_TRUE(drive_->close(id.value, true).ok());
    EXPECT_EQ(slurp(at(name)), "new data");
    auto st = drive_->stat({name});
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(st.value.time, t);
    EXPECT_EQ(st.value.date, dt);
    EXPECT_EQ(st.value.attr & (dos::attr::hidden | dos::attr::system), dos::attr::hidden | dos::attr::system);
  }
  struct stat st {};
  ASSERT_EQ(stat(at("OLD.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its mode";
  EXPECT_EQ(host_entries(tmp_.path()), (std::vector<std::string>{"NEW.TXT", "OLD.TXT"}));
}

// A copy that failed: nothing of it is left, and the file it was to replace
// is as it was. A read-only made file goes as well.
TEST_P(HostWriteTest, DiscardLeavesNoTraceAndTheOldFileWhole) {
  put(at("OLD.TXT"), "keep me");
  for (const std::string name : {"NEW.TXT", "OLD.TXT"}) {
    auto id = drive_->create({name}, dos::attr::read_only);
    ASSERT_TRUE(id.ok());
    ASSERT_TRUE(drive_->write(id.value, bytes("partial")).ok());
    ASSERT_TRUE(drive_->discard(id.value, {name}).ok());
  }
  EXPECT_EQ(host_entries(tmp_.path()), std::vector<std::string>{"OLD.TXT"});
  EXPECT_EQ(slurp(at("OLD.TXT")), "keep me");
  // Nothing stays held: the old file can be replaced, and removed.
  EXPECT_TRUE(drive_->remove({"OLD.TXT"}).ok());
}

// The program's own handles still meet the file a create is replacing.
TEST_P(HostWriteTest, FileBeingReplacedIsNotChangedByOtherHandles) {
  put(at("F.TXT"), "old");
  auto id = drive_->create({"F.TXT"}, 0);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(drive_->remove({"F.TXT"}).error, dos::Error::sharing_violation);
  EXPECT_EQ(drive_->rename({"F.TXT"}, {"G.TXT"}).error, dos::Error::sharing_violation);
  EXPECT_EQ(drive_->create({"F.TXT"}, 0).status.error, dos::Error::sharing_violation);
  ASSERT_TRUE(drive_->close(id.value, false).ok());
  EXPECT_TRUE(drive_->rename({"F.TXT"}, {"G.TXT"}).ok());
}

// Temporary names left by a kx that was killed go when their directory is
// read; one whose writer is alive (it holds the lock) stays, unseen.
TEST_P(HostWriteTest, LeftOverTemporaryNamesAreRemovedLiveOnesKept) {
  put(at(".~kx-4242-1.tmp"), "left over");
  put(at(".~kx-4242-2.tmp"), "being written");
  put(at(".~kx-notmine.tmp"), "a user's file");
  const int live = ::open(at(".~kx-4242-2.tmp").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(live, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(live, F_OFD_SETLK, &fl), 0);
  EXPECT_EQ(dos_names().size(), 1u) << "only the user's file shows";
  EXPECT_FALSE(exists(at(".~kx-4242-1.tmp")));
  EXPECT_TRUE(exists(at(".~kx-4242-2.tmp")));
  EXPECT_TRUE(exists(at(".~kx-notmine.tmp")));
  ::close(live);
}

// In a batch a new file takes its name at its close, one that replaces
// another only at the flush, when its data is durable.
TEST_P(HostWriteTest, BatchedClosesPutReplacementsInPlaceAtTheFlush) {
  put(at("OLD.TXT"), "old");
  drive_->begin_batch();
  for (const std::string name : {"NEW.TXT", "OLD.TXT"}) {
    auto id = drive_->create({name}, 0);
    ASSERT_TRUE(id.ok());
    ASSERT_TRUE(drive_->write(id.value, bytes("new " + name)).ok());
    ASSERT_TRUE(drive_->close(id.value, true).ok());
  }
  EXPECT_EQ(slurp(at("NEW.TXT")), "new NEW.TXT");
  EXPECT_EQ(slurp(at("OLD.TXT")), "old");
  EXPECT_TRUE(drive_->flush_batch().empty());
  EXPECT_EQ(slurp(at("OLD.TXT")), "new OLD.TXT");
  EXPECT_EQ(host_entries(tmp_.path()), (std::vector<std::string>{"NEW.TXT", "OLD.TXT"}));
  // More files than the batch keeps open are flushed on the way; it keeps
  // as many as the descriptor limit leaves room for.
  struct rlimit was {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
  struct rlimit low = was;
  low.rlim_cur = std::min<rlim_t>(was.rlim_cur, 600);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const std::size_t fds = open_fds();
  std::size_t most = 0;
  drive_->begin_batch();
  for (int i = 0; i < 450; ++i) {
    auto id = drive_->create({"F" + std::to_string(i) + ".TXT"}, 0);
    ASSERT_TRUE(id.ok());
    ASSERT_TRUE(drive_->write(id.value, bytes("f")).ok());
    ASSERT_TRUE(drive_->close(id.value, true).ok());
    most = std::max(most, open_fds() - fds);
  }
  EXPECT_TRUE(drive_->flush_batch().empty());
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0);
  EXPECT_LE(most, 600u - 256 + 4);  // a file's descriptor and its directory's
  EXPECT_EQ(open_fds(), fds);
  EXPECT_EQ(host_entries(tmp_.path()).size(), 452u);
}

// Zeros written at the end of a made file become holes; data between them
// and zeros that do not fill a block stay data. What the handle reports
// and reads meanwhile is the whole file.
TEST_P(HostWriteTest, ZerosWrittenAtTheEndBecomeHoles) {
  std::vector<uint8_t> chunk(51'200, 0);
  auto id = drive_->create({"SPARSE.BIN"}, 0);
  ASSERT_TRUE(id.ok());
  for (int i = 0; i < 100; ++i) ASSERT_EQ(drive_->write(id.value, chunk).value, chunk.size());
  chunk[100] = 'x';  // a chunk of data in the middle
  ASSERT_EQ(drive_->write(id.value, chunk).value, chunk.size());
  chunk[100] = 0;
  for (int i = 0; i < 100; ++i) ASSERT_EQ(drive_->write(id.value, chunk).value, chunk.size());
  const uint32_t size = 201 * 51'200;
  EXPECT_EQ(drive_->seek(id.value, 0, 2).value, size);
  ASSERT_EQ(drive_->seek(id.value, size - 10, 0).value, size - 10);
  uint8_t tail[16];
  EXPECT_EQ(drive_->read(id.value, tail).value, 10u);
  ASSERT_TRUE(drive_->seek(id.value, 0, 2).ok());
  ASSERT_EQ(drive_->write(id.value, chunk).value, chunk.size());  // and zeros at the end again
  ASSERT_TRUE(drive_->close(id.value, true).ok());
  struct stat st {};
  ASSERT_EQ(stat(at("SPARSE.BIN").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 202 * 51'200);
  EXPECT_LE(st.st_blocks * 512, 64 * 1024) << "the zero blocks are holes";
  const std::string back = slurp(at("SPARSE.BIN"));
  ASSERT_EQ(back.size(), 202u * 51'200);
  EXPECT_EQ(back[100 * 51'200 + 100], 'x');
  EXPECT_EQ(std::count(back.begin(), back.end(), '\0'), static_cast<std::ptrdiff_t>(back.size() - 1));
}


// A large file goes to the disk while it is written (a thread of its own
// starts each range): what is named at the close is the whole file,
// batched or not, and the stamps and bits set through the handle. A stamp
// record is kept only while the last stamp set needs one.
TEST_P(HostWriteTest, LargeFilesAreWholeWithTheirWriteBackOnTheWay) {
  std::vector<uint8_t> chunk(51'200);
  const uint16_t odd_date = dos::pack_date(2001, 2, 30), t = dos::pack_time(8, 9, 10);
  for (const bool batched : {false, true}) {
    SCOPED_TRACE(batched ? "batched" : "one by one");
    const std::string name = batched ? "BIG2.BIN" : "BIG1.BIN";
    if (batched) drive_->begin_batch();
    auto id = drive_->create({name}, dos::attr::system);
    ASSERT_TRUE(id.ok());
    constexpr int kChunks = 500;  // 24.4 MiB: three ranges and a tail
    for (int i = 0; i < kChunks; ++i) {
      for (std::size_t j = 0; j < chunk.size(); j += 512) chunk[j] = static_cast<uint8_t>(i + j / 512 + 1);
      ASSERT_EQ(drive_->write(id.value, chunk).value, chunk.size()) << i;
    }
    // The record the odd date needs, then a stamp the host time gives back.
    ASSERT_TRUE(drive_->set_time(id.value, t, odd_date).ok());
    if (!batched) {
      ASSERT_TRUE(drive_->set_time(id.value, t, dos::pack_date(2001, 2, 28)).ok());
    }
    ASSERT_TRUE(drive_->close(id.value, true).ok());
    if (batched) {
      EXPECT_TRUE(drive_->flush_batch().empty());
    }
    const std::string back = slurp(at(name));
    ASSERT_EQ(back.size(), std::size_t{kChunks} * chunk.size());
    bool same = true;
    for (int i = 0; i < kChunks && same; ++i) {
      for (std::size_t j = 0; j < chunk.size(); j += 512) {
        same = same && static_cast<uint8_t>(back[i * chunk.size() + j]) == static_cast<uint8_t>(i + j / 512 + 1);
      }
    }
    EXPECT_TRUE(same);
    auto st = drive_->stat({name});
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(st.value.attr & dos::attr::system, dos::attr::system);
    char record[64];
    const ssize_t n = getxattr(at(name).c_str(), "user.kx.dostime", record, sizeof record);
    if (n < 0 && errno != ENODATA) continue;  // no user attributes here
    EXPECT_EQ(n >= 0, batched) << "a record only for the stamp that needs it";
    if (batched) {
      EXPECT_EQ(st.value.date, odd_date);
    }
  }
}

// The thread's write-back reports a range it could not write for the close.
TEST(HostWriteBack, AFailedRangeIsReportedAtTheEnd) {
  TempDir tmp("/tmp");
  const std::string path = tmp / "F.BIN";
  put(path, std::string(1 << 20, 'x'));
  for (const bool fails : {false, true}) {
    // A descriptor without file access: every range of it fails.
    const int fd = open(path.c_str(), fails ? O_PATH : O_RDWR);
    ASSERT_GE(fd, 0);
    auto w = WriteBack::start(fd);
    ASSERT_TRUE(w);
    // More ranges than it queues: the writer waits for it to take them.
    for (off_t at = 0; at < (1 << 20); at += 1 << 16) w->add(at, 1 << 16);
    EXPECT_EQ(w->finish(), !fails);
    close(fd);
  }
}

}  // namespace
}  // namespace kx::platform::host::fs
