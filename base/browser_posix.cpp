#include "base/browser.h"

namespace brenvik {

// The manager's window runs on Windows only; elsewhere the headless host reports the
// address instead of opening it.
void open_in_default_browser(const std::string&) {}

}  // namespace brenvik
