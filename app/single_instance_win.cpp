// The session's single-instance claim on Windows: a named mutex that the first manager's
// starting thread owns until the manager ends, so a later start can wait on it. The system
// hands the mutex to a waiter when the owner lets go, and also when the owner ends without
// letting go (abandoned), so a manager that crashed never blocks the next one.

#include "app/single_instance.h"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include "app/host/window_geometry.h"
#include "base/text.h"
#include "bridge/constants.h"

namespace brenvik {

namespace {

constexpr wchar_t note_class_name[] = L"BrenvikConnectorWaitNote";
constexpr host::Size note_size{460, 130};
constexpr int note_padding = 20;
constexpr int note_font_points = 10;

// Holds the mutex handle, whether this thread owns the mutex, and the note's window and font. A
// mutex belongs to a thread and a window's messages go to the thread that created it, so claiming,
// waiting, showing the note and destruction must all happen on one thread.
class SessionInstanceSystem final : public InstanceSystem {
 public:
  SessionInstanceSystem(std::function<bool()> bring_forward, const std::string& mutex_name)
      : bring_forward_(std::move(bring_forward)), mutex_name_(widen(mutex_name)) {}
  ~SessionInstanceSystem() override {
    close_waiting_note();
    if (mutex_ != nullptr) {
      // After a wait that never succeeded the handle is open but the mutex belongs to another
      // manager; releasing is for the owner alone, closing is due either way.
      if (owned_) {
        ReleaseMutex(mutex_);
      }
      CloseHandle(mutex_);
    }
  }
  SessionInstanceSystem(const SessionInstanceSystem&) = delete;
  SessionInstanceSystem& operator=(const SessionInstanceSystem&) = delete;

  InstanceClaim claim() override {
    mutex_ = CreateMutexW(nullptr, TRUE, mutex_name_.c_str());
    // Read at once, before another call can overwrite it: the error also tells a new mutex from an
    // existing one when the handle is valid.
    const DWORD error = GetLastError();
    if (mutex_ == nullptr) {
      // A mutex made by an elevated process carries a security descriptor that shuts out a
      // process of lower integrity.
      return error == ERROR_ACCESS_DENIED ? InstanceClaim::taken_by_elevated : InstanceClaim::unavailable;
    }
    if (error == ERROR_ALREADY_EXISTS) {
      return InstanceClaim::taken;  // the handle is ours, the ownership is not
    }
    owned_ = true;
    return InstanceClaim::first;
  }

