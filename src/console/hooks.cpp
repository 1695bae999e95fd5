#include "console/hooks.h"

#include <algorithm>
#include <string>

#include "console/console.h"
#include "console/messages.h"

namespace kx::console {

namespace {

using platform::CritAnswer;

std::string_view without_terminator(std::string_view s) { return s.substr(0, s.find('$')); }

// INT 28h: runs the request the network assign list posted, then passes on.
void idle_hook(Console& c) {
  HookState& h = c.hooks;
  if (h.net_request == net_request::connect || h.net_request == net_request::cancel) {
    const uint8_t request = h.net_request;
    if (h.net_service) h.net_service(request);
    h.net_request = request == net_request::connect ? net_request::connect_done : net_request::cancel_done;
  }
  if (h.prev_idle) h.prev_idle();
}

// The network service interrupt: the call itself first, then the indicator,
// which the next vertical-sync tick resets.
void indicator_hook(Console& c) {
  if (c.hooks.prev_net) c.hooks.prev_net();
  set_net_indicator(c, kIndicatorBusy);
  c.m.vsync_arm();
}

// INT 0Ah: resets the indicator and stops the interrupt; not passed on. The
// next network call arms it again: an indicator that is off needs no tick,
// and an idle program then sleeps instead of waking 56 times a second.
void vsync_tick(Console& c) {
  set_net_indicator(c, kIndicatorIdle);
  c.m.vsync_stop();
}

void read_machine_name(Console& c) {
  HookState& h = c.hooks;
  const std::optional<std::string> name = c.m.machine_name();
  std::string_view text = name ? std::string_view(*name) : without_terminator(msg::kNotLogon);
  if (!name) h.indicator_state = indicator::off;
  h.machine_name.fill(' ');
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 15), h.machine_name.begin());
  h.machine_name[15] = '$';
}

}  // namespace

void install_hooks(Console& c) {
  if (c.hooks.installed) remove_hooks(c);
  HookState& h = c.hooks;
  platform::Machine& m = c.m;
  h.indicator_state = (c.settings.net_indicator & 1) ? indicator::enabled : indicator::off;
  read_machine_name(c);

  h.prev_crit = m.crit_handler();
  m.set_crit_handler([&c](const platform::CritInfo& info) { return crit_error_handler(c, info); });
  h.prev_stop = m.vector(kStopVector);
  m.set_vector(kStopVector, [] {});  // the STOP key does nothing while KX runs
  h.prev_idle = m.vector(kIdleVector);
  m.set_vector(kIdleVector, [&c] { idle_hook(c); });
  if (h.indicator_state != indicator::off) {
    h.indicator_state = indicator::installed;
    h.net_vector = c.settings.net_interrupt;
    h.prev_net = m.vector(h.net_vector);
    m.set_vector(h.net_vector, [&c] { indicator_hook(c); });
    h.prev_vsync = m.vector(kVsyncVector);
    m.set_vector(kVsyncVector, [&c] { vsync_tick(c); });
    m.vsync_arm();
  }
  h.installed = true;
}

void remove_hooks(Console& c) {
  HookState& h = c.hooks;
  if (!h.installed) return;
  platform::Machine& m = c.m;
  // Put back in the reverse order of installation, so that a network vector
  // that coincides with one of the others ends as it was found.
  if (h.indicator_state == indicator::installed) {
    m.set_vector(kVsyncVector, h.prev_vsync);
    m.set_vector(h.net_vector, h.prev_net);
    m.vsync_stop();
    h.indicator_state = indicator::off;
  }
  m.set_vector(kIdleVector, h.prev_idle);
  m.set_vector(kStopVector, h.prev_stop);
  m.set_crit_handler(h.prev_crit);
  h.prev_crit = nullptr;
  h.prev_stop = h.prev_idle = h.prev_net = h.prev_vsync = nullptr;
  h.installed = false;
}

void resume_after_child(Console& c, const std::function<void()>& mark_list_unread) {
  if (mark_list_unread) mark_list_unread();
  c.m.console_attach();
  clear_screen(c);
  cursor_off(c);
  background_on(c);
  install_hooks(c);
  fkey_line(c, false);
  restore_saved_rect(c, c.full);
}

