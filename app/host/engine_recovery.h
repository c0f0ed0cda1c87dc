#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/host/engine_rules.h"

// How the window keeps its web view alive, as one state machine in plain code: every event of
// the runtime (in whatever order it comes) is a transition, every effect an action that the
// platform glue carries out. The runtime's timing never ends the manager; only the user, a
// spent budget or the end of the Windows session does.
namespace brenvik::host {

struct RecoveryLimits {
  // A load of ours that fails or is superseded is tried again after this pause, this many
  // times in `load_window`; then the web view is made again, then a new environment.
  std::chrono::milliseconds load_retry_pause{1000};
  int load_retries = 3;
  std::chrono::seconds load_window{60};
  // A load of ours not in this long is a failed load (unless the renderer reports it is busy).
  std::chrono::milliseconds load_deadline{30000};
  // Before a render process's page is loaded again.
  std::chrono::milliseconds render_exit_pause{100};
  // A busy renderer: the page is loaded again after this long of reports, the web view made
  // again after as long once more; a gap longer than `hang_gap` ends the hang.
  std::chrono::milliseconds hang_reload_after{30000};
  std::chrono::milliseconds hang_gap{10000};
  // Environment creation refused while an old engine lets go of the profile: tried again.
  int environment_attempts = 3;
  std::chrono::milliseconds environment_retry_pause{1000};
  // Controller creation failing: tried again on a new environment, this many times in all.
  int controller_attempts = 3;
  std::chrono::milliseconds controller_retry_pause{1000};
  // ERROR_INVALID_STATE while the profile's old browser process still holds it: waited for.
  int profile_busy_attempts = 10;
  std::chrono::milliseconds profile_busy_pause{2000};
  // After a browser-process exit, at most this long for BrowserProcessExited.
  std::chrono::milliseconds browser_exit_wait{5000};
  // A failure is told only after this grace, and not at all if the session's end begins.
  std::chrono::milliseconds failure_grace{1500};
};

class EngineRecovery {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Phase {
    starting,    // the environment, the controller or the web view being made
    loading,     // our page asked for, not yet in
    shown,       // our page is in
    recovering,  // waiting to mend what failed
    ending,      // a failure about to be told, or the window about to go
  };

  enum class Timer { retry, load_deadline, browser_exit, failure_grace };

  struct Action {
    enum class Kind {
      create_environment,  // a new environment (the old one dropped), then a controller
      create_controller,   // a new controller on the environment there is
      close_web_view,      // close the controller and let go of its events and objects
      navigate,            // Navigate to our page's address
      answer_document,     // a new document of ours: answer its messages from now on
      stop_answering,      // our document is gone
      start_timer,
      stop_timer,
      tell_user,  // the failure in a message box
      end,        // the window goes, with `exit_status`
    };
    Kind kind;
    Timer timer = Timer::retry;
    std::chrono::milliseconds delay{0};
    StartFailure failure{};
    int exit_status = 0;
  };
  using Actions = std::vector<Action>;

  // How a runtime call completed: 0 for success, else the HRESULT and its text.
  struct Result {
    std::uint32_t status = 0;
    std::string text;
    bool ok() const { return status == 0; }
  };

  enum class ProcessKind { browser_exited, render_exited, render_unresponsive, other };

  explicit EngineRecovery(RecoveryLimits limits = {}, std::filesystem::path profile_folder = {})
      : limits_(limits),
        profile_folder_(std::move(profile_folder)),
        loads_(limits.load_retries, limits.load_window) {}

  Actions start(Clock::time_point now);
  Actions environment_created(Clock::time_point now, const Result& result);
  // `parent_alive`: the window still exists; `profile_busy`: a browser process of the profile
  // is still alive, or a previous manager ended a moment ago.
  Actions controller_created(Clock::time_point now, const Result& result, bool parent_alive, bool profile_busy);
  // The web view is configured and the bridge script is in (or a step of that failed).
  Actions web_view_ready(Clock::time_point now);
  Actions web_view_failed(Clock::time_point now, const Result& result);
  // True: let the navigation go on (only ours); false: cancel it.
  bool navigation_starting(std::uint64_t id, std::string_view uri);
  // `source`: the web view's address at that moment.
  Actions content_loading(Clock::time_point now, std::uint64_t id, bool error_page, std::string_view source);
  Actions navigation_completed(Clock::time_point now, std::uint64_t id, bool success, int web_error_status);
  Actions process_failed(Clock::time_point now, ProcessKind kind);
  // The environment's BrowserProcessExited: every process of the old engine has let go.
  Actions browser_process_exited(Clock::time_point now);
  // A message of our document: the renderer answers.
  void page_message(Clock::time_point now);
  Actions timer_fired(Clock::time_point now, Timer timer);
  Actions session_ending(Clock::time_point now);
  Actions session_end_cancelled(Clock::time_point now);
  Actions session_ended(Clock::time_point now);

  Phase phase() const { return phase_; }
  // Whether a message of our page is answered now (a document of ours is in).
  bool answering() const { return answering_; }
  // Whether the web view may be called (it exists and its browser process has not exited).
  bool web_view_usable() const { return web_view_ && !browser_gone_; }

 private:
  enum class Escalation { reload, web_view, environment, give_up };

  void navigate(Actions& out);
  void make_environment(Actions& out);
  // `counted`: a try after a failure, within controller_attempts.
  void make_controller(Actions& out, bool counted = true);
  void close_web_view(Actions& out);
  void load_failed(Clock::time_point now, const StartFailure& failure, Actions& out);
  void fail(const StartFailure& failure, Actions& out);
  // A new web view on a new environment after `pause`: the old environment may name a runtime
  // version that an update removed.
  void retry_on_new_environment(std::chrono::milliseconds pause, Actions& out);
  // Another web view while the controller's tries last, else the box with the last failure.
  void retry_web_view_or_fail(Actions& out);
  void rebuild(Actions& out);
  void unresponsive(Clock::time_point now, Actions& out);
  void stop_answering(Actions& out);
  void start_timer(Timer timer, std::chrono::milliseconds delay, Actions& out);
  void stop_timer(Timer timer, Actions& out);
  bool hang_active(Clock::time_point now) const;
  StartFailure failure_of(const Result& result) const;

  RecoveryLimits limits_;
  std::filesystem::path profile_folder_;
  Phase phase_ = Phase::starting;

  bool web_view_ = false;
  bool browser_gone_ = false;
  bool answering_ = false;
  // Our navigations by the runtime's id; `current_` is the latest, whose completion counts.
  std::set<std::uint64_t> ours_;
  std::optional<std::uint64_t> current_;
  bool awaiting_start_ = false;

  int environment_attempts_ = 0;
  int controller_attempts_ = 0;
  int profile_busy_attempts_ = 0;
  // What the retry timer does when it fires.
  enum class Retry { none, navigate, environment, controller } retry_ = Retry::none;

  RestartBudget loads_;
  Escalation escalation_ = Escalation::reload;
  RestartBudget restarts_;
  StartFailure last_failure_{};

  std::optional<Clock::time_point> hang_started_;
  Clock::time_point hang_last_{};
  bool hang_reloaded_ = false;

  // After a browser-process exit: waiting for BrowserProcessExited (or seen it already).
  bool awaiting_browser_exit_ = false;
  bool browser_exit_seen_ = false;

  // From the session's end on, failures are only noted; what failed is mended if it is cancelled.
  bool session_ending_ = false;
  bool mend_after_session_ = false;
  std::optional<StartFailure> failure_to_tell_;
};

}  // namespace brenvik::host
