#include "base/worker_pool.h"

#include <exception>
#include <new>

namespace brenvik {

std::string no_thread_text(const std::string& reason) {
  return "Системе не хватает ресурсов: не удалось запустить поток (" + reason + ").";
}

WorkerPool::WorkerPool(std::size_t max_workers, std::size_t max_waiting)
    : max_workers_(max_workers), max_waiting_(max_waiting) {
  workers_.reserve(max_workers_);  // so starting a thread is the only thing that can fail there
}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) {
    worker.join();
  }
}

Outcome<Done> WorkerPool::submit(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  // Room for a task: a free worker, one yet to start, or a place in the waiting line.
  if (waiting_.size() >= free_workers_ + (max_workers_ - workers_.size()) + max_waiting_) {
    return Failure{std::string(waiting_line_full_text)};
  }
  try {
    waiting_.push_back(std::move(task));
  } catch (const std::bad_alloc&) {
    return Failure{no_thread_text("нет памяти")};
  }
  if (free_workers_ < waiting_.size() && workers_.size() < max_workers_) {
    try {
      workers_.emplace_back([this] { work(); });
      ++free_workers_;
    } catch (const std::exception& error) {
      // With a thread of ours running, the task waits for it; with none, nobody would run it.
      if (workers_.empty()) {
        waiting_.pop_back();
        return Failure{no_thread_text(error.what())};
      }
    }
  }
  lock.unlock();
  wake_.notify_one();
  return Done{};
}

void WorkerPool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return waiting_.empty() && running_ == 0; });
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) {
      return;  // stopping, and nothing left to run
    }
    std::function<void()> task = std::move(waiting_.front());
    waiting_.pop_front();
    --free_workers_;
    ++running_;
    lock.unlock();
    task();
    task = nullptr;  // what the task holds goes before the pool counts it done
    lock.lock();
    --running_;
    ++free_workers_;
    if (waiting_.empty() && running_ == 0) {
      idle_.notify_all();
    }
  }
}

}  // namespace brenvik
