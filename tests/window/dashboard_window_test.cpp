// The real manager's window under Wine with a virtual display: the fake engine plays the page
// (calls, a drag, foreign messages, navigations) and the tests also drive the window from
// outside with real window messages, reading its real state.

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/host/window_geometry.h"
#include "app/page_assembly.h"
#include "base/text.h"
#include "tests/support/fake_engine.h"
#include "tests/support/fake_system.h"
#include "tests/window/scripted_page.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;

// A recognisable value that the tests search for in command lines, standard input and messages to
// the page.
const std::string key32 = "0123456789abcdef0123456789abcdef";

// The manager's main window, once it exists.
HWND wait_for_window(std::chrono::milliseconds limit = 30s) {
  // The search goes by class name over the whole desktop, so it finds the right window only while
  // no other one of that class is open. Null means that the limit ran out.
  HWND window = nullptr;
  eventually([&] { return (window = FindWindowW(L"BrenvikConnectorWindow", nullptr)) != nullptr; }, limit);
  return window;
}

// Null until the window has made this child, so a caller has to poll for it.
HWND resize_band_of(HWND window) { return FindWindowExW(window, nullptr, L"BrenvikResizeBorder", nullptr); }

// In screen coordinates, with right and bottom one past the last pixel. If the call fails, the
// rectangle stays all zero.
RECT window_rect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as empty text, which
// lets a test poll for content before the file exists.
std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A manager run in the background while the test drives its window; closed through the
// system's close message when the test is done with it.
class RunningManager {
 public:
  // The scenario is copied into the background run, but the system is captured by reference and
  // must outlive this object. Members are initialised in the order of their declaration: run_
  // comes first, so the manager is already starting when window_ waits for its window.
  RunningManager(FakeSystem& system, Json engine_scenario = Json::object())
      : run_(std::async(std::launch::async, [&system, engine_scenario] {
          FakeEngineOptions options;
          // Longer than the 30 s that the tests allow for a window or a dialog to appear, so that
          // the run does not end under them.
          options.timeout = 120s;
          return run_manager_with_fake_engine(engine_scenario, {}, system, options);
        })),
        window_(wait_for_window()) {}
  // Runs also when a failed ASSERT leaves the test early: the manager is closed and waited for, so
  // it does not go on using a system that is about to be destroyed. After close() the future is no
  // longer valid and there is nothing left to wait for.
  ~RunningManager() {
    if (window_ != nullptr && IsWindow(window_)) {
      PostMessageW(window_, WM_CLOSE, 0, 0);
    }
    if (run_.valid()) {
      // Waits without taking the result, because get() would rethrow a stored exception and a
      // destructor must not throw.
      run_.wait();
    }
  }
  RunningManager(const RunningManager&) = delete;
  RunningManager& operator=(const RunningManager&) = delete;

  HWND window() const { return window_; }
  // A wait of zero just polls the state. The future must still be valid, so this cannot be asked
  // after close().
  bool running() const { return run_.wait_for(0s) == std::future_status::timeout; }
  // If the window is already gone, the post merely fails and the call just collects the result, so
  // it also serves runs that closed themselves. The result is moved out of the future, so this
  // works once for each manager.
  ManagerRun close() {
    PostMessageW(window_, WM_CLOSE, 0, 0);
    return run_.get();
  }

 private:
  std::future<ManagerRun> run_;
  HWND window_;
};

