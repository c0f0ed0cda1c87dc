#pragma once

#include <windows.h>

#include "WebView2.h"

namespace brenvik::host {

// The zoom of one controller's web view, for as long as it lives: Ctrl+Plus, Ctrl+Minus and
// Ctrl+0 step it (zoom_steps.h), the mouse wheel's zoom is kept within the same range, and
// every new web view starts at 100 %, whatever the engine's profile remembers. The same
// handler answers the window's system keys (system_keys_win.h).
HRESULT follow_zoom_keys(ICoreWebView2Controller* controller);

}  // namespace brenvik::host
