/*
 * Holds parse_json_text to the plain Json::parse on texts it accepts, and to an exact reason on
 * texts it refuses. The nesting helpers build texts on both sides of the limit of 256 levels. The
 * last test builds its own expected text instead, to check repeated keys at a large size.
 */
#include "bridge/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace brenvik {
namespace {

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Depth 2 gives {"a":{"a":1}}: the innermost number adds no level, so the depth is the count of
// objects.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) {
    text += R"({"a":)";
  }
  return text + "1" + std::string(depth, '}');
}

TEST(JsonText, ReadsWhatThePlainReaderReadsKeyOrderAndRepeatedKeysAlike) {
  const std::string cases[] = {
      R"({"version":"0.9","paired":true,"siteUrl":null,"accounts":[{"marketplace":"FunPay"}]})",
      R"({"b":1,"a":2,"c":{"z":0,"y":[]}})",
      " \t\r\n[1, \"x\", null, true, false, 1.5e3, -3, 18446744073709551615, \"\\u00e9\\n\"]\n",
      R"({"a":1,"b":2,"a":3})",
      R"({"o":{"k":1,"k":{"z":0},"j":2},"p":[],"o":{"k":2,"k":3}})",
      R"({"k":[1],"k":2,"k":{"x":1}})",
      R"("plain text")",
      "42",
      "{}",
      nested_arrays(256),
      nested_objects(256),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 80));
    const Outcome<Json> parsed = parse_json_text(text);
    ASSERT_TRUE(parsed) << parsed.error();
    // A dump shows key order as well as values, so a repeated key that moved would differ:
    // {"a":1,"b":2,"a":3} has to come out as {"a":3,"b":2}.
    EXPECT_EQ(parsed->dump(), Json::parse(text).dump());
  }
}

// The reason follows what is met first: 300 open arrays pass the limit before their missing ends
// matter, while 100 and a wrong bracket are merely broken. A NUL has its own reason, even after a
// complete value.
TEST(JsonText, RefusesTooDeepNestingANulAndAnythingButOneValue) {
  const std::string too_deep = "вложенность глубже 256 уровней";
  const std::string not_json = "это не JSON";
  const struct {
    const char* name;
    // A std::string carries its length, so the rows with a NUL reach the parser whole.
    std::string text;
    std::string reason;
  } cases[] = {
      {"257 arrays", nested_arrays(257), too_deep},
      {"257 objects", nested_objects(257), too_deep},
      {"100,000 arrays", nested_arrays(100000), too_deep},
      {"deep inside a wide object", R"({"a":1,"b":)" + nested_arrays(300) + "}", too_deep},
      {"a NUL after a value", std::string(R"({"paired":true})") + '\0' + "more", "в тексте нулевой байт"},
      {"a NUL alone", std::string(1, '\0'), "в тексте нулевой байт"},
      {"empty", "", not_json},
      {"white space only", " \r\n", not_json},
      {"text after the value", R"({"paired":true} trailing)", not_json},
      {"two values", "{} {}", not_json},
      {"a trailing comma", "[1,]", not_json},
      {"bytes that are not UTF-8 in a string", "[\"\xFF\"]", not_json},
      {"deep but broken", std::string(300, '['), too_deep},
      {"broken before the limit", std::string(100, '[') + "}", not_json},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome<Json> parsed = parse_json_text(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), c.reason);
  }
}

// Enough keys that comparing each new key with all earlier ones would take minutes.
TEST(JsonText, SettlesRepeatedKeysAmongManyInTheirFirstPlaces) {
  std::string text = "{";
  std::string expected = "{";
  for (int i = 0; i < 200000; ++i) {
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // Even keys come again later with the number negated, so k2 ends as -2 and k3 stays 3, each in
    // the place where it first stood.
    expected += "\"k" + std::to_string(i) + "\":" + std::to_string(i % 2 ? i : -i) + (i + 1 < 200000 ? "," : "}");
  }
  for (int i = 0; i < 200000; i += 2) {
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(-i) + (i + 2 < 200000 ? "," : "}");
  }
  const Outcome<Json> parsed = parse_json_text(text);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->size(), 200000u);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of several megabytes.
  EXPECT_TRUE(parsed->dump() == expected);
}

}  // namespace
}  // namespace brenvik
