#pragma once

#include <chrono>

// Every time limit the tests rely on, in one place. Wine starts processes far more slowly
// than Linux, so margins are generous; they bound hangs, they do not measure speed.
namespace test_limits {

using namespace std::chrono_literals;

// A child that must be ended by its limit.
inline constexpr auto short_timeout = 2s;
// The same for a child that first starts a grandchild: two starts under a busy Wine can take
// seconds, and the limit must fall after both.
inline constexpr auto tree_timeout = 8s;
// How long a call that must not wait on anything may take before a test calls it stuck.
inline constexpr auto stuck_call = 10s;
// How much later than its limit an overdue call may return.
inline constexpr auto termination_slack = 1s;
// Ample time for a quick child, also under a cold Wine.
inline constexpr auto generous_timeout = 60s;
// How long a call may take once its child has exited but a grandchild holds the pipes.
inline constexpr auto grandchild_return = 1500ms;
// A grandchild lives this long, far past what the call may wait.
inline constexpr auto grandchild_life = 8s;
// A grandchild's heartbeat (a line every 50 ms): how long an ended one may still write after
// the call returns, and how long a watch for further beats lasts.
inline constexpr auto beats_settle = 200ms;
inline constexpr auto beats_watch = 600ms;

// The limit of a task-state query under test: long enough for a look that answers at once,
// short enough that a test of one that does not stays quick.
inline constexpr auto task_query_limit = 500ms;
// A call that must fail at once takes well under the limit.
inline constexpr auto at_once = 250ms;

}  // namespace test_limits
