// The network of the host machine: redirections as libsmbclient connections,
// assignments kept in the session keyring, the start-up option's drives and
// the credentials file they use.
#include "platform/host/smb/smb_network.h"

#include <keyutils.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace kx::platform::host::smb {

namespace {

constexpr const char* kKeyType = "user";
constexpr const char* kLocals[] = {"PRN", "A:", "B:", "C:", "D:", "E:", "F:", "G:", "H:", "I:", "J:", "K:", "L:", "M:",
                                   "N:",  "O:", "P:", "Q:", "R:", "S:", "T:", "U:", "V:", "W:", "X:", "Y:", "Z:"};

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

void wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

std::string trim(std::string_view s) {
  std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return std::string();
  std::size_t b = s.find_last_not_of(" \t\r");
  return std::string(s.substr(a, b - a + 1));
}

}  // namespace

SmbNetwork::SmbNetwork(std::shared_ptr<fs::HostSession> session, std::string scope)
    : session_(std::move(session)), scope_(std::move(scope)) {
  if (!session_) session_ = std::make_shared<fs::HostSession>();
}

SmbNetwork::~SmbNetwork() {
  for (auto& [k, c] : creds_) wipe(c.password);
}

Credentials SmbNetwork::credentials_for(std::string_view remote, std::string_view password) const {
  Credentials c;
  auto it = creds_.find(upper(remote));
  if (it != creds_.end()) c = it->second;
  if (!password.empty() || it == creds_.end()) c.password = std::string(password);
  if (c.user.empty()) c.user = default_user();
  return c;
}

void SmbNetwork::set_credentials(std::string_view remote, Credentials cred) { creds_[upper(remote)] = std::move(cred); }

Result<std::unique_ptr<Drive>> SmbNetwork::connect_drive(std::string_view remote, std::string_view password) {
  Result<std::unique_ptr<Drive>> out;
  auto sh = parse_share(session_->cp932, remote);
  if (!sh.ok()) {
    out.status = sh.status;
    return out;
  }
  auto d = SmbDrive::connect(sh.value, credentials_for(remote, password), session_, library_.c_str());
  out.status = d.status;
  if (d.ok()) out.value = std::move(d.value);
  return out;
}

Result<std::unique_ptr<Printer>> SmbNetwork::connect_printer(std::string_view remote, std::string_view password) {
  Result<std::unique_ptr<Printer>> out;
  auto sh = parse_share(session_->cp932, remote);
  if (!sh.ok()) {
    out.status = sh.status;
    return out;
  }
  auto p = SmbPrinter::connect(sh.value, credentials_for(remote, password), library_.c_str());
  out.status = p.status;
  if (p.ok()) out.value = std::move(p.value);
  return out;
}

std::string SmbNetwork::key_name(std::string_view local) const {
  return "kx-network:" + scope_ + ":" + std::string(local);
}

void SmbNetwork::assigned(std::string_view local, std::string_view remote, std::string_view password) {
  keeps_ = false;
  if (scope_.empty()) return;
  Credentials c = credentials_for(remote, password);
  std::string payload = std::string(remote) + '\0' + c.user + '\0' + c.password;
  wipe(c.password);
  // The key is the possessor's only: other processes of the same user that
  // do not hold this session's keyring cannot read it.
  key_serial_t k = add_key(kKeyType, key_name(local).c_str(), payload.data(), payload.size(),
                           KEY_SPEC_SESSION_KEYRING);
  wipe(payload);
  if (k < 0) return;
  (void)keyctl_setperm(k, KEY_POS_VIEW | KEY_POS_READ | KEY_POS_WRITE | KEY_POS_SEARCH | KEY_POS_SETATTR);
  // A launcher session that ended without kx ending cleanly leaves no
  // password behind for longer than this.
  (void)keyctl_set_timeout(k, 12 * 3600);
  keeps_ = true;
}

void SmbNetwork::cancelled(std::string_view local) {
  if (scope_.empty()) return;
  auto k = static_cast<key_serial_t>(keyctl_search(KEY_SPEC_SESSION_KEYRING, kKeyType, key_name(local).c_str(), 0));
  if (k >= 0) (void)keyctl_unlink(k, KEY_SPEC_SESSION_KEYRING);
}

