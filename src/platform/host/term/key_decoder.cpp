/*
 * Turns the bytes a terminal sends into PC-98 key events, queues those keys with cursor autorepeat
 * thinned out, and estimates which shift keys are down. Bytes gather in pending_; parse takes one
 * item at a time from its front, and the sequence parsers push what they recognise onto events_.
 * An item that is still incomplete stays in pending_ until more bytes come or advance finds that
 * the pause has run out. Two kinds of input meet here: legacy bytes, where repeats and held shifts
 * are inferred from timing, and the kitty keyboard protocol, which reports them. Times are
 * unsigned microseconds that are subtracted from each other, so callers must pass a clock that
 * does not run backwards.
 */
#include "platform/host/term/key_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace kx::platform::host::term {

namespace {

using platform::KeyWord;

// PC-98 scan codes of the named keys.
namespace scan {
// Scan code 00h is a real key, ESC, so zero cannot mean "no key"; none (FFh) does that.
constexpr uint8_t esc = 0x00, bs = 0x0E, tab = 0x0F, ret = 0x1C, space = 0x34;
constexpr uint8_t roll_up = 0x36, roll_down = 0x37, ins = 0x38, del = 0x39;
constexpr uint8_t up = 0x3A, left = 0x3B, right = 0x3C, down = 0x3D;
constexpr uint8_t home_clr = 0x3E, help = 0x3F;
constexpr uint8_t f2 = 0x63;          // f.2 .. f.10 are 63h .. 6Bh
constexpr uint8_t vf1 = 0x52, vf2 = 0x53;
constexpr uint8_t none = 0xFF;        // input method text: no key of its own
}  // namespace scan

// These codes lie inside the private-use range that kitty_key hands to kitty_functional, which
// knows none of them, so kitty_key has to test them first.
constexpr uint32_t kKittyLeftShift = 57441, kKittyLeftCtrl = 57442, kKittyLeftAlt = 57443;
constexpr uint32_t kKittyRightShift = 57447, kKittyRightCtrl = 57448, kKittyRightAlt = 57449;

// Modifier bits of a CSI modifier parameter (1 + shift 1, alt 2, ctrl 4 ...).
uint8_t mods_of_param(uint32_t p) {
  // The parameter is one more than the bit set: 6 gives bits 5, SHIFT and CTRL. A value of 0 would
  // wrap around in the subtraction and is taken as no modifiers. Higher bits such as caps lock
  // (64) are ignored here.
  if (p < 1) return 0;
  const uint32_t bits = p - 1;
  uint8_t m = 0;
  if (bits & 1) m |= kModShift;
  if (bits & 2) m |= kModGrph;
  if (bits & 4) m |= kModCtrl;
  return m;
}

// Parameters of a CSI sequence: fields split at ';', subfields at ':'.
struct Params {
  std::vector<std::array<int64_t, 3>> f;  // -1: absent
  // A field that is missing and one that was left empty both give the default. sub is not
  // range-checked and must be 0 to 2.
  int64_t get(std::size_t field, std::size_t sub, int64_t dflt) const {
    if (field >= f.size() || f[field][sub] < 0) return dflt;
    return f[field][sub];
  }
};

// The body "1;5:3" becomes {1,-1,-1} and {5,3,-1}. An empty body still yields one field of absent
// values. Bytes that are not digits or separators are skipped.
Params split_params(std::string_view body) {
  Params p;
  p.f.push_back({-1, -1, -1});
  std::size_t sub = 0;
  for (char c : body) {
    if (c == ';') {
      p.f.push_back({-1, -1, -1});
      sub = 0;
    } else if (c == ':') {
      if (sub < 2) ++sub;
    } else if (c >= '0' && c <= '9') {
      int64_t& v = p.f.back()[sub];
      if (v < 0) v = 0;
      // Digits stop counting once the value has nine of them, so it ends at 999999999 at most and
      // still fits the 32-bit casts in parse_csi.
      if (v < 100000000) v = v * 10 + (c - '0');
    }
  }
  return p;
}

// A key of the "CSI number ~" family.
std::optional<KeyWord> tilde_key(int64_t n) {
  switch (n) {
    case 1: case 7: return KeyWord{scan::home_clr, 0};
    case 2: return KeyWord{scan::ins, 0};
    case 3: return KeyWord{scan::del, 0};
    case 4: case 8: return KeyWord{scan::help, 0};
    case 5: return KeyWord{scan::roll_down, 0};  // PageUp
    case 6: return KeyWord{scan::roll_up, 0};    // PageDown
    case 11: return KeyWord{scan::help, 0};      // F1
    // The numbering has gaps at 16 and 22, so F2 to F5 and F6 to F10 are worked out apart: 15
    // gives 63h + 3 = 66h, and 17 carries on with 63h + 4 = 67h.
    case 12: case 13: case 14: case 15:
      return KeyWord{static_cast<uint8_t>(scan::f2 + (n - 12)), 0};
    case 17: case 18: case 19: case 20: case 21:
      return KeyWord{static_cast<uint8_t>(scan::f2 + 4 + (n - 17)), 0};
    case 23: return KeyWord{scan::vf1, 0};
    case 24: return KeyWord{scan::vf2, 0};
    default: return std::nullopt;
  }
}

// A key named by the final byte of "CSI 1 ; mods X" or "SS3 X".
std::optional<KeyWord> letter_key(char final) {
  switch (final) {
    case 'A': return KeyWord{scan::up, 0};
    case 'B': return KeyWord{scan::down, 0};
    case 'C': return KeyWord{scan::right, 0};
    case 'D': return KeyWord{scan::left, 0};
    case 'H': return KeyWord{scan::home_clr, 0};
    case 'F': return KeyWord{scan::help, 0};  // End
    case 'P': return KeyWord{scan::help, 0};  // F1
    case 'Q': return KeyWord{scan::f2, 0};
    case 'R': return KeyWord{static_cast<uint8_t>(scan::f2 + 1), 0};
    case 'S': return KeyWord{static_cast<uint8_t>(scan::f2 + 2), 0};
    case 'Z': return KeyWord{scan::tab, 0x09};  // Shift+Tab
    default: return std::nullopt;
  }
}

// The functional keys of the kitty protocol above the Unicode range.
std::optional<KeyWord> kitty_functional(uint32_t code, uint8_t& ch_out) {
  // ch_out is set for keypad characters and stays 0 for the named keys. The returned word is what
  // counts: keypad Enter carries 0Dh there although ch_out is 0.
  ch_out = 0;
  if (code >= 57399 && code <= 57408) {  // keypad digits
    // Code 57401 is two past the first keypad digit and gives '2', which then takes the scan code
    // of the main-row 2 key.
    ch_out = static_cast<uint8_t>('0' + (code - 57399));
    return KeyWord{scan_of_char(ch_out), ch_out};
  }
  switch (code) {
    case 57409: ch_out = '.'; break;
    case 57410: ch_out = '/'; break;
    case 57411: ch_out = '*'; break;
    case 57412: ch_out = '-'; break;
    case 57413: ch_out = '+'; break;
    case 57415: ch_out = '='; break;
    case 57416: ch_out = ','; break;
    case 57414: return KeyWord{scan::ret, 0x0D};
    case 57417: return KeyWord{scan::left, 0};
    case 57418: return KeyWord{scan::right, 0};
    case 57419: return KeyWord{scan::up, 0};
    case 57420: return KeyWord{scan::down, 0};
    case 57421: return KeyWord{scan::roll_down, 0};
    case 57422: return KeyWord{scan::roll_up, 0};
    case 57423: return KeyWord{scan::home_clr, 0};
    case 57424: return KeyWord{scan::help, 0};
    case 57425: return KeyWord{scan::ins, 0};
    case 57426: return KeyWord{scan::del, 0};
    default: return std::nullopt;
  }
  return KeyWord{scan_of_char(ch_out), ch_out};
}

}  // namespace