TEST(DashboardWindowOnScreen, OpensFramelessDarkAndCentredWithTheEngineSetUpForThePage) {
  // The page's whole part is one snapshot and the close call. All that follows is read from the
  // journal after the manager has ended, so the order of the checks does not influence the run.
  FakeSystem system;
  const ManagerRun run =
      run_manager_with_fake_engine(scenario({step("snapshot", "open"), call(1, "close_window")}), {}, system);
  expect_closed(run);
  const EngineJournal& journal = run.journal;
  EXPECT_TRUE(journal.unreadable_lines.empty());

  const std::vector<Json> created = journal.calls("CreateCoreWebView2EnvironmentWithOptions");
  // Asserted because the entry is indexed right below; the count also shows that one environment
  // was created.
  ASSERT_EQ(created.size(), 1u);
  EXPECT_TRUE(created[0]["browserExecutableFolder"].is_null());
  EXPECT_EQ(brenvik::path_from_utf8(created[0].value("userDataFolder", "")), system.app_dir() / "WebView2");
  // The engine's own texts in Russian; everything else as the SDK's options class gives it.
  const Json expected_options = {{"additionalBrowserArguments", nullptr},
                                 {"language", "ru"},
                                 {"targetCompatibleBrowserVersion", brenvik::narrow(BRENVIK_WEBVIEW2_TARGET_PRODUCT_VERSION)},
                                 {"allowSingleSignOnUsingOSPrimaryAccount", false},
                                 {"exclusiveUserDataFolderAccess", false},
                                 {"isCustomCrashReportingEnabled", false},
                                 {"customSchemeRegistrations", 0},
                                 {"enableTrackingPrevention", true},
                                 {"areBrowserExtensionsEnabled", false},
                                 {"channelSearchKind", 0},
                                 {"releaseChannels", 0x1F},
                                 {"scrollBarStyle", 0}};
  EXPECT_EQ(created[0]["options"], expected_options);

  EXPECT_EQ(last_value(journal, "ICoreWebView2Settings.put_AreDevToolsEnabled"), false);
  EXPECT_EQ(last_value(journal, "ICoreWebView2Settings.put_AreDefaultContextMenusEnabled"), false);
  EXPECT_EQ(last_value(journal, "ICoreWebView2Settings.put_IsStatusBarEnabled"), false);
  EXPECT_EQ(last_value(journal, "ICoreWebView2Settings.put_IsZoomControlEnabled"), true) << "Ctrl+mouse wheel zooms";
  // The first value is the one checked, since a lighter colour set before it could show while the
  // page loads. The numbers are alpha, red, green and blue, the same colour as the window class
  // background checked further down.
  const std::vector<Json> background = journal.calls("ICoreWebView2Controller2.put_DefaultBackgroundColor");
  ASSERT_FALSE(background.empty());
  EXPECT_EQ(background.front()["argb"], Json::parse("[255, 6, 8, 7]"));

  // The bridge script goes in before the page, with the nine public names and no private one.
  const auto script_at = journal.find_call("ICoreWebView2.AddScriptToExecuteOnDocumentCreated");
  const auto page_at = journal.find_call("ICoreWebView2.Navigate");
  ASSERT_TRUE(script_at && page_at);
  // Journal positions give the order of the calls. A script added after the navigation could miss
  // the document it is meant for.
  EXPECT_LT(*script_at, *page_at);
  const std::string script = journal.entries[*script_at].value("script", "");
  for (const char* name : {"get_state", "connect_market", "disconnect_market", "choose_pairing", "toggle_service",
                           "open_site", "minimize_window", "toggle_maximize", "close_window"}) {
    EXPECT_NE(script.find(std::string("\"") + name + "\""), std::string::npos) << name;
  }
  // In the script's list of names a private one would start with a quote and an underscore.
  EXPECT_EQ(script.find("\"_"), std::string::npos) << "a private name reached the page";
  EXPECT_EQ(script.find("__BRENVIK_METHODS__"), std::string::npos);
  // The page is served at its own address from memory, with the policy of its own meta element.
  EXPECT_EQ(journal.entries[*page_at].value("uri", ""), "https://connector.brenvik.example/");
  const std::vector<Json> filters = journal.calls("ICoreWebView2.AddWebResourceRequestedFilter");
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].value("uri", ""), "https://connector.brenvik.example/*");
  // One request is expected in all: the page itself, which loads nothing further from its address.
  const std::vector<Json> served = journal.events("webResourceRequested");
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].value("uri", ""), "https://connector.brenvik.example/");
  EXPECT_EQ(served[0].value("status", 0), 200);
  EXPECT_EQ(served[0].value("content", ""), brenvik::rendered_html());
  const std::string headers = served[0].value("headers", "");
  EXPECT_NE(headers.find("Content-Type: text/html; charset=utf-8\n"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Content-Security-Policy: default-src 'none';"), std::string::npos) << headers;
  // A page loaded from a string would not have the address above as its origin.
  EXPECT_TRUE(journal.calls("ICoreWebView2.NavigateToString").empty());
  EXPECT_EQ(last_value(journal, "ICoreWebView2Settings.put_IsBuiltInErrorPageEnabled"), false)
      << "a dead renderer leaves a blank page, not the runtime's light error page";
  for (const Json& entry : journal.entries) {
    // The version query is exempt. Each other recorded engine call must carry the mark of the
    // window's thread, because WebView2 objects are bound to the thread that created them.
    if (entry.contains("call") && entry["call"] != "GetAvailableCoreWebView2BrowserVersionString") {
      EXPECT_TRUE(entry.value("ui", false)) << "off the window's thread: " << entry.dump().substr(0, 200);
    }
  }

  const Json open = snapshot(journal, "open");
  EXPECT_EQ(open.value("className", ""), "BrenvikConnectorWindow");
  EXPECT_EQ(open.value("title", ""), "Brenvik Connector");
  const Json rect = open["rect"];
  // The snapshot gives a rectangle as left, top, right and bottom.
  const int width = rect[2].get<int>() - rect[0].get<int>();
  const int height = rect[3].get<int>() - rect[1].get<int>();
  EXPECT_EQ(width, 1240);
  EXPECT_EQ(height, 820);
  EXPECT_EQ(open["client"], Json::array({width, height})) << "no system frame or caption";
  EXPECT_EQ(open["minTrack"], Json::parse("[1020, 690]"));
  EXPECT_EQ(open["bounds"], Json::array({0, 0, width, height})) << "the web view fills the window";
  const auto style = open.value("style", 0LL);
  for (const long long bit : {WS_THICKFRAME, WS_MINIMIZEBOX, WS_MAXIMIZEBOX, WS_SYSMENU}) {
    EXPECT_NE(style & bit, 0) << "snapping, Win+arrows and the system menu need style " << std::hex << bit;
  }
  EXPECT_NE(style & WS_CLIPCHILDREN, 0) << "the window's own painting would flash over the engine's";
  // The default of -1 has all bits set, so a snapshot without this field fails the check instead
  // of passing it.
  EXPECT_EQ(open.value("classStyle", -1LL) & (CS_HREDRAW | CS_VREDRAW), 0) << "a whole repaint at every resize step";
  // Here too the default handed to value() is the wrong answer, so that an absent field counts as
  // a failure.
  EXPECT_TRUE(open.value("visible", false));
  EXPECT_TRUE(open.value("controllerVisible", false));
  EXPECT_FALSE(open.value("iconic", true));
  EXPECT_FALSE(open.value("zoomed", true));
  EXPECT_EQ(open.value("classBackground", -1), static_cast<int>(RGB(0x06, 0x08, 0x07)));

  // Centred in the work area of the monitor under the pointer (Wine's virtual screen has one).
  MONITORINFO monitor{};
  // GetMonitorInfoW refuses a structure whose size is not filled in.
  monitor.cbSize = sizeof monitor;
  POINT pointer{};
  GetCursorPos(&pointer);
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY), &monitor));
  // The expected place comes from the same function that the unit tests check with fixed numbers,
  // here fed with the real work area.
  const auto expected = brenvik::host::centered_in(
      {monitor.rcWork.left, monitor.rcWork.top, monitor.rcWork.right, monitor.rcWork.bottom}, {1240, 820});
  EXPECT_EQ(rect, Json::array({expected.left, expected.top, expected.right, expected.bottom}));

  EXPECT_TRUE(system.runs().empty()) << "closing leaves the background task as it was";
}

TEST(DashboardWindowOnScreen, DebugModeTurnsOnDevToolsAndTheContextMenuOnly) {
  FakeSystem system;
  const ManagerRun run =
      run_manager_with_fake_engine(scenario({call(1, "close_window")}), {"x", "--debug"}, system);
  expect_closed(run);
  EXPECT_EQ(last_value(run.journal, "ICoreWebView2Settings.put_AreDevToolsEnabled"), true);
  EXPECT_EQ(last_value(run.journal, "ICoreWebView2Settings.put_AreDefaultContextMenusEnabled"), true);
  // The status bar and the zoom control must keep the values they have in an ordinary run.
  EXPECT_EQ(last_value(run.journal, "ICoreWebView2Settings.put_IsStatusBarEnabled"), false);
  EXPECT_EQ(last_value(run.journal, "ICoreWebView2Settings.put_IsZoomControlEnabled"), true);
}

