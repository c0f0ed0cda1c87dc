#include "bridge/log_tail.h"

#include <algorithm>
#include <optional>

#include "base/shared_file.h"
#include "base/text.h"

namespace brenvik {

namespace {

std::vector<std::string> keep_last(std::vector<std::string> lines, std::size_t max_lines) {
  if (lines.size() > max_lines) {
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(max_lines));
  }
  return lines;
}

// Where the last `max_lines` lines start within a window that ends at the end of the file
// and starts at `window_start`; nothing when the window is too short to tell.
std::optional<std::uint64_t> tail_start(std::string_view window, std::uint64_t window_start, std::uint64_t size,
                                        std::size_t max_lines) {
  // Each boundary is recognised from at most three bytes before its end, so ends closer
  // than that to a window that starts mid-file are left for a larger window.
  const std::uint64_t lowest_end = window_start == 0 ? 0 : window_start + 3;
  std::uint64_t end = size;
  std::size_t separators = 0;
  while (end > lowest_end) {
    const std::size_t length = line_boundary_ending_at(window, static_cast<std::size_t>(end - window_start));
    if (length == 0) {
      --end;
      continue;
    }
    // A line end at the very end of the file closes the last line; it separates nothing.
    if (end != size && ++separators == max_lines) {
      return end;
    }
    end -= length;
  }
  if (window_start == 0) {
    return 0;
  }
  return std::nullopt;
}

// The last bytes of a file that is longer than the bounds, less the rest of a character cut
// at its start; the text they hold is all that is shown of the file.
std::string_view bounded_window(std::string_view window) {
  std::size_t start = 0;
  while (start < 3 && start < window.size() && (static_cast<unsigned char>(window[start]) & 0xC0) == 0x80) {
    ++start;
  }
  return window.substr(start);
}

std::vector<std::string> shown(std::vector<std::string> lines, bool first_cut, TailBounds bounds) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if ((i == 0 && first_cut) || lines[i].size() > bounds.line_bytes) {
      lines[i] = std::string(cut_mark) + std::string(utf8_tail(lines[i], bounds.line_bytes));
    }
  }
  return lines;
}

}  // namespace

std::vector<std::string> last_lines_of(std::string_view bytes, std::size_t max_lines, TailBounds bounds) {
  const bool cut = bytes.size() > bounds.bytes;
  std::vector<std::string> lines =
      split_lines(decode_utf8_lossy(cut ? bounded_window(bytes.substr(bytes.size() - bounds.bytes)) : bytes));
  const bool first_shown = lines.size() <= max_lines;
  return shown(keep_last(std::move(lines), max_lines), cut && first_shown, bounds);
}

std::vector<std::string> read_log_tail(const std::filesystem::path& path, std::size_t max_lines,
                                       std::size_t block_size, TailBounds bounds) {
  if (max_lines == 0) {
    return {};
  }
  const std::optional<SharedReadFile> file = SharedReadFile::open(path);
  if (!file) {
    return {};
  }
  const std::optional<std::uint64_t> size = file->size();
  if (!size || *size == 0) {
    return {};
  }
  const std::uint64_t limit = std::min<std::uint64_t>(*size, bounds.bytes);
  std::uint64_t window_size = std::min<std::uint64_t>(limit, std::max<std::size_t>(block_size, 4));
  for (;;) {
    const std::uint64_t window_start = *size - window_size;
    const std::optional<std::string> window = file->read_at(window_start, static_cast<std::size_t>(window_size));
    if (!window || window->size() != window_size) {
      return {};  // the file shrank under us (rotated by truncation); the next poll reads it anew
    }
    if (window_size == limit && limit < *size) {
      // As far as the bounds reach: the window's text is read as if it were the whole file.
      const std::string_view text = bounded_window(*window);
      const std::uint64_t start = tail_start(text, 0, text.size(), max_lines).value_or(0);
      return shown(keep_last(split_lines(decode_utf8_lossy(text.substr(start))), max_lines), start == 0, bounds);
    }
    if (const auto start = tail_start(*window, window_start, *size, max_lines)) {
      // The start follows a whole line boundary, where UTF-8 decoding is in step with a
      // decoding of the whole file.
      return shown(keep_last(split_lines(decode_utf8_lossy(std::string_view(*window).substr(*start - window_start))),
                             max_lines),
                   false, bounds);
    }
    window_size = std::min<std::uint64_t>(limit, window_size * 2);
  }
}

}  // namespace brenvik
