// The frame of the dashboard window: no system caption or border (the page draws the whole
// window), yet snapping, the system menu, resizing from the edges and DPI changes behave as
// they do for any window.

#include "app/host/window_frame_win.h"

#include "app/host/window_geometry.h"
#include "base/system_error.h"
#include "base/text.h"

namespace brenvik::host {

namespace {

constexpr wchar_t window_class_name[] = L"BrenvikConnectorWindow";
constexpr wchar_t resize_border_class_name[] = L"BrenvikResizeBorder";
constexpr COLORREF background_colour = RGB(0x06, 0x08, 0x07);

Rect to_rect(const RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

std::optional<MONITORINFO> monitor_info(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) {
    return std::nullopt;
  }
  return info;
}

UINT window_dpi(HWND hwnd) {
  const UINT dpi = GetDpiForWindow(hwnd);
  return dpi == 0 ? default_dpi : dpi;
}

LRESULT hit_code(ResizeZone zone) {
  switch (zone) {
    case ResizeZone::left:
      return HTLEFT;
    case ResizeZone::right:
      return HTRIGHT;
    case ResizeZone::top:
      return HTTOP;
    case ResizeZone::bottom:
      return HTBOTTOM;
    case ResizeZone::top_left:
      return HTTOPLEFT;
    case ResizeZone::top_right:
      return HTTOPRIGHT;
    case ResizeZone::bottom_left:
      return HTBOTTOMLEFT;
    case ResizeZone::bottom_right:
      return HTBOTTOMRIGHT;
    case ResizeZone::none:
      break;
  }
  return HTNOWHERE;
}

// The resize code of the main window's edge under a screen point, or HTNOWHERE: a
// maximized or minimized window has no edges to pull.
LRESULT resize_hit(HWND window, LPARAM screen_point) {
  if (IsZoomed(window) || IsIconic(window)) {
    return HTNOWHERE;
  }
  RECT bounds{};
  GetWindowRect(window, &bounds);
  const int x = static_cast<short>(LOWORD(screen_point)) - bounds.left;
  const int y = static_cast<short>(HIWORD(screen_point)) - bounds.top;
  return hit_code(resize_zone({bounds.right - bounds.left, bounds.bottom - bounds.top}, x, y,
                              resize_border(window_dpi(window))));
}

// The web view's window covers the client area and takes the mouse, so a thin child above
// it, cut to a band along the edges, answers for the edges and hands presses to the window.
LRESULT CALLBACK resize_border_procedure(HWND border, UINT message, WPARAM wparam, LPARAM lparam) {
  const HWND window = GetParent(border);
  switch (message) {
    case WM_NCHITTEST: {
      const LRESULT code = resize_hit(window, lparam);
      return code == HTNOWHERE ? HTTRANSPARENT : code;
    }
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
      return SendMessageW(window, message, wparam, lparam);
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(border, &paint);
      EndPaint(border, &paint);
      return 0;
    }
    default:
      return DefWindowProcW(border, message, wparam, lparam);
  }
}

}  // namespace

std::unique_ptr<WindowFrame> WindowFrame::create(const std::string& title, FrameOwner& owner, std::string& error) {
  std::unique_ptr<WindowFrame> frame(new WindowFrame(owner));
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  frame->background_ = CreateSolidBrush(background_colour);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  // No CS_HREDRAW | CS_VREDRAW: the engine's window covers the client area, and repainting
  // the whole background at every step of a resize only makes it flicker.
  window_class.lpfnWndProc = &WindowFrame::window_procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // The page's own background from the very first frame, before the engine draws.
  window_class.hbrBackground = frame->background_;
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  window_class.lpszClassName = window_class_name;
  RegisterClassExW(&window_class);
  WNDCLASSEXW band_class{};
  band_class.cbSize = sizeof band_class;
  band_class.lpfnWndProc = &resize_border_procedure;
  band_class.hInstance = instance;
  band_class.lpszClassName = resize_border_class_name;
  RegisterClassExW(&band_class);

  // Centred on the monitor under the pointer; the size follows that monitor's DPI below.
  POINT pointer{};
  GetCursorPos(&pointer);
  const std::optional<MONITORINFO> monitor = monitor_info(MonitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY));
  const Rect area = to_rect(monitor ? monitor->rcWork : RECT{});
  Rect placed = initial_placement(area, default_dpi);

  const std::wstring wide_title = widen(title);
  // A normal overlapped window keeps snapping, the system menu and the animations; its frame
  // is taken away in WM_NCCALCSIZE, so the page draws the whole window. Children are left
  // out of the window's own painting, which would otherwise flash over the page.
  const HWND created =
      CreateWindowExW(0, window_class_name, wide_title.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, placed.left,
                      placed.top, placed.width(), placed.height(), nullptr, nullptr, instance, frame.get());
  if (created == nullptr) {
    error = system_error_text(GetLastError());
    return nullptr;
  }
  // Have the frame worked out again now that the window procedure knows its frame.
  SetWindowPos(frame->hwnd_, nullptr, 0, 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Nearly transparent, yet it still takes the mouse.
  frame->resize_band_ = CreateWindowExW(WS_EX_LAYERED | WS_EX_NOACTIVATE, resize_border_class_name, nullptr,
                                        WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0, frame->hwnd_, nullptr, instance,
                                        nullptr);
  if (frame->resize_band_ != nullptr) {
    SetLayeredWindowAttributes(frame->resize_band_, 0, 1, LWA_ALPHA);
  }
  if (const UINT dpi = window_dpi(frame->hwnd_); dpi != default_dpi) {
    placed = initial_placement(area, dpi);
    SetWindowPos(frame->hwnd_, nullptr, placed.left, placed.top, placed.width(), placed.height(),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  frame->place_resize_band();
  return frame;
}

WindowFrame::~WindowFrame() {
  if (hwnd_ != nullptr && IsWindow(hwnd_)) {
    DestroyWindow(hwnd_);
  }
  if (background_ != nullptr) {
    DeleteObject(background_);
  }
}

HWND WindowFrame::find_running() { return FindWindowW(window_class_name, nullptr); }

void WindowFrame::start_move() {
  // Posted, not sent: the move loop must not run inside the engine's event handler.
  POINT pointer{};
  GetCursorPos(&pointer);
  ReleaseCapture();
  PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(pointer.x, pointer.y));
}

void WindowFrame::double_click_title() {
  // The system's own answer to a double-click on a caption: maximize, or restore when
  // maximized, decided when the message is handled. Posted for the same reason as a move.
  POINT pointer{};
  GetCursorPos(&pointer);
  PostMessageW(hwnd_, WM_NCLBUTTONDBLCLK, HTCAPTION, MAKELPARAM(pointer.x, pointer.y));
}

LRESULT CALLBACK WindowFrame::window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    auto* frame = static_cast<WindowFrame*>(create->lpCreateParams);
    frame->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(frame));
  }
  auto* frame = reinterpret_cast<WindowFrame*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (frame == nullptr) {
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return frame->handle(message, wparam, lparam);
}

