/*
 * Derives the application's folder from the environment and checks market names against a fixed
 * list.
 */
#include "bridge/constants.h"

#include <algorithm>

#include "base/environment.h"
#include "bridge/site_config.h"

namespace brenvik {

const std::string_view DEFAULT_SITE = BRENVIK_DEFAULT_SITE_TEXT;

std::filesystem::path resolve_app_dir(const std::optional<std::filesystem::path>& local_app_data,
                                      const std::filesystem::path& home) {
  const std::filesystem::path folder = "BrenvikConnector";
  if (local_app_data) {
    return local_app_data->empty() ? folder : *local_app_data / folder;
  }
  return home / folder;
}

const std::filesystem::path& APP_DIR() {
  // Initialised once, even when several threads call first, so a later change of LOCALAPPDATA has
  // no effect.
  static const std::filesystem::path folder =
      resolve_app_dir(environment_path("LOCALAPPDATA"), home_folder());
  return folder;
}

bool is_market(std::string_view name) {
  // The comparison is exact, so "G2G" matches and "g2g" does not.
  return std::find(MARKETS.begin(), MARKETS.end(), name) != MARKETS.end();
}

}  // namespace brenvik
