#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace brenvik {

// What the system's single-instance claim answers when a manager starts.
enum class InstanceClaim {
  first,               // the claim is ours: no other manager runs in this session
  taken,               // another manager holds it
  taken_by_elevated,   // held by a manager started as administrator, which we may not even open
  unavailable,         // no claim could be made at all
};

// What waiting for the other manager to let go of its claim ended with.
enum class InstanceWait { acquired, timed_out, cancelled };

// The system side of starting as the one manager of a session, so the rules below can be
// followed with numbers in a test. Used on the starting thread only.
class InstanceSystem {
 public:
  virtual ~InstanceSystem() = default;
  // The mutex opener: makes the claim, or finds who holds it.
  virtual InstanceClaim claim() = 0;
  // Waits at most `limit` for the holder to end (or to let go); `acquired` makes the claim
  // ours, also when the holder ended without letting go. Keeps the waiting note responsive;
  // `cancelled` when the user closed it.
  virtual InstanceWait wait_for_release(std::chrono::milliseconds limit) = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Brings the running manager's window to the front; false when it has none (yet, or any more).
  virtual bool bring_running_window_forward() = 0;
  virtual void show_waiting_note() = 0;
  virtual void close_waiting_note() = 0;
  virtual void tell_running_as_administrator() = 0;
};

// How long a second start waits quietly before it says what it waits for, and how often it
// looks for the running manager's window meanwhile.
inline constexpr std::chrono::milliseconds waiting_note_delay{1000};
inline constexpr std::chrono::milliseconds running_window_poll{100};

inline constexpr const char* waiting_note_text =
    "Brenvik Connector завершает предыдущую операцию…\nОкно откроется, как только она закончится.";
inline constexpr const char* running_as_administrator_text =
    "Brenvik Connector уже запущен от имени администратора.\n\n"
    "Закройте его и запустите Brenvik Connector снова.";

// Decides whether this start opens the manager's window. When another manager runs with a
// window, that window comes to the front and this start ends; when one runs without a window
// (it finishes calls under way after its window closed, or is about to open it), this start
// waits until either its window appears or it ends, showing a note after a second; a manager
// started as administrator is brought forward or named. True: run as the first manager; the
// claim is then held by `system` until it goes. Never two managers at once, and never an end
// without a window unless the user was told why or closed the note.
bool claim_single_instance(InstanceSystem& system);

// The Windows session's claim: the mutex `mutex_name`, owned by the manager's starting
// thread, the waiting note and the message box; the host finds and raises the running
// window. Windows only.
inline constexpr const char* manager_mutex_name = "Local\\BrenvikConnector.Manager";
std::unique_ptr<InstanceSystem> session_instance_system(std::function<bool()> bring_running_window_forward,
                                                        const std::string& mutex_name = manager_mutex_name);

}  // namespace brenvik
