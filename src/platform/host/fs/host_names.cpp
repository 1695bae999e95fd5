#include "platform/host/fs/host_names.h"

#include "platform/dos_names.h"
#include "platform/utf8.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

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

namespace {

// Up to this many entries a lookup by DOS name goes through them in turn
// (most directories of a tree), past it through an index.
constexpr std::size_t kSearched = 8;

// Index slots for n entries: a power of two, at most three quarters used.
std::size_t index_for(std::size_t n) {
  if (n <= kSearched) return 0;
  std::size_t slots = 16;
  while (slots * 3 < n * 4) slots *= 2;
  return slots;
}

char* grow(char* p, std::size_t n) {
  char* q = static_cast<char*>(std::realloc(p, n == 0 ? 1 : n));
  if (!q) throw std::bad_alloc();
  return q;
}

}  // namespace

DirNames::DirNames(const DirNames& o) : pool_(o.pool_), count_(o.count_), index_(o.index_) {
  if (o.block_) {
    const std::size_t n = bytes(pool_, count_, index_);
    block_ = grow(nullptr, n);
    std::memcpy(block_, o.block_, n);
  }
}

DirNames& DirNames::operator=(const DirNames& o) {
  if (this != &o) *this = DirNames(o);
  return *this;
}

DirNames::DirNames(DirNames&& o) noexcept
    : block_(std::exchange(o.block_, nullptr)),
      pool_(std::exchange(o.pool_, 0)),
      count_(std::exchange(o.count_, 0)),
      index_(std::exchange(o.index_, 0)) {}

DirNames& DirNames::operator=(DirNames&& o) noexcept {
  if (this != &o) {
    std::free(block_);
    block_ = std::exchange(o.block_, nullptr);
    pool_ = std::exchange(o.pool_, 0);
    count_ = std::exchange(o.count_, 0);
    index_ = std::exchange(o.index_, 0);
  }
  return *this;
}

DirNames::~DirNames() { std::free(block_); }

DirNames::Builder::~Builder() { std::free(buf_); }

bool DirNames::Builder::add(uint8_t type, std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  const std::size_t need = name.size() + 2;
  if (size_ + need > kMaxPool) return false;
  if (size_ + need > cap_) {
    std::size_t cap = std::max<std::size_t>(cap_ * 2, 256);
    while (cap < size_ + need) cap *= 2;
    buf_ = grow(buf_, cap);
    cap_ = cap;
  }
  buf_[size_] = static_cast<char>(type);
  if (!name.empty()) std::memcpy(buf_ + size_ + 1, name.data(), name.size());
  buf_[size_ + 1 + name.size()] = '\0';
  size_ += need;
  ++count_;
  return true;
}

DirNames DirNames::Builder::finish(Cp932& cp) {
  DirNames t;
  const std::size_t index = index_for(count_);
  t.block_ = grow(buf_, bytes(size_, count_, index));
  buf_ = nullptr;
  t.pool_ = static_cast<uint32_t>(size_);
  t.count_ = static_cast<uint32_t>(count_);
  size_ = cap_ = count_ = 0;
  Slot* s = t.slots();
  for (std::size_t i = 0, at = 0; i < t.count_; ++i) {
    s[i].at = static_cast<uint32_t>(at + 1);
    at += std::strlen(t.block_ + at + 1) + 2;
  }
  // NUL-terminated names without NULs: strcmp's order is byte order.
  const char* base = t.block_;
  auto less = [base](const Slot& a, const Slot& b) { return std::strcmp(base + a.at, base + b.at) < 0; };
  auto same = [base](const Slot& a, const Slot& b) { return std::strcmp(base + a.at, base + b.at) == 0; };
  std::sort(s, s + t.count_, less);
  // A name twice (never from one directory read) is one entry; the block
  // keeps the room, the index moves down behind the entries.
  t.count_ = static_cast<uint32_t>(std::unique(s, s + t.count_, same) - s);
  t.index_ = static_cast<uint32_t>(index_for(t.count_));
  t.assign_names(cp);
  return t;
}

DirNames DirNames::build(Cp932& cp, const std::vector<std::string>& hosts) {
  Builder b;
  // A name with a NUL in it names nothing on any system.
  for (const std::string& h : hosts) (void)b.add(0, h);
  return b.finish(cp);
}

