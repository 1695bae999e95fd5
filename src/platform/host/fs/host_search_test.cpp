// The host drive's directory search: what it returns is what a filter over
// the full listing returns, and it describes (stats) only the entries it
// must, so that a lookup of one name, a search for directories and a reader
// that stops early cost what they need and no more.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/fs/host_drive.h"
#include "platform/host/fs/host_test_util.h"
#include "platform/sim/sim_machine.h"

namespace {

using kx::dos::DirEntry;
using kx::dos::Error;
using kx::platform::Components;
using kx::platform::SearchSpec;
using kx::platform::host::fs::HostDrive;
using kx::platform::host::fs::HostSession;
using kx::platform::host::fs::test::put;
using kx::platform::host::fs::test::TempDir;

std::string describe(const DirEntry& e) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s a=%02X t=%04X d=%04X s=%u", e.name.c_str(), e.attr, e.time, e.date, e.size);
  return buf;
}

std::vector<std::string> drain(kx::platform::DirSearch& s) {
  std::vector<std::string> out;
  while (auto e = s.next()) out.push_back(describe(*e));
  return out;
}

int open_fds() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A directory of every kind of entry the host shows: plain, read-only,
// hidden and system files, a hidden and an archived directory, long and
// case-colliding names, links inside and out of the drive, a broken link
// and a FIFO.
struct Mixed {
  TempDir tmp{"/dev/shm"};
  std::shared_ptr<HostSession> session = std::make_shared<HostSession>();
  std::unique_ptr<HostDrive> drive;

  Mixed() {
    const std::string& r = tmp.path();
    mkdir((r + "/D").c_str(), 0755);
    put(r + "/D/README.TXT", "abc");
    put(r + "/D/readme.txt", "abcd");
    put(r + "/D/A Long Name.text", "12345");
    put(r + "/D/ro.bin", "x");
    chmod((r + "/D/ro.bin").c_str(), 0444);
    put(r + "/D/.profile", "p");
    put(r + "/D/SYS.COM", "s");
    setxattr((r + "/D/SYS.COM").c_str(), "user.DOSATTRIB", "0x4", 3, 0);
    mkdir((r + "/D/SUB").c_str(), 0755);
    mkdir((r + "/D/.git").c_str(), 0755);
    mkdir((r + "/D/ARCH").c_str(), 0755);
    setxattr((r + "/D/ARCH").c_str(), "user.DOSATTRIB", "0x30", 4, 0);
    mkdir((r + "/D/Mixed Case Dir").c_str(), 0755);
    symlink("SUB", (r + "/D/tosub").c_str());
    symlink("README.TXT", (r + "/D/tofile").c_str());
    symlink("/etc", (r + "/D/out").c_str());
    symlink("nothing", (r + "/D/broken").c_str());
    mkfifo((r + "/D/pipe").c_str(), 0644);
    drive = std::make_unique<HostDrive>(r, false, session);
  }
};

TEST(HostSearch, ReturnsWhatTheFullListingFilterReturns) {
  Mixed f;
  // The drive's own search against the filter over its listing (the base
  // class's search), on a fresh session each, so no table is shared.
  const struct {
    const char* pattern;
    uint8_t allowed, required;
  } kSpecs[] = {
      {"????????.???", 0x00, 0x00}, {"????????.???", 0x10, 0x00}, {"????????.???", 0x16, 0x00},
      {"????????.???", 0x27, 0x00}, {"????????.???", 0x37, 0x00}, {"????????.???", 0x10, 0x10},
      {"????????.???", 0x16, 0x10}, {"????????.???", 0x08, 0x00}, {"R???????.???", 0x37, 0x00},
      {"README.TXT", 0x37, 0x00},   {"SUB", 0x10, 0x00},          {"SUB", 0x00, 0x00},
      {"SUB", 0x16, 0x10},          {"README.TXT", 0x16, 0x10},   {"TOSUB", 0x10, 0x10},
      {".", 0x10, 0x00},            {"..", 0x10, 0x10},           {"NOSUCH.TXT", 0x37, 0x00},
      {"SYS.COM", 0x00, 0x00},      {"SYS.COM", 0x04, 0x00},      {"OUT", 0x37, 0x00},
  };
  for (const auto& k : kSpecs) {
    const SearchSpec spec{k.pattern, k.allowed, k.required};
    auto own = f.drive->search({"D"}, spec);
    HostDrive other(f.tmp.path(), false, std::make_shared<HostSession>());
    auto filtered = other.kx::platform::Drive::search({"D"}, spec);
    ASSERT_TRUE(own.ok() && filtered.ok()) << k.pattern;
    EXPECT_EQ(drain(*own.value), drain(*filtered.value))
        << k.pattern << " " << int{k.allowed} << " " << int{k.required};
  }
  // Aliases: the long name is found under the alias the listing gives it.
  auto all = f.drive->list({"D"});
  ASSERT_TRUE(all.ok());
  for (const DirEntry& e : all.value) {
    if (e.name == "." || e.name == "..") continue;
    auto one = f.drive->search({"D"}, SearchSpec{e.name, 0x37, 0});
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(drain(*one.value), std::vector<std::string>{describe(e)}) << e.name;
  }
  // A missing directory fails as the listing does.
  auto missing = f.drive->search({"NOWHERE"}, SearchSpec{"*.*", 0x37, 0});
  EXPECT_EQ(missing.status.error, Error::path_not_found);
  auto under_file = f.drive->search({"D", "README.TXT"}, SearchSpec{"X", 0x37, 0});
  EXPECT_EQ(under_file.status.error, Error::path_not_found);
}

