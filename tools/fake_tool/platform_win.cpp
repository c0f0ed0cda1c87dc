/*
 * Does the fake tool's system work through Win32. Text turns from UTF-16 into UTF-8 and back at
 * this border, while stream bytes go straight to the standard handles with no newline conversion.
 * A detached copy is this same executable started again on those handles.
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include "base/command_line.h"
#include "base/text.h"
#include "tools/fake_tool/platform.h"

namespace fake {

std::vector<std::string> arguments(int, char**) {
  int count = 0;
  // The wide command line is parsed afresh because the narrow argv is in the ANSI code page and
  // can lose characters.
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> result;
  for (int i = 0; i < count; ++i) {
    result.push_back(brenvik::narrow(wide[i]));
  }
  // The array and its strings are one allocation, so a single LocalFree releases both.
  LocalFree(wide);
  return result;
}

std::filesystem::path own_path() {
  wchar_t buffer[32768];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
  return std::filesystem::path(std::wstring(buffer, length));
}

void write_raw(int stream, const std::string& bytes) {
  const HANDLE handle = GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD count = 0;
    // Pieces of at most 65536 bytes keep the count within a DWORD: 150000 bytes go out as 65536,
    // 65536 and 18928.
    const DWORD wanted = static_cast<DWORD>(bytes.size() - done < 65536 ? bytes.size() - done : 65536);
    if (!WriteFile(handle, bytes.data() + done, wanted, &count, nullptr) || count == 0) {
      return;
    }
    done += count;
  }
}

std::string read_all_input() {
  const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
  std::string bytes;
  char buffer[65536];
  DWORD count = 0;
  // A file at its end reads zero bytes, while a pipe whose writer has closed makes ReadFile fail;
  // either ends the loop.
  while (ReadFile(handle, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    bytes.append(buffer, count);
  }
  return bytes;
}

void append_line(const std::filesystem::path& file, const std::string& line) {
  // Append-only access makes each write land whole at the end.
  const HANDLE handle = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return;
  }
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(handle);
}

void start_detached_copy(const std::vector<std::string>& arguments) {
  const std::filesystem::path program = own_path();
  std::vector<std::string> all{brenvik::path_to_utf8(program)};
  all.insert(all.end(), arguments.begin(), arguments.end());
  // CreateProcessW may write into the command line, so it needs this modifiable string.
  std::wstring line = brenvik::widen(brenvik::windows_command_line(all));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // The flag makes the three handles below count; the copy can use them because CreateProcessW is
  // told to inherit handles.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                     &startup, &process)) {
    // Closing these handles only gives up our references; the copy keeps running.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

std::string stream_access(int stream) {
  const DWORD which = stream == 0 ? STD_INPUT_HANDLE : stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(GetStdHandle(which), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return "";
  }
  wchar_t* text = nullptr;
  std::string result;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           &text, nullptr)) {
    result = brenvik::narrow(text);
    LocalFree(text);
  }
  // GetSecurityInfo allocates the descriptor and leaves it to the caller to free, also when the
  // conversion fails.
  LocalFree(descriptor);
  return result;
}

std::string current_user() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return "";
  }
  char buffer[256];
  DWORD size = 0;
  std::string result;
  wchar_t* text = nullptr;
  // The SID pointer leads into buffer itself, so the SID is turned into text while buffer is still
  // alive.
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
    result = brenvik::narrow(text);
    LocalFree(text);
  }
  CloseHandle(token);
  return result;
}

}  // namespace fake
