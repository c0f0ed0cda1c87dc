/*
 * Lets the page drive a local Python agent, the scheduled task behind the background service and
 * the host window. Agent calls pass through _agent_command, whose result becomes either a status
 * object or an ok/error answer for the page. Credential changes share one path that stops the
 * task, runs the agent and starts the task again under _operation_lock. _window is null at first,
 * and the calls that need it check for that.
 */
#include "bridge/connector_api.h"

#include <chrono>
#include <system_error>

#include "bridge/constants.h"
#include "base/environment.h"
#include "bridge/host_window.h"
#include "base/browser.h"
#include "bridge/log_tail.h"
#include "bridge/secret_mask.h"
#include "bridge/task_control.h"
#include "base/text.h"

namespace brenvik {

namespace {

constexpr int status_timeout_seconds = 15;

// The error_code overload reports a failed lookup as false instead of throwing, so an unreadable
// path counts as a missing component.
bool file_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

}  // namespace

Json fallback_status() {
  Json status = Json::object();
  status["version"] = APP_VERSION;
  status["paired"] = false;
  // A null address fails the is_string test in open_site, which then opens the default site.
  status["siteUrl"] = nullptr;
  status["agentId"] = nullptr;
  status["accounts"] = Json::array();
  return status;
}

ConnectorApi::ConnectorApi() : ConnectorApi(APP_DIR()) {}

// The paths are only composed here. Whether the agent and interpreter exist is checked on each
// run, so files that appear later are found without a new object.
ConnectorApi::ConnectorApi(const std::filesystem::path& app_directory)
    : _agent_path(app_directory / "brenvik_agent.py"),
      _python_path(app_directory / ".venv" / "Scripts" / "python.exe"),
      _log_path(app_directory / "connector.log"),
      _open_url(open_in_default_browser),
      _downloads_folder(home_folder() / "Downloads"),
      _task_query(std::make_unique<TaskStateQuery>(std::string(TASK_NAME), task_state_timeout)) {}

// A Failure means there is no process result to look at. An agent that ran and exited with an
// error still comes back as a result, so callers test both the outcome and exit_status.
Outcome<ProcessResult> ConnectorApi::_agent_command(const std::vector<std::string>& arguments,
                                                    const std::optional<std::string>& stdin_text,
                                                    int timeout) const {
  if (!file_exists(_python_path) || !file_exists(_agent_path)) {
    return Failure{std::string(components_missing_text)};
  }
  // The interpreter takes the script as its first argument and hands it the rest: {"status"} runs
  // python.exe with brenvik_agent.py and then status.
  std::vector<std::string> all{path_to_utf8(_agent_path)};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return run_process({_python_path, std::move(all), stdin_text, std::chrono::seconds(timeout)});
}

Outcome<bool> ConnectorApi::_task_state() const { return _task_query->ask(); }

Outcome<Done> ConnectorApi::_task_control(bool start) const { return control_task(start, TASK_NAME); }

// Every way the agent can fail ends in the same fallback, so callers get an object they can index
// but cannot tell a broken agent from an unpaired one.
Json ConnectorApi::_safe_status() const {
  const auto result = _agent_command({"status"}, std::nullopt, status_timeout_seconds);
  // A status cut at the kept limit is not the agent's whole text, so it is no status.
  if (!result || result->exit_status != 0 || result->standard_output_cut || trim(result->standard_output).empty()) {
    return fallback_status();
  }
  Outcome<Json> status = parse_json_text(result->standard_output);
  // Only an object can carry the snapshot's keys; anything else counts as no status.
  if (!status || !status->is_object()) {
    return fallback_status();
  }
  return std::move(status).value();
}

std::vector<std::string> ConnectorApi::_logs() const { return read_log_tail(_log_path, log_tail_lines); }

Outcome<Json> ConnectorApi::get_state() const {
  Json status = _safe_status();
  const Outcome<bool> running = _task_state();
  if (!running) {
    return running.failure();
  }
  // Assigning by key replaces a value the agent sent under the same name, so these three are the
  // bridge's own. Keys the agent did not send go after its own.
  status["serviceRunning"] = running.value();
  status["logs"] = _logs();
  status["appVersion"] = APP_VERSION;
  return status;
}

Json operation_success(const std::string& message) {
  Json result = Json::object();
  result["ok"] = true;
  result["message"] = message;
  return result;
}

Json operation_failure(const std::string& error) {
  Json result = Json::object();
  result["ok"] = false;
  result["error"] = error;
  return result;
}

Json operation_cancelled() {
  Json result = Json::object();
  result["ok"] = false;
  result["cancelled"] = true;
  return result;
}

std::string agent_failure_text(const ProcessResult& result, const std::string& fallback, std::string_view secret) {
  if (!result.standard_error.empty()) {
    // Masking comes before the "…" because mask_secret looks at the very end of a cut text for the
    // beginning of a secret. With the secret "abcdefgh", a cut text ending in "token abc" has its
    // "abc" hidden; an ellipsis added first would keep that tail from being recognised.
    return mask_secret(trim(result.standard_error), secret, result.standard_error_cut) +
           (result.standard_error_cut ? "…" : "");
  }
  if (!result.standard_output.empty()) {
    return mask_secret(trim(result.standard_output), secret, result.standard_output_cut) +
           (result.standard_output_cut ? "…" : "");
  }
  return mask_secret(trim(fallback), secret, false);
}

Json ConnectorApi::_credential_change(const std::string& marketplace, std::vector<std::string> arguments,
                                      const std::optional<std::string>& stdin_text, int timeout,
                                      const std::string& fallback, const std::string& success) {
  // Refused before the lock and the task are touched, so an unknown name does not interrupt the
  // service.
  if (!is_market(marketplace)) {
    return operation_failure("Неизвестная площадка.");
  }
  // A second change is turned away at once instead of waiting behind an agent run that may take
  // minutes. The lock is held until return, so it covers the restart too.
  const std::unique_lock lock(_operation_lock, std::try_to_lock);
  if (!lock.owns_lock()) {
    return operation_failure("Другая операция уже выполняется.");
  }
  // An agent that echoes its input, in a traceback for instance, must not put the secret on
  // the screen: no failure text of this operation carries it.
  const std::string_view secret = stdin_text ? std::string_view(*stdin_text) : std::string_view();
  // If the task cannot be stopped, the agent is not run and this call changes no credentials.
  if (const auto ended = _task_control(false); !ended) {
    return operation_failure(mask_secret(ended.error(), secret, false));
  }
  // An agent failure is kept here instead of returned, so that control goes on to the restart.
  std::optional<std::string> failure;
  if (const auto run = _agent_command(arguments, stdin_text, timeout); !run) {
    failure = mask_secret(run.error(), secret, false);
  } else if (run->exit_status != 0) {
    failure = agent_failure_text(*run, fallback, secret);
  }
  // The service must not stay stopped, whatever the agent did.
  if (const auto started = _task_control(true); !started) {
    // A failed restart replaces the agent's own error: if the agent exits with 1 and the start
    // fails too, the page sees only the start error.
    failure = mask_secret(started.error(), secret, false);
  }
  return failure ? operation_failure(*failure) : operation_success(success);
}

CredentialCommand credential_command(const std::string& marketplace, const std::optional<std::string>& secret) {
  if (marketplace == "G2G") {
    // The agent signs the user in through a browser profile of its own; no secret travels.
    return {{"credentials", "--marketplace", marketplace}, std::nullopt, 1000};
  }
  // The secret goes through standard input because command lines can be read by other processes. A
  // missing secret becomes an empty input, not an absent one, and " abc " is sent as "abc".
  return {{"credentials", "--marketplace", marketplace, "--stdin"}, std::string(trim(secret.value_or(""))), 120};
}

Json ConnectorApi::connect_market(const std::string& marketplace, const std::optional<std::string>& secret) {
  CredentialCommand command = credential_command(marketplace, secret);
  // The command must outlive this call, since _credential_change keeps a view into its stdin_text
  // for masking.
  return _credential_change(marketplace, std::move(command.arguments), command.stdin_text, command.timeout,
                            marketplace + " не подключён.", marketplace + " подключён. Фоновая синхронизация запущена.");
}

Json ConnectorApi::disconnect_market(const std::string& marketplace) {
  return _credential_change(marketplace, {"remove", "--marketplace", marketplace}, std::nullopt, 45,
                            marketplace + " не отключён.", marketplace + " отключён от локального коннектора.");
}

Json ConnectorApi::choose_pairing() {
  if (_window == nullptr) {
    return operation_failure("Окно приложения ещё не готово.");
  }
  const auto choice = _window->open_file_dialog(
      {_downloads_folder, {"Brenvik pairing (*.json)", "JSON files (*.json)"}, false});
  if (!choice) {
    return operation_failure(choice.error());
  }
  // The path stays empty for a closed dialog, an empty list or an empty string, and all three
  // count as cancelled. A list is accepted although one file was asked for; its first entry is
  // used.
  std::string path;
  if (const auto* one = std::get_if<std::string>(&choice.value())) {
    path = *one;
  } else if (const auto* list = std::get_if<std::vector<std::string>>(&choice.value()); list && !list->empty()) {
    path = list->front();
  }
  if (path.empty()) {
    return operation_cancelled();
  }
  const auto run = _agent_command({"pair", "--pairing", path}, std::nullopt, 60);
  if (!run) {
    return operation_failure(run.error());
  }
  if (run->exit_status != 0) {
    return operation_failure(agent_failure_text(*run, "Сопряжение не выполнено."));
  }
  // The task is started only after the agent has paired. An error from here on therefore concerns
  // the service, and the pairing itself is already done.
  if (const auto started = _task_control(true); !started) {
    return operation_failure(started.error());
  }
  return operation_success("Компьютер безопасно сопряжён с Brenvik.");
}

Json ConnectorApi::toggle_service(bool should_run) {
  if (const auto done = _task_control(should_run); !done) {
    return operation_failure(done.error());
  }
  return operation_success(should_run ? "Фоновая служба запущена." : "Фоновая служба остановлена.");
}

bool ConnectorApi::open_site() const {
  // The agent is asked afresh on every call, so the page may wait up to status_timeout_seconds
  // before the site opens.
  const Json status = _safe_status();
  std::string address(DEFAULT_SITE);
  // Only a web address goes to the shell: anything else could name a program or a file.
  if (const auto site = status.find("siteUrl");
      site != status.end() && site->is_string() && is_safe_web_address(site->get<std::string>())) {
    address = site->get<std::string>();
  }
  _open_url(address);
  return true;
}

bool ConnectorApi::minimize_window() {
  if (_window != nullptr) {
    _window->minimize();
  }
  return true;
}

bool ConnectorApi::toggle_maximize() {
  if (_window == nullptr) {
    return true;
  }
  // The window decides, so a window the system maximized is restored by the next press;
  // _maximized records what that press did.
  const std::lock_guard lock(_maximize_lock);
  // The lock spans both the toggle and the store. If one thread maximized and another then
  // restored, storing the results in the opposite order would leave true for a restored window.
  _maximized = _window->toggle_maximize();
  return true;
}

bool ConnectorApi::close_window() {
  if (_window != nullptr) {
    _window->destroy();
  }
  return true;
}

}  // namespace brenvik
