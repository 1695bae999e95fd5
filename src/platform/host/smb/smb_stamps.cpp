// Time stamps and attributes set by helpers in a batch of closes. The
// server stamps a written file again when it is closed, and libsmbclient
// sets a time only by path, reading the attributes first: six requests
// after the three of the copy itself. In a batch each close hands that
// setting to a helper with a connection of its own, which makes it while
// this process writes the next file; flush_batch waits for the last ones.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/smb/smb_drive_parts.h"

namespace kx::platform::host::smb {

using dos::Error;

namespace {

// Two helpers keep up with the writes of small files; one alone leaves
// half of its settings' time showing.
constexpr std::size_t kStampers = 2;
// Settings sent and not yet answered, at most: what a failure of the
// server leaves to be made again here stays bounded.
constexpr std::size_t kStampsInFlight = 32;
// A request is one packet: URL, name and value.
constexpr std::size_t kLongestRequest = 60000;

// The helper's life: its own session (no signal of the terminal reaches
// it), nothing of this process's files but its socket, and an end with
// this process at the latest. Each request is answered with its errno;
// after a lost connection, the requests already waiting get the same
// answer at once instead of each waiting for the server's timeout.
[[noreturn]] void stamper_main(int fd, pid_t parent, const ShareName& share, const Credentials& cred,
                               const char* library) {
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // A server that closed the connection must not end the helper at its
  // next write (libsmbclient blocks this signal once, in the first process).
  ::signal(SIGPIPE, SIG_IGN);
  ::setsid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(0);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) ::_exit(1);
  for (int std_fd = 0; std_fd < 3; ++std_fd) ::dup2(null, std_fd);
  if (fd > 3) ::close_range(3, static_cast<unsigned>(fd) - 1, 0);
  ::close_range(static_cast<unsigned>(fd) + 1, ~0U, 0);

  SmbContext ctx;
  ctx.cred = cred;
  if (!make_context(share, ctx, library).ok()) ::_exit(1);
  static char request[kLongestRequest + 1];
  for (;;) {
    const ssize_t n = ::recv(fd, request, kLongestRequest, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(0);
    // URL, name and value, each ended by a zero byte (the last by the one
    // put after the packet).
    request[n] = 0;
    const char* end = request + n;
    const char* url = request;
    auto after_zero = [end](const char* from) -> const char* {
      const void* z = from ? std::memchr(from, 0, static_cast<std::size_t>(end - from)) : nullptr;
      return z ? static_cast<const char*>(z) + 1 : nullptr;
    };
    const char* name = after_zero(url);
    const char* value = after_zero(name);
    int e = EINVAL;
    if (value) {
      errno = 0;
      auto setxattr = ctx.lib->smbc_getFunctionSetxattr(ctx.ctx);
      const bool done = setxattr(ctx.ctx, url, name, value, std::strlen(value), 0) == 0;
      e = done ? 0 : (errno != 0 ? errno : EIO);
    }
    if (::send(fd, &e, sizeof e, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof e)) ::_exit(0);
    if (connection_errno(e)) {
      // Fail what is already waiting, then try again with the next request
      // that comes (the server may be back by then).
      for (;;) {
        const ssize_t m = ::recv(fd, request, kLongestRequest, MSG_DONTWAIT);
        if (m < 0 && errno == EINTR) continue;
        if (m <= 0) break;
        if (::send(fd, &e, sizeof e, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof e)) ::_exit(0);
      }
    }
  }
}

}  // namespace

std::unique_ptr<Stamper> Stamper::start(const ShareName& share, const Credentials& cred, const char* library) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return nullptr;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(sv[0]);
    ::close(sv[1]);
    return nullptr;
  }
  if (pid == 0) {
    ::close(sv[0]);
    stamper_main(sv[1], parent, share, cred, library);
  }
  ::close(sv[1]);
  return std::unique_ptr<Stamper>(new Stamper(pid, sv[0]));
}

Stamper::~Stamper() {
  ::close(fd_);
  // Whatever it still does is no longer asked for.
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool Stamper::send(const std::string& url, const DosModeSetting& setting) {
  std::string request = url;
  request.push_back('\0');
  request += setting.name;
  request.push_back('\0');
  request += setting.value;
  if (request.size() > kLongestRequest) return false;
  for (;;) {
    const ssize_t n = ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(request.size());
  }
}

int Stamper::receive() {
  int e = 0;
  for (;;) {
    const ssize_t n = ::recv(fd_, &e, sizeof e, 0);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(sizeof e) ? e : -1;
  }
}

void SmbDrive::begin_batch() { batching_ = true; }

std::vector<FileId> SmbDrive::flush_batch() {
  settle();
  batching_ = false;
  std::vector<FileId> failed = std::move(batch_failed_);
  batch_failed_.clear();
  return failed;
}

bool SmbDrive::defer_stamp(FileId id, const std::vector<std::string>& host_path, uint8_t attrs,
                           std::optional<int64_t> mtime) {
  if (!batching_) return false;
  if (!stampers_started_) {
    stampers_started_ = true;
    for (std::size_t i = 0; i < kStampers; ++i) {
      if (auto s = Stamper::start(share_, ctx_->cred, library_)) stampers_.push_back(std::move(s));
    }
  }
  if (stampers_.empty()) return false;
  while (stamps_.size() >= kStampsInFlight) finish_oldest_stamp();
  // A setting for the same path still pending must be made first: two
  // helpers do not keep each other's order.
  settle(host_path);
  const std::string u = url(host_path);
  const DosModeSetting m = dos_mode_setting(attrs, mtime);
  for (std::size_t tries = 0; tries < stampers_.size(); ++tries) {
    const std::size_t k = next_stamper_++ % stampers_.size();
    if (!stampers_[k] || !stampers_[k]->send(u, m)) continue;
    stamps_.push_back(Stamp{id, host_path, attrs, mtime, k});
    return true;
  }
  return false;
}

void SmbDrive::finish_oldest_stamp() {
  Stamp s = std::move(stamps_.front());
  stamps_.pop_front();
  const int e = stampers_[s.stamper] ? stampers_[s.stamper]->receive() : -1;
  if (e == 0) return;
  // The helper's connection failed or the helper is gone: made again on
  // this connection, which may still reach the server. A helper that fails
  // otherwise (its session refused) is not asked again.
  if (e < 0 || !connection_errno(e)) stampers_[s.stamper].reset();
  Status st = Status::fail(Error::write_fault);
  if (!stamps_blocked_) {
    st = set_dos_mode(s.host_path, s.attrs, s.mtime);
    if (st.critical >= 0) stamps_blocked_ = true;
  }
  if (st.ok()) return;
  batch_failed_.push_back(s.id);
  forget(std::vector<std::string>(s.host_path.begin(), s.host_path.end() - 1), false);
}

void SmbDrive::settle() {
  while (!stamps_.empty()) finish_oldest_stamp();
  stamps_blocked_ = false;
}

void SmbDrive::settle(const std::vector<std::string>& host_path) {
  for (const Stamp& s : stamps_) {
    if (s.host_path == host_path) {
      settle();
      return;
    }
  }
}

}  // namespace kx::platform::host::smb
