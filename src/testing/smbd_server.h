// A real Samba server for tests: smbd on 127.0.0.1 on a free port, with its
// own configuration, state, lock, cache and private directories and its own
// password database in a temporary directory; the test user is the user
// running the tests (smbd needs root, as in CI), with a password made up for
// the run. Disk shares are directories below the temporary directory; a
// printer share, when asked for, hands each job to a script that keeps it as
// a file. The server runs in its own process group, which stop() ends by its
// id, together with the helpers smbd starts outside it (found by the
// server's configuration file on their command lines); every wait is
// bounded.
// Header only.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kx::testutil {

class SmbdServer {
 public:
  static constexpr const char* kSmbd = "/usr/sbin/smbd";
  static constexpr const char* kSmbpasswd = "/usr/bin/smbpasswd";

  struct Options {
    std::vector<std::string> shares{"data"};
    bool printer = false;  // a printer share "lp"
    // Each disk share also as "<share>-ro": the same directory, read-only.
    bool read_only_twins = false;
  };

  SmbdServer() : SmbdServer(Options{}) {}
  explicit SmbdServer(Options opt) : opt_(std::move(opt)) {
    if (geteuid() != 0) {
      reason_ = "smbd needs root";
      return;
    }
    if (access(kSmbd, X_OK) != 0 || access(kSmbpasswd, X_OK) != 0) {
      reason_ = "samba is not installed (scripts/setup.sh installs it)";
      return;
    }
    char tmpl[] = "/tmp/kx-smbd-XXXXXX";
    if (!mkdtemp(tmpl)) {
      reason_ = "no temporary directory";
      return;
    }
    dir_ = tmpl;
    for (const char* d : {"state", "lock", "cache", "private", "pid", "ncalrpc", "log", "spool", "printed"}) {
      std::filesystem::create_directories(dir_ / d);
    }
    for (const std::string& s : opt_.shares) std::filesystem::create_directories(dir_ / "shares" / s);
    if (struct passwd* pw = getpwuid(geteuid())) user_ = pw->pw_name;
    password_ = random_password();
    port_ = free_port();
    write_config();
    if (!add_user()) {
      reason_ = "smbpasswd failed";
      return;
    }
    if (!start()) reason_ = "smbd did not start: " + log_tail();
  }

