// Texts of kx's screens as a terminal shows them (UTF-8), for the tests
// and benchmarks that drive the real program through tmux or a pty and
// wait for them.
#pragma once

namespace kx::testutil {

inline constexpr const char* kPickDest = "コピー先を選択して下さい.";
inline constexpr const char* kPickOp = "処理を選択して下さい.";
inline constexpr const char* kDrivePick = "ドライブ選択";
inline constexpr const char* kAnyKey = "何かキーを押して下さい.";
inline constexpr const char* kCannotCreate = "ファイルを作成できません.";
inline constexpr const char* kDiskFull = "ディスクがいっぱいです.";
inline constexpr const char* kNotReady = "ドライブの準備が出来ていません.";

}  // namespace kx::testutil
