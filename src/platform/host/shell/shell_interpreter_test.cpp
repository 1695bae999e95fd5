// The command interpreter: its parsing as pure functions, and on real
// temporary directories its program lookup, word translation, wildcards,
// redirections and pipes, the user's shell, the pager stand-in with a file
// name that a shell would run, and the archiver stand-in with the real lha.
#include "platform/host/shell/command_interpreter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/host/fs/host_drive.h"
#include "platform/host/fs/host_names.h"
#include "platform/host/shell/messages.h"
#include "platform/sim/drive_description.h"
#include "platform/sim/sim_machine.h"
#include "testing/tmux_driver.h"

namespace kx::platform::host::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// ---- parsing ----

std::string show(const ParsedLine& p) {
  if (!p.ok) return "error";
  std::string s;
  for (const auto& c : p.commands) {
    if (!s.empty()) s += " | ";
    std::string w;
    for (const auto& word : c.words) w += (w.empty() ? "" : ",") + ("[" + word + "]");
    for (const auto& r : c.redirects) {
      w += r.kind == Redirect::Kind::input ? " <" : r.kind == Redirect::Kind::output ? " >" : " >>";
      w += "[" + r.target + "]";
    }
    s += w;
  }
  return s;
}

TEST(ShellParse, CommandLines) {
  const std::pair<std::string, std::string> cases[] = {
      {"A B  C", "[A],[B],[C]"},
      {"  A\tB ", "[A],[B]"},
      {"A>OUT", "[A] >[OUT]"},
      {"A > OUT B", "[A],[B] >[OUT]"},
      {"A >> LOG <IN", "[A] >>[LOG] <[IN]"},
      {"A|B | C", "[A] | [B] | [C]"},
      {"A\rB", "[A]"},
      {"A\0B"s, "[A]"},
      {"", ""},
      {"   ", ""},
      {"A |", "error"},
      {"| A", "error"},
      {"A | | B", "error"},
      {"A >", "error"},
      {"A > > B", "error"},
      {"> OUT", "error"},
      // ポ is 83h 7Ch: its second byte is no pipe. 表 (95h 5Ch) keeps its 5Ch.
      {"ECHO \x83\x7C>\x95\x5C", "[ECHO],[\x83\x7C] >[\x95\x5C]"},
      {"$(touch x);y `id` 'q'", "[$(touch],[x);y],[`id`],['q']"},
      // Arguments as the C runtime splits a tail: quotes group and vanish,
      // \" is a quote, backslashes are plain unless a quote follows.
      {"A \"b c\"  d", "[A],[b c],[d]"},
      {"A x\"y z\"w \"\" B", "[A],[xy zw],[],[B]"},
      {"A \\\"x\\\" \"a \\\" b\"", "[A],[\"x\"],[a \" b]"},
      {"A C:\\D\\ x\\\\\"b c\"", "[A],[C:\\D\\],[x\\b c]"},
      {"A \"open to the end", "[A],[open to the end]"},
      // The operators stay COMMAND.COM's, quoted or not.
      {"A \"b|c\"", "[A],[b] | [c]"},
      {"A > \"my file\" \"x y\"", "[A],[x y] >[my file]"},
      // 表 (95h 5Ch) before a quote: its 5Ch escapes nothing.
      {"A \"\x95\x5C\" B", "[A],[\x95\x5C],[B]"},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(show(parse_command_line(line)), want) << line;
}

// Sized once and filled: GCC 12 at -O2 warns on a vector grown by insert
// here (a false -Warray-bounds).
std::vector<uint8_t> tail_of(const std::string& text) {
  std::vector<uint8_t> t(text.size() + 2);
  t.front() = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), t.begin() + 1);
  t.back() = 0x0D;
  return t;
}

TEST(ShellParse, Tails) {
  struct Case {
    std::string text;
    bool command;
    std::string line;
  };
  const Case cases[] = {
      {"", false, ""},
      {" /C LESS X", true, " LESS X"},
      {" /c PROG.EXE A", true, " PROG.EXE A"},
      {" /C MIEL.COM A.TXT\0      "s, true, " MIEL.COM A.TXT"},
      {" /c ", true, " "},
      {"   ", false, ""},
  };
  for (const Case& c : cases) {
    const TailRequest r = read_tail(tail_of(c.text));
    EXPECT_EQ(r.kind == TailRequest::Kind::command, c.command) << c.text;
    EXPECT_EQ(r.line, c.line) << c.text;
  }
  // The length byte bounds the text even without a CR.
  const std::vector<uint8_t> short_len{3, ' ', '/', 'C', ' ', 'X', 0x0D};
  EXPECT_EQ(read_tail(short_len).line, "");
}

TEST(ShellParse, ProgramNamesAndComspec) {
  EXPECT_TRUE(program_name_matches("LESS", "less"));
  EXPECT_TRUE(program_name_matches("LESS.EXE", "less"));
  EXPECT_TRUE(program_name_matches("less.com", "LESS"));
  EXPECT_TRUE(program_name_matches("RUN.BAT", "run.bat"));
  EXPECT_FALSE(program_name_matches("LESS.TXT", "less"));
  EXPECT_FALSE(program_name_matches("LES", "less"));
  EXPECT_EQ(default_comspec(0), "A:\\COMMAND.COM");
  EXPECT_EQ(default_comspec(3), "D:\\COMMAND.COM");
  std::vector<std::string> env{"PATH=/bin"};
  ensure_comspec(env, 2);
  EXPECT_EQ(env.back(), "COMSPEC=C:\\COMMAND.COM");
  std::vector<std::string> own{"COMSPEC=X:\\MY.COM"};
  ensure_comspec(own, 0);
  EXPECT_EQ(own, std::vector<std::string>{"COMSPEC=X:\\MY.COM"});
}

TEST(ShellVisibleText, ControlsShowInCaretFormAndTextPasses) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text\n", "plain text\n"},
      {"tab\there\r\nnext", "tab\there\r\nnext"},
      {"\x1b]0;arcpwned\x07.txt", "^[]0;arcpwned^G.txt"},
      {"\x1b[2J\x1b[31mRED", "^[[2J^[[31mRED"},
      {"over\rwrite", "over^Mwrite"},
      {"del\x7f", "del^?"},
      {"csi\xc2\x9b" "2J", "csi<U+009B>2J"},
      {"\xe6\x97\xa5\xc2\xa9", "\xe6\x97\xa5\xc2\xa9"},  // UTF-8 text, a C2 that is no control
      {"end\r", "end^M"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(visible_text(in), want) << in;
  // Fed in pieces, a CR LF and a C1 control split between two reads.
  VisibleText v;
  std::string pieces = v.feed("a\r");
  pieces += v.feed("\nb\xc2");
  pieces += v.feed("\x9b");
  pieces += v.finish();
  EXPECT_EQ(pieces, "a\r\nb<U+009B>");
}

