/*
 * Drives a page in a running Chromium by sending DevTools commands and turning the browser's
 * messages into host events. open() builds the object, and connect() fills in the ids that later
 * commands and the filters in on_event() depend on. Messages and answers are posted to the UI
 * queue and handled there; on_event() hands bindings, paused requests and new windows to their own
 * handlers, which call the functions in events_. From the start of a navigation to
 * complete_navigation(), navigating_ marks that its end is still to be reported. Once closed_ is
 * set, commands and incoming messages are dropped.
 */
#include "tools/fake_webview2/browser_page.h"

#include <chrono>
#include <utility>

#include "app/page_assembly.h"
#include "tools/fake_webview2/devtools.h"
#include "tools/fake_webview2/websocket.h"

namespace fake_webview2 {

namespace {

using namespace std::chrono_literals;

// The browser answers set-up commands in milliseconds; this only bounds one that never does.
constexpr auto setup_limit = 10s;
// How long close() waits for the answer to Target.closeTarget. The destructor goes through close()
// too, so this also bounds that wait during teardown.
constexpr auto close_limit = 2s;

// The script below spells this name out and deletes the binding from window, so a change here must
// be made there as well.
constexpr const char* post_binding = "__fakeWebView2Post";
// The script leaves this binding on window, so scripts of the page can call it. on_binding()
// expects its payload to be the text of a JSON object.
constexpr const char* control_binding = "__fakeWebView2Control";

// What WebView2 puts into every document before its scripts run: window.chrome.webview, whose
// postMessage carries any JSON value to the host and whose message listeners get what the host
// posts as event.data. The binding it talks through is taken out of the page's reach. The
// engine's side, __fakeWebView2, hands messages in and says whether the window has the keyboard
// (headless Chromium keeps every window focused, so blur and focus are the engine's to give).
constexpr const char* stand_in_script = R"js((() => {
  'use strict';
  const post = window.__fakeWebView2Post;
  delete window.__fakeWebView2Post;
  if (typeof post !== 'function') return;
  const listeners = [];
  const webview = {
    postMessage(message) {
      const json = JSON.stringify(message);
      if (json === undefined) throw new TypeError('postMessage takes a value that JSON can carry');
      post(json);
    },
    addEventListener(type, listener) {
      if (type === 'message' && listener && !listeners.includes(listener)) listeners.push(listener);
    },
    removeEventListener(type, listener) {
      const at = listeners.indexOf(listener);
      if (type === 'message' && at >= 0) listeners.splice(at, 1);
    },
  };
  if (!window.chrome) window.chrome = {};
  Object.defineProperty(window.chrome, 'webview', { value: webview, enumerable: true });

  let focused = true;
  const documentHasFocus = Document.prototype.hasFocus;
  Document.prototype.hasFocus = function hasFocus() { return focused && documentHasFocus.call(this); };
  Object.defineProperty(window, '__fakeWebView2', {
    value: Object.freeze({
      deliver(data) {
        const event = new MessageEvent('message', { data });
        for (const listener of [...listeners]) {
          try {
            if (typeof listener === 'function') listener.call(webview, event);
            else listener.handleEvent(event);
          } catch (error) {
            reportError(error);
          }
        }
      },
      focus(on, quietly) {
        if (on === focused) return;
        focused = on;
        if (!quietly) window.dispatchEvent(new FocusEvent(on ? 'focus' : 'blur'));
      },
    }),
  });
})();
)js";

// With start position 0, rfind can match at index 0 alone, so the rest of the text is not
// searched.
bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// The object is inert until connect() has set connection_; command() does nothing while it is
// null.
BrowserPage::BrowserPage(std::shared_ptr<UiQueue> queue) : queue_(std::move(queue)) {}

// By now the weak pointers held by queued callbacks have expired, so work still waiting in the
// queue finds no page and ends.
BrowserPage::~BrowserPage() { close(); }

// The shared_ptr has to exist before connect() runs, because connect() takes weak_from_this() for
// its callbacks. The constructor is private, which rules out make_shared here.
brenvik::Outcome<std::shared_ptr<BrowserPage>> BrowserPage::open(const std::string& endpoint,
                                                                 std::shared_ptr<UiQueue> queue) {
  std::shared_ptr<BrowserPage> page(new BrowserPage(std::move(queue)));
  // A later step can fail when the target already exists; close() then closes the target along
  // with the connection.
  if (auto connected = page->connect(endpoint); !connected) {
    page->close();
    return connected.failure();
  }
  return page;
}

