/*
 * Exercises a query that answers its callers from looks run on one worker thread, limits how long
 * a caller waits and fails calls while a look is stuck. The scripted look is the far end: its
 * factory hands over a callable that records its thread, counts itself and, when held, blocks on a
 * shared future until let_go. Tests set hold before asking, then compare the counters with what
 * the callers got back. A held look has to be released before the test ends, because the callable
 * still points into the ScriptedLook on the test's stack.
 */
#include "bridge/task_state_query.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "bridge/task_scheduler.h"
#include "tests/support/test_limits.h"

namespace brenvik {
namespace {

using Clock = std::chrono::steady_clock;
using test_limits::task_query_limit;

// A look that answers what it is told, counts its runs and the threads they ran on, and can
// be held until the test lets it go.
struct ScriptedLook {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<int> made{0};
  std::atomic<int> looks{0};
  std::atomic<int> finished{0};
  std::atomic<bool> hold{false};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  // Lets a held look go and waits until every look has ended, so that none outlives the test.
  void let_go() {
    // Clearing the flag first lets looks that start later skip the wait; setting the promise then
    // wakes the one already blocked. A promise can be set once, so a second let_go would throw.
    hold = false;
    release.set_value();
    const auto until = Clock::now() + test_limits::stuck_call;
    // The deadline turns a look that does not end into a bounded wait instead of a hanging test.
    while (finished < looks && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  TaskStateQuery::LookFactory factory() {
    return [this] {
      // Counted apart from the looks, so that a test can tell one look used again and again from
      // one built for each call.
      ++made;
      // The future is the look's own copy: a look left behind outlives nothing of the test's.
      return TaskStateQuery::Look([this, released = released]() -> Outcome<bool> {
        {
          // The set needs the lock; the counters beside it are atomic and do without.
          const std::lock_guard guard(mutex);
          threads.insert(std::this_thread::get_id());
        }
        // Raised before blocking, so a held look already counts as started while finished lags
        // behind it.
        ++looks;
        if (hold) {
          released.wait();
        }
        // The last touch of the shared state: once finished has caught up with looks, the
        // ScriptedLook may be destroyed.
        ++finished;
        return true;
      });
    };
  }
};

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST(TaskStateQuery, EveryCallerIsAnsweredFromOneWorkerThreadMadeOnce) {
  ScriptedLook look;
  const TaskStateQuery query("T", task_query_limit, look.factory());
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      for (int j = 0; j < 5; ++j) {
        const auto running = query.ask();
        // Adds 1 for a call that both succeeded and reported true, so 8 threads with 5 calls each
        // must reach 40.
        answered += running && running.value() ? 1 : 0;
      }
    });
  }
  for (auto& caller : callers) {
    caller.join();
  }
  EXPECT_EQ(answered, 40);
  EXPECT_EQ(look.looks, 40);
  EXPECT_EQ(look.made, 1);
  // Had the eight callers run the looks themselves, several ids would have been recorded.
  EXPECT_EQ(look.threads.size(), 1u);
  EXPECT_EQ(look.threads.count(std::this_thread::get_id()), 0u);
}

TEST(TaskStateQuery, AStuckLookFailsItsCallerAtTheLimitAndEveryLaterOneAtOnceWithoutANewLook) {
  ScriptedLook look;
  look.hold = true;
  const TaskStateQuery query("Brenvik Local Connector", task_query_limit, look.factory());
  const std::string text = task_query_timeout_text("Brenvik Local Connector", task_query_limit);

  const auto start = Clock::now();
  const auto first = query.ask();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), text);
  // The lower bound shows that the call really waited; the slack above it allows for scheduling.
  EXPECT_GE(since(start), task_query_limit);
  EXPECT_LT(since(start), task_query_limit + test_limits::termination_slack);

  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto later = Clock::now();
    const auto again = query.ask();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), text);
    EXPECT_LT(since(later), test_limits::at_once);
  }
  EXPECT_EQ(look.looks, 1) << "a second look started while the first was stuck";

  // Once the stuck look comes back, the next call is answered again.
  look.let_go();
  // The release and the worker's return to service take a moment, so failures are tolerated until
  // this deadline.
  const auto deadline = Clock::now() + test_limits::stuck_call;
  Outcome<bool> answer = query.ask();
  while (!answer && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    answer = query.ask();
  }
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer.value());
  // The worker that was stuck is the one that serves the later looks too.
  EXPECT_EQ(look.threads.size(), 1u);
}

TEST(TaskStateQuery, CallersQueuedBehindASlowLookWaitOnlyTheirOwnLimit) {
  ScriptedLook look;
  look.hold = true;
  const TaskStateQuery query("T", task_query_limit, look.factory());
  std::vector<std::future<Outcome<bool>>> calls;
  const auto start = Clock::now();
  for (int i = 0; i < 4; ++i) {
    // The async policy forces a thread for each call. A deferred call would run inside get(), one
    // after another, and the waits could not overlap.
    calls.push_back(std::async(std::launch::async, [&] { return query.ask(); }));
  }
  for (auto& call : calls) {
    const auto answer = call.get();
    EXPECT_FALSE(answer);
  }
  // The clock started before the first call, so four waits laid end to end would add up to four
  // limits.
  EXPECT_LT(since(start), task_query_limit + test_limits::termination_slack);
  EXPECT_EQ(look.looks, 1) << "the callers behind the stuck look started looks of their own";
  look.let_go();
}

TEST(TaskStateQuery, EndsWithoutWaitingForAStuckLook) {
  ScriptedLook look;
  look.hold = true;
  // Held by pointer so that its destruction happens at a chosen line and can be timed.
  auto query = std::make_unique<TaskStateQuery>("T", task_query_limit, look.factory());
  EXPECT_FALSE(query->ask());
  const auto start = Clock::now();
  query.reset();
  EXPECT_LT(since(start), test_limits::at_once);
  // The look is still blocked after its query is gone and must finish before the state it points
  // at is destroyed.
  look.let_go();
}

TEST(TaskStateQuery, EndsAfterAnsweringAndJoinsItsWorker) {
  ScriptedLook look;
  {
    const TaskStateQuery query("T", task_query_limit, look.factory());
    EXPECT_TRUE(query.ask());
  }
  EXPECT_EQ(look.made, 1);
}

}  // namespace
}  // namespace brenvik
