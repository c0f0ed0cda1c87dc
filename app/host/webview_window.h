#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/host/engine_rules.h"
#include "base/outcome.h"
#include "bridge/host_window.h"

namespace brenvik {
class CallDispatcher;
}

namespace brenvik::host {

struct WindowSettings {
  std::string title;
  // The page, handed to the engine as text.
  std::string html;
  // Injected before the page's own script runs.
  std::string bridge_script;
  // Where the engine keeps its profile (cookies, storage, cache) between runs.
  std::filesystem::path user_data_folder;
  bool debug = false;
};

// The frameless dashboard window with its WebView2 web view, on the thread that creates it.
// The window operations may be called from any thread; they run on the window's thread.
class WebViewWindow final : public Window {
 public:
  // Loads the engine and creates the window, not yet shown. Fails before any window exists
  // when the engine's loader or runtime is missing.
  static std::unique_ptr<WebViewWindow> create(const WindowSettings& settings, StartFailure& failure);
  ~WebViewWindow() override;
  WebViewWindow(const WebViewWindow&) = delete;
  WebViewWindow& operator=(const WebViewWindow&) = delete;

  // Shows the window, runs `start_up` once with it, and dispatches messages until the window
  // is destroyed; the page's calls go to `dispatcher`, which must outlive the loop but not
  // the window (calls still under way may drive the window after the loop). Returns the process's exit status: 0 after a close, 1 when the web view could
  // not be started (the user has been told why).
  int run(CallDispatcher& dispatcher, const std::function<void(WebViewWindow&)>& start_up);

  // The native window handle (HWND) as an integer.
  std::uint64_t native_handle() const;

  void minimize() override;
  bool toggle_maximize() override;
  void destroy() override;
  Outcome<FileChoice> open_file_dialog(const OpenFileRequest& request) override;

  struct State;

 private:
  explicit WebViewWindow(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Brings the window of a manager already running in this session to the front, restoring
// it when minimized. False when there is none (yet).
bool show_running_window();

// Tells the user, in a message box, why the window could not be started. The box belongs to
// `owner` (a native window handle, HWND) while that window exists, else to nobody.
void report_start_failure(const StartFailure& failure, const std::string& title, void* owner);

}  // namespace brenvik::host
