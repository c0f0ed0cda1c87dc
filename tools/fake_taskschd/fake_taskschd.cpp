// A fake Task Scheduler: an in-process server for CLSID_TaskScheduler that answers
// ITaskService, the root ITaskFolder and one IRegisteredTask from files the tests write, and
// journals every call with the calling thread and its apartment. README.md names, for each
// default, the reference member it follows.

#include <windows.h>

#include <oleauto.h>
#include <taskschd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/environment.h"
#include "base/text.h"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Plays one scripted conversation with a scheduler client: the class factory at the end hands out
// a service, the service yields the root folder once Connect has succeeded, and the folder yields
// a task whose state and last result can be read. The objects keep almost nothing themselves; most
// answers come from two JSON files read anew for each call, so a test can change them while a
// client still holds its pointers. A call that takes its answer from a scenario key works out the
// status first, journals it, and only then returns it or fills the output. The count here covers
// services, folders and tasks still alive, and decides whether the DLL may be unloaded.
std::atomic<long> live_objects{0};

// This and the next are success codes, their top bit being clear, so FAILED is false for them.
// They are handed out as a task's last result, not as the outcome of a call.
constexpr HRESULT sched_s_task_has_not_run = 0x00041303;
constexpr HRESULT sched_s_task_running = 0x00041301;
// What Wine's scheduler answers before Connect; the reference only says Connect comes first.
constexpr HRESULT not_connected = static_cast<HRESULT>(0x800704E3);  // HRESULT_FROM_WIN32(ERROR_ONLY_IF_CONNECTED)

// The fake tools' folder: the one the fake schtasks.exe keeps its memory in.
fs::path folder() {
  // The override is used as it stands, with no subfolder added. Without it the folder lies under
  // LOCALAPPDATA, and if that is unset too, the path is relative to the current directory.
  if (auto shared = brenvik::environment_path("BRENVIK_FAKE_APP_DIR")) {
    return *shared;
  }
  return brenvik::environment_path("LOCALAPPDATA").value_or(fs::path()) / "BrenvikConnector";
}

// A missing file, broken JSON and a top-level value that is not an object all come back as an
// empty object, so callers can look up keys at once and get their defaults.
Json read_json(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return Json::object();
  }
  // The last argument turns exceptions off: a syntax error gives a discarded value, which is not
  // an object and so becomes the empty one below. An exception must not escape through a COM
  // method.
  Json value = Json::parse(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), nullptr, false);
  return value.is_object() ? value : Json::object();
}

// Reads a status that a test may write as a number or as text. A null, which is what a missing key
// gives, or another type yields the fallback.
HRESULT code_of(const Json& value, HRESULT fallback) {
  if (value.is_number_integer()) {
    // Going through 64 bits lets a test write the code unsigned or signed: 2147942405 and
    // -2147024891 both end as 0x80070005.
    return static_cast<HRESULT>(value.get<std::int64_t>());
  }
  if (value.is_string()) {
    // Base 0 takes the base from the prefix, so "0x80070005" is read as hexadecimal and "5" as
    // decimal; a leading 0 alone would mean octal.
    return static_cast<HRESULT>(std::stoul(value.get<std::string>(), nullptr, 0));
  }
  return fallback;
}

// The answers for one call: the scenario's keys over the fake tools' memory.
struct Answers {
  // Both files are read when the object is constructed, so one Answers is a fixed snapshot for its
  // call and the next call sees any change.
  Json scenario = read_json(folder() / "task_scheduler.json");
  Json memory = read_json(folder() / "fake_state.json");

  // The fallback is what the fake answers when the scenario does not mention the key; a key that
  // is present wins, even to turn a failure into S_OK.
  HRESULT status(const char* key, HRESULT fallback = S_OK) const { return code_of(scenario.value(key, Json()), fallback); }
  // With no memory file the task counts as existing and running.
  bool running() const { return memory.value("running", true); }
  bool task_exists() const { return memory.value("taskExists", true); }
};

