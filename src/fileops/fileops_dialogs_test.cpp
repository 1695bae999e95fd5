// Where the dialogs of the file operations stand: each is opened with keys
// on the simulated machine and left open when the keys run out, and its
// frame, its texts and their colours are read off the screen.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fileops/fileops_test_fixture.h"

namespace kx::fileops {
namespace {

using testing::OpsRun;

// Tree lines: 1 SRC, 2 DEST. Files of SRC: A.TXT, B.TXT.
constexpr std::string_view kDisk =
    "SRC/\n"
    "SRC/A.TXT \"a\"\n"
    "SRC/B.TXT \"b\"\n"
    "DEST/\n";

struct Cell {
  int row, col;
  char ch;  // the ASCII character there (0: not checked)
  uint8_t console::AttrTable::*attr;  // nullptr: not checked
};

struct Dialog {
  const char* what;
  std::function<void(OpsRun&)> keys;
  int left, top, width, height;  // the green frame
  std::vector<std::pair<int, std::string>> rows;  // a text each row holds
  std::vector<Cell> cells;
};

TEST(FileopsDialogs, PositionsTextsAndColours) {
  using A = console::AttrTable;
  const Dialog dialogs[] = {
      {"copy or move",
       [](OpsRun& r) { r.down().ret().letter('C').ret().letter('G').letter('A').down(2).ret(); },
       18, 7, 33, 5,
       {{8, "処理を選択して下さい."}, {10, "コピー　 移動       ESC:中止"}},
       {{8, 20, 0, &A::yellow}, {10, 40, 'E', &A::white}}},
      {"directory copy conditions",
       [](OpsRun& r) { r.down().letter('C').letter('A').down(2).ret(); },
       15, 6, 36, 10,
       {{8, " コピー条件を指定して下さい."}, {10, "S : 日付時刻の新しいもののみ."}, {11, "U : ディレクトリも含めて."}},
       {{8, 20, 0, &A::yellow}, {10, 19, 'S', &A::white}, {11, 19, 'U', &A::white},
        {13, 26, '[', nullptr}, {13, 27, 'S', nullptr}, {13, 28, 'U', nullptr}, {13, 29, ']', nullptr}}},
      {"delete directory",
       [](OpsRun& r) { r.down().letter('D'); },
       20, 11, 50, 5,
       {{12, "SRC           を削除します.     はい　 いいえ"}},
       {{12, 22, 'S', &A::cyan}, {12, 33, 0, &A::cyan}, {12, 34, ' ', &A::white}}},
      {"rename file",
       [](OpsRun& r) { r.down().ret().letter('R'); },
       26, 10, 38, 7,
       {{11, "A.TXT        の名前を変更します."}, {13, "[            ]    ESC:中止"}, {15, "新しい名前を入力して下さい."}},
       {{11, 29, 'A', &A::cyan}, {11, 40, 0, &A::cyan}, {11, 41, ' ', &A::white}, {13, 31, '[', &A::white},
        {13, 44, ']', nullptr}}},
      {"make directory",
       [](OpsRun& r) { r.letter('M'); },
       18, 10, 50, 7,
       {{11, "\\            の下にディレクトリを作成します."}, {13, "[            ]    ESC:中止"},
        {15, "ディレクトリの名前を入力して下さい."}},
       {{11, 21, '\\', &A::cyan}, {11, 32, 0, &A::cyan}, {13, 23, '[', &A::white}}},
  };
  for (const Dialog& d : dialogs) {
    SCOPED_TRACE(d.what);
    OpsRun r(kDisk);
    d.keys(r);
    r.run();
    const A& at = r.kx->con.attrs;
    const int right = d.left + d.width - 1, bottom = d.top + d.height - 1;
    for (auto [row, col] : {std::pair{d.top, d.left}, {d.top, right}, {bottom, d.left}, {bottom, right}}) {
      EXPECT_EQ(r.m.attr_at(row, col), at.green) << row << "," << col;
    }
    for (const auto& [row, text] : d.rows) {
      EXPECT_NE(r.row(row).find(text), std::string::npos) << r.row(row);
    }
    for (const Cell& cell : d.cells) {
      if (cell.ch != 0) {
        EXPECT_EQ(r.m.char_at(cell.row, cell.col) & 0xFF, cell.ch) << cell.row << "," << cell.col;
      }
      if (cell.attr != nullptr) {
        EXPECT_EQ(r.m.attr_at(cell.row, cell.col), at.*cell.attr) << cell.row << "," << cell.col;
      }
    }
  }
}

}  // namespace
}  // namespace kx::fileops
