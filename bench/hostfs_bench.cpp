// Host drive figures: building the 8.3 names of 10,000 host entries, the
// memory the table of a directory of 20,000 files holds, and listing a
// directory of 2,050 files through HostDrive::list against `ls -f` of the
// same directory started from this program.
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/fs/host_drive.h"
#include "platform/host/fs/host_names.h"

#include "bench_util.h"

extern char** environ;

namespace {

using kx::bench::Clock;
using kx::bench::median;
using kx::bench::ms_since;
using kx::platform::host::fs::Cp932;
using kx::platform::host::fs::DirNames;
using kx::platform::host::fs::HostDrive;
using kx::platform::host::fs::HostSession;

// A realistic mix: plain 8.3 names in both cases, long names, names with
// several dots and spaces, Japanese names that fit and that do not.
std::vector<std::string> sample_names(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    std::string k = std::to_string(i);
    switch (i % 6) {
      case 0: out.push_back("F" + k + ".TXT"); break;
      case 1: out.push_back("file" + k + ".c"); break;
      case 2: out.push_back("Long descriptive name " + k + ".tar.gz"); break;
      case 3: out.push_back("photo." + k + ".2024.jpeg"); break;
      case 4: out.push_back("\xe6\x97\xa5" + k + ".txt"); break;                       // 日N.txt
      default: out.push_back("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae" + k + ".doc"); break;  // 日本語のN.doc
    }
  }
  return out;
}

// Bytes the C library's allocator has handed out and not had back.
std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Runs `ls -f dir` with its output to /dev/null; wall time in ms.
double time_ls(const std::string& dir) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"ls", "-f", dir.c_str(), nullptr};
  auto t0 = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "ls", &fa, nullptr, const_cast<char* const*>(argv), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  double ms = ms_since(t0);
  posix_spawn_file_actions_destroy(&fa);
  return ms;
}

}  // namespace

int main() {
  kx::bench::note_build();
  // 1. The 8.3 names of 10,000 entries.
  Cp932 cp;
  std::vector<std::string> names = sample_names(10000);
  std::vector<double> build_ms;
  std::size_t aliases = 0;
  for (int r = 0; r < 15; ++r) {
    auto t0 = Clock::now();
    DirNames t = DirNames::build(cp, names);
    build_ms.push_back(ms_since(t0));
    aliases = 0;
    for (const auto& e : t.entries()) aliases += e.alias ? 1 : 0;
  }
  double names_ms = median(build_ms);
  std::printf("8.3 names of 10000 entries: %zu aliases\n", aliases);
  kx::bench::row("8.3 names of 10000 host entries", names_ms, std::nullopt, "ms", std::nullopt,
                 kx::bench::below(20));

  // 2. What the table of a directory of 20,000 files (the listing
  // benchmark's F00000.TXT ...) holds, a name.
  {
    DirNames::Builder read;
    char name[16];
    const std::size_t before = heap_in_use();
    for (int i = 0; i < 20000; ++i) {
      std::snprintf(name, sizeof name, "F%05d.TXT", i);
      (void)read.add(8, name);
    }
    const DirNames table = read.finish(cp);
    const double per_name = static_cast<double>(heap_in_use() - before) / 20000.0;
    std::printf("table of 20000 names: %zu entries, %.1f bytes a name\n", table.entries().size(), per_name);
    kx::bench::row("memory of the 8.3 table of a directory of 20000 files, a name", per_name, std::nullopt, "B",
                   std::nullopt, kx::bench::at_most(40));
  }

  // 3. Listing 2,050 files.
  char tmpl[] = "/tmp/kx-hostfs-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string root = tmpl;
  std::string dir = root + "/list";
  ::mkdir(dir.c_str(), 0755);
  std::vector<std::string> files = sample_names(2050);
  for (const auto& f : files) {
    int fd = ::open((dir + "/" + f).c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) {
      if (::write(fd, f.data(), f.size()) < 0) return 1;
      ::close(fd);
    }
  }
  HostDrive drive(root, false, std::make_shared<HostSession>());
  auto first = drive.list({"LIST"});
  if (!first.ok() || first.value.size() != 2052) {
    std::printf("listing failed: %zu entries\n", first.value.size());
    return 1;
  }
  // Browsing lists a directory that changed a while ago: let the time
  // stamps age past the window in which a table is not trusted again.
  usleep(200'000);
  std::vector<double> list_ms, ls_ms;
  for (int r = 0; r < 21; ++r) {
    auto t0 = Clock::now();
    auto ls = drive.list({"LIST"});
    list_ms.push_back(ms_since(t0));
    ls_ms.push_back(time_ls(dir));
  }
  const double ours = median(list_ms);
  const bool ls_ok = std::none_of(ls_ms.begin(), ls_ms.end(), [](double ms) { return ms < 0; });
  const std::optional<double> base = ls_ok ? std::optional(median(ls_ms)) : std::nullopt;
  kx::bench::row("list of 2050 host files, HostDrive::list vs ls -f", ours, base, "ms",
                 kx::bench::ratio_of(ours, base), kx::bench::ratio_at_most(2.0));
  // For comparison: the first listing after a change, which reads the names
  // again (the stored attributes of entries that did not change are kept).
  std::vector<double> cold_ms;
  for (int r = 0; r < 11; ++r) {
    std::string extra = dir + "/extra" + std::to_string(r);
    int fd = ::open(extra.c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) ::close(fd);
    ::unlink(extra.c_str());
    auto t0 = Clock::now();
    auto ls = drive.list({"LIST"});
    cold_ms.push_back(ms_since(t0));
  }
  kx::bench::row("list of 2050 host files right after a change (table built anew)", median(cold_ms), std::nullopt,
                 "ms", std::nullopt, kx::bench::no_target());
  // Creating 2,050 files one after another in one directory through the
  // drive, as a copy of marked files does (each create looks the name up in
  // a directory that has just changed).
  ::mkdir((root + "/copy").c_str(), 0755);
  auto t0 = Clock::now();
  int made = 0;
  for (int i = 0; i < 2050; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%d.DAT", i);
    auto id = drive.create({"COPY", name}, 0);
    if (!id.ok()) break;
    (void)drive.close(id.value, false);
    ++made;
  }
  const double create_ms = ms_since(t0);
  kx::bench::row("create of 2050 files one after another in one host directory",
                 made == 2050 ? std::optional(create_ms / made) : std::nullopt, std::nullopt, "ms/file",
                 std::nullopt, kx::bench::no_target());
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
