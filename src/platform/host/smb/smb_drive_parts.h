// What the files of the SMB drive share: the connection context, the drive's
// open-file, directory and walk records, and the helpers that build URLs
// and map errors. For the files of this folder only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/fs/host_errors.h"
#include "platform/host/smb/smb_drive.h"
#include "platform/host/smb/smb_library.h"

namespace kx::platform::host::smb {

inline constexpr uint8_t kDosBits =
    dos::attr::read_only | dos::attr::hidden | dos::attr::system | dos::attr::archive;

// A failure with the extended error class the host drives give it.
using fs::fail;

// A connection fault (refused, reset, timed out, unreachable): the server
// may come back, so it is a "not ready" the user can retry.
bool connection_errno(int e);
// The error of a connection the server refused.
Status refused(int e, bool with_password);
// Clears a secret before its memory is given back.
void wipe(std::string& s);

// Percent-encodes one host name for a libsmbclient URL, so that no byte of
// it is read as a separator, a port or an escape.
std::string encode(std::string_view s);
// smb://server[:port]/ and, with with_share, the share.
std::string share_url(const ShareName& sh, bool with_share);
// The key of a host path in the drive's table of directories.
std::string path_key(const std::vector<std::string>& host_path);

// A libsmbclient context with its library and credentials.
struct SmbContext {
  std::shared_ptr<const SmbLibrary> lib;
  SMBCCTX* ctx = nullptr;
  Credentials cred;

  ~SmbContext() {
    if (ctx) lib->smbc_free_context(ctx, 1);
    wipe(cred.password);
  }
  // libsmbclient's authentication callback: the context's own credentials.
  static void auth(SMBCCTX* c, const char* server, const char* share, char* wg, int wglen, char* un, int unlen,
                   char* pw, int pwlen);
};

// Loads the library and sets up the context of a connection (it connects
// at its first request). 01h without the library.
Status make_context(const ShareName& share, SmbContext& ctx, const char* library);
// make_context, then checks that the server answers: 35h without an answer.
Status open_context(const ShareName& share, SmbContext& ctx, const char* library);

// The extended attribute name and value that set the DOS attributes of a
// path, and its time stamp with them when given, in one libsmbclient call.
struct DosModeSetting {
  const char* name;
  char value[64];
};
DosModeSetting dos_mode_setting(uint8_t attributes, std::optional<int64_t> mtime);

// A helper that sets time stamps and attributes on a connection of its own
// while this process goes on writing the next files: a forked copy of this
// process that runs nothing else (libsmbclient keeps its call frames
// process-wide, so two connections cannot work at once in one process, and
// the server takes six requests for each such setting after the close).
// Requests are answered one by one in the order sent.
class Stamper {
 public:
  // Null when no helper can be started.
  static std::unique_ptr<Stamper> start(const ShareName& share, const Credentials& cred, const char* library);
  ~Stamper();
  Stamper(const Stamper&) = delete;
  Stamper& operator=(const Stamper&) = delete;
  // Sends one setting for a URL; false when the helper is gone.
  bool send(const std::string& url, const DosModeSetting& setting);
  // The outcome of the oldest setting sent and not yet received: 0 when
  // set, else libsmbclient's errno; -1 when the helper is gone.
  int receive();

 private:
  Stamper(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
  pid_t pid_;
  int fd_;
};

// The type of a share from the server's list of shares (SMBC_FILE_SHARE,
// SMBC_PRINTER_SHARE), 0 when it is not listed or the list cannot be read.
unsigned share_type(SmbContext& ctx, const ShareName& share);

struct SmbDrive::OpenFile {
  SMBCFILE* fh = nullptr;
  uint8_t mode = 0;       // the DOS open mode
  std::vector<std::string> host_path;
  int flags = 0;          // open flags for a reopen (never O_CREAT or O_TRUNC)
  uint64_t pos = 0;       // the DOS file position
  uint64_t size = 0;      // the file's size as this handle left it
  uint64_t size_at_open = 0;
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

}  // namespace kx::platform::host::smb
