// Systems without a Task Scheduler answer from a stand-in that the tests, the headless host
// and the preview control, beside the fake schtasks.exe that keeps the task's memory:
//   FOLDER/fake_state.json      {"taskExists": bool, "running": bool}, true and true when absent
//   FOLDER/task_scheduler.json  optional, each key overriding what the memory gives:
//     "connect", "task", "state_status", "last_result_status": status codes (a number or
//     "0x..." text) of making and connecting the service, of GetTask, get_State and
//     get_LastTaskResult; "state": the TASK_STATE number; "last_result": a number;
//     "hang_ms": how long the look takes.
// FOLDER is BRENVIK_FAKE_APP_DIR, else APP_DIR. The same files drive the fake scheduler of
// the Windows tests (tools/fake_taskschd/).
#include "bridge/task_scheduler.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/environment.h"
#include "bridge/constants.h"

namespace brenvik {

namespace {

using Json = nlohmann::json;

Json read_json(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return Json::object();
  }
  Json value = Json::parse(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), nullptr, false);
  return value.is_object() ? value : Json::object();
}

std::int32_t code_of(const Json& value, std::int32_t fallback) {
  if (value.is_number_integer()) {
    return static_cast<std::int32_t>(value.get<std::int64_t>());
  }
  if (value.is_string()) {
    return static_cast<std::int32_t>(std::stoul(value.get<std::string>(), nullptr, 0));
  }
  return fallback;
}

}  // namespace

std::string scheduler_status_text(std::int32_t status) {
  const char* name = "Ошибка Планировщика заданий";
  switch (status) {
    case scheduler_code::service_not_running:
      name = "Служба Планировщика заданий не запущена";
      break;
    case scheduler_code::access_denied:
      name = "Отказано в доступе";
      break;
    case scheduler_code::not_implemented:
      name = "Не реализовано";
      break;
    default:
      break;
  }
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
  return std::string(name) + " (" + code + ")";
}

ThreadApartment::ThreadApartment() = default;
ThreadApartment::~ThreadApartment() = default;

struct TaskSchedulerConnection::Native {};

TaskSchedulerConnection::TaskSchedulerConnection(bool kept) : kept_(kept) {}
TaskSchedulerConnection::~TaskSchedulerConnection() = default;

TaskReading TaskSchedulerConnection::read(std::string_view) {
  const std::filesystem::path folder = environment_path("BRENVIK_FAKE_APP_DIR").value_or(APP_DIR());
  const Json memory = read_json(folder / "fake_state.json");
  const Json scenario = read_json(folder / "task_scheduler.json");
  std::this_thread::sleep_for(std::chrono::milliseconds(scenario.value("hang_ms", 0)));

  const bool running = memory.value("running", true);
  TaskReading reading;
  reading.connect_status = code_of(scenario.value("connect", Json()), scheduler_code::ok);
  reading.task_status = code_of(scenario.value("task", Json()),
                                memory.value("taskExists", true) ? scheduler_code::ok : scheduler_code::file_not_found);
  reading.state_status = code_of(scenario.value("state_status", Json()), scheduler_code::ok);
  reading.state = scenario.value("state", static_cast<int>(running ? TaskStateValue::running : TaskStateValue::ready));
  reading.last_result_status = code_of(scenario.value("last_result_status", Json()), scheduler_code::ok);
  // Not running: SCHED_S_TASK_HAS_NOT_RUN (0x41303), what a task reports before its first run.
  reading.last_result = code_of(scenario.value("last_result", Json()), running ? scheduler_code::task_running : 0x41303);
  return reading;
}

}  // namespace brenvik
