#include "settings/settings_block.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

using kx::settings::find_marker;
using kx::settings::SettingsBlock;

TEST(SettingsBlock, ShippedBytes) {
  const std::array<uint8_t, 64> expected = {
      0xEB, 0x3E, 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42, 0x4F, 0x4E,
      0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xEA,
      0x4D, 0x49, 0x45, 0x4C, 0x2E, 0x43, 0x4F, 0x4D, 0x20, 0x20, 0x20, 0x20, 0x20, 0x01, 0x02, 0x03,
      0x4C, 0x48, 0x41, 0x2E, 0x45, 0x58, 0x45, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x01, 0x02, 0x03};
  EXPECT_EQ(SettingsBlock::shipped().bytes, expected);
  // The linked record of the program is the shipped one.
  EXPECT_EQ(kx::settings::read_own_settings().bytes, expected);

  SettingsBlock s = SettingsBlock::shipped();
  EXPECT_TRUE(s.colour_mode());
  EXPECT_FALSE(s.key_click());
  EXPECT_FALSE(s.background_display());
  EXPECT_TRUE(s.net_indicator());
  EXPECT_FALSE(s.create_tree_info());
  EXPECT_EQ(s.net_interrupt(), 0xEA);
  EXPECT_EQ(s.pager_prefix(), "MIEL.COM ");
  EXPECT_EQ(s.archiver_prefix(), "LHA.EXE ");
}

TEST(SettingsBlock, FieldRules) {
  SettingsBlock s = SettingsBlock::shipped();
  s.bytes[SettingsBlock::kNetIndicator] = 0x02;  // only bit 0 counts
  s.bytes[SettingsBlock::kKeyClick] = 0x02;      // any non-zero byte is on
  EXPECT_FALSE(s.net_indicator());
  EXPECT_TRUE(s.key_click());
  // A 12-character name is read with the space of the 13th byte.
  const char name[] = "ABCDEFGH.COM";
  std::copy(name, name + 12, s.bytes.begin() + SettingsBlock::kPager);
  EXPECT_EQ(s.pager_prefix(), "ABCDEFGH.COM ");
}

TEST(SettingsLocator, Cases) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::size_t, std::string>> puts;  // offset, bytes
    std::size_t size;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {"none", {}, 1000, std::nullopt},
      {"two occurrences: the first wins", {{100, "BON"}, {300, "BON"}}, 1000, 100},
      {"B and O without N is skipped", {{40, "BOX"}, {41, "BON"}}, 1000, 41},
      {"last three bytes of 816", {{813, "BON"}}, 1000, 813},
      {"straddling byte 816", {{814, "BON"}}, 1000, std::nullopt},
      {"past 816", {{816, "BON"}}, 1000, std::nullopt},
      {"short file", {{10, "BON"}}, 20, 10},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file(c.size, 0x00);
    for (const auto& [at, bytes] : c.puts) std::copy(bytes.begin(), bytes.end(), file.begin() + at);
    EXPECT_EQ(find_marker(file), c.expected) << c.what;
  }
}

std::vector<uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, f)) out += buf;
  pclose(f);
  return out;
}

// The built kx carries its record within the first 816 bytes, and a patched
// copy of the file is read by the program's own reader at its next start.
TEST(SettingsInKx, PatchedFileIsReadAtNextStart) {
  const std::filesystem::path kx = std::filesystem::path(KX_BINARY_DIR) / "kx";
  if (!std::filesystem::exists(kx)) GTEST_SKIP() << "kx not built in " << KX_BINARY_DIR;
  std::vector<uint8_t> image = read_file(kx);
  auto marker = find_marker(image);
  ASSERT_TRUE(marker.has_value());
  const std::size_t start = *marker - SettingsBlock::kMarker;
  ASSERT_LE(start + SettingsBlock::kSize, 816u);
  EXPECT_EQ(image[start], 0xEB);

  std::string shipped = run(kx.string() + " --settings");
  EXPECT_NE(shipped.find("colour=1"), std::string::npos) << shipped;
  EXPECT_NE(shipped.find("pager=\"MIEL.COM \""), std::string::npos) << shipped;

  auto dir = std::filesystem::temp_directory_path() / ("kxsettings-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto copy = dir / "kx";
  image[start + SettingsBlock::kScreenMode] = 0;
  const char pager[] = "VIEW.EXE    ";
  std::copy(pager, pager + 12, image.begin() + static_cast<std::ptrdiff_t>(start + SettingsBlock::kPager));
  {
    std::ofstream out(copy, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  std::string patched = run(copy.string() + " --settings");
  std::filesystem::remove_all(dir);
  EXPECT_NE(patched.find("colour=0"), std::string::npos) << patched;
  EXPECT_NE(patched.find("pager=\"VIEW.EXE \""), std::string::npos) << patched;
}

}  // namespace
