/*
 * Answers the environment and folder queries through the wide Windows API; paths keep the wide
 * characters, and only the text form is narrowed.
 */
#include "base/environment.h"

#include <windows.h>

#include <vector>

#include "base/text.h"

namespace brenvik {

namespace {

std::optional<std::wstring> wide_variable(const char* name) {
  const std::wstring wide_name = widen(name);
  // Cleared first, so that an error left by an earlier call cannot make an empty variable look
  // missing.
  SetLastError(ERROR_SUCCESS);
  const DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed == 0) {
    // An empty variable reports 0 with no error; a missing one sets ERROR_ENVVAR_NOT_FOUND.
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
      return std::nullopt;
    }
    return std::wstring();
  }
  // The size includes the closing null and the second result does not: a value of three characters
  // gives 4, then 3.
  std::vector<wchar_t> buffer(needed);
  const DWORD written = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), needed);
  return std::wstring(buffer.data(), written);
}

}  // namespace

std::optional<std::string> environment_text(const char* name) {
  if (auto value = wide_variable(name)) {
    return narrow(*value);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> environment_path(const char* name) {
  if (auto value = wide_variable(name)) {
    return std::filesystem::path(*value);
  }
  return std::nullopt;
}

std::filesystem::path executable_folder() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A result equal to the buffer's size means the path was cut, so 260 grows to 520 and on. A
    // failure returns 0 and gives an empty path.
    if (length < buffer.size()) {
      return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::filesystem::path home_folder() {
  if (auto profile = environment_path("USERPROFILE"); profile && !profile->empty()) {
    return *profile;
  }
  auto drive = wide_variable("HOMEDRIVE");
  auto path = wide_variable("HOMEPATH");
  // Joined as text: "C:" and "\Users\me" make "C:\Users\me".
  if (drive && path) {
    return std::filesystem::path(*drive + *path);
  }
  return {};
}

}  // namespace brenvik
