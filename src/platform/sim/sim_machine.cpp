#include "platform/sim/sim_machine.h"

#include <iconv.h>

#include <cstring>

#include "platform/image/floppy_drive.h"

namespace kx::platform::sim {

using platform::KeyWord;

namespace {
constexpr uint64_t kTickUs = 17730;  // 56.4 Hz vertical sync

// JIS row/column back to Shift-JIS bytes.
std::pair<uint8_t, uint8_t> jis_to_sjis(uint8_t j1, uint8_t j2) {
  uint8_t s1 = static_cast<uint8_t>((j1 + 1) / 2 + (j1 <= 0x5E ? 0x70 : 0xB0));
  uint8_t s2;
  if (j1 & 1) s2 = static_cast<uint8_t>(j2 + (j2 <= 0x5F ? 0x1F : 0x20));
  else s2 = static_cast<uint8_t>(j2 + 0x7E);
  return {s1, s2};
}

std::string sjis_to_utf8(const std::string& in) {
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return in;
  std::string out(in.size() * 4 + 8, '\0');
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  while (src_left > 0) {
    if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1)) {
      if (dst_left == 0) break;
      *dst++ = '?';
      --dst_left;
      ++src;
      --src_left;
    }
  }
  iconv_close(cd);
  out.resize(out.size() - dst_left);
  return out;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}
}  // namespace

std::string ExecRecord::tail_text() const {
  if (tail.empty()) return {};
  std::size_t n = tail[0];
  std::string s;
  for (std::size_t i = 1; i <= n && i < tail.size(); ++i) s.push_back(static_cast<char>(tail[i]));
  return s;
}

SimMachine::SimMachine() {
  next_tick_us_ = kTickUs;
  // A plain PC-98 without high-resolution mode.
  bios_byte(0x501) = 0x00;
}

void SimMachine::push_key(KeyWord k, uint8_t shift_state, uint64_t delay) {
  ScriptedKey s;
  s.key = k;
  s.shift = shift_state;
  s.delay_us = delay;
  if (keys_.empty()) key_ready_us_ = now_us_ + delay;
  keys_.push_back(s);
}

void SimMachine::push_repeat(KeyWord k, uint8_t shift_state, uint64_t delay) {
  push_key(k, shift_state, delay);
  keys_.back().repeat = true;
}

void SimMachine::push_keys(std::initializer_list<KeyWord> keys) {
  for (const auto& k : keys) push_key(k);
}

void SimMachine::push_shift(uint8_t shift_state, uint64_t delay) {
  ScriptedKey s;
  s.is_key = false;
  s.shift = shift_state;
  s.delay_us = delay;
  if (keys_.empty()) key_ready_us_ = now_us_ + delay;
  keys_.push_back(s);
}

void SimMachine::type_text(std::string_view text) {
  for (char c : text) push_key(C(c));
}

void SimMachine::advance_us(uint64_t us) {
  uint64_t target = now_us_ + us;
  while (next_tick_us_ <= target) {
    now_us_ = next_tick_us_;
    next_tick_us_ += kTickUs;
    vsync_tick();
  }
  now_us_ = target;
}

// Consumes shift-only events that are due, so the state they set is seen.
void SimMachine::drop_ready_wait() {
  while (!keys_.empty() && !keys_.front().is_key && now_us_ >= key_ready_us_) {
    current_shift_ = keys_.front().shift;
    keys_.pop_front();
    if (!keys_.empty()) key_ready_us_ = now_us_ + keys_.front().delay_us;
  }
}

std::optional<KeyWord> SimMachine::kbd_peek() {
  drop_ready_wait();
  if (keys_.empty() || now_us_ < key_ready_us_) return std::nullopt;
  return keys_.front().key;
}

KeyWord SimMachine::kbd_read() {
  for (;;) {
    drop_ready_wait();
    if (keys_.empty()) {
      end_run_keys();
    }
    if (now_us_ < key_ready_us_) {
      advance_us(key_ready_us_ - now_us_);
      continue;
    }
    if (!keys_.front().is_key) continue;
    ScriptedKey k = keys_.front();
    keys_.pop_front();
    current_shift_ = k.shift;
    if (!keys_.empty()) key_ready_us_ = now_us_ + keys_.front().delay_us;
    empty_polls_ = 0;
    return k.key;
  }
}

uint8_t SimMachine::kbd_shift() {
  drop_ready_wait();
  // With the script used up the keys are let go (or held as the test says).
  if (keys_.empty()) return idle_shift_;
  return current_shift_;
}

// The repeats that are already present; a key still to come has not been
// made yet.
void SimMachine::kbd_drop_repeats() {
  drop_ready_wait();
  while (!keys_.empty() && keys_.front().is_key && keys_.front().repeat && now_us_ >= key_ready_us_) {
    current_shift_ = keys_.front().shift;
    keys_.pop_front();
    if (!keys_.empty()) key_ready_us_ = now_us_ + keys_.front().delay_us;
    drop_ready_wait();
  }
}

void SimMachine::idle_wait() {
  drop_ready_wait();
  if (take_work()) {
    // Work between polls is not held to the tick and is no sign of a run
    // that waits for keys it will never get; a runaway loop still ends.
    if (keys_.empty() && ++busy_polls_ > kBusyPollLimit) end_run_keys();
    advance_us(work_poll_cost_us_);
    return;
  }
  if (keys_.empty()) {
    if (++empty_polls_ > empty_poll_limit_) end_run_keys();
  }
  uint64_t wait = next_tick_us_ - now_us_;
  if (!keys_.empty() && key_ready_us_ > now_us_) wait = std::min(wait, key_ready_us_ - now_us_);
  advance_us(wait == 0 ? 1 : wait);
}