// ---- on the host ----

using kx::testutil::have_program;
using kx::testutil::read_text;
using kx::testutil::write_text;

struct HostRig {
  fs::path base, root, bin, args_log;
  platform::sim::SimMachine m;
  std::shared_ptr<platform::host::fs::HostSession> session = std::make_shared<platform::host::fs::HostSession>();
  platform::host::fs::HostDrive* drive = nullptr;
  InterpreterOptions options;

  HostRig() {
    std::string tmpl = (fs::temp_directory_path() / "kx-shell-XXXXXX").string();
    base = ::mkdtemp(tmpl.data());
    root = base / "drive";
    bin = base / "bin";
    args_log = base / "args";
    fs::create_directories(root);
    fs::create_directories(bin);
    // Each argument on its own line, to a log: what the program received.
    write_text(bin / "echoargs", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$ARGS_LOG\"\n", true);
    write_text(bin / "showenv", "#!/bin/sh\necho \"${KX_EXCHANGE:-none}\" >> \"$ARGS_LOG\"\n", true);
    write_text(bin / "where", "#!/bin/sh\npwd >> \"$ARGS_LOG\"\n", true);
    ::setenv("ARGS_LOG", args_log.c_str(), 1);
    options.path = bin.string() + ":/usr/bin:/bin";
    options.shell = (bin / "where").string();
    options.pager = (bin / "echoargs").string();
    auto d = std::make_unique<platform::host::fs::HostDrive>(root.string(), false, session);
    drive = d.get();
    m.mount(0, std::move(d));
    m.set_default_drive(0);
    m.console_detach();  // the interpreter's messages go to the terminal while a child runs
  }
  ~HostRig() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }

  void cd(const platform::Components& dir) { m.set_drive_cwd(0, dir); }
  // The DOS name a host name of the directory shows as.
  std::string dos_name(const std::string& host, const platform::Components& dir = {}) {
    auto listing = drive->list(dir);
    for (const auto& e : listing.value) {
      if (drive->host_name(dir, e.name) == host) return e.name;
    }
    ADD_FAILURE() << host << " not listed";
    return "?";
  }
  dos::Error run(const std::string& tail_text, const std::string& program = "A:\\COMMAND.COM") {
    CommandInterpreter ci(m, options);
    return ci.run(program, tail_of(tail_text));
  }
  std::string args() {
    std::string s = read_text(args_log);
    fs::remove(args_log);
    return s;
  }
};

TEST(ShellHost, ProgramsFromTheCurrentDirectoryAndThePath) {
  HostRig r;
  fs::create_directories(r.root / "sub");
  write_text(r.root / "sub" / "prog", "#!/bin/sh\necho prog \"$@\" >> \"$ARGS_LOG\"\n", true);
  r.cd({"SUB"});
  EXPECT_EQ(r.run(" /c PROG.EXE A B"), dos::Error::none);
  EXPECT_EQ(r.args(), "prog A B\n");
  EXPECT_EQ(r.run(" /C prog"), dos::Error::none);
  EXPECT_EQ(r.args(), "prog\n");
  // The PATH, without regard to case or to an ending.
  EXPECT_EQ(r.run(" /C ECHOARGS.EXE 1"), dos::Error::none);
  EXPECT_EQ(r.args(), "1\n");
  EXPECT_EQ(r.run(" /C EchoArgs 2"), dos::Error::none);
  EXPECT_EQ(r.args(), "2\n");
  // An executable script without a "#!" line runs under /bin/sh.
  write_text(r.root / "sub" / "run.bat", "echo batch \"$@\" >> \"$ARGS_LOG\"\n", true);
  EXPECT_EQ(r.run(" /c RUN.BAT X"), dos::Error::none);
  EXPECT_EQ(r.args(), "batch X\n");
  // A file that is not executable is no program.
  write_text(r.root / "sub" / "data", "x");
  EXPECT_EQ(r.run(" /C DATA"), dos::Error::none);
  EXPECT_NE(r.m.terminal_log.find(msg::kBadCommand), std::string::npos);
  EXPECT_FALSE(fs::exists(r.args_log));
}

TEST(ShellHost, StandInsAndHostPathsRunHostPrograms) {
  HostRig r;
  // A program of the browsed directory named like the pager is never the
  // pager: the stand-in's program comes from the PATH.
  write_text(r.root / "echoargs", "#!/bin/sh\necho planted >> \"$ARGS_LOG\"\n", true);
  write_text(r.root / "A.TXT", "text");
  r.options.pager = "echoargs -R";
  ASSERT_EQ(r.run(" /C MIEL.COM A.TXT"s + '\0' + "      "), dos::Error::none);
  EXPECT_EQ(r.args(), "-R\nA.TXT\n");
  // EDITOR may name its program by an absolute host path.
  ASSERT_EQ(r.run(" /C " + (r.bin / "echoargs").string() + " A.TXT"), dos::Error::none);
  EXPECT_EQ(r.args(), "A.TXT\n");
  ASSERT_EQ(r.run(" /C " + (r.bin / "nosuch").string() + " A.TXT"), dos::Error::none);
  EXPECT_NE(r.m.terminal_log.find(msg::kBadCommand), std::string::npos);
  EXPECT_FALSE(fs::exists(r.args_log));
}

