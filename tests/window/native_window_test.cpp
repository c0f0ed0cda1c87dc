// The real manager's window under Wine against the fake engine: what a native window gets
// right beside the page — the engine's environment and the process's identity before the
// window exists, the system keys from the page, the scale the page is drawn at, a wake from
// sleep, and what the user is told of failures the reference explains.

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_engine.h"
#include "tests/support/fake_system.h"
#include "tests/window/scripted_page.h"

namespace test_support {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Windows' text size in this prefix's accessibility settings while this lives (none: unset),
// put back as it was afterwards.
class ScopedTextScale {
 public:
  // Reads the current value before overwriting it. If the read fails, as when the value does not
  // exist, saved_ stays empty and the destructor deletes the value instead of writing one back.
  explicit ScopedTextScale(std::optional<DWORD> percent) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS) {
      saved_ = value;
    }
    set(percent);
  }
  ~ScopedTextScale() { set(saved_); }
  // A copy would restore the setting a second time, possibly while another scope still relies on
  // its own value.
  ScopedTextScale(const ScopedTextScale&) = delete;
  ScopedTextScale& operator=(const ScopedTextScale&) = delete;

 private:
  static constexpr const wchar_t* key = L"Software\\Microsoft\\Accessibility";
  static constexpr const wchar_t* name = L"TextScaleFactor";
  // An empty percent deletes the registry value rather than writing a default, so "never set" and
  // "set to 100" remain different states.
  static void set(std::optional<DWORD> percent) {
    if (percent) {
      RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_DWORD, &*percent, sizeof *percent);
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name);
    }
  }
  std::optional<DWORD> saved_;
};

// Builds one scripted key press for the fake engine. The kind field is written only when given, so
// most rows leave it out and only those about a key-up or a plain key-down name it.
Json key(const char* name, bool alt, bool ctrl = false, const char* kind = nullptr, bool repeat = false) {
  Json step{{"acceleratorKey", name}, {"alt", alt}, {"ctrl", ctrl}, {"repeat", repeat}};
  if (kind != nullptr) {
    step["kind"] = kind;
  }
  return step;
}

// Plants WebView2 variables in the environment, runs the manager plain and with --debug, and
// compares what the fake engine saw at each environment creation. The script kills the browser
// process once, which gives two creations per run, so the one made during recovery is held to the
// same rules as the first.
TEST(NativeWindowOnScreen, EveryEnvironmentIsMadeWithThePagesBackgroundOneIdentityAndNoDebuggerUnlessDebugging) {
  for (const bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "--debug" : "plain");
    // What another program may have left in the user's environment.
    const ScopedEnvironment arguments("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--remote-debugging-port=9222");
    const ScopedEnvironment pipe("WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER", "listener");
    const ScopedEnvironment wait("WEBVIEW2_WAIT_FOR_SCRIPT_DEBUGGER", "1");
    // Planted as white so that the expected FF060807 shows the manager replaces an inherited value
    // instead of only filling in a missing one.
    const ScopedEnvironment white("WEBVIEW2_DEFAULT_BACKGROUND_COLOR", "FFFFFFFF");
    const ScopedEnvironment folder("WEBVIEW2_USER_DATA_FOLDER", "C:\\elsewhere");
    FakeSystem system;
    // A second environment after the browser process dies reads the same.
    const ManagerRun run = run_manager_with_fake_engine(
        scenario({call(1, "get_state"), step("waitForAnswer", 1), step("processFailed", "browserProcessExited"),
                  call(2, "get_state"), step("waitForAnswer", 2), call(3, "close_window")}),
        debug ? std::vector<std::string>{"--debug"} : std::vector<std::string>{}, system);
    expect_closed(run);
    const EngineJournal& journal = run.journal;
    const std::vector<Json> environments = journal.calls("CreateCoreWebView2EnvironmentWithOptions");
    ASSERT_EQ(environments.size(), 2u);
    for (const Json& made : environments) {
      // Others the manager leaves as they are.
      std::map<std::string, std::string> expected = {{"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", "FF060807"},
                                                     {"WEBVIEW2_USER_DATA_FOLDER", "C:\\elsewhere"}};
      // The expected map starts with the two variables common to both modes. The three debugger
      // variables are added only for --debug, with the values planted above, because there they
      // must pass through unchanged.
      if (debug) {
        expected["WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"] = "--remote-debugging-port=9222";
        expected["WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER"] = "listener";
        expected["WEBVIEW2_WAIT_FOR_SCRIPT_DEBUGGER"] = "1";
      }
      using Variables = std::map<std::string, std::string>;
      // The maps are compared whole, so a debugger variable still listed in the plain run fails as
      // surely as a wrong colour would.
      EXPECT_EQ(made["environmentVariables"].get<Variables>(), expected);
      EXPECT_EQ(made.value("appUserModelId", Json()), "Brenvik.Connector");
    }
    // The identity once, before any window of the process and before the engine.
    const std::vector<Json> identities = journal.calls("SetCurrentProcessExplicitAppUserModelID");
    ASSERT_EQ(identities.size(), 1u);
    // The default of -1 makes an entry without the field fail instead of passing as zero windows.
    EXPECT_EQ(identities[0].value("topLevelWindows", -1), 0);
    EXPECT_TRUE(identities[0].value("ui", false)) << "on the window's thread";
    ASSERT_TRUE(journal.find_call("SetCurrentProcessExplicitAppUserModelID"));
    // Both lookups give positions in the journal, so the smaller one happened first. The second
    // needs no check of its own before it is dereferenced, since two environment calls were
    // already asserted above.
    EXPECT_LT(*journal.find_call("SetCurrentProcessExplicitAppUserModelID"),
              *journal.find_call("CreateCoreWebView2EnvironmentWithOptions"));
    // Restarted by Windows after an update with the same flag, never after a crash or a hang.
    const std::vector<Json> restarts = journal.calls("RegisterApplicationRestart");
    ASSERT_EQ(restarts.size(), 1u);
    // A plain run registers no command line at all, which the journal holds as null, while a debug
    // run must come back with its flag.
    EXPECT_EQ(restarts[0]["commandLine"], debug ? Json("--debug") : Json(nullptr));
    EXPECT_EQ(restarts[0].value("flags", 0u), static_cast<unsigned>(RESTART_NO_CRASH | RESTART_NO_HANG));
  }
}

