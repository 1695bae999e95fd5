// How a share and its paths are named: the network name as typed, the user
// name a connection uses, and URLs built one percent-encoded component at
// a time, so that no name reaches outside the share.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/host/smb/smb_drive_parts.h"

namespace kx::platform::host::smb {

using dos::Error;

namespace {

constexpr std::size_t kMaxNetworkName = 127;  // 5F03h: 128 bytes with the NUL

}  // namespace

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

std::string share_url(const ShareName& sh, bool with_share) {
  std::string u = "smb://" + sh.server;
  if (sh.port) u += ":" + std::to_string(sh.port);
  u += "/";
  if (with_share) u += encode(sh.share);
  return u;
}

std::string SmbDrive::url(const std::vector<std::string>& host_path) const {
  std::string u = share_url(share_, true);
  for (const std::string& p : host_path) u += "/" + encode(p);
  return u;
}

std::string path_key(const std::vector<std::string>& host_path) {
  std::string key;
  for (const std::string& p : host_path) key += "/" + p;
  return key;
}

}  // namespace kx::platform::host::smb
