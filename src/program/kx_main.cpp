// kx: the file manager, on the real terminal with host directories as
// drives.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/file_screen_state.h"
#include "context/kx.h"
#include "fileops/fileops.h"
#include "platform/host/fs/drive_config.h"
#include "platform/host/fs/host_names.h"
#include "platform/host/smb/smb_network.h"
#include "platform/launcher_area.h"
#include "utilities/net_assign.h"
#include "platform/host/host_machine.h"
#include "platform/host/shell/command_interpreter.h"
#include "platform/host/shell/shell_init.h"
#include "platform/image/hard_disk.h"
#include "program/install.h"
#include "program/startup.h"
#include "settings/settings_block.h"

extern char** environ;

namespace {

namespace hostfs = kx::platform::host::fs;
namespace smb = kx::platform::host::smb;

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

void print_help() {
  std::printf(
      "usage: kx [options] [ X:]\n"
      "A full-screen file manager: the directory tree of a drive, its files, and\n"
      "the commands on them. A drive argument X: starts on that drive.\n"
      "\n"
      "  --help, -h       this text\n"
      "  --version        the version\n"
      "  --settings       the settings record inside this program file\n"
      "  --shell-init SH  the launcher as a shell function for SH (bash, zsh, fish):\n"
      "                   eval \"$(kx --shell-init bash)\"; then 移動 changes the\n"
      "                   shell's directory and S runs the shell between two kx runs\n"
      "  --list-partitions IMAGE\n"
      "                   the partitions of a hard-disk image (.hdi, .nhd or a plain\n"
      "                   copy of a disk), numbered as --drive L=IMAGE@N takes them\n"
      "%s"
      "\n"
      "Environment:\n"
      "  KX_DRIVES        drive letters for host directories (above)\n"
      "  KX_EXCHANGE      the launcher's exchange file (set by the --shell-init function)\n"
      "  COMSPEC          the command interpreter; without it, COMMAND.COM in the start\n"
      "                   drive's root, which is kx's own interpreter\n"
      "  EDITOR           the editor of the E key; without it VISUAL, then editor,\n"
      "                   then vi, each from the PATH or by an absolute path\n"
      "  PAGER            the pager that stands for MIEL.COM (default less)\n"
      "  SHELL            the shell of the S key (default /bin/sh)\n"
      "\n"
      "Example:\n"
      "  KX_DRIVES='C=/home/me;D=/mnt/usb:ro' kx --drive E=/srv/share d:\n"
      "  starts on drive D: with C:, D: and E: mapped.\n"
      "\n"
      "The manual: man kx (keys, drives, files) and man kxset (the settings).\n",
      hostfs::drive_options_help().c_str());
}

// The partition table of a hard-disk image, as --drive numbers it.
int list_partitions(const char* path) {
  namespace image = kx::platform::image;
  if (path == nullptr) {
    std::fprintf(stderr, "kx: --list-partitions needs an image file\nTry 'kx --help'.\n");
    return 2;
  }
  auto store = image::FileStore::open(path, true);
  if (!store) {
    std::fprintf(stderr, "kx: %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  image::HardDiskResult opened = image::open_hard_disk(*store);
  if (!opened.disk) {
    std::fprintf(stderr, "kx: %s: %s\n", path, opened.problem.c_str());
    return 1;
  }
  image::PartitionTable table = image::read_partitions(*store, *opened.disk);
  hostfs::Cp932 cp932;
  const std::string text = image::format_partition_list(*opened.disk, table, [&cp932](std::string_view sjis) {
    return cp932.to_utf8(sjis).value_or(std::string(sjis.size(), '?'));
  });
  std::printf("%s: %s", path, text.c_str());
  return 0;
}

// Said once the terminal is the shell's again, when 移動 was chosen without
// the launcher's shell function: without it the shell cannot move.
void print_move_hint(const std::optional<std::string>& dir) {
  std::fprintf(stderr,
               "kx: 移動 leaves your shell in the tree cursor's directory through the launcher\n"
               "    function, which this shell does not have. Install it once:\n"
               "      bash:  eval \"$(kx --shell-init bash)\"   in ~/.bashrc\n"
               "      zsh:   eval \"$(kx --shell-init zsh)\"    in ~/.zshrc\n"
               "      fish:  kx --shell-init fish | source    in ~/.config/fish/config.fish\n");
  if (dir) std::fprintf(stderr, "    The tree cursor was in %s\n", dir->c_str());
}

// The real machine as kx runs on it: at the end it leaves the host path of
// the DOS current directory in the launcher's area, where the launcher's
// shell function takes its directory from.
class KxMachine : public kx::platform::host::HostMachine {
 public:
  // The program's state, read when the run ends; null until it exists.
  const kx::state::ProgramState* state = nullptr;
  // The network whose kept assignments end with the run; null without one.
  kx::platform::host::smb::SmbNetwork* network_kept = nullptr;

 protected:
  [[noreturn]] void end_run(uint8_t code) override {
    const std::optional<std::string> dir = hostfs::current_host_directory(*this, current_drive());
    if (dir) (void)write_exit_directory(*dir);
    const bool unheard_move =
        state != nullptr && state->ExitResult == kx::state::exit_result::move && state->LaunchMode == 0;
    // Network assignments outlive kx only while the launcher runs a shell
    // (result 02h) and starts it again.
    std::span<uint8_t> area = parent_memory();
    const bool to_shell = area.size() > kx::platform::launcher_area::kModeResultAt &&
                          area[kx::platform::launcher_area::kModeResultAt] == 0x02;
    if (network_kept && !to_shell) network_kept->forget_stored();
    stop();
    if (unheard_move) print_move_hint(dir);
    std::exit(code);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Options come before the DOS command tail.
  for (int i = 1; i < argc && argv[i][0] == '-'; ++i) {
    if (std::strcmp(argv[i], "--settings") == 0) {
      print_settings();
      return 0;
    }
    if (std::strcmp(argv[i], "--shell-init") == 0) {
      const auto kind = i + 1 < argc ? kx::platform::host::shell::shell_kind(argv[i + 1]) : std::nullopt;
      if (!kind) {
        std::fprintf(stderr, "kx: --shell-init needs bash, zsh or fish\nTry 'kx --help'.\n");
        return 2;
      }
      std::fputs(kx::platform::host::shell::shell_init_script(*kind).c_str(), stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--list-partitions") == 0) return list_partitions(i + 1 < argc ? argv[i + 1] : nullptr);
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--drive") == 0) ++i;  // its LETTER=PATH
  }
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  if (ec) {
    std::fprintf(stderr, "kx: the working directory cannot be read: %s\n", ec.message().c_str());
    return 1;
  }
  hostfs::ParsedDriveConfig parsed = hostfs::parse_drive_config(argc, argv, std::getenv("KX_DRIVES"), cwd);
  if (!parsed.config) {
    std::fprintf(stderr, "kx: %s\nTry 'kx --help'.\n", parsed.error.c_str());
    return 2;
  }
  const hostfs::DriveConfig& config = *parsed.config;
  if (config.help) {
    print_help();
    return 0;
  }
  if (config.version) {
    std::printf("kx 1.0e\n");
    return 0;
  }

  auto machine = std::make_unique<KxMachine>();
  KxMachine& m = *machine;
  // Host and network drives share one memory of long names, so that copies
  // between them keep the names.
  auto session = std::make_shared<hostfs::HostSession>();
  const uint8_t start_drive = hostfs::mount_host_drives(m, config, session);
  {
    const char* exchange = std::getenv("KX_EXCHANGE");
    auto network = std::make_unique<smb::SmbNetwork>(session, exchange ? exchange : "");
    smb::SmbNetwork& net = *network;
    m.set_network(std::move(network));
    m.network_kept = &net;
    smb::restore_stored(m, net);
    const std::string error = smb::connect_configured(m, net, config.drives, std::getenv("KX_SMB_AUTH"));
    if (!error.empty()) {
      std::fprintf(stderr, "kx: %s\n", error.c_str());
      return 1;
    }
    m.set_default_drive(start_drive);
  }
  m.set_command_tail(config.tail);
  // The DOS environment is the host's; without a COMSPEC of its own the
  // command interpreter is COMMAND.COM in the start drive's root.
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  kx::platform::host::shell::ensure_comspec(env, start_drive);
  // Without an EDITOR of its own, the editor other Linux programs take.
  const char* host_path = std::getenv("PATH");
  const std::optional<std::string> editor =
      kx::platform::host::shell::ensure_editor(env, host_path != nullptr ? host_path : "/usr/bin:/bin");
  m.set_environment(env);
  kx::settings::SettingsBlock settings = kx::settings::read_own_settings();
  // The pager and archiver the settings name are host programs, like EDITOR.
  kx::platform::host::shell::InterpreterOptions options;
  if (editor) options.host_programs.push_back(editor->substr(0, editor->find(' ')));
  for (const std::string& prefix : {settings.pager_prefix(), settings.archiver_prefix()}) {
    const std::string word = prefix.substr(0, prefix.find(' '));
    if (!word.empty()) options.host_programs.push_back(word);
  }
  auto interpreter = std::make_unique<kx::platform::host::shell::CommandInterpreter>(m, std::move(options));
  m.child_runner = [&interpreter](std::string_view program, std::span<const uint8_t> tail) {
    return interpreter->run(program, tail);
  };

  std::string error;
  if (!m.start(error)) {
    std::fprintf(stderr, "kx: %s\n", error.c_str());
    return 1;
  }
  auto kx_program = std::make_unique<kx::context::Kx>(m, settings);
  m.state = &kx_program->ps;
  auto file_screen = std::make_unique<kx::context::FileScreenState>();
  auto file_ops = std::make_unique<kx::fileops::FileOpsState>();
  kx::program::install_file_screen(*kx_program, *file_screen);
  kx::program::install_fileops(*kx_program, *file_screen, *file_ops);
  kx::program::install_external_commands(*kx_program, *file_screen);
  kx::program::install_find(*kx_program, file_screen->list.view);
  auto utility_state = std::make_unique<kx::utilities::UtilityState>();
  kx::program::install_utilities(*kx_program, *utility_state);
  utility_state->assign_list = kx::utilities::network_assign_list;
  kx::program::start_program(*kx_program);
}
