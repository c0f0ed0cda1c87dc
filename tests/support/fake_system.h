#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/outcome.h"

namespace test_support {

using Json = nlohmann::ordered_json;

// The folder that holds the running test program and its siblings (fake_tool, the app).
std::filesystem::path own_folder();
std::filesystem::path sibling_program(const std::string& stem);

// Sets or clears an environment variable of this process, and so of its children.
void set_environment(const std::string& name, const std::string* value);

// A pipe that nobody writes to, named by a path a log reader could be given: a FIFO in
// `folder` on POSIX, a named pipe on Windows (where no file path can name one). Ending it
// lets a reader that waits on it go on.
class IdlePipe {
 public:
  explicit IdlePipe(const std::filesystem::path& folder);
  ~IdlePipe();
  IdlePipe(const IdlePipe&) = delete;
  IdlePipe& operator=(const IdlePipe&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void end();

 private:
  std::filesystem::path path_;
  std::intptr_t handle_ = -1;
};

// How many threads this process has now.
int thread_count();
// The same, once a thread has been started and joined: a sanitizer's runtime starts a
// thread of its own with the first one, which must not count against a bound under test.
int threads_after_warm_up();

// The words that run a program as the unprivileged user nobody, allowed at most `processes`
// processes and threads in all, with `tree` as its working and home folder; the program and
// its arguments follow. `tree` and everything in it are handed to that user, so the program
// must lie there too: the checkout may be a folder nobody cannot enter. A failure says why
// this system or this user cannot arrange it (Windows; not root; no setpriv or prlimit; a
// file system that keeps its owners; a folder above `tree` closed to other users).
brenvik::Outcome<std::vector<std::string>> process_limit_prefix(int processes, const std::filesystem::path& tree);

// The stand-ins for schtasks.exe and powershell.exe, where the manager looks for them. On
// POSIX in root/system32, put first on PATH. On Windows where Windows keeps the real ones
// (schtasks.exe in the system folder, powershell.exe in its WindowsPowerShell\v1.0), which
// only the tests' own Wine prefix may be given: the copies there serve every test run in the
// prefix at once, each finding its own files through BRENVIK_FAKE_APP_DIR.
// (tests/support/platform_*.cpp)
class SystemTools {
 public:
  SystemTools(const std::filesystem::path& root, const std::filesystem::path& fake);
  ~SystemTools();
  SystemTools(const SystemTools&) = delete;
  SystemTools& operator=(const SystemTools&) = delete;

  std::filesystem::path tool(const std::string& stem) const;
  // Takes a tool away until the end, for a test of a system without it. On Windows this waits
  // until no other test in the prefix has the tools, and holds new ones back meanwhile.
  void remove(const std::string& stem);

 private:
  std::filesystem::path root_;
  std::filesystem::path fake_;
  std::vector<std::string> removed_;
};

// A throw-away folder with the agent's stand-ins in place:
//   root/BrenvikConnector (APP_DIR) with brenvik_agent.py and .venv/Scripts/python.exe,
//   schtasks.exe and powershell.exe as SystemTools places them.
class FakeSystem {
 public:
  FakeSystem();
  ~FakeSystem();
  FakeSystem(const FakeSystem&) = delete;
  FakeSystem& operator=(const FakeSystem&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& app_dir() const { return app_dir_; }
  std::filesystem::path interpreter() const;
  std::filesystem::path agent_script() const;
  std::filesystem::path system_tool(const std::string& stem) const;
  // No such system tool until the end (SystemTools::remove).
  void remove_system_tool(const std::string& stem);

  void scenario(const Json& rules);  // {"rules": [...]}
  void state(const Json& state);     // the built-in agent's memory
  // What the Task Scheduler answers (task_scheduler.json): the stand-in of the native build,
  // the fake scheduler of the Windows tests (tools/fake_taskschd/).
  void scheduler(const Json& answers);
  // The fake scheduler's journal: one object per call, with its thread and apartment.
  std::vector<Json> scheduler_journal() const;
  Json state() const;
  std::vector<Json> journal() const;
  // Each run of the journal as "tool arguments": the agent's after its script path, and
  // powershell's script left out.
  std::vector<std::string> runs() const;
  void write_file(const std::filesystem::path& relative, const std::string& bytes) const;

 private:
  std::filesystem::path root_;
  std::filesystem::path app_dir_;
  std::optional<std::string> saved_path_;
  std::optional<std::string> saved_app_dir_;
  std::unique_ptr<SystemTools> tools_;
};

}  // namespace test_support
