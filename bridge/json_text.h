#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/outcome.h"

namespace brenvik {

// Key order is part of the records the page reads, so objects keep theirs.
using Json = nlohmann::ordered_json;

// Deeper values are refused before they are built: copying, comparing and writing a value
// recurse once per level, and a few thousand levels end the process on a worker's stack.
inline constexpr std::size_t max_json_depth = 256;

// Reads a whole JSON text (one value, white space around it) in time that grows linearly
// with its length, as the plain reader does not for objects with many keys. A repeated key
// keeps its first place and takes its last value, as with the plain reader. Refused, with
// a reason that can follow "…: ": nesting deeper than max_json_depth, a NUL byte anywhere
// (the plain reader would stop there and take what came before), anything but one value.
Outcome<Json> parse_json_text(std::string_view text);

// The plain value (no array or object) under `key` in the outermost object of a JSON text,
// or null; read as far as the text allows and at any depth, so it works on refused texts.
Json top_level_value(std::string_view text, std::string_view key);

}  // namespace brenvik
