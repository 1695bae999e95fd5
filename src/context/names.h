// What the 8.3 names on the screen stand for on the host: the panel of real
// names beside the screen on a terminal wider than 80 columns, and the
// window of the file screen's I key.
#pragma once

#include <string_view>

#include "context/file_screen_state.h"
#include "context/kx.h"

namespace kx::context {

// Tells the machine which entry each row of the tree or the file list
// shows now, the cursor's row and the drive (machine NamePanel). Nothing
// is shown while Kx::names_hidden is set or no tree or list is up.
// Cheap: no disk is read; the host looks the names up only when it draws
// the panel.
void update_name_panel(Kx& k, const FileScreenState& fs);

// While something other than the tree or the list covers the screen: no
// names beside it from now on, until show_names (the next poll then shows
// them again).
void hide_names(Kx& k);
void show_names(Kx& k);

// The entry's real name, its host path and what its drive is, in a window
// over the file list (closed by any key). dos_path: the entry's full DOS
// path. Characters that Shift-JIS cannot write are shown as "<U+XXXX>".
void real_name_window(Kx& k, std::string_view dos_path);

}  // namespace kx::context
