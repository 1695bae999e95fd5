// The result rows: how figures are written and when a target counts as met,
// since bench/run's table and its verdicts rest on them.
#include "bench_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kx::bench {
namespace {

TEST(BenchRow, FiguresKeepFourSignificantDigitsWithoutExponent) {
  const struct {
    double v;
    const char* text;
  } cases[] = {{133, "133"}, {1970103, "1970103"}, {0, "0"}, {1234.6, "1235"}, {17.7, "17.70"},
               {0.0043, "0.004300"}, {0.00000012, "0.000000"}, {-2.5, "-2.500"}};
  for (const auto& c : cases) EXPECT_EQ(format_figure(c.v), c.text) << c.v;
}

TEST(BenchRow, VerdictFollowsTheBoundItIsOn) {
  const struct {
    Target t;
    std::optional<double> kx, ratio;
    const char* verdict;
  } cases[] = {
      {below(2), 2.0, std::nullopt, "not met"},           // strict
      {at_most(2), 2.0, std::nullopt, "met"},
      {at_least(0.5), 0.49, 9.0, "not met"},               // on kx, the ratio does not count
      {ratio_at_most(1), 100.0, 1.0, "met"},
      {ratio_at_least(0.95), 1.0, 0.94, "not met"},
      {ratio_at_least(0.95), 1.0, std::nullopt, "n/a"},    // no baseline to hold it to
      {below(2), std::nullopt, std::nullopt, "not met"},   // the measurement failed
      {no_target(), std::nullopt, std::nullopt, "-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdict(c.t, c.kx, c.ratio), c.verdict) << target_text(c.t, "ms");
  }
  EXPECT_EQ(target_text(below(2), "ms"), "< 2 ms");
  EXPECT_EQ(target_text(ratio_at_least(0.95), "ms"), "ratio >= 0.95");
}

TEST(BenchRow, RowIsOneLineOfEightTabSeparatedFields) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  row("copy\tof\n1 MB", 4.5, std::nullopt, "ms", ratio_of(4.5, std::nullopt), ratio_at_most(1), out);
  row("mount", std::nullopt, 3.0, "ms", std::nullopt, below(2), out);
  std::rewind(out);
  char buf[512];
  std::string text;
  while (std::fgets(buf, sizeof buf, out)) text += buf;
  std::fclose(out);
  EXPECT_EQ(text,
            "ROW\tcopy of 1 MB\t4.500\tn/a\tms\tn/a\tratio <= 1\tn/a\n"
            "ROW\tmount\tfailed\t3\tms\tn/a\t< 2 ms\tnot met\n");
}

}  // namespace
}  // namespace kx::bench
