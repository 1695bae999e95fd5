// The one directory reader: every listing of KX (file screen, tree scan,
// tree preview, find, mark by pattern) goes through make_search_path and
// read_directory.
#pragma once

#include <string_view>

#include "console/console.h"
#include "filelist/file_table.h"
#include "platform/machine.h"
#include "state/program_state.h"

namespace kx::filelist {

// SearchPath = path, "\" unless the path already ends in one, then the
// pattern followed by NUL. Returns false, leaving SearchPath empty (so the
// next find first fails with path not found), when the result does not fit
// its 80 bytes.
bool make_search_path(FileListState& fl, std::string_view path, std::string_view pattern);
// The same with "*.*", or with the typed pattern of c.input (at most 12
// bytes) when PatternActive is 1.
bool make_search_path(console::Console& c, FileListState& fl, std::string_view path);

// Lists SearchPath with SearchAttr (low byte the find mask, high byte the
// bits every entry must have) into file table 1, or 2 while ScreenMode
// bit 7 is set: records in DOS order, unchanged, up to ReadLimit and the
// table's capacity (2,050). Sets c.dc.views.file_count (FileCount),
// c.dc.views.subdir_count (SubdirCount: attribute exactly 10h, name not
// beginning with ".") and LastFindError (the find first result; 0 on
// success). While bit 7 is clear a listing with subdirectories is also
// copied into file table 2 with its counts (SavedFileCount,
// SavedSubdirCount). Keys typed ahead during the read are discarded, unless
// the caller discards them itself after a run of reads (the tree scan).
// Critical errors go to the installed handler; the reader does not test the
// critical-error flag.
void read_directory(platform::Machine& m, console::Console& c, const state::ProgramState& ps,
                    FileListState& fl, bool discard_keys = true);

}  // namespace kx::filelist
