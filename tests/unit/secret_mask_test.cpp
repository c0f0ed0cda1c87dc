#include "bridge/secret_mask.h"

#include <gtest/gtest.h>

#include <string>

namespace brenvik {
namespace {

const std::string key = "0123456789abcdef0123456789abcdef";

TEST(SecretMask, EveryOccurrenceOfTheSecretBecomesTheMarkAndNothingElseChanges) {
  const struct {
    const char* name;
    std::string text;
    std::string secret;
    bool cut;
    std::string expected;
  } cases[] = {
      {"the key alone", key, key, false, "•••"},
      {"inside other text", "Traceback: golden_key='" + key + "' rejected", key, false,
       "Traceback: golden_key='•••' rejected"},
      {"twice", key + " != " + key + "\n" + key, key, false, "••• != •••\n•••"},
      {"overlapping occurrences are one", "x abababa y", "aba", false, "x ••• y"},
      {"the key as it was sent, with surrounding white space", "bad " + key, "  " + key + "\t\n", false, "bad •••"},
      {"a key with a line end, as the agent's echo reads back", "got a\nb!", "a\rb", false, "got •••!"},
      {"text without the key", "Ключ отклонён • FunPay", key, false, "Ключ отклонён • FunPay"},
      {"the start of the key ends a text that was not cut", "key=" + key.substr(0, 10), key, false,
       "key=" + key.substr(0, 10)},
      {"cut at the limit inside the key", "key=" + key.substr(0, 10), key, true, "key=•••"},
      {"cut after a whole key and the first letter of the next", key + " " + key.substr(0, 1), key, true, "••• •••"},
      {"cut at the limit right after the key", "key=" + key, key, true, "key=•••"},
      {"cut inside a letter of the key", "ключ: секр\xEF\xBF\xBD", "секрет", true, "ключ: •••"},
      {"cut inside the key's first letter shows nothing of it", "ключ: \xEF\xBF\xBD", "секрет", true,
       "ключ: \xEF\xBF\xBD"},
      {"cut where the key does not begin", "key=abc", key, true, "key=abc"},
      {"an empty key replaces nothing", "nothing to hide", "", false, "nothing to hide"},
      {"a white-space key replaces nothing", "a  b\t c", " \t ", true, "a  b\t c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mask_secret(c.text, c.secret, c.cut), c.expected);
  }
}

}  // namespace
}  // namespace brenvik
