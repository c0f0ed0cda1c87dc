// The manager's task-state query against the Task Scheduler of this system (under Wine: Wine's
// own, in a prefix that keeps it), as the manager makes it: on its query's worker thread, with
// the connection kept or made for each look. Prints the median and the worst time of a look
// and of a whole call (the caller's wait included), per way.
// Run with: task_state_benchmark.exe [looks] [task name] [--register]
// --register registers the named task (a do-nothing task, enabled) for the run and deletes it
// afterwards: for a throw-away Wine prefix only, never with the agent's own task name.

#include <windows.h>

#include <oleauto.h>
#include <taskschd.h>
#include <wrl/client.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/text.h"
#include "bridge/constants.h"
#include "bridge/task_control.h"
#include "bridge/task_scheduler.h"
#include "bridge/task_state_query.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double median_ms = 0;
  double worst_ms = 0;
};

Figures figures(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.back()};
}

double since_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Registers (or, given no XML, deletes) the task in the root folder; the status of the call.
HRESULT change_task(const std::wstring& name, const wchar_t* xml) {
  Microsoft::WRL::ComPtr<ITaskService> service;
  HRESULT status = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                    reinterpret_cast<void**>(service.GetAddressOf()));
  VARIANT none;
  VariantInit(&none);
  if (FAILED(status) || FAILED(status = service->Connect(none, none, none, none))) {
    return status;
  }
  Microsoft::WRL::ComPtr<ITaskFolder> root;
  BSTR root_path = SysAllocString(L"\\");
  status = service->GetFolder(root_path, root.GetAddressOf());
  SysFreeString(root_path);
  if (FAILED(status)) {
    return status;
  }
  BSTR path = SysAllocString(name.c_str());
  if (xml == nullptr) {
    status = root->DeleteTask(path, 0);
  } else {
    BSTR text = SysAllocString(xml);
    Microsoft::WRL::ComPtr<IRegisteredTask> task;
    status = root->RegisterTask(path, text, TASK_CREATE_OR_UPDATE, none, none, TASK_LOGON_INTERACTIVE_TOKEN, none,
                                task.GetAddressOf());
    SysFreeString(text);
  }
  SysFreeString(path);
  return status;
}

constexpr const wchar_t* do_nothing_task = LR"(<?xml version="1.0" encoding="UTF-16"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <Settings><Enabled>true</Enabled></Settings>
  <Actions><Exec><Command>C:\windows\system32\cmd.exe</Command><Arguments>/c exit 0</Arguments></Exec></Actions>
</Task>)";

}  // namespace

int main(int argc, char** argv) {
  const int looks = argc > 1 ? std::max(3, std::atoi(argv[1])) : 200;
  const std::string task = argc > 2 ? argv[2] : std::string(brenvik::TASK_NAME);
  const bool registered = argc > 3 && std::string(argv[3]) == "--register" && task != brenvik::TASK_NAME;
  if (registered) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const HRESULT status = change_task(brenvik::widen(task), do_nothing_task);
    std::printf("registering \"%s\": 0x%08lX\n", task.c_str(), static_cast<unsigned long>(status));
  }
  std::printf("%d looks at \"%s\" each way\n", looks, task.c_str());
  for (const bool kept : {true, false}) {
    std::vector<double> look_times;
    // The look alone, timed on the worker thread where it runs.
    brenvik::TaskStateQuery query(task, brenvik::task_state_timeout, [&look_times, task, kept]() -> brenvik::TaskStateQuery::Look {
      auto apartment = std::make_shared<brenvik::ThreadApartment>();
      auto connection = std::make_shared<brenvik::TaskSchedulerConnection>(kept);
      return [apartment, connection, task, &look_times] {
        const auto start = Clock::now();
        const auto answer = brenvik::task_runs(connection->read(task));
        look_times.push_back(since_ms(start));
        return answer;
      };
    });
    std::vector<double> call_times;
    int failures = 0;
    std::string failure;
    for (int i = 0; i < looks; ++i) {
      const auto start = Clock::now();
      const auto answer = query.ask();
      call_times.push_back(since_ms(start));
      if (!answer) {
        ++failures;
        failure = answer.error();
      }
    }
    // The first look makes the connection either way; the rest show what a poll costs.
    const double first = look_times.front();
    look_times.erase(look_times.begin());
    call_times.erase(call_times.begin());
    const Figures look = figures(look_times);
    const Figures call = figures(call_times);
    std::printf("%-22s first look %8.3f ms | look median %8.3f ms, worst %8.3f ms | call median %8.3f ms, worst %8.3f ms | failures %d %s\n",
                kept ? "connection kept:" : "connection per look:", first, look.median_ms, look.worst_ms,
                call.median_ms, call.worst_ms, failures, failure.c_str());
  }
  if (registered) {
    (void)change_task(brenvik::widen(task), nullptr);
  }
  return 0;
}
