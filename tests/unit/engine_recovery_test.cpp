// The web view's recovery against a table of the runtime's event orders: in every order the
// window keeps its page and answers it, or ends only once a budget is spent, with a box that
// names the last failure; never at the end of the Windows session.

#include "app/host/engine_recovery.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/host/page_address.h"

namespace brenvik::host {
namespace {

using namespace std::chrono_literals;
using Clock = EngineRecovery::Clock;
using Timer = EngineRecovery::Timer;
using Kind = EngineRecovery::Action::Kind;
using Result = EngineRecovery::Result;
using Process = EngineRecovery::ProcessKind;

// Its meaning depends on `profile_busy`: while an old engine holds the profile the start is tried
// again, otherwise this failure is final.
constexpr std::uint32_t invalid_state = 0x8007139F;
constexpr std::uint32_t aborted = 0x80004004;
constexpr std::uint32_t unspecified = 0x80004005;
constexpr std::uint32_t shutting_down = 0x8007045B;  // HRESULT_FROM_WIN32(ERROR_SHUTDOWN_IN_PROGRESS)
constexpr int operation_canceled = 14;                // COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED
constexpr int unknown_status = 0;

// Puts the code at the head of the text in the same eight-digit form that the rows look for in the
// user's box. The buffer has room to spare: "0x", eight digits and the terminator need 11 bytes.
Result failed(std::uint32_t status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
  return {status, std::string(code) + ": the system's text"};
}

// The runtime around the recovery: it carries out the actions at once (environments and
// controllers complete as scripted, healthy by default), keeps the timers on a clock of its
// own, and plays the navigation events a row asks for.
struct Runtime {
  EngineRecovery recovery;
  Clock::time_point now = Clock::time_point{} + 1000s;
  // One deadline for each timer, so starting a timer that is already running replaces its
  // deadline.
  std::map<Timer, Clock::time_point> timers;
  // Used up from the front, one for each creation; once the list is empty, creations succeed. A
  // row scripts only the failures it needs.
  std::deque<Result> environment_results;
  std::deque<Result> controller_results;
  bool parent_alive = true;
  bool profile_busy = false;

  int environments = 0;
  int controllers = 0;
  int navigations = 0;
  int web_views_closed = 0;
  bool navigation_asked = false;  // a Navigate the runtime has not started yet
  std::uint64_t ids = 0;
  std::vector<StartFailure> told;
  std::optional<int> ended;

  // Carries out actions in order, and feeds each completion back into the recovery at once. The
  // actions that come of it run by recursion before the rest of the outer list, so a single call
  // can go from a new environment as far as the Navigate.
  void run(const EngineRecovery::Actions& actions) {
    for (const auto& action : actions) {
      switch (action.kind) {
        case Kind::create_environment: {
          ++environments;
          run(recovery.environment_created(now, next(environment_results)));
          break;
        }
        case Kind::create_controller: {
          ++controllers;
          const Result result = next(controller_results);
          run(recovery.controller_created(now, result, parent_alive, profile_busy));
          // A web view exists only if the controller was made, so a failed creation never reports
          // one as ready.
          if (result.ok()) {
            run(recovery.web_view_ready(now));
          }
          break;
        }
        case Kind::close_web_view:
          ++web_views_closed;
          // A Navigate that had not started goes with the web view that was asked for it; keeping
          // it would let a row load a page nobody wants any more.
          navigation_asked = false;
          break;
        case Kind::navigate:
          ++navigations;
          navigation_asked = true;
          break;
        case Kind::start_timer:
          timers[action.timer] = now + action.delay;
          break;
        case Kind::stop_timer:
          timers.erase(action.timer);
          break;
        case Kind::tell_user:
          told.push_back(action.failure);
          break;
        case Kind::end:
          ended = action.exit_status;
          break;
        // Nothing to play here: the tests ask the recovery itself, through answering(), whether
        // the page is being answered.
        case Kind::answer_document:
        case Kind::stop_answering:
          break;
      }
    }
  }

  // A default Result counts as success, which makes the unscripted runtime a healthy one.
  static Result next(std::deque<Result>& results) {
    if (results.empty()) {
      return {};
    }
    Result result = results.front();
    results.pop_front();
    return result;
  }

  void start() {
    started = true;
    run(recovery.start(now));
  }
  // A row that scripts no start of its own begins with a healthy one.
  void ensure_started() {
    // Starts at most once, so helpers can call it freely, while a row that scripts failures calls
    // start() itself after setting them.
    if (!started) {
      start();
    }
  }
  bool started = false;

