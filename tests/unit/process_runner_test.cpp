/*
 * Exercises run_process with a fake tool as the child, and the program search that comes before a
 * start. A call passes arguments, writes the optional input and closes it, reads both outputs at
 * the same time up to a kept limit, and returns either the result or a text saying why there is
 * none. A child that overruns its limit is ended together with the processes it started, while one
 * that ends in time leaves them running. The search tests use an invented set of files, so they
 * need no real system folders. Time bounds come from test_limits, and tests for Windows behaviour
 * look at the fake tool's .exe extension.
 */
#include "base/process_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/environment.h"
#include "base/text.h"
#include "tests/support/fake_system.h"
#include "tests/support/test_limits.h"

namespace brenvik {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::Json;

std::filesystem::path fake_tool() { return test_support::sibling_program("fake_tool"); }

// Starts the fake tool by its full path, so no program search is involved. Without an input the
// child gets the null device, and the generous default limit keeps slow machines from failing
// tests that are not about time.
Outcome<ProcessResult> run_fake(std::vector<std::string> arguments, std::optional<std::string> input = std::nullopt,
                                std::chrono::milliseconds timeout = test_limits::generous_timeout) {
  return run_process({fake_tool(), std::move(arguments), std::move(input), timeout});
}

TEST(ProcessRunner, ArgumentsReachTheChildUnchanged) {
  // Windows passes one command line that the child splits again, so quoting has to survive the
  // trip. In "trailing space\" the space calls for quotes, and the last backslash would then
  // escape the closing one unless it were doubled. The empty argument vanishes if it is not
  // quoted.
  const std::vector<std::string> arguments = {
      "plain", "with space", "tab\there", "", "say \"hi\"", "back\\slash", "two\\\\\"quote", "trailing\\",
      "trailing space\\", "\\\\server\\share\\", "C:\\\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB8\\brenvik-pairing (1).json",
      "--marketplace", "\xF0\x9F\x98\x80"};
  std::vector<std::string> call = {"echo-args"};
  call.insert(call.end(), arguments.begin(), arguments.end());
  const auto result = run_fake(call);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->exit_status, 0);
  // The child prints its arguments as a JSON array, so their count and borders are compared along
  // with their text.
  EXPECT_EQ(Json::parse(result->standard_output).get<std::vector<std::string>>(), arguments);
}

TEST(ProcessRunner, StandardInputIsWrittenWholeWithWindowsLineEndsThenClosed) {
  // Line feeds go out as CR LF, and an empty text and no input both read as nothing. The 300000
  // bytes are echoed back while they are still being written, so a runner that wrote everything
  // before reading could stall on full pipes.
  const struct {
    std::optional<std::string> input;
    std::string received;
  } cases[] = {
      {std::string("golden key"), "golden key"},
      {std::string("one\ntwo\n"), "one\r\ntwo\r\n"},
      {std::string(""), ""},
      {std::nullopt, ""},  // the null device: ends at once, never the manager's own input
      {std::string(300000, 'k'), std::string(300000, 'k')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input ? std::to_string(c.input->size()) + " bytes" : "no input");
    const auto result = run_fake({"echo-stdin"}, c.input);
    ASSERT_TRUE(result) << result.error();
    // What comes back is decoded output, so its CR LF reads as LF again.
    EXPECT_EQ(result->standard_output, decode_child_output(c.received));
  }
}

TEST(ProcessRunner, OutputIsDecodedLossilyWithLineFeedsAndExitStatusKept) {
  // The child writes the first hex string to its output, the second to its error stream, and exits
  // with 3. In the first, 0d0a and the lone 0d both become a line feed, and ff, which is not valid
  // UTF-8, becomes the replacement character EF BF BD. The line separator e280a8 is not a line end
  // here and stays as it is.
  const auto result = run_fake({"bytes", "610d0a620d63ff0a", "e280a8", "3"});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->exit_status, 3);
  EXPECT_EQ(result->standard_output, "a\nb\nc\xEF\xBF\xBD\n");
  EXPECT_EQ(result->standard_error, "\xE2\x80\xA8");
}

