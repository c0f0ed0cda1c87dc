#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brenvik {

// What the user reads in place of a secret.
inline constexpr std::string_view secret_mark = "•••";

// A secret this long or longer is hidden wherever a part of it this long shows; a shorter one
// only where it shows whole, so that a secret of a letter or two does not hide every word.
inline constexpr std::size_t revealing_run = 12;

// `text` with what it shows of `secret` (trimmed) replaced by secret_mark, one mark for each
// stretch of hidden text that nothing shown separates (overlapping and adjacent parts become
// one mark).
//
// A secret of at least revealing_run characters: every run of that many characters or more
// that also occurs in one of its forms is hidden, ASCII letters in either case. Its forms are
// the secret as given; as it reads once a child has written back the input it got (line ends
// as written to it, read back as LF); inside a JSON string, with `"`, `\` and the control
// characters escaped and all else as it is, and again with every other character outside
// U+0020..U+007E as `\uXXXX` (a surrogate pair beyond U+FFFF); and with each backslash
// doubled, as Python's repr writes it. So are a part of a long cookie, the first characters
// of a key and the key in capitals.
//
// A shorter secret: every occurrence of the secret as given and as read back, exactly.
//
// A text that was cut short (`cut`) and ends in the start of the secret (of one of the forms
// above, for a long secret), possibly followed by the U+FFFD of a character the cut split, has
// that end replaced as well. A secret that is empty or only white space replaces nothing.
// Takes time linear in the text, whatever it holds.
std::string mask_secret(std::string_view text, std::string_view secret, bool cut);

}  // namespace brenvik