// A directory of `files` files and `dirs` directories on tmpfs, whose
// directory reads give every entry's type.
struct Wide {
  TempDir tmp{"/dev/shm"};
  std::shared_ptr<HostSession> session = std::make_shared<HostSession>();
  std::unique_ptr<HostDrive> drive;
  Wide(int files, int dirs) {
    for (int i = 0; i < files; ++i) put(tmp / ("F" + std::to_string(i) + ".TXT"), "x");
    for (int i = 0; i < dirs; ++i) mkdir((tmp / ("DIR" + std::to_string(i))).c_str(), 0755);
    drive = std::make_unique<HostDrive>(tmp.path(), false, session);
  }
};

// The same as drive A: of a machine.
struct WideMachine : Wide {
  kx::platform::sim::SimMachine m;
  kx::dos::FindBuffer dta;
  WideMachine(int files, int dirs) : Wide(files, dirs) {
    m.mount(0, std::move(drive));
    m.set_default_drive(0);
  }
};

TEST(HostSearch, DescribesOnlyWhatTheSearchNeeds) {
  WideMachine w(3000, 3);
  auto& m = w.m;
  auto& dta = w.dta;
  auto& session = w.session;

  // Directories only: no file is described, whatever their number.
  uint64_t before = session->entries_described;
  int found = 0;
  for (Error e = m.find_first("A:\\*.*", 0x10, dta, 0x10); e == Error::none; e = m.find_next(dta)) ++found;
  EXPECT_EQ(found, 3);
  EXPECT_EQ(session->entries_described - before, 3u);

  // Files without directories: the directories' types say enough.
  before = session->entries_described;
  found = 0;
  for (Error e = m.find_first("A:\\*.*", 0x27, dta); e == Error::none; e = m.find_next(dta)) ++found;
  EXPECT_EQ(found, 3000);
  EXPECT_EQ(session->entries_described - before, 3000u);

  // A reader that stops early leaves the rest undescribed: a preview of
  // 40 names, a table of 2,050 entries.
  for (int stop : {40, 2050}) {
    before = session->entries_described;
    ASSERT_EQ(m.find_first("A:\\*.*", 0x27, dta), Error::none);
    for (int i = 1; i < stop; ++i) ASSERT_EQ(m.find_next(dta), Error::none);
    EXPECT_LE(session->entries_described - before, stop * 5u / 4) << stop;
  }

  // One name: one entry, and none for a name that is not there.
  before = session->entries_described;
  ASSERT_EQ(m.find_first("A:\\F2999.TXT", 0x37, dta), Error::none);
  EXPECT_EQ(dta.name(), "F2999.TXT");
  EXPECT_EQ(m.find_next(dta), Error::no_more_files);
  EXPECT_EQ(m.find_first("A:\\G1.TXT", 0x37, dta), Error::no_more_files);
  EXPECT_EQ(session->entries_described - before, 1u);
}