TEST(ProcessRunner, LargeOutputOnBothStreamsAtOnceDoesNotStallAndOnlyItsStartIsKept) {
  // The cut flag is set only when bytes were dropped: output of exactly kept_output_limit is
  // whole, one byte more is cut. Reading must go on past the limit, or the child would block on a
  // full pipe and never exit.
  const struct {
    std::size_t written;
    std::size_t kept;
    bool cut;
  } cases[] = {
      {1000, 1000, false},
      {kept_output_limit, kept_output_limit, false},
      {kept_output_limit + 1, kept_output_limit, true},
      {50u * 1024 * 1024, kept_output_limit, true},  // read to its end all the same
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.written) + " bytes on each stream");
    const auto result = run_fake({"flood", std::to_string(c.written)});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_status, 0);
    ASSERT_EQ(result->standard_output.size(), c.kept);
    ASSERT_EQ(result->standard_error.size(), c.kept);
    EXPECT_EQ(result->standard_output_cut, c.cut);
    EXPECT_EQ(result->standard_error_cut, c.cut);
    // The two streams carry different letters, so these prefixes show that the beginning was kept
    // and that the streams were not swapped.
    EXPECT_EQ(result->standard_output.substr(0, 6), "o0\no1\n");
    EXPECT_EQ(result->standard_error.substr(0, 6), "e0\ne1\n");
  }
}

