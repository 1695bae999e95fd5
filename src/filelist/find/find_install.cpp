// The find command's place on the tree screen. Kept apart from find.cpp:
// ending the program on a memory error is the core's, so only the program
// (which links every library) pulls this in, while the find's tests link
// without the core.
#include <memory>

#include "console/console.h"
#include "core/kx.h"
#include "core/messages.h"
#include "core/startup.h"
#include "filelist/find/find.h"

namespace kx::find {

void install_find(core::Kx& k, filelist::ViewTable& view) {
  auto st = std::make_shared<FindState>();
  k.tree_commands.find = [&view, st](core::Kx& kx) {
    if (find_dialog(kx.m, kx.con, kx.ps, kx.tree, kx.files, view, *st) == FindEnd::store_not_freed) {
      // As for every block DOS will not take back.
      console::clear_screen(kx.con);
      core::memory_failure(kx, core::msg::kAllocError);
    }
  };
}

}  // namespace kx::find
