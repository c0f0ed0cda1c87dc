#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brenvik::host {

// app/host/bridge.js as shipped, embedded byte for byte.
extern const std::string_view BRIDGE_SCRIPT_TEMPLATE;

// The bridge script with the names the page may call written in as a JSON array.
std::string bridge_script(const std::vector<std::string>& method_names);

}  // namespace brenvik::host