TEST(DashboardWindowOnScreen, AnswersOurPageOnTheWindowsThreadAndNothingElse) {
  FakeSystem system;
  Json state = Json::object();
  // The answer to call 1 must show this prepared state, which proves that the page gets real data
  // and not a default.
  state["paired"] = true;
  system.state(state);
  // scripts/test-windows-gui has Wine hand browser addresses to a recorder instead of a browser.
  const std::filesystem::path browser_log = "C:\\browser-addresses.log";
  std::error_code ignored;
  // A log left by an earlier run could already contain the address that is searched for below.
  std::filesystem::remove(browser_log, ignored);
  // Call 3 is not waited for, because no answer to it may come. Call 6 follows the refused calls,
  // the foreign navigation and the new windows, so its answer shows that none of them stopped the
  // bridge.
  const ManagerRun run = run_manager_with_fake_engine(
      scenario({
          call(1, "get_state"),
          step("waitForAnswer", 1),
          call(2, "connect_market", Json::array({"FunPay", key32})),
          step("waitForAnswer", 2),
          call(3, "get_state", Json::array(), "https://attacker.example/"),
          call(4, "no_such_method"),
          step("waitForAnswer", 4),
          call(5, "_agent_command", Json::array({Json::array({"status"})})),
          step("waitForAnswer", 5),
          step("navigate", "https://attacker.example/login"),
          step("newWindow", "https://brenvik.example/help"),
          step("newWindow", "file:///C:/Windows/System32/calc.exe"),
          call(6, "get_state"),
          step("waitForAnswer", 6),
          call(7, "close_window"),
      }),
      {}, system);
  expect_closed(run);
  const EngineJournal& journal = run.journal;

  const auto state_answer = answer_to(journal, 1);
  ASSERT_TRUE(state_answer);
  EXPECT_TRUE(state_answer->on_ui_thread);
  const Json snapshot_state = state_answer->answer["result"];
  EXPECT_EQ(snapshot_state["paired"], true);
  EXPECT_EQ(snapshot_state["serviceRunning"], true);
  EXPECT_EQ(snapshot_state["appVersion"], "1.3.0");

  const auto connected = answer_to(journal, 2);
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->answer["result"]["ok"], true) << connected->answer.dump();
  EXPECT_EQ(connected->answer["result"]["message"], "FunPay подключён. Фоновая синхронизация запущена.");
  const std::vector<std::string> runs = system.runs();
  // The neighbours in the list of runs matter: the background task has to be stopped directly
  // before the credential change and started directly after it. The assertions on begin and end
  // keep prev and next inside the vector.
  const auto credentials = std::find(runs.begin(), runs.end(), "agent credentials --marketplace FunPay --stdin");
  ASSERT_NE(credentials, runs.end());
  ASSERT_NE(credentials, runs.begin());
  EXPECT_EQ(*std::prev(credentials), "schtasks /End /TN Brenvik Local Connector");
  ASSERT_NE(std::next(credentials), runs.end());
  EXPECT_EQ(*std::next(credentials), "schtasks /Run /TN Brenvik Local Connector");
  bool secret_on_stdin = false;
  // Goes through the lines of all tools, not just the agent's. The key may travel through standard
  // input, but not as an argument, since arguments can be read by other processes.
  for (const Json& line : system.journal()) {
    EXPECT_EQ(line["args"].dump().find(key32), std::string::npos) << "the key reached a command line";
    secret_on_stdin = secret_on_stdin || line.value("stdin", "").find(key32) != std::string::npos;
  }
  EXPECT_TRUE(secret_on_stdin);
  for (const Json& post : journal.calls("ICoreWebView2.PostWebMessageAsJson")) {
    EXPECT_EQ(post.value("json", "").find(key32), std::string::npos) << "the key came back to the page";
  }

  EXPECT_FALSE(answer_to(journal, 3)) << "a message from another origin was answered";
  ASSERT_TRUE(answer_to(journal, 4));
  EXPECT_TRUE(answer_to(journal, 4)->answer.contains("error"));
  ASSERT_TRUE(answer_to(journal, 5));
  EXPECT_TRUE(answer_to(journal, 5)->answer.contains("error")) << "a private method was called";
  EXPECT_TRUE(answer_to(journal, 6)) << "the page goes on being answered";

  const std::vector<Json> navigations = journal.events("navigation");
  // Two navigations in all: the page and the foreign address. The new-window requests must not
  // turn into navigations of this view.
  ASSERT_EQ(navigations.size(), 2u);
  EXPECT_FALSE(navigations[0].value("cancelled", true)) << "the page itself loads";
  EXPECT_EQ(navigations[1].value("uri", ""), "https://attacker.example/login");
  EXPECT_TRUE(navigations[1].value("cancelled", false));
  const std::vector<Json> new_windows = journal.events("newWindow");
  ASSERT_EQ(new_windows.size(), 2u);
  for (const Json& request : new_windows) {
    SCOPED_TRACE(request.value("uri", ""));
    // Marked as handled with no window supplied, a request makes the engine open nothing itself.
    EXPECT_TRUE(request.value("handled", false));
    EXPECT_FALSE(request.value("newWindowSet", true));
  }
  // The address passes through the shell to another program, which may write its log after the
  // manager has ended, so the file is polled.
  EXPECT_TRUE(eventually([&] { return read_file(browser_log).find("https://brenvik.example/help") != std::string::npos; }))
      << "the web link did not reach the default browser";
  EXPECT_EQ(read_file(browser_log).find("file:"), std::string::npos) << "a file address reached the shell";
}

TEST(DashboardWindowOnScreen, TheTitleBarButtonsMinimizeMaximizeRestoreAndClose) {
  FakeSystem system;
  // Each snapshot waits for the answer to the call before it and therefore shows the window after
  // that press, not during it.
  const ManagerRun run = run_manager_with_fake_engine(scenario({
                                                          call(1, "toggle_maximize"),
                                                          step("waitForAnswer", 1),
                                                          step("snapshot", "maximized"),
                                                          call(2, "toggle_maximize"),
                                                          step("waitForAnswer", 2),
                                                          step("snapshot", "restored"),
                                                          call(3, "minimize_window"),
                                                          step("waitForAnswer", 3),
                                                          step("snapshot", "minimized"),
                                                          call(4, "close_window"),
                                                      }),
                                                      {}, system);
  expect_closed(run);
  const Json maximized = snapshot(run.journal, "maximized");
  EXPECT_TRUE(maximized.value("zoomed", false));
  const Json restored = snapshot(run.journal, "restored");
  EXPECT_FALSE(restored.value("zoomed", true));
  EXPECT_FALSE(restored.value("iconic", true));
  const Json minimized = snapshot(run.journal, "minimized");
  EXPECT_TRUE(minimized.value("iconic", false));
  EXPECT_FALSE(minimized.value("controllerVisible", true)) << "a minimized window's engine stops drawing";
  // The close call is left out: it ends the window, and its answer is not part of this check.
  for (int id : {1, 2, 3}) {
    ASSERT_TRUE(answer_to(run.journal, id)) << id;
    EXPECT_EQ(answer_to(run.journal, id)->answer["result"], true);
  }
  EXPECT_TRUE(system.runs().empty()) << "closing leaves the background task as it was";
}

