#include "app/window_startup.h"

#include <windows.h>

#include "bridge/constants.h"
#include "bridge/connector_api.h"
#include "base/text.h"

namespace brenvik {

bool window_host_supported() { return true; }

int run_main_window(ConnectorApi&, bool) {
  // The WebView2 window host is not part of this build yet; say so instead of exiting
  // silently.
  const std::wstring title = widen(APP_NAME);
  MessageBoxW(nullptr, L"Окно Brenvik Connector пока недоступно в этой сборке.", title.c_str(),
              MB_OK | MB_ICONINFORMATION);
  return 1;
}

}  // namespace brenvik
