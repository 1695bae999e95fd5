#include "kxset/pager_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kx::kxset::check_pager_name;
using kx::kxset::NameCheck;

TEST(KxsetPagerName, ChecksInTheirOrderAndUpperCasesInPlace) {
  struct Case {
    std::string name;
    NameCheck expected;
    std::string after;  // the bytes after the check (upper-cased when it got that far)
  };
  const Case cases[] = {
      {"abc.txt", NameCheck::ok, "ABC.TXT"},
      {"view.", NameCheck::ok, "VIEW."},
      {"ABCDEFGH", NameCheck::ok, "ABCDEFGH"},
      {"ABCDEFGH.COM", NameCheck::ok, "ABCDEFGH.COM"},
      {"a-b_!#$%", NameCheck::ok, "A-B_!#$%"},
      {"", NameCheck::bad_name, ""},
      {".com", NameCheck::bad_name, ".com"},
      {".", NameCheck::bad_name, "."},
      {"ABCDEFGHI", NameCheck::name_too_long, "ABCDEFGHI"},
      {"abcdefghi.c", NameCheck::name_too_long, "abcdefghi.c"},
      {"a.comx", NameCheck::ext_too_long, "a.comx"},
      // The second dot is found before anything else is looked at.
      {".a.b", NameCheck::two_dots, ".a.b"},
      {"abcdefghij..", NameCheck::two_dots, "abcdefghij.."},
      // Forbidden characters, each on its own.
      {"a\"b", NameCheck::bad_char, "A\"b"},
      {"a b", NameCheck::bad_char, "A b"},
      {"a*", NameCheck::bad_char, "A*"},
      {"a+", NameCheck::bad_char, "A+"},
      {"a,", NameCheck::bad_char, "A,"},
      {"a/", NameCheck::bad_char, "A/"},
      {"a:", NameCheck::bad_char, "A:"},
      {"a;", NameCheck::bad_char, "A;"},
      {"a<", NameCheck::bad_char, "A<"},
      {"a=", NameCheck::bad_char, "A="},
      {"a>", NameCheck::bad_char, "A>"},
      {"a?", NameCheck::bad_char, "A?"},
      {"a[", NameCheck::bad_char, "A["},
      {"a\\", NameCheck::bad_char, "A\\"},
      {"a]", NameCheck::bad_char, "A]"},
      {"a{", NameCheck::bad_char, "A{"},
      {"a}", NameCheck::bad_char, "A}"},
      {"a|", NameCheck::bad_char, "A|"},  // would start a pipe on the pager's command line
      // A trail byte 5Ch ("\") or a lower-case letter of a double-byte
      // character is part of the character: neither refused nor changed.
      {"\x95\x5C.txt", NameCheck::ok, "\x95\x5C.TXT"},
      {"\x83\x61z", NameCheck::ok, "\x83\x61Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b(c.name.begin(), c.name.end());
    EXPECT_EQ(check_pager_name(b), c.expected);
    EXPECT_EQ(std::string(b.begin(), b.end()), c.after);
  }
}

}  // namespace
