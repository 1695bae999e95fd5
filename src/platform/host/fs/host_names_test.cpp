#include "platform/host/fs/host_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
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
    auto e = t.find_host(c.host);
    ASSERT_TRUE(e) << c.host;
    EXPECT_TRUE(dos::is_valid_83(e->dos)) << c.host << " -> " << e->dos;
    EXPECT_TRUE(seen.insert(std::string(e->dos)).second) << "duplicate " << e->dos;
    ASSERT_TRUE(t.find_dos(e->dos));
    EXPECT_EQ(t.find_dos(e->dos)->host, c.host);
    if (!c.dos.empty()) {
      EXPECT_EQ(e->dos, c.dos) << c.host;
      EXPECT_FALSE(e->alias);
    } else {
      EXPECT_TRUE(e->alias) << c.host;
      std::string base = base_of(std::string(e->dos));
      EXPECT_EQ(base.size(), 8u) << e->dos;
      EXPECT_EQ(base.substr(0, c.prefix.size()), c.prefix) << c.host << " -> " << e->dos;
      EXPECT_EQ(base[c.prefix.size()], '~') << e->dos;
      EXPECT_EQ(ext_of(std::string(e->dos)), c.ext) << c.host << " -> " << e->dos;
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
    EXPECT_TRUE(seen.insert(std::string(e.dos)).second) << e.dos;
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
      auto found = table.find_dos(e.dos);
      ASSERT_TRUE(found) << e.dos;
      EXPECT_EQ(found->host, e.host);
    }
    if (at == std::string::npos) {
      ++kept;
    } else {
      ++erased;
      EXPECT_FALSE(table.find_host(gone));
      EXPECT_FALSE(table.find_dos(before.find_host(gone)->dos));
      // The table goes on taking new names.
      EXPECT_NE(table.insert_free(gone, table.name_for_new(cp, gone), before.find_host(gone)->alias),
                std::string::npos);
    }
  }
  EXPECT_GT(erased, 100);
  EXPECT_GT(kept, 10);
}

// Names taken out one at a time down to none (the block packed on the way,
// once most of its names are gone) leave the table a rebuild gives, and it
// goes on taking names.
TEST(HostNames, ErasesDownToNoneAgreeWithRebuild) {
  Cp932 cp;
  std::vector<std::string> present;
  for (int i = 0; i < 120; ++i) present.push_back("F" + std::to_string(i) + (i % 2 ? ".TXT" : ".c"));
  DirNames t = DirNames::build(cp, present);
  std::mt19937 rng(3);
  std::shuffle(present.begin(), present.end(), rng);
  while (!present.empty()) {
    const std::string gone = present.back();
    present.pop_back();
    ASSERT_NE(t.erase_free(cp, gone), std::string::npos) << gone;
    const DirNames want = DirNames::build(cp, present);
    ASSERT_EQ(t.entries().size(), want.entries().size());
    for (std::size_t i = 0; i < want.entries().size(); ++i) {
      EXPECT_EQ(t.entries()[i].host, want.entries()[i].host);
      EXPECT_EQ(t.entries()[i].dos, want.entries()[i].dos);
      EXPECT_EQ(t.entries()[i].host.data()[t.entries()[i].host.size()], '\0');
      ASSERT_TRUE(t.find_dos(want.entries()[i].dos));
    }
    EXPECT_FALSE(t.find_host(gone));
  }
  EXPECT_EQ(t.insert_free("again.txt", "AGAIN.TXT", false), 0u);
  EXPECT_EQ(t.find_dos("AGAIN.TXT")->host, "again.txt");
}

