#include "fileops/fileops.h"

namespace kx::fileops {

void install_fileops(core::Kx& k, core::FileScreenState& fs, FileOpsState& ops) {
  ops.fs = &fs;
  core::TreeCommands& t = k.tree_commands;
  t.make_dir = [&ops](core::Kx& kx) {
    // M typed by the user, as opposed to a directory made by a directory
    // copy: an existing name is then refused with a message.
    ops.MkdirByKey = 1;
    make_directory(kx, ops);
    ops.MkdirByKey = 0;
  };
  t.rename_dir = [&ops](core::Kx& kx) { rename_directory_command(kx, ops); };
  t.delete_dir = [&ops](core::Kx& kx) { delete_directory(kx, ops); };
  t.dir_copy = [&ops](core::Kx& kx) { dir_copy_command(kx, ops); };
  t.pick_dir_copy_ret = [&ops](core::Kx& kx) { dir_copy_conditions(kx, ops); };
  t.pick_dir_copy_esc = [&ops](core::Kx& kx) { end_dir_copy_pick(kx, ops); };
  t.pick_copy_ret = [&ops](core::Kx& kx) { run_copy_move(kx, ops); };
  t.pick_copy_esc = [&ops](core::Kx& kx) { end_destination_pick(kx, ops); };

  core::FileCommands& f = fs.commands;
  f.rename = [&ops](core::Kx& kx, core::FileScreenState& s) { rename_file_command(kx, s, ops); };
  f.attributes = [&ops](core::Kx& kx, core::FileScreenState& s) { edit_attributes(kx, s, ops); };
  f.copy_move = [&ops](core::Kx& kx, core::FileScreenState& s) { copy_move_marked(kx, s, ops); };
  f.delete_marked = [&ops](core::Kx& kx, core::FileScreenState& s) { delete_marked(kx, s, ops); };
}

}  // namespace kx::fileops
