// The rules of a second start, followed against a scripted system: a clock that moves only
// when the start waits, a running manager that lets go or shows its window at given times.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/single_instance.h"

namespace brenvik {
namespace {

using namespace std::chrono_literals;
using Milliseconds = std::chrono::milliseconds;

// Stands in for the system during claim_single_instance: a test sets the answer and the times of
// events, then compares the recorded steps and the clock. No real time passes, so a wait of 30 s
// costs nothing.
class ScriptedInstanceSystem final : public InstanceSystem {
 public:
  InstanceClaim answer = InstanceClaim::first;
  // When (since the start) the running manager lets go of its claim, shows its window, or the
  // user closes the note; never when empty.
  std::optional<Milliseconds> released_at;
  std::optional<Milliseconds> window_at;
  std::optional<Milliseconds> note_closed_at;
  // Calls in the order they came. Looks that find no window and waits that time out are not
  // recorded, so the expected lists don't depend on how often the start polls.
  std::vector<std::string> steps;
  // Minus one means never shown, since zero would be a valid moment.
  Milliseconds note_shown_at{-1};
  bool note_open = false;

  InstanceClaim claim() override {
    steps.push_back("claim");
    return answer;
  }
  // Jumps the clock to the first listed event due within the limit, or by the whole limit when
  // there is none. The release is tried before the closing of the note, so it wins if both fall
  // into the same wait.
  InstanceWait wait_for_release(Milliseconds limit) override {
    const Milliseconds until = elapsed_ + limit;
    // The user can close only a note that is open; until then its closing time is treated as
    // absent.
    for (const auto& [at, outcome] : {std::pair{released_at, InstanceWait::acquired},
                                      std::pair{note_open ? note_closed_at : std::nullopt, InstanceWait::cancelled}}) {
      if (at && *at <= until) {
        // An event may already lie in the past, and max keeps the clock from going back: with the
        // clock at 1000 ms and a closing time of 200 ms, it stays at 1000.
        elapsed_ = std::max(elapsed_, *at);
        steps.push_back(outcome == InstanceWait::acquired ? "acquired" : "cancelled");
        return outcome;
      }
    }
    elapsed_ = until;
    return InstanceWait::timed_out;
  }
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::time_point(elapsed_); }
  // The window stays available from window_at on, so a look that comes late still finds it.
  bool bring_running_window_forward() override {
    const bool found = window_at && *window_at <= elapsed_;
    if (found) {
      steps.push_back("forward");
    }
    return found;
  }
  void show_waiting_note() override {
    EXPECT_FALSE(note_open) << "the note is shown twice";
    note_open = true;
    note_shown_at = elapsed_;
    steps.push_back("note");
  }
  void close_waiting_note() override {
    EXPECT_TRUE(note_open) << "a note that was never shown is closed";
    note_open = false;
    steps.push_back("note closed");
  }
  void tell_running_as_administrator() override { steps.push_back("administrator"); }

  Milliseconds elapsed() const { return elapsed_; }

 private:
  Milliseconds elapsed_{0};
};

// The result is true when this start should go on and run, false when it should end. Comparing the
// whole list of steps also checks the order, for instance that an open note is closed after the
// wait has been decided.
TEST(SingleInstance, ASecondStartEndsOnlyWithAWindowOrWithTheUsersWord) {
  struct Case {
    const char* name;
    InstanceClaim claim;
    std::optional<Milliseconds> released_at;
    std::optional<Milliseconds> window_at;
    std::optional<Milliseconds> note_closed_at;
    bool runs;
    std::vector<std::string> steps;
  };
  // A release at 450 ms comes before the note is due, so the steps are just "claim" and
  // "acquired"; one at 5000 ms has the note opened and closed around it. With an elevated manager
  // the start doesn't wait: the release at 10 ms is never recorded as "acquired", and the user is
  // told about the administrator instead.
  const Case cases[] = {
      {"no other manager", InstanceClaim::first, {}, {}, {}, true, {"claim"}},
      {"no claim possible at all: better two windows than none", InstanceClaim::unavailable, {}, {}, {}, true,
       {"claim"}},
      {"the running manager's window is there", InstanceClaim::taken, {}, 0ms, {}, false, {"claim", "forward"}},
      {"the running manager is just opening its window", InstanceClaim::taken, {}, 300ms, {}, false,
       {"claim", "forward"}},
      {"the running manager ends quickly: no note", InstanceClaim::taken, 450ms, {}, {}, true, {"claim", "acquired"}},
      {"the running manager finishes a long operation", InstanceClaim::taken, 5000ms, {}, {}, true,
       {"claim", "note", "acquired", "note closed"}},
      {"the running manager opens its window after a while", InstanceClaim::taken, {}, 2500ms, {}, false,
       {"claim", "note", "forward", "note closed"}},
      {"the user closes the note", InstanceClaim::taken, {}, {}, 4000ms, false,
       {"claim", "note", "cancelled", "note closed"}},
      {"an elevated manager with its window", InstanceClaim::taken_by_elevated, {}, 0ms, {}, false,
       {"claim", "forward"}},
      {"an elevated manager without a window", InstanceClaim::taken_by_elevated, 10ms, {}, {}, false,
       {"claim", "administrator"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new system for each case, because the clock, the steps and the note's state carry over
    // between calls.
    ScriptedInstanceSystem system;
    system.answer = c.claim;
    system.released_at = c.released_at;
    system.window_at = c.window_at;
    system.note_closed_at = c.note_closed_at;
    EXPECT_EQ(claim_single_instance(system), c.runs);
    EXPECT_EQ(system.steps, c.steps);
    EXPECT_FALSE(system.note_open) << "the note outlives the wait";
  }
}

TEST(SingleInstance, TheNoteComesAfterASecondOfWaitingAndTheWindowIsLookedForAllAlong) {
  ScriptedInstanceSystem system;
  system.answer = InstanceClaim::taken;
  system.window_at = 30s;
  EXPECT_FALSE(claim_single_instance(system));
  // Exact equality holds because the clock moves only by the waits asked for, so one of them has
  // to end precisely when the note is due.
  EXPECT_EQ(system.note_shown_at, waiting_note_delay);
  // Found within one look of its appearing, not at the end of some longer wait.
  EXPECT_GE(system.elapsed(), 30s);
  // With nothing released and no note closed, looking for the window is the only way out, and the
  // last wait before it is found may overshoot by one poll at most.
  EXPECT_LE(system.elapsed(), 30s + running_window_poll);
  // rfind with position 0 tests for a prefix, leaving the rest of the note's text free to change.
  EXPECT_EQ(std::string(waiting_note_text).rfind("Brenvik Connector завершает предыдущую операцию…", 0), 0u);
}

}  // namespace
}  // namespace brenvik
