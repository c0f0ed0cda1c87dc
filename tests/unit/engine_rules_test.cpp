#include "app/host/engine_rules.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace brenvik::host {
namespace {

using namespace std::chrono_literals;

TEST(EngineRules, AtMostThreeRestartsInAnyMinute) {
  struct Case {
    const char* name;
    std::vector<std::chrono::seconds> at;  // when each failure comes, from the start
    std::vector<bool> allowed;
  };
  const std::vector<Case> cases = {
      {"three in a row", {0s, 1s, 2s}, {true, true, true}},
      {"a fourth within the minute", {0s, 1s, 2s, 59s}, {true, true, true, false}},
      {"a fourth once the first is a minute old", {0s, 1s, 2s, 60s}, {true, true, true, true}},
      {"refused ones do not count", {0s, 1s, 2s, 3s, 61s, 61s, 61s}, {true, true, true, false, true, true, false}},
      {"now and then for ever", {0s, 30s, 60s, 90s, 120s, 150s}, {true, true, true, true, true, true}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    RestartBudget budget;
    const auto start = RestartBudget::Clock::time_point{} + 1000s;
    for (std::size_t i = 0; i < row.at.size(); ++i) {
      EXPECT_EQ(budget.allow(start + row.at[i]), row.allowed[i]) << "failure " << i;
    }
  }
}

TEST(EngineRules, EachFailureIsToldAsWhatItIs) {
  const std::filesystem::path profile = "C:\\Users\\seller\\AppData\\Local\\BrenvikConnector\\WebView2";
  struct Case {
    std::uint32_t status;
    StartFailure::Kind kind;
    bool transient;
  };
  for (const Case& row : {Case{0x80070002, StartFailure::Kind::runtime_missing, false},
                          Case{0x80070005, StartFailure::Kind::profile_not_writable, false},
                          Case{0x8007139F, StartFailure::Kind::other, true},
                          Case{0x800700AA, StartFailure::Kind::other, true},
                          Case{0x80004005, StartFailure::Kind::other, false}}) {
    SCOPED_TRACE(row.status);
    const StartFailure failure = engine_failure(row.status, "status text", profile);
    EXPECT_EQ(failure.kind, row.kind);
    EXPECT_EQ(is_transient_engine_failure(row.status), row.transient);
  }
  EXPECT_NE(start_failure_text(engine_failure(0x80070005, "", profile)).find(profile.string()), std::string::npos);
  EXPECT_NE(start_failure_text(engine_failure(0x80004005, "0x80004005: Unspecified error", profile))
                .find("Ошибка 0x80004005: Unspecified error"),
            std::string::npos);

  // Five kinds, five different things to tell; only a missing runtime sends the user to install it.
  std::set<std::string> texts;
  for (const auto kind : {StartFailure::Kind::other, StartFailure::Kind::runtime_missing,
                          StartFailure::Kind::files_incomplete, StartFailure::Kind::profile_not_writable,
                          StartFailure::Kind::engine_keeps_stopping}) {
    texts.insert(start_failure_text({kind, "x", profile}));
  }
  EXPECT_EQ(texts.size(), 5u);
  const std::string incomplete = start_failure_text({StartFailure::Kind::files_incomplete, "", {}});
  EXPECT_NE(incomplete.find("WebView2Loader.dll"), std::string::npos);
  EXPECT_EQ(incomplete.find("установите"), std::string::npos) << "the loader ships with us, not with the runtime";
}

TEST(EngineRules, OnlyTheEditCommandsStayInATextFieldsMenu) {
  for (const char* kept : {"cut", "copy", "paste", "selectAll"}) {
    EXPECT_TRUE(is_edit_command(kept)) << kept;
  }
  for (const char* dropped : {"undo", "pasteAndMatchStyle", "inspectElement", "print", "reload", "saveAs", "emoji",
                              "Paste", "", "other"}) {
    EXPECT_FALSE(is_edit_command(dropped)) << dropped;
  }
}

TEST(EngineRules, OnlyAProfileInUseOrAWindowGoneEndsTheControllersTries) {
  for (const std::uint32_t status : {0x8007139Fu, 0x80004004u}) {
    EXPECT_FALSE(is_retryable_controller_failure(status)) << status;
  }
  for (const std::uint32_t status : {0x80004005u, 0x8000FFFFu, 0x800700AAu, 0x80070005u}) {
    EXPECT_TRUE(is_retryable_controller_failure(status)) << status;
  }
}

TEST(EngineRules, OurDocumentCarriesADataAddressOrAboutBlank) {
  for (const char* ours : {"data:text/html;charset=utf-8;base64,PGh0bWw+", "DATA:text/html,x", "data:", "about:blank"}) {
    EXPECT_TRUE(is_own_document_address(ours)) << ours;
  }
  for (const char* other : {"https://attacker.example/", "about:blank#x", "about:srcdoc", "javascript:alert(1)",
                            "x-data:y", "dat", "", "file:///C:/data:x"}) {
    EXPECT_FALSE(is_own_document_address(other)) << other;
  }
}

// What the guard makes of a sequence of the engine's events.
struct GuardEvent {
  enum Kind { arm, render_exit, start, loading, complete, complete_failed };
  GuardEvent(Kind what, std::uint64_t navigation = 0, std::string address = {})
      : kind(what), id(navigation), uri(std::move(address)) {}
  Kind kind;
  std::uint64_t id;
  std::string uri;
};

TEST(EngineRules, ThePageGuardTakesTheFirstOwnDocumentWhileArmedAndNeverTheRuntimesErrorPage) {
  using Start = PageGuard::Start;
  using Completion = PageGuard::Completion;
  const std::string data = "data:text/html;charset=utf-8;base64,PGh0bWw+";
  struct Case {
    const char* name;
    std::vector<GuardEvent> events;
    std::vector<Start> starts;             // what each start answered
    std::vector<bool> loadings;            // what each ContentLoading answered
    std::vector<Completion> completions;   // what each completion answered
  };
  const std::vector<Case> cases = {
      {"ours by data:",
       {{GuardEvent::arm}, {GuardEvent::start, 1, data}, {GuardEvent::loading, 1}, {GuardEvent::complete, 1}},
       {Start::ours},
       {true},
       {Completion::loaded}},
      {"ours by about:blank, a foreign one first",
       {{GuardEvent::arm}, {GuardEvent::start, 1, "https://attacker.example/"}, {GuardEvent::start, 2, "about:blank"},
        {GuardEvent::complete, 1}, {GuardEvent::loading, 2}, {GuardEvent::complete, 2}},
       {Start::refused, Start::ours},
       {true},
       {Completion::other, Completion::loaded}},
      {"only the first own document while armed",
       {{GuardEvent::arm}, {GuardEvent::start, 1, data}, {GuardEvent::start, 2, "about:blank"},
        {GuardEvent::complete, 1}, {GuardEvent::start, 3, data}},
       {Start::ours, Start::refused, Start::refused},
       {},
       {Completion::loaded}},
      {"nothing while not armed",
       {{GuardEvent::start, 1, data}, {GuardEvent::loading, 1}, {GuardEvent::complete, 1}},
       {Start::refused},
       {false},
       {Completion::other}},
      {"no NavigationStarting for ours",
       {{GuardEvent::arm}, {GuardEvent::start, 1, "https://attacker.example/"}, {GuardEvent::loading, 2},
        {GuardEvent::complete, 1}, {GuardEvent::complete, 2}},
       {Start::refused},
       {true},
       {Completion::other, Completion::loaded}},
      {"ours did not load",
       {{GuardEvent::arm}, {GuardEvent::start, 1, data}, {GuardEvent::complete_failed, 1}},
       {Start::ours},
       {},
       {Completion::failed}},
      {"the error page before our NavigateToString",
       {{GuardEvent::render_exit}, {GuardEvent::start, 7, data}, {GuardEvent::arm}, {GuardEvent::complete, 7},
        {GuardEvent::start, 8, data}, {GuardEvent::loading, 8}, {GuardEvent::complete, 8}},
       {Start::refused, Start::ours},
       {true},
       {Completion::other, Completion::loaded}},
      {"the error page after our NavigateToString, done before ours starts",
       {{GuardEvent::render_exit}, {GuardEvent::arm}, {GuardEvent::start, 7, data}, {GuardEvent::complete, 7},
        {GuardEvent::start, 8, data}, {GuardEvent::loading, 8}, {GuardEvent::complete, 8}},
       {Start::refused, Start::ours},
       {true},
       {Completion::recheck, Completion::loaded}},
      {"the error page after our NavigateToString, done after ours starts",
       {{GuardEvent::render_exit}, {GuardEvent::arm}, {GuardEvent::start, 7, "about:blank"},
        {GuardEvent::start, 8, "about:blank"}, {GuardEvent::complete, 7}, {GuardEvent::complete, 8}},
       {Start::refused, Start::ours},
       {},
       {Completion::other, Completion::loaded}},
      {"no error page at all: ours refused, then rechecked",
       {{GuardEvent::render_exit}, {GuardEvent::arm}, {GuardEvent::start, 7, data}, {GuardEvent::loading, 7},
        {GuardEvent::complete, 7}, {GuardEvent::arm}, {GuardEvent::start, 8, data}, {GuardEvent::complete, 8}},
       {Start::refused, Start::ours},
       {false},
       {Completion::recheck, Completion::loaded}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    PageGuard guard;
    std::vector<Start> starts;
    std::vector<bool> loadings;
    std::vector<Completion> completions;
    for (const GuardEvent& event : row.events) {
      switch (event.kind) {
        case GuardEvent::arm:
          guard.arm();
          break;
        case GuardEvent::render_exit:
          guard.render_process_exited();
          break;
        case GuardEvent::start:
          starts.push_back(guard.starting(event.id, event.uri));
          break;
        case GuardEvent::loading:
          loadings.push_back(guard.content_loading(event.id));
          break;
        case GuardEvent::complete:
        case GuardEvent::complete_failed:
          completions.push_back(guard.completed(event.id, event.kind == GuardEvent::complete));
          break;
      }
    }
    EXPECT_EQ(starts, row.starts);
    EXPECT_EQ(loadings, row.loadings);
    EXPECT_EQ(completions, row.completions);
  }
}

TEST(EngineRules, ABusyPageIsLoadedAgainOnlyAfterHalfAMinuteOfReportsWithoutALongGap) {
  struct Case {
    const char* name;
    std::vector<std::chrono::seconds> at;  // each unresponsive report
    std::vector<std::size_t> reloads;      // the reports that load the page again
  };
  const auto every = [](int seconds, int until) {
    std::vector<std::chrono::seconds> at;
    for (int s = 0; s <= until; s += seconds) {
      at.emplace_back(s);
    }
    return at;
  };
  const std::vector<Case> cases = {
      {"one report", {0s}, {}},
      {"ten seconds of reports every two", every(2, 10), {}},
      {"forty seconds of reports every two: once, at thirty", every(2, 40), {15}},
      {"a gap of more than ten seconds starts afresh", {0s, 5s, 10s, 21s, 25s, 30s, 35s, 40s, 45s, 51s}, {9}},
      {"a gap of exactly ten seconds does not", {0s, 10s, 20s, 30s}, {3}},
      {"sparse reports never", {0s, 11s, 22s, 33s, 44s, 55s, 66s}, {}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    HangWatch watch;
    const auto start = HangWatch::Clock::time_point{} + 1000s;
    std::vector<std::size_t> reloads;
    for (std::size_t i = 0; i < row.at.size(); ++i) {
      if (watch.unresponsive(start + row.at[i])) {
        reloads.push_back(i);
      }
    }
    EXPECT_EQ(reloads, row.reloads);
  }
  HangWatch watch;
  const auto start = HangWatch::Clock::time_point{} + 1000s;
  EXPECT_FALSE(watch.unresponsive(start));
  watch.reset();
  EXPECT_FALSE(watch.unresponsive(start + 30s)) << "a reset starts a new hang";
}

}  // namespace
}  // namespace brenvik::host
