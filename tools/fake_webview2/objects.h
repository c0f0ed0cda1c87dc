/*
 * Declares a fake WebView2 engine as COM objects that a host calls as it would the real ones. An
 * Environment makes a Controller, which owns a WebView with its Settings, and the page's events
 * reach the host with small argument objects. Shared state sits outside them: a Context per
 * environment holds the scenario and the UI queue, and a ViewState per controller holds the window
 * and the closed flag. Journaled::enter is the gate for host calls, while the private half of
 * WebView plays the page on the UI thread.
 */
#pragma once

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/fake_webview2/com_support.h"
#include "tools/fake_webview2/journal.h"
#include "tools/fake_webview2/scenario.h"
#include "tools/fake_webview2/ui_queue.h"
#include "tools/fake_webview2/web_resource.h"

namespace fake_webview2 {

// A forward declaration is enough for the shared_ptr in ViewState, so users of this header do not
// pull in browser_page.h. Code that calls the page has to include it.
class BrowserPage;

// From the query at the session's end until a cancelled end, as the system is going down:
// the engine's processes cannot be made again. Process-wide, on the UI thread.
bool& session_ending();

// The scripted page's steps go on at `index` in the next web view of the process.
void resume_after_restart_at(std::size_t index);

// What one environment and everything made from it share. The UI thread is the one that
// created the environment: the engine's objects may be used from no other.
struct Context : std::enable_shared_from_this<Context> {
  // Held by value, so the scenario lasts as long as the context does, whatever becomes of the
  // object it was copied or moved from.
  Scenario scenario;
  // Also what defines the UI thread: on_ui_thread asks this queue, so it must be set before the
  // first call on an object that shares the context.
  std::shared_ptr<UiQueue> queue;
  // The environment's BrowserProcessExited, raised once a browser process of it has ended.
  EventHandlers<ICoreWebView2BrowserProcessExitedEventHandler> browser_process_exited;
  // A raw pointer on purpose of ownership: the environment holds this context through Journaled,
  // so a counted reference back would keep both alive forever. Test it for null before use,
  // because controllers can keep the context after the environment has gone.
  ICoreWebView2Environment* environment = nullptr;  // while it lives
  void browser_process_ended() const;

  // Journaled::enter refuses a call on this answer, while event, query and unimplemented only
  // record it in the journal as "ui".
  bool on_ui_thread() const { return queue->on_thread(); }
  // Journals an event of the scripted page.
  void event(Json entry) const;
};

// The window side of one controller, shared with its web view (which snapshots it).
struct ViewState {
  // Registers the window class on first use, then creates the child visible but 0 by 0, so nothing
  // shows until bounds are set and move_child is called. The child keeps this object's address, so
  // the object must stay where it was built.
  explicit ViewState(HWND parent_window);
  // Destroys the child unless Windows has already done so along with the parent. DestroyWindow
  // works only on the thread that created the window, so the last shared_ptr to a view has to be
  // let go on the UI thread.
  ~ViewState();
  // A copy would hold the same child handle and destroy it a second time, and the window's user
  // data would still point at the first object. Deleting the copies also leaves the type without
  // moves.
  ViewState(const ViewState&) = delete;
  ViewState& operator=(const ViewState&) = delete;

  // Brings the child window in line with `bounds`. Changing `bounds` alone moves nothing, so this
  // call has to follow; once the child is destroyed it does nothing.
  void move_child() const;

  // The host's window, not owned here: the destructor leaves it alone. Windows destroys the child
  // with it, which the child's WM_DESTROY reports back by clearing `child`.
  HWND parent;
  // The engine's own window inside the parent, where its page would draw and take the mouse.
  HWND child = nullptr;
  // Starts true to agree with the child, which is created with WS_VISIBLE. The flag and the
  // window's own state are separate, so a change has to reach both.
  bool visible = true;
  // Edges in the parent's client area, not a position and a size. The empty start matches the
  // child as it is created.
  RECT bounds{0, 0, 0, 0};
  // 1.0 is 100 percent. This is the page's zoom, kept apart from the display scale below, so a DPI
  // change need not disturb what the user or the host chose.
  double zoom = 1.0;
  // The engine's scale for the page (ICoreWebView2Controller3): it starts at the monitor's
  // DPI scale and follows the monitor itself while ShouldDetectMonitorScaleChanges is TRUE,
  // its default; Windows' text size it does not follow for a desktop window.
  double rasterization_scale = 1.0;
  bool detects_monitor_scale = true;
  // Opaque white to begin with. The window procedure reads it at each WM_PAINT, so a new colour
  // shows only once the window is painted again, and it uses the red, green and blue parts but not
  // the alpha.
  COREWEBVIEW2_COLOR background{255, 255, 255, 255};
  // Once true, enter answers ERROR_INVALID_STATE on the UI thread for the objects that share this
  // view. The view itself lives on, so that late calls still find the flag.
  bool closed = false;
  // Browser mode: the real page behind this view (none in the scripted mode), which follows
  // the view's size, scale, visibility and keyboard focus.
  std::shared_ptr<BrowserPage> browser;
  void follow_in_browser() const;
  // The controller's events that the scripted page raises, and their sender while the
  // controller lives.
  ICoreWebView2Controller* controller = nullptr;
  // The two lists sit here and not in Controller because the web view's steps raise these events,
  // and the web view shares this state but holds no Controller. The sender above is a raw pointer
  // for the same reason as Context::environment: the controller already holds the view.
  EventHandlers<ICoreWebView2AcceleratorKeyPressedEventHandler> accelerator_key_pressed;
  EventHandlers<ICoreWebView2ZoomFactorChangedEventHandler> zoom_factor_changed;
};

// What every object of the fake does on each call: journal it, and refuse it off the UI
// thread (RPC_E_WRONG_THREAD) or once its controller is closed (ERROR_INVALID_STATE), as
// the engine does.
class Journaled {
 protected:
  // `view` may be null, and then enter skips the closed check and refuses a call only for its
  // thread. `context` may not be null, since each helper below reads it without a test.
  Journaled(std::shared_ptr<Context> context, std::shared_ptr<ViewState> view)
      : context_(std::move(context)), view_(std::move(view)) {}