std::string apartment_name() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  // This fails on a thread where COM is not initialized and no multithreaded apartment exists in
  // the process, which the journal shows as "none".
  if (FAILED(CoGetApartmentType(&type, &qualifier))) {
    return "none";
  }
  switch (type) {
    case APTTYPE_STA:
      return "STA";
    case APTTYPE_MAINSTA:
      return "MAINSTA";
    case APTTYPE_MTA:
      return "MTA";
    case APTTYPE_NA:
      return "NA";
    default:
      return "unknown";
  }
}

// Writes one JSON line about a call. `made_on` is the thread that created the object and "thread"
// the one calling now, so a test can see an interface used away from its own thread.
void journal(const char* call, DWORD made_on, Json details = Json::object()) {
  Json line = Json::object();
  line["call"] = call;
  line["thread"] = GetCurrentThreadId();
  line["madeOn"] = made_on;
  line["apartment"] = apartment_name();
  // The steady clock serves to order calls and measure the time between them; it is not a time of
  // day.
  line["at"] = std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count();
  // Details are added after the common keys, and one with the same name would replace the common
  // value.
  for (auto& [key, value] : details.items()) {
    line[key] = value;
  }
  // dump without indentation escapes line breaks inside strings, so the only real newline is the
  // one added here and each entry stays on one line.
  const std::string text = line.dump() + "\n";
  const fs::path file = folder() / "task_scheduler_journal.jsonl";
  // One append per line, so that lines of several threads and processes never mix.
  const HANDLE handle = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // If the journal cannot be opened, the line is dropped and the COM call still gives its scripted
  // answer.
  if (handle != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(handle);
  }
}

// A null BSTR means an empty string by convention. The length comes from the BSTR's own prefix,
// not from a search for a terminator.
std::string text_of(BSTR value) {
  return value == nullptr ? std::string() : brenvik::narrow(std::wstring_view(value, SysStringLen(value)));
}