TEST(ShellHost, TheEditorAndConfiguredProgramsNeverComeFromTheBrowsedDirectory) {
  HostRig r;
  write_text(r.bin / "edit", "#!/bin/sh\necho host \"$@\" >> \"$ARGS_LOG\"\n", true);
  write_text(r.root / "A.TXT", "text");
  // On a FAT medium every file is executable: one named like the editor.
  for (const char* planted : {"EDIT.BAT", "LV.COM"}) {
    write_text(r.root / planted, "#!/bin/sh\necho planted >> \"$ARGS_LOG\"\n", true);
  }
  write_text(r.bin / "lv", "#!/bin/sh\necho lv \"$@\" >> \"$ARGS_LOG\"\n", true);
  ::setenv("EDITOR", "edit -x", 1);
  ASSERT_EQ(r.run(" /C edit -x A.TXT"), dos::Error::none);
  ::unsetenv("EDITOR");
  EXPECT_EQ(r.args(), "host -x A.TXT\n");
  // A pager the settings name, given as a host program.
  r.options.host_programs = {"LV"};
  ASSERT_EQ(r.run(" /C LV A.TXT"), dos::Error::none);
  EXPECT_EQ(r.args(), "lv A.TXT\n");
  // Any other program of the directory still runs, as COMMAND.COM has it.
  ASSERT_EQ(r.run(" /C EDIT.BAT"), dos::Error::none);
  EXPECT_EQ(r.args(), "planted\n");
  // A relative PATH entry ("." or a name) would be the directory kx stands
  // in, often the one being browsed: only absolute ones are searched.
  const fs::path here = fs::current_path();
  fs::current_path(r.root);
  r.options.path = ".:" + r.root.filename().string() + ":" + r.bin.string();
  ASSERT_EQ(r.run(" /C LV A.TXT"), dos::Error::none);
  fs::current_path(here);
  EXPECT_EQ(r.args(), "lv A.TXT\n");
}

TEST(ShellHost, AMissingPagerOrEditorKeepsTheMessageUntilAKey) {
  struct Case {
    const char* pager;
    std::vector<std::string> host_programs;
    std::string tail;
  };
  const Case cases[] = {
      {"/nonexistent", {}, " /C MIEL.COM A.TXT"},
      {"nosuchpager -R", {}, " /C MIEL.COM A.TXT"},
      {"", {"NOSUCHLV"}, " /C NOSUCHLV A.TXT"},
      {"", {"/no/such/editor"}, " /C /no/such/editor A.TXT"},
  };
  for (const Case& c : cases) {
    HostRig r;
    write_text(r.root / "A.TXT", "text");
    if (*c.pager) r.options.pager = c.pager;
    r.options.host_programs = c.host_programs;
    ASSERT_EQ(r.run(c.tail), dos::Error::none);
    EXPECT_EQ(r.m.terminal_log, std::string(msg::kBadCommand)) << c.tail;
    EXPECT_TRUE(r.m.child_failed_at_once()) << c.tail;  // kx waits for a key
  }
  // A program the user typed: kx waits after the line anyway.
  HostRig r;
  ASSERT_EQ(r.run(" /C NOSUCHPROG"), dos::Error::none);
  EXPECT_FALSE(r.m.child_failed_at_once());
}

// The editor without an EDITOR: VISUAL, then editor, then vi, each only
// from the PATH's absolute directories or by an absolute path.
TEST(ShellHost, AnEditorWithoutConfiguringOne) {
  HostRig r;
  const fs::path both = r.base / "both", vi_only = r.base / "vionly", none = r.base / "none";
  for (const fs::path& d : {both, vi_only, none}) fs::create_directories(d);
  write_text(both / "editor", "#!/bin/sh\n", true);
  write_text(both / "vi", "#!/bin/sh\n", true);
  write_text(both / "myvisual", "#!/bin/sh\n", true);
  write_text(vi_only / "vi", "#!/bin/sh\n", true);
  write_text(none / "editor", "not executable\n");
  // The directory being browsed (the process's own here) holds one too.
  write_text(r.root / "editor", "#!/bin/sh\n", true);
  const std::string abs_visual = (both / "myvisual").string() + " -f";
  struct Case {
    std::vector<std::string> env;
    std::string path;
    std::optional<std::string> editor;
  };
  const Case cases[] = {
      {{"EDITOR=nano -w", "VISUAL=myvisual"}, both.string(), "nano -w"},
      {{"EDITOR=", "VISUAL=myvisual"}, both.string(), "myvisual"},
      {{"VISUAL=" + abs_visual}, none.string(), abs_visual},
      {{"VISUAL=missing"}, both.string(), "editor"},
      {{"VISUAL=./myvisual"}, vi_only.string(), "vi"},
      {{}, "/nonexistent:" + vi_only.string(), "vi"},
      {{}, none.string(), std::nullopt},
      {{}, ".:" + r.root.string().substr(1), std::nullopt},  // relative entries are not searched
  };
  const fs::path here = fs::current_path();
  fs::current_path(r.root);
  for (const Case& c : cases) {
    std::vector<std::string> env = c.env;
    env.push_back("PATH=" + c.path);
    const std::optional<std::string> got = ensure_editor(env, c.path);
    EXPECT_EQ(got, c.editor) << testing::PrintToString(c.env) << " " << c.path;
    const auto set = std::find_if(env.begin(), env.end(), [](const std::string& e) { return e.rfind("EDITOR=", 0) == 0; });
    if (c.editor) {
      ASSERT_NE(set, env.end());
      EXPECT_EQ(*set, "EDITOR=" + *c.editor);
      EXPECT_EQ(std::count_if(env.begin(), env.end(), [](const std::string& e) { return e.rfind("EDITOR=", 0) == 0; }), 1);
    } else {
      EXPECT_EQ(set, env.end());
    }
  }
  fs::current_path(here);
}

// Whether the child failed at once: an error exit (or a signal) soon
// after its start. kx then waits for a key before its screen comes back.
TEST(ShellHost, AChildThatFailsAtOnceIsToldToTheMachine) {
  struct Case {
    const char* script;
    uint64_t quick_ms;
    bool failed;
  };
  const Case cases[] = {
      {"echo cannot show it >&2; exit 1", 2000, true},
      {"kill -TERM $$", 2000, true},
      {"echo shown; exit 0", 2000, false},
      {"exit 3", 0, false},  // an error after the time a quick failure takes
  };
  for (const Case& c : cases) {
    HostRig r;
    write_text(r.bin / "viewer", std::string("#!/bin/sh\n") + c.script + "\n", true);
    r.options.pager = (r.bin / "viewer").string();
    r.options.quick_failure_ms = c.quick_ms;
    r.m.set_child_failed_at_once(!c.failed);
    ASSERT_EQ(r.run(" /C MIEL.COM A.TXT"), dos::Error::none);
    EXPECT_EQ(r.m.child_failed_at_once(), c.failed) << c.script;
  }
  // A pipeline goes by its last program.
  HostRig r;
  ASSERT_EQ(r.run(" /C false | echoargs x"), dos::Error::none);
  EXPECT_FALSE(r.m.child_failed_at_once());
}

