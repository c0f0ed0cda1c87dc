#include "app/window_startup.h"

#include <windows.h>
#include <objbase.h>

#include "app/host/bridge_script.h"
#include "app/host/webview_window.h"
#include "app/page_assembly.h"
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

// One manager per user session: the claim lasts as long as this object. A second manager
// would also run its own credential changes beside the first one's.
class SingleInstance {
 public:
  SingleInstance() : mutex_(CreateMutexW(nullptr, FALSE, L"Local\\BrenvikConnector.Manager")) {
    // Without a mutex at all the manager still starts: better two windows than none.
    first_ = mutex_ == nullptr || GetLastError() != ERROR_ALREADY_EXISTS;
  }
  ~SingleInstance() {
    if (mutex_ != nullptr) {
      CloseHandle(mutex_);
    }
  }
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  bool first() const { return first_; }

 private:
  HANDLE mutex_;
  bool first_ = false;
};

}  // namespace

bool window_host_supported() { return true; }

int run_main_window(ConnectorApi& api, bool debug) {
  const SingleInstance instance;
  if (!instance.first()) {
    host::show_running_window();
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
    host::report_start_failure(failure, settings.title);
    return 1;
  }
  api._window = window.get();
  // Declared after the window, so calls still under way finish before the window goes.
  CallDispatcher dispatcher(api);
  return window->run(dispatcher, [](host::WebViewWindow& shown) { apply_windows_effects(shown); });
}

}  // namespace brenvik
