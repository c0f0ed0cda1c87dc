// Wine's own Task Scheduler, no fake: a task registered from XML, enabled and disabled, and no
// task at all. Run in a Wine prefix of its own that keeps Wine's scheduler (tests/CMakeLists.txt).

#include <windows.h>

#include <oleauto.h>
#include <taskschd.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/text.h"
#include "bridge/connector_api.h"
#include "bridge/constants.h"
#include "bridge/task_scheduler.h"
#include "tests/support/test_limits.h"

namespace brenvik {
namespace {

using Microsoft::WRL::ComPtr;
using namespace std::chrono_literals;

// Only the enabled flag varies. The XML has no trigger, so registering does not start the task and
// an enabled one stays ready.
std::wstring task_xml(bool enabled) {
  return LR"(<?xml version="1.0" encoding="UTF-16"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <RegistrationInfo><Description>Brenvik local agent</Description></RegistrationInfo>
  <Settings><Enabled>)" + std::wstring(enabled ? L"true" : L"false") + LR"(</Enabled></Settings>
  <Actions><Exec><Command>C:\windows\system32\cmd.exe</Command><Arguments>/c exit 0</Arguments></Exec></Actions>
</Task>)";
}

class WineScheduler : public testing::Test {
 protected:
  // COM has to be up on this thread before SetUp creates the service; gtest calls this once, ahead
  // of the suite's first test.
  static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }

  void SetUp() override {
    // Wine's scheduler service may not answer the first Connect after the prefix was made.
    const auto until = std::chrono::steady_clock::now() + test_limits::generous_timeout;
    // Starts as a failure, so the check after the loop passes only if an attempt succeeded.
    HRESULT status = E_FAIL;
    while (std::chrono::steady_clock::now() < until) {
      // GetAddressOf does not release what the pointer holds, so without this the service of a
      // failed attempt would leak.
      service_.Reset();
      status = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                reinterpret_cast<void**>(service_.GetAddressOf()));
      VARIANT none;
      VariantInit(&none);
      // The assignment inside the condition keeps Connect's own code: when creation succeeds but
      // Connect fails, the loop tries again and the assertion reports that last failure.
      if (SUCCEEDED(status) && SUCCEEDED(status = service_->Connect(none, none, none, none))) {
        break;
      }
      std::this_thread::sleep_for(500ms);
    }
    ASSERT_HRESULT_SUCCEEDED(status) << "Wine's Task Scheduler never answered";
    BSTR root = SysAllocString(L"\\");
    ASSERT_HRESULT_SUCCEEDED(service_->GetFolder(root, root_.GetAddressOf()));
    SysFreeString(root);
    // Clears a task left by an earlier run that ended before its TearDown.
    remove_task();
  }

  // gtest calls this even after a failed SetUp, so remove_task has to cope with a null root
  // folder.
  void TearDown() override { remove_task(); }

  void register_task(bool enabled) {
    const std::wstring name = widen(TASK_NAME);
    BSTR path = SysAllocString(name.c_str());
    BSTR xml = SysAllocString(task_xml(enabled).c_str());
    VARIANT none;
    VariantInit(&none);
    ComPtr<IRegisteredTask> task;
    const HRESULT status = root_->RegisterTask(path, xml, TASK_CREATE_OR_UPDATE, none, none,
                                               TASK_LOGON_INTERACTIVE_TOKEN, none, task.GetAddressOf());
    SysFreeString(xml);
    SysFreeString(path);
    // Checked after both strings are freed, because a failing assertion returns from the function
    // at once.
    ASSERT_HRESULT_SUCCEEDED(status);
  }

  // The result of DeleteTask is dropped, since having no task to delete is normal here.
  void remove_task() {
    if (!root_) {
      return;
    }
    const std::wstring name = widen(TASK_NAME);
    BSTR path = SysAllocString(name.c_str());
    (void)root_->DeleteTask(path, 0);
    SysFreeString(path);
  }

  ComPtr<ITaskService> service_;
  ComPtr<ITaskFolder> root_;
  const std::filesystem::path app_dir_ = std::filesystem::temp_directory_path() / "brenvik-wine-scheduler";
};

TEST_F(WineScheduler, AnswersReadyDisabledAndNoTaskAndTheManagerReadsEachAsNotRunning) {
  const struct {
    const char* name;
    int registered;  // -1: no task, 0: disabled, 1: enabled
    int state;
    std::int32_t task_status;
  } cases[] = {
      {"enabled", 1, static_cast<int>(TaskStateValue::ready), scheduler_code::ok},
      {"disabled", 0, static_cast<int>(TaskStateValue::disabled), scheduler_code::ok},
      {"no task", -1, 0, scheduler_code::file_not_found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The "no task" case depends on this: the disabled task of the case before it would still be
    // registered.
    remove_task();
    if (c.registered >= 0) {
      register_task(c.registered == 1);
    }
    for (const bool kept : {true, false}) {
      SCOPED_TRACE(kept ? "kept connection" : "connection per look");
      TaskSchedulerConnection connection(kept);
      const TaskReading first = connection.read(TASK_NAME);
      // A second look through the same object shows that the first left it usable, in both
      // connection modes.
      const TaskReading again = connection.read(TASK_NAME);
      for (const TaskReading& reading : {first, again}) {
        // Connecting must succeed in every case; a missing task shows in task_status, and its
        // state fields are not checked.
        EXPECT_EQ(reading.connect_status, scheduler_code::ok);
        EXPECT_EQ(reading.task_status, c.task_status);
        if (c.registered >= 0) {
          EXPECT_EQ(reading.state_status, scheduler_code::ok);
          EXPECT_EQ(reading.state, c.state);
        }
      }
    }
    // The manager's own road: its worker thread, its apartment, its rule.
    const ConnectorApi api(app_dir_);
    // A missing task must come back as the value false, not as an error, just as a ready or
    // disabled one does.
    const Outcome<bool> running = api._task_state();
    ASSERT_TRUE(running) << running.error();
    EXPECT_FALSE(running.value());
  }
}

}  // namespace
}  // namespace brenvik
