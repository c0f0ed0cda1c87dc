/*
 * Holds the argument objects that a host's event handlers receive for web messages, navigations,
 * new windows and failed processes. Constructors take over the event's data, and the getters hand
 * out copies of it. Navigation-starting and new-window arguments also store what the host answers,
 * so a later read of the same object sees it. The implemented methods first pass their name to
 * enter and return its failure before they look at the out pointer; reading the kind of a process
 * failure is the exception.
 */
#include "tools/fake_webview2/objects.h"

#include <utility>

#include "base/text.h"

namespace fake_webview2 {

// The JSON form is always supplied, the text only for a message that was a string. That optional
// is what later decides whether TryGetWebMessageAsString succeeds.
WebMessageReceivedArgs::WebMessageReceivedArgs(std::shared_ptr<Context> context, std::shared_ptr<ViewState> view,
                                               std::wstring source, std::wstring json, std::optional<std::wstring> text)
    : Journaled(std::move(context), std::move(view)),
      source_(std::move(source)),
      json_(std::move(json)),
      text_(std::move(text)) {}

// Works out support once and gives the same verdict to query and to offer, so what is noted and
// what the host gets cannot differ. The other classes tied to a view follow the same pattern.
HRESULT WebMessageReceivedArgs::QueryInterface(REFIID iid, void** out) {
  const bool supported = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2WebMessageReceivedEventArgs);
  query("WebMessageReceivedEventArgs", iid, supported);
  return offer(this, supported, out);
}

// A refusal from enter leaves the host's pointer unwritten. The pointer is not checked here but
// passed to copy_out as it came.
HRESULT WebMessageReceivedArgs::get_Source(LPWSTR* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2WebMessageReceivedEventArgs.get_Source"}}); FAILED(refused)) {
    return refused;
  }
  return copy_out(source_, value);
}

// Works for each kind of message. An object built with the JSON {"a":1} and no text returns that
// JSON here, while TryGetWebMessageAsString fails with E_INVALIDARG.
HRESULT WebMessageReceivedArgs::get_WebMessageAsJson(LPWSTR* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2WebMessageReceivedEventArgs.get_WebMessageAsJson"}});
      FAILED(refused)) {
    return refused;
  }
  return copy_out(json_, value);
}

HRESULT WebMessageReceivedArgs::TryGetWebMessageAsString(LPWSTR* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2WebMessageReceivedEventArgs.TryGetWebMessageAsString"}});
      FAILED(refused)) {
    return refused;
  }
  // Tests whether there is a text, not whether it has characters: an empty string message still
  // succeeds. For other messages the out pointer is cleared, so a host that ignores the result
  // does not read a stale pointer.
  if (!text_) {
    if (value != nullptr) {
      *value = nullptr;
    }
    return E_INVALIDARG;
  }
  return copy_out(*text_, value);
}

// The id comes from whoever raises the event. Hosts use it to match the starting, loading and
// completed events of one navigation, so all three must be given the same number.
NavigationStartingArgs::NavigationStartingArgs(std::shared_ptr<Context> context, std::shared_ptr<ViewState> view,
                                               std::wstring uri, bool user_initiated, UINT64 id)
    : Journaled(std::move(context), std::move(view)), uri_(std::move(uri)), user_initiated_(user_initiated), id_(id) {}

HRESULT NavigationStartingArgs::QueryInterface(REFIID iid, void** out) {
  const bool supported = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2NavigationStartingEventArgs);
  query("NavigationStartingEventArgs", iid, supported);
  return offer(this, supported, out);
}

HRESULT NavigationStartingArgs::get_Uri(LPWSTR* uri) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2NavigationStartingEventArgs.get_Uri"}}); FAILED(refused)) {
    return refused;
  }
  return copy_out(uri_, uri);
}

HRESULT NavigationStartingArgs::get_IsUserInitiated(BOOL* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2NavigationStartingEventArgs.get_IsUserInitiated"}});
      FAILED(refused)) {
    return refused;
  }
  return give_flag(user_initiated_, value);
}

// Fixed at false, so a host's handling of redirects cannot be exercised through this object.
HRESULT NavigationStartingArgs::get_IsRedirected(BOOL* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2NavigationStartingEventArgs.get_IsRedirected"}});
      FAILED(refused)) {
    return refused;
  }
  return give_flag(false, value);
}

