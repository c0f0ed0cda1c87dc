#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace brenvik::host {

// What the user can do about a failure the engine's reference explains (a runtime version
// removed, a file where the profile folder should be, too many old runtime versions kept, the
// rare missing permission on the profile folder), after the status and the system's text;
// any other status keeps its text as it is.
std::string with_engine_advice(std::uint32_t status, std::string text, const std::filesystem::path& profile_folder);

}  // namespace brenvik::host