brenvik::Outcome<brenvik::Done> BrowserPage::connect(const std::string& endpoint) {
  auto connection = DevToolsConnection::open(endpoint);
  if (!connection) {
    return connection.failure();
  }
  connection_ = std::move(*connection);
  // Everything the browser says is handled on the UI thread, as the engine raises its events.
  const std::weak_ptr<BrowserPage> weak = weak_from_this();
  // The callbacks hold the page weakly and own a copy of the queue. A strong pointer would let the
  // page keep itself alive through its own connection, and a message that outlives the page is
  // dropped when lock() gives null.
  connection_->start(
      [weak, queue = queue_](const Json& message) {
        queue->post([weak, message] {
          if (const auto page = weak.lock()) {
            page->on_event(message);
          }
        });
      },
      [weak, queue = queue_](const std::string& why) {
        // Checking closed_ keeps an ending brought about by close() from being journaled as a lost
        // browser.
        queue->post([weak, why] {
          if (const auto page = weak.lock(); page && !page->closed_) {
            page->journal({{"event", "browserClosed"}, {"text", why}});
          }
        });
      });

  // Unlike command(), this waits for the answer, so each step can use ids from the one before. An
  // empty session addresses the browser itself; session_id_ addresses the page.
  const auto call = [this](const char* method, Json params, const std::string& session) {
    return connection_->call(method, std::move(params), session, setup_limit);
  };
  // Windows the page opens must be seen, to close those the host handled.
  if (auto discovered = call("Target.setDiscoverTargets", {{"discover", true}}, ""); !discovered) {
    return discovered.failure();
  }
  // A window of its own: minimizing it hides this document and no other.
  auto created = call("Target.createTarget", {{"url", "about:blank"}, {"newWindow", true}}, "");
  if (!created) {
    return created.failure();
  }
  // The target id doubles as the id of the page's main frame: on_event() and on_request_paused()
  // compare frame ids with it to tell the page from frames inside it.
  target_id_ = created->value("targetId", "");
  auto window = call("Browser.getWindowForTarget", {{"targetId", target_id_}}, "");
  if (!window) {
    return window.failure();
  }
  window_id_ = window->value("windowId", 0);
  // With flatten, the page's messages travel over this same connection and carry a sessionId,
  // which on_event() filters on.
  auto attached = call("Target.attachToTarget", {{"targetId", target_id_}, {"flatten", true}}, "");
  if (!attached) {
    return attached.failure();
  }
  session_id_ = attached->value("sessionId", "");

  const std::pair<const char*, Json> preparations[] = {
      {"Page.enable", Json::object()},
      {"Runtime.enable", Json::object()},
      {"Runtime.addBinding", {{"name", post_binding}}},
      {"Runtime.addBinding", {{"name", control_binding}}},
      {"Page.addScriptToEvaluateOnNewDocument", {{"source", stand_in_script}}},
      // Every document the page itself asks for waits for the host's word.
      {"Fetch.enable",
       {{"patterns", Json::array({{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}}})}}},
  };
  // The first command that fails ends the set-up, and open() then closes what was made.
  for (const auto& [method, params] : preparations) {
    if (auto prepared = call(method, params, session_id_); !prepared) {
      return prepared.failure();
    }
  }
  journal({{"event", "browserPage"}, {"targetId", target_id_}, {"windowId", window_id_}});
  return brenvik::Done{};
}

// The entry is taken by value because the "ui" mark, telling whether the caller was on the UI
// thread, is added to it.
void BrowserPage::journal(Json entry) const {
  entry["ui"] = queue_->on_thread();
  write_journal(entry);
}

// Sends without waiting. On a closed or unconnected page nothing is sent and done is not called,
// so no caller may count on done to finish its work.
void BrowserPage::command(const std::string& method, Json params, std::function<void(const Json&)> done) {
  if (closed_ || !connection_) {
    return;
  }
  const std::weak_ptr<BrowserPage> weak = weak_from_this();
  connection_->send(method, std::move(params), session_id_,
                    [weak, queue = queue_, method, done = std::move(done)](const Json& result, const std::string& error) {
                      queue->post([weak, method, done, result, error] {
                        // This strong pointer lives until done returns, which is why the callbacks
                        // given to command() can capture a plain this.
                        const auto page = weak.lock();
                        if (!page || page->closed_) {
                          return;
                        }
                        if (!error.empty()) {
                          page->journal({{"event", "browserError"}, {"method", method}, {"text", error}});
                        }
                        // done runs after an error too, so callbacks check the shape of the result
                        // before reading it.
                        if (done) {
                          done(result);
                        }
                      });
                    });
}

