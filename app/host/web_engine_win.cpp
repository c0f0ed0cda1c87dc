// The WebView2 engine of the window: created in steps, each completed later from the message
// loop; every event handler returns at once and waits for nothing. What to do about the
// runtime's events is EngineRecovery's (plain code, engine_recovery.h); this file forwards the
// events to it and carries out its actions.

#include "app/host/web_engine_win.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "app/host/environment_options_win.h"
#include "app/host/page_address.h"
#include "app/host/window_ids_win.h"
#include "app/host/zoom_keys_win.h"
#include "base/browser.h"
#include "base/text.h"

namespace brenvik::host {

namespace {

using Clock = EngineRecovery::Clock;
using Timer = EngineRecovery::Timer;

using BrowserVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

constexpr std::pair<Timer, UINT_PTR> timer_ids[] = {
    {Timer::retry, ids::engine_retry_timer},
    {Timer::load_deadline, ids::engine_load_deadline_timer},
    {Timer::browser_exit, ids::engine_browser_exit_timer},
    {Timer::failure_grace, ids::engine_failure_grace_timer},
};

UINT_PTR timer_id(Timer timer) {
  for (const auto& [named, id] : timer_ids) {
    if (named == timer) {
      return id;
    }
  }
  return 0;
}

// How recently the profile's browser process wrote its lock file, or that it still holds it:
// a previous manager's engine that has not quite let go.
bool profile_in_use(const std::filesystem::path& user_data_folder) {
  constexpr ULONGLONG recent_ms = 10000;
  const std::wstring lock = (user_data_folder / L"EBWebView" / L"lockfile").wstring();
  const HANDLE file = CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_SHARING_VIOLATION;
  }
  FILETIME written{};
  FILETIME now{};
  const bool known = GetFileTime(file, nullptr, nullptr, &written) != FALSE;
  CloseHandle(file);
  GetSystemTimeAsFileTime(&now);
  const auto ticks = [](const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  return known && ticks(now) >= ticks(written) && (ticks(now) - ticks(written)) / 10000 < recent_ms;
}

EngineRecovery::ProcessKind process_kind(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      return EngineRecovery::ProcessKind::browser_exited;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      return EngineRecovery::ProcessKind::render_exited;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      return EngineRecovery::ProcessKind::render_unresponsive;
    default:
      return EngineRecovery::ProcessKind::other;
  }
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

WebEngine::WebEngine(HWND window, const WindowSettings& settings, EngineLoader::CreateEnvironment create_environment,
                     EngineOwner& owner)
    : window_(window),
      settings_(settings),
      create_environment_(create_environment),
      owner_(owner),
      recovery_(RecoveryLimits{}, settings.user_data_folder) {}

void WebEngine::start() { carry_out(recovery_.start(Clock::now())); }

EngineRecovery::Result WebEngine::result_of(HRESULT result) {
  if (SUCCEEDED(result)) {
    return {};
  }
  return {static_cast<std::uint32_t>(result), hresult_text(result)};
}

void WebEngine::carry_out(const EngineRecovery::Actions& actions) {
  using Kind = EngineRecovery::Action::Kind;
  for (const EngineRecovery::Action& action : actions) {
    if (closing_ && action.kind != Kind::stop_timer && action.kind != Kind::close_web_view) {
      continue;
    }
    switch (action.kind) {
      case Kind::create_environment:
        create_environment();
        break;
      case Kind::create_controller:
        create_controller();
        break;
      case Kind::close_web_view:
        close_web_view();
        break;
      case Kind::navigate:
        navigate();
        break;
      case Kind::answer_document:
        ++generation_;
        break;
      case Kind::stop_answering:
        ++generation_;  // answers still on their way belong to a document that is gone
        break;
      case Kind::start_timer:
        start_timer(action.timer, action.delay);
        break;
      case Kind::stop_timer:
        stop_timer(action.timer);
        break;
      case Kind::tell_user:
        // The owner tells the user from its message loop and ends with status 1.
        owner_.on_engine_failed(action.failure);
        break;
      case Kind::end:
        if (action.exit_status == 0) {
          DestroyWindow(window_);
        }
        break;
    }
  }
}

void WebEngine::start_timer(Timer timer, std::chrono::milliseconds delay) {
  const auto ms = static_cast<UINT>(std::max<std::chrono::milliseconds::rep>(delay.count(), USER_TIMER_MINIMUM));
  SetTimer(window_, timer_id(timer), ms, nullptr);
}

void WebEngine::stop_timer(Timer timer) { KillTimer(window_, timer_id(timer)); }

bool WebEngine::on_window_message(UINT message, WPARAM wparam) {
  if (message != WM_TIMER) {
    return false;
  }
  for (const auto& [timer, id] : timer_ids) {
    if (wparam == id) {
      KillTimer(window_, id);
      carry_out(recovery_.timer_fired(Clock::now(), timer));
      return true;
    }
  }
  return false;
}

void WebEngine::create_environment() {
  close_web_view();
  environment_events_.remove_all();
  environment_.Reset();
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
    carry_out(recovery_.environment_created(Clock::now(), result_of(result)));
  }
}

HRESULT WebEngine::on_environment_created(HRESULT result, ICoreWebView2Environment* created) {
  if (closing_) {
    return S_OK;
  }
  if (FAILED(result) || created == nullptr) {
    carry_out(recovery_.environment_created(Clock::now(), result_of(FAILED(result) ? result : E_POINTER)));
    return S_OK;
  }
  environment_ = created;
  // Every process of an engine that died has let go of the profile once this comes.
  if (const auto environment5 = query<ICoreWebView2Environment5>(environment_, IID_ICoreWebView2Environment5)) {
    (void)environment_events_.add(environment5, &ICoreWebView2Environment5::add_BrowserProcessExited,
                                  &ICoreWebView2Environment5::remove_BrowserProcessExited,
                                  IID_ICoreWebView2BrowserProcessExitedEventHandler,
                                  [this](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
                                    carry_out(recovery_.browser_process_exited(Clock::now()));
                                    return S_OK;
                                  });
  }
  carry_out(recovery_.environment_created(Clock::now(), {}));
  return S_OK;
}

void WebEngine::create_controller() {
  close_web_view();
  if (!environment_) {
    carry_out(recovery_.controller_created(Clock::now(), result_of(E_POINTER), IsWindow(window_) != FALSE, false));
    return;
  }
  const HRESULT result = environment_->CreateCoreWebView2Controller(
      window_, callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                   IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                   [this](HRESULT result, ICoreWebView2Controller* controller) {
                     return on_controller_created(result, controller);
                   })
                   .Get());
  if (FAILED(result)) {
    carry_out(recovery_.controller_created(Clock::now(), result_of(result), IsWindow(window_) != FALSE,
                                           profile_in_use(settings_.user_data_folder)));
  }
}

