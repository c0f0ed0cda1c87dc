// The manager's own start-up, run as a real process.

#include <gtest/gtest.h>

#include "base/process_runner.h"
#include "tests/support/fake_system.h"
#include "tests/support/test_limits.h"

namespace brenvik {
namespace {

bool windows_build() { return test_support::sibling_program("fake_tool").extension() == ".exe"; }

std::filesystem::path manager() {
  return test_support::sibling_program(windows_build() ? "BrenvikConnector" : "connector_app");
}

Outcome<ProcessResult> start_manager(std::vector<std::string> arguments) {
  return run_process({manager(), std::move(arguments), std::nullopt, test_limits::generous_timeout});
}

TEST(ManagerStart, SelfTestRunsAloneWhateverElseIsGiven) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"--self-test"}, {"--debug", "--self-test"}, {"--self-test", "--Debug", "x"}}) {
    SCOPED_TRACE(arguments.size());
    const auto result = start_manager(arguments);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_status, 0);
    EXPECT_EQ(result->standard_output, "");
    EXPECT_EQ(result->standard_error, "");
  }
}

TEST(ManagerStart, OtherSystemsAreRefusedUnlessTheFlagIsExact) {
  if (windows_build()) {
    GTEST_SKIP() << "Windows opens the window instead";
  }
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {}, {"--debug"}, {"--Self-Test"}, {"--self-test=1"}, {"-self-test"}}) {
    SCOPED_TRACE(arguments.empty() ? "no arguments" : arguments[0]);
    const auto result = start_manager(arguments);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_status, 1);
    EXPECT_EQ(result->standard_error, "Brenvik Connector supports Windows 10/11.\n");
    EXPECT_EQ(result->standard_output, "");
  }
}

}  // namespace
}  // namespace brenvik