// The browser names the script in its answer, so scripts_ gains the id only when that answer has
// been handled on the queue.
void BrowserPage::add_script(int id, const std::string& source) {
  command("Page.addScriptToEvaluateOnNewDocument", {{"source", source}}, [this, id](const Json& result) {
    if (result.is_object() && result.contains("identifier")) {
      scripts_[id] = result["identifier"].get<std::string>();
    }
  });
}

// An id without a known identifier is ignored. The entry goes at once, without waiting for the
// answer, so a second call with the same id sends nothing.
void BrowserPage::remove_script(int id) {
  if (const auto found = scripts_.find(id); found != scripts_.end()) {
    command("Page.removeScriptToEvaluateOnNewDocument", {{"identifier", found->second}});
    scripts_.erase(found);
  }
}

// Asks navigation_starting first, marked as the host's own and as text. A refusal, or no handler
// at all, is reported as a failed navigation without the browser being asked.
void BrowserPage::load_document(const std::string& uri, const std::string& html) {
  const auto starting = events_.navigation_starting;
  if (!starting || !starting(uri, false, true, true)) {
    complete_navigation(false);
    return;
  }
  navigating_ = true;
  // Base64 keeps the HTML out of URL syntax: a plain "#" in it would otherwise begin a fragment
  // and cut the document short.
  command("Page.navigate", {{"url", "data:text/html;charset=utf-8;base64," + brenvik::base64_encode(html)}},
          [this](const Json& result) {
            // The error page in on_event() can report the same failure. Whichever comes first
            // clears navigating_, so the host hears of it once.
            if (navigating_ && (!result.is_object() || result.contains("errorText"))) {
              navigating_ = false;
              complete_navigation(false);
            }
          });
}

void BrowserPage::navigate(const std::string& uri) {
  // "Navigations initiated via WebView2 APIs are considered as user initiated."
  const auto starting = events_.navigation_starting;
  if (!starting || !starting(uri, true, true, false)) {
    complete_navigation(false);
    return;
  }
  navigating_ = true;
  // Remembered so that on_request_paused() recognises the request this causes and does not raise
  // navigation_starting a second time.
  host_request_ = uri;
  command("Page.navigate", {{"url", uri}}, [this](const Json& result) {
    if (navigating_ && (!result.is_object() || result.contains("errorText"))) {
      navigating_ = false;
      complete_navigation(false);
    }
  });
}

// Leaves navigating_ alone. Callers ending a tracked navigation clear it beforehand; clearing it
// afterwards would wipe out the mark of a navigation started inside the handler.
void BrowserPage::complete_navigation(bool success) {
  // A copy: the host's handler may close the page, and with it these events.
  if (const auto completed = events_.navigation_completed) {
    completed(success);
  }
}

void BrowserPage::evaluate(const std::string& expression) {
  command("Runtime.evaluate", {{"expression", expression}});
}

void BrowserPage::post_message(const std::string& json) {
  // Any JSON text is a script expression of the same value.
  evaluate("window.__fakeWebView2.deliver(" + json + ")");
}

// Sizes are in CSS pixels: show(800, 600, 1.5) describes a surface of 1200 by 900 device pixels.
void BrowserPage::show(int width, int height, double device_scale) {
  if (width <= 0 || height <= 0) {
    return;  // nothing to draw into; a zero size would lift the override instead
  }
  Json metrics{{"width", width}, {"height", height}, {"deviceScaleFactor", device_scale}, {"mobile", false}};
  // metrics_ starts as a JSON null, which equals no object, so the first valid size is sent;
  // repeating the same size sends nothing.
  if (metrics == metrics_) {
    return;
  }
  metrics_ = metrics;
  command("Emulation.setDeviceMetricsOverride", std::move(metrics));
}

// visible_ starts true, so a first call with true sends nothing.
void BrowserPage::set_visible(bool visible) {
  if (visible == visible_) {
    return;
  }
  visible_ = visible;
  // Headless Chromium hides the documents of a minimized window, and only those.
  command("Browser.setWindowBounds",
          {{"windowId", window_id_}, {"bounds", {{"windowState", visible ? "normal" : "minimized"}}}});
}

void BrowserPage::set_focus(bool focused) {
  if (focused == focused_) {
    return;
  }
  focused_ = focused;
  evaluate(std::string("window.__fakeWebView2?.focus(") + (focused ? "true" : "false") + ")");
}

