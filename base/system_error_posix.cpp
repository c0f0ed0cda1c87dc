#include "base/system_error.h"

#include <cstring>

namespace brenvik {

std::string system_error_text(unsigned long code) {
  char buffer[256] = {};
  // The GNU strerror_r may return a static text instead of filling the buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  return strerror_r(static_cast<int>(code), buffer, sizeof buffer);
#else
  if (strerror_r(static_cast<int>(code), buffer, sizeof buffer) != 0) {
    return "error " + std::to_string(code);
  }
  return buffer;
#endif
}

}  // namespace brenvik