void SimMachine::end_run_keys() {
  RunEnded r;
  r.code = 0;
  r.keys_exhausted = true;
  throw r;
}

void SimMachine::set_background(bool graphics_on, uint8_t red, uint8_t green, uint8_t blue) {
  background = Background{graphics_on, red, green, blue};
  background_log.push_back(background);
}

void SimMachine::enable_launcher_area(std::size_t size) { launcher_.assign(size, 0); }

std::span<uint8_t> SimMachine::parent_memory() { return launcher_; }

dos::Error SimMachine::run_program(std::string_view program, std::span<const uint8_t> tail) {
  ExecRecord rec{std::string(program), std::vector<uint8_t>(tail.begin(), tail.end())};
  execs.push_back(rec);
  dos::Error result = dos::Error::none;
  if (!exec_results.empty()) {
    result = exec_results.front();
    exec_results.pop_front();
  }
  if (result == dos::Error::none && on_exec) on_exec(rec);
  return result;
}

void SimMachine::end_run(uint8_t code) {
  RunEnded r;
  r.code = code;
  throw r;
}

std::string SimMachine::row_text(int row) const {
  std::string out;
  for (int col = 0; col < 80; ++col) {
    uint16_t w = char_at(row, col);
    uint8_t lo = static_cast<uint8_t>(w), hi = static_cast<uint8_t>(w >> 8);
    if (hi == 0) {
      if (lo >= 0x20 && lo < 0x7F) out.push_back(static_cast<char>(lo));
      else if (lo >= 0xA1 && lo <= 0xDF) append_utf8(out, 0xFF61u + (lo - 0xA1u));
      else out.push_back(lo == 0 ? ' ' : '?');
      continue;
    }
    if (hi & 0x80) continue;  // right half of a double-byte character
    uint8_t j1 = static_cast<uint8_t>((lo & 0x7F) + 0x20);
    if (lo & 0x80) {
      continue;  // right half of a frame piece
    }
    if (j1 == 0x2B || j1 == 0x2C) {
      append_utf8(out, 0x2500u + (hi - 0x24u));
      continue;
    }
    auto [s1, s2] = jis_to_sjis(j1, hi);
    std::string pair{static_cast<char>(s1), static_cast<char>(s2)};
    out += sjis_to_utf8(pair);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string SimMachine::screen_text() const {
  std::string s;
  for (int r = 0; r < 25; ++r) {
    s += row_text(r);
    s.push_back('\n');
  }
  return s;
}

uint8_t scan_of_char(uint8_t ch) {
  if (ch >= 'a' && ch <= 'z') ch = static_cast<uint8_t>(ch - 32);
  static constexpr const char* kRow1 = "1234567890-^\\";  // 01h..0Dh
  static constexpr const char* kRow2 = "QWERTYUIOP@[";    // 10h..1Bh
  static constexpr const char* kRow3 = "ASDFGHJKL;:]";    // 1Dh..28h
  static constexpr const char* kRow4 = "ZXCVBNM,./_";     // 29h..33h
  if (const char* p = std::strchr(kRow1, ch); p && ch) return static_cast<uint8_t>(0x01 + (p - kRow1));
  if (const char* p = std::strchr(kRow2, ch); p && ch) return static_cast<uint8_t>(0x10 + (p - kRow2));
  if (const char* p = std::strchr(kRow3, ch); p && ch) return static_cast<uint8_t>(0x1D + (p - kRow3));
  if (const char* p = std::strchr(kRow4, ch); p && ch) return static_cast<uint8_t>(0x29 + (p - kRow4));
  // Shifted symbols share the key of their unshifted character.
  static constexpr const char* kShift1 = "!\"#$%&'()~=~|";
  if (const char* p = std::strchr(kShift1, ch); p && ch) return static_cast<uint8_t>(0x01 + (p - kShift1));
  switch (ch) {
    case ' ': return 0x34;
    case 0x0D: return 0x1C;
    case 0x1B: return 0x00;
    case 0x08: return 0x0E;
    case 0x09: return 0x0F;
    case '`': return 0x1A;
    case '{': return 0x1B;
    case '+': return 0x26;
    case '*': return 0x27;
    case '}': return 0x28;
    case '<': return 0x30;
    case '>': return 0x31;
    case '?': return 0x32;
    default: return 0xFF;
  }
}

std::shared_ptr<platform::image::FloppyDisk> SimMachine::insert_floppy(
    uint8_t drive, uint8_t unit, std::shared_ptr<platform::image::FloppyDisk> disk) {
  floppies_.attach(*this, unit, disk);
  if (drive < device_table().size() && disk)
    device_table()[drive] = platform::image::floppy_device_byte(disk->density(), unit);
  return disk;
}

std::shared_ptr<platform::image::FloppyDisk> SimMachine::mount_floppy(
    uint8_t drive, uint8_t unit, std::shared_ptr<platform::image::FloppyDisk> disk) {
  insert_floppy(drive, unit, disk);
  if (disk) mount(drive, platform::image::make_floppy_drive(disk, unit));
  return disk;
}

uint8_t SimMachine::disk_bios(platform::DiskBiosCall& call) {
  if (floppies_.serves(call.da_ua)) return floppies_.call(*this, call);
  return Machine::disk_bios(call);
}

}  // namespace kx::platform::sim
