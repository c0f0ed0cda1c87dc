/*
 * Redirects two of the executable's imports to recorders that journal each call and pass it to the
 * system, and reads back the identity and environment of the process.
 * record_process_identity_calls has to run before the host makes either call, and on the thread
 * the journal's "ui" field is to be measured against. An ID seen by the recorder is kept under a
 * mutex, and app_user_model_id falls back on it when the system gives none.
 */
#include "tools/fake_webview2/process_identity.h"

#include <shobjidl.h>

#include <mutex>
#include <optional>
#include <string>

#include "base/text.h"

namespace fake_webview2 {

namespace {

using SetIdentity = HRESULT(WINAPI*)(PCWSTR);
using RegisterRestart = HRESULT(WINAPI*)(PCWSTR, DWORD);

// Both pointers are filled before the matching import is redirected, so a recorder reached through
// the import table already has its system function to call.
SetIdentity system_set_identity = nullptr;
RegisterRestart system_register_restart = nullptr;

// The thread that loaded the fake, the host's UI thread, which makes both calls.
DWORD loading_thread = 0;

std::mutex recorded_mutex;
std::optional<std::wstring> recorded_identity;

int top_level_windows_of_process() {
  int count = 0;
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        // EnumWindows walks the top-level windows of other processes too, so the owner is compared
        // first. The lambda captures nothing, as a Windows callback requires, and reaches the
        // counter through LPARAM.
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId()) {
          ++*reinterpret_cast<int*>(data);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&count));
  return count;
}

HRESULT WINAPI record_set_identity(PCWSTR id) {
  write_journal({{"call", "SetCurrentProcessExplicitAppUserModelID"},
                 {"id", text_or_null(id)},
                 {"topLevelWindows", top_level_windows_of_process()},
                 {"ui", GetCurrentThreadId() == loading_thread}});
  // The ID is stored before the system is asked, so it survives a failing system call. A null ID
  // is journaled but leaves the earlier one in place.
  if (id != nullptr) {
    const std::lock_guard lock(recorded_mutex);
    recorded_identity = id;
  }
  return system_set_identity != nullptr ? system_set_identity(id) : E_NOTIMPL;
}

HRESULT WINAPI record_register_restart(PCWSTR command_line, DWORD flags) {
  write_journal({{"call", "RegisterApplicationRestart"}, {"commandLine", text_or_null(command_line)}, {"flags", flags},
                 {"ui", GetCurrentThreadId() == loading_thread}});
  return system_register_restart != nullptr ? system_register_restart(command_line, flags) : E_NOTIMPL;
}

// Points every import of `original` in the executable at `replacement`.
void take_import(void* original, void* replacement) {
  // A null module name means the executable itself, so imports of other DLLs and pointers obtained
  // through GetProcAddress stay as they were.
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  if (base == nullptr || original == nullptr) {
    return;
  }
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) {
    return;
  }
  // The descriptor list ends at an entry with a zero Name, and each thunk array at a zero
  // Function. By now the loader has put resolved addresses in FirstThunk, which is why slots are
  // matched by address and not by function name.
  for (auto* module = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); module->Name != 0;
       ++module) {
    for (auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->FirstThunk); slot->u1.Function != 0; ++slot) {
      if (reinterpret_cast<void*>(slot->u1.Function) != original) {
        continue;
      }
      DWORD protection = 0;
      // The import table may lie on a read-only page, so it is opened for the write and then given
      // its former protection. If that is refused, the slot keeps the system's function.
      if (VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &protection)) {
        slot->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
        VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, protection, &protection);
      }
    }
  }
}

}  // namespace

void record_process_identity_calls() {
  loading_thread = GetCurrentThreadId();
  if (const HMODULE shell = GetModuleHandleW(L"shell32.dll")) {
    system_set_identity = reinterpret_cast<SetIdentity>(
        reinterpret_cast<void*>(GetProcAddress(shell, "SetCurrentProcessExplicitAppUserModelID")));
    take_import(reinterpret_cast<void*>(system_set_identity), reinterpret_cast<void*>(&record_set_identity));
  }
  if (const HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
    system_register_restart = reinterpret_cast<RegisterRestart>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "RegisterApplicationRestart")));
    take_import(reinterpret_cast<void*>(system_register_restart), reinterpret_cast<void*>(&record_register_restart));
  }
}

Json webview2_variables() {
  Json variables = Json::object();
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) {
    return variables;
  }
  // The block is a run of null-terminated strings closed by an empty one, so each step skips the
  // text and its terminator.
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wstring_view(entry).size() + 1) {
    const std::wstring_view line(entry);
    // Windows keeps entries such as "=C:=C:\work", whose name starts with an equals sign.
    // Searching from index 1 finds the separator at 3 and gives the name "=C:".
    const std::size_t equals = line.find(L'=', 1);
    if (equals == std::wstring_view::npos) {
      continue;
    }
    const std::string name = brenvik::narrow(line.substr(0, equals));
    // The upper-case copy serves only the prefix test, so "webview2_x" matches too while the
    // result keeps the spelling of the environment.
    std::string upper = name;
    for (char& c : upper) {
      c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    if (upper.rfind("WEBVIEW2_", 0) == 0) {
      variables[name] = brenvik::narrow(line.substr(equals + 1));
    }
  }
  FreeEnvironmentStringsW(block);
  return variables;
}

Json app_user_model_id() {
  PWSTR kept = nullptr;
  if (SUCCEEDED(GetCurrentProcessExplicitAppUserModelID(&kept)) && kept != nullptr) {
    Json id = brenvik::narrow(kept);
    // The system allocates this string for the caller, so it is freed once its text is in the Json
    // value.
    CoTaskMemFree(kept);
    return id;
  }
  const std::lock_guard lock(recorded_mutex);
  return recorded_identity ? Json(brenvik::narrow(*recorded_identity)) : Json(nullptr);
}

}  // namespace fake_webview2
