// DOS services of the machine that need no drive: the 8.3 rule, the find
// buffer, the memory arena, the console device and the vectors.
#include <gtest/gtest.h>

#include "platform/dos_types.h"
#include "platform/sim/sim_machine.h"

namespace {

using kx::dos::match_83;
using kx::platform::sim::SimMachine;

TEST(Match83, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.*", "README", true},       {"*.*", "A.TXT", true},
      {"*.*", ".", true},            {"*.*", "..", true},
      {"*", "README", true},         {"*", "README.TXT", false},
      {"AB?", "AB", true},           {"AB?", "ABC", true},
      {"AB?", "ABCD", false},        {"AB?", "AB.C", false},
      {"*.T?", "A.T", true},         {"*.T?", "A.TX", true},
      {"*.T?", "A.TXT", false},      {"A*B.TXT", "AXYZ.TXT", true},  // same as A*.TXT
      {"A*B.TXT", "B.TXT", false},   {"README.*", "README", true},
      {"README.*", "README.TXT", true}, {"*.TXT", "A.DOC", false},
      {"?", "A", true},              {"?", ".", true},
      {"A.B", "A.B", true},          {"A.B", "A.BC", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_83(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

TEST(FindBuffer, EntryBytes) {
  kx::dos::FindBuffer b;
  b.bytes.fill(0xCC);
  kx::dos::DirEntry e{"ABCDEFGH.TXT", 0x21, kx::dos::pack_time(9, 5, 8),
                      kx::dos::pack_date(2001, 12, 31), 0x12345678};
  b.set_entry(e);
  const uint8_t expected[] = {0x21, 0xA4, 0x48, 0x9F, 0x2B, 0x78, 0x56, 0x34, 0x12,
                              'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', '.', 'T', 'X', 'T', 0};
  for (std::size_t i = 0; i < sizeof expected; ++i) EXPECT_EQ(b.bytes[0x15 + i], expected[i]) << i;
  EXPECT_EQ(b.bytes[0x14], 0xCC);  // search state untouched
  EXPECT_EQ(b.name(), "ABCDEFGH.TXT");
  EXPECT_EQ(b.size(), 0x12345678u);
  auto dt = kx::dos::unpack(b.date(), b.time());
  EXPECT_EQ(dt.year, 2001);
  EXPECT_EQ(dt.second, 8);
}

TEST(MemoryArena, AllocateResizeFree) {
  SimMachine m;
  auto a = m.alloc(2691);  // 43,050 bytes
  ASSERT_TRUE(a.ok());
  auto b = m.alloc(100);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(m.block(a.segment).size(), 2691u * 16u);
  // A block cannot grow into its neighbour; the answer names what fits.
  auto grow = m.resize(a.segment, 3000);
  EXPECT_EQ(grow.error, kx::dos::Error::insufficient_memory);
  EXPECT_EQ(grow.largest, 2691);
  EXPECT_TRUE(m.resize(a.segment, 10).ok());
  EXPECT_EQ(m.free(a.segment), kx::dos::Error::none);
  EXPECT_EQ(m.free(a.segment), kx::dos::Error::invalid_block);
  // Too large a request fails with the largest free block.
  auto huge = m.alloc(0xFFFF);
  EXPECT_FALSE(huge.ok());
  EXPECT_EQ(huge.error, kx::dos::Error::insufficient_memory);
  EXPECT_GT(huge.largest, 30000);
  // A test can make a given allocation fail.
  m.fail_allocation_after(1);
  EXPECT_TRUE(m.alloc(1).ok());
  EXPECT_FALSE(m.alloc(1).ok());
  EXPECT_TRUE(m.alloc(1).ok());

  SimMachine small;
  small.set_arena_paragraphs(200);
  EXPECT_TRUE(small.alloc(150).ok());
  auto over = small.alloc(100);
  EXPECT_FALSE(over.ok());
  EXPECT_EQ(over.largest, 50);
}

// ESC[K erases in the cursor's line: from the cursor on, up to it, or all.
TEST(ConsoleDevice, EraseInLine) {
  struct Case {
    const char* seq;
    const char* left;
  };
  for (const Case& c : {Case{"\x1b[K", "ABC"}, Case{"\x1b[0K", "ABC"}, Case{"\x1b[1K", "    EFG"},
                        Case{"\x1b[2K", ""}}) {
    SimMachine m;
    m.con_print(std::string_view("\x1b[2;1HABCDEFG\r\nNEXT\x1b[2;4H"));
    m.con_print(std::string_view(c.seq));
    EXPECT_EQ(m.row_text(1), c.left) << c.seq + 1;
    EXPECT_EQ(m.row_text(2), "NEXT") << c.seq + 1;
    EXPECT_EQ(m.console_col(), 3) << c.seq + 1;
  }
}

TEST(ConsoleDevice, SequencesAndText) {
  SimMachine m;
  m.con_print(std::string_view("\x1b[2J\x1b[>5h\x1b[>1h"));
  EXPECT_FALSE(m.cursor_visible());
  EXPECT_FALSE(m.fkey_line_on());
  m.con_print(std::string_view("\x1b[03;05HAB\x08" "C\r\nX"));
  EXPECT_EQ(m.row_text(2), "    AC");
  EXPECT_EQ(m.row_text(3), "X");
  // A double-byte character goes into two cells with the right-half mark.
  m.con_print(std::string_view("\x82\xa0"));  // HIRAGANA A: JIS 2422h
  EXPECT_EQ(m.char_at(3, 1), 0x2204);
  EXPECT_EQ(m.char_at(3, 2), 0xA204);
  EXPECT_EQ(m.console_col(), 3);
  m.con_print(std::string_view("\x1b[>5l\x07"));
  EXPECT_TRUE(m.cursor_visible());
  EXPECT_EQ(m.beeps, 1);
  // "$" ends a DOS string.
  const uint8_t msg[] = {'O', 'K', '$', 'Z'};
  m.con_print_until_dollar(msg);
  EXPECT_EQ(m.row_text(3), "X\xe3\x81\x82OK");
  // A text without "$" ends where its length does, not past it.
  const uint8_t unended[] = {'!', '$', 'Y'};
  m.con_print_until_dollar(std::span<const uint8_t>(unended, 1));
  EXPECT_EQ(m.row_text(3), "X\xe3\x81\x82OK!");
  // While detached (a child runs), output goes to the terminal.
  m.console_detach();
  m.con_print(std::string_view("child"));
  m.console_attach();
  EXPECT_EQ(m.terminal_log, "child");
  EXPECT_EQ(m.row_text(3), "X\xe3\x81\x82OK!");
}

TEST(ConsoleDevice, ScrollsAtTheBottom) {
  SimMachine m;
  m.con_print(std::string_view("\x1b[25;01Hlast\r\nnew"));
  EXPECT_EQ(m.row_text(23), "last");
  EXPECT_EQ(m.row_text(24), "new");
}

TEST(Vectors, VsyncTickReachesTheHookOnlyWhenArmed) {
  SimMachine m;
  int ticks = 0;
  m.set_vector(0x0A, [&] { ++ticks; });
  m.advance_us(100'000);
  EXPECT_EQ(ticks, 0);
  m.vsync_arm();
  m.advance_us(5 * 17'730);  // 56.4 Hz
  EXPECT_EQ(ticks, 5);
  m.vsync_stop();
  m.advance_us(100'000);
  EXPECT_EQ(ticks, 5);
}

TEST(SimKeyboard, ScriptedKeysShiftAndEnd) {
  SimMachine m;
  m.push_key(kx::platform::sim::K(kx::platform::sim::key::down), kx::platform::shift::shift_key);
  m.push_shift(0, 50'000);
  m.push_key(kx::platform::sim::C('a'), 0, 100'000);
  ASSERT_TRUE(m.kbd_peek().has_value());
  EXPECT_EQ(m.kbd_read().scan, kx::platform::sim::key::down);
  EXPECT_EQ(m.kbd_shift(), kx::platform::shift::shift_key);
  EXPECT_FALSE(m.kbd_peek().has_value());  // the release is not due yet
  m.advance_us(50'000);
  EXPECT_EQ(m.kbd_shift(), 0);
  auto k = m.kbd_read();  // waits on the virtual clock
  EXPECT_EQ(k.ch, 'a');
  EXPECT_EQ(k.scan, 0x1D);
  EXPECT_GE(m.now_us(), 150'000u);
  EXPECT_THROW(m.kbd_read(), kx::platform::sim::RunEnded);
}

}  // namespace
