#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/host_window.h"

namespace test_support {

// A window that remembers what it was asked to do and answers dialogs as told.
class RecordingWindow final : public brenvik::host::Window {
 public:
  void minimize() override { record("minimize"); }
  // Follows its own state, which a test may change as the system would.
  bool toggle_maximize() override {
    const std::lock_guard toggle(toggle_mutex_);
    const bool maximize = !maximized;
    record(maximize ? "maximize" : "restore");
    maximized = maximize;
    return maximize;
  }
  void destroy() override { record("destroy"); }
  brenvik::Outcome<brenvik::host::FileChoice> open_file_dialog(const brenvik::host::OpenFileRequest& request) override {
    record("dialog");
    const std::lock_guard lock(mutex_);
    last_request = request;
    return dialog_answer;
  }

  std::vector<std::string> actions() {
    const std::lock_guard lock(mutex_);
    return actions_;
  }

  brenvik::Outcome<brenvik::host::FileChoice> dialog_answer = brenvik::host::FileChoice{};
  brenvik::host::OpenFileRequest last_request;
  // How long each window action takes, as a real window's message round trip would.
  std::chrono::milliseconds action_time{0};
  std::atomic<bool> maximized{false};

 private:
  void record(const char* action) {
    std::this_thread::sleep_for(action_time);
    const std::lock_guard lock(mutex_);
    actions_.emplace_back(action);
  }
  std::mutex mutex_;
  std::mutex toggle_mutex_;
  std::vector<std::string> actions_;
};

}  // namespace test_support