TEST(DashboardWindowOnScreen, TheMaximizeButtonRestoresAWindowTheSystemMaximizedAndThenAlternates) {
  FakeSystem system;
  // The window is first maximized by a system command that does not pass through the page's
  // button. A host that tracked just its own presses would take the first press for a maximize and
  // leave the window as it is, while one that asks the window restores it.
  const ManagerRun run = run_manager_with_fake_engine(scenario({
                                                          step("sysCommand", "maximize"),
                                                          step("snapshot", "by the system"),
                                                          call(1, "toggle_maximize"),
                                                          step("waitForAnswer", 1),
                                                          step("snapshot", "first press"),
                                                          call(2, "toggle_maximize"),
                                                          step("waitForAnswer", 2),
                                                          step("snapshot", "second press"),
                                                          call(3, "toggle_maximize"),
                                                          step("waitForAnswer", 3),
                                                          step("snapshot", "third press"),
                                                          call(4, "close_window"),
                                                      }),
                                                      {}, system);
  expect_closed(run);
  // A step that went wrong in the engine would leave the snapshots showing something other than
  // the presses.
  EXPECT_TRUE(run.journal.events("scenarioError").empty());
  struct Expected {
    const char* label;
    bool zoomed;
  };
  for (const Expected& e : {Expected{"by the system", true}, Expected{"first press", false},
                            Expected{"second press", true}, Expected{"third press", false}}) {
    SCOPED_TRACE(e.label);
    const Json state = snapshot(run.journal, e.label);
    // The default is the opposite of the expected value, so in each row an absent field fails.
    EXPECT_EQ(state.value("zoomed", !e.zoomed), e.zoomed);
    EXPECT_FALSE(state.value("iconic", true));
  }
  for (int id : {1, 2, 3}) {
    ASSERT_TRUE(answer_to(run.journal, id)) << id;
    EXPECT_EQ(answer_to(run.journal, id)->answer["result"], true);
  }
}

TEST(DashboardWindowOnScreen, ADoubleClickOnTheTitleBarMaximizesAndRestoresUnlessTheEngineDoesItItself) {
  struct Case {
    const char* name;
    bool engine_has_title_bar;
  };
  for (const Case& c : {Case{"older runtime: the host answers the double-click", false},
                        Case{"the runtime's own title-bar regions", true}}) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    const Json double_click = Json::parse(R"({"event":"drag","double":true})");
    // The message carries no call id and gets no answer that could be waited for, so fixed pauses
    // give the window time to react before each snapshot.
    Json engine = scenario({
        step("message", double_click),
        step("waitMs", 300),
        step("snapshot", "once"),
        step("message", double_click),
        step("waitMs", 300),
        step("snapshot", "twice"),
        call(1, "close_window"),
    });
    // With this support switched on, the title bar is the engine's business and the host has to
    // ignore the page's message. The fake engine does not maximize by itself, so in that row the
    // window stays as it was.
    engine["nonClientRegionSupport"] = c.engine_has_title_bar;
    const ManagerRun run = run_manager_with_fake_engine(engine, {}, system);
    expect_closed(run);
    // Expected is true for the older runtime and false for the other one. The default is the
    // reverse in each row.
    EXPECT_EQ(snapshot(run.journal, "once").value("zoomed", c.engine_has_title_bar), !c.engine_has_title_bar);
    EXPECT_FALSE(snapshot(run.journal, "once").value("moving", true)) << "a double-click starts no move";
    // The second double-click undoes the first where the host answers; in the other row the window
    // was not maximized at all.
    EXPECT_FALSE(snapshot(run.journal, "twice").value("zoomed", true));
    EXPECT_FALSE(answer_to(run.journal, 0)) << "a double-click is no call and gets no answer";
  }
}

TEST(DashboardWindowOnScreen, APressOnTheTitleBarMovesTheWindowUnlessTheEngineDoesItItself) {
  struct Case {
    const char* name;
    bool engine_moves_windows;
  };
  for (const Case& c : {Case{"older runtime: the host moves the window", false},
                        Case{"the runtime's own title-bar regions", true}}) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    // The first snapshot is taken with the button still down, the second after its release. A move
    // that the host started must show in the first and be over in the second.
    Json engine = scenario({
        step("message", Json::parse(R"({"event":"drag"})")),
        step("waitMs", 300),
        step("snapshot", "pressed"),
        step("releaseMouse", true),
        step("waitMs", 300),
        step("snapshot", "released"),
        call(1, "close_window"),
    });
    engine["nonClientRegionSupport"] = c.engine_moves_windows;
    const ManagerRun run = run_manager_with_fake_engine(engine, {}, system);
    expect_closed(run);
    const std::vector<Json> regions = run.journal.calls("ICoreWebView2Settings9.put_IsNonClientRegionSupportEnabled");
    // The setting belongs to a later version of the settings interface. Where the engine does not
    // offer it, the host has to go without it, and no call may be recorded.
    ASSERT_EQ(regions.size(), c.engine_moves_windows ? 1u : 0u);
    if (c.engine_moves_windows) {
      EXPECT_EQ(regions[0]["value"], true);
    }
    // The host moves the window just where the engine does not, so exactly one of the two is
    // responsible in each row.
    EXPECT_EQ(snapshot(run.journal, "pressed").value("moving", !c.engine_moves_windows), !c.engine_moves_windows);
    EXPECT_FALSE(snapshot(run.journal, "released").value("moving", true));
    EXPECT_FALSE(answer_to(run.journal, 0)) << "a drag is no call and gets no answer";
  }
}

