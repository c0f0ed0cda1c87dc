#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/outcome.h"
#include "bridge/process_runner.h"

namespace brenvik {

namespace host {
class Window;
}

using Json = nlohmann::ordered_json;

inline constexpr std::size_t log_tail_lines = 120;

inline constexpr std::string_view components_missing_text =
    "Компоненты коннектора не найдены. Переустановите Brenvik Connector.";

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

  host::Window* _window = nullptr;
  bool _maximized = false;
  std::mutex _operation_lock;
  const std::filesystem::path _agent_path;
  const std::filesystem::path _python_path;
  const std::filesystem::path _log_path;
};

}  // namespace brenvik
