#include "platform/host/fs/host_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "platform/dos_names.h"

namespace kx::platform::host::fs {
namespace {

// Shift-JIS of 日本語 and 日本.
const std::string kNihongoSjis = "\x93\xfa\x96\x7b\x8c\xea";
const std::string kNihonSjis = "\x93\xfa\x96\x7b";

std::string base_of(const std::string& dos) { return dos.substr(0, dos.find('.')); }
std::string ext_of(const std::string& dos) {
  auto d = dos.find('.');
  return d == std::string::npos ? std::string() : dos.substr(d + 1);
}

TEST(HostNames, TableOfHostNames) {
  Cp932 cp;
  struct Case {
    std::string host;
    std::string dos;     // exact DOS name, or empty when it is an alias
    std::string prefix;  // alias: the base before "~"
    std::string ext;     // alias: extension
  };
  const std::vector<Case> cases = {
      {"FOO.C", "FOO.C", "", ""},
      {"makefile", "MAKEFILE", "", ""},
      {"README.TXT", "README.TXT", "", ""},
      {"readme.txt", "", "READ", "TXT"},  // README.TXT claims the form
      {"LongName.tar.gz", "", "LONG", "GZ"},
      {"a.b.c", "", "A_B", "C"},
      {"my file.txt", "", "MY_F", "TXT"},
      {"[test]", "", "_TES", ""},
      {"photo.jpeg", "", "PHOT", "JPE"},
      {".bashrc", "", "BASH", ""},
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt", kNihongoSjis + ".TXT", "", ""},  // 日本語.txt fits
      // 日本語のファイル.txt: 16 bytes in CP932, double-byte characters kept whole
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab.txt", "",
       kNihonSjis, "TXT"},
      {"bad\xff.txt", "", "BAD_", "TXT"},                       // not UTF-8
      {"smile\xf0\x9f\x98\x80.txt", "", "SMIL", "TXT"},          // not in CP932
      {"\xef\xbd\xb1" "b.txt", "\xb1" "B.TXT", "", ""},          // half-width katakana ｱ
      {"x~1.y", "X~1.Y", "", ""},
  };
  std::vector<std::string> hosts;
  for (const auto& c : cases) hosts.push_back(c.host);
  DirNames t = DirNames::build(cp, hosts);
  std::set<std::string> seen;
  for (const auto& c : cases) {
    const NameEntry* e = t.find_host(c.host);
    ASSERT_NE(e, nullptr) << c.host;
    EXPECT_TRUE(dos::is_valid_83(e->dos)) << c.host << " -> " << e->dos;
    EXPECT_TRUE(seen.insert(e->dos).second) << "duplicate " << e->dos;
    ASSERT_NE(t.find_dos(e->dos), nullptr);
    EXPECT_EQ(t.find_dos(e->dos)->host, c.host);
    if (!c.dos.empty()) {
      EXPECT_EQ(e->dos, c.dos) << c.host;
      EXPECT_FALSE(e->alias);
    } else {
      EXPECT_TRUE(e->alias) << c.host;
      std::string base = base_of(e->dos);
      EXPECT_EQ(base.size(), 8u) << e->dos;
      EXPECT_EQ(base.substr(0, c.prefix.size()), c.prefix) << c.host << " -> " << e->dos;
      EXPECT_EQ(base[c.prefix.size()], '~') << e->dos;
      EXPECT_EQ(ext_of(e->dos), c.ext) << c.host << " -> " << e->dos;
    }
  }
  EXPECT_EQ(t.entries().size(), cases.size());
}

TEST(HostNames, MappingDoesNotDependOnReadOrder) {
  Cp932 cp;
  std::vector<std::string> hosts = {"readme.txt", "README.TXT", "ReadMe.Txt", "LongName.tar.gz",
                                    "LongName.tar.bz", "longname.tar.gz", "x"};
  DirNames a = DirNames::build(cp, hosts);
  std::mt19937 rng(7);
  for (int round = 0; round < 5; ++round) {
    std::shuffle(hosts.begin(), hosts.end(), rng);
    DirNames b = DirNames::build(cp, hosts);
    for (const auto& e : a.entries()) EXPECT_EQ(b.find_host(e.host)->dos, e.dos) << e.host;
  }
  EXPECT_EQ(a.find_host("README.TXT")->dos, "README.TXT");
  EXPECT_TRUE(a.find_host("readme.txt")->alias);
  // The same long name gets the same alias in another directory.
  DirNames c = DirNames::build(cp, {"LongName.tar.gz", "other"});
  EXPECT_EQ(c.find_host("LongName.tar.gz")->dos, a.find_host("LongName.tar.gz")->dos);
}

TEST(HostNames, ThreeThousandNamesSharingAPrefix) {
  Cp932 cp;
  std::vector<std::string> hosts;
  for (int i = 0; i < 3000; ++i) hosts.push_back("report_of_the_month_" + std::to_string(i) + ".txt");
  DirNames a = DirNames::build(cp, hosts);
  std::reverse(hosts.begin(), hosts.end());
  DirNames b = DirNames::build(cp, hosts);
  std::set<std::string> seen;
  for (const auto& e : a.entries()) {
    EXPECT_TRUE(dos::is_valid_83(e.dos)) << e.dos;
    EXPECT_TRUE(seen.insert(e.dos).second) << e.dos;
    EXPECT_EQ(a.find_dos(e.dos)->host, e.host);
    EXPECT_EQ(b.find_host(e.host)->dos, e.dos);
    EXPECT_EQ(e.dos.substr(0, 5), "REPO~");
  }
  EXPECT_EQ(seen.size(), 3000u);
}

TEST(HostNames, TrailBytesKeepTheirCase) {
  Cp932 cp;
  // A trail byte that looks like a lower-case letter is not upper-cased.
  auto d = direct_dos_name(cp, "\xe3\x82\xa2" "a");  // アa
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, "\x83\x41" "A");
}

