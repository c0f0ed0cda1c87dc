// The scripted page: the initial navigation, then the scenario's steps one at a time, all on
// the UI thread and each in a message of its own, so the host's own work runs in between.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "tools/fake_webview2/objects.h"

namespace fake_webview2 {

namespace {

using namespace std::chrono_literals;

constexpr auto answer_poll_interval = 10ms;
constexpr std::int64_t default_answer_timeout_ms = 20000;

// Where a process that dies during the steps lets them go on; the next web view (made
// after the browser process died) takes the index up.
std::optional<std::size_t> resume_after_restart;

}  // namespace

void resume_after_restart_at(std::size_t index) { resume_after_restart = index; }

namespace {

// The HTML as a data: address, as a document handed over as text might be named.
std::wstring data_address(const std::wstring& html) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string bytes = brenvik::narrow(html);
  std::string encoded;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t left = bytes.size() - at;
    std::uint32_t group = static_cast<unsigned char>(bytes[at]) << 16;
    if (left > 1) {
      group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
    }
    if (left > 2) {
      group |= static_cast<unsigned char>(bytes[at + 2]);
    }
    encoded += digits[(group >> 18) & 63];
    encoded += digits[(group >> 12) & 63];
    encoded += left > 1 ? digits[(group >> 6) & 63] : '=';
    encoded += left > 2 ? digits[group & 63] : '=';
  }
  return brenvik::widen("data:text/html;charset=utf-8;base64," + encoded);
}

struct ProcessKind {
  const char* name;
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
};

