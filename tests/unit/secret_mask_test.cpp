/*
 * Pins down mask_secret, which takes a text, a secret and a flag telling whether the text was cut
 * off at a limit, and returns the text with what it shows of the secret replaced by •••. The first
 * test covers whole occurrences and cut tails, the second covers parts and escaped or capitalised
 * forms of long secrets, the third covers pieces that are too short to hide, and the last covers
 * inputs of about 4 MiB. The expectations fit together around one threshold: twelve characters in
 * a row are masked anywhere, while a shorter start of the secret is masked only at the end of a
 * cut text.
 */
#include "bridge/secret_mask.h"

#include <gtest/gtest.h>

#include <string>

namespace brenvik {
namespace {

// 32 characters, the same 16 twice over, so a piece such as "0123456789ab" occurs at two places in
// the key. Tests that slice it rely on the length: substr(9, 14) is characters 9 to 22, well
// inside.
const std::string key = "0123456789abcdef0123456789abcdef";

// Occurrences that overlap or touch merge into one mark: "aba" matches "abababa" at 0, 2 and 4,
// and the result is a single •••. White space around the secret is dropped before the search, so
// the space after "bad" survives, and a secret of nothing but white space masks nothing. A
// carriage return in the secret also matches a line feed in the text.
TEST(SecretMask, EveryOccurrenceOfTheSecretBecomesTheMarkAndNothingElseChanges) {
  const struct {
    const char* name;
    std::string text;
    std::string secret;
    // True when the text was ended by a limit, so its tail may be an unfinished secret. The same
    // ten characters after "key=" stay when this is false and become the mark when it is true. A
    // cut in the middle of a UTF-8 letter leaves the replacement character EF BF BD, which goes
    // under the mark together with the letters before it, but stays when no whole letter of the
    // secret precedes it.
    bool cut;
    std::string expected;
  } cases[] = {
      {"the key alone", key, key, false, "•••"},
      {"inside other text", "Traceback: golden_key='" + key + "' rejected", key, false,
       "Traceback: golden_key='•••' rejected"},
      {"twice", key + " != " + key + "\n" + key, key, false, "••• != •••\n•••"},
      {"overlapping occurrences are one", "x abababa y", "aba", false, "x ••• y"},
      {"adjacent occurrences are one", "x ababab y", "ab", false, "x ••• y"},
      {"the key as it was sent, with surrounding white space", "bad " + key, "  " + key + "\t\n", false, "bad •••"},
      {"a key with a line end, as the agent's echo reads back", "got a\nb!", "a\rb", false, "got •••!"},
      {"text without the key", "Ключ отклонён • FunPay", key, false, "Ключ отклонён • FunPay"},
      {"the start of the key ends a text that was not cut", "key=" + key.substr(0, 10), key, false,
       "key=" + key.substr(0, 10)},
      {"cut at the limit inside the key", "key=" + key.substr(0, 10), key, true, "key=•••"},
      {"cut after a whole key and the first letter of the next", key + " " + key.substr(0, 1), key, true, "••• •••"},
      {"cut at the limit right after the key", "key=" + key, key, true, "key=•••"},
      {"cut inside a letter of the key", "ключ: секр\xEF\xBF\xBD", "секрет", true, "ключ: •••"},
      {"cut inside a letter right after the whole key", "ключ: секрет\xEF\xBF\xBD", "секрет", true, "ключ: •••"},
      {"cut inside a letter of a long key", "ключ: пар\xEF\xBF\xBD", "пароль-секрет", true, "ключ: •••"},
      {"cut inside the key's first letter shows nothing of it", "ключ: \xEF\xBF\xBD", "секрет", true,
       "ключ: \xEF\xBF\xBD"},
      {"cut where the key does not begin", "key=abc", key, true, "key=abc"},
      {"an empty key replaces nothing", "nothing to hide", "", false, "nothing to hide"},
      {"a white-space key replaces nothing", "a  b\t c", " \t ", true, "a  b\t c"},
  };
  // The trace names the failing row, and EXPECT rather than ASSERT lets the remaining rows run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mask_secret(c.text, c.secret, c.cut), c.expected);
  }
}

// A Playerok cookie is the whole Cookie header; the agent parses it and may name one value.
const std::string cookie = "_ga=GA1.1.1734020511; token=eyJhbGciOiJIUzI1NiJ9.c2VsbGVy.Zk9xQ2; theme=dark";
// Short pieces between the characters a JSON string or repr escapes: only the escaped form
// shows twelve characters in a row.
const std::string quoted = "sid=\"Q1w2E3r4T5\"; uid=\"Y6u7I8o9P0\"";
// Pieces of three characters between backslashes. The part w8\\Er7\\Ty6 in the table below stands
// for ten characters of this secret but is twelve long once its two backslashes are doubled, and
// it is expected to be masked: the length that counts is that of the form shown.
const std::string backslashed = "Zx9\\Qw8\\Er7\\Ty6\\Ui5\\Op4";
const std::string cyrillic = "пароль-секрет";  // 13 letters
// The same secret as JSON escapes: twelve letters of six characters each and a plain hyphen, 73
// characters. A window of eleven characters therefore holds at most one whole escape.
const std::string cyrillic_json = "\\u043f\\u0430\\u0440\\u043e\\u043b\\u044c-\\u0441\\u0435\\u043a\\u0440\\u0435\\u0442";

std::string upper(std::string text) {
  for (char& c : text) {
    c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return text;
}

// A part counts wherever it lies in the secret and whatever the case of its letters. Matched
// stretches that touch give one mark, as where one cookie ends in "dark" and the next begins with
// "_ga", but a single unmatched space between two values keeps two marks. The cut rows show fewer
// than twelve characters of the secret, eight of the cookie or one escape and a piece of the next,
// so they depend on the cut flag.
TEST(SecretMask, EveryFormOfALongSecretAnAgentMayEchoBecomesTheMark) {
  const struct {
    const char* name;
    std::string text;
    std::string secret;
    bool cut;
    std::string expected;
  } cases[] = {
      {"the cookie's token value alone", "HTTP 401 for token eyJhbGciOiJIUzI1NiJ9.c2VsbGVy.Zk9xQ2 at /me", cookie, false,
       "HTTP 401 for token ••• at /me"},
      {"the key's first twelve characters", "key " + key.substr(0, 12) + "… is invalid", key, false,
       "key •••… is invalid"},
      {"a part from the middle of the key", "got ..." + key.substr(9, 14) + "...", key, false, "got ...•••..."},
      {"the key in capitals", "KEY " + upper(key) + " REJECTED", key, false, "KEY ••• REJECTED"},
      {"the key in mixed case", "k=" + upper(key.substr(0, 16)) + key.substr(16), key, false, "k=•••"},
      {"inside a JSON string with escaped quotes",
       R"({"error": "bad cookie sid=\"Q1w2E3r4T5\"; uid=\"Y6u7I8o9P0\""})", quoted, false,
       R"({"error": "bad cookie •••"})"},
      {"inside a JSON string with \\u escapes", "{\"detail\": \"" + cyrillic_json + "\"}", cyrillic, false,
       "{\"detail\": \"•••\"}"},
      {"\\u escapes with capital hex digits", upper(cyrillic_json), cyrillic, false, "•••"},
      {"a Python repr with doubled backslashes", R"(ValueError('Zx9\\Qw8\\Er7\\Ty6\\Ui5\\Op4'))", backslashed, false,
       "ValueError('•••')"},
      {"a repr's part with doubled backslashes", R"(near 'w8\\Er7\\Ty6')", backslashed, false, "near '•••'"},
      {"the cookie twice in a row is one stretch", cookie + cookie, cookie, false, "•••"},
      {"two cookie values with a space between are two", "eyJhbGciOiJIUzI1NiJ9 GA1.1.1734020511", cookie, false,
       "••• •••"},
      {"cut at the limit inside the cookie in capitals", "cookie: " + upper(cookie.substr(0, 8)), cookie, true,
       "cookie: •••"},
      {"cut at the limit inside the JSON form", "detail=\\u043f\\u04", cyrillic, true, "detail=•••"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mask_secret(c.text, c.secret, c.cut), c.expected);
  }
}