// Can be called repeatedly. closed_ is set before the blocking call so that work already queued
// raises nothing afterwards.
void BrowserPage::close() {
  if (closed_) {
    return;
  }
  closed_ = true;
  // Handlers run from local copies, so one that calls close() does not destroy itself here while
  // it is running.
  events_ = {};
  if (connection_) {
    // The id is still empty when connect() failed before a target was made.
    if (!target_id_.empty()) {
      (void)connection_->call("Target.closeTarget", {{"targetId", target_id_}}, "", close_limit);
    }
    connection_->close();
  }
}

// Target messages are handled ahead of the session check because discovery was requested with an
// empty session; the messages after it must belong to the page's session.
void BrowserPage::on_event(const Json& message) {
  if (closed_) {
    return;
  }
  const std::string method = message.value("method", "");
  // The lookups below call value(), which throws on anything but an object, hence the empty object
  // when params is missing.
  const Json params = message.contains("params") ? message["params"] : Json::object();
  if (starts_with(method, "Target.")) {
    const Json info = params.contains("targetInfo") ? params["targetInfo"] : Json::object();
    // A missing openerId reads as "", which would equal a target id not yet known; the last test
    // rules that match out.
    if (method == "Target.targetCreated" && info.value("openerId", "") == target_id_ && !target_id_.empty()) {
      popups_.insert(info.value("targetId", ""));
      close_popups();
    } else if (method == "Target.targetDestroyed" && params.value("targetId", "") == target_id_) {
      journal({{"event", "browserClosed"}, {"text", "the page target was closed"}});
    } else if (method == "Target.targetDestroyed") {
      popups_.erase(params.value("targetId", ""));
    }
    return;
  }
  if (message.value("sessionId", "") != session_id_) {
    return;
  }
  if (method == "Runtime.bindingCalled") {
    on_binding(params);
  } else if (method == "Runtime.executionContextCreated") {
    const Json context = params.value("context", Json::object());
    const Json aux = context.value("auxData", Json::object());
    // isDefault leaves out isolated script worlds, and the frame id leaves out frames inside the
    // page. on_binding() accepts calls from the contexts kept here alone.
    if (aux.value("isDefault", false) && aux.value("frameId", "") == target_id_) {
      const int id = context.value("id", 0);
      main_contexts_.insert(id);
      // A document that arrives while the window lacks the keyboard starts without it.
      if (!focused_) {
        // contextId aims at the new document, and the second argument makes it quiet: the page
        // lacks focus from the start and sees no blur event.
        command("Runtime.evaluate", {{"expression", "window.__fakeWebView2?.focus(false, true)"}, {"contextId", id}});
      }
    }
  } else if (method == "Runtime.executionContextDestroyed") {
    main_contexts_.erase(params.value("executionContextId", 0));
  } else if (method == "Runtime.executionContextsCleared") {
    main_contexts_.clear();
  } else if (method == "Fetch.requestPaused") {
    on_request_paused(params);
  } else if (method == "Page.frameRequestedNavigation") {
    // Kept by address until on_request_paused() meets the request for that address and needs to
    // know whether the user caused it.
    reasons_[params.value("url", "")] = params.value("reason", "");
  } else if (method == "Page.windowOpen") {
    on_window_open(params);
  } else if (method == "Page.frameNavigated") {
    const Json frame = params.value("frame", Json::object());
    // A failed load puts an error document in the main frame. Clearing navigating_ here keeps that
    // document's own load event from being reported as success.
    if (frame.value("id", "") == target_id_ && starts_with(frame.value("url", ""), "chrome-error:") && navigating_) {
      navigating_ = false;
      complete_navigation(false);
    }
  } else if (method == "Page.loadEventFired") {
    // Load events outside a tracked navigation, such as that of the first blank document, are not
    // reported.
    if (navigating_) {
      navigating_ = false;
      complete_navigation(true);
    }
  } else if (method == "Inspector.targetCrashed") {
    journal({{"event", "browserClosed"}, {"text", "the page's renderer crashed"}});
  }
}

