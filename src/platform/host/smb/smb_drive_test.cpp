#include "platform/host/smb/smb_drive.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/host/fs/host_drive.h"
#include "platform/dos_names.h"
#include "testing/smbd_server.h"

namespace kx::platform::host::smb {
namespace {

using dos::Error;
namespace stdfs = std::filesystem;

void put(const stdfs::path& p, const std::string& content) {
  std::ofstream f(p, std::ios::binary);
  f << content;
}

std::string slurp(const stdfs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(SmbShareName, ParsesWhatUsersType) {
  fs::Cp932 cp;
  struct Case {
    std::string typed;
    Error error;
    std::string server, share;
    uint16_t port;
  } cases[] = {
      {"\\\\NAS\\PUBLIC", Error::none, "NAS", "PUBLIC", 0},
      {"\\\\nas.local\\docs\\", Error::none, "nas.local", "docs", 0},
      {"\\\\127.0.0.1:4455\\data", Error::none, "127.0.0.1", "data", 4455},
      // Shift-JIS share names arrive as UTF-8.
      {"\\\\NAS\\\x8b\xa4\x97\x4c", Error::none, "NAS", "\xe5\x85\xb1\xe6\x9c\x89", 0},
      {"NAS\\PUBLIC", Error::path_not_found, "", "", 0},
      {"\\\\NAS", Error::path_not_found, "", "", 0},
      {"\\\\\\PUBLIC", Error::path_not_found, "", "", 0},
      {"\\\\NAS\\", Error::path_not_found, "", "", 0},
      {"\\\\NAS\\a\\b", Error::path_not_found, "", "", 0},
      {"\\\\NAS\\..", Error::path_not_found, "", "", 0},
      {"\\\\user@NAS\\x", Error::path_not_found, "", "", 0},
      {"\\\\NAS:0\\x", Error::path_not_found, "", "", 0},
      {"\\\\NAS:99999\\x", Error::path_not_found, "", "", 0},
      {"\\\\NAS:x\\x", Error::path_not_found, "", "", 0},
      {"\\\\NAS\\a\x01", Error::path_not_found, "", "", 0},
      {"\\\\NAS\\\x82", Error::insufficient_memory, "", "", 0},        // broken Shift-JIS
      {"\\\\NAS\\" + std::string(130, 'x'), Error::insufficient_memory, "", "", 0},  // does not fit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    auto r = parse_share(cp, c.typed);
    EXPECT_EQ(r.status.error, c.error);
    if (c.error == Error::none) {
      EXPECT_EQ(r.value.server, c.server);
      EXPECT_EQ(r.value.share, c.share);
      EXPECT_EQ(r.value.port, c.port);
    }
  }
}

TEST(SmbErrors, ConnectionFaultsAskToRetry) {
  for (int e : {ECONNRESET, ECONNREFUSED, ETIMEDOUT, EPIPE, EHOSTUNREACH, ENETRESET}) {
    Status s = errno_status(e, true);
    EXPECT_EQ(s.critical, 2) << e;
    EXPECT_TRUE(s.writing);
  }
  EXPECT_EQ(errno_status(ENOENT, false).error, Error::file_not_found);
  EXPECT_EQ(errno_status(EACCES, false).error, Error::access_denied);
  EXPECT_EQ(errno_status(ENOTEMPTY, true).error, Error::access_denied);
  EXPECT_EQ(errno_status(ENOTEMPTY, true).critical, -1);
}

// One server for the suite: starting smbd costs about a second.
class SmbDriveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new testutil::SmbdServer(testutil::SmbdServer::Options{{"data"}, false, true}); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_->ok()) GTEST_SKIP() << server_->reason();
    if (!server_->running()) {
      ASSERT_TRUE(server_->start());
    }
    root_ = server_->share_path("data");
    for (auto& e : stdfs::directory_iterator(root_)) stdfs::remove_all(e.path());
  }

  Result<std::unique_ptr<SmbDrive>> connect(const std::string& unc, const std::string& password,
                                           std::shared_ptr<fs::HostSession> session = nullptr) {
    auto sh = parse_share(cp_, unc);
    EXPECT_TRUE(sh.ok()) << unc;
    Credentials c;
    c.user = server_->user();
    c.password = password;
    return SmbDrive::connect(sh.value, c, std::move(session));
  }
  std::unique_ptr<SmbDrive> drive(std::shared_ptr<fs::HostSession> session = nullptr) {
    auto r = connect(server_->unc("data"), server_->password(), std::move(session));
    EXPECT_TRUE(r.ok()) << dos::code(r.status.error);
    return std::move(r.value);
  }
  static std::string read_all(Drive& d, const Components& p) {
    auto id = d.open(p, open_mode::read);
    if (!id.ok()) return "<open failed " + std::to_string(dos::code(id.status.error)) + ">";
    std::string s(1 << 16, '\0');
    auto n = d.read(id.value, std::span<uint8_t>(reinterpret_cast<uint8_t*>(s.data()), s.size()));
    s.resize(n.value);
    EXPECT_TRUE(d.close(id.value, false).ok());
    return s;
  }
  static const dos::DirEntry* find(const std::vector<dos::DirEntry>& v, const std::string& name) {
    for (const auto& e : v)
      if (e.name == name) return &e;
    return nullptr;
  }

