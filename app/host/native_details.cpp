/*
 * Pure calculations with no Windows calls, so the same input gives the same answer: environment
 * changes, restart arguments, page scale and system keys. The functions do not call on shared
 * state; the caller applies what they return.
 */
#include "app/host/native_details.h"

#include <algorithm>

namespace brenvik::host {

namespace {

// Win32 virtual key codes, so the rule needs no Windows header.
constexpr unsigned virtual_key_space = 0x20;
constexpr unsigned virtual_key_f4 = 0x73;
constexpr unsigned default_dpi = 96;

}  // namespace

std::string background_colour_variable(Colour colour) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text = "FF";
  // Two digits per part, high half first, so small values keep their leading zero: 0xA5 gives "A5"
  // and 0x07 gives "07".
  for (const std::uint8_t part : {colour.red, colour.green, colour.blue}) {
    text += digits[part >> 4];
    text += digits[part & 0x0F];
  }
  return text;
}

std::vector<VariableChange> manager_variables(bool debug) {
  std::vector<VariableChange> changes = {
      {"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", background_colour_variable(page_background)}};
  if (!debug) {
    for (const char* name : {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER",
                             "WEBVIEW2_WAIT_FOR_SCRIPT_DEBUGGER"}) {
      // No value means removal, which differs from setting an empty one.
      changes.push_back({name, std::nullopt});
    }
  }
  return changes;
}

std::wstring restart_arguments(bool debug) { return debug ? L"--debug" : L""; }

unsigned text_scale_percent(std::optional<std::uint32_t> stored) {
  if (!stored) {
    return default_text_scale_percent;
  }
  // A stored 0 becomes 100 and 300 becomes 225, so the scale computed from it is never zero.
  return static_cast<unsigned>(
      std::clamp<std::uint32_t>(*stored, default_text_scale_percent, largest_text_scale_percent));
}

double rasterization_scale(unsigned dpi, unsigned text_scale_percent) {
  // A DPI of 0, as from a failed query, counts as 96. For example, 144 DPI with 150 percent text
  // gives 144 / 96 * 1.5 = 2.25.
  const unsigned known_dpi = dpi == 0 ? default_dpi : dpi;
  return static_cast<double>(known_dpi) / default_dpi * static_cast<double>(text_scale_percent) / 100.0;
}

std::optional<SystemKey> system_key_for(const KeyPress& key) {
  // Key releases are dropped here, so one press does not trigger the action twice.
  if (!key.down || !key.alt || key.control) {
    return std::nullopt;
  }
  switch (key.virtual_key) {
    case virtual_key_space:
      return SystemKey::window_menu;
    case virtual_key_f4:
      return SystemKey::close;
    default:
      return std::nullopt;
  }
}

}  // namespace brenvik::host
