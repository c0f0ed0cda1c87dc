/*
 * Plays the engine's side of ICoreWebView2 for a host. Methods that do work here pass through
 * enter first, which can refuse them, then check their arguments, and answer at once or post a
 * task to the context's queue. When view_->browser is set, a real page takes the navigations,
 * messages and document scripts; without it the queued tasks call load_address or load_string.
 * Subscriptions go into per-event lists that the code raising events reads, except for a group of
 * events that share quiet_events_. source_, posted_ and script_id_ carry state from one call to
 * the next, and close drops the handlers and closes the page.
 */
#include "tools/fake_webview2/objects.h"

#include <utility>

#include "base/text.h"
#include "tools/fake_webview2/browser_page.h"

namespace fake_webview2 {

// The parameters are moved into the base, so settings_ is built from the base's context_ and
// view_; the parameters are already empty by then.
WebView::WebView(std::shared_ptr<Context> context, std::shared_ptr<ViewState> view)
    : Journaled(std::move(context), std::move(view)), settings_(make_object<Settings>(context_, view_)) {
  // Runs last because it gives the page's event handlers references to this object, and they reach
  // into its members. It leaves view_->browser empty when no endpoint is set in the environment or
  // the page can't be opened.
  start_browser_mode();
}

// Settles a pending hang first, then lets go of the host's handlers, and closes the page last, so
// events still on their way find empty lists.
void WebView::close() {
  // A web view the host closes while its renderer hangs: the steps go on in the next one.
  if (hang_ != 0) {
    // Cleared before the restart is asked for, so another close doesn't ask for it again.
    hang_ = 0;
    resume_after_restart_at(hang_resume_);
  }
  navigation_starting_.clear();
  navigation_completed_.clear();
  content_loading_.clear();
  web_message_received_.clear();
  new_window_requested_.clear();
  process_failed_.clear();
  context_menu_requested_.clear();
  web_resource_requested_.clear();
  quiet_events_.clear();
  if (view_->browser) {
    // The pointer stays set after this. Tasks that Navigate or NavigateToString queued earlier
    // still find it, which is why they test view_->closed before they use the page.
    view_->browser->close();
  }
}

HRESULT WebView::QueryInterface(REFIID iid, void** out) {
  // The first web view interface, and the later ones only where the scenario says the runtime
  // has them: the host must cope with a runtime that has none.
  bool supported = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2);
  // One switch covers the whole range: the host gets all of ICoreWebView2_2 to ICoreWebView2_11 or
  // none of them. Each of these interfaces inherits from the one before it, so support for a later
  // one implies the earlier ones.
  if (context_->scenario.context_menus) {
    for (const IID* later : {&IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4, &IID_ICoreWebView2_5,
                             &IID_ICoreWebView2_6, &IID_ICoreWebView2_7, &IID_ICoreWebView2_8, &IID_ICoreWebView2_9,
                             &IID_ICoreWebView2_10, &IID_ICoreWebView2_11}) {
      supported = supported || IsEqualIID(iid, *later);
    }
  }
  // Told about refused interfaces too, before offer gives the answer.
  query("WebView", iid, supported);
  return offer(this, supported, out);
}

HRESULT WebView::get_Settings(ICoreWebView2Settings** settings) {
  // enter comes before the pointer check, here and in the methods below, so a call with a bad
  // argument still reaches it, and a refusal takes precedence over E_POINTER or E_INVALIDARG.
  if (const HRESULT refused = enter({{"call", "ICoreWebView2.get_Settings"}}); FAILED(refused)) {
    return refused;
  }
  if (settings == nullptr) {
    return E_POINTER;
  }
  // The host gets the one settings object of this web view, the same that zoom_by_user asks
  // whether zooming is allowed.
  return give<ICoreWebView2Settings>(settings_.Get(), settings);
}

HRESULT WebView::get_Source(LPWSTR* uri) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2.get_Source"}}); FAILED(refused)) {
    return refused;
  }
  // Navigations change source_ when they are played, not when they are requested: a host that
  // calls Navigate and then get_Source at once still reads the earlier address.
  return copy_out(source_, uri);
}

