// The console layer's state: one Console per program run, owned by the
// program state and passed by reference to every painter, prompt and hook.
// Include this header to use the console layer; it brings in the painters
// (text_screen.h), the prompts (prompts.h) and the hooks (hooks.h).
#pragma once

#include <cstdint>
#include <functional>

#include "console/hooks.h"
#include "console/prompts.h"
#include "console/text_screen.h"
#include "platform/machine.h"
#include "settings/settings_block.h"

namespace kx::console {

// The settings the console layer reads, filled by the caller from the
// settings block (any non-zero byte is on, except net_indicator: bit 0).
struct ConsoleSettings {
  bool colour_mode = true;
  bool key_click = false;
  uint8_t net_indicator = 0x01;  // only bit 0 counts
  bool background_on = false;
  uint8_t bg_red = 0, bg_green = 0, bg_blue = 5;  // 0..15 each
  uint8_t net_interrupt = 0xEA;  // the network service vector the indicator watches

  static ConsoleSettings from(const settings::SettingsBlock& b);
};

struct Console {
  explicit Console(platform::Machine& machine, ConsoleSettings s = {});
  // Takes the hooks out of the machine if they are still installed, so no
  // handler outlives the state it refers to. The machine must outlive the
  // console.
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  TextScreen& screen() { return m.planes(); }

  platform::Machine& m;
  ConsoleSettings settings;
  AttrTable attrs;
  DrawContext dc;
  DrawContext saved_dc;  // the one slot of push_draw_context
  SaveArea full{SaveArea::Kind::full};
  SaveArea dialog{SaveArea::Kind::dialog};
  SaveArea alert{SaveArea::Kind::alert};
  // Set by the file screen: whether it is in a marking mode and the file
  // under the bar is marked. Unset: never.
  std::function<RowMarking()> marked_row;
  // Called by poll_key before it looks at the keyboard: the screens tell
  // the machine what their rows show (the names beside the screen). Unset:
  // nothing.
  std::function<void()> before_poll;

  uint8_t shift_snapshot = 0;  // SHIFT/GRPH after the last poll_key
  uint8_t prev_shift = 0;      // the screen loops' copy from their previous pass
  InputBuffer input;
  CritState crit;
  HookState hooks;
};

}  // namespace kx::console