// The open-file dialog the manager shows on its window's thread, once it is there.
HWND wait_for_dialog_of(HWND owner, std::chrono::milliseconds limit = 30s) {
  // Takes the owner in and the match out, because the enumeration hands its callback a single
  // integer, used here as a pointer to this struct.
  struct Search {
    HWND owner;
    HWND found = nullptr;
  } search{owner};
  eventually(
      [&] {
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
              auto* search = reinterpret_cast<Search*>(data);
              wchar_t name[64] = {};
              GetClassNameW(window, name, 64);
              // #32770 is the window class of the system's dialogs, message boxes included, so
              // this search serves the error box as well as the file dialog. The owner tells the
              // wanted one from dialogs of other windows, and the visibility test skips one that
              // is still being built.
              if (std::wstring_view(name) == L"#32770" && GetWindow(window, GW_OWNER) == search->owner &&
                  IsWindowVisible(window)) {
                search->found = window;
                // FALSE ends the enumeration at the first match; TRUE goes on to the next window.
                return FALSE;
              }
              return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
      },
      limit);
  return search.found;
}

// EnumChildWindows also descends into children of children, so controls nested inside panes of the
// dialog are found. The result is empty if none matches, and the order is that of the enumeration.
std::vector<HWND> children_of_class(HWND parent, const wchar_t* class_name) {
  struct Search {
    const wchar_t* class_name;
    std::vector<HWND> found;
  } search{class_name, {}};
  EnumChildWindows(
      parent,
      [](HWND window, LPARAM data) -> BOOL {
        auto* search = reinterpret_cast<Search*>(data);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (std::wstring_view(name) == search->class_name) {
          search->found.push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Reads a list that belongs to another process. This works because Windows copies the buffers of
// its standard control messages between processes.
std::vector<std::wstring> combo_items(HWND combo) {
  std::vector<std::wstring> items;
  const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    // The reported length leaves out the closing null. The next message writes that null as well,
    // and it lands in the place the string keeps for its own terminator.
    std::wstring text(static_cast<std::size_t>(SendMessageW(combo, CB_GETLBTEXTLEN, i, 0)), L'\0');
    SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
    items.push_back(text);
  }
  return items;
}

TEST(DashboardWindowOnScreen, PairingOpensTheSystemDialogOnTheWindowAndPairsWithTheChosenFile) {
  FakeSystem system;
  const std::filesystem::path pairing = system.root() / "Downloads" / "brenvik-pairing.json";
  std::filesystem::create_directories(pairing.parent_path());
  std::ofstream(pairing) << R"({"code":"one-time"})";
  // The scenario stops at call 1 until the dialog has been dealt with, as the answer comes after
  // the choice. Call 2 then closes the window without help from the test.
  RunningManager manager(system, scenario({call(1, "choose_pairing"), step("waitForAnswer", Json::parse(R"(1)")),
                                           step("waitMs", 100), call(2, "close_window")}));
  ASSERT_NE(manager.window(), nullptr);
  const HWND dialog = wait_for_dialog_of(manager.window());
  ASSERT_NE(dialog, nullptr) << "no open-file dialog owned by the window";
  bool filters_offered = false;
  // Which combo box holds the filters is not assumed, so each one is read and a single match is
  // enough.
  for (const HWND combo : children_of_class(dialog, L"ComboBox")) {
    const std::vector<std::wstring> items = combo_items(combo);
    filters_offered = filters_offered || std::find(items.begin(), items.end(), L"Brenvik pairing (*.json)") != items.end();
  }
  EXPECT_TRUE(filters_offered) << "the pairing filter is missing";
  const std::vector<HWND> edits = children_of_class(dialog, L"Edit");
  ASSERT_FALSE(edits.empty());
  // The first edit control found is taken as the file name field. The full path is entered, so the
  // folder the dialog happens to show does not matter.
  SendMessageW(edits.front(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(pairing.wstring().c_str()));
  // The same message a click on the button produces: the control's id in the low word and the
  // notification in the high word.
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);

  const ManagerRun run = [&] {
    // The scenario closes the window once the pairing has answered.
    for (int i = 0; i < 600 && IsWindow(manager.window()); ++i) {
      std::this_thread::sleep_for(100ms);
    }
    return manager.close();
  }();
  expect_closed(run);
  const auto paired = answer_to(run.journal, 1);
  ASSERT_TRUE(paired);
  EXPECT_TRUE(paired->on_ui_thread);
  EXPECT_EQ(paired->answer["result"]["ok"], true) << paired->answer.dump();
  bool pair_ran = false;
  for (const Json& line : system.journal()) {
    // The size test protects the index 3 used below.
    if (line["tool"] == "agent" && line["args"].size() >= 4 && line["args"][1] == "pair") {
      // Compared as paths and not as text, so that the kind of slash between folders makes no
      // difference.
      pair_ran = brenvik::path_from_utf8(line["args"][3].get<std::string>()) == pairing;
    }
  }
  EXPECT_TRUE(pair_ran) << "the agent was not given the chosen file";
}

TEST(DashboardWindowOnScreen, EdgesAndCornersAnswerWithResizeCodesAndNoneWhileMaximized) {
  FakeSystem system;
  RunningManager manager(system);
  const HWND window = manager.window();
  ASSERT_NE(window, nullptr);
  HWND band = nullptr;
  // The band may be created and shown later than the window itself, so both are waited for before
  // any point is tested.
  ASSERT_TRUE(eventually([&] { return (band = resize_band_of(window)) != nullptr && IsWindowVisible(band); }));
  const RECT r = window_rect(window);
  // Read for the window's actual dpi, so that the point below the edge lies past the border at any
  // scaling.
  const int border = brenvik::host::resize_border(GetDpiForWindow(window));
  struct Case {
    const char* name;
    int x;
    int y;
    LRESULT code;
  };
  const int middle_x = (r.left + r.right) / 2;
  const int middle_y = (r.top + r.bottom) / 2;
  // The outermost points are right - 1 and bottom - 1, since the rectangle ends one past the last
  // pixel. HTTRANSPARENT hands the mouse on to the window underneath, which is how the title bar
  // and the page stay usable below the band.
  const Case cases[] = {
      {"left edge", r.left, middle_y, HTLEFT},
      {"right edge", r.right - 1, middle_y, HTRIGHT},
      {"top edge, in the title bar", middle_x, r.top, HTTOP},
      {"bottom edge", middle_x, r.bottom - 1, HTBOTTOM},
      {"top-left corner", r.left, r.top, HTTOPLEFT},
      {"top-right corner", r.right - 1, r.top + 1, HTTOPRIGHT},
      {"bottom-left corner", r.left + 1, r.bottom - 1, HTBOTTOMLEFT},
      {"bottom-right corner", r.right - 1, r.bottom - 1, HTBOTTOMRIGHT},
      {"title bar below the edge", middle_x, r.top + border + 12, HTTRANSPARENT},
      {"the page", middle_x, middle_y, HTTRANSPARENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The hit test takes screen coordinates. Sending it straight to the band brings back the
    // band's own answer without moving the real pointer.
    EXPECT_EQ(SendMessageW(band, WM_NCHITTEST, 0, MAKELPARAM(c.x, c.y)), c.code);
  }
  // The band is cut to the edges: its middle belongs to the page.
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  // Copies the band's region into one the test already owns; ERROR would mean that the band has no
  // region. Its coordinates start at the band's corner, which is why the points below leave out
  // r.left and r.top.
  ASSERT_NE(GetWindowRgn(band, region), ERROR);
  EXPECT_TRUE(PtInRegion(region, 0, (r.bottom - r.top) / 2));
  EXPECT_FALSE(PtInRegion(region, (r.right - r.left) / 2, (r.bottom - r.top) / 2));
  // The copy belongs to the test, so freeing it leaves the band's own region alone.
  DeleteObject(region);

  ShowWindow(window, SW_MAXIMIZE);
  ASSERT_TRUE(eventually([&] { return IsZoomed(window) != FALSE; }));
  EXPECT_TRUE(eventually([&] { return !IsWindowVisible(band); })) << "no edges to pull while maximized";
  // Measured again because maximizing moved the edges. The code field of the two rows below is not
  // used.
  const RECT m = window_rect(window);
  for (const Case& c : {Case{"left edge", m.left, (m.top + m.bottom) / 2, 0}, Case{"top-left corner", m.left, m.top, 0}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SendMessageW(band, WM_NCHITTEST, 0, MAKELPARAM(c.x, c.y)), HTTRANSPARENT);
  }
  expect_closed(manager.close());
}

TEST(DashboardWindowOnScreen, StaysAtLeastAtTheMinimumAndMaximizesIntoTheWorkArea) {
  FakeSystem system;
  RunningManager manager(system);
  const HWND window = manager.window();
  ASSERT_NE(window, nullptr);
  // Asks from outside for a size far below the minimum. The call returns after the window has
  // dealt with the request, so the rectangle can be read at once.
  SetWindowPos(window, nullptr, 10, 10, 400, 300, SWP_NOZORDER | SWP_NOACTIVATE);
  const RECT small = window_rect(window);
  // These are the minimum sizes for 96 dpi, so the test expects a screen without scaling.
  EXPECT_EQ(small.right - small.left, 1020);
  EXPECT_EQ(small.bottom - small.top, 690);

  ShowWindow(window, SW_MAXIMIZE);
  ASSERT_TRUE(eventually([&] { return IsZoomed(window) != FALSE; }));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor));
  const RECT maximized = window_rect(window);
  EXPECT_TRUE(EqualRect(&maximized, &monitor.rcWork))
      << maximized.left << "," << maximized.top << "," << maximized.right << "," << maximized.bottom << " vs work area "
      << monitor.rcWork.left << "," << monitor.rcWork.top << "," << monitor.rcWork.right << ","
      << monitor.rcWork.bottom;
  RECT client{};
  // A client area starts at 0, 0, so its right and bottom are its width and height. Equality with
  // the window shows that maximizing brings back no frame.
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, maximized.right - maximized.left);
  EXPECT_EQ(client.bottom, maximized.bottom - maximized.top);
  expect_closed(manager.close());
}

TEST(DashboardWindowOnScreen, AnEngineThatFailsOnceTheWindowExistsIsReportedInABoxTheWindowOwns) {
  FakeSystem system;
  Json engine = Json::object();
  // The engine reports this result for its controller, a step that comes after the window has been
  // created, so the window is there to own the box.
  engine["controllerResult"] = "0x80004005";
  RunningManager manager(system, engine);
  ASSERT_NE(manager.window(), nullptr);
  const HWND box = wait_for_dialog_of(manager.window());
  ASSERT_NE(box, nullptr) << "no message box owned by the window";
  wchar_t title[64] = {};
  GetWindowTextW(box, title, 64);
  EXPECT_EQ(std::wstring_view(title), L"Brenvik Connector");
  // The box is modal and holds the manager until it is dismissed, so this has to come before
  // close().
  SendMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  const ManagerRun run = manager.close();
  // Asserted before the status is read, since it is optional; without one the reason is in the
  // failure text.
  ASSERT_TRUE(run.exit_status) << run.failure;
  EXPECT_EQ(*run.exit_status, 1);
}

// The manager windows on the screen now.
int manager_windows() {
  int count = 0;
  // Each window found is where the next search starts. A null start begins at the top, and a null
  // result ends the count.
  for (HWND window = nullptr; (window = FindWindowExW(nullptr, window, L"BrenvikConnectorWindow", nullptr)) != nullptr;) {
    ++count;
  }
  return count;
}

// Sends the message itself because GetWindowTextW does not fetch the text of a control in another
// process. Text beyond 511 characters is cut off.
std::wstring window_text(HWND window) {
  wchar_t text[512] = {};
  SendMessageW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
  return text;
}

TEST(DashboardWindowOnScreen, ASecondStartWaitsWithANoteWhileTheFirstFinishesAnOperationThenOpensItsWindow) {
  FakeSystem system;
  Json state = Json::object();
  state["paired"] = true;
  system.state(state);
  // The agent's credential change is held until the test lets it go.
  system.scenario(Json::parse(
      R"({"rules":[{"tool":"agent","args":["credentials"],"wait_for":"agent-may-finish","builtin":true}]})"));
  // The state above is already paired, and the agent will stop in the middle of this call, which
  // gives the test an operation it can keep open as long as it likes.
  RunningManager first(system, scenario({call(1, "connect_market", Json::array({"FunPay", key32}))}));
  const HWND first_window = first.window();
  ASSERT_NE(first_window, nullptr);
  // Remembered while the window exists; later it shows that the second window belongs to another
  // process.
  DWORD first_process = 0;
  GetWindowThreadProcessId(first_window, &first_process);
  const auto credentials_run = [&] {
    const std::vector<std::string> runs = system.runs();
    return std::find(runs.begin(), runs.end(), "agent credentials --marketplace FunPay --stdin") != runs.end();
  };
  // Closing before the agent has started would leave no operation to wait for, so its run must be
  // on record first.
  ASSERT_TRUE(eventually(credentials_run, 30s)) << "the credential change never started";
  PostMessageW(first_window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(eventually([&] { return !IsWindow(first_window); }));
  // The window is gone, yet the process has to stay until the held operation has ended.
  ASSERT_TRUE(first.running()) << "the first manager ended without finishing its operation";

  const auto started = std::chrono::steady_clock::now();
  // Started in the background because it is expected to block until the first manager ends, while
  // this thread watches the screen.
  std::future<ManagerRun> second = std::async(std::launch::async, [&system] {
    FakeEngineOptions options;
    options.timeout = 120s;
    return run_manager_with_fake_engine(scenario({step("snapshot", "open"), call(1, "get_state")}), {}, system,
                                        options);
  });
  HWND note = nullptr;
  ASSERT_TRUE(eventually([&] { return (note = FindWindowW(L"BrenvikConnectorWaitNote", nullptr)) != nullptr; }, 30s))
      << "the second start shows no note";
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s) << "the note came before a second of waiting";
  EXPECT_EQ(window_text(note), L"Brenvik Connector");
  const HWND label = FindWindowExW(note, nullptr, L"STATIC", nullptr);
  ASSERT_NE(label, nullptr);
  // Position 0 means that the label begins with this text; more may follow it.
  EXPECT_EQ(window_text(label).find(L"Brenvik Connector завершает предыдущую операцию…"), 0u);
  EXPECT_TRUE(IsWindowVisible(note));
  // Waiting, with no window of either manager, for as long as the operation runs.
  const auto hold_until = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < hold_until) {
    // Looked at every 50 ms for the whole two seconds, so that a window opened too early is
    // noticed during the wait and not just at its end.
    ASSERT_EQ(manager_windows(), 0) << "a window opened while the first manager still ran";
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(first.running());
  ASSERT_EQ(second.wait_for(0s), std::future_status::timeout) << "the second start gave up";

  // The rule given to the system above waits for a file of this name; creating it lets the agent
  // finish.
  system.write_file("agent-may-finish", "");
  HWND second_window = nullptr;
  ASSERT_TRUE(eventually(
      [&] {
        // Counted at each poll, so the windows of both managers being open together would fail the
        // test even if one of them closed again.
        EXPECT_LE(manager_windows(), 1);
        return (second_window = FindWindowW(L"BrenvikConnectorWindow", nullptr)) != nullptr;
      },
      60s))
      << "the second start never opened its window";
  DWORD second_process = 0;
  GetWindowThreadProcessId(second_window, &second_process);
  // Rules out that the search found a window of the first manager.
  EXPECT_NE(second_process, first_process);
  EXPECT_TRUE(eventually([&] { return FindWindowW(L"BrenvikConnectorWaitNote", nullptr) == nullptr; }))
      << "the note stays once the window is open";
  // The window was closed long ago, so this just waits for the process and takes its result.
  const ManagerRun first_run = first.close();
  expect_closed(first_run);
  const std::vector<std::string> runs = system.runs();
  const auto credentials = std::find(runs.begin(), runs.end(), "agent credentials --marketplace FunPay --stdin");
  ASSERT_NE(credentials, runs.end());
  // Starting the task again is the step after the held one. Its presence shows that the first
  // manager went on to the end of the operation after its window had closed.
  ASSERT_NE(std::next(credentials), runs.end());
  EXPECT_EQ(*std::next(credentials), "schtasks /Run /TN Brenvik Local Connector")
      << "the first manager's operation was cut short";

  // Its page asks for the state once its snapshot is taken.
  ASSERT_TRUE(eventually(
      [&] {
        const std::vector<std::string> now = system.runs();
        return std::find(now.begin(), now.end(), "agent status") != now.end();
      },
      30s));
  PostMessageW(second_window, WM_CLOSE, 0, 0);
  const ManagerRun second_run = second.get();
  expect_closed(second_run);
  EXPECT_TRUE(snapshot(second_run.journal, "open").value("visible", false));
}

// The system DPI of the programs started while this lives: Wine reads it from the user's
// registry when a program starts, so the test's own and later programs keep theirs.
class ScopedSystemDpi {
 public:
  // Saves the old value before overwriting it and notes whether there was one, because an absent
  // value has to be deleted again and not written back as 0. If the write fails, set() tells the
  // test.
  explicit ScopedSystemDpi(DWORD dpi) {
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                    nullptr, &key_, nullptr);
    DWORD size = sizeof saved_;
    had_value_ = RegQueryValueExW(key_, L"LogPixels", nullptr, nullptr, reinterpret_cast<BYTE*>(&saved_), &size) ==
                 ERROR_SUCCESS;
    set_ = RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi) ==
           ERROR_SUCCESS;
  }
  // Puts the registry back while the key is still open, then closes it.
  ~ScopedSystemDpi() {
    if (had_value_) {
      RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&saved_), sizeof saved_);
    } else {
      RegDeleteValueW(key_, L"LogPixels");
    }
    RegCloseKey(key_);
  }
  // A copy would restore the value a second time and close the same key twice.
  ScopedSystemDpi(const ScopedSystemDpi&) = delete;
  ScopedSystemDpi& operator=(const ScopedSystemDpi&) = delete;
  bool set() const { return set_; }

 private:
  HKEY key_ = nullptr;
  DWORD saved_ = 0;
  bool had_value_ = false;
  bool set_ = false;
};

