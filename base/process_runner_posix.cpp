/*
 * Runs a child through posix_spawn and serves it from one poll loop. run_process finds the
 * program, makes the pipes, starts the child in a process group of its own, then moves input and
 * output in bounded steps while it watches for the exit and the deadline. Streams that end drop
 * out of the poll set. The small classes own descriptors and spawn settings, which lets the early
 * returns release them.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "base/environment.h"
#include "base/process_runner.h"
#include "base/system_error.h"
#include "base/text.h"

extern char** environ;

namespace brenvik {

namespace {

using Clock = std::chrono::steady_clock;

// Sole owner of a descriptor, with -1 for none. Moving empties the source, so no descriptor is
// closed twice.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    // The source is emptied before reset runs, so moving an object onto itself keeps its
    // descriptor open.
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Both ends close on exec, so a child started by another thread at the same moment never
// holds this call's pipes open; posix_spawn's dup2 clears the flag on the child's copies.
Outcome<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return Failure{system_error_text(errno)};
  }
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The existing flags are read first so that only O_NONBLOCK is added. The two ends of a pipe have
// separate flags, so the child's end still blocks.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Writing to a child that has gone must fail with EPIPE, not end the manager.
void ignore_broken_pipes() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// A descriptor that becomes readable when the child exits, where the kernel offers one.
UniqueFd open_process_fd(pid_t pid) {
#ifdef SYS_pidfd_open
  // A kernel without this call returns -1, which leaves the UniqueFd empty and makes run_process
  // look for the exit on a timer.
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return UniqueFd(static_cast<int>(fd));
  }
#endif
  (void)pid;
  return UniqueFd();
}

// A normal exit gives its own code; death by a signal gives 128 plus the signal number, as shells
// do: SIGKILL, 9, becomes 137.
int decode_wait_status(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  if (WIFSIGNALED(status)) {
    return 128 + WTERMSIG(status);
  }
  return -1;
}

class SpawnAttributes {
 public:
  SpawnAttributes() {
    ::posix_spawnattr_init(&attributes_);
    // An ignored signal stays ignored across exec, so without this the child would start with
    // SIGPIPE ignored, as ignore_broken_pipes left it.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
    sigset_t empty;
    sigemptyset(&empty);
    ::posix_spawnattr_setsigmask(&attributes_, &empty);
    // A group of its own, so a time-out can end whatever the child started as well.
    ::posix_spawnattr_setpgroup(&attributes_, 0);
    ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// One captured output. An empty fd means the stream has ended, and bytes never grows past
// kept_output_limit.
struct OutputStream {
  UniqueFd fd;
  std::string bytes;
  bool cut = false;

  void keep(const char* data, std::size_t count) {
    // Cannot wrap, as bytes stays within the limit. With 10 bytes of room and 30 read, 10 are kept
    // and cut is set; later data is read but not stored.
    const std::size_t room = kept_output_limit - bytes.size();
    bytes.append(data, count < room ? count : room);
    cut = cut || count > room;
  }

  // Reads what is there, or a bounded amount of it so that a child writing without pause
  // cannot keep the caller from its deadline; false once the stream has ended.
  bool read_available() {
    char buffer[65536];
    // Sixteen reads of 64 KiB make at most 1 MiB per call; the rest waits for the next poll.
    for (int round = 0; round < 16; ++round) {
      const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
      if (count > 0) {
        keep(buffer, static_cast<std::size_t>(count));
        continue;
      }
      if (count < 0 && errno == EINTR) {
        continue;
      }
      if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return true;
      }
      fd.reset();
      return false;
    }
    return true;
  }
};

struct InputStream {
  UniqueFd fd;
  std::string bytes;
  std::size_t written = 0;

  void write_available() {
    while (written < bytes.size()) {
      const ssize_t count = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
      if (count > 0) {
        written += static_cast<std::size_t>(count);
        continue;
      }
      if (count < 0 && errno == EINTR) {
        continue;
      }
      if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
      }
      break;  // the child closed its input; what it did not read is dropped
    }
    // A child that reads to the end of its input would wait until the time-out if this stayed
    // open.
    fd.reset();
  }
};

std::filesystem::path resolve_program(const std::filesystem::path& program) {
  if (program.has_parent_path()) {
    return program;
  }
  const std::string path_list = environment_text("PATH").value_or("");
  return find_on_path(program, path_list, ':').value_or(std::filesystem::path());
}

}  // namespace

HiddenStartup hidden_startup() { return {}; }

Outcome<ProcessResult> run_process(const ProcessRequest& request) {
  ignore_broken_pipes();
  const Clock::time_point started = Clock::now();
  const Clock::time_point deadline = started + request.timeout;
  const std::string command_line = display_command_line(request.program, request.arguments);

  const std::filesystem::path program = resolve_program(request.program);
  if (program.empty()) {
    return Failure{"Не удалось запустить " + path_to_utf8(request.program) + ": " + system_error_text(ENOENT)};
  }

  auto output = make_pipe();
  auto error = make_pipe();
  if (!output || !error) {
    return (!output ? output : error).failure();
  }
  std::optional<Pipe> input;
  if (request.stdin_text) {
    auto made = make_pipe();
    if (!made) {
      return made.failure();
    }
    input = std::move(made).value();
  }

  FileActions actions;
  if (input) {
    ::posix_spawn_file_actions_adddup2(actions.get(), input->read_end.get(), STDIN_FILENO);
  } else {
    ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  ::posix_spawn_file_actions_adddup2(actions.get(), output->write_end.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.get(), error->write_end.get(), STDERR_FILENO);

  const std::string program_text = program.string();
  std::vector<std::string> argument_texts;
  argument_texts.push_back(program_text);
  argument_texts.insert(argument_texts.end(), request.arguments.begin(), request.arguments.end());
  // The pointers lead into argument_texts, so they are taken only after its last insertion: growth
  // could move the strings. It must also outlive the posix_spawn call.
  std::vector<char*> argv;
  for (std::string& text : argument_texts) {
    argv.push_back(text.data());
  }
  argv.push_back(nullptr);

  SpawnAttributes attributes;
  pid_t pid = 0;
  const int spawn_error =
      ::posix_spawn(&pid, program_text.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (spawn_error != 0) {
    return Failure{"Не удалось запустить " + program_text + ": " + system_error_text(static_cast<unsigned long>(spawn_error))};
  }

  // The child has its copies; ours must go so that end of output can be seen.
  output->write_end.reset();
  error->write_end.reset();
  OutputStream streams[2] = {{std::move(output->read_end), {}, false}, {std::move(error->read_end), {}, false}};
  InputStream stdin_stream;
  if (input) {
    input->read_end.reset();
    stdin_stream.fd = std::move(input->write_end);
    stdin_stream.bytes = encode_child_input(*request.stdin_text);
  }
  for (OutputStream& stream : streams) {
    set_nonblocking(stream.fd.get());
  }
  if (stdin_stream.fd) {
    set_nonblocking(stdin_stream.fd.get());
    stdin_stream.write_available();
  }

  const UniqueFd process_fd = open_process_fd(pid);
  std::optional<int> exit_status;
  Clock::time_point grace_end{};

  // Reaps the child once. After that its number may belong to another process, so a known status
  // stops further waitpid calls.
  const auto check_exit = [&] {
    int status = 0;
    if (!exit_status && ::waitpid(pid, &status, WNOHANG) == pid) {
      exit_status = decode_wait_status(status);
      grace_end = Clock::now() + output_grace_after_exit;
    }
  };

  for (;;) {
    // Comes before the deadline test, so a child that has already ended is not reported as
    // overdue.
    check_exit();
    const bool outputs_open = streams[0].fd || streams[1].fd;
    if (exit_status && !outputs_open) {
      break;
    }
    const Clock::time_point now = Clock::now();
    if (exit_status && now >= grace_end) {
      break;  // a grandchild still holds the pipes; keep what arrived
    }
    if (!exit_status && now >= deadline) {
      // The whole group: grandchildren must not outlive the limit. The unreaped child keeps
      // the group's number from being reused until then.
      ::kill(-pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return Failure{timeout_text(command_line, request.timeout)};
    }

    pollfd fds[4];
    nfds_t count = 0;
    int stream_index[4] = {-1, -1, -1, -1};
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd) {
        stream_index[count] = i;
        fds[count++] = {streams[i].fd.get(), POLLIN, 0};
      }
    }
    // Slots are packed, so positions shift. With standard output closed and the rest open, slot 0
    // is stream 1, input_slot is 1 and process_slot is 2.
    const nfds_t input_slot = count;
    if (stdin_stream.fd) {
      fds[count++] = {stdin_stream.fd.get(), POLLOUT, 0};
    }
    const nfds_t process_slot = count;
    // Its event only wakes poll so that check_exit runs at once. It is left out after the exit,
    // because it stays readable and would make each poll return immediately.
    if (!exit_status && process_fd) {
      fds[count++] = {process_fd.get(), POLLIN, 0};
    }
    const Clock::time_point until = exit_status ? grace_end : deadline;
    // The cast rounds down, so 0.4 ms left would give a wait of 0 and a busy loop; the added
    // millisecond prevents that.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
    // Without a process descriptor, look for the child's exit at short intervals.
    if (!exit_status && !process_fd && wait > 20) {
      wait = 20;
    }
    const int ready = ::poll(fds, count, static_cast<int>(wait));
    if (ready < 0 && errno != EINTR) {
      break;
    }
    for (nfds_t slot = 0; slot < count && ready > 0; ++slot) {
      // Hang-up and error events count as well: the read or write that follows meets the end and
      // closes the stream.
      if (fds[slot].revents == 0) {
        continue;
      }
      if (slot < input_slot) {
        streams[stream_index[slot]].read_available();
      } else if (slot == input_slot && stdin_stream.fd && slot < process_slot) {
        stdin_stream.write_available();
      }
    }
  }
  if (!exit_status) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    exit_status = decode_wait_status(status);
  }
  // Streams still open after the grace period get one last bounded read of what is already in the
  // pipe.
  for (OutputStream& stream : streams) {
    if (stream.fd) {
      stream.read_available();
    }
  }
  return ProcessResult{*exit_status, decode_child_output(streams[0].bytes), decode_child_output(streams[1].bytes),
                       streams[0].cut, streams[1].cut};
}

}  // namespace brenvik
