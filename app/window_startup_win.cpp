#include "app/window_startup.h"

#include <windows.h>
#include <objbase.h>

#include "app/host/bridge_script.h"
#include "app/host/webview_window.h"
#include "app/page_assembly.h"
#include "app/single_instance.h"
#include "app/window_effects.h"
#include "bridge/call_dispatcher.h"
#include "bridge/connector_api.h"
#include "bridge/constants.h"

namespace brenvik {

namespace {

// The window's thread is a single-threaded apartment for as long as the window lives.
class ComApartment {
 public:
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) {
      CoUninitialize();
    }
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  HRESULT result_;
};

}  // namespace

bool window_host_supported() { return true; }

int run_main_window(ConnectorApi& api, bool debug) {
  // One manager per user session, held until the calls under way have finished: a second
  // manager would run its own credential changes beside this one's.
  const std::unique_ptr<InstanceSystem> instance = session_instance_system(&host::show_running_window);
  if (!claim_single_instance(*instance)) {
    return 0;
  }
  const ComApartment apartment;
  host::WindowSettings settings;
  settings.title = std::string(APP_NAME);
  settings.html = rendered_html();
  settings.bridge_script = host::bridge_script(CallDispatcher::method_names());
  // The folder beside an installed executable is not writable; the profile lives with the agent.
  settings.user_data_folder = APP_DIR() / "WebView2";
  settings.debug = debug;

  host::StartFailure failure;
  const std::unique_ptr<host::WebViewWindow> window = host::WebViewWindow::create(settings, failure);
  if (!window) {
    host::report_start_failure(failure, settings.title, nullptr);
    return 1;
  }
  api._window = window.get();
  // Declared after the window, so calls still under way finish before the window goes.
  CallDispatcher dispatcher(api);
  return window->run(dispatcher, [](host::WebViewWindow& shown) { apply_windows_effects(shown); });
}

}  // namespace brenvik