HRESULT WebEngine::on_controller_created(HRESULT result, ICoreWebView2Controller* created) {
  if (closing_) {
    // The window went meanwhile: a controller that came all the same is closed at once.
    if (created != nullptr) {
      (void)created->Close();
    }
    return S_OK;
  }
  if (FAILED(result) || created == nullptr) {
    carry_out(recovery_.controller_created(Clock::now(), result_of(FAILED(result) ? result : E_POINTER),
                                           IsWindow(window_) != FALSE, profile_in_use(settings_.user_data_folder)));
    return S_OK;
  }
  controller_ = created;
  carry_out(recovery_.controller_created(Clock::now(), {}, true, false));
  if (const HRESULT configured = configure_web_view(); FAILED(configured)) {
    carry_out(recovery_.web_view_failed(Clock::now(), result_of(configured)));
  }
  return S_OK;
}

void WebEngine::close_web_view() {
  // A web view whose browser process exited is closed for good, its handlers let go already.
  if (browser_gone_) {
    web_view_events_.forget();
  } else {
    web_view_events_.remove_all();
  }
  browser_gone_ = false;
  if (controller_) {
    (void)controller_->Close();  // fails on an engine that is gone already, which is fine
  }
  webview_.Reset();
  controller_.Reset();
  non_client_regions_ = false;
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
  // Every request of our page's host is answered from memory: the page at its address, 404
  // anywhere else on that host.
  const std::wstring filter = widen(std::string(page_host_filter));
  if (const HRESULT result = webview_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
      FAILED(result)) {
    return result;
  }
  // The page is loaded once the bridge script is in place, so it runs before the page's own.
  const std::wstring script = widen(settings_.bridge_script);
  const ComPtr<ICoreWebView2> webview = webview_;
  return webview_->AddScriptToExecuteOnDocumentCreated(
      script.c_str(), callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                          [this, webview](HRESULT added, LPCWSTR) {
                            // A web view closed or replaced meanwhile is no longer ours to load.
                            if (closing_ || webview != webview_) {
                              return S_OK;
                            }
                            carry_out(FAILED(added) ? recovery_.web_view_failed(Clock::now(), result_of(added))
                                                    : recovery_.web_view_ready(Clock::now()));
                            return S_OK;
                          })
                          .Get());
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
  // A dead renderer leaves a blank page rather than the runtime's light error page; ours is
  // loaded over it.
  (void)web_settings->put_IsBuiltInErrorPageEnabled(FALSE);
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
  const ComPtr<ICoreWebView2>& webview = webview_;
  auto forward = [this](auto on_event) {
    return [this, on_event](ICoreWebView2*, auto* args) { return (this->*on_event)(args); };
  };
  for (const HRESULT result : {
           web_view_events_.add(webview, &ICoreWebView2::add_WebMessageReceived, &ICoreWebView2::remove_WebMessageReceived,
                                IID_ICoreWebView2WebMessageReceivedEventHandler, forward(&WebEngine::on_web_message)),
           web_view_events_.add(webview, &ICoreWebView2::add_NavigationStarting, &ICoreWebView2::remove_NavigationStarting,
                                IID_ICoreWebView2NavigationStartingEventHandler, forward(&WebEngine::on_navigation_starting)),
           web_view_events_.add(webview, &ICoreWebView2::add_ContentLoading, &ICoreWebView2::remove_ContentLoading,
                                IID_ICoreWebView2ContentLoadingEventHandler, forward(&WebEngine::on_content_loading)),
           web_view_events_.add(webview, &ICoreWebView2::add_NavigationCompleted,
                                &ICoreWebView2::remove_NavigationCompleted,
                                IID_ICoreWebView2NavigationCompletedEventHandler, forward(&WebEngine::on_navigation_completed)),
           web_view_events_.add(webview, &ICoreWebView2::add_WebResourceRequested,
                                &ICoreWebView2::remove_WebResourceRequested,
                                IID_ICoreWebView2WebResourceRequestedEventHandler,
                                forward(&WebEngine::on_web_resource_requested)),
           web_view_events_.add(webview, &ICoreWebView2::add_NewWindowRequested, &ICoreWebView2::remove_NewWindowRequested,
                                IID_ICoreWebView2NewWindowRequestedEventHandler, forward(&WebEngine::on_new_window_requested)),
           web_view_events_.add(webview, &ICoreWebView2::add_ProcessFailed, &ICoreWebView2::remove_ProcessFailed,
                                IID_ICoreWebView2ProcessFailedEventHandler, forward(&WebEngine::on_process_failed)),
       }) {
    if (FAILED(result)) {
      return result;
    }
  }
  if (const HRESULT result = follow_zoom_keys(controller_, web_view_events_); FAILED(result)) {
    return result;
  }
  if (!settings_.debug) {
    if (const auto webview11 = query<ICoreWebView2_11>(webview_, IID_ICoreWebView2_11)) {
      return web_view_events_.add(webview11, &ICoreWebView2_11::add_ContextMenuRequested,
                                  &ICoreWebView2_11::remove_ContextMenuRequested,
                                  IID_ICoreWebView2ContextMenuRequestedEventHandler,
                                  forward(&WebEngine::on_context_menu_requested));
    }
  }
  return S_OK;
}

