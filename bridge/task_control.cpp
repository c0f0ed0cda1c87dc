/*
 * Builds the schtasks.exe arguments apart from the call that runs them; a failure of run_process
 * itself reaches the caller for /End as well as /Run, unlike a non-zero exit status.
 */
#include "bridge/task_control.h"

namespace brenvik {

std::vector<std::string> task_control_arguments(bool start, std::string_view task_name) {
  return {start ? "/Run" : "/End", "/TN", std::string(task_name)};
}

Outcome<Done> control_task(bool start, std::string_view task_name) {
  auto result = run_process({"schtasks.exe", task_control_arguments(start, task_name), std::nullopt, task_control_timeout});
  if (!result) {
    return result.failure();
  }
  if (start && result->exit_status != 0) {
    return Failure{std::string(task_start_failed_text)};
  }
  return Done{};
}

}  // namespace brenvik
