// The real machine on a pseudo-terminal: the keyboard probe, keys and the
// second byte of input method text, frames, the detached DOS console, the
// child handover, the background colour and the launcher's exchange area.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/fs/host_drive.h"
#include "platform/host/host_machine.h"
#include "platform/sim/mem_drive.h"

namespace kx::platform::host {
namespace {

using platform::KeyWord;

class Pty {
 public:
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(slave, 0);
    resize(25, 80);
  }
  ~Pty() {
    close(slave);
    close(master);
  }
  // Everything the machine wrote so far (and keeps it for later finds).
  std::string drain() {
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) break;
      char buf[8192];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  // Reads until `what` appears after `from`, at most 5 s.
  bool wait_for(const std::string& what, std::size_t from = 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      drain();
      if (out.find(what, from) != std::string::npos) return true;
      pollfd p{master, POLLIN, 0};
      poll(&p, 1, 20);
    }
    return false;
  }
  void resize(int rows, int cols) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ioctl(master, TIOCSWINSZ, &ws);
  }
  void type(const std::string& bytes) { ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // Whether what was typed has reached the machine's side (at most 5 s);
  // a read there then takes all of it.
  bool input_arrived() {
    pollfd p{slave, POLLIN, 0};
    return poll(&p, 1, 5000) == 1;
  }
  int master = -1, slave = -1;
  std::string out;
};

// Starts the machine on the pty, answering the keyboard probe as a terminal
// with (or without) the kitty protocol would.
// start() does not wait for the answer: it is taken with the input.
void start(HostMachine& m, Pty& pty, bool kitty) {
  std::string error;
  ASSERT_TRUE(m.start(error)) << error;
  ASSERT_TRUE(pty.wait_for("\x1b[?u\x1b[c"));
  EXPECT_TRUE(m.probe_pending());
  pty.type(kitty ? "\x1b[?0u\x1b[?62;22c" : "\x1b[?62;22c");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (m.probe_pending() && std::chrono::steady_clock::now() < end) {
    EXPECT_FALSE(m.kbd_peek().has_value());
    pollfd p{pty.slave, POLLIN, 0};
    poll(&p, 1, 20);
  }
  ASSERT_FALSE(m.probe_pending());
}

HostMachine::Options options(Pty& pty, const char* exchange = "") {
  HostMachine::Options o;
  o.in_fd = pty.slave;
  o.out_fd = pty.slave;
  o.exchange_path = exchange;
  return o;
}

TEST(HostMachine, StandardInputThatIsNoTerminalIsRefused) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  HostMachine::Options o;
  o.in_fd = p[0];
  o.out_fd = p[1];
  o.exchange_path = "";
  HostMachine m(o);
  std::string error;
  EXPECT_FALSE(m.start(error));
  EXPECT_EQ(error, "standard input is not a terminal");
  close(p[1]);
  char b;
  EXPECT_EQ(read(p[0], &b, 1), 0) << "nothing written";
  close(p[0]);
}

TEST(HostMachine, KittyProtocolIsPushedOnTheAlternateScreenAndPoppedBeforeLeaving) {
  Pty pty;
  {
    HostMachine m(options(pty));
    start(m, pty, true);
    EXPECT_TRUE(m.kitty_protocol());
    const std::string out = pty.drain();
    const std::size_t alt = out.find("\x1b[?1049h");
    ASSERT_NE(alt, std::string::npos);
    EXPECT_NE(out.find("\x1b[?1004h", alt), std::string::npos);
    EXPECT_NE(out.find("\x1b[>15u", alt), std::string::npos);
    m.stop();
    const std::string end = pty.drain();
    const std::size_t pop = end.rfind("\x1b[<u");
    ASSERT_NE(pop, std::string::npos);
    EXPECT_LT(pop, end.rfind("\x1b[?1049l"));
  }
  Pty plain;
  HostMachine m(options(plain));
  start(m, plain, false);
  EXPECT_FALSE(m.kitty_protocol());
  EXPECT_EQ(plain.drain().find("\x1b[>15u"), std::string::npos);
}

