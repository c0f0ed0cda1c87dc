#include "app/host/engine_recovery.h"

#include <string>
#include <utility>

#include "app/host/page_address.h"

namespace brenvik::host {

using Kind = EngineRecovery::Action::Kind;

EngineRecovery::Actions EngineRecovery::start(Clock::time_point) {
  Actions out;
  environment_attempts_ = 0;
  controller_attempts_ = 0;
  profile_busy_attempts_ = 0;
  make_environment(out);
  return out;
}

void EngineRecovery::make_environment(Actions& out) {
  close_web_view(out);
  ++environment_attempts_;
  browser_exit_seen_ = false;
  awaiting_browser_exit_ = false;
  phase_ = Phase::starting;
  out.push_back({Kind::create_environment});
}

void EngineRecovery::make_controller(Actions& out, bool counted) {
  close_web_view(out);
  if (counted) {
    ++controller_attempts_;
  }
  phase_ = Phase::starting;
  out.push_back({Kind::create_controller});
}

void EngineRecovery::close_web_view(Actions& out) {
  if (web_view_) {
    out.push_back({Kind::close_web_view});
    web_view_ = false;
  }
  browser_gone_ = false;
  stop_answering(out);
  ours_.clear();
  current_.reset();
  awaiting_start_ = false;
  hang_started_.reset();
}

void EngineRecovery::stop_answering(Actions& out) {
  if (answering_) {
    answering_ = false;
    out.push_back({Kind::stop_answering});
  }
}

void EngineRecovery::start_timer(Timer timer, std::chrono::milliseconds delay, Actions& out) {
  out.push_back({Kind::start_timer, timer, delay});
}

void EngineRecovery::stop_timer(Timer timer, Actions& out) { out.push_back({Kind::stop_timer, timer}); }

StartFailure EngineRecovery::failure_of(const Result& result) const {
  return engine_failure(result.status, result.text, profile_folder_);
}

EngineRecovery::Actions EngineRecovery::environment_created(Clock::time_point, const Result& result) {
  Actions out;
  if (phase_ == Phase::ending) {
    return out;
  }
  if (result.ok()) {
    make_controller(out);
    return out;
  }
  if (session_ending_) {
    // Nothing of the engine can be made while the session goes; mended should it stay.
    mend_after_session_ = true;
    return out;
  }
  // An engine process of a run that has just ended may still hold the profile for a moment.
  if (is_transient_engine_failure(result.status) && environment_attempts_ < limits_.environment_attempts) {
    phase_ = Phase::recovering;
    retry_ = Retry::environment;
    start_timer(Timer::retry, limits_.environment_retry_pause, out);
    return out;
  }
  fail(failure_of(result), out);
  return out;
}

EngineRecovery::Actions EngineRecovery::controller_created(Clock::time_point, const Result& result, bool parent_alive,
                                                           bool profile_busy) {
  Actions out;
  if (phase_ == Phase::ending) {
    return out;
  }
  if (result.ok()) {
    web_view_ = true;
    browser_gone_ = false;
    return out;
  }
  if (result.status == engine_status::aborted && !parent_alive) {
    // The window went while its web view was being made: nothing is left to show or tell.
    phase_ = Phase::ending;
    return out;
  }
  if (session_ending_) {
    mend_after_session_ = true;
    return out;
  }
  last_failure_ = failure_of(result);
  if (result.status == engine_status::invalid_state) {
    // A quick restart: the old manager's browser process still holds the profile for a while.
    // Otherwise the profile is in use with other options, which another try does not change.
    if (profile_busy && profile_busy_attempts_ < limits_.profile_busy_attempts) {
      ++profile_busy_attempts_;
      retry_on_new_environment(limits_.profile_busy_pause, out);
      return out;
    }
    fail(last_failure_, out);
    return out;
  }
  retry_web_view_or_fail(out);
  return out;
}

void EngineRecovery::retry_on_new_environment(std::chrono::milliseconds pause, Actions& out) {
  phase_ = Phase::recovering;
  retry_ = Retry::environment;
  environment_attempts_ = 0;
  start_timer(Timer::retry, pause, out);
}

void EngineRecovery::retry_web_view_or_fail(Actions& out) {
  if (controller_attempts_ < limits_.controller_attempts) {
    retry_on_new_environment(limits_.controller_retry_pause, out);
  } else {
    fail(last_failure_, out);
  }
}

EngineRecovery::Actions EngineRecovery::web_view_ready(Clock::time_point) {
  Actions out;
  if (phase_ == Phase::ending || !web_view_usable()) {
    return out;
  }
  navigate(out);
  return out;
}

EngineRecovery::Actions EngineRecovery::web_view_failed(Clock::time_point now, const Result& result) {
  Actions out;
  if (phase_ == Phase::ending) {
    return out;
  }
  close_web_view(out);
  if (browser_gone_ || session_ending_) {
    mend_after_session_ = session_ending_;
    return out;
  }
  (void)now;
  last_failure_ = failure_of(result);
  retry_web_view_or_fail(out);
  return out;
}

void EngineRecovery::navigate(Actions& out) {
  phase_ = Phase::loading;
  stop_answering(out);
  current_.reset();
  awaiting_start_ = true;
  out.push_back({Kind::navigate});
  if (!session_ending_) {
    start_timer(Timer::load_deadline, limits_.load_deadline, out);
  }
}

bool EngineRecovery::navigation_starting(std::uint64_t id, std::string_view uri) {
  // Ours is told by its address alone; every other navigation is refused.
  if (!is_page_address(uri)) {
    return false;
  }
  ours_.insert(id);
  // The first to start after our Navigate is its load (the runtime's error page may be it,
  // whose content then says so); others to the address (the page's own reload, the runtime's
  // error page) are let through, and their completions change nothing.
  if (awaiting_start_) {
    current_ = id;
    awaiting_start_ = false;
    // A load of ours under way makes a pending second look for it moot.
    if (retry_ == Retry::navigate) {
      retry_ = Retry::none;
      phase_ = Phase::loading;
    }
  }
  return true;
}

EngineRecovery::Actions EngineRecovery::content_loading(Clock::time_point now, std::uint64_t id, bool error_page,
                                                        std::string_view source) {
  Actions out;
  if (error_page) {
    // The runtime's error page (or the blank page in its place), whatever address it carries:
    // never a document of ours, and a load of ours it replaced is tried again.
    stop_answering(out);
    ours_.erase(id);
    if (current_ == id) {
      // Taken for our load, it came before it: ours may still start; if not, it is asked for
      // again a moment later.
      current_.reset();
      awaiting_start_ = true;
      if (session_ending_) {
        return out;
      }
      if (!loads_.allow(now)) {
        awaiting_start_ = false;
        load_failed(now, {StartFailure::Kind::other, "страница окна не загрузилась: движок показал свою страницу ошибки.", {}},
                    out);
        return out;
      }
      phase_ = Phase::recovering;
      retry_ = Retry::navigate;
      start_timer(Timer::retry, limits_.load_retry_pause, out);
    }
    return out;
  }
  if (ours_.count(id) == 0 && !is_page_address(source)) {
    return out;
  }
  ours_.insert(id);
  if (awaiting_start_) {
    current_ = id;
    awaiting_start_ = false;
  }
  // Our document's scripts run from here on, before its load completes, and the page's first
  // call comes from them: it is answered from now on.
  answering_ = true;
  out.push_back({Kind::answer_document});
  return out;
}

EngineRecovery::Actions EngineRecovery::navigation_completed(Clock::time_point now, std::uint64_t id, bool success,
                                                             int web_error_status) {
  Actions out;
  ours_.erase(id);
  // A load we no longer wait for (superseded, replaced, refused or not ours) changes nothing:
  // the runtime completes those as cancelled.
  if (!current_ || *current_ != id) {
    return out;
  }
  current_.reset();
  if (success) {
    phase_ = Phase::shown;
    escalation_ = Escalation::reload;
    stop_timer(Timer::load_deadline, out);
    // A runtime that raised no ContentLoading: the page is answered from here on.
    if (!answering_) {
      answering_ = true;
      out.push_back({Kind::answer_document});
    }
    return out;
  }
  load_failed(now,
              {StartFailure::Kind::other,
               "COREWEBVIEW2_WEB_ERROR_STATUS " + std::to_string(web_error_status) + ": страница окна не загрузилась.",
               {}},
              out);
  return out;
}

void EngineRecovery::load_failed(Clock::time_point now, const StartFailure& failure, Actions& out) {
  last_failure_ = failure;
  stop_answering(out);
  stop_timer(Timer::load_deadline, out);
  current_.reset();
  awaiting_start_ = false;
  if (session_ending_) {
    mend_after_session_ = true;
    return;
  }
  phase_ = Phase::recovering;
  if (loads_.allow(now)) {
    retry_ = Retry::navigate;
    start_timer(Timer::retry, limits_.load_retry_pause, out);
    return;
  }
  // The load budget is spent: the web view is made again, then the whole environment.
  switch (escalation_) {
    case Escalation::reload:
      escalation_ = Escalation::web_view;
      close_web_view(out);
      retry_ = Retry::controller;
      start_timer(Timer::retry, limits_.load_retry_pause, out);
      return;
    case Escalation::web_view:
      escalation_ = Escalation::environment;
      close_web_view(out);
      retry_ = Retry::environment;
      environment_attempts_ = 0;
      controller_attempts_ = 0;
      start_timer(Timer::retry, limits_.load_retry_pause, out);
      return;
    case Escalation::environment:
    case Escalation::give_up:
      escalation_ = Escalation::give_up;
      fail(last_failure_, out);
      return;
  }
}

EngineRecovery::Actions EngineRecovery::process_failed(Clock::time_point now, ProcessKind kind) {
  Actions out;
  if (phase_ == Phase::ending) {
    return out;
  }
  switch (kind) {
    case ProcessKind::browser_exited:
      // The web view is closed for good; a new engine is made once the old one has let go.
      browser_gone_ = true;
      stop_answering(out);
      current_.reset();
      awaiting_start_ = false;
      stop_timer(Timer::load_deadline, out);
      if (session_ending_) {
        mend_after_session_ = true;
        return out;
      }
      if (!restarts_.allow(now)) {
        fail({StartFailure::Kind::engine_keeps_stopping, {}, {}}, out);
        return out;
      }
      phase_ = Phase::recovering;
      retry_ = Retry::none;
      stop_timer(Timer::retry, out);
      if (browser_exit_seen_) {
        rebuild(out);
      } else {
        awaiting_browser_exit_ = true;
        start_timer(Timer::browser_exit, limits_.browser_exit_wait, out);
      }
      return out;
    case ProcessKind::render_exited:
      // The runtime shows an error page (or a blank one) in a new renderer; ours goes over it.
      stop_answering(out);
      current_.reset();
      awaiting_start_ = false;
      hang_started_.reset();
      if (session_ending_) {
        mend_after_session_ = true;
        return out;
      }
      // One recovery at a time: a burst of exits is mended once, and a rebuild mends it too.
      if (browser_gone_ || retry_ != Retry::none) {
        return out;
      }
      stop_timer(Timer::load_deadline, out);
      if (!restarts_.allow(now)) {
        fail({StartFailure::Kind::engine_keeps_stopping, {}, {}}, out);
        return out;
      }
      phase_ = Phase::recovering;
      retry_ = Retry::navigate;
      start_timer(Timer::retry, limits_.render_exit_pause, out);
      return out;
    case ProcessKind::render_unresponsive:
      unresponsive(now, out);
      return out;
    case ProcessKind::other:
      return out;  // frames, the GPU and utilities: the runtime brings them back itself
  }
  return out;
}

// Raised again every few seconds until the renderer answers; a busy machine is one cause. The
// page stays unless the hang goes on; it never counts as the engine stopping.
void EngineRecovery::unresponsive(Clock::time_point now, Actions& out) {
  if (!hang_started_ || now - hang_last_ > limits_.hang_gap) {
    hang_started_ = now;
    hang_reloaded_ = false;
  }
  hang_last_ = now;
  if (session_ending_ || !web_view_usable()) {
    return;
  }
  const auto hung = now - *hang_started_;
  if (!hang_reloaded_ && hung >= limits_.hang_reload_after) {
    hang_reloaded_ = true;
    navigate(out);
  } else if (hang_reloaded_ && hung >= 2 * limits_.hang_reload_after) {
    // The renderer's own recovery as the reference gives it: a new web view on the same
    // environment.
    make_controller(out, false);
  }
}

bool EngineRecovery::hang_active(Clock::time_point now) const {
  return hang_started_ && now - hang_last_ <= limits_.hang_gap;
}

void EngineRecovery::rebuild(Actions& out) {
  awaiting_browser_exit_ = false;
  stop_timer(Timer::browser_exit, out);
  environment_attempts_ = 0;
  controller_attempts_ = 0;
  make_environment(out);
}

EngineRecovery::Actions EngineRecovery::browser_process_exited(Clock::time_point) {
  Actions out;
  browser_exit_seen_ = true;
  if (awaiting_browser_exit_ && !session_ending_ && phase_ != Phase::ending) {
    rebuild(out);
  }
  return out;
}

void EngineRecovery::page_message(Clock::time_point) {
  // A page that talks is not hung.
  hang_started_.reset();
}

EngineRecovery::Actions EngineRecovery::timer_fired(Clock::time_point now, Timer timer) {
  Actions out;
  stop_timer(timer, out);
  switch (timer) {
    case Timer::retry: {
      const Retry retry = std::exchange(retry_, Retry::none);
      if (phase_ == Phase::ending) {
        break;
      }
      switch (retry) {
        case Retry::navigate:
          if (web_view_usable()) {
            navigate(out);
          }
          break;
        case Retry::environment:
          make_environment(out);
          break;
        case Retry::controller:
          make_controller(out);
          break;
        case Retry::none:
          break;
      }
      break;
    }
    case Timer::load_deadline:
      if (phase_ != Phase::loading || session_ending_) {
        break;
      }
      // A renderer that keeps reporting it is busy is waited for, not failed.
      if (hang_active(now)) {
        start_timer(Timer::load_deadline, limits_.load_deadline, out);
        break;
      }
      load_failed(now,
                  {StartFailure::Kind::other,
                   "страница окна не загрузилась за " +
                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits_.load_deadline).count()) +
                       " с.",
                   {}},
                  out);
      break;
    case Timer::browser_exit:
      // The old engine never said it had gone: a new one is made all the same.
      if (awaiting_browser_exit_ && !session_ending_ && phase_ != Phase::ending) {
        rebuild(out);
      }
      break;
    case Timer::failure_grace:
      if (failure_to_tell_ && !session_ending_) {
        out.push_back({Kind::tell_user, Timer::retry, {}, *failure_to_tell_});
        out.push_back({Kind::end, Timer::retry, {}, {}, 1});
        failure_to_tell_.reset();
      }
      break;
  }
  return out;
}

