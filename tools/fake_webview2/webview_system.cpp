// What Windows tells the host's window beside the engine, as the scripted page plays it: a
// new text size, a new DPI, a sleep and a wake; and the window's menu as the user sees it.

#include <chrono>
#include <cstdint>
#include <string>

#include "tools/fake_webview2/objects.h"

namespace fake_webview2 {

namespace {

Json rect_json(const RECT& rect) { return Json::array({rect.left, rect.top, rect.right, rect.bottom}); }

// The popup menu window of this process that is on screen, if any.
HWND shown_menu() {
  HWND found = nullptr;
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        wchar_t name[16] = L"";
        GetClassNameW(window, name, 16);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId() && std::wstring_view(name) == L"#32768" && IsWindowVisible(window)) {
          *reinterpret_cast<HWND*>(data) = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

}  // namespace

void WebView::change_text_scale(std::size_t index, const Json& percent) {
  if (!percent.is_number_unsigned()) {
    context_->event({{"event", "scenarioError"}, {"text", "step " + std::to_string(index) + ": textScale is a percentage"}});
    return;
  }
  // Where Windows keeps the text size of its accessibility settings, then the broadcast that
  // follows a change of the settings. Which area, if any, Windows names with it for the text
  // size is not documented: the fake names none.
  const auto value = percent.get<DWORD>();
  const LSTATUS stored = RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Accessibility", L"TextScaleFactor",
                                         REG_DWORD, &value, sizeof value);
  SendMessageW(view_->parent, WM_SETTINGCHANGE, 0, 0);
  context_->event({{"event", "textScale"},
                   {"percent", value},
                   {"stored", stored == ERROR_SUCCESS},
                   {"rasterizationScale", view_->rasterization_scale},
                   {"detectsMonitorScale", view_->detects_monitor_scale}});
}

void WebView::change_dpi(std::size_t index, const Json& dpi) {
  if (!dpi.is_number_unsigned() || dpi.get<unsigned>() == 0) {
    context_->event({{"event", "scenarioError"}, {"text", "step " + std::to_string(index) + ": dpiChanged is a DPI"}});
    return;
  }
  // As when the window moves to a monitor of another scale: WM_DPICHANGED with the new DPI
  // and the rectangle Windows suggests for it (here: the same corner, the size scaled).
  const auto next = dpi.get<unsigned>();
  const HWND window = view_->parent;
  RECT rect{};
  GetWindowRect(window, &rect);
  const UINT current = GetDpiForWindow(window) != 0 ? GetDpiForWindow(window) : 96;
  RECT suggested{rect.left, rect.top, rect.left + MulDiv(rect.right - rect.left, static_cast<int>(next), static_cast<int>(current)),
                 rect.top + MulDiv(rect.bottom - rect.top, static_cast<int>(next), static_cast<int>(current))};
  SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(next, next), reinterpret_cast<LPARAM>(&suggested));
  // The engine follows the monitor itself while it is told to, over whatever the host set
  // (ICoreWebView2Controller3::ShouldDetectMonitorScaleChanges).
  if (view_->detects_monitor_scale && view_->controller != nullptr) {
    view_->rasterization_scale = next / 96.0;
    view_->follow_in_browser();
  }
  context_->event({{"event", "dpiChanged"},
                   {"dpi", next},
                   {"rasterizationScale", view_->rasterization_scale},
                   {"detectsMonitorScale", view_->detects_monitor_scale}});
}

void WebView::sleep_and_wake(std::size_t index, const Json& how) {
  const std::string woken = how.is_string() ? how.get<std::string>() : "";
  if (woken != "automatic" && woken != "byUser") {
    context_->event({{"event", "scenarioError"},
                     {"text", "step " + std::to_string(index) + ": sleep is \"automatic\" or \"byUser\""}});
    return;
  }
  const HWND window = view_->parent;
  SendMessageW(window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  // What the runtime's issue tracker reports after a wake: the engine's window drawn blank,
  // or at a smaller size than its bounds, until the host sets both again. The reference says
  // nothing of sleep.
  if (view_->child != nullptr) {
    ShowWindow(view_->child, SW_HIDE);
    MoveWindow(view_->child, view_->bounds.left, view_->bounds.top, (view_->bounds.right - view_->bounds.left) / 2,
               (view_->bounds.bottom - view_->bounds.top) / 2, FALSE);
  }
  // Every wake is announced as automatic; one the user caused follows as a resume from suspend.
  SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  if (woken == "byUser") {
    SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0);
  }
  RECT child{};
  if (view_->child != nullptr) {
    GetWindowRect(view_->child, &child);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&child), 2);
  }
  context_->event({{"event", "woke"},
                   {"how", woken},
                   {"childVisible", view_->child != nullptr && IsWindowVisible(view_->child) != FALSE},
                   {"childRect", rect_json(child)},
                   {"bounds", rect_json(view_->bounds)},
                   {"controllerVisible", view_->visible}});
}

void WebView::window_menu(std::size_t index, const Json& what) {
  const std::string action = what.is_string() ? what.get<std::string>() : "";
  if (action == "close") {
    // As Escape in the menu: the menu's loop ends.
    EndMenu();
    context_->event({{"event", "windowMenu"}, {"action", "close"}});
  } else if (action == "look") {
    // Whether a menu is on screen, and whether it is the window's own (system) menu.
    const HWND menu = shown_menu();
    const auto shown = menu != nullptr ? reinterpret_cast<HMENU>(SendMessageW(menu, MN_GETHMENU, 0, 0)) : nullptr;
    context_->event({{"event", "windowMenu"},
                     {"action", "look"},
                     {"shown", menu != nullptr},
                     {"systemMenu", shown != nullptr && shown == GetSystemMenu(view_->parent, FALSE)}});
  } else {
    context_->event({{"event", "scenarioError"},
                     {"text", "step " + std::to_string(index) + ": windowMenu is \"look\" or \"close\""}});
  }
}

}  // namespace fake_webview2
