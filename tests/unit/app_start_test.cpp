// The manager's own start-up, run as a real process.

#include <gtest/gtest.h>

#include "base/process_runner.h"
#include "base/text.h"
#include "tests/support/fake_system.h"
#include "tests/support/test_limits.h"

namespace brenvik {
namespace {

// Judged by the helper that lies beside the tests: fake_tool.exe means a Windows build. A missing
// helper gives the bare name and so counts as another system.
bool windows_build() { return test_support::sibling_program("fake_tool").extension() == ".exe"; }

std::filesystem::path manager() {
  return test_support::sibling_program(windows_build() ? "BrenvikConnector" : "connector_app");
}

// Passes the arguments as they are. A failed outcome and a non-zero exit status are different
// things, so the tests assert the outcome before they look at the status.
Outcome<ProcessResult> start_manager(std::vector<std::string> arguments) {
  return run_process({manager(), std::move(arguments), std::nullopt, test_limits::generous_timeout});
}

// The flag is given alone, after another flag, and before a differently cased flag and a stray
// word. Empty output on both streams shows that neither a refusal nor a debug message was printed.
TEST(ManagerStart, SelfTestRunsAloneWhateverElseIsGiven) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"--self-test"}, {"--debug", "--self-test"}, {"--self-test", "--Debug", "x"}}) {
    // The cases have one, two and three arguments, so the count tells them apart in a failure.
    SCOPED_TRACE(arguments.size());
    const auto result = start_manager(arguments);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_status, 0);
    EXPECT_EQ(result->standard_output, "");
    EXPECT_EQ(result->standard_error, "");
  }
}

// Besides no arguments and an unrelated flag, the cases are near misses: other letter case, a
// value after the flag, and a single dash. Each must end in the refusal with status 1.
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

// Without a display Wine's message boxes return at once, so the refusal can be waited for.
TEST(ManagerStart, WithoutTheWebEngineTheManagerSaysSoAndExitsWithStatus1) {
  if (!windows_build()) {
    GTEST_SKIP() << "the web engine exists only on Windows";
  }
  struct Case {
    const char* name;
    bool with_loader;
  };
  for (const Case& c : {Case{"the package's loader, no runtime", true}, Case{"no loader at all", false}}) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so a profile folder or journal entry from the first cannot affect
    // the second.
    test_support::FakeSystem system;
    const std::string local_app_data = brenvik::path_to_utf8(system.root());
    // The application folder lies directly under this root, so the checks below look where the
    // manager would put its files.
    test_support::set_environment("LOCALAPPDATA", &local_app_data);
    const std::filesystem::path folder = system.root() / "installed";
    std::filesystem::create_directories(folder);
    // The copy starts from an otherwise empty folder. Run from the build folder, it would have the
    // loader beside it in both cases.
    std::filesystem::copy_file(manager(), folder / "BrenvikConnector.exe");
    if (c.with_loader) {
      std::filesystem::copy_file(test_support::own_folder() / "WebView2Loader.dll", folder / "WebView2Loader.dll");
    }
    const auto result =
        run_process({folder / "BrenvikConnector.exe", {}, std::nullopt, test_limits::generous_timeout});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_status, 1);
    EXPECT_EQ(result->standard_error, "");
    EXPECT_FALSE(std::filesystem::exists(system.app_dir() / "WebView2")) << "no engine profile was begun";
    EXPECT_TRUE(system.journal().empty()) << "neither the agent nor the task was touched";
    // FakeSystem restores PATH and its own variable but not this one, so it is cleared here.
    test_support::set_environment("LOCALAPPDATA", nullptr);
  }
}

}  // namespace
}  // namespace brenvik
