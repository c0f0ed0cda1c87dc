/*
 * Builds a Scenario from the JSON file that an environment variable names. The Scenario starts
 * with its defaults, and each known key that is present and well formed replaces one of them. A
 * value of the wrong type is noted in problems and reading goes on, so one load can report several
 * mistakes. Unknown keys are passed over without a note.
 */
#include "tools/fake_webview2/scenario.h"

#include <cstdint>
#include <fstream>
#include <iterator>

#include "base/environment.h"
#include "base/text.h"

namespace fake_webview2 {

namespace {

// HRESULTs are written either as numbers (signed or unsigned 32 bits) or as "0x8007...".
std::optional<HRESULT> read_hresult(const Json& value) {
  if (value.is_number_integer()) {
    // Going through 64 bits and then unsigned 32 bits makes both spellings meet: 2147942405 and
    // -2147024891 each become 0x80070005.
    return static_cast<HRESULT>(static_cast<std::uint32_t>(value.get<std::int64_t>()));
  }
  if (value.is_string()) {
    try {
      // Base 0 lets the prefix choose the radix: "0x80070005" is read as hexadecimal, "5" as
      // decimal. Text with no leading number, or a number too large for unsigned long, makes stoul
      // throw, which ends as an empty result.
      return static_cast<HRESULT>(static_cast<std::uint32_t>(std::stoul(value.get<std::string>(), nullptr, 0)));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void read_hresult_key(const Json& object, const char* key, HRESULT& target, std::vector<std::string>& problems) {
  // The presence test has to come first, because operator[] on a const Json may not be used with a
  // missing key. An absent key is no problem and leaves the target alone.
  if (!object.contains(key)) {
    return;
  }
  if (const auto value = read_hresult(object[key])) {
    target = *value;
  } else {
    problems.push_back(std::string(key) + " is not an HRESULT");
  }
}

void read_bool_key(const Json& object, const char* key, bool& target, std::vector<std::string>& problems) {
  if (!object.contains(key)) {
    return;
  }
  // Only true and false are accepted: 1 or "true" is reported and the target keeps its value.
  if (object[key].is_boolean()) {
    target = object[key].get<bool>();
  } else {
    problems.push_back(std::string(key) + " is not a boolean");
  }
}

}  // namespace

Scenario load_scenario() {
  Scenario scenario;
  const auto path = brenvik::environment_path("BRENVIK_FAKE_WEBVIEW2_SCENARIO");
  // Without the variable the defaults stand and no problem is noted, unlike a named file that
  // can't be opened.
  if (!path) {
    return scenario;
  }
  std::ifstream in(*path, std::ios::binary);
  if (!in) {
    scenario.problems.push_back("cannot read " + brenvik::path_to_utf8(*path));
    return scenario;
  }
  // The last argument turns parse exceptions off. Malformed text then gives a discarded value,
  // which is not an object, so it ends in the same message as a valid array or number.
  const Json root = Json::parse(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), nullptr, false);
  if (!root.is_object()) {
    scenario.problems.push_back("the scenario is not a JSON object");
    return scenario;
  }
  if (root.contains("browserVersion")) {
    const Json& version = root["browserVersion"];
    // Null and absence differ here: null empties the optional, while a missing key keeps the
    // default.
    if (version.is_null()) {
      scenario.browser_version.reset();
    } else if (version.is_string()) {
      scenario.browser_version = version.get<std::string>();
    } else {
      scenario.problems.push_back("browserVersion is neither a string nor null");
    }
  }
  read_hresult_key(root, "createEnvironmentReturns", scenario.create_environment_returns, scenario.problems);
  read_hresult_key(root, "environmentResult", scenario.environment_result, scenario.problems);
  read_hresult_key(root, "controllerResult", scenario.controller_result, scenario.problems);
  read_bool_key(root, "nonClientRegionSupport", scenario.non_client_region_support, scenario.problems);
  if (root.contains("documentSource")) {
    if (root["documentSource"].is_string()) {
      scenario.document_source = root["documentSource"].get<std::string>();
    } else {
      scenario.problems.push_back("documentSource is not a string");
    }
  }
  if (root.contains("navigationUri")) {
    if (root["navigationUri"].is_string()) {
      scenario.navigation_uri = root["navigationUri"].get<std::string>();
    } else {
      scenario.problems.push_back("navigationUri is not a string");
    }
  }
  read_bool_key(root, "navigationStartingForString", scenario.navigation_starting_for_string, scenario.problems);
  read_bool_key(root, "userInitiatedForString", scenario.user_initiated_for_string, scenario.problems);
  read_bool_key(root, "scriptsBeforeLoadCompletes", scenario.scripts_before_load_completes, scenario.problems);
  if (root.contains("stringNavigationStalls") && root["stringNavigationStalls"].is_number_integer()) {
    // A number: only the host's first so many navigations stall.
    scenario.string_navigation_stalls = true;
    // With 3 the flag becomes true and the count 3. A boolean goes through the other branch, which
    // sets the flag alone and leaves the count at its default.
    scenario.stalled_navigations = root["stringNavigationStalls"].get<int>();
  } else {
    // Also reached when the key is absent, in which case the helper returns without touching
    // anything.
    read_bool_key(root, "stringNavigationStalls", scenario.string_navigation_stalls, scenario.problems);
  }
  if (root.contains("errorPage")) {
    const Json& order = root["errorPage"];
    // Comparing a Json value of another type with a string is simply false, so a number or null
    // falls through to the problem and get is called on strings only.
    if (order == "beforeReload" || order == "afterReload" || order == "duringReload" || order == "none") {
      scenario.error_page = order.get<std::string>();
    } else {
      scenario.problems.push_back(
          "errorPage is none of \"beforeReload\", \"afterReload\", \"duringReload\", \"none\"");
    }
  }
  read_bool_key(root, "errorPageStarting", scenario.error_page_starting, scenario.problems);
  read_bool_key(root, "renderExitDuringFirstLoad", scenario.render_exit_during_first_load, scenario.problems);
  if (root.contains("profileHeldMs")) {
    // A number with a fraction part, even 250.0, is parsed as floating point and is reported here,
    // not rounded.
    if (root["profileHeldMs"].is_number_integer()) {
      scenario.profile_held_ms = root["profileHeldMs"].get<int>();
    } else {
      scenario.problems.push_back("profileHeldMs is not a number");
    }
  }
  if (root.contains("browserProcessExitedAfterMs")) {
    const Json& after = root["browserProcessExitedAfterMs"];
    // As with browserVersion, null clears the optional and a missing key leaves the default.
    if (after.is_null()) {
      scenario.browser_process_exited_after_ms.reset();
    } else if (after.is_number_integer()) {
      scenario.browser_process_exited_after_ms = after.get<int>();
    } else {
      scenario.problems.push_back("browserProcessExitedAfterMs is neither a number nor null");
    }
  }
  read_bool_key(root, "contextMenus", scenario.context_menus, scenario.problems);
  if (root.contains("navigationError")) {
    if (root["navigationError"].is_number_integer()) {
      scenario.navigation_error = root["navigationError"].get<int>();
    } else {
      scenario.problems.push_back("navigationError is not a number");
    }
  }
  // Both lists share one loop, each key paired with a pointer to the vector it fills. A key that
  // is missing or not an array skips only itself, so the other is still read.
  for (const auto& [key, results] : {std::pair{"environmentResults", &scenario.environment_results},
                                     std::pair{"controllerResults", &scenario.controller_results}}) {
    if (!root.contains(key)) {
      continue;
    }
    if (!root[key].is_array()) {
      scenario.problems.push_back(std::string(key) + " is not an array");
      continue;
    }
    for (const Json& value : root[key]) {
      // Bad entries are dropped without a placeholder, so later ones move up: ["0x80070005", "x",
      // 0] adds two results and one problem.
      if (const auto result = read_hresult(value)) {
        results->push_back(*result);
      } else {
        scenario.problems.push_back(std::string(key) + " holds something other than an HRESULT");
      }
    }
  }
  if (root.contains("steps")) {
    if (root["steps"].is_array()) {
      // The array is copied as it stands. Its elements are not checked here, so a malformed step
      // adds nothing to problems.
      scenario.steps = root["steps"];
    } else {
      scenario.problems.push_back("steps is not an array");
    }
  }
  return scenario;
}

}  // namespace fake_webview2
