// Helpers the benchmarks share: the run count, a temporary directory,
// wall-clock timing, medians, the baseline command run through the shell,
// and the 1,000-directory host tree that the tree and find benchmarks walk.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kx::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The run count of the command line's first argument (at least 1), or
// fallback without one.
inline int runs_arg(int argc, char** argv, int fallback) {
  return argc > 1 ? std::max(1, std::atoi(argv[1])) : fallback;
}

// A new empty directory /tmp/<name>_XXXXXX; empty (after a message) when it
// cannot be made.
inline std::filesystem::path make_temp_dir(const std::string& name) {
  std::string tmpl = "/tmp/" + name + "_XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return {};
  }
  return tmpl;
}

// Runs a shell command line, process start included; its wall time goes to
// *ms. False when it did not exit 0.
inline bool time_command(const std::string& cmd, double* ms) {
  const auto t0 = Clock::now();
  const bool ok = std::system(cmd.c_str()) == 0;
  *ms = ms_since(t0);
  return ok;
}

// 10 top directories, 9 below each, 10 below each of those: 1,000
// directories, with three small files in every one (and in the root as
// well when asked).
inline void make_host_tree(const std::filesystem::path& root, bool files_in_root) {
  namespace fs = std::filesystem;
  auto files = [](const fs::path& dir) {
    for (const char* n : {"README.TXT", "DATA.BIN", "notes.md"}) {
      FILE* f = std::fopen((dir / n).c_str(), "w");
      if (f) {
        std::fputs("x", f);
        std::fclose(f);
      }
    }
  };
  if (files_in_root) files(root);
  for (int a = 0; a < 10; ++a) {
    const fs::path pa = root / ("TOP" + std::to_string(a));
    fs::create_directory(pa);
    files(pa);
    for (int b = 0; b < 9; ++b) {
      const fs::path pb = pa / ("MID" + std::to_string(b));
      fs::create_directory(pb);
      files(pb);
      for (int c = 0; c < 10; ++c) {
        const fs::path pc = pb / ("Leaf" + std::to_string(c));
        fs::create_directory(pc);
        files(pc);
      }
    }
  }
}

}  // namespace kx::bench
