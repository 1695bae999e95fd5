// The command interpreter that stands for COMMAND.COM on the host: kx hands
// every child to it as ShellPath with an MS-DOS command tail. An empty tail
// starts the user's shell in the host directory of the DOS current
// directory; " /C LINE" runs LINE as COMMAND.COM parses it (words split at
// blanks, < > >> and | honoured), without any shell in between, so no file
// name can become a command.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_types.h"
#include "platform/drive.h"

namespace kx::platform {
class Machine;
}

namespace kx::platform::host::shell {

// ---- the command line ----

struct Redirect {
  enum class Kind : uint8_t { input, output, append };
  Kind kind = Kind::output;
  std::string target;  // Shift-JIS, as typed
};

struct SimpleCommand {
  std::vector<std::string> words;  // Shift-JIS; words[0] is the program
  std::vector<Redirect> redirects;
};

struct ParsedLine {
  std::vector<SimpleCommand> commands;  // joined by pipes; empty for a blank line
  bool ok = true;  // false: an operator without its word, or an empty command in a pipe
};

// What a command tail (length byte, text, CR) asks for. The text ends at
// the length, at CR or at NUL, whichever comes first.
struct TailRequest {
  enum class Kind : uint8_t { interactive, command };
  Kind kind = Kind::interactive;
  std::string line;  // after " /C " (either case of C)
};
TailRequest read_tail(std::span<const uint8_t> tail);

// Splits Shift-JIS text into arguments as the MS-DOS C runtime builds argv:
// blanks (space, tab) end an argument outside double quotes, the quotes
// themselves are dropped, \" is a quote, and backslashes count only before
// a quote (each pair gives one). The second byte of a double-byte character
// is never a backslash or a blank.
std::vector<std::string> split_arguments(std::string_view sjis);

// Splits a Shift-JIS line: "<", ">", ">>" and "|" are operators wherever
// they stand, quoted or not, as in COMMAND.COM; the text between them gives
// its arguments by split_arguments.
ParsedLine parse_command_line(std::string_view sjis);

// Whether a DOS file name (stem or with .COM/.EXE/.BAT) names a program
// called `host` (compared without regard to ASCII case).
bool program_name_matches(std::string_view dos_word, std::string_view host);

// ---- text shown to the user ----

// Passes text and line breaks; shows every other control character in
// caret form ("^[" for ESC, "^M" for a CR not before a LF) and, in UTF-8,
// the C1 controls as "<U+009B>", so that output cannot drive the terminal.
// Fed in pieces, as a pipe delivers them.
class VisibleText {
 public:
  std::string feed(std::string_view in);
  std::string finish();

 private:
  uint8_t held_ = 0;  // a CR or a UTF-8 lead byte waiting for the next byte
};
std::string visible_text(std::string_view in);

// ---- COMSPEC ----

// The start drive's root and COMMAND.COM ("A:\COMMAND.COM" for drive 0).
std::string default_comspec(uint8_t start_drive);
// Adds COMSPEC=default_comspec to a NAME=VALUE list that has none.
void ensure_comspec(std::vector<std::string>& environment, uint8_t start_drive);

// ---- EDITOR ----

// The editor of a NAME=VALUE list: its EDITOR when set and not empty;
// otherwise the one other Linux programs take, VISUAL, then Debian's
// `editor`, then `vi`, each only when its program is an executable on
// `path` (absolute entries only) or given by its absolute path, never a
// file of the directory being browsed. A choice is added to the list as
// EDITOR. nullopt when there is none.
std::optional<std::string> ensure_editor(std::vector<std::string>& environment, std::string_view path);

// ---- the interpreter ----

struct ChildEnd;

struct InterpreterOptions {
  // Empty: from the process environment ($SHELL or /bin/sh, $PAGER or
  // less, $PATH or /usr/bin:/bin).
  std::string shell;
  std::string pager;  // a program and blank-separated arguments
  std::string path;
  // The host archiver that lists and extracts for LHA.EXE; empty: `lha` on
  // the PATH, else `lhasa`. Packing needs none: it is done in-process.
  std::string archiver;
  // Programs that kx starts on its own (the editor, a pager or archiver
  // named in the settings): such a command word is always a host program
  // from the PATH or an absolute path, never a file of the directory being
  // browsed, and when it is missing the message waits for a key. The
  // program word of $EDITOR is always one of them.
  std::vector<std::string> host_programs;
  // A child that ends with an error sooner than this after its start failed
  // at once (Machine::child_failed_at_once): its message must stay seen.
  uint64_t quick_failure_ms = 2000;
};

class CommandInterpreter {
 public:
  CommandInterpreter(platform::Machine& m, InterpreterOptions options = {});
  ~CommandInterpreter();
  CommandInterpreter(const CommandInterpreter&) = delete;
  CommandInterpreter& operator=(const CommandInterpreter&) = delete;