LRESULT WindowFrame::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCALCSIZE:
      return on_nc_calc_size(wparam, lparam);
    case WM_NCHITTEST: {
      const LRESULT code = resize_hit(hwnd_, lparam);
      return code == HTNOWHERE ? HTCLIENT : code;
    }
    case WM_GETMINMAXINFO:
      on_get_min_max_info(*reinterpret_cast<MINMAXINFO*>(lparam));
      return 0;
    case WM_SIZE:
      on_size(wparam);
      return 0;
    case WM_MOVE:
      owner_.on_frame_moved();
      return 0;
    case WM_DPICHANGED:
      owner_.on_frame_dpi_changed(LOWORD(wparam));
      on_dpi_changed(*reinterpret_cast<const RECT*>(lparam));
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE) {
        owner_.on_frame_activated();
      }
      return 0;
    case WM_DESTROY:
      owner_.on_frame_destroyed();
      return 0;
    default:
      if (const std::optional<LRESULT> handled = owner_.on_frame_message(message, wparam, lparam)) {
        return *handled;
      }
      return DefWindowProcW(hwnd_, message, wparam, lparam);
  }
}

LRESULT WindowFrame::on_nc_calc_size(WPARAM calculate, LPARAM lparam) {
  // No system frame or caption: the client area is the whole window.
  if (!calculate) {
    return 0;  // the rectangle given is the window's, and stays the client's
  }
  // Should the system still place a maximized window past its monitor's work area, the page
  // stays inside it.
  if (IsZoomed(hwnd_)) {
    auto& proposed = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam)->rgrc[0];
    if (const auto monitor = monitor_info(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST))) {
      RECT inside{};
      if (IntersectRect(&inside, &proposed, &monitor->rcWork)) {
        proposed = inside;
      }
    }
  }
  return 0;
}

void WindowFrame::on_get_min_max_info(MINMAXINFO& info) const {
  const auto monitor = monitor_info(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST));
  const Rect work_area = to_rect(monitor ? monitor->rcWork : RECT{});
  const Size minimum = minimum_track_size(window_dpi(hwnd_), {work_area.width(), work_area.height()});
  info.ptMinTrackSize = {minimum.width, minimum.height};
  // Maximized onto the work area of the monitor the window is on now, taskbar left visible.
  if (monitor) {
    const Placement maximized = maximized_placement(to_rect(monitor->rcMonitor), work_area);
    info.ptMaxPosition = {maximized.x, maximized.y};
    info.ptMaxSize = {maximized.size.width, maximized.size.height};
  }
}

bool WindowFrame::toggle_maximized() {
  const bool maximize = !IsZoomed(hwnd_);
  ShowWindow(hwnd_, maximize ? SW_MAXIMIZE : SW_RESTORE);
  return maximize;
}

void WindowFrame::place_resize_band() {
  if (resize_band_ == nullptr) {
    return;
  }
  // The band is there only while the window has edges to pull.
  if (IsZoomed(hwnd_) || IsIconic(hwnd_)) {
    ShowWindow(resize_band_, SW_HIDE);
    SetWindowRgn(resize_band_, nullptr, FALSE);
    return;
  }
  RECT client{};
  GetClientRect(hwnd_, &client);
  const int border = resize_border(window_dpi(hwnd_));
  HRGN band = CreateRectRgn(0, 0, client.right, client.bottom);
  HRGN inside = CreateRectRgn(border, border, client.right - border, client.bottom - border);
  CombineRgn(band, band, inside, RGN_DIFF);
  DeleteObject(inside);
  SetWindowPos(resize_band_, HWND_TOP, 0, 0, client.right, client.bottom, SWP_NOACTIVATE);
  SetWindowRgn(resize_band_, band, TRUE);  // the window owns the region from here on
  ShowWindow(resize_band_, SW_SHOWNOACTIVATE);
}

void WindowFrame::on_size(WPARAM kind) {
  place_resize_band();
  owner_.on_frame_resized(kind == SIZE_MINIMIZED);
}

void WindowFrame::on_dpi_changed(const RECT& suggested) {
  SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace brenvik::host