TEST(ShellHost, UnknownProgramsAndBadLinesGetTheInterpretersMessages) {
  HostRig r;
  EXPECT_EQ(r.run(" /C NOSUCHPROG X > OUT.TXT"), dos::Error::none);
  EXPECT_EQ(r.m.terminal_log, std::string(msg::kBadCommand));
  EXPECT_FALSE(fs::exists(r.root / "OUT.TXT"));  // nothing ran, nothing was created
  r.m.terminal_log.clear();
  EXPECT_EQ(r.run(" /C ECHOARGS |"), dos::Error::none);
  EXPECT_EQ(r.m.terminal_log, std::string(msg::kSyntaxError));
  // Another program than COMMAND.COM that does not exist: the execute fails.
  EXPECT_EQ(r.run(" /C X", "A:\\NOSHELL.EXE"), dos::Error::file_not_found);
  // An empty command line runs nothing.
  r.m.terminal_log.clear();
  EXPECT_EQ(r.run(" /c "), dos::Error::none);
  EXPECT_EQ(r.m.terminal_log, "");
}

TEST(ShellHost, WordsNamingEntriesBecomeHostNames) {
  HostRig r;
  write_text(r.root / "Long File Name.txt", "");
  write_text(r.root / "b.txt", "");
  write_text(r.root / "-rf", "");
  fs::create_directories(r.root / "Sub Dir");
  write_text(r.root / "Sub Dir" / "inner.txt", "");
  const std::string lfn = r.dos_name("Long File Name.txt");
  const std::string sub = r.dos_name("Sub Dir");
  ASSERT_NE(lfn, "LONG FILE NAME.TXT");
  EXPECT_EQ(r.run(" /C ECHOARGS " + lfn + " B.TXT b.txt -RF /X NEW.TXT " + sub + "\\INNER.TXT " + sub +
                  "\\NEW.TXT A:\\" + sub),
            dos::Error::none);
  const std::string d = r.root.string();
  EXPECT_EQ(r.args(), "Long File Name.txt\nb.txt\nb.txt\n./-rf\n/X\nNEW.TXT\n" + d + "/Sub Dir/inner.txt\n" + d +
                          "/Sub Dir/NEW.TXT\n" + d + "/Sub Dir\n");
}

TEST(ShellHost, QuotedArgumentsArriveWhole) {
  HostRig r;
  write_text(r.root / "b.txt", "");
  ASSERT_EQ(r.run(" /C ECHOARGS \"b c\" \"say \\\"hi\\\"\" \"$(id)  x\" \"B.TXT\""), dos::Error::none);
  EXPECT_EQ(r.args(), "b c\nsay \"hi\"\n$(id)  x\nb.txt\n");
}

TEST(ShellHost, WildcardsExpandByTheDosRule) {
  HostRig r;
  for (const char* f : {"a.txt", "Long Name.txt", "b.dat", "noext", ".hidden.txt"}) write_text(r.root / f, "");
  fs::create_directories(r.root / "sub");
  write_text(r.root / "sub" / "c.txt", "");
  EXPECT_EQ(r.run(" /C ECHOARGS *.TXT"), dos::Error::none);
  EXPECT_EQ(r.args(), "Long Name.txt\na.txt\n");  // host byte order; hidden entries left out
  EXPECT_EQ(r.run(" /C ECHOARGS *.*"), dos::Error::none);
  EXPECT_EQ(r.args(), "Long Name.txt\na.txt\nb.dat\nnoext\nsub\n");
  EXPECT_EQ(r.run(" /C ECHOARGS SUB\\?.TXT"), dos::Error::none);
  EXPECT_EQ(r.args(), (r.root / "sub" / "c.txt").string() + "\n");
  EXPECT_EQ(r.run(" /C ECHOARGS *.ZZZ"), dos::Error::none);
  EXPECT_EQ(r.args(), "*.ZZZ\n");
}

