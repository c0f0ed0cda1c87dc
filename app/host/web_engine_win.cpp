// The WebView2 engine of the window: created in steps, each completed later from the message
// loop; every event handler returns at once and waits for nothing. The engine's processes
// may die under the window: the page is then loaded again, or the whole engine rebuilt, a
// few times in a while before the user is told. A page that is only busy is waited for.

#include "app/host/web_engine_win.h"

#include <string>
#include <thread>
#include <utility>

#include "app/host/com_win.h"
#include "app/host/environment_options_win.h"
#include "app/host/zoom_keys_win.h"
#include "base/browser.h"
#include "base/text.h"

namespace brenvik::host {

namespace {

constexpr UINT engine_message = WM_APP + 16;
constexpr UINT_PTR environment_retry_timer = 0xB2E1;
constexpr UINT_PTR controller_retry_timer = 0xB2E2;
constexpr UINT_PTR page_load_timer = 0xB2E3;
constexpr UINT_PTR error_page_timer = 0xB2E4;
constexpr auto page_load_deadline_ms = static_cast<UINT>(std::chrono::milliseconds(page_load_deadline).count());

using BrowserVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// Hands one of the web view's events to a member of the engine, for as long as the web view
// lives. Every event's sender is the web view's first interface.
template <class WebView, class Handler, class Args, class Owner>
HRESULT subscribe(WebView* webview, HRESULT (STDMETHODCALLTYPE WebView::*add)(Handler*, EventRegistrationToken*),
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
    // The loader ships in the package: without it the unpacked files are incomplete, whether
    // or not the runtime is installed.
    failure = {StartFailure::Kind::files_incomplete, system_error_text(GetLastError()), {}};
    return false;
  }
  create_environment_ = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(module_, "CreateCoreWebView2EnvironmentWithOptions")));
  const auto browser_version = reinterpret_cast<BrowserVersion>(
      reinterpret_cast<void*>(GetProcAddress(module_, "GetAvailableCoreWebView2BrowserVersionString")));
  if (create_environment_ == nullptr || browser_version == nullptr) {
    failure = {StartFailure::Kind::other, "WebView2Loader.dll: " + system_error_text(GetLastError()), {}};
    return false;
  }
  CoTaskString version;
  if (const HRESULT result = browser_version(nullptr, version.out()); FAILED(result) || version.view().empty()) {
    failure = {StartFailure::Kind::runtime_missing, FAILED(result) ? hresult_text(result) : std::string(), {}};
    return false;
  }
  return true;
}

void WebEngine::start() {
  environment_attempts_ = 0;
  controller_attempts_ = 0;
  create_environment();
}

void WebEngine::create_environment() {
  ++environment_attempts_;
  const std::wstring user_data = settings_.user_data_folder.wstring();
  auto created = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [this](HRESULT result, ICoreWebView2Environment* environment) {
        return on_environment_created(result, environment);
      });
  // The engine's own texts (the edit menu of a text field) in Russian on any Windows.
  const ComPtr<ICoreWebView2EnvironmentOptions> options = environment_options(L"ru");
  if (const HRESULT result = create_environment_(nullptr, user_data.c_str(), options.Get(), created.Get());
      FAILED(result)) {
    environment_failed(result);
  }
}

void WebEngine::environment_failed(HRESULT result) {
  // An engine process of a run that has just ended may still hold the profile for a moment.
  if (is_transient_engine_failure(static_cast<std::uint32_t>(result)) && environment_attempts_ < environment_attempts &&
      SetTimer(window_, environment_retry_timer, static_cast<UINT>(environment_retry_pause.count()), nullptr) != 0) {
    return;
  }
  fail(result);
}

void WebEngine::fail(HRESULT result) {
  fail(engine_failure(static_cast<std::uint32_t>(result), hresult_text(result), settings_.user_data_folder));
}

void WebEngine::fail(const StartFailure& failure) {
  // At the session's end the engine's processes are gone and cannot be made again: that is
  // no failure to tell anyone about.
  if (!session_ending_) {
    owner_.on_engine_failed(failure);
  }
}

