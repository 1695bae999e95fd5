#include "platform/host/smb/smb_drive.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/host/fs/host_drive.h"
#include "platform/dos_names.h"
#include "platform/sim/sim_machine.h"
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

// The helpers a drive forked: this process's children that run this same
// program (the test server's processes run smbd).
std::vector<pid_t> stamper_pids() {
  std::vector<pid_t> out;
  const stdfs::path self = stdfs::read_symlink("/proc/self/exe");
  std::error_code ec;
  for (const auto& e : stdfs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream st(e.path() / "stat");
    std::string line;
    std::getline(st, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid != getpid() || state == "Z") continue;
    std::error_code ec2;
    if (stdfs::read_symlink(e.path() / "exe", ec2) == self) out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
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

// Between questions to the server the figure is kept with this drive's own
// changes applied, in whole clusters: a copy shows the space going down file
// by file without a dozen requests for each showing.
TEST_F(SmbDriveTest, FreeSpaceFollowsTheDrivesOwnChanges) {
  auto d = drive();
  ASSERT_TRUE(d);
  d->set_free_space_fresh(std::chrono::hours(1));
  auto free_now = [&] {
    auto f = d->free_space();
    EXPECT_TRUE(f.ok());
    return static_cast<int64_t>(f.value.free_bytes);
  };
  const int64_t start = free_now();
  const int64_t cluster = d->free_space().value.cluster_bytes;
  auto write = [&](FileId id, std::size_t n) {
    const std::string data(n, 'x');
    auto w = d->write(id, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), n));
    ASSERT_TRUE(w.ok());
    ASSERT_EQ(w.value, n);
  };
  // Three clusters and a byte, then a byte again at the start: the file
  // keeps its size, whatever the position at the close.
  auto id = d->create({"BIG.DAT"}, 0);
  ASSERT_TRUE(id.ok());
  write(id.value, static_cast<std::size_t>(3 * cluster + 1));
  ASSERT_TRUE(d->seek(id.value, 0, 0).ok());
  write(id.value, 1);
  ASSERT_TRUE(d->close(id.value, false).ok());
  EXPECT_EQ(start - free_now(), 4 * cluster);
  // Made again with less in it: the old clusters come back.
  id = d->create({"BIG.DAT"}, 0);
  ASSERT_TRUE(id.ok());
  write(id.value, 10);
  ASSERT_TRUE(d->close(id.value, false).ok());
  EXPECT_EQ(start - free_now(), cluster);
  // Grown within its cluster: nothing more is taken.
  id = d->open({"BIG.DAT"}, open_mode::read_write);
  ASSERT_TRUE(id.ok());
  ASSERT_TRUE(d->seek(id.value, 0, 2).ok());
  write(id.value, 5);
  ASSERT_TRUE(d->close(id.value, false).ok());
  EXPECT_EQ(start - free_now(), cluster);
  ASSERT_TRUE(d->remove({"BIG.DAT"}).ok());
  EXPECT_EQ(free_now(), start);
  // Once the figure is old, the server is asked again.
  d->set_free_space_fresh(std::chrono::milliseconds(0));
  EXPECT_GT(free_now(), 0);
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

  // Hidden or system: a create replaces it, as on DOS (the server itself
  // refuses to overwrite such a file).
  for (uint8_t a : {uint8_t{0x02}, uint8_t{0x04}, uint8_t{0x26}}) {
    SCOPED_TRACE(a);
    ASSERT_TRUE(d->set_attr({"NEW.TXT"}, a).ok());
    auto over = d->create({"NEW.TXT"}, 0);
    ASSERT_TRUE(over.ok()) << dos::code(over.status.error);
    const std::string fresh = "fresh" + std::to_string(a);
    ASSERT_TRUE(d->write(over.value, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(fresh.data()),
                                                            fresh.size()))
                    .ok());
    ASSERT_TRUE(d->close(over.value, true).ok());
    EXPECT_EQ(slurp(root_ / "NEW.TXT"), fresh);
    auto st = d->stat({"NEW.TXT"});
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(st.value.attr, dos::attr::archive);
  }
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

