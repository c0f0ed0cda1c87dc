// The WebView2 engine of the window: created in steps, each completed later from the message
// loop; every event handler returns at once and waits for nothing.

#include "app/host/web_engine_win.h"

#include <thread>
#include <utility>

#include "app/host/com_win.h"
#include "base/browser.h"
#include "base/text.h"

namespace brenvik::host {

namespace {

// The origin WebView2 gives a document handed over with NavigateToString.
constexpr wchar_t page_source[] = L"about:blank";

using BrowserVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// Hands one of the web view's events to a member of the engine, for as long as the web view
// lives.
template <class Handler, class Args, class Owner>
HRESULT subscribe(ICoreWebView2* webview, HRESULT (STDMETHODCALLTYPE ICoreWebView2::*add)(Handler*, EventRegistrationToken*),
                  const IID& iid, Owner* owner, HRESULT (Owner::*on_event)(Args*)) {
  EventRegistrationToken token{};
  return (webview->*add)(
      callback<Handler>(iid, [owner, on_event](ICoreWebView2*, Args* args) { return (owner->*on_event)(args); }).Get(),
      &token);
}

}  // namespace

bool EngineLoader::load(StartFailure& failure) {
  // Only the copy beside the executable is ever loaded: never the current folder or PATH.
  module_ = LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  if (module_ == nullptr) {
    failure = {true, system_error_text(GetLastError())};
    return false;
  }
  create_environment_ = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(module_, "CreateCoreWebView2EnvironmentWithOptions")));
  const auto browser_version = reinterpret_cast<BrowserVersion>(
      reinterpret_cast<void*>(GetProcAddress(module_, "GetAvailableCoreWebView2BrowserVersionString")));
  if (create_environment_ == nullptr || browser_version == nullptr) {
    failure = {false, "WebView2Loader.dll: " + system_error_text(GetLastError())};
    return false;
  }
  CoTaskString version;
  if (const HRESULT result = browser_version(nullptr, version.out()); FAILED(result) || version.view().empty()) {
    failure = {true, FAILED(result) ? hresult_text(result) : std::string()};
    return false;
  }
  return true;
}

void WebEngine::start() {
  const std::wstring user_data = settings_.user_data_folder.wstring();
  auto created = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [this](HRESULT result, ICoreWebView2Environment* environment) {
        return on_environment_created(result, environment);
      });
  // No options object: the defaults are what the manager wants, and the SDK's options class
  // needs WRL pieces MinGW lacks.
  if (const HRESULT result = create_environment_(nullptr, user_data.c_str(), nullptr, created.Get());
      FAILED(result)) {
    owner_.on_engine_failed(result);
  }
}

HRESULT WebEngine::on_environment_created(HRESULT result, ICoreWebView2Environment* created) {
  if (FAILED(result) || created == nullptr) {
    owner_.on_engine_failed(FAILED(result) ? result : E_POINTER);
    return S_OK;
  }
  environment_ = created;
  auto controller_created = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [this](HRESULT result, ICoreWebView2Controller* controller) { return on_controller_created(result, controller); });
  if (const HRESULT started = environment_->CreateCoreWebView2Controller(window_, controller_created.Get());
      FAILED(started)) {
    owner_.on_engine_failed(started);
  }
  return S_OK;
}

HRESULT WebEngine::on_controller_created(HRESULT result, ICoreWebView2Controller* created) {
  if (FAILED(result) || created == nullptr) {
    owner_.on_engine_failed(FAILED(result) ? result : E_POINTER);
    return S_OK;
  }
  controller_ = created;
  if (const HRESULT configured = configure_web_view(); FAILED(configured)) {
    owner_.on_engine_failed(configured);
  }
  return S_OK;
}

HRESULT WebEngine::configure_web_view() {
  if (const HRESULT result = controller_->get_CoreWebView2(&webview_); FAILED(result)) {
    return result;
  }
  if (const auto controller2 = query<ICoreWebView2Controller2>(controller_, IID_ICoreWebView2Controller2)) {
    // Cosmetic: without it the engine paints white until the page's first frame.
    (void)controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, 0x06, 0x08, 0x07});
  }
  RECT client{};
  GetClientRect(window_, &client);
  (void)controller_->put_Bounds(client);
  if (IsIconic(window_)) {
    (void)controller_->put_IsVisible(FALSE);
  }
  owner_.on_engine_shown();
  // The window may have been activated before the engine was there to take the keyboard.
  if (GetForegroundWindow() == window_) {
    take_focus();
  }
  if (const HRESULT result = apply_settings(); FAILED(result)) {
    return result;
  }
  if (const HRESULT result = subscribe_to_events(); FAILED(result)) {
    return result;
  }
  return load_page();
}

