#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/outcome.h"
#include "base/process_runner.h"

namespace brenvik {

inline constexpr std::chrono::seconds task_state_timeout{15};
inline constexpr std::chrono::seconds task_control_timeout{25};

inline constexpr std::string_view task_start_failed_text =
    "Не удалось запустить фоновую службу. Запустите установщик ещё раз.";

// The PowerShell query that prints Running while the task runs (its State, or its last
// result SCHED_S_TASK_RUNNING), else its State, and nothing when there is no such task.
std::string task_state_script(std::string_view task_name);

std::vector<std::string> task_state_arguments(std::string_view task_name);
std::vector<std::string> task_control_arguments(bool start, std::string_view task_name);

// True only for a successful run whose output is "running" in any letter case.
bool reports_running(const ProcessResult& result);

// Asks Task Scheduler through powershell.exe whether the task runs.
Outcome<bool> query_task_state(std::string_view task_name);

// Starts (/Run) or ends (/End) the task with schtasks.exe. Ending ignores the exit status;
// starting fails on a non-zero one.
Outcome<Done> control_task(bool start, std::string_view task_name);

}  // namespace brenvik