  static testutil::SmbdServer* server_;
  fs::Cp932 cp_;
  stdfs::path root_;
};
testutil::SmbdServer* SmbDriveTest::server_ = nullptr;

TEST_F(SmbDriveTest, ConnectReportsEachFailureByItsCode) {
  const std::string port = std::to_string(server_->port());
  struct Case {
    std::string unc, password;
    Error error;
  } cases[] = {
      {server_->unc("data"), server_->password(), Error::none},
      {server_->unc("data"), "wrong", Error::invalid_password},
      {server_->unc("data"), "", Error::access_denied},
      {server_->unc("nosuch"), server_->password(), Error::network_name_not_found},
      // Nothing listens there: refused at once.
      {"\\\\127.0.0.3:" + port + "\\data", server_->password(), Error::network_path_not_found},
      {"\\\\no-such-host.invalid\\data", server_->password(), Error::network_path_not_found},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unc + " / " + (c.password.empty() ? "no password" : "a password"));
    auto t0 = std::chrono::steady_clock::now();
    auto r = connect(c.unc, c.password);
    EXPECT_EQ(r.status.error, c.error);
    EXPECT_EQ(r.ok(), c.error == Error::none);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kConnectTimeoutMs + 500));
  }
}

TEST_F(SmbDriveTest, IsARemoteDriveWithTheServersFreeSpace) {
  auto d = drive();
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->kind().ioctl_attr & 0x1000);
  EXPECT_NE(d->kind().ioctl_attr >> 8, 0xC8);
  EXPECT_TRUE(d->probe().ok());
  auto f = d->free_space();
  ASSERT_TRUE(f.ok());
  EXPECT_GT(f.value.total_bytes, 0u);
  EXPECT_LE(f.value.free_bytes, f.value.total_bytes);
}

TEST_F(SmbDriveTest, FilesRoundTripWithContentTimeAndAttributes) {
  auto d = drive();
  ASSERT_TRUE(d);
  auto id = d->create({"NEW.TXT"}, 0);
  ASSERT_TRUE(id.ok());
  std::string data(70000, 'x');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  auto w = d->write(id.value, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.value, data.size());
  const uint16_t date = dos::pack_date(1999, 12, 31), time = dos::pack_time(23, 58, 30);
  ASSERT_TRUE(d->set_time(id.value, time, date).ok());
  ASSERT_TRUE(d->close(id.value, true).ok());
  EXPECT_EQ(slurp(root_ / "NEW.TXT"), data);

  auto ls = d->list({});
  ASSERT_TRUE(ls.ok());
  const dos::DirEntry* e = find(ls.value, "NEW.TXT");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->size, data.size());
  EXPECT_EQ(e->date, date);
  EXPECT_EQ(e->time, time);
  EXPECT_EQ(e->attr, dos::attr::archive);

  // Attributes go through the server's DOS attributes, cleared ones too.
  for (uint8_t a : {uint8_t{0x23}, uint8_t{0x04}, uint8_t{0x00}, uint8_t{0x21}}) {
    SCOPED_TRACE(a);
    ASSERT_TRUE(d->set_attr({"NEW.TXT"}, a).ok());
    auto st = d->stat({"NEW.TXT"});
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(st.value.attr, a);
    auto l2 = d->list({});
    EXPECT_EQ(find(l2.value, "NEW.TXT")->attr, a);
  }
  // Read-only: no create over it, no delete.
  EXPECT_EQ(d->create({"NEW.TXT"}, 0).status.error, Error::access_denied);
  EXPECT_EQ(d->remove({"NEW.TXT"}).error, Error::access_denied);
  ASSERT_TRUE(d->set_attr({"NEW.TXT"}, dos::attr::archive).ok());

  // Seek and a partial read; a zero-length write truncates.
  auto rd = d->open({"NEW.TXT"}, open_mode::read_write);
  ASSERT_TRUE(rd.ok());
  EXPECT_EQ(d->seek(rd.value, 26, 0).value, 26u);
  uint8_t buf[3];
  EXPECT_EQ(d->read(rd.value, buf).value, 3u);
  EXPECT_EQ(std::string(buf, buf + 3), "abc");
  EXPECT_EQ(d->seek(rd.value, 0, 2).value, data.size());
  EXPECT_EQ(d->get_time(rd.value).value.second, date);
  EXPECT_EQ(d->seek(rd.value, 10, 0).value, 10u);
  EXPECT_TRUE(d->write(rd.value, {}).ok());
  ASSERT_TRUE(d->close(rd.value, false).ok());
  EXPECT_EQ(slurp(root_ / "NEW.TXT"), data.substr(0, 10));
}

