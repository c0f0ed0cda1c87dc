/*
 * Checks a pool with a fixed number of workers and a bounded waiting line: a task is either
 * refused at once or accepted and run once. Both the pool's end and wait_idle must see the
 * accepted tasks through. The tests count inside the tasks with atomics and judge the totals after
 * the pool is idle or gone.
 */
#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/fake_system.h"

namespace brenvik {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, RunsEachAcceptedTaskOnceWithinItsBoundsAndRefusesTheRestAtOnce) {
  const struct {
    std::size_t workers;
    std::size_t waiting;
    int tasks;
  } cases[] = {{1, 0, 50}, {1, 10, 50}, {4, 100, 2000}, {16, 5, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.workers) + " workers, " + std::to_string(c.waiting) + " waiting, " +
                 std::to_string(c.tasks) + " tasks");
    // Taken before the pool exists, so that threads the process already has are not charged to the
    // pool.
    const int threads_before = test_support::threads_after_warm_up();
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(c.tasks));
    std::atomic<int> running{0};
    std::atomic<int> most_running{0};
    std::atomic<int> most_threads{threads_before};
    int accepted = 0;
    {
      WorkerPool pool(c.workers, c.waiting);
      for (int task = 0; task < c.tasks; ++task) {
        // The task number is copied because the loop changes it while tasks wait. The rest is
        // captured by reference and outlives the pool, whose block ends first.
        const auto submitted = pool.submit([&, task] {
          const int now = ++running;
          most_running = std::max(most_running.load(), now);
          most_threads = std::max(most_threads.load(), test_support::thread_count());
          // Keeps the workers busy long enough for the submissions to overtake them and fill the
          // waiting line.
          std::this_thread::sleep_for(2ms);
          ++runs[static_cast<std::size_t>(task)];
          --running;
        });
        if (submitted) {
          ++accepted;
        } else {
          EXPECT_EQ(submitted.error(), waiting_line_full_text);
        }
      }
    }  // its end runs what it accepted
    int ran = 0;
    for (const auto& count : runs) {
      EXPECT_LE(count.load(), 1);
      ran += count.load();
    }
    EXPECT_EQ(ran, accepted);
    // Refusals start only once every worker is busy and the waiting line is full.
    EXPECT_GE(accepted, std::min(static_cast<int>(c.workers + c.waiting), c.tasks));
    // For 4 workers, 100 places and 2000 tasks, at least 104 and fewer than 2000 must be accepted.
    EXPECT_LT(accepted, c.tasks);  // each case offers far more than fits
    EXPECT_LE(most_running.load(), static_cast<int>(c.workers));
    EXPECT_LE(most_threads.load(), threads_before + static_cast<int>(c.workers));
  }
}

TEST(WorkerPool, WaitIdleReturnsOnceEveryAcceptedTaskHasRun) {
  WorkerPool pool(2, 100);
  std::atomic<int> done{0};
  for (int task = 0; task < 20; ++task) {
    ASSERT_TRUE(pool.submit([&] {
      std::this_thread::sleep_for(5ms);
      ++done;
    }));
  }
  pool.wait_idle();
  EXPECT_EQ(done.load(), 20);
  ASSERT_TRUE(pool.submit([&] { ++done; }));  // the pool goes on serving after it was idle
  // Without this second wait the count could be read before the new task has run.
  pool.wait_idle();
  EXPECT_EQ(done.load(), 21);
}

}  // namespace
}  // namespace brenvik
