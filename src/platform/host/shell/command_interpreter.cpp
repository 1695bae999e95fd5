// The interpreter: DOS words to host paths and names, redirections, finding
// programs, and running a tail.
#include "platform/host/shell/shell_parts.h"
#include "platform/host/shell/staged_directory.h"

namespace kx::platform::host::shell {

std::optional<Resolved> resolve(platform::Machine& m, std::string_view word) {
  Resolved r;
  r.drive = m.current_drive();
  std::string_view rest = word;
  if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    r.drive = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(rest[0])) - 'A');
    rest.remove_prefix(2);
  }
  r.host = dynamic_cast<HostDrive*>(m.drive(r.drive));
  if (r.host == nullptr) return std::nullopt;
  if (rest.empty() || rest[0] != '\\') {
    std::string cwd;
    if (m.getcwd(static_cast<uint8_t>(r.drive + 1), cwd) != dos::Error::none) return std::nullopt;
    for (auto& p : split_dos(cwd)) {
      if (!p.empty()) r.parts.push_back(dos::upper_sjis(p));
    }
  }
  for (auto& p : split_dos(rest)) {
    if (p.empty() || p == ".") continue;
    if (p == "..") {
      if (!r.parts.empty()) r.parts.pop_back();
      continue;
    }
    r.parts.push_back(dos::upper_sjis(p));
  }
  return r;
}

namespace {

// less and vi take a leading "+" as a command to run, others a "-" as an
// option.
std::string dot_slash_if_option(std::string name) {
  if (!name.empty() && (name[0] == '-' || name[0] == '+')) name.insert(0, "./");
  return name;
}

}  // namespace

CommandInterpreter::CommandInterpreter(platform::Machine& m, InterpreterOptions options)
    : impl_(std::make_unique<Impl>()), m_(m) {
  impl_->opt = std::move(options);
  if (impl_->opt.shell.empty()) impl_->opt.shell = env_or("SHELL", "/bin/sh");
  if (impl_->opt.pager.empty()) impl_->opt.pager = env_or("PAGER", "less");
  if (impl_->opt.path.empty()) impl_->opt.path = env_or("PATH", "/usr/bin:/bin");
  const std::vector<std::string> editor = split_blanks(env_or("EDITOR", ""));
  if (!editor.empty()) impl_->opt.host_programs.push_back(editor[0]);
}

bool CommandInterpreter::host_program(std::string_view word) const {
  if (word.empty()) return false;
  const std::string stem = program_stem(dos::upper_sjis(word));
  return std::any_of(impl_->opt.host_programs.begin(), impl_->opt.host_programs.end(),
                     [&](const std::string& p) { return !p.empty() && program_stem(dos::upper_sjis(p)) == stem; });
}

CommandInterpreter::~CommandInterpreter() = default;

std::optional<std::string> CommandInterpreter::host_path(std::string_view dos_path) {
  auto r = resolve(m_, dos_path);
  if (!r) return std::nullopt;
  return r->host->host_path(r->parts);
}

std::optional<std::string> CommandInterpreter::current_host_dir() { return host_path(""); }