bool WebEngine::on_window_message(UINT message, WPARAM wparam) {
  if (message == WM_TIMER) {
    switch (wparam) {
      case environment_retry_timer:
        KillTimer(window_, environment_retry_timer);
        create_environment();
        return true;
      case controller_retry_timer:
        // Each try on a new environment: the old one may name a runtime version an update removed.
        KillTimer(window_, controller_retry_timer);
        environment_.Reset();
        environment_attempts_ = 0;
        create_environment();
        return true;
      case page_load_timer:
        KillTimer(window_, page_load_timer);
        if (guard_.armed() && !session_ending_) {
          // Never an empty window with no way out.
          fail(StartFailure{StartFailure::Kind::other,
                            "страница окна не загрузилась за " + std::to_string(page_load_deadline.count()) + " с.",
                            {}});
        }
        return true;
      case error_page_timer:
        KillTimer(window_, error_page_timer);
        // What was taken for the runtime's error page was ours: this runtime showed none.
        if (guard_.awaited() && webview_ && !engine_gone_ && !session_ending_) {
          if (const HRESULT navigated = navigate_to_page(); FAILED(navigated)) {
            fail(navigated);
          }
        }
        return true;
      default:
        return false;
    }
  }
  if (message == engine_message) {
    if (const std::optional<Task> task = std::exchange(pending_task_, std::nullopt)) {
      run_task(*task);
    }
    return true;
  }
  return false;
}

// One recovery at a time: an engine that reports the same failure twice is mended once. The
// runtime's failure events come in no fixed order, and a rebuild mends what a reload would.
void WebEngine::keep_recovery(std::optional<Task>& kept, Task task) {
  if (!kept || task == Task::rebuild) {
    kept = task;
  }
}

void WebEngine::post_task(Task task) {
  if (session_ending_) {
    // Only noted: mended should the session's end be cancelled.
    keep_recovery(failed_while_ending_, task);
    return;
  }
  const bool posted = pending_task_.has_value();
  keep_recovery(pending_task_, task);
  if (!posted) {
    PostMessageW(window_, engine_message, 0, 0);
  }
}

void WebEngine::run_task(Task task) {
  if (session_ending_) {
    keep_recovery(failed_while_ending_, task);
    return;
  }
  if (task != Task::reload_busy_page && !restarts_.allow(RestartBudget::Clock::now())) {
    fail(StartFailure{StartFailure::Kind::engine_keeps_stopping, {}, {}});
    return;
  }
  switch (task) {
    case Task::rebuild:
      tear_down();
      start();
      break;
    case Task::reload:
    case Task::reload_busy_page:
      if (webview_ && !engine_gone_) {
        if (const HRESULT navigated = navigate_to_page(); FAILED(navigated)) {
          fail(navigated);
        }
      }
      break;
  }
}

void WebEngine::tear_down() {
  if (controller_) {
    (void)controller_->Close();  // fails on an engine that is gone already, which is fine
  }
  for (const UINT_PTR timer : {controller_retry_timer, page_load_timer, error_page_timer}) {
    KillTimer(window_, timer);
  }
  webview_.Reset();
  controller_.Reset();
  environment_.Reset();
  engine_gone_ = false;
  guard_ = PageGuard{};
  hang_.reset();
  document_.reset();
}

void WebEngine::session_ending() {
  session_ending_ = true;
  KillTimer(window_, page_load_timer);
}

void WebEngine::session_end_cancelled() {
  if (!session_ending_) {
    return;
  }
  session_ending_ = false;
  // The processes that went at the query are made again, as after a browser-process exit.
  if (const std::optional<Task> task = std::exchange(failed_while_ending_, std::nullopt)) {
    post_task(*task);
  } else if (engine_gone_) {
    post_task(Task::rebuild);
  } else if (guard_.armed()) {
    SetTimer(window_, page_load_timer, page_load_deadline_ms, nullptr);
  }
}

HRESULT WebEngine::on_environment_created(HRESULT result, ICoreWebView2Environment* created) {
  if (FAILED(result) || created == nullptr) {
    environment_failed(FAILED(result) ? result : E_POINTER);
    return S_OK;
  }
  environment_ = created;
  auto controller_created = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [this](HRESULT result, ICoreWebView2Controller* controller) { return on_controller_created(result, controller); });
  if (const HRESULT started = environment_->CreateCoreWebView2Controller(window_, controller_created.Get());
      FAILED(started)) {
    controller_failed(started);
  }
  return S_OK;
}

void WebEngine::controller_failed(HRESULT result) {
  // Tried again, from a new environment, unless the profile is in use with other options
  // (ERROR_INVALID_STATE) or the window is gone (E_ABORT).
  if (is_retryable_controller_failure(static_cast<std::uint32_t>(result)) && ++controller_attempts_ < controller_attempts &&
      !session_ending_ && IsWindow(window_) &&
      SetTimer(window_, controller_retry_timer, static_cast<UINT>(controller_retry_pause.count()), nullptr) != 0) {
    return;
  }
  fail(result);
}