// The scan code is the row's first code plus the character's place in the row string. Letters are
// folded to capitals because the strings hold only those: 's' becomes 'S', place 1 of the third
// row, so 1Dh + 1 = 1Eh.
uint8_t scan_of_char(uint8_t ch) {
  if (ch >= 'a' && ch <= 'z') ch = static_cast<uint8_t>(ch - 32);
  // strchr also finds the terminating zero of a string, so without this test a zero byte would
  // come out as the code just behind the first row.
  if (ch == 0) return scan::none;
  static constexpr const char* kRow1 = "1234567890-^\\";  // 01h..0Dh
  static constexpr const char* kRow2 = "QWERTYUIOP@[";    // 10h..1Bh
  static constexpr const char* kRow3 = "ASDFGHJKL;:]";    // 1Dh..28h
  static constexpr const char* kRow4 = "ZXCVBNM,./_";     // 29h..33h
  if (const char* p = std::strchr(kRow1, ch)) return static_cast<uint8_t>(0x01 + (p - kRow1));
  if (const char* p = std::strchr(kRow2, ch)) return static_cast<uint8_t>(0x10 + (p - kRow2));
  if (const char* p = std::strchr(kRow3, ch)) return static_cast<uint8_t>(0x1D + (p - kRow3));
  if (const char* p = std::strchr(kRow4, ch)) return static_cast<uint8_t>(0x29 + (p - kRow4));
  // Shifted symbols share the key of their unshifted character.
  static constexpr const char* kShift1 = "!\"#$%&'()~=~|";
  // The place in this string matters as in the rows above: '!' is 01h and '|' is 0Dh. The first
  // match wins, so '~' gives 0Ah, and its second entry just holds the place of 0Ch.
  if (const char* p = std::strchr(kShift1, ch)) return static_cast<uint8_t>(0x01 + (p - kShift1));
  switch (ch) {
    case ' ': return scan::space;
    case '`': return 0x1A;
    case '{': return 0x1B;
    case '+': return 0x26;
    case '*': return 0x27;
    case '}': return 0x28;
    case '<': return 0x30;
    case '>': return 0x31;
    case '?': return 0x32;
    default: return scan::none;
  }
}

