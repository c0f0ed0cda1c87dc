#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "WebView2.h"
#include "app/host/engine_rules.h"
#include "app/host/webview_window.h"

namespace brenvik::host {

// The engine's loader, taken from beside the executable only.
class EngineLoader {
 public:
  using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  // Fails, before any window exists, when the loader or the runtime is missing.
  bool load(StartFailure& failure);
  CreateEnvironment create_environment() const { return create_environment_; }

 private:
  HMODULE module_ = nullptr;
  CreateEnvironment create_environment_ = nullptr;
};

// What the engine hands on to the window that owns it, on the UI thread.
class EngineOwner {
 public:
  // The engine's own window exists now (again, after a rebuild).
  virtual void on_engine_shown() = 0;
  // The web view could not be started or kept; called inside engine callbacks too, so the
  // owner only takes note and tells the user from its message loop.
  virtual void on_engine_failed(const StartFailure& failure) = 0;
  // A message of our own page, as JSON text.
  virtual void on_page_message(std::string_view json) = 0;

 protected:
  ~EngineOwner() = default;
};

// The web view inside a window: its environment, controller, settings and events, rebuilt
// when the engine's processes die. Lives on the window's (UI) thread and is touched there only.
class WebEngine {
 public:
  WebEngine(HWND window, const WindowSettings& settings, EngineLoader::CreateEnvironment create_environment,
            EngineOwner& owner)
      : window_(window), settings_(settings), create_environment_(create_environment), owner_(owner) {}
  WebEngine(const WebEngine&) = delete;
  WebEngine& operator=(const WebEngine&) = delete;

  // Creates the environment, the controller and the page, each step in the engine's own time.
  void start();
  // The engine's own work that waits for the message loop (a retry, a rebuild, a reload);
  // true when the message was one of the engine's.
  bool on_window_message(UINT message, WPARAM wparam);
  // Follows the window: bounds and visibility after a size change, hidden while minimized.
  void fit_to_window(bool minimized);
  void window_moved();
  void take_focus();
  // Hands an answer to the page; dropped while no page of ours is loaded.
  void post_to_page(const std::string& json);
  // True when the runtime moves the window itself from the page's drag regions.
  bool moves_window_itself() const { return non_client_regions_; }
  // At the window's end: the controller is closed, the engine's objects kept until release.
  void close();
  // Lets go of the engine's objects, on the UI thread, once the message loop has ended.
  void release();

 private:
  enum class Task : WPARAM { rebuild, reload };

  void create_environment();
  void environment_failed(HRESULT result);
  void fail(HRESULT result);
  void fail(const StartFailure& failure);
  void post_task(Task task);
  void run_task(Task task);
  HRESULT on_environment_created(HRESULT result, ICoreWebView2Environment* created);
  HRESULT on_controller_created(HRESULT result, ICoreWebView2Controller* created);
  HRESULT configure_web_view();
  HRESULT apply_settings();
  HRESULT subscribe_to_events();
  HRESULT load_page();
  HRESULT navigate_to_page();
  void tear_down();
  HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  HRESULT on_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  HRESULT on_context_menu_requested(ICoreWebView2ContextMenuRequestedEventArgs* args);

  HWND window_;
  const WindowSettings& settings_;
  EngineLoader::CreateEnvironment create_environment_;
  EngineOwner& owner_;

  Microsoft::WRL::ComPtr<ICoreWebView2Environment> environment_;
  Microsoft::WRL::ComPtr<ICoreWebView2Controller> controller_;
  Microsoft::WRL::ComPtr<ICoreWebView2> webview_;
  bool non_client_regions_ = false;
  int environment_attempts_ = 0;
  RestartBudget restarts_;
  bool recovery_pending_ = false;
  // The browser process has ended: the web view is closed for good, nothing is called on it.
  bool engine_gone_ = false;

  // The guard around our own page: armed at each NavigateToString of ours, it lets exactly
  // one navigation through that the user did not start, and disarms when that one completes.
  bool guard_armed_ = false;
  std::optional<std::uint64_t> page_navigation_;
  std::set<std::uint64_t> cancelled_while_armed_;
  std::wstring page_uri_;
  // The loaded page's address as the engine reports it; only its messages are answered.
  std::optional<std::wstring> page_source_;
};

}  // namespace brenvik::host