TEST(ProcessRunner, CallsFromManyThreadsEachGetTheirOwnOutput) {
  constexpr int threads = 16;
  constexpr int calls_per_thread = 4;
  // The workers only count, and the expectations run in the main thread after the joins. Failures
  // to start and mixed-up outputs are counted apart because they point to different causes.
  std::atomic<int> mismatches{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // The loop variable t is captured by value, since it goes on changing while the thread runs;
    // the counters are shared by reference.
    workers.emplace_back([&, t] {
      for (int c = 0; c < calls_per_thread; ++c) {
        const std::string tag = "call-" + std::to_string(t) + "-" + std::to_string(c);
        // The child sleeps before it prints its tag, so the 64 calls overlap. Output read from
        // another call's pipe would carry a different tag, such as call-3-1 in place of call-3-2.
        const auto result = run_fake({"sleep", "200", tag});
        if (!result) {
          ++failures;
        } else if (result->standard_output != tag) {
          ++mismatches;
        }
      }
    });
  }
  for (auto& worker : workers) {
    worker.join();
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(ProcessRunner, OverdueChildIsEndedByItsLimitAndTheTextNamesCommandAndLimit) {
  const auto started = Clock::now();
  const auto result = run_fake({"sleep", "30000", "never"}, std::string("secret-on-stdin"), test_limits::short_timeout);
  const auto elapsed = Clock::now() - started;
  ASSERT_FALSE(result);
  EXPECT_LT(elapsed, test_limits::short_timeout + test_limits::termination_slack);
  // The lower bound shows that the call ended because of the limit and not through some earlier
  // failure, which would also return no result.
  EXPECT_GE(elapsed, test_limits::short_timeout);
  EXPECT_NE(result.error().find("sleep 30000 never"), std::string::npos) << result.error();
  // The limit is written out in seconds here, so a change of short_timeout needs the same change
  // in this text.
  EXPECT_NE(result.error().find("2 с"), std::string::npos) << result.error();
  // The message repeats the command line, but the input may hold a secret and must stay out of it.
  EXPECT_EQ(result.error().find("secret-on-stdin"), std::string::npos);
}

TEST(ProcessRunner, GrandchildHoldingTheOutputsDoesNotKeepTheCallWaiting) {
  const auto started = Clock::now();
  // The grandchild inherits the outputs and keeps them open after its parent has ended. The call's
  // limit is twice the grandchild's life, so the time-out cannot be what makes it return.
  const auto result = run_fake({"grandchild", std::to_string(std::chrono::milliseconds(test_limits::grandchild_life).count())},
                               std::nullopt, test_limits::grandchild_life * 2);
  const auto elapsed = Clock::now() - started;
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->exit_status, 0);
  EXPECT_EQ(result->standard_output, "parent done\n");
  EXPECT_LT(elapsed, test_limits::grandchild_return + 2s);  // process start-up under Wine included
  // Waiting for the pipes to close would take as long as the grandchild lives, so returning sooner
  // shows that the child's own exit ends the wait.
  EXPECT_LT(elapsed, test_limits::grandchild_life);
}

// How many beats a grandchild of the fake tool has written so far.
std::size_t beats(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A beat is one line, so line feeds are counted. A file that does not exist yet counts as 0,
  // which the time-out test uses to notice that the grandchild never ran.
  return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

TEST(ProcessRunner, TimeOutEndsTheChildTogetherWithTheProcessesItStarted) {
  test_support::FakeSystem system;
  const std::filesystem::path heartbeat = system.root() / "heartbeat.txt";
  const auto result = run_fake({"spawn-heartbeat", path_to_utf8(heartbeat), "20000", "30000"}, std::nullopt,
                               test_limits::tree_timeout);
  ASSERT_FALSE(result);
  // Without this check the test would also pass if no grandchild had ever been started, as two
  // counts of 0 are equal.
  ASSERT_GT(beats(heartbeat), 0u) << "the grandchild never started";
  // Writes still under way when the tree was ended get time to land before the first count; from
  // then on the count must stand still.
  std::this_thread::sleep_for(test_limits::beats_settle);
  const std::size_t after_time_out = beats(heartbeat);
  std::this_thread::sleep_for(test_limits::beats_watch);
  EXPECT_EQ(beats(heartbeat), after_time_out) << "the grandchild outlived the time-out";
}

TEST(ProcessRunner, ChildThatEndsInTimeLeavesTheProcessesItStartedRunning) {
  test_support::FakeSystem system;
  const std::filesystem::path heartbeat = system.root() / "heartbeat.txt";
  const auto result = run_fake({"spawn-heartbeat", path_to_utf8(heartbeat), "3000", "0"});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->standard_output, "grandchild beating\n");
  // Counted right after the return, so any later beat must come from a grandchild that outlived
  // its parent and the call.
  const std::size_t at_return = beats(heartbeat);
  std::this_thread::sleep_for(test_limits::beats_watch);
  EXPECT_GT(beats(heartbeat), at_return) << "the grandchild was ended with its parent";
}

TEST(ProcessRunner, ProgramThatCannotBeStartedFailsWithTheSystemsDescription) {
  // The path is absolute and in a folder that exists, so it is the start itself that fails and not
  // the search. The message has to name the program.
  const auto result = run_process({std::filesystem::temp_directory_path() / "no-such-program.exe", {}, std::nullopt, 5s});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("no-such-program.exe"), std::string::npos) << result.error();
}

TEST(ProcessRunner, BareProgramNamesAreFoundWhereTheSystemKeepsThemAndNeverInTheCurrentFolder) {
  test_support::FakeSystem system;
  const auto found = run_process({"schtasks.exe", {"/End", "/TN", "x"}, std::nullopt, test_limits::generous_timeout});
  ASSERT_TRUE(found) << found.error();
  ASSERT_FALSE(system.journal().empty());
  EXPECT_EQ(system.journal().back()["tool"], "schtasks");
  // The child reports its own path, which tells which copy ran when several programs share a name.
  EXPECT_EQ(system.journal().back()["program"], path_to_utf8(system.system_tool("schtasks")));

  // The current folder belongs to the whole process, so it is put back before the expectation and
  // later tests are not affected by the result.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(system.app_dir() / ".venv" / "Scripts");
  const auto not_found = run_process({"python.exe", {"status"}, std::nullopt, test_limits::generous_timeout});
  std::filesystem::current_path(previous);
  EXPECT_FALSE(not_found);
}

