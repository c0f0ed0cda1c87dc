/*
 * Runs a copy of the manager in a folder of its own beside a scripted web engine and collects its
 * exit status, output and journal. The scenario and journal paths travel through environment
 * variables, which are set on this process before the child starts so that it inherits them, and
 * put back when the run returns. The journal is then read line by line into entries that tests
 * filter by name or locate by position. Since the environment belongs to the whole process, runs
 * must not overlap.
 */
#include "tests/support/fake_engine.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <utility>

#include "base/environment.h"
#include "base/process_runner.h"
#include "base/text.h"

namespace test_support {

namespace fs = std::filesystem;

fs::path fake_engine_dll() { return own_folder() / brenvik::path_from_utf8(BRENVIK_FAKE_WEBVIEW2_DLL); }
fs::path real_webview2_loader() { return own_folder() / brenvik::path_from_utf8(BRENVIK_REAL_WEBVIEW2_LOADER); }

namespace {

// Checks contains first because operator[] on a const Json must not be given a missing key.
// Matches keep the journal's order.
std::vector<Json> entries_naming(const std::vector<Json>& entries, const char* key, std::string_view name) {
  std::vector<Json> found;
  for (const Json& entry : entries) {
    if (entry.contains(key) && entry[key] == name) {
      found.push_back(entry);
    }
  }
  return found;
}

// Positions count all entries, so those of calls and events can be compared. With call A, event B,
// call A, searching for call A from 0 gives 0 and from 1 gives 2.
std::optional<std::size_t> position_naming(const std::vector<Json>& entries, const char* key, std::string_view name,
                                           std::size_t from) {
  for (std::size_t index = from; index < entries.size(); ++index) {
    if (entries[index].contains(key) && entries[index][key] == name) {
      return index;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<Json> EngineJournal::calls(std::string_view call) const { return entries_naming(entries, "call", call); }
std::vector<Json> EngineJournal::events(std::string_view event) const {
  return entries_naming(entries, "event", event);
}
std::optional<std::size_t> EngineJournal::find_call(std::string_view call, std::size_t from) const {
  return position_naming(entries, "call", call, from);
}
std::optional<std::size_t> EngineJournal::find_event(std::string_view event, std::size_t from) const {
  return position_naming(entries, "event", event, from);
}

EngineJournal read_engine_journal(const fs::path& file) {
  EngineJournal journal;
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    // With exceptions off, a line cut short becomes a discarded value, which is no object, and so
    // is kept as unreadable instead of ending the read.
    Json entry = Json::parse(line, nullptr, false);
    if (entry.is_object()) {
      journal.entries.push_back(std::move(entry));
    } else {
      journal.unreadable_lines.push_back(line);
    }
  }
  return journal;
}

// saved_ reads name_, not the moved-from parameter, and so relies on name_ being declared first.
// The old value is taken before the new one is set.
ScopedEnvironment::ScopedEnvironment(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), saved_(brenvik::environment_text(name_.c_str())) {
  set_environment(name_, value ? &*value : nullptr);
}

// Scopes for the same variable must end in reverse order, or an outer value is restored too early.
ScopedEnvironment::~ScopedEnvironment() { set_environment(name_, saved_ ? &*saved_ : nullptr); }

namespace {

std::string fresh_path(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
  return brenvik::path_to_utf8(file);
}

// The temporary stream closes at the end of its statement, so the file is complete before its path
// is handed on.
std::string written(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  return brenvik::path_to_utf8(file);
}

}  // namespace

// The variables' initialisers use the file members, which must therefore stay declared before
// them.
FakeEngineFiles::FakeEngineFiles(const fs::path& folder, const Json& scenario)
    : scenario_file_(folder / "fake_webview2_scenario.json"),
      journal_file_(folder / "fake_webview2_journal.jsonl"),
      scenario_variable_("BRENVIK_FAKE_WEBVIEW2_SCENARIO", written(scenario_file_, scenario.dump())),
      journal_variable_("BRENVIK_FAKE_WEBVIEW2_JOURNAL", fresh_path(journal_file_)) {}

ManagerRun run_manager_with_fake_engine(const Json& scenario, const std::vector<std::string>& arguments,
                                        FakeSystem& system, const FakeEngineOptions& options) {
  static std::atomic<int> runs{0};
  ManagerRun run;
  // The counter gives each run in this process its own folder, so no run meets another's files.
  run.folder = system.root() / ("program-" + std::to_string(runs.fetch_add(1)));
  fs::create_directories(run.folder);
  const fs::path manager = run.folder / "BrenvikConnector.exe";
  fs::copy_file(sibling_program("BrenvikConnector"), manager);
  if (options.with_loader) {
    fs::copy_file(options.real_loader ? real_webview2_loader() : fake_engine_dll(), run.folder / "WebView2Loader.dll");
  }

  const FakeEngineFiles files(run.folder, scenario);
  const ScopedEnvironment local_app_data("LOCALAPPDATA", brenvik::path_to_utf8(system.root()));
  const auto result = brenvik::run_process({manager, arguments, std::nullopt, options.timeout});
  if (result) {
    run.exit_status = result->exit_status;
    run.standard_output = result->standard_output;
    run.standard_error = result->standard_error;
  } else {
    run.failure = result.error();
  }
  // Read after a failed run too, so whatever the engine noted before a time-out is still there to
  // inspect.
  run.journal = files.journal();
  return run;
}

}  // namespace test_support
