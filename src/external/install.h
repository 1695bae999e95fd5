// Hands the keys that this subsystem carries out to the screens: H, RET, T,
// E, X, U and G in pack-mark mode on the file screen, P on the tree screen.
#pragma once

#include "core/file_screen.h"
#include "core/kx.h"

namespace kx::external {

// Sets the commands of fs and of k's tree screen; fs must live as long as k.
void install_external_commands(core::Kx& k, core::FileScreenState& fs);

}  // namespace kx::external
