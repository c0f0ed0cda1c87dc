/*
 * Turns the statuses of one TaskReading into a yes, a no or a message for the user, working only
 * on the values passed in. They are judged in the order the steps were taken, since a later field
 * means nothing once an earlier step has failed.
 */
#include "bridge/task_scheduler.h"

#include <cstdio>

namespace brenvik {

Outcome<bool> task_runs(const TaskReading& reading) {
  if (reading.connect_status < 0) {
    return Failure{"Не удалось связаться с Планировщиком заданий: " + scheduler_status_text(reading.connect_status)};
  }
  // Nothing to read is what the silenced look-ups of old answered: not running.
  if (reading.task_status == scheduler_code::file_not_found || reading.task_status == scheduler_code::access_denied) {
    return false;
  }
  if (reading.task_status < 0) {
    return Failure{"Не удалось найти фоновую задачу в Планировщике заданий: " +
                   scheduler_status_text(reading.task_status)};
  }
  if (reading.state_status < 0) {
    return Failure{"Планировщик заданий не сообщил состояние фоновой задачи: " +
                   scheduler_status_text(reading.state_status)};
  }
  // A state of 3 (ready) with a last result of 0x41301 still counts as running.
  const bool last_run_goes_on =
      reading.last_result_status >= 0 && reading.last_result == scheduler_code::task_running;
  return reading.state == static_cast<int>(TaskStateValue::running) || last_run_goes_on;
}

std::string task_query_timeout_text(std::string_view task_name, std::chrono::milliseconds limit) {
  const auto count = limit.count();
  // 15000 ms reads "15 с" but 1500 ms stays "1500 мс", so no fraction is cut off.
  const std::string amount =
      count % 1000 == 0 ? std::to_string(count / 1000) + " с" : std::to_string(count) + " мс";
  return "Планировщик заданий не ответил за " + amount + " на запрос состояния задачи «" + std::string(task_name) +
         "».";
}

}  // namespace brenvik
