// The built kx with its children in a real terminal: a pager or editor
// that fails at once keeps its message seen, and the editor a user gets
// without configuring one. tmux on a private socket, bounded polls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/tmux_driver.h"

namespace {

namespace fs = std::filesystem;
using kx::testutil::have_program;
using kx::testutil::read_text;
using kx::testutil::shell_quote;
using kx::testutil::write_text;
using Tmux = kx::testutil::KxTmux;

const std::string kPrompt = "何かキーを押して下さい.";

// The key wait after a child drops what is typed in its first moment:
// Space again until the file screen's legend is back.
bool answer_prompt(Tmux& tm) {
  for (int i = 0; i < 5; ++i) {
    tm.keys("Space");
    if (tm.wait_for("T:pager")) return true;
  }
  return false;
}

// T and E with a pager or editor that ends with an error at once: its
// message stays with the key prompt until a key; one that does its work
// gives the screen back at once.
TEST(KxChildrenE2e, AChildsQuickErrorStaysUntilAKey) {
  if (!have_program("tmux")) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* variable;  // PAGER or EDITOR
    const char* key;
    bool fails;
  };
  for (const Case& c : {Case{"PAGER", "t", true}, Case{"EDITOR", "e", true}, Case{"PAGER", "t", false}}) {
    SCOPED_TRACE(std::string(c.variable) + (c.fails ? " failing" : " working"));
    kx::testutil::TempDir dir("kx-children");
    const fs::path root = dir.root / "drive", bin = dir.root / "bin", log = dir.root / "log";
    fs::create_directories(root);
    fs::create_directories(bin);
    write_text(root / "A.TXT", "alpha\n");
    write_text(bin / "viewer",
               c.fails ? "#!/bin/sh\necho \"viewer: $1: cannot be shown\" >&2\nexit 1\n"
                       : "#!/bin/sh\necho \"viewed $1\" >> " + shell_quote(log.string()) + "\n",
               true);
    Tmux tm(root, "KX_DRIVES= " + std::string(c.variable) + "=" + shell_quote((bin / "viewer").string()));
    ASSERT_TRUE(tm.ok());
    ASSERT_TRUE(tm.wait_for("RET:file mode")) << tm.last();
    tm.keys("Enter");
    ASSERT_TRUE(tm.wait_line(5, "A       .TXT")) << tm.last();
    tm.keys(c.key);
    if (c.fails) {
      ASSERT_TRUE(tm.wait([](const std::string& s) {
        return s.find("viewer: A.TXT: cannot be shown") != std::string::npos && s.find(kPrompt) != std::string::npos;
      })) << tm.last();
      ASSERT_TRUE(answer_prompt(tm)) << tm.last();
    } else {
      ASSERT_TRUE(tm.wait([&](const std::string&) { return read_text(log) == "viewed A.TXT\n"; })) << tm.last();
      ASSERT_TRUE(tm.wait_for("T:pager")) << tm.last();
      EXPECT_EQ(tm.screen().find(kPrompt), std::string::npos) << tm.last();
    }
  }
}

// S with a shell that cannot start: its message stays with the key prompt.
TEST(KxChildrenE2e, AShellThatFailsAtOnceIsSeen) {
  if (!have_program("tmux")) GTEST_SKIP() << "tmux is not installed";
  kx::testutil::TempDir dir("kx-children");
  const fs::path root = dir.root / "drive", shell = dir.root / "badshell";
  fs::create_directories(root / "DOC");
  write_text(shell, "#!/bin/sh\necho \"badshell: no terminal for me\" >&2\nexit 2\n", true);
  Tmux tm(root, "KX_DRIVES= SHELL=" + shell_quote(shell.string()));
  ASSERT_TRUE(tm.ok());
  ASSERT_TRUE(tm.wait_for("RET:file mode")) << tm.last();
  tm.keys("s");
  ASSERT_TRUE(tm.wait([](const std::string& s) {
    return s.find("badshell: no terminal for me") != std::string::npos && s.find(kPrompt) != std::string::npos;
  })) << tm.last();
  for (int i = 0; i < 5; ++i) {
    tm.keys("Space");
    if (tm.wait_for("RET:file mode")) break;
  }
  EXPECT_NE(tm.last().find("DOC"), std::string::npos) << tm.last();
}

// E without an EDITOR: VISUAL, then editor, then vi, from the PATH (here
// a directory of fixture scripts); the same names in the directory being
// browsed are never run.
TEST(KxChildrenE2e, AnEditorWithoutConfiguringOne) {
  if (!have_program("tmux")) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* visual;
    std::vector<std::string> on_path;
    const char* ran;
  };
  const Case cases[] = {
      {"", {"editor", "vi"}, "editor"},
      {"", {"vi"}, "vi"},
      {"myvisual", {"myvisual", "editor", "vi"}, "myvisual"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ran);
    kx::testutil::TempDir dir("kx-children");
    const fs::path root = dir.root / "drive", bin = dir.root / "bin", log = dir.root / "log";
    fs::create_directories(root);
    fs::create_directories(bin);
    write_text(root / "A.TXT", "alpha\n");
    for (const std::string& name : c.on_path) {
      write_text(bin / name, "#!/bin/sh\necho \"" + name + " $1\" >> " + shell_quote(log.string()) + "\n", true);
    }
    for (const char* name : {"editor", "EDITOR.BAT", "vi", "VI.COM", "myvisual"}) {
      write_text(root / name, "#!/bin/sh\necho wrong >> " + shell_quote(log.string()) + "\n", true);
    }
    Tmux tm(root, "KX_DRIVES= EDITOR= VISUAL=" + std::string(c.visual) + " PATH=" + shell_quote(bin.string()));
    ASSERT_TRUE(tm.ok());
    ASSERT_TRUE(tm.wait_for("RET:file mode")) << tm.last();
    tm.keys("Enter");
    ASSERT_TRUE(tm.wait_line(5, "A       .TXT")) << tm.last();
    tm.keys("e");
    ASSERT_TRUE(tm.wait([&](const std::string&) { return !read_text(log).empty(); })) << tm.last();
    ASSERT_TRUE(tm.wait_for("T:pager")) << tm.last();
    EXPECT_EQ(read_text(log), std::string(c.ran) + " A.TXT\n");
  }
}

}  // namespace
