// Temporary host directories and small file helpers for the host drive tests.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kx::platform::host::fs::test {

// Gives a test a scratch directory, mounts that undo themselves, and whole-file reads and writes
// that bypass the drive under test. If the directory can't be made, path() stays empty, so a test
// checks that before using it.
class TempDir {
 public:
  explicit TempDir(const std::string& base) {
    std::string tmpl = base + "/kx-hostfs-XXXXXX";
    if (char* p = mkdtemp(tmpl.data())) path_ = p;
  }
  ~TempDir() {
    if (path_.empty()) return;
    // The error_code form reports failure without throwing, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// A mount that is undone when the test ends, also when it fails.
class ScopedMount {
 public:
  ScopedMount() = default;
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;
  bool mount(const std::string& source, const std::string& target, const char* type, unsigned long flags,
             const char* data = nullptr) {
    if (::mount(source.c_str(), target.c_str(), type, flags, data) != 0) return false;
    // The first target stays recorded when a later call remounts it with other flags.
    if (target_.empty()) target_ = target;
    return true;
  }
  void unmount() {
    // MNT_DETACH lets the unmount succeed even while files there are still open.
    if (!target_.empty()) ::umount2(target_.c_str(), MNT_DETACH);
    target_.clear();
  }
  ~ScopedMount() { unmount(); }

 private:
  std::string target_;
};

// A host time in local time, as DOS dates and times are read.
inline std::time_t local_time(int year, int mon, int day, int h, int m, int s) {
  std::tm tm{};
  // tm counts years from 1900 and months from 0: June 1995 becomes 95 and 5.
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  // Negative makes mktime work out daylight saving itself; 0 would shift summer times by an hour.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

inline void put(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary);
  f << content;
}

// A missing file reads as an empty string, just like an empty one.
inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline bool exists(const std::string& path) {
  struct stat st;
  // lstat doesn't follow links, so a dangling symlink counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace kx::platform::host::fs::test
