/*
 * Does the fake tool's system work with direct POSIX calls, so bytes pass through no buffering or
 * text conversion. The program finds itself through /proc, and uses that path to start its own
 * copies.
 */
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include "tools/fake_tool/platform.h"

extern char** environ;

namespace fake {

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::filesystem::path own_path() { return std::filesystem::read_symlink("/proc/self/exe"); }

void write_raw(int stream, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than offered, as on a pipe, so the loop goes on from where it
    // stopped; an error ends the output quietly.
    const ssize_t count = ::write(stream, bytes.data() + done, bytes.size() - done);
    if (count <= 0) {
      return;
    }
    done += static_cast<std::size_t>(count);
  }
}

std::string read_all_input() {
  std::string bytes;
  char buffer[65536];
  ssize_t count = 0;
  while ((count = ::read(0, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return bytes;
}

void append_line(const std::filesystem::path& file, const std::string& line) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    return;
  }
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

void start_detached_copy(const std::vector<std::string>& arguments) {
  const std::string program = own_path().string();
  std::vector<std::string> texts{program};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : texts) {
    argv.push_back(text.data());
  }
  // posix_spawn needs the closing null. The pointers refer into texts, which must stay unchanged
  // until the call.
  argv.push_back(nullptr);
  pid_t pid = 0;
  ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
}

std::string stream_access(int) { return ""; }

std::string current_user() { return std::to_string(::getuid()); }

}  // namespace fake
