#pragma once

#include <string>

namespace brenvik {

// The system's own description of an error code (GetLastError on Windows, errno
// elsewhere), as UTF-8 without a trailing line end.
std::string system_error_text(unsigned long code);

}  // namespace brenvik
