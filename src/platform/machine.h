// The machine as the program logic sees it: MS-DOS services, the PC-98 text
// planes, keyboard BIOS, buzzer, palette, vertical-sync tick, interrupt hooks,
// disk BIOS and the launcher's exchange area, all in the machine's own terms.
//
// Machine implements the DOS services over Drive backends and a memory arena;
// what differs between the simulated machine (sim) and the real one (host) is
// the protected hardware part below.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos_types.h"
#include "platform/drive.h"
#include "platform/network.h"

namespace kx::platform {

// PC-98 text planes: 80 x 25 character words and attribute words.
struct TextPlanes {
  static constexpr int kCols = 80, kRows = 25, kCells = kCols * kRows;
  std::array<uint16_t, kCells> chars{};
  std::array<uint16_t, kCells> attrs{};
  uint16_t& ch(int row, int col) { return chars[static_cast<std::size_t>(row * kCols + col)]; }
  uint16_t& at(int row, int col) { return attrs[static_cast<std::size_t>(row * kCols + col)]; }
};

// One key of the keyboard BIOS: AH scan code, AL character.
struct KeyWord {
  uint8_t scan = 0;
  uint8_t ch = 0;
  bool operator==(const KeyWord&) const = default;
};

// Shift state of keyboard BIOS function 02h.
namespace shift {
constexpr uint8_t shift_key = 0x01, caps = 0x02, kana = 0x04, grph = 0x08, ctrl = 0x10;
}

// Answers of a critical-error handler (INT 24h AL).
enum class CritAnswer : uint8_t { ignore = 0, retry = 1, abort = 2, fail = 3 };
struct CritInfo {
  uint8_t code = 0;    // DOS critical-error code (DI low byte)
  uint8_t drive = 0;   // 0 = A
  bool writing = false;
};
using CritHandler = std::function<CritAnswer(const CritInfo&)>;
// Other hooked vectors (06h STOP, 28h idle, 0Ah vertical sync, the network
// service interrupt): a handler that chains by calling what it replaced.
using Handler = std::function<void()>;

struct DiskFree {  // function 36h registers
  uint16_t ax = 0xFFFF;  // sectors per cluster, FFFFh invalid drive
  uint16_t bx = 0;       // free clusters
  uint16_t cx = 0;       // bytes per sector
  uint16_t dx = 0;       // total clusters
};

struct MemResult {  // functions 48h/4Ah
  dos::Error error = dos::Error::none;
  uint16_t segment = 0;   // allocated block
  uint16_t largest = 0;   // paragraphs, when the request failed
  bool ok() const { return error == dos::Error::none; }
};

struct Redirection {  // function 5F02h
  uint8_t device_type = 0;  // 3 printer, 4 disk
  std::string local;        // e.g. "D:" or "PRN"
  std::string remote;       // e.g. "\\SERVER\SHARE"
};

// INT 1Bh call: AH command, AL DA/UA, and the CHRN / buffer of the call.
// Format track (5Dh) takes its sector ID table from buffer (length bytes).
struct DiskBiosCall {
  uint8_t command = 0;
  uint8_t da_ua = 0;
  uint8_t cylinder = 0, head = 0, record = 0, sector_size = 3;  // N = 3: 1024 bytes
  uint16_t length = 0;
  std::span<uint8_t> buffer;
  uint8_t fill = 0xE5;  // DL of a format: the byte every new sector holds
};

namespace image {
class FloppyBios;
}

// What an entry shown under its 8.3 name is on the host.
struct RealName {
  // The drive keeps host names: name and path are the host's, UTF-8. Else
  // (a disk image, the simulated machine) the 8.3 name is the real name:
  // name is it and path the full DOS path, both Shift-JIS.
  bool host = false;
  std::string name;
  std::string path;
};

// What the rows of the screen show, for the names beside it on a terminal
// wider than 80 columns: the full DOS path of the entry on each row (empty:
// none), the cursor's row and the drive. Set by the screens; the host draws
// it, the sim only keeps it.
struct NamePanel {
  std::array<std::string, TextPlanes::kRows> rows{};
  int cursor_row = -1;   // -1: no cursor entry
  uint8_t drive = 0xFF;  // 0 = A; FFh: nothing to show
  bool operator==(const NamePanel&) const = default;
};

// Machine::screen_sjis with a converter of one code point (U+00A0 and
// above) to its Shift-JIS bytes, nullopt when it has none.
std::string screen_sjis_with(std::string_view utf8,
                             const std::function<std::optional<std::string>(char32_t)>& sjis_of);

class Machine {
 public:
  Machine();
  virtual ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // ---- Drives (set up by the machine's owner) ----
  void mount(uint8_t drive, std::unique_ptr<Drive> backend);
  // Puts another backend at a drive letter and returns the one that was
  // there, current directory untouched (a child's stand-in for a while).
  std::unique_ptr<Drive> exchange_drive(uint8_t drive, std::unique_ptr<Drive> backend);
  Drive* drive(uint8_t drive) const;  // 0 = A; null when absent
  // Sets the DOS current directory of a drive without a DOS call (start-up).
  void set_drive_cwd(uint8_t drive, Components dir);
  void set_default_drive(uint8_t drive);

