#pragma once

#include <windows.h>

#include "WebView2.h"

namespace brenvik::host {

// Alt+Space and Alt+F4 while the page has the keyboard: the engine keeps them from the window,
// so the window's menu opens and the window closes as with the keyboard anywhere else
// (native_details.h). `window` is the top-level window the web view lives in.
HRESULT follow_system_keys(ICoreWebView2Controller* controller, HWND window);

}  // namespace brenvik::host