HRESULT WebEngine::on_controller_created(HRESULT result, ICoreWebView2Controller* created) {
  if (FAILED(result) || created == nullptr) {
    controller_failed(FAILED(result) ? result : E_POINTER);
    return S_OK;
  }
  controller_ = created;
  if (const HRESULT configured = configure_web_view(); FAILED(configured)) {
    fail(configured);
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
  // A file dropped on the window would otherwise replace the page.
  if (const auto controller4 = query<ICoreWebView2Controller4>(controller_, IID_ICoreWebView2Controller4)) {
    (void)controller4->put_AllowExternalDrop(FALSE);
  }
  RECT client{};
  GetClientRect(window_, &client);
  (void)controller_->put_Bounds(client);
  if (IsIconic(window_)) {
    (void)controller_->put_IsVisible(FALSE);
  }
  display_scale_.apply(controller_.Get());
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
  // Where the runtime lets us pick the menu's commands, the default menus stay on and a text
  // field keeps its edit commands (a key is pasted with the mouse, too).
  const bool pick_menu_commands = query<ICoreWebView2_11>(webview_, IID_ICoreWebView2_11) != nullptr;
  for (const HRESULT step : {web_settings->put_AreDevToolsEnabled(debug),
                             web_settings->put_AreDefaultContextMenusEnabled(debug || pick_menu_commands)}) {
    if (FAILED(step)) {
      return step;
    }
  }
  (void)web_settings->put_IsStatusBarEnabled(FALSE);
  // Ctrl+mouse wheel zooms; the keys' zoom is the host's own (follow_zoom_keys).
  (void)web_settings->put_IsZoomControlEnabled(TRUE);
  (void)web_settings->put_AreHostObjectsAllowed(FALSE);
  // A desktop window, not a browser: no find bar, print preview or reload from the keyboard.
  // The edit keys in text fields are the page's own and keep working.
  if (const auto settings3 = query<ICoreWebView2Settings3>(web_settings, IID_ICoreWebView2Settings3)) {
    (void)settings3->put_AreBrowserAcceleratorKeysEnabled(debug);
  }
  // Keys and cookies are never offered for saving.
  if (const auto settings4 = query<ICoreWebView2Settings4>(web_settings, IID_ICoreWebView2Settings4)) {
    (void)settings4->put_IsGeneralAutofillEnabled(FALSE);
    (void)settings4->put_IsPasswordAutosaveEnabled(FALSE);
  }
  if (const auto settings5 = query<ICoreWebView2Settings5>(web_settings, IID_ICoreWebView2Settings5)) {
    (void)settings5->put_IsPinchZoomEnabled(FALSE);
  }
  if (const auto settings6 = query<ICoreWebView2Settings6>(web_settings, IID_ICoreWebView2Settings6)) {
    (void)settings6->put_IsSwipeNavigationEnabled(FALSE);
  }
  // Newer runtimes move the window themselves from -webkit-app-region: drag.
  if (const auto settings9 = query<ICoreWebView2Settings9>(web_settings, IID_ICoreWebView2Settings9)) {
    non_client_regions_ = SUCCEEDED(settings9->put_IsNonClientRegionSupportEnabled(TRUE));
  }
  return S_OK;
}

HRESULT WebEngine::subscribe_to_events() {
  ICoreWebView2* webview = webview_.Get();
  for (const HRESULT result :
       {subscribe(webview, &ICoreWebView2::add_WebMessageReceived, IID_ICoreWebView2WebMessageReceivedEventHandler,
                  this, &WebEngine::on_web_message),
        subscribe(webview, &ICoreWebView2::add_NavigationStarting, IID_ICoreWebView2NavigationStartingEventHandler,
                  this, &WebEngine::on_navigation_starting),
        subscribe(webview, &ICoreWebView2::add_ContentLoading, IID_ICoreWebView2ContentLoadingEventHandler, this,
                  &WebEngine::on_content_loading),
        subscribe(webview, &ICoreWebView2::add_NavigationCompleted, IID_ICoreWebView2NavigationCompletedEventHandler,
                  this, &WebEngine::on_navigation_completed),
        subscribe(webview, &ICoreWebView2::add_NewWindowRequested, IID_ICoreWebView2NewWindowRequestedEventHandler,
                  this, &WebEngine::on_new_window_requested),
        subscribe(webview, &ICoreWebView2::add_ProcessFailed, IID_ICoreWebView2ProcessFailedEventHandler, this,
                  &WebEngine::on_process_failed)}) {
    if (FAILED(result)) {
      return result;
    }
  }
  if (const HRESULT result = follow_zoom_keys(controller_.Get()); FAILED(result)) {
    return result;
  }
  if (!settings_.debug) {
    if (const auto webview11 = query<ICoreWebView2_11>(webview_, IID_ICoreWebView2_11)) {
      return subscribe(webview11.Get(), &ICoreWebView2_11::add_ContextMenuRequested,
                       IID_ICoreWebView2ContextMenuRequestedEventHandler, this, &WebEngine::on_context_menu_requested);
    }
  }
  return S_OK;
}

HRESULT WebEngine::load_page() {
  // The page is loaded once the bridge script is in place, so it runs before the page's own.
  const std::wstring script = widen(settings_.bridge_script);
  return webview_->AddScriptToExecuteOnDocumentCreated(
      script.c_str(), callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                          [this](HRESULT added, LPCWSTR) {
                            if (FAILED(added)) {
                              fail(added);
                            } else if (const HRESULT navigated = navigate_to_page(); FAILED(navigated)) {
                              fail(navigated);
                            }
                            return S_OK;
                          })
                          .Get());
}

