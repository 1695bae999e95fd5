#include "platform/host/smb/smb_drive.h"

#include "platform/host/fs/host_errors.h"
#include "platform/sharing.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <libsmbclient.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

namespace kx::platform::host::smb {

using dos::Error;
using dos::ErrorClass;

namespace {

constexpr uint8_t kDosBits = dos::attr::read_only | dos::attr::hidden | dos::attr::system | dos::attr::archive;
constexpr std::size_t kMaxNetworkName = 127;  // 5F03h: 128 bytes with the NUL
// A name not in a directory's table is looked for on the server again (a
// file another client made); for a name about to be made only when the
// table is older than this, so that a run of creates does not list the
// directory once for every file.
constexpr std::chrono::milliseconds kNamesFresh{1000};

// A failure with the extended error class the host drives give it.
using fs::fail;

bool connection_errno(int e) {
  switch (e) {
    case ETIMEDOUT:
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ENOTCONN:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
      return true;
    default:
      return false;
  }
}

void wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

// Percent-encodes one host name for a libsmbclient URL, so that no byte of
// it is read as a separator, a port or an escape.
std::string encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<uint8_t>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// A name the server listed that can be used as a path component: the
// share's separators and the dot names would lead elsewhere in the share.
bool usable_name(std::string_view s) {
  return fs::sane_component(s) && s.find('\\') == std::string_view::npos;
}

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

}  // namespace

// ---------------------------------------------------------------- names

Result<ShareName> parse_share(fs::Cp932& cp, std::string_view typed) {
  Result<ShareName> out;
  if (typed.size() > kMaxNetworkName) {
    out.status = Status::fail(Error::insufficient_memory);  // 08h: the string does not fit
    return out;
  }
  std::optional<std::string> utf8 = cp.to_utf8(typed);
  if (!utf8) {
    out.status = Status::fail(Error::insufficient_memory);
    return out;
  }
  auto bad = [&] {
    out.status = Status::fail(Error::path_not_found);  // 03h
    return out;
  };
  std::string_view t = *utf8;
  if (t.size() < 5 || t[0] != '\\' || t[1] != '\\') return bad();
  t.remove_prefix(2);
  std::size_t sep = t.find('\\');
  if (sep == std::string_view::npos || sep == 0) return bad();
  std::string_view server = t.substr(0, sep);
  std::string_view share = t.substr(sep + 1);
  if (!share.empty() && share.back() == '\\') share.remove_suffix(1);
  if (share.empty() || share.find('\\') != std::string_view::npos || share == "." || share == "..") return bad();
  for (char c : share) {
    if (static_cast<uint8_t>(c) < 0x20 || c == '/' || c == ':') return bad();
  }
  std::size_t colon = server.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view digits = server.substr(colon + 1);
    unsigned port = 0;
    if (digits.empty() || digits.size() > 5) return bad();
    for (char c : digits) {
      if (c < '0' || c > '9') return bad();
      port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port == 0 || port > 65535) return bad();
    out.value.port = static_cast<uint16_t>(port);
    server = server.substr(0, colon);
  }
  if (server.empty()) return bad();
  for (char c : server) {
    auto b = static_cast<uint8_t>(c);
    // Host names and addresses only: nothing that a URL would read otherwise.
    if (b <= 0x20 || c == '/' || c == '@' || c == '%' || c == '?' || c == '#' || c == ':' || c == '[' || c == ']') {
      return bad();
    }
  }
  out.value.server = std::string(server);
  out.value.share = std::string(share);
  return out;
}