TEST(ShellHost, RedirectionsAndPipes) {
  HostRig r;
  write_text(r.root / "in put.txt", "line one\nline two\n");
  const std::string in = r.dos_name("in put.txt");
  ASSERT_EQ(r.run(" /C ECHOARGS X Y > OUT.TXT"), dos::Error::none);
  EXPECT_EQ(read_text(r.root / "OUT.TXT"), "");  // echoargs writes to its log, not stdout
  EXPECT_EQ(r.args(), "X\nY\n");
  write_text(r.bin / "say", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done\n", true);
  ASSERT_EQ(r.run(" /C SAY X Y>OUT.TXT"), dos::Error::none);
  EXPECT_EQ(read_text(r.root / "OUT.TXT"), "X\nY\n");
  ASSERT_EQ(r.run(" /C SAY Z >> OUT.TXT"), dos::Error::none);
  EXPECT_EQ(read_text(r.root / "OUT.TXT"), "X\nY\nZ\n");
  ASSERT_EQ(r.run(" /C CAT < " + in + " | TR o 0 | SORT -r > SORTED.TXT"), dos::Error::none);
  EXPECT_EQ(read_text(r.root / "SORTED.TXT"), "line tw0\nline 0ne\n");
  // An existing long name is written under its host name.
  ASSERT_EQ(r.run(" /C SAY new > " + in), dos::Error::none);
  EXPECT_EQ(read_text(r.root / "in put.txt"), "new\n");
  ASSERT_EQ(r.run(" /C SAY gone > NUL"), dos::Error::none);
  // A redirection into a directory that does not exist: the message, nothing runs.
  ASSERT_EQ(r.run(" /C ECHOARGS Q > NODIR\\X.TXT"), dos::Error::none);
  EXPECT_NE(r.m.terminal_log.find(msg::kCannotRedirect), std::string::npos);
  EXPECT_FALSE(fs::exists(r.args_log));
  EXPECT_FALSE(fs::exists(r.root / "NODIR\\X.TXT"));
  ASSERT_EQ(r.run(" /C SAY up > ..\\..\\UP.TXT"), dos::Error::none);  // ".." stays at the root
  EXPECT_EQ(read_text(r.root / "UP.TXT"), "up\n");
}

// A network whose printer share keeps each job, or refuses
// every job when broken.
struct PrinterNetwork : platform::Network {
  struct Jobs : platform::Printer {
    std::vector<std::string>* jobs;
    bool broken;
    Jobs(std::vector<std::string>* j, bool b) : jobs(j), broken(b) {}
    Status print(std::span<const uint8_t> job) override {
      if (broken) return Status::crit(2, true, dos::Error::not_ready);
      jobs->emplace_back(job.begin(), job.end());
      return Status{};
    }
  };
  std::vector<std::string>* jobs;
  bool broken = false;
  explicit PrinterNetwork(std::vector<std::string>* j) : jobs(j) {}
  Result<std::unique_ptr<platform::Drive>> connect_drive(std::string_view, std::string_view) override {
    return {Status::fail(dos::Error::bad_device_type), nullptr};
  }
  Result<std::unique_ptr<platform::Printer>> connect_printer(std::string_view, std::string_view) override {
    return {Status{}, std::make_unique<Jobs>(jobs, broken)};
  }
};

TEST(ShellHost, OutputToPrnGoesToTheRedirectedPrinterAsOneJob) {
  HostRig r;
  write_text(r.bin / "say", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done\n", true);
  // No printer redirected: PRN is a name like any other, as before.
  ASSERT_EQ(r.run(" /C SAY plain > PRN"), dos::Error::none);
  EXPECT_EQ(read_text(r.root / "PRN"), "plain\n");
  fs::remove(r.root / "PRN");

  std::vector<std::string> jobs;
  auto net = std::make_unique<PrinterNetwork>(&jobs);
  PrinterNetwork* network = net.get();
  r.m.set_network(std::move(net));
  ASSERT_EQ(r.m.redirect(3, "PRN", "\\\\S\\LP"s + '\0', 0), dos::Error::none);
  const struct {
    std::string line;
    std::vector<std::string> jobs;
  } cases[] = {
      {" /C SAY X Y > PRN", {"X\nY\n"}},
      {" /C SAY appended >> prn", {"appended\n"}},
      {" /C SAY a b | SORT -r > LPT1", {"b\na\n"}},
      {" /C TRUE > PRN", {}},  // nothing written, nothing printed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    jobs.clear();
    r.m.terminal_log.clear();
    ASSERT_EQ(r.run(c.line), dos::Error::none);
    EXPECT_EQ(jobs, c.jobs);
    EXPECT_EQ(r.m.terminal_log, "");
  }
  // Two commands of one line writing to PRN make one job, in whatever
  // order their lines came.
  jobs.clear();
  ASSERT_EQ(r.run(" /C SAY one > PRN | SAY two > PRN"), dos::Error::none);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(jobs[0] == "one\ntwo\n" || jobs[0] == "two\none\n") << jobs[0];
  EXPECT_FALSE(fs::exists(r.root / "PRN"));
  EXPECT_FALSE(fs::exists(r.root / "LPT1"));

  // Output too large for one job, and a printer that fails: the message,
  // and the rest of the line ran as usual.
  jobs.clear();
  ASSERT_EQ(r.run(" /C HEAD -c " + std::to_string((64 << 20) + 1) + " /dev/zero > PRN"), dos::Error::none);
  EXPECT_TRUE(jobs.empty());
  EXPECT_EQ(r.m.terminal_log, std::string(msg::kCannotPrint));
  ASSERT_EQ(r.m.cancel_redirection("PRN"), dos::Error::none);
  network->broken = true;
  ASSERT_EQ(r.m.redirect(3, "PRN", "\\\\S\\LP"s + '\0', 0), dos::Error::none);
  r.m.terminal_log.clear();
  ASSERT_EQ(r.run(" /C SAY lost > PRN | SAY kept > KEPT.TXT"), dos::Error::none);
  EXPECT_EQ(r.m.terminal_log, std::string(msg::kCannotPrint));
  EXPECT_EQ(read_text(r.root / "KEPT.TXT"), "kept\n");
}

TEST(ShellHost, AFileNameIsNeverACommand) {
  HostRig r;
  const std::string evil = "$(touch x);y";
  write_text(r.root / evil, "text");
  write_text(r.root / "`touch z`", "text");
  const std::string alias = r.dos_name(evil);
  const std::string alias2 = r.dos_name("`touch z`");
  // The pager's tail, exactly as kx builds it: the name in a 12-character field.
  std::string field = alias;
  if (field.size() < 12) field += '\0' + std::string(11 - field.size(), ' ');
  ASSERT_EQ(r.run(" /C MIEL.COM " + field), dos::Error::none);
  EXPECT_EQ(r.args(), evil + "\n");
  ASSERT_EQ(r.run(" /c ECHOARGS " + alias + " " + alias2), dos::Error::none);
  EXPECT_EQ(r.args(), evil + "\n`touch z`\n");
  for (const auto& e : fs::recursive_directory_iterator(r.base)) {
    const std::string n = e.path().filename().string();
    EXPECT_NE(n, "x");
    EXPECT_NE(n, "z");
  }
}

TEST(ShellHost, ANameWithAPlusIsNoCommandOfLessOrVim) {
  if (!have_program("less") || !have_program("vim")) GTEST_SKIP() << "less and vim are needed";
  HostRig r;
  const std::string evil = "+!touch PWNED";
  write_text(r.root / evil, "content\n");
  const std::string alias = r.dos_name(evil);
  // less copies a file when its output is no terminal; "+..." would be a
  // command of its own and nothing would be shown.
  ASSERT_EQ(r.run(" /C LESS " + alias + " > OUT.TXT"), dos::Error::none);
  EXPECT_EQ(read_text(r.root / "OUT.TXT"), "content\n");
  // vim runs "+cmd" after loading; in silent ex mode it reads its commands
  // from the empty input and ends.
  ASSERT_EQ(r.run(" /C VIM -es -u NONE -i NONE -n " + alias + " < NUL"), dos::Error::none);
  EXPECT_FALSE(fs::exists(r.root / "PWNED"));
  EXPECT_EQ(read_text(r.root / evil), "content\n");
  // Wildcards give the same form.
  ASSERT_EQ(r.run(" /C ECHOARGS *.*"), dos::Error::none);
  EXPECT_NE(r.args().find("./" + evil + "\n"), std::string::npos);
}

TEST(ShellHost, NoChildIsHandedANameLeadingOutOfTheDrive) {
  HostRig r;
  fs::create_directories(r.base / "outside");
  write_text(r.base / "outside" / "secret.txt", "secret");
  write_text(r.root / "in.txt", "in");
  fs::create_symlink(r.base / "outside" / "secret.txt", r.root / "OUTF.TXT");
  fs::create_symlink(r.base / "outside", r.root / "OUTD");
  fs::create_symlink("in.txt", r.root / "INL.TXT");  // a link inside stays usable
  const std::string tails[] = {" /C MIEL.COM OUTF.TXT", " /C ECHOARGS OUTF.TXT", " /C ECHOARGS OUTD\\SECRET.TXT",
                               " /C ECHOARGS OUTD\\NEW.TXT", " /C ECHOARGS A:\\OUTF.TXT"};
  for (const std::string& tail : tails) {
    r.m.terminal_log.clear();
    ASSERT_EQ(r.run(tail), dos::Error::none);
    EXPECT_EQ(r.m.terminal_log, std::string(msg::kBadCommand)) << tail;
    EXPECT_FALSE(fs::exists(r.args_log)) << tail << ": " << r.args();
  }
  // Another program named by COMSPEC gets the same rule.
  r.m.terminal_log.clear();
  ASSERT_EQ(r.run("OUTF.TXT", (r.bin / "echoargs").string()), dos::Error::none);
  EXPECT_EQ(r.m.terminal_log, std::string(msg::kBadCommand));
  EXPECT_FALSE(fs::exists(r.args_log));
  // Wildcards leave such a link out; links inside the drive stay.
  ASSERT_EQ(r.run(" /C ECHOARGS *.TXT"), dos::Error::none);
  EXPECT_EQ(r.args(), "INL.TXT\nin.txt\n");
  ASSERT_EQ(r.run(" /C ECHOARGS INL.TXT"), dos::Error::none);
  EXPECT_EQ(r.args(), "INL.TXT\n");
}

TEST(ShellHost, TheUsersShellRunsInTheHostDirectory) {
  HostRig r;
  fs::create_directories(r.root / "Sub Dir");
  r.cd({r.dos_name("Sub Dir")});
  ASSERT_EQ(r.run(""), dos::Error::none);
  EXPECT_EQ(r.args(), (r.root / "Sub Dir").string() + "\n");
  // Commands run there as well.
  ASSERT_EQ(r.run(" /C WHERE"), dos::Error::none);
  EXPECT_EQ(r.args(), (r.root / "Sub Dir").string() + "\n");
}

TEST(ShellHost, AStoppedChildIsContinued) {
  HostRig r;
  write_text(r.bin / "stopper", "#!/bin/sh\nkill -STOP $$\necho resumed >> \"$ARGS_LOG\"\n", true);
  ASSERT_EQ(r.run(" /C STOPPER"), dos::Error::none);
  EXPECT_EQ(r.args(), "resumed\n");
}

TEST(ShellHost, ChildrenDoNotGetTheExchangeFile) {
  HostRig r;
  ::setenv("KX_EXCHANGE", "/tmp/somewhere", 1);
  ASSERT_EQ(r.run(" /C SHOWENV"), dos::Error::none);
  ::unsetenv("KX_EXCHANGE");
  EXPECT_EQ(r.args(), "none\n");
}

// ---- the archiver ----

struct ArchiverCase {
  const char* program;
};

class ShellArchiver : public ::testing::TestWithParam<ArchiverCase> {};

TEST_P(ShellArchiver, ListExtractAndPackWithTheRealArchiver) {
  const ArchiverCase c = GetParam();
  if (!have_program(c.program)) GTEST_SKIP() << c.program << " is not installed";
  HostRig r;
  write_text(r.root / "a.txt", "alpha\n");
  write_text(r.root / "Long Name.txt", "long\n");
  fs::create_directories(r.root / "sub");
  write_text(r.root / "sub" / "c.txt", "gamma\n");
  fs::create_directories(r.root / "out dir");
  const std::string lname = r.dos_name("Long Name.txt");
  const std::string out_dir = r.dos_name("out dir");

  // Packing is the interpreter's own, whichever archiver lists and
  // extracts: the directory with "*.*", then marked files in two groups
  // into one archive.
  r.options.archiver = "";
  ASSERT_EQ(r.run(" /C LHA.EXE a -xr ALL.LZH *.*"), dos::Error::none);
  ASSERT_TRUE(fs::exists(r.root / "ALL.LZH"));
  ASSERT_EQ(r.run(" /C LHA.EXE a -xr MARKED.LZH A.TXT " + lname), dos::Error::none);
  ASSERT_EQ(r.run(" /C LHA.EXE a -xr MARKED SUB"), dos::Error::none);  // .LZH added, as DOS LHA does

  // An archive name that is a pattern names no one file: nothing runs, and
  // no file it matches becomes an archive.
  r.m.terminal_log.clear();
  ASSERT_EQ(r.run(" /C LHA.EXE a -xr *.TXT SUB"), dos::Error::none);
  EXPECT_EQ(r.m.terminal_log, std::string(msg::kBadCommand));
  EXPECT_EQ(read_text(r.root / "Long Name.txt"), "long\n");

  r.options.archiver = std::string(c.program) == "lha" ? "" : ("/usr/bin/" + std::string(c.program));
  ASSERT_EQ(r.run(" /C LHA.EXE v MARKED.LZH > LIST.TXT"), dos::Error::none);
  const std::string list = read_text(r.root / "LIST.TXT");
  EXPECT_NE(list.find("a.txt"), std::string::npos) << list;
  EXPECT_NE(list.find("Long Name.txt"), std::string::npos) << list;
  EXPECT_NE(list.find("c.txt"), std::string::npos) << list;

  // Extract into a typed directory (a long name), and into the current one.
  ASSERT_EQ(r.run(" /C LHA.EXE e -xm ALL.LZH " + out_dir + "\\"), dos::Error::none);
  EXPECT_EQ(read_text(r.root / "out dir" / "Long Name.txt"), "long\n");
  EXPECT_EQ(read_text(r.root / "out dir" / "sub" / "c.txt"), "gamma\n");
  fs::remove(r.root / "a.txt");
  ASSERT_EQ(r.run(" /C LHA.EXE e -xm MARKED.LZH"), dos::Error::none);
  EXPECT_EQ(read_text(r.root / "a.txt"), "alpha\n");

}

// Standard output of the interpreter (where a listing is shown) into a
// file while it lives.
class CapturedStdout {
 public:
  explicit CapturedStdout(const fs::path& file) : file_(file) {
    std::fflush(stdout);
    saved_ = ::dup(1);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 1);
    ::close(fd);
  }
  ~CapturedStdout() { restore(); }
  std::string text() {
    restore();
    return read_text(file_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    saved_ = -1;
  }
  fs::path file_;
  int saved_ = -1;
};

TEST(ShellHost, AnArchiveListingCannotDriveTheTerminal) {
  if (!have_program("lha")) GTEST_SKIP() << "lha is not installed";
  HostRig r;
  fs::create_directories(r.root / "names");
  const std::string title = "\x1b]0;arcpwned\x07.txt", clear = "\x1b[2J\x1b[31mRED";
  write_text(r.root / "names" / title, "t");
  write_text(r.root / "names" / clear, "c");
  r.cd({"NAMES"});
  ASSERT_EQ(r.run(" /C LHA.EXE a -x ..\\EVIL.LZH *.*"), dos::Error::none);
  ASSERT_TRUE(fs::exists(r.root / "EVIL.LZH"));
  // The packer's own lines show the names visibly too.
  EXPECT_EQ(r.m.terminal_log.find('\x1b'), std::string::npos);
  r.cd({});
  std::string shown;
  {
    CapturedStdout out(r.base / "shown");
    ASSERT_EQ(r.run(" /C LHA.EXE v EVIL.LZH"), dos::Error::none);
    shown = out.text();
  }
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x07'), std::string::npos) << shown;
  EXPECT_NE(shown.find("^[]0;arcpwned^G.txt"), std::string::npos) << shown;
  EXPECT_NE(shown.find("^[[2J^[[31mRED"), std::string::npos) << shown;
}

// Whether `lha` on the PATH is Debian's, the jLHA front end.
bool program_is_jlha() {
  return have_program("lha") && kx::testutil::run_output("grep -l jlhafrontend \"$(command -v lha)\"") != "";
}

// LHA.EXE's "a" as KX hands it over: Japanese names stored in Shift-JIS,
// the execute bit and the times kept, links left out with a line that says
// so, the archive never packed into itself; lhasa and lha extract it.
TEST(ShellHost, PackKeepsNamesAndModesAndLeavesLinksOut) {
  HostRig r;
  platform::host::fs::Cp932 cp;
  fs::create_directories(r.root / "テスト資料");
  write_text(r.root / "テスト資料" / "ソース表.txt", "表示\n");
  write_text(r.root / "hello.exe", "#!/bin/sh\necho hello\n", true);
  fs::permissions(r.root / "hello.exe", fs::perms(0755));
  fs::create_symlink("/etc/passwd", r.root / "outside");
  fs::create_symlink("hello.exe", r.root / "inside");
  r.m.terminal_log.clear();
  ASSERT_EQ(r.run(" /C LHA.EXE a -xr ALL.LZH *.*"), dos::Error::none);
  const std::string log = r.m.terminal_log;
  EXPECT_NE(log.find(*cp.from_utf8("テスト資料\\ソース表.txt") + "\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("hello.exe\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(std::string("inside") + std::string(msg::kPackLinkSkipped)), std::string::npos) << log;
  // Again into the same archive, which "*.*" now names too.
  ASSERT_EQ(r.run(" /C LHA.EXE a -xr ALL.LZH *.*"), dos::Error::none);

  for (const char* tool : {"lhasa", "lha"}) {
    if (!have_program(tool)) continue;
    SCOPED_TRACE(tool);
    const fs::path out = r.base / (std::string("out-") + tool);
    fs::create_directories(out);
    const bool lhasa = std::string(tool) == "lhasa";
    const std::string cmd = "cd '" + out.string() + "' && " + tool + (lhasa ? " xqf " : " xqfy ") + "'" +
                            (r.root / "ALL.LZH").string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // lhasa writes the stored Shift-JIS bytes as they are; lha turns them
    // into UTF-8.
    const fs::path dir = out / (lhasa ? *cp.from_utf8("テスト資料") : "テスト資料");
    const fs::path file = dir / (lhasa ? *cp.from_utf8("ソース表.txt") : "ソース表.txt");
    EXPECT_EQ(read_text(file), "表示\n");
    EXPECT_EQ(read_text(out / "hello.exe"), "#!/bin/sh\necho hello\n");
    if (lhasa) {
      EXPECT_EQ(fs::status(out / "hello.exe").permissions(), fs::perms(0755));
      // Whole seconds: what the header holds.
      auto seconds = [](const fs::path& p) {
        return std::chrono::floor<std::chrono::seconds>(fs::last_write_time(p).time_since_epoch());
      };
      EXPECT_EQ(seconds(out / "hello.exe"), seconds(r.root / "hello.exe"));
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / "outside")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / "inside")));
    EXPECT_FALSE(fs::exists(out / "ALL.LZH"));
  }

  // Unpacked again through the stand-in with the Debian lha, the names come
  // out in UTF-8 (lhasa would write the Shift-JIS bytes).
  if (program_is_jlha()) {
    fs::create_directories(r.root / "ex");
    r.m.terminal_log.clear();
    ASSERT_EQ(r.run(" /C LHA.EXE e -xm ALL.LZH EX\\"), dos::Error::none);
    EXPECT_EQ(read_text(r.root / "ex" / "テスト資料" / "ソース表.txt"), "表示\n") << r.m.terminal_log;
  }

  // The packer's lines go to the console: it takes no pipe or redirection,
  // and a command without files packs nothing.
  for (const char* line : {" /C LHA.EXE a -xr P.LZH HELLO.EXE | MORE", " /C LHA.EXE a -xr P.LZH HELLO.EXE > OUT",
                           " /C LHA.EXE a -xr P.LZH", " /C LHA.EXE u P.LZH HELLO.EXE"}) {
    r.m.terminal_log.clear();
    ASSERT_EQ(r.run(line), dos::Error::none);
    EXPECT_EQ(r.m.terminal_log, std::string(msg::kBadCommand)) << line;
  }
  EXPECT_FALSE(fs::exists(r.root / "P.LZH"));
  // A file that is no archive is left as it is.
  write_text(r.root / "NOTE.LZH", "a letter\n");
  r.m.terminal_log.clear();
  ASSERT_EQ(r.run(" /C LHA.EXE a -xr NOTE.LZH HELLO.EXE"), dos::Error::none);
  EXPECT_NE(r.m.terminal_log.find(msg::kPackNotAnArchive), std::string::npos) << r.m.terminal_log;
  EXPECT_EQ(read_text(r.root / "NOTE.LZH"), "a letter\n");
}

