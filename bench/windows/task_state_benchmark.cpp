// The manager's task-state query against the Task Scheduler of this system (under Wine: Wine's
// own, in a prefix that keeps it), as the manager makes it: on its query's worker thread, with
// the connection kept or made for each look. Prints the median and the worst time of a look
// and of a whole call (the caller's wait included), per way.
// Run with: task_state_benchmark.exe [looks] [task name]

#include <windows.h>

#include <oleauto.h>
#include <taskschd.h>
#include <wrl/client.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bridge/constants.h"
#include "bridge/task_control.h"
#include "bridge/task_scheduler.h"
#include "bridge/task_state_query.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double median_ms = 0;
  double worst_ms = 0;
};

Figures figures(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.back()};
}

double since_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int looks = argc > 1 ? std::max(3, std::atoi(argv[1])) : 200;
  const std::string task = argc > 2 ? argv[2] : std::string(brenvik::TASK_NAME);
  std::printf("%d looks at \"%s\" each way\n", looks, task.c_str());
  for (const bool kept : {true, false}) {
    std::vector<double> look_times;
    // The look alone, timed on the worker thread where it runs.
    brenvik::TaskStateQuery query(task, brenvik::task_state_timeout, [&look_times, task, kept]() -> brenvik::TaskStateQuery::Look {
      auto apartment = std::make_shared<brenvik::ThreadApartment>();
      auto connection = std::make_shared<brenvik::TaskSchedulerConnection>(kept);
      return [apartment, connection, task, &look_times] {
        const auto start = Clock::now();
        const auto answer = brenvik::task_runs(connection->read(task));
        look_times.push_back(since_ms(start));
        return answer;
      };
    });
    std::vector<double> call_times;
    int failures = 0;
    std::string failure;
    for (int i = 0; i < looks; ++i) {
      const auto start = Clock::now();
      const auto answer = query.ask();
      call_times.push_back(since_ms(start));
      if (!answer) {
        ++failures;
        failure = answer.error();
      }
    }
    // The first look makes the connection either way; the rest show what a poll costs.
    const double first = look_times.front();
    look_times.erase(look_times.begin());
    call_times.erase(call_times.begin());
    const Figures look = figures(look_times);
    const Figures call = figures(call_times);
    std::printf("%-22s first look %8.3f ms | look median %8.3f ms, worst %8.3f ms | call median %8.3f ms, worst %8.3f ms | failures %d %s\n",
                kept ? "connection kept:" : "connection per look:", first, look.median_ms, look.worst_ms,
                call.median_ms, call.worst_ms, failures, failure.c_str());
  }
  return 0;
}