void set_net_indicator(Console& c, uint8_t attr) {
  c.screen().at(0, 8) = attr_word(attr);
  c.screen().at(0, 9) = attr_word(attr);
}

CritAnswer crit_error_handler(Console& c, const platform::CritInfo& info) {
  CritState& crit = c.crit;
  if (crit.suppress) {
    crit.suppress = 0;
    return CritAnswer::ignore;
  }
  DrawContext& dc = c.dc;
  const DrawContext saved = dc;
  crit.popup_open = 1;

  dc.win_left = 30;
  dc.win_top = 14;
  dc.win_width = 38;
  dc.win_height = 7;
  dc.save_split = c.alert.standard_split;
  save_window(c, c.alert);
  dc.frame_attr = c.attrs.green;
  draw_frame(c);

  // The drive of the failing call (DOS passes it with the error), which is
  // the one the user has to act on.
  std::string title(without_terminator(msg::kCritDriveOpen));
  title.push_back(static_cast<char>('A' + std::min<uint8_t>(info.drive, 25)));
  title += msg::kCritDriveClose;
  dc.text_attr = c.attrs.white;
  dc.text_row = 14;
  dc.text_col = 42;
  put_text(c, title);

  crit.error_flag = 1;
  dc.text_attr = c.attrs.yellow;
  dc.text_row = 16;
  dc.text_col = 34;
  put_text(c, msg::kCritMessages[std::min<std::size_t>(info.code, msg::kCritMessages.size() - 1)]);

  dc.text_attr = c.attrs.white;
  dc.text_row = 18;
  dc.text_col = 37;
  put_text(c, msg::kCritChoices);

  constexpr uint16_t kAbortCol = 37, kRetryCol = 47;
  dc.bar_col = kAbortCol;
  dc.bar_row = 18;
  dc.bar_len = 6;
  dc.bar_attr = c.attrs.cyan_reverse;
  paint_bar(c);
  beep(c);

  bool retry = false;
  for (;;) {
    const KeyEvent ev = poll_key(c);
    if (!ev.present) continue;
    if (ev.scan == scan::left || ev.scan == scan::right) {
      retry = ev.scan == scan::right;
      erase_bar(c);
      dc.bar_col = retry ? kRetryCol : kAbortCol;
      paint_bar(c);
    } else if (ev.scan == scan::ret) {
      break;
    }
  }

  restore_window(c, c.alert);
  dc.win_left = saved.win_left;
  dc.win_top = saved.win_top;
  dc.win_width = saved.win_width;
  dc.win_height = saved.win_height;
  dc.bar_col = saved.bar_col;
  dc.bar_row = saved.bar_row;
  dc.bar_len = saved.bar_len;
  dc.bar_attr = saved.bar_attr;
  dc.text_col = saved.text_col;
  dc.text_row = saved.text_row;
  dc.save_split = saved.save_split;
  crit.popup_open = 0;
  if (retry) {
    crit.error_flag = 0;
    return CritAnswer::retry;
  }
  return CritAnswer::ignore;
}

bool env_lookup(const platform::Machine& m, std::string_view name, std::span<uint8_t> dest) {
  const std::span<const uint8_t> env = m.environment();
  const std::size_t limit = std::min<std::size_t>(env.size(), 65535);
  if (name.empty()) return false;
  for (std::size_t i = 0; i < limit; ++i) {
    if (env[i] == 0 && (i + 1 >= limit || env[i + 1] == 0)) return false;  // end of the block
    if (i + name.size() > limit) return false;
    if (!std::equal(name.begin(), name.end(), env.begin() + static_cast<std::ptrdiff_t>(i),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
      continue;
    std::size_t v = i + name.size();
    while (v < limit && (env[v] == ' ' || env[v] == '=')) ++v;
    std::size_t end = v;
    while (end < limit && env[end] != 0) ++end;
    if (end >= limit) return false;  // no terminator inside the block
    const std::size_t len = end - v;
    if (len + 1 > dest.size()) return false;
    std::copy_n(env.begin() + static_cast<std::ptrdiff_t>(v), len, dest.begin());
    std::fill(dest.begin() + static_cast<std::ptrdiff_t>(len), dest.end(), uint8_t{0});
    return true;
  }
  return false;
}

}  // namespace kx::console
