#include "app/host/bridge_script.h"

#include <cassert>

#include <nlohmann/json.hpp>

namespace brenvik::host {

namespace {
constexpr std::string_view methods_token = "__BRENVIK_METHODS__";
}

std::string bridge_script(const std::vector<std::string>& method_names) {
  std::string script(BRIDGE_SCRIPT_TEMPLATE);
  const std::size_t at = script.find(methods_token);
  assert(at != std::string::npos);
  // JSON is a valid script literal; the names are plain ASCII, but dump escapes anything else.
  script.replace(at, methods_token.size(), nlohmann::json(method_names).dump());
  return script;
}

}  // namespace brenvik::host