void WebEngine::navigate() {
  if (!webview_) {
    return;
  }
  const std::wstring address = widen(std::string(page_address));
  if (const HRESULT result = webview_->Navigate(address.c_str()); FAILED(result)) {
    carry_out(recovery_.web_view_failed(Clock::now(), result_of(result)));
  }
}

HRESULT WebEngine::on_web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  CoTaskString uri;
  if (FAILED(args->get_Request(&request)) || !request || FAILED(request->get_Uri(uri.out())) || !environment_) {
    return S_OK;
  }
  const PageResponse response = page_response(narrow(uri.view()), settings_.html);
  ComPtr<IStream> content;
  if (!response.body.empty()) {
    // The stream owns the memory from here on (fDeleteOnRelease).
    const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, response.body.size());
    if (memory == nullptr) {
      return S_OK;
    }
    void* bytes = GlobalLock(memory);
    std::memcpy(bytes, response.body.data(), response.body.size());
    GlobalUnlock(memory);
    if (FAILED(CreateStreamOnHGlobal(memory, TRUE, content.GetAddressOf()))) {
      GlobalFree(memory);
      return S_OK;
    }
  }
  const std::wstring reason = widen(response.reason);
  const std::wstring headers = widen(response.headers);
  ComPtr<ICoreWebView2WebResourceResponse> answer;
  if (SUCCEEDED(environment_->CreateWebResourceResponse(content.Get(), response.status, reason.c_str(), headers.c_str(),
                                                        &answer))) {
    (void)args->put_Response(answer.Get());
  }
  return S_OK;
}