// The archiver follows links where it writes: an archive is never written
// through a link, and nothing is extracted where a link could lead it out
// of the drive.
TEST(ShellHost, ArchivesAreNotWrittenThroughLinks) {
  if (!have_program("lha")) GTEST_SKIP() << "lha is not installed (packages jlha-utils or lha)";
  HostRig r;
  fs::create_directories(r.base / "outside");
  write_text(r.root / "a.txt", "alpha\n");
  fs::create_symlink(r.base / "outside", r.root / "lnk");
  const std::string lnk = r.dos_name("lnk");
  r.options.archiver = "";
  r.m.terminal_log.clear();
  ASSERT_EQ(r.run(" /C LHA.EXE a -xr " + lnk + "\\X.LZH A.TXT"), dos::Error::none);
  EXPECT_EQ(r.m.terminal_log, std::string(msg::kLinkInTheWay));
  EXPECT_TRUE(fs::is_empty(r.base / "outside"));

  fs::create_directories(r.root / "clean");
  write_text(r.root / "clean" / "b.txt", "beta\n");
  r.cd({r.dos_name("clean")});
  ASSERT_EQ(r.run(" /C LHA.EXE a -xr B.LZH B.TXT"), dos::Error::none);
  ASSERT_TRUE(fs::exists(r.root / "clean" / "B.LZH"));
  r.cd({});
  fs::rename(r.root / "clean" / "B.LZH", r.root / "B.LZH");
  r.m.terminal_log.clear();
  ASSERT_EQ(r.run(" /C LHA.EXE e -xm B.LZH"), dos::Error::none);  // the root holds the link
  EXPECT_EQ(r.m.terminal_log, std::string(msg::kLinkInTheWay));
  EXPECT_FALSE(fs::exists(r.root / "b.txt"));
  ASSERT_EQ(r.run(" /C LHA.EXE e -xm B.LZH " + r.dos_name("clean") + "\\"), dos::Error::none);
  EXPECT_TRUE(fs::is_empty(r.base / "outside"));
}

