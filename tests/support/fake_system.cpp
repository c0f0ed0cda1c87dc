#include "tests/support/fake_system.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

#include "base/environment.h"
#include "base/text.h"

namespace test_support {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, so a journal nobody has written yet
// counts as one without entries.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int threads_after_warm_up() {
  std::thread([] {}).join();
  return thread_count();
}

// The bare name wins over the one with .exe. With neither present the bare path comes back, and
// the caller's copy or start then fails on it.
fs::path sibling_program(const std::string& stem) {
  for (const char* suffix : {"", ".exe"}) {
    const fs::path candidate = own_folder() / (stem + suffix);
    if (fs::is_regular_file(candidate)) {
      return candidate;
    }
  }
  return own_folder() / stem;
}

FakeSystem::FakeSystem() {
  // Keeps two folders of one process apart even if the random numbers agree: their names end in -0
  // and -1.
  static std::atomic<int> counter{0};
  std::random_device device;
  root_ = fs::temp_directory_path() /
          ("brenvik-test-" + std::to_string(device()) + "-" + std::to_string(counter.fetch_add(1)));
  app_dir_ = root_ / "BrenvikConnector";
  // copy_file makes no folders, so these must exist before the interpreter is copied.
  fs::create_directories(app_dir_ / ".venv" / "Scripts");
  const fs::path fake = sibling_program("fake_tool");
  fs::copy_file(fake, interpreter());
  write_file("brenvik_agent.py", "# stand-in; the fake interpreter ignores it\n");

  // Saved before SystemTools is made, because its POSIX constructor already changes PATH.
  saved_path_ = brenvik::environment_text("PATH");
  saved_app_dir_ = brenvik::environment_text("BRENVIK_FAKE_APP_DIR");
  const std::string app_dir = brenvik::path_to_utf8(app_dir_);
  set_environment("BRENVIK_FAKE_APP_DIR", &app_dir);
  tools_ = std::make_unique<SystemTools>(root_, fake);
}

FakeSystem::~FakeSystem() {
  tools_.reset();
  // After the tools are gone, and with a null pointer for a variable that was unset before, which
  // clears it.
  set_environment("PATH", saved_path_ ? &*saved_path_ : nullptr);
  set_environment("BRENVIK_FAKE_APP_DIR", saved_app_dir_ ? &*saved_app_dir_ : nullptr);
  // With an error code, a folder that cannot be deleted does not throw out of the destructor.
  std::error_code error;
  fs::remove_all(root_, error);
}

fs::path FakeSystem::interpreter() const { return app_dir_ / ".venv" / "Scripts" / "python.exe"; }
fs::path FakeSystem::agent_script() const { return app_dir_ / "brenvik_agent.py"; }
fs::path FakeSystem::system_tool(const std::string& stem) const { return tools_->tool(stem); }
void FakeSystem::remove_system_tool(const std::string& stem) { tools_->remove(stem); }

void FakeSystem::scenario(const Json& rules) { write_file("scenario.json", rules.dump()); }
void FakeSystem::state(const Json& state) { write_file("fake_state.json", state.dump()); }
void FakeSystem::scheduler(const Json& answers) { write_file("task_scheduler.json", answers.dump()); }

Json FakeSystem::state() const {
  // Exceptions are off: a missing or malformed file gives a discarded value.
  return Json::parse(read_text(app_dir_ / "fake_state.json"), nullptr, false);
}

namespace {

std::vector<Json> json_lines(const fs::path& file) {
  std::vector<Json> lines;
  std::istringstream in(read_text(file));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) {
      lines.push_back(Json::parse(line));
    }
  }
  return lines;
}

}  // namespace

std::vector<Json> FakeSystem::scheduler_journal() const { return json_lines(app_dir_ / "task_scheduler_journal.jsonl"); }

std::vector<Json> FakeSystem::journal() const {
  std::vector<Json> lines;
  std::istringstream in(read_text(app_dir_ / "journal.jsonl"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) {
      lines.push_back(Json::parse(line));
    }
  }
  return lines;
}

std::vector<std::string> FakeSystem::runs() const {
  std::vector<std::string> lines;
  for (const Json& line : journal()) {
    const std::string tool = line["tool"];
    std::string text = tool;
    // The agent's first argument is its script path and is skipped: ["…/brenvik_agent.py",
    // "status"] becomes "agent status". For powershell the condition is false at once, which
    // leaves the bare name.
    for (std::size_t i = tool == "agent" ? 1 : 0; i < line["args"].size() && tool != "powershell"; ++i) {
      text += " " + line["args"][i].get<std::string>();
    }
    lines.push_back(text);
  }
  return lines;
}

void FakeSystem::write_file(const fs::path& relative, const std::string& bytes) const {
  std::ofstream out(app_dir_ / relative, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace test_support
