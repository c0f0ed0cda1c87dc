/*
 * Checks an address by its scheme, host part and characters, without parsing the rest.
 */
#include "base/browser.h"

#include <algorithm>
#include <cctype>

namespace brenvik {

bool is_safe_web_address(std::string_view address) {
  const auto starts_with = [&](std::string_view scheme) {
    // Only the address is lowered, so the schemes passed in must be lower case.
    return address.size() >= scheme.size() &&
           std::equal(scheme.begin(), scheme.end(), address.begin(), [](char a, char b) {
             return a == std::tolower(static_cast<unsigned char>(b));
           });
  };
  std::size_t host_start = 0;
  if (starts_with("https://")) {
    host_start = 8;
  } else if (starts_with("http://")) {
    host_start = 7;
  } else {
    return false;
  }
  const std::size_t host_end = address.find_first_of("/?#", host_start);
  if (host_end == host_start || host_start >= address.size()) {
    return false;
  }
  return std::none_of(address.begin(), address.end(), [](char c) {
    // Without the cast a signed char would make UTF-8 bytes negative and refuse them.
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F || c == '"' || c == '\\' || c == '<' || c == '>' || c == '`';
  });
}

}  // namespace brenvik