// Zero is excluded because strchr would match the end of the string. emit_char relies on this to
// recover SHIFT from a legacy byte, which shows it only through the character produced.
bool char_needs_shift(uint8_t ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch != 0 && std::strchr("!\"#$%&'()=~|`{+*}<>?", ch) != nullptr);
}

KeyDecoder::KeyDecoder(const JisTable& table) : table_(table) {}

// Each non-empty read restarts the pause that ends an incomplete sequence. An empty read returns
// early and leaves that timer alone.
void KeyDecoder::feed(std::string_view bytes, uint64_t now_us) {
  if (bytes.empty()) return;
  pending_.append(bytes);
  last_byte_us_ = now_us;
  parse(false);
}

void KeyDecoder::advance(uint64_t now_us) {
  // Once the pause is over, the flush empties pending_ completely, because with flush set neither
  // parse_escape nor parse_utf8 returns 0. A lone ESC byte becomes the ESC key this way.
  if (!pending_.empty() && now_us - last_byte_us_ >= kEscTimeoutUs) parse(true);
}

// The time at which advance has work to do. A caller that sleeps past it delays the ESC key;
// nullopt means no bytes are waiting.
std::optional<uint64_t> KeyDecoder::deadline() const {
  if (pending_.empty()) return std::nullopt;
  return last_byte_us_ + kEscTimeoutUs;
}

// Needs a waiting event, since front() of an empty queue is undefined.
InputEvent KeyDecoder::pop() {
  InputEvent e = events_.front();
  events_.pop_front();
  return e;
}

void KeyDecoder::emit_key(uint8_t sc, uint8_t ch, uint8_t mods, bool protocol, bool repeat) {
  InputEvent e;
  e.type = InputEvent::Type::key;
  e.key = KeyWord{sc, ch};
  e.mods = mods;
  e.protocol = protocol;
  e.repeat = repeat;
  events_.push_back(e);
}