std::vector<std::string> CommandInterpreter::translate_word(std::string_view word) {
  const std::size_t cut = name_start(word);
  const std::string_view dir_part = word.substr(0, cut);
  const std::string_view last = word.substr(cut);
  if (has_wildcard(last)) {
    std::vector<std::string> out;
    auto dir = resolve(m_, dir_part);
    if (dir) {
      auto listing = dir->host->list(dir->parts);
      const std::optional<std::string> dir_host = dir_part.empty() ? std::nullopt : dir->host->host_path(dir->parts);
      const std::string pattern = dos::upper_sjis(last);
      if (listing.ok() && (dir_part.empty() || dir_host)) {
        for (const auto& e : listing.value) {
          if (e.name == "." || e.name == "..") continue;
          if ((e.attr & (dos::attr::hidden | dos::attr::system | dos::attr::volume)) != 0) continue;
          if (!dos::match_83(pattern, e.name)) continue;
          auto host = dir->host->host_name(dir->parts, e.name);
          if (!host) continue;
          // A link that leads out of the drive is no entry of it.
          Components p = dir->parts;
          p.push_back(e.name);
          const auto full = dir->host->host_path(p);
          if (!full || !really_inside(*full, dir->host->root())) continue;
          out.push_back(dir_part.empty() ? dot_slash_if_option(*host) : *dir_host + "/" + *host);
        }
      }
    }
    if (out.empty()) out.push_back(impl_->utf8(word));
    return out;
  }
  if (auto r = resolve(m_, word); r && !(r->parts.empty() && word.empty())) {
    if (auto path = r->host->host_path(r->parts)) {
      // A child is never handed a name whose resolution leaves the drive,
      // as kx itself never follows such a link.
      if (!really_inside(*path, r->host->root())) {
        outside_ = true;
        return {};
      }
      if (cut == 0 && !r->parts.empty() && last != "." && last != "..") {
        Components dir(r->parts.begin(), r->parts.end() - 1);
        if (auto name = r->host->host_name(dir, r->parts.back())) return {dot_slash_if_option(*name)};
      }
      return {*path};
    }
  }
  if (cut > 0 && !last.empty() && last.find('/') == std::string_view::npos) {
    // A new file in a directory that exists: the directory's host path and
    // the name as typed.
    if (auto parent = host_path(dir_part)) {
      if (auto r = resolve(m_, dir_part); !r || !really_inside(*parent, r->host->root())) {
        outside_ = true;
        return {};
      }
      return {*parent + "/" + impl_->utf8(last)};
    }
  }
  return {impl_->utf8(word)};
}

// Whether a host directory really lies inside the drive root, links
// resolved: a redirection must not create or truncate a file out there.
bool really_inside(const std::string& dir, const std::string& root) {
  char real_dir[PATH_MAX];
  char real_root[PATH_MAX];
  if (::realpath(dir.c_str(), real_dir) == nullptr || ::realpath(root.c_str(), real_root) == nullptr) {
    return false;
  }
  const std::string d(real_dir), r(real_root);
  return d == r || (d.size() > r.size() && d.compare(0, r.size(), r) == 0 &&
                    (r == "/" || d[r.size()] == '/'));
}

// Whether a symbolic link stands anywhere below dir (dir itself included);
// a tree too large to look through counts as having one.
bool has_link_below(const std::string& dir) {
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return true;
  if (S_ISLNK(st.st_mode)) return true;
  std::vector<std::string> todo{dir};
  std::size_t seen = 0;
  while (!todo.empty()) {
    const std::string d = std::move(todo.back());
    todo.pop_back();
    DIR* h = ::opendir(d.c_str());
    if (h == nullptr) continue;
    while (dirent* e = ::readdir(h)) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      if (++seen > 100000) {
        ::closedir(h);
        return true;
      }
      const std::string p = d + "/" + n;
      if (::lstat(p.c_str(), &st) != 0) continue;
      if (S_ISLNK(st.st_mode)) {
        ::closedir(h);
        return true;
      }
      if (S_ISDIR(st.st_mode)) todo.push_back(p);
    }
    ::closedir(h);
  }
  return false;
}

std::optional<std::string> CommandInterpreter::redirect_path(std::string_view word) {
  const std::size_t cut = name_start(word);
  const std::string_view last = word.substr(cut);
  auto dir = resolve(m_, word.substr(0, cut));
  if (!dir) return std::nullopt;
  std::optional<std::string> target;
  if (auto existing = host_path(word)) {
    target = existing;
  } else {
    // A new file: only a name of its own in a directory that exists, so that
    // the name cannot lead anywhere else.
    if (last.empty() || last == "." || last == ".." || last.find('/') != std::string_view::npos) {
      return std::nullopt;
    }
    auto parent = dir->host->host_path(dir->parts);
    if (!parent) return std::nullopt;
    target = *parent + "/" + impl_->utf8(last);
  }
  // The directory the file is opened in, links resolved, must be inside the
  // drive; the file itself is opened without following a link.
  const std::size_t slash = target->rfind('/');
  const std::string parent_dir = slash == 0 ? "/" : target->substr(0, slash);
  if (slash == std::string::npos || !really_inside(parent_dir, dir->host->root())) return std::nullopt;
  return target;
}

