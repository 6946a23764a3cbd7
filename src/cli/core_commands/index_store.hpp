#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "cli/command_line/settings.hpp"
#include "cli/core_commands/package_index.hpp"
#include "engine/sysroot/toolchain_root.hpp"

namespace zarn::cli {

// Where the main package index comes from unless "board_manager.main_index_url" names another
// address; an empty setting leaves the main index out (machines without access to Arduino's server).
inline constexpr std::string_view k_default_main_index_url = engine::sysroot::k_default_main_index_url;

// Where one index is read from: a downloaded copy in the data folder, or a file:// index in place.
struct IndexSource {
    std::string url;
    std::filesystem::path file;
    bool downloaded = true;
    std::string name;  // the address's file name, as messages show it
};

// The main index address followed by the additional ones, without repeats.
std::vector<std::string> index_urls(const CliSettings& settings, const GlobalOptions& globals);

// An index that is taken only with a valid detached signature by `key` published beside it.
struct SignedIndex {
    std::string url;
    std::filesystem::path key;
};

// The main index when an index signing key is set (and the main index is not left out).
std::optional<SignedIndex> signed_main_index(const CliSettings& settings);

// The source of one address: file:// paths as they are, http and https copies in `data_folder` named
// after the whole address: its last path segment (which must be a safe "*.json" file name) without
// ".json", "-", the first 16 hexadecimal digits of the address's SHA-256, and ".json".
Result<IndexSource> index_source(std::string_view url, const std::filesystem::path& data_folder);

using LineSink = std::function<void(std::string_view)>;

// "core update-index": fetches every index into the data folder (file:// ones are only checked, in
// place). A download of `signed_index` replaces the copy only once its signature verifies. Every
// failure is reported on `errors` and the others still run; fails when any one failed.
Result<void> update_indexes(const std::vector<std::string>& urls, const std::filesystem::path& data_folder,
                            const std::optional<SignedIndex>& signed_index, const LineSink& out,
                            const LineSink& errors);

// Reads the indexes of `urls` that are present and valid. An address never downloaded is left out
// silently; any other index that cannot be read is reported on `warnings`.
std::vector<PackageIndex> load_indexes(const std::vector<std::string>& urls,
                                       const std::filesystem::path& data_folder, const LineSink& warnings);

}  // namespace zarn::cli
