#pragma once

#include <windows.h>

// Every message and timer id the window's thread uses for itself, in one place: the window
// host's posted messages and the web engine's timers.
namespace brenvik::host::ids {

// Posted to the window by the host.
inline constexpr UINT answers_message = WM_APP + 1;
inline constexpr UINT tasks_message = WM_APP + 2;
inline constexpr UINT window_operation_message = WM_APP + 3;
inline constexpr UINT start_failed_message = WM_APP + 4;
inline constexpr UINT toggle_maximize_message = WM_APP + 5;

// The web engine's recovery timers (EngineRecovery::Timer).
inline constexpr UINT_PTR engine_retry_timer = 0xB2E1;
inline constexpr UINT_PTR engine_load_deadline_timer = 0xB2E2;
inline constexpr UINT_PTR engine_browser_exit_timer = 0xB2E3;
inline constexpr UINT_PTR engine_failure_grace_timer = 0xB2E4;

}  // namespace brenvik::host::ids
