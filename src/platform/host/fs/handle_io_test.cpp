#include "platform/host/fs/handle_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kx::platform::host::fs {
namespace {

// A call that answers from a script: a positive step moves that many bytes
// (at most what is asked), 0 moves none, a negative step fails with -step
// as errno.
struct Script {
  std::vector<int> steps;
  std::size_t at = 0;
  int calls = 0;
  ssize_t operator()(std::size_t want) {
    ++calls;
    if (at >= steps.size()) return 0;
    const int s = steps[at++];
    if (s < 0) {
      errno = -s;
      return -1;
    }
    return static_cast<ssize_t>(std::min<std::size_t>(want, static_cast<std::size_t>(s)));
  }
};

struct Case {
  const char* what;
  std::vector<int> steps;
  std::size_t done;
  int error;
};

TEST(HandleIo, WritesAsDosCountsThem) {
  const Case cases[] = {
      {"in pieces", {3, 4, 3}, 10, 0},
      {"interrupted, then on", {-EINTR, 10}, 10, 0},
      {"disk full at once: a short count", {-ENOSPC}, 0, 0},
      {"quota after some bytes", {4, -EDQUOT}, 4, 0},
      {"too large", {-EFBIG}, 0, 0},
      {"a fault before any byte", {-EIO}, 0, EIO},
      {"a fault after some bytes: short, never written twice", {6, -EIO}, 6, 0},
      {"nothing written: short instead of a loop", {2, 0}, 2, 0},
  };
  const uint8_t data[10] = {};
  for (const Case& c : cases) {
    Script s{c.steps};
    const Transfer t = write_fully(std::span<const uint8_t>(data), [&](const uint8_t*, std::size_t n) { return s(n); });
    EXPECT_EQ(t.done, c.done) << c.what;
    EXPECT_EQ(t.error, c.error) << c.what;
  }
}

TEST(HandleIo, ReadsUntilFullEndOrFault) {
  const Case cases[] = {
      {"in pieces", {4, 6}, 10, 0},
      {"the end first", {7, 0}, 7, 0},
      {"interrupted, then on", {-EINTR, 10}, 10, 0},
      {"a fault before any byte", {-ECONNRESET}, 0, ECONNRESET},
      {"a fault after some bytes is a short count", {5, -EIO}, 5, 0},
  };
  uint8_t buf[10];
  for (const Case& c : cases) {
    Script s{c.steps};
    const Transfer t = read_fully(std::span<uint8_t>(buf), [&](uint8_t*, std::size_t n) { return s(n); });
    EXPECT_EQ(t.done, c.done) << c.what;
    EXPECT_EQ(t.error, c.error) << c.what;
  }
  // Where each call's bytes go.
  const char text[] = "abcdefghij";
  std::size_t from = 0;
  const Transfer t = read_fully(std::span<uint8_t>(buf), [&](uint8_t* p, std::size_t n) {
    const std::size_t k = std::min<std::size_t>(n, 3);
    std::memcpy(p, text + from, k);
    from += k;
    return static_cast<ssize_t>(k);
  });
  ASSERT_EQ(t.done, 10u);
  EXPECT_EQ(std::memcmp(buf, text, 10), 0);
}

TEST(HandleIo, SeekTargetsWrapAt32Bits) {
  struct Seek {
    int whence;
    int64_t offset;
    uint32_t to;
  } seeks[] = {
      {0, 100, 100}, {1, 5, 15}, {1, -15, 0xFFFFFFFBu}, {2, -1, 999}, {2, 0, 1000}, {0, 0x100000005LL, 5},
  };
  for (const Seek& k : seeks) {
    const Result<uint32_t> r = seek_target(k.whence, k.offset, 10, [] { return Result<int64_t>{{}, 1000}; });
    ASSERT_TRUE(r.ok()) << k.whence << " " << k.offset;
    EXPECT_EQ(r.value, k.to) << k.whence << " " << k.offset;
  }
  EXPECT_EQ(seek_target(3, 0, 10, [] { return Result<int64_t>{{}, 1000}; }).status.error,
            dos::Error::invalid_function);
  // The end is asked for only from the end, and its failure is the seek's.
  int asked = 0;
  auto failing = [&] {
    ++asked;
    return Result<int64_t>{fail(dos::Error::access_denied), 0};
  };
  EXPECT_TRUE(seek_target(1, 0, 10, failing).ok());
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(seek_target(2, 0, 10, failing).status.error, dos::Error::access_denied);
}

}  // namespace
}  // namespace kx::platform::host::fs
