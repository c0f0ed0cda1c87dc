// Browser mode: a page target of a real Chromium behind the web view. Its navigations,
// messages and window requests become the web view's events, raised on the UI thread as the
// scripted page raises them; a test reaches the engine through the page (control requests).

#include <cmath>

#include "base/environment.h"
#include "base/text.h"
#include "tools/fake_webview2/browser_page.h"
#include "tools/fake_webview2/objects.h"

namespace fake_webview2 {

namespace {

constexpr wchar_t elsewhere_class_name[] = L"FakeWebView2Elsewhere";

// A window of another program, as far as the host can tell: taking the foreground to it
// deactivates the host's window the way switching to another application does.
HWND window_elsewhere() {
  static HWND window = nullptr;
  if (window != nullptr && IsWindow(window)) {
    return window;
  }
  static const ATOM registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = own_module();
    window_class.lpszClassName = elsewhere_class_name;
    return RegisterClassExW(&window_class);
  }();
  (void)registered;
  window = CreateWindowExW(WS_EX_TOOLWINDOW, elsewhere_class_name, L"Elsewhere", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64,
                           nullptr, nullptr, own_module(), nullptr);
  return window;
}

}  // namespace

void ViewState::follow_in_browser() const {
  if (!browser) {
    return;
  }
  // The bounds are device pixels; the page lays out in CSS pixels of the engine's
  // rasterization scale (the window's DPI scale unless the host set another) and zoom.
  const double scale = rasterization_scale * zoom;
  browser->show(static_cast<int>(std::lround((bounds.right - bounds.left) / scale)),
                static_cast<int>(std::lround((bounds.bottom - bounds.top) / scale)), scale);
  browser->set_visible(visible);
}

void WebView::start_browser_mode() {
  const auto endpoint = brenvik::environment_text(BrowserPage::endpoint_variable);
  if (!endpoint) {
    return;
  }
  auto opened = BrowserPage::open(*endpoint, context_->queue);
  if (!opened) {
    // The window stays without a page; the test that asked for one reads why here.
    context_->event({{"event", "browserError"}, {"text", opened.error()}});
    return;
  }
  view_->browser = *opened;
  // From here on the child window's focus messages keep it up to date.
  view_->browser->set_focus(view_->child != nullptr && GetFocus() == view_->child);

  // The handlers hold the web view, as the engine holds the host's handlers, until Close.
  const ComPtr<WebView> self(this);
  struct Navigation {
    UINT64 id = 0;
    bool initial = false;
  };
  const auto navigation = std::make_shared<Navigation>();
  BrowserPage::Events events;
  events.navigation_starting = [self, navigation](const std::string& uri, bool user_initiated, bool by_host,
                                                  bool as_text) {
    WebView& view = *self.Get();
    navigation->id = ++view.navigation_id_;
    navigation->initial = by_host;
    // The host's NavigateToString and Navigate count as the user's, as navigations of the API do.
    const bool by_user = by_host ? view.context_->scenario.user_initiated_for_string : user_initiated;
    const auto starting = make_object<NavigationStartingArgs>(view.context_, view.view_, brenvik::widen(uri), by_user,
                                                              navigation->id);
    for (const auto& handler : view.navigation_starting_.current()) {
      handler->Invoke(&view, starting.Get());
    }
    const bool cancelled = starting->cancelled();
    view.context_->event({{"event", "navigation"}, {"uri", uri}, {"cancelled", cancelled}, {"initial", by_host}});
    // The host's own document gets the scenario's address, whatever its navigation carried.
    if (!cancelled) {
      view.source_ = as_text ? brenvik::widen(view.context_->scenario.document_source) : brenvik::widen(uri);
      // Before any of the document's content or scripts.
      view.raise_content_loading(navigation->id, false);
    }
    return !cancelled;
  };
  events.web_resource = [self](const std::string& uri) {
    return self.Get()->request_resource(brenvik::widen(uri)).answer;
  };
  events.navigation_completed = [self, navigation](bool success) {
    WebView& view = *self.Get();
    const auto completed = make_object<NavigationCompletedArgs>(view.context_, view.view_, success, navigation->id);
    for (const auto& handler : view.navigation_completed_.current()) {
      handler->Invoke(&view, completed.Get());
    }
    if (navigation->initial && !view.steps_started_) {
      view.steps_started_ = true;
      view.schedule_step(0);
    }
  };
  events.message = [self](const std::string& json) {
    WebView& view = *self.Get();
    Json step = Json::object();
    step["message"] = Json::parse(json, nullptr, false);
    step["source"] = brenvik::narrow(view.source_);
    view.deliver_message(step);
  };
  events.new_window = [self](const std::string& uri) {
    WebView& view = *self.Get();
    const auto args = make_object<NewWindowRequestedArgs>(view.context_, view.view_, brenvik::widen(uri));
    for (const auto& handler : view.new_window_requested_.current()) {
      handler->Invoke(&view, args.Get());
    }
    view.context_->event({{"event", "newWindow"},
                          {"uri", uri},
                          {"handled", args->handled()},
                          {"newWindowSet", args->new_window_set()}});
    return args->handled();
  };
  events.control = [self](const Json& request) {
    WebView& view = *self.Get();
    const HWND window = view.view_->parent;
    view.context_->event({{"event", "control"}, {"request", request}});
    if (request.contains("snapshot")) {
      view.context_->event(
          view.snapshot(request["snapshot"].is_string() ? request["snapshot"].get<std::string>() : request["snapshot"].dump()));
    } else if (request.contains("minimizeWindow")) {
      // What a click on the taskbar button of the active window sends.
      PostMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (request.contains("restoreWindow")) {
      // What a click on the taskbar button of a minimized window sends.
      PostMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    } else if (request.contains("activateElsewhere")) {
      SetForegroundWindow(window_elsewhere());
    } else if (request.contains("activateWindow")) {
      SetForegroundWindow(window);
    } else if (request.contains("releaseMouse")) {
      view.release_mouse();
    } else if (request.contains("hang") && request["hang"].is_number()) {
      // The page itself keeps running; only the reports of a renderer that does not answer come.
      view.hang(view.context_->scenario.steps.size(), request);
    } else {
      view.context_->event({{"event", "scenarioError"}, {"text", "a control request is not understood: " + request.dump()}});
    }
  };
  view_->browser->set_events(std::move(events));
}

}  // namespace fake_webview2
