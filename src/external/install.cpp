#include "external/install.h"

#include "external/commands.h"
#include "external/hex_view.h"

namespace kx::external {

void install_external_commands(core::Kx& k, core::FileScreenState& fs) {
  core::FileCommands& c = fs.commands;
  c.hex_dump = [](core::Kx& kx, core::FileScreenState& s) { hex_view(kx, s.list); };
  c.open = [](core::Kx& kx, core::FileScreenState& s) { open_by_extension(kx, s.list); };
  c.pager = [](core::Kx& kx, core::FileScreenState& s) { pager_key(kx, s.list); };
  c.editor = [](core::Kx& kx, core::FileScreenState& s) { editor_key(kx, s.list); };
  c.execute = [](core::Kx& kx, core::FileScreenState& s) { execute_key(kx, s.list); };
  c.unpack = [](core::Kx& kx, core::FileScreenState& s) { unpack_key(kx, s.list); };
  c.pack_marked = [](core::Kx& kx, core::FileScreenState& s) { pack_marked(kx, s.list); };
  k.tree_commands.pack = [](core::Kx& kx) { pack_directory(kx); };
}

}  // namespace kx::external
