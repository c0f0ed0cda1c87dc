/*
 * Reports no window support and returns status 1 if a window is asked for anyway.
 */
#include "app/window_startup.h"

namespace brenvik {

bool window_host_supported() { return false; }

int run_main_window(ConnectorApi&, bool) { return 1; }

}  // namespace brenvik
