// Starting the processes of a pipeline with their redirections, and
// waiting for them as system(3) does.
#include <poll.h>

#include "platform/host/shell/shell_parts.h"

extern char** environ;

namespace kx::platform::host::shell {

namespace {

// Signal dispositions of the interpreter while it waits, as system(3) has
// them: the terminal's interrupt and quit keys are for the child.
class WaitSignals {
 public:
  WaitSignals() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGINT, &ign, &old_int_);
    sigaction(SIGQUIT, &ign, &old_quit_);
  }
  ~WaitSignals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGQUIT, &old_quit_, nullptr);
  }
  WaitSignals(const WaitSignals&) = delete;
  WaitSignals& operator=(const WaitSignals&) = delete;

 private:
  struct sigaction old_int_ {}, old_quit_ {};
};

// The environment of a child: the program's own, without the launcher's
// exchange file (a kx started inside the child must not take it over).
std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "KX_EXCHANGE=", 12) == 0) continue;
    env.emplace_back(*e);
  }
  return env;
}

// Reads what the children send to the interpreter until their last write
// end is gone: what a child writes for the user to read goes to standard
// output, control characters made visible; what it writes for the printer
// into the job. Both are read as they come, so that neither child blocks
// on a full pipe while the other is waited for.
void drain(int shown_from, PrintCapture* print) {
  VisibleText visible;
  auto put = [](const std::string& s) {
    for (std::size_t done = 0; done < s.size();) {
      const ssize_t n = ::write(STDOUT_FILENO, s.data() + done, s.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  };
  bool shown_open = shown_from >= 0;
  bool print_open = print != nullptr && print->from >= 0;
  std::vector<char> buf(64 * 1024);
  // One read from fd; false at its end.
  auto read_some = [&](int fd, std::string_view& got) {
    for (;;) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got = std::string_view(buf.data(), static_cast<std::size_t>(n));
      return true;
    }
  };
  while (shown_open || print_open) {
    pollfd p[2]{};
    nfds_t count = 0;
    if (shown_open) p[count++] = {shown_from, POLLIN, 0};
    if (print_open) p[count++] = {print->from, POLLIN, 0};
    if (::poll(p, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (p[i].revents == 0) continue;
      std::string_view got;
      if (p[i].fd == shown_from) {
        if (read_some(shown_from, got)) put(visible.feed(got));
        else shown_open = false;
      } else if (!read_some(print->from, got)) {
        print_open = false;
      } else if (!print->overflow && print->job.size() + got.size() <= kMaxPrintJob) {
        print->job.append(got);
      } else {
        print->overflow = true;
        std::string().swap(print->job);
      }
    }
  }
  if (shown_from >= 0) put(visible.finish());
}

}  // namespace

bool spawn_and_wait(std::vector<Spawn>& procs, const std::string& dir, std::vector<int>& close_in_child,
                    int shown_from, PrintCapture* print, ChildEnd* end) {
  struct timespec started {};
  clock_gettime(CLOCK_MONOTONIC, &started);
  const std::vector<std::string> env_strings = child_environment();
  std::vector<char*> envp;
  for (const auto& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  WaitSignals quiet;
  std::vector<pid_t> pids;
  bool ok = true;
  for (Spawn& p : procs) {
    std::vector<char*> argv;
    for (auto& a : p.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A script without a "#!" line runs under /bin/sh, as execvp does it.
    static char sh_path[] = "/bin/sh";
    std::vector<char*> sh_argv{sh_path};
    sh_argv.insert(sh_argv.end(), argv.begin(), argv.end());
    const pid_t pid = ::fork();
    if (pid < 0) {
      ok = false;
      break;
    }
    if (pid == 0) {
      if (p.in >= 0) ::dup2(p.in, 0);
      if (p.out >= 0) ::dup2(p.out, 1);
      for (int fd : close_in_child) ::close(fd);
      for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGCHLD, SIGWINCH, SIGTERM, SIGHUP}) {
        ::signal(sig, SIG_DFL);
      }
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      if (errno == ENOEXEC) ::execve(sh_path, sh_argv.data(), envp.data());
      ::_exit(127);
    }
    pids.push_back(pid);
  }
  for (int fd : close_in_child) ::close(fd);
  close_in_child.clear();
  if (print != nullptr && print->from < 0) print = nullptr;
  if (!pids.empty()) drain(shown_from, print);
  if (shown_from >= 0) ::close(shown_from);
  if (print != nullptr) {
    ::close(print->from);
    print->from = -1;
  }
  // A child stopped by the terminal's suspend key would wait for a shell
  // that does no job control here, and kx with it: it is continued.
  int last_status = 0;
  for (pid_t pid : pids) {
    for (;;) {
      int status = 0;
      const pid_t got = ::waitpid(pid, &status, WUNTRACED);
      if (got < 0 && errno == EINTR) continue;
      if (got == pid && WIFSTOPPED(status)) {
        ::kill(pid, SIGCONT);
        continue;
      }
      if (got == pid) last_status = status;
      break;
    }
  }
  if (end != nullptr) {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t ms = (int64_t{now.tv_sec} - started.tv_sec) * 1000 + (now.tv_nsec - started.tv_nsec) / 1'000'000;
    end->elapsed_ms = static_cast<uint64_t>(std::max<int64_t>(ms, 0));
    end->failed = ok && !pids.empty() &&
                  (WIFSIGNALED(last_status) || (WIFEXITED(last_status) && WEXITSTATUS(last_status) != 0));
  }
  return ok;
}

}  // namespace kx::platform::host::shell
