// The real manager run with a web engine beside it: the fake, the package's loader or none.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/fake_engine.h"
#include "tests/support/fake_system.h"

namespace test_support {
namespace {

// Each row stages a different loader beside the manager, runs it with --self-test and expects exit
// status 0 with an empty journal. The loader file is then checked against what the row asked for,
// so a quiet journal cannot come from a run that was staged wrongly.
TEST(ManagerWithWebEngine, SelfTestNeverLoadsTheEngineWhicheverLoaderLiesBesideIt) {
  struct Case {
    const char* name;
    FakeEngineOptions options;
  };
  const Case cases[] = {
      {"fake engine", {}},
      {"package loader", {.real_loader = true}},
      {"no loader", {.with_loader = false}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    FakeSystem system;
    const ManagerRun run = run_manager_with_fake_engine(Json::object(), {"--self-test"}, system, row.options);
    ASSERT_TRUE(run.exit_status) << run.failure;
    EXPECT_EQ(*run.exit_status, 0);
    // The message after << is evaluated only when the expectation fails, so front() is not reached
    // on an empty list.
    EXPECT_TRUE(run.journal.entries.empty()) << run.journal.entries.front().dump();
    EXPECT_TRUE(run.journal.unreadable_lines.empty());
    const std::filesystem::path loader = run.folder / "WebView2Loader.dll";
    ASSERT_EQ(std::filesystem::exists(loader), row.options.with_loader);
    if (row.options.with_loader) {
      // File size tells the two DLLs apart without loading either.
      const auto expected = row.options.real_loader ? real_webview2_loader() : fake_engine_dll();
      EXPECT_EQ(std::filesystem::file_size(loader), std::filesystem::file_size(expected));
    }
  }
}

}  // namespace
}  // namespace test_support