void BrowserPage::on_binding(const Json& params) {
  if (main_contexts_.count(params.value("executionContextId", 0)) == 0) {
    return;  // a frame inside the page, or a document already gone
  }
  const std::string name = params.value("name", "");
  const std::string payload = params.value("payload", "");
  // Copies, because a handler may close the page and so clear events_ during its own call.
  const auto message = events_.message;
  const auto control = events_.control;
  if (name == post_binding && message) {
    message(payload);
  } else if (name == control_binding && control) {
    // Parsing without exceptions gives a discarded value for bad text. That is not an object, so
    // malformed JSON and a plain value such as 5 both end in the journal entry below.
    const Json request = Json::parse(payload, nullptr, false);
    if (request.is_object()) {
      control(request);
    } else {
      journal({{"event", "scenarioError"}, {"text", "a control request is not a JSON object: " + payload}});
    }
  }
}

// A paused request hangs until it is answered, so each path sends one of three answers: continue
// it, fulfil it with the host's response, or fail it.
void BrowserPage::on_request_paused(const Json& params) {
  const std::string request_id = params.value("requestId", "");
  const std::string url = params.contains("request") ? params["request"].value("url", "") : "";
  // Documents of frames inside the page go on without the host being asked.
  if (params.value("frameId", "") != target_id_) {
    command("Fetch.continueRequest", {{"requestId", request_id}});
    return;
  }
  std::string reason;
  if (const auto found = reasons_.find(url); found != reasons_.end()) {
    reason = found->second;
    // Used once, so a later navigation to the same address does not inherit this reason.
    reasons_.erase(found);
  }
  // A click on a link or a submitted form comes from the user; a script's or a refresh's not.
  const bool user_initiated = reason == "anchorClick" || starts_with(reason, "formSubmission");
  const auto starting = events_.navigation_starting;
  // The host's own Navigate raised its NavigationStarting already.
  const bool by_host = !host_request_.empty() && url == host_request_;
  // Cleared whether or not it matched: it vouches for one request, and a later one to the same
  // address from the page has to ask the host.
  host_request_.clear();
  if (by_host || (starting && starting(url, user_initiated, false, false))) {
    // Navigations the page began are tracked from here, so that their load event or error page is
    // reported too.
    navigating_ = true;
    const auto resource = events_.web_resource;
    // Without a handler, or when it returns nothing, the request goes on to the network below.
    if (const std::optional<ResourceAnswer> answer = resource ? resource(url) : std::nullopt) {
      Json headers = Json::array();
      std::size_t at = 0;
      // Splits the header text at line feeds. "A: 1\r\nB:2" gives the line "A: 1" after its
      // carriage return is dropped, then "B:2", and so the pairs A=1 and B=2. Lines without a
      // colon are skipped.
      while (at < answer->headers.size()) {
        std::size_t end = answer->headers.find('\n', at);
        if (end == std::string::npos) {
          end = answer->headers.size();
        }
        std::string line = answer->headers.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') {
          line.pop_back();
        }
        if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
          // Spaces after the colon are passed over. For "A:" or "A:  " nothing is found, and the
          // value becomes an empty string.
          const std::size_t value = line.find_first_not_of(' ', colon + 1);
          headers.push_back({{"name", line.substr(0, colon)},
                             {"value", value == std::string::npos ? "" : line.substr(value)}});
        }
        // On the last line end is the text's size, so at moves past it and the loop stops.
        at = end + 1;
      }
      Json fulfil{{"requestId", request_id},
                  {"responseCode", answer->status},
                  {"responseHeaders", headers},
                  {"body", brenvik::base64_encode(answer->content)}};
      // Left out when empty, so the browser supplies the phrase for the status.
      if (!answer->reason.empty()) {
        fulfil["responsePhrase"] = answer->reason;
      }
      command("Fetch.fulfillRequest", std::move(fulfil));
      return;
    }
    command("Fetch.continueRequest", {{"requestId", request_id}});
    return;
  }
  // Aborted leaves the document as it is, with no error page.
  command("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "Aborted"}});
  complete_navigation(false);
}

// Without a handler, or when the host declines, the new window stays open and nothing is counted.
void BrowserPage::on_window_open(const Json& params) {
  const auto new_window = events_.new_window;
  const bool handled = new_window && new_window(params.value("url", ""));
  if (handled) {
    ++popups_to_close_;
    close_popups();
  }
}

// The window request and the new target are separate messages, so both sides call this. With a
// count of 1 and no known target it waits; when the target is reported, the pair is used up and
// the target closed.
void BrowserPage::close_popups() {
  while (popups_to_close_ > 0 && !popups_.empty()) {
    --popups_to_close_;
    // Copied before the erase, which destroys the string in the set.
    const std::string popup = *popups_.begin();
    popups_.erase(popups_.begin());
    connection_->send("Target.closeTarget", {{"targetId", popup}}, "");
  }
}

}  // namespace fake_webview2
