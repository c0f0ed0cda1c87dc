#include "bridge/connector_api.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "bridge/task_control.h"
#include "base/text.h"
#include "tests/support/fake_system.h"

namespace brenvik {
namespace {

using test_support::FakeSystem;
using test_support::Json;

// Builds one scenario rule from a reply. Null args leave the key out, so the rule then names just
// the tool.
Json rule(const char* tool, Json args, Json reply) {
  reply["tool"] = tool;
  if (!args.is_null()) {
    reply["args"] = std::move(args);
  }
  return reply;
}

// Lets a reply carry bytes that plain text handles badly, such as NUL: "{" gives 7b and NUL gives
// 00. The bytes are read as unsigned because a negative one would index before the digits.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// Brackets around nothing: nested(2) is [[]]. Inside an object the total depth is one more.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The order of the members matters: the bridge is built from the folder that system_ has made, and
// is destroyed before that folder is removed.
class Bridge : public testing::Test {
 protected:
  FakeSystem system_;
  ConnectorApi api_{system_.app_dir()};

  // The programs started so far, oldest first, with repeats kept; an exact comparison therefore
  // also shows that nothing else ran.
  std::vector<std::string> tools_run() const {
    std::vector<std::string> tools;
    for (const Json& line : system_.journal()) {
      tools.push_back(line["tool"].get<std::string>());
    }
    return tools;
  }
};

// The agent's own logs, serviceRunning and appVersion are replaced where they stand, so logs still
// comes before extra. Keys the bridge does not set, nested ones included, pass through unchanged.
TEST_F(Bridge, StateIsTheAgentsObjectWithTheBridgesThreeKeysSet) {
  system_.scenario({{"rules",
                     {rule("agent", {"status"},
                           {{"stdout", R"({"version":"0.9","paired":true,"siteUrl":"https://my.brenvik.com","agentId":"a1",)"
                                       R"("accounts":[{"marketplace":"FunPay","username":"seller"}],"logs":["agent's own"],)"
                                       R"("extra":{"nested":[1,2]},"serviceRunning":"agent says","appVersion":"0"})"}})}}});
  system_.write_file("connector.log", "first\nsecond\n");
  const auto state = api_.get_state();
  ASSERT_TRUE(state) << state.error();
  const Json expected = Json::parse(
      R"({"version":"0.9","paired":true,"siteUrl":"https://my.brenvik.com","agentId":"a1",)"
      R"("accounts":[{"marketplace":"FunPay","username":"seller"}],"logs":["first","second"],)"
      R"("extra":{"nested":[1,2]},"serviceRunning":true,"appVersion":"1.3.0"})");
  EXPECT_EQ(state->dump(), expected.dump());  // key order is part of the record
}

TEST_F(Bridge, APollStartsTheAgentsStatusAndNoOtherProgram) {
  for (const bool running : {true, false}) {
    SCOPED_TRACE(running);
    system_.state({{"running", running}});
    const auto state = api_.get_state();
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)["serviceRunning"], running);
  }
  // Two polls leave two agent entries. A task query made through schtasks or powershell would have
  // added its own.
  EXPECT_EQ(tools_run(), (std::vector<std::string>{"agent", "agent"}));
}