// Makes no headers object; the host gets the result of unimplemented, with the method's full name
// passed along.
HRESULT NavigationStartingArgs::get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) {
  return unimplemented("ICoreWebView2NavigationStartingEventArgs.get_RequestHeaders");
}

// Returns what the last put_Cancel stored, so a handler can see the decision of one that ran
// before it on the same object.
HRESULT NavigationStartingArgs::get_Cancel(BOOL* cancel) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2NavigationStartingEventArgs.get_Cancel"}}); FAILED(refused)) {
    return refused;
  }
  return give_flag(cancel_, cancel);
}

HRESULT NavigationStartingArgs::put_Cancel(BOOL cancel) {
  if (const HRESULT refused =
          enter({{"call", "ICoreWebView2NavigationStartingEventArgs.put_Cancel"}, {"value", cancel != FALSE}});
      FAILED(refused)) {
    return refused;
  }
  // Any nonzero BOOL counts as true. The last write wins, so a later handler can take back a
  // cancellation by putting FALSE.
  cancel_ = cancel != FALSE;
  return S_OK;
}

HRESULT NavigationStartingArgs::get_NavigationId(UINT64* id) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2NavigationStartingEventArgs.get_NavigationId"}});
      FAILED(refused)) {
    return refused;
  }
  // Checked after enter, so a refused call returns the refusal even when the pointer is null as
  // well.
  if (id == nullptr) {
    return E_POINTER;
  }
  *id = id_;
  return S_OK;
}

// Carries only the error-page flag and the navigation's id, both fixed at construction; the host
// can change neither.
ContentLoadingArgs::ContentLoadingArgs(std::shared_ptr<Context> context, std::shared_ptr<ViewState> view,
                                       bool error_page, UINT64 id)
    : Journaled(std::move(context), std::move(view)), error_page_(error_page), id_(id) {}

HRESULT ContentLoadingArgs::QueryInterface(REFIID iid, void** out) {
  const bool supported = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2ContentLoadingEventArgs);
  query("ContentLoadingEventArgs", iid, supported);
  return offer(this, supported, out);
}

HRESULT ContentLoadingArgs::get_IsErrorPage(BOOL* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2ContentLoadingEventArgs.get_IsErrorPage"}});
      FAILED(refused)) {
    return refused;
  }
  return give_flag(error_page_, value);
}

// Must give the same id as the starting event, or a host that tracks navigations by id will not
// recognise this one.
HRESULT ContentLoadingArgs::get_NavigationId(UINT64* id) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2ContentLoadingEventArgs.get_NavigationId"}});
      FAILED(refused)) {
    return refused;
  }
  if (id == nullptr) {
    return E_POINTER;
  }
  *id = id_;
  return S_OK;
}

// The failure status counts only when success is false; with success true, whatever is passed for
// it is never reported.
NavigationCompletedArgs::NavigationCompletedArgs(std::shared_ptr<Context> context, std::shared_ptr<ViewState> view,
                                                 bool success, UINT64 id, COREWEBVIEW2_WEB_ERROR_STATUS failure)
    : Journaled(std::move(context), std::move(view)), success_(success), id_(id), failure_(failure) {}

HRESULT NavigationCompletedArgs::QueryInterface(REFIID iid, void** out) {
  const bool supported = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2NavigationCompletedEventArgs);
  query("NavigationCompletedEventArgs", iid, supported);
  return offer(this, supported, out);
}

HRESULT NavigationCompletedArgs::get_IsSuccess(BOOL* success) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2NavigationCompletedEventArgs.get_IsSuccess"}});
      FAILED(refused)) {
    return refused;
  }
  return give_flag(success_, success);
}

// A successful navigation reports UNKNOWN, whatever failure was given to the constructor. With
// success false and OPERATION_CANCELED as the failure, the host reads OPERATION_CANCELED.
HRESULT NavigationCompletedArgs::get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2NavigationCompletedEventArgs.get_WebErrorStatus"}});
      FAILED(refused)) {
    return refused;
  }
  if (status == nullptr) {
    return E_POINTER;
  }
  // A navigation the host cancelled ends as the engine reports it.
  *status = success_ ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN : failure_;
  return S_OK;
}

HRESULT NavigationCompletedArgs::get_NavigationId(UINT64* id) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2NavigationCompletedEventArgs.get_NavigationId"}});
      FAILED(refused)) {
    return refused;
  }
  if (id == nullptr) {
    return E_POINTER;
  }
  *id = id_;
  return S_OK;
}

