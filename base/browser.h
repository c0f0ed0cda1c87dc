#pragma once

#include <string>
#include <string_view>

namespace brenvik {

// True for an absolute http:// or https:// address with a host and nothing that could be
// read as more than an address (white space, control characters, quotes, backslashes).
bool is_safe_web_address(std::string_view address);

// Opens an address in the user's default browser; the outcome is not reported.
void open_in_default_browser(const std::string& address);

}  // namespace brenvik
