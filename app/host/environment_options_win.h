#pragma once

#include <windows.h>

#include "WebView2.h"
#include "app/host/com_win.h"

namespace brenvik::host {

// The options the engine's environment is created with: `language` for the engine's own
// texts (the edit menu of a text field, its dialogs), every other property as the SDK's own
// options class gives it by default, the target browser version that of the pinned SDK
// included. The loader reads them all, through ICoreWebView2EnvironmentOptions to ...8.
ComPtr<ICoreWebView2EnvironmentOptions> environment_options(const wchar_t* language);

}  // namespace brenvik::host
