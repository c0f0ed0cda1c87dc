#pragma once

#include <optional>

namespace brenvik::host {

// The window's zoom from the keyboard, as plain numbers: the host hears every accelerator key
// of the web view first and answers Ctrl+Plus, Ctrl+Minus and Ctrl+0 itself, since the
// browser's own keys stay off.

// The factors the keys step through, as browsers offer them, from the smallest to the largest.
inline constexpr double zoom_steps[] = {0.5, 2.0 / 3.0, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
inline constexpr double minimum_zoom_factor = zoom_steps[0];
inline constexpr double maximum_zoom_factor = zoom_steps[sizeof zoom_steps / sizeof zoom_steps[0] - 1];
inline constexpr double default_zoom_factor = 1.0;

enum class ZoomCommand { zoom_in, zoom_out, reset };

// One key event as the engine reports it: pressed (a key down, with Alt or without) or let go,
// its Win32 virtual key code, and which modifiers were held.
struct KeyPress {
  bool down = true;
  unsigned virtual_key = 0;
  bool control = false;
  bool alt = false;
};

// The zoom command a key press stands for, or none: Plus, Minus (main keyboard or keypad) and 0
// (either) with Ctrl held and Alt not, since Ctrl+Alt is AltGr and types characters on many
// layouts. Shift does not matter: on many layouts Plus itself needs it.
std::optional<ZoomCommand> zoom_command_for(const KeyPress& key);

// The factor after a command, from the current one: the next step up or down, never outside
// the smallest and largest step, and from a factor between two steps (the mouse wheel's) the
// step on the side the command goes.
double next_zoom_factor(double current, ZoomCommand command);

// A factor kept to the steps' range.
double zoom_within_range(double factor);

}  // namespace brenvik::host
