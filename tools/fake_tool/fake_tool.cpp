// A stand-in for the outside programs the manager runs: the agent's interpreter
// (python.exe), schtasks.exe and powershell.exe, told apart by this program's own file
// name. Under any other name it runs the actions of the process-runner tests.
//
// Layout it expects, made by the tests:
//   ROOT/BrenvikConnector/.venv/Scripts/python.exe   (the interpreter)
//   ROOT/system32/schtasks.exe, powershell.exe       (on PATH), or these two where the
//                                                    system keeps its own, shared by the
//                                                    tests: BRENVIK_FAKE_APP_DIR then names
//                                                    ROOT/BrenvikConnector
//   ROOT/BrenvikConnector/scenario.json              (optional rules)
//   ROOT/BrenvikConnector/journal.jsonl              (one line per run, appended)
//   ROOT/BrenvikConnector/fake_state.json            (the built-in agent's memory)

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/environment.h"
#include "base/text.h"
#include "tools/fake_tool/platform.h"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

std::string lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char may hold for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A file that cannot be opened and text that is not JSON both come back as nullopt, so callers can
// fall back to an empty object with value_or. Parsing runs with exceptions off and reports bad
// text as a discarded value.
std::optional<Json> read_json(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    return std::nullopt;
  }
  return value;
}

void write_json(const fs::path& file, const Json& value) {
  // Runs overlap: each writes its own temporary file and renames it into place.
  const fs::path temporary =
      file.string() + "." + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".tmp";
  {
    // The inner scope closes the stream before the rename: the text has to be flushed by then, and
    // Windows may refuse to rename a file that is still open.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << value.dump(2);
  }
  std::error_code error;
  // With the error_code overload a failed rename does not throw; the target then keeps its former
  // content.
  fs::rename(temporary, file, error);
}

// Takes two digits per byte, so "6f6b" gives "ok". A last unpaired digit is dropped, and a pair
// that does not start with a hex digit makes stoi throw.
std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

std::string now_iso() {
  const std::time_t now = std::time(nullptr);
  // Single-threaded, so the shared buffer of gmtime is fine.
  char buffer[32];
  // The format yields 20 characters for a four-digit year, which fits the buffer with its
  // terminator. The time is UTC, as the trailing Z says.
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  return buffer;
}

// What a role answers: run_role writes the two texts to their streams and returns exit as the
// process's own code.
struct Reply {
  std::string out;
  std::string err;
  int exit = 0;
};

// ---- actions for the process-runner tests -------------------------------------------