TEST(HostSearch, LookupsOfOneNameStayLinearWhileTheDirectoryGrows) {
  // The condition S of a copy: before each file, is it at the destination?
  WideMachine w(0, 1);
  auto& m = w.m;
  auto& dta = w.dta;
  auto& session = w.session;
  const uint64_t before = session->entries_described, reads = session->directories_read;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "A:\\DIR0\\F" + std::to_string(i) + ".TXT";
    ASSERT_EQ(m.find_first(name, 0x37, dta), Error::no_more_files);
    auto h = m.create(name, 0);
    ASSERT_TRUE(h.ok()) << name;
    ASSERT_EQ(m.close(h.value), Error::none);
    ASSERT_EQ(m.find_first(name, 0x37, dta), Error::none);
  }
  EXPECT_LE(session->entries_described - before, 300u);
  // The names are read once; the drive's own creates keep its table.
  EXPECT_LE(session->directories_read - reads, 2u);
}

TEST(HostSearch, DeletesAndRenamesKeepTheTableCurrent) {
  // A move deletes its sources one after another: the names are read once.
  // A search going through the directory meanwhile (find, delete, find
  // next) keeps the names it started with and meets every file once.
  WideMachine w(300, 1);
  auto& m = w.m;
  auto& dta = w.dta;
  const uint64_t reads = w.session->directories_read;
  int found = 0;
  for (Error e = m.find_first("A:\\F*.*", 0x27, dta); e == Error::none; e = m.find_next(dta)) {
    const std::string name = dta.name();
    if (name[name.find('.') - 1] == '0') continue;  // F0.TXT, F10.TXT, ... stay
    ASSERT_EQ(m.unlink("A:\\" + name), Error::none) << name;
    ++found;
  }
  EXPECT_EQ(found, 270);
  // Renames in the directory and out of it into another.
  for (int i = 0; i < 40; ++i) {
    const std::string name = "F" + std::to_string(i) + ".TXT";
    const std::string to = (i / 10 % 2 ? "A:\\DIR0\\M" : "A:\\N") + std::to_string(i) + ".TXT";
    ASSERT_EQ(m.rename("A:\\" + name, to), i % 10 == 0 ? Error::none : Error::file_not_found) << name;
  }
  // A directory made and removed again.
  ASSERT_EQ(m.mkdir("A:\\GONE"), Error::none);
  ASSERT_EQ(m.rmdir("A:\\GONE"), Error::none);
  // Each name the directories hold now is found by a lookup in the tables
  // kept, and no name that went is.
  HostDrive fresh(w.tmp.path(), false, std::make_shared<HostSession>());
  for (const Components& dir : {Components{}, Components{"DIR0"}}) {
    auto now = fresh.list(dir);
    ASSERT_TRUE(now.ok());
    std::size_t names = 0;
    for (const DirEntry& e : now.value) {
      if (e.name == "." || e.name == "..") continue;
      ++names;
      const std::string path = "A:\\" + (dir.empty() ? "" : dir[0] + "\\") + e.name;
      EXPECT_EQ(m.find_first(path, 0x37, dta), Error::none) << path;
    }
    EXPECT_EQ(names, dir.empty() ? 28u + 1 : 2u);
  }
  for (const char* gone : {"A:\\F1.TXT", "A:\\F0.TXT", "A:\\F299.TXT", "A:\\F10.TXT", "A:\\N10.TXT", "A:\\GONE"}) {
    EXPECT_EQ(m.find_first(gone, 0x37, dta), Error::no_more_files) << gone;
  }
  EXPECT_LE(w.session->directories_read - reads, 2u);  // each directory once
}

TEST(HostSearch, AnUnfinishedSearchHoldsNothingOpenAndEndsWhenItsDirectoryGoes) {
  Wide w(500, 0);
  HostDrive& d = *w.drive;
  const int fds = open_fds();
  auto s = d.search({}, SearchSpec{"*.*", 0x27, 0});
  ASSERT_TRUE(s.ok());
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(s.value->next()) << i;
  EXPECT_EQ(open_fds(), fds);
  // The drive's directory replaced by another: the search stops, it does
  // not go on in the new one.
  const std::string moved = w.tmp.path() + ".old";
  ASSERT_EQ(rename(w.tmp.path().c_str(), moved.c_str()), 0);
  ASSERT_EQ(mkdir(w.tmp.path().c_str(), 0755), 0);
  put(w.tmp / "NEW.TXT", "n");
  int more = 0;
  while (s.value->next()) ++more;
  EXPECT_LT(more, 64);
  std::error_code ec;
  std::filesystem::remove_all(moved, ec);
}