TEST(DashboardWindowOnScreen, AtADpiWhoseMinimumExceedsTheScreenTheWindowOpensAndStaysWithinTheWorkArea) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  POINT pointer{};
  GetCursorPos(&pointer);
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY), &monitor));
  const RECT work = monitor.rcWork;
  const int work_width = work.right - work.left;
  const int work_height = work.bottom - work.top;
  // At 200 % the minimum is 2040 x 1380, more than this screen's work area.
  ASSERT_TRUE(work_width < 2040 || work_height < 1380) << work_width << "x" << work_height;

  FakeSystem system;
  // Kept in an optional so that it can be ended in the middle of the test. 192 is twice 96 dpi.
  std::optional<ScopedSystemDpi> dpi(std::in_place, 192);
  ASSERT_TRUE(dpi->set());
  // The page asks for the state once its snapshot is taken: the agent's run says it was.
  RunningManager manager(system, scenario({step("snapshot", "open"), call(1, "get_state")}));
  // The manager's constructor has returned, so its window is open and the setting has been read.
  // Restoring it here keeps programs started later at the usual scaling.
  dpi.reset();
  const HWND window = manager.window();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(eventually([&] { return !system.runs().empty(); }, 30s));
  // Made as small as the user could: no smaller than the work area, which it then fills.
  SetWindowPos(window, nullptr, work.left, work.top, 400, 300, SWP_NOZORDER | SWP_NOACTIVATE);
  // Taken before the manager is closed, while there is still a window to measure.
  const RECT shrunk = window_rect(window);
  const ManagerRun run = manager.close();
  expect_closed(run);

  const Json open = snapshot(run.journal, "open");
  ASSERT_EQ(open.value("dpi", 0), 192) << "the manager did not run at 200 %";
  EXPECT_EQ(open["rect"], Json::array({work.left, work.top, work.right, work.bottom})) << "opened past the work area";
  // Each axis takes the smaller of the doubled minimum, 2 * 1020 = 2040 and 2 * 690 = 1380, and
  // the work area. On a screen that is short but wide enough, the width may therefore stay at
  // 2040.
  EXPECT_EQ(open["minTrack"], Json::array({std::min(2040, work_width), std::min(1380, work_height)}));
  EXPECT_EQ(shrunk.right - shrunk.left, std::min(2040, work_width));
  EXPECT_EQ(shrunk.bottom - shrunk.top, std::min(1380, work_height));
}

