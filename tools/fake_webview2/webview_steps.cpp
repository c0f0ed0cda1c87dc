// The scripted page: the initial navigation, then the scenario's steps one at a time, all on
// the UI thread and each in a message of its own, so the host's own work runs in between.

#include <chrono>
#include <cstdint>
#include <utility>

#include "base/text.h"
#include "tools/fake_webview2/objects.h"

namespace fake_webview2 {

namespace {

using namespace std::chrono_literals;

constexpr auto answer_poll_interval = 10ms;
constexpr std::int64_t default_answer_timeout_ms = 20000;

Json rect_json(const RECT& rect) { return Json::array({rect.left, rect.top, rect.right, rect.bottom}); }

std::string window_text(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return brenvik::narrow(text);
}

std::string class_of(HWND window) {
  wchar_t name[256] = L"";
  GetClassNameW(window, name, 256);
  return brenvik::narrow(name);
}

// What the system would answer for a window that leaves WM_GETMINMAXINFO alone, then the
// window's own answer.
POINT minimum_track_size(HWND window) {
  MINMAXINFO info{};
  info.ptMaxSize = {GetSystemMetrics(SM_CXMAXIMIZED), GetSystemMetrics(SM_CYMAXIMIZED)};
  info.ptMinTrackSize = {GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
  info.ptMaxTrackSize = {GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK)};
  SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  return info.ptMinTrackSize;
}

// GetDpiForWindow exists from Windows 10 1607 on; older systems report the screen's.
unsigned dpi_of(HWND window) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  const auto get_dpi = reinterpret_cast<GetDpiForWindowFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (get_dpi != nullptr) {
    return get_dpi(window);
  }
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return static_cast<unsigned>(dpi);
}

// What the system menu, Win+Up or a title-bar double-click send to a window.
bool send_system_command(HWND window, const std::string& command) {
  const std::pair<const char*, WPARAM> commands[] = {
      {"maximize", SC_MAXIMIZE}, {"restore", SC_RESTORE}, {"minimize", SC_MINIMIZE}};
  for (const auto& [name, code] : commands) {
    if (command == name) {
      SendMessageW(window, WM_SYSCOMMAND, code, 0);
      return true;
    }
  }
  return false;
}

}  // namespace

void WebView::navigate(const std::wstring& uri, bool initial, bool user_initiated) {
  if (view_->closed) {
    return;
  }
  const UINT64 id = ++navigation_id_;
  const auto starting = make_object<NavigationStartingArgs>(context_, view_, uri, user_initiated, id);
  for (const auto& handler : navigation_starting_.current()) {
    handler->Invoke(this, starting.Get());
  }
  const bool cancelled = starting->cancelled();
  context_->event({{"event", "navigation"}, {"uri", brenvik::narrow(uri)}, {"cancelled", cancelled}, {"initial", initial}});
  if (!cancelled) {
    source_ = uri;
  }
  const auto completed = make_object<NavigationCompletedArgs>(context_, view_, !cancelled, id);
  for (const auto& handler : navigation_completed_.current()) {
    handler->Invoke(this, completed.Get());
  }
  if (initial && !steps_started_) {
    steps_started_ = true;
    schedule_step(0);
  }
}

void WebView::schedule_step(std::size_t index) {
  context_->queue->post([self = ComPtr<WebView>(this), index] { self->run_step(index); });
}

void WebView::run_step(std::size_t index) {
  if (view_->closed) {
    return;
  }
  const Json& steps = context_->scenario.steps;
  if (index >= steps.size()) {
    context_->event({{"event", "stepsDone"}});
    return;
  }
  const Json& step = steps[index];
  const auto has = [&step](const char* key) { return step.is_object() && step.contains(key); };
  if (has("message")) {
    deliver_message(step);
  } else if (has("waitForAnswer")) {
    const std::int64_t timeout = step.value("timeoutMs", default_answer_timeout_ms);
    wait_for_answer(index, step["waitForAnswer"], GetTickCount64() + static_cast<ULONGLONG>(timeout));
    return;
  } else if (has("waitMs") && step["waitMs"].is_number()) {
    context_->queue->post_after(std::chrono::milliseconds(step["waitMs"].get<std::int64_t>()),
                                [self = ComPtr<WebView>(this), index] { self->run_step(index + 1); });
    return;
  } else if (has("navigate") && step["navigate"].is_string()) {
    navigate(brenvik::widen(step["navigate"].get<std::string>()), false, true);
  } else if (has("newWindow") && step["newWindow"].is_string()) {
    request_new_window(brenvik::widen(step["newWindow"].get<std::string>()));
  } else if (has("sysCommand") && step["sysCommand"].is_string() &&
             send_system_command(view_->parent, step["sysCommand"].get<std::string>())) {
    context_->event({{"event", "sysCommand"}, {"command", step["sysCommand"]}});
  } else if (has("releaseMouse")) {
    release_mouse();
  } else if (has("snapshot")) {
    context_->event(snapshot(step["snapshot"].is_string() ? step["snapshot"].get<std::string>() : step["snapshot"].dump()));
  } else {
    context_->event({{"event", "scenarioError"}, {"text", "step " + std::to_string(index) + " is not understood: " + step.dump()}});
  }
  schedule_step(index + 1);
}