void DirNames::assign_names(Cp932& cp) {
  if (index_ > 0) std::fill_n(index(), index_, kFree);
  Slot* s = slots();
  for (std::size_t i = 0; i < count_; ++i) set_dos(s[i], {});
  std::vector<bool> named(count_, false);
  // Names that are 8.3 names claim their own form first, in byte order, so
  // README.TXT keeps its name beside readme.txt whatever the read order.
  for (std::size_t i = 0; i < count_; ++i) {
    if (auto d = direct_dos_name(cp, host_at(s[i]))) {
      set_dos(s[i], *d);
      if (claim(static_cast<uint32_t>(i))) {
        named[i] = true;
      } else {
        set_dos(s[i], {});
      }
    }
  }
  for (std::size_t i = 0; i < count_; ++i) {
    if (named[i]) continue;
    AliasParts parts = alias_parts(cp, host_at(s[i]));
    for (unsigned k = 0;; ++k) {
      set_dos(s[i], alias_name(parts, k));
      if (claim(static_cast<uint32_t>(i))) {
        s[i].at |= kAliasBit;
        break;
      }
    }
  }
}

std::string_view DirNames::dos_of(const Slot& s) {
  std::size_t n = 0;
  while (n < kDosMax && s.dos[n] != 0) ++n;
  return {s.dos, n};
}

void DirNames::set_dos(Slot& s, std::string_view dos) {
  std::memset(s.dos, 0, kDosMax);
  if (!dos.empty()) std::memcpy(s.dos, dos.data(), std::min(dos.size(), kDosMax));
}

NameEntry DirNames::entry(std::size_t i) const {
  const Slot& s = slots()[i];
  const char* host = host_at(s);
  return NameEntry{std::string_view(host), dos_of(s), (s.at & kAliasBit) != 0, static_cast<uint8_t>(host[-1])};
}

std::size_t DirNames::slot_of(std::string_view dos) const {
  const uint32_t* ix = index();
  const Slot* s = slots();
  const std::size_t mask = index_ - 1;
  std::size_t at = std::hash<std::string_view>{}(dos) & mask;
  while (ix[at] != kFree && dos_of(s[ix[at]]) != dos) at = (at + 1) & mask;
  return at;
}

std::size_t DirNames::lookup(std::string_view dos) const {
  // Entries still without a name (while the names are given) hold none.
  if (dos.empty()) return std::string::npos;
  if (index_ == 0) {
    const Slot* s = slots();
    for (std::size_t i = 0; i < count_; ++i) {
      if (dos_of(s[i]) == dos) return i;
    }
    return std::string::npos;
  }
  const uint32_t v = index()[slot_of(dos)];
  return v == kFree ? std::string::npos : v;
}

bool DirNames::claim(uint32_t i) {
  const std::string_view dos = dos_of(slots()[i]);
  if (index_ == 0) {
    const Slot* s = slots();
    for (uint32_t j = 0; j < count_; ++j) {
      if (j != i && dos_of(s[j]) == dos) return false;
    }
    return true;
  }
  const std::size_t at = slot_of(dos);
  if (index()[at] != kFree) return index()[at] == i;
  index()[at] = i;
  return true;
}

void DirNames::reindex() {
  if (index_ == 0) return;
  std::fill_n(index(), index_, kFree);
  for (uint32_t i = 0; i < count_; ++i) index()[slot_of(dos_of(slots()[i]))] = i;
}

std::optional<NameEntry> DirNames::find_dos(std::string_view dos) const {
  const std::size_t i = lookup(dos);
  if (i == std::string::npos) return std::nullopt;
  return entry(i);
}

std::optional<NameEntry> DirNames::find_host(std::string_view host) const {
  const Slot* s = slots();
  const Slot* end = s + count_;
  const Slot* it = std::lower_bound(s, end, host, [this](const Slot& e, std::string_view h) {
    return std::string_view(host_at(e)) < h;
  });
  if (it == end || std::string_view(host_at(*it)) != host) return std::nullopt;
  return entry(static_cast<std::size_t>(it - s));
}

