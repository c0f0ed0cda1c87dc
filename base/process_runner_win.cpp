#include <windows.h>

#include <atomic>
#include <memory>
#include <utility>

#include "base/environment.h"
#include "base/command_line.h"
#include "base/process_runner.h"
#include "base/system_error.h"
#include "base/text.h"

namespace brenvik {

namespace {

using Clock = std::chrono::steady_clock;

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
    }
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

UniqueHandle own(HANDLE handle) {
  return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

Failure last_error_failure(const std::string& prefix) {
  const DWORD code = GetLastError();
  return Failure{prefix + system_error_text(code)};
}

struct PipePair {
  UniqueHandle ours;        // overlapped, never inherited
  UniqueHandle child_end;   // inheritable, handed to the child through the handle list
};

// A security descriptor whose only entry gives the current user full access: no other
// account may open a stream of ours, one of which carries the user's secret.
class CurrentUserOnly {
 public:
  CurrentUserOnly() {
    // Not inheritable: the attributes are for our end of the pipe.
    attributes_ = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      error_ = GetLastError();
      return;
    }
    const UniqueHandle owned_token(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_ = std::make_unique<char[]>(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, user_.get(), size, &size)) {
      error_ = GetLastError();
      return;
    }
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user_.get())->User.Sid;
    const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid) - sizeof(DWORD);
    acl_ = std::make_unique<char[]>(acl_size);
    auto* acl = reinterpret_cast<ACL*>(acl_.get());
    ready_ = InitializeAcl(acl, acl_size, ACL_REVISION) && AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
             InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
             SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
             // Protected: no inheritable entry from elsewhere is merged into it.
             SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    if (!ready_) {
      error_ = GetLastError();
    }
  }
  CurrentUserOnly(const CurrentUserOnly&) = delete;
  CurrentUserOnly& operator=(const CurrentUserOnly&) = delete;

  // Nothing when the descriptor could not be built, with the reason as the last error.
  SECURITY_ATTRIBUTES* attributes() {
    if (!ready_) {
      SetLastError(error_);
      return nullptr;
    }
    return &attributes_;
  }

 private:
  std::unique_ptr<char[]> user_;
  std::unique_ptr<char[]> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ready_ = false;
  DWORD error_ = ERROR_ACCESS_DENIED;
};

