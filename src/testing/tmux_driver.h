// What the real-terminal and host tests share: shell quoting, running a
// command line for its output, whole-file reads and writes, and a tmux
// server on a private socket with one 80 x 25 window running a program in a
// directory.
// Header only; the tmux window wants KX_BINARY_DIR.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace kx::testutil {

// One word for sh, whatever it holds.
inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

// Runs a command line and returns its standard output; its wait status goes
// to *status when asked.
inline std::string run_output(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  if (status) *status = st;
  return out;
}

// Reads in one go: the program files compared here are tens of megabytes in
// a sanitizer build, too many for a byte-by-byte iterator.
inline std::vector<uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary | std::ios::ate);
  if (!f) return {};
  const std::streamoff size = f.tellg();
  std::vector<uint8_t> out(size > 0 ? static_cast<std::size_t>(size) : 0);
  f.seekg(0);
  f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<std::size_t>(f.gcount()));
  return out;
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<uint8_t>& b) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Writes text as the whole file; exec makes it a program its owner can run.
inline void write_text(const std::filesystem::path& p, const std::string& text, bool exec = false) {
  namespace fs = std::filesystem;
  std::ofstream(p, std::ios::binary) << text;
  if (exec) fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// Whether the shell finds the program on the PATH.
inline bool have_program(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A private directory under the system's temporary one (or under base),
// removed with all it holds at the end of the test; root is empty when it
// could not be made.
struct TempDir {
  std::filesystem::path root;
  explicit TempDir(const std::string& prefix = "kx-test",
                   const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::string templ = (base / (prefix + "-XXXXXX")).string();
    if (mkdtemp(templ.data())) root = templ;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

#ifdef KX_BINARY_DIR
// One tmux server on a private socket with one 80 x 25 window running kx
// (or another program) in dir, after the environment assignments env. When
// the program ends the window shows "kx-exit=N" and stays.
class KxTmux {
 public:
  explicit KxTmux(const std::filesystem::path& dir, const std::string& env = "",
                  const std::string& program = std::string(KX_BINARY_DIR) + "/kx", const std::string& args = "") {
    socket_ = "kxtest-" + std::to_string(getpid()) + "-" + std::to_string(counter_++);
    const std::string inner = "cd " + shell_quote(dir.string()) + " && " + env + " " + shell_quote(program) + " " +
                              args + "; printf 'kx-exit=%d\\n' $?; exec cat";
    const std::string cmd = "tmux -L " + socket_ + " -f /dev/null new-session -d -x 80 -y 25 " +
                            shell_quote("sh -c " + shell_quote(inner));
    ok_ = std::system(cmd.c_str()) == 0;
  }
  ~KxTmux() { (void)std::system(("tmux -L " + socket_ + " kill-server 2>/dev/null").c_str()); }
  KxTmux(const KxTmux&) = delete;
  KxTmux& operator=(const KxTmux&) = delete;
  bool ok() const { return ok_; }

  // Gives the window another size (the program sees a resize).
  void resize(int cols, int rows) {
    (void)std::system(("tmux -L " + socket_ + " resize-window -x " + std::to_string(cols) + " -y " +
                       std::to_string(rows))
                          .c_str());
  }

  // tmux key names ("Down", "Enter", "'*'"), several in one string.
  void keys(const std::string& names) {
    (void)std::system(("tmux -L " + socket_ + " send-keys " + names).c_str());
  }
  std::string screen() { return run_output("tmux -L " + socket_ + " capture-pane -p"); }
  // The pane with its attributes, to see colours and a bar move.
  std::string styled() { return run_output("tmux -L " + socket_ + " capture-pane -p -e"); }

  // Polls the pane (styled when asked) until the predicate holds or five
  // seconds have passed.
  bool wait(const std::function<bool(const std::string&)>& pred, bool with_style = false) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      last_ = with_style ? styled() : screen();
      if (pred(last_)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  bool wait_for(const std::string& text) {
    return wait([&](const std::string& s) { return s.find(text) != std::string::npos; });
  }
  bool wait_gone(const std::string& text) {
    return wait([&](const std::string& s) { return s.find(text) == std::string::npos; });
  }
  bool wait_styled_change(const std::string& before) {
    return wait([&](const std::string&) { return styled() != before; });
  }
  // Waits until pane line n (0-based) holds text.
  bool wait_line(int n, const std::string& text, bool with_style = false) {
    return wait([&](const std::string&) { return line(n).find(text) != std::string::npos; }, with_style);
  }
  // The pane as the last wait captured it.
  const std::string& last() const { return last_; }
  // Pane line n (0-based) as last captured.
  std::string line(int n) const {
    std::size_t at = 0;
    for (int i = 0; i < n && at != std::string::npos; ++i) {
      at = last_.find('\n', at);
      if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) return "";
    return last_.substr(at, last_.find('\n', at) - at);
  }
  // The pane line that holds text now, or "".
  std::string line_with(const std::string& text) {
    std::string s = screen();
    std::size_t at = s.find(text);
    if (at == std::string::npos) return "";
    std::size_t b = s.rfind('\n', at);
    std::size_t e = s.find('\n', at);
    return s.substr(b == std::string::npos ? 0 : b + 1, e == std::string::npos ? std::string::npos : e - b - 1);
  }

 private:
  static inline int counter_ = 0;
  std::string socket_;
  bool ok_ = false;
  std::string last_;
};
#endif

}  // namespace kx::testutil
