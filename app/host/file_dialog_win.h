#pragma once

#include <windows.h>

#include "base/outcome.h"
#include "bridge/host_window.h"

namespace brenvik::host {

// The system's open-file dialog, modal to `owner`, on the calling (UI) thread. Cancelling
// is an empty choice, not a failure.
Outcome<FileChoice> show_open_file_dialog(HWND owner, const OpenFileRequest& request);

}  // namespace brenvik::host