// S_OK means only that the navigation was queued. Its events come later from the queue, never from
// inside this call.
HRESULT WebView::Navigate(LPCWSTR uri) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2.Navigate"}, {"uri", text_or_null(uri)}});
      FAILED(refused)) {
    return refused;
  }
  if (uri == nullptr) {
    return E_INVALIDARG;
  }
  if (view_->browser) {
    // The task holds a reference to the web view and its own copy of the address, because the host
    // may release the one and free the other as soon as the call returns.
    context_->queue->post([self = ComPtr<WebView>(this), target = std::wstring(uri)] {
      // The host may have closed the view between the call and this task.
      if (!self->view_->closed) {
        self->view_->browser->navigate(brenvik::narrow(target));
      }
    });
    return S_OK;
  }
  // The runtime's error page may come after the host's navigation, before its document.
  if (std::exchange(error_page_pending_, false)) {
    // Posted before load_address to stay ahead of the host's document in the queue. The flag is
    // cleared as it is read, so a second Navigate doesn't bring the error page again.
    context_->queue->post([self = ComPtr<WebView>(this)] { self->error_page_navigation(); });
  }
  context_->queue->post([self = ComPtr<WebView>(this), target = std::wstring(uri)] { self->load_address(target); });
  return S_OK;
}

HRESULT WebView::NavigateToString(LPCWSTR html) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2.NavigateToString"}, {"html", text_or_null(html)}});
      FAILED(refused)) {
    return refused;
  }
  if (html == nullptr) {
    return E_INVALIDARG;
  }
  if (view_->browser) {
    context_->queue->post([self = ComPtr<WebView>(this), page = std::wstring(html)] {
      if (!self->view_->closed) {
        // A string has no address of its own, so string_navigation_uri supplies one for the page
        // to load it under. What get_Source reports is the scenario's document_source once the
        // page announces the navigation as text.
        self->view_->browser->load_document(brenvik::narrow(self->string_navigation_uri(page)), brenvik::narrow(page));
      }
    });
    return S_OK;
  }
  // The runtime's error page may come after the host's NavigateToString, before its document.
  if (std::exchange(error_page_pending_, false)) {
    context_->queue->post([self = ComPtr<WebView>(this)] { self->error_page_navigation(); });
  }
  context_->queue->post([self = ComPtr<WebView>(this), page = std::wstring(html)] { self->load_string(page); });
  return S_OK;
}

HRESULT WebView::add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                        EventRegistrationToken* token) {
  // The name is the one the call is recorded under, and the token identifies the handler within
  // this list only. The matching remove method must therefore name the same list.
  return add_event("ICoreWebView2.add_NavigationStarting", navigation_starting_, handler, token);
}

HRESULT WebView::remove_NavigationStarting(EventRegistrationToken token) {
  return remove_event("ICoreWebView2.remove_NavigationStarting", navigation_starting_, token);
}

// In browser mode these handlers run after NavigationStarting and after source_ has changed, and
// not at all when a handler cancelled the navigation.
HRESULT WebView::add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler, EventRegistrationToken* token) {
  return add_event("ICoreWebView2.add_ContentLoading", content_loading_, handler, token);
}

HRESULT WebView::remove_ContentLoading(EventRegistrationToken token) {
  return remove_event("ICoreWebView2.remove_ContentLoading", content_loading_, token);
}

// SourceChanged goes into quiet_events_, shared by handlers of unrelated types, so the list can't
// tell which event a handler wants. An event that is to be raised needs a list of its own, like
// navigation_starting_.
HRESULT WebView::add_SourceChanged(ICoreWebView2SourceChangedEventHandler* handler, EventRegistrationToken* token) {
  return add_event("ICoreWebView2.add_SourceChanged", quiet_events_, handler, token);
}

HRESULT WebView::remove_SourceChanged(EventRegistrationToken token) {
  return remove_event("ICoreWebView2.remove_SourceChanged", quiet_events_, token);
}

HRESULT WebView::add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* handler, EventRegistrationToken* token) {
  return add_event("ICoreWebView2.add_HistoryChanged", quiet_events_, handler, token);
}

HRESULT WebView::remove_HistoryChanged(EventRegistrationToken token) {
  return remove_event("ICoreWebView2.remove_HistoryChanged", quiet_events_, token);
}

