// The real manager under Wine against the orders of the runtime's events that the reference
// leaves open or its issue tracker reports: in each the window keeps its page and answers it,
// and the end of the Windows session never shows a box.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_engine.h"
#include "tests/support/fake_system.h"
#include "tests/window/scripted_page.h"

namespace test_support {
namespace {

// Gives the journal index of the nth matching call, counting from zero. The counter moves only on
// a match because && stops early: with matches at 4 and 9 and nth 1, the entry at 4 compares 0
// with 1 and raises the counter, and the entry at 9 returns. With too few matches the result is
// the journal's size, which callers must check before indexing.
std::size_t position_of(const EngineJournal& journal, std::string_view call, std::size_t nth) {
  std::size_t seen = 0;
  for (std::size_t at = 0; at < journal.entries.size(); ++at) {
    if (journal.entries[at].value("call", "") == call && seen++ == nth) {
      return at;
    }
  }
  return journal.entries.size();
}

// Each row pairs engine settings with troublesome steps placed between two get_state calls.
// Whatever the order of events, both calls must be answered, no box may appear and the window must
// close normally at the page's own request.
TEST(RecoveryWindowOnScreen, EveryOrderOfTheRuntimesEventsKeepsTheWindowAndItsPageAnswered) {
  struct Order {
    const char* name;
    Json engine;
    std::vector<Json> trouble;  // steps between the first answered call and the second
    std::size_t environments;  // at least; the one for a profile still held depends on the pause
  };
  const std::vector<Order> orders = {
      {"the renderer dies during the first load, which then completes unsuccessfully",
       {{"renderExitDuringFirstLoad", true}},
       {},
       1},
      {"the error page starts after our reload has started, superseding it",
       {{"errorPage", "duringReload"}},
       {step("processFailed", "renderProcessExited")},
       1},
      {"an error page completes without NavigationStarting",
       {{"errorPageStarting", false}},
       {step("processFailed", "renderProcessExited")},
       1},
      {"two render exits come before the first error page",
       Json::object(),
       {step("processFailed", Json::array({"renderProcessExited", "renderProcessExited"}))},
       1},
      {"a quick restart: the old browser process still holds the profile", {{"profileHeldMs", 3000}}, {}, 2},
  };
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    FakeSystem system;
    std::vector<Json> steps = {call(1, "get_state"), step("waitForAnswer", 1)};
    // Rows with no steps here have their trouble in the engine settings instead, which act during
    // startup.
    steps.insert(steps.end(), order.trouble.begin(), order.trouble.end());
    steps.push_back(call(2, "get_state"));
    steps.push_back(step("waitForAnswer", 2));
    steps.push_back(call(3, "close_window"));
    Json engine = scenario(steps);
    engine.update(order.engine);
    FakeEngineOptions options;
    // Recovery includes waiting, such as the three seconds a held profile takes, so the run gets
    // three times the usual limit.
    options.timeout = test_limits::generous_timeout * 3;
    const MessageBoxReader boxes;
    const ManagerRun run = run_manager_with_fake_engine(engine, {}, system, options);
    expect_closed(run);
    EXPECT_TRUE(boxes.texts().empty()) << boxes.texts().front();
    EXPECT_TRUE(answer_to(run.journal, 1)) << "the page's first call";
    EXPECT_TRUE(answer_to(run.journal, 2)) << "the page after the trouble";
    EXPECT_TRUE(run.journal.events("timeout").empty()) << "a call waited in vain";
    // A lower bound for every row; rows without a held profile are held to the exact count further
    // down.
    EXPECT_GE(run.journal.calls("CreateCoreWebView2EnvironmentWithOptions").size(), order.environments);
    if (order.engine.contains("profileHeldMs")) {
      const auto released = run.journal.find_event("profileReleased");
      // The search starts at the release, so attempts that completed while the profile was still
      // held are skipped. value_or(0) only keeps this line valid when nothing was released, a case
      // the assertion below then reports.
      const auto created = run.journal.find_event("controllerCompleted", released.value_or(0));
      ASSERT_TRUE(released && created) << "no controller after the old engine let go of the profile";
      // Zero is S_OK. The default of -1 keeps an entry without a result from passing as success.
      EXPECT_EQ(run.journal.entries[*created].value("result", -1), 0);
    } else {
      EXPECT_EQ(run.journal.calls("CreateCoreWebView2EnvironmentWithOptions").size(), order.environments);
    }
  }
}

// The hang is set to outlive navigations, so the single reload cannot cure it and the manager has
// to go one step further. The counts show how far: one environment, two controllers, and three
// navigations, for the first load, the reload and the new web view.
TEST(RecoveryWindowOnScreen, ABusyRendererIsReloadedOnceThenGivenANewWebViewOnTheSameEnvironment) {
  FakeSystem system;
  Json engine = scenario({call(1, "get_state"), step("waitForAnswer", 1),
                          Json{{"hang", 70000}, {"everyMs", 2000}, {"outlivesNavigations", true}}, call(2, "get_state"),
                          step("waitForAnswer", 2), call(3, "close_window")});
  FakeEngineOptions options;
  options.timeout = test_limits::generous_timeout * 3;
  const MessageBoxReader boxes;
  const ManagerRun run = run_manager_with_fake_engine(engine, {}, system, options);
  expect_closed(run);
  EXPECT_TRUE(boxes.texts().empty()) << boxes.texts().front();
  EXPECT_EQ(run.journal.calls("CreateCoreWebView2EnvironmentWithOptions").size(), 1u) << "a hang is no engine stopping";
  EXPECT_EQ(run.journal.calls("ICoreWebView2Environment.CreateCoreWebView2Controller").size(), 2u);
  EXPECT_EQ(run.journal.calls("ICoreWebView2.Navigate").size(), 3u) << "the page, its one reload, the new web view's";
  EXPECT_TRUE(answer_to(run.journal, 2));
}

// The old browser process reports its exit either 1.5 seconds late or not at all. In the first
// case the new environment must come after that report. In the second one must still be created,
// so the wait for the report cannot be endless.
TEST(RecoveryWindowOnScreen, AfterABrowserExitTheNewEnvironmentWaitsForTheOldOneToLetGo) {
  struct Case {
    const char* name;
    // A number delays the event by that many milliseconds; null means it is not sent.
    Json after;  // browserProcessExitedAfterMs
  };
  for (const Case& row : {Case{"BrowserProcessExited a moment later", 1500}, Case{"and never", nullptr}}) {
    SCOPED_TRACE(row.name);
    FakeSystem system;
    Json engine = scenario({call(1, "get_state"), step("waitForAnswer", 1), step("processFailed", "browserProcessExited"),
                            call(2, "get_state"), step("waitForAnswer", 2), call(3, "close_window")});
    engine["browserProcessExitedAfterMs"] = row.after;
    const MessageBoxReader boxes;
    const ManagerRun run = run_manager_with_fake_engine(engine, {}, system);
    expect_closed(run);
    EXPECT_TRUE(boxes.texts().empty()) << boxes.texts().front();
    EXPECT_TRUE(answer_to(run.journal, 2));
    // Index 1 is the second creation, the one made for recovery. If it never happened, the
    // position equals the journal's size and the next assertion stops the test.
    const std::size_t second = position_of(run.journal, "CreateCoreWebView2EnvironmentWithOptions", 1);
    ASSERT_LT(second, run.journal.entries.size());
    // With no exit event in the journal there is no order to compare, so that row rests on the
    // checks above.
    if (!row.after.is_null()) {
      const auto exited = run.journal.find_event("browserProcessExited");
      ASSERT_TRUE(exited);
      EXPECT_TRUE(run.journal.entries[*exited].value("subscribed", false));
      EXPECT_LT(*exited, second) << "the new environment came before the old one had let go";
    }
  }
}

// Ends or cancels the Windows session, with the engine dying first or with Restart Manager asking.
// A cancelled end must leave a working window and a completed one must close it, in both cases
// without a box.
TEST(RecoveryWindowOnScreen, NoBoxAtTheSessionsEndInAnyOrderAndRestartManagerClosesAsTheCloseButton) {
  struct Case {
    const char* name;
    Json end;
    bool window_stays;
  };
  const std::vector<Case> cases = {
      {"the engine dies just before the query", {{"endSession", "ended"}, {"processesGoneFirst", true}}, false},
      {"the engine dies just before a query that is cancelled",
       {{"endSession", "cancelled"}, {"processesGoneFirst", true}},
       true},
      {"Restart Manager closes the app", {{"endSession", "ended"}, {"closeApp", true}}, false},
      {"Restart Manager asks, then cancels", {{"endSession", "cancelled"}, {"closeApp", true}}, true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    FakeSystem system;
    std::vector<Json> steps = {call(1, "get_state"), step("waitForAnswer", 1), row.end};
    // A window that survives has to prove it by answering again, and then needs close_window to
    // end the run. In the other rows the session's end does the closing, so the script stops
    // there.
    if (row.window_stays) {
      steps.push_back(call(2, "get_state"));
      steps.push_back(step("waitForAnswer", 2));
      steps.push_back(call(3, "close_window"));
    }
    const MessageBoxReader boxes;
    const ManagerRun run = run_manager_with_fake_engine(scenario(steps), {}, system);
    expect_closed(run);
    EXPECT_TRUE(boxes.texts().empty()) << boxes.texts().front();
    const std::vector<Json> ended = run.journal.events("endSession");
    ASSERT_EQ(ended.size(), 1u);
    // The default is the opposite of the expected value, so an entry that lacks the field fails in
    // both kinds of row.
    EXPECT_EQ(ended[0].value("windowExists", !row.window_stays), row.window_stays);
    if (row.window_stays) {
      EXPECT_TRUE(answer_to(run.journal, 2)) << "mended after the cancelled end";
    }
    // Looks through the commands the manager ran for one that would stop or start the scheduled
    // task, since closing this way may do neither.
    for (const std::string& command : system.runs()) {
      EXPECT_EQ(command.find("schtasks /End"), std::string::npos) << "the background task is left as it was";
      EXPECT_EQ(command.find("schtasks /Run"), std::string::npos) << "the background task is left as it was";
    }
  }
}

}  // namespace
}  // namespace test_support
