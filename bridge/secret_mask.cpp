#include "bridge/secret_mask.h"

#include <algorithm>
#include <vector>

#include "base/text.h"

namespace brenvik {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Knuth-Morris-Pratt, so the time stays linear whatever the agent wrote (up to the kept
// limit of its output) and whatever the secret holds. Adds every occurrence of `pattern`,
// overlapping ones too, and returns the length of the longest proper start of `pattern`
// that the first `tail_end` bytes of `text` end with.
std::size_t find_occurrences(std::string_view text, std::string_view pattern, std::size_t tail_end,
                             std::vector<Span>& spans) {
  // border[i]: the longest proper start of pattern[0, i) that also ends it.
  std::vector<std::size_t> border(pattern.size() + 1, 0);
  for (std::size_t i = 1, length = 0; i < pattern.size(); ++i) {
    while (length > 0 && pattern[i] != pattern[length]) {
      length = border[length];
    }
    if (pattern[i] == pattern[length]) {
      ++length;
    }
    border[i + 1] = length;
  }
  std::size_t matched = 0;
  std::size_t tail = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == tail_end) {
      tail = matched;
    }
    while (matched > 0 && text[i] != pattern[matched]) {
      matched = border[matched];
    }
    if (text[i] == pattern[matched]) {
      ++matched;
    }
    if (matched == pattern.size()) {
      spans.push_back({i + 1 - pattern.size(), i + 1});
      matched = border[matched];
    }
  }
  return tail_end >= text.size() ? matched : tail;
}

}  // namespace

std::string mask_secret(std::string_view text, std::string_view secret, bool cut) {
  const std::string given(trim(secret));
  if (given.empty()) {
    return std::string(text);
  }
  const std::string echoed = decode_child_output(encode_child_input(given));
  // A character split by the cut was read as one U+FFFD; the secret's start lies before it.
  const bool split_character = cut && text.size() >= replacement_character.size() &&
                               text.substr(text.size() - replacement_character.size()) == replacement_character;
  const std::size_t tail_end = split_character ? text.size() - replacement_character.size() : text.size();

  std::vector<Span> spans;
  for (const std::string& form : echoed == given ? std::vector<std::string>{given} : std::vector<std::string>{given, echoed}) {
    const std::size_t tail = find_occurrences(text, form, tail_end, spans);
    if (cut && tail > 0) {
      spans.push_back({tail_end - tail, text.size()});
    }
  }
  if (spans.empty()) {
    return std::string(text);
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::string masked;
  masked.reserve(text.size());
  std::size_t done = 0;
  for (std::size_t i = 0; i < spans.size();) {
    Span joined = spans[i];
    for (++i; i < spans.size() && spans[i].begin < joined.end; ++i) {
      joined.end = std::max(joined.end, spans[i].end);
    }
    masked.append(text.substr(done, joined.begin - done));
    masked.append(secret_mark);
    done = joined.end;
  }
  masked.append(text.substr(done));
  return masked;
}

}  // namespace brenvik
