// The built kx on a real terminal (tmux): the pager, the editor, execute
// with a redirection, the shell key, and the launcher function, on a host
// directory with long names and a name that a shell would run. Each step
// waits for what the screen must show (bounded), since a real terminal has
// no virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "testing/tmux_driver.h"

namespace {

namespace fs = std::filesystem;

using kx::testutil::read_text;
using kx::testutil::run_output;
using kx::testutil::write_text;

std::string q(const std::string& s) { return "'" + s + "'"; }

// Waits (at most 15 s) until the file holds `want`; returns what it holds.
std::string wait_file(const fs::path& p, const std::string& want) {
  std::string got;
  for (int i = 0; i < 750; ++i) {
    got = read_text(p);
    if (got == want) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return got;
}

const fs::path kKx = fs::path(KX_BINARY_DIR) / "kx";

class Terminal {
 public:
  Terminal(const std::string& socket, const std::string& command) : socket_(socket) {
    const int rc = std::system(("tmux -L " + socket_ + " -f /dev/null new-session -d -s t -x 80 -y 25 " +
                                q(command) + " 2>/dev/null")
                                   .c_str());
    started_ = rc == 0;
  }
  ~Terminal() { std::system(("tmux -L " + socket_ + " kill-server 2>/dev/null").c_str()); }
  bool started() const { return started_; }
  std::string screen() { return run_output("tmux -L " + socket_ + " capture-pane -p -t t"); }
  void keys(const std::string& k) { std::system(("tmux -L " + socket_ + " send-keys -t t " + k).c_str()); }
  void text(const std::string& t) { std::system(("tmux -L " + socket_ + " send-keys -l -t t " + q(t)).c_str()); }
  // Waits until the screen shows `what` (at most 15 s); returns the screen.
  std::string wait_for(const std::string& what) {
    std::string s;
    for (int i = 0; i < 750; ++i) {
      s = screen();
      if (s.find(what) != std::string::npos) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the screen never showed \"" << what << "\":\n" << s;
    return s;
  }
  // The key wait after a child discards the keys typed within its first
  // 0.2 s, however late they reach it: the key is pressed again until the
  // screen shows `what`.
  std::string press_until(const std::string& key, const std::string& what) {
    std::string s;
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      keys(key);
      for (int i = 0; i < 100; ++i) {
        s = screen();
        if (s.find(what) != std::string::npos) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    ADD_FAILURE() << "the screen never showed \"" << what << "\":\n" << s;
    return s;
  }
  // Waits until the screen stops changing, so keys land in the screen that shows.
  std::string settle() {
    std::string last = screen();
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      std::string now = screen();
      if (now == last) return now;
      last = now;
    }
    return last;
  }

 private:
  std::string socket_;
  bool started_ = false;
};

struct Rig {
  fs::path base, dir, bin, log;
  Rig() {
    std::string tmpl = (fs::temp_directory_path() / "kx-term-XXXXXX").string();
    base = ::mkdtemp(tmpl.data());
    dir = base / "files";
    bin = base / "bin";
    log = base / "log";
    fs::create_directories(dir / "sub");
    fs::create_directories(bin);
    write_text(dir / "a file with a long name.txt", "line one of the long file\nline two\n");
    write_text(dir / "$(touch x);y", "evil content\n");
    write_text(dir / "hello.exe", "#!/bin/sh\necho \"hello got: $*\"\n", true);
    write_text(dir / "sub" / "inner.txt", "inner\n");
    write_text(bin / "edit", "#!/bin/sh\nprintf 'edit %s\\n' \"$@\" >> " + q(log.string()) + "\n", true);
    write_text(bin / "myshell", "#!/bin/sh\necho \"shell $(pwd)\" >> " + q(log.string()) + "\n", true);
  }
  ~Rig() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  std::string env() const {
    return "env -i HOME=" + base.string() + " TERM=xterm-256color LANG=C.UTF-8 PATH=" + kKx.parent_path().string() +
           ":" + bin.string() + ":/usr/bin:/bin EDITOR=edit SHELL=" + (bin / "myshell").string() + " ";
  }
};

bool usable() {
  if (!fs::exists(kKx)) return false;
  return std::system(("tmux -V >/dev/null 2>&1 && " + q(kKx.string()) + " --shell-init bash >/dev/null 2>&1").c_str()) == 0;
}

#define SKIP_UNLESS_USABLE()                                                                                   \
  if (!usable()) GTEST_SKIP() << "needs tmux and a built kx that has --shell-init and the command interpreter"

TEST(Terminal, PagerEditorExecuteAndShell) {
  SKIP_UNLESS_USABLE();
  Rig r;
  Terminal t("kxterm1-" + std::to_string(::getpid()), "cd " + q(r.dir.string()) + " && " + r.env() + "kx");
  ASSERT_TRUE(t.started());
  t.wait_for("path = A:\\");
  t.keys("Enter");
  t.wait_for("HELLO   .EXE");
  t.keys("Down");
  const std::string before = t.settle();

  // T: less on the file with the long host name; q comes back to the same screen.
  t.keys("t");
  t.wait_for("line one of the long file");
  t.keys("q");
  t.wait_for("HELLO   .EXE");
  EXPECT_EQ(t.settle(), before);

  // E: $EDITOR with the host name as one argument.
  t.keys("e");
  EXPECT_EQ(wait_file(r.log, "edit a file with a long name.txt\n"), "edit a file with a long name.txt\n");
  t.wait_for("HELLO   .EXE");
  t.settle();
  fs::remove(r.log);

  // A name that a shell would run reaches the pager as one argument.
  t.keys("Up");
  t.settle();
  t.keys("t");
  t.wait_for("evil content");
  t.keys("q");
  t.wait_for("HELLO   .EXE");

  // X: the program with arguments and a redirection, then the key wait.
  t.keys("Down");
  t.keys("Down");
  t.settle();
  t.keys("x");
  t.wait_for("[HELLO.EXE ");
  t.text("A B > OUT.TXT");
  t.keys("Enter");
  t.wait_for("何かキーを押して下さい.");
  EXPECT_EQ(read_text(r.dir / "OUT.TXT"), "hello got: A B\n");
  t.press_until("z", "HELLO   .EXE");

  // S on the tree screen: the shell runs in the tree cursor's directory.
  t.keys("Escape");
  t.wait_for("RET:file mode");
  t.keys("Down");
  t.wait_for("path = A:\\SUB");
  t.keys("s");
  const std::string shell_line = "shell " + (r.dir / "sub").string() + "\n";
  EXPECT_EQ(wait_file(r.log, shell_line), shell_line);
  t.wait_for("path = A:\\SUB");
  for (const auto& e : fs::recursive_directory_iterator(r.base)) EXPECT_NE(e.path().filename(), "x");
}

TEST(Terminal, LauncherMovesTheShellAndRestartsKxAfterS) {
  SKIP_UNLESS_USABLE();
  Rig r;
  Terminal t("kxterm2-" + std::to_string(::getpid()), r.env() + "bash --norc --noprofile");
  ASSERT_TRUE(t.started());
  t.text("eval \"$(kx --shell-init bash)\"; cd " + q(r.dir.string()) + "; PS1='$ '");
  t.keys("Enter");
  t.settle();
  // S under the launcher: kx ends, the shell runs in SUB, kx comes back there.
  // Each key waits for the preview of the directory under the cursor: its
  // read discards keys typed before it is done, as on the PC-98.
  t.text("kx");
  t.keys("Enter");
  t.wait_for("HELLO");
  t.keys("Down");
  t.wait_for("INNER");
  t.keys("s");
  const std::string shell_line = "shell " + (r.dir / "sub").string() + "\n";
  EXPECT_EQ(wait_file(r.log, shell_line), shell_line);
  t.wait_for("INNER");
  t.settle();
  // 移動 leaves the shell in the tree cursor's directory.
  t.keys("Escape");
  t.wait_for("プログラムを終了します.");
  t.keys("Right");
  t.keys("Right");
  t.settle();
  t.keys("Enter");
  t.settle();
  t.text("echo \"now in $(pwd)\"");
  t.keys("Enter");
  t.wait_for("now in " + (r.dir / "sub").string());
}

}  // namespace