std::string DirNames::name_for_new(Cp932& cp, std::string_view host) const {
  // Mirrors build for one more name: a direct form is won against a later
  // direct claimant or any alias holder; an alias attempt is won against a
  // later alias holder, lost to any direct holder or an earlier alias.
  if (auto d = direct_dos_name(cp, host)) {
    auto e = find_dos(*d);
    if (!e || e->alias || host < e->host) return *d;
  }
  AliasParts parts = alias_parts(cp, host);
  for (unsigned k = 0;; ++k) {
    std::string a = alias_name(parts, k);
    auto e = find_dos(a);
    if (!e || (e->alias && host < e->host)) return a;
  }
}

std::size_t DirNames::insert_free(std::string_view host, std::string_view dos, bool alias) {
  if (dos.empty() || dos.size() > kDosMax || dos.find('\0') != std::string_view::npos) return std::string::npos;
  if (host.empty() || host.find('\0') != std::string_view::npos) return std::string::npos;
  if (pool_ + host.size() + 2 > kMaxPool || find_dos(dos)) return std::string::npos;
  const Slot* s0 = slots();
  const Slot* it = std::lower_bound(s0, s0 + count_, host, [this](const Slot& e, std::string_view h) {
    return std::string_view(host_at(e)) < h;
  });
  if (it != s0 + count_ && std::string_view(host_at(*it)) == host) return std::string::npos;
  const std::size_t pos = static_cast<std::size_t>(it - s0);

  // The block grows in place: the index moves up first, then the entries
  // (leaving a gap at pos), then the name goes in behind the others.
  const std::size_t pool = pool_ + host.size() + 2, count = count_ + std::size_t{1};
  const std::size_t slots_n = std::max<std::size_t>(index_, index_for(count));
  const std::size_t old_slots = slots_at(pool_), new_slots = slots_at(pool);
  const std::size_t old_index = old_slots + count_ * sizeof(Slot), new_index = new_slots + count * sizeof(Slot);
  block_ = grow(block_, bytes(pool, count, slots_n));
  if (slots_n == index_ && index_ > 0) std::memmove(block_ + new_index, block_ + old_index, index_ * sizeof(uint32_t));
  std::memmove(block_ + new_slots + (pos + 1) * sizeof(Slot), block_ + old_slots + pos * sizeof(Slot),
               (count_ - pos) * sizeof(Slot));
  std::memmove(block_ + new_slots, block_ + old_slots, pos * sizeof(Slot));
  char* name = block_ + pool_;
  name[0] = 0;  // type unknown
  std::memcpy(name + 1, host.data(), host.size());
  name[1 + host.size()] = '\0';
  Slot added{};
  added.at = static_cast<uint32_t>(pool_ + 1) | (alias ? kAliasBit : 0);
  set_dos(added, dos);
  const bool rehash = slots_n != index_;
  pool_ = static_cast<uint32_t>(pool);
  count_ = static_cast<uint32_t>(count);
  index_ = static_cast<uint32_t>(slots_n);
  slots()[pos] = added;
  if (rehash) {
    reindex();
  } else if (index_ > 0) {
    uint32_t* ix = index();
    for (std::size_t k = 0; k < index_; ++k) {
      if (ix[k] != kFree && ix[k] >= pos) ++ix[k];
    }
    (void)claim(static_cast<uint32_t>(pos));
  }
  return pos;
}

std::size_t DirNames::erase_free(Cp932& cp, std::string_view host) {
  Slot* s = slots();
  Slot* it = std::lower_bound(s, s + count_, host, [this](const Slot& e, std::string_view h) {
    return std::string_view(host_at(e)) < h;
  });
  if (it == s + count_ || std::string_view(host_at(*it)) != host) return std::string::npos;
  // An alias holder would take the freed name when it is its own 8.3 form;
  // a name with a tilde may be one of its earlier alias attempts.
  const std::string_view gone = dos_of(*it);
  const bool tilde = gone.find('~') != std::string_view::npos;
  for (std::size_t i = 0; i < count_; ++i) {
    if (!(s[i].at & kAliasBit) || &s[i] == it) continue;
    if (tilde) return std::string::npos;
    const std::optional<std::string> direct = direct_dos_name(cp, host_at(s[i]));
    if (direct && *direct == gone) return std::string::npos;
  }
  const std::size_t pos = static_cast<std::size_t>(it - s);
  std::memmove(s + pos, s + pos + 1, (count_ - pos - 1) * sizeof(Slot));
  --count_;
  // The name's bytes stay in the block until the dead ones outweigh the
  // live ones; then the names are packed into a new block.
  std::size_t live = 0;
  for (std::size_t i = 0; i < count_; ++i) live += std::strlen(host_at(s[i])) + 2;
  if (live * 2 < pool_) {
    Builder b;
    for (std::size_t i = 0; i < count_; ++i) {
      const char* h = host_at(s[i]);
      (void)b.add(static_cast<uint8_t>(h[-1]), h);
    }
    const std::size_t index = index_for(count_);
    char* packed = grow(std::exchange(b.buf_, nullptr), bytes(b.size_, count_, index));
    Slot* to = reinterpret_cast<Slot*>(packed + slots_at(b.size_));
    for (std::size_t i = 0, at = 0; i < count_; ++i) {
      to[i] = s[i];
      to[i].at = static_cast<uint32_t>(at + 1) | (s[i].at & kAliasBit);
      at += std::strlen(packed + at + 1) + 2;
    }
    std::free(block_);
    block_ = packed;
    pool_ = static_cast<uint32_t>(b.size_);
    b.size_ = b.cap_ = b.count_ = 0;
  }
  index_ = static_cast<uint32_t>(index_for(count_));
  reindex();  // a probe chain may have run through the freed slot
  return pos;
}

