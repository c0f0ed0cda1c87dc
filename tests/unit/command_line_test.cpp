/*
 * Compares the quoting of single arguments, and then a whole command line joined with spaces, with
 * the exact text expected.
 */
#include "base/command_line.h"

#include <gtest/gtest.h>

namespace brenvik {
namespace {

TEST(WindowsQuoting, QuotesOnlyWhatNeedsItAndDoublesBackslashesBeforeQuotes) {
  const struct {
    std::string argument;
    std::string expected;
  } cases[] = {
      {"plain", "plain"},
      {"C:\\folder\\file.json", "C:\\folder\\file.json"},
      {"", "\"\""},
      {"with space", "\"with space\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"trailing\\", "trailing\\"},
      {"trailing space\\", "\"trailing space\\\\\""},
      {"two\\\\ end\\\\", "\"two\\\\ end\\\\\\\\\""},
      {"\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB8", "\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(quote_windows_argument(c.argument), c.expected);
  }
  EXPECT_EQ(windows_command_line({"schtasks.exe", "/Run", "/TN", "Brenvik Local Connector"}),
            "schtasks.exe /Run /TN \"Brenvik Local Connector\"");
}

}  // namespace
}  // namespace brenvik