// In browser mode the first completed navigation that the host began also starts the scenario's
// steps, after these handlers have run. A handler added later than that misses the completion.
HRESULT WebView::add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                         EventRegistrationToken* token) {
  return add_event("ICoreWebView2.add_NavigationCompleted", navigation_completed_, handler, token);
}

HRESULT WebView::remove_NavigationCompleted(EventRegistrationToken token) {
  return remove_event("ICoreWebView2.remove_NavigationCompleted", navigation_completed_, token);
}

// Takes the same handler type as NavigationStarting but must not share its list, or frame handlers
// would be invoked for the main document.
HRESULT WebView::add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                             EventRegistrationToken* token) {
  return add_event("ICoreWebView2.add_FrameNavigationStarting", quiet_events_, handler, token);
}

HRESULT WebView::remove_FrameNavigationStarting(EventRegistrationToken token) {
  return remove_event("ICoreWebView2.remove_FrameNavigationStarting", quiet_events_, token);
}

HRESULT WebView::add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                              EventRegistrationToken* token) {
  return add_event("ICoreWebView2.add_FrameNavigationCompleted", quiet_events_, handler, token);
}

HRESULT WebView::remove_FrameNavigationCompleted(EventRegistrationToken token) {
  return remove_event("ICoreWebView2.remove_FrameNavigationCompleted", quiet_events_, token);
}

HRESULT WebView::add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* handler,
                                         EventRegistrationToken* token) {
  return add_event("ICoreWebView2.add_ScriptDialogOpening", quiet_events_, handler, token);
}

HRESULT WebView::remove_ScriptDialogOpening(EventRegistrationToken token) {
  return remove_event("ICoreWebView2.remove_ScriptDialogOpening", quiet_events_, token);
}

HRESULT WebView::add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                         EventRegistrationToken* token) {
  return add_event("ICoreWebView2.add_PermissionRequested", quiet_events_, handler, token);
}

HRESULT WebView::remove_PermissionRequested(EventRegistrationToken token) {
  return remove_event("ICoreWebView2.remove_PermissionRequested", quiet_events_, token);
}

HRESULT WebView::add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler, EventRegistrationToken* token) {
  return add_event("ICoreWebView2.add_ProcessFailed", process_failed_, handler, token);
}

HRESULT WebView::remove_ProcessFailed(EventRegistrationToken token) {
  return remove_event("ICoreWebView2.remove_ProcessFailed", process_failed_, token);
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  if (const HRESULT refused =
          enter({{"call", "ICoreWebView2.AddScriptToExecuteOnDocumentCreated"}, {"script", text_or_null(script)}});
      FAILED(refused)) {
    return refused;
  }
  if (script == nullptr) {
    return E_INVALIDARG;
  }
  // The number is raised before use: with script_id_ at 2, this script becomes 3 for the page and
  // L"3" for the host. The text is a local copy because the queued task outlives this call.
  const std::wstring id = std::to_wstring(++script_id_);
  if (view_->browser) {
    view_->browser->add_script(script_id_, brenvik::narrow(script));
  }
  if (handler != nullptr) {
    // The host hears of the id from the queue, after this method has returned, and hold keeps its
    // handler alive until then.
    context_->queue->post([handler = hold(handler), id] { handler->Invoke(S_OK, id.c_str()); });
  }
  return S_OK;
}

HRESULT WebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) {
  if (const HRESULT refused =
          enter({{"call", "ICoreWebView2.RemoveScriptToExecuteOnDocumentCreated"}, {"id", text_or_null(id)}});
      FAILED(refused)) {
    return refused;
  }
  if (view_->browser && id != nullptr) {
    // Turns the text from AddScriptToExecuteOnDocumentCreated back into the page's number, L"3"
    // into 3. Text that doesn't start with a number becomes 0.
    view_->browser->remove_script(_wtoi(id));
  }
  return S_OK;
}

// The script is passed to enter but not run, with or without a browser page. The handler gets
// success and the JSON text null, which is also what a script without a result gives.
HRESULT WebView::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2.ExecuteScript"}, {"script", text_or_null(script)}});
      FAILED(refused)) {
    return refused;
  }
  if (handler != nullptr) {
    context_->queue->post([handler = hold(handler)] { handler->Invoke(S_OK, L"null"); });
  }
  return S_OK;
}

