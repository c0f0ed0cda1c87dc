// The manager's own process and the engine's scale and visibility, as Windows expects them of
// a desktop program; the rules are in native_details.cpp.

#include "app/host/native_details_win.h"

#include <shobjidl.h>

#include <string>

#include "app/host/com_win.h"
#include "app/host/native_details.h"
#include "base/text.h"

namespace brenvik::host {

namespace {

std::optional<std::uint32_t> stored_text_scale() {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Accessibility", L"TextScaleFactor", RRF_RT_REG_DWORD,
                   nullptr, &value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

void prepare_manager_process(bool debug) {
  // The engine reads its variables from this process when the environment is made.
  for (const VariableChange& change : manager_variables(debug)) {
    const std::wstring name = widen(change.name);
    const std::wstring value = change.value ? widen(*change.value) : std::wstring();
    SetEnvironmentVariableW(name.c_str(), change.value ? value.c_str() : nullptr);
  }
  // Without an ID of our own the engine gives the window a generated one, and the taskbar
  // neither groups nor pins it as this program.
  const std::wstring id(app_user_model_id);
  (void)SetCurrentProcessExplicitAppUserModelID(id.c_str());
  // Windows restarts only what registered; a crash or a hang is not restarted by this, only
  // an update that closed the window (and a restart of the machine for one).
  const std::wstring arguments = restart_arguments(debug);
  (void)RegisterApplicationRestart(arguments.empty() ? nullptr : arguments.c_str(), RESTART_NO_CRASH | RESTART_NO_HANG);
}

void DisplayScale::apply(ICoreWebView2Controller* controller) const {
  ComPtr<ICoreWebView2Controller3> scaled;
  if (controller == nullptr ||
      FAILED(controller->QueryInterface(IID_ICoreWebView2Controller3, reinterpret_cast<void**>(scaled.GetAddressOf())))) {
    return;
  }
  (void)scaled->put_ShouldDetectMonitorScaleChanges(FALSE);
  const double wanted = rasterization_scale(dpi_.value_or(GetDpiForWindow(window_)), text_scale_percent(stored_text_scale()));
  double current = 0;
  if (FAILED(scaled->get_RasterizationScale(&current)) || current != wanted) {
    (void)scaled->put_RasterizationScale(wanted);
  }
}

void reapply_bounds_and_visibility(ICoreWebView2Controller* controller, HWND window) {
  if (controller == nullptr) {
    return;
  }
  if (IsIconic(window)) {
    (void)controller->put_IsVisible(FALSE);
    return;
  }
  // What the runtime's issue tracker reports mends a web view drawn blank: hidden, shown again,
  // then its bounds.
  (void)controller->put_IsVisible(FALSE);
  (void)controller->put_IsVisible(TRUE);
  RECT client{};
  GetClientRect(window, &client);
  (void)controller->put_Bounds(client);
  (void)controller->NotifyParentWindowPositionChanged();
}

}  // namespace brenvik::host
