#pragma once

#include "tools/fake_webview2/journal.h"

namespace fake_webview2 {

// What the runtime reads of the host's process when an environment is made, beyond its
// arguments: the WEBVIEW2_* variables of its environment (CreateCoreWebView2EnvironmentWithOptions
// names the ones it verifies) and its Application User Model ID (the AppId the runtime looks
// its policies up by). Wine keeps no ID (GetCurrentProcessExplicitAppUserModelID is not
// implemented there), nor any registration for a restart, so the fake records both calls of
// the host as they are made: its recorders take the host's imports of
// SetCurrentProcessExplicitAppUserModelID and RegisterApplicationRestart when the fake is
// loaded, journal each call and hand it on to the system.
void record_process_identity_calls();

// The WEBVIEW2_* variables of this process, by name.
Json webview2_variables();

// The process's explicit Application User Model ID: the system's answer where it keeps one,
// else what the host set through the recorder; JSON null when there is none.
Json app_user_model_id();

}  // namespace fake_webview2
