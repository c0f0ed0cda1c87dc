#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/outcome.h"

namespace brenvik {

// How much of each output stream is kept. The rest is still read, so the child never
// stalls, but dropped: a child that writes without end costs no more memory than this.
inline constexpr std::size_t kept_output_limit = 4u * 1024 * 1024;

// A child that ended within its time limit. Both texts are lossy UTF-8 with LF line ends,
// untrimmed, each made of at most kept_output_limit bytes of what the child wrote.
struct ProcessResult {
  int exit_status = 0;
  std::string standard_output;
  std::string standard_error;
  // The stream went on past kept_output_limit; its text is only its start.
  bool standard_output_cut = false;
  bool standard_error_cut = false;
};

// How a child is started hidden. On Windows: CREATE_NO_WINDOW, and start-up information
// with STARTF_USESHOWWINDOW and SW_HIDE. Elsewhere: no flags and no start-up information.
struct StartupInformation {
  std::uint32_t flags = 0;
  std::uint16_t show_window = 0;
};
struct HiddenStartup {
  std::uint32_t creation_flags = 0;
  std::optional<StartupInformation> startup;
};
HiddenStartup hidden_startup();

struct ProcessRequest {
  // A full path, or a bare file name: on Windows looked up as find_system_program does,
  // elsewhere in the folders of PATH; never in the current folder.
  std::filesystem::path program;
  std::vector<std::string> arguments;
  // Written whole (UTF-8, LF as CR LF) to a pipe that is then closed. Without it the child
  // reads the null device, never the manager's own input.
  std::optional<std::string> stdin_text;
  std::chrono::milliseconds timeout{std::chrono::seconds(900)};
};

// Runs a child with its console hidden and both outputs captured, and waits for it at
// most `timeout`, counted from the start; an overdue child is terminated together with
// every process it started (its process group on POSIX, its job object on Windows) and
// reaped. A child that ends in time leaves the processes it started alone.
// Fails with the platform's description when the program cannot be started, and with a
// time-out text naming the command line and the limit; never with the standard input.
Outcome<ProcessResult> run_process(const ProcessRequest& request);

// How long the output pipes are still drained after the child has exited. A grandchild
// that inherited them and lives on must not hold the call.
inline constexpr std::chrono::milliseconds output_grace_after_exit{500};

// Finds a bare program name in a PATH-style list of folders; nothing when absent.
std::optional<std::filesystem::path> find_on_path(const std::filesystem::path& name,
                                                  std::string_view path_list, char separator);

// Where Windows keeps its own programs: the system folder (GetSystemDirectoryW) and the
// Windows folder (GetWindowsDirectoryW). An empty one is not searched.
struct SystemFolders {
  std::filesystem::path system;
  std::filesystem::path windows;
};

// Finds a bare program name in Windows' own search order for programs without its two
// places where another account may plant one (the executable's folder and the current
// folder): the system folder, the Windows folder, for powershell.exe Windows PowerShell's
// folder under the system folder, then the folders of `path_list`. `is_file` tells whether
// a candidate is there.
std::optional<std::filesystem::path> find_system_program(
    const std::filesystem::path& name, const SystemFolders& folders, std::string_view path_list, char separator,
    const std::function<bool(const std::filesystem::path&)>& is_file);
// The same, with the candidates looked for in the file system.
std::optional<std::filesystem::path> find_system_program(const std::filesystem::path& name,
                                                         const SystemFolders& folders, std::string_view path_list,
                                                         char separator);

// The text of a time-out failure.
std::string timeout_text(const std::string& command_line, std::chrono::milliseconds limit);

// The command line as the user would read it: each argument quoted by the Windows rules.
std::string display_command_line(const std::filesystem::path& program,
                                 const std::vector<std::string>& arguments);

}  // namespace brenvik
