#include "platform/host/fs/host_names.h"

#include "platform/dos_names.h"
#include "platform/utf8.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace kx::platform::host::fs {

namespace {

constexpr std::size_t kPrefixMax = 4;  // bytes of the base kept in an alias
constexpr std::size_t kBaseLen = 8;
constexpr std::size_t kExtLen = 3;
constexpr unsigned kAttemptsPerLevel = 64;  // before the prefix gives a byte to the hash

// A single byte allowed in an upper-case DOS name.
bool legal_single(uint8_t c) { return dos::is_name_char(c) && !(c >= 'a' && c <= 'z'); }

uint8_t upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

uint64_t fnv1a(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (char c : s) {
    h ^= static_cast<uint8_t>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

uint64_t mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

// Length of the UTF-8 sequence at s[i], or 0 when it is not a valid one.
std::size_t utf8_len(std::string_view s, std::size_t i) {
  char32_t cp = 0;
  return platform::utf8_char(s, i, cp);
}

// Walks the characters of a host name part, giving each as its CP932 bytes
// (upper-cased ASCII), or an empty string when it has no legal DOS form.
template <class Fn>
void for_each_dos_char(Cp932& cp, std::string_view part, Fn&& fn) {
  std::size_t i = 0;
  while (i < part.size()) {
    std::size_t n = utf8_len(part, i);
    std::string bytes;
    if (n == 0) {
      n = 1;  // a byte that is not UTF-8
    } else if (n == 1) {
      uint8_t c = upper(static_cast<uint8_t>(part[i]));
      if (legal_single(c)) bytes.push_back(static_cast<char>(c));
    } else if (auto b = cp.from_utf8(part.substr(i, n))) {
      if (b->size() != 1 || legal_single(static_cast<uint8_t>((*b)[0]))) bytes = std::move(*b);
    }
    i += n;
    if (!fn(bytes)) return;
  }
}

}  // namespace

// ---------------------------------------------------------------- Cp932

Cp932::Cp932()
    : to_sjis_(reinterpret_cast<void*>(iconv_open("CP932", "UTF-8"))),
      to_utf8_(reinterpret_cast<void*>(iconv_open("UTF-8", "CP932"))) {}

Cp932::~Cp932() {
  if (to_sjis_ != reinterpret_cast<void*>(-1)) iconv_close(reinterpret_cast<iconv_t>(to_sjis_));
  if (to_utf8_ != reinterpret_cast<void*>(-1)) iconv_close(reinterpret_cast<iconv_t>(to_utf8_));
}

std::optional<std::string> Cp932::convert(void* cdp, std::string_view in) {
  if (cdp == reinterpret_cast<void*>(-1)) return std::nullopt;
  iconv_t cd = reinterpret_cast<iconv_t>(cdp);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out(in.size() * 3 + 8, '\0');
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1)) return std::nullopt;
  if (iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<std::size_t>(-1)) return std::nullopt;
  out.resize(out.size() - dst_left);
  return out;
}

std::optional<std::string> Cp932::from_utf8(std::string_view utf8) {
  bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
  if (ascii) return std::string(utf8);
  return convert(to_sjis_, utf8);
}

std::optional<std::string> Cp932::to_utf8(std::string_view sjis) {
  bool ascii = std::all_of(sjis.begin(), sjis.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
  if (ascii) return std::string(sjis);
  return convert(to_utf8_, sjis);
}

// ---------------------------------------------------------------- names

std::optional<std::string> direct_dos_name(Cp932& cp, std::string_view host) {
  if (host.empty() || host.size() > 12 * 3) return std::nullopt;
  if (std::all_of(host.begin(), host.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; })) {
    // ASCII is its own CP932 form; an 8.3 name has at most 12 bytes.
    if (host.size() > 12) return std::nullopt;
    std::string up(host);
    for (char& c : up) c = static_cast<char>(upper(static_cast<uint8_t>(c)));
    if (!dos::is_valid_83(up)) return std::nullopt;
    return up;
  }
  std::optional<std::string> sjis = cp.from_utf8(host);
  if (!sjis) return std::nullopt;
  std::string up = dos::upper_sjis(*sjis);
  if (!dos::is_valid_83(up)) return std::nullopt;
  return up;
}