// A tree for scans: plain directories three deep, a long name, hidden and
// system directories (stored bits and a dot name) with directories inside,
// a mode-555 directory, links to a directory inside the drive, out of it and
// to an ancestor, and a directory with more subdirectories than a scan
// keeps open at once.
struct ScanTree {
  TempDir outside{"/dev/shm"};
  TempDir tmp{"/dev/shm"};

  explicit ScanTree(bool links = true) {
    const std::string& r = tmp.path();
    for (const char* d : {"A", "A/B", "A/B/C", "A/B/C/D", "A/Long Directory Name", "A/Long Directory Name/IN",
                          "HID", "HID/IN", ".dot", ".dot/IN", "SYS", "SYS/IN", "RO", "RO/IN", "WIDE"}) {
      mkdir((r + "/" + d).c_str(), 0755);
    }
    put(r + "/A/B/FILE.TXT", "x");
    setxattr((r + "/HID").c_str(), "user.DOSATTRIB", "0x12", 4, 0);
    setxattr((r + "/SYS").c_str(), "user.DOSATTRIB", "0x14", 4, 0);
    chmod((r + "/RO").c_str(), 0555);
    for (int i = 0; i < 100; ++i) {
      const std::string d = r + "/WIDE/D" + std::to_string(i);
      mkdir(d.c_str(), 0755);
      mkdir((d + "/X").c_str(), 0755);
    }
    mkdir((outside / "SECRET").c_str(), 0755);
    if (links) {
      symlink("A/B", (r + "/TOB").c_str());
      symlink(outside.path().c_str(), (r + "/OUT").c_str());
      symlink("../..", (r + "/A/B/UP").c_str());
    }
  }
  ~ScanTree() { chmod((tmp / "RO").c_str(), 0755); }

  // Drive A: of a machine over the tree, on a session of its own.
  struct Run {
    std::shared_ptr<HostSession> session = std::make_shared<HostSession>();
    kx::platform::sim::SimMachine m;
    explicit Run(const std::string& root) {
      m.mount(0, std::make_unique<HostDrive>(root, false, session));
      m.set_default_drive(0);
    }
    // Depth first through what a search for directories returns, as the
    // tree's scan goes: a line for every entry found, "." and ".." too.
    void scan(const std::string& dir, std::vector<std::string>& out, int depth = 0) {
      kx::dos::FindBuffer dta;
      std::vector<std::string> subdirs;
      for (Error e = m.find_first(dir + "\\*.*", 0x10, dta, 0x10); e == Error::none; e = m.find_next(dta)) {
        char buf[96];
        std::snprintf(buf, sizeof buf, " a=%02X t=%04X d=%04X", dta.attr(), dta.time(), dta.date());
        out.push_back(dir + "\\" + dta.name() + buf);
        if (dta.name() != "." && dta.name() != "..") subdirs.push_back(dta.name());
      }
      ASSERT_LT(depth, 12) << dir;
      for (const std::string& s : subdirs) scan(dir + "\\" + s, out, depth + 1);
    }
  };
};

TEST(HostScan, FindsWhatItFindsWithoutAScanAndKeepsNothingOpenAfter) {
  ScanTree t;
  ScanTree::Run plain(t.tmp.path()), scanned(t.tmp.path());
  std::vector<std::string> want, got;
  plain.scan("A:", want);
  const int fds = open_fds();
  scanned.m.begin_scan(0);
  scanned.scan("A:", got);
  // What it keeps open meanwhile is bounded, however wide the directories.
  EXPECT_LE(open_fds(), fds + 64 + 8);
  scanned.m.end_scan(0);
  EXPECT_EQ(open_fds(), fds);
  EXPECT_EQ(got, want);

  // What the drive shows: a mode-555 directory and the link inside, not
  // the hidden and system ones; the link to an ancestor lists empty; the
  // link out of the drive is no directory, and nothing of outside shows.
  auto has = [&](const std::string& line) {
    return std::any_of(got.begin(), got.end(), [&](const std::string& g) { return g.rfind(line + " ", 0) == 0; });
  };
  EXPECT_TRUE(has("A:\\RO\\IN"));
  EXPECT_TRUE(has("A:\\TOB\\C\\D"));
  EXPECT_TRUE(has("A:\\WIDE\\D99\\X"));
  EXPECT_TRUE(has("A:\\A\\B\\UP"));
  EXPECT_FALSE(has("A:\\A\\B\\UP\\A"));
  for (const char* gone : {"A:\\HID", "A:\\SYS", "A:\\OUT"}) EXPECT_FALSE(has(gone)) << gone;
  for (const std::string& g : got) EXPECT_EQ(g.find("SECRET"), std::string::npos) << g;
}

