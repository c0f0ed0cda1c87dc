#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

namespace brenvik::host {

// What the frame hands on to the window that owns it. Called on the UI thread, from the
// window procedure.
class FrameOwner {
 public:
  // The client area changed size; `minimized` when the window went to the taskbar.
  virtual void on_frame_resized(bool minimized) = 0;
  virtual void on_frame_moved() = 0;
  virtual void on_frame_activated() = 0;
  // The window's DPI changes to `dpi` (another monitor, another scale setting).
  virtual void on_frame_dpi_changed(UINT dpi) = 0;
  // A message the frame has no use for (the owner's own WM_APP messages among them); no
  // value sends it on to the default window procedure.
  virtual std::optional<LRESULT> on_frame_message(UINT message, WPARAM wparam, LPARAM lparam) = 0;
  virtual void on_frame_destroyed() = 0;

 protected:
  ~FrameOwner() = default;
};

// The frameless main window: a normal overlapped window whose frame is taken away, with a
// resize band along its edges, DPI-aware sizes, and maximizing onto the work area.
class WindowFrame {
 public:
  // Registers the window classes and creates the window, not yet shown, centred on the
  // monitor under the pointer. Fails with the system's text.
  static std::unique_ptr<WindowFrame> create(const std::string& title, FrameOwner& owner, std::string& error);
  ~WindowFrame();
  WindowFrame(const WindowFrame&) = delete;
  WindowFrame& operator=(const WindowFrame&) = delete;

  HWND hwnd() const { return hwnd_; }
  // The band goes above every child, the engine's window too, once that exists.
  void place_resize_band();
  // A window move started from a press on the page, as a press on a title bar would.
  void start_move();
  // A double-click on the page's title bar, answered as one on a system caption is.
  void double_click_title();
  // Restores the window when it is maximized, else maximizes it; true when it maximized.
  bool toggle_maximized();

  // The window of a manager already running in this session, or null.
  static HWND find_running();

 private:
  explicit WindowFrame(FrameOwner& owner) : owner_(owner) {}
  static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT on_nc_calc_size(WPARAM calculate, LPARAM lparam);
  void on_get_min_max_info(MINMAXINFO& info) const;
  void on_size(WPARAM kind);
  void on_dpi_changed(const RECT& suggested);

  FrameOwner& owner_;
  HBRUSH background_ = nullptr;
  HWND hwnd_ = nullptr;
  HWND resize_band_ = nullptr;
};

}  // namespace brenvik::host