// The scheduler's answers, from the stand-in here and from the fake scheduler registered for
// the Task Scheduler's class under Wine: both read the same scenario.
TEST_F(Bridge, TaskStateFollowsTheSchedulersAnswers) {
  // State 4 counts as running whatever the last result. State 3 does so when the last result is
  // 267009, which is 0x41301, and when that result could be read: the last row has the same number
  // but a failed status, and is not running. A task that cannot be looked up is not running
  // either, and is no error.
  const struct {
    const char* name;
    Json scheduler;
    bool running;
  } cases[] = {
      {"running", {{"state", 4}, {"last_result", 0x41301}}, true},
      {"ready with SCHED_S_TASK_RUNNING", {{"state", 3}, {"last_result", 267009}}, true},
      {"ready", {{"state", 3}, {"last_result", 0}}, false},
      {"disabled", {{"state", 1}, {"last_result", 0x41303}}, false},
      {"queued", {{"state", 2}, {"last_result", 0x41303}}, false},
      {"no task", {{"task", "0x80070002"}}, false},
      {"access denied", {{"task", "0x80070005"}}, false},
      {"no last result, running", {{"state", 4}, {"last_result_status", "0x80004001"}}, true},
      {"no last result, ready", {{"state", 3}, {"last_result", 267009}, {"last_result_status", "0x80004001"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    system_.scheduler(c.scheduler);
    const auto state = api_._task_state();
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state.value(), c.running);
  }
  // The state was asked for nine times without starting a program.
  EXPECT_TRUE(system_.journal().empty());
}

// Each reply spoils the status in another way: by exit code, by content, by trailing bytes or by
// depth. None of them fails get_state.
TEST_F(Bridge, EveryAgentFailureGivesTheFallbackStatusWithLiveServiceAndLogs) {
  const struct {
    const char* name;
    Json reply;
  } cases[] = {
      {"valid object but exit 1", {{"stdout", R"({"paired":true})"}, {"exit", 1}}},
      {"white space only", {{"stdout", " \r\n\t"}}},
      {"not JSON", {{"stdout", "Traceback (most recent call last):"}}},
      {"JSON followed by text", {{"stdout", R"({"paired":true} trailing)"}}},
      {"JSON but not an object", {{"stdout", "[1,2,3]"}}},
      // The plain reader stops at a NUL and would take the object before it.
      {"JSON, a NUL, then more text", {{"stdout_hex", hex(std::string(R"({"paired":true})") + '\0' + "more")}}},
      {"nested 100,000 deep", {{"stdout", R"({"paired":true,"x":)" + nested(100000) + "}"}}},
      {"nested one level past the limit", {{"stdout", R"({"paired":true,"x":)" + nested(256) + "}"}}},
  };
  system_.write_file("connector.log", "only line");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    system_.state({{"running", false}});
    system_.scenario({{"rules", {rule("agent", {"status"}, c.reply)}}});
    const auto state = api_.get_state();
    ASSERT_TRUE(state) << state.error();
    // The version, pairing and account fields are the fallback's, while serviceRunning and logs
    // are read as usual. The agent's paired:true must not show through.
    EXPECT_EQ(state->dump(),
              R"({"version":"1.3.0","paired":false,"siteUrl":null,"agentId":null,"accounts":[],)"
              R"("serviceRunning":false,"logs":["only line"],"appVersion":"1.3.0"})");
  }
}

// The object is one level and the arrays are 255, so the depth is 256. One more array is the
// failing case of the fallback test above.
TEST_F(Bridge, StatusNestedUpToTheLimitReachesThePageWhole) {
  const std::string status = R"({"paired":true,"x":)" + nested(255) + R"(,"paired":false})";
  system_.state({{"running", false}});
  system_.scenario({{"rules", {rule("agent", {"status"}, {{"stdout", status}})}}});
  const auto state = api_.get_state();
  ASSERT_TRUE(state) << state.error();
  // A repeated key keeps its first place and its last value, as with any JSON reader of ours.
  EXPECT_EQ(state->dump(), R"({"paired":false,"x":)" + nested(255) + R"(,"serviceRunning":false,"logs":[],"appVersion":"1.3.0"})");
}

// A status of exactly `size` bytes: {"paired":true,"pad":"aaa…"}.
Json status_of_size(std::size_t size) {
  // The head has 22 bytes and the tail 2, so a size of 1000 needs 976 letters between them. A size
  // below 24 would wrap around.
  const std::string head = R"({"paired":true,"pad":")";
  const std::string tail = "\"}";
  return {{"stdout_prefix", head}, {"stdout", "a"}, {"repeat", size - head.size() - tail.size()}, {"stdout_suffix", tail}};
}

