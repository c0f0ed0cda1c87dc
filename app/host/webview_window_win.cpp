// The WebView2 backend of the window host. The window and the web view live on the thread
// that creates them (an STA); bridge calls run on the dispatcher's worker threads, and what
// they hand back (answers, window operations, dialogs) reaches this thread through posted
// window messages. No WebView2 event handler waits for anything.

#include "app/host/webview_window.h"

#include <windows.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "WebView2.h"
#include "app/host/window_geometry.h"
#include "base/browser.h"
#include "base/system_error.h"
#include "base/text.h"
#include "bridge/call_dispatcher.h"

namespace brenvik::host {

using Microsoft::WRL::ComPtr;

namespace {

constexpr wchar_t window_class_name[] = L"BrenvikConnectorWindow";
constexpr wchar_t resize_border_class_name[] = L"BrenvikResizeBorder";
// The origin WebView2 gives a document handed over with NavigateToString.
constexpr wchar_t page_source[] = L"about:blank";
constexpr COLORREF background_colour = RGB(0x06, 0x08, 0x07);

constexpr UINT answers_message = WM_APP + 1;
constexpr UINT tasks_message = WM_APP + 2;
constexpr UINT window_operation_message = WM_APP + 3;
constexpr UINT start_failed_message = WM_APP + 4;

enum class WindowOperation : WPARAM { minimize, maximize, restore, destroy };

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using BrowserVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// A string the engine allocated, freed with CoTaskMemFree.
class CoTaskString {
 public:
  CoTaskString() = default;
  ~CoTaskString() { CoTaskMemFree(text_); }
  CoTaskString(const CoTaskString&) = delete;
  CoTaskString& operator=(const CoTaskString&) = delete;
  LPWSTR* out() { return &text_; }
  const wchar_t* get() const { return text_; }
  std::wstring_view view() const { return text_ ? std::wstring_view(text_) : std::wstring_view(); }

 private:
  LPWSTR text_ = nullptr;
};

// One COM callback object for any of the SDK's single-method handler interfaces, forwarding
// Invoke to a callable.
template <class Interface, class Method = decltype(&Interface::Invoke)>
class Callback;

template <class Interface, class... Args>
class Callback<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final : public Interface {
 public:
  using Function = std::function<HRESULT(Args...)>;
  Callback(const IID& iid, Function function) : iid_(iid), function_(std::move(function)) {}

  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) {
      return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return function_(args...);
    } catch (...) {
      // Nothing may escape into the engine.
      return E_UNEXPECTED;
    }
  }

 private:
  std::atomic<ULONG> references_{1};
  const IID& iid_;
  Function function_;
};

template <class Interface, class Function>
ComPtr<Interface> callback(const IID& iid, Function&& function) {
  // Born with one reference, handed to the ComPtr and dropped: MinGW's ComPtr::Attach adds a
  // reference where Microsoft's does not, so it is not used.
  auto* created = new Callback<Interface>(iid, std::forward<Function>(function));
  ComPtr<Interface> object(created);
  created->Release();
  return object;
}

// QueryInterface by the SDK's IID constants: GCC cannot link __uuidof for the SDK's interfaces.
template <class Interface, class From>
ComPtr<Interface> query(const ComPtr<From>& from, const IID& iid) {
  ComPtr<Interface> to;
  if (FAILED(from->QueryInterface(iid, reinterpret_cast<void**>(to.GetAddressOf())))) {
    to.Reset();
  }
  return to;
}

std::string hresult_text(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return std::string(code) + ": " + system_error_text(static_cast<unsigned long>(result));
}

Rect to_rect(const RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

std::optional<MONITORINFO> monitor_info(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) {
    return std::nullopt;
  }
  return info;
}

UINT window_dpi(HWND hwnd) {
  const UINT dpi = GetDpiForWindow(hwnd);
  return dpi == 0 ? default_dpi : dpi;
}

LRESULT hit_code(ResizeZone zone) {
  switch (zone) {
    case ResizeZone::left:
      return HTLEFT;
    case ResizeZone::right:
      return HTRIGHT;
    case ResizeZone::top:
      return HTTOP;
    case ResizeZone::bottom:
      return HTBOTTOM;
    case ResizeZone::top_left:
      return HTTOPLEFT;
    case ResizeZone::top_right:
      return HTTOPRIGHT;
    case ResizeZone::bottom_left:
      return HTBOTTOMLEFT;
    case ResizeZone::bottom_right:
      return HTBOTTOMRIGHT;
    case ResizeZone::none:
      break;
  }
  return HTNOWHERE;
}

