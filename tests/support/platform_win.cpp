#include <windows.h>
#include <tlhelp32.h>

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

brenvik::Outcome<std::vector<std::string>> process_limit_prefix(int, const std::filesystem::path&) {
  return brenvik::Failure{"Windows has no setpriv and prlimit to run a program as another user with a process limit"};
}

}  // namespace test_support
