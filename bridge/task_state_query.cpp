#include "bridge/task_state_query.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "base/worker_pool.h"
#include "bridge/task_scheduler.h"

namespace brenvik {

namespace {

using Clock = std::chrono::steady_clock;

struct Request {
  std::optional<Outcome<bool>> answer;
  bool abandoned = false;
};

// What the worker keeps for its life; members end in reverse order, the apartment last.
struct SchedulerLook {
  SchedulerLook(std::string name, bool kept) : connection(kept), task_name(std::move(name)) {}
  ThreadApartment apartment;
  TaskSchedulerConnection connection;
  std::string task_name;
};

}  // namespace

struct TaskStateQuery::Shared {
  LookFactory make_look;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Request>> queue;
  std::optional<Clock::time_point> busy_since;
  // A caller gave up on the worker, which has not answered since.
  bool stuck = false;
  bool stopping = false;
  std::thread worker;

  static void run(const std::shared_ptr<Shared>& shared) {
    Look look = shared->make_look();
    std::unique_lock lock(shared->mutex);
    for (;;) {
      shared->changed.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
      if (shared->stopping) {
        break;
      }
      const std::shared_ptr<Request> request = shared->queue.front();
      shared->queue.pop_front();
      if (request->abandoned) {
        continue;
      }
      shared->busy_since = Clock::now();
      lock.unlock();
      Outcome<bool> answer = look();
      lock.lock();
      shared->busy_since.reset();
      shared->stuck = false;
      request->answer = std::move(answer);
      shared->changed.notify_all();
    }
    lock.unlock();
    // Released on the thread whose apartment it lives in.
    look = nullptr;
  }
};

TaskStateQuery::TaskStateQuery(std::string task_name, std::chrono::milliseconds limit, bool kept_connection)
    : TaskStateQuery(task_name, limit, [task_name, kept_connection]() -> Look {
        auto scheduler = std::make_shared<SchedulerLook>(task_name, kept_connection);
        return [scheduler] { return task_runs(scheduler->connection.read(scheduler->task_name)); };
      }) {}

TaskStateQuery::TaskStateQuery(std::string task_name, std::chrono::milliseconds limit, LookFactory make_look)
    : task_name_(std::move(task_name)), limit_(limit), shared_(std::make_shared<Shared>()) {
  shared_->make_look = std::move(make_look);
}

TaskStateQuery::~TaskStateQuery() {
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->changed.notify_all();
  // A look under way is left to end on its own: nothing waits for a scheduler that may hang.
  const bool idle = !shared_->busy_since.has_value();
  std::thread worker = std::move(shared_->worker);
  lock.unlock();
  if (worker.joinable()) {
    if (idle) {
      worker.join();
    } else {
      worker.detach();
    }
  }
}

Outcome<bool> TaskStateQuery::ask() const {
  std::unique_lock lock(shared_->mutex);
  const Clock::time_point now = Clock::now();
  if (shared_->stuck || (shared_->busy_since && now - *shared_->busy_since >= limit_)) {
    return Failure{task_query_timeout_text(task_name_, limit_)};
  }
  if (!shared_->worker.joinable()) {
    try {
      shared_->worker = std::thread(Shared::run, shared_);
    } catch (const std::exception& error) {
      // Tried again by the next call, once the system has a thread to spare.
      return Failure{no_thread_text(error.what())};
    }
  }
  const auto request = std::make_shared<Request>();
  shared_->queue.push_back(request);
  shared_->changed.notify_all();
  if (!shared_->changed.wait_until(lock, now + limit_, [&] { return request->answer.has_value(); })) {
    request->abandoned = true;
    shared_->stuck = true;
    return Failure{task_query_timeout_text(task_name_, limit_)};
  }
  return std::move(*request->answer);
}

}  // namespace brenvik
