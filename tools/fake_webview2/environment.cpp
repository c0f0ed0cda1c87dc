// The loader's two exports and the environment they create.

#include <objbase.h>
#include <shlobj.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/text.h"
#include "tools/fake_webview2/objects.h"

namespace fake_webview2 {

namespace {

// Before an environment exists, calls count as the UI thread's when they come from the
// thread that loaded the fake, which is how hosts use the loader.
std::atomic<DWORD> loading_thread{0};
// How many environments this process has asked for, for results given per attempt.
std::atomic<std::size_t> environments_asked{0};

Json apartment_name() {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  if (FAILED(CoGetApartmentType(&type, &qualifier))) {
    return "none";
  }
  switch (type) {
    case APTTYPE_STA:
    case APTTYPE_MAINSTA:
      return "sta";
    case APTTYPE_MTA:
      return "mta";
    default:
      return "other";
  }
}

void report_problems(const Scenario& scenario) {
  for (const std::string& problem : scenario.problems) {
    write_journal({{"event", "scenarioError"}, {"text", problem}});
  }
}

// The real engine's objects live outside the loader, so a host may unload the loader while
// it still holds them; the fake's live inside, so it stays loaded for good.
void stay_loaded() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&stay_loaded), &module);
}

}  // namespace

HRESULT Environment::QueryInterface(REFIID iid, void** out) {
  const bool supported = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2Environment);
  query("Environment", iid, supported);
  return offer(this, supported, out);
}

HRESULT Environment::CreateCoreWebView2Controller(HWND parent,
                                                  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  wchar_t class_name[256] = L"";
  if (IsWindow(parent)) {
    GetClassNameW(parent, class_name, 256);
  }
  if (const HRESULT refused = enter({{"call", "ICoreWebView2Environment.CreateCoreWebView2Controller"},
                                     {"parentClass", brenvik::narrow(class_name)},
                                     {"parent", reinterpret_cast<std::uintptr_t>(parent)}});
      FAILED(refused)) {
    return refused;
  }
  if (handler == nullptr) {
    return E_POINTER;
  }
  if (!IsWindow(parent)) {
    return E_INVALIDARG;
  }
  context_->queue->post([context = context_, parent, handler = hold(handler)] {
    const HRESULT result = IsWindow(parent) ? context->scenario.controller_result : HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
    context->event({{"event", "controllerCompleted"}, {"result", result}});
    if (FAILED(result)) {
      handler->Invoke(result, nullptr);
      return;
    }
    const ComPtr<Controller> controller = make_object<Controller>(context, parent);
    handler->Invoke(S_OK, controller.Get());
  });
  return S_OK;
}

HRESULT Environment::CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR, ICoreWebView2WebResourceResponse**) {
  return unimplemented("ICoreWebView2Environment.CreateWebResourceResponse");
}

HRESULT Environment::get_BrowserVersionString(LPWSTR* version) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2Environment.get_BrowserVersionString"}}); FAILED(refused)) {
    return refused;
  }
  return copy_out(brenvik::widen(context_->scenario.browser_version.value_or("")), version);
}

HRESULT Environment::add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
                                                    EventRegistrationToken* token) {
  return add_event("ICoreWebView2Environment.add_NewBrowserVersionAvailable", quiet_events_, handler, token);
}

HRESULT Environment::remove_NewBrowserVersionAvailable(EventRegistrationToken token) {
  return remove_event("ICoreWebView2Environment.remove_NewBrowserVersionAvailable", quiet_events_, token);
}

}  // namespace fake_webview2

using namespace fake_webview2;

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    loading_thread = GetCurrentThreadId();
  }
  return TRUE;
}

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR browserExecutableFolder, LPWSTR* versionInfo) {
  const Scenario scenario = load_scenario();
  report_problems(scenario);
  write_journal({{"call", "GetAvailableCoreWebView2BrowserVersionString"},
                 {"browserExecutableFolder", text_or_null(browserExecutableFolder)},
                 {"ui", GetCurrentThreadId() == loading_thread}});
  if (versionInfo == nullptr) {
    return E_POINTER;
  }
  if (!scenario.browser_version) {
    *versionInfo = nullptr;
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  return copy_out(brenvik::widen(*scenario.browser_version), versionInfo);
}

STDAPI CreateCoreWebView2EnvironmentWithOptions(PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
                                                ICoreWebView2EnvironmentOptions* environmentOptions,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
  stay_loaded();
  auto context = std::make_shared<Context>();
  context->scenario = load_scenario();
  report_problems(context->scenario);
  write_journal({{"call", "CreateCoreWebView2EnvironmentWithOptions"},
                 {"browserExecutableFolder", text_or_null(browserExecutableFolder)},
                 {"userDataFolder", text_or_null(userDataFolder)},
                 {"options", environmentOptions != nullptr},
                 {"apartment", apartment_name()},
                 {"ui", GetCurrentThreadId() == loading_thread}});
  if (environmentCreatedHandler == nullptr) {
    return E_POINTER;
  }
  if (FAILED(context->scenario.create_environment_returns)) {
    return context->scenario.create_environment_returns;
  }
  // The engine makes the profile folder; a folder it cannot make fails the creation.
  const std::size_t attempt = environments_asked++;
  const std::vector<HRESULT>& results = context->scenario.environment_results;
  HRESULT result = attempt < results.size() ? results[attempt] : context->scenario.environment_result;
  if (SUCCEEDED(result) && userDataFolder != nullptr) {
    const int made = SHCreateDirectoryExW(nullptr, userDataFolder, nullptr);
    if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS) {
      result = HRESULT_FROM_WIN32(static_cast<DWORD>(made));
    }
  }
  context->queue = std::make_shared<UiQueue>();
  context->queue->post([context, result, handler = hold(environmentCreatedHandler)] {
    context->event({{"event", "environmentCompleted"}, {"result", result}});
    if (FAILED(result)) {
      handler->Invoke(result, nullptr);
      return;
    }
    const ComPtr<Environment> environment = make_object<Environment>(context);
    handler->Invoke(S_OK, environment.Get());
  });
  return S_OK;
}