TEST(HostMachine, ProbeAnswersAreTakenWhenTheyComeAndKeysBeforeThemWork) {
  Pty pty;
  HostMachine m(options(pty));
  std::string error;
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(m.start(error)) << error;
  // No answer yet: start does not wait for one.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
  EXPECT_TRUE(m.probe_pending());
  EXPECT_FALSE(m.kitty_protocol());
  pty.type("x");
  EXPECT_EQ(m.kbd_read().ch, 'x');
  EXPECT_TRUE(m.probe_pending());
  const std::size_t before = pty.drain().size();
  pty.type("\x1b[?0u\x1b[?62;22cy");
  EXPECT_EQ(m.kbd_read().ch, 'y');
  EXPECT_FALSE(m.probe_pending());
  EXPECT_TRUE(m.kitty_protocol());
  EXPECT_NE(pty.drain().find("\x1b[>15u", before), std::string::npos);
}

TEST(HostMachine, KeysAndTheSecondByteOfInputMethodText) {
  Pty pty;
  HostMachine m(options(pty));
  start(m, pty, false);
  pty.type("\x1b[B\xe6\x97\xa5x");
  KeyWord k = m.kbd_read();
  EXPECT_EQ(k.scan, 0x3D);
  k = m.kbd_read();
  EXPECT_EQ(k.scan, 0xFF);
  EXPECT_EQ(k.ch, 0x93);
  EXPECT_EQ(m.con_direct_input(), 0xFA);  // DOS direct console input: the trail byte
  // With nothing held back, direct console input reads the next key.
  EXPECT_EQ(m.con_direct_input(), 'x');
  // A lone ESC comes through after the short timeout, without a hang.
  pty.type("\x1b");
  k = m.kbd_read();
  EXPECT_EQ(k.scan, 0x00);
  EXPECT_EQ(k.ch, 0x1B);
  EXPECT_FALSE(m.kbd_peek().has_value());
  // CTRL+C and CTRL+S are keys, not signals or flow control.
  pty.type("\x03\x13");
  EXPECT_EQ(m.kbd_read().ch, 0x03);
  EXPECT_EQ(m.kbd_read().ch, 0x13);
}

// start, then bytes typed all at once, until the machine has a key of them.
void start_and_type(HostMachine& m, Pty& pty, bool kitty, const std::string& bytes) {
  start(m, pty, kitty);
  pty.type(bytes);
  ASSERT_TRUE(pty.input_arrived());
  ASSERT_TRUE(m.kbd_peek().has_value());
}