// In a batch the time stamps and attributes are set by helpers while the
// next files are written: every file still ends with exactly its own, a
// listing in the middle of the batch already shows them, and a name made
// twice ends with the second file's.
TEST_F(SmbDriveTest, BatchedClosesKeepEachStampAndAttribute) {
  auto d = drive();
  ASSERT_TRUE(d);
  struct Case {
    std::string name;
    uint8_t attrs;  // given to create
    uint16_t time, date;
  };
  std::vector<Case> cases = {
      {"PLAIN.TXT", 0, dos::pack_time(8, 0, 0), dos::pack_date(1991, 1, 2)},
      {"RO.TXT", dos::attr::read_only, dos::pack_time(9, 30, 2), dos::pack_date(1995, 6, 7)},
      {"HS.SYS", dos::attr::hidden | dos::attr::system, dos::pack_time(23, 59, 58), dos::pack_date(2107, 12, 31)},
      {"TWICE.DAT", 0, dos::pack_time(1, 2, 4), dos::pack_date(1980, 1, 1)},
  };
  // More files than the helpers take at once.
  for (int i = 0; i < 40; ++i) {
    cases.push_back({"F" + std::to_string(i) + ".TXT", 0, dos::pack_time(12, i, 2 * (i % 30)),
                     dos::pack_date(2000 + i, 1 + i % 12, 1 + i % 28)});
  }
  cases.push_back({"TWICE.DAT", dos::attr::hidden, dos::pack_time(17, 45, 10), dos::pack_date(2024, 2, 29)});
  auto copy = [&](const Case& c) {
    auto id = d->create({c.name}, c.attrs);
    ASSERT_TRUE(id.ok()) << c.name;
    const std::string data = "data of " + c.name;
    ASSERT_TRUE(d->write(id.value, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()))
                    .ok());
    ASSERT_TRUE(d->set_time(id.value, c.time, c.date).ok());
    ASSERT_TRUE(d->close(id.value, false).ok());
  };
  d->begin_batch();
  for (std::size_t i = 0; i < 4; ++i) copy(cases[i]);
  // A listing waits for what the helpers have.
  auto mid = d->list({});
  ASSERT_TRUE(mid.ok());
  const dos::DirEntry* ro = find(mid.value, "RO.TXT");
  ASSERT_TRUE(ro);
  EXPECT_EQ(ro->attr, dos::attr::read_only | dos::attr::archive);
  EXPECT_EQ(ro->time, cases[1].time);
  EXPECT_EQ(ro->date, cases[1].date);
  for (std::size_t i = 4; i < cases.size(); ++i) copy(cases[i]);
  EXPECT_TRUE(d->flush_batch().empty());

  // What the server holds, through a connection of its own.
  auto other = drive();
  ASSERT_TRUE(other);
  auto ls = other->list({});
  ASSERT_TRUE(ls.ok());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    if (c.name == "TWICE.DAT" && i + 1 != cases.size()) continue;
    SCOPED_TRACE(c.name);
    const dos::DirEntry* e = find(ls.value, c.name);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->attr, c.attrs | dos::attr::archive);
    EXPECT_EQ(e->time, c.time);
    EXPECT_EQ(e->date, c.date);
    EXPECT_EQ(slurp(root_ / c.name), "data of " + c.name);
  }
  EXPECT_EQ(stdfs::last_write_time(root_ / "PLAIN.TXT"),
            stdfs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(
                fs::from_dos_time(cases[0].time, cases[0].date))));
}

// A helper that is gone leaves its settings to the drive's own connection;
// a setting that cannot be made there either (the server stopped) is
// reported by the batch's end for the file it concerns, through the
// machine, with verification off, and the file's data is whole.
TEST_F(SmbDriveTest, BatchedStampsThatFailAreMadeAgainOrReported) {
  auto session = std::make_shared<fs::HostSession>();
  sim::SimMachine m;
  m.mount(1, drive(session));
  ASSERT_FALSE(m.verify());
  const uint16_t time = dos::pack_time(10, 20, 30), date = dos::pack_date(1993, 3, 4);
  auto copy = [&](const std::string& path) {
    auto h = m.create(path, 0);
    ASSERT_TRUE(h.ok()) << path;
    const std::string data(3000, 'k');
    ASSERT_TRUE(m.write(h.value, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()))
                    .ok());
    ASSERT_EQ(m.set_file_time(h.value, time, date), Error::none);
    ASSERT_EQ(m.close(h.value), Error::none);
  };
  m.begin_verify_batch();
  copy("B:\\FIRST.TXT");
  std::vector<pid_t> helpers = stamper_pids();
  ASSERT_FALSE(helpers.empty());
  for (pid_t p : helpers) kill(p, SIGKILL);
  copy("B:\\SECOND.TXT");
  EXPECT_TRUE(m.end_verify_batch().empty());
  auto ls = m.drive(1)->list({});
  ASSERT_TRUE(ls.ok());
  for (const char* name : {"FIRST.TXT", "SECOND.TXT"}) {
    SCOPED_TRACE(name);
    const dos::DirEntry* e = find(ls.value, name);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->time, time);
    EXPECT_EQ(e->date, date);
    EXPECT_EQ(e->attr, dos::attr::archive);
  }

  // The server goes while the helpers hold a setting: it fails there and
  // here, and the batch names the file.
  m.mount(1, drive(session));
  m.begin_verify_batch();
  copy("B:\\WARM.TXT");
  ASSERT_TRUE(m.drive(1)->list({}).ok());  // waits for WARM.TXT's setting
  helpers = stamper_pids();
  ASSERT_FALSE(helpers.empty());
  {
    // Let go whatever happens, or the drive would wait for them forever.
    struct Resume {
      const std::vector<pid_t>& pids;
      ~Resume() {
        for (pid_t p : pids) kill(p, SIGCONT);
      }
    } resume{helpers};
    for (pid_t p : helpers) kill(p, SIGSTOP);
    copy("B:\\LOST.TXT");
    server_->stop();
  }
  EXPECT_EQ(m.end_verify_batch(), std::vector<std::string>{"B:\\LOST.TXT"});
  ASSERT_TRUE(server_->start());
  EXPECT_EQ(slurp(root_ / "LOST.TXT"), std::string(3000, 'k'));

  // Once the server is back, the helpers (whose connections it dropped)
  // go on with the next batch.
  m.begin_verify_batch();
  copy("B:\\AGAIN.TXT");
  copy("B:\\AGAIN2.TXT");
  EXPECT_TRUE(m.end_verify_batch().empty());
  std::vector<pid_t> now = stamper_pids();
  std::sort(now.begin(), now.end());
  std::sort(helpers.begin(), helpers.end());
  EXPECT_EQ(now, helpers);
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
