/*
 * Supplies the default directory search: the whole directory is read through list at once, then
 * ListedSearch filters the entries one by one as next is called.
 */
#include "platform/drive.h"

namespace kx::platform {

namespace {

// A search over entries already read.
class ListedSearch : public DirSearch {
 public:
  ListedSearch(std::vector<dos::DirEntry> entries, SearchSpec spec) : entries_(std::move(entries)), spec_(std::move(spec)) {}
  std::optional<dos::DirEntry> next() override {
    while (at_ < entries_.size()) {
      dos::DirEntry& e = entries_[at_++];
      if (dos::search_admits(e.attr, spec_.allowed, spec_.required) && dos::match_83(spec_.pattern, e.name)) {
        // The entry is moved out of the list, which is fine because at_ has already passed it.
        return std::move(e);
      }
    }
    return std::nullopt;
  }

 private:
  std::vector<dos::DirEntry> entries_;
  SearchSpec spec_;
  std::size_t at_ = 0;
};

}  // namespace

Result<std::unique_ptr<DirSearch>> Drive::search(const Components& dir, const SearchSpec& spec) {
  Result<std::unique_ptr<DirSearch>> out;
  Result<std::vector<dos::DirEntry>> ls = list(dir);
  out.status = ls.status;
  // When list fails, value stays null and only the status tells why.
  if (ls.ok()) out.value = std::make_unique<ListedSearch>(std::move(ls.value), spec);
  return out;
}

}  // namespace kx::platform