HRESULT WebEngine::navigate_to_page() {
  guard_.arm();
  hang_.reset();
  KillTimer(window_, error_page_timer);
  page_uri_.clear();
  document_.reset();
  const std::wstring html = widen(settings_.html);
  const HRESULT result = webview_->NavigateToString(html.c_str());
  if (SUCCEEDED(result) && !session_ending_) {
    SetTimer(window_, page_load_timer, page_load_deadline_ms, nullptr);
  }
  return result;
}

HRESULT WebEngine::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // Only our own page may call the bridge, from its content on: its address is the one the
  // engine gave the document, whatever that string is.
  if (!document_) {
    return S_OK;
  }
  CoTaskString source;
  if (FAILED(args->get_Source(source.out())) ||
      (source.view() != document_->source && (page_uri_.empty() || source.view() != page_uri_))) {
    return S_OK;
  }
  CoTaskString text;
  if (FAILED(args->get_WebMessageAsJson(text.out()))) {
    return S_OK;
  }
  // A page that talks is not hung.
  hang_.reset();
  owner_.on_page_message(narrow(text.view()), document_->generation);
  return S_OK;
}

HRESULT WebEngine::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  UINT64 id = 0;
  (void)args->get_NavigationId(&id);
  CoTaskString uri;
  (void)args->get_Uri(uri.out());
  // Ours is told by its address alone: the engine counts navigations of its API as started
  // by the user, and runtimes differ in what IsUserInitiated says of them.
  if (guard_.starting(id, narrow(uri.view())) == PageGuard::Start::ours) {
    page_uri_ = uri.view();
    KillTimer(window_, error_page_timer);
    return S_OK;
  }
  // The page is the only document this window ever shows.
  return args->put_Cancel(TRUE);
}

HRESULT WebEngine::on_content_loading(ICoreWebView2ContentLoadingEventArgs* args) {
  UINT64 id = 0;
  (void)args->get_NavigationId(&id);
  BOOL error_page = FALSE;
  if ((SUCCEEDED(args->get_IsErrorPage(&error_page)) && error_page) || !guard_.content_loading(id)) {
    return S_OK;
  }
  // Our document's scripts run from here on, before its load completes, and the page's first
  // call comes from them: it is answered from now on, as a new generation.
  KillTimer(window_, error_page_timer);
  answer_new_document();
  return S_OK;
}

// Learns the address of our document as the engine reports it (the remembered one where it
// gives none) and starts its generation: only its messages are answered from here on.
void WebEngine::answer_new_document() {
  CoTaskString source;
  const bool reported = SUCCEEDED(webview_->get_Source(source.out())) && !source.view().empty();
  document_ = Document{reported ? std::wstring(source.view()) : page_uri_, ++generations_};
}

HRESULT WebEngine::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  UINT64 id = 0;
  (void)args->get_NavigationId(&id);
  BOOL success = FALSE;
  if (FAILED(args->get_IsSuccess(&success))) {
    success = FALSE;
  }
  switch (guard_.completed(id, success != FALSE)) {
    case PageGuard::Completion::other:
      return S_OK;
    case PageGuard::Completion::recheck:
      SetTimer(window_, error_page_timer, static_cast<UINT>(error_page_grace.count()), nullptr);
      return S_OK;
    case PageGuard::Completion::failed: {
      KillTimer(window_, page_load_timer);
      document_.reset();
      COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
      (void)args->get_WebErrorStatus(&status);
      // Never a blank window: a page that did not load is a failed start.
      fail(StartFailure{StartFailure::Kind::other,
                        "COREWEBVIEW2_WEB_ERROR_STATUS " + std::to_string(static_cast<int>(status)) +
                            ": страница окна не загрузилась.",
                        {}});
      return S_OK;
    }
    case PageGuard::Completion::loaded:
      KillTimer(window_, page_load_timer);
      break;
  }
  // A runtime that raised no ContentLoading: the page is answered from here on.
  if (!document_) {
    answer_new_document();
  }
  return S_OK;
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

