#include "platform/host/host_machine.h"

#include "platform/host/term/side_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

namespace kx::platform::host {

using platform::KeyWord;

namespace {
// Beyond this many keys waiting, input is left in the terminal (a paste of
// megabytes costs no memory); nothing typed is lost.
constexpr std::size_t kMaxQueuedKeys = 256;
constexpr std::size_t kConsoleFlushBytes = 512;
}  // namespace

HostMachine::HostMachine() : HostMachine(Options{}) {}

HostMachine::HostMachine(Options options) : opt_(options) {
  child_runner = [](std::string_view, std::span<const uint8_t>) { return dos::Error::file_not_found; };
  // The network machine name (function 5E00h) is the host's name, up to its
  // first dot.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0 && host[0]) {
    std::string name(host);
    name = name.substr(0, name.find('.'));
    if (!name.empty()) machine_name_ = name.substr(0, 15);
  }
}

HostMachine::~HostMachine() {
  stop();
  if (exchange_fd_ >= 0) ::close(exchange_fd_);
}

void HostMachine::open_exchange() {
  namespace area = platform::launcher_area;
  const char* path = opt_.exchange_path ? opt_.exchange_path : std::getenv("KX_EXCHANGE");
  if (!path || !*path) return;
  // A name in the environment is no proof that the file is the launcher's:
  // kx would write into any file it was pointed at.
  const int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  struct stat st{};
  std::vector<uint8_t> bytes;
  bool ok = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            static_cast<std::size_t>(st.st_size) == area::kFileBytes;
  if (ok) {
    bytes.resize(area::kFileBytes);
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ok = got == bytes.size() &&
         std::equal(area::kSignature, area::kSignature + area::kSignatureBytes, bytes.begin() + area::kSignatureAt);
  }
  if (!ok) {
    if (fd >= 0) ::close(fd);
    std::fprintf(stderr, "kx: %s is not the launcher's exchange file; it is ignored\n", path);
    return;
  }
  exchange_ = std::move(bytes);
  exchange_fd_ = fd;
}