  InstanceWait wait_for_release(std::chrono::milliseconds limit) override {
    // A fixed end time keeps messages from extending the wait: if one arrives 30 ms into a 100 ms
    // limit, the next round waits about 70 ms.
    const auto until = now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now()).count();
      // Once the end has passed, the remainder may be negative; as a DWORD, -1 would be INFINITE,
      // so it is raised to 0.
      const DWORD timeout = static_cast<DWORD>(std::max<long long>(left, 0));
      const DWORD result = MsgWaitForMultipleObjects(1, &mutex_, FALSE, timeout, QS_ALLINPUT);
      // An abandoned mutex is owned by the waiter just as a released one is, so both set `owned_`
      // and are released in the destructor.
      if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED_0) {
        owned_ = true;
        return InstanceWait::acquired;
      }
      // With one handle, index 1 means that input arrived. The queue is emptied before waiting
      // again, because this call does not wake for messages that were already seen and left there.
      if (result == WAIT_OBJECT_0 + 1) {
        pump_messages();
        if (cancelled_) {
          return InstanceWait::cancelled;
        }
        continue;
      }
      // A failed wait returns immediately; sleeping out the remaining time keeps the caller's
      // polling loop from spinning.
      if (result == WAIT_FAILED) {
        Sleep(timeout);
      }
      return InstanceWait::timed_out;
    }
  }

  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }

  bool bring_running_window_forward() override { return bring_forward_(); }

  void show_waiting_note() override {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW note_class{};
    note_class.cbSize = sizeof note_class;
    note_class.lpfnWndProc = &SessionInstanceSystem::note_procedure;
    note_class.hInstance = instance;
    note_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    note_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    note_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    note_class.lpszClassName = note_class_name;
    // The result is not needed: if the class is already registered, creating the window still
    // works, and any other failure shows up as a null window below.
    RegisterClassExW(&note_class);
    const std::wstring title = widen(APP_NAME);
    // A small window of its own, not a message box: it goes away by itself once the manager
    // can start, and closing it gives up this start.
    note_ = CreateWindowExW(0, note_class_name, title.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0,
                            note_size.width, note_size.height, nullptr, nullptr, instance, this);
    if (note_ == nullptr) {
      return;
    }
    // The window is created hidden with a provisional place and size, because its DPI can be asked
    // for only once it exists. A DPI of 0 would scale everything to nothing, hence the fallback.
    const UINT window_dpi = GetDpiForWindow(note_);
    const UINT dpi = window_dpi == 0 ? host::default_dpi : window_dpi;
    POINT pointer{};
    GetCursorPos(&pointer);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY), &monitor);
    // At 144 DPI the note measures 690 x 195; in a 1920 x 1040 work area at the origin it lands at
    // left 615, top 422.
    const host::Rect placed =
        host::centered_in({monitor.rcWork.left, monitor.rcWork.top, monitor.rcWork.right, monitor.rcWork.bottom},
                          host::scale_for_dpi(note_size, dpi));
    SetWindowPos(note_, nullptr, placed.left, placed.top, placed.width(), placed.height(), SWP_NOZORDER);
    // A negative height asks for the character height without internal leading. Points become
    // pixels at 72 per inch: 10 points at 144 DPI give 20.
    font_ = CreateFontW(-MulDiv(note_font_points, static_cast<int>(dpi), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                        DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
    // Measured after the window got its final size, so the label fills the real client area less
    // the padding on each side.
    RECT client{};
    GetClientRect(note_, &client);
    const int padding = host::scale_for_dpi(note_padding, dpi);
    const std::wstring text = widen(waiting_note_text);
    const HWND label = CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT, padding, padding,
                                       client.right - 2 * padding, client.bottom - 2 * padding, note_, nullptr,
                                       instance, nullptr);
    if (label != nullptr && font_ != nullptr) {
      // The label uses the font without owning it, so `font_` must live until the window is
      // destroyed.
      SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    }
    ShowWindow(note_, SW_SHOWNORMAL);
    UpdateWindow(note_);
    // Started by the user just now, this process may take the foreground.
    SetForegroundWindow(note_);
  }

  // May be called repeatedly, from the note's own WM_CLOSE, the waiting loop and the destructor,
  // since both handles are cleared. The window goes first because its label still uses the font.
  void close_waiting_note() override {
    if (note_ != nullptr) {
      DestroyWindow(note_);
      note_ = nullptr;
    }
    if (font_ != nullptr) {
      DeleteObject(font_);
      font_ = nullptr;
    }
  }

  void tell_running_as_administrator() override {
    const std::wstring text = widen(running_as_administrator_text);
    const std::wstring title = widen(APP_NAME);
    MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
  }

 private:
  static LRESULT CALLBACK note_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The object passed to CreateWindowExW is stored here for later messages. Messages that come
    // before this one find a null pointer and get default handling.
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<SessionInstanceSystem*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Default handling would destroy the window but leave `note_` and `font_` set. Here both are
    // cleaned up, and `cancelled_` is noticed by wait_for_release as soon as the queue is drained.
    if (message == WM_CLOSE && self != nullptr) {
      self->cancelled_ = true;
      self->close_waiting_note();
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  void pump_messages() {
    MSG message{};
    // The null window filter takes messages for every window of this thread, the label included.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  std::function<bool()> bring_forward_;
  std::wstring mutex_name_;
  // Kept open also when another manager holds the mutex, since wait_for_release waits on this same
  // handle.
  HANDLE mutex_ = nullptr;
  // Set when the claim came first or a wait acquired the mutex, and not cleared again before
  // destruction.
  bool owned_ = false;
  bool cancelled_ = false;
  HWND note_ = nullptr;
  HFONT font_ = nullptr;
};

}  // namespace

std::unique_ptr<InstanceSystem> session_instance_system(std::function<bool()> bring_running_window_forward,
                                                        const std::string& mutex_name) {
  return std::make_unique<SessionInstanceSystem>(std::move(bring_running_window_forward), mutex_name);
}

}  // namespace brenvik