// Sends a list of key presses through the engine and checks which of them the manager marks as
// handled. Order matters: the real Alt+F4 comes last because it closes the window and ends the
// script. The held-down repeat stands just before it, so if a repeat closed the window, the final
// key would be missing from the journal and the count would be wrong.
TEST(NativeWindowOnScreen, AltSpaceFromThePageOpensTheWindowsMenuAndAltF4ClosesTheWindow) {
  struct Case {
    const char* name;
    Json step;
    bool handled;
  };
  // The last field is whether the manager must claim the key. Ctrl together with Alt is how AltGr
  // arrives, so AltGr+Space has to stay with the page although Alt is down.
  const std::vector<Case> keys = {
      {"F4", key("VK_F4", false), false},
      {"Ctrl+F4", key("VK_F4", false, true), false},
      {"AltGr+Space", key("VK_SPACE", true, true), false},
      {"letting go of Alt+Space", key("VK_SPACE", true, false, "systemKeyUp"), false},
      {"Alt+Enter", key("VK_RETURN", true), false},
      {"Alt+Space", key("VK_SPACE", true), true},
      {"Alt+Space reported as a plain key down", key("VK_SPACE", true, false, "keyDown"), true},
      {"Alt+F4 held down (a repeat)", key("VK_F4", true, false, nullptr, true), true},
      {"Alt+F4", key("VK_F4", true), true},
  };
  std::vector<Json> steps;
  for (std::size_t at = 0; at < keys.size(); ++at) {
    steps.push_back(keys[at].step);
    // The row's name takes part in the choice here. "letting go of Alt+Space" also contains the
    // text but is not handled, so just two rows get menu steps, and renaming a row can change the
    // script.
    if (contains(keys[at].name, "Alt+Space") && keys[at].handled) {
      // The menu's own loop runs the page's next steps meanwhile, as the message loop would.
      steps.push_back(step("waitMs", 300));
      steps.push_back(step("windowMenu", "look"));
      steps.push_back(step("windowMenu", "close"));
      steps.push_back(step("waitMs", 200));
      steps.push_back(step("windowMenu", "look"));
    }
  }
  steps.push_back(step("snapshot", "after Alt+F4"));
  FakeSystem system;
  const ManagerRun run = run_manager_with_fake_engine(scenario(steps), {}, system);
  // Closed by the key alone: the page never asked.
  expect_closed(run);
  const EngineJournal& journal = run.journal;
  const std::vector<Json> pressed = journal.events("acceleratorKey");
  // Asserted before the loop because both lists are indexed together.
  ASSERT_EQ(pressed.size(), keys.size());
  for (std::size_t at = 0; at < keys.size(); ++at) {
    SCOPED_TRACE(keys[at].name);
    EXPECT_TRUE(pressed[at].value("subscribed", false));
    // The default is the opposite of the expected value, so a missing field fails for either kind
    // of row.
    EXPECT_EQ(pressed[at].value("handled", !keys[at].handled), keys[at].handled);
  }
  const std::vector<Json> menus = journal.events("windowMenu");
  std::vector<Json> looks;
  for (const Json& menu : menus) {
    if (menu.value("action", "") == "look") {
      looks.push_back(menu);
    }
  }
  // Two menus, each looked at once while open and once after closing, make four looks.
  ASSERT_EQ(looks.size(), 4u);
  // Steps by two: the even index is the look at the open menu, the next one the look after it was
  // closed.
  for (std::size_t at = 0; at < looks.size(); at += 2) {
    SCOPED_TRACE("menu " + std::to_string(at / 2 + 1));
    EXPECT_TRUE(looks[at].value("shown", false)) << "Alt+Space opened a menu";
    EXPECT_TRUE(looks[at].value("systemMenu", false)) << "the window's own";
    EXPECT_FALSE(looks[at + 1].value("shown", true)) << "and it closed";
  }
  EXPECT_TRUE(journal.events("snapshot").empty()) << "the window was gone before the next step";
  EXPECT_FALSE(journal.calls("ICoreWebView2Controller.Close").empty()) << "the engine closed with the window";
}