  // ---- MS-DOS console (06h, 07h, 09h, 0Ch) ----
  void con_out(uint8_t ch);                    // 06h DL != FFh
  // 09h: up to "$", and never past the end of text when it has none.
  void con_print_until_dollar(std::span<const uint8_t> text);
  void con_print(std::string_view text);       // all of text, no terminator
  uint8_t con_direct_input();                  // 07h: waits, no echo, no break check
  void con_flush_input();                      // 0Ch with no function: kbd_drop_repeats

  // ---- Drives and directories ----
  uint8_t select_drive(uint8_t drive);         // 0Eh; returns LASTDRIVE (26)
  uint8_t current_drive() const;               // 19h
  bool drive_parameters(uint8_t drive_1based, uint8_t& media);  // 1Fh/32h, media byte at DPB+16h
  DiskFree disk_free(uint8_t drive_1based);    // 36h
  void set_verify(bool on);                    // 2Eh
  bool verify() const;                         // 54h
  // Verification in batches (no DOS service: what the host's disks allow).
  // While a batch is open, a close with verify on may return before the
  // medium has the file; end_verify_batch makes every such file, and every
  // directory made, durable and returns the paths (as given to create or
  // open) of the files that could not be made so: those are not there, and
  // a file one of them was to replace is still there. On a network drive
  // any close may return before the file has its time stamp and
  // attributes; a file that cannot get them is returned too. Nested calls
  // are one batch.
  void begin_verify_batch();
  std::vector<std::string> end_verify_batch();
  // A scan of many directories of one drive (Drive::begin_scan). Nested
  // calls are one scan.
  void begin_scan(uint8_t drive);
  void end_scan(uint8_t drive);
  // Whether the drive's closes wait for end_verify_batch (else each close
  // with verify is durable at once).
  bool batches_closes(uint8_t drive) const { return drive < drives_.size() && drives_[drive] && drives_[drive]->batches(); }
  uint8_t indos() const;                       // 34h
  [[nodiscard]] dos::Error mkdir(std::string_view path);    // 39h
  [[nodiscard]] dos::Error rmdir(std::string_view path);    // 3Ah
  [[nodiscard]] dos::Error chdir(std::string_view path);    // 3Bh
  // 47h: the current directory without drive and leading "\" (64 bytes max).
  [[nodiscard]] dos::Error getcwd(uint8_t drive_1based, std::string& out);
  uint8_t last_drive() const { return 26; }    // 52h list of lists +21h

