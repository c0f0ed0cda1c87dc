#pragma once

namespace brenvik {

class ConnectorApi;

// True on Windows, the only system the manager's window runs on.
bool window_host_supported();

// Opens the dashboard window with the bridge attached and runs its event loop until the
// window is destroyed; returns the process's exit status.
int run_main_window(ConnectorApi& api, bool debug);

}  // namespace brenvik
