/*
 * Answers the environment and folder queries from the C library and the proc file system.
 */
#include "base/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace brenvik {

std::optional<std::string> environment_text(const char* name) {
  if (const char* value = std::getenv(name)) {
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> environment_path(const char* name) {
  if (auto value = environment_text(name)) {
    return std::filesystem::path(*value);
  }
  return std::nullopt;
}

std::filesystem::path executable_folder() {
  std::error_code error;
  // A link that cannot be read gives an empty path, not an exception.
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
}

// An unset or empty HOME falls back to the password entry of the real user, then to an empty path.
std::filesystem::path home_folder() {
  if (auto home = environment_path("HOME"); home && !home->empty()) {
    return *home;
  }
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) {
    return entry->pw_dir;
  }
  return {};
}

}  // namespace brenvik