constexpr ProcessKind process_kinds[] = {
    {"browserProcessExited", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
    {"renderProcessExited", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
    {"renderProcessUnresponsive", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE},
    {"frameRenderProcessExited", COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED},
    {"utilityProcessExited", COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED},
    {"gpuProcessExited", COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED},
};

// The default menus a right-click gets, by the engine's item names.
const std::vector<std::string> editable_menu = {"undo", "redo", "separator", "cut", "copy", "paste",
                                                "pasteAndMatchStyle", "selectAll", "separator", "emoji",
                                                "inspectElement"};
const std::vector<std::string> page_menu = {"back", "forward", "reload", "separator", "saveAs", "print",
                                            "createQrCode", "separator", "inspectElement"};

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

std::wstring WebView::string_navigation_uri(const std::wstring& html) const {
  const Scenario& scenario = context_->scenario;
  return scenario.navigation_uri ? brenvik::widen(*scenario.navigation_uri) : data_address(html);
}

void WebView::host_navigation_begins() {
  // A new document has a renderer that answers, unless the machine itself is busy.
  if (hang_ != 0 && !hang_outlives_navigations_) {
    context_->event({{"event", "hangEnded"}, {"by", "newDocument"}});
    hang_ = 0;
    paused_at_ = hang_resume_;
  }
}

void WebView::load_string(const std::wstring& html) {
  const Scenario& scenario = context_->scenario;
  Navigation navigation;
  navigation.uri = string_navigation_uri(html);
  navigation.document = brenvik::widen(scenario.document_source);
  navigation.initial = true;
  navigation.from_text = true;
  navigation.user_initiated = scenario.user_initiated_for_string;
  navigation.raise_starting = scenario.navigation_starting_for_string;
  if (scenario.navigation_error && string_loads_ == 0) {
    navigation.error = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(*scenario.navigation_error);
  }
  ++string_loads_;
  host_navigation_begins();
  navigate(navigation);
}

void WebView::load_address(const std::wstring& uri) {
  const Scenario& scenario = context_->scenario;
  Navigation navigation;
  navigation.uri = uri;
  navigation.document = uri;
  navigation.initial = true;
  // "Navigations initiated via WebView2 APIs are considered as user initiated."
  navigation.user_initiated = scenario.user_initiated_for_string;
  if (scenario.navigation_error && string_loads_ == 0) {
    navigation.error = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(*scenario.navigation_error);
  }
  ++string_loads_;
  host_navigation_begins();
  navigate(navigation);
}

WebView::ResourceOutcome WebView::request_resource(const std::wstring& uri) {
  ResourceOutcome outcome;
  for (const std::wstring& filter : resource_filters_) {
    outcome.asked = outcome.asked || matches_resource_filter(filter, uri);
  }
  if (!outcome.asked) {
    return outcome;
  }
  const auto args = make_object<WebResourceRequestedArgs>(uri);
  for (const auto& handler : web_resource_requested_.current()) {
    handler->Invoke(this, args.Get());
  }
  outcome.answer = args->answer();
  Json entry{{"event", "webResourceRequested"}, {"uri", brenvik::narrow(uri)}, {"answered", outcome.answer.has_value()}};
  if (outcome.answer) {
    entry["status"] = outcome.answer->status;
    entry["reason"] = outcome.answer->reason;
    entry["headers"] = outcome.answer->headers;
    entry["content"] = outcome.answer->content;
  }
  context_->event(entry);
  return outcome;
}

void WebView::raise_content_loading(UINT64 id, bool error_page) {
  const auto loading = make_object<ContentLoadingArgs>(context_, view_, error_page, id);
  for (const auto& handler : content_loading_.current()) {
    handler->Invoke(this, loading.Get());
  }
}

void WebView::error_page_navigation() {
  // The runtime's own navigation, to the address of the page that died.
  Navigation navigation;
  navigation.uri = source_;
  navigation.document = source_;
  navigation.error_page = true;
  navigation.raise_starting = context_->scenario.error_page_starting;
  navigate(navigation);
}

void WebView::render_process_exited(bool error_page_now) {
  const std::string& order = context_->scenario.error_page;
  if (order == "beforeReload" && error_page_now) {
    error_page_navigation();
  } else if (order == "afterReload") {
    error_page_pending_ = true;
  } else if (order == "duringReload") {
    error_page_during_next_ = true;
  }
}

void WebView::navigate(const Navigation& navigation) {
  if (view_->closed) {
    return;
  }
  const UINT64 id = ++navigation_id_;
  bool cancelled = false;
  if (navigation.raise_starting) {
    const auto starting =
        make_object<NavigationStartingArgs>(context_, view_, navigation.uri, navigation.user_initiated, id);
    for (const auto& handler : navigation_starting_.current()) {
      handler->Invoke(this, starting.Get());
    }
    cancelled = starting->cancelled();
  }
  if (navigation.initial && !cancelled && std::exchange(error_page_during_next_, false)) {
    // The runtime's error page starts after the host's navigation has, and supersedes it: the
    // host's completes cancelled ("navigating away", ICoreWebView2NavigationCompletedEventArgs::IsSuccess).
    context_->event({{"event", "navigation"}, {"uri", brenvik::narrow(navigation.uri)}, {"cancelled", false},
                     {"initial", true}, {"superseded", true}, {"success", false}});
    error_page_navigation();
    const auto completed = make_object<NavigationCompletedArgs>(context_, view_, false, id,
                                                                COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
    for (const auto& handler : navigation_completed_.current()) {
      handler->Invoke(this, completed.Get());
    }
    return;
  }
  if (navigation.initial && !cancelled && context_->scenario.render_exit_during_first_load && !render_exit_played_) {
    // The renderer dies while the host's first document is loading: its content has begun,
    // then ProcessFailed, the error page, and the unfinished load completes unsuccessfully.
    render_exit_played_ = true;
    context_->event({{"event", "navigation"}, {"uri", brenvik::narrow(navigation.uri)}, {"cancelled", false},
                     {"initial", true}, {"renderExited", true}, {"success", false}});
    source_ = navigation.document;
    raise_content_loading(id, false);
    context_->event({{"event", "processFailed"}, {"kind", "renderProcessExited"}});
    const auto failed = make_object<ProcessFailedArgs>(context_, view_, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    for (const auto& handler : process_failed_.current()) {
      handler->Invoke(this, failed.Get());
    }
    render_process_exited(true);
    const auto completed =
        make_object<NavigationCompletedArgs>(context_, view_, false, id, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
    for (const auto& handler : navigation_completed_.current()) {
      handler->Invoke(this, completed.Get());
    }
    return;
  }
  if (navigation.initial && !cancelled && context_->scenario.string_navigation_stalls &&
      (!context_->scenario.stalled_navigations || string_loads_ <= *context_->scenario.stalled_navigations)) {
    context_->event({{"event", "navigation"}, {"uri", brenvik::narrow(navigation.uri)}, {"stalled", true}});
    return;
  }
  std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> error = navigation.error;
  std::optional<int> http_status;
  if (!cancelled && !error && !navigation.error_page && !navigation.from_text) {
    // A request the host filters is its to answer; one it leaves unanswered goes to the
    // network, where a reserved name such as ours never resolves.
    const ResourceOutcome resource = request_resource(navigation.uri);
    if (resource.asked && !resource.answer) {
      error = COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED;
    } else if (resource.answer) {
      http_status = resource.answer->status;
    }
  }
  const bool success = !cancelled && !error && !navigation.error_page;
  context_->event({{"event", "navigation"},
                   {"uri", brenvik::narrow(navigation.uri)},
                   {"cancelled", cancelled},
                   {"initial", navigation.initial},
                   {"errorPage", navigation.error_page},
                   {"userInitiated", navigation.user_initiated},
                   {"startingRaised", navigation.raise_starting},
                   {"success", success},
                   {"httpStatus", http_status ? Json(*http_status) : Json(nullptr)},
                   {"builtInErrorPage", navigation.error_page && settings_->built_in_error_page_enabled()}});
  if (!cancelled && !error) {
    // Content comes after NavigationStarting and before NavigationCompleted.
    source_ = navigation.document;
    raise_content_loading(id, navigation.error_page);
  }
  const auto complete = [self = ComPtr<WebView>(this), id, success,
                         status = navigation.error_page ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                                                        : error.value_or(COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED)] {
    if (self->view_->closed) {
      return;
    }
    const auto completed = make_object<NavigationCompletedArgs>(self->context_, self->view_, success, id, status);
    for (const auto& handler : self->navigation_completed_.current()) {
      handler->Invoke(self.Get(), completed.Get());
    }
  };
  if (navigation.initial && success && context_->scenario.scripts_before_load_completes) {
    // The document's scripts run before its load completes: the first step (its first call)
    // comes before NavigationCompleted.
    page_loaded();
    context_->queue->post(complete);
    return;
  }
  complete();
  // A document the host cancelled, or that failed to load, runs no script: its steps wait for
  // a document of the host's that loads.
  if (navigation.initial && success) {
    page_loaded();
  }
}

void WebView::page_loaded() {
  if (!steps_started_) {
    steps_started_ = true;
    // A web view made after the browser process died goes on where the last one stopped.
    const std::size_t first = resume_after_restart.value_or(0);
    resume_after_restart.reset();
    schedule_step(first);
  } else if (paused_at_) {
    const std::size_t next = *paused_at_;
    paused_at_.reset();
    schedule_step(next);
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
  // Each step is the handler of its key. One that goes on by itself later (a wait, a failure
  // that holds the steps) says `waits`; the others are followed by the next step at once.
  enum class Next { go_on, waits };
  using Handler = Next (*)(WebView&, std::size_t, const Json&);
  struct StepKind {
    const char* key;
    Json::value_t type;  // what the key's value must be (discarded: anything)
    Handler handler;
  };
  static const StepKind kinds[] = {
      {"message", Json::value_t::discarded,
       [](WebView& view, std::size_t, const Json& step) {
         view.deliver_message(step);
         return Next::go_on;
       }},
      {"waitForAnswer", Json::value_t::discarded,
       [](WebView& view, std::size_t index, const Json& step) {
         const std::int64_t timeout = step.value("timeoutMs", default_answer_timeout_ms);
         view.wait_for_answer(index, step["waitForAnswer"], GetTickCount64() + static_cast<ULONGLONG>(timeout));
         return Next::waits;
       }},
      {"waitMs", Json::value_t::number_integer,
       [](WebView& view, std::size_t index, const Json& step) {
         view.context_->queue->post_after(std::chrono::milliseconds(step["waitMs"].get<std::int64_t>()),
                                          [self = ComPtr<WebView>(&view), index] { self->run_step(index + 1); });
         return Next::waits;
       }},
      {"navigate", Json::value_t::string,
       [](WebView& view, std::size_t, const Json& step) {
         Navigation navigation;
         navigation.uri = brenvik::widen(step["navigate"].get<std::string>());
         navigation.document = navigation.uri;
         navigation.user_initiated = step.value("userInitiated", true);
         view.navigate(navigation);
         return Next::go_on;
       }},
      {"reload", Json::value_t::discarded,
       [](WebView& view, std::size_t, const Json&) {
         // As the page's own location.reload(): not started by the user.
         Navigation navigation;
         navigation.uri = view.source_;
         navigation.document = view.source_;
         view.navigate(navigation);
         return Next::go_on;
       }},
      {"processFailed", Json::value_t::discarded,
       [](WebView& view, std::size_t index, const Json& step) {
         view.fail_process(index, step["processFailed"]);
         return Next::waits;
       }},
      {"hang", Json::value_t::number_integer,
       [](WebView& view, std::size_t index, const Json& step) {
         view.hang(index, step);
         return Next::waits;
       }},
      {"endSession", Json::value_t::string,
       [](WebView& view, std::size_t index, const Json& step) {
         view.end_session(index, step["endSession"]);
         return Next::waits;
       }},
      {"contextMenu", Json::value_t::discarded,
       [](WebView& view, std::size_t, const Json& step) {
         view.open_context_menu(step["contextMenu"]);
         return Next::go_on;
       }},
      {"newWindow", Json::value_t::string,
       [](WebView& view, std::size_t, const Json& step) {
         view.request_new_window(brenvik::widen(step["newWindow"].get<std::string>()));
         return Next::go_on;
       }},
      {"sysCommand", Json::value_t::string,
       [](WebView& view, std::size_t index, const Json& step) {
         if (send_system_command(view.view_->parent, step["sysCommand"].get<std::string>())) {
           view.context_->event({{"event", "sysCommand"}, {"command", step["sysCommand"]}});
         } else {
           view.context_->event(
               {{"event", "scenarioError"}, {"text", "step " + std::to_string(index) + ": no such command: " + step.dump()}});
         }
         return Next::go_on;
       }},
      {"releaseMouse", Json::value_t::discarded,
       [](WebView& view, std::size_t, const Json&) {
         view.release_mouse();
         return Next::go_on;
       }},
      {"acceleratorKey", Json::value_t::discarded,
       [](WebView& view, std::size_t index, const Json& step) {
         view.press_accelerator_key(index, step);
         return Next::go_on;
       }},
      {"userZoom", Json::value_t::discarded,
       [](WebView& view, std::size_t, const Json& step) {
         view.zoom_by_user(step["userZoom"]);
         return Next::go_on;
       }},
      {"textScale", Json::value_t::discarded,
       [](WebView& view, std::size_t index, const Json& step) {
         view.change_text_scale(index, step["textScale"]);
         return Next::go_on;
       }},
      {"dpiChanged", Json::value_t::discarded,
       [](WebView& view, std::size_t index, const Json& step) {
         view.change_dpi(index, step["dpiChanged"]);
         return Next::go_on;
       }},
      {"sleep", Json::value_t::discarded,
       [](WebView& view, std::size_t index, const Json& step) {
         view.sleep_and_wake(index, step["sleep"]);
         return Next::go_on;
       }},
      {"windowMenu", Json::value_t::discarded,
       [](WebView& view, std::size_t index, const Json& step) {
         view.window_menu(index, step["windowMenu"]);
         return Next::go_on;
       }},
      {"focusWindow", Json::value_t::discarded,
       [](WebView& view, std::size_t, const Json&) {
         // The keyboard given to the host's window itself, as when a window of its own that had
         // it closes: the web view's window loses it.
         SetFocus(view.view_->parent);
         view.context_->event({{"event", "focusWindow"}, {"focused", GetFocus() == view.view_->parent}});
         return Next::go_on;
       }},
      {"snapshot", Json::value_t::discarded,
       [](WebView& view, std::size_t, const Json& step) {
         const Json& label = step["snapshot"];
         view.context_->event(view.snapshot(label.is_string() ? label.get<std::string>() : label.dump()));
         return Next::go_on;
       }},
  };
  const Json& step = steps[index];
  for (const StepKind& kind : kinds) {
    if (!step.is_object() || !step.contains(kind.key)) {
      continue;
    }
    const Json& value = step[kind.key];
    const bool fits = kind.type == Json::value_t::discarded ||
                      (kind.type == Json::value_t::number_integer ? value.is_number() : value.type() == kind.type);
    if (!fits) {
      break;
    }
    if (kind.handler(*this, index, step) == Next::go_on) {
      schedule_step(index + 1);
    }
    return;
  }
  context_->event({{"event", "scenarioError"}, {"text", "step " + std::to_string(index) + " is not understood: " + step.dump()}});
  schedule_step(index + 1);
}

void WebView::deliver_message(const Json& step) {
  const Json& message = step["message"];
  // A message's Source is "the URI of the document that sent this web message": the web view's.
  const std::string source = step.contains("source") && step["source"].is_string() ? step["source"].get<std::string>()
                                                                                    : brenvik::narrow(source_);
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

void WebView::fail_process(std::size_t index, const Json& names) {
  // One kind, or several raised one after the other before the host's loop runs again: the
  // runtime's failure events come in no fixed order.
  const Json list = names.is_array() ? names : Json::array({names});
  bool browser_gone = false;
  bool page_gone = false;
  int render_exits = 0;
  for (const Json& name : list) {
    const ProcessKind* found = nullptr;
    for (const ProcessKind& known : process_kinds) {
      if (name.is_string() && name.get<std::string>() == known.name) {
        found = &known;
      }
    }
    if (found == nullptr) {
      context_->event({{"event", "scenarioError"}, {"text", "step " + std::to_string(index) + ": no such process: " + name.dump()}});
      continue;
    }
    if (view_->closed) {
      break;
    }
    context_->event({{"event", "processFailed"}, {"kind", found->name}});
    const auto args = make_object<ProcessFailedArgs>(context_, view_, found->kind);
    for (const auto& handler : process_failed_.current()) {
      handler->Invoke(this, args.Get());
    }
    switch (found->kind) {
      case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        // The web view is closed for good: its window goes, and every call on it fails.
        view_->closed = true;
        if (view_->child != nullptr) {
          DestroyWindow(view_->child);
          view_->child = nullptr;
        }
        close();
        browser_gone = true;
        context_->browser_process_ended();
        break;
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        // A new renderer shows an error page; the page is gone until the host loads it again.
        // Several exits in one burst come before the one error page that follows them.
        page_gone = true;
        ++render_exits;
        render_process_exited(false);
        break;
      default:
        break;  // an unresponsive renderer answers again at once; the rest mend themselves
    }
  }
  if (render_exits > 0 && !browser_gone && context_->scenario.error_page == "beforeReload") {
    error_page_navigation();
  }
  if (browser_gone) {
    resume_after_restart = index + 1;
  } else if (page_gone) {
    paused_at_ = index + 1;
  } else {
    schedule_step(index + 1);
  }
}

void WebView::hang(std::size_t index, const Json& step) {
  // The renderer stops answering: reported every few seconds until it answers again.
  static int hangs = 0;
  hang_ = ++hangs;
  hang_until_ = GetTickCount64() + static_cast<ULONGLONG>(step["hang"].get<std::int64_t>());
  hang_every_ = std::chrono::milliseconds(step.value("everyMs", std::int64_t{3000}));
  hang_resume_ = index + 1;
  hang_outlives_navigations_ = step.value("outlivesNavigations", false);
  hang_tick(hang_);
}

void WebView::hang_tick(int hang) {
  if (view_->closed || hang_ != hang) {
    return;
  }
  if (GetTickCount64() >= hang_until_) {
    context_->event({{"event", "hangEnded"}, {"by", "time"}});
    hang_ = 0;
    schedule_step(hang_resume_);
    return;
  }
  context_->event({{"event", "processFailed"}, {"kind", "renderProcessUnresponsive"}});
  const auto args = make_object<ProcessFailedArgs>(context_, view_, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  for (const auto& handler : process_failed_.current()) {
    handler->Invoke(this, args.Get());
  }
  context_->queue->post_after(hang_every_, [self = ComPtr<WebView>(this), hang] { self->hang_tick(hang); });
}

void WebView::end_session(std::size_t index, const Json& how) {
  // The system asks every top-level window of the session; the engine's processes are gone
  // at the query, as at a real sign-out, or a moment before it reaches the window. Restart
  // Manager (a runtime update) sends the same messages with ENDSESSION_CLOSEAPP.
  const Json& step = context_->scenario.steps[index];
  const HWND window = view_->parent;
  const bool ended = how == "ended";
  const LPARAM reason = step.value("closeApp", false) ? ENDSESSION_CLOSEAPP : ENDSESSION_LOGOFF;
  const auto query = [context = context_, window, ended, reason] {
    const LRESULT agreed = SendMessageW(window, WM_QUERYENDSESSION, 0, reason);
    context->event({{"event", "queryEndSession"}, {"answer", agreed}, {"closeApp", reason == ENDSESSION_CLOSEAPP}});
    // The system asks the other programs meanwhile; the host's loop runs on.
    context->queue->post_after(std::chrono::milliseconds(1000), [context, window, ended, reason] {
      session_ending() = ended;
      SendMessageW(window, WM_ENDSESSION, ended ? TRUE : FALSE, reason);
      context->event({{"event", "endSession"}, {"ended", ended}, {"windowExists", IsWindow(window) != FALSE}});
    });
  };
  session_ending() = true;
  if (step.value("processesGoneFirst", false)) {
    fail_process(index, "browserProcessExited");
    context_->queue->post_after(std::chrono::milliseconds(step.value("queryAfterMs", 500)), query);
    return;
  }
  query();
  fail_process(index, "browserProcessExited");
}

void WebView::open_context_menu(const Json& step) {
  const bool editable = step.is_object() && step.value("editable", false);
  const auto items = make_object<ContextMenuItems>(context_, view_, editable ? editable_menu : page_menu);
  const auto args = make_object<ContextMenuRequestedArgs>(context_, view_, items,
                                                          make_object<ContextMenuTarget>(context_, view_, editable, source_));
  const std::vector<ComPtr<ICoreWebView2ContextMenuRequestedEventHandler>> handlers = context_menu_requested_.current();
  for (const auto& handler : handlers) {
    handler->Invoke(this, args.Get());
  }
  // What the user would see: nothing when the host handled the request itself.
  context_->event({{"event", "contextMenu"},
                   {"editable", editable},
                   {"subscribed", !handlers.empty()},
                   {"handled", args->handled()},
                   {"items", items->names()}});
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
  entry["zoomFactor"] = view_->zoom;
  entry["minTrack"] = Json::array({min_track.x, min_track.y});
  entry["dpi"] = dpi_of(window);
  entry["settings"] = settings_->values();
  entry["source"] = brenvik::narrow(source_);
  return entry;
}

}  // namespace fake_webview2