int run_action(const std::vector<std::string>& args) {
  // args[0] is the program itself, so an action's parameters start at index 2. Without an action
  // the empty name falls through to the unknown-action reply.
  const std::string action = args.size() > 1 ? args[1] : "";
  // The fallback stands in only for an absent argument; text that is present but not a number
  // makes stoll throw.
  const auto number = [&](std::size_t i, long long fallback) {
    return args.size() > i ? std::stoll(args[i]) : fallback;
  };
  if (action == "echo-args") {
    Json list = Json::array();
    for (std::size_t i = 2; i < args.size(); ++i) {
      list.push_back(args[i]);
    }
    fake::write_raw(1, list.dump());
    return 0;
  }
  if (action == "echo-stdin") {
    // Input is read to its end before anything is written, so the caller has to close its side
    // first.
    fake::write_raw(1, fake::read_all_input());
    return 0;
  }
  if (action == "bytes") {  // bytes OUT_HEX ERR_HEX [EXIT]
    fake::write_raw(1, from_hex(args.size() > 2 ? args[2] : ""));
    fake::write_raw(2, from_hex(args.size() > 3 ? args[3] : ""));
    return static_cast<int>(number(4, 0));
  }
  if (action == "flood") {  // flood BYTES: that much on both streams at once
    const auto size = static_cast<std::size_t>(number(2, 1 << 20));
    // Numbered lines for the first MiB, then that MiB again: enough to tell streams apart.
    const auto pattern = [](char tag, std::size_t count) {
      std::string block;
      for (std::size_t i = 0; block.size() < std::min<std::size_t>(count, 1 << 20); ++i) {
        block += tag;
        block += std::to_string(i);
        block += '\n';
      }
      // The loop ends after the line that crosses the limit, so the excess is cut off. For a count
      // of 4 it builds "o0\no1\n" and keeps "o0\no".
      block.resize(std::min<std::size_t>(count, 1 << 20));
      return block;
    };
    const auto write_flood = [size](int stream, const std::string& block) {
      // Whole blocks go out until less than one is left, then just the remainder: 2.5 MiB is two
      // full blocks and half of a third. A size of 0 skips the loop, so the empty block never
      // becomes a step of zero.
      for (std::size_t done = 0; done < size; done += block.size()) {
        fake::write_raw(stream, size - done < block.size() ? block.substr(0, size - done) : block);
      }
    };
    const std::string out = pattern('o', size);
    const std::string err = pattern('e', size);
    // Standard error gets its own thread so that both streams fill together. A reader that drains
    // one to the end before touching the other would stall this program once the second pipe is
    // full.
    std::thread error_writer([&] { write_flood(2, err); });
    write_flood(1, out);
    error_writer.join();
    return 0;
  }
  if (action == "sleep") {  // sleep MS [TEXT]
    std::this_thread::sleep_for(std::chrono::milliseconds(number(2, 1000)));
    if (args.size() > 3) {
      fake::write_raw(1, args[3]);
    }
    return 0;
  }
  if (action == "grandchild") {  // grandchild MS: leave a copy holding our outputs
    // The copy runs the sleep action on our inherited streams, so a pipe reader sees no end of
    // output until it exits, although this process returns right away.
    fake::start_detached_copy({"sleep", std::to_string(number(2, 5000))});
    fake::write_raw(1, "parent done\n");
    return 0;
  }
  if (action == "heartbeat") {  // heartbeat FILE LIFE_MS: a line every 50 ms for that long
    // The deadline uses the steady clock, so a change of the system time neither shortens nor
    // stretches the beating.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(number(3, 5000));
    while (std::chrono::steady_clock::now() < until) {
      fake::append_line(brenvik::path_from_utf8(args.at(2)), "beat");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }
  if (action == "spawn-heartbeat") {  // spawn-heartbeat FILE LIFE_MS THEN_MS: a beating grandchild
    const fs::path file = brenvik::path_from_utf8(args.at(2));
    fake::start_detached_copy({"heartbeat", args.at(2), std::to_string(number(3, 5000))});
    // The grandchild is under way before we go on, so a test never races its start.
    std::error_code error;
    // The file must not exist beforehand, or this wait ends before the grandchild has begun. The
    // loop has no time limit of its own; it relies on heartbeat writing its first line before its
    // first pause.
    while (!fs::exists(file, error)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fake::write_raw(1, "grandchild beating\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(number(4, 0)));
    return 0;
  }
  if (action == "describe-streams") {  // who may open each standard stream, who we are, what came in
    Json description = Json::object();
    description["input"] = fake::read_all_input();
    description["user"] = fake::current_user();
    // The array index is the stream number: input, output, error.
    description["access"] = Json::array({fake::stream_access(0), fake::stream_access(1), fake::stream_access(2)});
    fake::write_raw(1, description.dump());
    return 0;
  }
  if (action == "exit") {
    return static_cast<int>(number(2, 0));
  }
  fake::write_raw(2, "fake_tool: unknown action '" + action + "'\n");
  return 99;
}

// ---- the built-in agent and task scheduler ------------------------------------------

struct Context {
  std::string role;  // agent, schtasks, powershell
  // The folder that holds the scenario, the journal, the state file and connector.log.
  fs::path app_dir;
  std::vector<std::string> args;  // for the agent: after the script path
  // Standard input, read whole by run_role before any rule is tried.
  std::string input;
};

// Fills in just the keys the file lacks, so a test may write a partial state: {"paired": true}
// stays paired and gets the defaults for the rest. The code below reads these keys without
// checking that they exist.
Json load_state(const Context& context) {
  Json state = read_json(context.app_dir / "fake_state.json").value_or(Json::object());
  const auto fill = [&](const char* key, Json value) {
    if (!state.contains(key)) {
      state[key] = std::move(value);
    }
  };
  fill("paired", false);
  fill("agentId", nullptr);
  fill("siteUrl", nullptr);
  fill("accounts", Json::array());
  fill("taskExists", true);
  fill("running", true);
  fill("liveLog", false);
  return state;
}

// Returns the argument after the first occurrence of name, whatever it looks like, or an empty
// string when the option is absent or comes last.
std::string option_value(const std::vector<std::string>& args, const std::string& name) {
  const auto found = std::find(args.begin(), args.end(), name);
  return found != args.end() && std::next(found) != args.end() ? *std::next(found) : "";
}

void append_log(const Context& context, const std::string& line) {
  fake::append_line(context.app_dir / "connector.log", now_iso() + " " + line);
}

// Changes the caller's state in place and leaves saving to built_in. The refusals return before
// they touch the state, so a failed command alters nothing.
Reply built_in_agent(const Context& context, Json& state) {
  const std::string command = context.args.empty() ? "" : context.args[0];
  const std::string market = option_value(context.args, "--marketplace");
  if (command == "status") {
    // With liveLog on, a status query itself makes the log grow, one line per account, as long as
    // the task counts as running. The state does not change, so nothing is saved.
    if (state["liveLog"].get<bool>() && state["running"].get<bool>()) {
      for (const Json& account : state["accounts"]) {
        append_log(context, "INFO " + account.value("marketplace", "?") + " synchronized");
      }
    }
    Json status = Json::object();
    status["version"] = "0.9.4";
    status["paired"] = state["paired"];
    status["siteUrl"] = state["siteUrl"];
    status["agentId"] = state["agentId"];
    status["accounts"] = state["accounts"];
    return {status.dump() + "\n", "", 0};
  }
  if (command == "pair") {
    // The pairing file only has to open; its content is not read.
    std::ifstream file(brenvik::path_from_utf8(option_value(context.args, "--pairing")));
    if (!file) {
      return {"", "Файл сопряжения не найден.\n", 2};
    }
    state["paired"] = true;
    state["agentId"] = "agent-7f3c";
    append_log(context, "INFO Computer paired with Brenvik");
    return {"Paired.\n", "", 0};
  }
  if (command == "credentials") {
    // Pairing is checked before the secret, so an unpaired computer gets exit 3 even with a
    // malformed secret; 4 means the secret was refused.
    if (!state["paired"].get<bool>()) {
      return {"", "Компьютер не сопряжён с Brenvik.\n", 3};
    }
    const std::string secret(brenvik::trim(context.input));
    // The length is counted in bytes after trimming, so a line end after the key does no harm.
    if (market == "FunPay" && secret.size() != 32) {
      return {"", "golden_key отклонён FunPay.\n", 4};
    }
    if (market == "Playerok" && secret.find("token=") == std::string::npos) {
      return {"", "Cookie Playerok не содержит token.\n", 4};
    }
    Json accounts = Json::array();
    // The marketplace's former entry is left out and a new one added at the end, so storing twice
    // makes no duplicate. From [FunPay, Playerok], storing FunPay gives [Playerok, FunPay].
    for (const Json& account : state["accounts"]) {
      if (account.value("marketplace", "") != market) {
        accounts.push_back(account);
      }
    }
    Json account = Json::object();
    account["marketplace"] = market;
    account["username"] = "seller_" + lower(market);
    account["lastSyncAt"] = now_iso();
    accounts.push_back(account);
    state["accounts"] = accounts;
    append_log(context, "INFO " + market + " credentials stored");
    return {"Stored.\n", "", 0};
  }
  if (command == "remove") {
    // Removing a marketplace that has no account leaves the list as it was and still reports
    // success.
    Json accounts = Json::array();
    for (const Json& account : state["accounts"]) {
      if (account.value("marketplace", "") != market) {
        accounts.push_back(account);
      }
    }
    state["accounts"] = accounts;
    append_log(context, "INFO " + market + " removed");
    return {"Removed.\n", "", 0};
  }
  return {"", "unknown command\n", 2};
}

// Loads the state, lets the role act on a copy, and saves the copy if it differs from what was
// loaded.
Reply built_in(const Context& context) {
  const Json before = load_state(context);
  Json state = before;
  Reply reply;
  if (context.role == "agent") {
    reply = built_in_agent(context, state);
  } else if (context.role == "schtasks") {
    if (!state["taskExists"].get<bool>()) {
      return {"", "ERROR: The system cannot find the file specified.\n", 1};
    }
    // Only a first argument of exactly /Run starts the task; anything else counts as stopping it.
    const bool start = !context.args.empty() && context.args[0] == "/Run";
    state["running"] = start;
    reply = {start ? "SUCCESS: Attempted to run the scheduled task.\n" : "SUCCESS: The scheduled task was terminated.\n",
             "", 0};
  } else {
    // A missing task shows here as empty output with exit 0, whereas the schtasks role reports an
    // error and exit 1.
    if (!state["taskExists"].get<bool>()) {
      return {"", "", 0};
    }
    reply = {state["running"].get<bool>() ? "Running\n" : "Ready\n", "", 0};
  }
  // Only a change is written back, so the many read-only runs never undo another's change.
  if (state != before) {
    write_json(context.app_dir / "fake_state.json", state);
  }
  return reply;
}

// The rule's args are a prefix: ["credentials"] matches that command with any options after it. A
// rule without args, or with an empty list, matches each run of its tool.
bool rule_matches(const Json& rule, const Context& context) {
  if (rule.value("tool", "") != context.role) {
    return false;
  }
  if (rule.contains("args")) {
    const Json& prefix = rule["args"];
    if (prefix.size() > context.args.size()) {
      return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (prefix[i].get<std::string>() != context.args[i]) {
        return false;
      }
    }
  }
  return true;
}

Reply scripted(const Json& rule) {
  Reply reply;
  const auto text = [&](const char* key) {
    std::string value = rule.value(key, "");
    const std::string hex_key = std::string(key) + "_hex";
    // A "_hex" key replaces the plain text and can carry bytes that are not valid UTF-8, which a
    // JSON string cannot.
    if (rule.contains(hex_key)) {
      value = from_hex(rule[hex_key].get<std::string>());
    }
    // "repeat" copies of the text, between the optional "_prefix" and "_suffix": how a
    // test makes a long output of an exact size.
    const auto copies = rule.value("repeat", std::size_t{1});
    // With prefix "<", text "ab", repeat 3 and suffix ">" the result is "<ababab>". One repeat
    // count serves both streams; the prefix and suffix are per stream.
    std::string repeated = rule.value(std::string(key) + "_prefix", "");
    repeated.reserve(repeated.size() + value.size() * copies);
    for (std::size_t i = 0; i < copies; ++i) {
      repeated += value;
    }
    return repeated + rule.value(std::string(key) + "_suffix", "");
  };
  reply.out = text("stdout");
  reply.err = text("stderr");
  reply.exit = rule.value("exit", 0);
  return reply;
}

int run_role(const std::string& role, const std::vector<std::string>& all) {
  Context context;
  context.role = role;
  const fs::path own_folder = fake::own_path().parent_path();
  const std::optional<fs::path> shared_app_dir = brenvik::environment_path("BRENVIK_FAKE_APP_DIR");
  // The interpreter sits two folders below the application folder, so the agent finds it from its
  // own path and ignores the shared variable. The other roles need the variable when they do not
  // lie in a folder beside BrenvikConnector.
  context.app_dir = role == "agent"      ? own_folder.parent_path().parent_path()
                    : shared_app_dir ? *shared_app_dir
                                     : own_folder.parent_path() / "BrenvikConnector";
  // The agent's arguments follow the script path.
  const std::size_t first = role == "agent" ? 2 : 1;
  // The min keeps the start within the vector when the program is run without a script path.
  context.args.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end());
  context.input = fake::read_all_input();

  Json line = Json::object();
  line["tool"] = role;
  line["program"] = brenvik::path_to_utf8(fake::own_path());
  // The journal keeps the script path that context.args leaves out.
  line["args"] = std::vector<std::string>(all.begin() + 1, all.end());
  line["stdin"] = context.input;
  // Logged before any rule can delay the reply, so a test can see that a held run has arrived.
  fake::append_line(context.app_dir / "journal.jsonl", line.dump());

  Reply reply;
  bool handled = false;
  const Json scenario = read_json(context.app_dir / "scenario.json").value_or(Json::object());
  // The first matching rule wins, so specific rules belong before general ones. A missing or
  // unreadable scenario gives no rules and leaves the answer to built_in.
  for (const Json& rule : scenario.value("rules", Json::array())) {
    if (rule_matches(rule, context)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(rule.value("sleep_ms", 0)));
      // Held until the test lets it go: an order of events that no machine's speed changes.
      if (rule.contains("wait_for")) {
        const fs::path release = context.app_dir / rule["wait_for"].get<std::string>();
        // After two minutes the run answers anyway, so a release file that is never made cannot
        // hang it for good.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!fs::exists(release) && std::chrono::steady_clock::now() < give_up) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
      // A "builtin" rule adds only the delay or the hold. The state is loaded after the wait, so
      // the answer reflects changes other runs saved meanwhile.
      reply = rule.value("builtin", false) ? built_in(context) : scripted(rule);
      handled = true;
      break;
    }
  }
  if (!handled) {
    reply = built_in(context);
  }
  fake::write_raw(1, reply.out);
  fake::write_raw(2, reply.err);
  return reply.exit;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = fake::arguments(argc, argv);
  // The extension is dropped and case ignored, so Python.EXE is still the interpreter.
  const std::string name = lower(fake::own_path().stem().string());
  if (name == "python") {
    return run_role("agent", args);
  }
  if (name == "schtasks" || name == "powershell") {
    return run_role(name, args);
  }
  return run_action(args);
}
