#include <windows.h>

#include "base/text.h"
#include "tests/support/fake_system.h"

namespace test_support {

std::filesystem::path own_folder() {
  wchar_t buffer[32768];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
  return std::filesystem::path(std::wstring(buffer, length)).parent_path();
}

void set_environment(const std::string& name, const std::string* value) {
  const std::wstring wide_name = brenvik::widen(name);
  if (value) {
    SetEnvironmentVariableW(wide_name.c_str(), brenvik::widen(*value).c_str());
  } else {
    SetEnvironmentVariableW(wide_name.c_str(), nullptr);
  }
}

}  // namespace test_support
