// Network drives in a real terminal against a real Samba server: the
// assign list of the utility menu connects a share of an smbd on loopback
// (wrong password, unknown share, nothing listening, then the right
// password), the share becomes a LAN drive, a directory is made on it, and
// the server stopped under it brings the critical-error popup, whose retry
// goes on once the server is back; DEL cancels, but not the drive shown.
// Files copied onto and off the share through the copy screen, renamed and
// deleted on it, are checked in the server's own directory; copies cut off
// by the server going away go on after 再試行 and lose nothing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/fs/host_test_util.h"
#include "testing/smbd_server.h"
#include "testing/screen_texts.h"
#include "testing/tmux_driver.h"

namespace {

namespace fs = std::filesystem;
using kx::platform::host::fs::test::local_time;
using Tmux = kx::testutil::KxTmux;
using kx::testutil::read_text;
using kx::testutil::shell_quote;
using kx::testutil::TempDir;
using kx::testutil::write_text;

// Types a line of text into the pane literally.
void type(Tmux& t, const std::string& text) { t.keys("-l " + shell_quote(text)); }

using kx::testutil::kPickDest;
using kx::testutil::kPickOp;
using kx::testutil::kAnyKey;
using kx::testutil::kNotReady;

// From the tree screen: U, CTRL+L; the list is open with its bar on PRN.
void open_assign_list(Tmux& t) {
  t.keys("u");
  ASSERT_TRUE(t.wait_for("F : フロッピー")) << t.last();
  t.keys("C-l");
  ASSERT_TRUE(t.wait_for("ネットワーク　アサインリスト")) << t.last();
  ASSERT_TRUE(t.wait_for("PRN")) << t.last();
}

// INS, the line, RET in the open list; waits for expect on the screen.
void enter_assignment(Tmux& t, const std::string& line, const std::string& expect) {
  t.keys("IC");
  type(t, line);
  t.keys("Enter");
  ASSERT_TRUE(t.wait_for(expect)) << t.last();
}

// From the tree screen: the share assigned to B: with the right password,
// and back on the tree screen.
void assign_b(Tmux& t, const kx::testutil::SmbdServer& server, const std::string& share) {
  ASSERT_NO_FATAL_FAILURE(open_assign_list(t));
  t.keys("Down");
  ASSERT_NO_FATAL_FAILURE(enter_assignment(t, server.unc(share) + " " + server.password(), server.unc(share)));
  t.keys("Escape");
  ASSERT_TRUE(t.wait_gone("アサインリスト")) << t.last();
}

// From the tree screen: drive B: by the drive window, its root's files.
void enter_share_root(Tmux& t) {
  t.keys("l");
  ASSERT_TRUE(t.wait_for("B:  LAN  DRIVE")) << t.last();
  t.keys("b");
  ASSERT_TRUE(t.wait_for("path = B:\\")) << t.last();
  t.keys("Enter");
  ASSERT_TRUE(t.wait_for("Name     Ext     Size    Date      Time    Attr")) << t.last();
}

// In the file screen: C and RET, marking the file under the cursor.
void mark_first(Tmux& t, const std::string& shown) {
  t.keys("c");
  ASSERT_TRUE(t.wait_for("G:")) << t.last();
  t.keys("Enter");
  ASSERT_TRUE(t.wait_for("    1 " + shown)) << t.last();
}

// In the marking loop: G, the drive, the destination by the keys of pick
// (none: the root) and RET, with the server stopped just before the RET
// when asked; then copy.
void start_copy(Tmux& t, const std::string& drive, const std::string& pick,
                kx::testutil::SmbdServer* stop_before_pick = nullptr) {
  t.keys("g");
  ASSERT_TRUE(t.wait_for("ドライブ選択")) << t.last();
  t.keys(drive);
  ASSERT_TRUE(t.wait_for(kPickDest)) << t.last();
  if (!pick.empty()) {
    const std::string before = t.styled();
    t.keys(pick);
    ASSERT_TRUE(t.wait_styled_change(before)) << t.last();
  }
  if (stop_before_pick) stop_before_pick->stop();
  t.keys("Enter");
  ASSERT_TRUE(t.wait_for(kPickOp)) << t.last();
  t.keys("Enter");
}
// SPACE at the key prompt after a copy.
void close_key_prompt(Tmux& t) {
  t.keys("Space");
  ASSERT_TRUE(t.wait_gone(kAnyKey)) << t.last();
}
// A whole copy of the marked files, to its key prompt and past it.
void copy_marked(Tmux& t, const std::string& drive, const std::string& pick = "") {
  ASSERT_NO_FATAL_FAILURE(start_copy(t, drive, pick));
  ASSERT_TRUE(t.wait_for(kAnyKey)) << t.last();
  ASSERT_NO_FATAL_FAILURE(close_key_prompt(t));
}

// From the marking loop of a file screen: back to the tree, the root of B:
// and its files marked by a mask; shown is how the first one is listed.
void mark_on_share_root(Tmux& t, const std::string& mask, const std::string& shown) {
  t.keys("Escape");
  ASSERT_TRUE(t.wait_for("C:copy  D:delete  R:rename")) << t.last();
  t.keys("Escape");
  ASSERT_TRUE(t.wait_for("RET:file mode")) << t.last();
  ASSERT_NO_FATAL_FAILURE(enter_share_root(t));
  ASSERT_TRUE(t.wait_for(shown)) << t.last();
  t.keys("c");
  ASSERT_TRUE(t.wait_for("G:")) << t.last();
  t.keys("'*'");
  ASSERT_TRUE(t.wait_for("ESC:中止")) << t.last();
  t.keys("BSpace BSpace BSpace");
  type(t, mask);
  t.keys("Enter");
  ASSERT_TRUE(t.wait_for("    1 " + shown)) << t.last();
}

// The DOS attribute bits of a file as Samba keeps them in user.DOSATTRIB:
// an old hex text ("0x21") alone, or the hex text (often empty) followed by
// the NDR structure of versions 3 to 5 that Samba 4 writes: version and
// level (16 bits, each 4-aligned), valid flags, then the attribute word.
std::optional<uint32_t> dos_attributes(const fs::path& p) {
  uint8_t b[256];
  const ssize_t n = getxattr(p.c_str(), "user.DOSATTRIB", b, sizeof b);
  if (n <= 0) return std::nullopt;
  const auto size = static_cast<std::size_t>(n);
  const std::size_t nul = std::find(b, b + size, uint8_t{0}) - b;
  if (nul + 1 >= size) return static_cast<uint32_t>(std::strtoul(std::string(b, b + nul).c_str(), nullptr, 16));
  auto align = [](std::size_t at, std::size_t to) { return (at + to - 1) / to * to; };
  const std::size_t version_at = align(nul + 1, 2);
  const std::size_t attrib_at = align(align(version_at + 2, 4) + 2, 4) + 4;
  if (attrib_at + 4 > size) return std::nullopt;
  const unsigned version = b[version_at] | b[version_at + 1] << 8;
  if (version < 3 || version > 5) return std::nullopt;
  return static_cast<uint32_t>(b[attrib_at] | b[attrib_at + 1] << 8 | b[attrib_at + 2] << 16 |
                               static_cast<uint32_t>(b[attrib_at + 3]) << 24);
}

void set_mtime(const fs::path& p, std::time_t t) {
  struct timespec ts[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, 0), 0) << p;
}
std::time_t mtime_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// smbclient's answer to one command on a share of the server, with the
// test user's credentials from a file; false when it failed.
bool smbclient(const kx::testutil::SmbdServer& server, const std::string& share, const std::string& command) {
  const fs::path auth = server.dir() / "client.auth";
  write_text(auth, "username = " + server.user() + "\npassword = " + server.password() + "\n");
  const std::string cmd = "smbclient -p " + std::to_string(server.port()) + " " + shell_quote("//127.0.0.1/" + share) +
                          " -A " + shell_quote(auth.string()) + " -c " + shell_quote(command) + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

TEST(KxNetworkE2e, AssignBrowseMakeDirectoryAndSurviveAServerRestart) {
  if (!kx::testutil::have_program("tmux")) GTEST_SKIP() << "tmux is not installed";
  kx::testutil::SmbdServer server;
  if (!server.ok()) GTEST_SKIP() << server.reason();
  fs::create_directories(server.share_path("data") / "SHARED");
  std::ofstream(server.share_path("data") / "SHARED" / "NOTE.TXT") << "on the server\n";
  TempDir home("kx-net-e2e");
  fs::create_directories(home.root / "LOCAL");
  Tmux t(home.root, "KX_DRIVES= KX_SMB_USER=" + shell_quote(server.user()));
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.wait_for("RET:file mode")) << t.last();
  // The legend shows the host's name, not " not logon ".
  EXPECT_EQ(t.last().find("not logon"), std::string::npos) << t.last();

  ASSERT_NO_FATAL_FAILURE(open_assign_list(t));
  t.keys("Down");  // B:, the first free letter

  const std::string unc = server.unc("data");
  const std::string port = std::to_string(server.port());
  struct Attempt {
    std::string line, message;
  } attempts[] = {
      {unc + " wrong-password", "パスワードが不正です。"},
      {server.unc("nosuch") + " " + server.password(), "シェア名が不正です。"},
      {"\\\\127.0.0.3:" + port + "\\data " + server.password(), "指定されたサーバが見つかりません。"},
  };
  for (const Attempt& a : attempts) {
    SCOPED_TRACE(a.line);
    ASSERT_NO_FATAL_FAILURE(enter_assignment(t, a.line, a.message));
  }
  ASSERT_NO_FATAL_FAILURE(enter_assignment(t, unc + " " + server.password(), unc));
  EXPECT_TRUE(t.wait_gone("指定されたサーバ")) << t.last();
  // The password is nowhere on the screen.
  EXPECT_EQ(t.screen().find(server.password()), std::string::npos) << t.last();

  // Back on the tree: B: is a LAN drive, and its tree is the share's.
  t.keys("Escape");
  ASSERT_TRUE(t.wait_gone("アサインリスト")) << t.last();
  t.keys("l");
  ASSERT_TRUE(t.wait_for("B:  LAN  DRIVE")) << t.last();
  t.keys("Down");
  t.keys("Enter");
  ASSERT_TRUE(t.wait_for("path = B:\\")) << t.last();
  ASSERT_TRUE(t.wait_for("SHARED")) << t.last();

  // M makes a directory on the share.
  t.keys("m");
  ASSERT_TRUE(t.wait_for("ディレクトリの名前を入力して下さい.")) << t.last();
  type(t, "NEWDIR");
  t.keys("Enter");
  // Done when the prompt is gone and the tree shows the new directory.
  ASSERT_TRUE(t.wait_gone("ディレクトリの名前を入力して下さい.")) << t.last();
  ASSERT_TRUE(t.wait_for("──NEWDIR")) << t.last();
  EXPECT_TRUE(fs::is_directory(server.share_path("data") / "NEWDIR"));

  // The server goes away under the drive: W (scan again) meets the popup.
  server.stop();
  t.keys("w");
  ASSERT_TRUE(t.wait_for(kNotReady)) << t.last();
  ASSERT_TRUE(server.start());
  t.keys("Right");
  t.keys("Enter");
  ASSERT_TRUE(t.wait_gone(kNotReady)) << t.last();
  EXPECT_TRUE(t.wait_for("NEWDIR")) << t.last();
  EXPECT_TRUE(t.wait_for("SHARED")) << t.last();
  EXPECT_TRUE(fs::exists(server.share_path("data") / "SHARED" / "NOTE.TXT"));

  // DEL cannot cancel the drive shown; from A: it can.
  ASSERT_NO_FATAL_FAILURE(open_assign_list(t));
  ASSERT_TRUE(t.wait_for(unc)) << t.last();
  t.keys("Down");
  t.keys("DC");
  ASSERT_TRUE(t.wait_for("カレントドライブは削除出来ません。")) << t.last();
  EXPECT_NE(t.screen().find(unc), std::string::npos);
  t.keys("Escape");
  ASSERT_TRUE(t.wait_gone("アサインリスト")) << t.last();
  t.keys("l");
  ASSERT_TRUE(t.wait_for("A:  SUBST DRIVE")) << t.last();
  t.keys("Up");
  t.keys("Enter");
  ASSERT_TRUE(t.wait_for("LOCAL")) << t.last();
  ASSERT_NO_FATAL_FAILURE(open_assign_list(t));
  ASSERT_TRUE(t.wait_for(unc)) << t.last();
  t.keys("Down");
  t.keys("DC");
  ASSERT_TRUE(t.wait_gone(unc)) << t.last();
}

