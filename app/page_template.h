#pragma once

#include <string_view>

namespace brenvik {

// The page template, embedded byte for byte from page/dashboard.html.
extern const std::string_view HTML;

}  // namespace brenvik
