#include "bridge/secret_mask.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/text.h"

namespace brenvik {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Knuth-Morris-Pratt's table of a sequence: border[i] is the length of the longest proper start
// of its first i elements that also ends them.
template <class Sequence>
std::vector<std::size_t> borders_of(const Sequence& pattern) {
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
  return border;
}

// Knuth-Morris-Pratt, so the time stays linear whatever the agent wrote (up to the kept
// limit of its output) and whatever the secret holds. Adds every occurrence of `pattern`,
// overlapping ones too, and returns the length of the longest start of `pattern` (the whole
// of it included) that the first `tail_end` bytes of `text` end with.
std::size_t find_occurrences(std::string_view text, std::string_view pattern, std::size_t tail_end,
                             std::vector<Span>& spans) {
  const std::vector<std::size_t> border = borders_of(pattern);
  std::size_t matched = 0;
  std::size_t tail = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    while (matched > 0 && text[i] != pattern[matched]) {
      matched = border[matched];
    }
    if (text[i] == pattern[matched]) {
      ++matched;
    }
    if (i + 1 == tail_end) {
      tail = matched;
    }
    if (matched == pattern.size()) {
      spans.push_back({i + 1 - pattern.size(), i + 1});
      matched = border[matched];
    }
  }
  return tail;
}

// A long secret is compared character by character, so that a hidden stretch never splits
// a letter: a code point with ASCII letters in lower case, or a byte that does not belong to
// well-formed UTF-8 standing for itself.
using Unit = std::uint32_t;

constexpr Unit stray_byte = 0x110000;
// Between the forms of the secret; no character of a text reads as it.
constexpr Unit separator = 0xFFFFFFFF;

struct Character {
  char32_t code = 0;
  std::size_t length = 1;
  bool stray = false;
};

Character character_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
  if (length == 0 || text.size() - at < length) {
    return {lead, 1, true};
  }
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) {
      return {lead, 1, true};
    }
    code = (code << 6) | (next & 0x3F);
  }
  return {code, length, false};
}

Unit unit_of(const Character& character) {
  if (character.stray) {
    return stray_byte + character.code;
  }
  return character.code >= U'A' && character.code <= U'Z' ? character.code + (U'a' - U'A') : character.code;
}

std::vector<Unit> units_of(std::string_view text) {
  std::vector<Unit> units;
  for (std::size_t at = 0; at < text.size();) {
    const Character character = character_at(text, at);
    units.push_back(unit_of(character));
    at += character.length;
  }
  return units;
}

void append_hex_escape(std::string& out, unsigned value) {
  constexpr std::string_view digits = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out += digits[(value >> shift) & 0xF];
  }
}

// The secret inside a JSON string, as json.dumps writes it (`ascii_only`: its default
// ensure_ascii) and as most other writers do (all but the escaped characters as they are).
std::string json_escaped(std::string_view text, bool ascii_only) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const Character character = character_at(text, at);
    const char32_t code = character.code;
    if (character.stray) {
      out += text[at];
    } else if (code == U'"' || code == U'\\') {
      out += '\\';
      out += static_cast<char>(code);
    } else if (code == U'\b' || code == U'\f' || code == U'\n' || code == U'\r' || code == U'\t') {
      out += '\\';
      out += code == U'\b' ? 'b' : code == U'\f' ? 'f' : code == U'\n' ? 'n' : code == U'\r' ? 'r' : 't';
    } else if (code < 0x20 || (ascii_only && code > 0x7E)) {
      if (code > 0xFFFF) {
        append_hex_escape(out, 0xD800 + ((code - 0x10000) >> 10));
        append_hex_escape(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
      } else {
        append_hex_escape(out, code);
      }
    } else {
      out.append(text, at, character.length);
    }
    at += character.length;
  }
  return out;
}

std::string backslashes_doubled(std::string_view text) {
  std::string out;
  for (const char c : text) {
    out += c;
    if (c == '\\') {
      out += c;
    }
  }
  return out;
}

// The substrings of the forms, as a suffix automaton: a walk along a text keeps, in time
// linear in the text, the longest run ending at each character that occurs in a form.
class SubstringAutomaton {
 public:
  explicit SubstringAutomaton(const std::vector<std::vector<Unit>>& forms) {
    _states.push_back({});
    for (const auto& form : forms) {
      for (const Unit unit : form) {
        add(unit);
      }
      add(separator);
    }
  }

  static constexpr std::uint32_t none = 0xFFFFFFFF;

  // The state reached from `state` by `unit`, or none.
  std::uint32_t next(std::uint32_t state, Unit unit) const {
    const auto& edges = _states[state].edges;
    const auto found = std::lower_bound(edges.begin(), edges.end(), unit,
                                        [](const std::pair<Unit, std::uint32_t>& edge, Unit u) { return edge.first < u; });
    return found != edges.end() && found->first == unit ? found->second : none;
  }
  std::uint32_t link(std::uint32_t state) const { return _states[state].link; }
  std::size_t length(std::uint32_t state) const { return _states[state].length; }

 private:
  struct State {
    std::size_t length = 0;
    std::uint32_t link = none;
    // Sorted by unit.
    std::vector<std::pair<Unit, std::uint32_t>> edges;
  };