  // ---- Files ----
  [[nodiscard]] Result<uint16_t> create(std::string_view path, uint8_t attributes);  // 3Ch
  [[nodiscard]] Result<uint16_t> open(std::string_view path, uint8_t mode);         // 3Dh
  [[nodiscard]] dos::Error close(uint16_t handle);                                  // 3Eh
  // Closes a handle of create without keeping the file (a copy that failed):
  // nothing of it stays, and a file it was to replace stays as it was.
  [[nodiscard]] dos::Error discard(uint16_t handle);
  [[nodiscard]] Result<uint16_t> read(uint16_t handle, std::span<uint8_t> out);     // 3Fh
  [[nodiscard]] Result<uint16_t> write(uint16_t handle, std::span<const uint8_t> data);  // 40h
  [[nodiscard]] dos::Error unlink(std::string_view path);                           // 41h
  [[nodiscard]] Result<uint32_t> lseek(uint16_t handle, int32_t offset, int whence);  // 42h
  // Whether path names the file open on handle, unchanged since its open
  // (no DOS call: the host can replace a file under a name).
  bool handle_names(uint16_t handle, std::string_view path);
  // Links that the drive shows but does not follow (Drive::link_target and
  // make_link; no DOS call has them): the target text of such a link, and
  // such a link made with a target and time stamp.
  [[nodiscard]] Result<std::string> link_target(std::string_view path);
  [[nodiscard]] dos::Error make_link(std::string_view path, std::string_view target, uint16_t time, uint16_t date);
  // The same check for later, when the handle is closed: the file's
  // fingerprint while it is open, and whether path still names that file
  // unchanged (true on drives that cannot tell).
  std::optional<Fingerprint> handle_fingerprint(uint16_t handle);
  bool names_fingerprint(std::string_view path, const std::optional<Fingerprint>& f);
  [[nodiscard]] Result<uint8_t> get_attr(std::string_view path);                   // 4300h
  [[nodiscard]] dos::Error set_attr(std::string_view path, uint8_t attributes);     // 4301h
  [[nodiscard]] dos::Error rename(std::string_view from, std::string_view to);      // 56h
  [[nodiscard]] Result<std::pair<uint16_t, uint16_t>> get_file_time(uint16_t handle);  // 5700h: time, date
  [[nodiscard]] dos::Error set_file_time(uint16_t handle, uint16_t time, uint16_t date);  // 5701h
  // 13h: delete through an FCB; name is the 11-byte FCB form (wildcards
  // allowed) in the current directory of drive (0 default, 1 = A). Only files
  // that are neither read-only, hidden nor system. Returns AL: 00h deleted
  // at least one, FFh none.
  uint8_t fcb_delete(uint8_t drive_1based, const std::array<char, 11>& name);
  // 17h with an extended FCB: rename entries of the given attribute class
  // (10h: directories) in the current directory. Returns AL 00h or FFh.
  uint8_t fcb_rename(uint8_t drive_1based, uint8_t attributes, const std::array<char, 11>& from,
                     const std::array<char, 11>& to);
  // 4409h: DX of the drive (0 default, 1 = A).
  [[nodiscard]] Result<uint16_t> ioctl_remote(uint8_t drive_1based);

  // ---- Find (1Ah/4Eh/4Fh) ----
  // required: attribute bits every entry must have, as CH of the long-name
  // search 714Eh (10h: directories only); 0 for 4Eh.
  [[nodiscard]] dos::Error find_first(std::string_view pattern, uint8_t attributes,
                                      dos::FindBuffer& dta, uint8_t required = 0);
  [[nodiscard]] dos::Error find_next(dos::FindBuffer& dta);

  // ---- Errors ----
  dos::ExtendedError extended_error() const { return last_error_; }  // 59h

  // ---- Memory (48h, 49h, 4Ah) in paragraphs ----
  MemResult alloc(uint16_t paragraphs);
  dos::Error free(uint16_t segment);
  MemResult resize(uint16_t segment, uint16_t paragraphs);
  // Bytes of an allocated block (empty for an unknown segment).
  std::span<uint8_t> block(uint16_t segment);
  uint32_t arena_paragraphs() const { return arena_paras_; }
  // Test hook: shrink the arena, or make the n-th allocation from now fail.
  void set_arena_paragraphs(uint32_t paragraphs);
  void fail_allocation_after(int n) { fail_alloc_countdown_ = n; }