  // Machine::exec's view: a program whose name is COMMAND.COM is this
  // interpreter; any other program is looked up like a command word and run
  // with the tail's words. file_not_found when it does not exist,
  // insufficient_memory when no process can be made; none when the
  // interpreter ran (its own failures are messages on the console), with
  // the machine told whether the child failed at once. On a
  // drive without a host directory the child runs in a staged copy of the
  // current directory (staged_directory.h).
  dos::Error run(std::string_view program, std::span<const uint8_t> tail);

  // ---- pieces, for tests ----
  // The host directory of the DOS current directory of the current drive.
  std::optional<std::string> current_host_dir();
  // The host path of an existing DOS path (drive letter and "\" allowed,
  // relative to the drive's current directory).
  std::optional<std::string> host_path(std::string_view dos_path);
  // The host arguments a word stands for: entries of the current directory
  // by their host names, other DOS paths by their host paths, wildcards
  // expanded by the DOS rule (the word itself when nothing matches), and
  // any other word as it is; UTF-8. A name beginning with "-" or "+" gets
  // "./" so that no program takes it for an option or a command.
  std::vector<std::string> translate_word(std::string_view sjis);
  // The host file a redirection names: an existing entry, or a new name in
  // a directory that exists; nullopt otherwise.
  std::optional<std::string> redirect_path(std::string_view sjis);
  // The host program of a command word: a file of the current directory,
  // then one on the PATH (or a host program by its absolute path); nullopt
  // when there is none.
  std::optional<std::string> find_program(std::string_view sjis_word);
  // A host program on the PATH only, matched without regard to case or to
  // a .COM/.EXE/.BAT ending: what the stand-ins run.
  std::optional<std::string> find_on_path(std::string_view host_name);
  // argv of a command (stand-ins applied); nullopt for an unknown program.
  // LHA.EXE's "a" is no child: pack_archive carries it out.
  std::optional<std::vector<std::string>> host_argv(const SimpleCommand& cmd);
  // LHA.EXE's "a": packs the named files of the current directory into the
  // archive with our own packer (-x keeps the directories in the names, -r
  // takes what lies below directories along, -a hidden files too), a line
  // on the console for each member and for each name left out.
  void pack_archive(const SimpleCommand& cmd);

 private:
  dos::Error run_staged(std::string_view program, std::span<const uint8_t> tail);
  dos::Error run_here(std::string_view program, std::span<const uint8_t> tail);
  // Why host_argv refused a command, when it was not an unknown program.
  std::string_view refusal_;
  // A word named something whose resolution leaves its drive.
  bool outside_ = false;
  // The run's child ended with an error at once, or a program kx starts on
  // its own was refused; handed to the machine when the run ends.
  bool failed_at_once_ = false;
  bool quick_failure(const ChildEnd& end) const;
  // Whether the command's program is one kx starts on its own.
  bool host_program(std::string_view sjis_word) const;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  platform::Machine& m_;
};

// A function for HostMachine::child_runner. The interpreter lives as long
// as the function.
std::function<dos::Error(std::string_view, std::span<const uint8_t>)> make_command_interpreter(
    platform::Machine& m, InterpreterOptions options = {});

}  // namespace kx::platform::host::shell