// A name inserted under a free DOS name leaves the table as a rebuild of the
// larger set would make it, every entry found both ways, each host name
// followed by its NUL in the table's storage.
TEST(HostNames, InsertFreeAgreesWithRebuild) {
  Cp932 cp;
  std::mt19937 rng(11);
  const std::vector<std::string> pool = {"readme.txt", "README.TXT", "LongName.tar.gz", "LONGNAME.GZ",
                                         "a b",        "A_B",        "zz",              "report_1.txt",
                                         "report_2.txt", "\xe6\x97\xa5\xe6\x9c\xac.txt", "b"};
  int inserted = 0;
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> present;
    for (const auto& p : pool)
      if (rng() % 2) present.push_back(p);
    DirNames t = DirNames::build(cp, present);
    for (int k = 0; k < 3; ++k) {
      const std::string add = pool[rng() % pool.size()];
      const std::string dos = t.name_for_new(cp, add);
      const bool have = t.find_host(add).has_value();
      const std::size_t at = t.insert_free(add, dos, !direct_dos_name(cp, add) || *direct_dos_name(cp, add) != dos);
      if (have || t.find_dos(dos)->host != add) {
        EXPECT_EQ(at, std::string::npos) << add;
        if (have) continue;
        break;  // the name was taken: the table would have to be read again
      }
      ASSERT_NE(at, std::string::npos) << add;
      ++inserted;
      present.push_back(add);
      EXPECT_EQ(t.entries()[at].host, add);
      EXPECT_EQ(t.entries()[at].type, 0);
      const DirNames want = DirNames::build(cp, present);
      ASSERT_EQ(t.entries().size(), want.entries().size());
      for (std::size_t i = 0; i < want.entries().size(); ++i) {
        const NameEntry got = t.entries()[i], exp = want.entries()[i];
        EXPECT_EQ(got.host, exp.host);
        EXPECT_EQ(got.dos, exp.dos) << got.host;
        EXPECT_EQ(got.alias, exp.alias) << got.host;
        EXPECT_EQ(got.host.data()[got.host.size()], '\0');
        ASSERT_TRUE(t.find_dos(got.dos));
        EXPECT_EQ(t.find_dos(got.dos)->host, got.host);
      }
    }
  }
  EXPECT_GT(inserted, 100);
}

TEST(HostNames, InsertFreeRefusesWhatTheTableCannotHold) {
  Cp932 cp;
  DirNames t = DirNames::build(cp, {"README.TXT", "other"});
  struct Case {
    std::string host, dos;
  } cases[] = {
      {"README.TXT", "NEW.TXT"},            // host present
      {"new", "README.TXT"},                // DOS name taken
      {"new", "TOOLONGNAME.TXT"},           // longer than 8.3
      {"new", ""},                          // no DOS name
      {std::string("a\0b", 3), "AB"},       // a NUL in the host name
      {"", "EMPTY"},                        // no host name
  };
  for (const Case& c : cases) EXPECT_EQ(t.insert_free(c.host, c.dos, false), std::string::npos) << c.dos;
  EXPECT_EQ(t.entries().size(), 2u);
  EXPECT_EQ(t.insert_free("new", "NEW", false), 1u);  // byte order: "README.TXT" < "new" < "other"
  EXPECT_EQ(t.find_dos("NEW")->host, "new");
  EXPECT_EQ(t.find_host("other")->dos, "OTHER");
}

// A directory read hands its names to the table as it reads them.
TEST(HostNames, TableFromAReadKeepsTypesInByteOrder) {
  Cp932 cp;
  DirNames::Builder b;
  const std::vector<std::pair<std::string, uint8_t>> read = {
      {"sub", 4}, {"README.TXT", 8}, {"readme.txt", 0}, {"link", 10}, {"README.TXT", 8}};
  for (const auto& [name, type] : read) EXPECT_TRUE(b.add(type, name));
  EXPECT_FALSE(b.add(8, std::string("a\0b", 3)));
  const DirNames t = b.finish(cp);
  ASSERT_EQ(t.entries().size(), 4u);  // the repeated name once
  const std::vector<std::pair<std::string, int>> want = {
      {"README.TXT", 8}, {"link", 10}, {"readme.txt", 0}, {"sub", 4}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(t.entries()[i].host, want[i].first);
    EXPECT_EQ(t.entries()[i].type, want[i].second) << want[i].first;
  }
  EXPECT_EQ(t.find_host("README.TXT")->dos, "README.TXT");
  EXPECT_TRUE(t.find_host("readme.txt")->alias);
  EXPECT_EQ(t.find_dos("SUB")->type, 4);
  EXPECT_FALSE(DirNames().find_dos("A"));
  EXPECT_FALSE(DirNames().find_host("a"));
  EXPECT_TRUE(DirNames::Builder().finish(cp).entries().empty());
}

