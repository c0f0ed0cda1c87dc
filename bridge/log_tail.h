#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik {

inline constexpr std::size_t default_tail_block = 64 * 1024;

// The last `max_lines` lines of a UTF-8 log, exactly as decoding the whole file and
// splitting it at every line boundary would give them, oldest first. Reads only the end
// of the file, growing the read window as needed. A missing or unreadable file gives no
// lines.
std::vector<std::string> read_log_tail(const std::filesystem::path& path, std::size_t max_lines,
                                       std::size_t block_size = default_tail_block);

// The same result computed from all the bytes at once; what the tail reader must equal.
std::vector<std::string> last_lines_of(std::string_view bytes, std::size_t max_lines);

}  // namespace brenvik
