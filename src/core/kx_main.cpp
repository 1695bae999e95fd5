// kx: the file manager.
#include <cstdio>
#include <cstring>

#include "settings/settings_block.h"

namespace {

void print_settings() {
  kx::settings::SettingsBlock s = kx::settings::read_own_settings();
  for (std::size_t i = 0; i < s.bytes.size(); ++i) {
    std::printf("%02X%c", s.bytes[i], (i % 16 == 15) ? '\n' : ' ');
  }
  std::printf("tree-info=%d colour=%d click=%d net=%d background=%d rgb=%d,%d,%d pager=\"%s\" archiver=\"%s\"\n",
              s.create_tree_info(), s.colour_mode(), s.key_click(), s.net_indicator(),
              s.background_display(), s.bg_red(), s.bg_green(), s.bg_blue(),
              s.pager_prefix().c_str(), s.archiver_prefix().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--settings") == 0) {
      print_settings();
      return 0;
    }
  }
  std::fprintf(stderr, "kx: the screens are not built into this version yet\n");
  return 1;
}