HRESULT WebEngine::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) {
    return S_OK;
  }
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      // The web view is closed for good; a new engine is built outside this handler.
      engine_gone_ = true;
      document_.reset();
      for (const UINT_PTR timer : {page_load_timer, error_page_timer}) {
        KillTimer(window_, timer);
      }
      post_task(Task::rebuild);
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      // The runtime shows an error page in a new renderer; ours is loaded over it.
      document_.reset();
      hang_.reset();
      guard_.render_process_exited();
      post_task(Task::reload);
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      // Raised again every few seconds until the renderer answers; a busy machine is one
      // cause. The page and what it shows stay unless the hang goes on.
      if (hang_.unresponsive(HangWatch::Clock::now())) {
        post_task(Task::reload_busy_page);
      }
      break;
    default:
      break;  // frames, the GPU and utilities: the runtime brings them back itself
  }
  return S_OK;
}

HRESULT WebEngine::on_context_menu_requested(ICoreWebView2ContextMenuRequestedEventArgs* args) {
  ComPtr<ICoreWebView2ContextMenuTarget> target;
  BOOL editable = FALSE;
  if (SUCCEEDED(args->get_ContextMenuTarget(&target)) && target) {
    (void)target->get_IsEditable(&editable);
  }
  ComPtr<ICoreWebView2ContextMenuItemCollection> items;
  if (SUCCEEDED(args->get_MenuItems(&items)) && items) {
    UINT32 count = 0;
    (void)items->get_Count(&count);
    for (UINT32 index = count; index-- > 0;) {
      ComPtr<ICoreWebView2ContextMenuItem> item;
      CoTaskString name;
      const bool keep = editable && SUCCEEDED(items->GetValueAtIndex(index, &item)) && item &&
                        SUCCEEDED(item->get_Name(name.out())) && is_edit_command(narrow(name.view()));
      if (!keep) {
        (void)items->RemoveValueAtIndex(index);
      }
    }
  }
  // Anywhere else the page is a window, not a document: no menu at all.
  if (!editable) {
    (void)args->put_Handled(TRUE);
  }
  return S_OK;
}

void WebEngine::fit_to_window(bool minimized) {
  if (!controller_ || engine_gone_) {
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
    // The web view gets no restore of its own: the keyboard goes back into the page of an
    // active window, to the field it was in.
    if (GetActiveWindow() == window_) {
      take_focus();
    }
  }
}

void WebEngine::window_moved() {
  if (controller_ && !engine_gone_) {
    (void)controller_->NotifyParentWindowPositionChanged();
  }
}

void WebEngine::take_focus() {
  if (controller_ && !engine_gone_) {
    (void)controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
}

void WebEngine::post_to_page(const std::string& json, std::uint64_t generation) {
  // Answers to a document that is gone are dropped: each document numbers its calls from 1,
  // and the new one never asked for them. A closed web view is not called.
  if (!webview_ || engine_gone_ || !document_ || document_->generation != generation) {
    return;
  }
  const std::wstring wide = widen(json);
  (void)webview_->PostWebMessageAsJson(wide.c_str());
}

void WebEngine::close() {
  for (const UINT_PTR timer : {environment_retry_timer, controller_retry_timer, page_load_timer, error_page_timer}) {
    KillTimer(window_, timer);
  }
  if (controller_ && !engine_gone_) {
    (void)controller_->Close();
  }
}

void WebEngine::release() {
  webview_.Reset();
  controller_.Reset();
  environment_.Reset();
}

void WebEngine::dpi_changed(UINT dpi) {
  display_scale_.dpi_changed(dpi);
  settings_changed();
}

void WebEngine::settings_changed() {
  if (controller_ && !engine_gone_) {
    display_scale_.apply(controller_.Get());
  }
}

void WebEngine::resumed() {
  if (controller_ && !engine_gone_) {
    reapply_bounds_and_visibility(controller_.Get(), window_);
  }
}

}  // namespace brenvik::host