  ~SmbdServer() {
    stop();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  SmbdServer(const SmbdServer&) = delete;
  SmbdServer& operator=(const SmbdServer&) = delete;

  bool ok() const { return reason_.empty(); }
  const std::string& reason() const { return reason_; }
  uint16_t port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  std::filesystem::path share_path(const std::string& share) const { return dir_ / "shares" / share; }
  // Where the printer share's script puts each job.
  std::filesystem::path printed_dir() const { return dir_ / "printed"; }
  const std::filesystem::path& dir() const { return dir_; }
  // "\\127.0.0.1:PORT\SHARE" as a user types it.
  std::string unc(const std::string& share) const {
    return "\\\\127.0.0.1:" + std::to_string(port_) + "\\" + share;
  }
  bool running() const { return pid_ > 0; }

  // Starts smbd (again, on the same port) and waits until it accepts
  // connections, at most 15 s.
  bool start() {
    if (pid_ > 0) return true;
    std::string conf = (dir_ / "smb.conf").string();
    std::string log = (dir_ / "log" / "smbd.out").string();
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      setpgid(0, 0);
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      int null = ::open("/dev/null", O_RDONLY);
      if (null >= 0) dup2(null, 0);
      execl(kSmbd, "smbd", "--foreground", "--no-process-group", "-s", conf.c_str(), "--debug-stdout", "-d", "1",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(pid, pid);
    pid_ = pid;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (accepts()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
    return false;
  }

  // Ends the server and its connection processes (its process group), at
  // most 5 s after SIGTERM before SIGKILL.
  void stop() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int st = 0;
    bool gone = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        gone = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!gone) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, &st, 0);
    }
    // Connection processes of the group outlive the parent: the server is
    // stopped once none of them can answer a request any more.
    kill(-pid_, SIGKILL);
    for (pid_t helper : helpers()) kill(helper, SIGKILL);
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((group_alive(pid_) || !helpers().empty()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
    while (accepts()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // The running processes (zombies do not count) started with this
  // server's configuration file: samba-dcerpcd and its workers, which smbd
  // starts on demand (for the list of shares) in sessions of their own.
  std::vector<pid_t> helpers() const {
    const std::string mark = "--configfile=" + (dir_ / "smb.conf").string();
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = e.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      // Read with read(2): a process that ends meanwhile makes it fail
      // (ESRCH), where a stream buffer would throw.
      std::string args;
      const int fd = ::open((e.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) args.append(buf, static_cast<std::size_t>(n));
      ::close(fd);
      bool ours = false;
      for (std::size_t at = 0; at < args.size() && !ours;) {
        const std::size_t end = std::min(args.find('\0', at), args.size());
        ours = args.compare(at, end - at, mark) == 0;
        at = end + 1;
      }
      if (!ours) continue;
      std::ifstream st(e.path() / "stat");
      std::string line;
      std::getline(st, line);
      const std::size_t close = line.rfind(')');
      if (close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X')) {
        continue;
      }
      out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
  }

  std::string log_tail() const {
    std::ifstream f(dir_ / "log" / "smbd.out");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
  }

 private:
  static std::string random_password() {
    std::random_device rd;
    std::string p = "Kx-";
    static constexpr char kChars[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    for (int i = 0; i < 16; ++i) p.push_back(kChars[rd() % (sizeof kChars - 1)]);
    return p;
  }

  static uint16_t free_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return port;
  }

  // Whether a process of the group still runs (zombies do not count).
  static bool group_alive(pid_t pgid) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = e.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream f(e.path() / "stat");
      std::string line;
      std::getline(f, line);
      // pid (comm) state ppid pgrp ...; comm may hold spaces and brackets.
      std::size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      long ppid = 0, pgrp = 0;
      if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
      if (pgrp == pgid && state != 'Z' && state != 'X') return true;
    }
    return false;
  }

  bool accepts() const {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }

  void write_config() {
    std::ofstream c(dir_ / "smb.conf");
    auto d = [&](const char* sub) { return (dir_ / sub).string(); };
    c << "[global]\n"
      << "  netbios name = KXTEST\n  workgroup = WORKGROUP\n"
      << "  interfaces = 127.0.0.1\n  bind interfaces only = yes\n"
      << "  smb ports = " << port_ << "\n  disable netbios = yes\n"
      << "  server role = standalone server\n"
      << "  passdb backend = tdbsam:" << d("private") << "/passdb.tdb\n"
      << "  private dir = " << d("private") << "\n  state directory = " << d("state") << "\n"
      << "  lock directory = " << d("lock") << "\n  cache directory = " << d("cache") << "\n"
      << "  pid directory = " << d("pid") << "\n  ncalrpc dir = " << d("ncalrpc") << "\n"
      << "  log file = " << d("log") << "/log.%m\n  max log size = 100\n"
      << "  map to guest = never\n  restrict anonymous = 2\n"
      << "  server min protocol = SMB2_02\n"
      << "  load printers = no\n  printcap name = /dev/null\n  disable spoolss = yes\n"
      << "  store dos attributes = yes\n  ea support = yes\n";
    for (const std::string& s : opt_.shares) {
      c << "[" << s << "]\n  path = " << share_path(s).string() << "\n  read only = no\n";
      if (opt_.read_only_twins) c << "[" << s << "-ro]\n  path = " << share_path(s).string() << "\n  read only = yes\n";
    }
    if (opt_.printer) {
      std::string script = (dir_ / "print.sh").string();
      {
        std::ofstream p(script);
        p << "#!/bin/sh\nmv \"$1\" " << printed_dir().string() << "/job-$(date +%s%N)\n";
      }
      std::filesystem::permissions(script, std::filesystem::perms::owner_all);
      c << "[lp]\n  path = " << d("spool") << "\n  printable = yes\n  printing = bsd\n"
        << "  print command = " << script << " %s\n  lpq command = /bin/true\n  lprm command = /bin/true\n";
    }
  }

  bool add_user() {
    std::string conf = (dir_ / "smb.conf").string();
    int in[2];
    if (pipe(in) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      dup2(in[0], 0);
      ::close(in[1]);
      int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
      }
      execl(kSmbpasswd, "smbpasswd", "-c", conf.c_str(), "-s", "-a", user_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(in[0]);
    std::string twice = password_ + "\n" + password_ + "\n";
    bool wrote = ::write(in[1], twice.data(), twice.size()) == static_cast<ssize_t>(twice.size());
    ::close(in[1]);
    int st = 0;
    waitpid(pid, &st, 0);
    return wrote && WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }

  Options opt_;
  std::filesystem::path dir_;
  std::string reason_;
  std::string user_ = "root";
  std::string password_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace kx::testutil
