#pragma once

#include <windows.h>

#include "WebView2.h"
#include "app/host/com_win.h"

namespace brenvik::host {

// The zoom of one controller's web view, for as long as it lives: Ctrl+Plus, Ctrl+Minus and
// Ctrl+0 step it (zoom_steps.h), the mouse wheel's zoom is kept within the same range, and
// every new web view starts at 100 %, whatever the engine's profile remembers. The same
// handler answers the window's system keys (system_keys_win.h). The subscriptions are kept
// in `registrations`, removed with the controller's others.
HRESULT follow_zoom_keys(const Microsoft::WRL::ComPtr<ICoreWebView2Controller>& controller,
                         EventRegistrations& registrations);

}  // namespace brenvik::host