// IUnknown and an IDispatch that has no type information, for one interface.
template <class Interface, const IID* Id>
class Object : public Interface {
 public:
  Object() { ++live_objects; }
  virtual ~Object() { --live_objects; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (object == nullptr) {
      return E_POINTER;
    }
    // One pointer serves all three ids, because the interface derives from IDispatch, which
    // derives from IUnknown.
    if (id == IID_IUnknown || id == IID_IDispatch || id == *Id) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the object, and references_ with it, may be gone by the
    // time it is returned.
    const ULONG left = --references_;
    if (left == 0) {
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

 protected:
  // Taken during construction, so it names the thread whose call created the object: for a task,
  // the one that called GetTask.
  const DWORD made_on_ = GetCurrentThreadId();

 private:
  // Starts at 1 for the creator. GetTask and GetFolder pass that reference on to their caller, so
  // they do not call AddRef; CreateInstance releases it after QueryInterface has taken another.
  std::atomic<ULONG> references_{1};
};

// Keeps only its name. State and results are looked up on each call, so a task already handed out
// follows later changes in the files.
class RegisteredTask final : public Object<IRegisteredTask, &IID_IRegisteredTask> {
 public:
  explicit RegisteredTask(std::wstring name) : name_(std::move(name)) {}

  HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override {
    *name = SysAllocString(name_.c_str());
    return S_OK;
  }
  // The name is stored without a leading backslash, so the root's is put back here.
  HRESULT STDMETHODCALLTYPE get_Path(BSTR* path) override {
    *path = SysAllocString((L"\\" + name_).c_str());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(TASK_STATE* state) override {
    const Answers answers;
    const HRESULT status = answers.status("state_status");
    // A "state" in the scenario wins over the memory. Without one, a memory with "running" false
    // gives TASK_STATE_READY, otherwise TASK_STATE_RUNNING.
    const int value = answers.scenario.value("state", answers.running() ? TASK_STATE_RUNNING : TASK_STATE_READY);
    journal("get_State", made_on_, {{"status", status}, {"state", value}});
    // The entry is already written, so failed calls show in the journal too; the output is left
    // untouched.
    if (FAILED(status)) {
      return status;
    }
    *state = static_cast<TASK_STATE>(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* enabled) override {
    const Answers answers;
    *enabled = answers.scenario.value("state", TASK_STATE_READY) == TASK_STATE_DISABLED ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_LastTaskResult(LONG* result) override {
    const Answers answers;
    // Two keys are involved: "last_result_status" is what this call returns, "last_result" the
    // value it delivers. A task can thus report a failure code through a call that succeeds.
    const HRESULT status = answers.status("last_result_status");
    // Read through status, so the result may also be written as text such as "0x1".
    const HRESULT value = answers.status("last_result", answers.running() ? sched_s_task_running : sched_s_task_has_not_run);
    journal("get_LastTaskResult", made_on_, {{"status", status}, {"result", value}});
    if (FAILED(status)) {
      return status;
    }
    *result = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Run(VARIANT, IRunningTask**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RunEx(VARIANT, LONG, LONG, BSTR, IRunningTask**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetInstances(LONG, IRunningTaskCollection**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_LastRunTime(DATE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_NumberOfMissedRuns(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_NextRunTime(DATE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Definition(ITaskDefinition**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Xml(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSecurityDescriptor(LONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetSecurityDescriptor(BSTR, LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRunTimes(const LPSYSTEMTIME, const LPSYSTEMTIME, DWORD*, LPSYSTEMTIME*) override {
    return E_NOTIMPL;
  }

 private:
  std::wstring name_;
};

// Holds no link to the service that made it, so it keeps answering after that service is released.
class RootFolder final : public Object<ITaskFolder, &IID_ITaskFolder> {
 public:
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override {
    *name = SysAllocString(L"\\");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Path(BSTR* path) override {
    *path = SysAllocString(L"\\");
    return S_OK;
  }
  // Finds a task by comparing the asked name with the one known name, then lets the scenario
  // override the outcome or delay it.
  HRESULT STDMETHODCALLTYPE GetTask(BSTR path, IRegisteredTask** task) override {
    if (task == nullptr) {
      return E_POINTER;
    }
    *task = nullptr;
    const Answers answers;
    const std::string asked = text_of(path);
    const std::string known = answers.scenario.value("name", std::string("Brenvik Local Connector"));
    // Task names compare without regard to letter case, with or without the root's "\".
    const std::string name = !asked.empty() && asked[0] == '\\' ? asked.substr(1) : asked;
    // The length -1 means the strings end at their terminator, and TRUE ignores case. "\brenvik
    // local connector" loses its backslash and matches the default name.
    const bool same = CompareStringOrdinal(brenvik::widen(name).c_str(), -1, brenvik::widen(known).c_str(), -1, TRUE) ==
                      CSTR_EQUAL;
    // The comparison only supplies the fallback: a "task" status in the scenario wins, so S_OK
    // there finds a task of whatever name was asked for.
    const HRESULT status =
        answers.status("task", same && answers.task_exists() ? S_OK : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    const int hang = answers.scenario.value("hang_ms", 0);
    journal("GetTask", made_on_, {{"task", asked}, {"status", status}, {"hang_ms", hang}});
    // The sleep blocks the calling thread. The first entry is written before it, so a test can see
    // the call under way, and the second marks its end. The status was settled beforehand, so
    // files changed meanwhile do not affect it.
    if (hang > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(hang));
      journal("GetTask answered", made_on_, {{"task", asked}});
    }
    if (FAILED(status)) {
      return status;
    }
    *task = new RegisteredTask(brenvik::widen(name));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFolder(BSTR, ITaskFolder**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFolders(LONG, ITaskFolderCollection**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateFolder(BSTR, VARIANT, ITaskFolder**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeleteFolder(BSTR, LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTasks(LONG, IRegisteredTaskCollection**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeleteTask(BSTR, LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RegisterTask(BSTR, BSTR, LONG, VARIANT, VARIANT, TASK_LOGON_TYPE, VARIANT,
                                         IRegisteredTask**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RegisterTaskDefinition(BSTR, ITaskDefinition*, LONG, VARIANT, VARIANT, TASK_LOGON_TYPE,
                                                   VARIANT, IRegisteredTask**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetSecurityDescriptor(LONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetSecurityDescriptor(BSTR, LONG) override { return E_NOTIMPL; }
};

class TaskService final : public Object<ITaskService, &IID_ITaskService> {
 public:
  HRESULT STDMETHODCALLTYPE Connect(VARIANT server, VARIANT user, VARIANT domain, VARIANT password) override {
    const Answers answers;
    const HRESULT status = answers.status("connect");
    // True when all four arguments are empty variants, which asks for the local machine as the
    // current user. It is journaled for the tests and does not change the answer.
    const bool local = server.vt == VT_EMPTY && user.vt == VT_EMPTY && domain.vt == VT_EMPTY && password.vt == VT_EMPTY;
    journal("Connect", made_on_, {{"status", status}, {"local", local}});
    // Set from each attempt, so a failed second Connect also ends an earlier connection.
    connected_ = SUCCEEDED(status);
    return status;
  }
  HRESULT STDMETHODCALLTYPE GetFolder(BSTR path, ITaskFolder** folder) override {
    if (folder == nullptr) {
      return E_POINTER;
    }
    *folder = nullptr;
    const std::string asked = text_of(path);
    // The connection is checked first: before Connect even "\" gives not_connected. Afterwards
    // only "\" is found, and an empty path is not.
    const HRESULT status = !connected_ ? not_connected : asked == "\\" ? S_OK : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    journal("GetFolder", made_on_, {{"path", asked}, {"status", status}});
    if (FAILED(status)) {
      return status;
    }
    *folder = new RootFolder();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Connected(VARIANT_BOOL* connected) override {
    *connected = connected_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRunningTasks(LONG, IRunningTaskCollection**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NewTask(DWORD, ITaskDefinition**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetServer(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ConnectedUser(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ConnectedDomain(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_HighestVersion(DWORD* version) override {
    *version = 0x00010003;  // Task Scheduler 1.3, Windows 7 and later
    return S_OK;
  }

 private:
  // Atomic because the service may be called from several threads.
  std::atomic<bool> connected_{false};
};

// The one factory is a static object that lives as long as the module, so its reference counts are
// fixed numbers, nothing deletes it, and live_objects leaves it out.
class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (id == IID_IUnknown || id == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID id, void** object) override {
    *object = nullptr;
    // Aggregation is refused before the files are read, so such a request leaves no journal entry.
    if (outer != nullptr) {
      return CLASS_E_NOAGGREGATION;
    }
    const Answers answers;
    const HRESULT status = answers.status("create");
    // No service exists yet, so the current thread stands for both the maker and the caller.
    journal("CreateInstance", GetCurrentThreadId(), {{"status", status}});
    if (FAILED(status)) {
      return status;
    }
    TaskService* service = new TaskService();
    const HRESULT asked = service->QueryInterface(id, object);
    // Drops the creation's own reference. If QueryInterface succeeded, the caller's reference
    // keeps the service alive; if it refused the id, this deletes the service.
    service->Release();
    return asked;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory factory;

}  // namespace

// COM's entry into the DLL. It serves just the scheduler's class id, and the interface asked for
// here is the factory's, not the service's.
extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID id, REFIID interface_id, void** object) {
  if (id != CLSID_TaskScheduler) {
    *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return factory.QueryInterface(interface_id, object);
}

// S_FALSE keeps the DLL loaded while a client holds a service, folder or task, whose methods would
// otherwise point into unloaded code.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return live_objects == 0 ? S_OK : S_FALSE; }
