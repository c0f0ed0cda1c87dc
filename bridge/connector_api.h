#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "base/process_runner.h"
#include "bridge/json_text.h"
#include "bridge/task_state_query.h"

namespace brenvik {

namespace host {
class Window;
}

inline constexpr std::size_t log_tail_lines = 120;

inline constexpr std::string_view components_missing_text =
    "Компоненты коннектора не найдены. Переустановите Brenvik Connector.";

// How an account is connected: the agent's arguments, what goes to its standard input,
// and how long it may take.
struct CredentialCommand {
  std::vector<std::string> arguments;
  std::optional<std::string> stdin_text;
  int timeout = 0;
};
CredentialCommand credential_command(const std::string& marketplace, const std::optional<std::string>& secret);

// A new fallback status: version, paired, siteUrl, agentId, accounts, in this order.
Json fallback_status();

// The object whose methods the page calls. Members with a leading underscore are the
// bridge's own and are never exposed to the page.
class ConnectorApi {
 public:
  ConnectorApi();
  // The same bridge on another folder than APP_DIR, for tests and tools.
  explicit ConnectorApi(const std::filesystem::path& app_directory);

  ConnectorApi(const ConnectorApi&) = delete;
  ConnectorApi& operator=(const ConnectorApi&) = delete;

  Outcome<ProcessResult> _agent_command(const std::vector<std::string>& arguments,
                                        const std::optional<std::string>& stdin_text = std::nullopt,
                                        int timeout = 900) const;
  Outcome<bool> _task_state() const;
  Outcome<Done> _task_control(bool start) const;
  Json _safe_status() const;
  std::vector<std::string> _logs() const;

  // The agent's status (or the fallback) with serviceRunning, logs and appVersion set.
  // Fails only when the task query fails.
  Outcome<Json> get_state() const;

  // The operations answer with an OperationResult: {"ok": true, "message"},
  // {"ok": false, "error"} or, for pairing only, {"ok": false, "cancelled": true}.
  Json connect_market(const std::string& marketplace, const std::optional<std::string>& secret = std::nullopt);
  Json disconnect_market(const std::string& marketplace);
  Json choose_pairing();
  Json toggle_service(bool should_run);
  bool open_site() const;

  bool minimize_window();
  bool toggle_maximize();
  bool close_window();

  // Ends the task, runs one agent command and starts the task again whatever the agent
  // did, one change at a time.
  Json _credential_change(const std::string& marketplace, std::vector<std::string> arguments,
                          const std::optional<std::string>& stdin_text, int timeout, const std::string& fallback,
                          const std::string& success);

  host::Window* _window = nullptr;
  // Whether the last toggle maximized the window (false before the first).
  bool _maximized = false;
  // Toggles come from several worker threads; each records its own outcome whole.
  std::mutex _maximize_lock;
  std::mutex _operation_lock;
  const std::filesystem::path _agent_path;
  const std::filesystem::path _python_path;
  const std::filesystem::path _log_path;
  // Where open_site sends the address: the default browser, or a host's stand-in.
  std::function<void(const std::string&)> _open_url;
  std::filesystem::path _downloads_folder;
  // The Task Scheduler's answers, from a worker thread of their own (_task_state).
  const std::unique_ptr<TaskStateQuery> _task_query;
};

Json operation_success(const std::string& message);
Json operation_failure(const std::string& error);
Json operation_cancelled();

// The text of a failed agent command: its standard error, else its standard output, else
// the fallback, chosen untrimmed and then trimmed, with the secret the command carried
// masked (mask_secret); a stream cut at the kept limit ends in "…".
std::string agent_failure_text(const ProcessResult& result, const std::string& fallback,
                               std::string_view secret = {});

}  // namespace brenvik