// The resize code of the main window's edge under a screen point, or HTNOWHERE: a
// maximized or minimized window has no edges to pull.
LRESULT resize_hit(HWND window, LPARAM screen_point) {
  if (IsZoomed(window) || IsIconic(window)) {
    return HTNOWHERE;
  }
  RECT bounds{};
  GetWindowRect(window, &bounds);
  const int x = static_cast<short>(LOWORD(screen_point)) - bounds.left;
  const int y = static_cast<short>(HIWORD(screen_point)) - bounds.top;
  return hit_code(resize_zone({bounds.right - bounds.left, bounds.bottom - bounds.top}, x, y,
                              resize_border(window_dpi(window))));
}

// The web view's window covers the client area and takes the mouse, so a thin child above
// it, cut to a band along the edges, answers for the edges and hands presses to the window.
LRESULT CALLBACK resize_border_procedure(HWND border, UINT message, WPARAM wparam, LPARAM lparam) {
  const HWND window = GetParent(border);
  switch (message) {
    case WM_NCHITTEST: {
      const LRESULT code = resize_hit(window, lparam);
      return code == HTNOWHERE ? HTTRANSPARENT : code;
    }
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
      return SendMessageW(window, message, wparam, lparam);
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(border, &paint);
      EndPaint(border, &paint);
      return 0;
    }
    default:
      return DefWindowProcW(border, message, wparam, lparam);
  }
}

// "JSON files (*.json)" → the pattern in its last parentheses; the whole text names it.
std::wstring filter_pattern(const std::string& filter) {
  const std::size_t open = filter.rfind('(');
  const std::size_t close = filter.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    return L"*.*";
  }
  return widen(filter.substr(open + 1, close - open - 1));
}

struct DialogTask {
  OpenFileRequest request;
  std::promise<Outcome<FileChoice>> result;
};

}  // namespace

struct WebViewWindow::State : std::enable_shared_from_this<State> {
  explicit State(const WindowSettings& window_settings) : settings(window_settings) {}

  WindowSettings settings;
  CallDispatcher* dispatcher = nullptr;
  HMODULE loader = nullptr;
  CreateEnvironment create_environment = nullptr;
  HBRUSH background = nullptr;
  HWND hwnd = nullptr;
  HWND resize_band = nullptr;
  DWORD ui_thread = 0;

  // Touched on the UI thread only.
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webview;
  bool non_client_regions = false;
  bool initial_navigation_pending = false;
  int exit_status = 0;

  // Shared with the worker threads.
  std::mutex mutex;
  bool closed = false;
  std::deque<std::string> answers;
  std::deque<std::shared_ptr<DialogTask>> dialogs;

  static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

  void start_web_view();
  HRESULT on_environment_created(HRESULT result, ICoreWebView2Environment* created);
  HRESULT on_controller_created(HRESULT result, ICoreWebView2Controller* created);
  HRESULT configure_web_view();
  // Hands one of the web view's events to a member of ours, for as long as the web view lives.
  template <class Handler, class Args>
  HRESULT subscribe(HRESULT (STDMETHODCALLTYPE ICoreWebView2::*add)(Handler*, EventRegistrationToken*), const IID& iid,
                    HRESULT (State::*on_event)(Args*)) {
    EventRegistrationToken token{};
    return (webview.Get()->*add)(
        callback<Handler>(iid, [this, on_event](ICoreWebView2*, Args* args) { return (this->*on_event)(args); }).Get(),
        &token);
  }
  HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args);
  void fail_start(HRESULT result);

  void deliver(const Json& answer);
  void start_drag();

  void on_size(WPARAM kind);
  void place_resize_band();
  void on_get_min_max_info(MINMAXINFO& info) const;
  LRESULT on_nc_calc_size(WPARAM calculate, LPARAM lparam);
  void on_dpi_changed(const RECT& suggested);
  void on_activate(WPARAM state);
  void on_answers();
  void on_dialogs();
  void on_window_operation(WindowOperation operation);
  void on_destroy();

  Outcome<FileChoice> show_open_dialog(const OpenFileRequest& request);
  void post_operation(WindowOperation operation) const {
    PostMessageW(hwnd, window_operation_message, static_cast<WPARAM>(operation), 0);
  }
};

