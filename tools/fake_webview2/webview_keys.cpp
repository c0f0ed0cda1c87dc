// The keyboard and the mouse wheel of the scripted page: an accelerator key as the engine
// hands it to the controller's AcceleratorKeyPressed before anything else sees it, and a
// zoom by Ctrl+mouse wheel, which the engine applies itself and then reports.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/fake_webview2/objects.h"

namespace fake_webview2 {

namespace {

struct NamedKey {
  const char* name;
  UINT code;
};

constexpr NamedKey named_keys[] = {
    {"VK_OEM_PLUS", VK_OEM_PLUS}, {"VK_ADD", VK_ADD},         {"VK_OEM_MINUS", VK_OEM_MINUS},
    {"VK_SUBTRACT", VK_SUBTRACT}, {"VK_NUMPAD0", VK_NUMPAD0}, {"VK_ESCAPE", VK_ESCAPE},
    {"VK_RETURN", VK_RETURN},     {"VK_TAB", VK_TAB},         {"VK_F5", VK_F5},
    {"VK_F12", VK_F12},           {"VK_SPACE", VK_SPACE},     {"VK_F4", VK_F4},
};

// A virtual key code, a name from the table or one upper-case letter or digit ("P", "0"), as
// the reference names the keys.
std::optional<UINT> virtual_key_of(const Json& key) {
  if (key.is_number_unsigned() || key.is_number_integer()) {
    const auto code = key.get<std::int64_t>();
    return code > 0 && code < 256 ? std::optional<UINT>(static_cast<UINT>(code)) : std::nullopt;
  }
  if (!key.is_string()) {
    return std::nullopt;
  }
  const std::string name = key.get<std::string>();
  for (const NamedKey& known : named_keys) {
    if (name == known.name) {
      return known.code;
    }
  }
  if (name.size() == 1 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= '0' && name[0] <= '9'))) {
    return static_cast<UINT>(name[0]);
  }
  return std::nullopt;
}

struct KindName {
  const char* name;
  COREWEBVIEW2_KEY_EVENT_KIND kind;
};

constexpr KindName kind_names[] = {
    {"keyDown", COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN},
    {"keyUp", COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP},
    {"systemKeyDown", COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN},
    {"systemKeyUp", COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP},
};

// The modifiers as the host reads them (GetKeyState, as the reference tells it to), held on
// the UI thread's keyboard state while the event's handlers run.
class HeldModifiers {
 public:
  HeldModifiers(bool control, bool alt, bool shift) {
    have_saved_ = GetKeyboardState(saved_) != FALSE;
    BYTE state[256] = {};
    if (have_saved_) {
      std::copy(std::begin(saved_), std::end(saved_), std::begin(state));
    }
    const auto hold = [&state](std::initializer_list<int> keys, bool down) {
      for (const int key : keys) {
        state[key] = down ? 0x80 : 0x00;
      }
    };
    hold({VK_CONTROL, VK_LCONTROL}, control);
    hold({VK_MENU, VK_LMENU}, alt);
    hold({VK_SHIFT, VK_LSHIFT}, shift);
    SetKeyboardState(state);
  }
  ~HeldModifiers() {
    if (have_saved_) {
      SetKeyboardState(saved_);
    }
  }
  HeldModifiers(const HeldModifiers&) = delete;
  HeldModifiers& operator=(const HeldModifiers&) = delete;

 private:
  BYTE saved_[256] = {};
  bool have_saved_ = false;
};

