#include "bridge/task_control.h"

#include <gtest/gtest.h>

namespace brenvik {
namespace {

TEST(TaskQuery, CarriesTheTaskNameInBothLookups) {
  EXPECT_EQ(task_state_script("Brenvik Local Connector"),
            "$task = Get-ScheduledTask -TaskName 'Brenvik Local Connector' -ErrorAction SilentlyContinue; "
            "$info = Get-ScheduledTaskInfo -TaskName 'Brenvik Local Connector' -ErrorAction SilentlyContinue; "
            "if ($task.State -eq 'Running' -or $info.LastTaskResult -eq 267009) { 'Running' } else { $task.State }");
  const auto arguments = task_state_arguments("T");
  ASSERT_EQ(arguments.size(), 4u);
  EXPECT_EQ(arguments[0], "-NoLogo");
  EXPECT_EQ(arguments[1], "-NoProfile");
  EXPECT_EQ(arguments[2], "-Command");
  EXPECT_EQ(task_control_arguments(true, "T"), (std::vector<std::string>{"/Run", "/TN", "T"}));
  EXPECT_EQ(task_control_arguments(false, "T"), (std::vector<std::string>{"/End", "/TN", "T"}));
}

TEST(TaskQuery, RunsOnlyWhenASuccessfulQueryPrintsRunning) {
  const struct {
    int exit_status;
    std::string output;
    bool running;
  } cases[] = {
      {0, "Running", true},     {0, "running\n", true}, {0, "  RUNNING \n\n", true}, {0, "Ready\n", false},
      {0, "", false},           {1, "Running\n", false}, {0, "Running now", false},  {0, "Disabled", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(reports_running({c.exit_status, c.output, ""}), c.running);
  }
}

}  // namespace
}  // namespace brenvik