std::unique_ptr<WebViewWindow> WebViewWindow::create(const WindowSettings& settings, StartFailure& failure) {
  auto state = std::make_shared<State>(settings);
  // Only the copy beside the executable is ever loaded: never the current folder or PATH.
  state->loader = LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  if (state->loader == nullptr) {
    failure = {true, system_error_text(GetLastError())};
    return nullptr;
  }
  state->create_environment = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(state->loader, "CreateCoreWebView2EnvironmentWithOptions")));
  const auto browser_version = reinterpret_cast<BrowserVersion>(
      reinterpret_cast<void*>(GetProcAddress(state->loader, "GetAvailableCoreWebView2BrowserVersionString")));
  if (state->create_environment == nullptr || browser_version == nullptr) {
    failure = {false, "WebView2Loader.dll: " + system_error_text(GetLastError())};
    return nullptr;
  }
  CoTaskString version;
  if (const HRESULT result = browser_version(nullptr, version.out()); FAILED(result) || version.view().empty()) {
    failure = {true, FAILED(result) ? hresult_text(result) : std::string()};
    return nullptr;
  }

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  state->background = CreateSolidBrush(background_colour);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = &State::window_procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // The page's own background from the very first frame, before the engine draws.
  window_class.hbrBackground = state->background;
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  window_class.lpszClassName = window_class_name;
  RegisterClassExW(&window_class);
  WNDCLASSEXW band_class{};
  band_class.cbSize = sizeof band_class;
  band_class.lpfnWndProc = &resize_border_procedure;
  band_class.hInstance = instance;
  band_class.lpszClassName = resize_border_class_name;
  RegisterClassExW(&band_class);

  // Centred on the monitor under the pointer; the size follows that monitor's DPI below.
  POINT pointer{};
  GetCursorPos(&pointer);
  const std::optional<MONITORINFO> monitor = monitor_info(MonitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY));
  const Rect area = to_rect(monitor ? monitor->rcWork : RECT{});
  Rect placed = centered_in(area, initial_window_size);

  const std::wstring title = widen(settings.title);
  // A normal overlapped window keeps snapping, the system menu and the animations; its frame
  // is taken away in WM_NCCALCSIZE, so the page draws the whole window.
  state->hwnd = CreateWindowExW(0, window_class_name, title.c_str(), WS_OVERLAPPEDWINDOW, placed.left, placed.top,
                                placed.width(), placed.height(), nullptr, nullptr, instance, state.get());
  if (state->hwnd == nullptr) {
    failure = {false, system_error_text(GetLastError())};
    return nullptr;
  }
  state->ui_thread = GetCurrentThreadId();
  // Have the frame worked out again now that the window procedure knows its state.
  SetWindowPos(state->hwnd, nullptr, 0, 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Nearly transparent, yet it still takes the mouse.
  state->resize_band = CreateWindowExW(WS_EX_LAYERED | WS_EX_NOACTIVATE, resize_border_class_name, nullptr,
                                       WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0, state->hwnd, nullptr, instance, nullptr);
  if (state->resize_band != nullptr) {
    SetLayeredWindowAttributes(state->resize_band, 0, 1, LWA_ALPHA);
  }
  if (const UINT dpi = window_dpi(state->hwnd); dpi != default_dpi) {
    placed = centered_in(area, scale_for_dpi(initial_window_size, dpi));
    SetWindowPos(state->hwnd, nullptr, placed.left, placed.top, placed.width(), placed.height(),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  state->place_resize_band();
  return std::unique_ptr<WebViewWindow>(new WebViewWindow(std::move(state)));
}

WebViewWindow::WebViewWindow(std::shared_ptr<State> state) : state_(std::move(state)) {}

WebViewWindow::~WebViewWindow() {
  if (state_->hwnd != nullptr && IsWindow(state_->hwnd)) {
    DestroyWindow(state_->hwnd);
  }
  if (state_->background != nullptr) {
    DeleteObject(state_->background);
  }
}

int WebViewWindow::run(CallDispatcher& dispatcher, const std::function<void(WebViewWindow&)>& start_up) {
  state_->dispatcher = &dispatcher;
  ShowWindow(state_->hwnd, SW_SHOWNORMAL);
  UpdateWindow(state_->hwnd);
  if (start_up) {
    start_up(*this);
  }
  state_->start_web_view();
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // The engine's objects belong to this thread; workers may still hold the state.
  state_->webview.Reset();
  state_->controller.Reset();
  state_->environment.Reset();
  return state_->exit_status;
}

std::uint64_t WebViewWindow::native_handle() const { return reinterpret_cast<std::uintptr_t>(state_->hwnd); }

void WebViewWindow::minimize() { state_->post_operation(WindowOperation::minimize); }
void WebViewWindow::maximize() { state_->post_operation(WindowOperation::maximize); }
void WebViewWindow::restore() { state_->post_operation(WindowOperation::restore); }
void WebViewWindow::destroy() { state_->post_operation(WindowOperation::destroy); }

Outcome<FileChoice> WebViewWindow::open_file_dialog(const OpenFileRequest& request) {
  if (GetCurrentThreadId() == state_->ui_thread) {
    return state_->show_open_dialog(request);
  }
  auto task = std::make_shared<DialogTask>();
  task->request = request;
  std::future<Outcome<FileChoice>> result = task->result.get_future();
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->closed) {
      return FileChoice{};
    }
    state_->dialogs.push_back(task);
  }
  PostMessageW(state_->hwnd, tasks_message, 0, 0);
  return result.get();
}

