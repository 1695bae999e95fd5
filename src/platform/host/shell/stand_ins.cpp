// The host argv of a command: the stand-ins (MIEL.COM the pager, LHA.EXE
// the archiver with its DOS commands translated), else the program found.
#include "platform/host/shell/shell_parts.h"

namespace kx::platform::host::shell {

namespace {

// Whether a Shift-JIS word ends in a backslash of its own or is "X:".
bool names_directory(std::string_view w) {
  if (w.size() == 2 && w[1] == ':') return true;
  return name_start(w) == w.size() && !w.empty();
}

// Whether the archiver is Debian's lha, the front end of the Java jLHA,
// which turns Shift-JIS names into the host's UTF-8 only when asked ("y").
bool is_jlha(const std::string& archiver) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(archiver.c_str(), "rbe"), std::fclose);
  if (!f) return false;
  char head[512];
  const std::size_t n = std::fread(head, 1, sizeof head, f.get());
  return std::string_view(head, n).find("jlhafrontend") != std::string_view::npos;
}


// The value of NAME in a NAME=VALUE list ("" when absent).
std::string value_of(const std::vector<std::string>& environment, std::string_view name) {
  for (const std::string& e : environment) {
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=') {
      return e.substr(name.size() + 1);
    }
  }
  return {};
}

