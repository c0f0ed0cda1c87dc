/*
 * Checks the decisions made around a browser engine that stops or fails to start, with times and
 * statuses passed in as plain values. RestartBudget is asked about each failure in turn and
 * carries its memory from one answer to the next. engine_failure turns a status into a
 * StartFailure, which start_failure_text turns into words for the user. is_edit_command stands
 * apart and sorts menu command names.
 */
#include "app/host/engine_rules.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace brenvik::host {
namespace {

using namespace std::chrono_literals;

// The minute slides, and its far end is open: a restart at 0s still counts at 59s but no longer at
// 60s. In the row with refusals, only the restart at 2s still counts at 61s, so two more pass and
// the third is refused. Had the refusal at 3s counted, just one would pass.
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
  // Kind and transience are separate answers: 0x8007139F and 0x80004005 are both of kind other,
  // yet only the first of them is transient.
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
    // Text and profile are the same for each kind, so the set reaches five entries only if the
    // kind alone changes the message.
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
  // Names must match whole and in case: pasteAndMatchStyle begins with a kept name and Paste
  // differs by one capital, yet both are dropped.
  for (const char* dropped : {"undo", "pasteAndMatchStyle", "inspectElement", "print", "reload", "saveAs", "emoji",
                              "Paste", "", "other"}) {
    EXPECT_FALSE(is_edit_command(dropped)) << dropped;
  }
}

}  // namespace
}  // namespace brenvik::host