  // Time passes; the timers that come due fire in order.
  void wait(std::chrono::milliseconds span) {
    ensure_started();
    const auto until = now + span;
    // The earliest due timer is looked up afresh each round, because firing one may start or stop
    // others. If a timer due at 1 s starts another with a delay of 1 s, wait(3s) fires both, at 1
    // s and at 2 s.
    for (;;) {
      auto due = timers.end();
      for (auto at = timers.begin(); at != timers.end(); ++at) {
        if (at->second <= until && (due == timers.end() || at->second < due->second)) {
          due = at;
        }
      }
      if (due == timers.end()) {
        break;
      }
      const Timer timer = due->first;
      now = std::max(now, due->second);
      // Removed before it fires: the recovery may start the same timer again in reply, and erasing
      // afterwards would lose the new deadline.
      timers.erase(due);
      run(recovery.timer_fired(now, timer));
    }
    now = until;
  }

  // A navigation to `uri` starts; its id, and whether the host let it go on.
  std::uint64_t starts(std::string_view uri = page_address) {
    ensure_started();
    const std::uint64_t id = ++ids;
    // A navigation to our own address uses up the Navigate that was asked for, even when it is
    // really the runtime's error page under that address.
    if (uri == page_address) {
      navigation_asked = false;
    }
    last_allowed = recovery.navigation_starting(id, uri);
    return id;
  }
  void content(std::uint64_t id, bool error_page = false, std::string_view source = page_address) {
    run(recovery.content_loading(now, id, error_page, source));
  }
  void completes(std::uint64_t id, bool success, int status = unknown_status) {
    run(recovery.navigation_completed(now, id, success, status));
  }
  void process(Process kind) {
    ensure_started();
    run(recovery.process_failed(now, kind));
  }
  // The runtime's error page after a render exit, with the address of the page that died.
  void error_page(bool with_starting = true) {
    // Without NavigationStarting the page gets an id that the recovery has never been told of, as
    // the runtime sometimes does.
    const std::uint64_t id = with_starting ? starts(page_address) : ++ids;
    content(id, true);
    completes(id, false, unknown_status);
  }
  // The Navigate asked for loads as a healthy runtime loads it.
  void loads() {
    const std::uint64_t id = starts();
    content(id);
    completes(id, true);
  }
  // Whatever the recovery asks for from here on loads; true when the page is in and answered.
  bool settles() {
    // Twenty rounds of 2 s make 40 s, longer than a stalled load is given, so trouble that a late
    // timer would cause comes up before the page is called settled.
    for (int round = 0; round < 20 && !ended; ++round) {
      if (navigation_asked) {
        loads();
      }
      wait(2s);
    }
    return !ended && recovery.answering() && recovery.phase() == EngineRecovery::Phase::shown;
  }

