#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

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

}  // namespace test_support
