// The 8.3 view of host names: which host names appear as themselves, the
// stable aliases of all others, the per-directory table that maps both ways,
// and the session-wide memory that lets a copy recreate a long name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx::platform::host::fs {

// UTF-8 <-> CP932 through glibc's iconv. One object per user; the
// conversion descriptors carry shift state, so the object is not shared
// between threads.
class Cp932 {
 public:
  Cp932();
  ~Cp932();
  Cp932(const Cp932&) = delete;
  Cp932& operator=(const Cp932&) = delete;

  // nullopt when the bytes are not valid UTF-8 or a character has no CP932
  // form. ASCII passes through without iconv.
  std::optional<std::string> from_utf8(std::string_view utf8);
  // nullopt when the bytes are not valid CP932.
  std::optional<std::string> to_utf8(std::string_view sjis);

 private:
  std::optional<std::string> convert(void* cd, std::string_view in);
  void* to_sjis_;
  void* to_utf8_;
};

// The name itself in upper case when the host name is a legal 8.3 name
// ignoring case (after conversion to CP932); nullopt otherwise. ASCII
// letters are upper-cased, second bytes of double-byte characters are not.
std::optional<std::string> direct_dos_name(Cp932& cp, std::string_view host);

// What an alias is made of: up to 4 bytes of the legal leading characters of
// the base, up to 3 bytes of legal extension characters, and the hash of the
// exact host bytes.
struct AliasParts {
  std::string prefix;
  std::string ext;
  uint64_t hash = 0;
};
AliasParts alias_parts(Cp932& cp, std::string_view host);
// Alias number `attempt` (0 first; later attempts settle collisions):
// prefix, "~", 7 - prefix bytes of hash characters, and ".EXT".
std::string alias_name(const AliasParts& parts, unsigned attempt);

// One entry of a directory's table, as views into the table: valid while
// the table is unchanged. A NUL follows the host name in the table, so
// host.data() may be given to the system as it is.
struct NameEntry {
  std::string_view host;
  std::string_view dos;
  bool alias = false;  // dos is an alias, not the host name's own 8.3 form
  uint8_t type = 0;    // d_type as the directory read gave it (0: unknown)
};

// The 8.3 names of one directory. The mapping depends only on the set of
// host names: names are taken in byte order, legal 8.3 names claim their own
// form first, then every other name gets the first alias attempt that is free.
//
// A table is one block: the host names one after another, 16 bytes an entry
// (where its name starts, the DOS name in place) and, past a few entries,
// 4 bytes a slot of the index by DOS name.
class DirNames {
 public:
  DirNames() = default;
  DirNames(const DirNames& o);
  DirNames& operator=(const DirNames& o);
  DirNames(DirNames&& o) noexcept;
  DirNames& operator=(DirNames&& o) noexcept;
  ~DirNames();

  // The most bytes of host names one table holds.
  static constexpr std::size_t kMaxPool = 0x7FFFFFFF;

  // Gathers a directory's names as it is read, in the block that the table
  // then keeps: grown in place (realloc), so that the names of a large
  // directory are never held twice.
  class Builder {
   public:
    Builder() = default;
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;
    ~Builder();
    // False (and nothing added) for a name with a NUL in it or one past
    // kMaxPool bytes of names.
    bool add(uint8_t type, std::string_view name);
    // The table of the names added; the builder is empty afterwards.
    DirNames finish(Cp932& cp);

   private:
    friend class DirNames;
    char* buf_ = nullptr;
    std::size_t size_ = 0, cap_ = 0, count_ = 0;
  };

  static DirNames build(Cp932& cp, const std::vector<std::string>& hosts);

  // The entries in byte order of their host names.
  class Entries {
   public:
    class iterator {
     public:
      using value_type = NameEntry;
      using difference_type = std::ptrdiff_t;
      iterator() = default;
      iterator(const DirNames* t, std::size_t i) : t_(t), i_(i) {}
      NameEntry operator*() const { return t_->entry(i_); }
      iterator& operator++() {
        ++i_;
        return *this;
      }
      iterator operator++(int) {
        iterator was = *this;
        ++i_;
        return was;
      }
      bool operator==(const iterator&) const = default;

     private:
      const DirNames* t_ = nullptr;
      std::size_t i_ = 0;
    };
    explicit Entries(const DirNames& t) : t_(&t) {}
    iterator begin() const { return {t_, 0}; }
    iterator end() const { return {t_, size()}; }
    std::size_t size() const { return t_->count_; }
    bool empty() const { return t_->count_ == 0; }
    NameEntry operator[](std::size_t i) const { return t_->entry(i); }
    NameEntry front() const { return t_->entry(0); }

