/*
 * Implements what the fake's objects share: the gate that journals and refuses host calls, and the
 * child window that stands where the engine would draw. The window finds its ViewState through its
 * user data, which the constructor sets and the destructor clears. Both directions matter: the
 * view destroys the window, and a window destroyed by Windows tells the view to forget it.
 */
#include "tools/fake_webview2/objects.h"

#include "tools/fake_webview2/browser_page.h"

namespace fake_webview2 {

namespace {

constexpr wchar_t child_class_name[] = L"FakeWebView2Host";

// The engine's window paints the default background until a page draws.
LRESULT CALLBACK child_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null for the messages sent while CreateWindowExW is still running, and again once the
  // destructor has cleared it.
  auto* view = reinterpret_cast<ViewState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_ERASEBKGND:
      // Nonzero says the background is done, so WM_PAINT alone fills it and nothing flickers.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC device = BeginPaint(window, &paint);
      const COREWEBVIEW2_COLOR color = view != nullptr ? view->background : COREWEBVIEW2_COLOR{255, 255, 255, 255};
      HBRUSH brush = CreateSolidBrush(RGB(color.R, color.G, color.B));
      FillRect(device, &paint.rcPaint, brush);
      DeleteObject(brush);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // The engine's page has the keyboard exactly while its window does.
      if (view != nullptr && view->browser) {
        view->browser->set_focus(message == WM_SETFOCUS);
      }
      return 0;
    case WM_DESTROY:
      if (view != nullptr) {
        // Destroying the parent destroys this window too; the cleared handle keeps move_child and
        // the destructor off a dead window.
        view->child = nullptr;
      }
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

void Context::event(Json entry) const {
  entry["ui"] = on_ui_thread();
  write_journal(entry);
}

HRESULT Journaled::enter(Json entry) const {
  const bool ui = context_->on_ui_thread();
  const bool closed = view_ != nullptr && view_->closed;
  entry["ui"] = ui;
  // The thread is judged before the closed state, so a call that fails both reports the wrong
  // thread.
  if (!ui) {
    entry["refused"] = "wrong thread";
  } else if (closed) {
    entry["refused"] = "closed";
  }
  write_journal(entry);
  if (!ui) {
    return RPC_E_WRONG_THREAD;
  }
  return closed ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
}

HRESULT Journaled::unimplemented(const char* call) const {
  write_journal({{"call", call}, {"unimplemented", true}, {"ui", context_->on_ui_thread()}});
  return E_NOTIMPL;
}

void Journaled::query(const char* on, REFIID iid, bool supported) const {
  Json entry{{"call", "IUnknown.QueryInterface"}, {"on", on}, {"iid", iid_text(iid)}};
  if (const std::string_view name = interface_name(iid); !name.empty()) {
    entry["interface"] = name;
  }
  entry["result"] = supported ? "ok" : "nointerface";
  entry["ui"] = context_->on_ui_thread();
  write_journal(entry);
}

ViewState::ViewState(HWND parent_window) : parent(parent_window) {
  static const ATOM registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &child_procedure;
    window_class.hInstance = own_module();
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = child_class_name;
    return RegisterClassExW(&window_class);
  }();
  (void)registered;
  child = CreateWindowExW(0, child_class_name, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent,
                          nullptr, own_module(), nullptr);
  SetWindowLongPtrW(child, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

ViewState::~ViewState() {
  if (child != nullptr) {
    // Cleared first, so the WM_DESTROY sent by DestroyWindow finds no view to write to.
    SetWindowLongPtrW(child, GWLP_USERDATA, 0);
    DestroyWindow(child);
  }
}

void ViewState::move_child() const {
  if (child != nullptr) {
    // MoveWindow wants a size, not edges: bounds of 10, 20, 110, 220 put a window of 100 by 200 at
    // 10, 20.
    MoveWindow(child, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
  }
}

}  // namespace fake_webview2