// name_for_new predicts the name a host entry would get if it were added,
// which decides whether a create under a remembered alias may use the long
// name; it must agree with building the table anew.
TEST(HostNames, NameForNewAgreesWithRebuild) {
  Cp932 cp;
  std::mt19937 rng(42);
  const std::vector<std::string> pool = {"readme.txt", "README.TXT", "Readme.txt", "LongName.tar.gz",
                                         "LONGNAME.GZ", "longname.gz", "a b", "A_B", "x.y.z", "X.Z",
                                         "report_1.txt", "report_2.txt", "REPO~000.TXT"};
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> present;
    for (const auto& p : pool)
      if (rng() % 2) present.push_back(p);
    std::string add = pool[rng() % pool.size()];
    if (std::find(present.begin(), present.end(), add) != present.end()) continue;
    DirNames before = DirNames::build(cp, present);
    present.push_back(add);
    DirNames after = DirNames::build(cp, present);
    EXPECT_EQ(before.name_for_new(cp, add), after.find_host(add)->dos) << add;
  }
}

// erase_free takes a name out only when the table is then the one built
// without it; otherwise it leaves the table as it was.
TEST(HostNames, EraseFreeAgreesWithRebuild) {
  Cp932 cp;
  std::mt19937 rng(7);
  const std::vector<std::string> pool = {"readme.txt", "README.TXT", "Readme.txt", "LongName.tar.gz",
                                         "LONGNAME.GZ", "longname.gz", "a b", "A_B", "x.y.z", "X.Z",
                                         "report_1.txt", "report_2.txt", "REPO~000.TXT", "PLAIN.DAT"};
  int erased = 0, kept = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> present;
    for (const auto& p : pool)
      if (rng() % 2) present.push_back(p);
    if (present.empty()) continue;
    const std::string gone = present[rng() % present.size()];
    DirNames table = DirNames::build(cp, present);
    const DirNames before = table;
    std::erase(present, gone);
    const DirNames rebuilt = DirNames::build(cp, present);
    const std::size_t at = table.erase_free(cp, gone);
    const DirNames& want = at == std::string::npos ? before : rebuilt;
    ASSERT_EQ(table.entries().size(), want.entries().size()) << gone;
    for (std::size_t i = 0; i < want.entries().size(); ++i) {
      const NameEntry& e = want.entries()[i];
      EXPECT_EQ(table.entries()[i].host, e.host);
      EXPECT_EQ(table.entries()[i].dos, e.dos) << e.host << " after " << gone;
      const NameEntry* found = table.find_dos(e.dos);
      ASSERT_NE(found, nullptr) << e.dos;
      EXPECT_EQ(found->host, e.host);
    }
    if (at == std::string::npos) {
      ++kept;
    } else {
      ++erased;
      EXPECT_EQ(table.find_host(gone), nullptr);
      EXPECT_EQ(table.find_dos(before.find_host(gone)->dos), nullptr);
      // The table goes on taking new names.
      EXPECT_NE(table.insert_free(gone, table.name_for_new(cp, gone), before.find_host(gone)->alias),
                std::string::npos);
    }
  }
  EXPECT_GT(erased, 100);
  EXPECT_GT(kept, 10);
}

TEST(HostNames, AliasesNeverSplitDoubleByteCharacters) {
  Cp932 cp;
  // ｱ日本語ファイル: one single-byte and then double-byte characters; 日 fits
  // into the 4 prefix bytes, 本 would not.
  AliasParts p = alias_parts(cp, "\xef\xbd\xb1\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.\xe3\x83\x86\xe3\x82\xad");
  EXPECT_EQ(p.prefix, "\xb1\x93\xfa");
  EXPECT_EQ(p.ext, "\x83\x65");  // テ; キ would make 4 bytes
  std::string a = alias_name(p, 0);
  EXPECT_TRUE(dos::is_valid_83(a)) << a;
  EXPECT_EQ(base_of(a).size(), 8u);
  // Later attempts shorten the prefix by whole characters.
  std::string late = alias_name(p, 64);
  EXPECT_EQ(late.substr(0, 2), "\xb1~");
}

TEST(HostNames, MemoryKeepsTheMostRecentFirst) {
  NameMemory m;
  m.remember("README.TXT", "readme.txt");
  m.remember("README.TXT", "ReadMe.txt");
  m.remember("README.TXT", "readme.txt");
  ASSERT_EQ(m.candidates("README.TXT").size(), 2u);
  EXPECT_EQ(m.candidates("README.TXT")[0], "readme.txt");
  EXPECT_TRUE(m.candidates("OTHER").empty());
}

TEST(HostNames, Cp932RoundTrip) {
  Cp932 cp;
  auto s = cp.from_utf8("\xe6\x97\xa5\xe6\x9c\xac");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, kNihonSjis);
  EXPECT_EQ(cp.to_utf8(*s), "\xe6\x97\xa5\xe6\x9c\xac");
  EXPECT_FALSE(cp.from_utf8("\xff"));
  EXPECT_FALSE(cp.to_utf8("\x81"));
}

}  // namespace
}  // namespace kx::platform::host::fs