  // Call it first in a method and return its result at once when it fails, before touching
  // arguments or state. The entry is journaled before the refusal is returned, so refused calls
  // are in the journal too, with a "refused" reason. S_OK means the method may go on.
  HRESULT enter(Json entry) const;
  // Answers E_NOTIMPL whatever the thread or the closed state, because it does not go through
  // enter; the journal still says whether the call came on the UI thread.
  HRESULT unimplemented(const char* call) const;
  // Only records the outcome and refuses nothing, so the QueryInterface that calls it still
  // decides the result and fills the out pointer. The entry has an "interface" name only when the
  // IID is one that interface_name knows; otherwise the IID alone identifies it.
  void query(const char* on, REFIID iid, bool supported) const;

  // Given is separate from Handler so that a typed handler can also go into a list of IUnknown. A
  // refused call returns before the list is touched, so no handler is added and `token` is not
  // written.
  template <class Handler, class Given>
  HRESULT add_event(const char* call, EventHandlers<Handler>& handlers, Given* handler,
                    EventRegistrationToken* token) const {
    if (const HRESULT refused = enter({{"call", call}}); FAILED(refused)) {
      return refused;
    }
    return handlers.add(handler, token);
  }
  // Journals the token's value, which shows which registration the host meant. What the list makes
  // of the token is not looked at: the host gets S_OK even for one that was never given out.
  template <class Handler>
  HRESULT remove_event(const char* call, EventHandlers<Handler>& handlers, EventRegistrationToken token) const {
    if (const HRESULT refused = enter({{"call", call}, {"token", token.value}}); FAILED(refused)) {
      return refused;
    }
    handlers.remove(token);
    return S_OK;
  }

  // Shared ownership, because a host may release the environment first and still hold a web view
  // or an event argument, whose calls need the queue and the scenario.
  std::shared_ptr<Context> context_;
  std::shared_ptr<ViewState> view_;  // none for the environment
};

// Deriving from the newest settings interface brings in the methods of the earlier ones, as each
// extends the one before. The boolean settings are kept as Flag values, so a pair of methods
// differs from the next only in the Flag it names. Journaled is a private base: its gate serves
// the methods here and is no part of what a holder sees.
class Settings final : public RefCounted<ICoreWebView2Settings9>, private Journaled {
 public:
  Settings(std::shared_ptr<Context> context, std::shared_ptr<ViewState> view)
      : Journaled(std::move(context), std::move(view)) {}