TEST_F(SmbDriveTest, DirectoriesRenameAndDelete) {
  auto d = drive();
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->mkdir({"SUB"}).ok());
  EXPECT_EQ(d->mkdir({"SUB"}).error, Error::access_denied);
  EXPECT_EQ(d->mkdir({"NONE", "X"}).error, Error::path_not_found);
  auto id = d->create({"SUB", "A.TXT"}, 0);
  ASSERT_TRUE(id.ok());
  ASSERT_TRUE(d->close(id.value, false).ok());
  auto ls = d->list({"SUB"});
  ASSERT_TRUE(ls.ok());
  ASSERT_EQ(ls.value.size(), 3u);
  EXPECT_EQ(ls.value[0].name, ".");
  EXPECT_EQ(ls.value[1].name, "..");
  EXPECT_EQ(ls.value[2].name, "A.TXT");
  EXPECT_EQ(d->stat({"SUB"}).value.attr & dos::attr::directory, dos::attr::directory);

  EXPECT_EQ(d->rmdir({"SUB"}).error, Error::access_denied);  // not empty
  ASSERT_TRUE(d->rename({"SUB", "A.TXT"}, {"B.TXT"}).ok());  // moves it up
  EXPECT_TRUE(stdfs::exists(root_ / "B.TXT"));
  EXPECT_EQ(d->rename({"B.TXT"}, {"SUB"}).error, Error::access_denied);  // target exists
  EXPECT_EQ(d->rename({"SUB"}, {"SUB", "IN"}).error, Error::access_denied);
  ASSERT_TRUE(d->rename({"SUB"}, {"DIR2"}).ok());
  EXPECT_TRUE(stdfs::is_directory(root_ / "DIR2"));
  ASSERT_TRUE(d->rmdir({"DIR2"}).ok());
  ASSERT_TRUE(d->remove({"B.TXT"}).ok());
  EXPECT_EQ(d->remove({"B.TXT"}).error, Error::file_not_found);
  EXPECT_EQ(d->open({"B.TXT"}, 0).status.error, Error::file_not_found);
  EXPECT_EQ(d->list({"DIR2"}).status.error, Error::path_not_found);
  EXPECT_TRUE(stdfs::is_empty(root_));
}

// A share the server offers read-only refuses changes as a network drive
// does: access denied, no critical error.
TEST_F(SmbDriveTest, ReadOnlyShareDeniesChanges) {
  put(root_ / "KEEP.TXT", "keep");
  auto r = connect(server_->unc("data-ro"), server_->password());
  ASSERT_TRUE(r.ok());
  Drive& d = *r.value;
  EXPECT_EQ(read_all(d, {"KEEP.TXT"}), "keep");
  for (const Status& s : {d.create({"NEW.TXT"}, 0).status, d.mkdir({"NEWDIR"}), d.remove({"KEEP.TXT"}),
                          d.rename({"KEEP.TXT"}, {"GONE.TXT"})}) {
    EXPECT_EQ(s.error, Error::access_denied);
    EXPECT_EQ(s.critical, -1);
  }
  EXPECT_EQ(slurp(root_ / "KEEP.TXT"), "keep");
}