TEST(HostScan, FindsEverythingWhenDescriptorsRunShort) {
  // What the scan keeps open for later listings gives way to what the
  // listing at hand opens (a link's target here).
  ScanTree t;
  ScanTree::Run plain(t.tmp.path()), scanned(t.tmp.path());
  std::vector<std::string> want, got;
  plain.scan("A:", want);
  struct rlimit was;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
  struct rlimit low = was;
  low.rlim_cur = static_cast<rlim_t>(open_fds() + 2);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  scanned.m.begin_scan(0);
  scanned.scan("A:", got);
  scanned.m.end_scan(0);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0);
  EXPECT_EQ(got, want);
}

TEST(HostScan, OpensTheRootOnceAndGoesByTheNamesItRead) {
  ScanTree t(false);
  ScanTree::Run plain(t.tmp.path()), scanned(t.tmp.path());
  std::vector<std::string> want, got;
  plain.scan("A:", want);
  const HostSession& s = *scanned.session;
  scanned.m.begin_scan(0);
  scanned.scan("A:", got);
  scanned.m.end_scan(0);
  EXPECT_EQ(got, want);
  // 10 + 100 x 2 directories, the hidden ones not entered: each read once,
  // the root opened once, no directory on the way checked again.
  EXPECT_EQ(s.directories_read, 210u);
  EXPECT_EQ(s.root_opens, 1u);
  EXPECT_EQ(s.path_checks, 0u);
  // Without a scan, every listing opens the root and checks its way there.
  EXPECT_GT(plain.session->root_opens, 200u);
  EXPECT_GT(plain.session->path_checks, 200u);
}

TEST(HostScan, ChangesDuringTheScanAreFollowedAndNoNameLeadsOut) {
  ScanTree t(false);
  ScanTree::Run run(t.tmp.path());
  auto& m = run.m;
  const std::string& r = t.tmp.path();
  kx::dos::FindBuffer dta;
  auto names = [&](const std::string& dir) {
    std::vector<std::string> out;
    for (Error e = m.find_first(dir + "\\*.*", 0x10, dta, 0x10); e == Error::none; e = m.find_next(dta)) {
      if (dta.name() != "." && dta.name() != "..") out.push_back(dta.name());
    }
    return out;
  };
  m.begin_scan(0);
  const std::vector<std::string> first = names("A:\\A");
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(first[0], "B");
  const std::string alias = "A:\\A\\" + first[1];  // of the long name
  // Renamed, made and replaced by a link out of the drive after the scan
  // listed their directory.
  ASSERT_EQ(rename((r + "/A/B").c_str(), (r + "/A/Z").c_str()), 0);
  ASSERT_EQ(mkdir((r + "/A/NEW").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((r + "/A/NEW/IN").c_str(), 0755), 0);
  ASSERT_EQ(rename((r + "/A/Long Directory Name").c_str(), (r + "/OLD").c_str()), 0);
  ASSERT_EQ(symlink(t.outside.path().c_str(), (r + "/A/Long Directory Name").c_str()), 0);
  EXPECT_EQ(names("A:\\A\\Z"), (std::vector<std::string>{"C"}));
  EXPECT_EQ(names("A:\\A\\NEW"), (std::vector<std::string>{"IN"}));
  // Under the names the scan read, a listing shows the directory that was
  // there when the scan described it, or nothing; never the link's target.
  for (const std::string& n : names("A:\\A\\B")) EXPECT_EQ(n, "C");
  for (const std::string& n : names(alias)) EXPECT_EQ(n, "IN");
  m.end_scan(0);
  EXPECT_TRUE(names(alias).empty());
  EXPECT_EQ(m.find_first(alias + "\\SECRET\\*.*", 0x10, dta, 0x10), Error::path_not_found);
}

}  // namespace
