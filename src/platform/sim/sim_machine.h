// The simulated machine for tests: scripted keys with a scripted SHIFT/GRPH
// state, a virtual clock, inspectable planes, a recorder of started programs,
// a launcher exchange area. Drives are MemDrive backends (mem_drive.h).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/image/floppy_bios.h"
#include "platform/machine.h"

namespace kx::platform::sim {

// Thrown by terminate (and by the keyboard when the script has run out) to end
// a run of the program; the one exception of the code base.
struct RunEnded {
  uint8_t code = 0;
  bool keys_exhausted = false;
};

struct ScriptedKey {
  platform::KeyWord key;
  bool is_key = true;         // false: only a change of the shift state
  uint8_t shift = 0;          // shift state while this key is read and until the next key
  uint64_t delay_us = 0;      // virtual time that passes before the key is present
  bool repeat = false;        // made by the keyboard's auto-repeat, not typed
};

struct ExecRecord {
  std::string program;
  std::vector<uint8_t> tail;  // length byte, text, CR
  std::string tail_text() const;  // the text between length byte and CR
};

class SimMachine : public platform::Machine {
 public:
  SimMachine();

  // ---- keys ----
  void push_key(platform::KeyWord k, uint8_t shift_state = 0, uint64_t delay_us = 0);
  void push_keys(std::initializer_list<platform::KeyWord> keys);
  // An auto-repeat of a held key: the only kind of key flush_keys discards.
  void push_repeat(platform::KeyWord k, uint8_t shift_state = 0, uint64_t delay_us = 0);
  // A change of the SHIFT/GRPH state without a key (e.g. SHIFT released).
  void push_shift(uint8_t shift_state, uint64_t delay_us = 0);
  // Characters typed as keys (scan code of the PC-98 layout where known).
  void type_text(std::string_view text);
  // Shift state seen when no scripted key is pending.
  void set_idle_shift(uint8_t s) { idle_shift_ = s; }
  std::size_t keys_left() const { return keys_.size(); }
  // When the script runs out the machine ends the run (RunEnded with
  // keys_exhausted) after this many empty polls; default 1000.
  void set_empty_poll_limit(int n) { empty_poll_limit_ = n; }
  // Virtual time that passes at a poll after work (default none): a slow
  // disk, so that a key typed during a loop arrives part way through it.
  void set_work_poll_cost_us(uint64_t us) { work_poll_cost_us_ = us; }

  // ---- virtual clock ----
  uint64_t now_us() const { return now_us_; }
  void advance_us(uint64_t us);

  // ---- recorders ----
  std::vector<ExecRecord> execs;
  // Next exec results (consumed in order; empty: success).
  std::deque<dos::Error> exec_results;
  // Called instead of a real child, e.g. to change files while "the editor" runs.
  std::function<void(const ExecRecord&)> on_exec;
  int beeps = 0, clicks = 0;
  struct Background { bool graphics = false; uint8_t r = 0, g = 0, b = 0; };
  Background background;
  std::vector<Background> background_log;
  // Everything written through the DOS console while detached (child time).
  std::string terminal_log;

  // ---- launcher ----
  void enable_launcher_area(std::size_t size = 0x10000);
  std::span<uint8_t> parent_memory() override;

  void set_machine_name(std::optional<std::string> name) { machine_name_ = std::move(name); }

  // ---- floppy drives (disk BIOS) ----
  // Puts a floppy drive holding disk at unit 0..3 and gives drive letter
  // `drive` (0 = A) its device byte: 90h + unit for a 2HD disk or an empty
  // drive, 10h + unit for 2DD. Disks: image::FloppyDisk::in_memory (bytes
  // of a raw, FDI or D88 image; empty bytes = an unformatted disk) or
  // image::FloppyDisk::empty_drive. Returns the disk.
  std::shared_ptr<platform::image::FloppyDisk> insert_floppy(uint8_t drive, uint8_t unit, std::shared_ptr<platform::image::FloppyDisk> disk);
  // insert_floppy, and drive letter `drive` becomes the FAT volume on the
  // disk, as on the host machine for an image drive.
  std::shared_ptr<platform::image::FloppyDisk> mount_floppy(uint8_t drive, uint8_t unit,
                                                            std::shared_ptr<platform::image::FloppyDisk> disk);
  platform::image::FloppyBios* floppies() override { return &floppies_; }
  uint8_t disk_bios(platform::DiskBiosCall& call) override;

