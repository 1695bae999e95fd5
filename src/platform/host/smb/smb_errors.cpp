// The errors of the SMB drive: libsmbclient's errno values as DOS results,
// and the refusals of a connection as function 5F03h reports them.
#include <cerrno>

#include "platform/host/smb/smb_drive_parts.h"

namespace kx::platform::host::smb {

using dos::Error;

bool connection_errno(int e) {
  switch (e) {
    case ETIMEDOUT:
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case ENETRESET:  // a read or write on a session the server dropped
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

Status refused(int e, bool with_password) {
  if (e == EACCES || e == EPERM) return Status::fail(with_password ? Error::invalid_password : Error::access_denied);
  if (connection_errno(e) || e == EINVAL) return Status::fail(Error::network_path_not_found);
  return Status::fail(Error::network_name_not_found);
}

}  // namespace kx::platform::host::smb