// Anonymous pipes cannot do overlapped I/O, so each stream is a uniquely named pipe, open
// to the current user on this machine only.
Outcome<PipePair> make_pipe(bool child_reads) {
  static std::atomic<unsigned long> counter{0};
  // The user does not change while the manager runs; the descriptor is only read.
  static CurrentUserOnly security;
  const std::wstring name = L"\\\\.\\pipe\\brenvik-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter.fetch_add(1)) + L"-" +
                            std::to_wstring(GetTickCount64());
  const DWORD direction = child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND;
  SECURITY_ATTRIBUTES* const attributes = security.attributes();
  if (attributes == nullptr) {
    return last_error_failure("");
  }
  UniqueHandle ours = own(CreateNamedPipeW(name.c_str(), direction | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                           65536, 65536, 0, attributes));
  if (!ours) {
    return last_error_failure("");
  }
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueHandle child_end = own(CreateFileW(name.c_str(), child_reads ? GENERIC_READ : GENERIC_WRITE, 0, &inheritable,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!child_end) {
    return last_error_failure("");
  }
  return PipePair{std::move(ours), std::move(child_end)};
}

// One direction of overlapped I/O on our end of a pipe.
struct Transfer {
  HANDLE pipe = nullptr;
  UniqueHandle event;
  OVERLAPPED overlapped{};
  bool pending = false;
  bool open = false;

  bool start(HANDLE handle) {
    pipe = handle;
    event = own(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    open = event != nullptr;
    return open;
  }

  // Cancels an operation under way and waits for it, so the buffer may be freed; returns
  // the bytes it moved before it stopped.
  DWORD cancel() {
    DWORD moved = 0;
    if (pending) {
      CancelIoEx(pipe, &overlapped);
      if (!GetOverlappedResult(pipe, &overlapped, &moved, TRUE)) {
        moved = 0;
      }
      pending = false;
    }
    return moved;
  }
};

struct Reader : Transfer {
  std::string bytes;
  bool cut = false;
  std::unique_ptr<char[]> buffer = std::make_unique<char[]>(buffer_size);
  static constexpr DWORD buffer_size = 65536;

  void keep(DWORD count) {
    const std::size_t room = kept_output_limit - bytes.size();
    bytes.append(buffer.get(), count < room ? count : room);
    cut = cut || count > room;
  }

  // Issues reads until one stays pending or the stream ends, or a bounded number have
  // completed at once: a child writing without pause must not keep us from the deadline.
  void read_more() {
    for (int round = 0; open && !pending && round < 16; ++round) {
      ResetEvent(event.get());
      overlapped = OVERLAPPED{};
      overlapped.hEvent = event.get();
      if (ReadFile(pipe, buffer.get(), buffer_size, nullptr, &overlapped)) {
        DWORD count = 0;
        GetOverlappedResult(pipe, &overlapped, &count, FALSE);
        keep(count);
        continue;
      }
      if (GetLastError() == ERROR_IO_PENDING) {
        pending = true;
      } else {
        open = false;  // ERROR_BROKEN_PIPE: every writer has closed its end
      }
    }
  }

  // More can be read at once, without waiting.
  bool ready() const { return open && !pending; }

  void completed() {
    DWORD count = 0;
    pending = false;
    if (GetOverlappedResult(pipe, &overlapped, &count, FALSE)) {
      keep(count);
      read_more();
    } else {
      open = false;
    }
  }

  // After the grace period: keep what a cancelled read brought, then what the pipe holds
  // now, but no more, since a grandchild may still be writing.
  void drain() {
    if (!open) {
      return;
    }
    keep(cancel());
    DWORD available = 0;
    if (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      while (available > 0) {
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event.get();
        DWORD count = 0;
        const DWORD wanted = available < buffer_size ? available : buffer_size;
        if (!ReadFile(pipe, buffer.get(), wanted, &count, &overlapped) &&
            !(GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(pipe, &overlapped, &count, TRUE))) {
          break;
        }
        keep(count);
        available -= count < available ? count : available;
      }
    }
    open = false;
  }
};

struct Writer : Transfer {
  std::string bytes;
  UniqueHandle owned;

  void write_all() {
    ResetEvent(event.get());
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event.get();
    DWORD count = 0;
    if (!bytes.empty() && !WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &count, &overlapped) &&
        GetLastError() == ERROR_IO_PENDING) {
      pending = true;
      return;
    }
    finish();
  }

  void completed() {
    pending = false;
    finish();
  }

  // Closing our end is what tells the child its input has ended.
  void finish() {
    open = false;
    owned.reset();
  }
};

class AttributeList {
 public:
  explicit AttributeList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  ~AttributeList() {
    if (list_ != nullptr) {
      DeleteProcThreadAttributeList(list_);
    }
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;

  // Limits inheritance to exactly the child's own pipe ends.
  bool build() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      return false;
    }
    list_ = list;
    return UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr) != FALSE;
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::unique_ptr<char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

std::filesystem::path windows_folder(UINT(WINAPI* query)(LPWSTR, UINT)) {
  wchar_t buffer[MAX_PATH + 1];
  const UINT length = query(buffer, MAX_PATH + 1);
  return length == 0 || length > MAX_PATH ? std::filesystem::path() : std::filesystem::path(std::wstring(buffer, length));
}

std::filesystem::path resolve_program(const std::filesystem::path& program) {
  if (program.has_parent_path()) {
    return program;
  }
  const SystemFolders folders{windows_folder(GetSystemDirectoryW), windows_folder(GetWindowsDirectoryW)};
  const std::string path_list = environment_text("PATH").value_or("");
  return find_system_program(program, folders, path_list, ';').value_or(std::filesystem::path());
}

DWORD milliseconds_until(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<DWORD>(left + 1);
}

}  // namespace

HiddenStartup hidden_startup() {
  return {CREATE_NO_WINDOW, StartupInformation{STARTF_USESHOWWINDOW, SW_HIDE}};
}