// A character of the terminal's legacy encoding: control characters are
// CTRL with a letter or one of the named keys.
void KeyDecoder::emit_char(uint8_t b, uint8_t mods, bool protocol, bool repeat) {
  switch (b) {
    case 0x0D: return emit_key(scan::ret, 0x0D, mods, protocol, repeat);
    case 0x09: return emit_key(scan::tab, 0x09, mods, protocol, repeat);
    case 0x08: case 0x7F: return emit_key(scan::bs, 0x08, mods, protocol, repeat);
    case 0x1B: return emit_key(scan::esc, 0x1B, mods, protocol, repeat);
    case 0x20: return emit_key(scan::space, 0x20, mods, protocol, repeat);
    case 0x00: return emit_key(0x1A, 0x00, mods | kModCtrl, protocol, repeat);  // CTRL+@
    case 0x1C: return emit_key(0x0D, 0x1C, mods | kModCtrl, protocol, repeat);  // CTRL+backslash
    case 0x1D: return emit_key(0x28, 0x1D, mods | kModCtrl, protocol, repeat);  // CTRL+]
    case 0x1E: return emit_key(0x0C, 0x1E, mods | kModCtrl, protocol, repeat);  // CTRL+^
    case 0x1F: return emit_key(0x33, 0x1F, mods | kModCtrl, protocol, repeat);  // CTRL+_
    default: break;
  }
  if (b < 0x20) {
    // Control bytes 01h to 1Ah map back to their letter for the scan code while the byte itself
    // stays the character: 03h gives 'C', scan 2Bh, character 03h, with CTRL.
    return emit_key(scan_of_char(static_cast<uint8_t>('A' + b - 1)), b, mods | kModCtrl, protocol, repeat);
  }
  if (char_needs_shift(b)) mods |= kModShift;
  emit_key(scan_of_char(b), b, mods, protocol, repeat);
}

// Text beyond ASCII (an input method, a paste) as Shift-JIS: one key with
// the first byte, the second kept for DOS direct console input.
void KeyDecoder::emit_codepoint(char32_t cp, uint8_t mods) {
  if (cp < 0x80) return emit_char(static_cast<uint8_t>(cp), mods);
  auto sj = table_.to_sjis(cp);
  if (!sj) return;  // no Shift-JIS form: nothing a DOS program could take
  InputEvent e;
  e.type = InputEvent::Type::key;
  e.key = KeyWord{scan::none, sj->first};
  // The trail is set just for two-byte characters, so a reader can tell them from one-byte
  // half-width katakana.
  if (sj->second != 0) e.trail = sj->second;
  events_.push_back(e);
}

// The parsers return how many bytes they used, and 0 means "wait for more". Whatever is not 0 is
// erased here, after the parser has returned, so events are pushed once and the loop moves
// forward.
void KeyDecoder::parse(bool flush) {
  while (!pending_.empty()) {
    const uint8_t b = static_cast<uint8_t>(pending_[0]);
    std::size_t used;
    if (b == 0x1B) {
      used = parse_escape(flush);
    } else if (b >= 0x80) {
      used = parse_utf8(pending_, flush);
    } else {
      emit_char(b, 0);
      used = 1;
    }
    if (used == 0) return;
    pending_.erase(0, used);
  }
}

std::size_t KeyDecoder::parse_utf8(std::string_view s, bool flush) {
  const uint8_t b = static_cast<uint8_t>(s[0]);
  std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (n == 1 || b >= 0xF8) return 1;  // a stray continuation byte: dropped
  // The mask keeps the payload bits of the lead byte. For E3 81 82, n is 3 and the mask 0Fh, so cp
  // goes from 3 to C1h and then to 3042h.
  char32_t cp = b & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    // A cut sequence drops only its own bytes: an ESC or a letter behind it
    // is still a key.
    if (i >= s.size()) return flush ? i : 0;
    // The byte that breaks a sequence is not counted as used, so parse looks at it again as the
    // start of a new item.
    const uint8_t c = static_cast<uint8_t>(s[i]);
    if ((c & 0xC0) != 0x80) return i;  // broken: drop what came so far
    cp = cp << 6 | (c & 0x3F);
  }
  emit_codepoint(cp, 0);
  return n;
}

std::size_t KeyDecoder::parse_escape(bool flush) {
  // This is a view into pending_, so nothing called from here may change that buffer. The parsers
  // only push events; parse erases afterwards.
  const std::string_view s = pending_;
  if (s.size() == 1) {
    // A single ESC may be the key or the start of a sequence whose rest has not arrived. Only the
    // pause tells them apart.
    if (!flush) return 0;
    emit_key(scan::esc, 0x1B, 0);
    return 1;
  }
  const uint8_t c = static_cast<uint8_t>(s[1]);
  std::size_t used = 0;
  if (c == '[') {
    used = parse_csi(s, flush);
  } else if (c == 'O') {
    used = parse_ss3(s, flush);
  } else if (c == 0x1B) {
    // Just the first ESC is used up, because the second may open a sequence of its own: ESC ESC [
    // A gives the ESC key and then the up arrow.
    emit_key(scan::esc, 0x1B, 0);
    return 1;
  } else if (c < 0x80) {
    emit_char(c, kModGrph);  // Alt sends ESC before the key
    return 2;
  } else {
    // The bytes behind this ESC are UTF-8. They stay in pending_ and go through parse_utf8 on the
    // next round.
    emit_key(scan::esc, 0x1B, 0);
    return 1;
  }
  if (used == 0 && flush) {
    // What began like a sequence stopped short: the ESC key and then the
    // bytes as typed.
    emit_key(scan::esc, 0x1B, 0);
    return 1;
  }
  return used;
}

