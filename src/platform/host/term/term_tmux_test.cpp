// End to end in a real terminal emulator: the demo program runs inside a
// private tmux server; keys go in with send-keys, the screen comes back with
// capture-pane (with -e for the colours). Every wait polls the screen with a
// bounded timeout.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/tmux_driver.h"

namespace {

const std::string kDemo = std::string(KX_BINARY_DIR) + "/src/platform/kxtermdemo";

using kx::testutil::run_output;
using kx::testutil::shell_quote;

bool have_tmux() { return run_output("tmux -V 2>/dev/null").rfind("tmux", 0) == 0; }

class Tmux {
 public:
  explicit Tmux(const std::string& command, int width = 80, int height = 25) {
    static int counter = 0;
    socket_ = "kxtest-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    dir_ = ::testing::TempDir() + socket_;
    run_output("mkdir -p " + shell_quote(dir_));
    tmux("-f /dev/null new-session -d -s t -x " + std::to_string(width) + " -y " + std::to_string(height) +
         " " + shell_quote("LC_ALL=C.UTF-8 " + command));
    tmux("set -g window-size manual");
  }
  ~Tmux() {
    tmux("kill-server");
    run_output("rm -rf " + shell_quote(dir_));
  }
  std::string tmux(const std::string& args) { return run_output("tmux -L " + socket_ + " " + args + " 2>&1"); }
  std::string screen(bool colours = false) { return tmux(std::string("capture-pane -p -t t") + (colours ? " -e" : "")); }
  std::string line(int row) {
    std::string s = screen();
    std::size_t start = 0;
    for (int r = 0; r < row && start != std::string::npos; ++r) {
      start = s.find('\n', start);
      if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return {};
    return s.substr(start, s.find('\n', start) - start);
  }
  std::string format(const std::string& f) {
    std::string s = tmux("display -p -t t " + shell_quote(f));
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  void keys(const std::string& k) { tmux("send-keys -t t " + k); }
  void text(const std::string& t) { tmux("send-keys -t t -l " + shell_quote(t)); }
  // Polls until pred holds or 10 s pass.
  bool wait(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
  }
  bool wait_text(const std::string& t, bool colours = false) {
    return wait([&] { return screen(colours).find(t) != std::string::npos; });
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string socket_;
  std::string dir_;
};

// The demo under a shell that reports how it ended and the terminal modes after it.
std::string demo_command(const std::string& dir, const std::string& args = "") {
  return "sh -c " + shell_quote("mkdir -p " + dir + "; echo $$ > " + dir + "/sh.pid; echo before-demo; " + kDemo + " " +
                          args + "; echo EXIT=$?; echo MODES: $(stty -a | tr ' ;' '\\n\\n' | grep -x -e icanon "
                          "-e -icanon -e echo -e -echo -e ixon -e -ixon | sort) :END; sleep 60");
}

bool ready(Tmux& t) { return t.wait_text("Keys are echoed below. ESC ends."); }

TEST(TermTmux, PaintsFramesJapaneseTextAndColours) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  Tmux t(demo_command(::testing::TempDir() + "kx-unused"));
  ASSERT_TRUE(ready(t)) << t.screen();
  EXPECT_EQ(t.format("#{alternate_on} #{cursor_flag}"), "1 0");
  // The frame of full-width pieces lines up on both sides: corner in the
  // left cell, the stroke carried on in the right, the right edge at column 78.
  const std::string top = t.line(0);
  EXPECT_EQ(top.rfind("┏━━━", 0), 0u) << top;
  EXPECT_NE(top.find("━┓"), std::string::npos) << top;
  EXPECT_EQ(t.line(1).rfind("┃  KX terminal demo", 0), 0u);
  EXPECT_EQ(t.line(3).rfind("┣━━", 0), 0u);
  EXPECT_NE(t.line(3).find("━┫"), std::string::npos);
  EXPECT_EQ(t.line(24).rfind("┗━━", 0), 0u);
  // Japanese, half-width katakana, the backslash, the half-width frame.
  EXPECT_NE(t.line(2).find("日本語の表示テスト         ｶﾀｶﾅ C:\\KX"), std::string::npos) << t.line(2);
  EXPECT_NE(t.line(5).find("┏━━━━━━━━━┓"), std::string::npos) << t.line(5);
  // Each frame row has the right border in column 78: 77 cells after "┃".
  const std::string row4 = t.line(4);
  EXPECT_EQ(row4, "┃" + std::string(77, ' ') + "┃") << row4;
  // Colours and reverse: yellow Japanese, red text, green reverse title,
  // cyan reverse bar.
  const std::string colours = t.screen(true);
  EXPECT_NE(colours.find("\x1b[33m日本語"), std::string::npos);
  EXPECT_NE(colours.find("\x1b[31mred text"), std::string::npos);
  EXPECT_NE(colours.find("\x1b[7m\x1b[32mKX terminal demo"), std::string::npos);
  EXPECT_NE(colours.find("\x1b[7m\x1b[36m bar "), std::string::npos);
  t.keys("Escape");
  EXPECT_TRUE(t.wait_text("EXIT=0")) << t.screen();
}

TEST(TermTmux, KeysBecomeScanCodes) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  Tmux t(demo_command(::testing::TempDir() + "kx-unused"));
  ASSERT_TRUE(ready(t)) << t.screen();
  struct Case {
    const char* keys;  // send-keys arguments
    bool literal;
    const char* echo;
  };
  const std::vector<Case> cases = {
      {"Down", false, "scan=3D char=00 shift=00"},
      {"Up", false, "scan=3A char=00 shift=00"},
      {"Left", false, "scan=3B char=00"},
      {"Right", false, "scan=3C char=00"},
      {"PageUp", false, "scan=37 char=00"},
      {"PageDown", false, "scan=36 char=00"},
      {"Home", false, "scan=3E char=00"},
      {"End", false, "scan=3F char=00"},
      {"F1", false, "scan=3F char=00"},
      {"F2", false, "scan=63 char=00"},
      {"F5", false, "scan=66 char=00"},
      {"F10", false, "scan=6B char=00"},
      {"IC", false, "scan=38 char=00"},
      {"DC", false, "scan=39 char=00"},
      {"Enter", false, "scan=1C char=0D"},
      {"BSpace", false, "scan=0E char=08"},
      {"Tab", false, "scan=0F char=09"},
      {"Space", false, "scan=34 char=20"},
      {"q", true, "scan=10 char=71 shift=00"},
      {"Q", true, "scan=10 char=51 shift=01"},
      {"/", true, "scan=32 char=2F"},
      {"C-s", false, "scan=1E char=13"},
      {"C-q", false, "scan=10 char=11"},
      {"C-c", false, "scan=2B char=03"},
      {"C-z", false, "scan=29 char=1A"},
      {"M-x", false, "scan=2A char=78 shift=08"},
      {"S-Up", false, "scan=3A char=00 shift=01"},
      {"a", true, "scan=1D char=61 shift=00"},  // a plain key lets SHIFT go
      {"日", true, "scan=FF char=93 shift=00 trail=FA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    if (c.literal) t.text(c.keys);
    else t.keys(c.keys);
    EXPECT_TRUE(t.wait([&] { return t.line(23).find(c.echo) != std::string::npos; })) << t.line(23);
  }
  // The double-byte character typed through the input method is on the screen.
  EXPECT_TRUE(t.wait_text("trail=FA")) << t.screen();
  EXPECT_NE(t.screen().find("日"), std::string::npos);
  // The cursor shows only where a line edit puts it.
  EXPECT_EQ(t.format("#{cursor_flag}"), "0");
  t.keys("F3");
  EXPECT_TRUE(t.wait([&] { return t.format("#{cursor_flag} #{cursor_x},#{cursor_y}") == "1 60,23"; }))
      << t.format("#{cursor_flag} #{cursor_x},#{cursor_y}");
  t.keys("F3");
  EXPECT_TRUE(t.wait([&] { return t.format("#{cursor_flag}") == "0"; }));
  // SHIFT latched from a shifted key is let go when the keys stop.
  t.keys("S-Down");
  EXPECT_TRUE(t.wait([&] { return t.line(23).find("scan=3D char=00 shift=01") != std::string::npos; }));
  EXPECT_TRUE(t.wait([&] { return t.line(21).find("shift=00") != std::string::npos; })) << t.line(21);
  // A lone ESC ends the program; the terminal is back as it was.
  t.keys("Escape");
  EXPECT_TRUE(t.wait_text("EXIT=0")) << t.screen();
  EXPECT_TRUE(t.wait_text("MODES: echo icanon ixon :END")) << t.screen();
  EXPECT_NE(t.screen().find("before-demo"), std::string::npos);
  EXPECT_EQ(t.format("#{alternate_on} #{cursor_flag}"), "0 1");
}

TEST(TermTmux, SmallTerminalShowsANoticeUntilLargeEnough) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  Tmux t(demo_command(::testing::TempDir() + "kx-unused"));
  ASSERT_TRUE(ready(t)) << t.screen();
  t.tmux("resize-window -t t -x 60 -y 20");
  EXPECT_TRUE(t.wait_text("KX needs a terminal of 80 x 25")) << t.screen();
  EXPECT_NE(t.screen().find("now 60 x 20"), std::string::npos);
  t.keys("Down");  // typed blind: dropped, so that nothing acts unseen
  t.tmux("resize-window -t t -x 80 -y 24");
  EXPECT_TRUE(t.wait_text("now 80 x 24")) << t.screen();
  t.tmux("resize-window -t t -x 90 -y 30");
  EXPECT_TRUE(ready(t)) << t.screen();
  t.keys("Up");
  EXPECT_TRUE(t.wait([&] { return t.line(23).find("scan=3A") != std::string::npos; })) << t.screen();
  EXPECT_EQ(t.screen().find("scan=3D"), std::string::npos) << t.screen();
  EXPECT_EQ(t.line(0).rfind("┏━━", 0), 0u);
  EXPECT_EQ(t.screen().find("KX needs"), std::string::npos);
}

// Every way out puts the terminal back: modes, normal screen, cursor.
void expect_restored(Tmux& t, const std::string& exit_text) {
  EXPECT_TRUE(t.wait_text(exit_text)) << t.screen();
  EXPECT_TRUE(t.wait_text("MODES: echo icanon ixon :END")) << t.screen();
  EXPECT_NE(t.screen().find("before-demo"), std::string::npos);
  EXPECT_EQ(t.format("#{alternate_on} #{cursor_flag}"), "0 1");
}

TEST(TermTmux, SignalsRestoreTheTerminal) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    int sig;
    const char* exit_text;
  };
  for (const Case& c : {Case{SIGTERM, "EXIT=143"}, Case{SIGHUP, "EXIT=129"}}) {
    SCOPED_TRACE(c.sig);
    const std::string dir = ::testing::TempDir() + "kx-signal-" + std::to_string(c.sig);
    Tmux t(demo_command(dir));
    ASSERT_TRUE(ready(t)) << t.screen();
    std::string sh_pid;
    std::ifstream(dir + "/sh.pid") >> sh_pid;
    ASSERT_FALSE(sh_pid.empty());
    std::string demo_pid = run_output("cat /proc/" + sh_pid + "/task/" + sh_pid + "/children");
    ASSERT_FALSE(demo_pid.empty());
    ASSERT_EQ(kill(std::stoi(demo_pid), c.sig), 0);
    expect_restored(t, c.exit_text);
    run_output("rm -rf " + shell_quote(dir));
  }
}

