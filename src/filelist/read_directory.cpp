#include "filelist/read_directory.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kx::filelist {

namespace {

// Bytes 15h-2Ah of the find buffer: attribute to the name's 13th byte. Clearing
// them before each call makes every stored name NUL-padded.
void clear_entry(dos::FindBuffer& dta) {
  std::fill(dta.bytes.begin() + dos::FindBuffer::kAttr,
            dta.bytes.begin() + dos::FindBuffer::kName + dos::FindBuffer::kNameLen, uint8_t{0});
}

}  // namespace

bool make_search_path(FileListState& fl, std::string_view path, std::string_view pattern) {
  std::string s(path);
  if (!dos::ends_with_separator(s)) s.push_back('\\');
  s.append(pattern);
  if (!fl.SearchPath.set(s)) {
    fl.SearchPath.clear();
    return false;
  }
  return true;
}

bool make_search_path(console::Console& c, FileListState& fl, std::string_view path) {
  if (fl.PatternActive != 1) return make_search_path(fl, path, "*.*");
  std::string_view typed = c.input.view();
  if (typed.size() > 12) typed = typed.substr(0, 12);
  return make_search_path(fl, path, typed);
}

void read_directory(platform::Machine& m, console::Console& c, const state::ProgramState& ps,
                    FileListState& fl, bool discard_keys) {
  const int which = target_table(ps);
  FileTable table = file_table(m, fl, which);
  const uint16_t limit = std::min<uint16_t>(table.capacity(), kFileTableCapacity);
  uint16_t count = 0, subdirs = 0;

  dos::FindBuffer dta;
  clear_entry(dta);
  dos::Error e = m.find_first(fl.SearchPath.view(), static_cast<uint8_t>(fl.SearchAttr & 0xFF), dta,
                              static_cast<uint8_t>(fl.SearchAttr >> 8));
  fl.LastFindError = dos::code(e);
  while (e == dos::Error::none && count < limit) {
    table.set(count, dta.record());
    if (table.at(count).is_plain_subdir()) ++subdirs;
    ++count;
    if (count == fl.ReadLimit || count == limit) break;
    clear_entry(dta);
    e = m.find_next(dta);
  }
  c.dc.views.file_count = count;
  c.dc.views.subdir_count = subdirs;

  // The scan of the main tree lists a parent again only through this copy.
  if (which == 1 && subdirs != 0) {
    FileTable saved = file_table(m, fl, 2);
    const uint16_t n = std::min(count, saved.capacity());
    std::memcpy(saved.bytes().data(), table.bytes().data(), std::size_t{n} * kFileRecordSize);
    fl.SavedFileCount = n;
    fl.SavedSubdirCount = subdirs;
  }
  if (discard_keys) console::flush_keys(c);
}

}  // namespace kx::filelist