HRESULT WebView::CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                ICoreWebView2CapturePreviewCompletedHandler*) {
  return unimplemented("ICoreWebView2.CapturePreview");
}

HRESULT WebView::Reload() {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2.Reload"}}); FAILED(refused)) {
    return refused;
  }
  context_->queue->post([self = ComPtr<WebView>(this)] {
    // The host's own reload of the document there is, through its filters as any request.
    Navigation navigation;
    // Read when the task runs, so navigations queued before the Reload have had their turn and the
    // reload applies to the document they left.
    navigation.uri = self->source_;
    navigation.document = self->source_;
    navigation.initial = true;
    self->host_navigation_begins();
    self->navigate(navigation);
  });
  return S_OK;
}

HRESULT WebView::PostWebMessageAsJson(LPCWSTR json) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2.PostWebMessageAsJson"}, {"json", text_or_null(json)}});
      FAILED(refused)) {
    return refused;
  }
  if (json == nullptr) {
    return E_INVALIDARG;
  }
  // With exceptions turned off, broken JSON yields a discarded value, so nothing is thrown through
  // the COM call. A bare value such as 1 is valid and goes on.
  Json message = Json::parse(brenvik::narrow(json), nullptr, false);
  if (message.is_discarded()) {
    return E_INVALIDARG;
  }
  if (view_->browser) {
    // The page gets the message written out anew without indentation, so { "a" : 1 } arrives as
    // {"a":1}. The replace handler substitutes invalid UTF-8, where the default would throw.
    view_->browser->post_message(message.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  // Comes after the page has been served, because the move empties message.
  posted_.push_back(std::move(message));
  return S_OK;
}

HRESULT WebView::PostWebMessageAsString(LPCWSTR text) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2.PostWebMessageAsString"}, {"text", text_or_null(text)}});
      FAILED(refused)) {
    return refused;
  }
  if (text == nullptr) {
    return E_INVALIDARG;
  }
  // Stored as a JSON string, not parsed: the text 1 reaches the page as "1" in quotes, while
  // PostWebMessageAsJson would send the number. The entry is added first so the page can be sent
  // exactly what was kept.
  posted_.emplace_back(brenvik::narrow(text));
  if (view_->browser) {
    view_->browser->post_message(posted_.back().dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  return S_OK;
}

// The way from the page to the host. In browser mode each message comes through deliver_message
// together with the current source_.
HRESULT WebView::add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                        EventRegistrationToken* token) {
  return add_event("ICoreWebView2.add_WebMessageReceived", web_message_received_, handler, token);
}

HRESULT WebView::remove_WebMessageReceived(EventRegistrationToken token) {
  return remove_event("ICoreWebView2.remove_WebMessageReceived", web_message_received_, token);
}

HRESULT WebView::CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) {
  return unimplemented("ICoreWebView2.CallDevToolsProtocolMethod");
}

// Reports the calling process itself, even when a real browser is behind the view, so a host that
// waits for this process to exit would wait for itself.
HRESULT WebView::get_BrowserProcessId(UINT32* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2.get_BrowserProcessId"}}); FAILED(refused)) {
    return refused;
  }
  if (value == nullptr) {
    return E_POINTER;
  }
  *value = GetCurrentProcessId();
  return S_OK;
}

// No history is kept, so this and get_CanGoForward give FALSE, in line with GoBack and GoForward,
// which do nothing beyond enter.
HRESULT WebView::get_CanGoBack(BOOL* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2.get_CanGoBack"}}); FAILED(refused)) {
    return refused;
  }
  if (value == nullptr) {
    return E_POINTER;
  }
  *value = FALSE;
  return S_OK;
}

HRESULT WebView::get_CanGoForward(BOOL* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2.get_CanGoForward"}}); FAILED(refused)) {
    return refused;
  }
  if (value == nullptr) {
    return E_POINTER;
  }
  *value = FALSE;
  return S_OK;
}

HRESULT WebView::GoBack() { return enter({{"call", "ICoreWebView2.GoBack"}}); }

HRESULT WebView::GoForward() { return enter({{"call", "ICoreWebView2.GoForward"}}); }

HRESULT WebView::GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) {
  return unimplemented("ICoreWebView2.GetDevToolsProtocolEventReceiver");
}

