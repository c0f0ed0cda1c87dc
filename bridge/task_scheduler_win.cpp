/*
 * Reads a task's state from the Task Scheduler over COM. A read connects if no service is held,
 * opens the root folder, gets the task and asks for its state and last result, noting each step's
 * status in the TaskReading that task_runs judges. Service and folder stay in native_ between
 * reads when the connection is kept. The calling thread must have entered a COM apartment first,
 * which is what ThreadApartment does.
 */
#include "bridge/task_scheduler.h"

#include <windows.h>

#include <oleauto.h>
#include <taskschd.h>
#include <wrl/client.h>

#include <cstdio>

#include "base/system_error.h"
#include "base/text.h"

namespace brenvik {

using Microsoft::WRL::ComPtr;

namespace {

// Owns one BSTR; a copy would free the same string twice.
class Bstr {
 public:
  explicit Bstr(const std::wstring& text) : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~Bstr() { SysFreeString(value_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return value_; }

 private:
  BSTR value_;
};

// A broken connection (the service restarted, its RPC end went away) is worth one new one;
// an answer about the task itself is not.
bool worth_reconnecting(HRESULT status) {
  return status != scheduler_code::file_not_found && status != scheduler_code::access_denied;
}

}  // namespace

std::string scheduler_status_text(std::int32_t status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
  return system_error_text(static_cast<unsigned long>(static_cast<std::uint32_t>(status))) + " (" + code + ")";
}

ThreadApartment::ThreadApartment() {
  // A worker thread pumps no messages, so it joins the multithreaded apartment; the Task
  // Scheduler's class lives in both kinds.
  const HRESULT status = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // S_FALSE, COM already initialised on this thread, is a success too and needs its own
  // CoUninitialize; a refusal such as RPC_E_CHANGED_MODE must not get one.
  entered_ = SUCCEEDED(status);
}

ThreadApartment::~ThreadApartment() {
  if (entered_) {
    CoUninitialize();
  }
}

struct TaskSchedulerConnection::Native {
  ComPtr<ITaskService> service;
  ComPtr<ITaskFolder> root;

  HRESULT connect() {
    ComPtr<ITaskService> fresh;
    HRESULT status = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                      reinterpret_cast<void**>(fresh.GetAddressOf()));
    if (FAILED(status)) {
      return status;
    }
    // Four empty variants mean the local computer and the current user.
    VARIANT none;
    VariantInit(&none);
    status = fresh->Connect(none, none, none, none);
    if (FAILED(status)) {
      return status;
    }
    // Set only after Connect succeeded, so a service that is not null has been connected.
    service = fresh;
    return S_OK;
  }

  HRESULT open_root() {
    const Bstr path(L"\\");
    return service->GetFolder(path.get(), root.ReleaseAndGetAddressOf());
  }

  void drop() {
    root.Reset();
    service.Reset();
  }
};

TaskSchedulerConnection::TaskSchedulerConnection(bool kept) : kept_(kept), native_(std::make_unique<Native>()) {}

TaskSchedulerConnection::~TaskSchedulerConnection() = default;

TaskReading TaskSchedulerConnection::read(std::string_view task_name) {
  TaskReading reading;
  const Bstr name(widen(task_name));
  ComPtr<IRegisteredTask> task;
  // Taken before the loop, because connect() fills service: only a connection left from an earlier
  // read can have gone stale, so a failure on a new one is final.
  const bool had_connection = native_->service != nullptr;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!native_->service) {
      reading.connect_status = native_->connect();
      if (FAILED(reading.connect_status)) {
        native_->drop();
        return reading;
      }
    }
    HRESULT status = native_->root ? S_OK : native_->open_root();
    if (SUCCEEDED(status)) {
      status = native_->root->GetTask(name.get(), task.ReleaseAndGetAddressOf());
    }
    reading.task_status = status;
    if (SUCCEEDED(status) || !worth_reconnecting(status) || !had_connection || attempt > 0) {
      break;
    }
    native_->drop();
  }
  if (SUCCEEDED(reading.task_status)) {
    TASK_STATE state = TASK_STATE_UNKNOWN;
    reading.state_status = task->get_State(&state);
    reading.state = static_cast<int>(state);
    LONG last_result = 0;
    reading.last_result_status = task->get_LastTaskResult(&last_result);
    reading.last_result = static_cast<std::int32_t>(last_result);
  }
  // A missing or unreadable task keeps the connection, as the scheduler did answer; a failed last
  // result does not drop it either.
  if (!kept_ || (FAILED(reading.task_status) && worth_reconnecting(reading.task_status)) ||
      FAILED(reading.state_status)) {
    native_->drop();
  }
  return reading;
}

}  // namespace brenvik
