#include "external/child.h"

#include <algorithm>
#include <cstring>

#include "console/console.h"
#include "context/messages.h"
#include "external/messages.h"

namespace kx::external {

namespace {

// The most characters an MS-DOS command tail carries before its CR.
constexpr std::size_t kMaxTailText = 126;

void put_at(console::Console& c, int col, int row, uint16_t attr, std::string_view text) {
  c.dc.text_col = static_cast<uint16_t>(col);
  c.dc.text_row = static_cast<uint16_t>(row);
  c.dc.text_attr = attr;
  console::put_text(c, text);
}

}  // namespace

ExecParamBlock exec_param_block(const state::ProgramState& ps, uint16_t tail_segment) {
  ExecParamBlock b;
  b.set_word(ExecParamBlock::kEnvSegment, 0);
  b.set_word(ExecParamBlock::kTailOffset, 0);
  b.set_word(ExecParamBlock::kTailSegment, tail_segment);
  b.set_word(ExecParamBlock::kFcb1Offset, 0x5C);
  b.set_word(ExecParamBlock::kFcb1Segment, ps.OwnPsp);
  b.set_word(ExecParamBlock::kFcb2Offset, 0x6C);
  b.set_word(ExecParamBlock::kFcb2Segment, ps.OwnPsp);
  return b;
}

bool run_child(context::Kx& k) {
  state::ProgramState& ps = k.ps;
  // The tail as the parameter block points at it: length byte, text, CR.
  const std::size_t len = std::min<std::size_t>(ps.ExecTail.bytes[0], kMaxTailText);
  ps.ExecTail.bytes[0] = static_cast<uint8_t>(len);
  ps.ExecTail.bytes[len + 1] = 0x0D;
  const std::span<const uint8_t> tail(ps.ExecTail.bytes.data(), len + 2);
  return k.m.exec(ps.ShellPath.view(), tail) == dos::Error::none;
}

void set_exec_tail(state::ProgramState& ps, std::string_view text) {
  const std::size_t n = std::min(text.size(), kMaxTailText);
  ps.ExecTail.bytes.fill(0);
  ps.ExecTail.bytes[0] = static_cast<uint8_t>(n);
  std::memcpy(ps.ExecTail.bytes.data() + 1, text.data(), n);
  ps.ExecTail.bytes[n + 1] = 0x0D;
}

void copy_to_exec_tail(state::ProgramState& ps, const state::CommandTail& tail) {
  set_exec_tail(ps, tail.text());
}

void report_exec_failure(context::Kx& k, ExecFailure which) {
  console::Console& c = k.con;
  console::cursor_off(c);
  console::console_reset(c);
  k.m.con_print(which == ExecFailure::interactive ? context::msg::kShellExecFailed
                                                  : context::msg::kChildExecFailed);
  console::long_delay(c, 65535);
  console::flush_keys(c);
  (void)k.m.kbd_read();
  console::erase_key_prompt(c);
}

void ask_command_line(context::Kx& k, std::string_view file) {
  console::Console& c = k.con;
  console::DrawContext& dc = c.dc;
  const console::DrawContext kept = dc;
  dc.win_left = 5;
  dc.win_top = 6;
  dc.win_width = 61;
  dc.win_height = 6;
  console::save_window(c, c.dialog);
  dc.frame_attr = c.attrs.green;
  console::draw_frame(c);
  put_at(c, 9, 7, c.attrs.white, msg::kExecTitle);
  put_at(c, 9, 8, c.attrs.white, msg::kExecPrompt);
  put_at(c, 10, 10, c.attrs.white, msg::kField);

  const std::string_view name = file.substr(0, 12);
  put_at(c, 11, 10, c.attrs.cyan, name);
  std::string prefill(name);
  prefill += ' ';
  c.input.set(prefill);

  console::set_cursor(c, 10 + 1, 11 + static_cast<int>(prefill.size()) + 1);
  console::cursor_on(c);
  k.ps.ExitResult = 0;
  if (console::read_line(c, 36, console::EditStart::continue_) == console::LineResult::cancelled) {
    k.ps.ExitResult = 1;
  }
  console::cursor_off(c);
  console::restore_window(c, c.dialog);
  const uint16_t split = dc.save_split;
  dc = kept;
  dc.save_split = split;
}

}  // namespace kx::external