// Changes text size and DPI in turn, then kills the browser process to see that a rebuilt
// controller starts with the latest of both. The rule under test is scale = dpi / 96 × text size /
// 100. At 96 dpi with 125 % text that gives 1.25; at 144 dpi with 225 % it gives 1.5 × 2.25 =
// 3.375.
TEST(NativeWindowOnScreen, ThePageIsDrawnAtTheWindowsDpiScaleTimesTheTextSizeAndFollowsBoth) {
  // Set before the manager starts, so the first controller already has to read it, and declared
  // first, so it is restored last.
  const ScopedTextScale text_size(125);
  FakeSystem system;
  const ManagerRun run = run_manager_with_fake_engine(
      scenario({step("snapshot", "start"), step("textScale", 150), step("dpiChanged", 144), step("textScale", 100),
                step("textScale", 300), step("processFailed", "browserProcessExited"), call(1, "get_state"),
                step("waitForAnswer", 1), step("snapshot", "rebuilt"), call(2, "close_window")}),
      {}, system);
  expect_closed(run);
  const EngineJournal& journal = run.journal;
  // The starting DPI is taken from the run, since it depends on the display. A snapshot without
  // the field yields 0 and stops the test at the next line.
  const double dpi_scale = snapshot(journal, "start").value("dpi", 0) / 96.0;
  ASSERT_GT(dpi_scale, 0.0);

  // Each controller: the engine's own tracking off, then the scale set, before the page.
  const std::vector<Json> controllers = journal.events("controllerCompleted");
  ASSERT_EQ(controllers.size(), 2u);
  std::size_t from = 0;
  // Each pass searches from its own controllerCompleted entry, then moves the start one past it.
  // Without that step the second pass would find the first controller again.
  for (int made = 0; made < 2; ++made) {
    SCOPED_TRACE("controller " + std::to_string(made + 1));
    const auto created = journal.find_event("controllerCompleted", from);
    ASSERT_TRUE(created);
    const auto detection = journal.find_call("ICoreWebView2Controller3.put_ShouldDetectMonitorScaleChanges", *created);
    const auto scale = journal.find_call("ICoreWebView2Controller3.put_RasterizationScale", *created);
    const auto page = journal.find_call("ICoreWebView2.Navigate", *created);
    ASSERT_TRUE(detection && scale && page);
    EXPECT_EQ(journal.entries[*detection].value("value", true), false);
    EXPECT_LT(*detection, *scale);
    EXPECT_LT(*scale, *page);
    // The second controller is made after the 144 dpi and 300 % steps, so it must use 1.5 × 2.25,
    // with the stored 300 already limited to 225.
    const double expected = made == 0 ? dpi_scale * 1.25 : 1.5 * 2.25;  // the last DPI and text size
    EXPECT_DOUBLE_EQ(journal.entries[*scale].value("value", 0.0), expected);
    from = *created + 1;
  }

  struct Change {
    const char* event;
    double scale;
  };
  // Each row builds on the state the earlier ones left. The first still uses the starting DPI;
  // from the second on the DPI factor is 144 / 96 = 1.5, and only the text factor moves, from 1.5
  // to 1 to 2.25.
  const std::vector<Change> changes = {
      {"textScale", dpi_scale * 1.5},  // 150 %
      {"dpiChanged", 1.5 * 1.5},       // to 144 dpi
      {"textScale", 1.5},              // back to 100 %
      {"textScale", 1.5 * 2.25},       // 300 % stored: the largest Windows offers, 225 %
  };
  std::vector<Json> seen;
  // Both kinds are gathered in one pass to keep their order relative to each other, which two
  // separate events() lists would lose.
  for (const Json& entry : journal.entries) {
    const std::string event = entry.value("event", "");
    if (event == "textScale" || event == "dpiChanged") {
      seen.push_back(entry);
    }
  }
  ASSERT_EQ(seen.size(), changes.size());
  for (std::size_t at = 0; at < changes.size(); ++at) {
    SCOPED_TRACE(std::to_string(at) + ": " + seen[at].dump());
    EXPECT_EQ(seen[at].value("event", ""), changes[at].event);
    EXPECT_DOUBLE_EQ(seen[at].value("rasterizationScale", 0.0), changes[at].scale);
    EXPECT_FALSE(seen[at].value("detectsMonitorScale", true));
  }
}

