#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace brenvik {

namespace host {
class WebViewWindow;
}

// Dark mode, rounded corners and the Mica backdrop for the window, best effort: any failure
// ends the sequence silently. Does nothing on systems other than Windows.
void apply_windows_effects(host::WebViewWindow& window);

// The DWM attributes in the order they are set: {attribute, value}.
struct DwmAttribute {
  unsigned attribute;
  int value;
};
inline constexpr DwmAttribute dwm_attributes[] = {{20, 1}, {33, 2}, {38, 2}};

// The sequence behind apply_windows_effects, apart from the system: reads the handle, then
// sets each attribute, ignoring the result codes. A handle that cannot be read (nothing, or
// an exception) or a setter that throws ends it at once.
using ReadHandle = std::function<std::optional<std::uint64_t>()>;
using SetAttribute = std::function<long(std::uint64_t handle, unsigned attribute, const int* value, unsigned size)>;
void apply_dwm_attributes(const ReadHandle& read_handle, const SetAttribute& set_attribute);

}  // namespace brenvik