void WebViewWindow::State::start_web_view() {
  const std::wstring user_data = settings.user_data_folder.wstring();
  auto created = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [this](HRESULT result, ICoreWebView2Environment* environment) {
        return on_environment_created(result, environment);
      });
  // No options object: the defaults are what the manager wants, and the SDK's options class
  // needs WRL pieces MinGW lacks.
  if (const HRESULT result = create_environment(nullptr, user_data.c_str(), nullptr, created.Get());
      FAILED(result)) {
    fail_start(result);
  }
}

HRESULT WebViewWindow::State::on_environment_created(HRESULT result, ICoreWebView2Environment* created) {
  if (FAILED(result) || created == nullptr) {
    fail_start(FAILED(result) ? result : E_POINTER);
    return S_OK;
  }
  environment = created;
  auto controller_created = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [this](HRESULT result, ICoreWebView2Controller* controller) { return on_controller_created(result, controller); });
  if (const HRESULT started = environment->CreateCoreWebView2Controller(hwnd, controller_created.Get());
      FAILED(started)) {
    fail_start(started);
  }
  return S_OK;
}

HRESULT WebViewWindow::State::on_controller_created(HRESULT result, ICoreWebView2Controller* created) {
  if (FAILED(result) || created == nullptr) {
    fail_start(FAILED(result) ? result : E_POINTER);
    return S_OK;
  }
  controller = created;
  if (const HRESULT configured = configure_web_view(); FAILED(configured)) {
    fail_start(configured);
  }
  return S_OK;
}

HRESULT WebViewWindow::State::configure_web_view() {
  HRESULT result = controller->get_CoreWebView2(&webview);
  if (FAILED(result)) {
    return result;
  }
  if (const auto controller2 = query<ICoreWebView2Controller2>(controller, IID_ICoreWebView2Controller2)) {
    // Cosmetic: without it the engine paints white until the page's first frame.
    (void)controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, 0x06, 0x08, 0x07});
  }
  RECT client{};
  GetClientRect(hwnd, &client);
  (void)controller->put_Bounds(client);
  if (IsIconic(hwnd)) {
    (void)controller->put_IsVisible(FALSE);
  }
  place_resize_band();  // above the engine's own window, now that it exists
  // The window may have been activated before the engine was there to take the keyboard.
  if (GetForegroundWindow() == hwnd) {
    (void)controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  ComPtr<ICoreWebView2Settings> web_settings;
  if (result = webview->get_Settings(&web_settings); FAILED(result)) {
    return result;
  }
  const BOOL debug = settings.debug ? TRUE : FALSE;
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
    non_client_regions = SUCCEEDED(settings9->put_IsNonClientRegionSupportEnabled(TRUE));
  }

  if (result = subscribe(&ICoreWebView2::add_WebMessageReceived, IID_ICoreWebView2WebMessageReceivedEventHandler,
                         &State::on_web_message);
      FAILED(result)) {
    return result;
  }
  if (result = subscribe(&ICoreWebView2::add_NavigationStarting, IID_ICoreWebView2NavigationStartingEventHandler,
                         &State::on_navigation_starting);
      FAILED(result)) {
    return result;
  }
  if (result = subscribe(&ICoreWebView2::add_NewWindowRequested, IID_ICoreWebView2NewWindowRequestedEventHandler,
                         &State::on_new_window_requested);
      FAILED(result)) {
    return result;
  }

  // The page is loaded once the bridge script is in place, so it runs before the page's own.
  const std::wstring script = widen(settings.bridge_script);
  return webview->AddScriptToExecuteOnDocumentCreated(
      script.c_str(), callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                          [this](HRESULT added, LPCWSTR) {
                            if (FAILED(added)) {
                              fail_start(added);
                              return S_OK;
                            }
                            const std::wstring html = widen(settings.html);
                            initial_navigation_pending = true;
                            if (const HRESULT navigated = webview->NavigateToString(html.c_str()); FAILED(navigated)) {
                              fail_start(navigated);
                            }
                            return S_OK;
                          })
                          .Get());
}

