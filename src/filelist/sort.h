// Sorting the shown files by up to four keys (name, extension, size, date),
// each ascending or descending, typed as a short line of keys such as N,
// S- or EN-D.
#pragma once

#include <string_view>

#include "console/console.h"
#include "filelist/file_table.h"
#include "filelist/view_state.h"

namespace kx::filelist {

// Whether a typed line of sort keys is acceptable: it may not start with "-",
// repeat a character directly (NN, N--), or name a letter twice (NSN, N-n).
// Letters count without regard to case; other characters are ignored.
[[nodiscard]] bool check_sort_keys(std::string_view key_text);

// Reorders the ViewCount entries by the keys of key_text, stably (entries equal
// on every key keep their order), and clears every mark number. A line
// without any key changes nothing.
void sort_view(ViewTable& v, const FileTable& table1, std::string_view key_text);

// The S dialog of the file screen: reads a line of sort keys until it is
// acceptable, ESC or empty; sorts; closes and shows the list again from the
// unchanged ListTop and cursor row.
void sort_dialog(console::Console& c, const FileTable& table1, ViewState& vs);

}  // namespace kx::filelist
