#include "app/host/zoom_steps.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace brenvik::host {

namespace {

// The Win32 virtual key codes of the zoom keys (winuser.h), spelled out so the rule builds
// on every system.
constexpr unsigned key_oem_plus = 0xBB;   // VK_OEM_PLUS, the main keyboard's "=+" key
constexpr unsigned key_add = 0x6B;        // VK_ADD, the keypad's Plus
constexpr unsigned key_oem_minus = 0xBD;  // VK_OEM_MINUS
constexpr unsigned key_subtract = 0x6D;   // VK_SUBTRACT, the keypad's Minus
constexpr unsigned key_0 = 0x30;          // '0'
constexpr unsigned key_numpad_0 = 0x60;   // VK_NUMPAD0

// Factors this close count as the same step: the engine may hand back a step rounded.
constexpr double same_step = 0.01;

}  // namespace

std::optional<ZoomCommand> zoom_command_for(const KeyPress& key) {
  if (!key.down || !key.control || key.alt) {
    return std::nullopt;
  }
  switch (key.virtual_key) {
    case key_oem_plus:
    case key_add:
      return ZoomCommand::zoom_in;
    case key_oem_minus:
    case key_subtract:
      return ZoomCommand::zoom_out;
    case key_0:
    case key_numpad_0:
      return ZoomCommand::reset;
    default:
      return std::nullopt;
  }
}

double zoom_within_range(double factor) {
  if (!std::isfinite(factor)) {
    return default_zoom_factor;
  }
  return std::clamp(factor, minimum_zoom_factor, maximum_zoom_factor);
}

double next_zoom_factor(double current, ZoomCommand command) {
  const double from = zoom_within_range(current);
  switch (command) {
    case ZoomCommand::reset:
      return default_zoom_factor;
    case ZoomCommand::zoom_in:
      for (const double step : zoom_steps) {
        if (step > from + same_step) {
          return step;
        }
      }
      return maximum_zoom_factor;
    case ZoomCommand::zoom_out:
      for (auto step = std::rbegin(zoom_steps); step != std::rend(zoom_steps); ++step) {
        if (*step < from - same_step) {
          return *step;
        }
      }
      return minimum_zoom_factor;
  }
  return from;
}

}  // namespace brenvik::host
