/*
 * Finds programs by bare name and words the command lines and time-outs shown to the user. Both
 * searches end in the same walk over a PATH-style list; find_system_program tries the system
 * folders before it. The file test is a parameter, so the search order does not depend on the real
 * file system.
 */
#include "base/process_runner.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "base/command_line.h"
#include "base/text.h"

namespace brenvik {

namespace {

// With the error code, a candidate that cannot be examined counts as absent instead of throwing.
bool is_regular_file(const std::filesystem::path& candidate) {
  std::error_code error;
  return std::filesystem::is_regular_file(candidate, error);
}

std::optional<std::filesystem::path> search_path_list(const std::filesystem::path& name, std::string_view path_list,
                                                      char separator,
                                                      const std::function<bool(const std::filesystem::path&)>& is_file) {
  std::size_t start = 0;
  // For "/a:/b" the start runs 0, 3, 6 and the loop ends past the size of 5. The last entry has no
  // separator, so the end of the list closes it.
  while (start <= path_list.size()) {
    std::size_t end = path_list.find(separator, start);
    if (end == std::string_view::npos) {
      end = path_list.size();
    }
    std::string_view folder = path_list.substr(start, end - start);
    // Windows allows quoted entries in PATH.
    if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') {
      folder = folder.substr(1, folder.size() - 2);
    }
    // An empty entry would mean the current folder, which is never searched.
    if (!folder.empty()) {
      const std::filesystem::path candidate = path_from_utf8(folder) / name;
      // Relative entries such as "bin" are skipped too, as they would be resolved against the
      // current folder.
      if (candidate.is_absolute() && is_file(candidate)) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Matches the bare name in any letter case; "powershell" without the extension does not match.
bool names_powershell(const std::filesystem::path& name) {
  std::string text = path_to_utf8(name);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text == "powershell.exe";
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(const std::filesystem::path& name,
                                                  std::string_view path_list, char separator) {
  return search_path_list(name, path_list, separator, is_regular_file);
}

std::optional<std::filesystem::path> find_system_program(
    const std::filesystem::path& name, const SystemFolders& folders, std::string_view path_list, char separator,
    const std::function<bool(const std::filesystem::path&)>& is_file) {
  std::vector<std::filesystem::path> own_folders{folders.system, folders.windows};
  // Windows PowerShell lives in a folder of its own, which Windows puts on PATH.
  if (names_powershell(name) && !folders.system.empty()) {
    own_folders.push_back(folders.system / "WindowsPowerShell" / "v1.0");
  }
  // An empty or relative folder is passed over, so with neither folder known only the path list is
  // searched.
  for (const std::filesystem::path& folder : own_folders) {
    if (!folder.empty() && folder.is_absolute() && is_file(folder / name)) {
      return folder / name;
    }
  }
  return search_path_list(name, path_list, separator, is_file);
}

std::optional<std::filesystem::path> find_system_program(const std::filesystem::path& name,
                                                         const SystemFolders& folders, std::string_view path_list,
                                                         char separator) {
  return find_system_program(name, folders, path_list, separator, is_regular_file);
}

std::string display_command_line(const std::filesystem::path& program,
                                 const std::vector<std::string>& arguments) {
  std::vector<std::string> all;
  all.reserve(arguments.size() + 1);
  // The program goes in as the first argument, so its path is quoted by the same rules as the
  // rest.
  all.push_back(path_to_utf8(program));
  all.insert(all.end(), arguments.begin(), arguments.end());
  return windows_command_line(all);
}

std::string timeout_text(const std::string& command_line, std::chrono::milliseconds limit) {
  const auto count = limit.count();
  // Whole seconds are shown as seconds: 900000 ms reads "900 с", while 1500 ms reads "1500 мс".
  const std::string amount =
      count % 1000 == 0 ? std::to_string(count / 1000) + " с" : std::to_string(count) + " мс";
  return "Команда не завершилась за " + amount + " и была остановлена: " + command_line;
}

}  // namespace brenvik
