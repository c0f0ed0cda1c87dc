/*
 * Sorts an engine status into a failure, words that failure for the user, and limits how often a
 * restart may happen. engine_failure picks the kind and fills the fields, and start_failure_text
 * later reads just the field its kind needs. engine_failure itself yields three of the kinds; the
 * texts for incomplete files and an engine that keeps stopping serve a StartFailure whose kind was
 * set otherwise. RestartBudget is the one part that keeps state between calls.
 */
#include "app/host/engine_rules.h"

#include <array>

#include "app/host/engine_advice.h"
#include "base/text.h"

namespace brenvik::host {

namespace {

constexpr std::uint32_t access_denied = 0x80070005;
constexpr std::uint32_t file_not_found = 0x80070002;

}  // namespace

StartFailure engine_failure(std::uint32_t status, std::string text, const std::filesystem::path& profile_folder) {
  StartFailure failure;
  // Filled for every status, though start_failure_text prints it only for `other`, the kind that
  // stays when neither test below matches.
  failure.text = with_engine_advice(status, std::move(text), profile_folder);
  if (status == file_not_found) {
    failure.kind = StartFailure::Kind::runtime_missing;
  } else if (status == access_denied) {
    failure.kind = StartFailure::Kind::profile_not_writable;
    // The folder is kept for this kind alone, as its message names the path.
    failure.profile_folder = profile_folder;
  }
  return failure;
}

bool is_transient_engine_failure(std::uint32_t status) {
  // engine_status::aborted is not among these, so it returns false.
  return status == engine_status::invalid_state || status == engine_status::busy;
}

std::string start_failure_text(const StartFailure& failure) {
  switch (failure.kind) {
    case StartFailure::Kind::runtime_missing:
      return "Для работы Brenvik Connector нужна среда выполнения Microsoft Edge WebView2 Runtime.\n\n"
             "Она входит в Windows 11 и в обновлённую Windows 10. Если её нет, установите её с сайта "
             "Microsoft: https://developer.microsoft.com/microsoft-edge/webview2/ и запустите "
             "Brenvik Connector снова.";
    case StartFailure::Kind::files_incomplete:
      return "Файлы Brenvik Connector неполные: рядом с BrenvikConnector.exe нет WebView2Loader.dll.\n\n"
             "Распакуйте архив Brenvik Connector заново целиком и запускайте программу из распакованной папки, "
             "не перенося BrenvikConnector.exe отдельно.";
    case StartFailure::Kind::profile_not_writable:
      return "Не удалось открыть окно Brenvik Connector: нет доступа на запись к папке\n" +
             path_to_utf8(failure.profile_folder) +
             "\n\nВеб-движок хранит в ней свои данные. Проверьте права на эту папку и запустите "
             "Brenvik Connector снова.";
    case StartFailure::Kind::engine_keeps_stopping:
      return "Веб-движок Brenvik Connector (Microsoft Edge WebView2 Runtime) снова и снова "
             "останавливается, и окно не может работать.\n\n"
             "Перезапустите компьютер или переустановите Microsoft Edge WebView2 Runtime с сайта "
             "Microsoft: https://developer.microsoft.com/microsoft-edge/webview2/ и запустите "
             "Brenvik Connector снова.";
    // Leaves the switch for the general text below, the one place where failure.text is shown.
    case StartFailure::Kind::other:
      break;
  }
  return "Не удалось открыть окно Brenvik Connector.\n\nОшибка " + failure.text;
}

// A sliding window rather than a counter reset at intervals. With 3 restarts in 60 s, calls at 0,
// 10 and 20 s pass and one at 50 s is refused; at 60 s the entry from 0 s drops out and the call
// passes.
bool RestartBudget::allow(Clock::time_point now) {
  // Times are appended in call order, so the oldest is at the front and the loop can stop at the
  // first one still inside the window.
  while (!recent_.empty() && now - recent_.front() >= window_) {
    recent_.pop_front();
  }
  if (recent_.size() >= static_cast<std::size_t>(restarts_)) {
    // A refused call is not recorded, so repeated asking does not push the next permitted restart
    // further away.
    return false;
  }
  recent_.push_back(now);
  return true;
}

bool is_edit_command(std::string_view name) {
  static constexpr std::array<std::string_view, 4> edit_commands = {"cut", "copy", "paste", "selectAll"};
  for (const std::string_view command : edit_commands) {
    // An exact, case-sensitive match: "selectall" would not pass.
    if (name == command) {
      return true;
    }
  }
  return false;
}

}  // namespace brenvik::host
