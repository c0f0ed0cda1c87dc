#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/host/zoom_steps.h"

// What the manager tells Windows and the engine about itself, as plain rules: the variables of
// its own environment that the engine reads when it starts, the identity the taskbar groups
// its window by, the command line a restart by Windows uses, the scale the page is drawn at,
// and the system keys the window answers while the page has the keyboard.
namespace brenvik::host {

// The page's background (its `--bg` token), drawn by the window and the engine before the
// page's first frame.
struct Colour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};
inline constexpr Colour page_background{0x06, 0x08, 0x07};

// An opaque colour as the engine's WEBVIEW2_DEFAULT_BACKGROUND_COLOR reads it: eight hex
// digits, alpha first ("FF060807"); fewer digits would mean a transparent colour.
std::string background_colour_variable(Colour colour);

// One variable of the manager's own environment: set to `value`, or removed when it has none.
struct VariableChange {
  std::string name;
  std::optional<std::string> value;
};

// What the manager's environment must hold before the engine is made: the page's background
// from the engine's first frame, and, unless the developer asked for `--debug`, none of the
// variables that would attach a debugger or extra browser arguments to the web view (and so
// to the bridge, which carries marketplace keys).
std::vector<VariableChange> manager_variables(bool debug);

// The Application User Model ID of every manager process, set before its window exists, so
// the taskbar groups and pins the window as one program, whichever copy runs.
inline constexpr std::wstring_view app_user_model_id = L"Brenvik.Connector";

// The arguments Windows restarts the manager with after an update closed it (the executable
// is added by Windows): the developer's `--debug` stays; nothing else is passed on.
std::wstring restart_arguments(bool debug);

// The engine's rasterization scale: the window's DPI scale times Windows' text size, which
// the engine does not follow by itself for a desktop window.
inline constexpr unsigned default_text_scale_percent = 100;
inline constexpr unsigned largest_text_scale_percent = 225;
// Windows' text size as its accessibility settings keep it (percent); none or out of range
// reads as the nearest size Windows offers.
unsigned text_scale_percent(std::optional<std::uint32_t> stored);
double rasterization_scale(unsigned dpi, unsigned text_scale_percent);

// Keys Windows answers for every window but the engine keeps to itself while the page has
// the keyboard: Alt+Space opens the window's menu, Alt+F4 closes the window. Alt held without
// Ctrl (Ctrl+Alt is AltGr, which types characters), on the key going down.
enum class SystemKey { window_menu, close };
std::optional<SystemKey> system_key_for(const KeyPress& key);

}  // namespace brenvik::host