// Wakes the window twice while it is shown and once while it is minimized. The first two must
// leave the engine visible at its bounds. The third must not bring it back early, and the later
// restore has to show it again.
TEST(NativeWindowOnScreen, AfterAWakeTheEngineIsShownAgainAtItsBoundsAndStaysHiddenWhileMinimized) {
  FakeSystem system;
  const ManagerRun run = run_manager_with_fake_engine(
      scenario({step("sleep", "automatic"), step("sleep", "byUser"), step("sysCommand", "minimize"),
                step("sleep", "automatic"), step("sysCommand", "restore"), step("snapshot", "restored"),
                call(1, "get_state"), step("waitForAnswer", 1), call(2, "close_window")}),
      {}, system);
  expect_closed(run);
  const std::vector<Json> wakes = run.journal.events("woke");
  ASSERT_EQ(wakes.size(), 3u);
  for (std::size_t at = 0; at < 2; ++at) {
    SCOPED_TRACE(wakes[at].dump());
    EXPECT_TRUE(wakes[at].value("childVisible", false));
    EXPECT_TRUE(wakes[at].value("controllerVisible", false));
    EXPECT_EQ(wakes[at]["childRect"], wakes[at]["bounds"]);
    const Json& bounds = wakes[at]["bounds"];
    // Indexes 2 and 0 are the right and left edges. Equal rectangles alone would also be satisfied
    // by two empty ones, so the width must be above zero.
    EXPECT_GT(bounds[2].get<int>() - bounds[0].get<int>(), 0);
  }
  SCOPED_TRACE(wakes[2].dump());
  EXPECT_FALSE(wakes[2].value("controllerVisible", true)) << "a minimized window's engine stays hidden";
  EXPECT_FALSE(wakes[2].value("childVisible", true));
  // Checks that staying hidden through the wake did not leave the engine hidden once the window
  // was restored.
  EXPECT_TRUE(snapshot(run.journal, "restored").value("childVisible", false));
  EXPECT_TRUE(answer_to(run.journal, 1)) << "the page is answered after the wakes";
}

// Makes the fake engine fail one creation step with a given HRESULT per row. The manager must exit
// with status 1 after exactly one message box, whose text holds the code itself and the advice
// that fits it.
TEST(NativeWindowOnScreen, FailuresTheReferenceExplainsTellTheUserWhatToDo) {
  struct Case {
    const char* name;
    Json engine;
    // Fragments, not the whole message: each must occur somewhere in the box, so the wording
    // around them can change freely.
    std::vector<std::string> told;
  };
  const std::vector<Case> cases = {
      {"no permission to the profile folder (controller)", {{"controllerResult", "0x8000FFFF"}},
       {"0x8000FFFF", "нет прав на папку", "WebView2"}},
      {"the runtime version was uninstalled", {{"environmentResult", "0x8007064E"}},
       {"0x8007064E", "удалена", "установите Microsoft Edge WebView2 Runtime заново"}},
      {"a file where the profile folder goes", {{"environmentResult", "0x80070050"}},
       {"0x80070050", "лежит файл", "WebView2"}},
      {"too many runtime versions kept", {{"environmentResult", "0x80070070"}},
       {"0x80070070", "слишком много старых версий"}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    FakeSystem system;
    Json engine = scenario({call(1, "close_window")});
    // Merges the row's failure setting into the top level of the scenario, beside its scripted
    // steps.
    engine.update(row.engine);
    // Must exist before the run starts, because the boxes appear while the run call is still in
    // progress.
    const MessageBoxReader boxes;
    const ManagerRun run = run_manager_with_fake_engine(engine, {}, system);
    ASSERT_TRUE(run.exit_status) << run.failure;
    EXPECT_EQ(*run.exit_status, 1);
    // Rules out a second box for the same failure and guards the [0] below.
    ASSERT_EQ(boxes.texts().size(), 1u);
    for (const std::string& part : row.told) {
      EXPECT_TRUE(contains(boxes.texts()[0], part)) << part << " in " << boxes.texts()[0];
    }
  }
}

}  // namespace
}  // namespace test_support
