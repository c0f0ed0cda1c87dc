#pragma once

#include <string_view>

namespace brenvik {

// The page template, embedded byte for byte from the document assembled from page/dashboard.html
// and its parts (cmake/assemble_page.cmake); its image placeholders are filled at run time.
extern const std::string_view HTML;

}  // namespace brenvik
