// A window host without a window, for end-to-end tests and the preview. It speaks JSON
// lines: calls and dialog answers on standard input; answers and events on standard
// output. It ends when its input closes, once the calls under way have answered.

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include "bridge/host_window.h"
#include "bridge/call_dispatcher.h"
#include "bridge/connector_api.h"
#include "base/text.h"

namespace {

using brenvik::Json;
namespace host = brenvik::host;

class Output {
 public:
  void emit(const Json& line) {
    const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    const std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

Json event(const char* name) {
  Json line = Json::object();
  line["event"] = name;
  return line;
}

class HeadlessWindow final : public host::Window {
 public:
  explicit HeadlessWindow(Output& output) : output_(output) {}

  void minimize() override { window_event("minimize"); }
  // No real window to ask: the record of the last toggle stands in for its state.
  bool toggle_maximize() override {
    const std::lock_guard lock(mutex_);
    maximized_ = !maximized_;
    window_event(maximized_ ? "maximize" : "restore");
    return maximized_;
  }
  void destroy() override { window_event("destroy"); }

  brenvik::Outcome<host::FileChoice> open_file_dialog(const host::OpenFileRequest& request) override {
    std::unique_lock lock(mutex_);
    const int dialog = ++last_dialog_;
    Json line = event("dialog");
    line["dialog"] = dialog;
    line["folder"] = brenvik::path_to_utf8(request.folder);
    line["filters"] = request.filters;
    line["multiple"] = request.multiple;
    output_.emit(line);
    // An answer may arrive before the dialog is announced; it waits in `answers_`.
    answered_.wait(lock, [&] { return closed_ || answers_.count(dialog) != 0; });
    if (answers_.count(dialog) == 0) {
      return host::FileChoice{};  // input closed: the dialog goes away without a choice
    }
    const Json answer = answers_[dialog];
    answers_.erase(dialog);
    if (answer.contains("error")) {
      return brenvik::Failure{answer["error"].is_string() ? answer["error"].get<std::string>() : answer["error"].dump()};
    }
    return read_choice(answer.value("result", Json()));
  }

  void answer(const Json& line) {
    const std::lock_guard lock(mutex_);
    answers_[line["dialog"].get<int>()] = line;
    answered_.notify_all();
  }

  void close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    answered_.notify_all();
  }

 private:
  static host::FileChoice read_choice(const Json& result) {
    if (result.is_string()) {
      return result.get<std::string>();
    }
    if (result.is_array()) {
      std::vector<std::string> paths;
      for (const Json& path : result) {
        paths.push_back(path.is_string() ? path.get<std::string>() : path.dump());
      }
      return paths;
    }
    return std::monostate{};
  }

  void window_event(const char* action) {
    Json line = event("window");
    line["action"] = action;
    output_.emit(line);
  }

  Output& output_;
  std::mutex mutex_;
  std::condition_variable answered_;
  std::map<int, Json> answers_;
  int last_dialog_ = 0;
  bool closed_ = false;
  bool maximized_ = false;
};

}  // namespace

int main() {
  Output output;
  brenvik::ConnectorApi api;
  HeadlessWindow window(output);
  api._window = &window;
  api._open_url = [&](const std::string& url) {
    Json line = event("open_url");
    line["url"] = url;
    output.emit(line);
  };
  {
    brenvik::CallDispatcher dispatcher(api);
    output.emit(event("ready"));
    for (std::string line; std::getline(std::cin, line);) {
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      if (brenvik::trim(line).empty()) {
        continue;
      }
      brenvik::CallDispatcher::ParsedCall parsed = brenvik::CallDispatcher::parse_call(line);
      if (!parsed.message) {
        output.emit(parsed.refusal);
        continue;
      }
      Json& message = *parsed.message;
      if (message.is_object() && message.contains("dialog") && message["dialog"].is_number_integer()) {
        window.answer(message);
        continue;
      }
      dispatcher.submit(std::move(message), [&](const Json& answer) { output.emit(answer); });
    }
    window.close();
  }  // the dispatcher waits here for the calls under way
  return 0;
}
