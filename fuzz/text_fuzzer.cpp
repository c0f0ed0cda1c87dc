// The UTF-8 decoder and the line splitter: decoding gives valid UTF-8 (checked by the JSON
// writer, which refuses anything else), leaves valid text alone and is idempotent; the
// splitter agrees with a plain split over code points; cutting never splits a letter.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "fuzz/fuzz_check.h"

namespace {

bool is_valid_utf8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

bool is_boundary(char32_t c) {
  return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x1C || c == 0x1D || c == 0x1E || c == 0x85 ||
         c == 0x2028 || c == 0x2029;
}

// Splits valid text by walking its code points, independent of the byte-level splitter.
std::vector<std::string> plain_split(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    const bool crlf = c == U'\r' && i + 1 < text.size() && text[i + 1] == '\n';
    if (is_boundary(c)) {
      lines.push_back(line);
      line.clear();
      open = false;
    } else {
      line.append(text, i, length);
      open = true;
    }
    i += crlf ? 2 : length;
  }
  if (open) {
    lines.push_back(line);
  }
  return lines;
}

// A cut keeps as much as fits, whole letters only.
void require_cut(std::string_view text, std::string_view part, std::size_t limit, bool from_start) {
  if (text.size() <= limit) {
    FUZZ_REQUIRE(part == text);
    return;
  }
  FUZZ_REQUIRE(part.size() <= limit && limit - part.size() < 4);
  FUZZ_REQUIRE(from_start ? text.substr(0, part.size()) == part : text.substr(text.size() - part.size()) == part);
  FUZZ_REQUIRE(is_valid_utf8(std::string(part)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string decoded = brenvik::decode_utf8_lossy(bytes);
  FUZZ_REQUIRE(is_valid_utf8(decoded));
  FUZZ_REQUIRE(brenvik::decode_utf8_lossy(decoded) == decoded);
  if (is_valid_utf8(std::string(bytes))) {
    FUZZ_REQUIRE(decoded == bytes);
  }
  FUZZ_REQUIRE(brenvik::split_lines(decoded) == plain_split(decoded));

  const std::size_t limit = size == 0 ? 0 : data[0] % 16;
  require_cut(decoded, brenvik::utf8_head(decoded, limit), limit, true);
  require_cut(decoded, brenvik::utf8_tail(decoded, limit), limit, false);

  const std::string_view trimmed = brenvik::trim(decoded);
  FUZZ_REQUIRE(brenvik::trim(trimmed) == trimmed);
  return 0;
}
