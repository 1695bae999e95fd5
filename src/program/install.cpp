#include "program/install.h"

#include <memory>

#include "console/console.h"
#include "context/names.h"
#include "external/commands.h"
#include "external/hex_view.h"
#include "find/find.h"
#include "program/file_screen.h"
#include "state/messages.h"
#include "state/program_end.h"

namespace kx::program {

namespace {

bool marking_mode(uint8_t mode) {
  namespace screen_mode = state::screen_mode;
  return mode == screen_mode::mark_copy || mode == screen_mode::mark_delete ||
         mode == screen_mode::mark_pack;
}

}  // namespace

void install_file_screen(Kx& k, FileScreenState& fs) {
  k.tree_commands.file_screen = [&fs](Kx& kx) { file_screen(kx, fs); };
  k.con.marked_row = [&k, &fs] {
    console::RowMarking r;
    r.marking_mode = marking_mode(k.ps.ScreenMode);
    r.marked = r.marking_mode && cursor_marked(k, fs);
    return r;
  };
  k.con.before_poll = [&k, &fs] { context::update_name_panel(k, fs); };
}

void install_fileops(context::Kx& k, context::FileScreenState& fs, fileops::FileOpsState& ops) {
  ops.fs = &fs;
  using namespace fileops;
  context::TreeCommands& t = k.tree_commands;
  t.make_dir = [&ops](context::Kx& kx) {
    // M typed by the user, as opposed to a directory made by a directory
    // copy: an existing name is then refused with a message.
    ops.MkdirByKey = 1;
    make_directory(kx, ops);
    ops.MkdirByKey = 0;
  };
  t.rename_dir = [&ops](context::Kx& kx) { rename_directory_command(kx, ops); };
  t.delete_dir = [&ops](context::Kx& kx) { delete_directory(kx, ops); };
  t.dir_copy = [&ops](context::Kx& kx) { dir_copy_command(kx, ops); };
  t.pick_dir_copy_ret = [&ops](context::Kx& kx) { dir_copy_conditions(kx, ops); };
  t.pick_dir_copy_esc = [&ops](context::Kx& kx) { end_dir_copy_pick(kx, ops); };
  t.pick_copy_ret = [&ops](context::Kx& kx) { run_copy_move(kx, ops); };
  t.pick_copy_esc = [&ops](context::Kx& kx) { end_destination_pick(kx, ops); };

  context::FileCommands& f = fs.commands;
  f.rename = [&ops](context::Kx& kx, context::FileScreenState& s) { rename_file_command(kx, s, ops); };
  f.attributes = [&ops](context::Kx& kx, context::FileScreenState& s) { edit_attributes(kx, s, ops); };
  f.copy_move = [&ops](context::Kx& kx, context::FileScreenState& s) { copy_move_marked(kx, s, ops); };
  f.delete_marked = [&ops](context::Kx& kx, context::FileScreenState& s) { delete_marked(kx, s, ops); };
}

void install_external_commands(context::Kx& k, context::FileScreenState& fs) {
  context::FileCommands& c = fs.commands;
  c.hex_dump = [](context::Kx& kx, context::FileScreenState& s) {
    context::hide_names(kx);
    external::hex_view(kx, s.list);
    context::show_names(kx);
  };
  c.open = [](context::Kx& kx, context::FileScreenState& s) { external::open_by_extension(kx, s.list); };
  c.pager = [](context::Kx& kx, context::FileScreenState& s) { external::pager_key(kx, s.list); };
  c.editor = [](context::Kx& kx, context::FileScreenState& s) { external::editor_key(kx, s.list); };
  c.execute = [](context::Kx& kx, context::FileScreenState& s) { external::execute_key(kx, s.list); };
  c.unpack = [](context::Kx& kx, context::FileScreenState& s) { external::unpack_key(kx, s.list); };
  c.pack_marked = [](context::Kx& kx, context::FileScreenState& s) { external::pack_marked(kx, s.list); };
  k.tree_commands.pack = [](context::Kx& kx) { external::pack_directory(kx); };
}

void install_find(context::Kx& k, filelist::ViewTable& view) {
  auto st = std::make_shared<find::FindState>();
  k.tree_commands.find = [&view, st](context::Kx& kx) {
    context::hide_names(kx);
    const find::FindEnd end = find::find_dialog(kx.m, kx.con, kx.ps, kx.tree, kx.files, view, *st);
    context::show_names(kx);
    if (end == find::FindEnd::store_not_freed) {
      // As for every block DOS will not take back.
      console::clear_screen(kx.con);
      state::memory_failure(kx.m, kx.ps, state::msg::kAllocError);
    }
  };
}

void install_utilities(context::Kx& k, utilities::UtilityState& st) {
  k.tree_commands.utility = [&st](context::Kx& kx) {
    // The format and copy screens and the assign list cover the tree.
    context::hide_names(kx);
    utilities::utility_command(kx, st);
    context::show_names(kx);
  };
}

}  // namespace kx::program