HRESULT WebViewWindow::State::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // Only our own page may call the bridge.
  CoTaskString source;
  if (FAILED(args->get_Source(source.out())) || source.view() != page_source) {
    return S_OK;
  }
  CoTaskString text;
  if (FAILED(args->get_WebMessageAsJson(text.out()))) {
    return S_OK;
  }
  CallDispatcher::ParsedCall parsed = CallDispatcher::parse_call(narrow(text.view()));
  if (!parsed.message) {
    deliver(parsed.refusal);
    return S_OK;
  }
  Json& message = *parsed.message;
  if (message.is_object() && message.contains("event") && !message.contains("id")) {
    if (message["event"] == "drag") {
      start_drag();
    }
    return S_OK;
  }
  // The answer may come after the window is gone; the state it is handed to lives on.
  dispatcher->submit(std::move(message), [state = shared_from_this()](const Json& answer) { state->deliver(answer); });
  return S_OK;
}

HRESULT WebViewWindow::State::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  // The page is the only document this window ever shows.
  if (initial_navigation_pending) {
    initial_navigation_pending = false;
    return S_OK;
  }
  return args->put_Cancel(TRUE);
}

HRESULT WebViewWindow::State::on_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args) {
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

void WebViewWindow::State::fail_start(HRESULT result) {
  // The user is told outside the engine's callback, from the message loop.
  PostMessageW(hwnd, start_failed_message, static_cast<WPARAM>(result), 0);
}

void WebViewWindow::State::deliver(const Json& answer) {
  std::string text = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
  const std::lock_guard lock(mutex);
  if (closed) {
    return;
  }
  answers.push_back(std::move(text));
  if (answers.size() == 1) {
    PostMessageW(hwnd, answers_message, 0, 0);
  }
}

void WebViewWindow::State::start_drag() {
  if (non_client_regions) {
    return;
  }
  // Posted, not sent: the move loop must not run inside the engine's event handler.
  POINT pointer{};
  GetCursorPos(&pointer);
  ReleaseCapture();
  PostMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(pointer.x, pointer.y));
}

LRESULT CALLBACK WebViewWindow::State::window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    auto* state = static_cast<State*>(create->lpCreateParams);
    state->hwnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
  }
  auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (state == nullptr) {
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return state->handle(message, wparam, lparam);
}

LRESULT WebViewWindow::State::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCALCSIZE:
      return on_nc_calc_size(wparam, lparam);
    case WM_NCHITTEST: {
      const LRESULT code = resize_hit(hwnd, lparam);
      return code == HTNOWHERE ? HTCLIENT : code;
    }
    case WM_GETMINMAXINFO:
      on_get_min_max_info(*reinterpret_cast<MINMAXINFO*>(lparam));
      return 0;
    case WM_SIZE:
      on_size(wparam);
      return 0;
    case WM_MOVE:
      if (controller) {
        (void)controller->NotifyParentWindowPositionChanged();
      }
      return 0;
    case WM_DPICHANGED:
      on_dpi_changed(*reinterpret_cast<const RECT*>(lparam));
      return 0;
    case WM_ACTIVATE:
      on_activate(wparam);
      return 0;
    case answers_message:
      on_answers();
      return 0;
    case tasks_message:
      on_dialogs();
      return 0;
    case window_operation_message:
      on_window_operation(static_cast<WindowOperation>(wparam));
      return 0;
    case start_failed_message: {
      const auto result = static_cast<HRESULT>(wparam);
      report_start_failure({result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), hresult_text(result)},
                           settings.title);
      exit_status = 1;
      DestroyWindow(hwnd);
      return 0;
    }
    case WM_DESTROY:
      on_destroy();
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

