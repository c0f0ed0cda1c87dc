#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "WebView2.h"
#include "app/host/engine_rules.h"
#include "app/host/native_details_win.h"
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
  // A message of our own page, as JSON text, from the document of that generation (each load
  // of the page is one); its answers go back with the same generation.
  virtual void on_page_message(std::string_view json, std::uint64_t generation) = 0;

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
  // Hands an answer to the document of `generation`; dropped once that document is gone, so
  // an answer of an old document never settles a call of a new one.
  void post_to_page(const std::string& json, std::uint64_t generation);
  // The Windows session is ending (sign-out, shutdown): the engine's processes go away under
  // the window, which is neither mended nor reported. A session end that is cancelled mends
  // what went meanwhile.
  void session_ending();
  void session_end_cancelled();
  // True when the runtime moves the window itself from the page's drag regions.
  bool moves_window_itself() const { return non_client_regions_; }
  // At the window's end: the controller is closed, the engine's objects kept until release.
  void close();
  // Lets go of the engine's objects, on the UI thread, once the message loop has ended.
  void release();

  // Windows' scale for the page: a new DPI of the window (as WM_DPICHANGED names it), a
  // change of the system's settings (the text size among them), and a wake from sleep.
  void dpi_changed(UINT dpi);
  void settings_changed();
  void resumed();

 private:
  // A busy page's reload is not the engine stopping: it is not counted.
  enum class Task : WPARAM { rebuild, reload, reload_busy_page };

  void create_environment();
  void environment_failed(HRESULT result);
  void controller_failed(HRESULT result);
  void fail(HRESULT result);
  void fail(const StartFailure& failure);
  static void keep_recovery(std::optional<Task>& kept, Task task);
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
  HRESULT on_content_loading(ICoreWebView2ContentLoadingEventArgs* args);
  void answer_new_document();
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
  int controller_attempts_ = 0;
  RestartBudget restarts_;
  HangWatch hang_;
  // The recovery posted and not yet run; a rebuild asked for meanwhile replaces a reload.
  std::optional<Task> pending_task_;
  // The browser process has ended: the web view is closed for good, nothing is called on it.
  bool engine_gone_ = false;
  // From the session's end on, failures are only noted; what failed is mended if it is cancelled.
  bool session_ending_ = false;
  std::optional<Task> failed_while_ending_;

  // The guard around our own page: armed at each NavigateToString of ours.
  PageGuard guard_;
  std::wstring page_uri_;
  // The document of ours, from its ContentLoading on: its address as the engine reports it
  // (only its messages are answered) and its generation (each load of the page is one).
  struct Document {
    std::wstring source;
    std::uint64_t generation = 0;
  };
  std::optional<Document> document_;
  std::uint64_t generations_ = 0;

  DisplayScale display_scale_{window_};
};

}  // namespace brenvik::host