AliasParts alias_parts(Cp932& cp, std::string_view host) {
  AliasParts p;
  p.hash = fnv1a(host);
  std::string_view s = host;
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  std::size_t dot = s.rfind('.');
  std::string_view base = dot == std::string_view::npos ? s : s.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
  for_each_dos_char(cp, base, [&](const std::string& b) {
    std::string piece = b.empty() ? std::string("_") : b;
    if (p.prefix.size() + piece.size() > kPrefixMax) return false;
    p.prefix += piece;
    return p.prefix.size() < kPrefixMax;
  });
  for_each_dos_char(cp, ext, [&](const std::string& b) {
    if (b.empty()) return true;  // characters DOS refuses are left out of the extension
    if (p.ext.size() + b.size() > kExtLen) return false;
    p.ext += b;
    return p.ext.size() < kExtLen;
  });
  return p;
}

std::string alias_name(const AliasParts& parts, unsigned attempt) {
  // Every 64 attempts the prefix gives up a character to the hash, so that
  // even a directory with more names of one prefix than three hash
  // characters can tell apart still gets distinct aliases.
  std::string prefix = parts.prefix;
  for (unsigned level = attempt / kAttemptsPerLevel; level > 0 && !prefix.empty(); --level) {
    // Drop the last character, both bytes of a double-byte one.
    std::size_t cut = 0;
    for (std::size_t i = 0; i < prefix.size();) {
      std::size_t w = dos::char_width_at(prefix, i);
      if (i + w >= prefix.size()) {
        cut = i;
        break;
      }
      i += w;
    }
    prefix.resize(cut);
  }
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  uint64_t x = mix(parts.hash + 0x9e3779b97f4a7c15ull * (uint64_t{attempt} + 1));
  std::string out = prefix;
  out.push_back('~');
  for (std::size_t i = prefix.size() + 1; i < kBaseLen; ++i) {
    out.push_back(kDigits[x % 36]);
    x /= 36;
  }
  if (!parts.ext.empty()) {
    out.push_back('.');
    out += parts.ext;
  }
  return out;
}

// ---------------------------------------------------------------- DirNames

DirNames DirNames::build(Cp932& cp, std::vector<std::string> hosts) {
  std::vector<NameEntry> entries(hosts.size());
  for (std::size_t i = 0; i < hosts.size(); ++i) entries[i].host = std::move(hosts[i]);
  return from_entries(cp, std::move(entries));
}

namespace {
constexpr uint32_t kFree = UINT32_MAX;
}

DirNames DirNames::from_entries(Cp932& cp, std::vector<NameEntry> entries) {
  DirNames t;
  std::sort(entries.begin(), entries.end(), [](const NameEntry& a, const NameEntry& b) { return a.host < b.host; });
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const NameEntry& a, const NameEntry& b) { return a.host == b.host; }),
                entries.end());
  t.entries_ = std::move(entries);
  std::size_t slots = 16;
  while (slots * 3 < t.entries_.size() * 4) slots *= 2;
  t.rehash(slots);
  std::vector<bool> named(t.entries_.size(), false);
  // Names that are 8.3 names claim their own form first, in byte order, so
  // README.TXT keeps its name beside readme.txt whatever the read order.
  for (std::size_t i = 0; i < t.entries_.size(); ++i) {
    NameEntry& e = t.entries_[i];
    e.dos.clear();
    e.alias = false;
    if (auto d = direct_dos_name(cp, e.host)) {
      e.dos = std::move(*d);
      if (t.claim(static_cast<uint32_t>(i))) {
        named[i] = true;
      } else {
        e.dos.clear();
      }
    }
  }
  for (std::size_t i = 0; i < t.entries_.size(); ++i) {
    if (named[i]) continue;
    NameEntry& e = t.entries_[i];
    AliasParts parts = alias_parts(cp, e.host);
    for (unsigned k = 0;; ++k) {
      e.dos = alias_name(parts, k);
      if (t.claim(static_cast<uint32_t>(i))) {
        e.alias = true;
        break;
      }
    }
  }
  return t;
}

std::size_t DirNames::slot_of(std::string_view dos) const {
  const std::size_t mask = by_dos_.size() - 1;
  std::size_t s = std::hash<std::string_view>{}(dos) & mask;
  while (by_dos_[s] != kFree && entries_[by_dos_[s]].dos != dos) s = (s + 1) & mask;
  return s;
}

bool DirNames::claim(uint32_t i) {
  // At most three quarters full: short probes, four bytes a slot.
  if ((used_ + 1) * 4 > by_dos_.size() * 3) rehash(std::max<std::size_t>(16, by_dos_.size() * 2));
  const std::size_t s = slot_of(entries_[i].dos);
  if (by_dos_[s] != kFree) return false;
  by_dos_[s] = i;
  ++used_;
  return true;
}

