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

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every call the host made on an object the engine had already closed.
std::vector<Json> refused_as_closed(const EngineJournal& journal) {
  std::vector<Json> refused;
  for (const Json& entry : journal.entries) {
    if (entry.value("refused", "") == "closed" && entry.value("call", "") != "ICoreWebView2Controller.Close") {
      refused.push_back(entry);
    }
  }
  return refused;
}

std::vector<std::string> strings(const Json& list) {
  std::vector<std::string> out;
  for (const Json& item : list) {
    out.push_back(item.get<std::string>());
  }
  return out;
}

TEST(EngineWindowOnScreen, AnswersItsOwnPageWhateverAddressTheEngineGivesItAndRefusesEveryOtherNavigation) {
  struct Case {
    const char* name;
    std::optional<std::string> navigation_uri;  // none: the fake's data: address of the HTML
    std::string document_source;
    bool starting_raised;
  };
  const std::vector<Case> cases = {
      {"data: address, about:blank page", std::nullopt, "about:blank", true},
      {"about:blank both", "about:blank", "about:blank", true},
      {"made-up strings", "x-engine-internal://document/17", "x-made-up:page", true},
      {"no NavigationStarting for the page", std::nullopt, "about:blank", false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    FakeSystem system;
    Json engine = scenario({
        call(1, "get_state"),
        step("waitForAnswer", 1),
        call(2, "get_state", Json::array(), "https://attacker.example/"),
        step("navigate", "https://attacker.example/login"),
        Json{{"navigate", "https://attacker.example/script"}, {"userInitiated", false}},
        step("reload", true),
        step("processFailed", "renderProcessExited"),
        call(3, "get_state"),
        step("waitForAnswer", 3),
        call(4, "close_window"),
    });
    engine["documentSource"] = row.document_source;
    engine["navigationStartingForString"] = row.starting_raised;
    if (row.navigation_uri) {
      engine["navigationUri"] = *row.navigation_uri;
    }
    const ManagerRun run = run_manager_with_fake_engine(engine, {}, system);
    expect_closed(run);
    const EngineJournal& journal = run.journal;
    EXPECT_TRUE(answer_to(journal, 1)) << "the page's first call";
    EXPECT_FALSE(answer_to(journal, 2)) << "a message from another origin was answered";
    EXPECT_TRUE(answer_to(journal, 3)) << "the page loaded again after its renderer died";
    EXPECT_TRUE(journal.calls("ICoreWebView2.Reload").empty()) << "a reload is what the guard cancels";

    const std::vector<Json> navigations = journal.events("navigation");
    ASSERT_EQ(navigations.size(), 5u);
    for (const Json& navigation : navigations) {
      SCOPED_TRACE(navigation.dump());
      const bool ours = navigation.value("initial", false);
      EXPECT_EQ(navigation.value("success", !ours), ours) << "only our own page loads";
      if (ours && row.starting_raised && !row.navigation_uri) {
        EXPECT_TRUE(contains(navigation.value("uri", ""), "data:text/html;charset=utf-8;base64,"));
      }
    }
    EXPECT_TRUE(navigations[0].value("initial", false));
    EXPECT_TRUE(navigations[4].value("initial", false)) << "the second NavigateToString is let through again";
    EXPECT_EQ(journal.calls("ICoreWebView2.NavigateToString").size(), 2u);
  }
}

TEST(EngineWindowOnScreen, RebuildsTheEngineInTheSameWindowWhenItsBrowserProcessDies) {
  FakeSystem system;
  // The call under way when the engine goes: its answer finds no page of the old engine.
  system.scenario({{"rules", {{{"tool", "powershell"}, {"sleep_ms", 1500}, {"builtin", true}}}}});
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
  EXPECT_EQ(controllers[0]["parent"], controllers[1]["parent"]) << "the new engine lives in the same window";
  EXPECT_EQ(controllers[1]["parentClass"], "BrenvikConnectorWindow");

  // Once more the bridge script before the page, on the new web view.
  const auto failed = journal.find_event("processFailed");
  ASSERT_TRUE(failed);
  const auto script = journal.find_call("ICoreWebView2.AddScriptToExecuteOnDocumentCreated", *failed);
  const auto page = journal.find_call("ICoreWebView2.NavigateToString", *failed);
  ASSERT_TRUE(script && page);
  EXPECT_LT(*script, *page);
  EXPECT_EQ(journal.entries[*script].value("script", ""),
            journal.calls("ICoreWebView2.AddScriptToExecuteOnDocumentCreated").front().value("script", ""));
  EXPECT_TRUE(answer_to(journal, 3)) << "the new page's call";
  EXPECT_TRUE(refused_as_closed(journal).empty()) << refused_as_closed(journal).front().dump();
  const Json rebuilt = snapshot(journal, "rebuilt");
  EXPECT_TRUE(rebuilt.value("childVisible", false)) << "the new engine draws in the window";
  EXPECT_EQ(rebuilt["bounds"], Json::array({0, 0, rebuilt["client"][0], rebuilt["client"][1]}));
}

TEST(EngineWindowOnScreen, MendsOnlyWhatDiedAndGivesUpWithAMessageWhenTheEngineKeepsDying) {
  struct Case {
    const char* kind;
    int times;
    std::size_t environments;
    std::size_t pages;
    bool gives_up;
  };
  const std::vector<Case> cases = {
      {"renderProcessExited", 1, 1, 2, false},
      {"renderProcessUnresponsive", 1, 1, 2, false},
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
    for (int i = 0; i < row.times; ++i) {
      steps.push_back(step("processFailed", row.kind));
    }
    steps.push_back(call(1, "get_state"));
    steps.push_back(step("waitForAnswer", 1));
    steps.push_back(call(2, "close_window"));
    const MessageBoxReader boxes;
    const ManagerRun run = run_manager_with_fake_engine(scenario(steps), {}, system);
    ASSERT_TRUE(run.exit_status) << run.failure;
    EXPECT_EQ(run.journal.calls("CreateCoreWebView2EnvironmentWithOptions").size(), row.environments);
    EXPECT_EQ(run.journal.calls("ICoreWebView2.NavigateToString").size(), row.pages);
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

TEST(EngineWindowOnScreen, StartUpFailuresSayWhatIsWrongOrAreTriedAgain) {
  struct Case {
    const char* name;
    Json engine;
    FakeEngineOptions options;
    int exit_status;
    std::size_t environments;
    std::vector<std::string> told;  // parts of the one message box; none when the window opened
  };
  FakeEngineOptions no_loader;
  no_loader.with_loader = false;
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
      {"the page does not load", {{"navigationError", 9}}, {}, 1, 1, {"страница окна не загрузилась"}},
      {"any other failure", {{"controllerResult", "0x80004005"}}, {}, 1, 1, {"Ошибка 0x80004005"}},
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
    if (row.told.empty()) {
      EXPECT_TRUE(boxes.texts().empty());
      EXPECT_TRUE(answer_to(run.journal, 1)) << "the window opened and its page is answered";
      continue;
    }
    ASSERT_EQ(boxes.texts().size(), 1u);
    for (const std::string& part : row.told) {
      EXPECT_TRUE(contains(boxes.texts()[0], part)) << part << " in " << boxes.texts()[0];
    }
    if (row.engine.contains("environmentResult")) {
      EXPECT_TRUE(contains(boxes.texts()[0], brenvik::path_to_utf8(system.app_dir() / "WebView2")))
          << "the folder is named";
    }
  }
}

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
    EXPECT_EQ(strings(field["items"]), (std::vector<std::string>{"cut", "copy", "paste", "selectAll"}));
    EXPECT_FALSE(field.value("handled", true)) << "the engine shows what is left";
    EXPECT_TRUE(page["items"].empty());
    EXPECT_TRUE(page.value("handled", false)) << "no menu at all";
  }
}

}  // namespace
}  // namespace test_support