HRESULT WebEngine::apply_settings() {
  ComPtr<ICoreWebView2Settings> web_settings;
  if (const HRESULT result = webview_->get_Settings(&web_settings); FAILED(result)) {
    return result;
  }
  const BOOL debug = settings_.debug ? TRUE : FALSE;
  for (const HRESULT step : {web_settings->put_AreDevToolsEnabled(debug),
                             web_settings->put_AreDefaultContextMenusEnabled(debug)}) {
    if (FAILED(step)) {
      return step;
    }
  }
  (void)web_settings->put_IsStatusBarEnabled(FALSE);
  (void)web_settings->put_IsZoomControlEnabled(FALSE);
  // Newer runtimes move the window themselves from -webkit-app-region: drag.
  if (const auto settings9 = query<ICoreWebView2Settings9>(web_settings, IID_ICoreWebView2Settings9)) {
    non_client_regions_ = SUCCEEDED(settings9->put_IsNonClientRegionSupportEnabled(TRUE));
  }
  return S_OK;
}

HRESULT WebEngine::subscribe_to_events() {
  if (const HRESULT result =
          subscribe(webview_.Get(), &ICoreWebView2::add_WebMessageReceived,
                    IID_ICoreWebView2WebMessageReceivedEventHandler, this, &WebEngine::on_web_message);
      FAILED(result)) {
    return result;
  }
  if (const HRESULT result =
          subscribe(webview_.Get(), &ICoreWebView2::add_NavigationStarting,
                    IID_ICoreWebView2NavigationStartingEventHandler, this, &WebEngine::on_navigation_starting);
      FAILED(result)) {
    return result;
  }
  return subscribe(webview_.Get(), &ICoreWebView2::add_NewWindowRequested,
                   IID_ICoreWebView2NewWindowRequestedEventHandler, this, &WebEngine::on_new_window_requested);
}

HRESULT WebEngine::load_page() {
  // The page is loaded once the bridge script is in place, so it runs before the page's own.
  const std::wstring script = widen(settings_.bridge_script);
  return webview_->AddScriptToExecuteOnDocumentCreated(
      script.c_str(), callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                          [this](HRESULT added, LPCWSTR) {
                            if (FAILED(added)) {
                              owner_.on_engine_failed(added);
                              return S_OK;
                            }
                            const std::wstring html = widen(settings_.html);
                            initial_navigation_pending_ = true;
                            if (const HRESULT navigated = webview_->NavigateToString(html.c_str());
                                FAILED(navigated)) {
                              owner_.on_engine_failed(navigated);
                            }
                            return S_OK;
                          })
                          .Get());
}

HRESULT WebEngine::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // Only our own page may call the bridge.
  CoTaskString source;
  if (FAILED(args->get_Source(source.out())) || source.view() != page_source) {
    return S_OK;
  }
  CoTaskString text;
  if (FAILED(args->get_WebMessageAsJson(text.out()))) {
    return S_OK;
  }
  owner_.on_page_message(narrow(text.view()));
  return S_OK;
}

HRESULT WebEngine::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  // The page is the only document this window ever shows.
  if (initial_navigation_pending_) {
    initial_navigation_pending_ = false;
    return S_OK;
  }
  return args->put_Cancel(TRUE);
}

HRESULT WebEngine::on_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args) {
  (void)args->put_Handled(TRUE);  // no window of the engine's own, ever
  CoTaskString uri;
  if (SUCCEEDED(args->get_Uri(uri.out()))) {
    std::string address = narrow(uri.view());
    if (is_safe_web_address(address)) {
      // The shell may take its time; the engine's thread does not wait for it.
      std::thread(open_in_default_browser, std::move(address)).detach();
    }
  }
  return S_OK;
}

void WebEngine::fit_to_window(bool minimized) {
  if (!controller_) {
    return;
  }
  // A minimized window's engine stops drawing, and the page sees itself hidden.
  if (minimized) {
    (void)controller_->put_IsVisible(FALSE);
    return;
  }
  RECT client{};
  GetClientRect(window_, &client);
  (void)controller_->put_Bounds(client);
  BOOL visible = TRUE;
  if (SUCCEEDED(controller_->get_IsVisible(&visible)) && !visible) {
    (void)controller_->put_IsVisible(TRUE);
  }
}

void WebEngine::window_moved() {
  if (controller_) {
    (void)controller_->NotifyParentWindowPositionChanged();
  }
}

void WebEngine::take_focus() {
  if (controller_) {
    (void)controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
}

void WebEngine::post_to_page(const std::string& json) {
  if (!webview_) {
    return;
  }
  const std::wstring wide = widen(json);
  (void)webview_->PostWebMessageAsJson(wide.c_str());
}

void WebEngine::close() {
  if (controller_) {
    (void)controller_->Close();
  }
}

void WebEngine::release() {
  webview_.Reset();
  controller_.Reset();
  environment_.Reset();
}

}  // namespace brenvik::host