// Copies onto and off the share through the copy screen keep content, long
// names (through their aliases), time stamps and attributes, as the server
// itself records them; rename and delete on the share change the server's
// directory.
TEST(KxNetworkE2e, CopyOntoAndOffTheShareRenameAndDelete) {
  if (!kx::testutil::have_program("tmux")) GTEST_SKIP() << "tmux is not installed";
  if (!kx::testutil::have_program("smbclient")) GTEST_SKIP() << "smbclient is not installed";
  kx::testutil::SmbdServer server;
  if (!server.ok()) GTEST_SKIP() << server.reason();
  const fs::path share = server.share_path("data");
  const std::string report(3000, 'r');
  const std::string notes = "notes kept on the server\r\n";
  // On even seconds: DOS keeps two-second steps.
  const std::time_t report_time = local_time(2021, 3, 4, 5, 6, 8);
  const std::time_t notes_time = local_time(2020, 1, 2, 3, 4, 6);
  write_text(share / "Server Notes.txt", notes);
  ASSERT_TRUE(smbclient(server, "data", "setmode \"Server Notes.txt\" +h"));
  set_mtime(share / "Server Notes.txt", notes_time);
  fs::create_directories(share / "WORK");
  write_text(share / "WORK" / "OLDNAME.TXT", "rename me\n");

  TempDir home("kx-net-e2e");
  fs::create_directories(home.root / "LOCAL");
  const fs::path local_report = home.root / "LOCAL" / "Quarterly Report.txt";
  write_text(local_report, report);
  set_mtime(local_report, report_time);
  fs::permissions(local_report, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  Tmux t(home.root, "KX_DRIVES= KX_SMB_USER=" + shell_quote(server.user()));
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.wait_for("RET:file mode")) << t.last();
  ASSERT_NO_FATAL_FAILURE(assign_b(t, server, "data"));

  // A:\LOCAL's one file (a long name, read-only) onto the root of B:.
  t.keys("Down");
  ASSERT_TRUE(t.wait_for("path = A:\\LOCAL")) << t.last();
  t.keys("Enter");
  ASSERT_TRUE(t.wait_for("QUAR~")) << t.last();
  ASSERT_NO_FATAL_FAILURE(mark_first(t, "QUAR~"));
  ASSERT_NO_FATAL_FAILURE(copy_marked(t, "b"));
  const fs::path served_report = share / "Quarterly Report.txt";
  ASSERT_EQ(read_text(served_report), report);
  EXPECT_EQ(mtime_of(served_report), report_time);
  const auto report_attr = dos_attributes(served_report);
  ASSERT_TRUE(report_attr.has_value());
  EXPECT_EQ(*report_attr & 0x27u, 0x21u);  // read-only and archive
  EXPECT_EQ(read_text(local_report), report);

  // The server's hidden file with a long name off the share into A:\LOCAL.
  ASSERT_NO_FATAL_FAILURE(mark_on_share_root(t, "S*.*", "SERV~"));
  ASSERT_NO_FATAL_FAILURE(copy_marked(t, "a", "Down"));
  const fs::path local_notes = home.root / "LOCAL" / "Server Notes.txt";
  ASSERT_EQ(read_text(local_notes), notes);
  EXPECT_EQ(mtime_of(local_notes), notes_time);
  const auto notes_attr = dos_attributes(local_notes);
  ASSERT_TRUE(notes_attr.has_value());
  EXPECT_EQ(*notes_attr & 0x27u, 0x22u);  // hidden and archive
  EXPECT_EQ(read_text(share / "Server Notes.txt"), notes);

  // R in B:\WORK renames on the server; D and G delete there.
  t.keys("Escape");
  ASSERT_TRUE(t.wait_for("C:copy  D:delete  R:rename")) << t.last();
  t.keys("Escape");
  ASSERT_TRUE(t.wait_for("RET:file mode")) << t.last();
  t.keys("Down");
  ASSERT_TRUE(t.wait_for("path = B:\\WORK")) << t.last();
  t.keys("Enter");
  ASSERT_TRUE(t.wait_for("OLDNAME .TXT")) << t.last();
  t.keys("r");
  ASSERT_TRUE(t.wait_for("新しい名前を入力して下さい.")) << t.last();
  type(t, "NEWNAME.TXT");
  t.keys("Enter");
  ASSERT_TRUE(t.wait_for("NEWNAME .TXT")) << t.last();
  EXPECT_FALSE(fs::exists(share / "WORK" / "OLDNAME.TXT"));
  EXPECT_EQ(read_text(share / "WORK" / "NEWNAME.TXT"), "rename me\n");
  t.keys("d");
  ASSERT_TRUE(t.wait_for("G:")) << t.last();
  t.keys("Enter");
  ASSERT_TRUE(t.wait_for("    1 NEWNAME")) << t.last();
  t.keys("g");
  ASSERT_TRUE(t.wait_for("該当ファイルがありません.")) << t.last();
  EXPECT_TRUE(fs::is_empty(share / "WORK"));
  EXPECT_EQ(read_text(share / "Quarterly Report.txt"), report);
}


