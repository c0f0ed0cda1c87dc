#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fake_system.h"
#include "tests/support/test_limits.h"

// Runs the Windows manager with the fake web engine (tools/fake_webview2) beside it and reads
// back what the engine saw. Windows build only.
namespace test_support {

// Where the build put the fake engine and the package's own loader.
std::filesystem::path fake_engine_dll();
std::filesystem::path real_webview2_loader();

// The fake engine's journal: one JSON object a line, each with "call" (what the host called)
// or "event" (what the scripted page did), and "ui".
struct EngineJournal {
  std::vector<Json> entries;
  std::vector<std::string> unreadable_lines;  // lines that are not JSON objects

  std::vector<Json> calls(std::string_view call) const;
  std::vector<Json> events(std::string_view event) const;
  // Position of the first entry naming that call (or event) at or after `from`, for order
  // checks; nothing when there is none.
  std::optional<std::size_t> find_call(std::string_view call, std::size_t from = 0) const;
  std::optional<std::size_t> find_event(std::string_view event, std::size_t from = 0) const;
};

EngineJournal read_engine_journal(const std::filesystem::path& file);

// Sets (or, given nothing, clears) an environment variable of this process, and so of its
// children, while it lives.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, std::optional<std::string> value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// The scenario written into `folder` and both files named to the engine through
// BRENVIK_FAKE_WEBVIEW2_SCENARIO and BRENVIK_FAKE_WEBVIEW2_JOURNAL while this lives.
class FakeEngineFiles {
 public:
  FakeEngineFiles(const std::filesystem::path& folder, const Json& scenario);

  const std::filesystem::path& journal_file() const { return journal_file_; }
  EngineJournal journal() const { return read_engine_journal(journal_file_); }

 private:
  std::filesystem::path scenario_file_;
  std::filesystem::path journal_file_;
  ScopedEnvironment scenario_variable_;
  ScopedEnvironment journal_variable_;
};

struct FakeEngineOptions {
  bool with_loader = true;   // a WebView2Loader.dll beside the manager at all
  bool real_loader = false;  // the package's loader instead of the fake engine
  std::chrono::milliseconds timeout = test_limits::generous_timeout;
};

struct ManagerRun {
  // None when the manager could not be started or overran its limit; `failure` says which.
  std::optional<int> exit_status;
  std::string failure;
  std::string standard_output;
  std::string standard_error;
  EngineJournal journal;
  std::filesystem::path folder;  // the manager's own folder for this run
};

// Copies BrenvikConnector.exe into a fresh folder inside the fake system with the chosen
// loader beside it and runs it there, hidden and within the time limit, with LOCALAPPDATA
// at the fake system's root (so APP_DIR is its app_dir()).
ManagerRun run_manager_with_fake_engine(const Json& scenario, const std::vector<std::string>& arguments,
                                        FakeSystem& system, const FakeEngineOptions& options = {});

}  // namespace test_support
