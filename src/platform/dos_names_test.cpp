#include "platform/dos_names.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace kx::dos {
namespace {

// Shift-JIS of 日本語, and of 表 and ソ, whose trail byte is 5Ch.
const std::string kNihongo = "\x93\xfa\x96\x7b\x8c\xea";
const std::string kOmote = "\x95\x5c";
const std::string kSo = "\x83\x5c";

// The one 8.3 rule. Bytes from 80h up that are no lead byte (80h, A0h,
// half-width katakana, FDh-FFh) are single characters MS-DOS stores as they
// are; a lead byte needs its trail byte.
TEST(DosNames, ValidityRule) {
  struct Case {
    std::string name;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"A", true},
      {"ABCDEFGH.IJK", true},
      {"ABCDEFGHI", false},
      {"A.ABCD", false},
      {"A.", false},
      {".A", false},
      {"", false},
      {"A.B.C", false},
      {"A B", false},
      {"a", false},
      {"A+B", false},
      {"A[1]", false},
      {"A*", false},
      {"A?", false},
      {"A\x7f", false},
      {"A\x1f", false},
      {"!#$%&'()", true},
      {"~-_@^`{}", true},
      {kNihongo + ".TXT", true},
      {kNihongo + "ABC", false},  // 9 bytes
      {"\x83", false},            // lead byte without trail
      {"A\x81", false},           // ... also at the end
      {"\x81\x20", false},        // lead byte before a byte that is no trail
      {"\x81\x7f", false},
      {"\x81\xfd", false},
      {"\x83\x61", true},  // a pair whose trail byte is a lower-case letter
      {kOmote + kSo, true},
      {"A\x80", true},
      {"A\xa0", true},
      {"\xb1", true},
      {"A\xfd", true},
      {"A\xff", true},
      {"\xe5X", true},  // E5h first is a lead byte here, stored as 05h by the FAT layer
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_83(c.name), c.valid) << testing::PrintToString(c.name);
}

TEST(DosNames, NormaliseTypedComponent) {
  struct Case {
    std::string typed;
    bool wild;
    std::optional<std::string> stored;
  };
  const std::vector<Case> cases = {
      {"readme.txt", false, "README.TXT"},
      {"name.", false, "NAME"},
      {"\x83\x61" "b", false, "\x83\x61" "B"},  // trail byte kept, letter upper-cased
      {"*.txt", false, std::nullopt},
      {"*.txt", true, "*.TXT"},
      {".txt", true, ".TXT"},
      {".txt", false, std::nullopt},
      {"a?c", true, "A?C"},
      {"toolongname", false, std::nullopt},
      {"a b", false, std::nullopt},
      {"a\xff", false, "A\xff"},
      {"\x81", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalise_83(c.typed, c.wild), c.stored) << testing::PrintToString(c.typed);
  }
}

// A 5Ch trail byte is not a separator: "A:\表" does not end in one, and its
// parent is the root.
TEST(DosNames, SeparatorsKnowTrailBytes) {
  struct Case {
    std::string path;
    bool ends_sep;
    std::string last;
    std::string parent;
  };
  const std::vector<Case> cases = {
      {"A:\\", true, "", "A:\\"},
      {"A:\\X", false, "X", "A:\\"},
      {"A:\\X\\Y.TXT", false, "Y.TXT", "A:\\X"},
      {"A:\\" + kOmote, false, kOmote, "A:\\"},
      {"A:\\" + kSo + "\\" + kOmote, false, kOmote, "A:\\" + kSo},
      {"A:\\" + kOmote + "\\", true, "", "A:\\" + kOmote},
      {"X", false, "", "X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.path));
    EXPECT_EQ(ends_with_separator(c.path), c.ends_sep);
    EXPECT_EQ(last_component(c.path), c.last);
    EXPECT_EQ(parent_path(c.path), c.parent);
  }
  EXPECT_EQ(last_separator("A:\\" + kOmote), 2u);
  EXPECT_EQ(last_separator(kSo), std::string::npos);
  EXPECT_EQ(join_path("A:\\", "X"), "A:\\X");
  EXPECT_EQ(join_path("A:\\" + kOmote, "NEW"), "A:\\" + kOmote + "\\NEW");
  EXPECT_EQ(join_path("A:\\" + kSo + "\\", "NEW"), "A:\\" + kSo + "\\NEW");
}

TEST(DosNames, UpperCaseLeavesTrailBytes) {
  EXPECT_EQ(upper_sjis("ab\x83\x61" "c"), "AB\x83\x61" "C");
  EXPECT_EQ(upper_sjis("\x83"), "\x83");
}

TEST(DosNames, PrinterDevice) {
  for (const char* name : {"PRN", "prn", "LPT1", "Lpt1"}) EXPECT_TRUE(is_printer_device(name)) << name;
  for (const char* name : {"", "PRN.TXT", "PRNX", "LPT2", "PR", "NUL"}) EXPECT_FALSE(is_printer_device(name)) << name;
}

TEST(DosNames, LittleEndianFields) {
  std::array<uint8_t, 8> b{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  store16(b, 1, 0x1234);
  store32(b, 3, 0xA1B2C3D4u);
  EXPECT_EQ(b, (std::array<uint8_t, 8>{0xEE, 0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1, 0xEE}));
  EXPECT_EQ(load16(b, 1), 0x1234);
  EXPECT_EQ(load32(b, 3), 0xA1B2C3D4u);
}

}  // namespace
}  // namespace kx::dos
