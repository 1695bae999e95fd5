// The LHA packer on a tree of text and binary files (300 text files of a
// few KiB, a 4 MiB text file, 1 MiB of random bytes): time and archive
// size of our packer against the Debian `lha a` on the same tree, with the
// ratios. Arguments: the run count (default 3).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/host/lzh/packer.h"

namespace {

namespace fs = std::filesystem;
using kx::bench::Clock;
using kx::bench::median;
using kx::bench::ms_since;
using kx::bench::time_command;

// Runs a 32-bit xorshift generator and appends one of twelve words per step, so the same n and
// seed give the same text on every run. The state must not start at zero, because xorshift would
// then stay at zero and repeat one word; seed 0 starts at 1.
std::string text(std::size_t n, unsigned seed) {
  static const char* const kWords[] = {"drive ", "file ", "the ", "archive ", "window ", "of ", "tree ",
                                       "kanji ", "\n", "directory ", "copy ", "and "};
  std::string s;
  unsigned x = seed * 2654435761u + 1;
  while (s.size() < n) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s += kWords[x % 12];
  }
  // The last word may run past n by up to nine bytes; the cut makes the length exact.
  s.resize(n);
  return s;
}

void make_tree(const fs::path& root) {
  fs::create_directories(root / "docs");
  for (unsigned i = 0; i < 300; ++i) {
    // Sizes run from 2000 to 7994 bytes: i = 162 gives 5994 + 2000, and i = 163 wraps to 31 +
    // 2000. The temporary stream closes at the end of the statement, so the file is complete
    // before the next one is opened.
    std::ofstream(root / "docs" / ("f" + std::to_string(i) + ".txt")) << text(2000 + (i * 37) % 6000, i);
  }
  std::ofstream(root / "big.txt") << text(4 << 20, 999);
  std::string noise(1 << 20, '\0');
  unsigned x = 12345;
  for (auto& c : noise) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  // Inserting a std::string writes its full length, so zero bytes in the noise do not end the
  // output early.
  std::ofstream(root / "noise.bin", std::ios::binary) << noise;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = kx::bench::runs_arg(argc, argv, 3);
  const fs::path dir = kx::bench::make_temp_dir("kx_lzh_bench");
  if (dir.empty()) return 1;
  const fs::path tree = dir / "tree";
  make_tree(tree);

  std::vector<double> ours_ms, lha_ms;
  std::uintmax_t ours_size = 0, lha_size = 0;
  for (int r = 0; r < runs; ++r) {
    fs::remove(dir / "OURS.LZH");
    const auto t0 = Clock::now();
    const auto error = kx::platform::host::lzh::pack((dir / "OURS.LZH").string(), tree.string(),
                                                     {"docs", "big.txt", "noise.bin"}, {true, true, false},
                                                     [](const kx::platform::host::lzh::PackNote&) {});
    ours_ms.push_back(ms_since(t0));
    if (error != kx::platform::host::lzh::PackError::none) {
      std::fprintf(stderr, "packing failed\n");
      return 1;
    }
    ours_size = fs::file_size(dir / "OURS.LZH");

    // The a command of lha adds to an archive that already exists, so the old one goes first and
    // each run builds from nothing.
    fs::remove(dir / "LHA.LZH");
    double ms = 0;
    // The cd makes the names given to lha relative to the tree, and the archive lands beside the
    // tree, not inside it. A failed run adds no sample.
    if (time_command("cd '" + tree.string() + "' && lha a2q ../LHA.LZH docs big.txt noise.bin >/dev/null 2>&1", &ms)) {
      lha_ms.push_back(ms);
      lha_size = fs::file_size(dir / "LHA.LZH");
    }
  }
  std::uintmax_t input = 0;
  for (const auto& e : fs::recursive_directory_iterator(tree)) {
    if (e.is_regular_file()) input += e.file_size();
  }
  std::printf("input: %ju bytes in 302 files, %d runs (medians); lha is Debian's jLHA, JVM start included\n",
              input, runs);
  // Without lha (or with an lha that failed) the baseline is n/a.
  const bool lha = lha_ms.size() == static_cast<std::size_t>(runs);
  // One failed run is enough to drop the time and the size together: two samples out of three runs
  // give n/a for both.
  const std::optional<double> lha_t = lha ? std::optional(median(lha_ms)) : std::nullopt;
  const std::optional<double> lha_b = lha ? std::optional(static_cast<double>(lha_size)) : std::nullopt;
  const double ours_t = median(ours_ms), ours_b = static_cast<double>(ours_size);
  kx::bench::row("LHA packing of 302 files, time vs lha a", ours_t, lha_t, "ms",
                 kx::bench::ratio_of(ours_t, lha_t), kx::bench::no_target());
  kx::bench::row("LHA packing of 302 files, archive size vs lha a", ours_b, lha_b, "bytes",
                 kx::bench::ratio_of(ours_b, lha_b), kx::bench::no_target());
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
