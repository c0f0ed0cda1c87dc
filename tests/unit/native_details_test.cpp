/*
 * Checks what the window host decides before and around the page: the background colour variable,
 * the environment and restart arguments with and without debugging, the page scale, the two system
 * keys and the text for an engine that fails to start. The tests hold fixed expectations or tables
 * of rows, and SCOPED_TRACE names the row that failed. The failure text takes two steps:
 * engine_failure builds a record from status, system text and profile folder, and
 * start_failure_text turns it into what the user reads. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/host/engine_rules.h"
#include "app/host/native_details.h"
#include "app/page_template.h"

namespace brenvik::host {
namespace {

TEST(NativeDetails, TheBackgroundVariableIsThePagesOwnBackgroundOpaqueAlphaFirst) {
  struct Case {
    Colour colour;
    const char* expected;
  };
  // Alpha comes first and is fixed at FF, then red, green and blue follow as two upper-case digits
  // each, so {0xFF, 0xA0, 0x0B} gives FFFFA00B and black keeps its zeros as FF000000.
  for (const Case& row : {Case{{0x06, 0x08, 0x07}, "FF060807"}, Case{{0, 0, 0}, "FF000000"},
                          Case{{0xFF, 0xA0, 0x0B}, "FFFFA00B"}}) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(background_colour_variable(row.colour), row.expected);
  }
  // The page's own background token is the colour the engine starts with.
  char token[32];
  // The token is spelled in lower-case hex from page_background and must stand in the page exactly
  // so, spaces included. Changing only the constant or only the page's --bg fails here.
  std::snprintf(token, sizeof token, "--bg: #%02x%02x%02x;", page_background.red, page_background.green,
                page_background.blue);
  EXPECT_NE(std::string(HTML).find(token), std::string::npos) << token << " in the page";
}

TEST(NativeDetails, TheManagersEnvironmentCarriesTheBackgroundAndNoDebuggerUnlessDebugging) {
  const std::vector<std::string> debugger_variables = {
      "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER", "WEBVIEW2_WAIT_FOR_SCRIPT_DEBUGGER"};
  for (const bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "--debug" : "plain");
    const std::vector<VariableChange> changes = manager_variables(debug);
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.front().name, "WEBVIEW2_DEFAULT_BACKGROUND_COLOR");
    EXPECT_EQ(changes.front().value, std::optional<std::string>("FF060807"));
    std::vector<std::string> removed;
    // A change without a value stands for a variable to remove. The names are compared as a list,
    // so their order counts too, and with debugging on nothing may be removed.
    for (const VariableChange& change : changes) {
      if (!change.value) {
        removed.push_back(change.name);
      }
    }
    EXPECT_EQ(removed, debug ? std::vector<std::string>{} : debugger_variables);
  }
  EXPECT_EQ(restart_arguments(false), L"");
  EXPECT_EQ(restart_arguments(true), L"--debug");
  EXPECT_EQ(std::wstring(app_user_model_id).find(L' '), std::wstring::npos) << "an ID holds no spaces";
}

TEST(NativeDetails, TheRasterizationScaleIsTheDpiScaleTimesTheTextSizeWithinWhatWindowsOffers) {
  struct Case {
    unsigned dpi;
    std::optional<std::uint32_t> stored;
    double expected;
  };
  const std::vector<Case> cases = {
      {96, std::nullopt, 1.0},  {96, 100, 1.0},   {144, 100, 1.5},  {96, 150, 1.5},   {144, 150, 2.25},
      {120, 125, 1.5625},       {192, 225, 4.5},  {96, 300, 2.25},  {96, 50, 1.0},    {96, 0, 1.0},
      {0, 150, 1.5},  // a window whose DPI is not known counts as 96
  };
  // 120 dpi is 120/96 = 1.25, and a text size of 125 percent makes it 1.25 * 1.25 = 1.5625. Text
  // sizes outside 100 to 225 move to the nearer end: 300 at 96 dpi gives 2.25, while 50 and 0 give
  // 1.0, as an unset value does.
  for (const Case& row : cases) {
    SCOPED_TRACE(std::to_string(row.dpi) + " dpi, text " + (row.stored ? std::to_string(*row.stored) : "unset"));
    EXPECT_DOUBLE_EQ(rasterization_scale(row.dpi, text_scale_percent(row.stored)), row.expected);
  }
}

TEST(NativeDetails, AltSpaceAndAltF4AreTheWindowsAndNothingElseIs) {
  constexpr unsigned space = 0x20;
  constexpr unsigned f4 = 0x73;
  struct Case {
    const char* name;
    KeyPress key;
    std::optional<SystemKey> expected;
  };
  // The KeyPress values are pressed, key code, Ctrl and Alt, in that order. Windows reports AltGr
  // as Ctrl+Alt, so a match that ignored Ctrl would take AltGr+Space for the window menu.
  const std::vector<Case> cases = {
      {"Alt+Space", {true, space, false, true}, SystemKey::window_menu},
      {"Alt+F4", {true, f4, false, true}, SystemKey::close},
      {"Space", {true, space, false, false}, std::nullopt},
      {"F4", {true, f4, false, false}, std::nullopt},
      {"Ctrl+F4", {true, f4, true, false}, std::nullopt},
      {"AltGr+Space (Ctrl+Alt)", {true, space, true, true}, std::nullopt},
      {"Ctrl+Alt+F4", {true, f4, true, true}, std::nullopt},
      {"letting go of Alt+Space", {false, space, false, true}, std::nullopt},
      {"letting go of Alt+F4", {false, f4, false, true}, std::nullopt},
      {"Alt+F5", {true, 0x74, false, true}, std::nullopt},
      {"Alt+Enter", {true, 0x0D, false, true}, std::nullopt},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(system_key_for(row.key), row.expected);
  }
}

TEST(NativeDetails, FailuresTheReferenceExplainsSayWhatToDoAndKeepTheirCode) {
  const std::filesystem::path profile = "C:/Users/u/AppData/Local/BrenvikConnector/WebView2";
  struct Case {
    std::uint32_t status;
    std::vector<std::string> told;
  };
  const std::vector<Case> cases = {
      {0x8000FFFF, {"0x8000FFFF", "нет прав на папку", profile.string()}},
      {0x8007064E, {"0x8007064E", "удалена", "установите Microsoft Edge WebView2 Runtime заново"}},
      {0x80070050, {"0x80070050", "лежит файл", profile.string()}},
      {0x80070070, {"0x80070070", "слишком много старых версий", "Перезапустите компьютер"}},
      {0x80004005, {"0x80004005"}},
  };
  for (const Case& row : cases) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", row.status);
    SCOPED_TRACE(code);
    const std::string text = start_failure_text(engine_failure(row.status, std::string(code) + ": system text", profile));
    for (const std::string& part : row.told) {
      EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    }
    // This code has no explanation of its own, so the whole text is compared: heading, blank line,
    // code and system text, with no advice added.
    if (row.status == 0x80004005) {
      EXPECT_EQ(text, "Не удалось открыть окно Brenvik Connector.\n\nОшибка 0x80004005: system text") << "unexplained: as before";
    }
  }
}

}  // namespace
}  // namespace brenvik::host
