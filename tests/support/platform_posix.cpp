#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <fstream>
#include <string>

#include "base/process_runner.h"
#include "base/environment.h"
#include "base/system_error.h"
#include "base/text.h"
#include "tests/support/fake_system.h"

namespace test_support {

// The link names the running binary itself, so the working folder and the way the program was
// called do not matter.
std::filesystem::path own_folder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

void set_environment(const std::string& name, const std::string* value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

// mkfifo fails if the name is taken, so an existing connector.log is an error and is not used in
// the pipe's place.
IdlePipe::IdlePipe(const std::filesystem::path& folder) : path_(folder / "connector.log") {
  if (::mkfifo(path_.c_str(), 0600) != 0) {
    throw std::runtime_error("mkfifo failed");
  }
}

IdlePipe::~IdlePipe() { end(); }

// May be called more than once: the emptied path marks a pipe already ended, and the destructor
// calls this again after a test has.
void IdlePipe::end() {
  if (path_.empty()) {
    return;
  }
  // A reader waiting in open() for a writer goes on once one comes and goes.
  const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
  // Without a reader the non-blocking open fails at once, so there is nothing to close and the end
  // never waits.
  if (writer >= 0) {
    ::close(writer);
  }
  ::unlink(path_.c_str());
  path_.clear();
}

int thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) {
      // The number follows a tab, which stoi skips: "Threads:\t5" gives 5.
      return std::stoi(line.substr(8));
    }
  }
  return 0;
}

SystemTools::SystemTools(const std::filesystem::path& root, const std::filesystem::path& fake)
    : root_(root), fake_(fake) {
  std::filesystem::create_directories(root_ / "system32");
  for (const char* stem : {"schtasks", "powershell"}) {
    std::filesystem::copy_file(fake_, tool(stem));
  }
  const std::string tools = brenvik::path_to_utf8(root_ / "system32");
  const std::string path = brenvik::environment_text("PATH").value_or("");
  // An empty PATH gets no colon after the tools, since an empty entry would mean the current
  // folder.
  const std::string updated = path.empty() ? tools : tools + ":" + path;
  set_environment("PATH", &updated);
}

SystemTools::~SystemTools() = default;

std::filesystem::path SystemTools::tool(const std::string& stem) const {
  return root_ / "system32" / (stem + ".exe");
}

void SystemTools::remove(const std::string& stem) {
  std::filesystem::remove(tool(stem));
  removed_.push_back(stem);
  // Nothing else on PATH may answer for it.
  const std::string only_fakes = brenvik::path_to_utf8(root_ / "system32");
  set_environment("PATH", &only_fakes);
}

brenvik::Outcome<std::vector<std::string>> process_limit_prefix(int processes, const std::filesystem::path& tree) {
  using brenvik::Failure;
  // The limit binds only an unprivileged user, and only root can become one.
  constexpr uid_t nobody = 65534;
  constexpr gid_t nogroup = 65534;
  if (::geteuid() != 0) {
    return Failure{"only root can run a program as the unprivileged user nobody"};
  }
  const std::string path_list = brenvik::environment_text("PATH").value_or("");
  const auto setpriv = brenvik::find_on_path("setpriv", path_list, ':');
  const auto prlimit = brenvik::find_on_path("prlimit", path_list, ':');
  const auto env = brenvik::find_on_path("env", path_list, ':');
  if (!setpriv || !prlimit || !env) {
    return Failure{"setpriv, prlimit and env must be on PATH"};
  }
  // An absolute path lets the walk below climb to the root, and stays valid after env changes the
  // folder.
  const std::filesystem::path folder = std::filesystem::absolute(tree);
  // nobody has to walk down to the tree; a private temporary folder above it stops that.
  for (std::filesystem::path above = folder.parent_path();; above = above.parent_path()) {
    struct stat info {};
    if (::stat(above.c_str(), &info) != 0) {
      return Failure{above.string() + ": " + brenvik::system_error_text(errno)};
    }
    // The system checks one class of permission bits, the first that fits: owner, then group, then
    // others. A root-owned folder with mode 0700 therefore fails on S_IXOTH, while 0711 passes.
    const mode_t search = info.st_uid == nobody ? S_IXUSR : info.st_gid == nogroup ? S_IXGRP : S_IXOTH;
    if ((info.st_mode & search) == 0) {
      return Failure{"nobody may not enter " + above.string() + ", which holds " + folder.string()};
    }
    // The root is checked like the rest before the loop ends; its parent is itself, so without
    // this the walk would not stop.
    if (above == above.root_path()) {
      break;
    }
  }
  // Some file systems refuse a new owner, some pretend to take it: read it back.
  const auto hand_over = [](const std::filesystem::path& path) -> std::optional<std::string> {
    struct stat info {};
    // lchown changes a symbolic link itself and leaves its target, which may lie outside the tree,
    // with its owner.
    if (::lchown(path.c_str(), nobody, nogroup) != 0) {
      return "the file system refuses to give " + path.string() + " to nobody: " + brenvik::system_error_text(errno);
    }
    if (::lstat(path.c_str(), &info) != 0 || info.st_uid != nobody) {
      return "the file system keeps its own owner for " + path.string();
    }
    return std::nullopt;
  };
  // The iterator below yields what the folder holds but not the folder, so that is handed over
  // first.
  if (const auto refused = hand_over(folder)) {
    return Failure{*refused};
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (const auto refused = hand_over(entry.path())) {
      return Failure{*refused};
    }
  }
  // Each program replaces itself with the next: setpriv changes the user, env sets the folder and
  // HOME, and prlimit sets the limit on the process that becomes the tested program. The limit
  // counts what the user runs anywhere on the system, not just this program's children.
  return std::vector<std::string>{setpriv->string(), "--reuid=" + std::to_string(nobody), "--regid=" + std::to_string(nogroup),
                                  "--clear-groups", env->string(), "--chdir=" + folder.string(),
                                  "HOME=" + folder.string(), prlimit->string(),
                                  "--nproc=" + std::to_string(processes)};
}

}  // namespace test_support