// Bytes that show a shifted, dropped or repeated block.
std::string pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Stops the server once path holds some but not all of size bytes, so that
// the copy into it is cut off in the middle of the file; false when the
// poll never saw the file part-written.
bool stop_mid_copy(kx::testutil::SmbdServer& server, const fs::path& path, std::uintmax_t size) {
  for (long i = 0; i < 5'000'000; ++i) {
    std::error_code ec;
    const std::uintmax_t n = fs::file_size(path, ec);
    if (ec || n == 0) continue;
    if (n >= size) return false;
    server.stop();
    return true;
  }
  return false;
}

// The same for a copy onto a host drive, whose file has no name until it
// is whole: it is found among the open files of the processes, as the
// unnamed file ("#inode (deleted)") of its directory.
bool stop_mid_local_copy(kx::testutil::SmbdServer& server, const fs::path& dir, std::uintmax_t size) {
  const std::string unnamed = dir.string() + "/#";
  // Only kx processes are watched: a walk over every process's descriptors
  // is slow enough on a loaded machine to miss a copy of 8 MB.
  std::vector<fs::path> kx_procs;
  std::error_code ec;
  for (const auto& p : fs::directory_iterator("/proc", ec)) {
    const std::string pid = p.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(p.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "kx") kx_procs.push_back(p.path());
  }
  for (int i = 0; i < 200'000; ++i) {
    for (const fs::path& p : kx_procs) {
      std::error_code fd_ec;
      for (const auto& fd : fs::directory_iterator(p / "fd", fd_ec)) {
        std::error_code link_ec;
        const std::string target = fs::read_symlink(fd.path(), link_ec).string();
        if (link_ec || target.rfind(unnamed, 0) != 0) continue;
        const std::uintmax_t n = fs::file_size(fd.path(), link_ec);
        if (link_ec || n == 0) continue;
        if (n >= size) return false;
        server.stop();
        return true;
      }
    }
  }
  return false;
}

