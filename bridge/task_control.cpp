#include "bridge/task_control.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"

namespace brenvik {

std::string task_state_script(std::string_view task_name) {
  const std::string name(task_name);
  return "$task = Get-ScheduledTask -TaskName '" + name +
         "' -ErrorAction SilentlyContinue; $info = Get-ScheduledTaskInfo -TaskName '" + name +
         "' -ErrorAction SilentlyContinue; if ($task.State -eq 'Running' -or $info.LastTaskResult -eq 267009) "
         "{ 'Running' } else { $task.State }";
}

std::vector<std::string> task_state_arguments(std::string_view task_name) {
  return {"-NoLogo", "-NoProfile", "-Command", task_state_script(task_name)};
}

std::vector<std::string> task_control_arguments(bool start, std::string_view task_name) {
  return {start ? "/Run" : "/End", "/TN", std::string(task_name)};
}

bool reports_running(const ProcessResult& result) {
  if (result.exit_status != 0) {
    return false;
  }
  const std::string_view output = trim(result.standard_output);
  constexpr std::string_view running = "running";
  return output.size() == running.size() &&
         std::equal(output.begin(), output.end(), running.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

Outcome<bool> query_task_state(std::string_view task_name) {
  auto result = run_process({"powershell.exe", task_state_arguments(task_name), std::nullopt, task_state_timeout});
  if (!result) {
    return result.failure();
  }
  return reports_running(*result);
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
