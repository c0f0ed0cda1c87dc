#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/worker_pool.h"
#include "bridge/connector_api.h"

namespace brenvik {

// Turns the page's calls {"id": N, "method": "name", "params": [...]} into method calls of
// the bridge and their answers {"id": N, "result": ...} or {"id": N, "error": "text"}.
// Only the script-visible methods can be called; a malformed call gets an error answer.
class CallDispatcher {
 public:
  using Deliver = std::function<void(const Json& answer)>;

  explicit CallDispatcher(ConnectorApi& api);
  // Waits for the calls under way, so an account change always starts the task again.
  ~CallDispatcher();
  CallDispatcher(const CallDispatcher&) = delete;
  CallDispatcher& operator=(const CallDispatcher&) = delete;

  // The names the page may call, in declaration order.
  static const std::vector<std::string>& method_names();

  // A line the page posted: its message, or the error answer that refuses the line.
  struct ParsedCall {
    std::optional<Json> message;  // a call, or another message the host handles itself
    Json refusal;                 // without a message: {"id": the call's id or null, "error": why}
  };
  // Every host reads the page's lines with this, so all refuse hostile ones alike.
  static ParsedCall parse_call(std::string_view line);

  // Runs the call on a worker thread and hands the answer to `deliver` there; answers come
  // in order of completion. Each kind of call has its own bounded set of workers, so a long
  // operation never holds up get_state or the window buttons; a call beyond the bound waits
  // its turn, and one that cannot be queued or run is answered at once, on the caller's
  // thread, with the reason. A call that could not be parsed (discarded) gets an error
  // answer. Never throws.
  void submit(Json call, Deliver deliver);

  // The answer to one call, on the calling thread.
  Json answer(const Json& call);

  void wait_idle();

 private:
  ConnectorApi& api_;
  // get_state can take the agent's and the task query's limits together while the page
  // polls every 3 s, so its lane has room for every poll even then.
  WorkerPool state_lane_{16, 256};
  // Credential changes and pairing, the service, the site: minutes at worst, rarely more than one.
  WorkerPool operation_lane_{4, 256};
  // Window buttons and calls refused without running anything.
  WorkerPool quick_lane_{2, 256};
};

}  // namespace brenvik
