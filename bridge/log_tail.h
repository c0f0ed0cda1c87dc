#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik {

inline constexpr std::size_t default_tail_block = 64 * 1024;

// How much of a log a tail shows at most, so that a log of any size or shape (one endless
// line, a file of NULs) costs about as much to read and to send as a normal one.
struct TailBounds {
  // Read from the end of the file. A line that may have begun before them is shown cut.
  std::size_t bytes = 2 * 1024 * 1024;
  // Of one shown line; a longer line keeps its end, which is where a log line's news is.
  std::size_t line_bytes = 4096;
};

// A cut line starts with this mark.
inline constexpr std::string_view cut_mark = "\xE2\x80\xA6";  // …

// The last `max_lines` lines of a UTF-8 log, oldest first, as last_lines_of would give them
// for the whole file. Reads only the end of the file, growing the read window as needed up
// to `bounds.bytes`. A missing file, or anything but a regular file, gives no lines.
std::vector<std::string> read_log_tail(const std::filesystem::path& path, std::size_t max_lines,
                                       std::size_t block_size = default_tail_block, TailBounds bounds = {});

// The same result computed from all the bytes at once; what the tail reader must equal:
// the last `bounds.bytes` of the file decoded and split at every line boundary, the first of
// those lines marked as cut when the file is longer, and each line cut to its last
// `bounds.line_bytes`.
std::vector<std::string> last_lines_of(std::string_view bytes, std::size_t max_lines, TailBounds bounds = {});

}  // namespace brenvik
