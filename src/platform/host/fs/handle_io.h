// The rules of DOS handle calls over a host call: whole-buffer reads and
// writes with the counts DOS gives, and where a seek goes. The handles of
// the host drive (file descriptors) and of the network drive (libsmbclient
// files) share them.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/drive.h"
#include "platform/host/fs/host_errors.h"

namespace kx::platform::host::fs {

// What a transfer moved, and the errno of a failure before any byte moved
// (0: none). A fault after some bytes is a short count instead, so that a
// retry of the DOS call cannot move those bytes twice.
struct Transfer {
  std::size_t done = 0;
  int error = 0;
};

// Reads until buf is full, the end of the file or a fault. call(p, n) is
// read(2)-like: the bytes read, 0 at the end, -1 with errno.
template <class Call>
Transfer read_fully(std::span<uint8_t> buf, Call&& call) {
  Transfer t;
  while (t.done < buf.size()) {
    errno = 0;
    const ssize_t n = call(buf.data() + t.done, buf.size() - t.done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (t.done == 0) t.error = errno != 0 ? errno : EIO;
      break;
    }
    if (n == 0) break;
    t.done += static_cast<std::size_t>(n);
  }
  return t;
}

// Writes data until all of it is written or a fault. A full disk or quota,
// a file grown too large or a call that writes nothing is a short count, as
// DOS reports a full disk, never an error.
template <class Call>
Transfer write_fully(std::span<const uint8_t> data, Call&& call) {
  Transfer t;
  while (t.done < data.size()) {
    errno = 0;
    const ssize_t n = call(data.data() + t.done, data.size() - t.done);
    if (n < 0) {
      const int e = errno;
      if (e == EINTR) continue;
      if (t.done == 0 && e != ENOSPC && e != EDQUOT && e != EFBIG) t.error = e != 0 ? e : EIO;
      break;
    }
    if (n == 0) break;
    t.done += static_cast<std::size_t>(n);
  }
  return t;
}

// Where a seek (function 42h) goes: whence 0 from the start, 1 from current,
// 2 from the end, which end() gives as a Result<int64_t> (asked only then).
// DOS positions are 32-bit: one before the start wraps around.
template <class End>
Result<uint32_t> seek_target(int whence, int64_t offset, int64_t current, End&& end) {
  Result<uint32_t> out;
  int64_t base = 0;
  if (whence == 1) {
    base = current;
  } else if (whence == 2) {
    const Result<int64_t> size = end();
    if (!size.ok()) {
      out.status = size.status;
      return out;
    }
    base = size.value;
  } else if (whence != 0) {
    out.status = fail(dos::Error::invalid_function);
    return out;
  }
  out.value = static_cast<uint32_t>(static_cast<uint64_t>(base + offset) & 0xFFFFFFFFu);
  return out;
}

}  // namespace kx::platform::host::fs
