// What the files of the command interpreter share: word helpers, the
// interpreter's state, DOS paths resolved to host drives, and starting a
// pipeline. For those files only.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <climits>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_names.h"
#include "platform/host/fs/host_drive.h"
#include "platform/host/fs/host_names.h"
#include "platform/host/lzh/packer.h"
#include "platform/host/shell/command_interpreter.h"
#include "platform/host/shell/messages.h"
#include "platform/machine.h"

namespace kx::platform::host::shell {

using platform::Components;
using platform::host::fs::HostDrive;

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Splits at backslashes that are characters of their own.
inline std::vector<std::string> split_dos(std::string_view s) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (dos::is_pair_at(s, i)) {
      parts.back() += s[i];
      parts.back() += s[++i];
    } else if (b == '\\') {
      parts.emplace_back();
    } else {
      parts.back() += s[i];
    }
  }
  return parts;
}

// Position after the last separator ("\" or the ":" of a drive), 0 if none.
inline std::size_t name_start(std::string_view s) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (dos::is_pair_at(s, i)) {
      ++i;
    } else if (b == '\\' || (b == ':' && i == 1)) {
      at = i + 1;
    }
  }
  return at;
}

inline bool has_wildcard(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (dos::is_pair_at(s, i)) {
      ++i;
    } else if (b == '*' || b == '?') {
      return true;
    }
  }
  return false;
}

// The name without a .COM, .EXE or .BAT ending, lower-cased (ASCII).
inline std::string program_stem(std::string_view name) {
  std::string s;
  for (char c : name) s += ascii_lower(c);
  for (const char* ext : {".com", ".exe", ".bat"}) {
    if (s.size() > 4 && s.compare(s.size() - 4, 4, ext) == 0) {
      s.resize(s.size() - 4);
      break;
    }
  }
  return s;
}

inline bool executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

inline std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != 0 ? v : fallback;
}

inline std::vector<std::string> split_blanks(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (is_blank(c)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

struct CommandInterpreter::Impl {
  InterpreterOptions opt;
  platform::host::fs::Cp932 cp;

  std::string utf8(std::string_view sjis) {
    auto u = cp.to_utf8(sjis);
    return u ? *u : std::string(sjis);
  }
};

// A DOS path (drive letter allowed, relative to the drive's current
// directory) on a host drive; nullopt on any other drive.
struct Resolved {
  uint8_t drive = 0;
  Components parts;
  HostDrive* host = nullptr;
};
std::optional<Resolved> resolve(platform::Machine& m, std::string_view word);

// Whether a host directory really lies inside the drive root, links
// resolved; whether a symbolic link stands anywhere below dir.
bool really_inside(const std::string& dir, const std::string& root);
bool has_link_below(const std::string& dir);

// A DOS LHA command line: a command, switches (-x, -r, /a ...) anywhere,
// the archive, then a directory ending in "\" (extract) and file names.
struct LhaLine {
  std::string command;   // "a", "e", "v" ...; empty when none was given
  std::string switches;  // the letters of every switch, lower case
  std::vector<std::string> args;  // the archive first
};
// The LHA line of a command; nullopt when its program is not LHA.EXE.
std::optional<LhaLine> lha_line(const SimpleCommand& cmd);
// The archive a command names: one file, with ".LZH" when the name has no
// extension, as DOS LHA takes it; nullopt for a pattern, which would pick
// whichever file it matched first.
std::optional<std::string> archive_word(const LhaLine& l);

// One process of a pipeline (spawn.cpp).
struct Spawn {
  std::vector<std::string> argv;
  int in = -1, out = -1;  // -1: inherited
};
// Output redirected to PRN while the printer is redirected to a network
// printer: collected while the children run, then sent as one job. A job
// past kMaxPrintJob bytes is read to its end but not kept (overflow).
struct PrintCapture {
  int from = -1;  // read end of the pipe the children write into
  std::string job;
  bool overflow = false;
};
inline constexpr std::size_t kMaxPrintJob = std::size_t{64} << 20;
// How the last process of a pipeline ended.
struct ChildEnd {
  bool failed = false;     // a non-zero exit, or ended by a signal
  uint64_t elapsed_ms = 0;  // from the first start to the last end
};
// Starts every process of a pipeline in dir and waits for all of them.
// false when a process could not be made. With a shown_from descriptor (the
// read end of the last process's output, kept out of close_in_child), what
// arrives there is copied to standard output in its visible form; with a
// print capture, what arrives at its descriptor goes into its job. Both
// descriptors are closed.
bool spawn_and_wait(std::vector<Spawn>& procs, const std::string& dir, std::vector<int>& close_in_child,
                    int shown_from = -1, PrintCapture* print = nullptr, ChildEnd* end = nullptr);

}  // namespace kx::platform::host::shell
