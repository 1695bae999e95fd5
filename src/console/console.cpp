/*
 * Copies the console's settings out of the settings block by value, and ties the installed hooks
 * to the life of the Console.
 */
#include "console/console.h"

namespace kx::console {

ConsoleSettings ConsoleSettings::from(const settings::SettingsBlock& b) {
  ConsoleSettings s;
  s.colour_mode = b.colour_mode();
  s.key_click = b.key_click();
  // A true value becomes exactly 1, which sets bit 0.
  s.net_indicator = b.net_indicator() ? 1 : 0;
  s.background_on = b.background_display();
  s.bg_red = b.bg_red();
  s.bg_green = b.bg_green();
  s.bg_blue = b.bg_blue();
  s.net_interrupt = b.net_interrupt();
  return s;
}

Console::Console(platform::Machine& machine, ConsoleSettings s) : m(machine), settings(s) {}

Console::~Console() { remove_hooks(*this); }

}  // namespace kx::console
