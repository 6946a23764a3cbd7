#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/records/board_passport.hpp"

namespace zarn::app::boards::passport {

// The verdict on the highest installed version of the required core below `toolchain_root`
// ("packages/<vendor>/hardware/<architecture>/<version>"). Never fails: every problem is a status.
records::CoreCompatibilityReport check_core_requirement(const std::filesystem::path& toolchain_root,
                                                        const records::ArduinoCoreRequirement& requirement);

// Why `version` cannot be used: below the minimum or covered by a known incompatibility; none
// otherwise, and for a text that is no core version.
std::optional<std::string> describe_known_incompatible(const records::ArduinoCoreRequirement& requirement,
                                                       std::string_view version);

}  // namespace zarn::app::boards::passport
