/*
 * Loads the DWM setter at run time and wraps it and the window's handle in the two callbacks that
 * apply_dwm_attributes drives.
 */
#include "app/window_effects.h"

#include <windows.h>

#include "app/host/webview_window.h"

namespace brenvik {

void apply_windows_effects(host::WebViewWindow& window) {
  // Taken at run time, so a system without the DWM library or function skips the effects.
  using SetWindowAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  // Only System32 is searched, so a dwmapi.dll beside the program is not picked up.
  const HMODULE dwm = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  const auto set = dwm == nullptr ? nullptr
                                  : reinterpret_cast<SetWindowAttribute>(reinterpret_cast<void*>(
                                        GetProcAddress(dwm, "DwmSetWindowAttribute")));
  apply_dwm_attributes(
      [&]() -> std::optional<std::uint64_t> {
        const std::uint64_t handle = window.native_handle();
        // A zero handle becomes nothing, which ends the sequence before any attribute is set; a
        // missing function does the same through the empty SetAttribute.
        if (handle == 0) {
          return std::nullopt;
        }
        return handle;
      },
      set == nullptr ? SetAttribute{}
                     : SetAttribute([set](std::uint64_t handle, unsigned attribute, const int* value, unsigned size) {
                         return static_cast<long>(
                             set(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle)), attribute, value, size));
                       }));
}

}  // namespace brenvik