void HostMachine::write_back_exchange() {
  if (exchange_fd_ < 0) return;
  // A file that changed its size meanwhile is no longer the one the
  // launcher made: it is left as it is.
  struct stat st{};
  if (fstat(exchange_fd_, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::size_t>(st.st_size) == exchange_.size()) {
    std::size_t put = 0;
    while (put < exchange_.size()) {
      const ssize_t n = ::pwrite(exchange_fd_, exchange_.data() + put, exchange_.size() - put, static_cast<off_t>(put));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      put += static_cast<std::size_t>(n);
    }
  }
  ::close(exchange_fd_);
  exchange_fd_ = -1;
}

uint64_t HostMachine::now_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

bool HostMachine::start(std::string& error) {
  // Before the terminal is taken, so that a warning stays readable.
  open_exchange();
  if (!tty_.open(opt_.in_fd, opt_.out_fd, error)) return false;
  started_ = true;
  linux_console_ = tty_.linux_shift_state() >= 0;
  // Ask for the kitty keyboard flags, then for the primary device
  // attributes, which every terminal answers: a flags reply before it means
  // the protocol is there. Nothing waits for the answers; they are taken
  // with the input whenever they come (a key typed before is decoded
  // either way), and a terminal that never answers costs nothing.
  tty_.enter_screen(0);
  tty_.write_all("\x1b[?u\x1b[c");
  probing_ = true;
  probe_kitty_ = false;
  shift_.set_protocol(false);
  renderer_.invalidate();

  next_tick_us_ = now_us() + kTickUs;
  check_size(true);
  return true;
}

void HostMachine::mount_drives(std::vector<DriveMount> drives) {
  for (DriveMount& d : drives) {
    if (d.letter < 26 && d.drive) mount(d.letter, std::move(d.drive));
  }
}

void HostMachine::stop() {
  write_back_exchange();
  if (!started_) return;
  flush_console_text();
  tty_.restore();
  started_ = false;
}

std::span<uint8_t> HostMachine::parent_memory() { return exchange_; }

bool HostMachine::write_exit_directory(std::string_view host_path) {
  constexpr std::size_t at = platform::launcher_area::kExitDirAt;
  if (exchange_.empty() || host_path.size() > 0xFFFF || at + 2 + host_path.size() > exchange_.size()) return false;
  dos::store16(exchange_, at, static_cast<uint16_t>(host_path.size()));
  std::copy(host_path.begin(), host_path.end(), exchange_.begin() + static_cast<std::ptrdiff_t>(at + 2));
  return true;
}

// ---------------------------------------------------------------- input

void HostMachine::pump(int timeout_ms) {
  if (!started_) return;
  if (tty_.on_screen() && tty_.take_resized()) check_size();
  take_events();
  // With the queue full the rest stays in the decoder and the terminal.
  if (!decoder_.has_event()) {
    std::string bytes = tty_.read_input(timeout_ms);
    if (!bytes.empty()) decoder_.feed(bytes, now_us());
  }
  decoder_.advance(now_us());
  take_events();
}

void HostMachine::probe_answered() {
  probing_ = false;
  kitty_ = probe_kitty_;
  if (!kitty_) return;
  // Pushed now where the screen is ours; otherwise when it is taken back.
  tty_.push_keyboard_flags(kKittyFlags);
  if (tty_.on_screen() && !console_detached()) shift_.set_protocol(true);
}

void HostMachine::take_events() {
  using T = term::InputEvent::Type;
  const uint64_t t = now_us();
  while (decoder_.has_event() && keys_.size() < kMaxQueuedKeys) {
    term::InputEvent ev = decoder_.pop();
    switch (ev.type) {
      case T::kitty_flags:
        if (probing_) probe_kitty_ = true;
        continue;
      case T::device_attributes:
        if (probing_) probe_answered();
        continue;
      case T::focus_in:
        continue;
      default:
        break;
    }
    shift_.on_event(ev, t);
    // While the notice hides the screen a key would act unseen (a delete
    // confirmed blind): keys typed then are dropped.
    if (ev.type == T::key && !small_) keys_.push(ev, t);
  }
}

void HostMachine::kbd_drop_repeats() {
  pump(0);
  keys_.drop_repeats();
}

void HostMachine::run_ticks() {
  const uint64_t t = now_us();
  if (t < next_tick_us_) return;
  // After a long stall (a child, a slow disk) the missed ticks are not
  // delivered as a burst: one tick, and the schedule starts again.
  if (t - next_tick_us_ > 10 * kTickUs) next_tick_us_ = t;
  while (next_tick_us_ <= t) {
    next_tick_us_ += kTickUs;
    vsync_tick();
  }
}

void HostMachine::wait_until(uint64_t until) {
  uint64_t t = now_us();
  if (t >= until) {
    pump(0);
    return;
  }
  uint64_t limit = until;
  if (auto d = decoder_.deadline()) limit = std::min(limit, *d);
  const int ms = static_cast<int>(limit > t ? (limit - t + 999) / 1000 : 0);
  pump(ms);
}

std::optional<uint64_t> HostMachine::idle_deadline_us() const {
  if (vsync_armed() || linux_shift_ != 0) return next_tick_us_;
  std::optional<uint64_t> until = decoder_.deadline();
  if (const std::optional<uint64_t> s = shift_.deadline(now_us())) until = std::min(until.value_or(*s), *s);
  return until;
}

void HostMachine::wait_for_input() {
  if (const std::optional<uint64_t> until = idle_deadline_us()) wait_until(*until);
  else pump(-1);
}

void HostMachine::on_service() {
  // Work between key waits (a find, a copy, a scan) shows at the tick rate
  // whether it polls the keyboard or not; within a tick nothing is done.
  if (now_us() < next_tick_us_) return;
  run_ticks();
  // Input is read as it comes, so that the auto-repeats of a held key that
  // arrive during work are known for what they are by their pace; not
  // while a child is to have the terminal, whose keys they are then.
  if (!console_detached()) pump(0);
  present();
}

std::optional<KeyWord> HostMachine::kbd_peek() {
  read_mods_.reset();
  on_service();
  pump(0);
  // A lone Esc read just now waits a moment for the rest of a sequence;
  // answering "no key" at once would let a long operation run one more
  // step before its abort check sees the key.
  for (int i = 0; keys_.empty() && i < 4; ++i) {
    const std::optional<uint64_t> d = decoder_.deadline();
    if (!d) break;
    const uint64_t t = now_us();
    pump(*d > t ? static_cast<int>((*d - t + 999) / 1000) : 0);
  }
  if (keys_.empty()) return std::nullopt;
  return keys_.front().key;
}

KeyWord HostMachine::kbd_read() {
  for (;;) {
    run_ticks();
    pump(0);
    if (!keys_.empty()) {
      const term::KeyQueue::Entry k = keys_.pop();
      trail_ = k.trail;
      read_mods_ = k.mods;
      return k.key;
    }
    present();
    wait_for_input();
  }
}

std::optional<uint8_t> HostMachine::direct_input_byte() {
  std::optional<uint8_t> b = trail_;
  trail_.reset();
  return b;
}

uint8_t HostMachine::kbd_shift() {
  pump(0);
  if (linux_console_) {
    const int s = tty_.linux_shift_state();
    if (s >= 0) {
      // KG_SHIFT 0, KG_CTRL 2, KG_ALT 3 (linux/keyboard.h).
      uint8_t out = 0;
      if (s & (1 << 0)) out |= platform::shift::shift_key;
      if (s & (1 << 2)) out |= platform::shift::ctrl;
      if (s & (1 << 3)) out |= platform::shift::grph;
      linux_shift_ = out;
      return out;
    }
  }
  if (const std::optional<uint8_t> mods = std::exchange(read_mods_, std::nullopt)) {
    return static_cast<uint8_t>(*mods & (platform::shift::shift_key | platform::shift::grph | platform::shift::ctrl));
  }
  return shift_.state(now_us());
}

void HostMachine::idle_wait() {
  if (take_work()) {
    // Work between polls runs on; it is still seen at the tick rate.
    on_service();
    return;
  }
  // A poll right after the screen changed is no sign of idleness either: a
  // loop may draw a step and poll before the step's first DOS call (the
  // progress window of a copy, then its first abort check). Such a poll
  // waits for a tick at most, as every poll once did.
  const bool drawn = planes().chars != polled_.chars || planes().attrs != polled_.attrs ||
                     console_row() != polled_row_ || console_col() != polled_col_;
  if (drawn) {
    polled_ = planes();
    polled_row_ = console_row();
    polled_col_ = console_col();
  }
  present();
  run_ticks();
  if (!keys_.empty()) return;
  if (drawn) wait_until(next_tick_us_);
  else wait_for_input();
  run_ticks();
}

void HostMachine::delay_us(uint64_t microseconds) {
  present();
  const uint64_t end = now_us() + microseconds;
  for (;;) {
    run_ticks();
    const uint64_t t = now_us();
    if (t >= end) break;
    if (end - t < 1000) {
      // Below the granularity of poll: a plain sleep.
      timespec ts{0, static_cast<long>((end - t) * 1000)};
      nanosleep(&ts, nullptr);
      continue;
    }
    wait_until(std::min(end, next_tick_us_));
  }
}

// ---------------------------------------------------------------- sound and palette

void HostMachine::beep() {
  flush_console_text();  // after the text written before it
  if (started_) tty_.write_all("\a");
}

void HostMachine::click() { beep(); }

void HostMachine::set_background(bool graphics_on, uint8_t red, uint8_t green, uint8_t blue) {
  if (!started_) return;
  // The Linux console sets palette entry 0 itself; other terminals take the
  // default background colour (OSC 11).
  const char* reset = linux_console_ ? "\x1b]R" : "\x1b]111\x1b\\";
  // Palette entry 0 black with the graphics off is the plain screen: the
  // terminal's own default background.
  if (!graphics_on || (red == 0 && green == 0 && blue == 0)) {
    if (background_set_) tty_.write_all(reset);
    background_set_ = false;
    tty_.set_background_reset("");
    return;
  }
  auto hex = [](uint8_t v) {
    static constexpr char kHex[] = "0123456789abcdef";
    const uint8_t c = static_cast<uint8_t>(std::min<uint8_t>(v, 15));
    return std::string{kHex[c], kHex[c]};  // 0..15 scaled to 00..ff
  };
  if (linux_console_) tty_.write_all("\x1b]P0" + hex(red) + hex(green) + hex(blue));
  else tty_.write_all("\x1b]11;rgb:" + hex(red) + "/" + hex(green) + "/" + hex(blue) + "\x1b\\");
  background_set_ = true;
  tty_.set_background_reset(reset);
}

// ---------------------------------------------------------------- screen

void HostMachine::check_size(bool screen_new) {
  int rows = 0, cols = 0;
  if (!tty_.size(rows, cols)) return;  // unknown: assume it fits
  const bool small = rows < platform::TextPlanes::kRows || cols < platform::TextPlanes::kCols;
  if (small && (screen_new || !small_ || rows != rows_ || cols != cols_)) {
    if (tty_.on_screen()) tty_.write_all(renderer_.small_notice(rows, cols));
  } else if (!small && small_) {
    renderer_.invalidate();
  } else if (rows != rows_ || cols != cols_) {
    renderer_.invalidate();  // a resize may have reflowed or cleared the screen
  }
  small_ = small;
  rows_ = rows;
  cols_ = cols;
}

void HostMachine::present() {
  if (!started_) return;
  if (tty_.take_continued()) {
    renderer_.invalidate();
    shift_.clear();
    check_size(true);
  }
  if (tty_.take_resized()) check_size();
  if (console_detached() || !tty_.on_screen()) {
    flush_console_text();
    return;
  }
  if (small_) return;
  term::CursorState cur;
  cur.visible = cursor_visible();
  cur.row = console_row();
  cur.col = console_col();
  term::SidePanel side = build_side_panel();
  // Idle polling presents at every tick: an unchanged screen costs one
  // comparison, not a picture of every cell.
  if (shown_valid_ && renderer_.valid() && cur == shown_cursor_ && planes().chars == shown_.chars &&
      planes().attrs == shown_.attrs && side == side_shown_) {
    return;
  }
  std::string out = renderer_.frame(planes(), cur, side.lines.empty() ? nullptr : &side);
  shown_ = planes();
  shown_cursor_ = cur;
  shown_valid_ = true;
  side_shown_ = std::move(side);
  if (!out.empty()) tty_.write_all(out);
}

namespace {

// Columns between the screen and the panel, and kept free at the
// terminal's right edge (a character there would wait to wrap).
constexpr int kSideGap = 1, kSideMargin = 1;
// A panel narrower than this would show nothing useful.
constexpr int kSideMinWidth = 8;

}  // namespace

term::SidePanel HostMachine::build_side_panel() {
  const int width = cols_ - platform::TextPlanes::kCols - kSideGap - kSideMargin;
  if (width < kSideMinWidth || rows_ < platform::TextPlanes::kRows) return {};
  const platform::NamePanel& model = name_panel();
  if (side_built_valid_ && model == side_model_ && rows_ == side_rows_ && cols_ == side_cols_) return side_built_;
  term::SidePanel p;
  p.col = platform::TextPlanes::kCols + kSideGap;
  p.lines.resize(static_cast<std::size_t>(rows_));
  auto put = [&](int row, std::string_view text, bool highlight) {
    int used = 0;
    std::string t = term::fit_columns(text, width, &used);
    p.lines[static_cast<std::size_t>(row)] = term::SideLine{std::move(t), used, highlight};
  };
  // Shift-JIS of an 8.3 name or DOS path as the panel writes it.
  auto from_dos = [&](const std::string& sjis) {
    std::optional<std::string> u = cp932_.to_utf8(sjis);
    return u ? *u : std::string("?");
  };
  int last_row = -1;
  std::optional<platform::RealName> cursor;
  for (int r = 0; r < platform::TextPlanes::kRows; ++r) {
    const std::string& path = model.rows[static_cast<std::size_t>(r)];
    if (path.empty()) continue;
    last_row = r;
    std::optional<platform::RealName> rn = real_name(path);
    std::string text;
    if (!rn) {
      text = "?";
    } else if (rn->host) {
      text = rn->name;
    } else {
      text = from_dos(rn->name) + "  (8.3 name)";
    }
    put(r, text, r == model.cursor_row);
    if (r == model.cursor_row) cursor = std::move(rn);
  }
  // Below the names: the cursor entry's host path, then what the drive is,
  // each wrapped over the rows left.
  int row = std::max(last_row + 2, 22);
  const int end = rows_;
  auto block = [&](const std::string& text, int max_lines) {
    for (const std::string& line : term::wrap_columns(text, width, std::min(max_lines, end - row))) {
      put(row++, line, false);
    }
  };
  const bool has_drive = model.drive < 26;
  if (cursor && row < end) {
    // Room is kept for the drive's line.
    const int room = end - row - (has_drive ? 2 : 0);
    block(cursor->host ? cursor->path : from_dos(cursor->path) + "  (8.3 names)", std::max(room, 1));
  }
  if (has_drive && row + (cursor ? 1 : 0) < end) {
    if (cursor) ++row;
    const std::string location = drive_location(model.drive);
    const std::string letter = std::string(1, static_cast<char>('A' + model.drive)) + ": = ";
    block(letter + (location.empty() ? std::string("(no host path)") : location), end - row);
  }
  side_model_ = model;
  side_rows_ = rows_;
  side_cols_ = cols_;
  side_built_ = p;
  side_built_valid_ = true;
  return p;
}

std::string HostMachine::screen_sjis(std::string_view utf8) {
  const term::JisTable& table = term::JisTable::shared();
  return platform::screen_sjis_with(utf8, [&](char32_t cp) -> std::optional<std::string> {
    auto sj = table.to_sjis(cp);
    if (!sj) return std::nullopt;
    std::string out(1, static_cast<char>(sj->first));
    if (sj->second != 0) out.push_back(static_cast<char>(sj->second));
    return out;
  });
}

void HostMachine::console_detach() {
  // The screen is left as it is: what the planes hold now (a cleared
  // console) would only flash on the way out.
  Machine::console_detach();
  if (started_) tty_.leave_screen();
  child_screen_clear_ = true;
  shift_.set_protocol(false);
}

void HostMachine::console_attach() {
  flush_console_text();
  Machine::console_attach();
  if (started_) {
    tty_.enter_screen(kitty_ ? kKittyFlags : 0);
    shift_.set_protocol(kitty_);
    shift_.clear();
    renderer_.invalidate();
    // A child may have renamed what the panel names.
    side_built_valid_ = false;
    tty_.take_resized();
    check_size(true);
  }
}

void HostMachine::flush_console_text() {
  if (console_text_.empty()) return;
  if (started_) tty_.write_all(console_text_);
  console_text_.clear();
}

// DOS console output while detached: Shift-JIS to UTF-8, and the console
// sequences of the PC-98 in their terminal forms.
void HostMachine::terminal_out(uint8_t ch) {
  if (!console_seq_.empty()) {
    console_seq_.push_back(static_cast<char>(ch));
    if (console_seq_.size() == 2 && ch != '[') {
      console_seq_.clear();
      return;
    }
    if (console_seq_.size() > 2 && ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'))) {
      const std::string body = console_seq_.substr(2, console_seq_.size() - 3);
      if (body == ">5" && ch == 'h') console_text_ += "\x1b[?25l";
      else if (body == ">5" && ch == 'l') console_text_ += "\x1b[?25h";
      else if (body == "2" && ch == 'J') console_text_ += "\x1b[H\x1b[2J";
      else if ((body.empty() || body == "0" || body == "1" || body == "2") && ch == 'K') console_text_ += console_seq_;
      else if ((ch == 'H' || ch == 'f') && body.find_first_not_of("0123456789;") == std::string::npos)
        console_text_ += console_seq_;
      // The function-key line (ESC[>1h/l) and the rest have no terminal form.
      console_seq_.clear();
    } else if (console_seq_.size() > 16) {
      console_seq_.clear();
    }
    return;
  }
  // Text for the user (not a console sequence) stays beside the next
  // child's output.
  if (ch != 0x1B) child_screen_clear_ = false;
  if (console_lead_ != 0) {
    const uint8_t lead = console_lead_;
    console_lead_ = 0;
    const uint16_t word = sjis_pair_to_word(lead, ch);
    char32_t right = 0;
    const char32_t cp = term::pair_glyph(term::JisTable::shared(), word, right);
    term::append_utf8(console_text_, cp);
    if (right != 0) term::append_utf8(console_text_, right);
  } else if (ch == 0x1B) {
    console_seq_.assign(1, '\x1b');
    return;
  } else if (dos::is_sjis_lead(ch)) {
    console_lead_ = ch;
    return;
  } else if (ch == 0x0D || ch == 0x0A || ch == 0x08 || ch == 0x09) {
    console_text_.push_back(static_cast<char>(ch));
  } else if (ch == 0x07) {
    // The bell has rung already (Machine::con_out).
  } else {
    term::append_utf8(console_text_, term::single_glyph(ch));
  }
  if (console_text_.size() >= kConsoleFlushBytes || ch == 0x0A) flush_console_text();
}

// ---------------------------------------------------------------- children and the end

dos::Error HostMachine::run_program(std::string_view program, std::span<const uint8_t> tail) {
  const bool was_on_screen = started_ && tty_.on_screen();
  // The child gets a cleared screen, as after console_reset on the PC-98;
  // otherwise its output follows the last words of the previous child. The
  // console is normally detached already; only children run back to back
  // (several archiver calls) or after DOS text share one screen.
  const bool clear = was_on_screen || child_screen_clear_;
  child_screen_clear_ = false;
  if (started_) {
    present();
    flush_console_text();
    tty_.leave_screen();
    if (clear) tty_.write_all("\x1b[H\x1b[2J");
    tty_.cooked_mode();
    tty_.shield_signals(true);
  }
  const dos::Error result = child_runner ? child_runner(program, tail) : dos::Error::file_not_found;
  if (started_) {
    tty_.shield_signals(false);
    tty_.raw_mode();
    shift_.clear();
    if (was_on_screen) {
      tty_.enter_screen(kitty_ ? kKittyFlags : 0);
      shift_.set_protocol(kitty_);
    }
    renderer_.invalidate();
    tty_.take_resized();
    check_size(true);
    next_tick_us_ = now_us() + kTickUs;
  }
  return result;
}

void HostMachine::end_run(uint8_t code) {
  stop();
  std::exit(code);
}

uint8_t HostMachine::disk_bios(platform::DiskBiosCall& call) {
  note_work();
  on_service();  // the track map of a format or a disk copy
  if (floppies_.serves(call.da_ua)) return floppies_.call(*this, call);
  return Machine::disk_bios(call);
}

}  // namespace kx::platform::host
