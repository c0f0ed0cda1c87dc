#pragma once

#include <span>
#include <string_view>

namespace brenvik {

// 0 when the build's constants are sound, else 1. Touches neither the window host nor
// the agent, so it runs on any system.
int self_test();

// The same checks on given markets and template, so they can be tried on fixtures.
int self_test_of(std::span<const std::string_view> markets, std::string_view page_template);

}  // namespace brenvik
