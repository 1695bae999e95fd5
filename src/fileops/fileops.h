// The file operations: copy and move of marked files, directory copy,
// delete, rename, make directory and the attribute editor. Their state lives
// in one FileOpsState that the program owns beside Kx; the program hands
// the commands to the two screen loops.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/file_screen_state.h"
#include "context/kx.h"
#include "filelist/view_state.h"
#include "state/program_state.h"

namespace kx::fileops {

inline constexpr int kNoRecord = -1;

struct FileOpsState {
  // ---- copy and move of marked files ----
  state::PathBuf SourceDir;   // TreePath of the file screen while a destination is picked
  state::PathBuf SourcePath;  // full paths of copy_file (and of the other operations)
  state::PathBuf DestPath;
  uint8_t MoveChosen = 0;     // 0 copy, 1 move; kept until end_destination_pick used it
  // copy_file left the current file alone: a link that leads out of its
  // drive, which the destination drive cannot keep (its progress line says so).
  uint8_t LinkSkipped = 0;
  uint8_t ProgressCount = 0;  // lines in use in the progress list, 0..10

  // Copies made durable together (the machine's verification batch): each
  // one's progress line, for a report should its flush fail, and in a move
  // its source, deleted only once the copy is durable and only while it is
  // still the file that was read.
  struct Batched {
    filelist::ListRowCells cells{};
    std::size_t skip = 0;        // cells of the line left out (a directory copy)
    int row = -1;                // its progress row; -1 once scrolled away
    std::string dest;            // DestPath of the copy
    bool move = false;
    state::PathBuf source;  // SourcePath of a move, and what it was when it was read
    std::optional<platform::Fingerprint> source_print;
  };
  std::vector<Batched> batched;
  // copy_file keeps what identifies its source (SourcePrint) when it
  // succeeds, for a delete that comes later.
  bool print_source = false;
  std::optional<platform::Fingerprint> SourcePrint;

  // ---- directory copy ----
  state::PathBuf CopySourceDir;  // follows the traversal
  state::PathBuf CopyDestDir;
  int SourceRecord = kNoRecord;  // record index in the main tree; kNoRecord: the root
  uint8_t NewerOnly = 0;         // condition S
  uint8_t WithSubdirs = 0;       // condition U
  uint8_t Unchanged = 0;         // the condition S skipped the current file
  uint16_t DirsCopied = 0;
  // 0 idle, 1 running, 2 running on one drive and a directory was made
  // (the main tree is replaced by the destination tree at the end).
  uint8_t DirCopyState = 0;
  bool main_replaced = false;
  uint16_t PickedLine = 0;  // destination tree line of the picked directory
  // Destination paths of the processed subdirectories, in traversal order,
  // for their records in the destination tree.
  std::vector<std::string> processed_dirs;

  // ---- delete, rename, make directory ----
  uint8_t DeleteAttempt = 0;  // 1 first removal, 2 after the files were deleted
  uint8_t MkdirByKey = 0;     // 1 while M of the tree screen runs
  state::PathBuf RenameFrom;
  state::PathBuf RenameTo;

  // The file screen whose view and marks the operations use.
  context::FileScreenState* fs = nullptr;
};

// ---- name validation and templates ----

// The DOS rename template: "?" takes the old name's character, "*" the rest
// of its part, "." moves to the old name's extension. old ends at a NUL, a
// blank or after 12 characters. At most 12 characters come out.
std::string expand_template(std::string_view tmpl, std::string_view old_name);
// The blank-padded 8 + 3 form of a name (part before "." to 8, after it to 3).
std::array<char, 11> padded_83(std::string_view name);

// ---- the commands ----

// R on the tree screen: renames the directory under the tree cursor.
void rename_directory_command(context::Kx& k, FileOpsState& ops);
// R on the file screen: renames the file under the list cursor.
void rename_file_command(context::Kx& k, context::FileScreenState& fs, FileOpsState& ops);
// M on the tree screen (also in the picker): a directory under the cursor.
void make_directory(context::Kx& k, FileOpsState& ops);
// Makes one directory (full path) and records it in the tree in use;
// ExitResult 1 made, 0 failed (message shown). name is the new last
// component, as inserted into the tree.
void create_directory(context::Kx& k, FileOpsState& ops, std::string_view path,
                      std::string_view name);

// D on the tree screen.
void delete_directory(context::Kx& k, FileOpsState& ops);
// G in delete-mark mode.
void delete_marked(context::Kx& k, context::FileScreenState& fs, FileOpsState& ops);

// G in copy-mark mode: drive, destination, copy or move.
void copy_move_marked(context::Kx& k, context::FileScreenState& fs, FileOpsState& ops);
// The pieces, for the picker commands and for their tests.
// Drive selection, destination tree and picking screen, then the tree
// screen loop as picker (mode 82h or 80h) until RET or ESC ended it. false
// when the drive selection was cancelled (ScreenMode back to 02h or 00h).
bool begin_destination_pick(context::Kx& k, FileOpsState& ops, uint8_t mode);
void run_copy_move(context::Kx& k, FileOpsState& ops);
void end_destination_pick(context::Kx& k, FileOpsState& ops);
// Copies SourcePath to DestPath; ExitResult 0 done, 1 failed, 2 disk full.
void copy_file(context::Kx& k, FileOpsState& ops);
// Deletes one file; ExitResult 0 done, 1 failed, 2 read-only.
void remove_file(context::Kx& k, std::string_view path);
// Ends the verification batch begun before the copies: every copy in
// ops.batched is durable, or its line comes again in the progress list with
// the write error's message; in a move the sources of the durable copies
// are deleted now, up to the first failure. False after a failure, with
// ExitResult saying why; otherwise ExitResult stays as it was.
bool settle_copies(context::Kx& k, FileOpsState& ops);
// "コピー先の空き容量は ... byte です." with the free space of DriveChoice.
void show_free_space(context::Kx& k);
// Every marked file in mark order, by ScreenMode (82h copy/move, 83h
// delete, 80h directory copy).
void marked_file_loop(context::Kx& k, FileOpsState& ops);

// C on the tree screen, and the picker's RET and ESC.
void dir_copy_command(context::Kx& k, FileOpsState& ops);
void dir_copy_conditions(context::Kx& k, FileOpsState& ops);
void end_dir_copy_pick(context::Kx& k, FileOpsState& ops);
void copy_directory(context::Kx& k, FileOpsState& ops);

// A on the file screen.
void edit_attributes(context::Kx& k, context::FileScreenState& fs, FileOpsState& ops);

}  // namespace kx::fileops
