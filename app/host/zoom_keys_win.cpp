#include "app/host/zoom_keys_win.h"

#include "app/host/com_win.h"
#include "app/host/system_keys_win.h"
#include "app/host/zoom_steps.h"

namespace brenvik::host {

namespace {

bool held(int key) { return (GetKeyState(key) & 0x8000) != 0; }

// Runs inside the engine's input: it answers at once and calls nothing outside the engine.
HRESULT on_accelerator_key(ICoreWebView2Controller* controller, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
  COREWEBVIEW2_KEY_EVENT_KIND kind{};
  UINT key = 0;
  if (controller == nullptr || args == nullptr || FAILED(args->get_KeyEventKind(&kind)) ||
      FAILED(args->get_VirtualKey(&key))) {
    return S_OK;
  }
  // The engine's arguments carry no modifiers; the reference points to the keyboard state. With
  // Alt held Windows sends WM_SYSKEYDOWN, which the engine reports as a system key.
  const bool down = kind == COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN || kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN;
  const KeyPress press{down, key, held(VK_CONTROL), held(VK_MENU)};
  if (answer_system_key(controller, args, press)) {
    return S_OK;
  }
  const auto command = zoom_command_for(press);
  if (!command) {
    return S_OK;  // every other key goes on to the page (or the engine) as before
  }
  (void)args->put_Handled(TRUE);
  double current = default_zoom_factor;
  if (FAILED(controller->get_ZoomFactor(&current))) {
    return S_OK;
  }
  if (const double next = next_zoom_factor(current, *command); next != current) {
    (void)controller->put_ZoomFactor(next);
  }
  return S_OK;
}

HRESULT on_zoom_changed(ICoreWebView2Controller* controller) {
  double current = default_zoom_factor;
  if (controller == nullptr || FAILED(controller->get_ZoomFactor(&current))) {
    return S_OK;
  }
  // Setting the factor raises no event of its own, so this does not come back.
  if (const double kept = zoom_within_range(current); kept != current) {
    (void)controller->put_ZoomFactor(kept);
  }
  return S_OK;
}

}  // namespace

HRESULT follow_zoom_keys(const ComPtr<ICoreWebView2Controller>& controller, EventRegistrations& registrations) {
  // A factor the host sets is the web view's own, across navigations; a user's zoom is only
  // the page's. The zoom is never kept from one start to the next.
  (void)controller->put_ZoomFactor(default_zoom_factor);
  if (const HRESULT result = registrations.add(
          controller, &ICoreWebView2Controller::add_AcceleratorKeyPressed,
          &ICoreWebView2Controller::remove_AcceleratorKeyPressed, IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
          [](ICoreWebView2Controller* sender, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
            return on_accelerator_key(sender, args);
          });
      FAILED(result)) {
    return result;
  }
  return registrations.add(controller, &ICoreWebView2Controller::add_ZoomFactorChanged,
                           &ICoreWebView2Controller::remove_ZoomFactorChanged,
                           IID_ICoreWebView2ZoomFactorChangedEventHandler,
                           [](ICoreWebView2Controller* sender, IUnknown*) { return on_zoom_changed(sender); });
}

}  // namespace brenvik::host
