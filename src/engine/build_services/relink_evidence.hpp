#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error/error.hpp"

// Checks of the dependency evidence a compile-commands database and its ".d" files give.
namespace zarn::engine::build_services {

// Why the dependency evidence of the build's compile_commands.json, with working folders resolved
// against `base`, does not hold: the first row (by position) whose source, object, ".d" file or a
// listed dependency is missing, or a reason about the base or the database. Never fails.
std::string validate_relink_dependency_base(const std::filesystem::path& build_folder,
                                            const std::filesystem::path& base);

// Appends the canonical form of `directory` unless the list holds that folder already; fails with
// "managed evidence directory is unavailable: <directory>" unless it is a real folder with a UTF-8 path.
Result<void> add_managed_evidence_dir(std::vector<std::filesystem::path>& directories,
                                      std::filesystem::path directory);

// The text of a file read whole (at most `max_bytes`, links followed), when it is valid UTF-8.
std::optional<std::string> read_text_file(const std::filesystem::path& path, std::size_t max_bytes);

// A compile-commands row's ".d" file: its object with the extension replaced by "d".
std::filesystem::path dependency_file_of(const std::filesystem::path& object);

}  // namespace zarn::engine::build_services
