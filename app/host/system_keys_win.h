#pragma once

#include <windows.h>

#include "WebView2.h"
#include "app/host/zoom_steps.h"

namespace brenvik::host {

// Alt+Space and Alt+F4 while the page has the keyboard: the engine keeps them from the window,
// so the window's menu opens and the window closes as with the keyboard anywhere else
// (native_details.h). Called from the controller's one AcceleratorKeyPressed handler
// (zoom_keys_win.h) with the press it read; true when the key was one of them, which the page
// then never sees.
bool answer_system_key(ICoreWebView2Controller* controller, ICoreWebView2AcceleratorKeyPressedEventArgs* args,
                       const KeyPress& press);

}  // namespace brenvik::host