// The demo's process id, from the shell that runs it.
int demo_pid(const std::string& dir) {
  std::string sh_pid;
  std::ifstream(dir + "/sh.pid") >> sh_pid;
  if (sh_pid.empty()) return -1;
  const std::string pid = run_output("cat /proc/" + sh_pid + "/task/" + sh_pid + "/children");
  return pid.empty() ? -1 : std::stoi(pid);
}

TEST(TermTmux, StoppedFromOutsideGivesTheTerminalBackUntilContinued) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  if (run_output("command -v bash").empty()) GTEST_SKIP() << "bash is not installed";
  // A shell with job control, so that the stopped program's process group
  // is not orphaned (a stop would be discarded) and `fg` takes it back.
  const std::string dir = ::testing::TempDir() + "kx-stop";
  Tmux t("bash -c " + shell_quote("set -m; mkdir -p " + dir + "; echo $$ > " + dir + "/sh.pid; echo before-demo; " + kDemo +
                            "; echo STOPPED=$?; echo MODES: $(stty -a | tr ' ;' '\\n\\n' | grep -x -e icanon "
                            "-e -icanon -e echo -e -echo -e ixon -e -ixon | sort) :END; read -r go; fg; echo EXIT=$?; sleep 60"));
  ASSERT_TRUE(ready(t)) << t.screen();
  const int pid = demo_pid(dir);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  EXPECT_TRUE(t.wait_text("STOPPED=148")) << t.screen();
  EXPECT_TRUE(t.wait_text("MODES: echo icanon ixon :END")) << t.screen();
  EXPECT_EQ(t.format("#{alternate_on} #{cursor_flag}"), "0 1");
  t.keys("go Enter");
  // `fg` continues it: the screen is back whole, keys work.
  EXPECT_TRUE(ready(t)) << t.screen();
  EXPECT_TRUE(t.wait([&] { return t.format("#{alternate_on} #{cursor_flag}") == "1 0"; }));
  t.keys("Down");
  EXPECT_TRUE(t.wait([&] { return t.line(23).find("scan=3D") != std::string::npos; })) << t.screen();
  t.keys("Escape");
  EXPECT_TRUE(t.wait_text("EXIT=0")) << t.screen();
  run_output("rm -rf " + shell_quote(dir));
}

