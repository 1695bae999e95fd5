// Find first and next over a drive's listing, the state kept beside the
// find buffer.
#include "platform/machine_parts.h"

#include <algorithm>
#include <cstring>

namespace kx::platform {

using dos::Error;
using dos::ErrorClass;

namespace {

constexpr std::size_t kMaxSearches = 64;

}  // namespace

// ---------------------------------------------------------------- find

Error Machine::find_first(std::string_view pattern, uint8_t attributes, dos::FindBuffer& dta, uint8_t required) {
  Resolved r;
  if (Error e = resolve(pattern, r, true); e != Error::none) {
    return fail(e == Error::file_not_found ? Error::no_more_files : e);
  }
  if (r.parts.empty()) return fail(Error::no_more_files);
  SearchSpec spec{r.parts.back(), attributes, required};
  r.parts.pop_back();
  Drive* dr = drives_[r.drive].get();
  Result<std::unique_ptr<DirSearch>> found;
  Status s = call(r.drive, [&] {
    found = dr->search(r.parts, spec);
    return found.status;
  });
  if (!s.ok()) {
    if (s.error == Error::file_not_found) return fail(Error::path_not_found);
    return fail(s);
  }
  std::optional<dos::DirEntry> first = found.value ? found.value->next() : std::nullopt;
  if (!first) return fail(Error::no_more_files);
  uint32_t id = next_search_++;
  if (next_search_ == 0) next_search_ = 1;
  searches_[id] = std::make_unique<Search>(Search{r.drive, std::move(found.value)});
  while (searches_.size() > kMaxSearches) searches_.erase(searches_.begin());
  dta.bytes.fill(0);
  dta.bytes[0] = static_cast<uint8_t>(r.drive + 1);
  for (int i = 0; i < 4; ++i) dta.bytes[1 + i] = static_cast<uint8_t>(id >> (8 * i));
  dta.set_entry(*first);
  return Error::none;
}

void Machine::drop_searches(uint8_t drive) {
  std::erase_if(searches_, [&](const auto& s) { return s.second->drive == drive; });
}

Error Machine::find_next(dos::FindBuffer& dta) {
  uint32_t id = 0;
  for (int i = 0; i < 4; ++i) id |= uint32_t{dta.bytes[1 + i]} << (8 * i);
  auto it = searches_.find(id);
  if (it == searches_.end()) return fail(Error::no_more_files);
  std::optional<dos::DirEntry> e = it->second->entries->next();
  if (!e) {
    searches_.erase(it);
    return fail(Error::no_more_files);
  }
  dta.set_entry(*e);
  return Error::none;
}

}  // namespace kx::platform
