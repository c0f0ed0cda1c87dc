#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/outcome.h"
#include "tools/fake_webview2/journal.h"
#include "tools/fake_webview2/ui_queue.h"
#include "tools/fake_webview2/web_resource.h"

namespace fake_webview2 {

class DevToolsConnection;

// Browser mode: one page target of a real Chromium, driven over its DevTools endpoint, stands
// in for the page of one web view. The page finds a stand-in for window.chrome.webview of ours
// before any other script; what it posts comes back as `message`, and post_message hands a
// value to its listeners. Every member is called, and every event raised, on the UI thread.
class BrowserPage : public std::enable_shared_from_this<BrowserPage> {
 public:
  // The variable that turns browser mode on: the DevTools endpoint, "127.0.0.1:PORT".
  static constexpr const char* endpoint_variable = "BRENVIK_FAKE_WEBVIEW2_DEVTOOLS";

  struct Events {
    // A navigation is about to start: the host's own (`by_host`, from load_document) or one
    // the page asks for (a link, a script, a form). false stops it before anything loads.
    // `as_text`: the host's NavigateToString, whose document is the text handed over.
    std::function<bool(const std::string& uri, bool user_initiated, bool by_host, bool as_text)> navigation_starting;
    // The page's document request for `uri` once its navigation goes on: the host's response
    // (WebResourceRequested), or nothing to let it go to the network.
    std::function<std::optional<ResourceAnswer>(const std::string& uri)> web_resource;
    // The navigation last started has ended: loaded, failed or stopped.
    std::function<void(bool success)> navigation_completed;
    // What the page posted through chrome.webview.postMessage, as JSON.
    std::function<void(const std::string& json)> message;
    // The page asks for a window of its own (window.open, a link to a new window); true:
    // the host handled it and the engine opens none.
    std::function<bool(const std::string& uri)> new_window;
    // A test asks the engine to act in the window, or to look at it (`window.__fakeWebView2Control`).
    std::function<void(const Json& request)> control;
  };

  // Makes a page target in a window of its own and prepares it. Blocks until the browser has
  // answered.
  static brenvik::Outcome<std::shared_ptr<BrowserPage>> open(const std::string& endpoint,
                                                            std::shared_ptr<UiQueue> queue);
  ~BrowserPage();
  BrowserPage(const BrowserPage&) = delete;
  BrowserPage& operator=(const BrowserPage&) = delete;

  void set_events(Events events) { events_ = std::move(events); }

  // Document-created scripts, run after the stand-in and in the order they were added.
  void add_script(int id, const std::string& source);
  void remove_script(int id);
  // Loads exactly this text as the page's document; the host is told the navigation goes to
  // `uri`.
  void load_document(const std::string& uri, const std::string& html);
  // Navigates the page to `uri` as the host's Navigate: its document request is answered with
  // the host's response where it gives one (Fetch.fulfillRequest), so the page runs at `uri`.
  void navigate(const std::string& uri);
  // Hands a JSON value to the page's message listeners.
  void post_message(const std::string& json);
  // The page's viewport in CSS pixels, and how many device pixels one of them takes.
  void show(int width, int height, double device_scale);
  // Hidden, the document reads hidden and gets visibilitychange, as in a minimized window.
  void set_visible(bool visible);
  // Whether the page's window has the keyboard: blur and focus on the page's window.
  void set_focus(bool focused);
  // Closes the page target and the connection; no event is raised afterwards.
  void close();

 private:
  explicit BrowserPage(std::shared_ptr<UiQueue> queue);
  brenvik::Outcome<brenvik::Done> connect(const std::string& endpoint);
  // A command of the page's session; a failure is journaled.
  void command(const std::string& method, Json params, std::function<void(const Json&)> done = {});
  void on_event(const Json& message);
  void on_binding(const Json& params);
  void on_request_paused(const Json& params);
  void on_window_open(const Json& params);
  void close_popups();
  void complete_navigation(bool success);
  void evaluate(const std::string& expression);
  void journal(Json entry) const;

  std::shared_ptr<UiQueue> queue_;
  std::unique_ptr<DevToolsConnection> connection_;
  Events events_;
  std::string target_id_;
  std::string session_id_;
  int window_id_ = 0;
  std::map<int, std::string> scripts_;        // our ids → the browser's identifiers
  std::set<int> main_contexts_;               // the page's own script worlds
  std::set<std::string> popups_;              // targets the page opened
  std::map<std::string, std::string> reasons_;  // why the page asked for a navigation, by address
  int popups_to_close_ = 0;
  bool navigating_ = false;
  std::string host_request_;  // the address of the host's Navigate, whose request is under way
  bool visible_ = true;
  bool focused_ = true;
  Json metrics_;  // the viewport last set
  bool closed_ = false;
};

}  // namespace fake_webview2