// A folder on PATH that another account can write to, put before the system's own, must not
// lend the manager its programs.
TEST(ProcessRunner, PowerShellPlantedOnPathBeforeTheSystemFoldersIsNotTheOneRun) {
  if (fake_tool().extension() != ".exe") {
    GTEST_SKIP() << "elsewhere programs are looked up along PATH alone: there is no system folder to prefer";
  }
  test_support::FakeSystem system;
  const std::filesystem::path planted = system.root() / "planted" / "powershell.exe";
  std::filesystem::create_directories(planted.parent_path());
  // The planted program is a working copy of the fake tool, so if it were chosen the run would
  // still succeed. Only the program path in the journal tells the two apart.
  std::filesystem::copy_file(fake_tool(), planted);
  const std::string path = path_to_utf8(planted.parent_path()) + ";" + environment_text("PATH").value_or("");
  test_support::set_environment("PATH", &path);

  const auto result = run_process({"powershell.exe", {"-NoLogo"}, std::nullopt, test_limits::generous_timeout});
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(system.journal().size(), 1u);
  EXPECT_EQ(system.journal().back()["program"], path_to_utf8(system.system_tool("powershell")));
}

TEST(ProgramSearch, SkipsEmptyAndRelativeEntries) {
  test_support::FakeSystem system;
  const std::filesystem::path folder = system.root() / "tools";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(fake_tool(), folder / "powershell.exe");
  // The list holds an empty entry, a relative one and a folder in quotes. The first two are
  // skipped, and the quotes are taken off the third before the name is joined to it.
  const auto found = find_on_path("powershell.exe", ";relative;\"" + path_to_utf8(folder) + "\"", ';');
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, folder / "powershell.exe");
  // An empty entry and a dot both mean the current folder, so a list of nothing else finds no
  // program.
  EXPECT_FALSE(find_on_path("powershell.exe", ";.;", ';').has_value());
}