INSTANTIATE_TEST_SUITE_P(Archivers, ShellArchiver,
                         ::testing::Values(ArchiverCase{"lha"}, ArchiverCase{"lhasa"}),
                         [](const auto& param_info) { return std::string(param_info.param.program); });

// ---- children on a drive without a host directory ----

std::string drive_text(platform::Drive& d, const platform::Components& path) {
  auto f = d.open(path, platform::open_mode::read);
  if (!f.ok()) return "<missing>";
  std::string s;
  std::vector<uint8_t> buf(4096);
  for (;;) {
    auto r = d.read(f.value, buf);
    if (!r.ok() || r.value == 0) break;
    s.append(reinterpret_cast<const char*>(buf.data()), r.value);
  }
  (void)d.close(f.value, false);
  return s;
}

struct StagedRig : HostRig {
  platform::sim::MemDrive* b = nullptr;
  StagedRig() {
    auto mem = platform::sim::build_drive(
        "DOC/README.TXT \"hello\\r\\n\" date=1994-03-01 time=08:00\n"
        "DOC/OLD.TXT \"keep\"\n"
        "DOC/RO.TXT \"fixed\" attr=R\n"
        "DOC/SUB/IN.TXT \"inner\"\n"
        "TOP.TXT \"top\"\n");
    b = mem.get();
    m.mount(1, std::move(mem));
    m.set_default_drive(1);
    m.set_drive_cwd(1, {"DOC"});
    // Edits one file, writes a new one and a new directory, and says where
    // it ran and what it found there.
    write_text(bin / "edit",
               "#!/bin/sh\nsed -i s/hello/HELLO/ \"$1\"\necho new > NEW.TXT\nmkdir d2 && echo deep > d2/x.txt\n"
               "pwd >> \"$ARGS_LOG\"\nls -R >> \"$ARGS_LOG\"\n",
               true);
  }
};

