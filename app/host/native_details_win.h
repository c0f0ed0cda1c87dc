#pragma once

#include <windows.h>

#include <optional>

#include "WebView2.h"

namespace brenvik::host {

// Before the window exists and the engine is made: the manager's environment as the engine
// should read it, its Application User Model ID, and its registration for a restart by
// Windows after an update closed it (Restart Manager). Each step is best effort: a system
// that refuses one still gets a working window.
void prepare_manager_process(bool debug);

// The scale the page is drawn at: the engine's own tracking of the monitor's DPI is off, and
// the host sets the window's DPI scale times Windows' text size (read from the accessibility
// settings, HKCU\Software\Microsoft\Accessibility\TextScaleFactor) on each web view, at a DPI
// change and whenever the settings change.
class DisplayScale {
 public:
  explicit DisplayScale(HWND window) : window_(window) {}
  // The DPI WM_DPICHANGED names; until the first, the window's own.
  void dpi_changed(UINT dpi) { dpi_ = dpi; }
  // Sets the controller's scale where it differs; engines before ICoreWebView2Controller3
  // keep their own.
  void apply(ICoreWebView2Controller* controller) const;

 private:
  HWND window_;
  std::optional<UINT> dpi_;
};

// After the machine wakes from sleep the engine may draw at a stale size or not at all: the
// web view is hidden and shown again and its bounds set anew (kept hidden while minimized).
void reapply_bounds_and_visibility(ICoreWebView2Controller* controller, HWND window);

}  // namespace brenvik::host
