// The secret mask against a slow reference that says the rule plainly: it tries every start
// in the text against every start in every form of the secret. The input chooses the secret
// and builds the text from bytes and from pieces of the secret's forms, so that the near
// misses the mask must get right come up often. Now and then the text is repeated into a long
// one; before the first input, the worst cases of the kept limit of an agent's output (4 MiB)
// are masked once, within the fuzzer's time.
//
// Input: a flag byte (1: cut, 2: ends in U+FFFD, 0xFF: repeated), the secret's length, the
// secret, then the text, where 0x01 f s n puts in n characters of form f from character s
// (f & 0x80: in capitals).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "bridge/secret_mask.h"
#include "fuzz/fuzz_check.h"

namespace {

struct Letter {
  char32_t code;
  std::size_t length;
};

// Valid UTF-8 only (the inputs are decoded first).
std::vector<Letter> letters_of(std::string_view text) {
  std::vector<Letter> letters;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    letters.push_back({c, length});
    i += length;
  }
  return letters;
}

char32_t folded(char32_t c) { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; }

std::u32string folded_codes(std::string_view text) {
  std::u32string codes;
  for (const Letter& letter : letters_of(text)) {
    codes += folded(letter.code);
  }
  return codes;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The forms of a long secret, written by another JSON writer than the mask's own.
std::vector<std::string> forms_of(const std::string& given) {
  const std::string minimal = nlohmann::json(given).dump();
  // json.dumps escapes DEL too; the JSON writer here leaves it as it is.
  const std::string ascii = replace_all(nlohmann::json(given).dump(-1, ' ', true), "\x7F", "\\u007f");
  return {given, brenvik::decode_child_output(brenvik::encode_child_input(given)), minimal.substr(1, minimal.size() - 2),
          ascii.substr(1, ascii.size() - 2), replace_all(given, "\\", "\\\\")};
}

std::string reference_mask(const std::string& text, const std::string& secret, bool cut) {
  const std::string given(brenvik::trim(secret));
  if (given.empty()) {
    return text;
  }
  const std::vector<Letter> letters = letters_of(text);
  // What is hidden, by letter.
  std::vector<bool> hidden(letters.size(), false);
  const bool split = cut && !letters.empty() && letters.back().code == 0xFFFD;
  const std::size_t tail_end = split ? letters.size() - 1 : letters.size();

  if (letters_of(given).size() < brenvik::revealing_run) {
    // Exact occurrences, compared byte by byte; every match starts and ends on a letter.
    std::vector<std::size_t> letter_at(text.size() + 1, 0);
    for (std::size_t i = 0, at = 0; i < letters.size(); at += letters[i].length, ++i) {
      for (std::size_t k = 0; k < letters[i].length; ++k) {
        letter_at[at + k] = i;
      }
    }
    letter_at[text.size()] = letters.size();
    std::size_t tail_bytes = 0;
    for (std::size_t i = 0; i < tail_end; ++i) {
      tail_bytes += letters[i].length;
    }
    for (const std::string& form : {given, brenvik::decode_child_output(brenvik::encode_child_input(given))}) {
      for (std::size_t at = 0; at + form.size() <= text.size(); ++at) {
        if (text.compare(at, form.size(), form) == 0) {
          for (std::size_t i = letter_at[at]; i < letter_at[at + form.size()]; ++i) {
            hidden[i] = true;
          }
        }
      }
      for (std::size_t k = 1; cut && k <= std::min(form.size(), tail_bytes); ++k) {
        if (text.compare(tail_bytes - k, k, form, 0, k) == 0) {
          std::fill(hidden.begin() + static_cast<std::ptrdiff_t>(letter_at[tail_bytes - k]), hidden.end(), true);
        }
      }
    }
  } else {
    std::u32string codes;
    for (const Letter& letter : letters) {
      codes += folded(letter.code);
    }
    for (const std::string& form_text : forms_of(given)) {
      const std::u32string form = folded_codes(form_text);
      for (std::size_t a = 0; a < codes.size(); ++a) {
        for (std::size_t p = 0; p < form.size(); ++p) {
          std::size_t e = 0;
          while (a + e < codes.size() && p + e < form.size() && codes[a + e] == form[p + e]) {
            ++e;
          }
          if (e >= brenvik::revealing_run) {
            std::fill(hidden.begin() + static_cast<std::ptrdiff_t>(a), hidden.begin() + static_cast<std::ptrdiff_t>(a + e),
                      true);
          }
        }
      }
      for (std::size_t k = 1; cut && k <= std::min(form.size(), tail_end); ++k) {
        if (codes.compare(tail_end - k, k, form, 0, k) == 0) {
          std::fill(hidden.begin() + static_cast<std::ptrdiff_t>(tail_end - k), hidden.end(), true);
        }
      }
    }
  }

  std::string masked;
  for (std::size_t i = 0, at = 0; i < letters.size(); at += letters[i].length, ++i) {
    if (!hidden[i]) {
      masked.append(text, at, letters[i].length);
    } else if (i == 0 || !hidden[i - 1]) {
      masked += brenvik::secret_mark;
    }
  }
  return masked;
}

std::string upper(std::string text) {
  for (char& c : text) {
    c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return text;
}

// The text the input describes, with pieces of the secret's forms put in.
std::string build_text(std::string_view program, const std::vector<std::string>& forms) {
  std::string text;
  for (std::size_t i = 0; i < program.size(); ++i) {
    if (program[i] != '\x01' || i + 3 >= program.size() || forms.empty()) {
      text += program[i];
      continue;
    }
    const auto choice = static_cast<unsigned char>(program[i + 1]);
    const std::string& form = forms[(choice & 0x7F) % forms.size()];
    const std::size_t from = static_cast<unsigned char>(program[i + 2]) % (form.size() + 1);
    const std::string piece = form.substr(from, static_cast<unsigned char>(program[i + 3]));
    text += choice & 0x80 ? upper(piece) : piece;
    i += 3;
  }
  return text;
}

// `text` repeated up to `size` bytes, in pieces that no run of the secret can join: each piece
// is masked on its own.
void require_repeated_masked_alike(const std::string& text, const std::string& secret, std::size_t size) {
  if (secret.find('\x02') != std::string::npos || text.find('\x02') != std::string::npos) {
    return;
  }
  const std::string piece = text + '\x02';
  const std::string piece_masked = brenvik::mask_secret(text, secret, false) + '\x02';
  std::string repeated;
  std::string expected;
  while (repeated.size() < size) {
    repeated += piece;
    expected += piece_masked;
  }
  FUZZ_REQUIRE(brenvik::mask_secret(repeated, secret, false) == expected);
}

}  // namespace

// The worst cases at the kept limit: near misses that extend a partial match at every
// character and then fail, and the secret over and over, for a long and a short secret.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  std::string near;
  for (std::size_t at = 0; at + 11 <= key.size(); at += 3) {
    near += key.substr(at, 11) + "#" + upper(key.substr(at, 11)) + "#";
  }
  const std::size_t limit = 4u << 20u;
  require_repeated_masked_alike(near, key, limit);
  require_repeated_masked_alike(key + key, key, limit);
  require_repeated_masked_alike("секре секрет", "секрет", limit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto flags = static_cast<unsigned char>(bytes[0]);
  const std::size_t secret_size = std::min<std::size_t>(static_cast<unsigned char>(bytes[1]) % 80, size - 2);
  const std::string_view raw_secret = bytes.substr(2, secret_size);
  const std::string_view program = bytes.substr(2 + secret_size);

  // Whatever the bytes, the mask neither fails nor reads outside them.
  (void)brenvik::mask_secret(program, raw_secret, (flags & 1) != 0);

  const std::string secret = brenvik::decode_utf8_lossy(raw_secret);
  const std::string given(brenvik::trim(secret));
  const std::vector<std::string> forms = given.empty() ? std::vector<std::string>{} : forms_of(given);
  std::string text = brenvik::decode_utf8_lossy(build_text(program, forms));

  if (flags == 0xFF) {
    require_repeated_masked_alike(text, secret, 64u << 10u);
    return 0;
  }

  if (text.size() > 600) {
    text.resize(600);
    text = brenvik::decode_utf8_lossy(text);
  }
  const bool cut = (flags & 1) != 0;
  if (flags & 2) {
    text += "\xEF\xBF\xBD";
  }
  FUZZ_REQUIRE(brenvik::mask_secret(text, secret, cut) == reference_mask(text, secret, cut));
  return 0;
}
