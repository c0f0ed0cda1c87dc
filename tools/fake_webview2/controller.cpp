/*
 * Answers the host's calls on ICoreWebView2Controller up to ICoreWebView2Controller4. A typical
 * call first hands a JSON record of itself to enter, which may refuse it, then checks its
 * arguments, and only then touches state, so a refused or invalid call changes nothing. Bounds,
 * zoom, visibility and scale sit in the ViewState shared with the WebView. Setters pass them on
 * from there, to the child window if there is one and to the browser through follow_in_browser.
 * Close destroys the child and drops the handlers.
 */
#include "tools/fake_webview2/objects.h"

namespace fake_webview2 {

namespace {

// Records the four edges in RECT order, not a width and height: an 800 by 600 view at (10, 20)
// becomes [10, 20, 810, 620].
Json rect_json(const RECT& rect) { return Json::array({rect.left, rect.top, rect.right, rect.bottom}); }

}  // namespace

// The context parameter is moved into the base first and is empty by the time web_view_ is built,
// so the WebView has to be given the members context_ and view_.
Controller::Controller(std::shared_ptr<Context> context, HWND parent)
    : Journaled(std::move(context), std::make_shared<ViewState>(parent)),
      web_view_(make_object<WebView>(context_, view_)) {
  // A plain pointer that owns nothing. The ViewState is shared and can outlive this controller, so
  // the destructor has to clear it.
  view_->controller = this;
  // The monitor's DPI scale of the parent (ICoreWebView2Controller3::RasterizationScale).
  if (const UINT dpi = GetDpiForWindow(parent); dpi != 0) {
    // 96 DPI counts as a scale of 1, so 144 DPI gives 1.5. GetDpiForWindow answers 0 for an
    // invalid window, and then the ViewState keeps its initial scale.
    view_->rasterization_scale = dpi / 96.0;
  }
}

Controller::~Controller() { view_->controller = nullptr; }

HRESULT Controller::QueryInterface(REFIID iid, void** out) {
  // The numbered interfaces derive from one another, so the single ICoreWebView2Controller4
  // pointer offered below serves all five ids.
  const bool supported = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2Controller) ||
                         IsEqualIID(iid, IID_ICoreWebView2Controller2) || IsEqualIID(iid, IID_ICoreWebView2Controller3) ||
                         IsEqualIID(iid, IID_ICoreWebView2Controller4);
  query("Controller", iid, supported);
  return offer(static_cast<ICoreWebView2Controller4*>(this), supported, out);
}

HRESULT Controller::get_IsVisible(BOOL* visible) {
  // enter comes before the null check, here and in the other getters, so even a call that ends in
  // E_POINTER has been handed to it.
  if (const HRESULT refused = enter({{"call", "ICoreWebView2Controller.get_IsVisible"}}); FAILED(refused)) {
    return refused;
  }
  if (visible == nullptr) {
    return E_POINTER;
  }
  *visible = view_->visible ? TRUE : FALSE;
  return S_OK;
}

HRESULT Controller::put_IsVisible(BOOL visible) {
  // Any nonzero BOOL means true. Comparing with FALSE makes 1 and -1 the same, both in the record
  // and in the stored flag.
  if (const HRESULT refused = enter({{"call", "ICoreWebView2Controller.put_IsVisible"}, {"value", visible != FALSE}});
      FAILED(refused)) {
    return refused;
  }
  view_->visible = visible != FALSE;
  if (view_->child != nullptr) {
    // SW_SHOWNA shows the window without activating it, so making the view visible does not take
    // activation from the window that has it.
    ShowWindow(view_->child, view_->visible ? SW_SHOWNA : SW_HIDE);
  }
  // follow_in_browser takes no arguments, so the new value must already be in view_ when it is
  // called. The other setters that call it keep the same order.
  view_->follow_in_browser();
  return S_OK;
}

HRESULT Controller::get_Bounds(RECT* bounds) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2Controller.get_Bounds"}}); FAILED(refused)) {
    return refused;
  }
  if (bounds == nullptr) {
    return E_POINTER;
  }
  *bounds = view_->bounds;
  return S_OK;
}

HRESULT Controller::put_Bounds(RECT bounds) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2Controller.put_Bounds"}, {"rect", rect_json(bounds)}});
      FAILED(refused)) {
    return refused;
  }
  // Stored unchecked: an empty or inverted rectangle is kept as given, and get_Bounds returns it.
  view_->bounds = bounds;
  view_->move_child();
  view_->follow_in_browser();
  return S_OK;
}

HRESULT Controller::get_ZoomFactor(double* zoom) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2Controller.get_ZoomFactor"}}); FAILED(refused)) {
    return refused;
  }
  if (zoom == nullptr) {
    return E_POINTER;
  }
  *zoom = view_->zoom;
  return S_OK;
}