// A file made on the server side shows as soon as it is looked for; the
// names the server lists are shown in the 8.3 view of host directories.
TEST_F(SmbDriveTest, ServerNamesAreShownSafelyAndStayInsideTheShare) {
  stdfs::create_directories(server_->dir() / "outside");
  put(server_->dir() / "outside" / "SECRET.TXT", "secret");
  put(root_ / "Long File Name.txt", "long");
  put(root_ / "ctl\x01name.txt", "ctl");
  put(root_ / "back\\slash", "bs");
  stdfs::create_directories(root_ / "sub");
  auto d = drive();
  ASSERT_TRUE(d);
  auto ls = d->list({});
  ASSERT_TRUE(ls.ok());
  for (const auto& e : ls.value) {
    SCOPED_TRACE(e.name);
    EXPECT_TRUE(dos::is_valid_83(e.name));
    for (char c : e.name) EXPECT_GE(static_cast<uint8_t>(c), 0x20);
  }
  EXPECT_TRUE(find(ls.value, "SUB"));
  std::string alias;
  for (const auto& e : ls.value) {
    if (d->host_name({}, e.name) == "Long File Name.txt") alias = e.name;
  }
  ASSERT_FALSE(alias.empty());
  EXPECT_EQ(read_all(*d, {alias}), "long");
  // ".." never leaves the share, whatever the path.
  EXPECT_EQ(d->open({"..", "OUTSIDE", "SECRET.TXT"}, 0).status.error, Error::path_not_found);
  EXPECT_FALSE(d->stat({"..", "OUTSIDE"}).ok());
  put(root_ / "LATE.TXT", "late");
  EXPECT_EQ(read_all(*d, {"LATE.TXT"}), "late");
}

// Copies between host and network drives keep long names: both drives use
// the session's memory of long names.
TEST_F(SmbDriveTest, CopiesFromAHostDriveKeepLongNames) {
  auto session = std::make_shared<fs::HostSession>();
  char tmpl[] = "/tmp/kx-smb-host-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  stdfs::path host_root = tmpl;
  put(host_root / "Quarterly Report.doc", "report");
  fs::HostDrive host(host_root.string(), false, session);
  auto hl = host.list({});
  ASSERT_EQ(hl.value.size(), 1u);
  std::string alias = hl.value[0].name;
  auto d = drive(session);
  ASSERT_TRUE(d);
  auto id = d->create({alias}, 0);
  ASSERT_TRUE(id.ok());
  ASSERT_TRUE(d->close(id.value, false).ok());
  EXPECT_TRUE(stdfs::exists(root_ / "Quarterly Report.doc"));
  ASSERT_TRUE(d->mkdir({"NEWDIR"}).ok());
  EXPECT_TRUE(stdfs::exists(root_ / "NEWDIR"));  // typed names as typed
  stdfs::remove_all(host_root);
}

// What an alias stands for on the share, and a rename that makes a given
// long name (a rename template that keeps the host's base name).
TEST_F(SmbDriveTest, RealNamesAndRenamesToAHostName) {
  put(root_ / "Quarterly Report.doc", "report");
  auto d = drive();
  ASSERT_TRUE(d);
  auto l = d->list({});
  ASSERT_EQ(l.value.size(), 1u);
  const std::string alias = l.value[0].name;
  const std::optional<HostEntry> e = d->host_entry({alias});
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->name, "Quarterly Report.doc");
  EXPECT_EQ(e->path, d->host_location() + "/Quarterly Report.doc");
  EXPECT_EQ(d->host_location(), "//" + d->share().server + "/" + d->share().share);

  const std::optional<std::string> dos = d->name_for_host({}, "Quarterly Report.txt");
  ASSERT_TRUE(dos.has_value());
  ASSERT_TRUE(d->rename({alias}, {*dos}).ok());
  EXPECT_TRUE(stdfs::exists(root_ / "Quarterly Report.txt"));
  EXPECT_EQ(d->name_for_host({}, "Quarterly Report.txt"), dos) << "an existing name answers with its own";
  EXPECT_EQ(d->name_for_host({}, "a/b"), std::nullopt);
}

// The server going away is a critical "not ready" fault; once it is back,
// the retried call goes on where it stopped and nothing is lost.
TEST_F(SmbDriveTest, ServerStoppedMidWriteRetriesAfterItIsBack) {
  auto d = drive();
  ASSERT_TRUE(d);
  auto id = d->create({"BIG.BIN"}, 0);
  ASSERT_TRUE(id.ok());
  std::string part1(40000, '1'), part2(30000, '2');
  auto span = [](const std::string& s) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  ASSERT_EQ(d->write(id.value, span(part1)).value, part1.size());
  server_->stop();
  auto w = d->write(id.value, span(part2));
  EXPECT_EQ(w.status.critical, 2);
  EXPECT_TRUE(w.status.writing);
  EXPECT_EQ(d->list({}).status.critical, 2);
  EXPECT_EQ(d->probe().critical, 2);
  ASSERT_TRUE(server_->start());
  w = d->write(id.value, span(part2));
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.value, part2.size());
  ASSERT_TRUE(d->close(id.value, false).ok());
  EXPECT_EQ(slurp(root_ / "BIG.BIN"), part1 + part2);
  EXPECT_TRUE(d->probe().ok());
}

}  // namespace
}  // namespace kx::platform::host::smb
