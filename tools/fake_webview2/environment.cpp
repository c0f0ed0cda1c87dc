// The loader's two exports and the environment they create.

#include <objbase.h>
#include <shlobj.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/text.h"
#include "tools/fake_webview2/objects.h"
#include "tools/fake_webview2/web_resource.h"

namespace fake_webview2 {

namespace {

// Before an environment exists, calls count as the UI thread's when they come from the
// thread that loaded the fake, which is how hosts use the loader.
std::atomic<DWORD> loading_thread{0};
// How many environments and controllers this process has asked for, for results given per
// attempt.
std::atomic<std::size_t> environments_asked{0};
std::atomic<std::size_t> controllers_asked{0};

// What the loader reads of the host's options object, as the journal shows it.
Json read_options(ICoreWebView2EnvironmentOptions* options) {
  if (options == nullptr) {
    return nullptr;
  }
  Json read = Json::object();
  const auto text = [](HRESULT result, LPWSTR value) -> Json {
    Json out = SUCCEEDED(result) && value != nullptr ? Json(brenvik::narrow(value)) : Json(nullptr);
    CoTaskMemFree(value);
    return out;
  };
  LPWSTR value = nullptr;
  HRESULT result = options->get_AdditionalBrowserArguments(&value);
  read["additionalBrowserArguments"] = text(result, value);
  value = nullptr;
  result = options->get_Language(&value);
  read["language"] = text(result, value);
  value = nullptr;
  result = options->get_TargetCompatibleBrowserVersion(&value);
  read["targetCompatibleBrowserVersion"] = text(result, value);
  BOOL flag = FALSE;
  if (SUCCEEDED(options->get_AllowSingleSignOnUsingOSPrimaryAccount(&flag))) {
    read["allowSingleSignOnUsingOSPrimaryAccount"] = flag != FALSE;
  }
  const auto later = [options](const IID& iid, auto** out) {
    return SUCCEEDED(options->QueryInterface(iid, reinterpret_cast<void**>(out))) && *out != nullptr;
  };
  if (ICoreWebView2EnvironmentOptions2* options2 = nullptr; later(IID_ICoreWebView2EnvironmentOptions2, &options2)) {
    if (SUCCEEDED(options2->get_ExclusiveUserDataFolderAccess(&flag))) read["exclusiveUserDataFolderAccess"] = flag != FALSE;
    options2->Release();
  }
  if (ICoreWebView2EnvironmentOptions3* options3 = nullptr; later(IID_ICoreWebView2EnvironmentOptions3, &options3)) {
    if (SUCCEEDED(options3->get_IsCustomCrashReportingEnabled(&flag))) read["isCustomCrashReportingEnabled"] = flag != FALSE;
    options3->Release();
  }
  if (ICoreWebView2EnvironmentOptions4* options4 = nullptr; later(IID_ICoreWebView2EnvironmentOptions4, &options4)) {
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** schemes = nullptr;
    if (SUCCEEDED(options4->GetCustomSchemeRegistrations(&count, &schemes))) {
      read["customSchemeRegistrations"] = count;
      for (UINT32 at = 0; at < count; ++at) schemes[at]->Release();
      CoTaskMemFree(schemes);
    }
    options4->Release();
  }
  if (ICoreWebView2EnvironmentOptions5* options5 = nullptr; later(IID_ICoreWebView2EnvironmentOptions5, &options5)) {
    if (SUCCEEDED(options5->get_EnableTrackingPrevention(&flag))) read["enableTrackingPrevention"] = flag != FALSE;
    options5->Release();
  }
  if (ICoreWebView2EnvironmentOptions6* options6 = nullptr; later(IID_ICoreWebView2EnvironmentOptions6, &options6)) {
    if (SUCCEEDED(options6->get_AreBrowserExtensionsEnabled(&flag))) read["areBrowserExtensionsEnabled"] = flag != FALSE;
    options6->Release();
  }
  if (ICoreWebView2EnvironmentOptions7* options7 = nullptr; later(IID_ICoreWebView2EnvironmentOptions7, &options7)) {
    COREWEBVIEW2_CHANNEL_SEARCH_KIND kind{};
    if (SUCCEEDED(options7->get_ChannelSearchKind(&kind))) read["channelSearchKind"] = static_cast<int>(kind);
    COREWEBVIEW2_RELEASE_CHANNELS channels{};
    if (SUCCEEDED(options7->get_ReleaseChannels(&channels))) read["releaseChannels"] = static_cast<int>(channels);
    options7->Release();
  }
  if (ICoreWebView2EnvironmentOptions8* options8 = nullptr; later(IID_ICoreWebView2EnvironmentOptions8, &options8)) {
    COREWEBVIEW2_SCROLLBAR_STYLE style{};
    if (SUCCEEDED(options8->get_ScrollBarStyle(&style))) read["scrollBarStyle"] = static_cast<int>(style);
    options8->Release();
  }
  return read;
}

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

bool& session_ending() {
  static bool ending = false;
  return ending;
}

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
  const std::size_t attempt = controllers_asked++;
  const std::vector<HRESULT>& results = context_->scenario.controller_results;
  const HRESULT planned = attempt < results.size() ? results[attempt] : context_->scenario.controller_result;
  context_->queue->post([context = context_, parent, handler = hold(handler), planned] {
    // A parent destroyed meanwhile fails the creation with E_ABORT (CreateCoreWebView2Controller).
    const HRESULT result = IsWindow(parent) ? planned : E_ABORT;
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

HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** response) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2Environment.CreateWebResourceResponse"},
                                     {"status", status},
                                     {"reason", text_or_null(reason)},
                                     {"headers", text_or_null(headers)}});
      FAILED(refused)) {
    return refused;
  }
  if (response == nullptr) {
    return E_POINTER;
  }
  const auto made = make_object<WebResourceResponse>(content, status, reason != nullptr ? reason : L"",
                                                     headers != nullptr ? headers : L"");
  return give<ICoreWebView2WebResourceResponse>(made.Get(), response);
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
                 {"options", read_options(environmentOptions)},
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
  if (session_ending()) {
    // What the runtime's issue tracker reports of a session going down.
    result = HRESULT_FROM_WIN32(ERROR_SHUTDOWN_IN_PROGRESS);
  }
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
