/*
 * Checks the program's self-test, where 0 means passed and 1 failed, and two small helpers beside
 * it. self_test_of gets market lists and pages made up here, so one thing at a time can be spoilt,
 * while self_test takes no arguments and must pass as things stand. The remaining tests cover the
 * choice of the data folder and the matching of market names.
 */
#include "app/self_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/page_template.h"
#include "bridge/constants.h"

namespace brenvik {
namespace {

// Holds the four fragments that the cases below remove or alter one at a time; each occurs once,
// so a single replacement is enough to spoil the page.
const std::string sound_page =
    "<style>.glass{backdrop-filter:blur(8px)}</style><strong>Windows DPAPI</strong>"
    "<div>MARKETPLACE BRIDGE</div><script>window.addEventListener('bridgeready', () => {});</script>";

// Replaces the first occurrence, or removes it when no substitute is given. If the fragment is
// absent, find returns npos and replace throws std::out_of_range, so a mistyped fragment stops the
// test instead of quietly checking an unchanged page.
std::string without(std::string text, const std::string& fragment, const std::string& instead = "") {
  return text.replace(text.find(fragment), fragment.size(), instead);
}

// The markets are compared as a set: a second "G2G" or another order still gives 0, but a missing,
// extra or differently spelt name gives 1. Fragments are case-sensitive too.
TEST(SelfTest, PassesOnlyWithTheThreeMarketsAndEveryFragment) {
  using Markets = std::vector<std::string_view>;
  const struct {
    const char* name;
    Markets markets;
    std::string page;
    int expected;
  } cases[] = {
      {"sound", {"FunPay", "Playerok", "G2G"}, sound_page, 0},
      {"other order and repeats", {"G2G", "FunPay", "Playerok", "G2G"}, sound_page, 0},
      {"a fourth market", {"FunPay", "Playerok", "G2G", "Steam"}, sound_page, 1},
      {"a market missing", {"FunPay", "Playerok"}, sound_page, 1},
      {"misspelt market", {"Funpay", "Playerok", "G2G"}, sound_page, 1},
      {"no backdrop-filter", {"FunPay", "Playerok", "G2G"}, without(sound_page, "backdrop-filter"), 1},
      {"no ready event", {"FunPay", "Playerok", "G2G"}, without(sound_page, "bridgeready"), 1},
      {"DPAPI in capitals", {"FunPay", "Playerok", "G2G"}, without(sound_page, "Windows DPAPI", "WINDOWS DPAPI"), 1},
      {"kicker missing", {"FunPay", "Playerok", "G2G"}, without(sound_page, "MARKETPLACE BRIDGE"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(self_test_of(c.markets, c.page), c.expected);
  }
}

TEST(SelfTest, PassesOnTheShippedTemplateWithItsPlaceholdersUnfilled) {
  // Makes sure the template really is unfilled, so that the pass below shows the self-test doesn't
  // depend on the placeholders being replaced.
  EXPECT_NE(HTML.find("{{FUNPAY_ASSET}}"), std::string_view::npos);
  EXPECT_EQ(self_test(), 0);
}

// An empty local path differs from an absent one: empty gives the relative path
// "BrenvikConnector", and only nullopt falls back to the home folder.
TEST(AppDir, LiesInLocalAppDataOrTheHomeFolder) {
  const std::filesystem::path home = "home";
  EXPECT_EQ(resolve_app_dir(std::filesystem::path("local"), home), std::filesystem::path("local") / "BrenvikConnector");
  EXPECT_EQ(resolve_app_dir(std::filesystem::path(""), home), std::filesystem::path("BrenvikConnector"));
  EXPECT_EQ(resolve_app_dir(std::nullopt, home), home / "BrenvikConnector");
}

// No case folding and no trimming: "funpay" and "FunPay " with its trailing space are both
// refused.
TEST(Markets, AreMatchedExactly) {
  EXPECT_TRUE(is_market("FunPay"));
  EXPECT_TRUE(is_market("G2G"));
  EXPECT_FALSE(is_market("funpay"));
  EXPECT_FALSE(is_market("FunPay "));
  EXPECT_FALSE(is_market(""));
}

}  // namespace
}  // namespace brenvik