// Handles ESC O, an optional modifier digit and a final letter: ESC O 5 P gives modifier value 5,
// CTRL, with the key for F1. If several digits come, the last one counts. An unknown final letter
// is still consumed, so it does not turn up as typed text.
std::size_t KeyDecoder::parse_ss3(std::string_view s, bool /*flush*/) {
  std::size_t i = 2;
  uint32_t mod_param = 1;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    mod_param = static_cast<uint32_t>(s[i] - '0');
    // Endless digits are no key: dropped, as an overlong CSI sequence is,
    // so that they cannot pile up until a pause.
    if (++i > 64) return i;
  }
  // The final letter is not here yet. If it does not come in time, parse_escape sends ESC and the
  // rest is read as plain characters.
  if (i >= s.size()) return 0;
  const char f = s[i];
  const uint8_t mods = mods_of_param(mod_param);
  if (auto k = letter_key(f)) {
    emit_key(k->scan, k->ch, mods);
  } else if (f >= 'a' && f <= 'd') {  // rxvt: CTRL with an arrow
    static constexpr uint8_t kArrow[4] = {scan::up, scan::down, scan::right, scan::left};
    emit_key(kArrow[f - 'a'], 0, mods | kModCtrl);
  } else if (f == 'M') {
    emit_key(scan::ret, 0x0D, mods);
  } else if (f >= 'p' && f <= 'y') {  // application keypad digits
    emit_char(static_cast<uint8_t>('0' + (f - 'p')), mods);
  } else if (f >= 'j' && f <= 'o') {
    emit_char(static_cast<uint8_t>("*+,-./"[f - 'j']), mods);
  } else if (f == 'X') {
    emit_char('=', mods);
  }
  return i + 1;
}

