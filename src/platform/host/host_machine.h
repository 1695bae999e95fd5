// The real machine on Linux: the terminal is the screen and the keyboard,
// host directories are the drives (mounted by the owner), host programs are
// the children, and the launcher's exchange area is a file named by
// KX_EXCHANGE, read as the parent's memory and written back at the end.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/fs/host_names.h"
#include "platform/host/term/key_decoder.h"
#include "platform/host/term/renderer.h"
#include "platform/host/term/terminal.h"
#include "platform/image/floppy_bios.h"
#include "platform/launcher_area.h"
#include "platform/machine.h"

namespace kx::platform::host {

// One drive to mount: letter 0 = A.
struct DriveMount {
  uint8_t letter = 0;
  std::unique_ptr<platform::Drive> drive;
};

class HostMachine : public platform::Machine {
 public:
  // The vertical-sync period of the PC-98 text screen (56.4 Hz).
  static constexpr uint64_t kTickUs = 17730;
  // Keyboard flags pushed when the terminal speaks the kitty protocol:
  // disambiguate (1), event types (2), alternate keys (4, so that a shifted
  // key reports the character the layout gives it), all keys as codes (8).
  static constexpr int kKittyFlags = 1 | 2 | 4 | 8;

  struct Options {
    int in_fd = 0;
    int out_fd = 1;
    // The launcher's exchange file; null: the KX_EXCHANGE environment variable.
    const char* exchange_path = nullptr;
  };

  HostMachine();
  explicit HostMachine(Options options);
  ~HostMachine() override;

  // Takes the terminal (raw mode, alternate screen, keyboard probe) and
  // reads the exchange area: only a regular file of this user, of the size
  // the launcher makes, with its signature; any other gets a warning on
  // standard error and is left alone. False with a message when standard input is not a
  // terminal; nothing is changed then and the caller should exit with an
  // error code.
  [[nodiscard]] bool start(std::string& error);
  // Mounts the drives (host directories, later images and shares).
  void mount_drives(std::vector<DriveMount> drives);

  // The child that run_program starts, with the terminal handed over
  // (cooked mode, normal screen, cursor shown) around it. Until the command
  // interpreter exists the default finds nothing.
  std::function<dos::Error(std::string_view program, std::span<const uint8_t> tail)> child_runner;

  // Writes the host path of the DOS current directory into the exchange
  // area at 3A00h (16-bit little-endian length, then the bytes); false when
  // there is no area or the path does not fit.
  bool write_exit_directory(std::string_view host_path);

  // Whether the kitty keyboard protocol answered the probe (false until the
  // answer has come in with the input).
  bool kitty_protocol() const { return kitty_; }
  // Whether the terminal has not yet answered the keyboard probe.
  bool probe_pending() const { return probing_; }

  // ---- Machine hardware ----
  platform::KeyWord kbd_read() override;
  std::optional<platform::KeyWord> kbd_peek() override;
  uint8_t kbd_shift() override;
  void idle_wait() override;
  void beep() override;
  void click() override;
  void delay_us(uint64_t microseconds) override;
  void set_background(bool graphics_on, uint8_t red, uint8_t green, uint8_t blue) override;
  void console_detach() override;
  void console_attach() override;
  std::span<uint8_t> parent_memory() override;
  void present() override;
  std::string screen_sjis(std::string_view utf8) override;
  // Floppy drives whose disks are image files (set up with the drives).
  platform::image::FloppyBios* floppies() override { return &floppies_; }
  uint8_t disk_bios(platform::DiskBiosCall& call) override;

  // Restores the terminal now (also done by the destructor and end_run).
  void stop();

 protected:
  dos::Error run_program(std::string_view program, std::span<const uint8_t> tail) override;
  [[noreturn]] void end_run(uint8_t code) override;
  void terminal_out(uint8_t ch) override;
  std::optional<uint8_t> direct_input_byte() override;
  // Once a tick is due: runs it and sends what changed, without waiting.
  void on_service() override;
  // The device attributes came: the protocol is on if its flags came first.
  void probe_answered();

 private:
  struct PendingKey {
    platform::KeyWord key;
    std::optional<uint8_t> trail;
  };
  static uint64_t now_us();
  // Reads what the terminal has sent, waiting at most timeout_ms.
  void pump(int timeout_ms);
  void take_events();
  // Calls vsync_tick for every tick that is due.
  void run_ticks();
  // Waits until input arrives or `until` (monotonic µs), whichever is first.
  void wait_until(uint64_t until);
  // Notes the terminal size; a screen too small gets the notice (again when
  // screen_new: the alternate screen was just entered).
  void check_size(bool screen_new = false);
  void flush_console_text();
  // The names beside the screen for the NamePanel the screens set, laid out
  // for the terminal's size; no lines when it is not wider than the screen.
  term::SidePanel build_side_panel();

  Options opt_;
  term::Terminal tty_;
  term::Renderer renderer_;
  term::KeyDecoder decoder_;
  term::ShiftTracker shift_;
  std::deque<PendingKey> keys_;
  std::optional<uint8_t> trail_;  // second byte for DOS direct console input
  bool started_ = false;
  bool kitty_ = false;
  bool probing_ = false, probe_kitty_ = false;
  bool linux_console_ = false;
  bool small_ = false;
  // Set by console_detach: the next child starts on a cleared screen unless
  // DOS text has been written to the terminal since.
  bool child_screen_clear_ = false;
  int rows_ = 25, cols_ = 80;
  uint64_t next_tick_us_ = 0;
  // DOS output while the console is detached, as UTF-8 for the terminal.
  std::string console_text_;
  uint8_t console_lead_ = 0;
  std::string console_seq_;
  platform::image::FloppyBios floppies_;
  // The exchange area: the launcher's file read into memory at start and
  // written back at stop, with plain reads and writes (a mapping would end
  // the program with SIGBUS when the file shrank under it).
  void open_exchange();
  void write_back_exchange();
  std::vector<uint8_t> exchange_;
  int exchange_fd_ = -1;
  bool background_set_ = false;
  // The planes and cursor of the last frame.
  platform::TextPlanes shown_;
  term::CursorState shown_cursor_;
  bool shown_valid_ = false;
  // The side panel: built for this model and size, and last sent.
  platform::NamePanel side_model_;
  int side_rows_ = 0, side_cols_ = 0;
  bool side_built_valid_ = false;
  term::SidePanel side_built_, side_shown_;
  fs::Cp932 cp932_;
};

}  // namespace kx::platform::host