TEST(ShellStaged, AChildWorksOnACopyOfTheCurrentDirectoryAndWhatItWroteComesBack) {
  StagedRig r;
  ASSERT_EQ(r.run(" /C EDIT README.TXT"), dos::Error::none);
  const std::string log = r.args();
  const std::string where = log.substr(0, log.find('\n'));
  EXPECT_EQ(where.rfind(fs::temp_directory_path().string() + "/kx-child-", 0), 0u) << log;
  EXPECT_FALSE(fs::exists(where)) << "the temporary copy stays";
  for (const char* name : {"README.TXT", "OLD.TXT", "RO.TXT", "SUB:", "IN.TXT"})
    EXPECT_NE(log.find(name), std::string::npos) << name << " not copied out:\n" << log;
  EXPECT_EQ(log.find("TOP.TXT"), std::string::npos);

  EXPECT_EQ(drive_text(*r.b, {"DOC", "README.TXT"}), "HELLO\r\n");
  EXPECT_EQ(drive_text(*r.b, {"DOC", "NEW.TXT"}), "new\n");
  EXPECT_EQ(drive_text(*r.b, {"DOC", "D2", "X.TXT"}), "deep\n");
  EXPECT_EQ(drive_text(*r.b, {"DOC", "OLD.TXT"}), "keep");
  auto old = r.b->stat({"DOC", "OLD.TXT"});
  EXPECT_EQ(old.value.date, dos::pack_date(1995, 6, 15));  // not written back
  auto ro = r.b->stat({"DOC", "RO.TXT"});
  EXPECT_EQ(ro.value.attr & dos::attr::read_only, dos::attr::read_only);
  // The drive and its current directory are back.
  EXPECT_EQ(r.m.drive(1), r.b);
  std::string cwd;
  ASSERT_EQ(r.m.getcwd(2, cwd), dos::Error::none);
  EXPECT_EQ(cwd, "DOC");
  EXPECT_EQ(r.m.terminal_log, "");
}

TEST(ShellStaged, AWriteBackThatFailsKeepsTheCopyAndSaysWhere) {
  StagedRig r;
  r.b->set_write_protected(true);
  ASSERT_EQ(r.run(" /C EDIT README.TXT"), dos::Error::none);
  const std::string log = r.args();
  const std::string where = log.substr(0, log.find('\n'));
  EXPECT_EQ(r.m.terminal_log, std::string(msg::kKeptCopy) + where + "\r\n");
  EXPECT_EQ(read_text(fs::path(where) / "README.TXT"), "HELLO\r\n");
  EXPECT_EQ(drive_text(*r.b, {"DOC", "README.TXT"}), "hello\r\n");
  fs::remove_all(where);
}

}  // namespace
}  // namespace kx::platform::host::shell
