#include <windows.h>
#include <tlhelp32.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>

#include "base/text.h"
#include "tests/support/fake_system.h"

namespace test_support {

std::filesystem::path own_folder() {
  wchar_t buffer[32768];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
  return std::filesystem::path(std::wstring(buffer, length)).parent_path();
}

void set_environment(const std::string& name, const std::string* value) {
  const std::wstring wide_name = brenvik::widen(name);
  if (value) {
    SetEnvironmentVariableW(wide_name.c_str(), brenvik::widen(*value).c_str());
  } else {
    SetEnvironmentVariableW(wide_name.c_str(), nullptr);
  }
}

IdlePipe::IdlePipe(const std::filesystem::path&)
    : path_(L"\\\\.\\pipe\\brenvik-test-" + std::to_wstring(std::random_device{}())) {
  const HANDLE server = CreateNamedPipeW(path_.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0,
                                         nullptr);
  if (server == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("CreateNamedPipeW failed");
  }
  handle_ = reinterpret_cast<std::intptr_t>(server);
}

IdlePipe::~IdlePipe() { end(); }

void IdlePipe::end() {
  // A reader waiting in ReadFile gets a broken pipe once the server end is closed.
  if (handle_ != -1) {
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
  }
}

int thread_count() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return 0;
  }
  const DWORD self = GetCurrentProcessId();
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    count += entry.th32OwnerProcessID == self ? 1 : 0;
  }
  CloseHandle(snapshot);
  return count;
}

namespace {

namespace fs = std::filesystem;

constexpr const char* system_tool_stems[] = {"schtasks", "powershell"};

bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

fs::path system_folder() {
  wchar_t buffer[MAX_PATH + 1];
  const UINT length = GetSystemDirectoryW(buffer, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) {
    throw std::runtime_error("GetSystemDirectoryW failed");
  }
  return fs::path(std::wstring(buffer, length));
}

// Where Windows keeps each tool.
fs::path system_tool_path(const std::string& stem) {
  return stem == "powershell" ? system_folder() / "WindowsPowerShell" / "v1.0" / "powershell.exe"
                              : system_folder() / (stem + ".exe");
}

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) : std::string();
}

void place_tool(const fs::path& fake, const std::string& stem) {
  const fs::path target = system_tool_path(stem);
  fs::create_directories(target.parent_path());
  fs::copy_file(fake, target, fs::copy_options::overwrite_existing);
}

// The tests of a prefix share its tools: each process holds a shared lock on a file beside
// them while it has a FakeSystem, and one that takes a tool away holds it alone. A turnstile
// (a named mutex, taken before either lock) holds new tests back while one waits to be alone,
// so that it is not kept waiting for ever.
class SharedTools {
 public:
  static SharedTools& instance() {
    static SharedTools tools;
    return tools;
  }

  void join(const fs::path& fake) {
    const std::lock_guard guard(mutex_);
    if (members_++ > 0) {
      return;
    }
    const Turnstile turnstile(turnstile_);
    bool current = true;
    const std::string wanted = read_bytes(fake);
    for (const char* stem : system_tool_stems) {
      current = current && read_bytes(system_tool_path(stem)) == wanted;
    }
    // The tools of an earlier build: replaced once no test in the prefix runs them.
    if (!current) {
      lock(true);
      for (const char* stem : system_tool_stems) {
        place_tool(fake, stem);
      }
      unlock();
    }
    lock(false);
  }

  void leave() {
    const std::lock_guard guard(mutex_);
    if (--members_ == 0 && removers_ == 0) {
      unlock();
    }
  }

  void take_alone() {
    const std::lock_guard guard(mutex_);
    if (removers_++ > 0) {
      return;
    }
    // Our own shared lock goes first: whoever holds a lock must never wait at the turnstile.
    unlock();
    const Turnstile turnstile(turnstile_);
    lock(true);
  }

  void share_again(const fs::path& fake, const std::vector<std::string>& removed) {
    const std::lock_guard guard(mutex_);
    for (const std::string& stem : removed) {
      place_tool(fake, stem);
    }
    if (--removers_ > 0) {
      return;
    }
    unlock();
    if (members_ > 0) {
      const Turnstile turnstile(turnstile_);
      lock(false);
    }
  }

 private:
  class Turnstile {
   public:
    explicit Turnstile(HANDLE mutex) : mutex_(mutex) { WaitForSingleObject(mutex_, INFINITE); }
    ~Turnstile() { ReleaseMutex(mutex_); }
    Turnstile(const Turnstile&) = delete;
    Turnstile& operator=(const Turnstile&) = delete;

   private:
    HANDLE mutex_;
  };

  SharedTools() {
    // A real system's tools are not ours to replace; only a Wine prefix of the tests is.
    if (!running_under_wine()) {
      throw std::runtime_error("the fake schtasks.exe and powershell.exe stand where Windows keeps the real ones, "
                               "so these tests run only under Wine, in the prefix of scripts/wine-env");
    }
    const fs::path lock_file = system_folder() / "brenvik-fake-tools.lock";
    file_ = CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    turnstile_ = CreateMutexW(nullptr, FALSE, L"brenvik-fake-tools-turnstile");
    if (file_ == INVALID_HANDLE_VALUE || turnstile_ == nullptr) {
      throw std::runtime_error("the lock of the shared system tools could not be made");
    }
  }

  void lock(bool alone) {
    OVERLAPPED whole{};
    if (!LockFileEx(file_, alone ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, 1, 0, &whole)) {
      throw std::runtime_error("LockFileEx failed on the lock of the shared system tools");
    }
  }

  void unlock() {
    OVERLAPPED whole{};
    UnlockFileEx(file_, 0, 1, 0, &whole);
  }

  std::mutex mutex_;
  int members_ = 0;
  int removers_ = 0;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE turnstile_ = nullptr;
};

}  // namespace

SystemTools::SystemTools(const fs::path& root, const fs::path& fake) : root_(root), fake_(fake) {
  SharedTools::instance().join(fake_);
}

SystemTools::~SystemTools() {
  if (!removed_.empty()) {
    SharedTools::instance().share_again(fake_, removed_);
  }
  SharedTools::instance().leave();
}

fs::path SystemTools::tool(const std::string& stem) const { return system_tool_path(stem); }

void SystemTools::remove(const std::string& stem) {
  if (removed_.empty()) {
    SharedTools::instance().take_alone();
  }
  fs::remove(system_tool_path(stem));
  removed_.push_back(stem);
}

brenvik::Outcome<std::vector<std::string>> process_limit_prefix(int, const std::filesystem::path&) {
  return brenvik::Failure{"Windows has no setpriv and prlimit to run a program as another user with a process limit"};
}

}  // namespace test_support
