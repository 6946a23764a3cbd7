#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/boards/package/board_import.hpp"
#include "app/libraries/service_addresses.hpp"
#include "app/records/board_packages.hpp"
#include "base/error/error.hpp"

// Board packages published in code-hosting repositories: listing a repository's packages and
// importing one from its branch archive.
namespace zarn::app::boards::package {

// How long one request to the repository service may take: the tree listing and each manifest, and
// the archive download.
struct RepositoryTimeLimits {
    std::chrono::milliseconds request{std::chrono::seconds(120)};
    std::chrono::milliseconds download{std::chrono::minutes(10)};
};

inline constexpr std::string_view k_repository_time_limit_variable =
    "ZARN_BOARD_REPOSITORY_TIME_LIMIT_SECONDS";

// The defaults, or both limits from the setting (whole seconds, 1 to 86400) when it is set.
Result<RepositoryTimeLimits> read_repository_time_limits(const dispatch::EnvironmentLookup& environment);

// The board packages (every "board.json") of a repository, branch or repository folder, sorted by
// name, then id, case ignored.
Result<std::vector<records::BoardPackageSearchHit>> search_repository_board_packages(
    std::string_view url, const std::optional<std::string>& provider,
    const libraries::ServiceAddresses& addresses, const RepositoryTimeLimits& limits);

// Downloads the branch archive (or the ".zip" address itself) into a temporary file below
// `temp_folder` and imports the package the address names; the file is gone afterwards whatever happened.
Result<std::string> import_repository_board_package(std::string_view url,
                                                    const std::optional<std::string>& provider,
                                                    const libraries::ServiceAddresses& addresses,
                                                    const BoardImportRoots& roots,
                                                    const std::filesystem::path& temp_folder,
                                                    const RepositoryTimeLimits& limits);

}  // namespace zarn::app::boards::package