  // ---- Process ----
  std::span<uint8_t, 256> own_psp() { return psp_; }    // 62h; tail at 80h
  // The command tail: length byte, text, CR.
  void set_command_tail(std::string_view text);
  // Environment block: NAME=VALUE NUL ... NUL.
  std::span<const uint8_t> environment() const { return env_; }
  void set_environment(const std::vector<std::string>& entries);
  // 4B00h: runs the program with the tail (length byte, text, CR).
  [[nodiscard]] dos::Error exec(std::string_view program, std::span<const uint8_t> tail);
  // Whether the program exec ran last failed at once (no DOS call: on the
  // host, a child that ended with an error within moments of its start, or
  // one the interpreter refused). Its message is on the terminal, and a
  // screen taken back at once would hide it. The child runner sets it.
  bool child_failed_at_once() const { return child_failed_at_once_; }
  void set_child_failed_at_once(bool failed) { child_failed_at_once_ = failed; }
  // 4Ch
  [[noreturn]] void terminate(uint8_t code);

  // 5E00h: 15-character machine name, or nullopt when the network has none.
  std::optional<std::string> machine_name() const { return machine_name_; }
  // 5F02h/5F03h/5F04h over the network set here (none: 01h, no network).
  // remote_and_password is the network name, a NUL and the password, as
  // ES:DI holds them for 5F03h. Local names are "A:" to "Z:" for disks
  // (device type 4) and "PRN" for the printer (3).
  void set_network(std::unique_ptr<Network> network) { network_ = std::move(network); }
  Network* network() const { return network_.get(); }
  [[nodiscard]] Result<Redirection> get_redirection(uint16_t index);
  [[nodiscard]] dos::Error redirect(uint8_t device_type, std::string_view local,
                                    std::string_view remote_and_password, uint16_t user_value);
  [[nodiscard]] dos::Error cancel_redirection(std::string_view local);
  // The printer PRN is redirected to; null when it is not.
  Printer* printer() const { return printer_.get(); }

  // ---- Names behind the 8.3 view (no DOS service: nothing recorded as the
  // last error, no critical error raised) ----
  // The real name and path of an existing entry given by its DOS path;
  // nullopt when it does not resolve.
  std::optional<RealName> real_name(std::string_view dos_path);
  // Where a drive's files are on the host (UTF-8); empty when nowhere.
  std::string drive_location(uint8_t drive) const;
  // The 8.3 name that host name `host` (UTF-8) gets in the DOS directory
  // dos_dir, remembered so that a rename to it there makes that host name
  // (Drive::name_for_host); nullopt on a drive without host names.
  std::optional<std::string> dos_name_for_host(std::string_view dos_dir, std::string_view host);
  // Host text (UTF-8) as Shift-JIS for the text planes: a character that
  // has no Shift-JIS form, or is a control character, becomes "<U+XXXX>";
  // bytes that are not UTF-8 become "?". The base form keeps only ASCII.
  virtual std::string screen_sjis(std::string_view utf8);
  void set_name_panel(NamePanel panel) { name_panel_ = std::move(panel); }
  const NamePanel& name_panel() const { return name_panel_; }

  // ---- Interrupt vectors (25h/35h) ----
  CritHandler crit_handler() const { return crit_handler_; }
  void set_crit_handler(CritHandler h) { crit_handler_ = std::move(h); }
  Handler vector(uint8_t number) const;
  void set_vector(uint8_t number, Handler h);
  // Raises a software interrupt through its vector (the idle interrupt 28h, for one).
  void raise(uint8_t number);

  // ---- PC-98 machine ----
  TextPlanes& planes() { return planes_; }
  const TextPlanes& planes() const { return planes_; }
  // INT DCh CL=0Ch/0Dh for one key (1..10 = f.1..f.10): 16-byte records.
  std::array<uint8_t, 16> get_fkey(int key) const;
  void set_fkey(int key, const std::array<uint8_t, 16>& def);
  // 0060:006Ch, one byte per drive letter from A
  std::array<uint8_t, 16>& device_table() { return device_table_; }
  // Bytes of the BIOS work area 0000:0400h-05FFh (0501h machine flags,
  // 0564h disk result status).
  uint8_t& bios_byte(uint16_t linear);
  // INT 1Bh; returns AH (00h success, 60h not ready, 70h write protected ...).
  virtual uint8_t disk_bios(DiskBiosCall& call);
  // The floppy drives behind the disk BIOS; null on a machine without them.
  virtual image::FloppyBios* floppies() { return nullptr; }

