#include "app/host/engine_rules.h"

#include <array>

#include "app/host/engine_advice.h"
#include "base/text.h"

namespace brenvik::host {

namespace {

constexpr std::uint32_t access_denied = 0x80070005;
constexpr std::uint32_t file_not_found = 0x80070002;
constexpr std::uint32_t invalid_state = 0x8007139F;
constexpr std::uint32_t busy = 0x800700AA;
constexpr std::uint32_t aborted = 0x80004004;

}  // namespace

StartFailure engine_failure(std::uint32_t status, std::string text, const std::filesystem::path& profile_folder) {
  StartFailure failure;
  failure.text = with_engine_advice(status, std::move(text), profile_folder);
  if (status == file_not_found) {
    failure.kind = StartFailure::Kind::runtime_missing;
  } else if (status == access_denied) {
    failure.kind = StartFailure::Kind::profile_not_writable;
    failure.profile_folder = profile_folder;
  }
  return failure;
}

bool is_transient_engine_failure(std::uint32_t status) { return status == invalid_state || status == busy; }

bool is_retryable_controller_failure(std::uint32_t status) { return status != invalid_state && status != aborted; }

bool is_own_document_address(std::string_view uri) {
  // Schemes are case-insensitive.
  constexpr std::string_view data = "data:";
  if (uri.size() < data.size()) {
    return false;
  }
  for (std::size_t at = 0; at < data.size(); ++at) {
    const char c = uri[at];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != data[at]) {
      return uri == "about:blank";
    }
  }
  return true;
}

void PageGuard::arm() {
  armed_ = true;
  ours_.reset();
  error_page_while_armed_.reset();
}

void PageGuard::render_process_exited() { error_page_expected_ = true; }

PageGuard::Start PageGuard::starting(std::uint64_t id, std::string_view uri) {
  // The runtime's error page may carry the very address of our page: whatever it carries,
  // the first navigation after the renderer ended is not ours.
  if (error_page_expected_) {
    error_page_expected_ = false;
    if (armed_ && !ours_) {
      error_page_while_armed_ = id;
    }
    refused_.insert(id);
    return Start::refused;
  }
  if (armed_ && !ours_ && is_own_document_address(uri)) {
    ours_ = id;
    return Start::ours;
  }
  refused_.insert(id);
  return Start::refused;
}

bool PageGuard::is_candidate_without_start(std::uint64_t id) const {
  // Where the runtime raised no NavigationStarting for a document handed over as text, ours
  // is the first of the armed guard's navigations that it did not refuse.
  return armed_ && !ours_ && refused_.count(id) == 0;
}

bool PageGuard::content_loading(std::uint64_t id) {
  if (ours_ ? id != *ours_ : !is_candidate_without_start(id)) {
    return false;
  }
  ours_ = id;
  return armed_;
}

PageGuard::Completion PageGuard::completed(std::uint64_t id, bool success) {
  // A refused navigation completes once, cancelled: then it is forgotten.
  const bool refused = refused_.erase(id) != 0;
  if (!armed_) {
    return Completion::other;
  }
  if (error_page_while_armed_ == id) {
    error_page_while_armed_.reset();
    return ours_ ? Completion::other : Completion::recheck;
  }
  if (refused || (ours_ ? id != *ours_ : !is_candidate_without_start(id))) {
    return Completion::other;
  }
  armed_ = false;
  ours_.reset();
  return success ? Completion::loaded : Completion::failed;
}

bool HangWatch::unresponsive(Clock::time_point now) {
  if (!started_ || now - last_ > longest_gap) {
    started_ = now;
  }
  last_ = now;
  if (now - *started_ >= reload_after) {
    started_.reset();
    return true;
  }
  return false;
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
    case StartFailure::Kind::other:
      break;
  }
  return "Не удалось открыть окно Brenvik Connector.\n\nОшибка " + failure.text;
}

bool RestartBudget::allow(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= window) {
    recent_.pop_front();
  }
  if (recent_.size() >= static_cast<std::size_t>(restarts)) {
    return false;
  }
  recent_.push_back(now);
  return true;
}

bool is_edit_command(std::string_view name) {
  static constexpr std::array<std::string_view, 4> edit_commands = {"cut", "copy", "paste", "selectAll"};
  for (const std::string_view command : edit_commands) {
    if (name == command) {
      return true;
    }
  }
  return false;
}

}  // namespace brenvik::host