// Scans for the final byte first and interprets the fields afterwards, so a sequence split over
// several reads is parsed again from its start and pushes nothing before it is complete. Complete
// but unknown sequences are consumed without an event.
std::size_t KeyDecoder::parse_csi(std::string_view s, bool /*flush*/) {
  if (s.size() < 3) return 0;
  // The Linux console's F1..F5: ESC [ [ A .. E.
  if (s[2] == '[') {
    if (s.size() < 4) return 0;
    const char f = s[3];
    if (f == 'A') emit_key(scan::help, 0, 0);
    else if (f >= 'B' && f <= 'E') emit_key(static_cast<uint8_t>(scan::f2 + (f - 'B')), 0, 0);
    return 4;
  }
  std::size_t i = 2;
  char prefix = 0;
  // A byte from '<' to '?' directly after the bracket marks a private sequence. It is kept out of
  // the body so that the numbers split cleanly.
  if (s[i] >= 0x3C && s[i] <= 0x3F) prefix = s[i++];
  const std::size_t body_start = i;
  char final = 0;
  for (; i < s.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(s[i]);
    if (b >= 0x40 && b <= 0x7E) {
      final = static_cast<char>(b);
      break;
    }
    // rxvt ends SHIFT with a key of the ~ family in '$'.
    if (b == '$' && prefix == 0 && i > body_start) {
      final = '$';
      break;
    }
    // The offending byte itself is left for the next round: in ESC [ 1 ESC [ A the first three
    // bytes are dropped and the up arrow is still seen. The limit keeps a sequence without an end
    // from growing pending_ forever.
    if (b < 0x20 || b > 0x7E || i > 64) return i;  // not a sequence: dropped
  }
  if (final == 0) return 0;
  const std::string_view body = s.substr(body_start, i - body_start);
  const std::size_t used = i + 1;
  const Params p = split_params(body);

  // These are the terminal's answers to queries, not keys, so they get event types of their own.
  if (prefix == '?') {
    InputEvent e;
    if (final == 'u') e.type = InputEvent::Type::kitty_flags;
    else if (final == 'c') e.type = InputEvent::Type::device_attributes;
    else return used;
    events_.push_back(e);
    return used;
  }
  if (prefix != 0) return used;
  if (body.empty() && (final == 'I' || final == 'O')) {
    InputEvent e;
    e.type = final == 'I' ? InputEvent::Type::focus_in : InputEvent::Type::focus_out;
    events_.push_back(e);
    return used;
  }
  // The second field is modifiers:event, both 1 when absent. In "1;5:3" the 5 means CTRL and the 3
  // a release; event 2 is a repeat.
  const uint32_t mod_param = static_cast<uint32_t>(p.get(1, 0, 1));
  const int event = static_cast<int>(p.get(1, 1, 1));
  uint8_t mods = mods_of_param(mod_param);
  const bool caps = mod_param >= 1 && ((mod_param - 1) & 64);
  const bool protocol = p.get(1, 1, -1) >= 0;  // an event type only comes from the protocol

  if (final == 'u') {
    kitty_key(static_cast<uint32_t>(p.get(0, 0, 0)), static_cast<uint32_t>(p.get(0, 1, 0)), mods, event, caps);
    return used;
  }
  std::optional<KeyWord> k;
  // The ending carries the modifier for rxvt: ESC [ 3 $ is SHIFT with Delete, '^' stands for CTRL
  // and '@' for both. It is added to any modifiers the second field gave.
  if (final == '~' || final == '$' || final == '^' || final == '@') {
    k = tilde_key(p.get(0, 0, 0));
    if (final == '$') mods |= kModShift;
    if (final == '^') mods |= kModCtrl;
    if (final == '@') mods |= kModShift | kModCtrl;
  } else if (final >= 'a' && final <= 'd') {  // rxvt: SHIFT with an arrow
    static constexpr uint8_t kArrow[4] = {scan::up, scan::down, scan::right, scan::left};
    k = KeyWord{kArrow[final - 'a'], 0};
    mods |= kModShift;
  } else {
    k = letter_key(final);
    if (final == 'Z') mods |= kModShift;
  }
  // Tested before the release branch, which dereferences k.
  if (!k) return used;
  if (event == 3) {
    InputEvent e;
    e.type = InputEvent::Type::release;
    e.key = *k;
    e.mods = mods;
    e.protocol = true;
    events_.push_back(e);
    return used;
  }
  emit_key(k->scan, k->ch, mods, protocol, event == 2);
  return used;
}

// code is the key without SHIFT and shifted the character it gives with SHIFT, 0 when not
// reported. Modifier keys are tried first, then the private-use functional keys, then ordinary
// characters; presses and repeats end in emit_key, releases get an event of their own.
void KeyDecoder::kitty_key(uint32_t code, uint32_t shifted, uint8_t mods, int event, bool caps) {
  InputEvent e;
  e.protocol = true;
  e.mods = mods;
  // The modifier keys themselves.
  struct Mod {
    uint32_t code;
    uint8_t bit;
    bool right;
  };
  static constexpr Mod kMods[] = {{kKittyLeftShift, kModShift, false}, {kKittyRightShift, kModShift, true},
                                  {kKittyLeftAlt, kModGrph, false},    {kKittyRightAlt, kModGrph, true},
                                  {kKittyLeftCtrl, kModCtrl, false},   {kKittyRightCtrl, kModCtrl, true}};
  for (const Mod& m : kMods) {
    if (m.code == code) {
      e.type = InputEvent::Type::modifier;
      e.modifier = m.bit;
      e.right_hand = m.right;
      e.pressed = event != 3;
      events_.push_back(e);
      return;
    }
  }
  if (code >= 57344 && code <= 63743) {  // the protocol's private-use functional keys
    uint8_t ch = 0;
    auto k = kitty_functional(code, ch);
    if (!k) return;  // lock keys, media keys, F13 and up: nothing on the PC-98
    if (event == 3) {
      e.type = InputEvent::Type::release;
      e.key = *k;
      events_.push_back(e);
      return;
    }
    emit_key(k->scan, k->ch, mods, true, event == 2);
    return;
  }
  KeyWord k;
  switch (code) {
    case 27: k = {scan::esc, 0x1B}; break;
    case 13: k = {scan::ret, 0x0D}; break;
    case 9: k = {scan::tab, 0x09}; break;
    case 127: case 8: k = {scan::bs, 0x08}; break;
    case 32: k = {scan::space, 0x20}; break;
    default: {
      // Characters beyond ASCII go out as text on a press or repeat. Their releases are dropped,
      // as they have no PC-98 key that could be let go.
      if (code >= 0x80 || code < 0x20) {
        if (event != 3 && code >= 0x80) emit_codepoint(code, mods);
        return;
      }
      uint8_t ch = static_cast<uint8_t>(code);
      // A reported shifted character wins, as it follows the user's layout. Without one only
      // letters change, and caps lock and SHIFT together cancel out: 'a' with both stays 'a'.
      if ((mods & kModShift) && shifted >= 0x20 && shifted < 0x80) ch = static_cast<uint8_t>(shifted);
      else if (((mods & kModShift) != 0) != caps && ch >= 'a' && ch <= 'z') ch = static_cast<uint8_t>(ch - 32);
      // The scan code comes from the unshifted code, so press and release name the same key even
      // if SHIFT changes in between.
      const uint8_t sc = scan_of_char(static_cast<uint8_t>(code));
      if (mods & kModCtrl) {
        const uint8_t up = (ch >= 'a' && ch <= 'z') ? static_cast<uint8_t>(ch - 32) : ch;
        // CTRL folds 40h to 5Fh onto the control characters: 'c' becomes 'C' (43h) and then 03h.
        // Others, such as digits, keep their character.
        if (up >= 0x40 && up <= 0x5F) ch = static_cast<uint8_t>(up & 0x1F);
      }
      k = {sc, ch};
      break;
    }
  }
  if (event == 3) {
    e.type = InputEvent::Type::release;
    e.key = k;
    events_.push_back(e);
    return;
  }
  emit_key(k.scan, k.ch, mods, true, event == 2);
}