// Takes nothing back: a navigation already in the queue still runs.
HRESULT WebView::Stop() { return enter({{"call", "ICoreWebView2.Stop"}}); }

// In browser mode the page waits for these handlers and is told whether one of them marked the
// request as handled.
HRESULT WebView::add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                        EventRegistrationToken* token) {
  return add_event("ICoreWebView2.add_NewWindowRequested", new_window_requested_, handler, token);
}

HRESULT WebView::remove_NewWindowRequested(EventRegistrationToken token) {
  return remove_event("ICoreWebView2.remove_NewWindowRequested", new_window_requested_, token);
}

HRESULT WebView::add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler* handler,
                                          EventRegistrationToken* token) {
  return add_event("ICoreWebView2.add_DocumentTitleChanged", quiet_events_, handler, token);
}

HRESULT WebView::remove_DocumentTitleChanged(EventRegistrationToken token) {
  return remove_event("ICoreWebView2.remove_DocumentTitleChanged", quiet_events_, token);
}

HRESULT WebView::get_DocumentTitle(LPWSTR* title) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2.get_DocumentTitle"}}); FAILED(refused)) {
    return refused;
  }
  // No title is followed, so the host reads an empty string even after a document has loaded.
  return copy_out(L"", title);
}

HRESULT WebView::AddHostObjectToScript(LPCWSTR, VARIANT*) {
  return unimplemented("ICoreWebView2.AddHostObjectToScript");
}

HRESULT WebView::RemoveHostObjectFromScript(LPCWSTR) {
  return unimplemented("ICoreWebView2.RemoveHostObjectFromScript");
}

HRESULT WebView::OpenDevToolsWindow() { return enter({{"call", "ICoreWebView2.OpenDevToolsWindow"}}); }

HRESULT WebView::add_ContainsFullScreenElementChanged(ICoreWebView2ContainsFullScreenElementChangedEventHandler* handler,
                                                      EventRegistrationToken* token) {
  return add_event("ICoreWebView2.add_ContainsFullScreenElementChanged", quiet_events_, handler, token);
}

HRESULT WebView::remove_ContainsFullScreenElementChanged(EventRegistrationToken token) {
  return remove_event("ICoreWebView2.remove_ContainsFullScreenElementChanged", quiet_events_, token);
}

HRESULT WebView::get_ContainsFullScreenElement(BOOL* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2.get_ContainsFullScreenElement"}}); FAILED(refused)) {
    return refused;
  }
  if (value == nullptr) {
    return E_POINTER;
  }
  *value = FALSE;
  return S_OK;
}

// A handler alone isn't enough in WebView2: the host must also register addresses through
// AddWebResourceRequestedFilter.
HRESULT WebView::add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                          EventRegistrationToken* token) {
  return add_event("ICoreWebView2.add_WebResourceRequested", web_resource_requested_, handler, token);
}

HRESULT WebView::remove_WebResourceRequested(EventRegistrationToken token) {
  return remove_event("ICoreWebView2.remove_WebResourceRequested", web_resource_requested_, token);
}

// Only the address is kept; the context goes no further than enter. Adding the same address twice
// keeps two entries, and a refused call adds none.
HRESULT WebView::AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2.AddWebResourceRequestedFilter"},
                                     {"uri", text_or_null(uri)},
                                     {"context", static_cast<int>(context)}});
      FAILED(refused)) {
    return refused;
  }
  // "Specifying a nullptr for the uri is equivalent to an empty string which matches no URIs."
  resource_filters_.emplace_back(uri != nullptr ? uri : L"");
  return S_OK;
}

HRESULT WebView::RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  return enter({{"call", "ICoreWebView2.RemoveWebResourceRequestedFilter"},
                {"uri", text_or_null(uri)},
                {"context", static_cast<int>(context)}});
}

HRESULT WebView::add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* handler,
                                          EventRegistrationToken* token) {
  return add_event("ICoreWebView2.add_WindowCloseRequested", quiet_events_, handler, token);
}

HRESULT WebView::remove_WindowCloseRequested(EventRegistrationToken token) {
  return remove_event("ICoreWebView2.remove_WindowCloseRequested", quiet_events_, token);
}

}  // namespace fake_webview2
