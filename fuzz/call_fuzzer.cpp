// The page's lines as the dispatcher reads and answers them: a refused line gets an error
// answer with a short text, an accepted call an answer with its id and either a result or
// a short error, and nothing crashes. Calls that would start a child (the agent, the task
// scheduler) are left to the tests with real children.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "bridge/call_dispatcher.h"
#include "bridge/connector_api.h"
#include "fuzz/fuzz_check.h"

namespace {

using brenvik::CallDispatcher;
using brenvik::Json;

// Error texts quote at most a short part of what the page sent.
constexpr std::size_t longest_error = 256;

bool starts_a_child(const Json& call) {
  if (!call.is_object() || !call.contains("method") || !call["method"].is_string()) {
    return false;
  }
  const std::string& name = call["method"].get_ref<const std::string&>();
  return name == "get_state" || name == "connect_market" || name == "disconnect_market" || name == "toggle_service";
}

void require_error_answer(const Json& answer) {
  FUZZ_REQUIRE(answer.is_object() && answer.contains("id") && answer.contains("error"));
  FUZZ_REQUIRE(answer["error"].is_string() && answer["error"].get_ref<const std::string&>().size() < longest_error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // No agent in a folder that does not exist: nothing reaches a real program.
  static brenvik::ConnectorApi& api = *[] {
    auto* bridge = new brenvik::ConnectorApi(std::filesystem::temp_directory_path() / "brenvik-fuzz-no-agent");
    bridge->_open_url = [](const std::string&) {};
    return bridge;
  }();
  static CallDispatcher dispatcher{api};
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const CallDispatcher::ParsedCall parsed = CallDispatcher::parse_call(line);
  if (!parsed.message) {
    require_error_answer(parsed.refusal);
    FUZZ_REQUIRE(parsed.refusal.size() == 2);
    (void)parsed.refusal.dump();
    return 0;
  }
  const Json& call = *parsed.message;
  if (starts_a_child(call)) {
    return 0;
  }
  const Json answer = dispatcher.answer(call);
  FUZZ_REQUIRE(answer.is_object() && answer.contains("id"));
  FUZZ_REQUIRE(answer.contains("result") != answer.contains("error"));
  if (answer.contains("error")) {
    require_error_answer(answer);
  }
  if (call.is_object() && call.contains("id")) {
    FUZZ_REQUIRE(answer["id"] == call["id"]);
  }
  (void)answer.dump(-1, ' ', false, Json::error_handler_t::replace);
  return 0;
}
