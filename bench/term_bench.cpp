// Figures of the real terminal: bytes sent for one move of the file list's
// cursor bar (against a full repaint as the baseline), CPU time while idle
// (against a poll loop that never waits), and the time from a key to its
// frame inside the process.
//
//   term_bench [idle-seconds]     default 10
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/host_machine.h"
#include "platform/host/term/renderer.h"

#include "bench_util.h"

namespace {

using kx::platform::TextPlanes;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kWhite = 0xFFE1, kYellowReverse = 0xFFC5;
constexpr int kListCol = 2, kBarCells = 58;

void put(TextPlanes& p, int row, int col, const std::string& s, uint16_t attr) {
  for (std::size_t i = 0; i < s.size() && col + static_cast<int>(i) < 80; ++i) {
    p.ch(row, col + static_cast<int>(i)) = static_cast<uint8_t>(s[i]);
    p.at(row, col + static_cast<int>(i)) = attr;
  }
}

// A file list: names, extensions, sizes, dates and times in 58 cells a row.
TextPlanes file_list() {
  TextPlanes p;
  p.chars.fill(0x20);
  p.attrs.fill(kWhite);
  const char* names[] = {"AUTOEXEC BAT", "COMMAND  COM", "CONFIG   SYS", "KX       EXE", "KXINFO   DAT",
                         "README   TXT", "SETUP    EXE", "MIEL     COM"};
  for (int r = 0; r < 20; ++r) {
    char line[80];
    std::snprintf(line, sizeof line, "%-12s  %10s  %02d-%02d-%02d  %02d:%02d   %-6s", names[r % 8], "1,234,567",
                  91 + r % 5, 1 + r % 12, 1 + r % 28, r % 24, (r * 7) % 60, r % 3 ? "" : "<A>");
    std::string s(line);
    // The format yields 50 characters, so eight spaces are added to fill the bar's width.
    s.resize(kBarCells, ' ');
    put(p, 2 + r, kListCol, s, kWhite);
  }
  return p;
}

// The bytes of synchronized-output brackets in a frame (none in a small one).
std::size_t brackets(const std::string& frame) {
  std::size_t n = 0;
  for (const char* b : {"\x1b[?2026h", "\x1b[?2026l"}) {
    // Both markers are 8 bytes long, so one opening and closing pair counts as 16.
    for (std::size_t at = frame.find(b); at != std::string::npos; at = frame.find(b, at + 1)) n += 8;
  }
  return n;
}

// Changes attributes only and leaves the characters, so erasing the bar is the same call with
// kWhite.
void bar(TextPlanes& p, int row, uint16_t attr) {
  for (int c = 0; c < kBarCells; ++c) p.at(row, kListCol + c) = attr;
}

// Uses one Renderer throughout: its first frame gives the full-repaint size, and each later frame
// follows on from the one before, so the order of the frame calls decides what a measured frame
// contains.
void bar_bytes() {
  TextPlanes p = file_list();
  kx::platform::host::term::Renderer r;
  const std::size_t full = r.frame(p, {}).size();
  bar(p, 8, kYellowReverse);
  (void)r.frame(p, {});
  for (int dir : {+1, -1}) {
    const int from = dir > 0 ? 8 : 9, to = from + dir;
    // Puts the bar on its starting row in a frame that is not counted, so the next frame holds the
    // move alone: 8 to 9 first, then 9 to 8.
    bar(p, to, kWhite);
    bar(p, from, kYellowReverse);
    (void)r.frame(p, {});
    bar(p, from, kWhite);
    bar(p, to, kYellowReverse);
    const std::string f = r.frame(p, {});
    const double bytes = static_cast<double>(f.size());
    const std::string what = std::string("cursor bar move ") + (dir > 0 ? "down" : "up") + " on the file list (" +
                             std::to_string(2 * kBarCells) + " cells)";
    kx::bench::row(what + ": bytes, vs a full repaint", bytes, static_cast<double>(full), "bytes",
                   bytes / static_cast<double>(full), kx::bench::at_most(150));
    // A move touches 116 cells, so 150 bytes, the limit above, comes to about 1.29 bytes a cell,
    // just under this one.
    kx::bench::row(what + ": bytes a changed cell", bytes / (2 * kBarCells), std::nullopt, "B/cell", std::nullopt,
                   kx::bench::at_most(1.3));
    if (const std::size_t sync = brackets(f)) std::printf("  (%zu of its bytes are synchronized-output brackets)\n", sync);
    if (std::getenv("KX_BENCH_DUMP")) {
      for (char c : f) std::printf(c == 0x1B ? "\\e" : "%c", c);
      std::printf("\n");
    }
  }
}

// A pseudo-terminal whose other side is drained (and answers the probe as a
// terminal without the kitty protocol).
struct Pty {
  int master = -1, slave = -1;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> bytes{0};
  // Time of the drainer's latest read in steady-clock nanoseconds, 0 before the first; key_latency
  // watches it change from the main thread, so it is atomic.
  std::atomic<int64_t> last_frame_ns{0};
  std::thread drainer;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ioctl(master, TIOCSWINSZ, &ws);
    // The master side has to be read all the time, or the terminal buffer fills and the program's
    // writes block.
    drainer = std::thread([this] {
      std::string seen;
      while (!stop) {
        pollfd pf{master, POLLIN, 0};
        // The 50 ms limit lets the loop look at stop again even when no output arrives.
        if (poll(&pf, 1, 50) <= 0) continue;
        char buf[8192];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) continue;
        bytes += static_cast<uint64_t>(n);
        std::string_view chunk(buf, static_cast<std::size_t>(n));
        // Only the device attributes query gets a reply; a probe for the kitty protocol gets none,
        // which marks the terminal as lacking it.
        if (chunk.find("\x1b[c") != std::string_view::npos) {
          ssize_t w = write(master, "\x1b[?62c", 6);
          (void)w;
        }
        // Small frames go out bare, in one write: any output ends a frame.
        {
          last_frame_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        }
      }
    });
  }
  ~Pty() {
    stop = true;
    // The thread must end before the descriptors close, since until then it still polls and reads
    // master.
    drainer.join();
    close(slave);
    close(master);
  }
};

