// The loader's two exports and the environment they create.

#include <objbase.h>
#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "base/text.h"
#include "tools/fake_webview2/objects.h"
#include "tools/fake_webview2/process_identity.h"
#include "tools/fake_webview2/web_resource.h"

namespace fake_webview2 {

namespace {

// Before an environment exists, calls count as the UI thread's when they come from the
// thread that loaded the fake, which is how hosts use the loader.
std::atomic<DWORD> loading_thread{0};
// How many environments and controllers this process has asked for, for results given per
// attempt.
std::atomic<std::size_t> environments_asked{0};
// Process-wide and never reset, so a second environment goes on counting where the first stopped:
// if the first asked for two controllers, the second's first request is attempt 2, not 0.
std::atomic<std::size_t> controllers_asked{0};

// What the loader reads of the host's options object, as the journal shows it.
Json read_options(ICoreWebView2EnvironmentOptions* options) {
  // No options object is journaled as null, which a test can tell apart from an object whose
  // fields are null or absent.
  if (options == nullptr) {
    return nullptr;
  }
  Json read = Json::object();
  // Turns a getter's result into JSON and frees the string in the same step, so the caller must
  // not touch the pointer afterwards. A failed getter or a null string becomes null; CoTaskMemFree
  // accepts null, so neither case needs its own path.
  const auto text = [](HRESULT result, LPWSTR value) -> Json {
    Json out = SUCCEEDED(result) && value != nullptr ? Json(brenvik::narrow(value)) : Json(nullptr);
    CoTaskMemFree(value);
    return out;
  };
  LPWSTR value = nullptr;
  HRESULT result = options->get_AdditionalBrowserArguments(&value);
  read["additionalBrowserArguments"] = text(result, value);
  // Cleared before each getter because the lambda has already freed the last string. A getter that
  // fails without writing would otherwise leave the old pointer to be freed twice.
  value = nullptr;
  result = options->get_Language(&value);
  read["language"] = text(result, value);
  value = nullptr;
  result = options->get_TargetCompatibleBrowserVersion(&value);
  read["targetCompatibleBrowserVersion"] = text(result, value);
  // One variable serves all the flags below. Each is copied to the journal only when its getter
  // succeeds, so a missing key means that the getter failed or the host's object lacks that
  // interface, not that the flag is false.
  BOOL flag = FALSE;
  if (SUCCEEDED(options->get_AllowSingleSignOnUsingOSPrimaryAccount(&flag))) {
    read["allowSingleSignOnUsingOSPrimaryAccount"] = flag != FALSE;
  }
  // Asks the host's object for a newer options interface. Success hands over a reference, so each
  // block below ends with its own Release; an older host that knows only the first interface
  // simply skips the blocks.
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
    // The host returns a CoTaskMem array of references. Only the count is journaled, but each
    // element has to be released before the array that holds the pointers is freed.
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

// Names the COM apartment of the calling thread. The call fails on a thread without COM, which
// gives "none"; the main STA is reported as plain "sta", and the neutral apartment ends up under
// "other".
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

// Both exports call this straight after loading the scenario and before journaling their own call,
// so a mistake in the scenario stands in the journal ahead of the call it may have affected.
void report_problems(const Scenario& scenario) {
  for (const std::string& problem : scenario.problems) {
    write_journal({{"event", "scenarioError"}, {"text", problem}});
  }
}

// The real engine's objects live outside the loader, so a host may unload the loader while
// it still holds them; the fake's live inside, so it stays loaded for good.
void stay_loaded() {
  // The module is found by the address of this very function, so the DLL's file name does not
  // matter. Pinning lasts until the process ends, and doing it again on later calls changes
  // nothing.
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&stay_loaded), &module);
}

}  // namespace

