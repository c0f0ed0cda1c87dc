#pragma once

#include <windows.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace fake_webview2 {

// Runs work later on the thread that created it, from that thread's own message loop, the
// way the engine delivers completion handlers and events: never inside the call that asked
// for them. The work goes through a hidden message-only window of the fake's own.
class UiQueue {
 public:
  UiQueue();
  ~UiQueue();
  UiQueue(const UiQueue&) = delete;
  UiQueue& operator=(const UiQueue&) = delete;

  DWORD thread() const { return thread_; }
  bool on_thread() const { return GetCurrentThreadId() == thread_; }

  // From any thread.
  void post(std::function<void()> task);
  // From the queue's thread: the task runs once the delay has passed.
  void post_after(std::chrono::milliseconds delay, std::function<void()> task);

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void run_next();
  void run_timer(UINT_PTR id);

  DWORD thread_;
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::map<UINT_PTR, std::function<void()>> timers_;
  UINT_PTR next_timer_ = 1;
};

// The module of the fake, for its window classes.
HINSTANCE own_module();

}  // namespace fake_webview2
