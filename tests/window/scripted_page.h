#pragma once

// Building blocks of the window tests: the steps of a scripted page for the fake engine, and
// reading back what the manager did from its journal.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/text.h"
#include "tests/support/fake_engine.h"

namespace test_support {

using namespace std::chrono_literals;

inline Json call(int id, const char* method, Json params = Json::array(), const char* source = nullptr) {
  Json message = Json::object();
  message["id"] = id;
  message["method"] = method;
  message["params"] = std::move(params);
  Json step = Json::object();
  step["message"] = std::move(message);
  if (source != nullptr) {
    step["source"] = source;
  }
  return step;
}

inline Json step(const char* kind, Json value) {
  Json entry = Json::object();
  entry[kind] = std::move(value);
  return entry;
}

inline Json scenario(std::vector<Json> steps) {
  Json scenario = Json::object();
  scenario["steps"] = std::move(steps);
  return scenario;
}

// What the host posted back for call `id`, and whether it did so on the window's thread.
struct Posted {
  Json answer;
  bool on_ui_thread = false;
};

inline std::optional<Posted> answer_to(const EngineJournal& journal, int id) {
  for (const Json& post : journal.calls("ICoreWebView2.PostWebMessageAsJson")) {
    Json answer = Json::parse(post.value("json", ""), nullptr, false);
    if (answer.is_object() && answer.contains("id") && answer["id"] == id) {
      return Posted{answer, post.value("ui", false)};
    }
  }
  return std::nullopt;
}

inline Json snapshot(const EngineJournal& journal, const std::string& label) {
  for (const Json& entry : journal.events("snapshot")) {
    if (entry.value("label", "") == label) {
      return entry;
    }
  }
  ADD_FAILURE() << "no snapshot " << label;
  return Json::object();
}

inline Json last_value(const EngineJournal& journal, std::string_view call) {
  const std::vector<Json> calls = journal.calls(call);
  if (calls.empty()) {
    ADD_FAILURE() << "never called: " << call;
    return Json();
  }
  return calls.back().value("value", Json());
}

// Polls until the condition holds or the limit has passed; the last answer counts.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) {
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// The manager ended through its window, as a close does: status 0.
inline void expect_closed(const ManagerRun& run) {
  ASSERT_TRUE(run.exit_status) << run.failure;
  EXPECT_EQ(*run.exit_status, 0);
}

// Reads every message box another process shows with the manager's title, and closes it
// with its OK button, as a user would: the manager waits for that before it goes on.
class MessageBoxReader {
 public:
  MessageBoxReader() : watcher_([this] { watch(); }) {}
  ~MessageBoxReader() {
    stopping_ = true;
    watcher_.join();
  }
  MessageBoxReader(const MessageBoxReader&) = delete;
  MessageBoxReader& operator=(const MessageBoxReader&) = delete;

  std::vector<std::string> texts() const {
    const std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  void watch() {
    while (!stopping_) {
      EnumWindows(
          [](HWND window, LPARAM data) -> BOOL {
            reinterpret_cast<MessageBoxReader*>(data)->consider(window);
            return TRUE;
          },
          reinterpret_cast<LPARAM>(this));
      std::this_thread::sleep_for(50ms);
    }
  }
  void consider(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    wchar_t title[128] = {};
    GetWindowTextW(window, title, 128);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (std::wstring_view(name) != L"#32770" || std::wstring_view(title) != L"Brenvik Connector" ||
        process == GetCurrentProcessId() || !IsWindowVisible(window)) {
      return;
    }
    std::wstring text;
    EnumChildWindows(
        window,
        [](HWND child, LPARAM data) -> BOOL {
          wchar_t kind[64] = {};
          GetClassNameW(child, kind, 64);
          if (std::wstring_view(kind) == L"Static") {
            std::wstring part(static_cast<std::size_t>(GetWindowTextLengthW(child)) + 1, L'\0');
            part.resize(static_cast<std::size_t>(GetWindowTextW(child, part.data(), static_cast<int>(part.size()))));
            auto* whole = reinterpret_cast<std::wstring*>(data);
            *whole += part;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&text));
    {
      const std::lock_guard lock(mutex_);
      texts_.push_back(brenvik::narrow(text));
    }
    PostMessageW(window, WM_COMMAND, IDOK, 0);
    // Not read twice while it closes.
    for (int waited = 0; waited < 100 && IsWindow(window) && IsWindowVisible(window); ++waited) {
      std::this_thread::sleep_for(20ms);
    }
  }

  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
  std::atomic<bool> stopping_{false};
  std::thread watcher_;
};

}  // namespace test_support
