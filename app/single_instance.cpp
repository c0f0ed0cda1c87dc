#include "app/single_instance.h"

namespace brenvik {

namespace {

// Waits until the claim is ours, the running manager shows its window, or the user gives up.
bool wait_for_running_manager(InstanceSystem& system) {
  const auto note_at = system.now() + waiting_note_delay;
  bool note_shown = false;
  for (;;) {
    // Looked for first: a manager that is just starting holds the claim before its window exists.
    if (system.bring_running_window_forward()) {
      break;
    }
    if (!note_shown && system.now() >= note_at) {
      system.show_waiting_note();
      note_shown = true;
    }
    const InstanceWait waited = system.wait_for_release(running_window_poll);
    if (waited == InstanceWait::acquired) {
      if (note_shown) {
        system.close_waiting_note();
      }
      return true;
    }
    if (waited == InstanceWait::cancelled) {
      break;
    }
  }
  if (note_shown) {
    system.close_waiting_note();
  }
  return false;
}

}  // namespace

bool claim_single_instance(InstanceSystem& system) {
  switch (system.claim()) {
    case InstanceClaim::first:
    case InstanceClaim::unavailable:  // better two windows than none
      return true;
    case InstanceClaim::taken_by_elevated:
      // Its claim cannot even be waited on; a second manager on the same profile would run
      // its own credential changes beside the first one's.
      if (!system.bring_running_window_forward()) {
        system.tell_running_as_administrator();
      }
      return false;
    case InstanceClaim::taken:
      return wait_for_running_manager(system);
  }
  return false;
}

}  // namespace brenvik
