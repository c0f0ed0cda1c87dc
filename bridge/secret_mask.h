#pragma once

#include <string>
#include <string_view>

namespace brenvik {

// What the user reads in place of a secret.
inline constexpr std::string_view secret_mark = "•••";

// `text` with every occurrence of `secret` (trimmed) replaced by secret_mark: as the secret
// was given and as it reads once a child has written back the input it got (line ends as
// written to it, read back as LF). Overlapping occurrences become one mark. A text that was
// cut short (`cut`) and ends in the start of the secret, possibly followed by the U+FFFD of
// a character the cut split, has that end replaced as well. A secret that is empty or only
// white space replaces nothing.
std::string mask_secret(std::string_view text, std::string_view secret, bool cut);

}  // namespace brenvik
