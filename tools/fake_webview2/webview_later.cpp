// ICoreWebView2_2 to ICoreWebView2_11: held handlers and unimplemented members, except the
// context menu's event, which the scripted page raises.

#include "tools/fake_webview2/objects.h"

namespace fake_webview2 {

// Hands the handler to the list the quiet events share; only the name string tells add_event which
// event it is for. The scripted page raises from lists of their own, such as navigation_starting_,
// and does not read this one. For this event, request_resource invokes the web_resource_requested_
// handlers, then only logs the answer's status, reason, headers and content.
HRESULT WebView::add_WebResourceResponseReceived(ICoreWebView2WebResourceResponseReceivedEventHandler* eventHandler, EventRegistrationToken* token) {
  return add_event("ICoreWebView2_2.add_WebResourceResponseReceived", quiet_events_, eventHandler, token);
}

// Must name the same list as its add counterpart, since the token was issued against that list.
HRESULT WebView::remove_WebResourceResponseReceived(EventRegistrationToken token) {
  return remove_event("ICoreWebView2_2.remove_WebResourceResponseReceived", quiet_events_, token);
}

// Starts no navigation, so page_loaded is not reached from here: the scenario's steps begin only
// after load_string or load_address has loaded a document.
HRESULT WebView::NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest*) { return unimplemented("ICoreWebView2_2.NavigateWithWebResourceRequest"); }

// A scripted navigation goes from the content_loading_ handlers straight to the
// navigation_completed_ ones, so a host must not wait for this event in between.
HRESULT WebView::add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler* eventHandler, EventRegistrationToken* token) {
  return add_event("ICoreWebView2_2.add_DOMContentLoaded", quiet_events_, eventHandler, token);
}

HRESULT WebView::remove_DOMContentLoaded(EventRegistrationToken token) {
  return remove_event("ICoreWebView2_2.remove_DOMContentLoaded", quiet_events_, token);
}

// The out pointer is unnamed and so never written; the caller has to check the HRESULT before it
// uses its variable.
HRESULT WebView::get_CookieManager(ICoreWebView2CookieManager**) { return unimplemented("ICoreWebView2_2.get_CookieManager"); }

HRESULT WebView::get_Environment(ICoreWebView2Environment**) { return unimplemented("ICoreWebView2_2.get_Environment"); }

// The completion handler is dropped, neither kept nor invoked, so the returned HRESULT is the
// caller's only answer.
HRESULT WebView::TrySuspend(ICoreWebView2TrySuspendCompletedHandler*) { return unimplemented("ICoreWebView2_3.TrySuspend"); }

HRESULT WebView::Resume() { return unimplemented("ICoreWebView2_3.Resume"); }

HRESULT WebView::get_IsSuspended(BOOL*) { return unimplemented("ICoreWebView2_3.get_IsSuspended"); }

// No mapping is kept, so a mapped host name gets no special treatment in navigate. If a resource
// filter matches the address and no handler answers, the load ends in HOST_NAME_NOT_RESOLVED; if
// no filter matches, it counts as a success.
HRESULT WebView::SetVirtualHostNameToFolderMapping(LPCWSTR, LPCWSTR, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND) { return unimplemented("ICoreWebView2_3.SetVirtualHostNameToFolderMapping"); }

HRESULT WebView::ClearVirtualHostNameToFolderMapping(LPCWSTR) { return unimplemented("ICoreWebView2_3.ClearVirtualHostNameToFolderMapping"); }

HRESULT WebView::add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* eventHandler, EventRegistrationToken* token) {
  return add_event("ICoreWebView2_4.add_FrameCreated", quiet_events_, eventHandler, token);
}

HRESULT WebView::remove_FrameCreated(EventRegistrationToken token) {
  return remove_event("ICoreWebView2_4.remove_FrameCreated", quiet_events_, token);
}

HRESULT WebView::add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* eventHandler, EventRegistrationToken* token) {
  return add_event("ICoreWebView2_4.add_DownloadStarting", quiet_events_, eventHandler, token);
}

HRESULT WebView::remove_DownloadStarting(EventRegistrationToken token) {
  return remove_event("ICoreWebView2_4.remove_DownloadStarting", quiet_events_, token);
}

// The interface number in the string is that of the interface that introduced the member, here 5,
// not the newest one the class implements.
HRESULT WebView::add_ClientCertificateRequested(ICoreWebView2ClientCertificateRequestedEventHandler* eventHandler, EventRegistrationToken* token) {
  return add_event("ICoreWebView2_5.add_ClientCertificateRequested", quiet_events_, eventHandler, token);
}

HRESULT WebView::remove_ClientCertificateRequested(EventRegistrationToken token) {
  return remove_event("ICoreWebView2_5.remove_ClientCertificateRequested", quiet_events_, token);
}

HRESULT WebView::OpenTaskManagerWindow() { return unimplemented("ICoreWebView2_6.OpenTaskManagerWindow"); }

// As with TrySuspend, the completion handler is not invoked; the path and print settings are
// ignored too, and no file is written.
HRESULT WebView::PrintToPdf(LPCWSTR, ICoreWebView2PrintSettings*, ICoreWebView2PrintToPdfCompletedHandler*) { return unimplemented("ICoreWebView2_7.PrintToPdf"); }

