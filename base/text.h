#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik {

// Decodes UTF-8, putting U+FFFD in place of each maximal invalid subsequence (the
// practice Unicode recommends, and what Python's "replace" handler does).
std::string decode_utf8_lossy(std::string_view bytes);

// CR LF and lone CR become LF.
std::string normalize_line_ends(std::string_view text);

// What a child wrote, as the bridge hands it on: lossy UTF-8 with LF line ends.
std::string decode_child_output(std::string_view bytes);

// The text written to a child's standard input: UTF-8 with each LF as CR LF.
std::string encode_child_input(std::string_view text);

// Splits at every line boundary: LF, CR, CR LF, VT, FF, FS, GS, RS, NEL, LS and PS.
// Line ends are dropped; a line end at the very end adds no empty line. The text must
// be valid UTF-8 (decode it first).
std::vector<std::string> split_lines(std::string_view text);

// Length of the line boundary that ends at `end` (exclusive) in `bytes`, or 0. Looks only
// at bytes before `end`, so it works on a window that starts mid-file as long as two
// bytes of look-behind are present.
std::size_t line_boundary_ending_at(std::string_view bytes, std::size_t end);

// Trims white space as Unicode defines it (ASCII spaces and controls, NEL, NBSP,
// the Unicode space separators, LS, PS) from both ends of UTF-8 text.
std::string_view trim(std::string_view text);

// The longest start, or end, of UTF-8 text that fits in `max_bytes` without splitting a
// character; for texts that must be cut before they are shown.
std::string_view utf8_head(std::string_view text, std::size_t max_bytes);
std::string_view utf8_tail(std::string_view text, std::size_t max_bytes);

// UTF-8 <-> wide text (UTF-16 where wchar_t is 16 bits, UTF-32 elsewhere). Invalid
// input becomes U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// Paths from and to UTF-8 text, the same on every system (a plain std::string would be
// read in the ANSI code page on Windows).
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace brenvik
