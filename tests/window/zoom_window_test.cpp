// The real manager's window under Wine against the fake engine: the zoom keys and the mouse
// wheel's zoom, as the engine hands them to the host.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_engine.h"
#include "tests/support/fake_system.h"
#include "tests/window/scripted_page.h"

namespace test_support {
namespace {

struct Modifiers {
  bool ctrl = true;
  bool alt = false;
  bool shift = false;
};

Json key(const char* name, Modifiers held = {}, const char* kind = nullptr) {
  Json step{{"acceleratorKey", name}, {"ctrl", held.ctrl}, {"alt", held.alt}, {"shift", held.shift}};
  if (kind != nullptr) {
    step["kind"] = kind;
  }
  return step;
}

Json wheel(double factor) { return step("userZoom", factor); }

TEST(ZoomWindowOnScreen, CtrlPlusMinusAndZeroStepTheZoomWithinItsBoundsFromWhereverTheWheelLeftIt) {
  struct Case {
    const char* name;
    Json step;
    bool handled;   // for a key: the host took it; for the wheel: unused
    double zoom;    // the factor once the host has answered
  };
  const std::vector<Case> cases = {
      {"Ctrl+Plus", key("VK_OEM_PLUS"), true, 1.1},
      {"Ctrl+keypad Plus", key("VK_ADD"), true, 1.25},
      {"Ctrl+Minus", key("VK_OEM_MINUS"), true, 1.1},
      {"Ctrl+keypad Minus", key("VK_SUBTRACT"), true, 1.0},
      {"Ctrl+Minus below 100 %", key("VK_OEM_MINUS"), true, 0.9},
      {"Ctrl+0", key("0"), true, 1.0},
      {"Ctrl+Shift+Plus (Plus on Shift)", key("VK_OEM_PLUS", {true, false, true}), true, 1.1},
      {"up 2", key("VK_OEM_PLUS"), true, 1.25},
      {"up 3", key("VK_OEM_PLUS"), true, 1.5},
      {"up 4", key("VK_ADD"), true, 1.75},
      {"up 5", key("VK_OEM_PLUS"), true, 2.0},
      {"up 6", key("VK_OEM_PLUS"), true, 2.5},
      {"up 7", key("VK_OEM_PLUS"), true, 3.0},
      {"at 300 %", key("VK_OEM_PLUS"), true, 3.0},
      {"at 300 %, keypad", key("VK_ADD"), true, 3.0},
      {"Ctrl+keypad 0", key("VK_NUMPAD0"), true, 1.0},
      {"down 1", key("VK_OEM_MINUS"), true, 0.9},
      {"down 2", key("VK_SUBTRACT"), true, 0.8},
      {"down 3", key("VK_OEM_MINUS"), true, 0.75},
      {"down 4", key("VK_OEM_MINUS"), true, 2.0 / 3.0},
      {"down 5", key("VK_OEM_MINUS"), true, 0.5},
      {"at 50 %", key("VK_OEM_MINUS"), true, 0.5},
      {"at 50 %, keypad", key("VK_SUBTRACT"), true, 0.5},
      {"back to 100 %", key("0"), true, 1.0},
      // Keys the host leaves to the page and the engine.
      {"Ctrl+P", key("P"), false, 1.0},
      {"Ctrl+1", key("1"), false, 1.0},
      {"Ctrl+Alt+Plus (AltGr)", key("VK_OEM_PLUS", {true, true, false}), false, 1.0},
      {"Alt+Minus", key("VK_OEM_MINUS", {false, true, false}), false, 1.0},
      {"letting go of Ctrl+Plus", key("VK_OEM_PLUS", {}, "keyUp"), false, 1.0},
      {"F5", key("VK_F5", {false, false, false}), false, 1.0},
      {"Escape", key("VK_ESCAPE", {false, false, false}), false, 1.0},
      // The mouse wheel zooms by itself; the keys go on from there, and the range holds.
      {"wheel to 130 %", wheel(1.3), false, 1.3},
      {"Ctrl+Plus from 130 %", key("VK_OEM_PLUS"), true, 1.5},
      {"wheel to 130 % again", wheel(1.3), false, 1.3},
      {"Ctrl+Minus from 130 %", key("VK_OEM_MINUS"), true, 1.25},
      {"wheel to 400 %", wheel(4.0), false, 3.0},
      {"wheel to 25 %", wheel(0.25), false, 0.5},
      {"Ctrl+0 after the wheel", key("0"), true, 1.0},
  };
  std::vector<Json> steps;
  for (const Case& row : cases) {
    steps.push_back(row.step);
  }
  steps.push_back(call(1, "close_window"));
  FakeSystem system;
  const ManagerRun run = run_manager_with_fake_engine(scenario(steps), {}, system);
  expect_closed(run);
  const EngineJournal& journal = run.journal;

  std::vector<Json> played;
  for (const Json& entry : journal.entries) {
    const std::string event = entry.value("event", "");
    if (event == "acceleratorKey" || event == "userZoom") {
      played.push_back(entry);
    }
  }
  ASSERT_EQ(played.size(), cases.size()) << "every key and wheel reached the host";
  for (std::size_t at = 0; at < cases.size(); ++at) {
    const Case& row = cases[at];
    SCOPED_TRACE(row.name);
    const Json& entry = played[at];
    if (entry.value("event", "") == "acceleratorKey") {
      EXPECT_TRUE(entry.value("subscribed", false));
      EXPECT_EQ(entry.value("handled", !row.handled), row.handled);
    } else {
      EXPECT_TRUE(entry.value("applied", false)) << "the wheel zooms: zoom control is on";
    }
    EXPECT_NEAR(entry.value("zoomFactor", 0.0), row.zoom, 1e-9);
  }

  // Every zoom of the host's own lies within the range, and the first, 100 %, comes before
  // the page: nothing is kept from an earlier start.
  const std::vector<Json> zooms = journal.calls("ICoreWebView2Controller.put_ZoomFactor");
  ASSERT_FALSE(zooms.empty());
  for (const Json& zoom : zooms) {
    EXPECT_GE(zoom.value("value", 0.0), 0.5);
    EXPECT_LE(zoom.value("value", 0.0), 3.0);
  }
  EXPECT_EQ(zooms.front().value("value", 0.0), 1.0);
  const auto first_zoom = journal.find_call("ICoreWebView2Controller.put_ZoomFactor");
  const auto page = journal.find_call("ICoreWebView2.Navigate");
  ASSERT_TRUE(first_zoom && page);
  EXPECT_LT(*first_zoom, *page);
}

}  // namespace
}  // namespace test_support