TEST(DashboardWindowOnScreen, AManagerRunningAsAdministratorIsBroughtForwardOrNamedAndNoSecondOneStarts) {
  // What an elevated manager's mutex looks like from an ordinary process: it grants nothing.
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:", SDDL_REVISION_1,
                                                                   &attributes.lpSecurityDescriptor, nullptr));
  // The test holds this claim through both blocks below, so each manager started there finds the
  // name taken and cannot open it.
  const HANDLE elevated_claim = CreateMutexW(&attributes, TRUE, L"Local\\BrenvikConnector.Manager");
  // The mutex has its own copy of the security settings by now. The converted descriptor was
  // allocated by the system and is released with LocalFree.
  LocalFree(attributes.lpSecurityDescriptor);
  ASSERT_NE(elevated_claim, nullptr);

  {
    SCOPED_TRACE("no window found: the user is told");
    FakeSystem system;
    // In place before the run starts, because the run returns only after the message is over.
    const MessageBoxReader boxes;
    const ManagerRun ended = run_manager_with_fake_engine(Json::object(), {}, system);
    expect_closed(ended);
    ASSERT_EQ(boxes.texts().size(), 1u) << "no message";
    EXPECT_NE(boxes.texts()[0].find("уже запущен от имени администратора"), std::string::npos) << boxes.texts()[0];
    // An empty journal means that the engine was not even asked for its version.
    EXPECT_TRUE(ended.journal.entries.empty()) << "a second manager started its engine";
  }
  {
    SCOPED_TRACE("its window is found: it comes forward");
    // A stand-in for the elevated manager's window, on this thread, which pumps while it waits.
    WNDCLASSEXW stand_in{};
    stand_in.cbSize = sizeof stand_in;
    stand_in.lpfnWndProc = DefWindowProcW;
    stand_in.hInstance = GetModuleHandleW(nullptr);
    stand_in.lpszClassName = L"BrenvikConnectorWindow";
    ASSERT_NE(RegisterClassExW(&stand_in), 0);
    const HWND window = CreateWindowExW(0, L"BrenvikConnectorWindow", L"Brenvik Connector", WS_OVERLAPPEDWINDOW, 10,
                                        10, 300, 200, nullptr, nullptr, stand_in.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    // Starting out minimized gives the test something to see: coming forward has to restore the
    // window.
    ShowWindow(window, SW_MINIMIZE);
    FakeSystem system;
    std::future<ManagerRun> run = std::async(std::launch::async, [&system] {
      return run_manager_with_fake_engine(Json::object(), {}, system);
    });
    // Alternates between a short wait and emptying the message queue until the manager has ended.
    while (run.wait_for(10ms) != std::future_status::ready) {
      MSG message{};
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&message);
      }
      ASSERT_EQ(FindWindowW(L"#32770", L"Brenvik Connector"), nullptr) << "a message instead of the window";
    }
    const ManagerRun ended = run.get();
    expect_closed(ended);
    EXPECT_TRUE(ended.journal.entries.empty()) << "a second manager started its engine";
    EXPECT_FALSE(IsIconic(window)) << "the running window stays minimized";
    // The window goes first, since a class cannot be unregistered while a window of it exists.
    // Leaving either behind would mislead later searches by class name.
    DestroyWindow(window);
    UnregisterClassW(L"BrenvikConnectorWindow", stand_in.hInstance);
  }
  // Closing the last handle removes the name, so that managers started by later tests can claim
  // it.
  CloseHandle(elevated_claim);
}

