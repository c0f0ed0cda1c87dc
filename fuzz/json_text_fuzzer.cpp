// The guarded JSON reader against the plain one: where the plain reader can be trusted
// (no NUL, nesting within the limit) both must read the same value, key order and repeated
// keys included; beyond the limit the guard must refuse; what the guard accepts is never
// deeper than the limit.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/json_text.h"
#include "fuzz/fuzz_check.h"

namespace {

using brenvik::Json;

// Counted without recursion: the plain reader builds values of any depth.
std::size_t depth_of(const Json& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) {
      continue;
    }
    deepest = std::max(deepest, depth + 1);
    for (const Json& element : *value) {
      pending.emplace_back(&element, depth + 1);
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const brenvik::Outcome<Json> guarded = brenvik::parse_json_text(text);
  const bool has_nul = text.find('\0') != std::string_view::npos;
  if (guarded) {
    FUZZ_REQUIRE(!has_nul);
    FUZZ_REQUIRE(depth_of(*guarded) <= brenvik::max_json_depth);
  }
  if (has_nul) {
    FUZZ_REQUIRE(!guarded);
    return 0;
  }
  const Json plain = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (plain.is_discarded()) {
    FUZZ_REQUIRE(!guarded);
  } else if (depth_of(plain) > brenvik::max_json_depth) {
    FUZZ_REQUIRE(!guarded);
  } else {
    FUZZ_REQUIRE(guarded);
    FUZZ_REQUIRE(guarded->dump() == plain.dump());
  }
  return 0;
}
