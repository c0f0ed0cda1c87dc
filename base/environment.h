#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brenvik {

// The value of an environment variable as a path, or nothing when it is not set.
// Windows reads the wide environment, so non-ASCII folders survive.
std::optional<std::filesystem::path> environment_path(const char* name);

// The value of an environment variable as UTF-8 text, or nothing when it is not set.
std::optional<std::string> environment_text(const char* name);

// The folder that holds the running program.
std::filesystem::path executable_folder();

// The user's home folder: USERPROFILE on Windows, HOME elsewhere.
std::filesystem::path home_folder();

}  // namespace brenvik