std::optional<std::string> CommandInterpreter::find_program(std::string_view word) {
  const std::size_t cut = name_start(word);
  const std::string_view name = word.substr(cut);
  if (name.empty()) return std::nullopt;
  // A file of the current (or the named) directory: the exact name first,
  // then the name with .COM, .EXE, .BAT or without an ending.
  if (auto dir = resolve(m_, word.substr(0, cut))) {
    auto listing = dir->host->list(dir->parts);
    if (listing.ok()) {
      const std::string upper = dos::upper_sjis(name);
      std::vector<std::string> candidates;
      for (const auto& e : listing.value) {
        if ((e.attr & (dos::attr::directory | dos::attr::volume)) != 0) continue;
        if (e.name == upper) candidates.insert(candidates.begin(), e.name);
        else if (program_name_matches(upper, e.name)) candidates.push_back(e.name);
      }
      for (const auto& c : candidates) {
        Components p = dir->parts;
        p.push_back(c);
        auto host = dir->host->host_path(p);
        if (host && executable_file(*host)) return host;
      }
    }
  }
  if (cut > 0) return std::nullopt;
  const std::string host_name = impl_->utf8(name);
  // A host program by its absolute path, as EDITOR often names one.
  if (host_name.find('/') != std::string::npos) {
    if (host_name[0] == '/' && executable_file(host_name)) return host_name;
    return std::nullopt;
  }
  return find_on_path(host_name);
}

std::optional<std::string> CommandInterpreter::find_on_path(std::string_view name) {
  // The PATH, without regard to case or to a .COM/.EXE/.BAT ending.
  const std::string stem = program_stem(name);
  if (stem.empty() || stem.find('/') != std::string::npos) return std::nullopt;
  std::string_view path = impl_->opt.path;
  while (!path.empty()) {
    const std::size_t colon = path.find(':');
    std::string dir(path.substr(0, colon));
    path = colon == std::string_view::npos ? std::string_view{} : path.substr(colon + 1);
    // A relative entry ("." or a name) is the directory kx stands in, often
    // the one being browsed: only absolute directories are the host's.
    if (dir.empty() || dir[0] != '/') continue;
    if (std::string direct = dir + "/" + stem; executable_file(direct)) return direct;
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) continue;
    std::vector<std::string> found;
    while (dirent* e = ::readdir(d.get())) {
      if (program_name_matches(stem, e->d_name)) found.emplace_back(e->d_name);
    }
    std::sort(found.begin(), found.end());
    for (const auto& f : found) {
      if (std::string full = dir + "/" + f; executable_file(full)) return full;
    }
  }
  return std::nullopt;
}

bool CommandInterpreter::quick_failure(const ChildEnd& end) const {
  return end.failed && end.elapsed_ms < impl_->opt.quick_failure_ms;
}

dos::Error CommandInterpreter::run(std::string_view program, std::span<const uint8_t> tail) {
  failed_at_once_ = false;
  const dos::Error e = run_staged(program, tail);
  m_.set_child_failed_at_once(failed_at_once_);
  return e;
}

