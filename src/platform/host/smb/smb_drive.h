// An SMB share as an MS-DOS network drive, through libsmbclient. Names are
// shown in the same 8.3 view as host directories (stable aliases, the
// session's long-name memory), attributes are the server's own DOS
// attributes, and every path is built from names the server listed, one
// percent-encoded component at a time, so nothing reaches outside the share.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drive.h"
#include "platform/network.h"
#include "platform/host/fs/host_drive.h"
#include "platform/host/fs/host_names.h"

namespace kx::platform::host::smb {

// A share as typed: "\\SERVER\SHARE" (Shift-JIS); SERVER may carry ":PORT".
struct ShareName {
  std::string server;  // UTF-8 host name or address, without the port
  uint16_t port = 0;   // 0: the usual ports (445, then 139)
  std::string share;   // UTF-8
};

// Parses the network name of a redirection. Errors as MS-DOS gives them for
// function 5F03h: 03h (bad network name: not "\\server\share"), 08h (a text
// that is too long or no valid Shift-JIS).
Result<ShareName> parse_share(fs::Cp932& cp, std::string_view typed);

// Who connects: the password is kept only in memory and cleared when the
// connection goes.
struct Credentials {
  std::string user;  // empty: KX_SMB_USER, else the login name
  std::string password;
  std::string workgroup;
  bool read_only = false;  // every change fails as write-protected, whatever the share allows
};
// The user name a connection uses when none was given.
std::string default_user();

// libsmbclient's errno of a failed call to the DOS result. Connection faults
// (refused, reset, timed out, unreachable) are critical "not ready" faults,
// so that the user can retry once the server is back.
Status errno_status(int e, bool change);

// Device types of function 5F03h.
constexpr uint8_t kPrinterDevice = 3, kDiskDevice = 4;

// The connect timeout: a server that does not answer is given up after this.
constexpr int kConnectTimeoutMs = 5000;
// How long one request on a connected share may take. Longer than the
// connect limit: a busy server that has the request may still carry it
// out, and a retry after a timeout would then meet its result (a mkdir
// retried finds the directory it made and reports it as existing).
constexpr int kRequestTimeoutMs = 20000;

// The library the first connection loads (Debian's libsmbclient).
constexpr const char* kSmbLibrary = "libsmbclient.so.0";

// A libsmbclient context with its credentials, and a helper that sets time
// stamps (smb_drive_parts.h).
struct SmbContext;
class Stamper;

class SmbDrive : public Drive {
 public:
  ~SmbDrive() override;

  // Connects to a disk share and checks that it can be read. Errors as
  // function 5F03h reports them: 35h server not found (no such name,
  // refused, no answer within the timeout), 56h wrong user or password,
  // 43h no such share, 42h a printer share, 05h access to the share denied,
  // 01h no network support (library cannot be loaded or could not start).
  static Result<std::unique_ptr<SmbDrive>> connect(const ShareName& share, Credentials cred,
                                                   std::shared_ptr<fs::HostSession> session,
                                                   const char* library = kSmbLibrary);

  DriveKind kind() const override;
  Status probe() override;
  Result<std::vector<dos::DirEntry>> list(const Components& dir) override;
  Result<dos::DirEntry> stat(const Components& path) override;
  Result<FileId> open(const Components& path, uint8_t mode) override;
  Result<FileId> create(const Components& path, uint8_t attributes) override;
  Result<uint32_t> read(FileId id, std::span<uint8_t> out) override;
  Result<uint32_t> write(FileId id, std::span<const uint8_t> data) override;
  Result<uint32_t> seek(FileId id, int64_t offset, int whence) override;
  Result<std::pair<uint16_t, uint16_t>> get_time(FileId id) override;
  Status set_time(FileId id, uint16_t time, uint16_t date) override;
  Status close(FileId id, bool verify) override;
  Status remove(const Components& path) override;
  Status rename(const Components& from, const Components& to) override;
  Status mkdir(const Components& path) override;
  Status rmdir(const Components& path) override;
  Status set_attr(const Components& path, uint8_t attributes) override;
  Result<FreeSpace> free_space() override;
  // In a batch, a close returns once the file's data is on the server; its
  // time stamp and attributes are set by helpers on connections of their
  // own while the next files are written. flush_batch waits for them and
  // returns the files whose stamp or attributes could not be set (their
  // data is whole on the share).
  bool batches() const override { return true; }
  void begin_batch() override;
  std::vector<FileId> flush_batch() override;

  std::optional<HostEntry> host_entry(const Components& path) override;
  std::string host_location() const override;
  std::optional<std::string> name_for_host(const Components& dir, const std::string& host) override;

  const ShareName& share() const { return share_; }
  // How long a free-space figure from the server is used (with this
  // drive's own changes applied to it) before it is asked for again.
  void set_free_space_fresh(std::chrono::milliseconds ms) { free_fresh_ = ms; }
  // The host name of an entry of a DOS directory (for messages and tests).
  std::optional<std::string> host_name(const Components& dir, std::string_view dos_name);

