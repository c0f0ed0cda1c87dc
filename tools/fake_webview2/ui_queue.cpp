/*
 * Uses a message-only window as a task queue bound to the thread that constructs it. Each post
 * adds a task under the lock and sends one window message, and each such message runs one task, so
 * tasks run in the order they were queued. Delayed tasks wait in a map under their timer's id,
 * without a lock, because only the owning thread may touch it.
 */
#include "tools/fake_webview2/ui_queue.h"

#include <utility>

namespace fake_webview2 {

namespace {

constexpr UINT run_task_message = WM_APP + 1;
// Sent when the queue is gone but its window lives on another thread.
constexpr UINT close_message = WM_APP + 2;
constexpr wchar_t class_name[] = L"BrenvikFakeWebView2Queue";

}  // namespace

HINSTANCE own_module() {
  HMODULE module = nullptr;
  // Looks the module up by this function's own address, which finds the DLL holding the code
  // instead of the host's executable. The reference count is left alone, so nothing has to be
  // released.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&own_module), &module);
  return module;
}

UiQueue::UiQueue() : thread_(GetCurrentThreadId()) {
  // A window class can be registered only once per module, so the static makes later queues reuse
  // the first registration.
  static const ATOM registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &UiQueue::procedure;
    window_class.hInstance = own_module();
    window_class.lpszClassName = class_name;
    return RegisterClassExW(&window_class);
  }();
  (void)registered;
  window_ = CreateWindowExW(0, class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, own_module(), nullptr);
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

UiQueue::~UiQueue() {
  if (window_ == nullptr) {
    return;
  }
  // Unlinked first, so that a message dispatched later finds no queue and is dropped.
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  if (on_thread()) {
    DestroyWindow(window_);
  } else {
    // Only the owning thread may destroy the window; it does so when it sees this.
    PostMessageW(window_, close_message, 0, 0);
  }
}

void UiQueue::post(std::function<void()> task) {
  {
    const std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  PostMessageW(window_, run_task_message, 0, 0);
}

void UiQueue::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  // Each delay needs its own id; setting a timer under one already in use would replace the
  // earlier timer.
  const UINT_PTR id = next_timer_++;
  timers_.emplace(id, std::move(task));
  SetTimer(window_, id, static_cast<UINT>(delay.count()), nullptr);
}

void UiQueue::run_next() {
  std::function<void()> task;
  {
    const std::lock_guard lock(mutex_);
    if (tasks_.empty()) {
      return;
    }
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  // Runs outside the lock, so a task may itself call post without deadlocking.
  task();
}

void UiQueue::run_timer(UINT_PTR id) {
  // Windows timers repeat until killed, and these tasks must run once.
  KillTimer(window_, id);
  const auto found = timers_.find(id);
  if (found == timers_.end()) {
    return;
  }
  std::function<void()> task = std::move(found->second);
  timers_.erase(found);
  task();
}

LRESULT CALLBACK UiQueue::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* queue = reinterpret_cast<UiQueue*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case run_task_message:
      if (queue != nullptr) {
        queue->run_next();
      }
      return 0;
    case WM_TIMER:
      if (queue != nullptr) {
        queue->run_timer(wparam);
      }
      return 0;
    case close_message:
      DestroyWindow(window);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace fake_webview2
