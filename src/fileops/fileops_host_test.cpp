// The file operations on real host directories: host drives (each a
// temporary directory) mounted into the simulated machine, whose keys and
// screen drive the program as in the other tests.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "fileops/fileops_test_fixture.h"
#include "platform/host/fs/host_drive.h"
#include "platform/host/fs/host_test_util.h"

namespace kx::fileops {
namespace {

using platform::host::fs::HostDrive;
using platform::host::fs::HostSession;
using platform::host::fs::test::exists;
using platform::host::fs::test::put;
using platform::host::fs::test::ScopedMount;
using platform::host::fs::test::slurp;
using platform::host::fs::test::TempDir;
using testing::OpsRun;

struct HostRun {
  TempDir a{"/tmp"}, b{"/tmp"};
  std::shared_ptr<HostSession> session = std::make_shared<HostSession>();
  OpsRun r;

  HostRun() {
    std::filesystem::create_directories(a / "SRC");
    std::filesystem::create_directories(b / "DEST");
  }
  void mount_drives(const std::string& b_root = "") {
    r.m.mount(0, std::make_unique<HostDrive>(a.path(), false, session));
    r.m.mount(1, std::make_unique<HostDrive>(b_root.empty() ? b.path() : b_root, false, session));
    r.m.set_default_drive(0);
  }
};

std::vector<std::string> host_names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

void set_mtime(const std::string& path, int year, int mon, int day, int h, int m, int s) {
  const time_t t = kx::platform::host::fs::test::local_time(year, mon, day, h, m, s);
  utimbuf u{t, t};
  ASSERT_EQ(utime(path.c_str(), &u), 0);
}

std::tm mtime_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  std::tm tm{};
  localtime_r(&st.st_mtime, &tm);
  return tm;
}

// Into the file screen of SRC (tree line 1 of A) and copy-mark mode.
OpsRun& enter_marking(OpsRun& r) { return r.down().ret().letter('C'); }
OpsRun& pick(OpsRun& r, char drive, int lines, int choice) {
  r.letter('G').letter(drive).down(lines).ret();
  if (choice == 1) r.right();
  return r.ret();
}

TEST(FileopsHost, CopyInMarkOrderWithTimeAndReadOnlyCarried) {
  HostRun h;
  put(h.a / "SRC/ONE.TXT", "one");
  put(h.a / "SRC/TWO.TXT", "two two");
  set_mtime(h.a / "SRC/TWO.TXT", 1999, 12, 31, 23, 58, 10);
  chmod((h.a / "SRC/TWO.TXT").c_str(), 0444);
  h.mount_drives();
  // List order is the host byte order: ONE.TXT, TWO.TXT. TWO first.
  enter_marking(h.r).down().ret().up().ret();
  pick(h.r, 'B', 1, 0).any();
  h.r.run();
  EXPECT_EQ(h.r.all_messages(), "");
  EXPECT_EQ(slurp(h.b / "DEST/ONE.TXT"), "one");
  EXPECT_EQ(slurp(h.b / "DEST/TWO.TXT"), "two two");
  const std::tm t = mtime_of(h.b / "DEST/TWO.TXT");
  EXPECT_EQ(t.tm_year + 1900, 1999);
  EXPECT_EQ(t.tm_hour, 23);
  EXPECT_EQ(t.tm_min, 58);
  EXPECT_EQ(t.tm_sec, 10);
  struct stat st {};
  ASSERT_EQ(stat((h.b / "DEST/TWO.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IWUSR, 0u);
  EXPECT_EQ(slurp(h.a / "SRC/TWO.TXT"), "two two");
}

TEST(FileopsHost, MoveBetweenHostDrivesKeepsLongName) {
  HostRun h;
  put(h.a / "SRC/Quarterly Report 2024.txt", "numbers");
  h.mount_drives();
  enter_marking(h.r).ret();
  pick(h.r, 'B', 1, 1).any();
  h.r.run();
  EXPECT_EQ(h.r.all_messages(), "");
  EXPECT_EQ(host_names(h.b / "DEST"), std::vector<std::string>{"Quarterly Report 2024.txt"});
  EXPECT_EQ(slurp(h.b / "DEST/Quarterly Report 2024.txt"), "numbers");
  EXPECT_FALSE(exists(h.a / "SRC/Quarterly Report 2024.txt"));
}

TEST(FileopsHost, CopyOntoItselfAndOverwrite) {
  HostRun h;
  put(h.a / "SRC/SAME.TXT", "keep me");
  put(h.b / "DEST/SAME.TXT", "older and longer content");
  h.mount_drives();
  enter_marking(h.r).ret();
  pick(h.r, 'A', 1, 0).any().any();  // onto itself
  h.r.ret();
  pick(h.r, 'B', 1, 0).any();        // overwrite
  h.r.run();
  EXPECT_EQ(h.r.count_shown("同じファイルはコピーできません."), 1) << h.r.all_messages();
  EXPECT_EQ(slurp(h.a / "SRC/SAME.TXT"), "keep me");
  EXPECT_EQ(slurp(h.b / "DEST/SAME.TXT"), "keep me");
}

TEST(FileopsHost, FullTmpfsInterruptsCopyLeavingNoPartialFile) {
  HostRun h;
  TempDir mnt("/tmp");
  ScopedMount m;
  if (!m.mount("tmpfs", mnt.path(), "tmpfs", 0, "size=256k")) {
    GTEST_SKIP() << "cannot mount a tmpfs to fill: " << std::strerror(errno);
  }
  std::filesystem::create_directories(mnt / "DEST");
  std::string big(1 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  put(h.a / "SRC/BIG.DAT", big);
  h.mount_drives(mnt.path());
  enter_marking(h.r).ret();
  pick(h.r, 'B', 1, 1).any().any();  // a move: its source must stay
  h.r.run();
  EXPECT_EQ(h.r.count_shown("ディスクがいっぱいです."), 1) << h.r.all_messages();
  EXPECT_FALSE(exists(mnt / "DEST/BIG.DAT"));
  EXPECT_EQ(slurp(h.a / "SRC/BIG.DAT"), big);
}

TEST(FileopsHost, DeleteMarkedAndDirectoryWithFiles) {
  HostRun h;
  put(h.a / "SRC/A.TXT", "a");
  put(h.a / "SRC/B.TXT", "b");
  put(h.a / "SRC/C.TXT", "c");
  std::filesystem::create_directories(h.a / "JUNK");
  put(h.a / "JUNK/X.TXT", "x");
  put(h.a / "JUNK/Long file.txt", "y");
  h.mount_drives();
  // Tree lines in host byte order: 1 JUNK, 2 SRC.
  h.r.down(2).ret().letter('D').down().ret().letter('G').esc().esc();  // B.TXT, back to the tree
  h.r.up().letter('D').ret().ret().ret();                              // JUNK and its files
  h.r.run();
  EXPECT_EQ(host_names(h.a / "SRC"), (std::vector<std::string>{"A.TXT", "C.TXT"}));
  EXPECT_FALSE(exists(h.a / "JUNK"));
  EXPECT_EQ(h.r.all_messages(), "");
}

TEST(FileopsHost, RenameAndMakeDirectory) {
  HostRun h;
  put(h.a / "SRC/README.TXT", "r");
  h.mount_drives();
  h.r.down().ret().letter('R').text("*.BAK").ret().esc();
  h.r.letter('M').text("NEWDIR").ret();
  h.r.letter('R').text("OLDSRC").ret();
  h.r.run();
  EXPECT_EQ(h.r.all_messages(), "");
  EXPECT_EQ(slurp(h.a / "OLDSRC/README.BAK"), "r");
  EXPECT_TRUE(exists(h.a / "OLDSRC/NEWDIR"));
}

// A template that keeps the name part keeps the host's long base name, not
// the alias's characters; the extension follows the old one's case.
TEST(FileopsHost, RenameTemplateKeepsTheHostBaseName) {
  struct Case {
    const char* host;
    const char* tmpl;
    const char* want;
  };
  const Case cases[] = {
      {"\xF0\x9F\x98\x80.txt", "*.md", "\xF0\x9F\x98\x80.md"},  // 😀.txt
      {"README.Debian.gz", "*.BZ2", "README.Debian.bz2"},
      {"\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.TXT", "*.DOC", "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.DOC"},  // テスト.TXT
      {"Makefile", "*.bak", "Makefile.BAK"},  // no extension of its own: as typed
      {"notes.txt", "NEW*.*", "NEWES.TXT"},  // the name part is not kept: the DOS expansion
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    HostRun h;
    put(h.a / (std::string("SRC/") + c.host), "r");
    h.mount_drives();
    h.r.down().ret().letter('R').text(c.tmpl).ret();
    h.r.run();
    EXPECT_EQ(h.r.all_messages(), "");
    EXPECT_EQ(host_names(h.a / "SRC"), std::vector<std::string>{c.want});
    EXPECT_EQ(slurp(h.a / (std::string("SRC/") + c.want)), "r");
  }
}

TEST(FileopsHost, RenamedLongNameShowsItsOwnAliasAndADirectoryKeepsItsBaseToo) {
  {
    HostRun h;
    put(h.a / "SRC/\xF0\x9F\x98\x80.txt", "r");
    h.mount_drives();
    h.r.down().ret().letter('R').text("*.MD").ret();
    h.r.run();
    EXPECT_EQ(h.r.all_messages(), "");
    ASSERT_TRUE(exists(h.a / "SRC/\xF0\x9F\x98\x80.md"));
    // The list shows the alias a fresh listing gives the new host name.
    auto* d = dynamic_cast<HostDrive*>(h.r.m.drive(0));
    ASSERT_NE(d, nullptr);
    const std::vector<dos::DirEntry> listed = d->list({"SRC"}).value;
    ASSERT_EQ(listed.size(), 3u);
    const std::string alias = listed[2].name;
    EXPECT_NE(alias.find("~"), std::string::npos) << alias;
    EXPECT_EQ(alias.substr(alias.size() - 3), ".MD");
    const std::string base = alias.substr(0, alias.find('.'));
    EXPECT_NE(h.r.row(5).find(base), std::string::npos) << h.r.row(5);
  }
  {
    HostRun h;
    std::filesystem::create_directories(h.a / "Long Directory.d");
    h.mount_drives();
    // The tree: root, "Long Directory.d", SRC in host byte order.
    h.r.down().letter('R').text("*.OLD").ret();
    h.r.run();
    EXPECT_EQ(h.r.all_messages(), "");
    EXPECT_EQ(host_names(h.a.path()), (std::vector<std::string>{"KXINFO.DAT", "Long Directory.old", "SRC"}));
  }
}

TEST(FileopsHost, DirectoryCopyWithSubdirectoriesKeepsLongNames) {
  HostRun h;
  std::filesystem::create_directories(h.a / "SRC/Sub Folder");
  put(h.a / "SRC/TOP.TXT", "top");
  put(h.a / "SRC/Sub Folder/Inner Notes.md", "inner");
  h.mount_drives();
  h.r.down().letter('C').letter('B').down().ret();
  h.r.key(platform::sim::K(platform::sim::key::bs, 0x08)).key(platform::sim::K(platform::sim::key::bs, 0x08)).text("U").ret().any();
  h.r.run();
  EXPECT_EQ(h.r.all_messages(), "");
  EXPECT_EQ(slurp(h.b / "DEST/TOP.TXT"), "top");
  EXPECT_EQ(slurp(h.b / "DEST/Sub Folder/Inner Notes.md"), "inner");
}

TEST(FileopsHost, AttributeEditorSetsTimeAndReadOnly) {
  HostRun h;
  put(h.a / "SRC/F.TXT", "f");
  h.mount_drives();
  // Date 01-02-03, time 04:05:06, read-only ON.
  h.r.down().ret().letter('A').text("010203").ret().text("040506").ret().left().letter('G');
  h.r.run();
  EXPECT_EQ(h.r.all_messages(), "");
  const std::tm t = mtime_of(h.a / "SRC/F.TXT");
  EXPECT_EQ(t.tm_year + 1900, 2001);
  EXPECT_EQ(t.tm_mon + 1, 2);
  EXPECT_EQ(t.tm_mday, 3);
  EXPECT_EQ(t.tm_hour, 4);
  EXPECT_EQ(t.tm_sec, 6);
  struct stat st {};
  ASSERT_EQ(stat((h.a / "SRC/F.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IWUSR, 0u);
}

TEST(FileopsHost, CopyOntoItselfThroughAnotherDriveLetterKeepsSource) {
  HostRun h;
  put(h.a / "SRC/SAME.TXT", "keep me");
  h.mount_drives(h.a.path());
  enter_marking(h.r).ret();
  pick(h.r, 'B', 1, 1).any().any();  // a move onto itself through B:
  h.r.run();
  // The deny-all open of the source keeps the create from truncating it.
  EXPECT_EQ(h.r.count_shown("ファイルを作成できません."), 1) << h.r.all_messages();
  EXPECT_EQ(slurp(h.a / "SRC/SAME.TXT"), "keep me");
}

// A host drive on which another program acts just before kx's first read
// of a file.
class MeddledDrive : public HostDrive {
 public:
  using HostDrive::HostDrive;
  std::function<void()> on_first_read;
  platform::Result<uint32_t> read(platform::FileId id, std::span<uint8_t> out) override {
    if (on_first_read) {
      std::function<void()> act = std::move(on_first_read);
      on_first_read = nullptr;
      act();
    }
    return HostDrive::read(id, out);
  }
};

TEST(FileopsHost, AMoveDeletesOnlyTheWholeFileItRead) {
  const std::string big(200'000, 'b');
  struct Case {
    const char* what;
    int choice;  // 0 copy, 1 move
    std::function<void(const std::string& src_dir)> meddle;
    std::string source_after;
  };
  const Case cases[] = {
      {"replaced under its name", 1,
       [](const std::string& d) { ASSERT_EQ(::rename((d + "/../NEW.TXT").c_str(), (d + "/BIG.BIN").c_str()), 0); },
       "new"},
      {"cut short while moved", 1,
       [](const std::string& d) { ASSERT_EQ(::truncate((d + "/BIG.BIN").c_str(), 1000), 0); }, big.substr(0, 1000)},
      {"cut short while copied", 0,
       [](const std::string& d) { ASSERT_EQ(::truncate((d + "/BIG.BIN").c_str(), 1000), 0); }, big.substr(0, 1000)},
  };
  for (const Case& c : cases) {
    HostRun h;
    put(h.a / "SRC/BIG.BIN", big);
    put(h.a / "NEW.TXT", "new");
    auto drive = std::make_unique<MeddledDrive>(h.a.path(), false, h.session);
    const std::string src_dir = h.a / "SRC";
    drive->on_first_read = [&] { c.meddle(src_dir); };
    h.r.m.mount(0, std::move(drive));
    h.r.m.mount(1, std::make_unique<HostDrive>(h.b.path(), false, h.session));
    h.r.m.set_default_drive(0);
    enter_marking(h.r).ret();
    pick(h.r, 'B', 1, c.choice).any().any();
    h.r.run();
    EXPECT_EQ(h.r.count_shown("ファイル読み込み中にエラーが発生しました."), 1) << c.what << "\n" << h.r.all_messages();
    EXPECT_EQ(slurp(h.a / "SRC/BIG.BIN"), c.source_after) << c.what;
  }
}

// Root ignores the host permission bits; the read-only attribute still
// refuses the create over a destination and the delete of a moved source.
TEST(FileopsHost, ReadOnlyDestinationAndReadOnlyMoveSource) {
  HostRun h;
  put(h.a / "SRC/RO.TXT", "new");
  put(h.a / "SRC/SRC.TXT", "source");
  chmod((h.a / "SRC/SRC.TXT").c_str(), 0444);
  put(h.b / "DEST/RO.TXT", "old data");
  chmod((h.b / "DEST/RO.TXT").c_str(), 0444);
  h.mount_drives();
  enter_marking(h.r).ret();
  pick(h.r, 'B', 1, 0).any().any();  // copy of RO.TXT over the read-only one
  h.r.esc().letter('C').down().ret();  // marking afresh: SRC.TXT alone
  pick(h.r, 'B', 1, 1).any().any();    // move of the read-only SRC.TXT
  h.r.run();
  EXPECT_EQ(h.r.count_shown("ファイルを作成できません."), 1) << h.r.all_messages();
  EXPECT_EQ(h.r.count_shown("リードオンリーファイルです."), 1) << h.r.all_messages();
  EXPECT_EQ(slurp(h.b / "DEST/RO.TXT"), "old data");
  EXPECT_EQ(slurp(h.a / "SRC/SRC.TXT"), "source");
  EXPECT_EQ(slurp(h.b / "DEST/SRC.TXT"), "source");
}

// A sparse file is copied as holes: 1 GiB with a few bytes in its middle
// takes a few blocks at the destination, and reads back the same.
TEST(FileopsHost, SparseFileStaysSparse) {
  HostRun h;
  const std::string src = h.a / "SRC/DISK.IMG";
  {
    const int fd = ::open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{1} << 30), 0);
    ASSERT_EQ(pwrite(fd, "middle", 6, off_t{512} << 20), 6);
    ::close(fd);
  }
  h.mount_drives();
  enter_marking(h.r).ret();
  pick(h.r, 'B', 1, 0).any();
  h.r.run();
  EXPECT_EQ(h.r.all_messages(), "");
  struct stat st {};
  ASSERT_EQ(stat((h.b / "DEST/DISK.IMG").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, off_t{1} << 30);
  EXPECT_LE(st.st_blocks * 512, 1 << 20);
  EXPECT_EQ(std::system(("cmp -s " + src + " " + (h.b / "DEST/DISK.IMG")).c_str()), 0);
}

// A host drive on which the flush of the second file written in a batch
// fails, as after a write-back error of the medium.
class LosingDrive : public HostDrive {
 public:
  using HostDrive::HostDrive;
  platform::Status close(platform::FileId id, bool verify) override {
    if (verify) closed.push_back(id);
    return HostDrive::close(id, verify);
  }
  std::vector<platform::FileId> flush_batch() override {
    std::vector<platform::FileId> lost = HostDrive::flush_batch();
    if (closed.size() >= 2 && !reported) {
      lost.push_back(closed[1]);
      reported = true;
    }
    return lost;
  }
  std::vector<platform::FileId> closed;
  bool reported = false;
};

// A move deletes a source only once its copy is durable: the file whose
// flush failed is named in the progress list with the write error, its
// source stays, and so do those after it; those before it are moved.
TEST(FileopsHost, AFailedFlushKeepsTheMovedSourceAndNamesItsFile) {
  HostRun h;
  for (const char* n : {"A1.TXT", "A2.TXT", "A3.TXT"}) put(h.a / ("SRC/" + std::string(n)), n);
  h.r.m.mount(0, std::make_unique<HostDrive>(h.a.path(), false, h.session));
  h.r.m.mount(1, std::make_unique<LosingDrive>(h.b.path(), false, h.session));
  h.r.m.set_default_drive(0);
  enter_marking(h.r).ret().ret().ret();  // RET marks and moves on
  pick(h.r, 'B', 1, 1).any();  // the keys end at the key wait
  h.r.run();
  EXPECT_EQ(h.r.count_shown("ファイル書き込み中にエラーが発生しました."), 1) << h.r.all_messages();
  EXPECT_FALSE(exists(h.a / "SRC/A1.TXT"));
  EXPECT_EQ(slurp(h.a / "SRC/A2.TXT"), "A2.TXT");
  EXPECT_EQ(slurp(h.a / "SRC/A3.TXT"), "A3.TXT");
  EXPECT_NE(h.r.row(7).find("移動しました."), std::string::npos) << h.r.row(7);
  EXPECT_EQ(h.r.row(8).find("移動しました."), std::string::npos) << h.r.row(8);
  EXPECT_NE(h.r.row(10).find("A2"), std::string::npos) << "the lost file's line again: " << h.r.row(10);
}

// Many files moved: the sources go a batch at a time, each line says so,
// and nothing is left behind at either end.
TEST(FileopsHost, MoveOfManyFilesInBatches) {
  HostRun h;
  constexpr int kFiles = 70;
  for (int i = 0; i < kFiles; ++i) put(h.a / ("SRC/F" + std::to_string(100 + i) + ".TXT"), std::to_string(i));
  h.mount_drives();
  enter_marking(h.r);
  for (int i = 0; i < kFiles; ++i) h.r.ret();
  pick(h.r, 'B', 1, 1);  // the keys end at the key wait
  h.r.run();
  EXPECT_EQ(h.r.all_messages(), "");
  EXPECT_TRUE(host_names(h.a / "SRC").empty());
  ASSERT_EQ(host_names(h.b / "DEST").size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(slurp(h.b / "DEST/F169.TXT"), "69");
  for (int row = 7; row <= 16; ++row) EXPECT_NE(h.r.row(row).find("移動しました."), std::string::npos) << h.r.row(row);
}

}  // namespace
}  // namespace kx::fileops