// Only the address is given at construction. The replacement view and the handled flag are the
// host's answers, filled in by its handler.
NewWindowRequestedArgs::NewWindowRequestedArgs(std::shared_ptr<Context> context, std::shared_ptr<ViewState> view,
                                               std::wstring uri)
    : Journaled(std::move(context), std::move(view)), uri_(std::move(uri)) {}

HRESULT NewWindowRequestedArgs::QueryInterface(REFIID iid, void** out) {
  const bool supported = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2NewWindowRequestedEventArgs);
  query("NewWindowRequestedEventArgs", iid, supported);
  return offer(this, supported, out);
}

HRESULT NewWindowRequestedArgs::get_Uri(LPWSTR* uri) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2NewWindowRequestedEventArgs.get_Uri"}}); FAILED(refused)) {
    return refused;
  }
  return copy_out(uri_, uri);
}

// The journal notes only whether a view was given, not which one. Null is accepted and takes back
// an earlier choice. Setting a view does not set the handled flag; that is a separate answer.
HRESULT NewWindowRequestedArgs::put_NewWindow(ICoreWebView2* web_view) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2NewWindowRequestedEventArgs.put_NewWindow"},
                                     {"value", web_view != nullptr}});
      FAILED(refused)) {
    return refused;
  }
  new_window_ = web_view;
  return S_OK;
}

HRESULT NewWindowRequestedArgs::get_NewWindow(ICoreWebView2** web_view) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2NewWindowRequestedEventArgs.get_NewWindow"}});
      FAILED(refused)) {
    return refused;
  }
  if (web_view == nullptr) {
    return E_POINTER;
  }
  // Until a handler has put a view, the stored pointer is null and is passed on as such.
  return give(new_window_.Get(), web_view);
}

HRESULT NewWindowRequestedArgs::put_Handled(BOOL handled) {
  if (const HRESULT refused =
          enter({{"call", "ICoreWebView2NewWindowRequestedEventArgs.put_Handled"}, {"value", handled != FALSE}});
      FAILED(refused)) {
    return refused;
  }
  // Kept apart from the new window: a host may mark the request handled without supplying a view,
  // which is the usual way to suppress a popup.
  handled_ = handled != FALSE;
  return S_OK;
}

HRESULT NewWindowRequestedArgs::get_Handled(BOOL* handled) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2NewWindowRequestedEventArgs.get_Handled"}});
      FAILED(refused)) {
    return refused;
  }
  return give_flag(handled_, handled);
}

// Each request counts as started by the user, so a host that blocks only popups opened by script
// will not take that path here.
HRESULT NewWindowRequestedArgs::get_IsUserInitiated(BOOL* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2NewWindowRequestedEventArgs.get_IsUserInitiated"}});
      FAILED(refused)) {
    return refused;
  }
  return give_flag(true, value);
}

// No deferral is made, so a host has to give its answers before its handler returns.
HRESULT NewWindowRequestedArgs::GetDeferral(ICoreWebView2Deferral**) {
  return unimplemented("ICoreWebView2NewWindowRequestedEventArgs.GetDeferral");
}

HRESULT NewWindowRequestedArgs::get_WindowFeatures(ICoreWebView2WindowFeatures**) {
  return unimplemented("ICoreWebView2NewWindowRequestedEventArgs.get_WindowFeatures");
}

// Holds just the kind of failure, chosen by whoever raises the event.
ProcessFailedArgs::ProcessFailedArgs(std::shared_ptr<Context> context, std::shared_ptr<ViewState> view,
                                     COREWEBVIEW2_PROCESS_FAILED_KIND kind)
    : Journaled(std::move(context), std::move(view)), kind_(kind) {}

HRESULT ProcessFailedArgs::QueryInterface(REFIID iid, void** out) {
  const bool supported = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2ProcessFailedEventArgs);
  query("ProcessFailedEventArgs", iid, supported);
  return offer(this, supported, out);
}

// Does not call enter, so no refusal can hide the kind from the host; a null pointer is the only
// error.
HRESULT ProcessFailedArgs::get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) {
  // Still readable after the browser process has gone: the event tells of exactly that.
  if (kind == nullptr) {
    return E_POINTER;
  }
  *kind = kind_;
  return S_OK;
}

}  // namespace fake_webview2
