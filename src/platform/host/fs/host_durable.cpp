// Durability of the host drive's writes: a large file's write-back on a
// thread of its own while it is written, and the batch of closed files
// made durable together (one syncfs a file system) before the prompt that
// ends a copy or move.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <system_error>

#include "platform/host/fs/host_drive_parts.h"

namespace kx::platform::host::fs {

namespace {

// Batched files kept open for their flush at most (two descriptors each:
// the file's and its directory's): each flush costs a journal commit, so as
// many as the descriptor limit leaves room for after a reserve for the rest.
std::size_t batch_files() {
  constexpr std::size_t kMost = 1000, kLeast = 32, kReserve = 256;
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return kMost;
  const std::size_t soft = static_cast<std::size_t>(rl.rlim_cur);
  return std::clamp(soft > kReserve ? (soft - kReserve) / 2 : 0, kLeast, kMost);
}
// Ranges of a large file's write-back queued ahead of the disk, at most.
constexpr std::size_t kWriteBackAhead = 4;

bool write_back_failed(int r) { return r != 0 && errno != EINVAL && errno != ESPIPE; }

}  // namespace

std::unique_ptr<WriteBack> WriteBack::start(int fd) {
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return nullptr;
  std::unique_ptr<WriteBack> w(new WriteBack(own));
  // The program's signals stay with its main thread.
  sigset_t all, was;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &was);
  try {
    w->thread_ = std::thread([p = w.get()] { p->run(); });
  } catch (const std::system_error&) {
    w.reset();
  }
  pthread_sigmask(SIG_SETMASK, &was, nullptr);
  if (!w) ::close(own);
  return w;
}

WriteBack::~WriteBack() {
  (void)finish();
  ::close(fd_);
}

void WriteBack::add(off_t at, off_t len) {
  std::unique_lock<std::mutex> lock(mu_);
  todo_.emplace_back(at, len);
  cv_.notify_all();
  cv_.wait(lock, [&] { return todo_.size() + busy_ <= kWriteBackAhead; });
}

bool WriteBack::finish() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  return !failed_;
}

void WriteBack::run() {
  std::pair<off_t, off_t> before{-1, 0};
  for (;;) {
    std::pair<off_t, off_t> range;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return stop_ || !todo_.empty(); });
      // Once ended, what is left is the flush's.
      if (stop_) return;
      range = todo_.front();
      todo_.pop_front();
      ++busy_;
    }
    bool bad = write_back_failed(sync_file_range(fd_, range.first, range.second, SYNC_FILE_RANGE_WRITE));
    if (before.first >= 0) {
      bad = write_back_failed(sync_file_range(fd_, before.first, before.second,
                                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WAIT_AFTER)) ||
            bad;
    }
    before = range;
    {
      std::lock_guard<std::mutex> lock(mu_);
      --busy_;
      if (bad) failed_ = true;
    }
    cv_.notify_all();
  }
}

void HostDrive::end_write_back(OpenFile& f) {
  if (!f.writeback) return;
  if (!f.writeback->finish()) f.sync_failed = true;
  f.writeback.reset();
}

void HostDrive::keep_dir_for_flush(int dirfd) {
  struct stat st;
  if (dirfd < 0 || fstat(dirfd, &st) != 0) return;
  keep_dir_for_flush(dirfd, FileKey{st.st_dev, st.st_ino});
}

void HostDrive::keep_dir_for_flush(int dirfd, const FileKey& key) {
  if (dirfd < 0) return;
  for (const auto& [k, fd] : batch_dirs_) {
    if (k == key) return;
  }
  const int dup = fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (dup >= 0) batch_dirs_.emplace_back(key, dup);
}

void HostDrive::begin_batch() {
  batching_ = true;
  batch_limit_ = batch_files();
}

std::vector<FileId> HostDrive::flush_batch() {
  std::vector<FileId> failed = std::move(batch_failed_);
  batch_failed_.clear();
  flush_pending(failed);
  for (auto& [key, fd] : batch_dirs_) ::close(fd);
  batch_dirs_.clear();
  batching_ = false;
  return failed;
}