dos::Error CommandInterpreter::run_staged(std::string_view program, std::span<const uint8_t> tail) {
  const uint8_t d = m_.current_drive();
  Drive* drive = m_.drive(d);
  if (drive == nullptr || dynamic_cast<HostDrive*>(drive) != nullptr) return run_here(program, tail);
  // No host directory: the child works on a copy of the current directory.
  auto staged = StagedDirectory::stage(m_, d);
  if (!staged) {
    m_.con_print(msg::kNoStagedCopy);
    return dos::Error::none;
  }
  const dos::Error e = run_here(program, tail);
  if (!staged->finish()) {
    m_.con_print(msg::kKeptCopy);
    m_.con_print(staged->temp_dir());
    m_.con_print("\r\n");
  }
  return e;
}

dos::Error CommandInterpreter::run_here(std::string_view program, std::span<const uint8_t> tail) {
  const std::string base = dos::upper_sjis(program.substr(name_start(program)));
  auto dir = current_host_dir();
  if (base != "COMMAND.COM") {
    // Another interpreter or program named by COMSPEC: looked up like a
    // command word, its tail's arguments handed over.
    auto prog = find_program(program);
    if (!prog) return dos::Error::file_not_found;
    if (!dir) return dos::Error::path_not_found;
    Spawn s;
    s.argv.push_back(*prog);
    std::string text;
    for (std::size_t i = 1; !tail.empty() && i <= tail[0] && i < tail.size() && tail[i] != 0x0D && tail[i] != 0; ++i) {
      text += static_cast<char>(tail[i]);
    }
    outside_ = false;
    for (const auto& w : split_arguments(text)) {
      for (auto& a : translate_word(w)) s.argv.push_back(std::move(a));
    }
    if (outside_) {
      m_.con_print(msg::kBadCommand);
      return dos::Error::none;
    }
    std::vector<Spawn> procs{s};
    std::vector<int> none;
    ChildEnd end;
    const bool ran = spawn_and_wait(procs, *dir, none, -1, nullptr, &end);
    failed_at_once_ = quick_failure(end);
    return ran ? dos::Error::none : dos::Error::insufficient_memory;
  }
  if (!dir) {
    m_.con_print(msg::kNoHostDirectory);
    return dos::Error::none;
  }

  const TailRequest req = read_tail(tail);
  if (req.kind == TailRequest::Kind::interactive) {
    std::vector<Spawn> procs(1);
    procs[0].argv.push_back(impl_->opt.shell);
    std::vector<int> none;
    ChildEnd end;
    const bool ran = spawn_and_wait(procs, *dir, none, -1, nullptr, &end);
    failed_at_once_ = quick_failure(end);
    return ran ? dos::Error::none : dos::Error::insufficient_memory;
  }

  const ParsedLine line = parse_command_line(req.line);
  if (!line.ok) {
    m_.con_print(msg::kSyntaxError);
    return dos::Error::none;
  }
  if (line.commands.empty()) return dos::Error::none;

  for (const SimpleCommand& c : line.commands) {
    const std::optional<LhaLine> l = lha_line(c);
    if (!l || l->command != "a") continue;
    // The packer runs here: its lines go to the console, so it stands
    // alone, without pipes or redirections.
    if (line.commands.size() != 1 || !c.redirects.empty()) {
      m_.con_print(msg::kBadCommand);
      return dos::Error::none;
    }
    pack_archive(c);
    return dos::Error::none;
  }

  std::vector<Spawn> procs;
  for (const SimpleCommand& c : line.commands) {
    refusal_ = {};
    outside_ = false;
    auto argv = host_argv(c);
    if (outside_) argv.reset();
    if (!argv) {
      m_.con_print(refusal_.empty() ? msg::kBadCommand : refusal_);
      // kx redraws its screen as soon as a pager or editor returns: a
      // program it started itself that is missing has failed at once, and
      // kx keeps the message on the screen until a key is pressed.
      const std::string_view w0 = c.words[0];
      if (host_program(w0) || program_stem(dos::upper_sjis(w0.substr(name_start(w0)))) == "miel") {
        failed_at_once_ = true;
      }
      return dos::Error::none;
    }
    procs.push_back(Spawn{std::move(*argv)});
  }

  std::vector<int> fds;  // every descriptor opened here; none stays open in a child
  auto give_up = [&](std::string_view message) {
    for (int fd : fds) ::close(fd);
    m_.con_print(message);
    return dos::Error::none;
  };
  for (std::size_t i = 0; i + 1 < procs.size(); ++i) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return give_up(msg::kCannotRedirect);
    fds.push_back(p[0]);
    fds.push_back(p[1]);
    procs[i].out = p[1];
    procs[i + 1].in = p[0];
  }
  // An archive listing is shown through the visible-text filter: member
  // names are whatever the archive's maker put there.
  int shown_from = -1;
  const SimpleCommand& last = line.commands.back();
  if (const std::optional<LhaLine> l = lha_line(last);
      l && (l->command == "v" || l->command == "l") &&
      std::none_of(last.redirects.begin(), last.redirects.end(),
                   [](const Redirect& r) { return r.kind != Redirect::Kind::input; })) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return give_up(msg::kCannotRedirect);
    fds.push_back(p[1]);
    shown_from = p[0];
    procs.back().out = p[1];
  }
  // Output to PRN while the printer is redirected goes to that printer: the
  // commands write into one pipe, and what came is one print job.
  PrintCapture print;
  int print_to = -1;
  auto give_up_shown = [&](std::string_view message) {
    if (shown_from >= 0) ::close(shown_from);
    if (print.from >= 0) ::close(print.from);
    return give_up(message);
  };
  for (std::size_t i = 0; i < procs.size(); ++i) {
    for (const Redirect& r : line.commands[i].redirects) {
      const std::string upper = dos::upper_sjis(r.target);
      if (r.kind != Redirect::Kind::input && dos::is_printer_device(upper) && m_.printer() != nullptr) {
        if (print_to < 0) {
          int p[2];
          if (::pipe2(p, O_CLOEXEC) != 0) return give_up_shown(msg::kCannotRedirect);
          fds.push_back(p[1]);
          print.from = p[0];
          print_to = p[1];
        }
        procs[i].out = print_to;
        continue;
      }
      std::string path;
      if (upper == "NUL") {
        path = "/dev/null";
      } else if (upper == "CON") {
        path = "/dev/tty";
      } else {
        auto host = redirect_path(r.target);
        if (!host) return give_up_shown(msg::kCannotRedirect);
        path = *host;
      }
      int flags = O_CLOEXEC;
      if (upper != "NUL" && upper != "CON") flags |= O_NOFOLLOW;
      if (r.kind == Redirect::Kind::input) flags |= O_RDONLY;
      else if (r.kind == Redirect::Kind::output) flags |= O_WRONLY | O_CREAT | O_TRUNC;
      else flags |= O_WRONLY | O_CREAT | O_APPEND;
      const int fd = ::open(path.c_str(), flags, 0666);
      if (fd < 0) return give_up_shown(msg::kCannotRedirect);
      fds.push_back(fd);
      if (r.kind == Redirect::Kind::input) procs[i].in = fd;
      else procs[i].out = fd;
    }
  }
  const bool printing = print.from >= 0;
  ChildEnd end;
  const bool ran = spawn_and_wait(procs, *dir, fds, shown_from, printing ? &print : nullptr, &end);
  if (printing && (print.overflow || !print.job.empty())) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(print.job.data());
    if (print.overflow || !m_.printer()->print({bytes, print.job.size()}).ok()) m_.con_print(msg::kCannotPrint);
  }
  failed_at_once_ = quick_failure(end);
  return ran ? dos::Error::none : dos::Error::insufficient_memory;
}

std::function<dos::Error(std::string_view, std::span<const uint8_t>)> make_command_interpreter(
    platform::Machine& m, InterpreterOptions options) {
  auto shared = std::make_shared<CommandInterpreter>(m, std::move(options));
  return [shared](std::string_view program, std::span<const uint8_t> tail) {
    return shared->run(program, tail);
  };
}

}  // namespace kx::platform::host::shell
