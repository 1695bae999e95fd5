// Packing host trees, judged by extracting with lhasa (names as stored,
// modes, times) and the Debian lha (names turned back into UTF-8).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <map>

#include "platform/host/fs/host_names.h"
#include "platform/host/lzh/header.h"
#include "platform/host/lzh/lzh_test_util.h"
#include "platform/host/lzh/packer.h"
#include "testing/hex_text.h"

namespace kx::platform::host::lzh {
namespace {

using namespace test;

std::string sjis(const std::string& utf8) {
  host::fs::Cp932 cp;
  return cp.from_utf8(utf8).value_or("?");
}

void set_time(const fs::path& p, time_t t) {
  const struct timespec times[2] = {{t, 0}, {t, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

struct Packed {
  PackError error;
  std::vector<PackNote> notes;
  bool noted(PackNote::Kind kind, const std::string& path) const {
    for (const auto& n : notes) {
      if (n.kind == kind && n.path == path) return true;
    }
    return false;
  }
};

Packed pack_names(const fs::path& archive, const fs::path& base, const std::vector<std::string>& names,
                  PackOptions options = {true, true}) {
  Packed p;
  p.error = pack(archive, base, names, options, [&](const PackNote& n) { p.notes.push_back(n); });
  return p;
}

std::vector<std::string> stored_paths(const fs::path& archive) {
  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  auto members = read_members(fd);
  ::close(fd);
  std::vector<std::string> out;
  for (const auto& m : members.value_or(std::vector<StoredMember>{})) {
    std::string s;
    for (const auto& p : m.path) s += (s.empty() ? "" : "\\") + p;
    out.push_back(s);
  }
  return out;
}

// What a file must come out as.
struct Expected {
  std::string path;  // UTF-8, "/" between components
  std::string data;
  mode_t mode;
  time_t mtime;
};

class LzhPackTree : public ::testing::Test {
 protected:
  void SetUp() override {
    base = t / "base";
    fs::create_directory(base);
    std::string text;
    while (text.size() < 300000) text += "KX packs its own archives, line " + std::to_string(text.size()) + "\n";
    add_dir("テスト資料", 0750, 1600000000);
    add_file("テスト資料/ソース表.txt", "表示とソース\n", 0644, 1600000100);
    add_file("テスト資料/hello.exe", "#!/bin/sh\necho hello\n", 0755, 1600000200);
    add_file("empty.txt", "", 0600, 1600000300);
    add_file("random.bin", random_bytes(20000, 5), 0644, 1600000400);
    add_file("big.txt", text, 0640, 1600000500);
    add_dir("many", 0755, 1600000600);
    for (int i = 0; i < 300; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "many/f%03d.txt", i);
      add_file(name, "file " + std::to_string(i * i) + "\n", 0644, 1600001000 + i);
    }
    set_time(base / "many", 1600000600);
    set_time(base / "テスト資料", 1600000000);
    fs::create_symlink("/etc/passwd", base / "link");
    ::mkfifo((base / "pipe").c_str(), 0644);
  }

  void add_dir(const std::string& rel, mode_t mode, time_t mtime) {
    fs::create_directory(base / rel);
    ::chmod((base / rel).c_str(), mode);
    dirs.push_back({rel, "", mode, mtime});
  }
  void add_file(const std::string& rel, const std::string& data, mode_t mode, time_t mtime) {
    write_bytes(base / rel, data);
    ::chmod((base / rel).c_str(), mode);
    set_time(base / rel, mtime);
    files.push_back({rel, data, mode, mtime});
  }

  TempDir t;
  fs::path base;
  std::vector<Expected> files;
  std::vector<Expected> dirs;
};

TEST_F(LzhPackTree, ATreeComesOutWholeWithNamesModesAndTimes) {
  // The archive stands inside the tree it packs (an empty file is an
  // archive without members).
  write_bytes(base / "ALL.LZH", "");
  const Packed p = pack_names(base / "ALL.LZH", base,
                              {"big.txt", "empty.txt", "link", "many", "pipe", "random.bin", "テスト資料", "ALL.LZH"});
  ASSERT_EQ(p.error, PackError::none);
  EXPECT_TRUE(p.noted(PackNote::Kind::link_skipped, "link"));
  EXPECT_TRUE(p.noted(PackNote::Kind::special_skipped, "pipe"));
  EXPECT_TRUE(p.noted(PackNote::Kind::packed, sjis("テスト資料\\ソース表.txt")));
  for (const auto& n : p.notes) EXPECT_NE(n.path, "ALL.LZH");
  // Directories come before what they hold; names are Shift-JIS, with FFh
  // between directories, so the backslash inside "ソ" and "表" stays a
  // character.
  const std::vector<std::string> stored = stored_paths(base / "ALL.LZH");
  ASSERT_EQ(stored.size(), files.size() + dirs.size());
  const auto at = [&](const std::string& s) { return std::find(stored.begin(), stored.end(), s) - stored.begin(); };
  EXPECT_LT(at(sjis("テスト資料")), at(sjis("テスト資料\\ソース表.txt")));
  EXPECT_LT(at("many"), at("many\\f000.txt"));

  if (have_tool("lhasa")) {
    SCOPED_TRACE("lhasa");
    const fs::path out = t / "lhasa";
    fs::create_directory(out);
    ASSERT_EQ(run_tool({"lhasa", "xqf", (base / "ALL.LZH").string()}, out, t / "log"), 0) << read_bytes(t / "log");
    // lhasa writes the stored bytes as the host names.
    auto host = [&](const std::string& rel) {
      std::string s;
      std::size_t from = 0;
      while (from <= rel.size()) {
        const std::size_t slash = std::min(rel.find('/', from), rel.size());
        s += (s.empty() ? "" : "/") + sjis(rel.substr(from, slash - from));
        from = slash + 1;
      }
      return out / s;
    };
    for (const Expected& e : files) {
      struct stat st{};
      ASSERT_EQ(::stat(host(e.path).c_str(), &st), 0) << testutil::hex(host(e.path).string());
      EXPECT_TRUE(read_bytes(host(e.path)) == e.data) << e.path;
      EXPECT_EQ(st.st_mode & 07777, e.mode) << e.path;
      EXPECT_EQ(st.st_mtime, e.mtime) << e.path;
    }
    for (const Expected& e : dirs) {
      struct stat st{};
      ASSERT_EQ(::stat(host(e.path).c_str(), &st), 0) << e.path;
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, e.mode) << e.path;
    }
    EXPECT_FALSE(fs::exists(out / "link", *std::make_unique<std::error_code>()));
  }
  if (have_tool("lha")) {
    // The Debian lha turns Shift-JIS names into UTF-8 with "y"; it keeps
    // no modes or times of its own.
    SCOPED_TRACE("lha");
    const fs::path out = t / "lha";
    fs::create_directory(out);
    ASSERT_EQ(run_tool({"lha", "xqfy", (base / "ALL.LZH").string()}, out, t / "log"), 0) << read_bytes(t / "log");
    for (const Expected& e : files) EXPECT_TRUE(read_bytes(out / e.path) == e.data) << e.path;
  }
}

TEST_F(LzhPackTree, AnUpdateReplacesSameNamesAndKeepsTheRest) {
  ASSERT_EQ(pack_names(t / "U.LZH", base, {"empty.txt", "big.txt", "テスト資料"}).error, PackError::none);
  ::chmod((t / "U.LZH").c_str(), 0640);
  const std::string before = read_bytes(t / "U.LZH");
  write_bytes(base / "empty.txt", "not empty now\n");
  write_bytes(base / "new.txt", "new\n");
  // Names compare as MS-DOS compares them: EMPTY.TXT is empty.txt.
  write_bytes(base / "EMPTY.TXT", "upper\n");
  ASSERT_EQ(pack_names(t / "U.LZH", base, {"EMPTY.TXT", "new.txt"}).error, PackError::none);
  const std::vector<std::string> stored = stored_paths(t / "U.LZH");
  ASSERT_EQ(stored.size(), 6u);
  EXPECT_EQ(stored[0], "EMPTY.TXT");
  EXPECT_EQ(stored[1], "big.txt");
  EXPECT_EQ(stored.back(), "new.txt");
  struct stat st{};
  ASSERT_EQ(::stat((t / "U.LZH").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The kept members are the same bytes: the old archive minus its first
  // member and end mark is inside the new one.
  const int fd = ::open((t / "U.LZH").c_str(), O_RDONLY | O_CLOEXEC);
  const auto members = read_members(fd);
  ::close(fd);
  ASSERT_TRUE(members && members->size() == 6);
  const std::string after = read_bytes(t / "U.LZH");
  const uint64_t kept_from = (*members)[1].offset;
  const uint64_t kept_to = (*members)[4].offset + (*members)[4].length;
  EXPECT_NE(before.find(after.substr(kept_from, kept_to - kept_from)), std::string::npos);

  if (!have_tool("lhasa")) return;
  ASSERT_EQ(run_tool({"lhasa", "xqf", "U.LZH"}, t.path(), t / "log"), 0) << read_bytes(t / "log");
  EXPECT_EQ(read_bytes(t / "EMPTY.TXT"), "upper\n");
  EXPECT_EQ(read_bytes(t / "new.txt"), "new\n");
  EXPECT_EQ(read_bytes(t / "big.txt"), read_bytes(base / "big.txt"));
}

TEST_F(LzhPackTree, WhatCannotBePackedLeavesTheArchiveAlone) {
  write_bytes(t / "NOTE.LZH", "this is a letter, not an archive\n");
  fs::create_directory_symlink(base / "many", base / "dirlink");
  const struct {
    const char* what;
    fs::path archive;
    std::vector<std::string> names;
    PackError error;
    PackNote::Kind kind;
    std::string noted;
  } table[] = {
      {"not an archive", t / "NOTE.LZH", {"big.txt"}, PackError::not_an_archive, PackNote::Kind::packed, ""},
      {"a missing file", t / "NEW.LZH", {"missing.txt"}, PackError::nothing_to_pack, PackNote::Kind::not_found,
       "missing.txt"},
      {"a way out of the base", t / "NEW.LZH", {"../NOTE.LZH"}, PackError::nothing_to_pack,
       PackNote::Kind::not_found, "../NOTE.LZH"},
      {"a link on the way", t / "NEW.LZH", {"dirlink/f000.txt"}, PackError::nothing_to_pack,
       PackNote::Kind::link_skipped, "dirlink"},
      {"an archive through a link", base / "link", {"big.txt"}, PackError::cannot_write, PackNote::Kind::packed, ""},
      {"a directory that is missing", t / "nodir" / "X.LZH", {"big.txt"}, PackError::cannot_write,
       PackNote::Kind::packed, ""},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    const Packed p = pack_names(row.archive, base, row.names);
    EXPECT_EQ(p.error, row.error);
    if (!row.noted.empty()) {
      EXPECT_TRUE(p.noted(row.kind, row.noted));
    }
  }
  EXPECT_EQ(read_bytes(t / "NOTE.LZH"), "this is a letter, not an archive\n");
  EXPECT_FALSE(fs::exists(t / "NEW.LZH"));
  EXPECT_EQ(fs::read_symlink(base / "link"), "/etc/passwd");
  // No half-written archive is left behind.
  for (const auto& e : fs::directory_iterator(t.path())) EXPECT_NE(e.path().filename().string()[0], '.');
}

TEST_F(LzhPackTree, NamesWithoutShiftJisFormGoUnderTheirAlias) {
  write_bytes(base / "smile😀.txt", "smile\n");
  const Packed p = pack_names(t / "E.LZH", base, {"smile😀.txt"});
  ASSERT_EQ(p.error, PackError::none);
  host::fs::Cp932 cp;
  std::vector<std::string> listing;
  for (const auto& e : fs::directory_iterator(base)) listing.push_back(e.path().filename().string());
  const auto names = host::fs::DirNames::build(cp, listing);
  const std::string alias(names.find_host("smile😀.txt")->dos);
  EXPECT_EQ(stored_paths(t / "E.LZH"), std::vector<std::string>{alias});
}

TEST_F(LzhPackTree, HiddenEntriesOfTheWalkOnlyWhenAsked) {
  write_bytes(base / "many" / ".profile", "hidden\n");
  fs::create_directory(base / "many" / ".git");
  write_bytes(base / "many" / ".git" / "HEAD", "ref\n");
  write_bytes(base / ".named", "named\n");
  const Packed without = pack_names(t / "H.LZH", base, {"many", ".named"});
  ASSERT_EQ(without.error, PackError::none);
  EXPECT_TRUE(without.noted(PackNote::Kind::hidden_skipped, "many\\.profile"));
  EXPECT_TRUE(without.noted(PackNote::Kind::hidden_skipped, "many\\.git"));
  std::vector<std::string> stored = stored_paths(t / "H.LZH");
  EXPECT_EQ(stored.size(), 302u);  // many, its 300 files, and the name given
  EXPECT_EQ(stored.back(), ".named");

  PackOptions all{true, true, true};
  ASSERT_EQ(pack_names(t / "A.LZH", base, {"many"}, all).error, PackError::none);
  stored = stored_paths(t / "A.LZH");
  EXPECT_NE(std::find(stored.begin(), stored.end(), "many\\.git\\HEAD"), stored.end());
  EXPECT_NE(std::find(stored.begin(), stored.end(), "many\\.profile"), stored.end());
}

TEST_F(LzhPackTree, WithoutPathsOnlyNamesAreStored) {
  ASSERT_EQ(pack_names(t / "F.LZH", base, {"テスト資料/hello.exe", "many"}, {true, false}).error, PackError::none);
  const std::vector<std::string> stored = stored_paths(t / "F.LZH");
  ASSERT_EQ(stored.size(), 301u);
  EXPECT_EQ(stored[0], "hello.exe");
  EXPECT_EQ(stored[1], "f000.txt");
}

}  // namespace
}  // namespace kx::platform::host::lzh
