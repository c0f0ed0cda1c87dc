/*
 * Asks Windows for the message of an error code, converts it to UTF-8 and trims the line end that
 * system messages carry; when no message comes back, the number stands in.
 */
#include "base/system_error.h"

#include <windows.h>

#include "base/text.h"

namespace brenvik {

std::string system_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) {
    return "Windows error " + std::to_string(code);
  }
  std::string text = narrow(std::wstring_view(buffer, length));
  LocalFree(buffer);
  return std::string(trim(text));
}

}  // namespace brenvik
