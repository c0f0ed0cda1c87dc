#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/outcome.h"

namespace brenvik {

// Runs tasks on at most `max_workers` threads, started only as the load needs them. Tasks
// beyond them wait their turn in order of arrival, at most `max_waiting` of them, so no
// burst of work can make threads or memory grow without bound. Tasks must not throw.
class WorkerPool {
 public:
  WorkerPool(std::size_t max_workers, std::size_t max_waiting);
  // Runs every task it accepted, then ends its threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Accepts the task, or refuses it with a text: when the waiting line is full, or when no
  // thread runs and none can be started. A refused task is dropped unrun; an accepted one
  // always runs, since a thread is there to take it.
  Outcome<Done> submit(std::function<void()> task);

  // Returns once every accepted task has run.
  void wait_idle();

 private:
  void work();

  const std::size_t max_workers_;
  const std::size_t max_waiting_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> waiting_;
  std::vector<std::thread> workers_;
  std::size_t free_workers_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

inline constexpr std::string_view waiting_line_full_text =
    "Слишком много задач ждут выполнения. Повторите позже.";

// The refusal when no thread could be started, with the system's reason.
std::string no_thread_text(const std::string& reason);

}  // namespace brenvik