  // Every value as it stands, for snapshots.
  Json values() const;
  // These three readers are for the fake's own code. They skip enter, so they leave no line in the
  // journal that could pass for a host call, and they still answer after the controller is closed.
  bool web_messages_enabled() const { return web_message_.value; }
  bool zoom_control_enabled() const { return zoom_control_.value; }
  bool built_in_error_page_enabled() const { return error_page_.value; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) override;
  // The caller owns the returned text and frees it with CoTaskMemFree, as is WebView2's rule for
  // its LPWSTR results. It therefore has to be a fresh copy, not a pointer into user_agent_.
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_IsPasswordAutosaveEnabled(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_IsGeneralAutofillEnabled(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_IsPinchZoomEnabled(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_IsSwipeNavigationEnabled(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL value) override;
  // A set of bits instead of a yes or no, so it cannot be a Flag and has a field of its own.
  HRESULT STDMETHODCALLTYPE get_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS* value) override;
  HRESULT STDMETHODCALLTYPE put_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS value) override;
  HRESULT STDMETHODCALLTYPE get_IsReputationCheckingRequired(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_IsReputationCheckingRequired(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_IsNonClientRegionSupportEnabled(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_IsNonClientRegionSupportEnabled(BOOL value) override;

 private:
  // One boolean setting: its journal name and the engine's default.
  struct Flag {
    // Not owned: it points at a string literal, which lasts for the whole run. The name has no
    // get_ or put_, so one Flag serves both directions.
    const char* call;
    bool value;
  };
  // Takes the Flag by const reference, as reading must not change it, whereas put_flag needs the
  // stored one. Passing a copy to put_flag would lose the new value.
  HRESULT get_flag(const Flag& flag, BOOL* value) const;
  HRESULT put_flag(Flag& flag, BOOL value);

  // The prefix of each name is the interface version that brought the setting in, not the class it
  // is called on. AreBrowserAcceleratorKeysEnabled, for one, is journaled under
  // ICoreWebView2Settings3, so a journal reader has to look for it there.
  Flag script_{"ICoreWebView2Settings.IsScriptEnabled", true};
  Flag web_message_{"ICoreWebView2Settings.IsWebMessageEnabled", true};
  Flag script_dialogs_{"ICoreWebView2Settings.AreDefaultScriptDialogsEnabled", true};
  Flag status_bar_{"ICoreWebView2Settings.IsStatusBarEnabled", true};
  Flag dev_tools_{"ICoreWebView2Settings.AreDevToolsEnabled", true};
  Flag context_menus_{"ICoreWebView2Settings.AreDefaultContextMenusEnabled", true};
  Flag host_objects_{"ICoreWebView2Settings.AreHostObjectsAllowed", true};
  Flag zoom_control_{"ICoreWebView2Settings.IsZoomControlEnabled", true};
  Flag error_page_{"ICoreWebView2Settings.IsBuiltInErrorPageEnabled", true};
  std::wstring user_agent_ = L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/120.0.2210.91";
  Flag accelerator_keys_{"ICoreWebView2Settings3.AreBrowserAcceleratorKeysEnabled", true};
  // One of two flags that start false, with non_client_region_; the other flags start true. A
  // snapshot taken before the host has changed anything shows these values, so altering a default
  // here alters what such a snapshot reports.
  Flag password_autosave_{"ICoreWebView2Settings4.IsPasswordAutosaveEnabled", false};
  Flag general_autofill_{"ICoreWebView2Settings4.IsGeneralAutofillEnabled", true};
  Flag pinch_zoom_{"ICoreWebView2Settings5.IsPinchZoomEnabled", true};
  Flag swipe_navigation_{"ICoreWebView2Settings6.IsSwipeNavigationEnabled", true};
  // NONE hides no item, so the toolbar starts complete.
  COREWEBVIEW2_PDF_TOOLBAR_ITEMS hidden_pdf_items_ = COREWEBVIEW2_PDF_TOOLBAR_ITEMS_NONE;
  Flag reputation_checking_{"ICoreWebView2Settings8.IsReputationCheckingRequired", true};
  Flag non_client_region_{"ICoreWebView2Settings9.IsNonClientRegionSupportEnabled", false};
};

// The web view: the first interface always, the later ones up to ICoreWebView2_11 (for its
// ContextMenuRequested) only where the scenario's runtime has them.
class WebView final : public RefCounted<ICoreWebView2_11>, private Journaled {
 public:
  // The view comes from outside because the controller works on the same one: a size, zoom or
  // closed flag set through the controller is seen here without a message between the two.
  WebView(std::shared_ptr<Context> context, std::shared_ptr<ViewState> view);

  // The controller was closed: no more events, and every handler is let go.
  void close();

  // The object always has the methods up to version 11 in its table, as it derives from that
  // interface. What keeps a host on an older runtime from reaching them is this method's answer,
  // so a later interface must not be granted without asking the scenario.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  // Hands out a counted reference to the one settings object, which the host releases. settings_
  // keeps its own, so values the host has set stay in force after that release.
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  // Takes the document itself, so there is no address to request. The Uri that NavigationStarting
  // shows for it comes from string_navigation_uri instead.
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override;
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                               EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler* handler,
                                              EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* handler,
                                               EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                    EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override;
  // Takes the same handler type as add_NavigationStarting, so the compiler cannot catch a mix-up.
  // A frame's handler put in navigation_starting_ would be told of the main page's navigations.
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                        EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                         EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* handler,
                                                    EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                    EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT format, IStream* stream,
                                           ICoreWebView2CapturePreviewCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE Reload() override;
  // Expects JSON text, so a bare word needs its quotes: "ready" with them is a JSON string here,
  // while PostWebMessageAsString takes the word without them.
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR method, LPCWSTR parameters,
                                                       ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) override;
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE GoBack() override;
  HRESULT STDMETHODCALLTYPE GoForward() override;
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR event,
                                                             ICoreWebView2DevToolsProtocolEventReceiver** receiver) override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler* handler,
                                                     EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override;
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) override;
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) override;
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override;
  HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
      ICoreWebView2ContainsFullScreenElementChangedEventHandler* handler, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) override;
  // A handler alone hears nothing: request_resource asks the host only for an address that matches
  // a filter from AddWebResourceRequestedFilter. The host therefore needs both calls, in either
  // order, before the navigation.
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  // resource_filters_ stores addresses without their context, so two filters for one address that
  // differ only in context cannot be told apart when one is removed.
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri,
                                                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken token) override;
  // The later interfaces, in webview_later.cpp: nothing the host uses but the context menu.
  HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(ICoreWebView2WebResourceResponseReceivedEventHandler* eventHandler, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest* request) override;
  HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler* eventHandler, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager** cookieManager) override;
  HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** environment) override;
  HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE Resume() override;
  HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* isSuspended) override;
  HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(LPCWSTR hostName, LPCWSTR folderPath, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND accessKind) override;
  HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR hostName) override;
  HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* eventHandler, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* eventHandler, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_ClientCertificateRequested(ICoreWebView2ClientCertificateRequestedEventHandler* eventHandler, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_ClientCertificateRequested(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE OpenTaskManagerWindow() override;
  HRESULT STDMETHODCALLTYPE PrintToPdf(LPCWSTR ResultFilePath, ICoreWebView2PrintSettings* printSettings, ICoreWebView2PrintToPdfCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE add_IsMutedChanged(ICoreWebView2IsMutedChangedEventHandler* eventHandler, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_IsMutedChanged(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE get_IsMuted(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_IsMuted(BOOL value) override;
  HRESULT STDMETHODCALLTYPE add_IsDocumentPlayingAudioChanged(ICoreWebView2IsDocumentPlayingAudioChangedEventHandler* eventHandler, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_IsDocumentPlayingAudioChanged(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE get_IsDocumentPlayingAudio(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE add_IsDefaultDownloadDialogOpenChanged(ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler* handler, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_IsDefaultDownloadDialogOpenChanged(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE get_IsDefaultDownloadDialogOpen(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE OpenDefaultDownloadDialog() override;
  HRESULT STDMETHODCALLTYPE CloseDefaultDownloadDialog() override;
  HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogCornerAlignment(COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT* value) override;
  HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogCornerAlignment(COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT value) override;
  HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogMargin(POINT* value) override;
  HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogMargin(POINT value) override;
  HRESULT STDMETHODCALLTYPE add_BasicAuthenticationRequested(ICoreWebView2BasicAuthenticationRequestedEventHandler* eventHandler, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_BasicAuthenticationRequested(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethodForSession(LPCWSTR sessionId, LPCWSTR methodName, LPCWSTR parametersAsJson, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) override;
  // Unlike the other events of the later interfaces, this one has a typed list of its own below,
  // because open_context_menu needs handlers it can invoke.
  HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(ICoreWebView2ContextMenuRequestedEventHandler* eventHandler, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_ContextMenuRequested(EventRegistrationToken token) override;

 private:
  // One navigation as the engine plays it.
  struct Navigation {
    // Kept apart from `document` because the two can differ: for NavigateToString this is the Uri
    // the scenario chooses, which need not be the address the page has afterwards.
    std::wstring uri;       // what NavigationStarting carries
    std::wstring document;  // the page's address once it has loaded
    bool initial = false;   // one the host asked for: Navigate or NavigateToString
    bool from_text = false;  // NavigateToString: the document is the text, not a request
    // Passed on to the host through NavigationStartingArgs, where a host can tell a click in the
    // page from a navigation that a script or the host itself began.
    bool user_initiated = false;
    // When false the host is not told beforehand and so has no chance to cancel; the navigation
    // can then be noticed only by its later events.
    bool raise_starting = true;
    // Empty means the load succeeds. An optional is needed because the enum has no value for "no
    // error": its zero is UNKNOWN, itself a failure status.
    std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> error;
    bool error_page = false;  // the runtime's own, after a render-process exit
  };

  // The scripted page, in webview_steps.cpp; all of it runs on the UI thread.
  // The Uri a NavigateToString navigation carries, as the scenario says.
  std::wstring string_navigation_uri(const std::wstring& html) const;
  void load_string(const std::wstring& html);
  // Unlike a load from text, this one makes a request, so the host's filters can match it and its
  // response can take the place of a real one.
  void load_address(const std::wstring& uri);
  // A new document of the host's is on its way: a hang ends with it.
  void host_navigation_begins();
  // WebResourceRequested for a request that matches one of the host's filters: `asked` when one
  // matched, the host's response when it set one.
  struct ResourceOutcome {
    // Read the two fields together. False with no answer means no filter matched; true with no
    // answer means the host was asked and set nothing; true with an answer means the host's
    // response is the one to use. An answer without `asked` makes no sense.
    bool asked = false;
    std::optional<ResourceAnswer> answer;
  };
  ResourceOutcome request_resource(const std::wstring& uri);
  // Plays one navigation from the description it is given, so the ways to start one differ only in
  // how they fill the Navigation. The host can cancel in NavigationStarting, which is why the
  // arguments are asked for `cancelled` before anything is loaded.
  void navigate(const Navigation& navigation);
  // Reached after a first load as well as after a reload, so it has to tell them apart:
  // steps_started_ keeps the script from starting twice, and paused_at_ says where to take it up
  // again after a render process has died.
  void page_loaded();
  void fail_process(std::size_t index, const Json& kinds);
  void raise_content_loading(UINT64 id, bool error_page);
  void error_page_navigation();
  // The runtime's side of a render-process exit: its error page now, or with the host's next
  // navigation, as the scenario says; true when the error page is left for later (`now` false).
  void render_process_exited(bool error_page_now);
  // `index` is this step's place in the script, needed because the script does not simply run on:
  // it waits until the hang is over and then continues from hang_resume_.
  void hang(std::size_t index, const Json& step);
  // `hang` is the number of the hang this tick was queued for. Comparing it with hang_ shows
  // whether the tick is stale: a tick for hang 1 that arrives when hang_ is 2, or 0, belongs to a
  // hang that has ended and must not report anything.
  void hang_tick(int hang);
  void end_session(std::size_t index, const Json& how);
  void open_context_menu(const Json& step);
  // Steps are named by index and not by iterator or pointer, so a place in the script can be kept
  // across a wait, a hang or a process failure, and even handed to the next web view through
  // resume_after_restart_at.
  void schedule_step(std::size_t index);
  void run_step(std::size_t index);
  // The deadline is a point in time and not a length, so checking again with the same value does
  // not stretch the wait. A length passed on at each check would start afresh every time.
  void wait_for_answer(std::size_t index, const Json& id, ULONGLONG deadline);
  void deliver_message(const Json& step);
  void request_new_window(const std::wstring& uri);
  void release_mouse();
  // The keyboard and the mouse wheel, in webview_keys.cpp.
  void press_accelerator_key(std::size_t index, const Json& step);
  // Changes ViewState::zoom, the same value the controller's ZoomFactor works on, and is announced
  // through the list in the view. No index is needed, as the step does not have to keep its place.
  void zoom_by_user(const Json& factor);
  // What Windows tells the window beside the engine, in webview_system.cpp: a new text size,
  // a new DPI, a sleep and a wake; and the window's menu as the user sees it.
  void change_text_scale(std::size_t index, const Json& percent);
  void change_dpi(std::size_t index, const Json& dpi);
  void sleep_and_wake(std::size_t index, const Json& how);
  void window_menu(std::size_t index, const Json& what);
  // Const, so taking a snapshot cannot disturb the run it describes. `label` tells one snapshot
  // from another in the journal.
  Json snapshot(const std::string& label) const;
  bool answered(const Json& id) const;
  // Browser mode, in webview_browser.cpp: the page's events become the web view's.
  void start_browser_mode();

  // The web view's own reference, so the settings exist from the start and do not depend on the
  // host having asked for them. Snapshots and the scripted page read them here.
  ComPtr<Settings> settings_;
  // What the engine reports before the first navigation, so get_Source has an answer at once.
  std::wstring source_ = L"about:blank";
  // The lists from here to web_resource_requested_ are typed because the fake invokes their
  // handlers. A host's handler often holds the web view in turn, which makes a cycle of
  // references; close() breaks it by letting the handlers go.
  EventHandlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
  EventHandlers<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
  EventHandlers<ICoreWebView2ContentLoadingEventHandler> content_loading_;
  EventHandlers<ICoreWebView2WebMessageReceivedEventHandler> web_message_received_;
  EventHandlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_;
  EventHandlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;
  EventHandlers<ICoreWebView2ContextMenuRequestedEventHandler> context_menu_requested_;
  EventHandlers<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested_;
  // Only addresses are kept, and in the order they were added. With the list empty, no request is
  // put to the host.
  std::vector<std::wstring> resource_filters_;
  // Events the scripted page never raises; their handlers are only held.
  EventHandlers<IUnknown> quiet_events_;
  // Parsed values can be compared without regard to the spacing of the text the host sent, which
  // suits looking for an answer by its id. A message posted before the script begins to wait is
  // still found here.
  std::vector<Json> posted_;  // every web message the host posted, parsed
  // Zero means no navigation yet. The starting, loading and completed events of one navigation
  // must carry the same number, since a host pairs them by it; a number drawn anew for each event
  // would break that.
  UINT64 navigation_id_ = 0;
  // A source of distinct ids for scripts the host adds, which it needs later to name the one to
  // remove.
  int script_id_ = 0;
  int string_loads_ = 0;
  // Set when the script begins and not cleared by a later load, or a reload by the host would play
  // the steps from the top again.
  bool steps_started_ = false;
  // A render process died at this step: the steps go on once the page has loaded again.
  std::optional<std::size_t> paused_at_;
  // The runtime's error page waits for the host's next NavigateToString ("afterReload").
  bool error_page_pending_ = false;
  // The runtime's error page starts after the host's next navigation has ("duringReload").
  bool error_page_during_next_ = false;
  bool render_exit_played_ = false;  // renderExitDuringFirstLoad, once
  // The renderer does not answer: reports every few seconds until `hang_until_` or a new
  // document; the steps go on at `hang_resume_`.
  int hang_ = 0;  // which hang is on (0: none)
  // A point in time, like the deadline of wait_for_answer. This and the three fields below mean
  // something only while hang_ is not 0.
  ULONGLONG hang_until_ = 0;
  // The pause between two reports that the page is unresponsive. A host that ignores the first is
  // told again after this time, as long as the hang lasts.
  std::chrono::milliseconds hang_every_{0};
  // A step's index, kept because the hang can end in two places, when its time is up or with a new
  // document, and both have to continue the script from the same step.
  std::size_t hang_resume_ = 0;
  // The exception to the rule that a new document ends a hang: when true, the host's navigation
  // does not help and only the time limit does.
  bool hang_outlives_navigations_ = false;
};

// Owns the web view and shares the ViewState with it, so host calls here change what the page
// sees. Nothing in the web view holds this object in return, so releasing the controller can free
// it even while the host keeps the web view.
class Controller final : public RefCounted<ICoreWebView2Controller4>, private Journaled {
 public:
  // Takes the parent window where other objects take a view, because the view begins with the
  // controller: making it creates the child window inside `parent`.
  Controller(std::shared_ptr<Context> context, HWND parent);
  // The view can outlive this object, as the web view and event arguments share it. Its raw
  // `controller` pointer must therefore be null by the time this ends, or a later zoom or key
  // event would name a dead sender.
  ~Controller() override;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
  // Storing the rectangle is half the work: move_child has to follow to move the window, and
  // follow_in_browser to bring a real page along in browser mode.
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override;
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override;
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* handler,
                                                  EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) override;
  // Gives both values in one call, so a host can resize and zoom without a moment in which the
  // page has the new size but the old zoom.
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) override;
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                         EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                          EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) override;
  // Its handlers go to the list in ViewState, where press_accelerator_key in the web view can
  // reach them. A list kept in this class would be out of its sight.
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                                      EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override;
  // ViewState::parent is only a record. Windows keeps the child's real parent itself, so changing
  // the field does not move the child into the new window.
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override;
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
  // Ends more than the controller: the web view, its settings and the event arguments share the
  // view, so once it is marked closed their calls are refused as well. Handlers have to be let go
  // here too, or references between host and web view would remain.
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) override;
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override;
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override;
  HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* scale) override;
  HRESULT STDMETHODCALLTYPE put_RasterizationScale(double scale) override;
  HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL value) override;
  HRESULT STDMETHODCALLTYPE add_RasterizationScaleChanged(ICoreWebView2RasterizationScaleChangedEventHandler* handler,
                                                          EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_RasterizationScaleChanged(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* mode) override;
  HRESULT STDMETHODCALLTYPE put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE mode) override;
  HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL value) override;

 private:
  // Concrete and not an interface pointer, because closing needs WebView::close, which COM does
  // not offer. The host gets its own reference and may keep the web view longer than the
  // controller.
  ComPtr<WebView> web_view_;
  // Raw pixels fit move_child, which hands bounds to MoveWindow unscaled: a width of 300 stays 300
  // pixels at a scale of 1.5. In the other mode it would stand for 450.
  COREWEBVIEW2_BOUNDS_MODE bounds_mode_ = COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS;
  // Like the bounds mode, a value of the controller alone, so it is not in the shared view.
  bool external_drop_ = true;
  // Holds handlers of different types, which is possible because add_event takes the handler's
  // type separately. A list of IUnknown has no Invoke to call, so an event that is to be raised
  // needs a typed list instead.
  EventHandlers<IUnknown> quiet_events_;
};

// The environment, to ICoreWebView2Environment5 for its BrowserProcessExited; the members of
// the versions between answer E_NOTIMPL.
class Environment final : public RefCounted<ICoreWebView2Environment5>, private Journaled {
 public:
  // Takes no view, as an environment has no window and several controllers can come from it. Its
  // calls can thus be refused for the wrong thread but not as closed.
  explicit Environment(std::shared_ptr<Context> context);
  // Controllers made here keep the context alive after this object has gone, so
  // Context::environment must be null by then. Code that raises an event with the environment as
  // its sender relies on that.
  ~Environment() override;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE CreateWebResourceRequest(LPCWSTR uri, LPCWSTR method, IStream* post_data, LPCWSTR headers,
                                                     ICoreWebView2WebResourceRequest** request) override;
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionController(
      HWND parent, ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2PointerInfo(ICoreWebView2PointerInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetAutomationProviderForWindow(HWND window, IUnknown** provider) override;
  // The handler belongs in the context's list, not in quiet_events_, because browser_process_ended
  // raises the event from there and needs the typed handler.
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                                     EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) override;
  // The controller arrives through the handler. The value returned here says only whether the
  // request was accepted, so a host must not take S_OK to mean that a controller exists.
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  // Makes the response a host sets while it handles WebResourceRequested. What is set there comes
  // back to the web view as the answer in ResourceOutcome.
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override;
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override;
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
                                                           EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken token) override;

 private:
  // For events with no list of their own, such as NewBrowserVersionAvailable. The handlers are
  // kept so that the host can add and remove them as usual.
  EventHandlers<IUnknown> quiet_events_;
};

// The event arguments the scripted page hands to the host's handlers.
class WebMessageReceivedArgs final : public RefCounted<ICoreWebView2WebMessageReceivedEventArgs>, private Journaled {
 public:
  // The same message is passed in two forms, and the caller must keep them in step: `json` always,
  // `text` only when the page posted a string.
  WebMessageReceivedArgs(std::shared_ptr<Context> context, std::shared_ptr<ViewState> view, std::wstring source,
                         std::wstring json, std::optional<std::wstring> text);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override;

 private:
  std::wstring source_;
  std::wstring json_;
  // Empty when the message was not a string, which differs from an empty string. A page that posts
  // hi gives the JSON "hi", quotes included, and the text hi; one that posts {"a":1} gives JSON
  // alone, and TryGetWebMessageAsString has nothing to return.
  std::optional<std::wstring> text_;
};

// Carries data both ways: the host reads the address and the id, and answers by setting Cancel.
// The web view has to keep its reference until the handlers have run, since the answer is in this
// object.
class NavigationStartingArgs final : public RefCounted<ICoreWebView2NavigationStartingEventArgs>, private Journaled {
 public:
  NavigationStartingArgs(std::shared_ptr<Context> context, std::shared_ptr<ViewState> view, std::wstring uri,
                         bool user_initiated, UINT64 id);

  // For the web view, once the handlers have returned. Unlike get_Cancel it is not a host call, so
  // it adds no line to the journal.
  bool cancelled() const { return cancel_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override;
  // No field stands behind this one and the constructor takes no such value: a redirect is not
  // something the arguments can describe.
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) override;
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override;
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;

 private:
  std::wstring uri_;
  bool user_initiated_;
  // The number that ContentLoadingArgs and NavigationCompletedArgs of the same navigation carry as
  // well. A host uses it to ignore the end of a navigation it has already replaced.
  UINT64 id_;
  bool cancel_ = false;
};

// Comes between the starting and the completed event and tells the host whose document is about to
// appear. With `error_page` true it is the runtime's own page, so the host's content is not what
// the user will see.
class ContentLoadingArgs final : public RefCounted<ICoreWebView2ContentLoadingEventArgs>, private Journaled {
 public:
  ContentLoadingArgs(std::shared_ptr<Context> context, std::shared_ptr<ViewState> view, bool error_page, UINT64 id);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;

 private:
  bool error_page_;
  UINT64 id_;
};

class NavigationCompletedArgs final : public RefCounted<ICoreWebView2NavigationCompletedEventArgs>,
                                      private Journaled {
 public:
  // `failure` can be left out for a success or for a cancelled navigation; another kind of failure
  // has to name its status.
  NavigationCompletedArgs(std::shared_ptr<Context> context, std::shared_ptr<ViewState> view, bool success, UINT64 id,
                          COREWEBVIEW2_WEB_ERROR_STATUS failure = COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override;
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;

 private:
  bool success_;
  UINT64 id_;
  // Set even when the navigation succeeded, and then it holds OPERATION_CANCELED unless the caller
  // gave another value. success_ therefore has to be looked at before this means anything.
  COREWEBVIEW2_WEB_ERROR_STATUS failure_;
};

// Has no Journaled base and no state, unlike the other argument classes here: without a context it
// can neither journal a call nor check its thread, and one object is as good as another.
class BrowserProcessExitedArgs final : public RefCounted<ICoreWebView2BrowserProcessExitedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) override;
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override;
};

// Implements the first version of these arguments, which tells the kind of process that failed but
// not the reason or the exit code. A host that asks for more has to manage with the kind.
class ProcessFailedArgs final : public RefCounted<ICoreWebView2ProcessFailedEventArgs>, private Journaled {
 public:
  ProcessFailedArgs(std::shared_ptr<Context> context, std::shared_ptr<ViewState> view,
                    COREWEBVIEW2_PROCESS_FAILED_KIND kind);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override;

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// A default context menu as the engine offers it: items with the engine's names.
class ContextMenuItem final : public RefCounted<ICoreWebView2ContextMenuItem>, private Journaled {
 public:
  // The name is kept as UTF-8, ready for the journal, so get_Name has to widen it for each caller.
  // `id` is the caller's choice and should differ between the items of one menu, since a command
  // is selected by it.
  ContextMenuItem(std::shared_ptr<Context> context, std::shared_ptr<ViewState> view, std::string name, INT32 id);
  // Reads the name without a journal line, for the fake's own use; get_Name is the host's way to
  // it.
  const std::string& name() const { return name_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_Label(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_CommandId(INT32* value) override;
  HRESULT STDMETHODCALLTYPE get_ShortcutKeyDescription(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_Icon(IStream** value) override;
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* value) override;
  HRESULT STDMETHODCALLTYPE put_IsEnabled(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_IsEnabled(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_IsChecked(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_IsChecked(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_Children(ICoreWebView2ContextMenuItemCollection** value) override;
  HRESULT STDMETHODCALLTYPE add_CustomItemSelected(ICoreWebView2CustomItemSelectedEventHandler* handler,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_CustomItemSelected(EventRegistrationToken token) override;

 private:
  std::string name_;
  // What the host passes to put_SelectedCommandId to choose this item.
  INT32 id_;
  // The one state of an item that is kept. There is no field for a checked mark, so IsChecked has
  // nothing stored behind it.
  bool enabled_ = true;
  // Holds handlers for CustomItemSelected, which as plain IUnknown cannot be invoked.
  EventHandlers<IUnknown> quiet_events_;
};

// The host edits this list in place while it handles the event. The object given out is the one
// the page keeps, so what is left in it afterwards is the menu the user would get.
class ContextMenuItems final : public RefCounted<ICoreWebView2ContextMenuItemCollection>, private Journaled {
 public:
  ContextMenuItems(std::shared_ptr<Context> context, std::shared_ptr<ViewState> view,
                   const std::vector<std::string>& names);
  // Lists the items as they stand at the moment, so calling it before and after the handlers shows
  // what the host took out or put in.
  std::vector<std::string> names() const;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* value) override;
  // Indexes start at 0 and must be below the count, which changes as the host removes items. The
  // item comes with a reference that the caller releases.
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, ICoreWebView2ContextMenuItem** value) override;
  // Later items move down by one. In a menu of three, removing index 0 makes the old item 1 the
  // new item 0, so a host that removes several in one pass has to go from the end or not advance
  // after a removal.
  HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override;
  // An index equal to the count puts the item after the last one; other items from that place on
  // move up by one.
  HRESULT STDMETHODCALLTYPE InsertValueAtIndex(UINT32 index, ICoreWebView2ContextMenuItem* value) override;

 private:
  // Held by interface because InsertValueAtIndex accepts an item as the host passes it. The
  // concrete class's name() is out of reach through this type without a cast.
  std::vector<ComPtr<ICoreWebView2ContextMenuItem>> items_;
};

// Describes where the menu was opened with two facts, whether the place can be edited and the
// page's address. Links, sources and selections have no fields, so the calls about them have no
// stored value to report.
class ContextMenuTarget final : public RefCounted<ICoreWebView2ContextMenuTarget>, private Journaled {
 public:
  ContextMenuTarget(std::shared_ptr<Context> context, std::shared_ptr<ViewState> view, bool editable,
                    std::wstring page_uri);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND* value) override;
  HRESULT STDMETHODCALLTYPE get_IsEditable(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_IsRequestedForMainFrame(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_PageUri(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_FrameUri(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_HasLinkUri(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_LinkUri(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_HasLinkText(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_LinkText(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_HasSourceUri(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_SourceUri(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_HasSelection(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_SelectionText(LPWSTR* value) override;

 private:
  bool editable_;
  std::wstring page_uri_;
};

// Brings the menu and its target to the host and takes back its decision: edited items, a selected
// command or Handled. Items and target are separate counted objects, so a host that keeps one does
// not keep the whole event.
class ContextMenuRequestedArgs final : public RefCounted<ICoreWebView2ContextMenuRequestedEventArgs>,
                                       private Journaled {
 public:
  // The arguments share the items with the caller, which can keep its own pointer and read the
  // list after the handlers have changed it.
  ContextMenuRequestedArgs(std::shared_ptr<Context> context, std::shared_ptr<ViewState> view,
                           ComPtr<ContextMenuItems> items, ComPtr<ContextMenuTarget> target);
  // To be read after the handlers have run. True means the host takes care of the menu itself, so
  // the default one is not shown.
  bool handled() const { return handled_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** value) override;
  HRESULT STDMETHODCALLTYPE get_ContextMenuTarget(ICoreWebView2ContextMenuTarget** value) override;
  HRESULT STDMETHODCALLTYPE get_Location(POINT* value) override;
  HRESULT STDMETHODCALLTYPE put_SelectedCommandId(INT32 value) override;
  HRESULT STDMETHODCALLTYPE get_SelectedCommandId(INT32* value) override;
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;

 private:
  ComPtr<ContextMenuItems> items_;
  ComPtr<ContextMenuTarget> target_;
  // -1 says that no command has been chosen. Zero would not do as the empty value, since it could
  // be taken for a command's id.
  INT32 selected_ = -1;
  bool handled_ = false;
};

// Lets the host decide what becomes of a page's request for a window. It can mark the request
// handled and open nothing, give a web view of its own for the new page, or do neither, in which
// case the real engine opens a window itself.
class NewWindowRequestedArgs final : public RefCounted<ICoreWebView2NewWindowRequestedEventArgs>, private Journaled {
 public:
  NewWindowRequestedArgs(std::shared_ptr<Context> context, std::shared_ptr<ViewState> view, std::wstring uri);

  bool handled() const { return handled_; }
  // Separate from handled(), because a host can set one without the other and the two mean
  // different things. It reports only that a web view was given, not which.
  bool new_window_set() const { return new_window_ != nullptr; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* web_view) override;
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** web_view) override;
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override;
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** features) override;

 private:
  std::wstring uri_;
  // A counted reference, so the web view the host hands in lives at least as long as these
  // arguments. Null means that none was given, or that the host put null.
  ComPtr<ICoreWebView2> new_window_;
  // Starts false, so a host without a handler, or with one that does nothing, leaves the request
  // to the engine's default.
  bool handled_ = false;
};

}  // namespace fake_webview2
