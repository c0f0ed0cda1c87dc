#include "app/window_effects.h"

namespace brenvik {

void apply_dwm_attributes(const ReadHandle& read_handle, const SetAttribute& set_attribute) {
  try {
    const std::optional<std::uint64_t> handle = read_handle();
    if (!handle || !set_attribute) {
      return;
    }
    for (const DwmAttribute& entry : dwm_attributes) {
      const int value = entry.value;
      // An older Windows refuses the attributes it does not know; the others still apply.
      (void)set_attribute(*handle, entry.attribute, &value, sizeof value);
    }
  } catch (...) {
    // Cosmetic only: the window works without the effects.
  }
}

}  // namespace brenvik
