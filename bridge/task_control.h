#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/outcome.h"
#include "base/process_runner.h"

namespace brenvik {

// How long the Task Scheduler may take to say whether the task runs (task_state_query.h).
inline constexpr std::chrono::seconds task_state_timeout{15};
inline constexpr std::chrono::seconds task_control_timeout{25};

inline constexpr std::string_view task_start_failed_text =
    "Не удалось запустить фоновую службу. Запустите установщик ещё раз.";

std::vector<std::string> task_control_arguments(bool start, std::string_view task_name);

// Starts (/Run) or ends (/End) the task with schtasks.exe. Ending ignores the exit status;
// starting fails on a non-zero one.
Outcome<Done> control_task(bool start, std::string_view task_name);

}  // namespace brenvik