namespace {

// The lock file of the profile, held as an old manager's browser process holds it for a moment
// after that manager was killed (profileHeldMs).
HANDLE held_profile_lock = INVALID_HANDLE_VALUE;
// Set before the lock is tried, so the hold is played at most once per process, even when the file
// could not be opened.
bool profile_lock_played = false;

// Takes the lock and plans its release on the UI queue, so context->queue must exist before this
// is called. With profile_held_ms at 500, controllers asked for in the meantime fail with
// ERROR_INVALID_STATE; once the timer has run about 500 ms later, new requests get their planned
// results again.
void hold_profile_lock(const std::shared_ptr<Context>& context, const wchar_t* user_data_folder) {
  if (profile_lock_played || context->scenario.profile_held_ms <= 0 || user_data_folder == nullptr) {
    return;
  }
  profile_lock_played = true;
  // The directory call also makes missing parents. Its result is not looked at, because a folder
  // that could not be made shows up as a failed CreateFileW and "held": false in the journal.
  const std::wstring folder = std::wstring(user_data_folder) + L"\\EBWebView";
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  // Share mode 0 is what makes this a lock: while the handle is open, other attempts to open the
  // file fail with a sharing violation. OPEN_ALWAYS accepts a lockfile left from an earlier run.
  held_profile_lock = CreateFileW((folder + L"\\lockfile").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  context->event({{"event", "profileHeld"}, {"held", held_profile_lock != INVALID_HANDLE_VALUE}});
  // The captured context stays alive as long as the queued function does. The handle goes back to
  // INVALID_HANDLE_VALUE because controller creation tests exactly that; "profileReleased" is
  // journaled even when the lock was never obtained.
  context->queue->post_after(std::chrono::milliseconds(context->scenario.profile_held_ms), [context] {
    if (held_profile_lock != INVALID_HANDLE_VALUE) {
      CloseHandle(held_profile_lock);
      held_profile_lock = INVALID_HANDLE_VALUE;
    }
    context->event({{"event", "profileReleased"}});
  });
}

}  // namespace

// Hands out a reference, so a caller can set the flag as well as read it. Once it is true, new
// environments complete with ERROR_SHUTDOWN_IN_PROGRESS whatever the scenario planned.
bool& session_ending() {
  static bool ending = false;
  return ending;
}

// Registers itself in the context as a plain pointer that owns nothing, so the two do not keep
// each other alive. The view passed on is null, as an environment belongs to no single view.
Environment::Environment(std::shared_ptr<Context> context) : Journaled(std::move(context), nullptr) {
  context_->environment = this;
}

// Clears the pointer only if it still names this object. The delayed browser-exit event checks for
// null and then invokes no handler, so it cannot pass on a destroyed environment.
Environment::~Environment() {
  if (context_->environment == this) {
    context_->environment = nullptr;
  }
}

// Offers IUnknown and the environment interfaces up to version 5; a request for a later one counts
// as unsupported. Adding a version means implementing its methods and listing its IID here.
HRESULT Environment::QueryInterface(REFIID iid, void** out) {
  bool supported = IsEqualIID(iid, IID_IUnknown);
  for (const IID* version : {&IID_ICoreWebView2Environment, &IID_ICoreWebView2Environment2, &IID_ICoreWebView2Environment3,
                             &IID_ICoreWebView2Environment4, &IID_ICoreWebView2Environment5}) {
    supported = supported || IsEqualIID(iid, *version);
  }
  query("Environment", iid, supported);
  return offer(this, supported, out);
}

// Interfaces 2 to 5 are offered as wholes, so their methods must exist even where nothing is
// simulated. This one and the next three only pass their name to unimplemented and return its
// result.
HRESULT Environment::CreateWebResourceRequest(LPCWSTR, LPCWSTR, IStream*, LPCWSTR, ICoreWebView2WebResourceRequest**) {
  return unimplemented("ICoreWebView2Environment2.CreateWebResourceRequest");
}

HRESULT Environment::CreateCoreWebView2CompositionController(
    HWND, ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler*) {
  return unimplemented("ICoreWebView2Environment3.CreateCoreWebView2CompositionController");
}

HRESULT Environment::CreateCoreWebView2PointerInfo(ICoreWebView2PointerInfo**) {
  return unimplemented("ICoreWebView2Environment3.CreateCoreWebView2PointerInfo");
}

HRESULT Environment::GetAutomationProviderForWindow(HWND, IUnknown**) {
  return unimplemented("ICoreWebView2Environment4.GetAutomationProviderForWindow");
}

// These handlers are kept in the context rather than in the environment, because
// Context::browser_process_ended is what raises the event.
HRESULT Environment::add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                              EventRegistrationToken* token) {
  return add_event("ICoreWebView2Environment5.add_BrowserProcessExited", context_->browser_process_exited, handler, token);
}

HRESULT Environment::remove_BrowserProcessExited(EventRegistrationToken token) {
  return remove_event("ICoreWebView2Environment5.remove_BrowserProcessExited", context_->browser_process_exited, token);
}

// Without a delay in the scenario the event never comes. The method is const, so shared_from_this
// gives a pointer to const; the cast is needed to journal and raise the event, and the captured
// pointer keeps the context alive through the delay.
void Context::browser_process_ended() const {
  // "After all resources have been released (including the user data folder)"
  // (ICoreWebView2Environment5::add_BrowserProcessExited); when is the scenario's.
  const auto after = scenario.browser_process_exited_after_ms;
  if (!after) {
    return;
  }
  auto self = std::const_pointer_cast<Context>(shared_from_this());
  queue->post_after(std::chrono::milliseconds(*after), [self] {
    // Subscribers are looked up when the delay is over, so a handler removed in the meantime is
    // not called and one added late is. The journal entry is written even if the environment has
    // gone.
    self->event({{"event", "browserProcessExited"}, {"subscribed", !self->browser_process_exited.current().empty()}});
    if (self->environment == nullptr) {
      return;
    }
    const auto args = make_object<BrowserProcessExitedArgs>();
    for (const auto& handler : self->browser_process_exited.current()) {
      handler->Invoke(self->environment, args.Get());
    }
  });
}