void WebView::deliver_message(const Json& step) {
  const Json& message = step["message"];
  const std::string source = step.contains("source") && step["source"].is_string()
                                 ? step["source"].get<std::string>()
                                 : context_->scenario.document_source;
  const std::string json = message.dump();
  // With web messages turned off the page has no chrome.webview.postMessage to call.
  const bool delivered = settings_->web_messages_enabled();
  context_->event({{"event", "message"}, {"json", json}, {"source", source}, {"delivered", delivered}});
  if (!delivered) {
    return;
  }
  std::optional<std::wstring> text;
  if (message.is_string()) {
    text = brenvik::widen(message.get<std::string>());
  }
  const auto args = make_object<WebMessageReceivedArgs>(context_, view_, brenvik::widen(source), brenvik::widen(json),
                                                        std::move(text));
  for (const auto& handler : web_message_received_.current()) {
    handler->Invoke(this, args.Get());
  }
}

void WebView::wait_for_answer(std::size_t index, const Json& id, ULONGLONG deadline) {
  if (view_->closed) {
    return;
  }
  if (answered(id)) {
    schedule_step(index + 1);
    return;
  }
  if (GetTickCount64() >= deadline) {
    context_->event({{"event", "timeout"}, {"waitForAnswer", id}});
    schedule_step(index + 1);
    return;
  }
  // Polled by a timer, so the UI thread stays free for the host's answer.
  context_->queue->post_after(answer_poll_interval, [self = ComPtr<WebView>(this), index, id, deadline] {
    self->wait_for_answer(index, id, deadline);
  });
}

bool WebView::answered(const Json& id) const {
  for (const Json& message : posted_) {
    if (message.is_object() && message.contains("id") && message["id"] == id) {
      return true;
    }
  }
  return false;
}

// The user lets go of the primary button, which ends a window move the host started: the
// system's move loop ends at the button-up message it reads.
void WebView::release_mouse() {
  context_->event({{"event", "releaseMouse"}});
  if (IsWindow(view_->parent)) {
    PostMessageW(view_->parent, WM_LBUTTONUP, 0, 0);
  }
}

void WebView::request_new_window(const std::wstring& uri) {
  const auto args = make_object<NewWindowRequestedArgs>(context_, view_, uri);
  for (const auto& handler : new_window_requested_.current()) {
    handler->Invoke(this, args.Get());
  }
  context_->event({{"event", "newWindow"},
                   {"uri", brenvik::narrow(uri)},
                   {"handled", args->handled()},
                   {"newWindowSet", args->new_window_set()}});
}

Json WebView::snapshot(const std::string& label) const {
  Json entry{{"event", "snapshot"}, {"label", label}};
  HWND window = view_->parent;
  entry["exists"] = IsWindow(window) != FALSE;
  if (!IsWindow(window)) {
    return entry;
  }
  RECT rect{};
  GetWindowRect(window, &rect);
  RECT client{};
  GetClientRect(window, &client);
  const POINT min_track = minimum_track_size(window);
  entry["className"] = class_of(window);
  // The colour the window paints before the engine's first frame (-1: no solid brush).
  LOGBRUSH brush{};
  const auto background = reinterpret_cast<HBRUSH>(GetClassLongPtrW(window, GCLP_HBRBACKGROUND));
  entry["classBackground"] = background != nullptr && GetObjectW(background, sizeof brush, &brush) == sizeof brush &&
                                     brush.lbStyle == BS_SOLID
                                 ? static_cast<long long>(brush.lbColor)
                                 : -1LL;
  entry["classStyle"] = static_cast<std::uint32_t>(GetClassLongPtrW(window, GCL_STYLE));
  entry["title"] = window_text(window);
  entry["style"] = static_cast<std::uint32_t>(GetWindowLongPtrW(window, GWL_STYLE));
  entry["exStyle"] = static_cast<std::uint32_t>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  entry["rect"] = rect_json(rect);
  entry["client"] = Json::array({client.right - client.left, client.bottom - client.top});
  entry["iconic"] = IsIconic(window) != FALSE;
  entry["zoomed"] = IsZoomed(window) != FALSE;
  entry["visible"] = IsWindowVisible(window) != FALSE;
  entry["foreground"] = GetForegroundWindow() == window;
  GUITHREADINFO thread_info{};
  thread_info.cbSize = sizeof thread_info;
  entry["moving"] = GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &thread_info) &&
                    (thread_info.flags & GUI_INMOVESIZE) != 0 && thread_info.hwndCapture == window;
  entry["controllerVisible"] = view_->visible;
  entry["childVisible"] = view_->child != nullptr && IsWindowVisible(view_->child) != FALSE;
  entry["bounds"] = rect_json(view_->bounds);
  entry["minTrack"] = Json::array({min_track.x, min_track.y});
  entry["dpi"] = dpi_of(window);
  entry["settings"] = settings_->values();
  entry["source"] = brenvik::narrow(source_);
  return entry;
}

}  // namespace fake_webview2