   private:
    const DirNames* t_;
  };
  Entries entries() const { return Entries(*this); }
  std::optional<NameEntry> find_dos(std::string_view dos) const;
  std::optional<NameEntry> find_host(std::string_view host) const;
  // The DOS name a host name not yet in this directory would get if it were
  // added (the table the directory would have afterwards, for that name).
  std::string name_for_new(Cp932& cp, std::string_view host) const;
  // Adds a host entry under a DOS name that no entry holds (what
  // name_for_new gave when it was free: then no other entry's name changes).
  // Returns its index, or npos when the name is taken, the host present, or
  // either cannot be held (a DOS name longer than 8.3, a host name with a
  // NUL, a full table).
  std::size_t insert_free(std::string_view host, std::string_view dos, bool alias);
  // Takes a host entry out when no other entry's DOS name depends on its
  // being there (no alias holder would move to the name it frees). Returns
  // the index it had, or npos (nothing changed).
  std::size_t erase_free(Cp932& cp, std::string_view host);

 private:
  static constexpr std::size_t kDosMax = 12;  // "NAME0123.EXT"
  static constexpr uint32_t kAliasBit = 0x80000000u;
  static constexpr uint32_t kFree = 0xFFFFFFFFu;
  struct Slot {
    uint32_t at;        // offset of the host name in the block, | kAliasBit
    char dos[kDosMax];  // NUL-padded
  };
  static_assert(sizeof(Slot) == 16);

  // Where the parts of a block of `pool` bytes of names, `count` entries and
  // `index` slots begin, and its size.
  static std::size_t slots_at(std::size_t pool) { return (pool + 3) & ~std::size_t{3}; }
  static std::size_t bytes(std::size_t pool, std::size_t count, std::size_t index) {
    return slots_at(pool) + count * sizeof(Slot) + index * sizeof(uint32_t);
  }
  Slot* slots() const { return reinterpret_cast<Slot*>(block_ + slots_at(pool_)); }
  uint32_t* index() const { return reinterpret_cast<uint32_t*>(block_ + slots_at(pool_) + count_ * sizeof(Slot)); }

  // Gives every entry its DOS name and fills the index (entries sorted).
  void assign_names(Cp932& cp);
  NameEntry entry(std::size_t i) const;
  const char* host_at(const Slot& s) const { return block_ + (s.at & ~kAliasBit); }
  static std::string_view dos_of(const Slot& s);
  static void set_dos(Slot& s, std::string_view dos);
  // The entry holding dos, or npos.
  std::size_t lookup(std::string_view dos) const;
  // The slot of the index that holds dos, or the free one where it would go.
  std::size_t slot_of(std::string_view dos) const;
  // Enters entry i's DOS name; false when another entry has it.
  bool claim(uint32_t i);
  // Fills the index anew from the entries' names.
  void reindex();

  char* block_ = nullptr;  // malloc'd: names (type byte, name, NUL each), entries, index
  uint32_t pool_ = 0;      // bytes of names
  uint32_t count_ = 0;     // entries, sorted by host bytes
  uint32_t index_ = 0;     // index slots: 0 for a few entries (searched in turn)
};

// Session-wide memory from alias and case forms back to host names, most
// recently seen first, so that a create under an alias elsewhere can use the
// host name that the alias stands for.
//
// It holds every such name a session meets, so it is kept tight: 32 bytes
// and an index slot a DOS name, the host names themselves in blocks.
class NameMemory {
 public:
  // DOS names longer than 8.3 (no table gives one) and host names of 64 KB
  // or more are not kept.
  void remember(std::string_view dos, std::string_view host);
  // Candidates for a DOS name, most recent first; empty when none.
  std::vector<std::string> candidates(std::string_view dos) const;
  std::size_t size() const { return entries_.size(); }

 private:
  static constexpr std::size_t kPerName = 4;
  static constexpr std::size_t kDosMax = 12;
  static constexpr std::size_t kBlock = 65536;
  static constexpr uint32_t kFreeSlot = 0xFFFFFFFFu;
  struct Entry {
    char dos[kDosMax];        // NUL-padded
    uint32_t host[kPerName];  // where each host name is kept: block << 16 | offset
    uint32_t count;
  };
  static std::string_view dos_of(const Entry& e);
  std::string_view host_of(uint32_t ref) const;
  // Keeps a copy of the bytes of a host name; where it is.
  uint32_t keep(std::string_view host);
  // The slot of index_ that holds dos, or the free one where it would go.
  std::size_t slot_of(std::string_view dos) const;

  std::deque<Entry> entries_;    // in the order first remembered
  std::vector<uint32_t> index_;  // entries_ positions by DOS name, open addressing
  std::vector<std::unique_ptr<char[]>> blocks_;  // host names, NUL after each
  std::size_t used_ = kBlock;                    // bytes taken of the last block
};

// The host name of an entry made under the DOS name `dos` in a directory of
// `dir`'s names: a host name the memory holds for that DOS name, not in the
// directory and showing there under the same DOS name (so that a copy or a
// move keeps long names and case), else the DOS name itself in UTF-8. Empty
// when that has no sane host form (one component, never "." or "..").
std::string name_for_created(Cp932& cp, const NameMemory& memory, const DirNames& dir, const std::string& dos);

// A host name that may be used as one path component below a directory: not
// empty, not "." or "..", no "/" and no NUL.
bool sane_component(std::string_view name);

}  // namespace kx::platform::host::fs
