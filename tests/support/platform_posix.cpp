#include <cstdlib>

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

}  // namespace test_support