  // ---- screen inspection ----
  // Text of a row as UTF-8 (best effort, for readable test failures):
  // ASCII as is, double-byte cells decoded, right halves skipped.
  std::string row_text(int row) const;
  std::string screen_text() const;
  uint8_t attr_at(int row, int col) const {
    return static_cast<uint8_t>(planes().attrs[static_cast<std::size_t>(row * 80 + col)]);
  }
  uint16_t char_at(int row, int col) const {
    return planes().chars[static_cast<std::size_t>(row * 80 + col)];
  }

  // ---- Machine hardware ----
  platform::KeyWord kbd_read() override;
  std::optional<platform::KeyWord> kbd_peek() override;
  uint8_t kbd_shift() override;
  void kbd_drop_repeats() override;
  void idle_wait() override;
  void beep() override { ++beeps; }
  void click() override { ++clicks; }
  void delay_us(uint64_t us) override { advance_us(us); }
  void set_background(bool graphics_on, uint8_t red, uint8_t green, uint8_t blue) override;

 protected:
  dos::Error run_program(std::string_view program, std::span<const uint8_t> tail) override;
  [[noreturn]] void end_run(uint8_t code) override;
  void terminal_out(uint8_t ch) override { terminal_log.push_back(static_cast<char>(ch)); }

 private:
  void drop_ready_wait();
  [[noreturn]] void end_run_keys();
  std::deque<ScriptedKey> keys_;
  uint8_t idle_shift_ = 0;
  uint8_t current_shift_ = 0;
  uint64_t now_us_ = 0;
  uint64_t next_tick_us_ = 0;
  uint64_t key_ready_us_ = 0;  // when the front key becomes present
  int empty_polls_ = 0;
  int empty_poll_limit_ = 1000;
  uint64_t work_poll_cost_us_ = 0;
  static constexpr int kBusyPollLimit = 1'000'000;
  int busy_polls_ = 0;
  std::vector<uint8_t> launcher_;
  platform::image::FloppyBios floppies_;
};

// PC-98 scan codes of the keys the program names.
namespace key {
constexpr uint8_t esc = 0x00, bs = 0x0E, tab = 0x0F, ret = 0x1C, space = 0x34;
constexpr uint8_t roll_up = 0x36, roll_down = 0x37, ins = 0x38, del = 0x39;
constexpr uint8_t up = 0x3A, left = 0x3B, right = 0x3C, down = 0x3D;
constexpr uint8_t home_clr = 0x3E, help = 0x3F;
constexpr uint8_t f1 = 0x62, f2 = 0x63, f3 = 0x64, f4 = 0x65, f5 = 0x66;
constexpr uint8_t f6 = 0x67, f7 = 0x68, f8 = 0x69, f9 = 0x6A, f10 = 0x6B;
}  // namespace key

// The scan code of a character on the PC-98 keyboard (letters, digits,
// symbols); 0xFF when it has none (double-byte input).
uint8_t scan_of_char(uint8_t ch);
inline platform::KeyWord K(uint8_t scan, uint8_t ch = 0) { return platform::KeyWord{scan, ch}; }
// The key of a character, with its scan code.
inline platform::KeyWord C(char ch) {
  return platform::KeyWord{scan_of_char(static_cast<uint8_t>(ch)), static_cast<uint8_t>(ch)};
}

}  // namespace kx::platform::sim