namespace {

// One syncfs for each file system of the descriptors: the data, the
// metadata (sizes, names, directories made) and the device's cache,
// with one cache flush where a flush of each file would pay one each.
bool sync_file_systems(const std::vector<int>& fds) {
  std::vector<dev_t> done;
  bool ok = true;
  for (int fd : fds) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
      ok = false;
      continue;
    }
    if (std::find(done.begin(), done.end(), st.st_dev) != done.end()) continue;
    done.push_back(st.st_dev);
    if (!sync_ok(syncfs(fd))) ok = false;
  }
  return ok;
}

}  // namespace

void HostDrive::flush_pending(std::vector<FileId>& failed) {
  if (batch_.empty() && batch_dirs_.empty()) return;
  std::vector<FileId> lost;
  auto lose = [&](FileId id, OpenFile& f) {
    f.sync_failed = true;
    lost.push_back(id);
  };
  for (auto& [id, f] : batch_) {
    end_write_back(*f);
    if (f->sync_failed) lose(id, *f);
  }
  std::vector<int> fds;
  std::vector<Fd> dirs;
  for (auto& [id, f] : batch_) fds.push_back(f->fd);
  for (auto& [key, fd] : batch_dirs_) {
    dirs.emplace_back(open_dir_of(fd));
    if (dirs.back().ok()) fds.push_back(dirs.back().get());
  }
  // The file systems first: one pass writes every file's data together
  // (waited for file by file, each small file costs a trip to the disk of
  // its own). Then each file is asked for a write-back error of its own,
  // which the kernel keeps for each descriptor: it names the file that
  // failed.
  bool synced = sync_file_systems(fds);
  if (synced) {
    for (auto& [id, f] : batch_) {
      if (!f->sync_failed &&
          !sync_ok(sync_file_range(f->fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WAIT_AFTER))) {
        lose(id, *f);
        synced = false;
      }
    }
  }
  if (!synced) {
    // Something on the way failed: each file and directory on its own
    // then, so that the failure is told for the files it concerns.
    for (auto& [id, f] : batch_) {
      if (!f->sync_failed && !sync_ok(fdatasync(f->fd))) lose(id, *f);
    }
    for (auto& [key, fd] : batch_dirs_) {
      Fd d(open_dir_of(fd));
      if (d.ok() && sync_ok(fsync(d.get()))) continue;
      for (auto& [id, f] : batch_) {
        struct stat st;
        if (!f->sync_failed && f->place_dir.ok() && fstat(f->place_dir.get(), &st) == 0 &&
            FileKey{st.st_dev, st.st_ino} == key) {
          lose(id, *f);
        }
      }
    }
  }
  // Files that replace others take their names now that they are durable;
  // the renames are made durable in their directories.
  std::vector<int> placed;
  for (auto& [id, f] : batch_) {
    if (!f->made || f->sync_failed) continue;
    if (place(*f).ok()) {
      placed.push_back(f->place_dir.get());
    } else {
      lose(id, *f);
    }
  }
  for (int& fd : placed) {
    dirs.emplace_back(open_dir_of(fd));
    fd = dirs.back().get();
  }
  if (!placed.empty() && !sync_file_systems(placed)) {
    for (auto& [id, f] : batch_) {
      if (!f->replaces || f->made || f->sync_failed) continue;
      Fd d(open_dir_of(f->place_dir.get()));
      // In its place with its data durable, only the name may not be:
      // told, and left where it is (the old file is gone already).
      if (!d.ok() || !sync_ok(fsync(d.get()))) lost.push_back(id);
    }
  }
  for (auto& [id, f] : batch_) {
    if (!f->sync_failed) continue;
    if (f->made) {
      drop(*f);
    } else if (f->place_dir.ok() && !f->replaces) {
      // Already under its name, and not whole: the name goes (when it still
      // holds this file).
      struct stat st;
      if (fstatat(f->place_dir.get(), f->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          FileKey{st.st_dev, st.st_ino} == f->key) {
        (void)unlinkat(f->place_dir.get(), f->name.c_str(), 0);
      }
    }
  }
  for (auto& [id, f] : batch_) {
    forget(id, *f);
    ::close(f->fd);
  }
  batch_.clear();
  std::sort(lost.begin(), lost.end());
  lost.erase(std::unique(lost.begin(), lost.end()), lost.end());
  failed.insert(failed.end(), lost.begin(), lost.end());
}

}  // namespace kx::platform::host::fs