// Keys sent together through the terminal, as a fast typist, a paste or
// tmux send-keys deliver them: every one comes out, in order, and a flush
// (what follows every directory read) keeps them; only the auto-repeats the
// kitty protocol marks are merged and flushed.
TEST(HostMachine, KeysTypedAheadAreAllReadInOrder) {
  struct Case {
    const char* name;
    bool kitty;
    std::string bytes;
    std::string want;  // "d" for ↓, "r" for RET, other keys their character
  };
  const std::string paste(600, 'p');  // more than the queue holds at once
  const std::vector<Case> cases = {
      {"downs and a date", false, "\x1b[B\x1b[B\x1b[B" "990102\r", "ddd990102r"},
      {"a paste", false, paste + "q", paste + "q"},
      {"kitty repeats merge and flush", true, "\x1b[1;1:1B\x1b[1;1:2B\x1b[1;1:2B\x1b[1;1:2Bx\x1b[1;1:1B", "dxd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    HostMachine m(options(pty));
    start_and_type(m, pty, c.kitty, c.bytes);
    m.con_flush_input();
    std::string got;
    while (got.size() < c.want.size() && m.kbd_peek()) {
      const KeyWord k = m.kbd_read();
      got.push_back(k.scan == 0x3D ? 'd' : k.ch == 0x0D ? 'r' : static_cast<char>(k.ch));
    }
    EXPECT_EQ(got, c.want);
    EXPECT_FALSE(m.kbd_peek().has_value());
  }
}

// A key typed ahead keeps the SHIFT it was typed with, whatever is held by
// the time it is read: SHIFT+RET behind another key still starts the editor.
TEST(HostMachine, KeysTypedAheadKeepTheirOwnShift) {
  struct Case {
    const char* name;
    bool kitty;
    std::string bytes;  // SHIFT+RET, then something that lets SHIFT go
  };
  const std::vector<Case> cases = {
      {"without the protocol", false, "\x1b[13;2u" "x"},
      {"kitty: SHIFT let go before the key is read", true, "\x1b[57441u\x1b[13;2u\x1b[57441;1:3u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    HostMachine m(options(pty));
    start_and_type(m, pty, c.kitty, c.bytes);
    EXPECT_EQ(m.kbd_shift() & platform::shift::shift_key, 0) << "nothing is held any more";
    ASSERT_TRUE(m.kbd_peek().has_value());
    EXPECT_EQ(m.kbd_read().ch, 0x0D);
    EXPECT_EQ(m.kbd_shift(), platform::shift::shift_key);
  }
}

// Idle means asleep: nothing wakes the machine but input and signals unless
// something is timed; then it wakes no later than that.
TEST(HostMachine, IdleSleepsUntilInputUnlessSomethingIsTimed) {
  Pty pty;
  HostMachine m(options(pty));
  start(m, pty, false);
  EXPECT_EQ(m.idle_deadline_us(), std::nullopt);

  m.vsync_arm();  // an armed hook: once per tick
  ASSERT_TRUE(m.idle_deadline_us().has_value());
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t now = static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
  EXPECT_LE(*m.idle_deadline_us(), now + HostMachine::kTickUs);
  m.vsync_stop();
  EXPECT_EQ(m.idle_deadline_us(), std::nullopt);

  // A lone Esc waits for the rest of a sequence; a SHIFT latch runs out.
  pty.type("\x1b");
  ASSERT_TRUE(pty.input_arrived());
  (void)m.kbd_shift();  // reads the byte, decides nothing yet
  EXPECT_TRUE(m.idle_deadline_us().has_value());
  EXPECT_EQ(m.kbd_read().ch, 0x1B);
  pty.type("\x1b[1;2B");
  EXPECT_EQ(m.kbd_read().scan, 0x3D);
  EXPECT_TRUE(m.idle_deadline_us().has_value());
  while (m.kbd_shift() != 0) m.idle_wait();
  EXPECT_EQ(m.idle_deadline_us(), std::nullopt);

  // Asleep, a signal (here a resize) still wakes the wait.
  raise(SIGWINCH);
  m.idle_wait();
  pty.type("x");
  EXPECT_EQ(m.kbd_read().ch, 'x');

  // A loop that draws a step and polls before the step's first DOS call
  // (the progress window of a move, then its abort check) is not idle: the
  // poll must come back without a key.
  m.planes().ch(3, 3) = 'Z';
  auto polled = std::async(std::launch::async, [&m] { m.idle_wait(); });
  if (polled.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    pty.type("y");
    polled.wait();
    FAIL() << "the poll after a change of the screen slept until a key";
  }
}

// Reads until kbd_shift answers `want`, at most 5 s.
bool shift_becomes(HostMachine& m, uint8_t want) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    if (m.kbd_shift() == want) return true;
    m.idle_wait();
  }
  return false;
}

TEST(HostMachine, ShiftAndGrphWithTheKittyProtocol) {
  Pty pty;
  HostMachine m(options(pty));
  start(m, pty, true);
  pty.type("\x1b[57441u");  // left Shift down
  EXPECT_TRUE(shift_becomes(m, platform::shift::shift_key));
  pty.type("\x1b[57443;2u");  // left Alt down as well
  EXPECT_TRUE(shift_becomes(m, platform::shift::shift_key | platform::shift::grph));
  pty.type("\x1b[57441;3:3u");  // Shift up
  EXPECT_TRUE(shift_becomes(m, platform::shift::grph));
  pty.type("\x1b[O");  // focus lost: nothing is held any more
  EXPECT_TRUE(shift_becomes(m, 0));
  EXPECT_FALSE(m.kbd_peek().has_value()) << "modifier keys are no keys of the buffer";
}

TEST(HostMachine, ShiftLatchedFromAShiftedKeyWithoutTheProtocol) {
  Pty pty;
  HostMachine m(options(pty));
  start(m, pty, false);
  pty.type("\x1b[1;2B");
  const KeyWord k = m.kbd_read();
  EXPECT_EQ(k.scan, 0x3D);
  EXPECT_EQ(m.kbd_shift(), platform::shift::shift_key);
  EXPECT_TRUE(shift_becomes(m, 0)) << "let go when no further key comes";
}