LRESULT WebViewWindow::State::on_nc_calc_size(WPARAM calculate, LPARAM lparam) {
  // No system frame or caption: the client area is the whole window.
  if (!calculate) {
    return 0;  // the rectangle given is the window's, and stays the client's
  }
  // Should the system still place a maximized window past its monitor's work area, the page
  // stays inside it.
  if (IsZoomed(hwnd)) {
    auto& proposed = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam)->rgrc[0];
    if (const auto monitor = monitor_info(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST))) {
      RECT inside{};
      if (IntersectRect(&inside, &proposed, &monitor->rcWork)) {
        proposed = inside;
      }
    }
  }
  return 0;
}

void WebViewWindow::State::on_get_min_max_info(MINMAXINFO& info) const {
  const Size minimum = minimum_track_size(window_dpi(hwnd));
  info.ptMinTrackSize = {minimum.width, minimum.height};
  // Maximized onto the work area of the monitor the window is on now, taskbar left visible.
  if (const auto monitor = monitor_info(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST))) {
    const Placement maximized = maximized_placement(to_rect(monitor->rcMonitor), to_rect(monitor->rcWork));
    info.ptMaxPosition = {maximized.x, maximized.y};
    info.ptMaxSize = {maximized.size.width, maximized.size.height};
  }
}

void WebViewWindow::State::place_resize_band() {
  if (resize_band == nullptr) {
    return;
  }
  // The band is there only while the window has edges to pull.
  if (IsZoomed(hwnd) || IsIconic(hwnd)) {
    ShowWindow(resize_band, SW_HIDE);
    SetWindowRgn(resize_band, nullptr, FALSE);
    return;
  }
  RECT client{};
  GetClientRect(hwnd, &client);
  const int border = resize_border(window_dpi(hwnd));
  HRGN band = CreateRectRgn(0, 0, client.right, client.bottom);
  HRGN inside = CreateRectRgn(border, border, client.right - border, client.bottom - border);
  CombineRgn(band, band, inside, RGN_DIFF);
  DeleteObject(inside);
  SetWindowPos(resize_band, HWND_TOP, 0, 0, client.right, client.bottom, SWP_NOACTIVATE);
  SetWindowRgn(resize_band, band, TRUE);  // the window owns the region from here on
  ShowWindow(resize_band, SW_SHOWNOACTIVATE);
}

void WebViewWindow::State::on_size(WPARAM kind) {
  place_resize_band();
  if (!controller) {
    return;
  }
  // A minimized window's engine stops drawing, and the page sees itself hidden.
  if (kind == SIZE_MINIMIZED) {
    (void)controller->put_IsVisible(FALSE);
    return;
  }
  RECT client{};
  GetClientRect(hwnd, &client);
  (void)controller->put_Bounds(client);
  BOOL visible = TRUE;
  if (SUCCEEDED(controller->get_IsVisible(&visible)) && !visible) {
    (void)controller->put_IsVisible(TRUE);
  }
}