TEST(TermTmux, CrashRestoresTheTerminal) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* key;
    const char* exit_text;
  };
  for (const Case& c : {Case{"A", "EXIT=134"}, Case{"S", "EXIT=139"}}) {
    SCOPED_TRACE(c.key);
    Tmux t(demo_command(::testing::TempDir() + "kx-unused", "--crash"));
    ASSERT_TRUE(ready(t)) << t.screen();
    t.text(c.key);
    expect_restored(t, c.exit_text);
  }
}

TEST(TermTmux, ChildGetsTheNormalScreenAndTheScreenComesBackWhole) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  Tmux t(demo_command(::testing::TempDir() + "kx-unused", "--child"));
  ASSERT_TRUE(ready(t)) << t.screen();
  t.keys("Enter");
  EXPECT_TRUE(t.wait_text("child-ran")) << t.screen();
  EXPECT_TRUE(t.wait_text("back from child 日本語")) << t.screen();
  // The child starts on a cleared screen, as after the console reset on
  // the PC-98; its output and the words after it stand together.
  EXPECT_EQ(t.screen().find("before-demo"), std::string::npos) << t.screen();
  EXPECT_NE(t.screen().find("child-ran"), std::string::npos) << t.screen();
  EXPECT_EQ(t.format("#{alternate_on}"), "0");
  t.keys("x");
  EXPECT_TRUE(ready(t)) << t.screen();
  EXPECT_EQ(t.format("#{alternate_on}"), "1");
  EXPECT_EQ(t.line(0).rfind("┏━━", 0), 0u);
  t.keys("Escape");
  EXPECT_TRUE(t.wait_text("EXIT=0")) << t.screen();
}

TEST(TermTmux, StandardInputNotATerminalFailsAtOnce) {
  int status = 0;
  const auto start = std::chrono::steady_clock::now();
  const std::string out = run_output("timeout 10 " + kDemo + " < /dev/null 2>&1", &status);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(out.find("standard input is not a terminal"), std::string::npos) << out;
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "nothing sent to a terminal";
}

}  // namespace