TEST(HostMachine, PresentSendsTheFrameAndTheCursor) {
  Pty pty;
  HostMachine m(options(pty));
  start(m, pty, false);
  m.planes().ch(0, 0) = 'K';
  m.planes().at(0, 0) = 0xFFE1;
  m.con_print("\x1b[>5h");
  m.present();
  ASSERT_TRUE(pty.wait_for("K"));
  std::size_t mark = pty.drain().size();
  m.present();
  EXPECT_EQ(pty.drain().size(), mark) << "an unchanged screen sends nothing";
  // The DOS console cursor: ESC[>5l shows it at the place ESC[r;cH gave.
  m.con_print("\x1b[>5l\x1b[03;05H");
  m.present();
  ASSERT_TRUE(pty.wait_for("\x1b[?25h", mark));
  EXPECT_NE(pty.out.find("\x1b[3;5H", mark), std::string::npos);
}


// A loop that works between key waits (a find, a copy, a scan) changes the
// screen at every step and calls DOS, polls the keyboard or neither waits:
// what it drew must reach the terminal while it goes on, without a wait or
// a present of its own. Each letter in turn must show while the steps run
// (they come out once a tick has passed, however slow a loaded machine
// makes the ticks).
TEST(HostMachine, WorkBetweenKeyWaitsIsSeenAtEveryTick) {
  struct Case {
    const char* name;
    std::function<void(HostMachine&)> step;
  };
  const std::vector<Case> cases = {
      {"DOS services", [](HostMachine& m) { (void)m.get_attr("A:\\F.TXT"); }},
      {"keyboard polls", [](HostMachine& m) { (void)m.kbd_peek(); }},
      {"disk BIOS calls",
       [](HostMachine& m) {
         platform::DiskBiosCall call;
         call.command = 0x04;  // sense
         call.da_ua = 0x90;
         (void)m.disk_bios(call);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    HostMachine m(options(pty));
    start(m, pty, false);
    auto drive = std::make_unique<sim::MemDrive>();
    ASSERT_TRUE(drive->add_file({"F.TXT"}, {'x'}));
    m.mount(0, std::move(drive));
    m.planes().at(5, 10) = 0xFFE1;
    m.present();
    // Letters of their own: none of them ends a sequence the renderer sends.
    for (char letter = 'o'; letter <= 's'; ++letter) {
      const std::size_t mark = pty.drain().size();
      m.planes().ch(5, 10) = static_cast<uint16_t>(letter);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      bool shown = false;
      while (!shown && std::chrono::steady_clock::now() < end) {
        c.step(m);
        shown = pty.drain().find(letter, mark) != std::string::npos;
      }
      EXPECT_TRUE(shown) << letter;
    }
  }
}

TEST(HostMachine, DetachedConsoleWritesUtf8OnTheNormalScreen) {
  Pty pty;
  HostMachine m(options(pty));
  start(m, pty, false);
  m.present();
  std::size_t mark = pty.drain().size();
  m.console_detach();
  EXPECT_TRUE(pty.wait_for("\x1b[?1049l", mark));
  mark = pty.out.size();
  m.con_print("\x93\xfa\x96\x7b \xb1\\\r\n");  // 日本, half-width ｱ, backslash
  EXPECT_TRUE(pty.wait_for("日本 ｱ\\\r\n", mark)) << pty.out.substr(mark);
  m.con_print("\x1b[>1l\x1b[>5h");
  m.present();
  pty.drain();
  EXPECT_EQ(pty.out.find(">1l", mark), std::string::npos) << "PC-98 sequences do not reach the terminal";
  EXPECT_NE(pty.out.find("\x1b[?25l", mark), std::string::npos);
  mark = pty.out.size();
  m.planes().ch(1, 1) = 'Z';
  m.planes().at(1, 1) = 0xFFE1;
  m.console_attach();
  m.present();
  EXPECT_TRUE(pty.wait_for("Z", mark)) << testing::PrintToString(pty.out.substr(mark));
  EXPECT_NE(pty.out.find("\x1b[?1049h", mark), std::string::npos);
  EXPECT_NE(pty.out.find("\x1b[2J", mark), std::string::npos) << "repainted whole";
}

TEST(HostMachine, ChildRunsInCookedModeOnTheNormalScreen) {
  Pty pty;
  HostMachine m(options(pty));
  start(m, pty, false);
  m.present();
  std::size_t mark = pty.drain().size();
  bool cooked = false;
  std::string seen_program;
  std::vector<uint8_t> seen_tail;
  m.child_runner = [&](std::string_view program, std::span<const uint8_t> tail) {
    termios t{};
    tcgetattr(pty.slave, &t);
    cooked = (t.c_lflag & ICANON) && (t.c_lflag & ISIG);
    seen_program = program;
    seen_tail.assign(tail.begin(), tail.end());
    return dos::Error::none;
  };
  const uint8_t tail[] = {3, ' ', '/', 'C', 0x0D};
  EXPECT_EQ(m.exec("A:\\COMMAND.COM", tail), dos::Error::none);
  EXPECT_TRUE(cooked);
  EXPECT_EQ(seen_program, "A:\\COMMAND.COM");
  EXPECT_EQ(seen_tail, std::vector<uint8_t>(std::begin(tail), std::end(tail)));
  pty.drain();
  const std::size_t left = pty.out.find("\x1b[?1049l", mark);
  ASSERT_NE(left, std::string::npos);
  EXPECT_NE(pty.out.find("\x1b[?1049h", left), std::string::npos) << "the screen is taken back";
  termios t{};
  tcgetattr(pty.slave, &t);
  EXPECT_FALSE(t.c_lflag & ICANON);
  mark = pty.out.size();
  m.present();
  EXPECT_TRUE(pty.wait_for("\x1b[2J", mark)) << "repainted whole";
  // The default runner finds no program.
  HostMachine other(options(pty));
  EXPECT_EQ(other.exec("X.EXE", tail), dos::Error::file_not_found);
}

TEST(HostMachine, SmallTerminalShowsTheNoticeAlsoAfterAChild) {
  Pty pty;
  winsize ws{};
  ws.ws_row = 20;
  ws.ws_col = 60;
  ioctl(pty.master, TIOCSWINSZ, &ws);
  HostMachine m(options(pty));
  start(m, pty, false);
  ASSERT_TRUE(pty.wait_for("KX needs a terminal of 80 x 25"));
  m.planes().ch(0, 0) = 'K';
  m.planes().at(0, 0) = 0xFFE1;
  std::size_t mark = pty.drain().size();
  m.present();
  EXPECT_EQ(pty.drain().size(), mark) << "no frame while too small";
  m.child_runner = [](std::string_view, std::span<const uint8_t>) { return dos::Error::none; };
  const uint8_t tail[] = {0, 0x0D};
  EXPECT_EQ(m.exec("X", tail), dos::Error::none);
  EXPECT_TRUE(pty.wait_for("KX needs a terminal of 80 x 25", mark)) << "the notice on the new screen";
  mark = pty.out.size();
  ws.ws_row = 25;
  ws.ws_col = 80;
  ioctl(pty.master, TIOCSWINSZ, &ws);
  raise(SIGWINCH);  // the pty is not this process's terminal: the signal is sent by hand
  m.present();
  EXPECT_TRUE(pty.wait_for("K", mark));
  EXPECT_NE(pty.out.find("\x1b[2J", mark), std::string::npos);
}

TEST(HostMachine, KeysTypedWhileTheNoticeShowsAreDropped) {
  Pty pty;
  winsize ws{};
  ws.ws_row = 20;
  ws.ws_col = 70;
  ioctl(pty.master, TIOCSWINSZ, &ws);
  HostMachine m(options(pty));
  start(m, pty, false);
  ASSERT_TRUE(pty.wait_for("KX needs a terminal of 80 x 25"));
  pty.type("d\r\x1b[B");  // D and RET would delete a directory the user cannot see
  ASSERT_TRUE(pty.input_arrived());
  EXPECT_FALSE(m.kbd_peek().has_value());
  ws.ws_row = 25;
  ws.ws_col = 80;
  ioctl(pty.master, TIOCSWINSZ, &ws);
  raise(SIGWINCH);
  pty.type("x");
  const KeyWord k = m.kbd_read();
  EXPECT_EQ(k.ch, 'x') << "the first key typed once the screen is shown again";
}

TEST(HostMachine, ChildAfterConsoleResetStartsOnAClearedScreen) {
  Pty pty;
  HostMachine m(options(pty));
  start(m, pty, false);
  m.present();
  m.child_runner = [&](std::string_view, std::span<const uint8_t>) {
    const char out[] = "child output";
    EXPECT_EQ(write(pty.slave, out, sizeof out - 1), ssize_t(sizeof out - 1));
    return dos::Error::none;
  };
  const uint8_t tail[] = {0, 0x0D};
  const std::string clear = "\x1b[H\x1b[2J";
  // The usual order: console reset (detached), then the child.
  m.console_detach();
  std::size_t mark = pty.drain().size();
  EXPECT_EQ(m.exec("X", tail), dos::Error::none);
  ASSERT_TRUE(pty.wait_for("child output", mark));
  const std::size_t cleared = pty.out.find(clear, mark);
  ASSERT_NE(cleared, std::string::npos) << "the previous child's words are gone";
  EXPECT_LT(cleared, pty.out.find("child output", mark));
  // A second child of the same detached run (an archiver called again)
  // follows the first one's output.
  mark = pty.out.size();
  EXPECT_EQ(m.exec("X", tail), dos::Error::none);
  ASSERT_TRUE(pty.wait_for("child output", mark));
  EXPECT_EQ(pty.out.find(clear, mark), std::string::npos);
  // DOS text written after the reset stays with the child's output.
  m.console_attach();
  m.present();
  m.console_detach();
  m.con_print("message\r\n");
  mark = pty.drain().size();
  EXPECT_EQ(m.exec("X", tail), dos::Error::none);
  ASSERT_TRUE(pty.wait_for("child output", mark));
  EXPECT_EQ(pty.out.find(clear, mark), std::string::npos);
}

TEST(HostMachine, BackgroundColourAndItsReset) {
  Pty pty;
  HostMachine m(options(pty));
  start(m, pty, false);
  m.set_background(true, 15, 0, 8);
  EXPECT_TRUE(pty.wait_for("\x1b]11;rgb:ff/00/88\x1b\\"));
  std::size_t mark = pty.out.size();
  m.stop();
  EXPECT_TRUE(pty.wait_for("\x1b]111\x1b\\", mark));
}

TEST(HostMachine, VerticalSyncTicksWhileIdle) {
  Pty pty;
  HostMachine m(options(pty));
  start(m, pty, false);
  int ticks = 0;
  m.set_vector(0x0A, [&] {
    ++ticks;
    m.vsync_arm();
  });
  m.vsync_arm();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int waits = 0;
  while (ticks < 3 && std::chrono::steady_clock::now() < end) {
    m.idle_wait();
    ++waits;
  }
  EXPECT_GE(ticks, 3);
  EXPECT_LE(waits, ticks + 1) << "each idle wait lasts until the next tick";
}

class ExchangeFile : public ::testing::Test {
 public:
  std::string path = ::testing::TempDir() + "kx-exchange-" + std::to_string(getpid());
  void make(std::size_t size) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << std::string(size, '\0');
  }
  // The file the launcher makes: its size, its signature.
  void make_launchers() {
    std::string bytes(platform::launcher_area::kFileBytes, '\0');
    bytes.replace(platform::launcher_area::kSignatureAt, platform::launcher_area::kSignatureBytes,
                  platform::launcher_area::kSignature);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
  }
  std::string read_all() {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  void TearDown() override { unlink(path.c_str()); }
};

TEST_F(ExchangeFile, TheParentsMemoryWrittenBackAtTheEnd) {
  make_launchers();
  Pty pty;
  HostMachine m(options(pty, path.c_str()));
  start(m, pty, false);
  std::span<uint8_t> area = m.parent_memory();
  ASSERT_EQ(area.size(), platform::launcher_area::kFileBytes);
  area[platform::launcher_area::kModeResultAt] = 0x02;
  area[platform::launcher_area::kStateAt] = 0x55;
  EXPECT_TRUE(m.write_exit_directory("/home/me/src"));
  EXPECT_FALSE(m.write_exit_directory(std::string(0x10000, 'x'))) << "a path that does not fit";
  m.stop();
  const std::string f = read_all();
  EXPECT_EQ(f[0x180], 0x02);
  EXPECT_EQ(f[0x440], 0x55);
  EXPECT_EQ(f.substr(0x3A00, 14), std::string("\x0c\x00/home/me/src", 14));
}

TEST_F(ExchangeFile, OnlyTheLaunchersFileIsUsed) {
  namespace area = platform::launcher_area;
  struct Case {
    const char* what;
    std::function<void(ExchangeFile&)> make;
  };
  const Case cases[] = {
      {"any document", [](ExchangeFile& t) { t.make(0x10000); }},
      {"the size without the signature", [](ExchangeFile& t) { t.make(area::kFileBytes); }},
      {"the signature in a larger file",
       [](ExchangeFile& t) {
         t.make_launchers();
         std::ofstream(t.path, std::ios::binary | std::ios::app) << "more";
       }},
      {"another user's file",
       [](ExchangeFile& t) {
         t.make_launchers();
         ASSERT_EQ(::chown(t.path.c_str(), geteuid() + 1, static_cast<gid_t>(-1)), 0);
       }},
  };
  for (const Case& c : cases) {
    c.make(*this);
    const std::string before = read_all();
    Pty pty;
    HostMachine m(options(pty, path.c_str()));
    start(m, pty, false);
    EXPECT_TRUE(m.parent_memory().empty()) << c.what;
    EXPECT_FALSE(m.write_exit_directory("/x")) << c.what;
    m.stop();
    EXPECT_EQ(read_all(), before) << c.what;
    unlink(path.c_str());
  }
  // A link to the launcher's file is not followed.
  make_launchers();
  const std::string link = path + ".link";
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  Pty pty;
  HostMachine m(options(pty, link.c_str()));
  start(m, pty, false);
  EXPECT_TRUE(m.parent_memory().empty());
  m.stop();
  unlink(link.c_str());
}

TEST_F(ExchangeFile, AFileThatShrinksMeanwhileIsNoFault) {
  make_launchers();
  Pty pty;
  HostMachine m(options(pty, path.c_str()));
  start(m, pty, false);
  ASSERT_FALSE(m.parent_memory().empty());
  ASSERT_EQ(::truncate(path.c_str(), 0x100), 0);
  // With a mapping, touching the area past the end of the file was SIGBUS.
  m.parent_memory()[platform::launcher_area::kStateAt] = 0x55;
  EXPECT_TRUE(m.write_exit_directory("/home/me"));
  m.stop();
  EXPECT_EQ(read_all().size(), 0x100u);
}

TEST_F(ExchangeFile, TooSmallOrMissingGivesNoArea) {
  make(0x200);
  Pty pty;
  HostMachine m(options(pty, path.c_str()));
  start(m, pty, false);
  EXPECT_TRUE(m.parent_memory().empty());
  EXPECT_FALSE(m.write_exit_directory("/x"));
  Pty other;
  HostMachine none(options(other, "/nonexistent/kx-exchange"));
  start(none, other, false);
  EXPECT_TRUE(none.parent_memory().empty());
}

// The names beside the screen: at exactly 80 columns a name panel changes
// no byte the terminal gets; wider, the real names stand right of the
// screen on the rows of their entries, then the cursor entry's host path
// and the drive's, and only what changed is sent again.
struct NamesPanel {
  std::string dir = [] {
    char tmpl[] = "/tmp/kx-names-XXXXXX";
    const char* d = mkdtemp(tmpl);
    EXPECT_NE(d, nullptr);
    return std::string(d ? d : "");
  }();
  NamesPanel() {
    std::ofstream(dir + "/\xF0\x9F\x98\x80.txt") << "x";  // 😀.txt
    std::ofstream(dir + "/\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\xE8\xB3\x87\xE6\x96\x99.txt") << "y";  // テスト資料.txt
  }
  ~NamesPanel() { std::filesystem::remove_all(dir); }
  void mount(HostMachine& m) {
    std::vector<DriveMount> drives;
    drives.push_back({0, std::make_unique<fs::HostDrive>(dir, false, std::make_shared<fs::HostSession>())});
    drives.push_back({1, std::make_unique<platform::sim::MemDrive>()});
    m.mount_drives(std::move(drives));
  }
  // The panel of the list of A:\ as the file screen sets it.
  platform::NamePanel panel(HostMachine& m, int cursor) {
    platform::NamePanel p;
    std::vector<dos::DirEntry> names = m.drive(0)->list({}).value;
    for (std::size_t i = 0; i < names.size(); ++i) p.rows[5 + i] = "A:\\" + names[i].name;
    p.cursor_row = 5 + cursor;
    p.drive = 0;
    return p;
  }
};

// Host text for the text planes: Shift-JIS where it has a form, a visible
// code where not (an emoji, a control character), "?" for broken UTF-8.
TEST(HostMachine, HostTextAsShiftJisForTheScreen) {
  HostMachine m;
  struct Case {
    std::string utf8, sjis;
  };
  const Case cases[] = {
      {"README.Debian.gz", "README.Debian.gz"},
      {"\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", "\x83\x65\x83\x58\x83\x67"},  // テスト
      {"\xEF\xBD\xB1", "\xB1"},                                                    // half-width ｱ
      {"\xF0\x9F\x98\x80.txt", "<U+1F600>.txt"},
      {"a\x1b[2J", "a<U+001B>[2J"},
      {"bad\xFF", "bad?"},
  };
  for (const Case& c : cases) EXPECT_EQ(m.screen_sjis(c.utf8), c.sjis) << c.utf8;
}

TEST(HostMachine, NamePanelChangesNothingAtEightyColumns) {
  NamesPanel names;
  std::string sent[2];
  for (int with_panel = 0; with_panel < 2; ++with_panel) {
    Pty pty;
    HostMachine m(options(pty));
    names.mount(m);
    start(m, pty, false);
    for (int col = 0; col < 80; ++col) {
      m.planes().ch(5, col) = static_cast<uint16_t>('a' + col % 26);
      m.planes().at(5, col) = 0xFFE1;
    }
    if (with_panel) m.set_name_panel(names.panel(m, 1));
    m.present();
    ASSERT_TRUE(pty.wait_for("z"));
    sent[with_panel] = pty.drain();
  }
  EXPECT_EQ(sent[1], sent[0]);
}

TEST(HostMachine, NamePanelBesideAWideScreenFollowsTheModel) {
  NamesPanel names;
  Pty pty;
  pty.resize(40, 120);
  HostMachine m(options(pty));
  names.mount(m);
  start(m, pty, false);
  m.set_name_panel(names.panel(m, 0));
  m.present();
  // Host byte order: テスト資料.txt (E3h) before 😀.txt (F0h).
  ASSERT_TRUE(pty.wait_for("\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\xE8\xB3\x87\xE6\x96\x99.txt"));
  ASSERT_TRUE(pty.wait_for("\xF0\x9F\x98\x80.txt"));
  ASSERT_TRUE(pty.wait_for(names.dir + "/\xE3\x83\x86"));  // the cursor entry's host path
  ASSERT_TRUE(pty.wait_for("A: = " + names.dir));
  const std::string first = pty.drain();
  // Row 6 (the first entry) at column 82, highlighted as the cursor row;
  // auto-wrap is off while the panel is written. The last frame counts: when
  // the new size reaches kx before the probe's answer, a frame with an empty
  // panel comes first.
  const std::size_t row6 = first.rfind("\x1b[6;82H");
  ASSERT_NE(row6, std::string::npos);
  const std::string seg = first.substr(row6, 24);
  EXPECT_NE(seg.find("7m\xE3\x83\x86"), std::string::npos) << seg;
  EXPECT_NE(first.find("\x1b[?7l"), std::string::npos);

  // The cursor moves: the two name rows and the path are sent again, the
  // drive's line is not.
  std::size_t mark = first.size();
  m.set_name_panel(names.panel(m, 1));
  m.present();
  ASSERT_TRUE(pty.wait_for("\x1b[7;82H", mark));
  ASSERT_TRUE(pty.wait_for(names.dir + "/\xF0\x9F\x98\x80.txt", mark));
  EXPECT_EQ(pty.drain().find("A: = ", mark), std::string::npos);
  mark = pty.out.size();
  m.present();
  EXPECT_EQ(pty.drain().size(), mark) << "an unchanged panel sends nothing";

  // A drive whose 8.3 names are the real ones says so.
  platform::NamePanel b;
  ASSERT_EQ(m.drive(1)->create({"README.TXT"}, 0x20).status.ok(), true);
  b.rows[5] = "B:\\README.TXT";
  b.cursor_row = 5;
  b.drive = 1;
  m.set_name_panel(b);
  m.present();
  EXPECT_TRUE(pty.wait_for("README.TXT  (8.3 name)", mark));
  EXPECT_TRUE(pty.wait_for("B: = (no host path)", mark));
}

}  // namespace
}  // namespace kx::platform::host
