// The real manager's window under Wine against the fake engine playing what the runtime does
// beyond a healthy start: addresses the reference leaves open, engine processes that die,
// start-ups that fail, and the settings and menus of a desktop window.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "tests/support/fake_engine.h"
#include "tests/support/fake_system.h"
#include "tests/window/scripted_page.h"

namespace test_support {
namespace {

// An empty part is found in any text, so a check with one would pass without proving anything;
// give it real words.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every call the host made on an object the engine had already closed.
std::vector<Json> refused_as_closed(const EngineJournal& journal) {
  // Keeps journal order, so front() of the result is the earliest refused call. A Close on an
  // object already closed is left out of the list, so closing twice does not count against the
  // host.
  std::vector<Json> refused;
  for (const Json& entry : journal.entries) {
    // value() with a default returns that default for a missing key. Events carry no "call" and a
    // call that went through need not carry "refused", so such entries are passed over instead of
    // throwing.
    if (entry.value("refused", "") == "closed" && entry.value("call", "") != "ICoreWebView2Controller.Close") {
      refused.push_back(entry);
    }
  }
  return refused;
}

// Copies the items in their order, so the result can be compared with an expected vector in one
// check. An item that is not a string makes get throw, which fails the test.
std::vector<std::string> strings(const Json& list) {
  std::vector<std::string> out;
  for (const Json& item : list) {
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Compared as a whole string, with its trailing slash. The same host with the path "/other" is
// therefore a different address and counts as a foreign navigation.
constexpr const char* page_address = "https://connector.brenvik.example/";

// One play covers both halves of the name: calls 1 and 4 come from the page's own address and must
// be answered, calls 2 and 3 come from other addresses and must not. Between them the script tries
// three addresses and a reload, and then kills the renderer, so call 4 proves that the host loaded
// the page again. Call 5 ends the run.
TEST(EngineWindowOnScreen, AnswersItsOwnPageByItsAddressFromItsFirstCallWhateverIsUserInitiatedSaysAndRefusesEveryOtherNavigation) {
  for (const bool user_initiated : {true, false}) {
    SCOPED_TRACE(std::string("IsUserInitiated ") + (user_initiated ? "true" : "false"));
    FakeSystem system;
    // The first call comes from the document's scripts, before its load completes (the fake's
    // default order).
    Json engine = scenario({
        call(1, "get_state"),
        step("waitForAnswer", 1),
        call(2, "get_state", Json::array(), "https://attacker.example/"),
        call(3, "get_state", Json::array(), "about:blank"),
        step("navigate", "https://attacker.example/login"),
        Json{{"navigate", "https://attacker.example/script"}, {"userInitiated", false}},
        step("navigate", "https://connector.brenvik.example/other"),
        step("reload", true),
        step("processFailed", "renderProcessExited"),
        call(4, "get_state"),
        step("waitForAnswer", 4),
        call(5, "close_window"),
    });
    // Added after scenario() has built the object, so the steps stay the same in both rounds and
    // only this flag differs.
    engine["userInitiatedForString"] = user_initiated;
    const ManagerRun run = run_manager_with_fake_engine(engine, {}, system);
    expect_closed(run);
    const EngineJournal& journal = run.journal;
    EXPECT_TRUE(answer_to(journal, 1)) << "the page's first call, sent before its load completed";
    EXPECT_TRUE(journal.events("timeout").empty()) << "a call waited in vain";
    // No waitForAnswer follows calls 2 and 3, since a wait for them would journal a timeout and
    // break the check above. Their silence is judged from the finished journal, after call 4 has
    // been answered.
    EXPECT_FALSE(answer_to(journal, 2)) << "a message from another origin was answered";
    EXPECT_FALSE(answer_to(journal, 3)) << "a message from about:blank was answered";
    EXPECT_TRUE(answer_to(journal, 4)) << "the page loaded again after its renderer died";

    // Ours is the navigation to the page's address and nothing else; every other is refused.
    for (const Json& navigation : journal.events("navigation")) {
      SCOPED_TRACE(navigation.dump());
      const bool ours = navigation.value("uri", "") == page_address;
      // The default is the wrong answer on purpose. For the page's own address the expected value
      // is false and a missing field would read as true, so an entry without "cancelled" fails
      // either way.
      EXPECT_EQ(navigation.value("cancelled", ours), !ours);
    }
    // This counts the host's own calls. The navigations and the reload that the script plays
    // appear as events, so they do not raise the number.
    EXPECT_EQ(journal.calls("ICoreWebView2.Navigate").size(), 2u) << "the page, and once more after the renderer died";
    for (const Json& navigate : journal.calls("ICoreWebView2.Navigate")) {
      EXPECT_EQ(navigate.value("uri", ""), page_address);
    }
    EXPECT_TRUE(journal.calls("ICoreWebView2.NavigateToString").empty());
  }
}

// The address cannot tell the two documents apart here, so the test moves the error page around
// the host's reload: before it, after it, or not at all. In each order the host must load its page
// exactly once more and answer call 2.
TEST(EngineWindowOnScreen, TheRuntimesErrorPageAfterARendererDiedIsNeverTakenForThePage) {
  // The error page carries the very address of the page that died.
  for (const char* error_page : {"beforeReload", "afterReload", "none"}) {
    SCOPED_TRACE(error_page);
    FakeSystem system;
    Json engine = scenario({call(1, "get_state"), step("waitForAnswer", 1), step("processFailed", "renderProcessExited"),
                            call(2, "get_state"), step("waitForAnswer", 2), call(3, "close_window")});
    engine["errorPage"] = error_page;
    // Built before the run, so that it already exists while the manager may put up a box.
    const MessageBoxReader boxes;
    const ManagerRun run = run_manager_with_fake_engine(engine, {}, system);
    expect_closed(run);
    // The text after << is evaluated only when the check fails, which is when there is at least
    // one box, so front() is never asked of an empty list.
    EXPECT_TRUE(boxes.texts().empty()) << boxes.texts().front();
    EXPECT_TRUE(answer_to(run.journal, 2)) << "our page loaded again";
    const std::vector<Json> navigations = run.journal.events("navigation");
    // count_if returns a signed count; the cast lets it be compared with the unsigned numbers
    // below. A navigation without the field counts as an ordinary one.
    const auto error_pages = static_cast<std::size_t>(std::count_if(
        navigations.begin(), navigations.end(), [](const Json& navigation) { return navigation.value("errorPage", false); }));
    EXPECT_EQ(run.journal.calls("ICoreWebView2.Navigate").size(), 2u);
    // error_page is a plain char pointer, and comparing two of those would compare addresses. The
    // std::string makes it a comparison of the words: "none" expects 0 error pages, the other two
    // rows expect 1.
    EXPECT_EQ(error_pages, error_page == std::string("none") ? 0u : 1u);
  }
}

// Each row puts its trouble between an answered call 1 and a call 2 that must still be answered.
// The number of Navigate calls then tells whether the host waited (1) or loaded the page again
// (more than 1).
TEST(EngineWindowOnScreen, ABusyPageIsWaitedForAndLoadedAgainOnlyWhenItStaysBusy) {
  struct Case {
    const char* name;
    // Steps played after call 1 has been answered and before call 2 is sent.
    std::vector<Json> trouble;
    // Navigate calls expected in the whole run, the first load included.
    std::size_t pages;
  };
  const Json short_hang = {{"hang", 10000}, {"everyMs", 2000}};
  const Json long_hang = {{"hang", 40000}, {"everyMs", 2000}};
  // One short hang and then three rounds of three steps, ten steps in all. Only the exits are
  // meant to cost a page: the first load and three reloads give the 4 in the table. The hangs add
  // up to 10000 + 3 * 4000 = 22000 ms.
  std::vector<Json> many = {short_hang};
  for (int i = 0; i < 3; ++i) {
    many.push_back(step("processFailed", "renderProcessUnresponsive"));
    many.push_back(step("processFailed", "renderProcessExited"));
    many.push_back(Json{{"hang", 4000}, {"everyMs", 1000}});
  }
  const std::vector<Case> cases = {
      {"a hang of ten seconds", {short_hang}, 1},
      {"a hang of forty seconds", {long_hang}, 2},
      {"many hangs and three crashes in a minute", many, 4},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    FakeSystem system;
    // Waiting for call 1 first makes sure the trouble meets a page that has loaded and works, not
    // one still starting.
    std::vector<Json> steps = {call(1, "get_state"), step("waitForAnswer", 1)};
    steps.insert(steps.end(), row.trouble.begin(), row.trouble.end());
    steps.push_back(call(2, "get_state"));
    steps.push_back(step("waitForAnswer", 2));
    steps.push_back(call(3, "close_window"));
    FakeEngineOptions options;
    // The longest row holds the page for forty seconds by itself, so the run gets twice the usual
    // time before it is given up.
    options.timeout = test_limits::generous_timeout * 2;
    const MessageBoxReader boxes;
    const ManagerRun run = run_manager_with_fake_engine(scenario(steps), {}, system, options);
    expect_closed(run);
    EXPECT_TRUE(boxes.texts().empty()) << boxes.texts().front();
    EXPECT_TRUE(answer_to(run.journal, 2));
    EXPECT_EQ(run.journal.calls("ICoreWebView2.Navigate").size(), row.pages);
    // A reload happens inside the engine that is already there; a second environment would mean
    // that the host rebuilt everything for a page that was merely slow.
    EXPECT_EQ(run.journal.calls("CreateCoreWebView2EnvironmentWithOptions").size(), 1u);
  }
}

// Both documents number their calls from 1, so the number alone cannot tell whose answer it is.
// The rule's 1500 ms delay keeps the old call running past the renderer's death, and the 3000 ms
// wait leaves time for its late answer to show up before the window closes.
TEST(EngineWindowOnScreen, AnAnswerOfTheOldDocumentNeverSettlesTheNewDocumentsCallOfTheSameNumber) {
  FakeSystem system;
  // The old document's call is still running when its renderer dies.
  system.scenario({{"rules", {{{"tool", "agent"}, {"args", {"status"}}, {"sleep_ms", 1500}, {"builtin", true}}}}});
  const ManagerRun run = run_manager_with_fake_engine(scenario({
                                                          call(1, "get_state"),
                                                          step("processFailed", "renderProcessExited"),
                                                          call(1, "get_state"),
                                                          step("waitForAnswer", 1),
                                                          step("waitMs", 3000),
                                                          call(2, "close_window"),
                                                      }),
                                                      {}, system);
  expect_closed(run);
  // The inner search finds the first load; starting one entry after it finds the second. From that
  // index on, the document in the web view is the new one.
  const auto page = run.journal.find_call("ICoreWebView2.Navigate", 1 + *run.journal.find_call("ICoreWebView2.Navigate"));
  ASSERT_TRUE(page);
  std::size_t answers = 0;
  for (std::size_t at = *page; at < run.journal.entries.size(); ++at) {
    const Json& entry = run.journal.entries[at];
    if (entry.value("call", "") == "ICoreWebView2.PostWebMessageAsJson") {
      // Parsing with exceptions switched off gives a discarded value for bad text. That is no
      // object, so it adds 0 and the loop goes on to the next entry.
      const Json answer = Json::parse(entry.value("json", ""), nullptr, false);
      answers += answer.is_object() && answer.value("id", 0) == 1 ? 1 : 0;
    }
  }
  EXPECT_EQ(answers, 1u) << "the new document's call 1 is answered once, by its own answer";
}

// The environments expected are the first one plus one for each rebuild. A missing rebuild leaves
// the number too low or call 2 unanswered, and a needless one makes it too high.
TEST(EngineWindowOnScreen, ARebuildIsNeverSwallowedAndAControllerThatFailsIsTriedAgainOnANewEnvironment) {
  struct Case {
    const char* name;
    Json engine;
    std::vector<Json> trouble;
    std::size_t environments;
  };
  // The first row names two processes in one step, so the browser's exit arrives while the reload
  // for the renderer is still pending; it needs 2 environments. In the other rows each entry of
  // controllerResults serves one attempt and 0 is success, so two failures and a success need 3.
  const std::vector<Case> cases = {
      {"a browser exit while a reload is pending",
       Json::object(),
       {step("processFailed", Json::array({"renderProcessExited", "browserProcessExited"}))},
       2},
      {"a controller that fails once", {{"controllerResults", {"0x80004005", 0}}}, {}, 2},
      {"a controller that fails twice", {{"controllerResults", {"0x80004005", "0x8000FFFF", 0}}}, {}, 3},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    FakeSystem system;
    std::vector<Json> steps = {call(1, "get_state"), step("waitForAnswer", 1)};
    steps.insert(steps.end(), row.trouble.begin(), row.trouble.end());
    steps.push_back(call(2, "get_state"));
    steps.push_back(step("waitForAnswer", 2));
    steps.push_back(call(3, "close_window"));
    Json engine = scenario(steps);
    // update() puts the row's keys beside the steps. It throws on a null value, which is why the
    // row without settings of its own says Json::object() and not {}.
    engine.update(row.engine);
    const MessageBoxReader boxes;
    const ManagerRun run = run_manager_with_fake_engine(engine, {}, system);
    expect_closed(run);
    EXPECT_TRUE(boxes.texts().empty()) << boxes.texts().front();
    EXPECT_TRUE(answer_to(run.journal, 2));
    EXPECT_EQ(run.journal.calls("CreateCoreWebView2EnvironmentWithOptions").size(), row.environments);
  }
}

// The two halves end differently: in the first the session's end itself closes the window, in the
// second the window has to work on, and outlive a browser exit as well.
TEST(EngineWindowOnScreen, TheEndOfTheWindowsSessionIsNoCrashAndACancelledOneMendsTheWindow) {
  {
    SCOPED_TRACE("the session ends");
    FakeSystem system;
    const MessageBoxReader boxes;
    // There is no close_window call in this script. The run can finish properly only if the host
    // takes the session's end as the reason to go.
    const ManagerRun run = run_manager_with_fake_engine(
        scenario({call(1, "get_state"), step("waitForAnswer", 1), step("endSession", "ended")}), {}, system);
    expect_closed(run);
    EXPECT_TRUE(boxes.texts().empty()) << boxes.texts().front();
    EXPECT_EQ(run.journal.calls("CreateCoreWebView2EnvironmentWithOptions").size(), 1u) << "nothing rebuilt";
    const std::vector<Json> ended = run.journal.events("endSession");
    ASSERT_EQ(ended.size(), 1u);
    // The default of true makes the check fail when the field is missing.
    EXPECT_FALSE(ended[0].value("windowExists", true)) << "the window went as at a close";
  }
  {
    SCOPED_TRACE("the session's end is cancelled, then the browser process exits");
    FakeSystem system;
    const MessageBoxReader boxes;
    const ManagerRun run = run_manager_with_fake_engine(scenario({
                                                            call(1, "get_state"),
                                                            step("waitForAnswer", 1),
                                                            step("endSession", "cancelled"),
                                                            call(2, "get_state"),
                                                            step("waitForAnswer", 2),
                                                            step("processFailed", "browserProcessExited"),
                                                            call(3, "get_state"),
                                                            step("waitForAnswer", 3),
                                                            call(4, "close_window"),
                                                        }),
                                                        {}, system);
    expect_closed(run);
    EXPECT_TRUE(boxes.texts().empty()) << boxes.texts().front();
    EXPECT_TRUE(answer_to(run.journal, 2)) << "mended after the cancelled end";
    EXPECT_TRUE(answer_to(run.journal, 3)) << "rebuilt after the browser exit";
    // One environment at the start, one after the cancelled end and one after the browser's exit.
    EXPECT_EQ(run.journal.calls("CreateCoreWebView2EnvironmentWithOptions").size(), 3u);
  }
}

// The proof is an order in the journal: the first answer, then MoveFocus, then the focusWindow
// entry. A MoveFocus from the start-up or one that comes after the step would not show that the
// focus change caused it.
TEST(EngineWindowOnScreen, TheKeyboardTheWindowGetsGoesOnIntoThePage) {
  FakeSystem system;
  const ManagerRun run = run_manager_with_fake_engine(scenario({
                                                          call(1, "get_state"),
                                                          step("waitForAnswer", 1),
                                                          step("focusWindow", true),
                                                          call(2, "get_state"),
                                                          step("waitForAnswer", 2),
                                                          call(3, "close_window"),
                                                      }),
                                                      {}, system);
  expect_closed(run);
  // MoveFocus comes inside the focus change, before the step journals it.
  const auto answered = run.journal.find_call("ICoreWebView2.PostWebMessageAsJson");
  const auto focused = run.journal.find_event("focusWindow");
  ASSERT_TRUE(answered && focused);
  // The search begins at the first answer, so a MoveFocus made while the window was opening is not
  // taken for this one.
  const auto moved = run.journal.find_call("ICoreWebView2Controller.MoveFocus", *answered);
  ASSERT_TRUE(moved && *moved < *focused) << "WM_SETFOCUS left the keyboard with the window";
  EXPECT_EQ(run.journal.entries[*moved]["reason"], 0) << "COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC";
  EXPECT_FALSE(run.journal.entries[*focused].value("focused", true)) << "the keyboard went on into the web view";
}

// Minimize and restore go in as system commands, with half a second after each so that the
// window's own messages are handled before the next step.
TEST(EngineWindowOnScreen, TheKeyboardGoesBackIntoThePageWhenTheWindowIsRestored) {
  FakeSystem system;
  const ManagerRun run = run_manager_with_fake_engine(scenario({
                                                          call(1, "get_state"),
                                                          step("waitForAnswer", 1),
                                                          step("sysCommand", "minimize"),
                                                          step("waitMs", 500),
                                                          step("sysCommand", "restore"),
                                                          step("waitMs", 500),
                                                          call(2, "close_window"),
                                                      }),
                                                      {}, system);
  expect_closed(run);
  const EngineJournal& journal = run.journal;
  // Ends up as the last put_IsVisible(true), because the loop does not stop at a match. The
  // showing at start-up gives way to the one after the restore, and MoveFocus is looked for from
  // there.
  std::optional<std::size_t> shown;
  for (std::size_t at = 0; at < journal.entries.size(); ++at) {
    const Json& entry = journal.entries[at];
    if (entry.value("call", "") == "ICoreWebView2Controller.put_IsVisible" && entry.value("value", false)) {
      shown = at;
    }
  }
  ASSERT_TRUE(shown) << "the web view was never shown again";
  const auto focused = journal.find_call("ICoreWebView2Controller.MoveFocus", *shown);
  ASSERT_TRUE(focused) << "no MoveFocus after the restore";
  EXPECT_EQ(journal.entries[*focused]["reason"], 0) << "COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC";
}

TEST(EngineWindowOnScreen, RebuildsTheEngineInTheSameWindowWhenItsBrowserProcessDies) {
  FakeSystem system;
  // The call under way when the engine goes: its answer finds no page of the old engine.
  system.scenario({{"rules", {{{"tool", "agent"}, {"args", {"status"}}, {"sleep_ms", 1500}, {"builtin", true}}}}});
  const ManagerRun run = run_manager_with_fake_engine(scenario({
                                                          call(1, "get_state"),
                                                          step("waitForAnswer", 1),
                                                          call(2, "get_state"),
                                                          step("processFailed", "browserProcessExited"),
                                                          call(3, "get_state"),
                                                          step("waitForAnswer", 3),
                                                          step("snapshot", "rebuilt"),
                                                          call(4, "close_window"),
                                                      }),
                                                      {}, system);
  expect_closed(run);
  const EngineJournal& journal = run.journal;
  ASSERT_EQ(journal.calls("CreateCoreWebView2EnvironmentWithOptions").size(), 2u);
  const std::vector<Json> controllers = journal.calls("ICoreWebView2Environment.CreateCoreWebView2Controller");
  ASSERT_EQ(controllers.size(), 2u);
  // The parent is the window handle given to the engine, so equal values mean that the host kept
  // its window and replaced only what is inside it.
  EXPECT_EQ(controllers[0]["parent"], controllers[1]["parent"]) << "the new engine lives in the same window";
  EXPECT_EQ(controllers[1]["parentClass"], "BrenvikConnectorWindow");

  // Once more the bridge script before the page, on the new web view.
  const auto failed = journal.find_event("processFailed");
  ASSERT_TRUE(failed);
  const auto script = journal.find_call("ICoreWebView2.AddScriptToExecuteOnDocumentCreated", *failed);
  const auto page = journal.find_call("ICoreWebView2.Navigate", *failed);
  ASSERT_TRUE(script && page);
  EXPECT_LT(*script, *page);
  // The script must be added to the new web view as well, with the same text as at first. Added
  // after Navigate it could miss the new document, hence the order checked above.
  EXPECT_EQ(journal.entries[*script].value("script", ""),
            journal.calls("ICoreWebView2.AddScriptToExecuteOnDocumentCreated").front().value("script", ""));
  EXPECT_TRUE(answer_to(journal, 3)) << "the new page's call";
  // Call 2 is still running when the engine goes. Its late answer must not be posted to the closed
  // web view, and the journal would show such a post as refused.
  EXPECT_TRUE(refused_as_closed(journal).empty()) << refused_as_closed(journal).front().dump();
  const Json rebuilt = snapshot(journal, "rebuilt");
  EXPECT_TRUE(rebuilt.value("childVisible", false)) << "the new engine draws in the window";
  // The bounds are left, top, right, bottom and the client area is width, height. A client area of
  // [1240, 820] therefore expects bounds of [0, 0, 1240, 820].
  EXPECT_EQ(rebuilt["bounds"], Json::array({0, 0, rebuilt["client"][0], rebuilt["client"][1]}));
}

// The table holds the limit from both sides: three deaths are mended and the fourth ends the
// manager with a message. It also keeps the kinds apart, since a lost renderer costs a page, a
// lost browser process costs an environment and a page, and the other kinds cost nothing.
TEST(EngineWindowOnScreen, MendsOnlyWhatDiedAndGivesUpWithAMessageWhenTheEngineKeepsDying) {
  struct Case {
    const char* kind;
    int times;
    std::size_t environments;
    std::size_t pages;
    bool gives_up;
  };
  // Worked numbers: three browser exits give 1 + 3 = 4 environments and 4 pages. A fourth exit
  // leaves both at 4, because nothing is rebuilt after it. Four renderer exits keep the one
  // environment and stop at 1 + 3 = 4 pages.
  const std::vector<Case> cases = {
      {"renderProcessExited", 1, 1, 2, false},
      {"renderProcessUnresponsive", 1, 1, 1, false},
      {"gpuProcessExited", 1, 1, 1, false},
      {"frameRenderProcessExited", 1, 1, 1, false},
      {"browserProcessExited", 3, 4, 4, false},
      {"browserProcessExited", 4, 4, 4, true},
      {"renderProcessExited", 4, 1, 4, true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(std::string(row.kind) + " x" + std::to_string(row.times));
    FakeSystem system;
    std::vector<Json> steps;
    // The failures follow each other with no wait between them, so they fall close together, and
    // all of them come before the page's first call.
    for (int i = 0; i < row.times; ++i) {
      steps.push_back(step("processFailed", row.kind));
    }
    steps.push_back(call(1, "get_state"));
    steps.push_back(step("waitForAnswer", 1));
    steps.push_back(call(2, "close_window"));
    const MessageBoxReader boxes;
    const ManagerRun run = run_manager_with_fake_engine(scenario(steps), {}, system);
    // The status is empty when the manager did not end by itself. The rows that give up end with
    // 1, so the value is checked row by row below.
    ASSERT_TRUE(run.exit_status) << run.failure;
    EXPECT_EQ(run.journal.calls("CreateCoreWebView2EnvironmentWithOptions").size(), row.environments);
    EXPECT_EQ(run.journal.calls("ICoreWebView2.Navigate").size(), row.pages);
    if (row.gives_up) {
      EXPECT_EQ(*run.exit_status, 1);
      ASSERT_EQ(boxes.texts().size(), 1u);
      EXPECT_TRUE(contains(boxes.texts()[0], "останавливается")) << boxes.texts()[0];
      EXPECT_TRUE(contains(boxes.texts()[0], "Microsoft Edge WebView2 Runtime")) << boxes.texts()[0];
      EXPECT_FALSE(answer_to(run.journal, 1));
    } else {
      EXPECT_EQ(*run.exit_status, 0);
      EXPECT_TRUE(boxes.texts().empty());
      EXPECT_TRUE(answer_to(run.journal, 1));
    }
  }
}

// Each row spoils one stage of the start and states the outcome in three ways: the exit status,
// how often an environment was asked for, and the words in the single message box.
TEST(EngineWindowOnScreen, StartUpFailuresSayWhatIsWrongOrAreTriedAgain) {
  struct Case {
    const char* name;
    Json engine;
    FakeEngineOptions options;
    int exit_status;
    std::size_t environments;
    std::vector<std::string> told;  // parts of the one message box; none when the window opened
  };
  // Used by the row in which the loader DLL is not there to be found.
  FakeEngineOptions no_loader;
  no_loader.with_loader = false;
  // The keys ending in "Results" list one result per attempt, so a 0 at the end lets the start
  // succeed. The singular keys hold for every attempt. 0 environments means the host stopped
  // before asking for one. The code 0x8007139F ends differently by stage: from the environment it
  // is tried three times, from the controller once.
  const std::vector<Case> cases = {
      {"an old engine still holds the profile, then lets go",
       {{"environmentResults", {"0x8007139F", 0}}},
       {},
       0,
       2,
       {}},
      {"busy, then ready", {{"environmentResults", {"0x800700AA", 0}}}, {}, 0, 2, {}},
      {"still held after three tries",
       {{"environmentResults", {"0x8007139F", "0x8007139F", "0x8007139F"}}},
       {},
       1,
       3,
       {"0x8007139F"}},
      {"the profile folder may not be written", {{"environmentResult", "0x80070005"}}, {}, 1, 1, {"нет доступа на запись", "WebView2"}},
      {"no runtime", {{"browserVersion", nullptr}}, {}, 1, 0, {"Microsoft Edge WebView2 Runtime", "установите"}},
      {"no loader beside the executable", Json::object(), no_loader, 1, 0, {"WebView2Loader.dll", "Распакуйте архив"}},
      {"the first load fails: it is tried again a second later", {{"navigationError", 9}}, {}, 0, 1, {}},
      {"the first load is not in within half a minute: it is tried again", {{"stringNavigationStalls", 1}}, {}, 0, 1, {}},
      {"a controller that keeps failing, on three environments", {{"controllerResult", "0x80004005"}}, {}, 1, 3, {"Ошибка 0x80004005"}},
      {"a profile in use with other options: at once", {{"controllerResult", "0x8007139F"}}, {}, 1, 1, {"Ошибка 0x8007139F"}},
      {"E_ABORT with the window still open is tried like any other failure",
       {{"controllerResult", "0x80004004"}},
       {},
       1,
       3,
       {"Ошибка 0x80004004"}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    FakeSystem system;
    Json engine = scenario({call(1, "get_state"), step("waitForAnswer", 1), call(2, "close_window")});
    engine.update(row.engine);
    const MessageBoxReader boxes;
    const ManagerRun run = run_manager_with_fake_engine(engine, {}, system, row.options);
    ASSERT_TRUE(run.exit_status) << run.failure;
    EXPECT_EQ(*run.exit_status, row.exit_status);
    EXPECT_EQ(run.journal.calls("CreateCoreWebView2EnvironmentWithOptions").size(), row.environments);
    // An empty list stands for a start that succeeded in the end, perhaps after retries: no box
    // may appear and the page must get its answer.
    if (row.told.empty()) {
      EXPECT_TRUE(boxes.texts().empty());
      EXPECT_TRUE(answer_to(run.journal, 1)) << "the window opened and its page is answered";
      continue;
    }
    ASSERT_EQ(boxes.texts().size(), 1u);
    for (const std::string& part : row.told) {
      EXPECT_TRUE(contains(boxes.texts()[0], part)) << part << " in " << boxes.texts()[0];
    }
    // Matches the exact key, so the rows with "environmentResults" do not come in here. Only the
    // row about the profile folder has it, and its message must give the full path.
    if (row.engine.contains("environmentResult")) {
      EXPECT_TRUE(contains(boxes.texts()[0], brenvik::path_to_utf8(system.app_dir() / "WebView2")))
          << "the folder is named";
    }
  }
}

// Both rounds read the settings from the journal, so one close_window call is all the page has to
// do. Browser keys follow --debug, while the other settings must come out the same with and
// without it.
TEST(EngineWindowOnScreen, TheEngineIsSetUpAsADesktopWindowNotABrowser) {
  for (const bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "--debug" : "plain");
    FakeSystem system;
    std::vector<std::string> arguments;
    if (debug) {
      arguments = {"x", "--debug"};
    }
    const ManagerRun run = run_manager_with_fake_engine(scenario({call(1, "close_window")}), arguments, system);
    expect_closed(run);
    const EngineJournal& journal = run.journal;
    EXPECT_EQ(last_value(journal, "ICoreWebView2Settings3.put_AreBrowserAcceleratorKeysEnabled"), debug);
    // The wheel zooms; the zoom keys are the host's own, browser keys or not.
    EXPECT_EQ(last_value(journal, "ICoreWebView2Settings.put_IsZoomControlEnabled"), true);
    // Exactly one: with none the host's zoom keys would be dead, and with two one press would be
    // handled twice.
    EXPECT_EQ(journal.calls("ICoreWebView2Controller.add_AcceleratorKeyPressed").size(), 1u);
    for (const char* off : {"ICoreWebView2Settings4.put_IsGeneralAutofillEnabled",
                            "ICoreWebView2Settings4.put_IsPasswordAutosaveEnabled",
                            "ICoreWebView2Settings5.put_IsPinchZoomEnabled",
                            "ICoreWebView2Settings6.put_IsSwipeNavigationEnabled",
                            "ICoreWebView2Settings.put_AreHostObjectsAllowed",
                            "ICoreWebView2Controller4.put_AllowExternalDrop"}) {
      EXPECT_EQ(last_value(journal, off), false) << off;
    }
  }
}

// A host can shape the menu only where the runtime offers it for picking. Elsewhere the default
// menus are switched off altogether, and with --debug they are left alone.
TEST(EngineWindowOnScreen, ATextFieldKeepsItsEditCommandsAndTheRestOfThePageHasNoMenu) {
  struct Case {
    const char* name;
    bool runtime_offers_menus;
    bool debug;
  };
  for (const Case& row : {Case{"a runtime that lets the menu be picked", true, false},
                          Case{"an older runtime: default menus off", false, false},
                          Case{"--debug: the whole default menu", true, true}}) {
    SCOPED_TRACE(row.name);
    FakeSystem system;
    // The text field comes first and the rest of the page second, and menus[0] and menus[1] below
    // rely on that order.
    Json engine = scenario({Json{{"contextMenu", {{"editable", true}}}}, Json{{"contextMenu", {{"editable", false}}}},
                            call(1, "close_window")});
    engine["contextMenus"] = row.runtime_offers_menus;
    std::vector<std::string> arguments;
    if (row.debug) {
      arguments = {"x", "--debug"};
    }
    const ManagerRun run = run_manager_with_fake_engine(engine, arguments, system);
    expect_closed(run);
    const std::vector<Json> menus = run.journal.events("contextMenu");
    ASSERT_EQ(menus.size(), 2u);
    const Json& field = menus[0];
    const Json& page = menus[1];
    if (!row.runtime_offers_menus) {
      EXPECT_EQ(last_value(run.journal, "ICoreWebView2Settings.put_AreDefaultContextMenusEnabled"), false);
      EXPECT_FALSE(field.value("subscribed", true));
      continue;
    }
    EXPECT_EQ(last_value(run.journal, "ICoreWebView2Settings.put_AreDefaultContextMenusEnabled"), true);
    if (row.debug) {
      EXPECT_FALSE(field.value("subscribed", true)) << "the developer's menu stays whole";
      EXPECT_TRUE(contains(page["items"].dump(), "inspectElement"));
      continue;
    }
    // Compared as a whole, so an extra command, a missing one or another order fails.
    EXPECT_EQ(strings(field["items"]), (std::vector<std::string>{"cut", "copy", "paste", "selectAll"}));
    EXPECT_FALSE(field.value("handled", true)) << "the engine shows what is left";
    EXPECT_TRUE(page["items"].empty());
    // An empty list alone is not enough: the host also has to mark the event handled, or the
    // engine would go on with its own menu.
    EXPECT_TRUE(page.value("handled", false)) << "no menu at all";
  }
}

}  // namespace
}  // namespace test_support
