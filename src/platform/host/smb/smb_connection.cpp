// Connections: the library context with its credentials, the bounded
// check that a server answers, connecting a disk share as a drive and a
// printer share as a printer, and print jobs.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/host/smb/smb_drive_parts.h"

namespace kx::platform::host::smb {

using dos::Error;
using dos::ErrorClass;

void wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

namespace {

// Waits at most the connect timeout for a TCP connection to the server, so
// that a name that does not resolve or a server that does not answer is
// reported quickly; libsmbclient's own connect waits much longer.
bool server_answers(const ShareName& sh) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
  auto left_ms = [&] {
    auto d = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(0, d.count()));
  };
  struct gaicb req;
  std::memset(&req, 0, sizeof req);
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_socktype = SOCK_STREAM;
  req.ar_name = sh.server.c_str();
  req.ar_request = &hints;
  struct gaicb* list[1] = {&req};
  if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) return false;
  for (;;) {
    int left = left_ms();
    struct timespec ts{left / 1000, static_cast<long>(left % 1000) * 1'000'000};
    int r = gai_suspend(list, 1, &ts);
    if (r == EAI_INTR) continue;
    if (r != 0 && r != EAI_ALLDONE) {
      gai_cancel(&req);
      // A lookup that cannot be cancelled still owns req: wait it out.
      while (gai_error(&req) == EAI_INPROGRESS) gai_suspend(list, 1, nullptr);
      if (req.ar_result) freeaddrinfo(req.ar_result);
      return false;
    }
    break;
  }
  if (gai_error(&req) != 0 || !req.ar_result) return false;
  std::vector<uint16_t> ports;
  if (sh.port) {
    ports.push_back(sh.port);
  } else {
    ports = {445, 139};
  }
  bool ok = false;
  for (uint16_t port : ports) {
    for (struct addrinfo* a = req.ar_result; a && !ok; a = a->ai_next) {
      if (a->ai_family == AF_INET) {
        reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_port = htons(port);
      } else if (a->ai_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_port = htons(port);
      } else {
        continue;
      }
      int fd = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) continue;
      int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
      if (r == 0) {
        ok = true;
      } else if (errno == EINPROGRESS) {
        struct pollfd p{fd, POLLOUT, 0};
        int left = left_ms();
        if (left > 0 && poll(&p, 1, left) == 1) {
          int err = 0;
          socklen_t len = sizeof err;
          ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
      }
      ::close(fd);
    }
    if (ok || left_ms() == 0) break;
  }
  freeaddrinfo(req.ar_result);
  return ok;
}

// libsmbclient's user data getter, for the authentication callback, which
// is given only the library's context. One libsmbclient is loaded in a
// process, so every context's callback reaches it through this.
std::atomic<decltype(&::smbc_getOptionUserData)> user_data_of{nullptr};

}  // namespace

void SmbContext::auth(SMBCCTX* c, const char*, const char*, char* wg, int wglen, char* un, int unlen, char* pw,
                      int pwlen) {
  auto* self = static_cast<SmbContext*>(user_data_of.load()(c));
  auto put = [](char* dst, int len, const std::string& v) {
    if (len <= 0) return;
    std::size_t n = std::min(v.size(), static_cast<std::size_t>(len - 1));
    std::memcpy(dst, v.data(), n);
    dst[n] = 0;
  };
  put(un, unlen, self->cred.user);
  put(pw, pwlen, self->cred.password);
  if (!self->cred.workgroup.empty()) put(wg, wglen, self->cred.workgroup);
}

Status make_context(const ShareName& share, SmbContext& ctx, const char* library) {
  ctx.lib = open_smb_library(library);
  if (!ctx.lib) return Status::fail(Error::invalid_function);  // 01h: no network support
  user_data_of.store(ctx.lib->smbc_getOptionUserData);
  SMBCCTX* c = ctx.lib->smbc_new_context();
  if (!c) return Status::fail(Error::invalid_function);  // 01h: no network
  ctx.lib->smbc_setOptionUserData(c, &ctx);
  ctx.lib->smbc_setFunctionAuthDataWithContext(c, &SmbContext::auth);
  ctx.lib->smbc_setDebug(c, 0);
  // The connect limit is kept by server_answers before the library connects.
  ctx.lib->smbc_setTimeout(c, kRequestTimeoutMs);
  // A user and password are given for every connection: never fall back to
  // an anonymous or guest session when they are refused.
  ctx.lib->smbc_setOptionNoAutoAnonymousLogin(c, 1);
  ctx.lib->smbc_setOptionUseKerberos(c, 0);
  ctx.lib->smbc_setOptionFallbackAfterKerberos(c, 1);
  ctx.lib->smbc_setOptionUseCCache(c, 0);
  ctx.lib->smbc_setOptionOneSharePerServer(c, 0);
  if (share.port) ctx.lib->smbc_setPort(c, share.port);
  if (!ctx.lib->smbc_init_context(c)) {
    ctx.lib->smbc_free_context(c, 1);
    return Status::fail(Error::invalid_function);
  }
  ctx.ctx = c;
  return Status{};
}