  bool last_allowed = false;
};

// A row's script plus what must be true after it. A count left empty is not checked.
struct Order {
  const char* name;
  std::function<void(Runtime&)> play;
  // What the window does: keeps its page (answering), or tells the user this and ends with 1.
  std::optional<std::string> told;
  std::optional<int> environments;
  std::optional<int> navigations;
};

TEST(EngineRecovery, EveryOrderOfTheRuntimesEventsKeepsThePageOrEndsOnlyWhenABudgetIsSpent) {
  const std::vector<Order> orders = {
      {"a healthy start", [](Runtime&) {}, std::nullopt, 1, 1},
      {"the renderer dies during the first load, which then completes unsuccessfully",
       [](Runtime& engine) {
         // The failed completion and the error page are both consequences of the one exit. They
         // must not be counted as further failures: one reload follows, two navigations in all.
         const auto id = engine.starts();
         engine.content(id);
         engine.process(Process::render_exited);
         engine.completes(id, false, unknown_status);
         engine.error_page();
       },
       std::nullopt, 1, 2},
      {"the first load completes cancelled, superseded by our own next one",
       [](Runtime& engine) {
         const auto first = engine.starts();
         engine.content(first);
         engine.process(Process::render_exited);
         engine.wait(200ms);
         const auto second = engine.starts();
         // By now the second navigation is the current one. The late completion carries the first
         // one's id and must not be taken for a failure of the second.
         engine.completes(first, false, operation_canceled);
         engine.content(second);
         engine.completes(second, true);
       },
       std::nullopt, 1, 2},
      {"a reload of ours is superseded and completes cancelled",
       [](Runtime& engine) {
         engine.loads();
         engine.process(Process::render_exited);
         engine.wait(200ms);
         // The reload is lost to a second exit, so a third navigation has to follow; its cancelled
         // completion alone must not add a fourth.
         const auto reload = engine.starts();
         engine.process(Process::render_exited);
         engine.completes(reload, false, operation_canceled);
       },
       std::nullopt, 1, 3},
      {"the error page starts after our reload has started and carries our address",
       [](Runtime& engine) {
         engine.loads();
         engine.process(Process::render_exited);
         engine.wait(200ms);
         const auto reload = engine.starts();
         // It has our address but is not our load. It displaces the reload, so the recovery has to
         // tell the two apart by what follows and navigate a third time.
         const auto error = engine.starts();  // the runtime's, to the address of the page that died
         engine.completes(reload, false, operation_canceled);
         engine.content(error, true);
         engine.completes(error, false, unknown_status);
       },
       std::nullopt, 1, 3},
      {"an error page completes without NavigationStarting",
       [](Runtime& engine) {
         engine.loads();
         engine.process(Process::render_exited);
         engine.error_page(false);
       },
       std::nullopt, 1, 2},
      {"two render exits before the first error page",
       [](Runtime& engine) {
         engine.loads();
         engine.process(Process::render_exited);
         // The second exit comes while the reload for the first is still outstanding, so one
         // reload serves both.
         engine.process(Process::render_exited);
         engine.error_page();
         engine.error_page();
       },
       std::nullopt, 1, 2},
      {"a page whose every message comes before its load completes, and a second completion",
       [](Runtime& engine) {
         const auto id = engine.starts();
         engine.content(id);
         engine.completes(id, true);
         // The load has already ended in success; a further completion with the same id must not
         // undo it.
         engine.completes(id, false, operation_canceled);
       },
       std::nullopt, 1, 1},
      {"a foreign navigation is refused and its completion changes nothing",
       [](Runtime& engine) {
         engine.loads();
         const auto foreign = engine.starts("https://attacker.example/");
         EXPECT_FALSE(engine.last_allowed);
         engine.completes(foreign, false, operation_canceled);
         const auto blank = engine.starts("about:blank");
         EXPECT_FALSE(engine.last_allowed);
         // Content of a refused navigation must not stop the answers to the page that is still in
         // the window.
         engine.content(blank, false, "about:blank");
         EXPECT_TRUE(engine.recovery.answering());
       },
       std::nullopt, 1, 1},
      {"the first load fails once",
       [](Runtime& engine) {
         const auto id = engine.starts();
         engine.completes(id, false, 9);
         engine.wait(1100ms);
       },
       std::nullopt, 1, 2},
      {"the first load stalls once",
       [](Runtime& engine) {
         engine.starts();
         // Just past the time a load may take without any sign of life, so exactly one new try is
         // due.
         engine.wait(31s);
       },
       std::nullopt, 1, 2},
      {"every load fails: three tries, a new web view, a new environment, then the box",
       [](Runtime& engine) {
         // Up to eight rounds of 3.5 s, more than the six navigations expected, so a budget that
         // never ran out would show. Rounds without a pending Navigate only let time pass for the
         // next step.
         for (int load = 0; load < 8 && !engine.ended; ++load) {
           if (engine.navigation_asked) {
             engine.completes(engine.starts(), false, 9);
           }
           engine.wait(1500ms);
           engine.wait(2s);
         }
       },
       "COREWEBVIEW2_WEB_ERROR_STATUS 9", 2, 6},
      {"a renderer busy for fifty seconds of a load: no deadline, one reload",
       [](Runtime& engine) {
         const auto id = engine.starts();
         engine.content(id);
         // 17 reports at 3 s apart span 51 s. Each shows the renderer is busy and not gone, so the
         // load's own time limit must not strike; only the one reload is due.
         for (int report = 0; report < 17; ++report) {
           engine.process(Process::render_unresponsive);
           engine.wait(3s);
         }
       },
       std::nullopt, 1, 2},
      {"a renderer busy for seventy seconds: one reload, then a new web view on the same environment",
       [](Runtime& engine) {
         engine.loads();
         // 24 reports span 72 s, which is past what the reload is given to help. The controller is
         // then replaced while the environment stays: two controllers, one environment.
         for (int report = 0; report < 24; ++report) {
           engine.process(Process::render_unresponsive);
           engine.wait(3s);
         }
         EXPECT_EQ(engine.controllers, 2);
       },
       std::nullopt, 1, 3},
      {"reports with long gaps are no hang",
       [](Runtime& engine) {
         engine.loads();
         for (int report = 0; report < 10; ++report) {
           engine.process(Process::render_unresponsive);
           // Ten reports over 110 s, yet no reload: with 11 s between them they do not join into
           // one hang, unlike those 3 s apart.
           engine.wait(11s);
         }
       },
       std::nullopt, 1, 1},
      {"four render exits within a minute",
       [](Runtime& engine) {
         // The first three exits are each followed by a reload, which with the first load makes
         // four navigations. The fourth exit finds the budget spent and ends in the box.
         for (int exit = 0; exit < 4 && !engine.ended; ++exit) {
           if (engine.navigation_asked) {
             engine.loads();
           }
           engine.process(Process::render_exited);
           engine.wait(500ms);
         }
         engine.wait(2s);
       },
       "останавливается", 1, 4},
      {"the browser process exits: BrowserProcessExited is waited for",
       [](Runtime& engine) {
         engine.loads();
         engine.process(Process::browser_exited);
         engine.wait(1s);
         EXPECT_EQ(engine.environments, 1) << "a new environment before the old engine let go";
         // No time passes between this event and the check after it: the new environment must come
         // from the event itself, not from a timer.
         engine.run(engine.recovery.browser_process_exited(engine.now));
         EXPECT_EQ(engine.environments, 2);
       },
       std::nullopt, 2, 2},
      {"the browser process exits and BrowserProcessExited never comes",
       [](Runtime& engine) {
         engine.loads();
         engine.process(Process::browser_exited);
         // The event is waited for, but not for ever: after 4 s nothing has been made, and by 6 s
         // the recovery has gone ahead without it.
         engine.wait(4s);
         EXPECT_EQ(engine.environments, 1);
         engine.wait(2s);
       },
       std::nullopt, 2, 2},
      {"BrowserProcessExited before ProcessFailed",
       [](Runtime& engine) {
         engine.loads();
         engine.run(engine.recovery.browser_process_exited(engine.now));
         // The old process is already known to be gone, so nothing is left to wait for and the
         // environment is made at once.
         engine.process(Process::browser_exited);
         EXPECT_EQ(engine.environments, 2);
       },
       std::nullopt, 2, 2},
      {"a render exit and a browser exit in one burst",
       [](Runtime& engine) {
         engine.loads();
         engine.process(Process::render_exited);
         // The browser's exit takes the renderer with it. The reload due for the first event must
         // be dropped, or it would show as a third navigation.
         engine.process(Process::browser_exited);
         engine.wait(6s);
       },
       std::nullopt, 2, 2},
      {"a quick restart: the old browser process still holds the profile",
       [](Runtime& engine) {
         engine.profile_busy = true;
         // Three refusals while the profile is held, then success on the fourth environment. The
         // waiting is spread over the 7 s and must not spend the budget for real failures.
         engine.controller_results = {failed(invalid_state), failed(invalid_state), failed(invalid_state)};
         engine.start();
         engine.wait(7s);
         engine.profile_busy = false;
       },
       std::nullopt, 4, 1},
      {"ERROR_INVALID_STATE with no old engine about: the profile is in use with other options",
       [](Runtime& engine) {
         // The same code as in the row before, but `profile_busy` is false: waiting cannot help,
         // so the first failure is told without a second environment.
         engine.controller_results = {failed(invalid_state)};
         engine.start();
         engine.wait(2s);
       },
       "Ошибка 0x8007139F", 1, 0},
      {"E_ABORT while the window is still open is tried again",
       [](Runtime& engine) {
         engine.controller_results = {failed(aborted)};
         engine.start();
         engine.wait(2s);
       },
       std::nullopt, 2, 1},
      {"a controller that keeps failing, on three environments",
       [](Runtime& engine) {
         engine.controller_results = {failed(unspecified), failed(unspecified), failed(unspecified)};
         engine.start();
         engine.wait(5s);
       },
       "Ошибка 0x80004005", 3, 0},
  };
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    Runtime engine;
    order.play(engine);
    // The healthy row has an empty script and would otherwise never be started.
    engine.ensure_started();
    if (order.told) {
      // A failure is held back for a short grace before it is told; this lets the grace run out.
      engine.wait(3s);
      ASSERT_EQ(engine.told.size(), 1u);
      const std::string text = start_failure_text(engine.told.front());
      EXPECT_NE(text.find(*order.told), std::string::npos) << text;
      EXPECT_EQ(engine.ended, 1);
    } else {
      EXPECT_TRUE(engine.settles()) << "the page is not in and answered";
      // The text after << is evaluated only when the check fails, that is when `told` has an
      // entry, so front() is never called on an empty list.
      EXPECT_TRUE(engine.told.empty()) << start_failure_text(engine.told.front());
      EXPECT_FALSE(engine.ended);
    }
    if (order.environments) {
      EXPECT_EQ(engine.environments, *order.environments);
    }
    if (order.navigations) {
      EXPECT_EQ(engine.navigations, *order.navigations);
    }
  }
}

TEST(EngineRecovery, NoFailureIsToldAtTheSessionsEndWhicheverComesFirstAndACancelledEndMendsTheWindow) {
  struct Order {
    const char* name;
    std::function<void(Runtime&)> play;
    bool cancelled;  // the end is cancelled: the window mends; else it closes with 0
  };
  // Stands for Windows asking whether the session may end; the end itself, or its cancelling, is
  // played by the loop below.
  const auto query = [](Runtime& engine) { engine.run(engine.recovery.session_ending(engine.now)); };
  const std::vector<Order> orders = {
      {"the query, then the engine dies",
       [&](Runtime& engine) {
         query(engine);
         engine.process(Process::browser_exited);
         // Set after process(), which starts the runtime if need be, so the failure is left for an
         // environment made after the engine's death.
         engine.environment_results = {failed(shutting_down)};
         engine.wait(6s);
       },
       false},
      {"the engine dies, its new environment fails, then the query comes within the grace",
       [&](Runtime& engine) {
         // The first result is an explicit success for the start; only the replacement environment
         // is to fail.
         engine.environment_results = {Result{}, failed(shutting_down)};
         engine.ensure_started();
         engine.loads();
         engine.process(Process::browser_exited);
         engine.run(engine.recovery.browser_process_exited(engine.now));
         engine.wait(1s);
         EXPECT_TRUE(engine.told.empty()) << "told before the grace was over";
         query(engine);
         engine.wait(5s);
       },
       false},
      {"the renderer dies and the page fails to load while the session ends",
       [&](Runtime& engine) {
         engine.loads();
         query(engine);
         engine.process(Process::render_exited);
         engine.wait(200ms);
         // Whether a reload is still asked for during the session's end is left open; if it is, it
         // fails, and neither course may lead to the box.
         if (engine.navigation_asked) {
           engine.completes(engine.starts(), false, operation_canceled);
         }
         engine.wait(40s);
       },
       false},
      {"the query, the engine dies, the end is cancelled",
       [&](Runtime& engine) {
         engine.loads();
         query(engine);
         engine.process(Process::browser_exited);
         engine.wait(6s);
         // Six seconds would normally be enough for a new environment even without
         // BrowserProcessExited, so the count of one shows that the query holds it back.
         EXPECT_EQ(engine.environments, 1) << "nothing is made while the session ends";
       },
       true},
      {"a failure dropped at the query is mended when the end is cancelled",
       [&](Runtime& engine) {
         engine.controller_results = {failed(invalid_state)};
         engine.start();
         // Within the grace: the failure is already final but not yet told, so the query can still
         // drop it.
         engine.wait(500ms);
         query(engine);
         engine.wait(3s);
       },
       true},
  };
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    Runtime engine;
    order.play(engine);
    EXPECT_TRUE(engine.told.empty()) << start_failure_text(engine.told.front());
    if (order.cancelled) {
      engine.run(engine.recovery.session_end_cancelled(engine.now));
      // After a cancelled end the recovery must take up what it put off, down to a page that is
      // loaded and answered.
      EXPECT_TRUE(engine.settles()) << "the window did not mend";
    } else {
      engine.run(engine.recovery.session_ended(engine.now));
      EXPECT_EQ(engine.ended, 0) << "the window closes as with its close button";
    }
    EXPECT_TRUE(engine.told.empty());
  }
}

TEST(EngineRecovery, EAbortIsFinalOnlyOnceTheWindowIsGone) {
  for (const bool window_gone : {false, true}) {
    SCOPED_TRACE(window_gone ? "the window is gone" : "the window is open");
    Runtime engine;
    engine.parent_alive = !window_gone;
    // One abort only: if the creation is tried again, the second try succeeds.
    engine.controller_results = {failed(aborted)};
    engine.start();
    engine.wait(3s);
    EXPECT_TRUE(engine.told.empty()) << "nobody is told of a window that went";
    EXPECT_EQ(engine.controllers, window_gone ? 1 : 2);
    // With the window open the new page has been asked for but nobody plays its navigation, so the
    // phase stays at loading. Without a window the recovery is on its way out and says nothing.
    EXPECT_EQ(engine.recovery.phase(), window_gone ? EngineRecovery::Phase::ending : EngineRecovery::Phase::loading);
  }
}

}  // namespace
}  // namespace brenvik::host
