// The WebView2 backend of the window host: the frame and the engine of one window, and the
// bridge traffic between the page and the dispatcher. The window and the web view live on the
// thread that creates them (an STA); bridge calls run on the dispatcher's worker threads, and
// what they hand back (answers, window operations, dialogs) reaches this thread through posted
// window messages. No WebView2 event handler waits for anything.

#include "app/host/webview_window.h"

#include <windows.h>

#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <utility>

#include "app/host/file_dialog_win.h"
#include "app/host/native_details_win.h"
#include "app/host/web_engine_win.h"
#include "app/host/window_frame_win.h"
#include "app/host/window_ids_win.h"
#include "base/text.h"
#include "bridge/call_dispatcher.h"

namespace brenvik::host {

namespace {

using ids::answers_message;
using ids::start_failed_message;
using ids::tasks_message;
using ids::toggle_maximize_message;
using ids::window_operation_message;

enum class WindowOperation : WPARAM { minimize, destroy };

struct DialogTask {
  OpenFileRequest request;
  std::promise<Outcome<FileChoice>> result;
};

}  // namespace

struct WebViewWindow::State final : std::enable_shared_from_this<State>, FrameOwner, EngineOwner {
  explicit State(const WindowSettings& window_settings) : settings(window_settings) {}

  WindowSettings settings;
  EngineLoader loader;
  CallDispatcher* dispatcher = nullptr;
  DWORD ui_thread = 0;
  // Touched on the UI thread only.
  std::unique_ptr<WindowFrame> frame;
  std::unique_ptr<WebEngine> engine;
  HWND hwnd = nullptr;
  int exit_status = 0;
  std::optional<StartFailure> failure_;

  // Shared with the worker threads.
  std::mutex mutex;
  bool closed = false;
  // Each answer with the generation of the document that asked.
  std::deque<std::pair<std::string, std::uint64_t>> answers;
  std::deque<std::shared_ptr<DialogTask>> dialogs;

  void on_frame_resized(bool minimized) override {
    if (engine) {
      engine->fit_to_window(minimized);
    }
  }
  void on_frame_moved() override {
    if (engine) {
      engine->window_moved();
    }
  }
  void on_frame_activated() override {
    if (engine) {
      engine->take_focus();
    }
  }
  void on_frame_dpi_changed(UINT dpi) override {
    if (engine) {
      engine->dpi_changed(dpi);
    }
  }
  std::optional<LRESULT> on_frame_message(UINT message, WPARAM wparam, LPARAM lparam) override;
  void on_frame_destroyed() override;

  void on_engine_shown() override { frame->place_resize_band(); }
  void on_engine_failed(const StartFailure& failure) override {
    // The user is told outside the engine's callback, from the message loop, of the first
    // failure only.
    if (!failure_) {
      failure_ = failure;
      PostMessageW(hwnd, start_failed_message, 0, 0);
    }
  }
  void on_page_message(std::string_view json, std::uint64_t generation) override;

