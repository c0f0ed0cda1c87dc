#include "bridge/connector_api.h"

#include <chrono>
#include <system_error>

#include "app/constants.h"
#include "bridge/log_tail.h"
#include "bridge/task_control.h"
#include "bridge/text.h"

namespace brenvik {

namespace {

constexpr int status_timeout_seconds = 15;

bool file_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

}  // namespace

Json fallback_status() {
  Json status = Json::object();
  status["version"] = APP_VERSION;
  status["paired"] = false;
  status["siteUrl"] = nullptr;
  status["agentId"] = nullptr;
  status["accounts"] = Json::array();
  return status;
}

ConnectorApi::ConnectorApi() : ConnectorApi(APP_DIR()) {}

ConnectorApi::ConnectorApi(const std::filesystem::path& app_directory)
    : _agent_path(app_directory / "brenvik_agent.py"),
      _python_path(app_directory / ".venv" / "Scripts" / "python.exe"),
      _log_path(app_directory / "connector.log") {}

Outcome<ProcessResult> ConnectorApi::_agent_command(const std::vector<std::string>& arguments,
                                                    const std::optional<std::string>& stdin_text,
                                                    int timeout) const {
  if (!file_exists(_python_path) || !file_exists(_agent_path)) {
    return Failure{std::string(components_missing_text)};
  }
  std::vector<std::string> all{path_to_utf8(_agent_path)};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return run_process({_python_path, std::move(all), stdin_text, std::chrono::seconds(timeout)});
}

Outcome<bool> ConnectorApi::_task_state() const { return query_task_state(TASK_NAME); }

Outcome<Done> ConnectorApi::_task_control(bool start) const { return control_task(start, TASK_NAME); }

Json ConnectorApi::_safe_status() const {
  const auto result = _agent_command({"status"}, std::nullopt, status_timeout_seconds);
  if (!result || result->exit_status != 0 || trim(result->standard_output).empty()) {
    return fallback_status();
  }
  Json status = Json::parse(result->standard_output, nullptr, /*allow_exceptions=*/false);
  // Only an object can carry the snapshot's keys; anything else counts as no status.
  if (status.is_discarded() || !status.is_object()) {
    return fallback_status();
  }
  return status;
}

std::vector<std::string> ConnectorApi::_logs() const { return read_log_tail(_log_path, log_tail_lines); }

Outcome<Json> ConnectorApi::get_state() const {
  Json status = _safe_status();
  const Outcome<bool> running = _task_state();
  if (!running) {
    return running.failure();
  }
  status["serviceRunning"] = running.value();
  status["logs"] = _logs();
  status["appVersion"] = APP_VERSION;
  return status;
}

}  // namespace brenvik
