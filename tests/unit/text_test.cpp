/*
 * Checks the text helpers for lossy UTF-8 decoding, line endings of child processes, line
 * splitting, trimming and wide strings. Most tests run a table whose rows pair input bytes with
 * the exact result, and the trace prints the input escaped so that a failing row can be
 * recognised.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenvik {
namespace {

// U+FFFD encoded in UTF-8.
const std::string fffd = "\xEF\xBF\xBD";

// The number of replacements depends on how far the bytes could still have become a character. E2
// 80 is a good beginning cut short and gives one; in ED A0 80 the second byte already cannot
// follow ED, so each of the three bytes gives its own. A valid byte after a broken sequence
// survives, as the A after E2 80 does.
TEST(Utf8Decoding, ReplacesEachMaximalInvalidSubsequenceWithOneReplacementCharacter) {
  // Some literals are written in two pieces because a hex escape swallows every hex digit that
  // follows it.
  const struct {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xEF\xBB\xBFX", "\xEF\xBB\xBFX"},  // a byte-order mark is a character like any other
      {"\x80", fffd},
      {"\xC2", fffd},
      {"\xE2\x80", fffd},
      {"\xE2\x80" "A", fffd + "A"},
      {"\xED\xA0\x80", fffd + fffd + fffd},  // encoded surrogate
      {"\xF0\x9F\x98", fffd},
      {"\xF5\x80", fffd + fffd},
      {"\xC0\xAF", fffd + fffd},  // overlong
      {"\xE0\x80\xAF", fffd + fffd + fffd},
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xF0\x9F\x98\x80\x80", "\xF0\x9F\x98\x80" + fffd},
      {"a\xFF" "b", "a" + fffd + "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.expected);
  }
}

TEST(ChildText, OutputGetsLineFeedsAndInputGetsCarriageReturnLineFeeds) {
  // A pair of carriage return and line feed must count as one end, or the first line would be
  // followed by an empty one.
  EXPECT_EQ(decode_child_output("a\r\nb\rc\n\r\n\xFF"), "a\nb\nc\n\n" + fffd);
  EXPECT_EQ(encode_child_input("one\ntwo\n"), "one\r\ntwo\r\n");
  EXPECT_EQ(encode_child_input(""), "");
}

TEST(LineSplitting, SplitsAtEveryBoundaryAndAddsNoLineForATrailingEnd) {
  using Lines = std::vector<std::string>;
  // An end closes the line before it, so "one\n\n" gives two lines, the second empty, and empty
  // text gives none. In "a\r\r\nb" the first \r is an end by itself and the rest is a pair.
  const struct {
    std::string text;
    Lines expected;
  } cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\n\n", {"one", ""}},
      {"\n", {""}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"a\vb\fc\x1C" "d\x1D" "e\x1E" "f", {"a", "b", "c", "d", "e", "f"}},
      {"a\x1F" "b", {"a\x1F" "b"}},  // unit separator is no line boundary
      {"a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d", {"a", "b", "c", "d"}},
      {"\xD0\x98\xD0\xA8", {"\xD0\x98\xD0\xA8"}},  // continuation bytes 0x98, 0xA8 inside letters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(split_lines(c.text), c.expected);
  }
}

TEST(Trimming, RemovesUnicodeWhiteSpaceFromBothEndsOnly) {
  // Unlike in line splitting, 0x1F counts here and is removed along with 0x1C.
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"  key \t\r\n", "key"},
      {"\xC2\xA0\xE2\x80\x83key\xE3\x80\x80", "key"},  // no-break, em and ideographic spaces
      {"\x1C\x1F key", "key"},
      {"in side", "in side"},
      {"\xE2\x80\x8Bkey", "\xE2\x80\x8Bkey"},  // zero-width space is not white space
      {" \xD0\x9A ", "\xD0\x9A"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(trim(c.text), c.expected);
  }
}

TEST(WideText, RoundTripsEveryPlaneAndReplacesBrokenInput) {
  const std::string text = "path C:\\\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB8 \xF0\x9F\x98\x80";
  EXPECT_EQ(narrow(widen(text)), text);
  EXPECT_EQ(narrow(widen("a\xFF")), "a" + fffd);
  // With a 16-bit wchar_t, as on Windows, a character above U+FFFF takes a pair of units; a 32-bit
  // one holds it in a single unit, so the size check would not apply.
  if constexpr (sizeof(wchar_t) == 2) {
    EXPECT_EQ(widen("\xF0\x9F\x98\x80").size(), 2u);
    EXPECT_EQ(narrow(std::wstring(1, static_cast<wchar_t>(0xD800))), fffd);  // lone surrogate
  }
}

}  // namespace
}  // namespace brenvik