// Made without a context, so unlike the argument classes tied to a view it answers without calling
// query or enter.
HRESULT BrowserProcessExitedArgs::QueryInterface(REFIID iid, void** out) {
  return offer(this, IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2BrowserProcessExitedEventArgs), out);
}

// The object carries no state: each exit is reported as a failure, never as a normal one.
HRESULT BrowserProcessExitedArgs::get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) {
  if (kind == nullptr) {
    return E_POINTER;
  }
  *kind = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED;
  return S_OK;
}

HRESULT BrowserProcessExitedArgs::get_BrowserProcessId(UINT32* id) {
  if (id == nullptr) {
    return E_POINTER;
  }
  *id = 4242;
  return S_OK;
}

// The call is journaled first, then the handler and the window are checked, and only then is an
// attempt counted, so a call with bad arguments uses up no planned result. Later outcomes,
// failures included, reach the host through the handler while this method returns S_OK.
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
  // The attempt number picks the result. With two entries in controller_results, attempts 0 and 1
  // take them in order, and attempt 2 onwards falls back to controller_result.
  const std::size_t attempt = controllers_asked++;
  const std::vector<HRESULT>& results = context_->scenario.controller_results;
  HRESULT planned = attempt < results.size() ? results[attempt] : context_->scenario.controller_result;
  // While an old browser process holds the profile, as the runtime's issue tracker reports it.
  if (held_profile_lock != INVALID_HANDLE_VALUE) {
    // This replaces the planned result after the attempt was counted, so a request made during the
    // hold still uses up its entry in the list.
    planned = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  }
  // Posted so that the handler runs after this method has returned, as hosts of the asynchronous
  // API expect. The planned result is fixed now, so a lock released before the function runs does
  // not change it; the window is checked only when it runs.
  context_->queue->post([context = context_, parent, handler = hold(handler), planned] {
    // A parent destroyed meanwhile fails the creation with E_ABORT (CreateCoreWebView2Controller).
    const HRESULT result = IsWindow(parent) ? planned : E_ABORT;
    context->event({{"event", "controllerCompleted"}, {"result", result}});
    if (FAILED(result)) {
      handler->Invoke(result, nullptr);
      return;
    }
    // The local reference is dropped when the function ends, so a host that wants to keep the
    // controller must take its own reference during Invoke.
    const ComPtr<Controller> controller = make_object<Controller>(context, parent);
    handler->Invoke(S_OK, controller.Get());
  });
  return S_OK;
}

// Answers at once, without the queue. Null reason or headers become empty strings in the response,
// while the journal entry is built from the pointers as the host passed them.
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

// A scenario without a version gives an empty string here, whereas the loader's export reports
// ERROR_FILE_NOT_FOUND. Both can happen in one run, since creating an environment does not look at
// the version.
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

// Runs on the thread that loads the DLL, which is why the current thread id is the one to remember
// for the "ui" field. Windows holds the loader lock here, so nothing added may wait for another
// thread.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    loading_thread = GetCurrentThreadId();
    record_process_identity_calls();
  }
  return TRUE;
}

// Loads the scenario afresh on each call and needs no environment. A scenario without a version
// plays a machine without the runtime: null string and ERROR_FILE_NOT_FOUND.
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

// Failures take two ways. A null handler or a failing create_environment_returns comes back
// directly and the handler is never invoked; all later ones go to the handler, and the call itself
// returns S_OK.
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
                 {"environmentVariables", webview2_variables()},
                 {"appUserModelId", app_user_model_id()},
                 {"ui", GetCurrentThreadId() == loading_thread}});
  if (environmentCreatedHandler == nullptr) {
    return E_POINTER;
  }
  // Returns before the attempt is counted, so such calls use up nothing in environment_results.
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
  // Only a creation that would succeed touches the disk, and a folder that already exists is fine.
  // Other errors become the result: ERROR_ACCESS_DENIED, 5, reaches the handler as 0x80070005.
  if (SUCCEEDED(result) && userDataFolder != nullptr) {
    const int made = SHCreateDirectoryExW(nullptr, userDataFolder, nullptr);
    if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS) {
      result = HRESULT_FROM_WIN32(static_cast<DWORD>(made));
    }
  }
  // The queue must be in place before the next two steps, which both post to it.
  context->queue = std::make_shared<UiQueue>();
  hold_profile_lock(context, userDataFolder);
  // The environment is made only now and only on success, so a failed creation leaves
  // context->environment unset. The local reference ends with the function; the host keeps the
  // object by taking its own.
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
