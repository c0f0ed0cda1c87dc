#include "app/window_effects.h"

namespace brenvik {

// The effects are Windows' own; elsewhere there is nothing to apply.
void apply_windows_effects(host::WebViewWindow&) {}

}  // namespace brenvik