std::string default_user() {
  if (const char* u = std::getenv("KX_SMB_USER"); u && *u) return u;
  if (struct passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return pw->pw_name;
  if (const char* u = std::getenv("USER"); u && *u) return u;
  return "guest";
}

Status errno_status(int e, bool change) {
  if (connection_errno(e)) return Status::crit(2, change, Error::not_ready);
  switch (e) {
    case EINVAL:
      return fail(Error::path_not_found);
    case EROFS:
      // A share the server offers read-only: access denied, as a
      // redirector reports it (the drive's own :ro is write protection).
      return fail(Error::access_denied);
    case ENOTEMPTY:
    case EEXIST:
    case EISDIR:
    case EBUSY:
      return fail(Error::access_denied);
    default:
      return fs::errno_status(e, change);
  }
}

// ---------------------------------------------------------------- context

struct SmbContext {
  SMBCCTX* ctx = nullptr;
  Credentials cred;

  ~SmbContext() {
    if (ctx) smbc_free_context(ctx, 1);
    wipe(cred.password);
  }

  static void auth(SMBCCTX* c, const char*, const char*, char* wg, int wglen, char* un, int unlen, char* pw,
                   int pwlen) {
    auto* self = static_cast<SmbContext*>(smbc_getOptionUserData(c));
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
};

struct SmbDrive::OpenFile {
  SMBCFILE* fh = nullptr;
  uint8_t mode = 0;       // the DOS open mode
  std::vector<std::string> host_path;
  int flags = 0;          // open flags for a reopen (never O_CREAT or O_TRUNC)
  uint64_t pos = 0;       // the DOS file position
  bool wrote = false;
  std::optional<int64_t> mtime;  // set by set_time, applied at close
  // The DOS attributes the file is to have after the close (a new file's
  // archive bit and the bits it was created with; setting the time through
  // libsmbclient clears them, so they are set again after it).
  std::optional<uint8_t> attrs;
  std::optional<uint8_t> known_attrs;  // of an existing file when it was opened
};

// The names of one directory as the server listed them.
struct SmbDrive::Dir {
  fs::DirNames names;
  struct Info {
    uint16_t attrs = 0;
    uint64_t size = 0;
    int64_t mtime = 0;
  };
  std::map<std::string, Info> info;  // by host name, from the listing
  int64_t self_mtime = 0;
  std::chrono::steady_clock::time_point read_at;  // when the server listed it
};

struct SmbDrive::Walk {
  std::vector<std::string> parent;  // host path of the last component's directory
  std::shared_ptr<Dir> parent_dir;
  std::string dos;   // last DOS component
  std::string host;  // its host name, when it exists
  bool exists = false;
  std::vector<std::string> path() const {
    std::vector<std::string> p = parent;
    p.push_back(host);
    return p;
  }
};

SmbDrive::SmbDrive(ShareName share, Credentials cred, std::shared_ptr<fs::HostSession> session)
    : share_(std::move(share)), ctx_(std::make_unique<SmbContext>()), session_(std::move(session)) {
  if (!session_) session_ = std::make_shared<fs::HostSession>();
  ctx_->cred = std::move(cred);
  wipe(cred.password);
  if (ctx_->cred.user.empty()) ctx_->cred.user = default_user();
}

SmbDrive::~SmbDrive() {
  if (ctx_ && ctx_->ctx) {
    for (auto& [id, f] : files_) {
      if (f->fh) smbc_getFunctionClose(ctx_->ctx)(ctx_->ctx, f->fh);
    }
  }
}

namespace {

std::string share_url(const ShareName& sh, bool with_share) {
  std::string u = "smb://" + sh.server;
  if (sh.port) u += ":" + std::to_string(sh.port);
  u += "/";
  if (with_share) u += encode(sh.share);
  return u;
}

// Sets up the context of a connection and checks that the server answers.
Status open_context(const ShareName& share, SmbContext& ctx) {
  SMBCCTX* c = smbc_new_context();
  if (!c) return Status::fail(Error::invalid_function);  // 01h: no network
  smbc_setOptionUserData(c, &ctx);
  smbc_setFunctionAuthDataWithContext(c, &SmbContext::auth);
  smbc_setDebug(c, 0);
  smbc_setTimeout(c, kConnectTimeoutMs);
  // A user and password are given for every connection: never fall back to
  // an anonymous or guest session when they are refused.
  smbc_setOptionNoAutoAnonymousLogin(c, 1);
  smbc_setOptionUseKerberos(c, 0);
  smbc_setOptionFallbackAfterKerberos(c, 1);
  smbc_setOptionUseCCache(c, 0);
  smbc_setOptionOneSharePerServer(c, 0);
  if (share.port) smbc_setPort(c, share.port);
  if (!smbc_init_context(c)) {
    smbc_free_context(c, 1);
    return Status::fail(Error::invalid_function);
  }
  ctx.ctx = c;
  if (!server_answers(share)) return Status::fail(Error::network_path_not_found);  // 35h
  return Status{};
}

// The error of a connection the server refused.
Status refused(int e, bool with_password) {
  if (e == EACCES || e == EPERM) return Status::fail(with_password ? Error::invalid_password : Error::access_denied);
  if (connection_errno(e) || e == EINVAL) return Status::fail(Error::network_path_not_found);
  return Status::fail(Error::network_name_not_found);
}

// The type of a share from the server's list of shares (SMBC_FILE_SHARE,
// SMBC_PRINTER_SHARE), 0 when it is not listed or the list cannot be read.
unsigned share_type(SmbContext& ctx, const ShareName& share) {
  SMBCCTX* c = ctx.ctx;
  SMBCFILE* dh = smbc_getFunctionOpendir(c)(c, share_url(share, false).c_str());
  if (!dh) return 0;
  unsigned type = 0;
  while (struct smbc_dirent* e = smbc_getFunctionReaddir(c)(c, dh)) {
    if (strcasecmp(e->name, share.share.c_str()) == 0) type = e->smbc_type;
  }
  smbc_getFunctionClosedir(c)(c, dh);
  return type;
}

}  // namespace

Result<std::unique_ptr<SmbDrive>> SmbDrive::connect(const ShareName& share, Credentials cred,
                                                    std::shared_ptr<fs::HostSession> session) {
  Result<std::unique_ptr<SmbDrive>> out;
  bool with_password = !cred.password.empty();
  std::unique_ptr<SmbDrive> d(new SmbDrive(share, std::move(cred), std::move(session)));
  if (Status s = open_context(share, *d->ctx_); !s.ok()) {
    out.status = s;
    return out;
  }
  SMBCCTX* c = d->ctx_->ctx;
  errno = 0;
  SMBCFILE* dh = smbc_getFunctionOpendir(c)(c, d->url({}).c_str());
  if (!dh) {
    int e = errno;
    out.status = refused(e, with_password);
    // A printer share does not open as a directory.
    if (out.status.error == Error::network_name_not_found && share_type(*d->ctx_, share) == SMBC_PRINTER_SHARE) {
      out.status = Status::fail(Error::bad_device_type);
    }
    return out;
  }
  smbc_getFunctionClosedir(c)(c, dh);
  out.value = std::move(d);
  return out;
}

SmbPrinter::~SmbPrinter() = default;

Result<std::unique_ptr<SmbPrinter>> SmbPrinter::connect(const ShareName& share, Credentials cred) {
  Result<std::unique_ptr<SmbPrinter>> out;
  bool with_password = !cred.password.empty();
  std::unique_ptr<SmbPrinter> p(new SmbPrinter());
  p->share_ = share;
  p->ctx_ = std::make_unique<SmbContext>();
  p->ctx_->cred = std::move(cred);
  wipe(cred.password);
  if (p->ctx_->cred.user.empty()) p->ctx_->cred.user = default_user();
  if (Status s = open_context(share, *p->ctx_); !s.ok()) {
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
  SMBCFILE* j = smbc_getFunctionOpenPrintJob(c)(c, (share_url(share_, true) + "/KX").c_str());
  if (!j) return errno_status(errno == 0 ? EIO : errno, true);
  std::size_t done = 0;
  while (done < job.size()) {
    ssize_t n = smbc_getFunctionWrite(c)(c, j, job.data() + done, job.size() - done);
    if (n <= 0) {
      int e = errno;
      smbc_getFunctionClose(c)(c, j);
      return errno_status(e == 0 ? EIO : e, true);
    }
    done += static_cast<std::size_t>(n);
  }
  if (smbc_getFunctionClose(c)(c, j) != 0) return errno_status(errno, true);
  return Status{};
}

std::string SmbDrive::url(const std::vector<std::string>& host_path) const {
  std::string u = "smb://" + share_.server;
  if (share_.port) u += ":" + std::to_string(share_.port);
  u += "/" + encode(share_.share);
  for (const std::string& p : host_path) u += "/" + encode(p);
  return u;
}

DriveKind SmbDrive::kind() const {
  DriveKind k;
  k.device_byte = 0;
  k.ioctl_attr = 0x1000;  // bit 12: remote
  k.media = 0xF8;
  return k;
}

Status SmbDrive::probe() {
  struct stat st;
  errno = 0;
  if (smbc_getFunctionStat(ctx_->ctx)(ctx_->ctx, url({}).c_str(), &st) != 0) {
    int e = errno;
    return connection_errno(e) || e == EINVAL || e == 0 ? Status::crit(2, false, Error::not_ready)
                                                        : errno_status(e, false);
  }
  return Status{};
}

Status SmbDrive::dir(const std::vector<std::string>& host_path, bool fresh, std::shared_ptr<Dir>& out) {
  std::string key;
  for (const std::string& p : host_path) key += "/" + p;
  if (!fresh) {
    auto it = dirs_.find(key);
    if (it != dirs_.end()) {
      out = it->second;
      return Status{};
    }
  }
  SMBCCTX* c = ctx_->ctx;
  errno = 0;
  SMBCFILE* dh = smbc_getFunctionOpendir(c)(c, url(host_path).c_str());
  if (!dh) {
    int e = errno;
    if (e == ENOENT || e == ENOTDIR) return fail(Error::path_not_found);
    return errno_status(e == 0 ? EIO : e, false);
  }
  auto d = std::make_shared<Dir>();
  std::vector<std::string> names;
  errno = 0;
  auto readdirplus = smbc_getFunctionReaddirPlus(c);
  while (const struct libsmb_file_info* fi = readdirplus(c, dh)) {
    if (!fi->name) continue;
    std::string n = fi->name;
    Dir::Info info{fi->attrs, fi->size, static_cast<int64_t>(fi->mtime_ts.tv_sec)};
    if (n == ".") {
      d->self_mtime = info.mtime;
      continue;
    }
    // ".." and names that hold a separator are never offered: no name from
    // the server may lead outside its directory.
    if (!usable_name(n)) continue;
    d->info[n] = info;
    names.push_back(std::move(n));
  }
  smbc_getFunctionClosedir(c)(c, dh);
  d->names = fs::DirNames::build(session_->cp932, std::move(names));
  d->read_at = std::chrono::steady_clock::now();
  for (const fs::NameEntry& n : d->names.entries()) {
    if (n.host != n.dos) session_->names.remember(n.dos, n.host);
  }
  dirs_[key] = d;
  out = std::move(d);
  return Status{};
}

void SmbDrive::forget(const std::vector<std::string>& host_path, bool with_subtree) {
  std::string key;
  for (const std::string& p : host_path) key += "/" + p;
  dirs_.erase(key);
  if (with_subtree) {
    std::string prefix = key + "/";
    for (auto it = dirs_.lower_bound(prefix); it != dirs_.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
      it = dirs_.erase(it);
    }
  }
}

void SmbDrive::note_entry(const std::vector<std::string>& parent, const std::string& host, uint16_t attrs,
                          uint64_t size, int64_t mtime) {
  const Dir::Info info{attrs, size, mtime};
  std::string key;
  for (const std::string& p : parent) key += "/" + p;
  auto it = dirs_.find(key);
  if (it == dirs_.end()) return;
  Dir& d = *it->second;
  if (d.names.find_host(host)) {
    d.info[host] = info;
    return;
  }
  // A new name joins the table only where that changes no other name's
  // alias; otherwise the table is read again when next needed.
  const std::string dos = d.names.name_for_new(session_->cp932, host);
  const auto direct = fs::direct_dos_name(session_->cp932, host);
  if (d.names.insert_free(host, dos, !direct || *direct != dos) == std::string::npos) {
    dirs_.erase(it);
    return;
  }
  if (host != dos) session_->names.remember(dos, host);
  d.info[host] = info;
}

Status SmbDrive::walk(const Components& path, Walk& w, bool making) {
  w = Walk{};
  std::vector<std::string> host_path;
  for (std::size_t i = 0; i < path.size(); ++i) {
    std::shared_ptr<Dir> d;
    if (Status s = dir(host_path, false, d); !s.ok()) return s;
    const fs::NameEntry* e = d->names.find_dos(path[i]);
    const bool last = i + 1 == path.size();
    if (!e && (!(last && making) || std::chrono::steady_clock::now() - d->read_at > kNamesFresh)) {
      // Another client may have made it since the names were read.
      if (Status s = dir(host_path, true, d); !s.ok()) return s;
      e = d->names.find_dos(path[i]);
    }
    if (e && e->host != e->dos) session_->names.remember(e->dos, e->host);
    if (i + 1 == path.size()) {
      w.parent = host_path;
      w.parent_dir = d;
      w.dos = path[i];
      w.exists = e != nullptr;
      if (e) w.host = e->host;
      return Status{};
    }
    if (!e) return fail(Error::path_not_found);
    auto info = d->info.find(e->host);
    if (info != d->info.end() && !(info->second.attrs & dos::attr::directory)) return fail(Error::path_not_found);
    host_path.push_back(e->host);
  }
  w.exists = true;
  return Status{};
}

dos::DirEntry SmbDrive::entry_of(const std::string& dos, uint16_t dos_attr, bool is_dir, uint64_t size,
                                 int64_t mtime) {
  dos::DirEntry e;
  e.name = dos;
  e.attr = static_cast<uint8_t>(dos_attr & kDosBits);
  if (is_dir) {
    e.attr |= dos::attr::directory;
  } else {
    e.size = size >= 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
  }
  fs::to_dos_time(mtime, e.time, e.date);
  return e;
}

// ---------------------------------------------------------------- listing

Result<std::vector<dos::DirEntry>> SmbDrive::list(const Components& dir_path) {
  Result<std::vector<dos::DirEntry>> out;
  std::vector<std::string> host_path;
  if (!dir_path.empty()) {
    Walk w;
    if (Status s = walk(dir_path, w); !s.ok()) {
      out.status = s.error == Error::file_not_found ? fail(Error::path_not_found) : s;
      return out;
    }
    if (!w.exists) {
      out.status = fail(Error::path_not_found);
      return out;
    }
    host_path = w.path();
  }
  std::shared_ptr<Dir> d;
  if (Status s = dir(host_path, true, d); !s.ok()) {
    out.status = s;
    return out;
  }
  auto& v = out.value;
  v.reserve(d->names.entries().size() + 2);
  if (!dir_path.empty()) {
    dos::DirEntry dot = entry_of(".", 0, true, 0, d->self_mtime);
    v.push_back(dot);
    dot.name = "..";
    v.push_back(dot);
  }
  for (const fs::NameEntry& n : d->names.entries()) {
    const Dir::Info& i = d->info[n.host];
    v.push_back(entry_of(n.dos, i.attrs, (i.attrs & dos::attr::directory) != 0, i.size, i.mtime));
  }
  return out;
}

Result<dos::DirEntry> SmbDrive::stat(const Components& path) {
  Result<dos::DirEntry> out;
  Walk w;
  if (Status s = walk(path, w); !s.ok()) {
    out.status = s;
    return out;
  }
  if (!path.empty() && !w.exists) {
    out.status = fail(Error::file_not_found);
    return out;
  }
  if (path.empty()) {
    struct stat st;
    Result<uint8_t> a = attributes_of({}, &st);
    if (!a.ok()) {
      out.status = a.status;
      return out;
    }
    out.value = entry_of("\\", dos::attr::directory, true, 0, st.st_mtime);
    return out;
  }
  return fresh_entry(w.path());
}

Result<dos::DirEntry> SmbDrive::fresh_entry(const std::vector<std::string>& host_path) {
  Result<dos::DirEntry> out;
  std::vector<std::string> parent(host_path.begin(), host_path.end() - 1);
  std::shared_ptr<Dir> d;
  if (Status s = dir(parent, true, d); !s.ok()) {
    out.status = s;
    return out;
  }
  const fs::NameEntry* n = d->names.find_host(host_path.back());
  auto info = d->info.find(host_path.back());
  if (!n || info == d->info.end()) {
    out.status = fail(Error::file_not_found);
    return out;
  }
  out.value = entry_of(n->dos, info->second.attrs, (info->second.attrs & dos::attr::directory) != 0,
                       info->second.size, info->second.mtime);
  return out;
}

Status SmbDrive::sharing_check(const std::vector<std::string>& host_path, uint8_t mode, uint8_t file_attr) const {
  for (const auto& [id, f] : files_) {
    if (f->host_path == host_path && sharing::conflicts(f->mode, mode, file_attr)) {
      return fail(Error::sharing_violation);
    }
  }
  return Status{};
}

bool SmbDrive::is_open(const std::vector<std::string>& host_path) const {
  return std::any_of(files_.begin(), files_.end(), [&](const auto& f) { return f.second->host_path == host_path; });
}

Status SmbDrive::change_allowed() const {
  return ctx_->cred.read_only ? Status::crit(0, true, Error::write_protect) : Status{};
}

Result<uint8_t> SmbDrive::attributes_of(const std::vector<std::string>& host_path, struct stat* st) {
  Result<uint8_t> out;
  errno = 0;
  if (smbc_getFunctionStat(ctx_->ctx)(ctx_->ctx, url(host_path).c_str(), st) != 0) {
    int e = errno;
    out.status = e == ENOENT ? fail(Error::file_not_found) : errno_status(e, false);
    return out;
  }
  // libsmbclient gives the DOS bits in the mode: no owner write bit is
  // read-only, the owner, group and other execute bits archive, system and
  // hidden. Directories have the owner execute bit whatever their bits.
  uint8_t a = 0;
  if (!(st->st_mode & S_IWUSR)) a |= dos::attr::read_only;
  if ((st->st_mode & S_IXUSR) && !S_ISDIR(st->st_mode)) a |= dos::attr::archive;
  if (st->st_mode & S_IXGRP) a |= dos::attr::system;
  if (st->st_mode & S_IXOTH) a |= dos::attr::hidden;
  if (S_ISDIR(st->st_mode)) a |= dos::attr::directory;
  out.value = a;
  return out;
}

// ---------------------------------------------------------------- files

SmbDrive::OpenFile* SmbDrive::file(FileId id) {
  auto it = files_.find(id);
  return it == files_.end() ? nullptr : it->second.get();
}

Result<FileId> SmbDrive::open(const Components& path, uint8_t mode) {
  Result<FileId> out;
  Walk w;
  if (path.empty()) {
    out.status = fail(Error::access_denied);
    return out;
  }
  if (Status s = walk(path, w); !s.ok()) {
    out.status = s;
    return out;
  }
  if (!w.exists) {
    out.status = fail(Error::file_not_found);
    return out;
  }
  auto info = w.parent_dir->info.find(w.host);
  if (info != w.parent_dir->info.end() && (info->second.attrs & dos::attr::directory)) {
    out.status = fail(Error::access_denied);
    return out;
  }
  if (!sharing::valid_mode(mode)) {
    out.status = fail(Error::invalid_access);
    return out;
  }
  const int flags = (mode & 7) == open_mode::read ? O_RDONLY : (mode & 7) == open_mode::write ? O_WRONLY : O_RDWR;
  const uint8_t file_attr = info != w.parent_dir->info.end() ? static_cast<uint8_t>(info->second.attrs) : 0;
  if (sharing::writes(mode)) {
    if (Status s = change_allowed(); !s.ok()) {
      out.status = s;
      return out;
    }
    if (file_attr & dos::attr::read_only) {
      out.status = fail(Error::access_denied);
      return out;
    }
  }
  if (Status s = sharing_check(w.path(), mode, file_attr); !s.ok()) {
    out.status = s;
    return out;
  }
  auto f = std::make_unique<OpenFile>();
  f->host_path = w.path();
  f->flags = flags;
  f->mode = mode;
  if (info != w.parent_dir->info.end()) f->known_attrs = static_cast<uint8_t>(info->second.attrs & kDosBits);
  errno = 0;
  f->fh = smbc_getFunctionOpen(ctx_->ctx)(ctx_->ctx, url(f->host_path).c_str(), flags, 0);
  if (!f->fh) {
    int e = errno;
    out.status = e == ENOENT ? fail(Error::file_not_found) : errno_status(e, false);
    return out;
  }
  out.value = next_id_++;
  files_[out.value] = std::move(f);
  return out;
}

Result<FileId> SmbDrive::create(const Components& path, uint8_t attributes) {
  Result<FileId> out;
  Walk w;
  if (path.empty()) {
    out.status = fail(Error::access_denied);
    return out;
  }
  if (Status s = walk(path, w, true); !s.ok()) {
    out.status = s.critical >= 0 ? Status::crit(s.critical, true, s.error) : s;
    return out;
  }
  if (Status s = change_allowed(); !s.ok()) {
    out.status = s;
    return out;
  }
  if (w.exists && is_open(w.path())) {
    out.status = fail(Error::sharing_violation);
    return out;
  }
  std::string host = w.exists ? w.host : fs::name_for_created(session_->cp932, session_->names,
                                                                 w.parent_dir->names, w.dos);
  if (host.empty()) {
    out.status = fail(Error::path_not_found);
    return out;
  }
  if (w.exists) {
    auto info = w.parent_dir->info.find(host);
    if (info != w.parent_dir->info.end() &&
        (info->second.attrs & (dos::attr::directory | dos::attr::read_only))) {
      out.status = fail(Error::access_denied);
      return out;
    }
  }
  auto f = std::make_unique<OpenFile>();
  f->host_path = w.parent;
  f->host_path.push_back(host);
  f->flags = O_RDWR;
  f->mode = open_mode::read_write;
  errno = 0;
  f->fh = smbc_getFunctionOpen(ctx_->ctx)(ctx_->ctx, url(f->host_path).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (!f->fh) {
    out.status = errno_status(errno, true);
    return out;
  }
  // A file made through libsmbclient starts without attributes; DOS gives a
  // new file the archive bit. They are set at the close, with the time.
  f->attrs = static_cast<uint8_t>((attributes & kDosBits) | dos::attr::archive);
  note_entry(w.parent, host, *f->attrs, 0, std::time(nullptr));
  out.value = next_id_++;
  files_[out.value] = std::move(f);
  return out;
}

bool SmbDrive::reopen(OpenFile& f) {
  SMBCCTX* c = ctx_->ctx;
  if (f.fh) smbc_getFunctionClose(c)(c, f.fh);
  f.fh = smbc_getFunctionOpen(c)(c, url(f.host_path).c_str(), f.flags, 0);
  if (!f.fh) return false;
  return smbc_getFunctionLseek(c)(c, f.fh, static_cast<off_t>(f.pos), SEEK_SET) >= 0;
}

Result<uint32_t> SmbDrive::read(FileId id, std::span<uint8_t> buf) {
  Result<uint32_t> out;
  OpenFile* f = file(id);
  if (!f) {
    out.status = fail(Error::invalid_handle);
    return out;
  }
  SMBCCTX* c = ctx_->ctx;
  // A handle of a connection that was lost is opened again at its position
  // (the retry of the critical-error popup gets here).
  if (!f->fh && !reopen(*f)) {
    out.status = Status::crit(2, false, Error::not_ready);
    return out;
  }
  std::size_t done = 0;
  auto rd = smbc_getFunctionRead(c);
  while (done < buf.size()) {
    errno = 0;
    ssize_t n = rd(c, f->fh, buf.data() + done, buf.size() - done);
    if (n < 0) {
      int e = errno;
      if (done > 0) break;
      if (connection_errno(e) || e == EBADF) {
        smbc_getFunctionClose(c)(c, f->fh);
        f->fh = nullptr;
        out.status = Status::crit(2, false, Error::not_ready);
      } else {
        out.status = errno_status(e, false);
      }
      return out;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  f->pos += done;
  out.value = static_cast<uint32_t>(done);
  return out;
}

Result<uint32_t> SmbDrive::write(FileId id, std::span<const uint8_t> data) {
  Result<uint32_t> out;
  OpenFile* f = file(id);
  if (!f) {
    out.status = fail(Error::invalid_handle);
    return out;
  }
  SMBCCTX* c = ctx_->ctx;
  if (!f->fh && !reopen(*f)) {
    out.status = Status::crit(2, true, Error::not_ready);
    return out;
  }
  if (data.empty()) {
    if (smbc_getFunctionFtruncate(c)(c, f->fh, static_cast<off_t>(f->pos)) != 0) {
      out.status = errno_status(errno, true);
    }
    f->wrote = true;
    return out;
  }
  std::size_t done = 0;
  auto wr = smbc_getFunctionWrite(c);
  while (done < data.size()) {
    errno = 0;
    ssize_t n = wr(c, f->fh, data.data() + done, data.size() - done);
    if (n <= 0) {
      int e = n == 0 ? ENOSPC : errno;
      // A full share is a short count; any fault after some bytes went out
      // too, so that a retry cannot write them twice.
      if (e == ENOSPC || e == EDQUOT || e == EFBIG || done > 0) break;
      if (connection_errno(e) || e == EBADF) {
        smbc_getFunctionClose(c)(c, f->fh);
        f->fh = nullptr;
        out.status = Status::crit(2, true, Error::not_ready);
      } else {
        out.status = errno_status(e, true);
      }
      return out;
    }
    done += static_cast<std::size_t>(n);
  }
  f->pos += done;
  f->wrote = f->wrote || done > 0;
  out.value = static_cast<uint32_t>(done);
  return out;
}

Result<uint32_t> SmbDrive::seek(FileId id, int64_t offset, int whence) {
  Result<uint32_t> out;
  OpenFile* f = file(id);
  if (!f) {
    out.status = fail(Error::invalid_handle);
    return out;
  }
  SMBCCTX* c = ctx_->ctx;
  if (!f->fh && !reopen(*f)) {
    out.status = Status::crit(2, false, Error::not_ready);
    return out;
  }
  int64_t base = 0;
  if (whence == 1) {
    base = static_cast<int64_t>(f->pos);
  } else if (whence == 2) {
    struct stat st;
    if (smbc_getFunctionFstat(c)(c, f->fh, &st) != 0) {
      out.status = errno_status(errno, false);
      return out;
    }
    base = st.st_size;
  } else if (whence != 0) {
    out.status = fail(Error::invalid_function);
    return out;
  }
  // DOS positions are 32-bit: a position before the start wraps around.
  uint32_t pos = static_cast<uint32_t>(static_cast<uint64_t>(base + offset) & 0xFFFFFFFFu);
  if (smbc_getFunctionLseek(c)(c, f->fh, static_cast<off_t>(pos), SEEK_SET) < 0) {
    out.status = errno_status(errno, false);
    return out;
  }
  f->pos = pos;
  out.value = pos;
  return out;
}

Result<std::pair<uint16_t, uint16_t>> SmbDrive::get_time(FileId id) {
  Result<std::pair<uint16_t, uint16_t>> out;
  OpenFile* f = file(id);
  if (!f) {
    out.status = fail(Error::invalid_handle);
    return out;
  }
  if (f->mtime) {
    fs::to_dos_time(*f->mtime, out.value.first, out.value.second);
    return out;
  }
  SMBCCTX* c = ctx_->ctx;
  if (!f->fh && !reopen(*f)) {
    out.status = Status::crit(2, false, Error::not_ready);
    return out;
  }
  struct stat st;
  if (smbc_getFunctionFstat(c)(c, f->fh, &st) != 0) {
    out.status = errno_status(errno, false);
    return out;
  }
  fs::to_dos_time(st.st_mtime, out.value.first, out.value.second);
  return out;
}

Status SmbDrive::set_time(FileId id, uint16_t time, uint16_t date) {
  OpenFile* f = file(id);
  if (!f) return fail(Error::invalid_handle);
  // The server stamps the file again at the close of a written handle, so
  // the time is set once the handle is closed.
  f->mtime = fs::from_dos_time(time, date);
  return Status{};
}

Status SmbDrive::close(FileId id, bool) {
  auto it = files_.find(id);
  if (it == files_.end()) return fail(Error::invalid_handle);
  OpenFile& f = *it->second;
  SMBCCTX* c = ctx_->ctx;
  // The server acknowledges the close only once it holds every byte written,
  // so a close that succeeds is as far as verification can reach here.
  if (f.fh) {
    errno = 0;
    if (smbc_getFunctionClose(c)(c, f.fh) != 0) {
      int e = errno;
      f.fh = nullptr;
      if (f.wrote && connection_errno(e)) {
        files_.erase(it);
        return Status::fail(Error::write_fault, ErrorClass::media);
      }
    }
    f.fh = nullptr;
  }
  Status st;
  std::optional<uint8_t> attrs = f.attrs;
  if (f.mtime) {
    // The time is set with the attributes (a time alone would clear
    // them): those the file had.
    if (!attrs) attrs = f.known_attrs;
    if (!attrs) {
      Result<dos::DirEntry> a = fresh_entry(f.host_path);
      if (a.ok()) attrs = static_cast<uint8_t>(a.value.attr & kDosBits);
      else st = a.status;
    }
    if (!st.ok()) attrs.reset();
  }
  // Attributes and time in one call.
  if (attrs && st.ok()) st = set_dos_mode(f.host_path, *attrs, f.mtime);
  std::vector<std::string> parent(f.host_path.begin(), f.host_path.end() - 1);
  if (st.ok() && attrs && f.mtime) {
    note_entry(parent, f.host_path.back(), *attrs, f.pos, *f.mtime);
  } else if (f.wrote || f.mtime || attrs) {
    forget(parent, false);
  }
  files_.erase(it);
  return st.critical >= 0 ? Status::fail(Error::write_fault, ErrorClass::media) : st;
}

// ---------------------------------------------------------------- changes

Status SmbDrive::remove(const Components& path) {
  Walk w;
  if (path.empty()) return fail(Error::access_denied);
  if (Status s = walk(path, w); !s.ok()) return s.critical >= 0 ? Status::crit(s.critical, true, s.error) : s;
  if (!w.exists) return fail(Error::file_not_found);
  if (Status s = change_allowed(); !s.ok()) return s;
  auto info = w.parent_dir->info.find(w.host);
  if (info != w.parent_dir->info.end() &&
      (info->second.attrs & (dos::attr::directory | dos::attr::read_only))) {
    return fail(Error::access_denied);
  }
  if (is_open(w.path())) return fail(Error::sharing_violation);
  errno = 0;
  if (smbc_getFunctionUnlink(ctx_->ctx)(ctx_->ctx, url(w.path()).c_str()) != 0) {
    int e = errno;
    forget(w.parent, false);
    return e == ENOENT ? fail(Error::file_not_found) : errno_status(e, true);
  }
  forget(w.parent, false);
  return Status{};
}

Status SmbDrive::rmdir(const Components& path) {
  Walk w;
  if (path.empty()) return fail(Error::access_denied);
  if (Status s = walk(path, w); !s.ok()) return s.critical >= 0 ? Status::crit(s.critical, true, s.error) : s;
  if (!w.exists) return fail(Error::path_not_found);
  auto info = w.parent_dir->info.find(w.host);
  if (info != w.parent_dir->info.end() && !(info->second.attrs & dos::attr::directory)) {
    return fail(Error::path_not_found);
  }
  if (Status s = change_allowed(); !s.ok()) return s;
  errno = 0;
  if (smbc_getFunctionRmdir(ctx_->ctx)(ctx_->ctx, url(w.path()).c_str()) != 0) {
    int e = errno;
    if (e == ENOENT) return fail(Error::path_not_found);
    return errno_status(e == ENOTDIR ? EACCES : e, true);
  }
  forget(w.parent, false);
  forget(w.path(), true);
  return Status{};
}

Status SmbDrive::mkdir(const Components& path) {
  Walk w;
  if (path.empty()) return fail(Error::access_denied);
  if (Status s = walk(path, w); !s.ok()) return s.critical >= 0 ? Status::crit(s.critical, true, s.error) : s;
  if (Status s = change_allowed(); !s.ok()) return s;
  if (w.exists) return fail(Error::access_denied);
  std::string host = fs::name_for_created(session_->cp932, session_->names, w.parent_dir->names, w.dos);
  if (host.empty()) return fail(Error::path_not_found);
  std::vector<std::string> hp = w.parent;
  hp.push_back(host);
  errno = 0;
  if (smbc_getFunctionMkdir(ctx_->ctx)(ctx_->ctx, url(hp).c_str(), 0755) != 0) {
    int e = errno;
    forget(w.parent, false);
    return errno_status(e, true);
  }
  forget(w.parent, false);
  return Status{};
}

Status SmbDrive::rename(const Components& from, const Components& to) {
  if (from.empty() || to.empty()) return fail(Error::access_denied);
  Walk a, b;
  if (Status s = walk(from, a); !s.ok()) return s;
  if (!a.exists) return fail(Error::file_not_found);
  if (Status s = walk(to, b); !s.ok()) return s;
  if (Status s = change_allowed(); !s.ok()) return s;
  if (b.exists) return fail(Error::access_denied);
  auto info = a.parent_dir->info.find(a.host);
  const bool is_dir = info != a.parent_dir->info.end() && (info->second.attrs & dos::attr::directory);
  // A directory is renamed where it stands, never moved (as function 56h).
  if (is_dir && b.parent != a.parent) return fail(Error::access_denied);
  if (is_open(a.path())) return fail(Error::sharing_violation);
  std::string host = fs::name_for_created(session_->cp932, session_->names, b.parent_dir->names, b.dos);
  if (host.empty()) return fail(Error::path_not_found);
  std::vector<std::string> target = b.parent;
  target.push_back(host);
  std::vector<std::string> source = a.path();
  // A directory cannot move into itself.
  if (target.size() > source.size() && std::equal(source.begin(), source.end(), target.begin())) {
    return fail(Error::access_denied);
  }
  SMBCCTX* c = ctx_->ctx;
  errno = 0;
  int r = smbc_getFunctionRename(c)(c, url(source).c_str(), c, url(target).c_str());
  int e = errno;
  forget(a.parent, false);
  forget(b.parent, false);
  forget(source, true);
  if (r != 0) return e == ENOENT ? fail(Error::file_not_found) : errno_status(e, true);
  return Status{};
}

Status SmbDrive::set_attr(const Components& path, uint8_t attributes) {
  Walk w;
  std::vector<std::string> hp;
  bool is_dir = path.empty();
  if (!path.empty()) {
    if (Status s = walk(path, w); !s.ok()) return s.critical >= 0 ? Status::crit(s.critical, true, s.error) : s;
    if (!w.exists) return fail(Error::file_not_found);
    hp = w.path();
    auto info = w.parent_dir->info.find(w.host);
    is_dir = info != w.parent_dir->info.end() && (info->second.attrs & dos::attr::directory);
  }
  if (attributes & (dos::attr::volume | dos::attr::directory)) return fail(Error::access_denied);
  if (Status st = change_allowed(); !st.ok()) return st;
  Status s = set_dos_mode(hp, static_cast<uint8_t>((attributes & kDosBits) | (is_dir ? dos::attr::directory : 0)));
  if (!path.empty()) forget(w.parent, false);
  return s;
}

Status SmbDrive::set_dos_mode(const std::vector<std::string>& host_path, uint8_t attributes,
                              std::optional<int64_t> mtime) {
  unsigned v = attributes & (kDosBits | dos::attr::directory);
  // 0 would mean "leave as it is"; a bit without meaning to DOS (not content
  // indexed) stands for "no attributes".
  if (v == 0) v = 0x2000;
  char value[64];
  if (mtime) {
    std::snprintf(value, sizeof value, "MODE:0x%x,M_TIME:%lld", v, static_cast<long long>(*mtime));
  } else {
    std::snprintf(value, sizeof value, "0x%x", v);
  }
  errno = 0;
  if (smbc_getFunctionSetxattr(ctx_->ctx)(ctx_->ctx, url(host_path).c_str(),
                                          mtime ? "system.dos_attr.*" : "system.dos_attr.mode", value,
                                          std::strlen(value), 0) != 0) {
    return errno_status(errno, true);
  }
  return Status{};
}

Result<FreeSpace> SmbDrive::free_space() {
  Result<FreeSpace> out;
  struct statvfs sv;
  errno = 0;
  if (smbc_getFunctionStatVFS(ctx_->ctx)(ctx_->ctx, const_cast<char*>(url({}).c_str()), &sv) != 0) {
    out.status = errno_status(errno == 0 ? EIO : errno, false);
    return out;
  }
  uint64_t unit = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
  out.value.total_bytes = static_cast<uint64_t>(sv.f_blocks) * unit;
  out.value.free_bytes = static_cast<uint64_t>(sv.f_bavail) * unit;
  out.value.cluster_bytes = static_cast<uint32_t>(std::clamp<uint64_t>(unit, 512, 32768));
  return out;
}

std::optional<std::string> SmbDrive::host_name(const Components& dir_path, std::string_view dos_name) {
  Components p = dir_path;
  p.emplace_back(dos_name);
  Walk w;
  if (!walk(p, w).ok() || !w.exists) return std::nullopt;
  return w.host;
}

std::string SmbDrive::host_location() const { return "//" + share_.server + "/" + share_.share; }

std::optional<std::string> SmbDrive::name_for_host(const Components& dir_path, const std::string& host) {
  if (!fs::sane_component(host)) return std::nullopt;
  std::vector<std::string> host_path;
  if (!dir_path.empty()) {
    Walk w;
    if (!walk(dir_path, w).ok() || !w.exists) return std::nullopt;
    host_path = w.path();
  }
  std::shared_ptr<Dir> d;
  if (!dir(host_path, false, d).ok()) return std::nullopt;
  if (const fs::NameEntry* e = d->names.find_host(host)) return e->dos;
  std::string dos = d->names.name_for_new(session_->cp932, host);
  session_->names.remember(dos, host);
  return dos;
}

std::optional<HostEntry> SmbDrive::host_entry(const Components& path) {
  if (path.empty()) return HostEntry{share_.share, host_location()};
  Walk w;
  if (!walk(path, w).ok() || !w.exists) return std::nullopt;
  std::string where = host_location();
  for (const std::string& part : w.path()) where += "/" + part;
  return HostEntry{w.host, where};
}

}  // namespace kx::platform::host::smb

#if defined(__SANITIZE_ADDRESS__)
// libsmbclient keeps allocations of every context it made until the process
// ends (its talloc pools); they are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsmbclient.so\nleak:libtalloc.so\n"; }
#endif