Status open_context(const ShareName& share, SmbContext& ctx, const char* library) {
  if (Status s = make_context(share, ctx, library); !s.ok()) return s;
  if (!server_answers(share)) return Status::fail(Error::network_path_not_found);  // 35h
  return Status{};
}

unsigned share_type(SmbContext& ctx, const ShareName& share) {
  SMBCCTX* c = ctx.ctx;
  SMBCFILE* dh = ctx.lib->smbc_getFunctionOpendir(c)(c, share_url(share, false).c_str());
  if (!dh) return 0;
  unsigned type = 0;
  while (struct smbc_dirent* e = ctx.lib->smbc_getFunctionReaddir(c)(c, dh)) {
    if (strcasecmp(e->name, share.share.c_str()) == 0) type = e->smbc_type;
  }
  ctx.lib->smbc_getFunctionClosedir(c)(c, dh);
  return type;
}

SmbDrive::SmbDrive(ShareName share, Credentials cred, std::shared_ptr<fs::HostSession> session)
    : share_(std::move(share)), ctx_(std::make_unique<SmbContext>()), session_(std::move(session)) {
  if (!session_) session_ = std::make_shared<fs::HostSession>();
  ctx_->cred = std::move(cred);
  wipe(cred.password);
  if (ctx_->cred.user.empty()) ctx_->cred.user = default_user();
}

SmbDrive::~SmbDrive() {
  // Settings still with the helpers are made before the connection goes;
  // a failure among them has no batch left to be reported in.
  if (ctx_ && ctx_->ctx) settle();
  stampers_.clear();
  if (ctx_ && ctx_->ctx) {
    for (auto& [id, f] : files_) {
      if (f->fh) ctx_->lib->smbc_getFunctionClose(ctx_->ctx)(ctx_->ctx, f->fh);
    }
  }
}

Result<std::unique_ptr<SmbDrive>> SmbDrive::connect(const ShareName& share, Credentials cred,
                                                    std::shared_ptr<fs::HostSession> session, const char* library) {
  Result<std::unique_ptr<SmbDrive>> out;
  bool with_password = !cred.password.empty();
  std::unique_ptr<SmbDrive> d(new SmbDrive(share, std::move(cred), std::move(session)));
  d->library_ = library;
  if (Status s = open_context(share, *d->ctx_, library); !s.ok()) {
    out.status = s;
    return out;
  }
  SMBCCTX* c = d->ctx_->ctx;
  errno = 0;
  SMBCFILE* dh = d->ctx_->lib->smbc_getFunctionOpendir(c)(c, d->url({}).c_str());
  if (!dh) {
    int e = errno;
    out.status = refused(e, with_password);
    // A printer share does not open as a directory.
    if (out.status.error == Error::network_name_not_found && share_type(*d->ctx_, share) == SMBC_PRINTER_SHARE) {
      out.status = Status::fail(Error::bad_device_type);
    }
    return out;
  }
  d->ctx_->lib->smbc_getFunctionClosedir(c)(c, dh);
  out.value = std::move(d);
  return out;
}

SmbPrinter::~SmbPrinter() = default;

Result<std::unique_ptr<SmbPrinter>> SmbPrinter::connect(const ShareName& share, Credentials cred,
                                                      const char* library) {
  Result<std::unique_ptr<SmbPrinter>> out;
  bool with_password = !cred.password.empty();
  std::unique_ptr<SmbPrinter> p(new SmbPrinter());
  p->share_ = share;
  p->ctx_ = std::make_unique<SmbContext>();
  p->ctx_->cred = std::move(cred);
  wipe(cred.password);
  if (p->ctx_->cred.user.empty()) p->ctx_->cred.user = default_user();
  if (Status s = open_context(share, *p->ctx_, library); !s.ok()) {
    out.status = s;
    return out;
  }
  errno = 0;
  unsigned type = share_type(*p->ctx_, share);
  if (type == SMBC_PRINTER_SHARE) {
    out.value = std::move(p);
  } else if (type != 0) {
    out.status = Status::fail(Error::bad_device_type);
  } else {
    out.status = refused(errno == 0 ? ENOENT : errno, with_password);
  }
  return out;
}

Status SmbPrinter::print(std::span<const uint8_t> job) {
  SMBCCTX* c = ctx_->ctx;
  errno = 0;
  SMBCFILE* j = ctx_->lib->smbc_getFunctionOpenPrintJob(c)(c, (share_url(share_, true) + "/KX").c_str());
  if (!j) return errno_status(errno == 0 ? EIO : errno, true);
  std::size_t done = 0;
  while (done < job.size()) {
    ssize_t n = ctx_->lib->smbc_getFunctionWrite(c)(c, j, job.data() + done, job.size() - done);
    if (n <= 0) {
      int e = errno;
      ctx_->lib->smbc_getFunctionClose(c)(c, j);
      return errno_status(e == 0 ? EIO : e, true);
    }
    done += static_cast<std::size_t>(n);
  }
  if (ctx_->lib->smbc_getFunctionClose(c)(c, j) != 0) return errno_status(errno, true);
  return Status{};
}

}  // namespace kx::platform::host::smb