// The popup is up: the server comes back, 再試行 goes on, and the copy ends
// at its key prompt.
void retry_after_restart(Tmux& t, kx::testutil::SmbdServer& server) {
  ASSERT_TRUE(t.wait_for(kNotReady)) << t.last();
  ASSERT_TRUE(server.start());
  const std::string before = t.styled();
  t.keys("Right");
  ASSERT_TRUE(t.wait_styled_change(before)) << t.last();
  t.keys("Enter");
  ASSERT_TRUE(t.wait_gone(kNotReady)) << t.last();
  ASSERT_TRUE(t.wait_for(kAnyKey)) << t.last();
}

// The server stopped under copies onto and off the share, before a file
// was opened and in the middle of one: the critical-error popup comes up,
// 再試行 after the server is back finishes the copy, and both sides hold
// every byte (no partial or truncated file).
TEST(KxNetworkE2e, CopiesGoOnAfterTheServerCameBack) {
  if (!kx::testutil::have_program("tmux")) GTEST_SKIP() << "tmux is not installed";
  kx::testutil::SmbdServer server;
  if (!server.ok()) GTEST_SKIP() << server.reason();
  const fs::path share = server.share_path("data");
  const std::string big = pattern(8 << 20, 1);
  const std::string served = pattern((8 << 20) + 777, 2);
  write_text(share / "FROMSRV.DAT", served);
  TempDir home("kx-net-e2e");
  fs::create_directories(home.root / "LOCAL");
  const fs::path local_big = home.root / "LOCAL" / "BIG.DAT";
  write_text(local_big, big);
  Tmux t(home.root, "KX_DRIVES= KX_SMB_USER=" + shell_quote(server.user()));
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.wait_for("RET:file mode")) << t.last();
  ASSERT_NO_FATAL_FAILURE(assign_b(t, server, "data"));

  // Onto the share: the server goes while B:'s tree is the destination,
  // then again in the middle of the file.
  t.keys("Down");
  ASSERT_TRUE(t.wait_for("path = A:\\LOCAL")) << t.last();
  t.keys("Enter");
  ASSERT_NO_FATAL_FAILURE(mark_first(t, "BIG"));
  ASSERT_NO_FATAL_FAILURE(start_copy(t, "b", "", &server));
  ASSERT_NO_FATAL_FAILURE(retry_after_restart(t, server));
  EXPECT_EQ(read_text(share / "BIG.DAT"), big);
  ASSERT_NO_FATAL_FAILURE(close_key_prompt(t));
  fs::remove(share / "BIG.DAT");
  ASSERT_NO_FATAL_FAILURE(start_copy(t, "b", ""));
  ASSERT_TRUE(stop_mid_copy(server, share / "BIG.DAT", big.size()));
  ASSERT_NO_FATAL_FAILURE(retry_after_restart(t, server));
  EXPECT_TRUE(read_text(share / "BIG.DAT") == big);
  EXPECT_TRUE(read_text(local_big) == big);
  ASSERT_NO_FATAL_FAILURE(close_key_prompt(t));

  // Off the share: the server goes after the file was marked, then again
  // in the middle of the file.
  ASSERT_NO_FATAL_FAILURE(mark_on_share_root(t, "F*.*", "FROMSRV"));
  server.stop();
  ASSERT_NO_FATAL_FAILURE(start_copy(t, "a", "Down"));
  ASSERT_NO_FATAL_FAILURE(retry_after_restart(t, server));
  const fs::path local_served = home.root / "LOCAL" / "FROMSRV.DAT";
  EXPECT_TRUE(read_text(local_served) == served);
  ASSERT_NO_FATAL_FAILURE(close_key_prompt(t));
  fs::remove(local_served);
  ASSERT_NO_FATAL_FAILURE(start_copy(t, "a", "Down"));
  ASSERT_TRUE(stop_mid_local_copy(server, local_served.parent_path(), served.size()));
  ASSERT_NO_FATAL_FAILURE(retry_after_restart(t, server));
  EXPECT_TRUE(read_text(local_served) == served);
  EXPECT_TRUE(read_text(share / "FROMSRV.DAT") == served);
}