// ---------------------------------------------------------------- KeyQueue

namespace {
// Only these keys can be marked as repeats. A held letter queues each of its repeats, since each
// is typed text.
bool is_movement(const KeyWord& k) {
  switch (k.scan) {
    case scan::up: case scan::left: case scan::right: case scan::down:
    case scan::roll_up: case scan::roll_down:
      return k.ch == 0;
    default:
      return false;
  }
}
}  // namespace

// Marks movement keys as press or repeat and merges surplus repeats, so a slow program does not go
// on scrolling long after the key is let go. The protocol says which is which; for legacy input
// the same key with the same modifiers at a repeat-like interval counts as a repeat.
void KeyQueue::push(const InputEvent& ev, uint64_t now_us) {
  bool repeat = false;
  if (is_movement(ev.key)) {
    const std::pair<uint8_t, uint8_t> id{ev.key.scan, ev.mods};
    if (ev.protocol) {
      repeat = ev.repeat;
    } else {
      // Within one read only a stream that is already repeating goes on
      // (its repeats piled up while the program was busy).
      const uint64_t gap = now_us - last_move_us_;
      repeat = last_move_ == id && gap <= kMaxRepeatGapUs && (gap >= kMinRepeatGapUs || last_repeat_);
    }
    // The stream is recorded before the merge test below, so a repeat that is not queued still
    // keeps the stream going for the next one.
    last_move_ = id;
    last_move_us_ = now_us;
    last_repeat_ = repeat;
  } else {
    // Another key in between ends the stream: the next arrow counts as a fresh press however soon
    // it follows.
    last_move_.reset();
    last_repeat_ = false;
  }
  // A repeat behind a repeat of the same key that still waits adds nothing:
  // the press and one repeat stay.
  if (repeat && !keys_.empty() && keys_.back().repeat && keys_.back().key == ev.key) return;
  keys_.push_back(Entry{ev.key, ev.trail, ev.mods, repeat});
}

// Needs a non-empty queue, as KeyDecoder::pop does.
KeyQueue::Entry KeyQueue::pop() {
  Entry e = keys_.front();
  keys_.pop_front();
  return e;
}

void KeyQueue::drop_repeats() {
  // Presses stay in their order. The stream state is untouched, so a key still held goes on being
  // recognised as repeating.
  std::erase_if(keys_, [](const Entry& e) { return e.repeat; });
}

// ---------------------------------------------------------------- ShiftTracker

void ShiftTracker::clear() {
  held_shift_ = held_grph_ = held_ctrl_ = 0;
  shift_ = Latch{};
  grph_ = Latch{};
}

