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
  // The page's address once NavigateToString has loaded it (get_Source, and the default
  // source of its messages), and the Uri its NavigationStarting carries: none means the
  // HTML as a data: address, so the two differ unless a scenario makes them alike.
  std::string document_source = "about:blank";
  std::optional<std::string> navigation_uri;
  // Early runtimes raised no NavigationStarting for NavigateToString at all.
  bool navigation_starting_for_string = true;
  // IsUserInitiated of the NavigateToString navigation: navigations started through the API
  // count as the user's (ICoreWebView2NavigationStartingEventArgs::IsUserInitiated).
  bool user_initiated_for_string = true;
  // After a render-process exit the runtime navigates a new renderer to an error page
  // (COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED); when, beside the host's own
  // NavigateToString, the reference does not say: "beforeReload", "afterReload" or "none".
  // "duringReload": after the host's next navigation has started, which it supersedes (that
  // navigation completes cancelled).
  std::string error_page = "beforeReload";
  // Whether the error page's navigation raises NavigationStarting; the reference does not say.
  bool error_page_starting = true;
  // The renderer dies while the host's first navigation is loading: after its ContentLoading,
  // ProcessFailed, the error page, and the navigation completes unsuccessfully.
  bool render_exit_during_first_load = false;
  // A quick restart: the old manager's browser process holds the profile's lock file this
  // long from the first environment on, and controllers fail with ERROR_INVALID_STATE meanwhile.
  int profile_held_ms = 0;
  // After a browser-process exit, the environment's BrowserProcessExited this much later
  // (ICoreWebView2Environment5); none: never.
  std::optional<int> browser_process_exited_after_ms = 200;
  // The document's scripts run, and its first messages come, before its load completes
  // (add_ContentLoading: content and scripts come before NavigationCompleted).
  bool scripts_before_load_completes = true;
  // The NavigateToString navigations start and then stall: no content, no completion.
  bool string_navigation_stalls = false;
  // How many of the host's navigations stall, from the first (none: all of them, when
  // string_navigation_stalls).
  std::optional<int> stalled_navigations;
  // A COREWEBVIEW2_WEB_ERROR_STATUS with which the first NavigateToString fails.
  std::optional<int> navigation_error;
  // The completion's HRESULT of this process's first, second, ... environment; past the
  // list, environmentResult.
  std::vector<HRESULT> environment_results;
  // The same for this process's first, second, ... controller; past the list, controllerResult.
  std::vector<HRESULT> controller_results;
  // Whether the web view answers to ICoreWebView2_11 (ContextMenuRequested).
  bool context_menus = false;
  Json steps = Json::array();
  // What could not be read; each is journaled as a "scenarioError" event.
  std::vector<std::string> problems;
};

// Reads the scenario afresh: every environment plays the file as it is when it is created.
Scenario load_scenario();

}  // namespace fake_webview2