  // Keyboard BIOS (INT 18h 00h/01h/02h). kbd_read waits.
  virtual KeyWord kbd_read() = 0;
  virtual std::optional<KeyWord> kbd_peek() = 0;
  virtual uint8_t kbd_shift() = 0;
  // Discards the waiting keys that the keyboard's auto-repeat made of a held
  // movement key (what function 0Ch was for: a held key must not run on
  // after a slow screen); keys the user typed stay.
  virtual void kbd_drop_repeats() = 0;
  // Called by a poll that found no key. When the program is idle (nothing
  // but polling since the previous poll) it waits for input, at most until
  // the next vertical-sync tick, so that idle polling costs no CPU; a loop
  // that works between its polls is never held back.
  virtual void idle_wait() = 0;
  // Whether a DOS service, console output or a disk BIOS call happened since
  // the previous call; clears the mark.
  bool take_work() { return std::exchange(worked_, false); }

  virtual void beep() = 0;
  virtual void click() = 0;
  virtual void delay_us(uint64_t microseconds) = 0;
  // Graphics display and palette entry 0 (the background colour).
  virtual void set_background(bool graphics_on, uint8_t red, uint8_t green, uint8_t blue) = 0;

  // Vertical-sync interrupt (IRQ 2, vector 0Ah).
  void vsync_arm() { vsync_armed_ = true; }
  void vsync_stop() { vsync_armed_ = false; }
  bool vsync_armed() const { return vsync_armed_; }

  // From console_reset until the screen is taken back, DOS console output
  // goes to the real terminal (host) instead of the text planes.
  virtual void console_detach();
  virtual void console_attach();
  bool console_detached() const { return console_detached_; }
  // The DOS console cursor (0-based) and its visibility (ESC[>5h hides,
  // ESC[>5l shows), and whether the function-key line is on (ESC[>1l).
  int console_row() const { return con_row_; }
  int console_col() const { return con_col_; }
  bool cursor_visible() const { return cursor_visible_; }
  bool fkey_line_on() const { return fkey_line_; }

  // Left character word of a Shift-JIS pair (PC-98 text plane form).
  static uint16_t sjis_pair_to_word(uint8_t lead, uint8_t trail);

  // The launcher's memory (offsets from its segment), empty when there is none.
  virtual std::span<uint8_t> parent_memory() { return {}; }

  // Shows the planes now (the host renders; the sim does nothing).
  virtual void present() {}

 protected:
  void note_work() { worked_ = true; }
  // Called at every DOS file, directory and disk-space service before it
  // runs. A machine that shows the planes elsewhere sends what changed once
  // a vertical-sync tick has passed, so that work which never waits for a
  // key is still seen; it must never wait here.
  virtual void on_service() {}

  // Hardware part of the machine.
  virtual dos::Error run_program(std::string_view program, std::span<const uint8_t> tail) = 0;
  [[noreturn]] virtual void end_run(uint8_t code) = 0;
  // A console byte that goes to the real terminal while detached.
  virtual void terminal_out(uint8_t) {}
  // The byte that DOS direct console input returns next when the keyboard
  // holds the rest of a double-byte character (input method text); nullopt:
  // read a key.
  virtual std::optional<uint8_t> direct_input_byte() { return std::nullopt; }

  // One vertical-sync interrupt: calls vector 0Ah when armed.
  void vsync_tick();

  std::optional<std::string> machine_name_;
  NamePanel name_panel_;

 private:
  struct OpenFile;
  struct Search;
  struct Block;

