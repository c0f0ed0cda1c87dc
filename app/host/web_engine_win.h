#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "WebView2.h"
#include "app/host/com_win.h"
#include "app/host/engine_recovery.h"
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

// The web view inside a window: the platform side of EngineRecovery. It forwards the runtime's
// events to the recovery and carries out what the recovery asks (make an environment, a
// controller, navigate, close, tell the user), serves our page at its address, and answers the
// page's messages. Lives on the window's (UI) thread and is touched there only.
class WebEngine {
 public:
  WebEngine(HWND window, const WindowSettings& settings, EngineLoader::CreateEnvironment create_environment,
            EngineOwner& owner);
  WebEngine(const WebEngine&) = delete;
  WebEngine& operator=(const WebEngine&) = delete;

  // Creates the environment, the controller and the page, each step in the engine's own time.
  void start();
  // The engine's timers; true when the message was one of the engine's.
  bool on_window_message(UINT message, WPARAM wparam);
  // Follows the window: bounds and visibility after a size change, hidden while minimized.
  void fit_to_window(bool minimized);
  void window_moved();
  void take_focus();
  // Hands an answer to the document of `generation`; dropped once that document is gone, so
  // an answer of an old document never settles a call of a new one.
  void post_to_page(const std::string& json, std::uint64_t generation);
  // The Windows session is ending (sign-out, shutdown, or Restart Manager closing the app):
  // the engine's processes go away under the window, which is neither mended nor reported. A
  // cancelled end mends what went meanwhile; an end that happens closes the window.
  void session_ending();
  void session_end_cancelled();
  void session_ended();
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
  void carry_out(const EngineRecovery::Actions& actions);
  void start_timer(EngineRecovery::Timer timer, std::chrono::milliseconds delay);
  void stop_timer(EngineRecovery::Timer timer);
  void create_environment();
  void create_controller();
  void close_web_view();
  void navigate();
  static EngineRecovery::Result result_of(HRESULT result);
  HRESULT on_environment_created(HRESULT result, ICoreWebView2Environment* created);
  HRESULT on_controller_created(HRESULT result, ICoreWebView2Controller* created);
  HRESULT configure_web_view();
  HRESULT apply_settings();
  HRESULT subscribe_to_events();
  HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_content_loading(ICoreWebView2ContentLoadingEventArgs* args);
  HRESULT on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  HRESULT on_web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  HRESULT on_context_menu_requested(ICoreWebView2ContextMenuRequestedEventArgs* args);

  HWND window_;
  const WindowSettings& settings_;
  EngineLoader::CreateEnvironment create_environment_;
  EngineOwner& owner_;
  EngineRecovery recovery_;

  Microsoft::WRL::ComPtr<ICoreWebView2Environment> environment_;
  Microsoft::WRL::ComPtr<ICoreWebView2Controller> controller_;
  Microsoft::WRL::ComPtr<ICoreWebView2> webview_;
  // What this engine subscribed to, removed when its object is closed or replaced.
  EventRegistrations environment_events_;
  EventRegistrations web_view_events_;
  bool non_client_regions_ = false;
  // The browser process of this web view exited: it is closed for good and never called again.
  bool browser_gone_ = false;
  // The window is going: completions that arrive now change nothing.
  bool closing_ = false;
  // Each document of ours is one generation; only the current one's messages are answered.
  std::uint64_t generation_ = 0;

  DisplayScale display_scale_{window_};
};

}  // namespace brenvik::host
