// Helpers the benchmarks share: the result row every figure is printed as,
// the run count, a temporary directory, wall-clock timing, medians, the
// baseline command run through the shell, and the 1,000-directory host tree
// that the tree and find benchmarks walk.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx::bench {

// ---- Result rows ----
//
// Every figure a benchmark reports is one line on stdout that bench/run
// gathers into its table (anything else a benchmark prints is detail for a
// reader of its own output):
//
//   ROW <tab> figure <tab> kx <tab> baseline <tab> unit <tab> ratio <tab> target <tab> verdict
//
// kx is "failed" when the measurement itself failed; baseline and ratio are
// "n/a" when there is none (no baseline tool on this machine, or a figure
// without one); target is "-" without one; verdict is "met", "not met", "n/a"
// (the target is on a ratio that could not be taken) or "-". No field holds
// a tab or a newline.

// A bound a figure is held to: on the kx figure itself (in its unit) or on
// the ratio. A floor or a ceiling, strict or not.
struct Target {
  enum class On { none, kx, ratio };
  On on = On::none;
  bool ceiling = true;
  bool strict = false;
  double limit = 0;
};

inline Target no_target() { return {}; }
inline Target at_most(double v) { return {Target::On::kx, true, false, v}; }
inline Target below(double v) { return {Target::On::kx, true, true, v}; }
inline Target at_least(double v) { return {Target::On::kx, false, false, v}; }
inline Target ratio_at_most(double v) { return {Target::On::ratio, true, false, v}; }
inline Target ratio_at_least(double v) { return {Target::On::ratio, false, false, v}; }

// num / den, none without a denominator (or with one of zero).
inline std::optional<double> ratio_of(std::optional<double> num, std::optional<double> den) {
  if (!num || !den || *den == 0) return std::nullopt;
  return *num / *den;
}

// Whole numbers as they are (133, 1970103), others to four significant
// digits without an exponent (1235, 17.70, 0.004300).
inline std::string format_figure(double v) {
  if (!std::isfinite(v)) return "n/a";
  const double mag = std::fabs(v);
  const int digits = mag == std::floor(mag) && mag < 1e15
                         ? 0
                         : std::clamp(3 - static_cast<int>(std::floor(std::log10(mag))), 0, 6);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

inline std::string target_text(const Target& t, std::string_view unit) {
  if (t.on == Target::On::none) return "-";
  std::string s = t.on == Target::On::ratio ? "ratio " : "";
  s += t.ceiling ? (t.strict ? "< " : "<= ") : (t.strict ? "> " : ">= ");
  char limit[32];
  std::snprintf(limit, sizeof limit, "%g", t.limit);
  s += limit;
  if (t.on == Target::On::kx && !unit.empty()) {
    s += ' ';
    s += unit;
  }
  return s;
}

// "met", "not met", "n/a" or "-" (see above).
inline std::string verdict(const Target& t, std::optional<double> kx, std::optional<double> ratio) {
  if (t.on == Target::On::none) return "-";
  if (!kx) return "not met";
  const std::optional<double> v = t.on == Target::On::kx ? kx : ratio;
  if (!v) return "n/a";
  const bool ok = t.ceiling ? (t.strict ? *v < t.limit : *v <= t.limit) : (t.strict ? *v > t.limit : *v >= t.limit);
  return ok ? "met" : "not met";
}

// Prints one result row (to stdout unless told). kx empty: the measurement
// failed; baseline or ratio empty: there is none.
inline void row(std::string_view figure, std::optional<double> kx, std::optional<double> baseline,
                std::string_view unit, std::optional<double> ratio, const Target& target, std::FILE* out = stdout) {
  auto field = [](std::string_view s) {
    std::string text(s);
    for (char& c : text) {
      if (c == '\t' || c == '\n') c = ' ';
    }
    return text;
  };
  auto num = [](std::optional<double> v, const char* none) { return v ? format_figure(*v) : std::string(none); };
  std::fprintf(out, "ROW\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", field(figure).c_str(), num(kx, "failed").c_str(),
               num(baseline, "n/a").c_str(), field(unit).c_str(), num(ratio, "n/a").c_str(),
               field(target_text(target, unit)).c_str(), verdict(target, kx, ratio).c_str());
  std::fflush(out);
}

// True when a program of that name is on the PATH: a benchmark without its
// baseline tool reports the baseline as n/a instead of failing.
inline bool have_tool(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  for (std::string_view rest = path; !rest.empty();) {
    const std::size_t colon = std::min(rest.find(':'), rest.size());
    const std::string dir(rest.substr(0, colon));
    const std::string file = (dir.empty() ? std::string(".") : dir) + "/" + std::string(name);
    if (access(file.c_str(), X_OK) == 0) return true;
    rest = colon < rest.size() ? rest.substr(colon + 1) : std::string_view{};
  }
  return false;
}

// Says so when this benchmark was built without optimisation or with a
// sanitizer: its figures then mean little.
inline void note_build() {
#if !defined(__OPTIMIZE__) || defined(__SANITIZE_ADDRESS__)
  std::printf("(unoptimised or sanitizer build: build with -DCMAKE_BUILD_TYPE=Release for figures that count)\n");
#endif
}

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