HRESULT Controller::put_ZoomFactor(double zoom) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2Controller.put_ZoomFactor"}, {"value", zoom}});
      FAILED(refused)) {
    return refused;
  }
  view_->zoom = zoom;
  view_->follow_in_browser();
  return S_OK;
}

HRESULT Controller::add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* handler,
                                          EventRegistrationToken* token) {
  // This handler list lives in the shared ViewState, where code that holds no controller can reach
  // it. The one for accelerator keys does too.
  return add_event("ICoreWebView2Controller.add_ZoomFactorChanged", view_->zoom_factor_changed, handler, token);
}

HRESULT Controller::remove_ZoomFactorChanged(EventRegistrationToken token) {
  return remove_event("ICoreWebView2Controller.remove_ZoomFactorChanged", view_->zoom_factor_changed, token);
}

HRESULT Controller::SetBoundsAndZoomFactor(RECT bounds, double zoom) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2Controller.SetBoundsAndZoomFactor"},
                                     {"rect", rect_json(bounds)},
                                     {"zoom", zoom}});
      FAILED(refused)) {
    return refused;
  }
  // Both values are stored before either follow-up call, so the browser is brought up to date once
  // with the new pair, not first with new bounds and the old zoom.
  view_->bounds = bounds;
  view_->zoom = zoom;
  view_->move_child();
  view_->follow_in_browser();
  return S_OK;
}

HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  if (const HRESULT refused =
          enter({{"call", "ICoreWebView2Controller.MoveFocus"}, {"reason", static_cast<int>(reason)}});
      FAILED(refused)) {
    return refused;
  }
  // The reason goes no further than the record for enter: each one moves the focus to the child
  // window as a whole. Without a child the call still succeeds.
  if (view_->child != nullptr) {
    SetFocus(view_->child);
  }
  return S_OK;
}

HRESULT Controller::add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* handler,
                                           EventRegistrationToken* token) {
  // quiet_events_ is one list shared by MoveFocusRequested, GotFocus, LostFocus and
  // RasterizationScaleChanged. Handlers can be added and removed, but no method here raises these
  // events.
  return add_event("ICoreWebView2Controller.add_MoveFocusRequested", quiet_events_, handler, token);
}

HRESULT Controller::remove_MoveFocusRequested(EventRegistrationToken token) {
  return remove_event("ICoreWebView2Controller.remove_MoveFocusRequested", quiet_events_, token);
}

HRESULT Controller::add_GotFocus(ICoreWebView2FocusChangedEventHandler* handler, EventRegistrationToken* token) {
  return add_event("ICoreWebView2Controller.add_GotFocus", quiet_events_, handler, token);
}

HRESULT Controller::remove_GotFocus(EventRegistrationToken token) {
  return remove_event("ICoreWebView2Controller.remove_GotFocus", quiet_events_, token);
}

HRESULT Controller::add_LostFocus(ICoreWebView2FocusChangedEventHandler* handler, EventRegistrationToken* token) {
  return add_event("ICoreWebView2Controller.add_LostFocus", quiet_events_, handler, token);
}

HRESULT Controller::remove_LostFocus(EventRegistrationToken token) {
  return remove_event("ICoreWebView2Controller.remove_LostFocus", quiet_events_, token);
}

HRESULT Controller::add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                              EventRegistrationToken* token) {
  return add_event("ICoreWebView2Controller.add_AcceleratorKeyPressed", view_->accelerator_key_pressed, handler,
                   token);
}

HRESULT Controller::remove_AcceleratorKeyPressed(EventRegistrationToken token) {
  return remove_event("ICoreWebView2Controller.remove_AcceleratorKeyPressed", view_->accelerator_key_pressed,
                      token);
}

HRESULT Controller::get_ParentWindow(HWND* parent) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2Controller.get_ParentWindow"}}); FAILED(refused)) {
    return refused;
  }
  if (parent == nullptr) {
    return E_POINTER;
  }
  *parent = view_->parent;
  return S_OK;
}

HRESULT Controller::put_ParentWindow(HWND parent) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2Controller.put_ParentWindow"}}); FAILED(refused)) {
    return refused;
  }
  // Checked before anything is stored, so a null or dead handle leaves the old parent in place.
  if (!IsWindow(parent)) {
    return E_INVALIDARG;
  }
  view_->parent = parent;
  // The child has to move along, or it would stay inside the old parent and be destroyed with it.
  if (view_->child != nullptr) {
    SetParent(view_->child, parent);
  }
  return S_OK;
}

HRESULT Controller::NotifyParentWindowPositionChanged() {
  return enter({{"call", "ICoreWebView2Controller.NotifyParentWindowPositionChanged"}});
}

HRESULT Controller::Close() {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2Controller.Close"}}); FAILED(refused)) {
    return refused;
  }
  // The engine lets every handler go on Close, which breaks the cycles hosts build with them.
  view_->closed = true;
  // DestroyWindow sends its messages before it returns. With closed set first, code run by the
  // child's window procedure already finds it true.
  if (view_->child != nullptr) {
    DestroyWindow(view_->child);
  }
  quiet_events_.clear();
  view_->accelerator_key_pressed.clear();
  view_->zoom_factor_changed.clear();
  web_view_->close();
  return S_OK;
}