  // A DOS path resolved to a drive and components.
  struct Resolved {
    uint8_t drive = 0;
    Components parts;
  };
  dos::Error resolve(std::string_view path, Resolved& out, bool allow_wild_last = false);
  // Runs a backend call, routing critical faults through the handler.
  Status call(uint8_t drive, const std::function<Status()>& fn);
  dos::Error fail(Status s);
  dos::Error fail(dos::Error e);
  Drive* need_drive(uint8_t d, dos::Error& err) const;
  OpenFile* handle_file(uint16_t h);
  // A new handle in `mode` on a resolved path from the drive's open or
  // create (op); refused on a drive's root and when every handle is taken.
  Result<uint16_t> new_handle(const Resolved& r, uint8_t mode,
                              const std::function<Result<FileId>(Drive&)>& op);
  // A read or write on a handle of at most 65,535 bytes (what one DOS call
  // moves): op(drive, file, bytes) on an open handle not opened only the
  // other way (refused: that access code).
  Result<uint16_t> transfer(uint16_t handle, uint8_t refused, std::size_t size,
                            const std::function<Result<uint32_t>(Drive&, FileId, std::size_t)>& op);
  // A control-block call over the entries of the current directory of
  // drive_1based (0: the default drive): op(drive, drive index, entry) gives
  // the status of what it did to an entry, nothing for one it passes over.
  // 00h when it did it to at least one entry, else FFh; each fault is
  // recorded.
  using FcbOp = std::function<std::optional<Status>(Drive&, uint8_t, const dos::DirEntry&)>;
  uint8_t fcb_each(uint8_t drive_1based, const FcbOp& op);
  // Whether a handle of the program is open on the drive.
  bool drive_in_use(uint8_t drive) const;
  bool is_some_cwd(uint8_t drive, const Components& p) const;
  // Ends the searches of a drive whose backend goes away.
  void drop_searches(uint8_t drive);

  // Console device: cursor and sequence state of DOS output into the planes.
  void console_put(uint8_t ch);
  void console_scroll();

  std::array<std::unique_ptr<Drive>, 26> drives_;
  std::array<Components, 26> cwd_;
  uint8_t default_drive_ = 0;
  bool verify_ = false;
  int verify_batch_ = 0;  // open begin_verify_batch calls
  std::array<int, 26> scans_{};  // open begin_scan calls of each drive
  // Files written and closed in the open batch: drive, id and path.
  struct Batched {
    uint8_t drive;
    FileId id;
    std::string path;
  };
  std::vector<Batched> batched_;
  uint8_t indos_ = 0;
  dos::ExtendedError last_error_;

  std::map<uint16_t, std::unique_ptr<OpenFile>> files_;
  std::map<uint32_t, std::unique_ptr<Search>> searches_;
  uint32_t next_search_ = 1;

  // The DOS memory, from calloc so that pages nobody allocated stay untouched
  // (and out of the resident set).
  struct FreeBytes {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t[], FreeBytes> arena_;
  uint32_t arena_paras_ = 0;
  std::vector<Block> blocks_;
  int fail_alloc_countdown_ = -1;

  std::array<uint8_t, 256> psp_{};
  std::vector<uint8_t> env_;

  std::unique_ptr<Network> network_;
  std::vector<Redirection> redirections_;  // in the order they were made
  std::unique_ptr<Printer> printer_;

  CritHandler crit_handler_;
  std::map<uint8_t, Handler> vectors_;
  bool vsync_armed_ = false;
  bool worked_ = false;
  bool child_failed_at_once_ = false;

  TextPlanes planes_;
  std::array<std::array<uint8_t, 16>, 21> fkeys_{};
  std::array<uint8_t, 16> device_table_{};
  std::array<uint8_t, 0x200> bios_work_{};

  bool console_detached_ = false;
  int con_row_ = 0, con_col_ = 0;
  bool cursor_visible_ = true;
  bool fkey_line_ = true;
  uint8_t con_lead_ = 0;  // first byte of a double-byte character being written
  std::string con_seq_;   // pending escape sequence
  uint8_t bios_scratch_ = 0;
  bool in_crit_ = false;
};

// A scan of a drive (Machine::begin_scan) for the life of the scope, ended
// also when a critical-error handler ends the run from inside it.
class ScanScope {
 public:
  ScanScope(Machine& m, uint8_t drive) : m_(m), drive_(drive) { m_.begin_scan(drive_); }
  ~ScanScope() { m_.end_scan(drive_); }
  ScanScope(const ScanScope&) = delete;
  ScanScope& operator=(const ScanScope&) = delete;

 private:
  Machine& m_;
  uint8_t drive_;
};

}  // namespace kx::platform
