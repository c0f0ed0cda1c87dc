/*
 * Checks how the background task is started, ended and judged to be running, without calling the
 * Task Scheduler. Readings are built by hand: found gives one whose steps succeeded, and
 * failing_at spoils a single status in it. task_runs turns a reading into a yes, a no or an error
 * text, and the tests separate failures that simply mean "not running" from those that leave the
 * question unanswered.
 */
#include "bridge/task_control.h"

#include <gtest/gtest.h>

#include "bridge/task_scheduler.h"

namespace brenvik {
namespace {

namespace code = scheduler_code;

// The task's name is an argument of its own after /TN; only the first switch differs between
// starting and ending.
TEST(TaskControl, NamesTheTaskForStartAndEnd) {
  EXPECT_EQ(task_control_arguments(true, "T"), (std::vector<std::string>{"/Run", "/TN", "T"}));
  EXPECT_EQ(task_control_arguments(false, "T"), (std::vector<std::string>{"/End", "/TN", "T"}));
}

// The defaults describe a task whose last result was read successfully but isn't the code for a
// run in progress, so the state alone decides. Statuses not set here keep the defaults of
// TaskReading.
TaskReading found(TaskStateValue state, std::int32_t last_result = 0x41303,
                  std::int32_t last_result_status = code::ok) {
  TaskReading reading;
  reading.state = static_cast<int>(state);
  reading.last_result = last_result;
  reading.last_result_status = last_result_status;
  return reading;
}

// The pointer to member chooses which status fails. The base reading is of a running task, so when
// a case expects false, the failed status must have outweighed the state.
TaskReading failing_at(std::int32_t TaskReading::*step, std::int32_t status) {
  TaskReading reading = found(TaskStateValue::running, code::task_running);
  reading.*step = status;
  return reading;
}

// Either sign is enough: state running, or a last result of task_running that was read
// successfully. A ready task with that result counts as running, but the same value with the
// status not_implemented does not. A task that is missing or may not be read counts as not running
// rather than as an error.
TEST(TaskState, RunsWhenItsStateIsRunningOrItsLastRunGoesOn) {
  const struct {
    const char* name;
    TaskReading reading;
    bool running;
  } cases[] = {
      {"running", found(TaskStateValue::running, code::task_running), true},
      {"running, last result of an earlier run", found(TaskStateValue::running, 0), true},
      {"ready with SCHED_S_TASK_RUNNING", found(TaskStateValue::ready, code::task_running), true},
      {"ready", found(TaskStateValue::ready), false},
      {"ready after a run that succeeded", found(TaskStateValue::ready, 0), false},
      {"disabled", found(TaskStateValue::disabled), false},
      {"queued", found(TaskStateValue::queued), false},
      {"unknown", found(TaskStateValue::unknown), false},
      {"no such task", failing_at(&TaskReading::task_status, code::file_not_found), false},
      {"a task the user may not read", failing_at(&TaskReading::task_status, code::access_denied), false},
      {"no last result, running", found(TaskStateValue::running, 0, code::not_implemented), true},
      // What a failed read leaves in the value counts for nothing.
      {"no last result, ready", found(TaskStateValue::ready, code::task_running, code::not_implemented), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome<bool> runs = task_runs(c.reading);
    // ASSERT leaves the test here if there is an error, so value() below is never asked of a
    // failed outcome.
    ASSERT_TRUE(runs) << runs.error();
    EXPECT_EQ(runs.value(), c.running);
  }
}

// Each step, connecting, finding the task and reading its state, has its own opening text. The
// codes written in hex exceed the signed 32-bit range, hence the casts; they become negative,
// which is how a failure is recognised below.
TEST(TaskState, ASchedulerThatCannotAnswerFailsWithTheStatusDescribed) {
  const struct {
    const char* name;
    TaskReading reading;
    const char* text;
  } cases[] = {
      {"service not running", failing_at(&TaskReading::connect_status, code::service_not_running),
       "Не удалось связаться с Планировщиком заданий: "},
      {"class not registered", failing_at(&TaskReading::connect_status, static_cast<std::int32_t>(0x80040154)),
       "Не удалось связаться с Планировщиком заданий: "},
      {"the task's folder broken", failing_at(&TaskReading::task_status, static_cast<std::int32_t>(0x800706BA)),
       "Не удалось найти фоновую задачу в Планировщике заданий: "},
      {"no state", failing_at(&TaskReading::state_status, static_cast<std::int32_t>(0x80004005)),
       "Планировщик заданий не сообщил состояние фоновой задачи: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome<bool> runs = task_runs(c.reading);
    ASSERT_FALSE(runs);
    // Only the opening words and the hex code are compared, so the description of the status may
    // be worded freely.
    EXPECT_EQ(runs.error().rfind(c.text, 0), 0u) << runs.error();
    char status[16];
    // Takes the first failed step in the order connect, find, read state, which is the one the
    // message has to report.
    const std::int32_t failed = c.reading.connect_status < 0 ? c.reading.connect_status
                                : c.reading.task_status < 0  ? c.reading.task_status
                                                             : c.reading.state_status;
    // Going through uint32_t keeps a negative status at eight hex digits even where long has 64
    // bits; with "0x" and the terminator that is 11 of the 16 bytes.
    std::snprintf(status, sizeof status, "0x%08lX", static_cast<unsigned long>(static_cast<std::uint32_t>(failed)));
    EXPECT_NE(runs.error().find(status), std::string::npos) << runs.error();
  }
}

// The unit follows the size of the limit: 15 seconds is written in с, while 250 milliseconds, less
// than one second, is written in мс and not rounded to zero.
TEST(TaskState, TheTimeOutTextNamesTheQueryAndTheLimit) {
  EXPECT_EQ(task_query_timeout_text("Brenvik Local Connector", std::chrono::seconds(15)),
            "Планировщик заданий не ответил за 15 с на запрос состояния задачи «Brenvik Local Connector».");
  EXPECT_EQ(task_query_timeout_text("T", std::chrono::milliseconds(250)),
            "Планировщик заданий не ответил за 250 мс на запрос состояния задачи «T».");
}

}  // namespace
}  // namespace brenvik
