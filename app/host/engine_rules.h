#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// What the window does when the web engine fails, as plain rules: which failure the user is
// told about and how, when a failed start is worth another try, how often the engine may be
// rebuilt, which navigation is our own page, how long a busy page is waited for, and which
// context-menu commands a text field keeps.
namespace brenvik::host {

// How starting (or keeping) the web view failed.
struct StartFailure {
  enum class Kind {
    other,                   // the status and the system's text
    runtime_missing,         // no WebView2 Runtime on this machine
    files_incomplete,        // WebView2Loader.dll is not beside the executable
    profile_not_writable,    // the engine may not write its profile folder
    engine_keeps_stopping,   // the engine's processes died again and again
  };
  Kind kind = Kind::other;
  // The status and the system's text, for `other`.
  std::string text;
  // The engine's profile folder, for `profile_not_writable`.
  std::filesystem::path profile_folder;
};

// The failure an engine status stands for; `text` is what the user reads for `other`.
StartFailure engine_failure(std::uint32_t status, std::string text, const std::filesystem::path& profile_folder);

// True for the statuses an engine gives while an old engine process still holds the profile,
// as after a quick restart: worth another try a moment later.
bool is_transient_engine_failure(std::uint32_t status);

// How many times the environment is created in all, and the pause before each new try.
inline constexpr int environment_attempts = 3;
inline constexpr std::chrono::milliseconds environment_retry_pause{1000};

// How many times the controller is created in all, each time on a new environment (a runtime
// update may have removed the version the old one used), and the pause before each new try.
inline constexpr int controller_attempts = 3;
inline constexpr std::chrono::milliseconds controller_retry_pause{1000};

// True for a controller failure worth another try: every one but a profile in use with other
// options (ERROR_INVALID_STATE) and a parent window destroyed meanwhile (E_ABORT).
bool is_retryable_controller_failure(std::uint32_t status);

// Our page not loaded this long after its NavigateToString is a failed start.
inline constexpr std::chrono::seconds page_load_deadline{30};

// A navigation the guard took for the runtime's error page while our own was awaited, and
// that completed before ours started, may have been ours after all (a runtime that shows no
// error page): ours is started again when nothing else has started this long after.
inline constexpr std::chrono::milliseconds error_page_grace{1000};

// The address our NavigateToString document's navigation carries: a data: address or
// about:blank, by runtime.
bool is_own_document_address(std::string_view uri);

// Which navigation is our own page. Armed at each NavigateToString of ours; every other
// navigation is refused (cancelled).
class PageGuard {
 public:
  enum class Start { ours, refused };
  enum class Completion {
    other,     // not ours, or nothing to do
    loaded,    // our page is in
    failed,    // our page did not load: a failed start
    recheck,   // after error_page_grace, start ours again if still awaited()
  };

  // NavigateToString of ours has been called.
  void arm();
  // The main frame's renderer has ended: the runtime navigates to an error page of its own,
  // before or after our next NavigateToString.
  void render_process_exited();
  Start starting(std::uint64_t id, std::string_view uri);
  // ContentLoading of a navigation: true when it is our page's document, from which on its
  // messages are answered.
  bool content_loading(std::uint64_t id);
  Completion completed(std::uint64_t id, bool success);
  bool armed() const { return armed_; }
  // Armed and none of the navigations that started since is ours.
  bool awaited() const { return armed_ && !ours_; }

 private:
  bool is_candidate_without_start(std::uint64_t id) const;

  bool armed_ = false;
  bool error_page_expected_ = false;
  std::optional<std::uint64_t> ours_;
  // Refused navigations not yet completed.
  std::set<std::uint64_t> refused_;
  // The runtime's error page, when it started while ours was awaited.
  std::optional<std::uint64_t> error_page_while_armed_;
};

// A renderer that stops answering is reported again every few seconds until it answers; a
// busy machine is one cause. The page is loaded again only once the reports have kept coming
// for a while with no long gap; they never count as the engine stopping.
class HangWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds reload_after{30};
  static constexpr std::chrono::seconds longest_gap{10};

  // A report at `now`; true when the page is to be loaded again (the watch starts afresh).
  bool unresponsive(Clock::time_point now);
  // The page was loaded again or is gone: the next report starts a new hang.
  void reset() { started_.reset(); }

 private:
  std::optional<Clock::time_point> started_;
  Clock::time_point last_{};
};

// The message box's text for a failure (Russian, for the user).
std::string start_failure_text(const StartFailure& failure);

// The engine may be rebuilt a few times in a while; more than that and the user is told.
class RestartBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int restarts = 3;
  static constexpr std::chrono::seconds window{60};

  // Counts a restart at `now`; false when it would be one too many within the window.
  bool allow(Clock::time_point now);

 private:
  std::deque<Clock::time_point> recent_;
};

// The default context-menu commands that stay on an editable target (by the engine's item
// names); everything else goes.
bool is_edit_command(std::string_view name);

}  // namespace brenvik::host
