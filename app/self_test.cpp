#include "app/self_test.h"

#include <algorithm>
#include <array>
#include <set>

#include "app/page_template.h"
#include "bridge/constants.h"

namespace brenvik {

namespace {

// Fragments a sound page carries: its glass style, the host's ready event that the page
// script listens for, the security card and the hero kicker.
constexpr std::array<std::string_view, 4> required_fragments = {
    "backdrop-filter", "bridgeready", "Windows DPAPI", "MARKETPLACE BRIDGE"};

}  // namespace

int self_test_of(std::span<const std::string_view> markets, std::string_view page_template) {
  const std::set<std::string_view> expected = {"FunPay", "Playerok", "G2G"};
  const std::set<std::string_view> actual(markets.begin(), markets.end());
  if (actual != expected) {
    return 1;
  }
  const bool all_present = std::all_of(
      required_fragments.begin(), required_fragments.end(),
      [&](std::string_view fragment) { return page_template.find(fragment) != std::string_view::npos; });
  return all_present ? 0 : 1;
}

int self_test() { return self_test_of(MARKETS, HTML); }

}  // namespace brenvik