// Eleven characters in a row of any form give nothing away, so nothing of them is hidden; nor
// is anything of a text that the secret's letters are merely scattered over.
TEST(SecretMask, ShorterPartsOfALongSecretAndTextsWithoutItStayAsTheyAre) {
  const struct {
    const char* name;
    std::string secret;
    std::string form;
  } cases[] = {
      {"the key", key, key},
      {"the key in capitals", key, upper(key)},
      {"the cookie", cookie, cookie},
      {"a Cyrillic secret", cyrillic, cyrillic},
      {"a Cyrillic secret's JSON form", cyrillic, cyrillic_json},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "Ключ отклонён";
    // Slides an eleven-byte window over the form, 22 windows for the 32-character key. The "|"
    // occurs in none of the forms, so neighbouring windows can't join into a longer match. Bytes
    // are counted, not letters: a window of the Cyrillic form holds at most five whole letters and
    // may begin or end inside one.
    for (std::size_t at = 0; at + 11 <= c.form.size(); ++at) {
      text += "|" + c.form.substr(at, 11);
    }
    EXPECT_EQ(mask_secret(text, c.secret, false), text);
    // The cut flag changes nothing here because the text ends with the end of the form, and no
    // tail of it is also a beginning of the secret.
    EXPECT_EQ(mask_secret(text, c.secret, true), text);
  }
  const std::string scattered = "0 1 2 3 4 5 6 7 8 9 a b c d e f; token theme dark GA1";
  EXPECT_EQ(mask_secret(scattered, key, true), scattered);
  EXPECT_EQ(mask_secret(scattered, cookie, true), scattered);
}

// What the kept limit of an agent's output allows, at its worst for the search: the text
// shows eleven characters of the secret at a time, over and over, so every character extends
// a partial match that then fails; or it is the secret again and again.
TEST(SecretMask, FourMebibytesOfNearMatchesAndOfMatchesAreMaskedCorrectly) {
  const std::size_t limit = 4u << 20u;
  std::string near;
  near.reserve(limit + key.size());
  // The modulus of 21 keeps the start at 20 or less, so eleven characters are available; the
  // starts run 0, 7, 14 and then 0 again. Each round adds twelve bytes, so the text passes the
  // limit by at most eleven, within the reserved space.
  for (std::size_t at = 0; near.size() < limit; at = (at + 7) % (key.size() - 11)) {
    near += key.substr(at, 11);
    near += '#';
  }
  // Compared inside EXPECT_TRUE, so that a failure doesn't print two strings of four megabytes.
  // The text ends in '#', which keeps the cut flag from finding a start of the key there.
  EXPECT_TRUE(mask_secret(near, key, true) == near);

  std::string repeated;
  repeated.reserve(limit + key.size());
  while (repeated.size() < limit) {
    repeated += key;
  }
  EXPECT_EQ(mask_secret("<" + repeated + ">", key, false), "<•••>");
  // The limit is a multiple of 32, so dropping five bytes leaves the last copy of the key at 27
  // characters. It touches the whole copy before it, and both must fall under one mark.
  EXPECT_EQ(mask_secret(repeated.substr(0, limit - 5), key, true), "•••");
}

}  // namespace
}  // namespace brenvik
