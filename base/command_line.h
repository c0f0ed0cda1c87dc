#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brenvik {

// Quotes one argument so that CommandLineToArgvW and the C runtime read it back unchanged:
// quotes only when needed, doubling the backslashes that precede a quote or the closing
// quote.
std::string quote_windows_argument(std::string_view argument);

// Joins quoted arguments with single spaces.
std::string windows_command_line(const std::vector<std::string>& arguments);

}  // namespace brenvik