void DirNames::rehash(std::size_t slots) {
  std::vector<uint32_t> old = std::move(by_dos_);
  by_dos_.assign(slots, kFree);
  for (uint32_t v : old) {
    if (v != kFree) by_dos_[slot_of(entries_[v].dos)] = v;
  }
}

const NameEntry* DirNames::find_dos(std::string_view dos) const {
  if (by_dos_.empty()) return nullptr;
  const uint32_t v = by_dos_[slot_of(dos)];
  return v == kFree ? nullptr : &entries_[v];
}

const NameEntry* DirNames::find_host(std::string_view host) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), host,
                             [](const NameEntry& e, std::string_view h) { return e.host < h; });
  return it != entries_.end() && it->host == host ? &*it : nullptr;
}

std::string DirNames::name_for_new(Cp932& cp, std::string_view host) const {
  // Mirrors build for one more name: a direct form is won against a later
  // direct claimant or any alias holder; an alias attempt is won against a
  // later alias holder, lost to any direct holder or an earlier alias.
  if (auto d = direct_dos_name(cp, host)) {
    const NameEntry* e = find_dos(*d);
    if (!e || e->alias || host < e->host) return *d;
  }
  AliasParts parts = alias_parts(cp, host);
  for (unsigned k = 0;; ++k) {
    std::string a = alias_name(parts, k);
    const NameEntry* e = find_dos(a);
    if (!e || (e->alias && host < e->host)) return a;
  }
}

std::size_t DirNames::insert_free(std::string host, std::string dos, bool alias) {
  if (find_dos(dos)) return std::string::npos;
  auto it = std::lower_bound(entries_.begin(), entries_.end(), host,
                             [](const NameEntry& e, const std::string& h) { return e.host < h; });
  if (it != entries_.end() && it->host == host) return std::string::npos;
  std::size_t pos = static_cast<std::size_t>(it - entries_.begin());
  for (uint32_t& index : by_dos_) {
    if (index != kFree && index >= pos) ++index;
  }
  entries_.insert(it, NameEntry{std::move(host), std::move(dos), alias});
  (void)claim(static_cast<uint32_t>(pos));
  return pos;
}

std::size_t DirNames::erase_free(Cp932& cp, std::string_view host) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), host,
                             [](const NameEntry& e, std::string_view h) { return e.host < h; });
  if (it == entries_.end() || it->host != host) return std::string::npos;
  // An alias holder would take the freed name when it is its own 8.3 form;
  // a name with a tilde may be one of its earlier alias attempts.
  const bool tilde = it->dos.find('~') != std::string::npos;
  for (const NameEntry& e : entries_) {
    if (!e.alias || &e == &*it) continue;
    if (tilde) return std::string::npos;
    const std::optional<std::string> direct = direct_dos_name(cp, e.host);
    if (direct && *direct == it->dos) return std::string::npos;
  }
  const std::size_t pos = static_cast<std::size_t>(it - entries_.begin());
  for (uint32_t& index : by_dos_) {
    if (index == pos) {
      index = kFree;
    } else if (index != kFree && index > pos) {
      --index;
    }
  }
  entries_.erase(it);
  --used_;
  rehash(by_dos_.size());  // a probe chain may have run through the freed slot
  return pos;
}

// ---------------------------------------------------------------- NameMemory

void NameMemory::remember(const std::string& dos, const std::string& host) {
  std::vector<std::string>& v = map_[dos];
  if (!v.empty() && v.front() == host) return;
  auto it = std::find(v.begin(), v.end(), host);
  if (it != v.end()) v.erase(it);
  v.insert(v.begin(), host);
  if (v.size() > kPerName) v.resize(kPerName);
}

const std::vector<std::string>& NameMemory::candidates(const std::string& dos) const {
  static const std::vector<std::string> kNone;
  auto it = map_.find(dos);
  return it == map_.end() ? kNone : it->second;
}

std::string name_for_created(Cp932& cp, const NameMemory& memory, const DirNames& dir, const std::string& dos) {
  for (const std::string& cand : memory.candidates(dos)) {
    if (dir.find_host(cand)) continue;
    if (dir.name_for_new(cp, cand) == dos) return cand;
  }
  std::optional<std::string> typed = cp.to_utf8(dos);
  if (!typed || !sane_component(*typed)) return std::string();
  return *typed;
}

bool sane_component(std::string_view s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
         s.find('\0') == std::string_view::npos;
}

}  // namespace kx::platform::host::fs