void EngineRecovery::fail(const StartFailure& failure, Actions& out) {
  if (session_ending_) {
    // At the session's end the engine's processes are gone and cannot be made again: that is
    // no failure to tell anyone about, unless the end is cancelled and it fails again.
    mend_after_session_ = true;
    return;
  }
  phase_ = Phase::ending;
  retry_ = Retry::none;
  failure_to_tell_ = failure;
  stop_timer(Timer::retry, out);
  stop_timer(Timer::load_deadline, out);
  stop_timer(Timer::browser_exit, out);
  // Told a moment later: a session's end whose messages come after the engine died drops it.
  start_timer(Timer::failure_grace, limits_.failure_grace, out);
}

EngineRecovery::Actions EngineRecovery::session_ending(Clock::time_point) {
  Actions out;
  if (session_ending_) {
    return out;
  }
  session_ending_ = true;
  stop_timer(Timer::load_deadline, out);
  if (failure_to_tell_) {
    failure_to_tell_.reset();
    stop_timer(Timer::failure_grace, out);
    mend_after_session_ = true;
  }
  return out;
}

EngineRecovery::Actions EngineRecovery::session_end_cancelled(Clock::time_point now) {
  Actions out;
  if (!session_ending_) {
    return out;
  }
  session_ending_ = false;
  if (mend_after_session_ || browser_gone_ || awaiting_browser_exit_) {
    // What went while the session was ending is made again, with fresh budgets.
    mend_after_session_ = false;
    retry_ = Retry::none;
    stop_timer(Timer::retry, out);
    escalation_ = Escalation::reload;
    phase_ = Phase::starting;
    rebuild(out);
    (void)now;
  } else if (phase_ == Phase::loading) {
    start_timer(Timer::load_deadline, limits_.load_deadline, out);
  }
  return out;
}

EngineRecovery::Actions EngineRecovery::session_ended(Clock::time_point) {
  Actions out;
  // As the close button: the window goes, the background task stays as it is.
  phase_ = Phase::ending;
  failure_to_tell_.reset();
  out.push_back({Kind::end, Timer::retry, {}, {}, 0});
  return out;
}

}  // namespace brenvik::host