// PRN in the assign list: a disk share is no printer for it and a drive
// letter takes no printer share (the wrong device type both ways), a wrong
// password is refused; with the printer share on PRN, what a program's
// command line sends to PRN is one print job on the server.
TEST(KxNetworkE2e, PrnToAPrinterShare) {
  if (!kx::testutil::have_program("tmux")) GTEST_SKIP() << "tmux is not installed";
  kx::testutil::SmbdServer::Options options;
  options.printer = true;
  kx::testutil::SmbdServer server(options);
  if (!server.ok()) GTEST_SKIP() << server.reason();
  TempDir home("kx-net-e2e");
  write_text(home.root / "REPORT.BAT", "#!/bin/sh\necho 'page one'\necho 'page two'\n", true);
  Tmux t(home.root, "KX_DRIVES= KX_SMB_USER=" + shell_quote(server.user()));
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.wait_for("RET:file mode")) << t.last();

  const std::string lp = server.unc("lp");
  const std::string wrong_type = "ローカルデバイスのタイプが違います。";
  ASSERT_NO_FATAL_FAILURE(open_assign_list(t));
  ASSERT_NO_FATAL_FAILURE(enter_assignment(t, server.unc("data") + " " + server.password(), wrong_type));
  ASSERT_NO_FATAL_FAILURE(enter_assignment(t, lp + " wrong-password", "パスワードが不正です。"));
  const std::string on_prn = t.styled();
  t.keys("Down");
  ASSERT_TRUE(t.wait_styled_change(on_prn)) << t.last();
  ASSERT_NO_FATAL_FAILURE(enter_assignment(t, lp + " " + server.password(), wrong_type));
  const std::string on_b = t.styled();
  t.keys("Up");
  ASSERT_TRUE(t.wait_styled_change(on_b)) << t.last();
  ASSERT_NO_FATAL_FAILURE(enter_assignment(t, lp + " " + server.password(), lp));
  EXPECT_NE(t.line_with(lp).find("PRN"), std::string::npos) << t.last();
  t.keys("Escape");
  ASSERT_TRUE(t.wait_gone("アサインリスト")) << t.last();

  // X on REPORT.BAT with "> PRN" after its name.
  t.keys("Enter");
  ASSERT_TRUE(t.wait_for("REPORT  .BAT")) << t.last();
  t.keys("x");
  ASSERT_TRUE(t.wait_for("RET:実行")) << t.last();
  type(t, "> PRN");
  t.keys("Enter");
  ASSERT_TRUE(t.wait_for("何かキー")) << t.last();
  std::vector<fs::path> jobs;
  ASSERT_TRUE(t.wait([&](const std::string&) {
    jobs.clear();
    for (const auto& e : fs::directory_iterator(server.printed_dir())) jobs.push_back(e.path());
    return !jobs.empty();
  })) << "no print job arrived";
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(read_text(jobs[0]), "page one\npage two\n");
  EXPECT_FALSE(fs::exists(home.root / "PRN"));

  // The share list brought up smbd's RPC helpers; stopping the server ends
  // them too.
  server.stop();
  EXPECT_TRUE(server.helpers().empty());
}

}  // namespace
