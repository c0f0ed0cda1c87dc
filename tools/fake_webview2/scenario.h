#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/fake_webview2/journal.h"

namespace fake_webview2 {

// What the scripted engine does, read from the file named by BRENVIK_FAKE_WEBVIEW2_SCENARIO.
// Every key is optional; without the variable the engine behaves like a healthy runtime
// with an empty page.
struct Scenario {
  std::optional<std::string> browser_version = "120.0.2210.91";
  HRESULT create_environment_returns = S_OK;
  HRESULT environment_result = S_OK;
  HRESULT controller_result = S_OK;
  bool non_client_region_support = false;
  std::string document_source = "about:blank";
  Json steps = Json::array();
  // What could not be read; each is journaled as a "scenarioError" event.
  std::vector<std::string> problems;
};

// Reads the scenario afresh: every environment plays the file as it is when it is created.
Scenario load_scenario();

}  // namespace fake_webview2
