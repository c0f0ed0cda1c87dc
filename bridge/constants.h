#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

namespace brenvik {

inline constexpr std::string_view APP_NAME = "Brenvik Connector";
inline constexpr std::string_view APP_VERSION = "1.3.0";
inline constexpr std::string_view TASK_NAME = "Brenvik Local Connector";
inline constexpr std::array<std::string_view, 3> MARKETS = {"FunPay", "Playerok", "G2G"};

// The dashboard address used when the agent names none; set at configure time.
extern const std::string_view DEFAULT_SITE;

// Folder of the agent, its interpreter and its log: BrenvikConnector inside LOCALAPPDATA,
// or inside the home folder when LOCALAPPDATA is not set. Worked out on first use.
const std::filesystem::path& APP_DIR();

// The rule behind APP_DIR, apart from the environment. An empty LOCALAPPDATA counts as
// set and gives a relative folder.
std::filesystem::path resolve_app_dir(const std::optional<std::filesystem::path>& local_app_data,
                                      const std::filesystem::path& home);

bool is_market(std::string_view name);

}  // namespace brenvik
