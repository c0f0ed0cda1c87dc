#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>

// Plain rules of the web engine's window: which failure the user is told about and how, how
// often something may be mended in a while, and which context-menu commands a text field keeps.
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

// Statuses the recovery tells apart.
namespace engine_status {
inline constexpr std::uint32_t invalid_state = 0x8007139F;  // HRESULT_FROM_WIN32(ERROR_INVALID_STATE)
inline constexpr std::uint32_t busy = 0x800700AA;           // HRESULT_FROM_WIN32(ERROR_BUSY)
inline constexpr std::uint32_t aborted = 0x80004004;        // E_ABORT
}  // namespace engine_status

// True for the statuses an engine gives while an old engine process still holds the profile,
// as after a quick restart: worth another try a moment later.
bool is_transient_engine_failure(std::uint32_t status);

// The message box's text for a failure (Russian, for the user).
std::string start_failure_text(const StartFailure& failure);

// The engine may be rebuilt a few times in a while; more than that and the user is told.
class RestartBudget {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RestartBudget(int restarts = 3, std::chrono::seconds window = std::chrono::seconds(60))
      : restarts_(restarts), window_(window) {}

  // Counts a restart at `now`; false when it would be one too many within the window.
  bool allow(Clock::time_point now);

 private:
  int restarts_;
  std::chrono::seconds window_;
  std::deque<Clock::time_point> recent_;
};

// The default context-menu commands that stay on an editable target (by the engine's item
// names); everything else goes.
bool is_edit_command(std::string_view name);

}  // namespace brenvik::host