class AcceleratorKeyPressedArgs final : public RefCounted<ICoreWebView2AcceleratorKeyPressedEventArgs>,
                                        private Journaled {
 public:
  AcceleratorKeyPressedArgs(std::shared_ptr<Context> context, std::shared_ptr<ViewState> view,
                            COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key, bool repeat)
      : Journaled(std::move(context), std::move(view)), kind_(kind), key_(key) {
    const bool up = kind == COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP || kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP;
    const bool system = kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN ||
                        kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP;
    status_.RepeatCount = 1;
    status_.ScanCode = MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
    status_.IsExtendedKey = FALSE;
    status_.IsMenuKeyDown = system ? TRUE : FALSE;
    // A key held down repeats its key-down with the previous state down (KeyEventLParam).
    status_.WasKeyDown = up || repeat ? TRUE : FALSE;
    status_.IsKeyReleased = up ? TRUE : FALSE;
  }
  bool handled() const { return handled_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // The later arguments (IsBrowserAcceleratorKeyEnabled) are not offered: nothing needs them.
    const bool supported =
        IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2AcceleratorKeyPressedEventArgs);
    query("AcceleratorKeyPressedEventArgs", iid, supported);
    return offer(this, supported, out);
  }
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) override {
    if (const HRESULT refused = enter({{"call", "ICoreWebView2AcceleratorKeyPressedEventArgs.get_KeyEventKind"}});
        FAILED(refused)) {
      return refused;
    }
    if (kind == nullptr) {
      return E_POINTER;
    }
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) override {
    if (const HRESULT refused = enter({{"call", "ICoreWebView2AcceleratorKeyPressedEventArgs.get_VirtualKey"}});
        FAILED(refused)) {
      return refused;
    }
    if (key == nullptr) {
      return E_POINTER;
    }
    *key = key_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* lparam) override {
    if (const HRESULT refused = enter({{"call", "ICoreWebView2AcceleratorKeyPressedEventArgs.get_KeyEventLParam"}});
        FAILED(refused)) {
      return refused;
    }
    if (lparam == nullptr) {
      return E_POINTER;
    }
    // The window message's LPARAM: repeat count, scan code, context (Alt) and transition bits.
    std::uint32_t value = status_.RepeatCount | ((status_.ScanCode & 0xFF) << 16);
    value |= status_.IsMenuKeyDown ? (1u << 29) : 0u;
    value |= status_.WasKeyDown ? (1u << 30) : 0u;
    value |= status_.IsKeyReleased ? (1u << 31) : 0u;
    *lparam = static_cast<INT>(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* status) override {
    if (const HRESULT refused =
            enter({{"call", "ICoreWebView2AcceleratorKeyPressedEventArgs.get_PhysicalKeyStatus"}});
        FAILED(refused)) {
      return refused;
    }
    if (status == nullptr) {
      return E_POINTER;
    }
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    if (const HRESULT refused = enter({{"call", "ICoreWebView2AcceleratorKeyPressedEventArgs.get_Handled"}});
        FAILED(refused)) {
      return refused;
    }
    return give_flag(handled_, handled);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    if (const HRESULT refused = enter(
            {{"call", "ICoreWebView2AcceleratorKeyPressedEventArgs.put_Handled"}, {"value", handled != FALSE}});
        FAILED(refused)) {
      return refused;
    }
    handled_ = handled != FALSE;
    return S_OK;
  }

 private:
  COREWEBVIEW2_KEY_EVENT_KIND kind_;
  UINT key_;
  COREWEBVIEW2_PHYSICAL_KEY_STATUS status_{};
  bool handled_ = false;
};

}  // namespace

void WebView::press_accelerator_key(std::size_t index, const Json& step) {
  const std::optional<UINT> key = virtual_key_of(step["acceleratorKey"]);
  const bool control = step.value("ctrl", false);
  const bool alt = step.value("alt", false);
  const bool shift = step.value("shift", false);
  const bool repeat = step.value("repeat", false);
  // With Alt held the system sends WM_SYSKEYDOWN, and the engine reports a system key.
  const std::string kind_name = step.value("kind", alt ? "systemKeyDown" : "keyDown");
  std::optional<COREWEBVIEW2_KEY_EVENT_KIND> kind;
  for (const KindName& known : kind_names) {
    if (kind_name == known.name) {
      kind = known.kind;
    }
  }
  if (!key || !kind) {
    context_->event({{"event", "scenarioError"},
                     {"text", "step " + std::to_string(index) + ": no such key or kind: " + step.dump()}});
    return;
  }
  const auto args = make_object<AcceleratorKeyPressedArgs>(context_, view_, *kind, *key, repeat);
  // A controller let go of without Close raises nothing more.
  const auto handlers = view_->controller != nullptr
                            ? view_->accelerator_key_pressed.current()
                            : std::vector<ComPtr<ICoreWebView2AcceleratorKeyPressedEventHandler>>();
  {
    const HeldModifiers held(control, alt, shift);
    for (const auto& handler : handlers) {
      handler->Invoke(view_->controller, args.Get());
    }
  }
  // An unhandled key goes on to the engine's own keys and then to the page; neither is played.
  context_->event({{"event", "acceleratorKey"},
                   {"virtualKey", *key},
                   {"kind", kind_name},
                   {"ctrl", control},
                   {"alt", alt},
                   {"shift", shift},
                   {"repeat", repeat},
                   {"subscribed", !handlers.empty()},
                   {"handled", args->handled()},
                   {"zoomFactor", view_->zoom}});
}

void WebView::zoom_by_user(const Json& factor) {
  // The reference: with IsZoomControlEnabled FALSE the user cannot zoom with Ctrl+mouse wheel.
  const bool applied = factor.is_number() && factor.get<double>() > 0 && settings_->zoom_control_enabled() &&
                       view_->controller != nullptr;
  if (applied) {
    view_->zoom = factor.get<double>();
    view_->follow_in_browser();
    for (const auto& handler : view_->zoom_factor_changed.current()) {
      handler->Invoke(view_->controller, nullptr);
    }
  }
  context_->event({{"event", "userZoom"}, {"requested", factor}, {"applied", applied}, {"zoomFactor", view_->zoom}});
}

}  // namespace fake_webview2
