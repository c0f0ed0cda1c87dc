/*
 * Appends JSON entries, one per line, to the file an environment variable names, opening and
 * closing it on each call so that no handle or buffer is held between entries, and turns nullable
 * host text and interface ids into values an entry can carry.
 */
#include "tools/fake_webview2/journal.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "base/environment.h"
#include "base/text.h"

namespace fake_webview2 {

void write_journal(const Json& entry) {
  static std::mutex mutex;
  const std::optional<std::filesystem::path> path = brenvik::environment_path("BRENVIK_FAKE_WEBVIEW2_JOURNAL");
  if (!path) {
    return;
  }
  // Invalid UTF-8 becomes U+FFFD instead of an exception, and an indent of -1 keeps the entry on
  // one line.
  const std::string line = entry.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  const std::lock_guard lock(mutex);
  // Opened per line: tests switch journals between runs, and appending needs no state.
  HANDLE opened = CreateFileW(path->c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    return;
  }
  const std::unique_ptr<void, decltype(&CloseHandle)> file(opened, &CloseHandle);
  DWORD written = 0;
  WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

Json text_or_null(const wchar_t* text) {
  if (text == nullptr) {
    return nullptr;
  }
  return brenvik::narrow(text);
}

std::string iid_text(REFIID iid) {
  // The text takes 38 characters, from 32 hex digits, four dashes and two braces, so 40 leaves
  // room for the terminator.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                static_cast<unsigned long>(iid.Data1), iid.Data2, iid.Data3, iid.Data4[0], iid.Data4[1],
                iid.Data4[2], iid.Data4[3], iid.Data4[4], iid.Data4[5], iid.Data4[6], iid.Data4[7]);
  return buffer;
}

}  // namespace fake_webview2