  void deliver(const Json& answer, std::uint64_t generation);
  void on_answers();
  void on_dialogs();
  void on_window_operation(WindowOperation operation);
  void post_operation(WindowOperation operation) const {
    PostMessageW(hwnd, window_operation_message, static_cast<WPARAM>(operation), 0);
  }
};

std::unique_ptr<WebViewWindow> WebViewWindow::create(const WindowSettings& settings, StartFailure& failure) {
  auto state = std::make_shared<State>(settings);
  if (!state->loader.load(failure)) {
    return nullptr;
  }
  // Before the window exists and the engine is made.
  prepare_manager_process(settings.debug);
  std::string error;
  state->frame = WindowFrame::create(settings.title, *state, error);
  if (!state->frame) {
    failure = {StartFailure::Kind::other, error, {}};
    return nullptr;
  }
  state->hwnd = state->frame->hwnd();
  state->ui_thread = GetCurrentThreadId();
  state->engine = std::make_unique<WebEngine>(state->hwnd, state->settings, state->loader.create_environment(), *state);
  return std::unique_ptr<WebViewWindow>(new WebViewWindow(std::move(state)));
}

WebViewWindow::WebViewWindow(std::shared_ptr<State> state) : state_(std::move(state)) {}

WebViewWindow::~WebViewWindow() { state_->frame.reset(); }

int WebViewWindow::run(CallDispatcher& dispatcher, const std::function<void(WebViewWindow&)>& start_up) {
  state_->dispatcher = &dispatcher;
  ShowWindow(state_->hwnd, SW_SHOWNORMAL);
  UpdateWindow(state_->hwnd);
  if (start_up) {
    start_up(*this);
  }
  state_->engine->start();
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // The engine's objects belong to this thread; workers may still hold the state.
  state_->engine->release();
  return state_->exit_status;
}

std::uint64_t WebViewWindow::native_handle() const { return reinterpret_cast<std::uintptr_t>(state_->hwnd); }

void WebViewWindow::minimize() { state_->post_operation(WindowOperation::minimize); }
void WebViewWindow::destroy() { state_->post_operation(WindowOperation::destroy); }

bool WebViewWindow::toggle_maximize() {
  // Sent, not posted: the window's thread reads the state and acts in one step, and the call
  // learns what it did. A window already gone answers 0 at once.
  return SendMessageW(state_->hwnd, toggle_maximize_message, 0, 0) != 0;
}

Outcome<FileChoice> WebViewWindow::open_file_dialog(const OpenFileRequest& request) {
  if (GetCurrentThreadId() == state_->ui_thread) {
    return show_open_file_dialog(state_->hwnd, request);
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

void WebViewWindow::State::on_page_message(std::string_view json, std::uint64_t generation) {
  CallDispatcher::ParsedCall parsed = CallDispatcher::parse_call(std::string(json));
  if (!parsed.message) {
    deliver(parsed.refusal, generation);
    return;
  }
  Json& message = *parsed.message;
  if (message.is_object() && message.contains("event") && !message.contains("id")) {
    if (message["event"] == "drag" && !engine->moves_window_itself()) {
      if (message.value("double", false)) {
        frame->double_click_title();
      } else {
        frame->start_move();
      }
    }
    return;
  }
  // The answer may come after the window is gone; the state it is handed to lives on.
  dispatcher->submit(std::move(message), [state = shared_from_this(), generation](const Json& answer) {
    state->deliver(answer, generation);
  });
}

void WebViewWindow::State::deliver(const Json& answer, std::uint64_t generation) {
  std::string text = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
  const std::lock_guard lock(mutex);
  if (closed) {
    return;
  }
  answers.emplace_back(std::move(text), generation);
  if (answers.size() == 1) {
    PostMessageW(hwnd, answers_message, 0, 0);
  }
}

std::optional<LRESULT> WebViewWindow::State::on_frame_message(UINT message, WPARAM wparam, LPARAM) {
  if (engine && engine->on_window_message(message, wparam)) {
    return 0;
  }
  switch (message) {
    case answers_message:
      on_answers();
      return 0;
    case tasks_message:
      on_dialogs();
      return 0;
    case window_operation_message:
      on_window_operation(static_cast<WindowOperation>(wparam));
      return 0;
    case toggle_maximize_message:
      return frame->toggle_maximized() ? 1 : 0;
    case WM_SETFOCUS:
      // The keyboard the window gets goes on into the page, to the field it was in.
      if (engine) {
        engine->take_focus();
      }
      return 0;
    case WM_SETTINGCHANGE:
      // Which area Windows names for a new text size is not documented: every change is
      // looked at, and the scale set only where it differs.
      if (engine) {
        engine->settings_changed();
      }
      return std::nullopt;
    case WM_POWERBROADCAST:
      // After a wake the engine may draw blank, or smaller than its bounds, until told again.
      if ((wparam == PBT_APMRESUMEAUTOMATIC || wparam == PBT_APMRESUMESUSPEND) && engine) {
        engine->resumed();
      }
      return TRUE;
    case WM_QUERYENDSESSION:
      // Sign-out, shutdown, or Restart Manager closing the app (ENDSESSION_CLOSEAPP, as for a
      // runtime update): the engine's processes go away under the window from here on.
      if (engine) {
        engine->session_ending();
      }
      return TRUE;
    case WM_ENDSESSION:
      if (!engine) {
        return 0;
      }
      // An end that happens closes the window as the close button does (the background task
      // stays as it is); a cancelled one mends the window.
      if (wparam != FALSE) {
        engine->session_ended();
      } else {
        engine->session_end_cancelled();
      }
      return 0;
    case start_failed_message:
      if (failure_) {
        report_start_failure(*failure_, settings.title, hwnd);
      }
      exit_status = 1;
      DestroyWindow(hwnd);
      return 0;
    default:
      return std::nullopt;
  }
}

void WebViewWindow::State::on_answers() {
  std::deque<std::pair<std::string, std::uint64_t>> ready;
  {
    const std::lock_guard lock(mutex);
    ready.swap(answers);
  }
  for (const auto& [answer, generation] : ready) {
    engine->post_to_page(answer, generation);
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
    task->result.set_value(show_open_file_dialog(hwnd, task->request));
  }
}

void WebViewWindow::State::on_window_operation(WindowOperation operation) {
  switch (operation) {
    case WindowOperation::minimize:
      ShowWindow(hwnd, SW_MINIMIZE);
      break;
    case WindowOperation::destroy:
      DestroyWindow(hwnd);
      break;
  }
}

void WebViewWindow::State::on_frame_destroyed() {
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
  if (engine) {
    engine->close();
  }
  PostQuitMessage(exit_status);
}

bool show_running_window() {
  const HWND running = WindowFrame::find_running();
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

void report_start_failure(const StartFailure& failure, const std::string& title, void* owner) {
  const std::wstring wide_text = widen(start_failure_text(failure));
  const std::wstring wide_title = widen(title);
  MessageBoxW(static_cast<HWND>(owner), wide_text.c_str(), wide_title.c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace brenvik::host