Outcome<ProcessResult> run_process(const ProcessRequest& request) {
  const Clock::time_point deadline = Clock::now() + request.timeout;
  const std::string command_line = display_command_line(request.program, request.arguments);
  const std::string start_failure = "Не удалось запустить " + path_to_utf8(request.program) + ": ";

  const std::filesystem::path program = resolve_program(request.program);
  if (program.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return last_error_failure(start_failure);
  }

  auto output = make_pipe(false);
  if (!output) {
    return output.failure();
  }
  auto error = make_pipe(false);
  if (!error) {
    return error.failure();
  }
  UniqueHandle child_input;
  Writer writer;
  if (request.stdin_text) {
    auto input = make_pipe(true);
    if (!input) {
      return input.failure();
    }
    child_input = std::move(input->child_end);
    writer.owned = std::move(input->ours);
    writer.bytes = encode_child_input(*request.stdin_text);
  } else {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    child_input = own(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!child_input) {
      return last_error_failure(start_failure);
    }
  }

  AttributeList attributes({child_input.get(), output->child_end.get(), error->child_end.get()});
  if (!attributes.build()) {
    return last_error_failure(start_failure);
  }

  const HiddenStartup hidden = hidden_startup();
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | hidden.startup->flags;
  startup.StartupInfo.wShowWindow = hidden.startup->show_window;
  startup.StartupInfo.hStdInput = child_input.get();
  startup.StartupInfo.hStdOutput = output->child_end.get();
  startup.StartupInfo.hStdError = error->child_end.get();
  startup.lpAttributeList = attributes.get();

  std::vector<std::string> all_arguments{path_to_utf8(program)};
  all_arguments.insert(all_arguments.end(), request.arguments.begin(), request.arguments.end());
  std::wstring line = widen(windows_command_line(all_arguments));
  const std::wstring application = program.wstring();

  // The child and whatever it starts share a job, so a time-out can end them all. Closing
  // the job ends nothing: a child that finished in time leaves its own children running.
  const UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                      hidden.creation_flags | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
                      nullptr, nullptr, &startup.StartupInfo, &process)) {
    return last_error_failure(start_failure);
  }
  const UniqueHandle process_handle(process.hProcess);
  const UniqueHandle thread_handle(process.hThread);
  // Without a job (none could be made or joined) a time-out ends the child alone.
  const bool in_job = job && AssignProcessToJobObject(job.get(), process_handle.get());
  ResumeThread(thread_handle.get());

  // The child has its copies; ours must go so that end of output can be seen.
  child_input.reset();
  output->child_end.reset();
  error->child_end.reset();

  Reader readers[2];
  readers[0].start(output->ours.get());
  readers[1].start(error->ours.get());
  for (Reader& reader : readers) {
    reader.read_more();
  }
  if (writer.owned) {
    writer.start(writer.owned.get());
    writer.write_all();
  }

  bool exited = false;
  Clock::time_point grace_end{};
  for (;;) {
    for (Reader& reader : readers) {
      reader.read_more();
    }
    if (exited && !readers[0].open && !readers[1].open) {
      break;
    }
    if (exited && Clock::now() >= grace_end) {
      break;  // a grandchild still holds the pipes; keep what arrived
    }
    if (!exited && Clock::now() >= deadline) {
      if (in_job) {
        TerminateJobObject(job.get(), 1);
      }
      TerminateProcess(process_handle.get(), 1);
      WaitForSingleObject(process_handle.get(), INFINITE);
      for (Reader& reader : readers) {
        reader.cancel();
      }
      writer.cancel();
      return Failure{timeout_text(command_line, request.timeout)};
    }

    HANDLE waits[4];
    void* owners[4] = {};
    DWORD count = 0;
    for (Reader& reader : readers) {
      if (reader.pending) {
        owners[count] = &reader;
        waits[count++] = reader.event.get();
      }
    }
    if (writer.pending) {
      owners[count] = &writer;
      waits[count++] = writer.event.get();
    }
    if (!exited) {
      owners[count] = nullptr;
      waits[count++] = process_handle.get();
    }
    // A reader that stopped on its bound goes on at once, after the checks above.
    const bool more_now = readers[0].ready() || readers[1].ready();
    if (count == 0) {
      continue;
    }
    const DWORD result =
        WaitForMultipleObjects(count, waits, FALSE, more_now ? 0 : milliseconds_until(exited ? grace_end : deadline));
    if (result == WAIT_TIMEOUT) {
      continue;
    }
    if (result >= WAIT_OBJECT_0 + count) {
      break;
    }
    const DWORD index = result - WAIT_OBJECT_0;
    if (owners[index] == nullptr) {
      exited = true;
      grace_end = Clock::now() + output_grace_after_exit;
    } else if (owners[index] == &writer) {
      writer.completed();
    } else {
      static_cast<Reader*>(owners[index])->completed();
    }
  }

  for (Reader& reader : readers) {
    reader.drain();
  }
  writer.cancel();
  if (!exited) {
    WaitForSingleObject(process_handle.get(), INFINITE);
  }
  DWORD exit_code = 0;
  GetExitCodeProcess(process_handle.get(), &exit_code);
  return ProcessResult{static_cast<int>(exit_code), decode_child_output(readers[0].bytes),
                       decode_child_output(readers[1].bytes), readers[0].cut, readers[1].cut};
}

}  // namespace brenvik