// The limit itself is still accepted and one byte more is not, which fixes the boundary from both
// sides.
TEST_F(Bridge, StatusLongerThanTheKeptOutputGivesTheFallbackStatus) {
  const struct {
    std::size_t size;
    bool taken;
  } cases[] = {
      {kept_output_limit, true},
      {kept_output_limit + 1, false},
      {2 * kept_output_limit, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes");
    system_.scenario({{"rules", {rule("agent", {"status"}, status_of_size(c.size))}}});
    const Json status = api_._safe_status();
    // The agent's status says true and has pad; the fallback says false and has no pad. The two
    // checks together tell which one came back.
    EXPECT_EQ(status["paired"], c.taken);
    EXPECT_EQ(status.contains("pad"), c.taken);
  }
}

TEST_F(Bridge, MissingComponentsStartNoAgentAndAreFoundAgainWithoutARestart) {
  for (const auto& missing : {system_.interpreter(), system_.agent_script()}) {
    SCOPED_TRACE(missing.filename().string());
    // Renaming takes the file away without losing it, so the same bridge object can find it again
    // later in the round.
    const std::filesystem::path aside = missing.string() + ".aside";
    std::filesystem::rename(missing, aside);
    const auto result = api_._agent_command({"status"}, std::nullopt, 15);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), components_missing_text);
    const auto state = api_.get_state();
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)["paired"], false);
    // Neither the direct command nor the poll may have started the agent while a component was
    // missing.
    EXPECT_EQ(tools_run(), std::vector<std::string>{});
    std::filesystem::rename(aside, missing);
    EXPECT_TRUE(api_._agent_command({"status"}, std::nullopt, 15));
    // The successful command just above left an entry, which would break the check for an empty
    // journal in the next round.
    std::filesystem::remove(system_.app_dir() / "journal.jsonl");
  }
}

TEST_F(Bridge, AgentCommandRunsTheScriptWithTheArgumentsAndTheSecretOnStandardInput) {
  const auto result = api_._agent_command({"credentials", "--marketplace", "FunPay", "--stdin"}, std::string("key\n"), 120);
  ASSERT_TRUE(result) << result.error();
  const Json line = system_.journal().at(0);
  // The program is the interpreter, so the script path comes first among its arguments. Comparing
  // the whole list also shows that the key is not on the command line.
  EXPECT_EQ(line["args"], Json::array({path_to_utf8(system_.agent_script()), "credentials", "--marketplace", "FunPay", "--stdin"}));
  // The line feed passed in reaches the agent as a carriage return and a line feed.
  EXPECT_EQ(line["stdin"], "key\r\n");
}

// Unlike a task that cannot be looked up, which counts as not running, a scheduler that cannot be
// reached makes the whole poll fail.
TEST_F(Bridge, FailingTaskQueryFailsTheWholeState) {
  system_.scheduler({{"connect", "0x80041315"}});
  const auto state = api_.get_state();
  ASSERT_FALSE(state);
  // rfind from position 0 matches at the very start or not at all, so this is a test of the
  // prefix; the code is looked for separately.
  EXPECT_EQ(state.error().rfind("Не удалось связаться с Планировщиком заданий: ", 0), 0u) << state.error();
  EXPECT_NE(state.error().find("0x80041315"), std::string::npos) << state.error();
  EXPECT_EQ(tools_run(), std::vector<std::string>{"agent"});  // the log is not read either
}

// With no task to act on, ending still succeeds, because the wanted state is already there, while
// starting gives the fixed error text.
TEST_F(Bridge, TaskControlEndsIgnoringTheStatusAndStartsFailingOnIt) {
  system_.state({{"taskExists", false}});
  EXPECT_TRUE(api_._task_control(false));
  const auto start = api_._task_control(true);
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error(), task_start_failed_text);
  const auto state = api_._task_state();
  ASSERT_TRUE(state) << state.error();
  EXPECT_FALSE(state.value());
  // Entries 0 and 1 are the two control calls in order.
  EXPECT_EQ(system_.journal().at(0)["args"], Json::array({"/End", "/TN", "Brenvik Local Connector"}));
  EXPECT_EQ(system_.journal().at(1)["args"], Json::array({"/Run", "/TN", "Brenvik Local Connector"}));
}

// A program that cannot be started is an error for both directions: ending ignores the exit status
// of schtasks, not its absence.
TEST_F(Bridge, TaskControlFailsWhenSchtasksCannotBeStarted) {
  system_.remove_system_tool("schtasks");
  EXPECT_FALSE(api_._task_control(false));
  EXPECT_FALSE(api_._task_control(true));
}

}  // namespace
}  // namespace brenvik
