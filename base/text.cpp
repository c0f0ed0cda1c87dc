/*
 * Converts text between UTF-8, wide strings and paths, and cuts it into lines or byte-limited
 * pieces. Lossy decoding, widening and trimming rest on decode_at, which reports a length of at
 * least 1 even for malformed bytes, so loops that step by it always advance. Child output is
 * repaired first and has its line ends normalized after; child input is repaired and then given
 * CRLF. Functions that return a string_view point into the caller's text, which must outlive the
 * result.
 */
#include "base/text.h"

#include <algorithm>

namespace brenvik {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

struct Decoded {
  char32_t code_point;
  std::size_t length;  // bytes consumed; an invalid subsequence yields U+FFFD
};

// Decodes the sequence at `i` by the well-formed UTF-8 table (Unicode 3.9, table 3-7).
Decoded decode_at(std::string_view bytes, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    return {lead, 1};
  }
  std::size_t needed = 0;
  // Bounds for the first continuation byte, narrowed below for four leads: E0 and F0 raise the
  // minimum to shut out overlong forms, ED lowers the maximum to shut out surrogates, and F4
  // lowers it to stay within U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t code_point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {replacement_character, 1};
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < needed; ++k, ++j) {
    if (j >= bytes.size()) {
      return {replacement_character, j - i};
    }
    const unsigned char next = byte(j);
    const unsigned char min = k == 0 ? low : 0x80;
    const unsigned char max = k == 0 ? high : 0xBF;
    // The offending byte is not consumed, so it is decoded afresh: E2 82 41 yields one U+FFFD for
    // two bytes, then the letter A.
    if (next < min || next > max) {
      return {replacement_character, j - i};
    }
    code_point = (code_point << 6) | (next & 0x3F);
  }
  return {code_point, j - i};
}

// Does not check for surrogates or values past U+10FFFF; narrow replaces those before calling.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Length of the line boundary that starts at `i`, or 0.
std::size_t line_boundary_at(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  switch (b) {
    case '\r':
      return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    case '\n':
    case '\v':
    case '\f':
    case 0x1C:
    case 0x1D:
    case 0x1E:
      return 1;
    // U+0085 is C2 85 in UTF-8; U+2028 and U+2029 below are E2 80 A8 and E2 80 A9.
    case 0xC2:
      return i + 1 < text.size() && byte(i + 1) == 0x85 ? 2 : 0;
    case 0xE2:
      return i + 2 < text.size() && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9)
                 ? 3
                 : 0;
    default:
      return 0;
  }
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII are the common case in logs; copy them whole.
    std::size_t ascii_end = i;
    while (ascii_end < bytes.size() && static_cast<unsigned char>(bytes[ascii_end]) < 0x80) {
      ++ascii_end;
    }
    out.append(bytes.substr(i, ascii_end - i));
    i = ascii_end;
    if (i >= bytes.size()) {
      break;
    }
    const Decoded decoded = decode_at(bytes, i);
    if (decoded.code_point == replacement_character) {
      append_utf8(out, replacement_character);
    } else {
      out.append(bytes.substr(i, decoded.length));
    }
    i += decoded.length;
  }
  return out;
}

std::string normalize_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // CRLF and a lone CR each become one LF; the LF of a pair is skipped so that it does not count
    // twice.
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      }
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string decode_child_output(std::string_view bytes) {
  return normalize_line_ends(decode_utf8_lossy(bytes));
}

std::string encode_child_input(std::string_view text) {
  const std::string valid = decode_utf8_lossy(text);
  std::string out;
  out.reserve(valid.size() + valid.size() / 16);
  for (char c : valid) {
    // The CR is added whatever precedes the LF, so the text is expected to use bare LF line ends.
    if (c == '\n') {
      out += '\r';
    }
    out += c;
  }
  return out;
}

// A boundary closes the line before it: a, LF, LF, b gives "a", an empty line and "b". A boundary
// at the very end adds no empty line, and empty text gives no lines.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t length = line_boundary_at(text, i)) {
      lines.emplace_back(text.substr(start, i - start));
      i += length;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) {
    lines.emplace_back(text.substr(start));
  }
  return lines;
}

// The backward counterpart of line_boundary_at: the length of the boundary whose last byte is at
// end - 1, or 0. Only bytes before `end` are examined, so a CR there counts as 1 even when an LF
// follows it.
std::size_t line_boundary_ending_at(std::string_view bytes, std::size_t end) {
  if (end == 0) {
    return 0;
  }
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char last = byte(end - 1);
  switch (last) {
    case '\n':
      return end >= 2 && bytes[end - 2] == '\r' ? 2 : 1;
    case '\r':
    case '\v':
    case '\f':
    case 0x1C:
    case 0x1D:
    case 0x1E:
      return 1;
    // These bytes can also end other characters, so the ones before them must match too.
    case 0x85:
      return end >= 2 && byte(end - 2) == 0xC2 ? 2 : 0;
    case 0xA8:
    case 0xA9:
      return end >= 3 && byte(end - 2) == 0x80 && byte(end - 3) == 0xE2 ? 3 : 0;
    default:
      return 0;
  }
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded decoded = decode_at(text, begin);
    if (!is_white_space(decoded.code_point) || decoded.code_point == replacement_character) {
      break;
    }
    begin += decoded.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character (at most three continuation bytes).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && is_continuation(text[start])) {
      --start;
    }
    const Decoded decoded = decode_at(text, start);
    // After a space and a stray byte 80, the step back lands on the space, whose length of 1 does
    // not reach `end`, so trimming stops and keeps both.
    if (start + decoded.length != end || !is_white_space(decoded.code_point)) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string_view utf8_head(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) {
    return text;
  }
  std::size_t end = max_bytes;
  // text[end] is the first byte left out; if it continues a character, the cut would split that
  // character and moves back to its start. The four bytes of "a€" with a limit of 3 give "a".
  while (end > 0 && is_continuation(text[end])) {
    --end;
  }
  return text.substr(0, end);
}

std::string_view utf8_tail(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) {
    return text;
  }
  std::size_t start = text.size() - max_bytes;
  // Here the cut moves forward, dropping the split character, so the limit still holds: the four
  // bytes of "€a" with a limit of 3 give "a".
  while (start < text.size() && is_continuation(text[start])) {
    ++start;
  }
  return text.substr(start);
}

std::wstring widen(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const Decoded decoded = decode_at(utf8, i);
    i += decoded.length;
    const char32_t cp = decoded.code_point;
    if constexpr (sizeof(wchar_t) == 2) {
      if (cp >= 0x10000) {
        // A 16-bit wchar_t needs a surrogate pair here: U+1F600 leaves offset 0xF600, which gives
        // D83D and DE00.
        const char32_t offset = cp - 0x10000;
        out += static_cast<wchar_t>(0xD800 + (offset >> 10));
        out += static_cast<wchar_t>(0xDC00 + (offset & 0x3FF));
        continue;
      }
    }
    out += static_cast<wchar_t>(cp);
  }
  return out;
}

std::string narrow(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t cp = static_cast<char32_t>(wide[i]);
    if constexpr (sizeof(wchar_t) == 2) {
      cp &= 0xFFFF;
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size()) {
        const char32_t low = static_cast<char32_t>(wide[i + 1]) & 0xFFFF;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
    }
    // A surrogate left unpaired has no UTF-8 form, and a 32-bit wchar_t can hold values past
    // U+10FFFF.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      cp = replacement_character;
    }
    append_utf8(out, cp);
  }
  return out;
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
  // The char8_t string makes the path read the bytes as UTF-8; plain char would be taken in the
  // native narrow encoding.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace brenvik