// Legacy input reports no release of a shift key, so each shifted key keeps the shift down for a
// while. The first holds it for kKeyHoldUs; later ones follow the measured repeat rate.
void ShiftTracker::latch(Latch& l, uint64_t now_us) {
  const uint64_t gap = now_us - l.last_us;
  // The second key is judged by kRepeatWindowUs, which has to allow for the delay before
  // autorepeat starts. From then on a key must arrive before the hold runs out. With no key
  // counted, gap means nothing and is not used.
  const bool repeating = l.keys == 1 ? gap <= kRepeatWindowUs : l.keys > 1 && now_us < l.until_us;
  if (!repeating) {
    l.keys = 1;
    l.until_us = now_us + kKeyHoldUs;
  } else {
    // Half the gap and 20 ms of slack bridge an uneven repeat: a gap of 33000 gives 33000 + 16500
    // + 20000 = 69500 microseconds, unless kMaxGapHoldUs is smaller.
    l.until_us = now_us + std::min<uint64_t>(gap + gap / 2 + 20000, kMaxGapHoldUs);
    ++l.keys;
  }
  l.last_us = now_us;
}

void ShiftTracker::on_event(const InputEvent& ev, uint64_t now_us) {
  using T = InputEvent::Type;
  // Without focus the release goes to another window, so a shift still marked as held would stay
  // down.
  if (ev.type == T::focus_out) {
    clear();
    return;
  }
  if (protocol_) {
    auto set = [&](uint8_t& held, uint8_t bit) {
      if (ev.modifier != bit) return;
      // held is a bit set: 1 left, 2 right, 4 side unknown, known just from a key's modifiers. A
      // release clears its own side and the 4, so one side can go up while the other stays down.
      const uint8_t side = ev.right_hand ? 2 : 1;
      if (ev.pressed) held |= side;
      else held = static_cast<uint8_t>(held & ~(side | 4));
    };
    if (ev.type == T::modifier) {
      set(held_shift_, kModShift);
      set(held_grph_, kModGrph);
      set(held_ctrl_, kModCtrl);
      return;
    }
    // Keys that came as legacy bytes are left out: their modifiers are inferred from the character
    // and would wrongly overrule what the protocol reported.
    if ((ev.type == T::key || ev.type == T::release) && ev.protocol) {
      // A key reports the modifiers held with it: it mends a lost press or release.
      auto mend = [&](uint8_t& held, uint8_t bit) {
        if (!(ev.mods & bit)) held = 0;
        else if (held == 0) held = 4;
      };
      mend(held_shift_, kModShift);
      mend(held_grph_, kModGrph);
      mend(held_ctrl_, kModCtrl);
    }
    return;
  }
  if (ev.type != T::key) return;
  // A key without the modifier ends the hold at once, without waiting for the time to run out.
  // Capital letters count as shifted, because emit_char adds SHIFT to them.
  if (ev.mods & kModShift) latch(shift_, now_us);
  else shift_ = Latch{};
  if (ev.mods & kModGrph) latch(grph_, now_us);
  else grph_ = Latch{};
}

uint8_t ShiftTracker::state(uint64_t now_us) {
  if (protocol_) {
    return static_cast<uint8_t>((held_shift_ ? kModShift : 0) | (held_grph_ ? kModGrph : 0) |
                                (held_ctrl_ ? kModCtrl : 0));
  }
  // In legacy mode CTRL is not reported as held; it shows only in the key events.
  auto held = [now_us](const Latch& l) { return l.keys > 0 && now_us < l.until_us; };
  return static_cast<uint8_t>((held(shift_) ? kModShift : 0) | (held(grph_) ? kModGrph : 0));
}

// The next time state can change by itself, which is the earlier end of the two holds. Under the
// protocol it changes through events alone, so there is nothing to wait for.
std::optional<uint64_t> ShiftTracker::deadline(uint64_t now_us) const {
  if (protocol_) return std::nullopt;
  std::optional<uint64_t> d;
  for (const Latch* l : {&shift_, &grph_}) {
    // Holds that have run out are skipped, or a caller would be woken at once again and again.
    if (l->keys > 0 && now_us < l->until_us) d = std::min(d.value_or(l->until_us), l->until_us);
  }
  return d;
}

}  // namespace kx::platform::host::term