TEST(ProgramSearch, SystemProgramsComeFromTheSystemFoldersBeforePathAndNeverFromAPlantingPlace) {
  namespace fs = std::filesystem;
  // The root of an absolute path serves as the drive, which makes the invented folders absolute on
  // Windows and elsewhere.
  const fs::path drive = fs::absolute("x").root_path();
  const fs::path system = drive / "Windows" / "System32";
  const fs::path windows = drive / "Windows";
  const fs::path power_shell = system / "WindowsPowerShell" / "v1.0";
  const fs::path tools = drive / "Tools";
  const fs::path more = drive / "More";
  // PATH here is Tools, an empty entry, a relative one and More, so Tools must win over More and
  // the two in the middle must never be asked for.
  const std::string path_list = path_to_utf8(tools) + ";;relative;" + path_to_utf8(more);
  // The order is system folder, Windows folder, PowerShell's own folder, then PATH, and
  // PowerShell's folder applies only to powershell.exe, in any letter case. The present list is
  // often given in another order than the search's, so the expected path cannot come from the
  // list's order.
  const struct {
    const char* name;
    const char* program;
    SystemFolders folders;
    std::vector<fs::path> present;
    std::optional<fs::path> expected;
  } cases[] = {
      {"system folder first", "schtasks.exe", {system, windows}, {tools / "schtasks.exe", system / "schtasks.exe"},
       system / "schtasks.exe"},
      {"then the Windows folder", "schtasks.exe", {system, windows},
       {more / "schtasks.exe", windows / "schtasks.exe"}, windows / "schtasks.exe"},
      {"then PATH in its order", "schtasks.exe", {system, windows}, {more / "schtasks.exe", tools / "schtasks.exe"},
       tools / "schtasks.exe"},
      {"PowerShell's own folder before PATH", "powershell.exe", {system, windows},
       {tools / "powershell.exe", power_shell / "powershell.exe"}, power_shell / "powershell.exe"},
      {"in any letter case", "PowerShell.EXE", {system, windows},
       {tools / "PowerShell.EXE", power_shell / "PowerShell.EXE"}, power_shell / "PowerShell.EXE"},
      {"PowerShell's folder after the system's", "powershell.exe", {system, windows},
       {power_shell / "powershell.exe", system / "powershell.exe"}, system / "powershell.exe"},
      {"PowerShell's folder for PowerShell only", "schtasks.exe", {system, windows},
       {power_shell / "schtasks.exe", more / "schtasks.exe"}, more / "schtasks.exe"},
      {"never an empty or relative entry", "schtasks.exe", {system, windows},
       {fs::path("schtasks.exe"), fs::path("relative") / "schtasks.exe"}, std::nullopt},
      {"a system folder that is not known is skipped", "schtasks.exe", {fs::path(), windows},
       {fs::path("schtasks.exe"), windows / "schtasks.exe"}, windows / "schtasks.exe"},
      {"nowhere", "powershell.exe", {system, windows}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<fs::path> asked;
    // The lambda stands in for the disk: it answers from the case's present list and notes each
    // path asked for. With an unknown system folder, joining the name to an empty path would give
    // plain schtasks.exe, which that case lists as present, so failing to skip the folder would
    // return it.
    const auto found = find_system_program(c.program, c.folders, path_list, ';', [&](const fs::path& candidate) {
      asked.push_back(candidate);
      return std::find(c.present.begin(), c.present.end(), candidate) != c.present.end();
    });
    EXPECT_EQ(found, c.expected);
    for (const fs::path& candidate : asked) {
      // Checked for each candidate and not just for the result, so a relative path that was tried
      // without luck fails too.
      EXPECT_TRUE(candidate.is_absolute()) << path_to_utf8(candidate);
    }
  }
}

// The pipes admit the current user only, and the child still talks through them.
TEST(ProcessRunner, StreamsAreOpenToTheCurrentUserOnly) {
  if (fake_tool().extension() != ".exe") {
    GTEST_SKIP() << "named pipes with access lists are the Windows runner's";
  }
  // Both forms are run because the input is a pipe in one and the null device in the other, while
  // the two outputs are pipes in both.
  for (const std::optional<std::string>& input : {std::optional<std::string>("secret"), std::optional<std::string>()}) {
    SCOPED_TRACE(input ? "with standard input" : "without standard input");
    const auto result = run_fake({"describe-streams"}, input);
    ASSERT_TRUE(result) << result.error();
    const Json description = Json::parse(result->standard_output);
    // The child must also have read the input, which shows that the narrow access still lets it
    // use the pipe.
    EXPECT_EQ(description["input"], input.value_or(""));
    const std::string user = description["user"];
    ASSERT_FALSE(user.empty());
    // The null device is the system's; only our pipes are checked.
    for (std::size_t stream = input ? 0 : 1; stream < 3; ++stream) {
      SCOPED_TRACE("stream " + std::to_string(stream));
      const std::string access = description["access"][stream];
      // In the Windows notation for access lists this is a protected list with one entry, full
      // access for the user's own identifier. Comparing the whole text rules out inherited or
      // additional entries.
      EXPECT_EQ(access, "D:P(A;;FA;;;" + user + ")");
    }
  }
}

TEST(HiddenStartup, HidesTheConsoleOnWindowsOnly) {
  const HiddenStartup hidden = hidden_startup();
  // The .exe extension tells a Windows build from others. Elsewhere there is no console window to
  // hide, so the flags are 0 and the startup part is absent.
  if (fake_tool().extension() == ".exe") {
    EXPECT_EQ(hidden.creation_flags, 0x08000000u);  // CREATE_NO_WINDOW
    ASSERT_TRUE(hidden.startup.has_value());
    EXPECT_EQ(hidden.startup->flags, 0x00000001u);  // STARTF_USESHOWWINDOW
    EXPECT_EQ(hidden.startup->show_window, 0);      // SW_HIDE
  } else {
    EXPECT_EQ(hidden.creation_flags, 0u);
    EXPECT_FALSE(hidden.startup.has_value());
  }
}

}  // namespace
}  // namespace brenvik