std::vector<StoredAssignment> SmbNetwork::stored() const {
  std::vector<StoredAssignment> out;
  if (scope_.empty()) return out;
  for (const char* local : kLocals) {
    auto k = static_cast<key_serial_t>(keyctl_search(KEY_SPEC_SESSION_KEYRING, kKeyType, key_name(local).c_str(), 0));
    if (k < 0) continue;
    void* buf = nullptr;
    long n = keyctl_read_alloc(k, &buf);
    if (n < 0 || !buf) continue;
    std::string payload(static_cast<const char*>(buf), static_cast<std::size_t>(n));
    explicit_bzero(buf, static_cast<std::size_t>(n));
    std::free(buf);
    std::size_t a = payload.find('\0');
    std::size_t b = a == std::string::npos ? a : payload.find('\0', a + 1);
    if (b != std::string::npos) {
      out.push_back(StoredAssignment{local, payload.substr(0, a), payload.substr(a + 1, b - a - 1), payload.substr(b + 1)});
    }
    wipe(payload);
  }
  return out;
}

void SmbNetwork::forget_stored() {
  for (const char* local : kLocals) cancelled(local);
}

std::optional<Credentials> read_credentials_file(const std::string& path, std::string& why) {
  std::ifstream f(path);
  if (!f) {
    why = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  Credentials c;
  std::string line;
  while (std::getline(f, line)) {
    std::string t = trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    std::size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(std::string_view(t).substr(0, eq));
    std::string value = trim(std::string_view(t).substr(eq + 1));
    if (key == "username") {
      c.user = value;
    } else if (key == "password") {
      c.password = value;
    } else if (key == "domain") {
      c.workgroup = value;
    }
    wipe(t);
    wipe(value);
  }
  wipe(line);
  if (c.user.empty()) {
    why = path + ": no \"username =\" line";
    return std::nullopt;
  }
  return c;
}

void restore_stored(Machine& m, SmbNetwork& net) {
  for (StoredAssignment& a : net.stored()) {
    net.set_credentials(a.remote, Credentials{a.user, a.password, {}});
    std::string arg = a.remote + '\0' + a.password;
    const uint8_t type = a.local == "PRN" ? kPrinterDevice : kDiskDevice;
    if (m.redirect(type, a.local, arg, 0) != dos::Error::none) net.cancelled(a.local);
    wipe(arg);
    wipe(a.password);
  }
}

std::string connect_configured(Machine& m, SmbNetwork& net, const std::vector<fs::DriveMapping>& drives,
                               const char* auth_file) {
  std::optional<Credentials> cred;
  for (const fs::DriveMapping& d : drives) {
    if (d.network.empty()) continue;
    if (!cred) {
      if (auth_file && *auth_file) {
        std::string why;
        cred = read_credentials_file(auth_file, why);
        if (!cred) return "KX_SMB_AUTH: " + why;
      } else {
        cred = Credentials{};
      }
    }
    // The name as typed is Shift-JIS; the configuration is UTF-8.
    std::optional<std::string> remote = net.session().cp932.from_utf8(d.network);
    if (!remote) return std::string("drive ") + d.letter + ": " + d.network + ": not a valid share name";
    Credentials c = *cred;
    c.read_only = d.read_only;
    net.set_credentials(*remote, std::move(c));
    std::string arg = *remote + '\0' + cred->password;
    const std::string local{d.letter, ':'};
    dos::Error e = m.redirect(kDiskDevice, local, arg, 0);
    wipe(arg);
    if (e != dos::Error::none) {
      std::string why;
      switch (e) {
        case dos::Error::invalid_function:
          why = std::string("no network support (") + kSmbLibrary + " cannot be loaded; Debian package libsmbclient)";
          break;
        case dos::Error::network_path_not_found:
          why = "the server does not answer or its name is unknown";
          break;
        case dos::Error::invalid_password:
        case dos::Error::access_denied:
          why = "the user name or password was refused";
          break;
        case dos::Error::network_name_not_found:
          why = "the server has no such share";
          break;
        case dos::Error::bad_device_type:
          why = "the share is a printer";
          break;
        case dos::Error::path_not_found:
        case dos::Error::insufficient_memory:
          why = "not //SERVER/SHARE";
          break;
        case dos::Error::already_assigned:
          why = "the letter is already a drive";
          break;
        default:
          why = "error " + std::to_string(dos::code(e));
          break;
      }
      return std::string("drive ") + d.letter + ": " + d.network + ": " + why;
    }
  }
  if (cred) wipe(cred->password);
  return std::string();
}

}  // namespace kx::platform::host::smb