HRESULT WebEngine::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // Only our own page may call the bridge, from its content on.
  if (!recovery_.answering()) {
    return S_OK;
  }
  CoTaskString source;
  if (FAILED(args->get_Source(source.out())) || !is_page_address(narrow(source.view()))) {
    return S_OK;
  }
  CoTaskString text;
  if (FAILED(args->get_WebMessageAsJson(text.out()))) {
    return S_OK;
  }
  recovery_.page_message(Clock::now());
  owner_.on_page_message(narrow(text.view()), generation_);
  return S_OK;
}

HRESULT WebEngine::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  UINT64 id = 0;
  (void)args->get_NavigationId(&id);
  CoTaskString uri;
  (void)args->get_Uri(uri.out());
  // The page is the only document this window ever shows.
  if (!recovery_.navigation_starting(id, narrow(uri.view()))) {
    return args->put_Cancel(TRUE);
  }
  return S_OK;
}

HRESULT WebEngine::on_content_loading(ICoreWebView2ContentLoadingEventArgs* args) {
  UINT64 id = 0;
  (void)args->get_NavigationId(&id);
  BOOL error_page = FALSE;
  (void)args->get_IsErrorPage(&error_page);
  CoTaskString source;
  if (webview_) {
    (void)webview_->get_Source(source.out());
  }
  carry_out(recovery_.content_loading(Clock::now(), id, error_page != FALSE, narrow(source.view())));
  return S_OK;
}

HRESULT WebEngine::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  UINT64 id = 0;
  (void)args->get_NavigationId(&id);
  BOOL success = FALSE;
  if (FAILED(args->get_IsSuccess(&success))) {
    success = FALSE;
  }
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  (void)args->get_WebErrorStatus(&status);
  carry_out(recovery_.navigation_completed(Clock::now(), id, success != FALSE, static_cast<int>(status)));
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
  if (SUCCEEDED(args->get_ProcessFailedKind(&kind))) {
    browser_gone_ = browser_gone_ || kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    carry_out(recovery_.process_failed(Clock::now(), process_kind(kind)));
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
  if (!controller_ || !recovery_.web_view_usable()) {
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
  if (controller_ && recovery_.web_view_usable()) {
    (void)controller_->NotifyParentWindowPositionChanged();
  }
}

void WebEngine::take_focus() {
  if (controller_ && recovery_.web_view_usable()) {
    (void)controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
}

void WebEngine::post_to_page(const std::string& json, std::uint64_t generation) {
  // Answers to a document that is gone are dropped: each document numbers its calls from 1,
  // and the new one never asked for them. A closed web view is not called.
  if (!webview_ || !recovery_.web_view_usable() || !recovery_.answering() || generation != generation_) {
    return;
  }
  const std::wstring wide = widen(json);
  (void)webview_->PostWebMessageAsJson(wide.c_str());
}

void WebEngine::session_ending() { carry_out(recovery_.session_ending(Clock::now())); }

void WebEngine::session_end_cancelled() { carry_out(recovery_.session_end_cancelled(Clock::now())); }

void WebEngine::session_ended() { carry_out(recovery_.session_ended(Clock::now())); }

void WebEngine::close() {
  closing_ = true;
  for (const auto& [timer, id] : timer_ids) {
    KillTimer(window_, id);
  }
  if (browser_gone_) {
    web_view_events_.forget();
  }
  web_view_events_.remove_all();
  environment_events_.remove_all();
  if (controller_ && !browser_gone_) {
    (void)controller_->Close();
  }
}

void WebEngine::release() {
  web_view_events_.remove_all();
  environment_events_.remove_all();
  webview_.Reset();
  controller_.Reset();
  environment_.Reset();
}

void WebEngine::dpi_changed(UINT dpi) {
  display_scale_.dpi_changed(dpi);
  settings_changed();
}

void WebEngine::settings_changed() {
  if (controller_ && !browser_gone_) {
    display_scale_.apply(controller_.Get());
  }
}

void WebEngine::resumed() {
  if (controller_ && !browser_gone_) {
    reapply_bounds_and_visibility(controller_.Get(), window_);
  }
}

}  // namespace brenvik::host
