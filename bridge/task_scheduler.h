#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/outcome.h"

namespace brenvik {

// Task Scheduler's own codes, as its interface returns them (HRESULTs and TASK_STATE).
namespace scheduler_code {
inline constexpr std::int32_t ok = 0;
inline constexpr std::int32_t file_not_found = static_cast<std::int32_t>(0x80070002);  // no such task
inline constexpr std::int32_t access_denied = static_cast<std::int32_t>(0x80070005);
inline constexpr std::int32_t not_implemented = static_cast<std::int32_t>(0x80004001);
inline constexpr std::int32_t service_not_running = static_cast<std::int32_t>(0x80041315);
inline constexpr std::int32_t task_running = 0x41301;  // SCHED_S_TASK_RUNNING, 267009
}  // namespace scheduler_code

enum class TaskStateValue : int { unknown = 0, disabled = 1, queued = 2, ready = 3, running = 4 };

// What one look at the task found: the status of each step and what it gave.
struct TaskReading {
  std::int32_t connect_status = scheduler_code::ok;  // making the service object and Connect
  std::int32_t task_status = scheduler_code::ok;     // GetFolder("\") and GetTask
  std::int32_t state_status = scheduler_code::ok;    // get_State
  int state = 0;
  std::int32_t last_result_status = scheduler_code::ok;  // get_LastTaskResult
  std::int32_t last_result = 0;
};

// The task runs if and only if its State is Running or its last result SCHED_S_TASK_RUNNING.
// No such task, or one the user may not read: not running. No last result: State alone.
// A scheduler that cannot be reached, or a State that cannot be read: the system's
// description of the status.
Outcome<bool> task_runs(const TaskReading& reading);

// What the user reads when the scheduler has not answered within `limit`.
std::string task_query_timeout_text(std::string_view task_name, std::chrono::milliseconds limit);

// The system's description of a status code, with the code itself.
std::string scheduler_status_text(std::int32_t status);

// The calling thread's COM apartment (multithreaded), entered for the life of the object;
// nothing on systems without COM. Made and ended on the same thread.
class ThreadApartment {
 public:
  ThreadApartment();
  ~ThreadApartment();
  ThreadApartment(const ThreadApartment&) = delete;
  ThreadApartment& operator=(const ThreadApartment&) = delete;

 private:
  bool entered_ = false;
};

// A connection to the Task Scheduler, used only on the thread that made it. On Windows the
// Task Scheduler 2.0 interface (ITaskService); elsewhere a stand-in that tests control
// through files in the fake tools' folder (BRENVIK_FAKE_APP_DIR, else APP_DIR):
// task_scheduler.json, a scenario, over the fake tools' fake_state.json.
class TaskSchedulerConnection {
 public:
  // kept: the service stays connected between reads; otherwise each read connects anew.
  explicit TaskSchedulerConnection(bool kept);
  ~TaskSchedulerConnection();
  TaskSchedulerConnection(const TaskSchedulerConnection&) = delete;
  TaskSchedulerConnection& operator=(const TaskSchedulerConnection&) = delete;

  TaskReading read(std::string_view task_name);

 private:
  struct Native;
  [[maybe_unused]] bool kept_;  // the stand-in keeps nothing
  std::unique_ptr<Native> native_;
};

}  // namespace brenvik