 private:
  struct OpenFile;
  struct Dir;
  struct Walk;
  // A time stamp and attributes a helper is setting (in a batch of closes).
  struct Stamp {
    FileId id = 0;
    std::vector<std::string> host_path;
    uint8_t attrs = 0;
    std::optional<int64_t> mtime;
    std::size_t stamper = 0;  // which helper has it
  };

  SmbDrive(ShareName share, Credentials cred, std::shared_ptr<fs::HostSession> session);

  // The URL of a path below the share given by its host names.
  std::string url(const std::vector<std::string>& host_path) const;
  // The names of a directory (host path), read again when fresh is set or
  // when nothing is cached.
  Status dir(const std::vector<std::string>& host_path, bool fresh, std::shared_ptr<Dir>& out);
  // making: the last component is a name about to be made (create).
  Status walk(const Components& path, Walk& w, bool making = false);
  // The walk of a call that changes the share: a critical error on the way
  // is told as one of writing.
  Status walk_to_change(const Components& path, Walk& w, bool making = false);
  void forget(const std::vector<std::string>& host_path, bool with_subtree);
  // After this drive made or changed an entry: the cached table takes it.
  void note_entry(const std::vector<std::string>& parent, const std::string& host, uint16_t attrs, uint64_t size,
                  int64_t mtime);
  dos::DirEntry entry_of(const std::string& dos, uint16_t dos_attr, bool is_dir, uint64_t size, int64_t mtime);
  // The DOS attributes of a path from the server (st receives its status).
  Result<uint8_t> attributes_of(const std::vector<std::string>& host_path, struct stat* st);
  // The DOS attributes of a path, and its time stamp with them when given.
  Status set_dos_mode(const std::vector<std::string>& host_path, uint8_t attributes,
                      std::optional<int64_t> mtime = std::nullopt);
  OpenFile* file(FileId id);
  // The open file of a handle with a live libsmbclient handle, opened again
  // when its connection was lost; null with why set when neither is there.
  OpenFile* live_file(FileId id, bool change, Status& why);
  // The sharing rules among this drive's own handles (a network drive
  // cannot see other clients' handles; the server enforces those).
  Status sharing_check(const std::vector<std::string>& host_path, uint8_t mode, uint8_t file_attr) const;
  bool is_open(const std::vector<std::string>& host_path) const;
  Status change_allowed() const;
  // The entry of a host path from a fresh listing of its directory.
  Result<dos::DirEntry> fresh_entry(const std::vector<std::string>& host_path);
  // Opens the file of f again after the connection was lost, at its position.
  bool reopen(OpenFile& f);
  // The result of a read or write of f that failed with errno e: a lost
  // connection drops the handle for a reopen and asks for a retry.
  Status handle_fault(OpenFile& f, int e, bool change);

  // Hands the setting of a closed file to a helper (in a batch); false when
  // it is to be set here.
  bool defer_stamp(FileId id, const std::vector<std::string>& host_path, uint8_t attrs,
                   std::optional<int64_t> mtime);
  // Waits for every setting the helpers have; one a helper could not make
  // is made again here, and the file of one that fails here too is kept
  // for flush_batch. Everything that reads or changes entries of the share
  // settles first, so that it never sees nor overtakes a pending setting.
  void settle();
  // settle, when a setting for that path is pending.
  void settle(const std::vector<std::string>& host_path);
  void finish_oldest_stamp();

  ShareName share_;
  std::unique_ptr<SmbContext> ctx_;
  const char* library_ = kSmbLibrary;
  bool batching_ = false;
  std::vector<std::unique_ptr<Stamper>> stampers_;  // null where one is gone
  bool stampers_started_ = false;
  std::size_t next_stamper_ = 0;
  std::deque<Stamp> stamps_;  // pending, in the order sent
  std::vector<FileId> batch_failed_;
  // A setting made again here met a lost connection: the rest of this
  // settle is not tried again (each would wait for the server's timeout).
  bool stamps_blocked_ = false;
  std::shared_ptr<fs::HostSession> session_;
  std::map<std::string, std::shared_ptr<Dir>> dirs_;  // by host path, "/"-joined
  std::map<FileId, std::unique_ptr<OpenFile>> files_;
  FileId next_id_ = 1;
  // The screens show the free space around every file of a copy, and
  // libsmbclient asks the server about a dozen questions for it each time.
  std::optional<FreeSpace> free_;
  std::chrono::steady_clock::time_point free_at_;
  std::chrono::milliseconds free_fresh_{2000};
  // A file of this drive went from old_size to new_size bytes: the free
  // space kept follows.
  void used_changed(uint64_t old_size, uint64_t new_size);
};

// A printer share: each print call is one job sent through libsmbclient.
class SmbPrinter : public Printer {
 public:
  ~SmbPrinter() override;
  // Errors as for SmbDrive::connect; a disk share gives 42h.
  static Result<std::unique_ptr<SmbPrinter>> connect(const ShareName& share, Credentials cred,
                                                     const char* library = kSmbLibrary);
  Status print(std::span<const uint8_t> job) override;

 private:
  SmbPrinter() = default;
  ShareName share_;
  std::unique_ptr<SmbContext> ctx_;
};

}  // namespace kx::platform::host::smb
