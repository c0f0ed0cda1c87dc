#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <fstream>
#include <string>

#include "base/process_runner.h"
#include "base/environment.h"
#include "tests/support/fake_system.h"

namespace test_support {

std::filesystem::path own_folder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

void set_environment(const std::string& name, const std::string* value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

IdlePipe::IdlePipe(const std::filesystem::path& folder) : path_(folder / "connector.log") {
  if (::mkfifo(path_.c_str(), 0600) != 0) {
    throw std::runtime_error("mkfifo failed");
  }
}

IdlePipe::~IdlePipe() { end(); }

void IdlePipe::end() {
  if (path_.empty()) {
    return;
  }
  // A reader waiting in open() for a writer goes on once one comes and goes.
  const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer >= 0) {
    ::close(writer);
  }
  ::unlink(path_.c_str());
  path_.clear();
}

int thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) {
      return std::stoi(line.substr(8));
    }
  }
  return 0;
}

std::optional<std::vector<std::string>> process_limit_prefix(int processes, const std::filesystem::path& tree) {
  // The limit binds only an unprivileged user, and only root can become one.
  constexpr int nobody = 65534;
  const std::string path_list = brenvik::environment_text("PATH").value_or("");
  const auto setpriv = brenvik::find_on_path("setpriv", path_list, ':');
  const auto prlimit = brenvik::find_on_path("prlimit", path_list, ':');
  if (::geteuid() != 0 || !setpriv || !prlimit) {
    return std::nullopt;
  }
  if (::chown(tree.c_str(), nobody, nobody) != 0) {
    return std::nullopt;
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree)) {
    if (::lchown(entry.path().c_str(), nobody, nobody) != 0) {
      return std::nullopt;
    }
  }
  return std::vector<std::string>{setpriv->string(), "--reuid=" + std::to_string(nobody),
                                  "--regid=" + std::to_string(nobody), "--clear-groups",
                                  prlimit->string(), "--nproc=" + std::to_string(processes)};
}

}  // namespace test_support
