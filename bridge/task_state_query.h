#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/outcome.h"

namespace brenvik {

// Asks whether the task runs on a worker thread of its own, which keeps its COM apartment
// (and, kept, its connection) for its life, so that nothing crosses apartments and a caller
// can give up after `limit`. A look that hangs holds no lock: a caller waits for its own
// answer only up to the limit, and while the look under way is older than the limit, every
// further call fails at once with the same time-out text instead of queueing another.
class TaskStateQuery {
 public:
  // One look at the task, made and used on the worker thread only.
  using Look = std::function<Outcome<bool>()>;
  using LookFactory = std::function<Look()>;

  // The Task Scheduler (or the stand-in), connection kept or made per look.
  TaskStateQuery(std::string task_name, std::chrono::milliseconds limit, bool kept_connection = true);
  // Any look, for tests.
  TaskStateQuery(std::string task_name, std::chrono::milliseconds limit, LookFactory make_look);
  ~TaskStateQuery();
  TaskStateQuery(const TaskStateQuery&) = delete;
  TaskStateQuery& operator=(const TaskStateQuery&) = delete;

  Outcome<bool> ask() const;

 private:
  struct Shared;
  std::string task_name_;
  std::chrono::milliseconds limit_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace brenvik
