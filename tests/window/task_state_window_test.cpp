// The real manager asks the Task Scheduler through its COM interface: here the fake scheduler
// registered for the Task Scheduler's class in the tests' Wine prefix (tools/fake_taskschd),
// which journals every call with its thread and apartment.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "bridge/task_scheduler.h"
#include "bridge/task_control.h"
#include "tests/support/fake_engine.h"
#include "tests/support/fake_system.h"
#include "tests/window/scripted_page.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;

// Every call of the scheduler ran in a multithreaded apartment, on the thread that made its
// object, and all of them on one thread.
void expect_one_worker_apartment(const std::vector<Json>& calls) {
  std::set<unsigned long> threads;
  for (const Json& call : calls) {
    SCOPED_TRACE(call.dump());
    EXPECT_EQ(call["apartment"], "MTA");
    EXPECT_EQ(call["thread"], call["madeOn"]) << "an object was used outside the thread that made it";
    threads.insert(call["thread"].get<unsigned long>());
  }
  EXPECT_EQ(threads.size(), 1u);
}

TEST(TaskStateWindowOnScreen, ThePageGetsTheSchedulersAnswerAndNoPowerShellStarts) {
  const struct {
    const char* name;
    Json scheduler;
    Json memory;
    Json running;  // true or false; a text: the start of the call's failure
  } cases[] = {
      {"running", {{"state", 4}, {"last_result", 0x41301}}, Json::object(), true},
      {"ready with 267009", {{"state", 3}, {"last_result", 267009}}, Json::object(), true},
      {"ready", {{"state", 3}, {"last_result", 0}}, Json::object(), false},
      {"disabled", {{"state", 1}, {"last_result", 0x41303}}, Json::object(), false},
      {"queued", {{"state", 2}, {"last_result", 0x41303}}, Json::object(), false},
      {"no task", Json::object(), {{"taskExists", false}}, false},
      {"access denied", {{"task", "0x80070005"}}, Json::object(), false},
      {"no last result", {{"state", 3}, {"last_result", 267009}, {"last_result_status", "0x80004001"}}, Json::object(),
       false},
      {"service not running", {{"connect", "0x80041315"}}, Json::object(),
       "Не удалось связаться с Планировщиком заданий: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.scheduler(c.scheduler);
    system.state(c.memory);
    const ManagerRun run = run_manager_with_fake_engine(
        scenario({call(1, "get_state"), step("waitForAnswer", 1), call(2, "close_window")}), {}, system);
    expect_closed(run);
    const auto answer = answer_to(run.journal, 1);
    ASSERT_TRUE(answer);
    if (c.running.is_boolean()) {
      ASSERT_TRUE(answer->answer.contains("result")) << answer->answer.dump();
      EXPECT_EQ(answer->answer["result"]["serviceRunning"], c.running);
    } else {
      const std::string error = answer->answer.value("error", "");
      EXPECT_EQ(error.rfind(c.running.get<std::string>(), 0), 0u) << answer->answer.dump();
      EXPECT_NE(error.find("0x80041315"), std::string::npos) << error;
    }
    // One look at the task is the scheduler's work; the only program a poll starts is the agent's status.
    EXPECT_EQ(system.runs(), std::vector<std::string>{"agent status"});
    const std::vector<Json> calls = system.scheduler_journal();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front()["call"], "CreateInstance");
    expect_one_worker_apartment(calls);
  }
}

TEST(TaskStateWindowOnScreen, AQueryThatHangsFailsAtItsLimitAndTheNextPollStartsNoSecondOne) {
  FakeSystem system;
  system.scheduler({{"hang_ms", 40000}});
  const auto start = std::chrono::steady_clock::now();
  const ManagerRun run = run_manager_with_fake_engine(scenario({
                                                          call(1, "get_state"),
                                                          Json({{"waitForAnswer", 1}, {"timeoutMs", 40000}}),
                                                          call(2, "get_state"),
                                                          step("waitForAnswer", 2),
                                                          call(3, "toggle_maximize"),
                                                          step("waitForAnswer", 3),
                                                          call(4, "close_window"),
                                                      }),
                                                      {}, system);
  const auto took = std::chrono::steady_clock::now() - start;
  expect_closed(run);
  const std::string text = brenvik::task_query_timeout_text("Brenvik Local Connector", brenvik::task_state_timeout);
  for (const int id : {1, 2}) {
    SCOPED_TRACE(id);
    const auto answer = answer_to(run.journal, id);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->answer.value("error", ""), text) << answer->answer.dump();
  }
  const auto maximized = answer_to(run.journal, 3);
  ASSERT_TRUE(maximized) << "the window stopped answering while the query hung";
  EXPECT_EQ(maximized->answer["result"], true);
  // A second query would have waited its own 15 s as well.
  EXPECT_LT(took, brenvik::task_state_timeout * 2) << "the second poll waited for the stuck query";
  int looks = 0;
  for (const Json& call : system.scheduler_journal()) {
    looks += call["call"] == "GetTask" ? 1 : 0;
  }
  EXPECT_EQ(looks, 1) << "a second query started while the first was stuck";
}

}  // namespace
}  // namespace test_support