HRESULT Controller::get_CoreWebView2(ICoreWebView2** web_view) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2Controller.get_CoreWebView2"}}); FAILED(refused)) {
    return refused;
  }
  if (web_view == nullptr) {
    return E_POINTER;
  }
  // Hands out the one WebView made in the constructor; Close does not reset web_view_.
  return give<ICoreWebView2>(web_view_.Get(), web_view);
}

HRESULT Controller::get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2Controller2.get_DefaultBackgroundColor"}}); FAILED(refused)) {
    return refused;
  }
  if (color == nullptr) {
    return E_POINTER;
  }
  *color = view_->background;
  return S_OK;
}

HRESULT Controller::put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) {
  // Alpha comes first, so opaque red is recorded as [255, 255, 0, 0].
  if (const HRESULT refused = enter({{"call", "ICoreWebView2Controller2.put_DefaultBackgroundColor"},
                                     {"argb", Json::array({color.A, color.R, color.G, color.B})}});
      FAILED(refused)) {
    return refused;
  }
  view_->background = color;
  if (view_->child != nullptr) {
    // Storing the colour repaints nothing by itself. This marks the whole client area for
    // repainting, background included.
    InvalidateRect(view_->child, nullptr, TRUE);
  }
  return S_OK;
}

HRESULT Controller::get_RasterizationScale(double* scale) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2Controller3.get_RasterizationScale"}}); FAILED(refused)) {
    return refused;
  }
  if (scale == nullptr) {
    return E_POINTER;
  }
  *scale = view_->rasterization_scale;
  return S_OK;
}

HRESULT Controller::put_RasterizationScale(double scale) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2Controller3.put_RasterizationScale"}, {"value", scale}});
      FAILED(refused)) {
    return refused;
  }
  // Replaces the scale that the constructor derived from the parent's DPI.
  view_->rasterization_scale = scale;
  view_->follow_in_browser();
  return S_OK;
}

HRESULT Controller::get_ShouldDetectMonitorScaleChanges(BOOL* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2Controller3.get_ShouldDetectMonitorScaleChanges"}});
      FAILED(refused)) {
    return refused;
  }
  if (value == nullptr) {
    return E_POINTER;
  }
  *value = view_->detects_monitor_scale ? TRUE : FALSE;
  return S_OK;
}

HRESULT Controller::put_ShouldDetectMonitorScaleChanges(BOOL value) {
  if (const HRESULT refused =
          enter({{"call", "ICoreWebView2Controller3.put_ShouldDetectMonitorScaleChanges"}, {"value", value != FALSE}});
      FAILED(refused)) {
    return refused;
  }
  // Only recorded here: switching detection on or off leaves the present rasterization_scale as it
  // is.
  view_->detects_monitor_scale = value != FALSE;
  return S_OK;
}

HRESULT Controller::add_RasterizationScaleChanged(ICoreWebView2RasterizationScaleChangedEventHandler* handler,
                                                  EventRegistrationToken* token) {
  return add_event("ICoreWebView2Controller3.add_RasterizationScaleChanged", quiet_events_, handler, token);
}

HRESULT Controller::remove_RasterizationScaleChanged(EventRegistrationToken token) {
  return remove_event("ICoreWebView2Controller3.remove_RasterizationScaleChanged", quiet_events_, token);
}

HRESULT Controller::get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* mode) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2Controller3.get_BoundsMode"}}); FAILED(refused)) {
    return refused;
  }
  if (mode == nullptr) {
    return E_POINTER;
  }
  *mode = bounds_mode_;
  return S_OK;
}

HRESULT Controller::put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE mode) {
  if (const HRESULT refused =
          enter({{"call", "ICoreWebView2Controller3.put_BoundsMode"}, {"value", static_cast<int>(mode)}});
      FAILED(refused)) {
    return refused;
  }
  // Kept in the controller, not in view_. Neither move_child nor follow_in_browser is called, so a
  // new mode does not by itself move the view.
  bounds_mode_ = mode;
  return S_OK;
}

HRESULT Controller::get_AllowExternalDrop(BOOL* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2Controller4.get_AllowExternalDrop"}}); FAILED(refused)) {
    return refused;
  }
  if (value == nullptr) {
    return E_POINTER;
  }
  *value = external_drop_ ? TRUE : FALSE;
  return S_OK;
}

HRESULT Controller::put_AllowExternalDrop(BOOL value) {
  if (const HRESULT refused =
          enter({{"call", "ICoreWebView2Controller4.put_AllowExternalDrop"}, {"value", value != FALSE}});
      FAILED(refused)) {
    return refused;
  }
  external_drop_ = value != FALSE;
  return S_OK;
}

}  // namespace fake_webview2
