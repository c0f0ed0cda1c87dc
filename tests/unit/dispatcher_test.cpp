/*
 * Tests the path of a page's call: a line is parsed, its method and parameters are checked, the
 * API runs, and an answer with the call's id comes back. The in-process tests drive CallDispatcher
 * over a ConnectorApi that works in a FakeSystem's folder; those that submit bursts gather the
 * answers from worker threads through Answers. The HeadlessHost tests start the host as a child
 * process, hand it all its input at once and read back what it printed. State and failures are
 * scripted in the fake before a run; its journal or state afterwards shows what was really done.
 */
#include "bridge/call_dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "base/environment.h"
#include "base/text.h"
#include "tests/support/fake_system.h"
#include "tests/support/recording_window.h"
#include "tests/support/test_limits.h"

namespace brenvik {
namespace {

using test_support::FakeSystem;
using test_support::Json;

// Thirty-two characters, passed as the second parameter of connect_market wherever a test needs
// the connection to be accepted.
const std::string key32 = "0123456789abcdef0123456789abcdef";

TEST(Dispatcher, ExposesOnlyThePagesMethods) {
  // The whole list is compared, order included, so a method added to the dispatcher fails here
  // until it is listed on purpose.
  EXPECT_EQ(CallDispatcher::method_names(),
            (std::vector<std::string>{"get_state", "connect_market", "disconnect_market", "choose_pairing",
                                      "toggle_service", "open_site", "minimize_window", "toggle_maximize",
                                      "close_window"}));
}

TEST(Dispatcher, MalformedCallsGetAnErrorAnswerAndTouchNothing) {
  FakeSystem system;
  ConnectorApi api{system.app_dir()};
  CallDispatcher dispatcher{api};
  // The rows go from the outside in: a call that is no object, a missing or non-text method, names
  // that are not exposed, then parameters of the wrong type, number or shape. Each has its own id,
  // so an answer that echoed another call's id would show.
  const Json cases[] = {
      Json::array({1, 2}),
      {{"id", 1}},
      {{"id", 2}, {"method", 7}},
      {{"id", 3}, {"method", "format_disk"}, {"params", Json::array()}},
      {{"id", 4}, {"method", "_agent_command"}, {"params", {{"status"}}}},
      {{"id", 5}, {"method", "_task_control"}, {"params", {true}}},
      {{"id", 6}, {"method", "connect_market"}, {"params", {42}}},
      {{"id", 7}, {"method", "connect_market"}, {"params", {"FunPay", 12}}},
      {{"id", 8}, {"method", "connect_market"}, {"params", {"FunPay", "key", "extra"}}},
      {{"id", 9}, {"method", "connect_market"}, {"params", Json::array()}},
      {{"id", 10}, {"method", "toggle_service"}, {"params", {"true"}}},
      {{"id", 11}, {"method", "disconnect_market"}, {"params", {nullptr}}},
      {{"id", 12}, {"method", "get_state"}, {"params", {1}}},
      {{"id", 13}, {"method", "open_site"}, {"params", "none"}},
  };
  for (const Json& call : cases) {
    SCOPED_TRACE(call.dump());
    const Json answer = dispatcher.answer(call);
    // A call that is an array has no id to echo, so its answer carries null; the page still gets
    // an answer.
    EXPECT_EQ(answer["id"], call.is_object() ? call["id"] : Json(nullptr));
    ASSERT_TRUE(answer.contains("error"));
    EXPECT_FALSE(answer["error"].get<std::string>().empty());
    EXPECT_FALSE(answer.contains("result"));
  }
  // The journal records the tools that were run. Checked once after the loop, it covers all the
  // rows: none of them got as far as starting a tool.
  EXPECT_TRUE(system.journal().empty());
}

// A page never sends a long name; a hostile one must not come back whole.
TEST(Dispatcher, QuotesOnlyTheStartOfALongMethodName) {
  FakeSystem system;
  ConnectorApi api{system.app_dir()};
  CallDispatcher dispatcher{api};
  const std::string huge(8 * 1024 * 1024, 'x');
  // A hundred letters of two bytes each make 200 bytes. A cut made at a fixed byte count could
  // fall inside a letter, which the Latin name cannot reveal.
  std::string cyrillic;
  for (int i = 0; i < 100; ++i) {
    cyrillic += "\xD0\xB6";
  }
  const struct {
    const char* name;
    Json call;
    std::string start;
  } cases[] = {
      {"unknown 8 MiB name", {{"id", 1}, {"method", huge}, {"params", Json::array()}}, "Неизвестный метод: xxx"},
      {"8 MiB name with params of the wrong shape", {{"id", 2}, {"method", huge}, {"params", "none"}},
       "Неверные параметры вызова xxx"},
      {"long Cyrillic name", {{"id", 3}, {"method", cyrillic}}, "Неизвестный метод: \xD0\xB6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json answer = dispatcher.answer(c.call);
    ASSERT_TRUE(answer.contains("error"));
    const std::string text = answer["error"].get<std::string>();
    // The size is in bytes and includes the wording around the name. The Cyrillic row shows why
    // the name must be cut: its opening words take 35 bytes, and with the 200 of the name the text
    // would reach 235.
    EXPECT_LT(text.size(), 160u);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test that does not scan the text.
    EXPECT_EQ(text.rfind(c.start, 0), 0u) << text;
    EXPECT_NE(text.find("\xE2\x80\xA6."), std::string::npos) << text;  // the cut is marked
    // Lossy decoding replaces broken sequences, so the text comes back unchanged only if it was
    // valid UTF-8 already.
    EXPECT_EQ(decode_utf8_lossy(text), text);                            // and splits no letter
  }
  // The other side of the rule: a short name is quoted whole, and no ellipsis stands before the
  // full stop.
  EXPECT_EQ(dispatcher.answer({{"id", 4}, {"method", "get_state_x"}})["error"], "Неизвестный метод: get_state_x.");
}

TEST(Dispatcher, ReadsEachLineWithTheGuardsAndRefusesWithTheCallsIdWhereItCan) {
  const std::string deep_array = std::string(100000, '[') + std::string(100000, ']');
  // The call object counts as a level too: 1 + 255 gives 256, the deepest nesting that is still
  // read. One more bracket, as in `past_limit`, gives 257 and is refused.
  const std::string at_limit = std::string(255, '[') + std::string(255, ']');  // inside the call object
  const std::string past_limit = std::string(256, '[') + std::string(256, ']');
  const std::string too_deep = "Вызов не разобран: вложенность глубже 256 уровней.";
  const std::string not_json = "Вызов не разобран: это не JSON.";
  // A refusal should carry the call's id whenever the id itself can be read, even if it stands
  // after the part that is too deep or the text breaks off later. It is null only where there is
  // no id or the id is what nests too deeply.
  const struct {
    const char* name;
    // Held as std::string, not as a C string, because one row has a NUL byte in the middle and the
    // text after it must reach the parser.
    std::string line;
    Json id;
    std::string error;
  } refused[] = {
      {"100,000 [ then 100,000 ]", deep_array, nullptr, too_deep},
      {"params past the limit", R"({"id":7,"method":"get_state","params":)" + past_limit + "}", 7, too_deep},
      {"params past the limit before the id", R"({"params":)" + past_limit + R"(,"method":"get_state","id":"a"})",
       "a", too_deep},
      {"an id past the limit", R"({"id":)" + past_limit + R"(,"method":"get_state"})", nullptr, too_deep},
      {"text after the call", R"({"id":8,"method":"get_state"} {})", 8, not_json},
      {"a NUL after the call", std::string(R"({"id":9,"method":"get_state"})") + '\0' + "more", 9,
       "Вызов не разобран: в тексте нулевой байт."},
      {"cut short", R"({"id":10,"method":"get_st)", 10, not_json},
      {"not JSON", "this is not json", nullptr, not_json},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const CallDispatcher::ParsedCall parsed = CallDispatcher::parse_call(c.line);
    ASSERT_FALSE(parsed.message.has_value());
    // The whole object is compared, so a refusal has an id and an error and nothing besides.
    EXPECT_EQ(parsed.refusal, Json({{"id", c.id}, {"error", c.error}}));
  }
  const CallDispatcher::ParsedCall accepted =
      CallDispatcher::parse_call(R"({"id":11,"method":"toggle_maximize","params":)" + at_limit + "}");
  ASSERT_TRUE(accepted.message.has_value());
  // Written out again, the parameters equal the input, so nothing was cut off at the limit.
  EXPECT_EQ((*accepted.message)["params"].dump(), at_limit);
}

TEST(Dispatcher, AFailingStateAnswersWithTheFailuresText) {
  FakeSystem system;
  // Scripts the fake scheduler so that connecting to it fails with this code; the state query then
  // has a failure to report.
  system.scheduler({{"connect", "0x80041315"}});
  ConnectorApi api{system.app_dir()};
  CallDispatcher dispatcher{api};
  const Json answer = dispatcher.answer({{"id", 1}, {"method", "get_state"}, {"params", Json::array()}});
  ASSERT_TRUE(answer.contains("error")) << answer.dump();
  EXPECT_NE(answer["error"].get<std::string>().find("Планировщиком заданий"), std::string::npos) << answer.dump();
  // One parameter passes the shape check, so the call reaches the API. The API's refusal is an
  // outcome of the operation and comes under "result"; "error" is kept for calls that were not
  // carried out or that threw a failure.
  const Json optional_secret = dispatcher.answer({{"id", 2}, {"method", "connect_market"}, {"params", {"Steam"}}});
  EXPECT_EQ(optional_secret["result"], operation_failure("Неизвестная площадка."));
}

// Collects the answers that the dispatcher delivers from its threads.
class Answers {
 public:
  // The callback holds a bare pointer to this object and is run on the dispatcher's threads. An
  // Answers must therefore be declared before the dispatcher, so that it is destroyed after it.
  CallDispatcher::Deliver deliver() {
    return [this](const Json& answer) {
      const std::lock_guard lock(mutex_);
      answers_.push_back(answer);
      arrived_.notify_all();
    };
  }
  // Returns a copy of the answers in order of arrival. On a timeout it returns what has come so
  // far, and it may also return more than `count`, so callers check the size before they index.
  std::vector<Json> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, test_limits::generous_timeout, [&] { return answers_.size() >= count; });
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Json> answers_;
};

// Builds a well-formed call; without parameters it sends an empty array, as the page does.
Json call(int id, const char* method, Json params = Json::array()) {
  return {{"id", id}, {"method", method}, {"params", std::move(params)}};
}

TEST(Dispatcher, ABurstOfCallsRunsOnABoundedNumberOfThreadsAndEveryCallIsAnswered) {
  FakeSystem system;
  ConnectorApi api{system.app_dir()};
  test_support::RecordingWindow window;
  window.action_time = std::chrono::milliseconds(20);  // so the window calls overlap
  // Set before the dispatcher exists, so no worker can run a window call without it.
  api._window = &window;
  // Every hundredth call is a state query: 20 of them, against 1980 window calls. The window lane
  // overflows by far while the state lane does not.
  constexpr int calls = 2000;
  Answers answers;
  // Taken before the watcher starts, because the bound at the end counts the watcher separately: 1
  // watcher + 2 window workers + 20 for the state queries, so at most 23 threads above this
  // number.
  const int threads_before = test_support::threads_after_warm_up();
  std::atomic<int> peak{threads_before};
  std::atomic<bool> watching{true};
  // Samples the thread count every 2 ms. Only this thread writes `peak` after the start, so a
  // separate load and store lose no update.
  std::thread watcher([&] {
    while (watching) {
      peak = std::max(peak.load(), test_support::thread_count());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  {
    // The inner block ends the dispatcher while the window, the API and the answers its threads
    // use are still there.
    CallDispatcher dispatcher{api};
    // Mostly window buttons, with a state query now and then: two lanes at their bounds.
    for (int id = 1; id <= calls; ++id) {
      dispatcher.submit(call(id, id % 100 == 0 ? "get_state" : "minimize_window"), answers.deliver());
    }
    const auto answered = answers.wait_for(calls);
    watching = false;
    // Joined before the first ASSERT: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole process.
    watcher.join();
    ASSERT_EQ(answered.size(), static_cast<std::size_t>(calls));
    // The count alone would accept one call answered twice and another never; 2000 distinct ids
    // rule that out.
    std::set<int> ids;
    int ran = 0;
    for (const Json& answer : answered) {
      ids.insert(answer["id"].get<int>());
      if (answer.contains("result")) {
        ++ran;
      } else {
        // A call that finds the waiting line full is refused at once with this text; no other
        // error is acceptable in the burst.
        EXPECT_EQ(answer["error"], std::string(waiting_line_full_text));
      }
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(calls));
    EXPECT_GE(ran, 256 + 20);  // at least a full waiting line of window calls, and every state query
    // Each window call that reports a result must have acted exactly once. Taking off 2000 / 100 =
    // 20 state queries leaves the window calls, so this also fails if a state query was refused.
    EXPECT_EQ(window.actions().size(), static_cast<std::size_t>(ran - calls / 100));
  }
  // The watcher, two window workers and the state queries' workers; far from one thread a call.
  EXPECT_LE(peak.load(), threads_before + 1 + 2 + calls / 100) << "threads before: " << threads_before;
}

TEST(Dispatcher, LongOperationsNeverHoldUpTheStateOrTheWindowButtons) {
  FakeSystem system;
  // Every task change is held until the state and the window button have answered.
  system.scenario({{"rules", {{{"tool", "schtasks"}, {"wait_for", "release"}, {"builtin", true}}}}});
  ConnectorApi api{system.app_dir()};
  test_support::RecordingWindow window;
  api._window = &window;
  Answers answers;
  CallDispatcher dispatcher{api};
  // More than the operations may run at once, so some of them wait their turn.
  constexpr int operations = 5;
  // Submitted before the state query and the button, so the operations already fill their own lane
  // when those two arrive.
  for (int id = 1; id <= operations; ++id) {
    dispatcher.submit(call(id, "toggle_service", {true}), answers.deliver());
  }
  dispatcher.submit(call(100, "get_state"), answers.deliver());
  dispatcher.submit(call(101, "minimize_window"), answers.deliver());
  const auto first = answers.wait_for(2);
  ASSERT_EQ(first.size(), 2u);
  // A set, because the two run on different lanes and may finish in either order.
  std::set<int> first_two{first[0]["id"].get<int>(), first[1]["id"].get<int>()};
  EXPECT_EQ(first_two, (std::set<int>{100, 101}));
  EXPECT_TRUE(first[0].contains("result") && first[1].contains("result"));
  // Creating this file lets the held tasks go on. The temporary stream is closed at the end of the
  // statement, so the file is complete before the wait below.
  std::ofstream(system.app_dir() / "release").put('\n');
  const auto answered = answers.wait_for(operations + 2);
  ASSERT_EQ(answered.size(), static_cast<std::size_t>(operations + 2));
  // Answers are only appended, so the first two places still hold the state and the window button;
  // the operations begin at index 2.
  for (std::size_t i = 2; i < answered.size(); ++i) {
    EXPECT_EQ(answered[i]["result"], operation_success("Фоновая служба запущена."));
  }
}

// Runs the headless host with the given input lines and returns what it printed.
class HeadlessHost : public testing::Test {
 protected:
  // `prefix` runs `host` under another program (the first word) with these arguments.
  std::vector<Json> run(const std::vector<std::string>& lines, const std::vector<std::string>& prefix = {},
                        const std::filesystem::path& host = test_support::sibling_program("connector_headless")) {
    std::vector<Json> printed;
    // Each printed line must be JSON on its own; a stray line of output throws here and fails the
    // test.
    for (const std::string& line : run_raw(lines, prefix, host)) {
      printed.push_back(Json::parse(line));
    }
    return printed;
  }
  // The lines the host printed, as text: the plain reader would take minutes over huge ones.
  std::vector<std::string> run_raw(const std::vector<std::string>& lines, const std::vector<std::string>& prefix = {},
                                   const std::filesystem::path& host = test_support::sibling_program("connector_headless")) {
    std::string input;
    for (const std::string& line : lines) {
      input += line + "\n";
    }
    const std::string root = path_to_utf8(system_.root());
    // Points the host at the fake system's folders. The variable is set in the test's own process,
    // so it is removed again straight after the run.
    test_support::set_environment("LOCALAPPDATA", &root);
    std::filesystem::path program = host;
    std::vector<std::string> arguments;
    if (!prefix.empty()) {
      // With the prefix {a, b, c} and the host h, the program becomes a and its arguments b, c, h.
      // The host's path must be appended before `program` is overwritten.
      arguments.assign(prefix.begin() + 1, prefix.end());
      arguments.push_back(path_to_utf8(program));
      program = path_from_utf8(prefix.front());
    }
    const auto result = run_process({program, arguments, input, test_limits::generous_timeout});
    test_support::set_environment("LOCALAPPDATA", nullptr);
    EXPECT_TRUE(result) << (result ? "" : result.error());
    // The failure has been recorded by now; an empty list lets the caller go on to its own checks
    // without a result to read.
    if (!result) {
      return {};
    }
    // The host should finish by itself, and with success, once its input is used up, whatever the
    // lines held.
    EXPECT_EQ(result->exit_status, 0);
    std::vector<std::string> printed;
    std::istringstream out(result->standard_output);
    for (std::string line; std::getline(out, line);) {
      printed.push_back(line);
    }
    return printed;
  }
  // Events, null ids and text ids are left out. A second answer with the same id replaces the
  // first, so the map's size is the number of distinct calls answered.
  static std::map<int, Json> answers(const std::vector<Json>& printed) {
    std::map<int, Json> by_id;
    for (const Json& line : printed) {
      if (line.contains("id") && line["id"].is_number_integer()) {
        by_id[line["id"].get<int>()] = line;
      }
    }
    return by_id;
  }
  static std::vector<Json> events(const std::vector<Json>& printed, const std::string& name) {
    std::vector<Json> found;
    for (const Json& line : printed) {
      if (line.value("event", "") == name) {
        found.push_back(line);
      }
    }
    return found;
  }
  // One fake per test, shared by all its runs: state left by one run is there for the next.
  FakeSystem system_;
};

TEST_F(HeadlessHost, SpeaksTheProtocolForPairingConnectingAndWindowCalls) {
  const std::string pairing = path_to_utf8(system_.root() / "brenvik-pairing.json");
  system_.write_file("../brenvik-pairing.json", "{}");
  system_.state({{"siteUrl", "https://my.brenvik.com"}});
  // Not a call but the answer to the host's first file dialog, which is why no call has id 2. It
  // is supplied ahead of time, since the input is handed over whole and nobody can react to the
  // dialog event.
  Json dialog_answer = {{"dialog", 1}, {"result", {pairing}}};
  const auto printed = run({
      R"({"id":1,"method":"choose_pairing","params":[]})",
      dialog_answer.dump(),
      R"({"id":3,"method":"minimize_window","params":[]})",
      R"({"id":4,"method":"open_site","params":[]})",
      "this is not json",
      R"({"id":5,"method":"_safe_status","params":[]})",
      R"({"id":6,"method":"toggle_maximize"})",
  });
  ASSERT_FALSE(printed.empty());
  // The ready event must be printed before anything else, even though the calls are already
  // waiting in the input.
  EXPECT_EQ(printed.front(), Json({{"event", "ready"}}));
  const auto by_id = answers(printed);
  EXPECT_EQ(by_id.at(1)["result"], operation_success("Компьютер безопасно сопряжён с Brenvik."));
  EXPECT_EQ(by_id.at(3)["result"], true);
  EXPECT_EQ(by_id.at(4)["result"], true);
  // An existing name with a leading underscore is still refused: such methods are not offered to
  // the page.
  EXPECT_TRUE(by_id.at(5).contains("error"));
  EXPECT_EQ(by_id.at(6)["result"], true);
  const auto dialogs = events(printed, "dialog");
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0]["dialog"], 1);
  EXPECT_EQ(dialogs[0]["filters"], Json({"Brenvik pairing (*.json)", "JSON files (*.json)"}));
  EXPECT_EQ(dialogs[0]["multiple"], false);
  EXPECT_NE(dialogs[0]["folder"].get<std::string>().find("Downloads"), std::string::npos);
  EXPECT_EQ(events(printed, "open_url"), std::vector<Json>{Json({{"event", "open_url"}, {"url", "https://my.brenvik.com"}})});
  std::vector<std::string> actions;
  for (const Json& line : events(printed, "window")) {
    actions.push_back(line["action"]);
  }
  // Window calls may overlap, so the order of their events is not fixed; sorting makes the
  // comparison independent of it.
  std::sort(actions.begin(), actions.end());
  EXPECT_EQ(actions, (std::vector<std::string>{"maximize", "minimize"}));
  const bool unparsed_answered = std::any_of(printed.begin(), printed.end(), [](const Json& line) {
    return line.contains("id") && line["id"].is_null() && line.contains("error");
  });
  EXPECT_TRUE(unparsed_answered);
  // The answer's text could be right without the work being done, so the fake's own state is asked
  // as well.
  EXPECT_TRUE(system_.state()["paired"].get<bool>());
}

// Copying or writing a value recurses once per level: nesting past the limit must be refused
// before a value is built, and the host must go on answering.
TEST_F(HeadlessHost, RefusesCallsNestedTooDeeplyAndGoesOnAnswering) {
  const auto deep = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The last row sits exactly at the limit: the call object, the outer bracket and 254 more make
  // 256 levels. It is therefore read, and refused only because the method takes no parameters.
  const auto printed = run({
      deep(100000),
      R"({"id":2,"method":"toggle_maximize","params":)" + deep(70000) + "}",
      R"({"id":)" + deep(70000) + R"(,"method":"minimize_window","params":[]})",
      R"({"id":4,"method":"minimize_window","params":[]})",
      R"({"id":5,"method":"toggle_maximize","params":[)" + deep(254) + "]}",
  });
  const auto by_id = answers(printed);
  EXPECT_EQ(by_id.at(2)["error"], "Вызов не разобран: вложенность глубже 256 уровней.");
  EXPECT_EQ(by_id.at(4)["result"], true);
  EXPECT_EQ(by_id.at(5)["error"], "Неверные параметры вызова toggle_maximize.");  // within the limit: read
  const auto refused_without_id = std::count_if(printed.begin(), printed.end(), [](const Json& line) {
    return line.contains("id") && line["id"].is_null() && line.value("error", "").find("вложенность") != std::string::npos;
  });
  // The bare array has no id, and the third line's id is itself too deep. Both are answered with
  // null, so they are counted here and not found through `by_id`.
  EXPECT_EQ(refused_without_id, 2);
}

// Objects with many keys are read in time that grows with their size, not with its square
// (which took minutes for this many), and keep their key order on the way to the page.
TEST_F(HeadlessHost, AnswersACallAndAStatusWithManyKeysWhole) {
  // 200,000 keys: quadratic reading takes minutes, and the status stays within the 4 MiB
  // of a child's output that the runner keeps.
  std::string keys;
  // Gives "k0":0,"k1":1 and so on, with no comma at either end, so the text fits into an object
  // next to other keys. It comes to about 3.18 million bytes, below the 4,194,304 the runner
  // keeps.
  for (int i = 0; i < 200000; ++i) {
    keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  }
  system_.scenario({{"rules",
                     {{{"tool", "agent"}, {"args", {"status"}}, {"stdout", "{\"paired\":true," + keys + "}"}}}}});
  const auto printed = run_raw({R"({"id":1,"method":"minimize_window","params":[],)" + keys + "}",
                                R"({"id":2,"method":"get_state","params":[]})"});
  ASSERT_EQ(printed.size(), 4u);  // ready, the window event and two answers
  std::vector<std::string> answer_lines;
  std::copy_if(printed.begin(), printed.end(), std::back_inserter(answer_lines),
               [](const std::string& line) { return line.rfind("{\"id\":", 0) == 0; });
  // The two calls may finish in either order. The lines first differ at the id, so sorting puts
  // the answer to call 1 first.
  std::sort(answer_lines.begin(), answer_lines.end());
  ASSERT_EQ(answer_lines.size(), 2u);
  EXPECT_EQ(answer_lines[0], R"({"id":1,"result":true})");
  // EXPECT_TRUE with a short extract is used because EXPECT_EQ would print both texts, megabytes
  // each, on a failure.
  EXPECT_TRUE(answer_lines[1] == R"({"id":2,"result":{"paired":true,)" + keys +
                                     R"(,"serviceRunning":true,"logs":[],"appVersion":"1.3.0"}})")
      << answer_lines[1].substr(0, 200);
}

TEST_F(HeadlessHost, ConnectsAndReportsAFailingStateAsAnError) {
  system_.state({{"paired", true}});
  const auto connected = answers(run({R"({"id":1,"method":"connect_market","params":["FunPay",")" + key32 + R"("]})"}));
  EXPECT_EQ(connected.at(1)["result"], operation_success("FunPay подключён. Фоновая синхронизация запущена."));

  // Changed only after the first run, because connecting needs a working scheduler; the second run
  // meets the failure on the same system.
  system_.scheduler({{"connect", "0x80041315"}});
  const auto state = answers(run({R"({"id":2,"method":"get_state","params":[]})"}));
  ASSERT_TRUE(state.at(2).contains("error"));
}

TEST_F(HeadlessHost, OneCredentialChangeAtATimeTheOthersRefusedAtOnce) {
  system_.state({{"paired", true}});
  // Both kinds of change stay in the agent long enough for every other call to arrive while the first holds the lock.
  system_.scenario({{"rules",
                     {{{"tool", "agent"}, {"args", {"credentials"}}, {"sleep_ms", 3000}, {"builtin", true}},
                      {{"tool", "agent"}, {"args", {"remove"}}, {"sleep_ms", 3000}, {"builtin", true}}}}});
  std::vector<std::string> calls;
  // Odd ids connect and even ids disconnect, 16 of each, so the test shows that both kinds of
  // change share one lock.
  for (int id = 1; id <= 32; ++id) {
    calls.push_back(Json({{"id", id}, {"method", id % 2 ? "connect_market" : "disconnect_market"},
                          {"params", id % 2 ? Json({"FunPay", key32}) : Json({"FunPay"})}})
                        .dump());
  }
  const auto printed = answers(run(calls));
  ASSERT_EQ(printed.size(), 32u);
  int succeeded = 0;
  int refused = 0;
  for (const auto& [id, answer] : printed) {
    if (answer["result"]["ok"] == true) {
      ++succeeded;
    } else if (answer["result"]["error"] == "Другая операция уже выполняется.") {
      // An answer of any other kind is counted nowhere, and the totals of 1 and 31 below then
      // fail.
      ++refused;
    }
  }
  EXPECT_EQ(succeeded, 1);
  EXPECT_EQ(refused, 31);
  int agent_runs = 0;
  for (const Json& line : system_.journal()) {
    agent_runs += line["tool"] == "agent" ? 1 : 0;
  }
  // The refused calls never started the agent: they were turned away before any work, not after
  // it.
  EXPECT_EQ(agent_runs, 1);
  EXPECT_TRUE(system_.state()["running"].get<bool>());
}

TEST_F(HeadlessHost, EveryCallIsAnsweredWhenThreadsAndProcessesRunOut) {
  // The unprivileged user runs a copy of the host inside the fake system, which is handed to
  // it: the build folder may lie where that user cannot enter.
  const std::filesystem::path built = test_support::sibling_program("connector_headless");
  const std::filesystem::path host = system_.root() / built.filename();
  std::filesystem::copy_file(built, host);
  // With room for one, the host itself uses it up and no call can be run. With twelve some calls
  // may succeed, so there each needs only an answer, be it a result or an error.
  const struct {
    int processes;
    bool none_runs;
  } cases[] = {{1, true}, {12, false}};
  constexpr int calls = 31;
  std::vector<std::string> lines;
  for (int id = 1; id <= calls; ++id) {
    lines.push_back(Json({{"id", id}, {"method", id % 3 ? "get_state" : "minimize_window"}, {"params", Json::array()}}).dump());
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.processes) + " processes and threads at most");
    const auto prefix = test_support::process_limit_prefix(c.processes, system_.root());
    // Skipping leaves the test at once, so on a machine that cannot switch users neither limit is
    // tried.
    if (!prefix) {
      GTEST_SKIP() << "cannot run the host as an unprivileged user: " << prefix.error();
    }
    // In a sanitizer build the leak check at exit needs a thread of its own, which the
    // limit denies; it is turned off for this run only.
    const auto sanitizer_options = environment_text("ASAN_OPTIONS");
    // Options are separated by colons and a later one overrides an earlier one, so the setting is
    // appended to whatever was there; an empty start does no harm.
    const std::string without_leak_check = sanitizer_options.value_or("") + ":detect_leaks=0";
    test_support::set_environment("ASAN_OPTIONS", &without_leak_check);
    const auto printed = answers(run(lines, *prefix, host));
    // Puts the old value back, or removes the variable if there was none, before the next case
    // reads it.
    test_support::set_environment("ASAN_OPTIONS", sanitizer_options ? &*sanitizer_options : nullptr);
    ASSERT_EQ(printed.size(), static_cast<std::size_t>(calls));
    for (const auto& [id, answer] : printed) {
      SCOPED_TRACE(answer.dump());
      ASSERT_TRUE(answer.contains("result") || answer.contains("error"));
      if (c.none_runs) {
        EXPECT_NE(answer["error"].get<std::string>().find("не хватает ресурсов"), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace brenvik
