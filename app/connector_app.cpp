// Brenvik Connector: the desktop manager of the local Brenvik agent.

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "app/library_search.h"
#include "app/self_test.h"
#include "app/window_startup.h"
#include "bridge/connector_api.h"

namespace {

bool has_flag(const std::vector<std::string_view>& arguments, std::string_view flag) {
  return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

}  // namespace

int main(int argc, char** argv) {
  brenvik::narrow_library_search();
  // Flags are whole, case-sensitive arguments at any position; everything else is ignored.
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (has_flag(arguments, "--self-test")) {
    return brenvik::self_test();
  }
  if (!brenvik::window_host_supported()) {
    std::fputs("Brenvik Connector supports Windows 10/11.\n", stderr);
    return 1;
  }
  brenvik::ConnectorApi api;
  return brenvik::run_main_window(api, has_flag(arguments, "--debug"));
}
