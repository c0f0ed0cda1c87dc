/*
 * Drives ConnectorApi through its public operations against a fake system and a recording window,
 * and checks both the JSON answer and the programs that were run. A credential change runs in a
 * fixed order: end the scheduled task, run the agent, start the task again, all under one
 * operation lock that a second caller does not wait for. Pairing runs the agent first and starts
 * the task only if that succeeded. Scenario rules decide how the fake agent and schtasks reply,
 * and the journal records each run with its arguments and input. The window tests need no fake
 * system and check the toggle record against the window itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "bridge/constants.h"
#include "bridge/connector_api.h"
#include "bridge/task_control.h"
#include "base/text.h"
#include "tests/support/fake_system.h"
#include "tests/support/recording_window.h"

namespace brenvik {
namespace {

using test_support::FakeSystem;
using test_support::Json;

const std::string key32 = "0123456789abcdef0123456789abcdef";

// Adds the tool name and the arguments to match to a reply that already holds stdout, stderr, exit
// and the like. The reply is taken by value, so the caller's object stays as it was.
Json rule(const char* tool, Json args, Json reply) {
  reply["tool"] = tool;
  reply["args"] = std::move(args);
  return reply;
}

// Members are built in the order they are declared, so system_ must stand before api_, whose
// initialiser asks it for the application folder. window_ also comes before api_, which keeps the
// pointer stored in _window valid until api_ is gone.
class Operations : public testing::Test {
 protected:
  Operations() { api_._window = &window_; }

  FakeSystem system_;
  test_support::RecordingWindow window_;
  ConnectorApi api_{system_.app_dir()};
};

using Runs = std::vector<std::string>;
// runs() gives a command as its words joined by spaces without quotes, so the task name, though it
// holds spaces itself, appears here bare.
const std::string end_task = "schtasks /End /TN Brenvik Local Connector";
const std::string start_task = "schtasks /Run /TN Brenvik Local Connector";

// FunPay and Playerok use --stdin and always carry an input text, empty when no secret was given,
// so the agent reads an end of input instead of waiting. G2G drops the secret it is handed, has no
// input at all and gets 1000 instead of 120 as its limit.
TEST(CredentialCommands, KeyMarketsReadTheTrimmedSecretAndG2GSignsInWithoutOne) {
  const auto funpay = credential_command("FunPay", "  " + key32 + "\n");
  EXPECT_EQ(funpay.arguments, (std::vector<std::string>{"credentials", "--marketplace", "FunPay", "--stdin"}));
  EXPECT_EQ(funpay.stdin_text, key32);
  EXPECT_EQ(funpay.timeout, 120);
  const auto playerok = credential_command("Playerok", std::nullopt);
  EXPECT_EQ(playerok.stdin_text, "");
  EXPECT_EQ(playerok.timeout, 120);
  const auto g2g = credential_command("G2G", "ignored secret");
  EXPECT_EQ(g2g.arguments, (std::vector<std::string>{"credentials", "--marketplace", "G2G"}));
  EXPECT_FALSE(g2g.stdin_text.has_value());
  EXPECT_EQ(g2g.timeout, 1000);
}

TEST_F(Operations, CredentialChangesEndRunAndStartAgainWhateverTheAgentDid) {
  // Apart from the refused market, each case expects end, agent, start, even where the agent
  // fails. The error is the agent's stderr if it wrote anything there, else its stdout, else a
  // fallback, and trimming comes after that choice: a stderr of " \n" beats the stdout "text" and
  // then shrinks to an empty error. A failed start outranks the agent's result.
  const struct {
    const char* name;
    std::vector<Json> rules;
    std::function<Json(ConnectorApi&)> call;
    Json answer;
    Runs runs;
  } cases[] = {
      {"unknown market is refused untouched", {}, [](ConnectorApi& api) { return api.connect_market("funpay", key32); },
       {{"ok", false}, {"error", "Неизвестная площадка."}}, {}},
      {"FunPay connects",
       {rule("agent", {"credentials"}, {{"stdout", "stored"}})},
       [](ConnectorApi& api) { return api.connect_market("FunPay", "  " + key32 + "  "); },
       {{"ok", true}, {"message", "FunPay подключён. Фоновая синхронизация запущена."}},
       {end_task, "agent credentials --marketplace FunPay --stdin", start_task}},
      {"agent's error text, trimmed",
       {rule("agent", {"credentials"}, {{"stderr", "  Ключ отклонён.\n"}, {"stdout", "ignored"}, {"exit", 2}})},
       [](ConnectorApi& api) { return api.connect_market("Playerok", "token=x"); },
       {{"ok", false}, {"error", "Ключ отклонён."}},
       {end_task, "agent credentials --marketplace Playerok --stdin", start_task}},
      {"agent's output when it wrote no error",
       {rule("agent", {"credentials"}, {{"stdout", "\n Нет сессии \n"}, {"exit", 1}})},
       [](ConnectorApi& api) { return api.connect_market("G2G"); },
       {{"ok", false}, {"error", "Нет сессии"}},
       {end_task, "agent credentials --marketplace G2G", start_task}},
      {"white-space error wins over the output",
       {rule("agent", {"remove"}, {{"stderr", " \n"}, {"stdout", "text"}, {"exit", 1}})},
       [](ConnectorApi& api) { return api.disconnect_market("G2G"); },
       {{"ok", false}, {"error", ""}},
       {end_task, "agent remove --marketplace G2G", start_task}},
      {"silent failure gives the fallback",
       {rule("agent", {"credentials"}, {{"exit", 1}})},
       [](ConnectorApi& api) { return api.connect_market("FunPay", key32); },
       {{"ok", false}, {"error", "FunPay не подключён."}},
       {end_task, "agent credentials --marketplace FunPay --stdin", start_task}},
      {"failed start replaces the agent's success",
       {rule("schtasks", {"/Run"}, {{"exit", 1}})},
       [](ConnectorApi& api) { return api.disconnect_market("Playerok"); },
       {{"ok", false}, {"error", std::string(task_start_failed_text)}},
       {end_task, "agent remove --marketplace Playerok", start_task}},
      {"Playerok disconnects",
       {},
       [](ConnectorApi& api) { return api.disconnect_market("Playerok"); },
       {{"ok", true}, {"message", "Playerok отключён от локального коннектора."}},
       {end_task, "agent remove --marketplace Playerok", start_task}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The journal grows with each run, so the previous case's commands would show up in runs() if
    // the file stayed.
    std::filesystem::remove(system_.app_dir() / "journal.jsonl");
    system_.state({{"paired", true}});
    // A command that no rule matches succeeds in the fake, which is why the Playerok disconnect
    // case gets its success message with an empty rule list.
    system_.scenario({{"rules", c.rules}});
    EXPECT_EQ(c.call(api_).dump(), c.answer.dump());
    EXPECT_EQ(system_.runs(), c.runs);
  }
}

TEST_F(Operations, AgentErrorLongerThanTheKeptOutputIsCutWithAnEllipsis) {
  // The limit itself still fits: exactly kept_output_limit bytes come back whole, and one byte
  // more brings the ellipsis. The stdout row shows that the fallback stream is cut in the same
  // way.
  const struct {
    const char* stream;
    std::size_t written;
    std::string error;
  } cases[] = {
      {"stderr", kept_output_limit, std::string(kept_output_limit, 'e')},
      {"stderr", kept_output_limit + 1, std::string(kept_output_limit, 'e') + "…"},
      {"stdout", 2 * kept_output_limit, std::string(kept_output_limit, 'e') + "…"},
  };
  system_.state({{"paired", true}});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stream) + " " + std::to_string(c.written) + " bytes");
    // The fake writes the single letter c.written times, so the size of the output follows from
    // the repeat count.
    system_.scenario({{"rules", {rule("agent", {"remove"}, {{c.stream, "e"}, {"repeat", c.written}, {"exit", 1}})}}});
    const Json answer = api_.disconnect_market("FunPay");
    EXPECT_EQ(answer["ok"], false);
    const std::string error = answer["error"];
    // The ellipsis takes three bytes in UTF-8, so a cut error measures kept_output_limit + 3. The
    // size is checked apart from the text because a failure then shows two numbers.
    EXPECT_EQ(error.size(), c.error.size());
    // EXPECT_TRUE keeps a failure from printing both long strings. Only the last 8 bytes are
    // shown, and std::min keeps substr in range when the error is shorter than that.
    EXPECT_TRUE(error == c.error) << "ends with " << error.substr(error.size() - std::min<std::size_t>(error.size(), 8));
  }
}

// An agent that echoes its input, in a traceback for instance, must not put the key on the
// screen, not even the part of it that a cut at the kept limit leaves.
TEST_F(Operations, FailureTextsNeverShowTheSecretBack) {
  // Ten bytes stay free below the limit. The output is this many x, then the key twice, so the cut
  // falls after the key's first ten characters, 0123456789, and that remainder must still become
  // the marker.
  const std::size_t head = kept_output_limit - 10;
  // The marker replaces the key wherever it occurs, in either letter case, and also a beginning of
  // it such as its first twelve characters. The text around it stays, so the user can still read
  // what the agent complained about.
  const struct {
    const char* name;
    Json reply;
    std::string error;
  } cases[] = {
      {"echoed in a traceback", {{"stderr", "Traceback: golden_key='" + key32 + "'\n"}, {"exit", 1}},
       "Traceback: golden_key='•••'"},
      {"echoed twice on the output", {{"stdout", key32 + " != " + key32}, {"exit", 1}}, "••• != •••"},
      {"its first twelve characters", {{"stderr", "key " + key32.substr(0, 12) + "... is invalid"}, {"exit", 1}},
       "key •••... is invalid"},
      {"in capitals inside a JSON answer",
       {{"stdout", "{\"error\": \"0123456789ABCDEF0123456789ABCDEF rejected\"}"}, {"exit", 1}},
       "{\"error\": \"••• rejected\"}"},
      {"cut at the kept limit inside the key",
       {{"stderr", "x"}, {"repeat", head}, {"stderr_suffix", key32 + key32}, {"exit", 1}},
       std::string(head, 'x') + "•••…"},
  };
  system_.state({{"paired", true}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    system_.scenario({{"rules", {rule("agent", {"credentials"}, c.reply)}}});
    const Json answer = api_.connect_market("FunPay", key32);
    EXPECT_EQ(answer["ok"], false);
    const std::string error = answer["error"];
    EXPECT_TRUE(error == c.error) << "ends with " << error.substr(error.size() - std::min<std::size_t>(error.size(), 40));
  }
}

TEST_F(Operations, SecretReachesTheAgentTrimmedOnStandardInputOnly) {
  const std::string secret = "  " + key32 + "\t\n";
  const Json answer = api_.connect_market("FunPay", secret);
  const auto journal = system_.journal();
  // The three entries are the task's end, the agent and the task's start, so index 1 is the agent.
  // ASSERT stops the test before the indexing below if a run is missing.
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[1]["stdin"], key32);
  // Arguments of a running process can be read by other programs on the machine, so the key may
  // appear in none of the three command lines.
  for (const Json& line : journal) {
    EXPECT_EQ(line["args"].dump().find(key32), std::string::npos);
  }
  EXPECT_EQ(answer.dump().find(key32), std::string::npos);
  EXPECT_EQ(journal[2]["stdin"], "");  // the task start reads the null device
}

TEST_F(Operations, FailingEndStopsEverything) {
  // Without the program the end cannot even be launched, which differs from a schtasks that runs
  // and reports an error. The operation must give up there: the empty journal shows that neither
  // the agent nor the start was tried.
  system_.remove_system_tool("schtasks");
  const Json answer = api_.connect_market("FunPay", key32);
  EXPECT_EQ(answer["ok"], false);
  EXPECT_NE(answer["error"].get<std::string>().find("schtasks.exe"), std::string::npos) << answer.dump();
  EXPECT_TRUE(system_.journal().empty());
}

TEST_F(Operations, MissingAgentAndMissingTaskReportTheFailedStart) {
  // With its interpreter gone the agent leaves no journal entry, so only the end and the start
  // appear. Both the agent and the start fail here, and the answer carries the start's text, since
  // that failure replaces the agent's.
  std::filesystem::remove(system_.interpreter());
  system_.state({{"taskExists", false}});
  EXPECT_EQ(api_.connect_market("FunPay", key32).dump(), operation_failure(std::string(task_start_failed_text)).dump());
  EXPECT_EQ(system_.runs(), (Runs{end_task, start_task}));
}

TEST_F(Operations, HeldLockRefusesAtOnceWithoutTouchingAnything) {
  // The test holds the lock through both calls, so an operation that waited for it would hang here
  // instead of returning its refusal.
  const std::lock_guard held(api_._operation_lock);
  EXPECT_EQ(api_.connect_market("FunPay", key32).dump(), operation_failure("Другая операция уже выполняется.").dump());
  EXPECT_EQ(api_.disconnect_market("G2G").dump(), operation_failure("Другая операция уже выполняется.").dump());
  EXPECT_TRUE(system_.journal().empty());
}

TEST_F(Operations, PairingTakesTheChosenFileAndStartsTheTaskOnlyAfterSuccess) {
  const std::string cyrillic = "C:\\Users\\\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\\Downloads\\brenvik-pairing (1).json";
  // A choice can be nothing, a list or a single path. Nothing, an empty list and an empty path all
  // count as cancelled and run no program, while a dialog Failure passes its own text on. From a
  // list only the first path is used, and no case ends the task beforehand, unlike a credential
  // change.
  const struct {
    const char* name;
    Outcome<host::FileChoice> choice;
    std::vector<Json> rules;
    Json answer;
    Runs runs;
  } cases[] = {
      {"cancelled", host::FileChoice{}, {}, operation_cancelled(), {}},
      {"empty list", host::FileChoice{std::vector<std::string>{}}, {}, operation_cancelled(), {}},
      {"empty path", host::FileChoice{std::string()}, {}, operation_cancelled(), {}},
      {"dialog failure", Failure{"Диалог недоступен."}, {}, operation_failure("Диалог недоступен."), {}},
      {"first of a list", host::FileChoice{std::vector<std::string>{cyrillic, "C:\\other.json"}},
       {rule("agent", {"pair"}, {{"stdout", "ok"}})}, operation_success("Компьютер безопасно сопряжён с Brenvik."),
       {"agent pair --pairing " + cyrillic, start_task}},
      {"agent refuses", host::FileChoice{std::string("C:\\bad.json")}, {rule("agent", {"pair"}, {{"exit", 3}})},
       operation_failure("Сопряжение не выполнено."), {"agent pair --pairing C:\\bad.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(system_.app_dir() / "journal.jsonl");
    system_.scenario({{"rules", c.rules}});
    // The recording window hands this back in place of a real dialog, so it must be set before
    // choose_pairing is called.
    window_.dialog_answer = c.choice;
    EXPECT_EQ(api_.choose_pairing().dump(), c.answer.dump());
    EXPECT_EQ(system_.runs(), c.runs);
  }
  // last_request still holds what the final case asked for. The filter texts are compared in
  // order.
  EXPECT_EQ(window_.last_request.folder, api_._downloads_folder);
  EXPECT_EQ(window_.last_request.filters, (std::vector<std::string>{"Brenvik pairing (*.json)", "JSON files (*.json)"}));
  EXPECT_FALSE(window_.last_request.multiple);
}

TEST_F(Operations, PairingWithoutAWindowIsRefused) {
  // The fixture's constructor sets the window, so this test takes it away again to reach the state
  // before one exists.
  api_._window = nullptr;
  EXPECT_EQ(api_.choose_pairing().dump(), operation_failure("Окно приложения ещё не готово.").dump());
  EXPECT_TRUE(system_.journal().empty());
}

TEST_F(Operations, ServiceStartsAndStops) {
  // Stopping reports success although the task does not exist, whereas starting it fails until
  // taskExists is turned on. Both start attempts reach schtasks, hence the two start entries after
  // the one end.
  system_.state({{"taskExists", false}});
  EXPECT_EQ(api_.toggle_service(false).dump(), operation_success("Фоновая служба остановлена.").dump());
  EXPECT_EQ(api_.toggle_service(true).dump(), operation_failure(std::string(task_start_failed_text)).dump());
  system_.state({{"taskExists", true}});
  EXPECT_EQ(api_.toggle_service(true).dump(), operation_success("Фоновая служба запущена.").dump());
  EXPECT_EQ(system_.runs(), (Runs{end_task, start_task, start_task}));
}

TEST_F(Operations, DashboardOpensOnlyWebAddresses) {
  std::vector<std::string> opened;
  // Replaces the opener so that no browser starts. The lambda refers to the local vector, so api_
  // must not open anything once this test body has returned.
  api_._open_url = [&](const std::string& url) { opened.push_back(url); };
  const std::string fallback(DEFAULT_SITE);
  // An address is opened only if it is http or https, names a host and holds no line break or
  // quote. Values that are not text, such as null, false or 0, lead to the default site as the
  // empty string does, so the user still gets a page.
  const struct {
    Json site;
    std::string expected;
  } cases[] = {
      {"https://my.brenvik.com/dashboard?x=1", "https://my.brenvik.com/dashboard?x=1"},
      {"http://localhost:8080", "http://localhost:8080"},
      {nullptr, fallback},
      {"", fallback},
      {false, fallback},
      {0, fallback},
      {"file:///C:/Windows/System32/calc.exe", fallback},
      {"calc.exe", fallback},
      {"C:\\Windows\\notepad.exe", fallback},
      {"javascript:alert(1)", fallback},
      {"https://", fallback},
      {"https://ok.example\n& calc", fallback},
      {"https://a.example\" --new-window", fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.site.dump());
    opened.clear();
    Json status = Json::object();
    status["paired"] = true;
    status["siteUrl"] = c.site;
    // The address travels the real way: the fake agent prints the status as JSON, and open_site
    // reads siteUrl out of that output.
    system_.scenario({{"rules", {rule("agent", {"status"}, {{"stdout", status.dump()}})}}});
    EXPECT_TRUE(api_.open_site());
    EXPECT_EQ(opened, std::vector<std::string>{c.expected});
  }
  // With no agent to ask there is no status at all, and the default site is opened all the same.
  std::filesystem::remove(system_.interpreter());
  opened.clear();
  EXPECT_TRUE(api_.open_site());
  EXPECT_EQ(opened, std::vector<std::string>{fallback});
}

TEST(WindowMethods, ToggleMaximizeFollowsTheWindowAndRecordsWhatTheLastToggleDid) {
  // No window is attached yet, so the three calls below must return true without doing anything.
  ConnectorApi api{std::filesystem::temp_directory_path()};
  EXPECT_TRUE(api.minimize_window());
  EXPECT_TRUE(api.toggle_maximize());
  EXPECT_TRUE(api.close_window());
  EXPECT_FALSE(api._maximized);  // nothing changes without a window

  test_support::RecordingWindow window;
  api._window = &window;
  EXPECT_TRUE(api.toggle_maximize());
  EXPECT_TRUE(api._maximized);
  EXPECT_TRUE(api.minimize_window());
  EXPECT_TRUE(api._maximized);  // minimizing neither reads nor changes the record
  EXPECT_TRUE(api.toggle_maximize());
  EXPECT_FALSE(api._maximized);

  // Maximized by the system (a title-bar double-click, Win+Up): the next press restores.
  window.maximized = true;
  // The record says false after the last toggle while the window is maximized. Deciding by the
  // record would maximize again, so the result shows that the window's own state is what counts.
  EXPECT_TRUE(api.toggle_maximize());
  EXPECT_FALSE(api._maximized);
  EXPECT_FALSE(window.maximized);
  EXPECT_TRUE(api.toggle_maximize());
  EXPECT_TRUE(api._maximized);
  // Restored by the system: the next press maximizes again instead of restoring.
  window.maximized = false;
  // The opposite mismatch: the record says true while the window is already restored, and the
  // toggle must maximize.
  EXPECT_TRUE(api.toggle_maximize());
  EXPECT_TRUE(api._maximized);
  EXPECT_TRUE(window.maximized);
  EXPECT_TRUE(api.close_window());
  // The two state changes made directly on the window leave no action, which is why restore and
  // maximize each appear twice in a row. The calls made before the window was attached are absent
  // as well.
  EXPECT_EQ(window.actions(), (std::vector<std::string>{"maximize", "minimize", "restore", "restore", "maximize",
                                                        "maximize", "destroy"}));
}

TEST(WindowMethods, TogglesFromManyThreadsAtOnceAlternateMaximizeAndRestore) {
  ConnectorApi api{std::filesystem::temp_directory_path()};
  test_support::RecordingWindow window;
  window.action_time = std::chrono::milliseconds(1);
  api._window = &window;
  constexpr int toggles = 50;
  // The threads spin on this flag until all fifty exist, so their toggles arrive close together
  // and not one by one as each thread starts.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < toggles; ++i) {
    threads.emplace_back([&] {
      while (!go) {
        std::this_thread::yield();
      }
      api.toggle_maximize();
    });
  }
  go = true;
  for (std::thread& thread : threads) {
    // The threads use api, go and the window through references and pointers to locals, so they
    // must end before the results are read and before this scope closes.
    thread.join();
  }
  const std::vector<std::string> actions = window.actions();
  ASSERT_EQ(actions.size(), static_cast<std::size_t>(toggles));
  // The window starts restored, so even positions must maximize and odd ones restore. Two toggles
  // that read the same state before either acted would leave two equal actions next to each other.
  for (std::size_t i = 0; i < actions.size(); ++i) {
    SCOPED_TRACE("action " + std::to_string(i));
    EXPECT_EQ(actions[i], i % 2 == 0 ? "maximize" : "restore");
  }
  EXPECT_FALSE(window.maximized);  // an even number of toggles leaves the window as it was
  EXPECT_EQ(api._maximized, window.maximized.load()) << "the record is not what the last toggle did";
}

}  // namespace
}  // namespace brenvik