  void set_edge(std::uint32_t state, Unit unit, std::uint32_t target) {
    auto& edges = _states[state].edges;
    const auto found = std::lower_bound(edges.begin(), edges.end(), unit,
                                        [](const std::pair<Unit, std::uint32_t>& edge, Unit u) { return edge.first < u; });
    if (found != edges.end() && found->first == unit) {
      found->second = target;
    } else {
      edges.insert(found, {unit, target});
    }
  }

  void add(Unit unit) {
    const auto current = static_cast<std::uint32_t>(_states.size());
    _states.push_back({_states[_last].length + 1, none, {}});
    std::uint32_t state = _last;
    while (state != none && next(state, unit) == none) {
      set_edge(state, unit, current);
      state = _states[state].link;
    }
    if (state == none) {
      _states[current].link = 0;
    } else if (const std::uint32_t reached = next(state, unit); _states[state].length + 1 == _states[reached].length) {
      _states[current].link = reached;
    } else {
      const auto clone = static_cast<std::uint32_t>(_states.size());
      State copy = _states[reached];
      copy.length = _states[state].length + 1;
      _states.push_back(std::move(copy));
      while (state != none && next(state, unit) == reached) {
        set_edge(state, unit, clone);
        state = _states[state].link;
      }
      _states[reached].link = clone;
      _states[current].link = clone;
    }
    _last = current;
  }

  std::vector<State> _states;
  std::uint32_t _last = 0;
};

// The longest start of `form` that `tail` ends with.
std::size_t longest_start_ending(const std::vector<Unit>& form, const std::vector<Unit>& tail) {
  std::vector<Unit> joined(form);
  joined.push_back(separator);
  joined.insert(joined.end(), tail.begin(), tail.end());
  return borders_of(joined)[joined.size()];
}

void mask_long_secret(std::string_view text, const std::string& given, bool cut, std::size_t tail_end,
                      std::vector<Span>& spans) {
  std::vector<std::string> texts{given, decode_child_output(encode_child_input(given)), json_escaped(given, false),
                                 json_escaped(given, true), backslashes_doubled(given)};
  std::vector<std::vector<Unit>> forms;
  std::size_t longest = 0;
  for (const std::string& form : texts) {
    std::vector<Unit> units = units_of(form);
    if (std::find(forms.begin(), forms.end(), units) == forms.end()) {
      longest = std::max(longest, units.size());
      forms.push_back(std::move(units));
    }
  }
  const SubstringAutomaton automaton(forms);

  // Where the last characters began: a run is never longer than the longest form, and the
  // end of a cut text is looked at one character (its U+FFFD) further back.
  const std::size_t kept = longest + 2;
  std::vector<std::size_t> starts(kept, 0);
  std::size_t count = 0;
  std::uint32_t state = 0;
  std::size_t matched = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    const Character character = character_at(text, at);
    const Unit unit = unit_of(character);
    starts[count % kept] = at;
    while (state != 0 && automaton.next(state, unit) == SubstringAutomaton::none) {
      state = automaton.link(state);
      matched = automaton.length(state);
    }
    if (const std::uint32_t reached = automaton.next(state, unit); reached != SubstringAutomaton::none) {
      state = reached;
      ++matched;
    }
    at += character.length;
    if (matched >= revealing_run) {
      const std::size_t begin = starts[(count + 1 - matched) % kept];
      if (!spans.empty() && begin <= spans.back().end) {
        spans.back().end = at;
      } else {
        spans.push_back({begin, at});
      }
    }
  }

  if (cut && tail_end > 0) {
    // The characters before tail_end: all of them, or all but the last U+FFFD.
    const std::size_t before = tail_end == text.size() ? count : count - 1;
    const std::size_t looked_at = std::min(before, longest);
    const std::size_t from = starts[(before - looked_at) % kept];
    const std::vector<Unit> tail = units_of(text.substr(from, tail_end - from));
    std::size_t start = 0;
    for (const auto& form : forms) {
      start = std::max(start, longest_start_ending(form, tail));
    }
    if (start > 0) {
      spans.push_back({starts[(before - start) % kept], text.size()});
    }
  }
}

}  // namespace

std::string mask_secret(std::string_view text, std::string_view secret, bool cut) {
  const std::string given(trim(secret));
  if (given.empty()) {
    return std::string(text);
  }
  // A character split by the cut was read as one U+FFFD; the secret's start lies before it.
  const bool split_character = cut && text.size() >= replacement_character.size() &&
                               text.substr(text.size() - replacement_character.size()) == replacement_character;
  const std::size_t tail_end = split_character ? text.size() - replacement_character.size() : text.size();

  std::vector<Span> spans;
  if (units_of(given).size() >= revealing_run) {
    mask_long_secret(text, given, cut, tail_end, spans);
  } else {
    const std::string echoed = decode_child_output(encode_child_input(given));
    for (const std::string& form :
         echoed == given ? std::vector<std::string>{given} : std::vector<std::string>{given, echoed}) {
      const std::size_t tail = find_occurrences(text, form, tail_end, spans);
      if (cut && tail > 0) {
        spans.push_back({tail_end - tail, text.size()});
      }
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
    for (++i; i < spans.size() && spans[i].begin <= joined.end; ++i) {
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