HRESULT WebView::add_IsMutedChanged(ICoreWebView2IsMutedChangedEventHandler* eventHandler, EventRegistrationToken* token) {
  return add_event("ICoreWebView2_8.add_IsMutedChanged", quiet_events_, eventHandler, token);
}

HRESULT WebView::remove_IsMutedChanged(EventRegistrationToken token) {
  return remove_event("ICoreWebView2_8.remove_IsMutedChanged", quiet_events_, token);
}

HRESULT WebView::get_IsMuted(BOOL*) { return unimplemented("ICoreWebView2_8.get_IsMuted"); }

// The value is discarded, so a later get_IsMuted cannot report it, and no IsMutedChanged follows.
HRESULT WebView::put_IsMuted(BOOL) { return unimplemented("ICoreWebView2_8.put_IsMuted"); }

HRESULT WebView::add_IsDocumentPlayingAudioChanged(ICoreWebView2IsDocumentPlayingAudioChangedEventHandler* eventHandler, EventRegistrationToken* token) {
  return add_event("ICoreWebView2_8.add_IsDocumentPlayingAudioChanged", quiet_events_, eventHandler, token);
}

HRESULT WebView::remove_IsDocumentPlayingAudioChanged(EventRegistrationToken token) {
  return remove_event("ICoreWebView2_8.remove_IsDocumentPlayingAudioChanged", quiet_events_, token);
}

HRESULT WebView::get_IsDocumentPlayingAudio(BOOL*) { return unimplemented("ICoreWebView2_8.get_IsDocumentPlayingAudio"); }

HRESULT WebView::add_IsDefaultDownloadDialogOpenChanged(ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler* handler, EventRegistrationToken* token) {
  return add_event("ICoreWebView2_9.add_IsDefaultDownloadDialogOpenChanged", quiet_events_, handler, token);
}

HRESULT WebView::remove_IsDefaultDownloadDialogOpenChanged(EventRegistrationToken token) {
  return remove_event("ICoreWebView2_9.remove_IsDefaultDownloadDialogOpenChanged", quiet_events_, token);
}

HRESULT WebView::get_IsDefaultDownloadDialogOpen(BOOL*) { return unimplemented("ICoreWebView2_9.get_IsDefaultDownloadDialogOpen"); }

HRESULT WebView::OpenDefaultDownloadDialog() { return unimplemented("ICoreWebView2_9.OpenDefaultDownloadDialog"); }

HRESULT WebView::CloseDefaultDownloadDialog() { return unimplemented("ICoreWebView2_9.CloseDefaultDownloadDialog"); }

HRESULT WebView::get_DefaultDownloadDialogCornerAlignment(COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT*) { return unimplemented("ICoreWebView2_9.get_DefaultDownloadDialogCornerAlignment"); }

// Nothing is stored for the getter to return; the margin pair below behaves the same way.
HRESULT WebView::put_DefaultDownloadDialogCornerAlignment(COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT) { return unimplemented("ICoreWebView2_9.put_DefaultDownloadDialogCornerAlignment"); }

HRESULT WebView::get_DefaultDownloadDialogMargin(POINT*) { return unimplemented("ICoreWebView2_9.get_DefaultDownloadDialogMargin"); }

HRESULT WebView::put_DefaultDownloadDialogMargin(POINT) { return unimplemented("ICoreWebView2_9.put_DefaultDownloadDialogMargin"); }

// No scripted load raises a challenge: a 401 answered by the host's own resource handler merely
// becomes the navigation's httpStatus.
HRESULT WebView::add_BasicAuthenticationRequested(ICoreWebView2BasicAuthenticationRequestedEventHandler* eventHandler, EventRegistrationToken* token) {
  return add_event("ICoreWebView2_10.add_BasicAuthenticationRequested", quiet_events_, eventHandler, token);
}

HRESULT WebView::remove_BasicAuthenticationRequested(EventRegistrationToken token) {
  return remove_event("ICoreWebView2_10.remove_BasicAuthenticationRequested", quiet_events_, token);
}

HRESULT WebView::CallDevToolsProtocolMethodForSession(LPCWSTR, LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) { return unimplemented("ICoreWebView2_11.CallDevToolsProtocolMethodForSession"); }

// Needs a list of its own because open_context_menu invokes every handler in it and logs
// "subscribed" from whether it is empty. In quiet_events_ the step would find no handler and log
// false.
HRESULT WebView::add_ContextMenuRequested(ICoreWebView2ContextMenuRequestedEventHandler* eventHandler, EventRegistrationToken* token) {
  return add_event("ICoreWebView2_11.add_ContextMenuRequested", context_menu_requested_, eventHandler, token);
}

// May be called from inside a handler: open_context_menu walks a copy of the list taken
// beforehand. With one handler that removes itself, that step still logs "subscribed" as true, and
// the next contextMenu step logs false.
HRESULT WebView::remove_ContextMenuRequested(EventRegistrationToken token) {
  return remove_event("ICoreWebView2_11.remove_ContextMenuRequested", context_menu_requested_, token);
}

}  // namespace fake_webview2