TEST(DashboardWindowOnScreen, ASecondStartBringsTheFirstWindowForwardAndEndsAtOnce) {
  FakeSystem system;
  RunningManager first(system);
  const HWND window = first.window();
  ASSERT_NE(window, nullptr);
  // Minimized first, so that being brought forward shows as a visible change.
  ShowWindow(window, SW_MINIMIZE);
  ASSERT_TRUE(eventually([&] { return IsIconic(window) != FALSE; }));

  // The second start gets its own system, which keeps its runs and files apart from those of the
  // first.
  FakeSystem second_system;
  // Runs on this thread until it ends while the first manager stays open, so a second start that
  // stayed running would hold the test up here.
  const ManagerRun second = run_manager_with_fake_engine(Json::object(), {}, second_system);
  ASSERT_TRUE(second.exit_status) << second.failure;
  EXPECT_EQ(*second.exit_status, 0);
  EXPECT_TRUE(second.journal.entries.empty()) << "the second manager started an engine of its own";
  // Polled, because the first window may finish restoring after the second process has already
  // ended.
  EXPECT_TRUE(eventually([&] { return !IsIconic(window); })) << "the first window stays minimized";
  EXPECT_TRUE(eventually([&] { return GetForegroundWindow() == window; }));
  EXPECT_EQ(FindWindowExW(nullptr, window, L"BrenvikConnectorWindow", nullptr), nullptr) << "a second window opened";

  const ManagerRun run = first.close();
  expect_closed(run);
  EXPECT_FALSE(run.journal.calls("ICoreWebView2Controller.MoveFocus").empty())
      << "activating the window hands the keyboard to the page";
}

}  // namespace
}  // namespace test_support