void WebViewWindow::State::on_dpi_changed(const RECT& suggested) {
  SetWindowPos(hwnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void WebViewWindow::State::on_activate(WPARAM state) {
  if (LOWORD(state) != WA_INACTIVE && controller) {
    (void)controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
}

void WebViewWindow::State::on_answers() {
  std::deque<std::string> ready;
  {
    const std::lock_guard lock(mutex);
    ready.swap(answers);
  }
  if (!webview) {
    return;
  }
  for (const std::string& answer : ready) {
    const std::wstring wide = widen(answer);
    (void)webview->PostWebMessageAsJson(wide.c_str());
  }
}

void WebViewWindow::State::on_dialogs() {
  for (;;) {
    std::shared_ptr<DialogTask> task;
    {
      const std::lock_guard lock(mutex);
      if (dialogs.empty()) {
        return;
      }
      task = dialogs.front();
      dialogs.pop_front();
    }
    task->result.set_value(show_open_dialog(task->request));
  }
}

void WebViewWindow::State::on_window_operation(WindowOperation operation) {
  switch (operation) {
    case WindowOperation::minimize:
      ShowWindow(hwnd, SW_MINIMIZE);
      break;
    case WindowOperation::maximize:
      ShowWindow(hwnd, SW_MAXIMIZE);
      break;
    case WindowOperation::restore:
      ShowWindow(hwnd, SW_RESTORE);
      break;
    case WindowOperation::destroy:
      DestroyWindow(hwnd);
      break;
  }
}

void WebViewWindow::State::on_destroy() {
  std::deque<std::shared_ptr<DialogTask>> waiting;
  {
    const std::lock_guard lock(mutex);
    closed = true;
    answers.clear();
    waiting.swap(dialogs);
  }
  // A dialog asked for after the window is gone goes away without a choice.
  for (const auto& task : waiting) {
    task->result.set_value(FileChoice{});
  }
  if (controller) {
    (void)controller->Close();
  }
  PostQuitMessage(exit_status);
}

Outcome<FileChoice> WebViewWindow::State::show_open_dialog(const OpenFileRequest& request) {
  ComPtr<IFileOpenDialog> dialog;
  HRESULT result = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog));
  if (FAILED(result)) {
    return Failure{system_error_text(static_cast<unsigned long>(result))};
  }
  std::vector<std::wstring> names;
  std::vector<std::wstring> patterns;
  for (const std::string& filter : request.filters) {
    names.push_back(widen(filter));
    patterns.push_back(filter_pattern(filter));
  }
  std::vector<COMDLG_FILTERSPEC> specs;
  for (std::size_t i = 0; i < names.size(); ++i) {
    specs.push_back({names[i].c_str(), patterns[i].c_str()});
  }
  if (!specs.empty()) {
    (void)dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
  }
  FILEOPENDIALOGOPTIONS options = 0;
  (void)dialog->GetOptions(&options);
  options |= FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
  if (request.multiple) {
    options |= FOS_ALLOWMULTISELECT;
  }
  (void)dialog->SetOptions(options);
  if (ComPtr<IShellItem> folder; SUCCEEDED(SHCreateItemFromParsingName(request.folder.wstring().c_str(), nullptr,
                                                                       IID_PPV_ARGS(&folder)))) {
    (void)dialog->SetFolder(folder.Get());
  }

  result = dialog->Show(hwnd);
  if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
    return FileChoice{};
  }
  if (FAILED(result)) {
    return Failure{system_error_text(static_cast<unsigned long>(result))};
  }
  ComPtr<IShellItemArray> items;
  if (result = dialog->GetResults(&items); FAILED(result)) {
    return Failure{system_error_text(static_cast<unsigned long>(result))};
  }
  DWORD count = 0;
  (void)items->GetCount(&count);
  std::vector<std::string> paths;
  for (DWORD i = 0; i < count; ++i) {
    ComPtr<IShellItem> item;
    CoTaskString path;
    if (SUCCEEDED(items->GetItemAt(i, &item)) && SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, path.out()))) {
      paths.push_back(narrow(path.view()));
    }
  }
  if (paths.empty()) {
    return FileChoice{};
  }
  if (!request.multiple) {
    return FileChoice{paths.front()};
  }
  return FileChoice{std::move(paths)};
}

bool show_running_window() {
  const HWND running = FindWindowW(window_class_name, nullptr);
  if (running == nullptr) {
    return false;
  }
  if (IsIconic(running)) {
    ShowWindow(running, SW_RESTORE);
  }
  // Started by the user just now, this process may hand the foreground on.
  SetForegroundWindow(running);
  return true;
}

void report_start_failure(const StartFailure& failure, const std::string& title) {
  const std::string text =
      failure.runtime_missing
          ? "Для работы Brenvik Connector нужна среда выполнения Microsoft Edge WebView2 Runtime.\n\n"
            "Она входит в Windows 11 и в обновлённую Windows 10. Если её нет, установите её с сайта "
            "Microsoft: https://developer.microsoft.com/microsoft-edge/webview2/ и запустите "
            "Brenvik Connector снова."
          : "Не удалось открыть окно Brenvik Connector.\n\nОшибка " + failure.text;
  const std::wstring wide_text = widen(text);
  const std::wstring wide_title = widen(title);
  MessageBoxW(nullptr, wide_text.c_str(), wide_title.c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace brenvik::host
