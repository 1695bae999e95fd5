// The 8.3 view of host names: which host names appear as themselves, the
// stable aliases of all others, the per-directory table that maps both ways,
// and the session-wide memory that lets a copy recreate a long name.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

struct NameEntry {
  std::string host;
  std::string dos;
  bool alias = false;  // dos is an alias, not the host name's own 8.3 form
  uint8_t type = 0;    // d_type as the directory read gave it (0: unknown)
};

// The 8.3 names of one directory. The mapping depends only on the set of
// host names: names are taken in byte order, legal 8.3 names claim their own
// form first, then every other name gets the first alias attempt that is free.
class DirNames {
 public:
  static DirNames build(Cp932& cp, std::vector<std::string> hosts);
  // The same from entries with their host names and types set.
  static DirNames from_entries(Cp932& cp, std::vector<NameEntry> entries);

  const std::vector<NameEntry>& entries() const { return entries_; }
  const NameEntry* find_dos(std::string_view dos) const;
  const NameEntry* find_host(std::string_view host) const;
  // The DOS name a host name not yet in this directory would get if it were
  // added (the table the directory would have afterwards, for that name).
  std::string name_for_new(Cp932& cp, std::string_view host) const;
  // Adds a host entry under a DOS name that no entry holds (what
  // name_for_new gave when it was free: then no other entry's name changes).
  // Returns its index, or npos when the name is taken or the host present.
  std::size_t insert_free(std::string host, std::string dos, bool alias);
  // Takes a host entry out when no other entry's DOS name depends on its
  // being there (no alias holder would move to the name it frees). Returns
  // the index it had, or npos (nothing changed).
  std::size_t erase_free(Cp932& cp, std::string_view host);

 private:
  // The slot of by_dos_ that holds dos, or the free one where it would go.
  std::size_t slot_of(std::string_view dos) const;
  // Enters entries_[i].dos into by_dos_; false when another entry has it.
  bool claim(uint32_t i);
  void rehash(std::size_t slots);

  std::vector<NameEntry> entries_;  // sorted by host bytes
  // Entry indices by DOS name, open addressing (a directory of 20,000 names
  // keeps four bytes a slot rather than a node each).
  std::vector<uint32_t> by_dos_;
  std::size_t used_ = 0;
};

// Session-wide memory from alias and case forms back to host names, most
// recently seen first, so that a create under an alias elsewhere can use the
// host name that the alias stands for.
class NameMemory {
 public:
  void remember(const std::string& dos, const std::string& host);
  // Candidates for a DOS name, most recent first; empty when none.
  const std::vector<std::string>& candidates(const std::string& dos) const;
  std::size_t size() const { return map_.size(); }

 private:
  static constexpr std::size_t kPerName = 4;
  std::unordered_map<std::string, std::vector<std::string>> map_;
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