// ---------------------------------------------------------------- NameMemory

std::string_view NameMemory::dos_of(const Entry& e) {
  std::size_t n = 0;
  while (n < kDosMax && e.dos[n] != 0) ++n;
  return {e.dos, n};
}

std::string_view NameMemory::host_of(uint32_t ref) const { return blocks_[ref >> 16].get() + (ref & 0xFFFF); }

uint32_t NameMemory::keep(std::string_view host) {
  if (used_ + host.size() + 1 > kBlock) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));  // pages taken as they fill
    used_ = 0;
  }
  char* at = blocks_.back().get() + used_;
  if (!host.empty()) std::memcpy(at, host.data(), host.size());
  at[host.size()] = '\0';
  const uint32_t ref = static_cast<uint32_t>((blocks_.size() - 1) << 16 | used_);
  used_ += host.size() + 1;
  return ref;
}

std::size_t NameMemory::slot_of(std::string_view dos) const {
  const std::size_t mask = index_.size() - 1;
  std::size_t at = std::hash<std::string_view>{}(dos) & mask;
  while (index_[at] != kFreeSlot && dos_of(entries_[index_[at]]) != dos) at = (at + 1) & mask;
  return at;
}

void NameMemory::remember(std::string_view dos, std::string_view host) {
  if (dos.empty() || dos.size() > kDosMax || host.size() >= kBlock || host.find('\0') != std::string_view::npos) {
    return;
  }
  if ((entries_.size() + 1) * 4 > index_.size() * 3) {
    // At most three quarters full; the index alone is built anew.
    index_.assign(std::max<std::size_t>(64, index_.size() * 2), kFreeSlot);
    for (uint32_t i = 0; i < entries_.size(); ++i) index_[slot_of(dos_of(entries_[i]))] = i;
  }
  const std::size_t at = slot_of(dos);
  if (index_[at] == kFreeSlot) {
    Entry e{};
    std::memcpy(e.dos, dos.data(), dos.size());
    e.host[0] = keep(host);
    e.count = 1;
    index_[at] = static_cast<uint32_t>(entries_.size());
    entries_.push_back(e);
    return;
  }
  Entry& e = entries_[index_[at]];
  if (host_of(e.host[0]) == host) return;
  std::size_t i = 1;
  while (i < e.count && host_of(e.host[i]) != host) ++i;
  // Seen before: it moves to the front. New: it goes in front, the oldest
  // of a full list drops out.
  uint32_t ref = 0;
  if (i < e.count) {
    ref = e.host[i];
  } else {
    ref = keep(host);
    if (e.count < kPerName) ++e.count;
    i = e.count - 1;
  }
  for (; i > 0; --i) e.host[i] = e.host[i - 1];
  e.host[0] = ref;
}

std::vector<std::string> NameMemory::candidates(std::string_view dos) const {
  std::vector<std::string> out;
  if (index_.empty()) return out;
  const uint32_t i = index_[slot_of(dos)];
  if (i == kFreeSlot) return out;
  const Entry& e = entries_[i];
  for (uint32_t k = 0; k < e.count; ++k) out.emplace_back(host_of(e.host[k]));
  return out;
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
