#include "app/host/system_keys_win.h"

#include "app/host/com_win.h"
#include "app/host/native_details.h"

namespace brenvik::host {

// Runs inside the engine's input, which waits for it: the window's answer is posted, so the
// menu's own loop (or the window's end) runs from the message loop, not in here.
bool answer_system_key(ICoreWebView2Controller* controller, ICoreWebView2AcceleratorKeyPressedEventArgs* args,
                       const KeyPress& press) {
  const std::optional<SystemKey> command = system_key_for(press);
  if (!command) {
    return false;
  }
  (void)args->put_Handled(TRUE);
  // A key held down repeats: the menu opens, and the window closes, once.
  COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
  HWND window = nullptr;
  if ((SUCCEEDED(args->get_PhysicalKeyStatus(&status)) && status.WasKeyDown) ||
      FAILED(controller->get_ParentWindow(&window)) || window == nullptr) {
    return true;
  }
  switch (*command) {
    case SystemKey::window_menu:
      // What Alt+Space does for a window: its menu from the keyboard, at the window's corner.
      PostMessageW(window, WM_SYSCOMMAND, SC_KEYMENU, VK_SPACE);
      break;
    case SystemKey::close:
      // What Alt+F4 does for a window, so it ends as the close button ends it.
      PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
  }
  return true;
}

}  // namespace brenvik::host