// Whether the program word of a command names a host program as kx takes
// one on its own: an absolute path to an executable, or a bare name found
// in an absolute directory of path. A relative PATH entry ("." or empty)
// would be whatever directory the search starts from.
bool host_editor(std::string_view command, std::string_view path) {
  const std::vector<std::string> words = split_blanks(command);
  if (words.empty()) return false;
  const std::string& prog = words[0];
  if (prog.find('/') != std::string::npos) return prog[0] == '/' && executable_file(prog);
  while (!path.empty()) {
    const std::size_t colon = path.find(':');
    const std::string_view dir = path.substr(0, colon);
    path = colon == std::string_view::npos ? std::string_view{} : path.substr(colon + 1);
    if (!dir.empty() && dir[0] == '/' && executable_file(std::string(dir) + "/" + prog)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> ensure_editor(std::vector<std::string>& environment, std::string_view path) {
  if (std::string set = value_of(environment, "EDITOR"); !split_blanks(set).empty()) return set;
  std::erase_if(environment, [](const std::string& e) { return e.rfind("EDITOR=", 0) == 0; });
  for (const std::string& candidate : {value_of(environment, "VISUAL"), std::string("editor"), std::string("vi")}) {
    if (!host_editor(candidate, path)) continue;
    environment.push_back("EDITOR=" + candidate);
    return candidate;
  }
  return std::nullopt;
}

std::optional<LhaLine> lha_line(const SimpleCommand& cmd) {
  if (cmd.words.empty()) return std::nullopt;
  const std::string& w0 = cmd.words[0];
  if (program_stem(dos::upper_sjis(std::string_view(w0).substr(name_start(w0)))) != "lha") return std::nullopt;
  LhaLine l;
  for (std::size_t i = 1; i < cmd.words.size(); ++i) {
    const std::string& w = cmd.words[i];
    if (!w.empty() && (w[0] == '-' || w[0] == '/')) {
      for (char c : std::string_view(w).substr(1)) l.switches += ascii_lower(c);
      continue;
    }
    if (l.command.empty()) {
      l.command = program_stem(w);
    } else {
      l.args.push_back(w);
    }
  }
  return l;
}

std::optional<std::string> archive_word(const LhaLine& l) {
  if (l.args.empty() || has_wildcard(l.args[0])) return std::nullopt;
  std::string archive = l.args[0];
  if (std::string_view(archive).substr(name_start(archive)).find('.') == std::string_view::npos) archive += ".LZH";
  return archive;
}

std::optional<std::vector<std::string>> CommandInterpreter::host_argv(const SimpleCommand& cmd) {
  if (cmd.words.empty()) return std::nullopt;
  const std::string& w0 = cmd.words[0];
  const std::string stem = program_stem(dos::upper_sjis(std::string_view(w0).substr(name_start(w0))));
  std::vector<std::string> argv;
  auto add_translated = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      for (auto& a : translate_word(cmd.words[i])) argv.push_back(std::move(a));
    }
  };

  if (stem == "miel") {
    // The pager: $PAGER (a program and its arguments, never a shell line).
    std::vector<std::string> pager = split_blanks(impl_->opt.pager);
    if (pager.empty()) return std::nullopt;
    std::string prog = pager[0];
    if (prog.find('/') == std::string::npos) {
      // The host's pager, never a program of the directory being browsed.
      auto found = find_on_path(prog);
      if (!found) return std::nullopt;
      prog = *found;
    } else if (!executable_file(prog)) {
      return std::nullopt;  // the message, not a child that ends unheard
    }
    argv.push_back(prog);
    argv.insert(argv.end(), pager.begin() + 1, pager.end());
    add_translated(1, cmd.words.size());
    return argv;
  }

  if (auto l = lha_line(cmd)) {
    // Listing and extracting are the host archiver's; packing is done here
    // (pack_archive), never through it.
    std::string archiver = impl_->opt.archiver;
    if (archiver.empty()) {
      if (auto lha = find_on_path("lha")) {
        archiver = *lha;
      } else if (auto lhasa = find_on_path("lhasa")) {
        archiver = *lhasa;
      } else {
        return std::nullopt;
      }
    }
    const std::optional<std::string> archive = archive_word(*l);
    if (l->command.empty() || !archive) return std::nullopt;
    const std::vector<std::string> archive_host = translate_word(*archive);
    if (archive_host.empty()) return std::nullopt;
    const std::vector<std::string>& args = l->args;
    // Archive names are Shift-JIS, as the PC-98 wrote them.
    const std::string names = is_jlha(archiver) ? "y" : "";
    argv.push_back(archiver);
    auto add_words = [&](std::size_t from) {
      for (std::size_t i = from; i < args.size(); ++i) {
        for (auto& a : translate_word(args[i])) argv.push_back(std::move(a));
      }
    };
    if (l->command == "v" || l->command == "l") {
      argv.push_back("v" + names);
      argv.push_back(archive_host[0]);
    } else if (l->command == "e" || l->command == "x") {
      std::size_t files_from = 1;
      std::string key = "xqf" + names;
      std::optional<std::string> dir;
      std::string_view dir_word;
      if (args.size() > 1 && names_directory(args[1])) {
        dir_word = args[1];
        dir = host_path(args[1]);
        if (!dir) return std::nullopt;
        key += "w=" + *dir;
        files_from = 2;
      } else {
        dir = current_host_dir();
      }
      // The archiver follows links it finds where it writes, so an archive
      // entry named like a link would land outside the drive: a target with
      // a link in it is refused.
      auto r = resolve(m_, dir_word);
      if (!dir || !r || !really_inside(*dir, r->host->root()) || has_link_below(*dir)) {
        refusal_ = msg::kLinkInTheWay;
        return std::nullopt;
      }
      argv.push_back(key);
      argv.push_back(archive_host[0]);
      add_words(files_from);
    } else {
      // Adding ("a") never reaches here; updating and moving into an
      // archive ("u", "m") are not offered.
      return std::nullopt;
    }
    return argv;
  }

  // A program kx starts on its own comes from the host, never from the
  // directory being browsed (on a FAT medium every file is executable).
  auto prog = host_program(w0) ? (w0[0] == '/' ? find_program(w0) : find_on_path(impl_->utf8(w0))) : find_program(w0);
  if (!prog) return std::nullopt;
  argv.push_back(*prog);
  add_translated(1, cmd.words.size());
  return argv;
}

void CommandInterpreter::pack_archive(const SimpleCommand& cmd) {
  const std::optional<LhaLine> l = lha_line(cmd);
  const std::optional<std::string> archive = l ? archive_word(*l) : std::nullopt;
  if (!archive || l->args.size() < 2) {
    m_.con_print(msg::kBadCommand);
    return;
  }
  // The archive is written like a redirection: only in a directory that
  // really lies inside the drive, never through a link; the files come
  // from the current directory, which must lie inside it too.
  const std::optional<std::string> target = redirect_path(*archive);
  const std::optional<std::string> base = current_host_dir();
  const std::optional<Resolved> here = resolve(m_, "");
  struct stat st{};
  if (!target || (::lstat(target->c_str(), &st) == 0 && S_ISLNK(st.st_mode)) || !base || !here ||
      !really_inside(*base, here->host->root())) {
    m_.con_print(msg::kLinkInTheWay);
    return;
  }
  // The names as paths below the current directory: entries of it by their
  // host names, other paths of the drive cut to the part below it (a path
  // elsewhere stays absolute, and the packer refuses it).
  std::vector<std::string> names;
  for (std::size_t i = 1; i < l->args.size(); ++i) {
    for (std::string& a : translate_word(l->args[i])) {
      if (a.rfind("./", 0) == 0) a.erase(0, 2);
      else if (a.size() > base->size() + 1 && a.compare(0, base->size(), *base) == 0 && a[base->size()] == '/')
        a.erase(0, base->size() + 1);
      names.push_back(std::move(a));
    }
  }
  lzh::PackOptions options;
  options.recursive = l->switches.find('r') != std::string::npos;
  options.keep_paths = l->switches.find('x') != std::string::npos;
  options.include_hidden = l->switches.find('a') != std::string::npos;
  const lzh::PackError error = lzh::pack(*target, *base, names, options, [&](const lzh::PackNote& n) {
    using Kind = lzh::PackNote::Kind;
    m_.con_print(visible_text(n.path));
    switch (n.kind) {
      case Kind::packed: m_.con_print("\r\n"); break;
      case Kind::link_skipped: m_.con_print(msg::kPackLinkSkipped); break;
      case Kind::hidden_skipped: m_.con_print(msg::kPackHiddenSkipped); break;
      case Kind::special_skipped: m_.con_print(msg::kPackSpecialSkipped); break;
      case Kind::unreadable: m_.con_print(msg::kPackUnreadable); break;
      case Kind::too_large: m_.con_print(msg::kPackTooLarge); break;
      case Kind::not_found: m_.con_print(msg::kPackNotFound); break;
    }
  });
  switch (error) {
    case lzh::PackError::none: break;
    case lzh::PackError::nothing_to_pack: m_.con_print(msg::kPackNothing); break;
    case lzh::PackError::not_an_archive: m_.con_print(msg::kPackNotAnArchive); break;
    case lzh::PackError::cannot_write: m_.con_print(msg::kPackCannotWrite); break;
  }
}

}  // namespace kx::platform::host::shell