// Counts user and system time of the whole process, so the drainer thread's share is in the idle
// figure too.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

kx::platform::host::HostMachine::Options pty_options(Pty& pty) {
  kx::platform::host::HostMachine::Options o;
  o.in_fd = pty.slave;
  o.out_fd = pty.slave;
  o.exchange_path = "";
  return o;
}

void idle_cpu(double seconds) {
  Pty pty;
  // Declared after pty, so it is destroyed first, while the slave descriptor it was given is still
  // open.
  kx::platform::host::HostMachine m(pty_options(pty));
  std::string error;
  if (!m.start(error)) {
    std::printf("idle: cannot start: %s\n", error.c_str());
    return;
  }
  m.planes() = file_list();
  int ticks = 0;
  // The handler arms the next tick itself, so the hook keeps firing through the whole measurement.
  m.set_vector(0x0A, [&] {
    ++ticks;
    m.vsync_arm();
  });
  m.vsync_arm();
  // poll_key's loop: at most five peeks, the shift state, the idle wait.
  auto poll_loop = [&](double secs, bool idle) {
    const double c0 = cpu_seconds();
    const auto t0 = Clock::now();
    long polls = 0;
    while (std::chrono::duration<double>(Clock::now() - t0).count() < secs) {
      if (m.kbd_peek()) (void)m.kbd_read();
      (void)m.kbd_shift();
      if (idle) m.idle_wait();
      ++polls;
    }
    // The wall time is measured again because the last wait may overrun secs. With 0.05 s of CPU
    // over 10 s the result is 0.5 percent.
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return std::pair<double, long>{(cpu_seconds() - c0) / wall * 100.0, polls};
  };
  const auto [busy, busy_polls] = poll_loop(0.5, false);
  // Drops the ticks of the busy stretch, so the rate printed covers only the idle one.
  ticks = 0;
  const auto [idle, idle_polls] = poll_loop(seconds, true);
  std::printf("idle over %.1f s: %ld polls, %d vertical-sync ticks (%.1f Hz)\n", seconds, idle_polls, ticks,
              ticks / seconds);
  (void)busy_polls;
  kx::bench::row("idle CPU of the poll loop (a vertical-sync hook armed), vs a loop that never waits", idle, busy, "%",
                 busy > 0 ? std::optional(idle / busy) : std::nullopt, kx::bench::below(1.0));
  kx::bench::row("idle polls a second (a vertical-sync hook armed)", static_cast<double>(idle_polls) / seconds,
                 std::nullopt, "/s", std::nullopt, kx::bench::no_target());
  m.stop();
}

void key_latency() {
  Pty pty;
  kx::platform::host::HostMachine m(pty_options(pty));
  std::string error;
  if (!m.start(error)) {
    std::printf("latency: cannot start: %s\n", error.c_str());
    return;
  }
  m.planes() = file_list();
  m.present();
  std::vector<double> inside_us, pty_us;
  int row = 8;
  for (int i = 0; i < 300; ++i) {
    const auto sent = Clock::now();
    const int64_t before = pty.last_frame_ns;
    // Even passes send cursor down and odd ones cursor up, so the bar swings between rows 8 and 9.
    const char* key = (i % 2) ? "\x1b[A" : "\x1b[B";
    ssize_t w = write(pty.master, key, 3);
    (void)w;
    // The loop of a screen: poll until the key is there, then move the bar
    // and show the frame.
    while (!m.kbd_peek()) m.idle_wait();
    // Taken once the key is waiting but before it is read: the inside figure covers the read, the
    // bar and present, not the wait.
    const auto got = Clock::now();
    const kx::platform::KeyWord k = m.kbd_read();
    bar(m.planes(), row, kWhite);
    row += k.scan == 0x3D ? 1 : -1;
    bar(m.planes(), row, kYellowReverse);
    m.present();
    const auto shown = Clock::now();
    inside_us.push_back(std::chrono::duration<double, std::micro>(shown - got).count());
    const auto give_up = Clock::now() + std::chrono::seconds(1);
    while (pty.last_frame_ns == before && Clock::now() < give_up) std::this_thread::yield();
    // The drainer took this time when it read the frame, so a late wake-up here does not add to
    // the figure.
    const int64_t seen = pty.last_frame_ns;
    pty_us.push_back(static_cast<double>(seen - std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                    sent.time_since_epoch()).count()) / 1000.0);
  }
  auto report = [](const char* what, std::vector<double> v, kx::bench::Target target) {
    std::sort(v.begin(), v.end());
    // For 300 samples the index is 297, the 298th smallest; the median below is v[150], the upper
    // of the two middle values. v must not be empty.
    std::printf("%s: 99th %.1f us, max %.1f us\n", what, v[v.size() * 99 / 100], v.back());
    kx::bench::row(std::string(what) + ", median of 300 bar moves", v[v.size() / 2], std::nullopt, "us",
                   std::nullopt, target);
  };
  report("key to frame inside the process (key read to frame written)", inside_us, kx::bench::below(1000));
  report("key to frame through the pty (key written to frame read)", pty_us, kx::bench::no_target());
  m.stop();
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  bar_bytes();
  key_latency();
  // atof gives 0 for text that is no number, so such an argument, like zero or a negative one,
  // falls back to 10 seconds.
  idle_cpu(seconds > 0 ? seconds : 10.0);
  return 0;
}