// Names added one at a time, from an empty table through the sizes where
// lookups change from a walk to an index and where the index grows, give the
// table a rebuild gives; a copy taken on the way stays as it was.
TEST(HostNames, InsertsThroughEverySizeAgreeWithRebuild) {
  Cp932 cp;
  DirNames t;
  std::vector<std::string> present;
  std::optional<DirNames> copy;
  for (int i = 0; i < 300; ++i) {
    // Names out of order, each a direct 8.3 name or a long one.
    const std::string host = (i % 3 ? "file" : "Long name ") + std::to_string((i * 7919) % 1000) + ".txt";
    const std::string dos = t.name_for_new(cp, host);
    if (t.find_dos(dos)) continue;  // would change another name: not a free insert
    ASSERT_NE(t.insert_free(host, dos, !direct_dos_name(cp, host) || *direct_dos_name(cp, host) != dos),
              std::string::npos)
        << host;
    present.push_back(host);
    if (present.size() == 20) copy = t;
    const std::size_t n = present.size();
    if (n < 40 || n % 37 == 0) {
      const DirNames want = DirNames::build(cp, present);
      ASSERT_EQ(t.entries().size(), n);
      for (const NameEntry e : want.entries()) {
        auto got = t.find_host(e.host);
        ASSERT_TRUE(got) << e.host;
        EXPECT_EQ(got->dos, e.dos) << e.host;
        ASSERT_TRUE(t.find_dos(e.dos)) << e.dos;
        EXPECT_EQ(t.find_dos(e.dos)->host, e.host);
      }
    }
  }
  EXPECT_GT(present.size(), 200u);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->entries().size(), 20u);
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(copy->find_host(present[i])->host, present[i]);
  EXPECT_FALSE(copy->find_host(present[20]));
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

// The memory against the plain rule (a list per DOS name, the last seen in
// front, no repeats, four at most), through thousands of names, host names
// past one storage block and lists that overflow.
TEST(HostNames, MemoryFollowsTheRuleThroughManyNames) {
  NameMemory m;
  std::map<std::string, std::vector<std::string>> model;
  std::mt19937 rng(5);
  for (int step = 0; step < 20000; ++step) {
    const std::string dos = "N" + std::to_string(rng() % 3000) + ".TXT";
    const std::string host = "a long host name of this memory test " + std::to_string(rng() % 7) + dos;
    m.remember(dos, host);
    std::vector<std::string>& v = model[dos];
    std::erase(v, host);
    v.insert(v.begin(), host);
    if (v.size() > 4) v.resize(4);
    if (step % 2500 == 0) {
      for (const auto& [d, want] : model) ASSERT_EQ(m.candidates(d), want) << d;
    }
  }
  EXPECT_EQ(m.size(), model.size());
  for (const auto& [d, want] : model) ASSERT_EQ(m.candidates(d), want) << d;
  // What no table gives is not kept.
  m.remember("", "x");
  m.remember("TOOLONGNAME.TXT", "toolongname.txt");
  m.remember("HUGE", std::string(70000, 'h'));
  EXPECT_TRUE(m.candidates("").empty());
  EXPECT_TRUE(m.candidates("TOOLONGNAME.TXT").empty());
  EXPECT_TRUE(m.candidates("HUGE").empty());
  EXPECT_EQ(m.size(), model.size());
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
