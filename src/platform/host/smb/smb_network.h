// The network of the host machine: MS-DOS redirections become libsmbclient
// connections (disk shares as network drives, printer shares as print
// jobs), and assignments last across restarts by the launcher in the
// kernel's session keyring, never in a file.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/fs/drive_config.h"
#include "platform/host/fs/host_drive.h"
#include "platform/machine.h"
#include "platform/host/smb/smb_drive.h"
#include "platform/network.h"

namespace kx::platform::host::smb {

// One assignment as the keyring keeps it.
struct StoredAssignment {
  std::string local;   // "D:" or "PRN"
  std::string remote;  // as typed (Shift-JIS)
  std::string user;
  std::string password;
};

class SmbNetwork : public Network {
 public:
  // scope names the launcher session whose assignments are kept (the
  // exchange area's path); empty: assignments last for this run only.
  SmbNetwork(std::shared_ptr<fs::HostSession> session, std::string scope);
  ~SmbNetwork() override;

  Result<std::unique_ptr<Drive>> connect_drive(std::string_view remote, std::string_view password) override;
  Result<std::unique_ptr<Printer>> connect_printer(std::string_view remote, std::string_view password) override;
  void assigned(std::string_view local, std::string_view remote, std::string_view password) override;
  void cancelled(std::string_view local) override;

  // Credentials for one network name (from a credentials file): its user,
  // and the password used when the redirection gives none.
  void set_credentials(std::string_view remote, Credentials cred);
  // The file name of libsmbclient, loaded at the first connection (tests
  // name one that is not there).
  void set_library(std::string soname) { library_ = std::move(soname); }

  // The assignments kept for this scope, and their removal (when the
  // program ends for good rather than for the launcher's shell).
  std::vector<StoredAssignment> stored() const;
  void forget_stored();
  // Whether the keyring took the last assignment (false: it lasts for this
  // run only).
  bool keeps_assignments() const { return keeps_; }
  fs::HostSession& session() { return *session_; }

 private:
  Credentials credentials_for(std::string_view remote, std::string_view password) const;
  std::string key_name(std::string_view local) const;

  std::shared_ptr<fs::HostSession> session_;
  std::string scope_;
  std::map<std::string, Credentials> creds_;  // by upper-case network name
  bool keeps_ = false;
  std::string library_ = kSmbLibrary;
};

// Puts back the assignments kept for this launcher session, each through
// the machine's redirect service. One that fails is dropped.
void restore_stored(Machine& m, SmbNetwork& net);

// Connects the network drives of the configuration (LETTER=//server/share)
// through the machine, with the user and password of the credentials file
// auth_file names (null: the default user, no password). Returns an error
// line for the user, or "" when every drive is connected.
std::string connect_configured(Machine& m, SmbNetwork& net, const std::vector<fs::DriveMapping>& drives,
                               const char* auth_file);

// Reads a credentials file in smbclient's -A form ("username = NAME",
// "password = SECRET", "domain = WG"; blanks around "=" and "#" comments
// ignored). nullopt with why set when it cannot be read or names no user.
std::optional<Credentials> read_credentials_file(const std::string& path, std::string& why);

}  // namespace kx::platform::host::smb
